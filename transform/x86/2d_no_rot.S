/*
 * gl_x86_transform_points2_2d_no_rot_raw: scale and translate only.
 *
 *   out = (x * m[0] + m[12], y * m[5] + m[13])
 *
 * Floats 2 and 3 are left as they were.
 */
#include "x87_steps.h"

KERNEL_BEGIN gl_x86_transform_points2_2d_no_rot_raw, 2, 1
LOOP_HEAD
    XM      0               /* xm0 */
    YM      5               /* ym5 xm0 */
    SCALED_STORE 1          /* xm0 */
    SCALED_STORE 0          /* empty */
LOOP_TAIL
KERNEL_END
