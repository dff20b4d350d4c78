/*
 * The caller's side of the kernels: deciding a matrix's category, and
 * running the fastest exact kernel for it.
 *
 * Every implementation of the seven categories gives the x87 kernels' bits
 * under the same precision and rounding, so the choice between them is one
 * of speed alone. The processor's features are read once; then, per call,
 * the x87 control word (a few cycles) picks the implementation from a table
 * of the fastest exact one for each category, precision and rounding. The
 * environment variable GL_TRANSFORM_IMPL=x87|sse2|avx2|portable pins one
 * implementation for every call of the process. Outside the twelve supported
 * modes, when the control word unmasks an x87 exception, every call runs the
 * x87 kernels where the build has them and the portable kernels elsewhere.
 * The one-time set-up takes no lock and writes nothing: any call, a signal
 * handler's included, may be the first.
 */
#ifndef GL_DISPATCH_H
#define GL_DISPATCH_H

#include "transform/gl_transform.h"
#include "transform/gl_x87.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The word that names a category in its kernel's name ("3d_no_rot"), or
 * NULL for a value outside the enumeration. */
GL_TRANSFORM_API const char *gl_matrix_category_name(gl_matrix_category c);

/* The category a name stands for; 0 when the name is none of the seven. */
GL_TRANSFORM_API int gl_matrix_category_from_name(const char *name, gl_matrix_category *out);

/* The floats a category's kernels write per element: 2, 3 or 4 (0 outside
 * the enumeration). */
GL_TRANSFORM_API unsigned gl_matrix_category_components(gl_matrix_category c);

/*
 * Whether m meets category c's condition exactly, judged on bit patterns:
 * "0" is 0x00000000 or 0x80000000 (+0.0, -0.0), "1" is 0x3F800000 (1.0f),
 * and nothing else (a subnormal, a NaN) meets either. Returns 1 if it does.
 * If it does not, returns 0 and, when `failing` is not NULL, stores there the
 * index of the lowest matrix element that breaks the condition. Every matrix
 * meets the general category. No floating-point instruction runs, here, in
 * gl_matrix_fixed_value or in gl_classify_matrix: the answer does not depend
 * on the floating-point environment, and no flag is raised nor trap taken.
 */
GL_TRANSFORM_API int gl_matrix_meets(const float m[16], gl_matrix_category c, int *failing);

/* Whether category c fixes m[i]; if it does, returns 1 and stores the value
 * it asks for (0 or 1) in *value when `value` is not NULL. */
GL_TRANSFORM_API int gl_matrix_fixed_value(gl_matrix_category c, int i, float *value);

/* The narrowest category m meets: identity, then 2d_no_rot, then 2d or
 * 3d_no_rot, then 3d, perspective, and general for every other matrix. */
GL_TRANSFORM_API gl_matrix_category gl_classify_matrix(const float m[16]);

/* The implementations of the seven categories, in the order of
 * GL_FOR_EACH_IMPLEMENTATION (transform/gl_transform.h), which says what
 * each is: GL_IMPL_X87, GL_IMPL_PORTABLE, GL_IMPL_SSE2, GL_IMPL_AVX2. */
#define GL_IMPL_ENUMERATOR_(arg, ID, ...) GL_IMPL_##ID,
typedef enum gl_implementation {
    GL_FOR_EACH_IMPLEMENTATION(GL_IMPL_ENUMERATOR_, ~)
    GL_IMPL_COUNT
} gl_implementation;
#undef GL_IMPL_ENUMERATOR_

/* The implementation's word in the list ("x87", "portable", "sse2", "avx2");
 * NULL outside the enumeration. */
GL_TRANSFORM_API const char *gl_implementation_name(gl_implementation i);
GL_TRANSFORM_API int gl_implementation_from_name(const char *name, gl_implementation *out);

/* Whether this build holds implementation i and this processor can run it. */
GL_TRANSFORM_API int gl_implementation_available(gl_implementation i);

/* Implementation i's kernel for category c, whether or not this processor can
 * run it; NULL when the build does not hold it or c is outside the
 * enumeration. */
GL_TRANSFORM_API gl_transform_points2_fn *gl_implementation_kernel(gl_implementation i,
                                                                   gl_matrix_category c);

/* The implementation a call of category c runs under precision p and
 * rounding r with every x87 exception masked: the pinned one, or the fastest
 * exact one available. A call whose control word unmasks an x87 exception
 * runs the x87 kernels where the build has them, else the portable ones. */
GL_TRANSFORM_API gl_implementation gl_transform_points2_choice(gl_matrix_category c,
                                                               gl_x87_precision p,
                                                               gl_x87_rounding r);

/* NULL, or the reason why GL_TRANSFORM_IMPL was refused (an unknown name, or
 * an implementation this build or processor lacks); the dispatcher then
 * chooses as if it were unset. The library writes nothing anywhere: telling
 * the user is the caller's business. */
GL_TRANSFORM_API const char *gl_transform_pin_error(void);

/* The kernel the dispatcher runs for category c under the calling thread's
 * current precision and rounding (NULL outside the enumeration). */
GL_TRANSFORM_API gl_transform_points2_fn *gl_transform_points2_kernel(gl_matrix_category c);

/* Classifies m and runs the matching kernel; returns the category used. */
GL_TRANSFORM_API gl_matrix_category gl_transform_points2(gl_point_array *dst, const float m[16],
                                                         const gl_point_array *src);

/* Runs the kernel of category c, trusting the caller that m meets its
 * condition. A c outside the enumeration runs the general kernel. */
