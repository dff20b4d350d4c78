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

/*
 * gl_x86_transform_points3_3d_no_rot_raw, gl_x86_transform_points4_3d_no_rot_raw:
 * 3d, and m[1], m[2], m[4], m[6], m[8] and m[9] are 0.
 *
 *   out = (x * m[0] + t0, y * m[5] + t1, z * m[10] + t2)
 *
 * with t_i = m[12 + i] for points3 and w * m[12 + i] for points4, which also
 * copies w. Points3 leaves float 3 as it was.
 */
.irp family, 3, 4
KERNEL_BEGIN gl_x86_transform_points\family\()_3d_no_rot_raw, \family, 1, (\family - 3), source=\family
LOOP_HEAD
    LOAD_COPIES 3
    XM      0
    ADD_T   0
    YM      5
    ADD_T   1
    ZM      10
    ADD_T   2               /* r2 r1 r0 */
    fstps   OUT(2)
    fstps   OUT(1)
    fstps   OUT(0)
    STORE_COPIES 3
LOOP_TAIL
KERNEL_END
.endr
