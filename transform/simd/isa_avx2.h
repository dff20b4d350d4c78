// The AVX2 build's vectors: 256 bits of floats and of doubles, their
// operations, and those this width does its own way.
#pragma once
#ifndef GL_SIMD_KERNELS
#error "included by transform/simd/simd_kernels.cpp only"
#endif

#include "transform/simd/ops128.h"

namespace {

using vf = __m256;
using vd = __m256d;

// Points per block: four vectors' worth on x86-64; on i386, where only
// eight vector registers exist, 32 bytes of lanes per vector kind (two
// vectors).
#if defined(__x86_64__)
constexpr int kBlockVectors = 4;
#else
constexpr int kBlockVectors = 2;
#endif

GL_INLINE __m256 add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
GL_INLINE __m256d add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
GL_INLINE __m256 sub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
GL_INLINE __m256d sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
GL_INLINE __m256 mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
GL_INLINE __m256d mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
// a * b + c with one rounding, for an exact a * b: the rounded sum of the
// product and c (x87_exact.h, fact 1).
GL_INLINE __m256d exact_product_add(__m256d a, __m256d b, __m256d c) {
    return _mm256_fmadd_pd(a, b, c);
}
// The two lanes of each pair swapped.
GL_INLINE __m256d swap_pairs(__m256d v) { return _mm256_permute_pd(v, 0x5); }
GL_INLINE __m256 and_(__m256 a, __m256 b) { return _mm256_and_ps(a, b); }
GL_INLINE __m256d and_(__m256d a, __m256d b) { return _mm256_and_pd(a, b); }
GL_INLINE __m256 or_(__m256 a, __m256 b) { return _mm256_or_ps(a, b); }
GL_INLINE __m256d or_(__m256d a, __m256d b) { return _mm256_or_pd(a, b); }
GL_INLINE __m256d andnot_(__m256d a, __m256d b) { return _mm256_andnot_pd(a, b); }
GL_INLINE __m256 andnot_(__m256 a, __m256 b) { return _mm256_andnot_ps(a, b); }
GL_INLINE __m256d abs_(__m256d a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
GL_INLINE __m256d cmpeq(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
GL_INLINE __m256 cmpeq(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
GL_INLINE __m256d cmple(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
GL_INLINE __m256 unord(__m256 a) { return _mm256_cmp_ps(a, a, _CMP_UNORD_Q); }
GL_INLINE __m256 unord_pair(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_UNORD_Q); }
GL_INLINE unsigned bitmask(__m256 a) { return unsigned(_mm256_movemask_ps(a)); }
GL_INLINE unsigned bitmask(__m256d a) { return unsigned(_mm256_movemask_pd(a)); }
GL_INLINE void splat(__m256 &v, float x) { v = _mm256_set1_ps(x); }
GL_INLINE void splat(__m256d &v, double x) { v = _mm256_set1_pd(x); }

GL_INLINE __m256d cmpne(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_NEQ_UQ); }
GL_INLINE __m256d cmplt(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
GL_INLINE void pattern(__m256d &v, uint64_t u) { v = _mm256_castsi256_pd(_mm256_set1_epi64x(int64_t(u))); }
GL_INLINE __m256d add_patterns(__m256d a, __m256d b) {
        return _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(a), _mm256_castpd_si256(b)));
    }

// The lanes (all ones) of r where both 32-bit words w pass
// ((w + add) & mask) > above as signed integers, each word with its own
// constants ([0] the low word's, [1] the high one's).
GL_INLINE __m256d both_words_above(__m256d r, const uint32_t *add, const uint32_t *mask,
                                   const int32_t *above) {
    const __m256i w = _mm256_castpd_si256(r);
    const __m256i a = _mm256_setr_epi32(int(add[0]), int(add[1]), int(add[0]), int(add[1]),
                                        int(add[0]), int(add[1]), int(add[0]), int(add[1]));
    const __m256i m = _mm256_setr_epi32(int(mask[0]), int(mask[1]), int(mask[0]), int(mask[1]),
                                        int(mask[0]), int(mask[1]), int(mask[0]), int(mask[1]));
    const __m256i t = _mm256_setr_epi32(above[0], above[1], above[0], above[1], above[0], above[1],
                                        above[0], above[1]);
    const __m256i pass = _mm256_cmpgt_epi32(_mm256_and_si256(_mm256_add_epi32(w, a), m), t);
    return _mm256_castsi256_pd(
        _mm256_and_si256(pass, _mm256_shuffle_epi32(pass, _MM_SHUFFLE(2, 3, 0, 1))));
}

GL_INLINE void from_words(__m256 &v, const uint32_t *w) {
    v = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(w)));
}
GL_INLINE void from_words(__m256d &v, const uint32_t *w) {
    v = _mm256_cvtps_pd(_mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w))));
}

