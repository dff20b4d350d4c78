// The SSE2 build's vectors: 128 bits of floats and of doubles, and the
// operations only this width does its own way. transform/simd/ops128.h
// holds the operations on 128-bit vectors both builds use.
#pragma once
#ifndef GL_SIMD_KERNELS
#error "included by transform/simd/simd_kernels.cpp only"
#endif

#include "transform/simd/ops128.h"

namespace {

using vf = __m128;
using vd = __m128d;

// Points per block: four vectors' worth.
constexpr int kBlockVectors = 4;

// a * b + c for an exact a * b (the AVX2 build fuses it).
GL_INLINE __m128d exact_product_add(__m128d a, __m128d b, __m128d c) { return add(mul(a, b), c); }

// The two lanes of each pair swapped.
GL_INLINE __m128d swap_pairs(__m128d v) { return _mm_shuffle_pd(v, v, 1); }

// Converts consecutive double vectors to float quads (four lanes each).
GL_INLINE void to_quads(const vd *v, int nv, __m128 *q) {
    for (int i = 0; i + 1 < nv; i += 2)
        q[i / 2] = _mm_movelh_ps(_mm_cvtpd_ps(v[i]), _mm_cvtpd_ps(v[i + 1]));
}

// Splits float vectors into quads.
GL_INLINE void to_quads(const vf *v, int nv, __m128 *q) {
    for (int i = 0; i < nv; ++i) q[i] = v[i];
}

// Lane inputs of vector v from the raw (x, y) pairs of a block: with four
// lanes per point (Lanes 4) a point's rows, x and y each broadcast over
// them; with two, the rows of two points (Rows) or the points' x and y as
// they are, in x alone.
template <int Lanes, bool Rows>
GL_INLINE void spread_doubles(const __m128 *raw, int v, vd &x, vd &y) {
    // Half a point per vector (four lanes) or one point (two lanes).
    __m128 r;
    if constexpr (Lanes == 4) r = raw[v / 2];
    else r = v % 2 ? _mm_movehl_ps(raw[v / 2], raw[v / 2]) : raw[v / 2];
    const __m128d xy = _mm_cvtps_pd(r);
    if constexpr (Rows) {
        x = _mm_unpacklo_pd(xy, xy);
        y = _mm_unpackhi_pd(xy, xy);
    } else {
        x = xy;
    }
}

template <int Lanes, bool Rows>
GL_INLINE void spread_floats(const __m128 *raw, int v, vf &x, vf &y) {
    if constexpr (Lanes == 4) {  // one point per vector
        x = _mm_shuffle_ps(raw[v], raw[v], _MM_SHUFFLE(0, 0, 0, 0));
        y = _mm_shuffle_ps(raw[v], raw[v], _MM_SHUFFLE(1, 1, 1, 1));
    } else if constexpr (Rows) {  // two points per vector
        x = _mm_shuffle_ps(raw[v], raw[v], _MM_SHUFFLE(2, 2, 0, 0));
        y = _mm_shuffle_ps(raw[v], raw[v], _MM_SHUFFLE(3, 3, 1, 1));
    } else {
        x = raw[v];
    }
}

// The lanes (all ones) of r where both 32-bit words w pass
// ((w + add) & mask) > above as signed integers, each word with its own
// constants ([0] the low word's, [1] the high one's).
GL_INLINE __m128d both_words_above(__m128d r, const uint32_t *add, const uint32_t *mask,
                                   const int32_t *above) {
    const __m128i w = _mm_castpd_si128(r);
    const __m128i a = _mm_setr_epi32(int(add[0]), int(add[1]), int(add[0]), int(add[1]));
    const __m128i m = _mm_setr_epi32(int(mask[0]), int(mask[1]), int(mask[0]), int(mask[1]));
    const __m128i t = _mm_setr_epi32(above[0], above[1], above[0], above[1]);
    const __m128i pass = _mm_cmpgt_epi32(_mm_and_si128(_mm_add_epi32(w, a), m), t);
    return _mm_castsi128_pd(_mm_and_si128(pass, _mm_shuffle_epi32(pass, _MM_SHUFFLE(2, 3, 0, 1))));
}

// Three- and four-component points by columns: a float vector holds one
// component of kColumnPoints points, point j in lane j.
constexpr int kColumnPoints = 4;

// The columns of points q[0..3] (a quad each), and back.
GL_INLINE void to_columns(const __m128 *q, __m128 *col) {
    col[0] = q[0], col[1] = q[1], col[2] = q[2], col[3] = q[3];
    transpose_quads(col[0], col[1], col[2], col[3]);
}
GL_INLINE void to_points(const __m128 *col, __m128 *q) {
    q[0] = col[0], q[1] = col[1], q[2] = col[2], q[3] = col[3];
    transpose_quads(q[0], q[1], q[2], q[3]);
}

// The x, y and z columns of the three-component elements at e[0..3]:
// their (x, y) pairs two at a time, then split; the z's one by one.
GL_INLINE void columns_of_three(const char *const *e, __m128 *col) {
    const __m128 a = load_two_pairs(e[0], e[1]), b = load_two_pairs(e[2], e[3]);
    col[0] = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    col[1] = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    __m128 z[4];
    for (int j = 0; j < 4; ++j) z[j] = _mm_load_ss(reinterpret_cast<const float *>(e[j] + 8));
    col[2] = _mm_movelh_ps(_mm_unpacklo_ps(z[0], z[1]), _mm_unpacklo_ps(z[2], z[3]));
    col[3] = _mm_setzero_ps();
}

// A column's lanes as doubles, two vectors, and back.
GL_INLINE void to_doubles(__m128 col, __m128d *d) {
    d[0] = _mm_cvtps_pd(col);
    d[1] = _mm_cvtps_pd(_mm_movehl_ps(col, col));
}
GL_INLINE __m128 to_column(const __m128d *d) {
    return _mm_movelh_ps(_mm_cvtpd_ps(d[0]), _mm_cvtpd_ps(d[1]));
}

GL_INLINE void to_words(uint32_t *w, __m128 v) { _mm_storeu_ps(reinterpret_cast<float *>(w), v); }

// Stores floats 0 to 2 of an element, float 3 untouched.
GL_INLINE void store_three(float *d, __m128 e) {
    _mm_storel_pi(reinterpret_cast<__m64 *>(d), e);
    _mm_store_ss(d + 2, _mm_movehl_ps(e, e));
}

// Stores the quads of `points` elements; with kThree, floats 0 to 2 of
// each.
template <bool kThree>
GL_INLINE void store_elements(float *d, const __m128 *q, int points) {
    for (int j = 0; j < points; ++j) {
        if constexpr (kThree) store_three(d + 4 * j, q[j]);
        else _mm_storeu_ps(d + 4 * j, q[j]);
    }
}

}  // namespace
