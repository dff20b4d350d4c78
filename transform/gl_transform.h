/*
 * Two-component point transforms: the point-array record, the matrix layout,
 * the component masks, the matrix categories and the kernels.
 *
 * This header compiles as C, as C++ and (with __ASSEMBLER__ defined, as the
 * C preprocessor does for .S files) as assembler, where only the record's
 * field offsets and the constants are visible.
 */
#ifndef GL_TRANSFORM_H
#define GL_TRANSFORM_H

#include "transform/gl_transform_config.h"

/* Byte offsets of the record's fields, for each ABI the assembly is built
 * for. The static checks below hold them to the C layout. */
#if defined(__i386__)
#define GL_POINT_ARRAY_ELEMENTS   4
#define GL_POINT_ARRAY_COUNT      8
#define GL_POINT_ARRAY_STRIDE     12
#define GL_POINT_ARRAY_COMPONENTS 16
#define GL_POINT_ARRAY_FLAGS      20
#define GL_POINT_ARRAY_SIZE       24
#elif defined(__x86_64__)
#define GL_POINT_ARRAY_ELEMENTS   8
#define GL_POINT_ARRAY_COUNT      16
#define GL_POINT_ARRAY_STRIDE     20
#define GL_POINT_ARRAY_COMPONENTS 24
#define GL_POINT_ARRAY_FLAGS      28
#define GL_POINT_ARRAY_SIZE       32
#elif defined(__ASSEMBLER__)
#error "gl_transform.h: no record offsets for this assembler target"
#endif

/* Component bits of gl_point_array.flags; a kernel ORs in the mask of the
 * components it writes, the low `components` bits. Bits above 3 belong to
 * the record's owner. */
#define GL_COMPONENT_X    0x1u
#define GL_COMPONENT_Y    0x2u
#define GL_COMPONENT_Z    0x4u
#define GL_COMPONENT_W    0x8u
#define GL_MASK_XY        (GL_COMPONENT_X | GL_COMPONENT_Y)
#define GL_MASK_XYZ       (GL_MASK_XY | GL_COMPONENT_Z)
#define GL_MASK_XYZW      (GL_MASK_XYZ | GL_COMPONENT_W)
/* The mask of the first n components (n = 2, 3 or 4); plain integers, so
 * that the assembler reads it too. */
#define GL_COMPONENT_MASK(n) ((1 << (n)) - 1)

/* The matrix is sixteen floats in column-major order: row r, column c. */
#define GL_MATRIX_INDEX(r, c) (4 * (c) + (r))

/* Destination elements are always this far apart, whatever the destination's
 * stride holds. */
#define GL_DEST_ELEMENT_BYTES 16

/* How a category's kernels compute each element (the traits' `form`):
 *   GL_FORM_ROWS         full rows: float i is (x * m[i] + y * m[4 + i]) + m[12 + i]
 *   GL_FORM_SCALED       one product: x * m[0] + m[12], y * m[5] + m[13], and
 *                        m[14] copied into float 2 when three are written
 *   GL_FORM_PERSPECTIVE  x * m[0], y * m[5], m[14] copied, +0.0
 *   GL_FORM_COPY         x and y copied as patterns */
#define GL_FORM_ROWS        0
#define GL_FORM_SCALED      1
#define GL_FORM_PERSPECTIVE 2
#define GL_FORM_COPY        3

/*
 * The seven matrix categories, widest first, with everything the library
 * knows of each, as
 *   X(arg, tag, TAG, components, form, reads, zero, one, reads34, zero34, one34)
 * `tag` is the word in its kernels' names, GL_MATRIX_TAG its enumerator,
 * `components` the floats its two-component kernels write per element,
 * `form` their row form above; in the masks bit i stands for m[i]: `reads`
 * the elements the two-component kernels read, `zero` and `one` their
 * condition, the elements that must be +0.0 or -0.0 and those that must be
 * 1.0f. The last three are the same masks for the three- and four-component
 * families, whose z reaches the third column: their conditions fix it too.
 * A points3 kernel writes max(components, 3) floats, a points4 kernel 4
 * (gl::family_traits, transform/category_traits.h, makes the rest of those
 * families' facts from these). Every list of categories and every
 * per-category fact in the library (declarations, dispatch tables, names,
 * conditions, the vector code's shapes and the build's source list) is made
 * from this one; the tests keep their own statement of the contract.
 */
