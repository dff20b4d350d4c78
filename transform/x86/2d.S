/*
 * gl_x86_transform_points2_2d_raw: as 3d, and m[2] = m[6] = m[14] = 0.
 *
 *   out[i] = (x * m[i] + y * m[4 + i]) + m[12 + i]     i = 0, 1
 *
 * The general kernel's first two rows. Floats 2 and 3 are left as they were.
 */
#include "x87_steps.h"

KERNEL_BEGIN gl_x86_transform_points2_2d_raw, 2, 1
LOOP_HEAD
    XM      0               /* xm0 */
    YM      4               /* ym4 xm0 */
    XM      1
    YM      5               /* ym5 xm1 ym4 xm0 */
    ROW_STORE 1             /* ym4 xm0 */
    ROW_STORE 0             /* empty */
LOOP_TAIL
KERNEL_END