// Converts consecutive double vectors to float quads (four lanes each).
GL_INLINE void to_quads(const vd *v, int nv, __m128 *q) {
    for (int i = 0; i < nv; ++i) q[i] = _mm256_cvtpd_ps(v[i]);
}

// Splits float vectors into quads.
GL_INLINE void to_quads(const vf *v, int nv, __m128 *q) {
    for (int i = 0; i < nv; ++i) {
        q[2 * i] = _mm256_castps256_ps128(v[i]);
        q[2 * i + 1] = _mm256_extractf128_ps(v[i], 1);
    }
}

// Lane inputs of vector v from the raw (x, y) pairs of a block: with four
// lanes per point (Lanes 4) a point's rows, x and y each broadcast over
// them; with two, the rows of two points (Rows) or the points' x and y as
// they are, in x alone.
template <int Lanes, bool Rows>
GL_INLINE void spread_doubles(const __m128 *raw, int v, vd &x, vd &y) {
    if constexpr (Lanes == 4) {  // one point per vector
        const __m128d xy = _mm_cvtps_pd(raw[v]);
        x = _mm256_broadcastsd_pd(xy);
        y = _mm256_permute4x64_pd(_mm256_castpd128_pd256(xy), 0x55);
    } else {  // two points per vector
        const __m256d xy = _mm256_cvtps_pd(raw[v]);
        if constexpr (Rows) {
            x = _mm256_unpacklo_pd(xy, xy);
            y = _mm256_unpackhi_pd(xy, xy);
        } else {
            x = xy;
        }
    }
}

template <int Lanes, bool Rows>
GL_INLINE void spread_floats(const __m128 *raw, int v, vf &x, vf &y) {
    if constexpr (Lanes == 4) {  // two points per vector
        const __m256 xy = _mm256_castps128_ps256(raw[v]);
        x = _mm256_permutevar8x32_ps(xy, _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2));
        y = _mm256_permutevar8x32_ps(xy, _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3));
    } else {  // four points per vector
        const __m256 xy = _mm256_set_m128(raw[2 * v + 1], raw[2 * v]);
        if constexpr (Rows) {
            x = _mm256_shuffle_ps(xy, xy, _MM_SHUFFLE(2, 2, 0, 0));
            y = _mm256_shuffle_ps(xy, xy, _MM_SHUFFLE(3, 3, 1, 1));
        } else {
            x = xy;
        }
    }
}

// Three- and four-component points by columns: a float vector holds one
// component of kColumnPoints points, point j in lane j.
constexpr int kColumnPoints = 8;

