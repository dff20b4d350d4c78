// The seven kernels on vectors, written once over the vector width: this file
// is compiled into an SSE2 object and an AVX2 object (GL_SIMD_PREFIX names
// the entry points of each), with -mfpmath=sse on i386 and no contraction.
//
// Each call returns the x87 kernel's bits under the caller's control word:
//
//   24 bits   float arithmetic. It rounds as the x87 unit does as long as no
//             product or sum leaves the float range (tiny sums of floats are
//             exact, so only products underflow); the MXCSR overflow and
//             underflow flags, read once per run of blocks, say when one did,
//             and that run is done again block by block.
//   53 bits   double arithmetic. Products of floats are exact and the sums
//             stay far inside the double range, so each sum rounds as the x87
//             unit rounds it; the store converts to float once.
//   64 bits   double arithmetic and a bound on the distance to the x87 unit's
//             64-bit result; a float is accepted only when both ends of the
//             bound convert to it (conversion is monotonic). Where the bound
//             cannot decide, a second look: to nearest, the exact stage of
//             x87_exact.h for lanes whose pair sum is exact (every lane of a
//             one-product row) and the exact error of the pair sum for the
//             rest; for the directed roundings, which compose, an exact pair
//             sum or one far below the translation. One-product rows are
//             exact under the directed roundings.
//
// The MXCSR is this call's own, all exceptions masked, no flush to zero, the
// rounding the control word's, so sums and the final conversion round the
// x87 unit's way. Elements that are not proven (NaN lanes, flagged blocks,
// bounds still undecided) are recomputed one by one by the exact
// implementation, from the x and y kept when the block was loaded, so a
// transform in place still sees them.
//
// The points3 and points4 kernels work the same way on rows of up to four
// terms (Lanes34 in block.h): float arithmetic at 24 bits, double at 53,
// and at 64 bits the bound over the row's partial sums (x87_exact.h, fact
// 6), then the exact stage for rows whose sums before the last are exact
// (the last one's two-sum to nearest; under the directed roundings the
// double result itself), then recomputation by the family's exact kernels
// from the source floats kept. Points3 rows without a z term are the points2
// rows, and run as those, z copied after.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "transform/category_traits.h"
#include "transform/gl_transform.h"
#include "transform/gl_x87.h"
#include "transform/x87_exact.h"

#ifndef GL_SIMD_PREFIX
#error "GL_SIMD_PREFIX names this build's entry points (gl_sse2, gl_avx2)"
#endif
#if !defined(__SSE2__) || (defined(__i386__) && !defined(__SSE2_MATH__))
#error "build with -msse2 -mfpmath=sse: scalar double code must not run on the x87 unit"
#endif
// FMA only where a product is exact (exact_product_add, AVX2), and the
// build's contraction off (-ffp-contract=off): a fused float product would
// skip the rounding the x87 unit makes.
#if defined(__FMA__) && !defined(__AVX2__) && !defined(GL_SIMD_TRAP_CONTRACTION)
#error "FMA in the SSE2 build"
#endif

// The exact implementation: the x87 kernels where the build has them, else
// the portable ones, which follow the same control word on x86.
// The x87 kernels never touch the MXCSR; the portable ones compute in SSE
// arithmetic and need the standard one.
#if GL_TRANSFORM_HAVE_X87_KERNELS
#define GL_EXACT(cat) gl_x86_transform_points2_##cat##_raw
#define GL_EXACT_FAMILY(family, cat) gl_x86_transform_points##family##_##cat##_raw
#define GL_EXACT_USES_MXCSR 0
#else
#define GL_EXACT(cat) gl_portable_transform_points2_##cat##_raw
#define GL_EXACT_FAMILY(family, cat) gl_portable_transform_points##family##_##cat##_raw
#define GL_EXACT_USES_MXCSR 1
#endif

#if defined(__i386__)
// Callers of the x87 kernels need not keep the stack 16-byte aligned.
#define GL_ENTRY_ATTRS __attribute__((force_align_arg_pointer))
#else
#define GL_ENTRY_ATTRS
#endif

// Each width uses only some of the helpers; the rest are not worth a warning.
#define GL_INLINE inline __attribute__((always_inline, unused))
#define GL_LAMBDA_INLINE __attribute__((always_inline))

// The parts, by role: this build's instruction set (its vectors and the
// operations it does its own way, named by the build), the block logic over
// them, and below, the entry points.
#define GL_SIMD_KERNELS 1
#ifndef GL_SIMD_ISA_HEADER
#error "GL_SIMD_ISA_HEADER names this build's instruction-set header (transform/simd/isa_*.h)"
#endif
#include GL_SIMD_ISA_HEADER
#include "transform/simd/block.h"

namespace {

// The identity category: x and y moved as patterns, nothing when source and
// destination start at one address, whatever the stride.
GL_INLINE void copy_points(float *d, const char *s, int32_t stride, uint32_t n) {
    if (static_cast<const void *>(d) == static_cast<const void *>(s)) return;
    const ptrdiff_t step = stride;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i a = _mm_loadl_epi64(
            reinterpret_cast<const __m128i *>(s + ptrdiff_t(i) * step));
        const __m128i b = _mm_loadl_epi64(
            reinterpret_cast<const __m128i *>(s + ptrdiff_t(i + 1) * step));
        const __m128i e = _mm_loadl_epi64(
            reinterpret_cast<const __m128i *>(s + ptrdiff_t(i + 2) * step));
        const __m128i f = _mm_loadl_epi64(
            reinterpret_cast<const __m128i *>(s + ptrdiff_t(i + 3) * step));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(d + 4 * i), a);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(d + 4 * i + 4), b);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(d + 4 * i + 8), e);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(d + 4 * i + 12), f);
    }
    for (; i < n; ++i)
        _mm_storel_epi64(
            reinterpret_cast<__m128i *>(d + 4 * i),
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + ptrdiff_t(i) * step)));
}

