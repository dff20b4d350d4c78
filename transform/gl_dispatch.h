/*
 * The caller's side of the kernels: deciding a matrix's category, and
 * running the matching kernel. On 32-bit x86 builds the kernels are the x87
 * assembly ones; on every other build they are the portable twins, with the
 * same contract.
 */
#ifndef GL_DISPATCH_H
#define GL_DISPATCH_H

#include "transform/gl_transform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The word that names a category in its kernel's name ("3d_no_rot"), or
 * NULL for a value outside the enumeration. */
const char *gl_matrix_category_name(gl_matrix_category c);

/* The category a name stands for; 0 when the name is none of the seven. */
int gl_matrix_category_from_name(const char *name, gl_matrix_category *out);

/*
 * Whether m meets category c's condition exactly: "0" is +0.0 or -0.0, "1"
 * is 1.0f, and a NaN meets neither. Returns 1 if it does. If it does not,
 * returns 0 and, when `failing` is not NULL, stores there the index of the
 * lowest matrix element that breaks the condition. Every matrix meets the
 * general category.
 */
int gl_matrix_meets(const float m[16], gl_matrix_category c, int *failing);

/* Whether category c fixes m[i]; if it does, returns 1 and stores the value
 * it asks for (0 or 1) in *value when `value` is not NULL. */
int gl_matrix_fixed_value(gl_matrix_category c, int i, float *value);

/* The narrowest category m meets: identity, then 2d_no_rot, then 2d or
 * 3d_no_rot, then 3d, perspective, and general for every other matrix. */
gl_matrix_category gl_classify_matrix(const float m[16]);

/* The kernel this build runs for category c (NULL outside the enumeration). */
gl_transform_points2_fn *gl_transform_points2_kernel(gl_matrix_category c);

/* Classifies m and runs the matching kernel; returns the category used. */
gl_matrix_category gl_transform_points2(gl_point_array *dst, const float m[16],
                                        const gl_point_array *src);

/* Runs the kernel of category c, trusting the caller that m meets its
 * condition. A c outside the enumeration runs the general kernel. */
void gl_transform_points2_as(gl_matrix_category c, gl_point_array *dst, const float m[16],
                             const gl_point_array *src);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* GL_DISPATCH_H */
