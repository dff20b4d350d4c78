// The portable kernels' full rows to nearest on SSE2, where the compiler
// targets it: a fragment of transform/portable/portable.cpp, included there
// after the helpers it uses (Walk, Matrix, decide, the exact stage, the
// model), and kept with the other vector code. Without it the portable
// general, 3d and 2d rows take 1.66, 1.26 and 1.08 times as long on amd64.
#ifndef GL_PORTABLE_ROWS_SSE2
#error "a fragment of transform/portable/portable.cpp"
#endif

// The rows of rows_fast to nearest with the filter, on SSE2: four lanes in
// two pairs of doubles, one check for the element. The same arithmetic and
// the same test as the portable loop (the conversions to float round by the
// environment, which environment_fits() holds to nearest), Sharp too.
template <int N, bool Sharp>
size_t rows_fast_sse2(const Walk &w, const Matrix &mx, xm::mode md, size_t *refused) {
    static_assert(N >= 2 && N <= 4, "two to four rows");
    // Elements first and first + 1 of a column; rows past N are zeros.
    auto pair = [&](int first) {
        const int row = first % 4;
        return _mm_set_pd(row + 1 < N ? mx.d[first + 1] : 0.0, row < N ? mx.d[first] : 0.0);
    };
    const __m128d a01 = pair(0), a23 = pair(2), b01 = pair(4), b23 = pair(6), t01 = pair(12),
                  t23 = pair(14);
    const __m128d k = _mm_set1_pd(bound_factor(md));
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    const __m128i sign_off = _mm_set1_epi32(0x7FFFFFFF), infinity = _mm_set1_epi32(0x7F800000);
    const int all = (1 << N) - 1;
    // Every row multiplies a zero (no rotation): every pair sum is exact.
    bool pairs_exact = true;
    for (int j = 0; j < N; ++j) pairs_exact = pairs_exact && (mx.d[j] == 0 || mx.d[4 + j] == 0);
    size_t slow = 0;
    unsigned char *d = w.dst;
    const unsigned char *s = w.src;
    const int32_t stride = w.stride;
    for (uint32_t i = w.count; i; --i, d += GL_DEST_ELEMENT_BYTES, s += stride) {
        // x and y in one 8-byte load, which may sit at any 4-byte boundary.
        const __m128d xy = _mm_cvtps_pd(
            _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(s))));
        const __m128d x = _mm_unpacklo_pd(xy, xy), y = _mm_unpackhi_pd(xy, xy);
        const __m128d p01 = _mm_mul_pd(x, a01), q01 = _mm_mul_pd(y, b01);
        const __m128d p23 = _mm_mul_pd(x, a23), q23 = _mm_mul_pd(y, b23);
        const __m128d s01 = _mm_add_pd(p01, q01), s23 = _mm_add_pd(p23, q23);
        const __m128d r01 = _mm_add_pd(s01, t01), r23 = _mm_add_pd(s23, t23);
        __m128d e01 = _mm_mul_pd(
            _mm_add_pd(_mm_and_pd(s01, magnitude), _mm_and_pd(r01, magnitude)), k);
        __m128d e23 = _mm_mul_pd(
            _mm_add_pd(_mm_and_pd(s23, magnitude), _mm_and_pd(r23, magnitude)), k);
        if (Sharp) {
            auto exact = [](__m128d a, __m128d b, __m128d s) {
                return _mm_and_pd(_mm_cmpeq_pd(_mm_sub_pd(s, a), b), _mm_cmpeq_pd(_mm_sub_pd(s, b), a));
            };
            __m128d x01 = exact(s01, t01, r01), x23 = exact(s23, t23, r23);
            if (!pairs_exact) {
                x01 = _mm_and_pd(x01, exact(p01, q01, s01));
                x23 = _mm_and_pd(x23, exact(p23, q23, s23));
            }
            e01 = _mm_andnot_pd(x01, e01);
            e23 = _mm_andnot_pd(x23, e23);
        }
        const __m128 lo = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(r01, e01)),
                                        _mm_cvtpd_ps(_mm_sub_pd(r23, e23)));
        const __m128 hi = _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(r01, e01)),
                                        _mm_cvtpd_ps(_mm_add_pd(r23, e23)));
        const __m128i lw = _mm_castps_si128(lo), mag = _mm_and_si128(lw, sign_off);
        const __m128i ok = _mm_and_si128(
            _mm_cmpeq_epi32(lw, _mm_castps_si128(hi)),
            _mm_and_si128(_mm_cmpgt_epi32(mag, _mm_setzero_si128()), _mm_cmplt_epi32(mag, infinity)));
        uint32_t out[4];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), lw);
        if ((_mm_movemask_ps(_mm_castsi128_ps(ok)) & all) != all) {
            ++*refused;
            double r[4], e[4];
            _mm_storeu_pd(r, r01);
            _mm_storeu_pd(r + 2, r23);
            _mm_storeu_pd(e, e01);
            _mm_storeu_pd(e + 2, e23);
            uint32_t h[4];
            _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_castps_si128(hi));
            const uint32_t xw = word(s), yw = word(s + 4);
            const double x = widen(xw), y = widen(yw);
            bool modelled = false;
            for (int j = 0; j < N; ++j)
                if (out[j] != h[j] || !finite_nonzero(out[j]))
                    if (!decide<GL_X87_ROUND_NEAREST, true>(r[j], e[j], &out[j]) &&
                        !exact_stage<GL_X87_ROUND_NEAREST, true>(x * mx.d[j], y * mx.d[4 + j],
                                                                 mx.d[12 + j], md, &out[j])) {
                        out[j] = xm::row(xw, mx.w[j], yw, mx.w[4 + j], mx.w[12 + j], md);
                        modelled = true;
                    }
            slow += modelled;
        }
        std::memcpy(d, out, 4 * N);
    }
    return slow;
}
