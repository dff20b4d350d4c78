// Operations on 128-bit vectors, and the MXCSR, for every vector build:
// quads of floats are what the kernels load, store and check at any width.
#pragma once
#ifndef GL_SIMD_KERNELS
#error "included by transform/simd/simd_kernels.cpp only"
#endif

#include <immintrin.h>

#include <cstdint>

namespace {

// ---------------------------------------------------------------------------
// MXCSR. The accessors are volatile asm with a memory clobber: loads and
// stores keep their order around them, and every block's arithmetic depends
// on its loads and feeds its stores, so none of it crosses an accessor.

constexpr uint32_t kMxcsrMasked = 0x1F80;  // all exceptions masked, nearest, no FTZ/DAZ
constexpr uint32_t kMxcsrOverflow = 0x08, kMxcsrUnderflow = 0x10;
constexpr uint32_t kMxcsrFtzDaz = 0x8040;

GL_INLINE uint32_t mxcsr_get() {
    uint32_t v;
    __asm__ __volatile__("stmxcsr %0" : "=m"(v) : : "memory");
    return v;
}

GL_INLINE void mxcsr_set(uint32_t v) { __asm__ __volatile__("ldmxcsr %0" : : "m"(v) : "memory"); }

// ---------------------------------------------------------------------------
// 128-bit operations, overloaded on the intrinsic types.

GL_INLINE __m128 add(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
GL_INLINE __m128d add(__m128d a, __m128d b) { return _mm_add_pd(a, b); }
GL_INLINE __m128 sub(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
GL_INLINE __m128d sub(__m128d a, __m128d b) { return _mm_sub_pd(a, b); }
GL_INLINE __m128 mul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
GL_INLINE __m128d mul(__m128d a, __m128d b) { return _mm_mul_pd(a, b); }
GL_INLINE __m128 and_(__m128 a, __m128 b) { return _mm_and_ps(a, b); }
GL_INLINE __m128d and_(__m128d a, __m128d b) { return _mm_and_pd(a, b); }
GL_INLINE __m128 or_(__m128 a, __m128 b) { return _mm_or_ps(a, b); }
GL_INLINE __m128d or_(__m128d a, __m128d b) { return _mm_or_pd(a, b); }
GL_INLINE __m128d andnot_(__m128d a, __m128d b) { return _mm_andnot_pd(a, b); }
GL_INLINE __m128 andnot_(__m128 a, __m128 b) { return _mm_andnot_ps(a, b); }
GL_INLINE __m128d abs_(__m128d a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
GL_INLINE __m128d cmpeq(__m128d a, __m128d b) { return _mm_cmpeq_pd(a, b); }
GL_INLINE __m128 cmpeq(__m128 a, __m128 b) { return _mm_cmpeq_ps(a, b); }
GL_INLINE __m128d cmple(__m128d a, __m128d b) { return _mm_cmple_pd(a, b); }
GL_INLINE __m128 unord(__m128 a) { return _mm_cmpunord_ps(a, a); }
GL_INLINE __m128 unord_pair(__m128 a, __m128 b) { return _mm_cmpunord_ps(a, b); }
GL_INLINE unsigned bitmask(__m128 a) { return unsigned(_mm_movemask_ps(a)); }
GL_INLINE unsigned bitmask(__m128d a) { return unsigned(_mm_movemask_pd(a)); }
GL_INLINE void splat(__m128 &v, float x) { v = _mm_set1_ps(x); }
GL_INLINE void splat(__m128d &v, double x) { v = _mm_set1_pd(x); }

GL_INLINE __m128d cmpne(__m128d a, __m128d b) { return _mm_cmpneq_pd(a, b); }
GL_INLINE __m128d cmplt(__m128d a, __m128d b) { return _mm_cmplt_pd(a, b); }
GL_INLINE void pattern(__m128d &v, uint64_t u) { v = _mm_castsi128_pd(_mm_set1_epi64x(int64_t(u))); }
GL_INLINE __m128d add_patterns(__m128d a, __m128d b) {
        return _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(a), _mm_castpd_si128(b)));
    }

// Lane bits of quads: bit 4k + i for lane i of quad k.
GL_INLINE uint32_t quad_bits(const __m128 *q, int nq) {
    uint32_t b = 0;
    for (int k = 0; k < nq; ++k) b |= bitmask(q[k]) << (4 * k);
    return b;
}

// Quads a, b, c, d of four floats each, transposed: afterwards a holds the
// old lanes 0 of each, b lanes 1, and so on.
GL_INLINE void transpose_quads(__m128 &a, __m128 &b, __m128 &c, __m128 &d) {
    const __m128 t0 = _mm_unpacklo_ps(a, b), t1 = _mm_unpackhi_ps(a, b);
    const __m128 t2 = _mm_unpacklo_ps(c, d), t3 = _mm_unpackhi_ps(c, d);
    a = _mm_movelh_ps(t0, t2);
    b = _mm_movehl_ps(t2, t0);
    c = _mm_movelh_ps(t1, t3);
    d = _mm_movehl_ps(t3, t1);
}

GL_INLINE __m128 bits_equal(__m128 a, __m128 b) {
    return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(a), _mm_castps_si128(b)));
}

// Vectors of matrix lanes from float patterns: bit for bit for float
// vectors, converted for double ones.
GL_INLINE void from_words(__m128 &v, const uint32_t *w) {
    v = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w)));
}
GL_INLINE void from_words(__m128d &v, const uint32_t *w) {
    v = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(w))));
}
GL_INLINE __m128 load_pair(const char *p) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
}

GL_INLINE __m128 load_two_pairs(const char *p0, const char *p1) {
    return _mm_loadh_pi(load_pair(p0), reinterpret_cast<const __m64 *>(p1));
}

}  // namespace
