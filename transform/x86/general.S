/*
 * gl_x86_transform_points2_general_raw: any matrix, all four components.
 *
 *   out[i] = (x * m[i] + y * m[4 + i]) + m[12 + i]     i = 0..3
 *
 * All eight products are formed before the first sum, filling the x87 stack;
 * each pair sum then takes its translation and is stored, rounded once.
 */
#include "kernel_frame.h"

KERNEL_BEGIN gl_x86_transform_points2_general_raw, 4, 1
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
    flds    X
    fmuls   M(3)            /* xm3 ym6 xm2 ym5 xm1 ym4 xm0 */
    flds    Y
    fmuls   M(7)            /* ym7 xm3 ym6 xm2 ym5 xm1 ym4 xm0: full */
    faddp                   /* s3 ym6 xm2 ym5 xm1 ym4 xm0 */
    fadds   M(15)           /* r3 ym6 xm2 ym5 xm1 ym4 xm0 */
    fstps   OUT(3)          /* ym6 xm2 ym5 xm1 ym4 xm0 */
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
