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

// Lanes of vector v from a block's (x, y, z, w) points, four lanes per
// point: lane i takes its point's component (Sel >> 2i) & 3. Double lanes
// take half a point per vector.
template <unsigned Sel>
GL_INLINE vf pick_floats(const __m128 *pts, int v) {
    if constexpr (Sel == 0xE4) return pts[v];
    else return _mm_shuffle_ps(pts[v], pts[v], Sel);
}

template <unsigned Sel>
GL_INLINE vd pick_doubles(const __m128 *pts, int v) {
    const __m128 p = pts[v / 2];
    if (Sel == 0xE4) return _mm_cvtps_pd(v % 2 ? _mm_movehl_ps(p, p) : p);
    if (v % 2) return _mm_cvtps_pd(_mm_shuffle_ps(p, p, (Sel >> 4) & 0xF));
    return _mm_cvtps_pd(_mm_shuffle_ps(p, p, Sel));
}

// Stores floats 0 to 2 of an element, float 3 untouched.
GL_INLINE void store_three(float *d, __m128 e) {
    _mm_storel_pi(reinterpret_cast<__m64 *>(d), e);
    _mm_store_ss(d + 2, _mm_movehl_ps(e, e));
}

}  // namespace
