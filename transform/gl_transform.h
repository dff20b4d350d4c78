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

/*
 * The seven matrix categories, widest first, each as X(arg, tag, TAG,
 * components): `tag` is the word in its kernels' names, GL_MATRIX_TAG its
 * enumerator, `components` the floats its kernels write per element. Every
 * list of categories in the project (declarations, dispatch tables, names,
 * tests, benchmarks and the build's source list) is made from this one.
 */
#define GL_FOR_EACH_MATRIX_CATEGORY(X, arg) \
    X(arg, general, GENERAL, 4)             \
    X(arg, perspective, PERSPECTIVE, 4)     \
    X(arg, 3d, 3D, 3)                       \
    X(arg, 3d_no_rot, 3D_NO_ROT, 3)         \
    X(arg, 2d, 2D, 2)                       \
    X(arg, 2d_no_rot, 2D_NO_ROT, 2)         \
    X(arg, identity, IDENTITY, 2)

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

/* Declares the seven kernels gl_<impl>_transform_points2_<tag>_raw. */
#define GL_DECLARE_KERNEL_(impl, tag, TAG, n) \
    GL_TRANSFORM_API gl_transform_points2_fn gl_##impl##_transform_points2_##tag##_raw;
#define GL_DECLARE_KERNELS(impl) GL_FOR_EACH_MATRIX_CATEGORY(GL_DECLARE_KERNEL_, impl)

/* Declares the seven kernels gl_<impl>_transform_points<family>_<tag>_raw of
 * the three-component (x, y, z) or four-component (x, y, z, w) family. Same
 * three arguments and frame; a points3 kernel reads floats 0-2 of each
 * source element, a points4 kernel floats 0-3. */
#define GL_DECLARE_FAMILY_KERNEL_(prefix, tag, TAG, n) \
    GL_TRANSFORM_API gl_transform_points2_fn prefix##tag##_raw;
#define GL_DECLARE_FAMILY_KERNELS(impl, family) \
    GL_FOR_EACH_MATRIX_CATEGORY(GL_DECLARE_FAMILY_KERNEL_, gl_##impl##_transform_points##family##_)

/* The x87 assembly kernels (x86 of either width), of all three families. */
#if GL_TRANSFORM_HAVE_X87_KERNELS
GL_DECLARE_KERNELS(x86)
GL_DECLARE_FAMILY_KERNELS(x86, 3)
GL_DECLARE_FAMILY_KERNELS(x86, 4)
#endif

/* The same contract on the SSE2 and AVX2 units (x86 of either width): the
 * x87 kernels' bits under the calling thread's x87 control word, every
 * precision and rounding, from vector arithmetic where it is proven exact and
 * from the x87 kernels (or, without them, the portable ones) element by
 * element where it is not. They need SSE2, and AVX2 with the OS saving YMM
 * state, respectively; the caller's MXCSR comes back as it was. */
#if GL_TRANSFORM_HAVE_SSE2
GL_DECLARE_KERNELS(sse2)
#endif
#if GL_TRANSFORM_HAVE_AVX2
GL_DECLARE_KERNELS(avx2)
#endif

/* The same contract in portable C++, bit for bit the kernels' results on
 * every platform. On x86 they follow the calling thread's x87 control word;
 * elsewhere they compute as under the default one (64 bits, to nearest). */
GL_DECLARE_KERNELS(portable)

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* !__ASSEMBLER__ */
#endif /* GL_TRANSFORM_H */