// transpose_quads (ops128.h) within each 128-bit half.
GL_INLINE void transpose_halves(__m256 &a, __m256 &b, __m256 &c, __m256 &d) {
    const __m256 t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpackhi_ps(a, b);
    const __m256 t2 = _mm256_unpacklo_ps(c, d), t3 = _mm256_unpackhi_ps(c, d);
    a = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    b = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    c = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    d = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// The columns of points q[0..7] (a quad each): points 0-3 and 4-7 go into
// the two halves as they are, and each half is transposed. Back, the
// transposed halves hold points k and k + 4; the quads come out of them in
// pairs of neighbours (2k, 2k + 1), which the stores below put back
// together as one vector.
GL_INLINE void to_columns(const __m128 *q, __m256 *col) {
    for (int k = 0; k < 4; ++k) col[k] = _mm256_set_m128(q[k + 4], q[k]);
    transpose_halves(col[0], col[1], col[2], col[3]);
}
GL_INLINE void to_points(const __m256 *col, __m128 *q) {
    __m256 a = col[0], b = col[1], c = col[2], d = col[3];
    transpose_halves(a, b, c, d);
    const __m256 pair[4] = {_mm256_permute2f128_ps(a, b, 0x20), _mm256_permute2f128_ps(c, d, 0x20),
                            _mm256_permute2f128_ps(a, b, 0x31), _mm256_permute2f128_ps(c, d, 0x31)};
    for (int k = 0; k < 4; ++k) {
        q[2 * k] = _mm256_castps256_ps128(pair[k]);
        q[2 * k + 1] = _mm256_extractf128_ps(pair[k], 1);
    }
}

// The x, y and z columns of the three-component elements at e[0..7]:
// their (x, y) pairs two at a time, then split; the z's one by one.
GL_INLINE void columns_of_three(const char *const *e, __m256 *col) {
    const __m256 a = _mm256_set_m128(load_two_pairs(e[4], e[5]), load_two_pairs(e[0], e[1]));
    const __m256 b = _mm256_set_m128(load_two_pairs(e[6], e[7]), load_two_pairs(e[2], e[3]));
    col[0] = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    col[1] = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    __m128 z[8];
    for (int j = 0; j < 8; ++j) z[j] = _mm_load_ss(reinterpret_cast<const float *>(e[j] + 8));
    const __m128 lo = _mm_movelh_ps(_mm_unpacklo_ps(z[0], z[1]), _mm_unpacklo_ps(z[2], z[3]));
    const __m128 hi = _mm_movelh_ps(_mm_unpacklo_ps(z[4], z[5]), _mm_unpacklo_ps(z[6], z[7]));
    col[2] = _mm256_set_m128(hi, lo);
    col[3] = _mm256_setzero_ps();
}

// A column's lanes as doubles, two vectors, and back.
GL_INLINE void to_doubles(__m256 col, __m256d *d) {
    d[0] = _mm256_cvtps_pd(_mm256_castps256_ps128(col));
    d[1] = _mm256_cvtps_pd(_mm256_extractf128_ps(col, 1));
}
GL_INLINE __m256 to_column(const __m256d *d) {
    return _mm256_set_m128(_mm256_cvtpd_ps(d[1]), _mm256_cvtpd_ps(d[0]));
}

GL_INLINE __m256 bits_equal(__m256 a, __m256 b) {
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_castps_si256(a), _mm256_castps_si256(b)));
}

GL_INLINE void to_words(uint32_t *w, __m256 v) { _mm256_storeu_ps(reinterpret_cast<float *>(w), v); }

// Stores floats 0 to 2 of an element, float 3 untouched.
GL_INLINE void store_three(float *d, __m128 e) {
    _mm_maskstore_ps(d, _mm_setr_epi32(-1, -1, -1, 0), e);
}

// Stores the quads of `points` elements, two elements a store; with
// kThree, floats 0 to 2 of each, float 3 untouched (a masked store of two
// elements costs about what one element's does).
template <bool kThree>
GL_INLINE void store_elements(float *d, const __m128 *q, int points) {
    const __m256i mask = _mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0);
    int j = 0;
    for (; j + 1 < points; j += 2) {
        const __m256 two = _mm256_set_m128(q[j + 1], q[j]);
        if constexpr (kThree) _mm256_maskstore_ps(d + 4 * j, mask, two);
        else _mm256_storeu_ps(d + 4 * j, two);
    }
    if (j < points) {
        if constexpr (kThree) store_three(d + 4 * j, q[j]);
        else _mm_storeu_ps(d + 4 * j, q[j]);
    }
}

// Stores whole float vectors of two elements each, for `points` elements.
GL_INLINE void store_element_pairs(float *d, const vf *r, int nv, int points) {
    for (int v = 0; v < nv; ++v) {
        if (2 * v + 1 < points) _mm256_storeu_ps(d + 8 * v, r[v]);
        else if (2 * v < points) _mm_storeu_ps(d + 8 * v, _mm256_castps256_ps128(r[v]));
    }
}

}  // namespace
