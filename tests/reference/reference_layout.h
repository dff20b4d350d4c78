// The layout of the stored reference table of x87 bits, shared by its
// generator (make_reference, i386) and the test that replays it on every
// build. The table holds, for each row case (x, a, y, b, t), the five floats
// the kernels' sequences store under each of the twelve modes, and a few
// whole calls of several points with every input word and the destination
// as the kernels left it.
#pragma once

#include <cstdint>
#include <cstring>

#include "transform/gl_transform.h"
#include "transform/gl_x87.h"

namespace reference {

constexpr int kModes = 12;
constexpr uint32_t kSentinel = 0xDEADBEEFu;  // a destination float no kernel wrote
constexpr uint32_t kUnread = 0x7FBADBADu;    // matrix elements a kernel never reads

// The twelve modes every suite runs, in this order: mode i is precision 24,
// 53, 64 (i / 4) by nearest, down, up, zero (i % 4).
inline gl_x87_precision precision(int i) {
    const gl_x87_precision p[] = {GL_X87_PRECISION_24, GL_X87_PRECISION_53, GL_X87_PRECISION_64};
    return p[i / 4];
}
inline gl_x87_rounding rounding(int i) { return static_cast<gl_x87_rounding>(i % 4); }
// "p24_nearest" to "p64_zero".
inline const char *mode_name(int i) {
    static const char *const names[kModes] = {
        "p24_nearest", "p24_down", "p24_up", "p24_zero", "p53_nearest", "p53_down",
        "p53_up",      "p53_zero", "p64_nearest", "p64_down", "p64_up", "p64_zero"};
    return names[i];
}

// The five stored floats of a row case in one mode.
enum Output { kRow, kScaledX, kScaledY, kProductX, kProductY, kOutputs };

// Per case: x, a, y, b, t, then kOutputs words for each mode.
constexpr int kRowWords = 5 + kModes * kOutputs;

// The matrix of a row case (a, b, t) in category c: every lane of the
// category computes the case (full rows (x * a + y * b) + t; the
// no-rotation lanes x * a + t and y * b + t; perspective x * a, y * b and
// t copied). Elements a category does not read hold kUnread.
inline void row_matrix(gl_matrix_category c, uint32_t a, uint32_t b, uint32_t t, uint32_t m[16]) {
    for (int i = 0; i < 16; ++i) m[i] = kUnread;
    switch (c) {
    case GL_MATRIX_GENERAL:
    case GL_MATRIX_3D:
    case GL_MATRIX_2D:
        for (int j = 0; j < 4; ++j) {
            m[j] = a;
            m[4 + j] = b;
            m[12 + j] = t;
        }
        break;
    case GL_MATRIX_PERSPECTIVE:
        m[0] = a;
        m[5] = b;
        m[14] = t;
        break;
    case GL_MATRIX_IDENTITY: break;
    default:
        m[0] = a;
        m[5] = b;
        m[12] = m[13] = m[14] = t;
        break;
    }
}

// The same as floats.
inline void row_matrix(gl_matrix_category c, uint32_t a, uint32_t b, uint32_t t, float m[16]) {
    uint32_t w[16];
    row_matrix(c, a, b, t, w);
    std::memcpy(m, w, sizeof w);
}

// The single-point call of a row case (x, a, y, b, t) in category c.
inline void row_call(gl_matrix_category c, const uint32_t *k, uint32_t m[16], uint32_t xy[2]) {
    row_matrix(c, k[1], k[3], k[4], m);
    xy[0] = k[0];
    xy[1] = k[2];
}

// The destination floats that call leaves, from the mode's five outputs.
inline void row_result(gl_matrix_category c, const uint32_t *k, const uint32_t *out,
                       uint32_t d[4]) {
    const uint32_t s = kSentinel, r = out[kRow], t = k[4];
    const uint32_t v[GL_MATRIX_CATEGORY_COUNT][4] = {
        {r, r, r, r},
        {out[kProductX], out[kProductY], t, 0},
        {r, r, r, s},
        {out[kScaledX], out[kScaledY], t, s},
        {r, r, s, s},
        {out[kScaledX], out[kScaledY], s, s},
        {k[0], k[2], s, s},
    };
    std::memcpy(d, v[c], 16);
}

// A whole call of any family, stored as words:
//   family (2, 3 or 4), category, mode, layout, count, stride,
//   matrix (16 words; with kMatrixInDestination, none: the matrix is
//     destination floats kMatrixAt to kMatrixAt + 15),
//   the destination's 4 * count floats before the call,
//   the source: count elements of `family` words, none when in place,
//   the destination's 4 * count floats after the call.
enum Layout { kSeparate, kInPlace, kMatrixInDestination };
constexpr int kMatrixAt = 5;
constexpr int kCallHeader = 6;

// The floats a kernel of the family writes per element.
inline unsigned components(unsigned family, gl_matrix_category c) {
    const unsigned n[GL_MATRIX_CATEGORY_COUNT] = {4, 4, 3, 3, 2, 2, 2};
    return family == 4 ? 4 : family == 3 && n[c] < 3 ? 3 : n[c];
}

// A source of `count` elements of `family` words laid out `stride` bytes
// apart (stride 0 or at least 4 * family), kSentinel in the gaps.
inline size_t source_size(unsigned family, uint32_t count, int32_t stride) {
    return (count ? size_t(count - 1) * stride : 0) + 4 * family;
}
inline void source_bytes(unsigned family, const uint32_t *elements, uint32_t count,
                         int32_t stride, unsigned char *out, size_t bytes) {
    for (size_t i = 0; i + 4 <= bytes; i += 4) std::memcpy(out + i, &kSentinel, 4);
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(out + size_t(i) * stride, elements + family * i, 4 * family);
}

} // namespace reference

