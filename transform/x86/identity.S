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

/*
 * gl_x86_transform_points3_identity_raw, gl_x86_transform_points4_identity_raw:
 * x, y, z (and w) copied as raw words, with the same return for elements
 * already in place. i386 has three registers free here, so points4 reads w
 * into x's register once x is stored: with the source and destination
 * elements at one address the kernel has returned before its loop, and any
 * other layout that would let that store reach w overlaps the elements
 * partly, which the contract does not allow.
 */
.irp family, 3, 4
KERNEL_BEGIN gl_x86_transform_points\family\()_identity_raw, \family, 0, 2, source=\family
    cmp     SRC_PTR, DST_PTR
    LEAVE_IF e
LOOP_HEAD
    SOURCE_WORD 0, SCRATCH
    SOURCE_WORD 1, OWN0
    SOURCE_WORD 2, OWN1
    movl    SCRATCH, OUT(0)
  .if \family == 4
    SOURCE_WORD 3, SCRATCH
    movl    SCRATCH, OUT(3)
  .endif
    movl    OWN0, OUT(1)
    movl    OWN1, OUT(2)
LOOP_TAIL
KERNEL_END
.endr
