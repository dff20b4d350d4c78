/*
 * gl_x86_transform_points2_perspective_raw: only m[0], m[5] and m[14] vary.
 *
 *   out = (x * m[0], y * m[5], m[14], +0.0)
 *
 * m[14] is a raw pattern held in %ebx for the whole call and stored as is,
 * so NaN payloads and signalling bits survive; float 3 is an integer zero
 * from %ebp.
 */
#include "x87_steps.h"

KERNEL_BEGIN gl_x86_transform_points2_perspective_raw, 4, 1, ebx, ebp
    movl    M(14), %ebx
    xorl    %ebp, %ebp
LOOP_HEAD
    XM      0               /* xm0 */
    YM      5               /* ym5 xm0 */
    fstps   OUT(1)          /* xm0 */
    fstps   OUT(0)          /* empty */
    movl    %ebx, OUT(2)
    movl    %ebp, OUT(3)
LOOP_TAIL
KERNEL_END
