/* Uses the installed headers and library: classifies a 2d matrix, runs its
 * kernel through the dispatcher and checks the result. Exit status 0 on
 * success. */
#include <stdio.h>

#include "transform/gl_dispatch.h"

int main(void) {
    float xy[2] = {1.0f, 1.0f};
    float out[4] = {9, 9, 9, 9};
    const float m[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 2, 3, 0, 1};
    gl_point_array src = {NULL, xy, 1, 8, 2, 0};
    gl_point_array dst = {NULL, out, 0, 16, 0, 0};
    const gl_matrix_category c = gl_transform_points2(&dst, m, &src);
    printf("%s: (%g, %g) -> (%g, %g), pointer size %u\n", gl_matrix_category_name(c), xy[0],
           xy[1], out[0], out[1], (unsigned)sizeof(void *));
    return c == GL_MATRIX_2D && out[0] == 1.0f && out[1] == 4.0f && out[2] == 9.0f &&
                   dst.components == 2
               ? 0
               : 1;
}
