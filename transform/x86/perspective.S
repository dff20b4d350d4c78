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

/*
 * gl_x86_transform_points3_perspective_raw, gl_x86_transform_points4_perspective_raw:
 * m[1], m[2], m[3], m[4], m[6], m[7], m[12], m[13] and m[15] are 0, so z
 * reaches every row:
 *
 *   out = (x * m[0] + z * m[8], y * m[5] + z * m[9], z * m[10] + t, z * m[11])
 *
 * with t = m[14] for points3 and w * m[14] for points4.
 */
.irp family, 3, 4
KERNEL_BEGIN gl_x86_transform_points\family\()_perspective_raw, 4, 1, source=\family
LOOP_HEAD
    XM      0
    ZM      8
    faddp                   /* r0 */
    YM      5
    ZM      9
    faddp                   /* r1 r0 */
    ZM      10
    ADD_T   2               /* r2 r1 r0 */
    ZM      11              /* r3 r2 r1 r0 */
    fstps   OUT(3)
    fstps   OUT(2)
    fstps   OUT(1)
    fstps   OUT(0)
LOOP_TAIL
KERNEL_END
.endr