#define GL_FOR_EACH_CATEGORY_TRAITS(X, arg)                                                   \
    /*       tag        TAG          n  form                 reads   zero    one     */       \
    /*                                                       reads34 zero34  one34   */       \
    X(arg, general,     GENERAL,     4, GL_FORM_ROWS,        0xF0FF, 0x0000, 0x0000,          \
                                                             0xFFFF, 0x0000, 0x0000)          \
    X(arg, perspective, PERSPECTIVE, 4, GL_FORM_PERSPECTIVE, 0x4021, 0xB0DE, 0x0000,          \
                                                             0x4F21, 0xB0DE, 0x0000)          \
    X(arg, 3d,          3D,          3, GL_FORM_ROWS,        0x7077, 0x0088, 0x8000,          \
                                                             0x7777, 0x0888, 0x8000)          \
    X(arg, 3d_no_rot,   3D_NO_ROT,   3, GL_FORM_SCALED,      0x7021, 0x00DE, 0x8000,          \
                                                             0x7421, 0x0BDE, 0x8000)          \
    X(arg, 2d,          2D,          2, GL_FORM_ROWS,        0x3033, 0x40CC, 0x8000,          \
                                                             0x3033, 0x4BCC, 0x8400)          \
    X(arg, 2d_no_rot,   2D_NO_ROT,   2, GL_FORM_SCALED,      0x3021, 0x40DE, 0x8000,          \
                                                             0x3021, 0x4BDE, 0x8400)          \
    X(arg, identity,    IDENTITY,    2, GL_FORM_COPY,        0x0000, 0x70DE, 0x8021,          \
                                                             0x0000, 0x7BDE, 0x8421)

/* The same list without the traits, as X(arg, tag, TAG, components). */
#define GL_FOR_EACH_MATRIX_CATEGORY(X, arg) GL_FOR_EACH_CATEGORY_TRAITS(GL_CATEGORY_NAMES_, (X, arg))
#define GL_CATEGORY_NAMES_(xa, tag, TAG, n, ...) \
    GL_CATEGORY_APPLY_(GL_CATEGORY_UNPACK_ xa, tag, TAG, n)
#define GL_CATEGORY_UNPACK_(X, arg)    X, arg
#define GL_CATEGORY_APPLY_(...)        GL_CATEGORY_APPLY2_(__VA_ARGS__)
#define GL_CATEGORY_APPLY2_(X, arg, tag, TAG, n) X(arg, tag, TAG, n)

/*
 * The implementations of the seven categories, as
 *   X(arg, ID, name, prefix, folder, built, needs, cflags)
 * `ID` makes the enumerator GL_IMPL_ID (gl_dispatch.h); `name` is the word
 * of GL_TRANSFORM_IMPL and of messages; `prefix` makes the kernels' names,
 * gl_<prefix>_transform_points2_<tag>_raw; `folder` is where the sources
 * live under transform/, and says how the build makes them; `built` is the
 * config header's flag for whether this build holds them; `needs` the
 * processor features they run on (GL_CPU_* bits, or 0); `cflags` the
 * compiler's instruction-set options for a vector implementation's objects.
 *   x87       the x87 assembly kernels, x86 of either width. They live in
 *             the x86 folder under the x86 prefix, the names callers link
 *             against.
 *   portable  portable C++, bit for bit the kernels' results on every
 *             platform: on x86 it follows the calling thread's x87 control
 *             word, elsewhere it computes as under the default one (64 bits,
 *             to nearest). Always built, the fallback of every choice.
 *   sse2      SSE2 vector code, x86 of either width.
 *   avx2      AVX2 vector code (and FMA), with an OS that saves YMM state.
 * The vector implementations give the x87 kernels' bits under the calling
 * thread's x87 control word, every precision and rounding, from vector
 * arithmetic where it is proven exact and from the x87 kernels (or, without
 * them, the portable ones) element by element where it is not; the caller's
 * MXCSR comes back as it was. The order is the enumeration's, which callers
 * compile against: a new implementation goes at the end.
 */