// The identity category of three and four components: floats 0 to NS - 1
// moved as patterns, nothing when source and destination start at one
// address.
template <int NS>
GL_INLINE void copy_elements(float *d, const char *s, int32_t stride, uint32_t n) {
    if (static_cast<const void *>(d) == static_cast<const void *>(s)) return;
    const ptrdiff_t step = stride;
    for (size_t i = 0; i < n; ++i, s += step, d += 4) {
        if constexpr (NS == 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(s)));
        } else {
            const __m128i xy = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s));
            const __m128 z = _mm_load_ss(reinterpret_cast<const float *>(s + 8));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(d), xy);
            _mm_store_ss(d + 2, z);
        }
    }
}

// Float 2 of each element copied from the source's, for points3 rows run
// as the points2 rows, four elements a step: so that where the loop lands
// in the kernel's code does not decide how fast it runs.
GL_INLINE void copy_z(float *d, const char *s, int32_t stride, uint32_t n) {
    const ptrdiff_t step = stride;
    s += 8;
    d += 2;
    size_t i = 0;
    for (; i + 4 <= n; i += 4, s += 4 * step, d += 16) {
        uint32_t z[4];
        for (int k = 0; k < 4; ++k) std::memcpy(&z[k], s + k * step, 4);
        for (int k = 0; k < 4; ++k) std::memcpy(d + 4 * k, &z[k], 4);
    }
    for (; i < n; ++i, s += step, d += 4) std::memcpy(d, s, 4);
}

// The control word's checks, this call's MXCSR, and the run in its mode. NS
// is the family: the source floats each element's results come from.
template <gl_matrix_category C, int NS = 2>
GL_INLINE void transform(gl_point_array *dst, const float *m, const gl_point_array *src) {
    constexpr Shape S = shape<C, NS>();
    const uint32_t n = src->count;
    dst->flags |= GL_COMPONENT_MASK(S.components);
    dst->count = n;
    dst->components = S.components;
    if (n == 0) return;
    float *const d = dst->elements;
    const char *const s = reinterpret_cast<const char *>(src->elements);
    const int32_t stride = src->stride;

    if constexpr (gl::traits(C).form == GL_FORM_COPY) {
        if constexpr (NS == 2) copy_points(d, s, stride, n);
        else copy_elements<NS>(d, s, stride, n);
    } else {
        GL_LOAD_TRAPS();
        const uint16_t cw = gl_x87_get_control();
        const unsigned precision = gl_x87_precision_of(cw), rounding = gl_x87_rounding_of(cw);
        const uint32_t caller = mxcsr_get();
        // Unmasked x87 exceptions or the reserved precision: only the x87
        // kernel itself behaves as the x87 kernel does. A matrix that the
        // destination's elements overlap: the exact implementation reads it
        // element by element, as the x87 kernel does, where a block would
        // read it once.
        if ((cw & 0x3Fu) != 0x3Fu || precision == 1 || matrix_overwritten(d, n, m)) {
            hand_off<C, NS>(d, s, stride, 0, n, m, caller);
            mxcsr_set(caller);
            return;
        }
        uint32_t ours = kMxcsrMasked | (rounding << 13);
        if (GL_TRAP(GL_SIMD_TRAP_FTZ)) ours |= kMxcsrFtzDaz;
        mxcsr_set(ours);
        // Points3 rows that read what the points2 rows read are those rows
        // (no z term): the points2 blocks, then z copied.
        constexpr int R = NS == 3 && gl::family_traits(3, C).reads == gl::traits(C).reads ? 2 : NS;
        switch (precision) {
        case 0: run_mode<C, Mode::p24, R>(d, s, stride, n, m, ours); break;
        case 2: run_mode<C, Mode::p53, R>(d, s, stride, n, m, ours); break;
        default:
            if (rounding == 0) run_mode<C, Mode::p64_nearest, R>(d, s, stride, n, m, ours);
            else run_mode<C, Mode::p64_directed, R>(d, s, stride, n, m, ours);
            break;
        }
        if constexpr (R != NS) copy_z(d, s, stride, n);
        mxcsr_set(caller);
    }
}

}  // namespace

#define GL_SIMD_GLUE_(a, b) a##b
#define GL_SIMD_GLUE(a, b)  GL_SIMD_GLUE_(a, b)
#define GL_SIMD_ENTRY(arg, tag, TAG, n)                                                          \
    extern "C" GL_ENTRY_ATTRS void GL_SIMD_GLUE(GL_SIMD_PREFIX, _transform_points2_##tag##_raw)( \
        gl_point_array * dst, const float *m, const gl_point_array *src) {                       \
        transform<GL_MATRIX_##TAG>(dst, m, src);                                                 \
    }
GL_FOR_EACH_MATRIX_CATEGORY(GL_SIMD_ENTRY, ~)

// The points3 and points4 families.
#define GL_SIMD_FAMILY_ENTRY(family, tag, TAG, n)                                                \
    extern "C" GL_ENTRY_ATTRS void GL_SIMD_GLUE(GL_SIMD_PREFIX,                                  \
                                                _transform_points##family##_##tag##_raw)(        \
        gl_point_array * dst, const float *m, const gl_point_array *src) {                       \
        transform<GL_MATRIX_##TAG, family>(dst, m, src);                                         \
    }
GL_FOR_EACH_MATRIX_CATEGORY(GL_SIMD_FAMILY_ENTRY, 3)
GL_FOR_EACH_MATRIX_CATEGORY(GL_SIMD_FAMILY_ENTRY, 4)
