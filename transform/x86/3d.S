/*
 * gl_x86_transform_points2_3d_raw: m[3] = m[7] = 0 and m[15] = 1.
 *
 *   out[i] = (x * m[i] + y * m[4 + i]) + m[12 + i]     i = 0..2
 *
 * The general kernel's first three rows: six products, then the sums.
 * Float 3 is left as it was.
 */
#include "x87_steps.h"

KERNEL_BEGIN gl_x86_transform_points2_3d_raw, 3, 1
LOOP_HEAD
    XM      0               /* xm0 */
    YM      4               /* ym4 xm0 */
    XM      1
    YM      5               /* ym5 xm1 ym4 xm0 */
    XM      2
    YM      6               /* ym6 xm2 ym5 xm1 ym4 xm0 */
    ROW_STORE 2             /* ym5 xm1 ym4 xm0 */
    ROW_STORE 1             /* ym4 xm0 */
    ROW_STORE 0             /* empty */
LOOP_TAIL
KERNEL_END

/*
 * gl_x86_transform_points3_3d_raw, gl_x86_transform_points4_3d_raw: the
 * general kernels' first three rows; points4 copies w (m[15] = 1, m[3] =
 * m[7] = m[11] = 0), points3 leaves float 3 as it was.
 */
.irp family, 3, 4
KERNEL_BEGIN gl_x86_transform_points\family\()_3d_raw, \family, 1, (\family - 3), source=\family
LOOP_HEAD
    LOAD_COPIES 3
    PAIR    0
    PAIR    1
    PAIR    2               /* s2 s1 s0 */
    ADD_Z   2, 2, 1, 0
    TRANSLATE_STORE 2, 2, 1, 0
    STORE_COPIES 3
LOOP_TAIL
KERNEL_END
.endr