#define GL_FOR_EACH_IMPLEMENTATION(X, arg)                                                     \
    X(arg, X87, x87, x86, x86, GL_TRANSFORM_HAVE_X87_KERNELS, 0, "")                           \
    X(arg, PORTABLE, portable, portable, portable, GL_TRANSFORM_HAVE_PORTABLE, 0, "")          \
    X(arg, SSE2, sse2, sse2, simd, GL_TRANSFORM_HAVE_SSE2, GL_CPU_SSE2, "-msse2")              \
    X(arg, AVX2, avx2, avx2, simd, GL_TRANSFORM_HAVE_AVX2, GL_CPU_AVX2, "-mavx2 -mfma")

/* GL_IF_BUILT(flag, text...): the text where the flag (an implementation's
 * `built`, 0 or 1) is 1, nothing where it is 0. */
#define GL_IF_BUILT(flag, ...)  GL_IF_BUILT_(flag, __VA_ARGS__)
#define GL_IF_BUILT_(flag, ...) GL_IF_BUILT_##flag(__VA_ARGS__)
#define GL_IF_BUILT_0(...)
#define GL_IF_BUILT_1(...) __VA_ARGS__

#ifndef __ASSEMBLER__

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Describes `count` elements in memory owned by the caller. An element holds
 * consecutive floats x, y, z, w; missing components stand for z = 0, w = 1.
 * The kernels never touch `user`, never read the destination's stride and
 * never read the source's components or flags.
 */
typedef struct gl_point_array {
    void *user;          /* the owner's; no kernel reads or writes it */
    float *elements;     /* element 0 */
    uint32_t count;      /* number of elements */
    int32_t stride;      /* bytes from one element to the next (source only) */
    uint32_t components; /* meaningful leading floats: 2, 3 or 4 */
    uint32_t flags;      /* GL_COMPONENT_* bits, higher bits the owner's */
} gl_point_array;

#ifdef __cplusplus
#define GL_STATIC_ASSERT(e, msg) static_assert(e, msg)
#else
#define GL_STATIC_ASSERT(e, msg) _Static_assert(e, msg)
#endif

GL_STATIC_ASSERT(offsetof(gl_point_array, user) == 0, "user leads the record");
GL_STATIC_ASSERT(offsetof(gl_point_array, elements) == sizeof(void *),
                 "elements follows the pointer-sized leading field");
GL_STATIC_ASSERT(offsetof(gl_point_array, count) == 2 * sizeof(void *), "count");
GL_STATIC_ASSERT(offsetof(gl_point_array, stride) == offsetof(gl_point_array, count) + 4,
                 "stride");
GL_STATIC_ASSERT(offsetof(gl_point_array, components) == offsetof(gl_point_array, count) + 8,
                 "components");
GL_STATIC_ASSERT(offsetof(gl_point_array, flags) == offsetof(gl_point_array, count) + 12,
                 "flags");
GL_STATIC_ASSERT(sizeof(float) == 4, "floats are IEEE-754 single precision");
#if defined(GL_POINT_ARRAY_SIZE)
GL_STATIC_ASSERT(offsetof(gl_point_array, elements) == GL_POINT_ARRAY_ELEMENTS, "elements offset");
GL_STATIC_ASSERT(offsetof(gl_point_array, count) == GL_POINT_ARRAY_COUNT, "count offset");
GL_STATIC_ASSERT(offsetof(gl_point_array, stride) == GL_POINT_ARRAY_STRIDE, "stride offset");
GL_STATIC_ASSERT(offsetof(gl_point_array, components) == GL_POINT_ARRAY_COMPONENTS,
                 "components offset");