GL_TRANSFORM_API void gl_transform_points2_as(gl_matrix_category c, gl_point_array *dst,
                                              const float m[16], const gl_point_array *src);

/*
 * As gl_transform_points2 and gl_transform_points2_as, with the precision
 * and rounding given instead of taken from the x87 control word. On x86 the
 * calling thread's control word is set for the call and restored after;
 * elsewhere, where there is no control word and every other call runs at 64
 * bits to nearest, the portable kernels take the mode directly.
 */
GL_TRANSFORM_API gl_matrix_category gl_transform_points2_with_mode(gl_x87_precision p,
                                                                   gl_x87_rounding r,
                                                                   gl_point_array *dst,
                                                                   const float m[16],
                                                                   const gl_point_array *src);
GL_TRANSFORM_API void gl_transform_points2_as_with_mode(gl_matrix_category c, gl_x87_precision p,
                                                        gl_x87_rounding r, gl_point_array *dst,
                                                        const float m[16],
                                                        const gl_point_array *src);

/*
 * The three families: points2 kernels read (x, y) of each source element,
 * points3 kernels (x, y, z), points4 kernels (x, y, z, w); the family is
 * named by its number of source components, 2, 3 or 4. A family's
 * conditions are the points2 ones with the third column (m[8] to m[11])
 * fixed besides where its z reaches it; every matrix meets general.
 *
 * The `_for` forms below are the functions above for one family; with
 * `components` 2 each is the function above. Any other `components` is the
 * caller's error: they then answer as for a category outside the
 * enumeration (0, NULL, GL_IMPL_COUNT or GL_MATRIX_CATEGORY_COUNT, as each
 * says) and write nothing.
 */

/* Whether m meets category c's condition for the family, as
 * gl_matrix_meets; 0 (and -1 in *failing) for another `components`. */
GL_TRANSFORM_API int gl_matrix_meets_for(unsigned components, const float m[16],
                                         gl_matrix_category c, int *failing);

/* Whether category c fixes m[i] for the family, as gl_matrix_fixed_value. */
GL_TRANSFORM_API int gl_matrix_fixed_value_for(unsigned components, gl_matrix_category c, int i,
                                               float *value);

/* The narrowest category m meets for the family, in the order of
 * gl_classify_matrix; GL_MATRIX_CATEGORY_COUNT for another `components`.
 * No floating-point instruction runs here or in the two functions above. */
GL_TRANSFORM_API gl_matrix_category gl_classify_matrix_for(unsigned components,
                                                           const float m[16]);

/* The floats the family's kernels of category c write per element: for
 * points3 max(3, points2's), for points4 always 4; 0 outside. */
GL_TRANSFORM_API unsigned gl_matrix_category_components_for(unsigned components,
                                                            gl_matrix_category c);

/* Implementation i's kernel of the family for category c, as
 * gl_implementation_kernel. */
GL_TRANSFORM_API gl_transform_points2_fn *gl_implementation_kernel_for(unsigned components,
                                                                       gl_implementation i,
                                                                       gl_matrix_category c);

/* The implementation a call of the family runs, as
 * gl_transform_points2_choice; GL_IMPL_COUNT for another `components`. */
GL_TRANSFORM_API gl_implementation gl_transform_points_choice_for(unsigned components,
                                                                  gl_matrix_category c,
                                                                  gl_x87_precision p,
                                                                  gl_x87_rounding r);

/* The kernel the dispatcher runs for the family, as
 * gl_transform_points2_kernel. */
GL_TRANSFORM_API gl_transform_points2_fn *gl_transform_points_kernel_for(unsigned components,
                                                                         gl_matrix_category c);

/* gl_transform_points2 and its three other forms for (x, y, z) and
 * (x, y, z, w) sources, gl_transform_points3, gl_transform_points3_as,
 * gl_transform_points3_with_mode, gl_transform_points3_as_with_mode and the
 * same with 4: the same behaviour, with the family's conditions and
 * kernels. */
#define GL_DECLARE_TRANSFORM_CALLS_(F)                                                           \
    GL_TRANSFORM_API gl_matrix_category gl_transform_points##F(                                  \
        gl_point_array *dst, const float m[16], const gl_point_array *src);                      \
    GL_TRANSFORM_API void gl_transform_points##F##_as(gl_matrix_category c, gl_point_array *dst, \
                                                      const float m[16],                         \
                                                      const gl_point_array *src);                \
    GL_TRANSFORM_API gl_matrix_category gl_transform_points##F##_with_mode(                      \
        gl_x87_precision p, gl_x87_rounding r, gl_point_array *dst, const float m[16],           \
        const gl_point_array *src);                                                              \
    GL_TRANSFORM_API void gl_transform_points##F##_as_with_mode(                                 \
        gl_matrix_category c, gl_x87_precision p, gl_x87_rounding r, gl_point_array *dst,        \
        const float m[16], const gl_point_array *src);
GL_DECLARE_TRANSFORM_CALLS_(3)
GL_DECLARE_TRANSFORM_CALLS_(4)
#undef GL_DECLARE_TRANSFORM_CALLS_

/* Runs the family that src->components names (2, 3 or 4) as
 * gl_transform_points2, gl_transform_points3 or gl_transform_points4 do, and
 * returns the category used. Any other value in src->components is the
 * caller's error: then nothing is read but src->components, nothing is
 * written, and the result is GL_MATRIX_CATEGORY_COUNT. */
GL_TRANSFORM_API gl_matrix_category gl_transform_points(gl_point_array *dst, const float m[16],
                                                        const gl_point_array *src);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* GL_DISPATCH_H */
