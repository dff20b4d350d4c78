/* One call of the general kernel, from the caller's side: fill the source
 * record, point the destination at room for `count` 16-byte elements, hand
 * both over with the matrix, and read the results and the updated header. */
#include <stdio.h>

#include "transform/gl_transform.h"

#if GL_TRANSFORM_HAVE_X87_KERNELS
#define TRANSFORM gl_x86_transform_points2_general_raw
#else
#define TRANSFORM gl_portable_transform_points2_general_raw
#endif

int main(void) {
    /* Packed x, y pairs: the source stride is 8 bytes. */
    float points[3][2] = {{1.0f, 1.0f}, {0.5f, -2.0f}, {-3.0f, 4.0f}};
    float results[3][4] = {{0}};

    /* Column-major: translation (5, -2) in m[12], m[13]; a perspective term
     * m[3] = 0.25 makes w depend on x. */
    const float m[16] = {1, 0, 0, 0.25f, 0, 1, 0, 0, 0, 0, 1, 0, 5, -2, 0, 1};

    gl_point_array src = {NULL, &points[0][0], 3, sizeof points[0], 2, GL_MASK_XY};
    gl_point_array dst = {NULL, &results[0][0], 0, sizeof results[0], 0, 0};

    TRANSFORM(&dst, m, &src);

    printf("%s over %u points\n", "gl_transform_points2_general", (unsigned)src.count);
    printf("destination: count %u, components %u, flags 0x%x\n", (unsigned)dst.count,
           (unsigned)dst.components, (unsigned)dst.flags);
    for (unsigned i = 0; i < dst.count; ++i)
        printf("  (%g, %g) -> (%g, %g, %g, %g)\n", points[i][0], points[i][1], results[i][0],
               results[i][1], results[i][2], results[i][3]);
    return 0;
}
