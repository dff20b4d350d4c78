/*
 * Two-component point transforms: the point-array record, the matrix layout,
 * the component masks, the matrix categories and the kernels.
 *
 * This header compiles as C, as C++ and (with __ASSEMBLER__ defined, as the
 * C preprocessor does for .S files) as assembler, where only the record's
 * field offsets are visible.
 */
#ifndef GL_TRANSFORM_H
#define GL_TRANSFORM_H

/* Byte offsets of the record's fields. The kernels address the record through
 * these; the static checks below hold them to the C layout. */
#if defined(__i386__) || defined(__ASSEMBLER__)
#define GL_POINT_ARRAY_ELEMENTS   4
#define GL_POINT_ARRAY_COUNT      8
#define GL_POINT_ARRAY_STRIDE     12
#define GL_POINT_ARRAY_COMPONENTS 16
#define GL_POINT_ARRAY_FLAGS      20
#define GL_POINT_ARRAY_SIZE       24
#endif

/* Component bits of gl_point_array.flags; a kernel ORs in the mask of the
 * components it writes. Bits above 3 belong to the record's owner. */
#define GL_COMPONENT_X    0x1u
#define GL_COMPONENT_Y    0x2u
#define GL_COMPONENT_Z    0x4u
#define GL_COMPONENT_W    0x8u
#define GL_MASK_XY        0x3u
#define GL_MASK_XYZ       0x7u
#define GL_MASK_XYZW      0xFu

/* The matrix is sixteen floats in column-major order: row r, column c. */
#define GL_MATRIX_INDEX(r, c) (4 * (c) + (r))

/* Destination elements are always this far apart, whatever the destination's
 * stride holds. */
#define GL_DEST_ELEMENT_BYTES 16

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
#if defined(__i386__)
GL_STATIC_ASSERT(offsetof(gl_point_array, elements) == GL_POINT_ARRAY_ELEMENTS, "i386 elements");
GL_STATIC_ASSERT(offsetof(gl_point_array, count) == GL_POINT_ARRAY_COUNT, "i386 count");
GL_STATIC_ASSERT(offsetof(gl_point_array, stride) == GL_POINT_ARRAY_STRIDE, "i386 stride");
GL_STATIC_ASSERT(offsetof(gl_point_array, components) == GL_POINT_ARRAY_COMPONENTS,
                 "i386 components");
GL_STATIC_ASSERT(offsetof(gl_point_array, flags) == GL_POINT_ARRAY_FLAGS, "i386 flags");
GL_STATIC_ASSERT(sizeof(gl_point_array) == GL_POINT_ARRAY_SIZE, "i386 record size");
#endif

/* The seven matrix categories, narrowest last. */
typedef enum gl_matrix_category {
    GL_MATRIX_GENERAL = 0,
    GL_MATRIX_PERSPECTIVE,
    GL_MATRIX_3D,
    GL_MATRIX_3D_NO_ROT,
    GL_MATRIX_2D,
    GL_MATRIX_2D_NO_ROT,
    GL_MATRIX_IDENTITY,
    GL_MATRIX_CATEGORY_COUNT
} gl_matrix_category;

/*
 * The kernels. Each reads the source's elements, count and stride, ORs its
 * component mask into the destination's flags, sets the destination's count
 * and components, and writes `count` 16-byte elements from the destination's
 * elements. A count of 0 updates the header and touches no element.
 * Arithmetic runs at the x87 precision and rounding the caller has set, with
 * one rounding to single precision at each store.
 */
typedef void gl_transform_points2_fn(gl_point_array *dst, const float *m,
                                     const gl_point_array *src);

#if defined(__i386__)
gl_transform_points2_fn gl_x86_transform_points2_general_raw;
gl_transform_points2_fn gl_x86_transform_points2_perspective_raw;
gl_transform_points2_fn gl_x86_transform_points2_3d_raw;
gl_transform_points2_fn gl_x86_transform_points2_3d_no_rot_raw;
gl_transform_points2_fn gl_x86_transform_points2_2d_raw;
gl_transform_points2_fn gl_x86_transform_points2_2d_no_rot_raw;
gl_transform_points2_fn gl_x86_transform_points2_identity_raw;
#endif

/* The same contract in portable C++, bit for bit the kernels' results on
 * every platform. On x86 they follow the calling thread's x87 control word;
 * elsewhere they compute as under the default one (64 bits, to nearest). */
gl_transform_points2_fn gl_portable_transform_points2_general_raw;
gl_transform_points2_fn gl_portable_transform_points2_perspective_raw;
gl_transform_points2_fn gl_portable_transform_points2_3d_raw;
gl_transform_points2_fn gl_portable_transform_points2_3d_no_rot_raw;
gl_transform_points2_fn gl_portable_transform_points2_2d_raw;
gl_transform_points2_fn gl_portable_transform_points2_2d_no_rot_raw;
gl_transform_points2_fn gl_portable_transform_points2_identity_raw;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* !__ASSEMBLER__ */
#endif /* GL_TRANSFORM_H */
