/*
 * gl_x86_transform_points2_general_raw: any matrix, all four components.
 *
 *   out[i] = (x * m[i] + y * m[4 + i]) + m[12 + i]     i = 0..3
 *
 * All eight products are formed before the first sum, filling the x87 stack;
 * each pair sum then takes its translation and is stored, rounded once.
 */
#include "x87_steps.h"

KERNEL_BEGIN gl_x86_transform_points2_general_raw, 4, 1
LOOP_HEAD
    XM      0               /* xm0 */
    YM      4               /* ym4 xm0 */
    XM      1
    YM      5               /* ym5 xm1 ym4 xm0 */
    XM      2
    YM      6               /* ym6 xm2 ym5 xm1 ym4 xm0 */
    XM      3
    YM      7               /* ym7 xm3 ym6 xm2 ym5 xm1 ym4 xm0: full */
    ROW_STORE 3             /* ym6 xm2 ym5 xm1 ym4 xm0 */
    ROW_STORE 2             /* ym5 xm1 ym4 xm0 */
    ROW_STORE 1             /* ym4 xm0 */
    ROW_STORE 0             /* empty */
LOOP_TAIL
KERNEL_END

/*
 * gl_x86_transform_points3_general_raw and gl_x86_transform_points4_general_raw:
 *
 *   out[i] = ((x * m[i] + y * m[4 + i]) + z * m[8 + i]) + m[12 + i]        points3
 *   out[i] = ((x * m[i] + y * m[4 + i]) + z * m[8 + i]) + w * m[12 + i]    points4
 *
 * Twelve or sixteen products do not fit the eight registers, so the rows are
 * built side by side: the four pair sums, then each row's z term and its
 * translation term added where the row lies; the stores come last, after
 * every read of the element.
 */
.irp family, 3, 4
KERNEL_BEGIN gl_x86_transform_points\family\()_general_raw, 4, 1, source=\family
LOOP_HEAD
    PAIR    0
    PAIR    1
    PAIR    2
    PAIR    3               /* s3 s2 s1 s0 */
    ADD_Z   3, 3, 2, 1, 0
    TRANSLATE_STORE 3, 3, 2, 1, 0
LOOP_TAIL
KERNEL_END
.endr