namespace reference {

// ---- the points3 and points4 families --------------------------------------
//
// A family case: the source element x, y, z, w and the sixteen matrix words,
// then for each mode, for points3 and then points4, the kFamilyOutputs
// floats that family's kernels store for that one point: the general rows,
// perspective's four floats, 2d's two rows and 3d_no_rot's three. The other
// categories' floats follow from these (family_result).
enum FamilyOutput {
    kGeneral = 0,      // 4: ((x m[i] + y m[4+i]) + z m[8+i]) + t_i
    kPerspective = 4,  // 4: x m0 + z m8, y m5 + z m9, z m10 + t_2, z m11
    k2d = 8,           // 2: (x m[i] + y m[4+i]) + t_i
    kNoRot = 10,       // 3: x m0 + t_0, y m5 + t_1, z m10 + t_2
    kFamilyOutputs = 13
};
// t_i is m[12 + i] for points3 and w m[12 + i] for points4.
constexpr int kFamilyCaseWords = 20 + kModes * 2 * kFamilyOutputs;

// The destination floats of the one-point call of a family case in category
// c, from the mode's outputs for that family; kSentinel where nothing is
// written.
inline void family_result(unsigned family, gl_matrix_category c, const uint32_t *k,
                          const uint32_t *out, uint32_t d[4]) {
    const uint32_t x = k[0], y = k[1], z = k[2], w3 = family == 4 ? k[3] : kSentinel;
    const uint32_t *g = out + kGeneral, *p = out + kPerspective, *t = out + k2d, *n = out + kNoRot;
    const uint32_t v[GL_MATRIX_CATEGORY_COUNT][4] = {
        {g[0], g[1], g[2], g[3]},  // general
        {p[0], p[1], p[2], p[3]},  // perspective
        {g[0], g[1], g[2], w3},    // 3d: w copied
        {n[0], n[1], n[2], w3},    // 3d_no_rot
        {t[0], t[1], z, w3},       // 2d: z copied
        {n[0], n[1], z, w3},       // 2d_no_rot
        {x, y, z, w3},             // identity
    };
    std::memcpy(d, v[c], 16);
}

} // namespace reference
