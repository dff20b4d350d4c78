/*
 * gl_x86_transform_points2_perspective_raw: only m[0], m[5] and m[14] vary.
 *
 *   out = (x * m[0], y * m[5], m[14], +0.0)
 *
 * m[14] is a raw pattern held in OWN0 for the whole call and stored as is,
 * so NaN payloads and signalling bits survive; float 3 is an integer zero
 * from OWN1.
 */
#include "x87_steps.h"

KERNEL_BEGIN gl_x86_transform_points2_perspective_raw, 4, 1, 2
    movl    M(14), OWN0
    xorl    OWN1, OWN1
LOOP_HEAD
    XM      0               /* xm0 */
    YM      5               /* ym5 xm0 */
    fstps   OUT(1)          /* xm0 */
    fstps   OUT(0)          /* empty */
    movl    OWN0, OUT(2)
    movl    OWN1, OUT(3)
LOOP_TAIL
KERNEL_END
