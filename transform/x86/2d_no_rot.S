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

/*
 * gl_x86_transform_points3_2d_no_rot_raw, gl_x86_transform_points4_2d_no_rot_raw:
 *
 *   out = (x * m[0] + t0, y * m[5] + t1)
 *
 * with t_i = m[12 + i] for points3 and w * m[12 + i] for points4; z (and w)
 * copied.
 */
.irp family, 3, 4
KERNEL_BEGIN gl_x86_transform_points\family\()_2d_no_rot_raw, \family, 1, (\family - 2), source=\family
LOOP_HEAD
    LOAD_COPIES 2
    XM      0
    ADD_T   0
    YM      5
    ADD_T   1               /* r1 r0 */
    fstps   OUT(1)
    fstps   OUT(0)
    STORE_COPIES 2
LOOP_TAIL
KERNEL_END
.endr