GL_STATIC_ASSERT(offsetof(gl_point_array, flags) == GL_POINT_ARRAY_FLAGS, "flags offset");
GL_STATIC_ASSERT(sizeof(gl_point_array) == GL_POINT_ARRAY_SIZE, "record size");
#endif
GL_STATIC_ASSERT(GL_MASK_XY == 0x3u && GL_MASK_XYZ == 0x7u && GL_MASK_XYZW == 0xFu,
                 "the masks are the low component bits");
GL_STATIC_ASSERT(GL_COMPONENT_MASK(2) == GL_MASK_XY && GL_COMPONENT_MASK(3) == GL_MASK_XYZ &&
                     GL_COMPONENT_MASK(4) == GL_MASK_XYZW,
                 "a kernel's mask follows from its component count");

/* The seven matrix categories, in the order of the list above. */
#define GL_MATRIX_ENUMERATOR_(arg, tag, TAG, n) GL_MATRIX_##TAG,
typedef enum gl_matrix_category {
    GL_FOR_EACH_MATRIX_CATEGORY(GL_MATRIX_ENUMERATOR_, ~)
    GL_MATRIX_CATEGORY_COUNT
} gl_matrix_category;
#undef GL_MATRIX_ENUMERATOR_

/*
 * A kernel: the points of `src` through the matrix `m` into `dst`. Each reads
 * the source's elements, count and stride, ORs its component mask into the
 * destination's flags, sets the destination's count and components, and
 * writes `count` 16-byte elements from the destination's elements. A count of
 * 0 updates the header and touches no element. Arithmetic follows the x87
 * precision and rounding the caller has set, with one rounding to single
 * precision at each store.
 *
 * `_raw` in a kernel's name: it checks nothing and classifies nothing. The
 * caller has chosen the category (the matrix meets its condition) and
 * vouches for the records, the matrix and the destination's room.
 */
typedef void gl_transform_points2_fn(gl_point_array *dst, const float *m,
                                     const gl_point_array *src);

/* Declares the seven kernels gl_<prefix>_transform_points2_<tag>_raw. */
#define GL_DECLARE_KERNEL_(prefix, tag, TAG, n) \
    GL_TRANSFORM_API gl_transform_points2_fn gl_##prefix##_transform_points2_##tag##_raw;
#define GL_DECLARE_KERNELS(prefix) GL_FOR_EACH_MATRIX_CATEGORY(GL_DECLARE_KERNEL_, prefix)

/* The kernels of every implementation this build holds (see the list). */
#define GL_DECLARE_IMPLEMENTATION_(arg, ID, name, prefix, folder, built, ...) \
    GL_IF_BUILT(built, GL_DECLARE_KERNELS(prefix))
GL_FOR_EACH_IMPLEMENTATION(GL_DECLARE_IMPLEMENTATION_, ~)
#undef GL_DECLARE_IMPLEMENTATION_

/* Declares the seven kernels gl_<impl>_transform_points<family>_<tag>_raw of
 * the three-component (x, y, z) or four-component (x, y, z, w) family. Same
 * three arguments and frame; a points3 kernel reads floats 0-2 of each
 * source element, a points4 kernel floats 0-3. */
#define GL_DECLARE_FAMILY_KERNEL_(prefix, tag, TAG, n) \
    GL_TRANSFORM_API gl_transform_points2_fn prefix##tag##_raw;
#define GL_DECLARE_FAMILY_KERNELS(impl, family) \
    GL_FOR_EACH_MATRIX_CATEGORY(GL_DECLARE_FAMILY_KERNEL_, gl_##impl##_transform_points##family##_)

/* The points3 and points4 kernels of every implementation this build holds. */
#define GL_DECLARE_FAMILIES_(arg, ID, name, prefix, folder, built, ...) \
    GL_IF_BUILT(built, GL_DECLARE_FAMILY_KERNELS(prefix, 3) GL_DECLARE_FAMILY_KERNELS(prefix, 4))
GL_FOR_EACH_IMPLEMENTATION(GL_DECLARE_FAMILIES_, ~)
#undef GL_DECLARE_FAMILIES_

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* !__ASSEMBLER__ */
#endif /* GL_TRANSFORM_H */
