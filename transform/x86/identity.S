/*
 * gl_x86_transform_points2_identity_raw: x and y copied as raw 32-bit
 * words, through integer registers, so every pattern arrives unchanged.
 *
 * When the destination's elements start where the source's do, the points
 * are already in place: after the header update it returns, whatever the
 * source stride. The matrix is never read.
 */
#include "kernel_frame.h"

KERNEL_BEGIN gl_x86_transform_points2_identity_raw, 2, 0, 1
    cmp     SRC_PTR, DST_PTR
    LEAVE_IF e
LOOP_HEAD
    movl    PX, SCRATCH
    movl    PY, OWN0
    movl    SCRATCH, OUT(0)
    movl    OWN0, OUT(1)
LOOP_TAIL
KERNEL_END
