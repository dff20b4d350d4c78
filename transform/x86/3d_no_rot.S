/*
 * gl_x86_transform_points2_3d_no_rot_raw: the 3d category without rotation;
 * m[1], m[2], m[4] and m[6] are 0 as well.
 *
 *   out = (x * m[0] + m[12], y * m[5] + m[13], m[14])
 *
 * m[14] is a raw pattern held in OWN0 for the whole call. Float 3 is left
 * as it was.
 */
#include "x87_steps.h"

KERNEL_BEGIN gl_x86_transform_points2_3d_no_rot_raw, 3, 1, 1
    movl    M(14), OWN0
LOOP_HEAD
    XM      0               /* xm0 */
    YM      5               /* ym5 xm0 */
    SCALED_STORE 1          /* xm0 */
    SCALED_STORE 0          /* empty */
    movl    OWN0, OUT(2)
LOOP_TAIL
KERNEL_END
