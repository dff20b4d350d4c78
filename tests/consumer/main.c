/* Uses the installed headers and library: classifies a 2d matrix, runs its
 * kernels through the dispatcher, every entry point once, and checks the
 * results. Exit status 0 on success. */
#include <stdio.h>
#include <string.h>

#include "transform/gl_dispatch.h"

/* The point (1, 1, 2, 1) through a quarter turn and a translation by (2, 3)
 * is (1, 4, 2, 1): z and w copied, as the 2d category does. */
static const float want[4] = {1.0f, 4.0f, 2.0f, 1.0f};

static int check(const char *what, const gl_point_array *dst, const float *out, unsigned n) {
    if (dst->components == n && dst->count == 1 && memcmp(out, want, 4 * n) == 0 &&
        (n == 4 || out[n] == 9.0f))
        return 0;
    printf("%s: wrong result\n", what);
    return 1;
}

int main(void) {
    float xyzw[4] = {1.0f, 1.0f, 2.0f, 1.0f};
    const float m[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 2, 3, 0, 1};
    int failures = 0;
    float fixed = 0;
    int failing = 0;
    unsigned n;

    {
        float out[4] = {9, 9, 9, 9};
        gl_point_array src = {NULL, xyzw, 1, 8, 2, 0};
        gl_point_array dst = {NULL, out, 0, 16, 0, 0};
        const gl_matrix_category c = gl_transform_points2(&dst, m, &src);
        printf("%s: (%g, %g) -> (%g, %g), pointer size %u\n", gl_matrix_category_name(c), xyzw[0],
               xyzw[1], out[0], out[1], (unsigned)sizeof(void *));
        failures += c != GL_MATRIX_2D || check("gl_transform_points2", &dst, out, 2);
    }
    failures += gl_classify_matrix_for(3, m) != GL_MATRIX_2D;
    failures += !gl_matrix_meets_for(4, m, GL_MATRIX_2D, &failing);
    failures += gl_matrix_meets_for(4, m, GL_MATRIX_IDENTITY, &failing) || failing != 0;
    failures += !gl_matrix_fixed_value_for(3, GL_MATRIX_2D, 10, &fixed) || fixed != 1.0f;
    failures += gl_matrix_category_components_for(3, GL_MATRIX_2D) != 3;
    failures += gl_implementation_kernel_for(4, GL_IMPL_PORTABLE, GL_MATRIX_2D) !=
                gl_portable_transform_points4_2d_raw;
    failures += !gl_implementation_available(
        gl_transform_points_choice_for(3, GL_MATRIX_2D, GL_X87_PRECISION_64, GL_X87_ROUND_NEAREST));
    failures += gl_transform_points_kernel_for(4, GL_MATRIX_2D) == NULL;
    if (failures) printf("a query gave a wrong answer\n");

    /* Each call form of both families, and the one that reads the count of
     * components from the source. */
    for (n = 3; n <= 4; ++n) {
        int form;
        for (form = 0; form < 5; ++form) {
            float out[4] = {9, 9, 9, 9};
            gl_point_array src = {NULL, xyzw, 1, (int32_t)(4 * n), n, 0};
            gl_point_array dst = {NULL, out, 0, 16, 0, 0};
            gl_matrix_category c = GL_MATRIX_2D;
            const gl_x87_precision p = GL_X87_PRECISION_53;
            const gl_x87_rounding r = GL_X87_ROUND_UP;
            switch (form) {
            case 0:
                c = n == 3 ? gl_transform_points3(&dst, m, &src)
                           : gl_transform_points4(&dst, m, &src);
                break;
            case 1:
                if (n == 3) gl_transform_points3_as(c, &dst, m, &src);
                else gl_transform_points4_as(c, &dst, m, &src);
                break;
            case 2:
                c = n == 3 ? gl_transform_points3_with_mode(p, r, &dst, m, &src)
                           : gl_transform_points4_with_mode(p, r, &dst, m, &src);
                break;
            case 3:
                if (n == 3) gl_transform_points3_as_with_mode(c, p, r, &dst, m, &src);
                else gl_transform_points4_as_with_mode(c, p, r, &dst, m, &src);
                break;
            default: c = gl_transform_points(&dst, m, &src); break;
            }
            if (c != GL_MATRIX_2D || check("a points3 or points4 call", &dst, out, n)) {
                printf("points%u, form %d\n", n, form);
                ++failures;
            }
        }
    }
    return failures ? 1 : 0;
}
