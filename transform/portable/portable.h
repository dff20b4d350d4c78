/*
 * The portable implementation's internal entries: the seven categories under
 * a precision and rounding given explicitly (the public
 * gl_portable_transform_points2_*_raw functions take them from the calling
 * thread's x87 control word on x86, and use 64 bits, to nearest, elsewhere),
 * and the switches the tests use to prove the fast path's filter.
 */
#ifndef GL_PORTABLE_H
#define GL_PORTABLE_H

#include <stddef.h>

#include "transform/gl_transform.h"
#include "transform/gl_x87.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The kernel of category `c` (an unknown category: general) under the given
 * precision and rounding, with the kernels' contract in every other respect.
 * Returns the number of elements of which at least one float was computed by
 * the x87 model rather than proven by the double path (0 for identity). */
size_t gl_portable_transform_points2_in_mode(gl_matrix_category c, gl_x87_precision p,
                                             gl_x87_rounding r, gl_point_array *dst,
                                             const float *m, const gl_point_array *src);

/* The same for the kernels of the points<family> family (2, 3 or 4; any
 * other value: 2), with their contract. */
size_t gl_portable_transform_family_in_mode(unsigned family, gl_matrix_category c,
                                            gl_x87_precision p, gl_x87_rounding r,
                                            gl_point_array *dst, const float *m,
                                            const gl_point_array *src);

/* Whether calls from this thread's floating-point environment as it stands
 * may take the double path (every precision and rounding has one): this
 * build evaluates double arithmetic in double (not on the x87 unit), and the
 * environment rounds to nearest without flushing subnormals or trapping. */
int gl_portable_double_path_available(void);

/* Test only: with 0, the double path accepts its result unchecked instead
 * of proving it with the error bound (NaN and infinity lanes still go to
 * the model). Process-wide; 1 restores the default. */
void gl_portable_set_fast_path_filter(int on);

/* Test only: with 0, the rows run on the portable loop even where the
 * build has vector code for them (SSE2), so that both are tested on one
 * machine. Process-wide; 1 restores the default. */
void gl_portable_set_vector_rows(int on);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* GL_PORTABLE_H */
