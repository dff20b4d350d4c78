/*
 * gl_x86_transform_points2_3d_raw: m[3] = m[7] = 0 and m[15] = 1.
 *
 *   out[i] = (x * m[i] + y * m[4 + i]) + m[12 + i]     i = 0..2
 *
 * The general kernel's first three rows: six products, then the sums.
 * Float 3 is left as it was.
 */
#include "kernel_frame.h"

KERNEL_BEGIN gl_x86_transform_points2_3d_raw, 3, 1
LOOP_HEAD
    flds    X
    fmuls   M(0)            /* xm0 */
    flds    Y
    fmuls   M(4)            /* ym4 xm0 */
    flds    X
    fmuls   M(1)            /* xm1 ym4 xm0 */
    flds    Y
    fmuls   M(5)            /* ym5 xm1 ym4 xm0 */
    flds    X
    fmuls   M(2)            /* xm2 ym5 xm1 ym4 xm0 */
    flds    Y
    fmuls   M(6)            /* ym6 xm2 ym5 xm1 ym4 xm0 */
    faddp                   /* s2 ym5 xm1 ym4 xm0 */
    fadds   M(14)
    fstps   OUT(2)          /* ym5 xm1 ym4 xm0 */
    faddp                   /* s1 ym4 xm0 */
    fadds   M(13)
    fstps   OUT(1)          /* ym4 xm0 */
    faddp                   /* s0 */
    fadds   M(12)
    fstps   OUT(0)          /* empty */
LOOP_TAIL
KERNEL_END
