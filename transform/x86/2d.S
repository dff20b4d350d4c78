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

/*
 * gl_x86_transform_points3_2d_raw, gl_x86_transform_points4_2d_raw: as 3d,
 * and m[2] = m[6] = m[8] = m[9] = m[14] = 0, m[10] = 1: z passes unchanged.
 *
 *   out[i] = (x * m[i] + y * m[4 + i]) + t_i     i = 0, 1
 *
 * with t_i = m[12 + i] for points3 and w * m[12 + i] for points4; z (and w)
 * copied.
 */
.irp family, 3, 4
KERNEL_BEGIN gl_x86_transform_points\family\()_2d_raw, \family, 1, (\family - 2), source=\family
LOOP_HEAD
    LOAD_COPIES 2
    PAIR    0
    PAIR    1               /* s1 s0 */
    TRANSLATE_STORE 1, 1, 0
    STORE_COPIES 2
LOOP_TAIL
KERNEL_END
.endr
