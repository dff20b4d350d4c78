// The kernels' contract in portable C++, bit for bit the x87 kernels'
// results on every platform.
//
// Every float an arithmetic kernel stores is first tried on a double path:
// the products x * m[i] are exact in double, the sums carry one rounding
// each, and an error bound covers both the double result's distance from the
// exact sum and the x87 intermediate's (at its precision and rounding). If
// both ends of the bound round to the same float, the x87 unit's result,
// which lies between them, rounds to it too (rounding is monotonic). Floats
// the bound cannot decide, NaN and infinity lanes, and every float when the
// double path is not available, come from the x87 model.
//
// Which floats the double path proves, by mode: at 64 bits and at 53 bits
// with directed rounding, those the bound decides, and after it those whose
// pair sum is exact in double (the exact stage of x87_exact.h, which every
// one-product row passes); at 53 bits to nearest,
// all finite ones (the x87 sums are then the double sums); at 24 bits to
// nearest, the rows run as float arithmetic, exact while the products stay
// in float's normal range, and with directed rounding as two-sums with a
// correcting step; the perspective products (exact in double) at every
// setting.
//
// The double path runs only where double arithmetic is IEEE double in
// double registers (FLT_EVAL_METHOD 0: not on i386 with x87 math, where
// double code would run under the caller's control word), where the calling
// thread's environment rounds to nearest, keeps subnormals and traps
// nothing, and where the destination does not overlap the matrix (it reads
// the matrix once per call); otherwise the model does everything, reading
// and writing in the kernels' order.
#include "transform/portable/portable.h"
#include "transform/category_traits.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "transform/portable/x87_model.h"
#include "transform/x87_exact.h"

#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
#define GL_PORTABLE_DOUBLE_PATH 1
#else
#define GL_PORTABLE_DOUBLE_PATH 0
#endif

#if GL_PORTABLE_DOUBLE_PATH && !(defined(__x86_64__) || defined(__i386__))
#include <cfenv>
#endif
#if GL_PORTABLE_DOUBLE_PATH && defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

namespace xm = gl_x87_model;

std::atomic<int> fast_path_filter{1};
std::atomic<int> vector_rows{1};

inline uint32_t word(const void *p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}
inline void put(void *p, uint32_t w) { std::memcpy(p, &w, 4); }

// ---- the walk -------------------------------------------------------------

// The frame as the kernels run it: the source count, the header update, an
// empty source ends the call; then the elements, 16 bytes apart in the
// destination and `stride` bytes apart in the source.
struct Walk {
    unsigned char *dst;
    const unsigned char *src;
    int32_t stride;
    uint32_t count;
};

inline bool begin(gl_point_array *dst, const gl_point_array *src, unsigned components, Walk *w) {
    const uint32_t count = src->count;
    dst->flags |= GL_COMPONENT_MASK(components);
    dst->count = count;
    dst->components = components;
    if (count == 0) return false;
    w->dst = reinterpret_cast<unsigned char *>(dst->elements);
    w->src = reinterpret_cast<const unsigned char *>(src->elements);
    w->stride = src->stride;
    w->count = count;
    return true;
}

// ---- the model, in the kernels' order of reads and writes -----------------

// N full rows (general 4, 3d 3, 2d 2): all 2N products, then the rows from
// the last to the first, each with its translation read as it is added.
template <int N>
size_t rows_model(const Walk &w, const float *m, xm::mode md) {
    unsigned char *d = w.dst;
    const unsigned char *s = w.src;
    for (uint32_t i = 0; i < w.count; ++i, d += GL_DEST_ELEMENT_BYTES, s += w.stride) {
        xm::value xs[N], ys[N];
        for (int j = 0; j < N; ++j) {
            xs[j] = xm::mul_mem(xm::load(word(s)), word(&m[j]), md);
            ys[j] = xm::mul_mem(xm::load(word(s + 4)), word(&m[4 + j]), md);
        }
        for (int j = N - 1; j >= 0; --j)
            put(d + 4 * j, xm::store(xm::add_mem(xm::add(xs[j], ys[j], md), word(&m[12 + j]), md), md));
    }
    return w.count;
}

// x * m[0] + m[12] and y * m[5] + m[13], the second stored first; m[14]
// copied when `z` is given.
size_t scaled_model(const Walk &w, const float *m, xm::mode md, const uint32_t *z) {
    unsigned char *d = w.dst;
    const unsigned char *s = w.src;
    for (uint32_t i = 0; i < w.count; ++i, d += GL_DEST_ELEMENT_BYTES, s += w.stride) {
        const xm::value xa = xm::mul_mem(xm::load(word(s)), word(&m[0]), md);
        const xm::value yb = xm::mul_mem(xm::load(word(s + 4)), word(&m[5]), md);
        put(d + 4, xm::store(xm::add_mem(yb, word(&m[13]), md), md));
        put(d, xm::store(xm::add_mem(xa, word(&m[12]), md), md));
        if (z) put(d + 8, *z);
    }
    return w.count;
}

// x * m[0], y * m[5] (stored first), m[14] copied, +0.0.
size_t perspective_model(const Walk &w, const float *m, xm::mode md, uint32_t z) {
    unsigned char *d = w.dst;
    const unsigned char *s = w.src;
    for (uint32_t i = 0; i < w.count; ++i, d += GL_DEST_ELEMENT_BYTES, s += w.stride) {
        const xm::value xa = xm::mul_mem(xm::load(word(s)), word(&m[0]), md);
        const xm::value yb = xm::mul_mem(xm::load(word(s + 4)), word(&m[5]), md);
        put(d + 4, xm::store(yb, md));
        put(d, xm::store(xa, md));
        put(d + 8, z);
        put(d + 12, 0);
    }
    return w.count;
}

// The model for every element, in the kernels' order of reads and writes.
struct ModelPath {
    const Walk &w;
    const float *m;
    xm::mode md;
    const uint32_t &z;
    template <int N>
    size_t full() const {
        return rows_model<N>(w, m, md);
    }
    size_t one_product(bool copies_z) const {
        return scaled_model(w, m, md, copies_z ? &z : nullptr);
    }
    size_t perspective() const { return perspective_model(w, m, md, z); }
};

// ---- the double path ------------------------------------------------------

#if GL_PORTABLE_DOUBLE_PATH

// Whether the destination elements overlap the matrix elements the kernel
// reads: then they must be read afresh at the moments the kernel reads them.
bool overlaps(const Walk &w, const float *m) {
    const uint64_t d0 = reinterpret_cast<uintptr_t>(w.dst), m0 = reinterpret_cast<uintptr_t>(m);
    const uint64_t d1 = d0 + uint64_t(w.count) * GL_DEST_ELEMENT_BYTES, m1 = m0 + 16 * 4;
    return d0 < m1 && m0 < d1;
}

static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<float>::is_iec559,
              "the double path needs IEEE-754 float and double");

inline uint32_t float_word(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}
inline double widen(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// The next float pattern below and above (toward -inf, toward +inf).
inline uint32_t step_down(uint32_t w) { return w == 0 ? 0x80000001u : w >> 31 ? w + 1 : w - 1; }
inline uint32_t step_up(uint32_t w) { return w == 0x80000000u ? 1u : w >> 31 ? w - 1 : w + 1; }

// d rounded to float in direction R, overflow and subnormals included, by
// the environment's conversion to nearest and one correcting step.
template <gl_x87_rounding R>
inline uint32_t to_float(double d) {
    const float f = static_cast<float>(d);
    const uint32_t w = float_word(f);
    const double back = f;
    switch (R) {
    case GL_X87_ROUND_NEAREST: return w;
    case GL_X87_ROUND_DOWN: return back > d ? step_down(w) : w;
    case GL_X87_ROUND_UP: return back < d ? step_up(w) : w;
    default: return std::fabs(back) > std::fabs(d) ? w - 1 : w;
    }
}

// Sums whose magnitude reaches this go to the model (float overflow lies
// below it; NaNs fail the comparison).
constexpr double kRange = 0x1p128;
constexpr double kFinite = std::numeric_limits<double>::infinity();
inline bool finite_pattern(uint32_t w) { return (w & 0x7F800000u) != 0x7F800000u; }

// The float the x87 unit stores for a result whose double evaluation is r,
// where |r - x87 result| <= e: decided when r's interval [r - e, r + e]
// stays on one side of zero and both its ends round alike. An exact zero
// (e = 0) has the x87 unit's sign only when rounding to nearest (the double
// arithmetic rounds to nearest; a directed x87 sum may give -0).
template <gl_x87_rounding R, bool Filter>
inline bool decide(double r, double e, uint32_t *out) {
    if (!(std::fabs(r) < kRange)) return false;
    if (!Filter) {
        *out = to_float<R>(r);
        return true;
    }
    if (std::fabs(r) > e) {
        const uint32_t lo = to_float<R>(r - e), hi = to_float<R>(r + e);
        *out = lo;
        return lo == hi;
    }
    if (e == 0 && R == GL_X87_ROUND_NEAREST) {
        *out = to_float<R>(r);
        return true;
    }
    return false;
}

// The exact stage (x87_exact.h) for a row the bound left undecided, from
// its exact products p and q (kPair) or its one product p: decided when the
// pair sum is exact and the result stays below kRange. The double arithmetic
// here rounds to nearest whatever the mode, so the directed roundings take
// round-to-odd and the directed conversion, and a zero under rounding down
// gets the unit's sign.
template <gl_x87_rounding R, bool kPair>
inline bool exact_stage(double p, double q, double t, xm::mode md, uint32_t *out) {
    using E = gl_exact::ScalarExact;
    double s = p;
    if (kPair) {
        s = p + q;
        if (E::sum_error(p, q, s) != 0) return false;  // NaN lanes too
    }
    const double hi = s + t, lo = E::sum_error(s, t, hi);
    if (!(std::fabs(hi) < kRange) || lo != lo) return false;
    if (R == GL_X87_ROUND_NEAREST) {
        *out = to_float<R>(md.precision == GL_X87_PRECISION_64 ? E::nearest64(hi, lo) : hi);
    } else if (R == GL_X87_ROUND_DOWN && hi == 0) {
        *out = gl_exact::exact_zero_down_is_negative(p, kPair ? q : 0.0, t) ? 0x80000000u : 0u;
    } else {
        *out = to_float<R>(E::directed(hi, lo));
    }
    return true;
}

// The matrix once per call, as patterns for the model and as doubles.
struct Matrix {
    uint32_t w[16];
    double d[16];
    Matrix(const float *m, uint32_t used) {
        for (int i = 0; i < 16; ++i)
            if (used >> i & 1) {
                w[i] = word(&m[i]);
                d[i] = widen(w[i]);
            }
    }
};

// The matrix elements category c's kernels read.
constexpr uint32_t reads(gl_matrix_category c) { return gl::traits(c).reads; }

// The bound factor for the double path in a mode: |double - x87| <= k times
// (|first sum| + |result|). A double sum errs by at most 2^-53 of its value,
// an x87 sum by 2^-p (to nearest) or 2^(1-p) (directed); k doubles their
// total, which also covers the roundings of r - e and r + e. At 53 bits to
// nearest the x87 sums are the double sums: no bound at all.
double bound_factor(xm::mode md) {
    if (md.precision == GL_X87_PRECISION_64) return 0x1p-51;
    if (md.rounding == GL_X87_ROUND_NEAREST) return 0.0;
    return 0x1p-50;
}

// Whether a float pattern is finite and not zero: a decided result must
// be. A zero may carry the wrong sign (a directed x87 sum of x and -x is
// -0, the double one +0), and a bound interval that holds zero has ends
// that round to zero or differ; infinities and NaNs (overflow, NaN lanes:
// their ends agree) belong to the model.
inline bool finite_nonzero(uint32_t w) { return (w & 0x7FFFFFFFu) - 1u < 0x7F7FFFFFu; }

// Whether a + b is exact in double: each operand comes back from the sum
// less the other (x87_exact.h, fact 2).
inline int exact_sum(double a, double b, double s) { return int(s - a == b) & int(s - b == a); }

// (x * a + y * b) + t for N rows. The rows of an element are worked out
// side by side and checked together without branches, so that the compiler
// can pair them in vector registers; an element with a row the check
// refuses goes through decide(), the exact stage and the model row by row.
// Sharp (for calls of exact ties and exact results): a row whose sums are
// both exact has its double result as the exact value, so a bound of zero,
// which leaves only exact zeros to the refusing branch. `refused` counts
// the elements that took it.
template <int N, gl_x87_rounding R, bool Filter, bool Sharp>
size_t rows_fast(const Walk &w, const Matrix &mx, xm::mode md, size_t *refused) {
    const double k = bound_factor(md);
    size_t slow = 0;
    unsigned char *d = w.dst;
    const unsigned char *s = w.src;
    const int32_t stride = w.stride;
    double a[N], b[N], t[N];
    for (int j = 0; j < N; ++j) {
        a[j] = mx.d[j];
        b[j] = mx.d[4 + j];
        t[j] = mx.d[12 + j];
    }
    for (uint32_t i = w.count; i; --i, d += GL_DEST_ELEMENT_BYTES, s += stride) {
        const uint32_t xw = word(s), yw = word(s + 4);
        const double x = widen(xw), y = widen(yw);
        double r[N], e[N];
        uint32_t lo[N], hi[N];
        for (int j = 0; j < N; ++j) {
            const double p = x * a[j], q = y * b[j], sum = p + q;
            r[j] = sum + t[j];
            e[j] = Filter ? (std::fabs(sum) + std::fabs(r[j])) * k : 0.0;
            if (Sharp && exact_sum(p, q, sum) & exact_sum(sum, t[j], r[j])) e[j] = 0.0;
        }
        for (int j = 0; j < N; ++j) {
            lo[j] = to_float<R>(r[j] - e[j]);
            hi[j] = to_float<R>(r[j] + e[j]);
        }
        unsigned refuse = 0;
        for (int j = 0; j < N; ++j) refuse |= (lo[j] != hi[j]) | !finite_nonzero(lo[j]);
        if (refuse) {
            ++*refused;
            bool modelled = false;
            for (int j = 0; j < N; ++j)
                if (lo[j] != hi[j] || !finite_nonzero(lo[j]))
                    if (!decide<R, Filter>(r[j], e[j], &lo[j]) &&
                        !exact_stage<R, true>(x * a[j], y * b[j], t[j], md, &lo[j])) {
                        lo[j] = xm::row(xw, mx.w[j], yw, mx.w[4 + j], mx.w[12 + j], md);
                        modelled = true;
                    }
            slow += modelled;
        }
        std::memcpy(d, lo, sizeof lo);
    }
    return slow;
}

#if defined(__SSE2__)
#define GL_PORTABLE_ROWS_SSE2 1
#include "transform/simd/portable_rows_sse2.h"
#endif

// x * m[0] + m[12], y * m[5] + m[13]: one rounding in double and one in
// the x87 unit of the same exact sum, so the bound is k * |result|; where
// the bound cannot decide, the exact stage, which decides every finite lane
// of a one-product row. Sharp (for calls of exact ties and exact results):
// an exact sum takes a zero bound, as in rows_fast.
template <gl_x87_rounding R, bool Filter, bool Sharp>
size_t scaled_fast(const Walk &w, const Matrix &mx, xm::mode md, const uint32_t *z,
                   size_t *refused) {
    const double k = bound_factor(md);
    size_t slow = 0;
    unsigned char *d = w.dst;
    const unsigned char *s = w.src;
    const int lane[2] = {0, 5};
    for (uint32_t i = 0; i < w.count; ++i, d += GL_DEST_ELEMENT_BYTES, s += w.stride) {
        const uint32_t in[2] = {word(s), word(s + 4)};
        uint32_t out[2];
        unsigned missed = 0;
        for (int j = 0; j < 2; ++j) {
            const double p = widen(in[j]) * mx.d[lane[j]];
            const double r = p + mx.d[12 + j];
            const double e = Sharp && exact_sum(p, mx.d[12 + j], r) ? 0.0 : std::fabs(r) * k;
            if (!decide<R, Filter>(r, e, &out[j])) {
                ++*refused;
                if (!exact_stage<R, false>(p, 0.0, mx.d[12 + j], md, &out[j])) missed |= 1u << j;
            }
        }
        if (missed) {
            ++slow;
            for (int j = 0; j < 2; ++j)
                if (missed >> j & 1) out[j] = xm::scaled(in[j], mx.w[lane[j]], mx.w[12 + j], md);
        }
        std::memcpy(d, out, sizeof out);
        if (z) put(d + 8, *z);
    }
    return slow;
}

// x * m[0], y * m[5]: exact in double, so one rounding to float decides, at
// 53 and 64 bits. At 24 bits the unit first rounds the product to 24 bits
// with its wide exponent, which is the float rounding unless the product
// lies in float's subnormal range (then it rounds twice).
template <gl_x87_rounding R>
size_t perspective_fast(const Walk &w, const Matrix &mx, xm::mode md, uint32_t z) {
    const bool p24 = md.precision == GL_X87_PRECISION_24;
    size_t slow = 0;
    unsigned char *d = w.dst;
    const unsigned char *s = w.src;
    const int lane[2] = {0, 5};
    for (uint32_t i = 0; i < w.count; ++i, d += GL_DEST_ELEMENT_BYTES, s += w.stride) {
        const uint32_t in[2] = {word(s), word(s + 4)};
        uint32_t out[4] = {0, 0, z, 0};
        bool missed = false;
        for (int j = 0; j < 2; ++j) {
            const double p = widen(in[j]) * mx.d[lane[j]];
            const double a = std::fabs(p);
            if (a <= std::numeric_limits<double>::max() && (!p24 || a >= 0x1p-126 || a == 0)) {
                out[j] = to_float<R>(p);
            } else {
                out[j] = xm::product(in[j], mx.w[lane[j]], md);
                missed = true;
            }
        }
        slow += missed;
        std::memcpy(d, out, sizeof out);
    }
    return slow;
}

// At 24 bits to nearest the x87 steps are float arithmetic, as long as
// every product lies in float's normal range or is zero (the unit keeps a
// 24-bit product below 2^-126, which a float would round again, and one at
// 2^128, which a float makes infinite) and the first sum stays finite: a
// sum of floats that lands below 2^-126 is exact in both, and one that
// overflows is infinite in both after the store. Products are exact in
// double first, so each float conversion is the unit's one rounding.
inline bool product24(double p, float *out) {
    const float f = static_cast<float>(p);
    const double a = std::fabs(p);
    *out = f;
    return (a >= 0x1p-126 && std::fabs(f) <= std::numeric_limits<float>::max()) || a == 0;
}

inline float narrow(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// The full rows at 24 bits, (x * m[j] + y * m[4 + j]) + m[12 + j] for the
// first N floats, each tried by `fast(j, x * m[j], y * m[4 + j], &out)`; the
// model takes the lanes it declines.
template <int N, class Fast>
size_t rows_at_p24(const Walk &w, const Matrix &mx, xm::mode md, Fast fast) {
    size_t slow = 0;
    unsigned char *d = w.dst;
    const unsigned char *s = w.src;
    for (uint32_t i = w.count; i; --i, d += GL_DEST_ELEMENT_BYTES, s += w.stride) {
        const uint32_t xw = word(s), yw = word(s + 4);
        const double x = widen(xw), y = widen(yw);
        uint32_t out[N];
        bool modelled = false;
        for (int j = 0; j < N; ++j) {
            if (!fast(j, x * mx.d[j], y * mx.d[4 + j], &out[j])) {
                out[j] = xm::row(xw, mx.w[j], yw, mx.w[4 + j], mx.w[12 + j], md);
                modelled = true;
            }
        }
        slow += modelled;
        std::memcpy(d, out, sizeof out);
    }
    return slow;
}

template <int N>
size_t rows_p24(const Walk &w, const Matrix &mx, xm::mode md) {
    float t[N];
    for (int j = 0; j < N; ++j) t[j] = narrow(mx.w[12 + j]);
    return rows_at_p24<N>(w, mx, md, [&t](int j, double xa, double yb, uint32_t *out) {
        float p, q;
        const bool p_ok = product24(xa, &p), q_ok = product24(yb, &q);
        const float sum = p + q;
        if (!(p_ok && q_ok && std::fabs(sum) <= std::numeric_limits<float>::max() &&
              std::fabs(t[j]) <= std::numeric_limits<float>::max()))
            return false;
        *out = float_word(sum + t[j]);
        return true;
    });
}

// The one-product rows at 24 bits: x * m[0] + m[12] and y * m[5] + m[13],
// each lane tried by `fast(j, x_or_y, &out)`; the model takes the lanes it
// declines. m[14] is copied when `z` is given.
template <class Fast>
size_t scaled_rows_p24(const Walk &w, const Matrix &mx, xm::mode md, const uint32_t *z,
                       Fast fast) {
    size_t slow = 0;
    unsigned char *d = w.dst;
    const unsigned char *s = w.src;
    const int lane[2] = {0, 5};
    for (uint32_t i = w.count; i; --i, d += GL_DEST_ELEMENT_BYTES, s += w.stride) {
        const uint32_t in[2] = {word(s), word(s + 4)};
        uint32_t out[2];
        bool modelled = false;
        for (int j = 0; j < 2; ++j) {
            if (!fast(j, widen(in[j]) * mx.d[lane[j]], &out[j])) {
                out[j] = xm::scaled(in[j], mx.w[lane[j]], mx.w[12 + j], md);
                modelled = true;
            }
        }
        slow += modelled;
        std::memcpy(d, out, sizeof out);
        if (z) put(d + 8, *z);
    }
    return slow;
}

size_t scaled_p24(const Walk &w, const Matrix &mx, xm::mode md, const uint32_t *z) {
    const float t[2] = {narrow(mx.w[12]), narrow(mx.w[13])};
    return scaled_rows_p24(w, mx, md, z, [&t](int j, double product, uint32_t *out) {
        float p;
        if (!product24(product, &p) || !(std::fabs(t[j]) <= std::numeric_limits<float>::max()))
            return false;
        *out = float_word(p + t[j]);
        return true;
    });
}

// At 24 bits with directed rounding each x87 step rounds to 24 bits in its
// direction. A product, exact in double, rounds once (in float's normal
// range, below 2^128, where the float and the unit's wide grid agree). A sum
// of two floats is worked out as a double s with its exact error (two-sum):
// the directed rounding of s is the rounding of the exact sum unless s is
// itself a float and the error lies on the far side of it, which the error's
// sign settles. An exact zero sum under rounding down takes the unit's sign
// (x87_exact.h: -0 unless both operands are +0), where the double sum, to
// nearest, gives +0.
template <gl_x87_rounding R>
inline bool directed_product24(double p, double *out) {
    const uint32_t w = to_float<R>(p);
    const double a = std::fabs(p);
    *out = widen(w);
    return (a >= 0x1p-126 && a < kRange && finite_pattern(w)) || a == 0;
}

// `limit` bounds the double sum: below 2^128 for a first sum (the unit keeps
// a 24-bit sum beyond float's range, which a float store would not), any
// finite value for a sum that is stored (its overflow is the store's).
template <gl_x87_rounding R>
inline uint32_t directed_sum24(double a, double b, double limit, bool *ok) {
    const double s = a + b, bb = s - a, err = (a - (s - bb)) + (b - bb);
    *ok = std::fabs(s) < limit;
    uint32_t w = to_float<R>(s);
    if (R == GL_X87_ROUND_DOWN && s == 0)
        w = gl_exact::exact_zero_down_is_negative(a, b, 0.0) ? 0x80000000u : 0u;
    if (err != 0 && static_cast<double>(static_cast<float>(s)) == s) {
        if (R == GL_X87_ROUND_DOWN && err < 0) w = step_down(w);
        if (R == GL_X87_ROUND_UP && err > 0) w = step_up(w);
        if (R == GL_X87_ROUND_ZERO && (err < 0) == (s > 0)) w -= 1;
    }
    return w;
}

template <int N, gl_x87_rounding R>
size_t rows_p24_directed(const Walk &w, const Matrix &mx, xm::mode md) {
    return rows_at_p24<N>(w, mx, md, [&mx](int j, double xa, double yb, uint32_t *out) {
        double p, q;
        const bool p_ok = directed_product24<R>(xa, &p);
        const bool q_ok = directed_product24<R>(yb, &q);
        bool s_ok, r_ok;
        const uint32_t sum = directed_sum24<R>(p, q, kRange, &s_ok);
        *out = directed_sum24<R>(widen(sum), mx.d[12 + j], kFinite, &r_ok);
        return p_ok && q_ok && s_ok && r_ok && finite_pattern(sum);
    });
}

template <gl_x87_rounding R>
size_t scaled_p24_directed(const Walk &w, const Matrix &mx, xm::mode md, const uint32_t *z) {
    return scaled_rows_p24(w, mx, md, z, [&mx](int j, double product, uint32_t *out) {
        double p;
        bool r_ok;
        const bool ok = directed_product24<R>(product, &p);
        *out = directed_sum24<R>(p, mx.d[12 + j], kFinite, &r_ok);
        return ok && r_ok;
    });
}

// Whether the calling thread's environment is the one the double path
// assumes: to nearest, subnormals kept, no exception unmasked.
bool environment_fits() {
#if defined(__x86_64__) || defined(__i386__)
    uint32_t mxcsr;
    __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
    // Rounding (13-14), flush to zero (15), denormals are zero (6), all six
    // exception masks (7-12) set.
    return (mxcsr & 0xFFC0u) == 0x1F80u;
#else
    if (std::fegetround() != FE_TONEAREST) return false;
    // Subnormals survive a conversion each way, and a double sum rounds to
    // nearest: an environment that flushes or rounds otherwise fails.
    volatile uint32_t tiny_word = 1;
    volatile double one = 1.0, three_quarters_ulp = 0x1.8p-53, deep = 0x1p-140;
    const double tiny = widen(tiny_word);
    return tiny != 0 && static_cast<float>(deep) != 0 && one + three_quarters_ulp == 1 + 0x1p-52 &&
           -one - three_quarters_ulp == -(1 + 0x1p-52);
#endif
}

#endif // GL_PORTABLE_DOUBLE_PATH

// Every mode has a double path now; identity has no arithmetic.
bool fast_mode(gl_matrix_category c) {
#if GL_PORTABLE_DOUBLE_PATH
    return c != GL_MATRIX_IDENTITY && environment_fits();
#else
    (void)c;
    return false;
#endif
}

// Runs category c's kernel on one of the paths below, chosen from its traits
// alone: the form picks the row code, and the components pick the number of
// full rows or, for one product, whether m[14] is copied into float 2. A
// path has full<N>(), one_product(copies_z) and perspective().
template <class Path>
size_t by_form(gl_matrix_category c, const Path &path) {
    const gl::CategoryTraits &t = gl::traits(c);
    if (t.form == GL_FORM_PERSPECTIVE) return path.perspective();
    if (t.form == GL_FORM_SCALED) return path.one_product(t.components == 3);
    switch (t.components) {
    case 2: return path.template full<2>();
    case 3: return path.template full<3>();
    default: return path.template full<4>();
    }
}

#if GL_PORTABLE_DOUBLE_PATH
// One category on the double path, the rounding and the filter switch
// resolved to template arguments.
// A call in runs of elements: once a run has refused more than one element
// (or lane) in 16 to the bound, which exact ties and exact results make
// common, the rest of the call runs sharp. `run(part, sharp, &refused)`
// returns the elements the model took.
template <class Run>
size_t in_runs(const Walk &w, Run run) {
    constexpr uint32_t kRun = 256;
    size_t slow = 0;
    bool sharp = false;
    Walk part = w;
    while (part.count) {
        Walk now = part;
        now.count = part.count < kRun ? part.count : kRun;
        size_t refused = 0;
        slow += run(now, sharp, &refused);
        sharp = sharp || refused * 16 > now.count;
        part.dst += size_t(now.count) * GL_DEST_ELEMENT_BYTES;
        part.src += ptrdiff_t(now.count) * part.stride;
        part.count -= now.count;
    }
    return slow;
}

// The rows on SSE2 where it has them, else the portable loop.
template <int N, gl_x87_rounding R, bool Filter>
size_t rows(const Walk &w, const Matrix &mx, xm::mode md) {
    return in_runs(w, [&](const Walk &part, bool sharp, size_t *refused) {
#if defined(__SSE2__)
        if (R == GL_X87_ROUND_NEAREST && Filter && vector_rows.load(std::memory_order_relaxed))
            return sharp ? rows_fast_sse2<N, true>(part, mx, md, refused)
                         : rows_fast_sse2<N, false>(part, mx, md, refused);
#endif
        return sharp ? rows_fast<N, R, Filter, true>(part, mx, md, refused)
                     : rows_fast<N, R, Filter, false>(part, mx, md, refused);
    });
}

template <gl_x87_rounding R, bool Filter>
size_t scaled(const Walk &w, const Matrix &mx, xm::mode md, const uint32_t *z) {
    return in_runs(w, [&](const Walk &part, bool sharp, size_t *refused) {
        return sharp ? scaled_fast<R, Filter, true>(part, mx, md, z, refused)
                     : scaled_fast<R, Filter, false>(part, mx, md, z, refused);
    });
}

// 24 bits: float arithmetic with range checks to nearest, two-sums with a
// correcting step in the directed roundings (no bound in either); the lone
// product of perspective takes its double path, which is exact at 24 bits too.
template <gl_x87_rounding R>
struct P24Path {
    static constexpr bool kNearest = R == GL_X87_ROUND_NEAREST;
    const Walk &w;
    const Matrix mx;
    xm::mode md;
    const uint32_t &z;
    template <int N>
    size_t full() const {
        return kNearest ? rows_p24<N>(w, mx, md) : rows_p24_directed<N, R>(w, mx, md);
    }
    size_t one_product(bool copies_z) const {
        const uint32_t *copy = copies_z ? &z : nullptr;
        return kNearest ? scaled_p24(w, mx, md, copy) : scaled_p24_directed<R>(w, mx, md, copy);
    }
    size_t perspective() const { return perspective_fast<R>(w, mx, md, z); }
};

template <gl_x87_rounding R>
size_t run_p24(gl_matrix_category c, const Walk &w, const float *m, xm::mode md, uint32_t z) {
    return by_form(c, P24Path<R>{w, Matrix(m, reads(c)), md, z});
}

// 53 and 64 bits: double arithmetic, the bound, then the exact stage.
template <gl_x87_rounding R, bool Filter>
struct FastPath {
    const Walk &w;
    const Matrix mx;
    xm::mode md;
    const uint32_t &z;
    template <int N>
    size_t full() const {
        return rows<N, R, Filter>(w, mx, md);
    }
    size_t one_product(bool copies_z) const {
        return scaled<R, Filter>(w, mx, md, copies_z ? &z : nullptr);
    }
    size_t perspective() const { return perspective_fast<R>(w, mx, md, z); }
};

template <gl_x87_rounding R, bool Filter>
size_t run_fast(gl_matrix_category c, const Walk &w, const float *m, xm::mode md, uint32_t z) {
    return by_form(c, FastPath<R, Filter>{w, Matrix(m, reads(c)), md, z});
}

template <gl_x87_rounding R>
size_t run_fast(gl_matrix_category c, const Walk &w, const float *m, xm::mode md, uint32_t z) {
    return fast_path_filter.load(std::memory_order_relaxed) ? run_fast<R, true>(c, w, m, md, z)
                                                             : run_fast<R, false>(c, w, m, md, z);
}
#endif

size_t transform(gl_matrix_category c, xm::mode md, gl_point_array *dst, const float *m,
                 const gl_point_array *src) {
    if (c < GL_MATRIX_GENERAL || c >= GL_MATRIX_CATEGORY_COUNT) c = GL_MATRIX_GENERAL;
    Walk w;
    if (!begin(dst, src, gl::traits(c).components, &w)) return 0;
    const gl::CategoryTraits &t = gl::traits(c);
    if (t.form == GL_FORM_COPY) {
        // Already in place when both arrays start at one address, whatever
        // the stride; otherwise x and y move as patterns.
        if (w.dst == w.src) return 0;
        for (uint32_t i = 0; i < w.count; ++i, w.dst += GL_DEST_ELEMENT_BYTES, w.src += w.stride) {
            const uint32_t x = word(w.src), y = word(w.src + 4);
            put(w.dst, x);
            put(w.dst + 4, y);
        }
        return 0;
    }
    // m[14] is read once, before the first element, by the kernels that copy it.
    const bool copies_z =
        t.form == GL_FORM_PERSPECTIVE || (t.form == GL_FORM_SCALED && t.components == 3);
    const uint32_t z = copies_z ? word(&m[14]) : 0;
#if GL_PORTABLE_DOUBLE_PATH
    if (fast_mode(c) && !overlaps(w, m)) {
        if (md.precision == GL_X87_PRECISION_24) {
            switch (md.rounding) {
            case GL_X87_ROUND_NEAREST: return run_p24<GL_X87_ROUND_NEAREST>(c, w, m, md, z);
            case GL_X87_ROUND_DOWN: return run_p24<GL_X87_ROUND_DOWN>(c, w, m, md, z);
            case GL_X87_ROUND_UP: return run_p24<GL_X87_ROUND_UP>(c, w, m, md, z);
            default: return run_p24<GL_X87_ROUND_ZERO>(c, w, m, md, z);
            }
        }
        switch (md.rounding) {
        case GL_X87_ROUND_NEAREST: return run_fast<GL_X87_ROUND_NEAREST>(c, w, m, md, z);
        case GL_X87_ROUND_DOWN: return run_fast<GL_X87_ROUND_DOWN>(c, w, m, md, z);
        case GL_X87_ROUND_UP: return run_fast<GL_X87_ROUND_UP>(c, w, m, md, z);
        default: return run_fast<GL_X87_ROUND_ZERO>(c, w, m, md, z);
        }
    }
#endif
    return by_form(c, ModelPath{w, m, md, z});
}

// The calling thread's mode: its x87 control word where there is one.
xm::mode current_mode() {
#if GL_X87_AVAILABLE
    return xm::mode_from_control(gl_x87_get_control());
#else
    return xm::default_mode;
#endif
}

// The double path's arithmetic raises the floating-point status flags
// (inexact nearly always); the caller gets its flags back exactly as they
// were. On x86 a read of the MXCSR before and after, and a reload only when
// the call changed it.
class KeepFloatFlags {
public:
#if GL_PORTABLE_DOUBLE_PATH && (defined(__x86_64__) || defined(__i386__))
    KeepFloatFlags() : saved_(mxcsr()) {}
    ~KeepFloatFlags() {
        if (mxcsr() != saved_) __asm__ __volatile__("ldmxcsr %0" : : "m"(saved_) : "memory");
    }

private:
    static uint32_t mxcsr() {
        uint32_t v;
        __asm__ __volatile__("stmxcsr %0" : "=m"(v) : : "memory");
        return v;
    }
    uint32_t saved_;
#elif GL_PORTABLE_DOUBLE_PATH
    KeepFloatFlags() { std::fegetexceptflag(&saved_, FE_ALL_EXCEPT); }
    ~KeepFloatFlags() { std::fesetexceptflag(&saved_, FE_ALL_EXCEPT); }

private:
    std::fexcept_t saved_;
#endif
};

size_t transform_keeping_flags(gl_matrix_category c, xm::mode md, gl_point_array *dst,
                               const float *m, const gl_point_array *src) {
    [[maybe_unused]] KeepFloatFlags keep;
    return transform(c, md, dst, m, src);
}

// ---- the three- and four-component families, on the model ----------------

// Every float of an element from its terms (gl::terms), left to right as the
// kernels run them: each product x * m[j] on the stack, a points3 element's
// translation added from memory, a points4 element's as w * m[12 + i]; all
// source floats are read before the element's first store.
template <unsigned F>
void family_model(gl_matrix_category c, xm::mode md, gl_point_array *dst, const float *m,
                  const gl_point_array *src) {
    if (c < GL_MATRIX_GENERAL || c >= GL_MATRIX_CATEGORY_COUNT) c = GL_MATRIX_GENERAL;
    const gl::FamilyTraits t = gl::family_traits(F, c);
    Walk w;
    if (!begin(dst, src, t.components, &w)) return;
    const bool copy = t.reads == 0;
    if (copy && w.dst == w.src) return;
    for (uint32_t e = 0; e < w.count; ++e, w.dst += GL_DEST_ELEMENT_BYTES, w.src += w.stride) {
        uint32_t in[F], out[4];
        for (unsigned k = 0; k < F; ++k) in[k] = word(w.src + 4 * k);
        for (unsigned i = 0; i < t.components; ++i) {
            const unsigned terms = gl::terms(t, i);
            if (terms == 0) {
                out[i] = in[i];
                continue;
            }
            xm::value acc{};
            bool first = true;
            for (unsigned col = 0; col < 4; ++col) {
                if (!((terms >> col) & 1)) continue;
                const uint32_t mj = word(&m[4 * col + i]);
                if (col == 3 && F == 3) {
                    acc = xm::add_mem(acc, mj, md);
                    continue;
                }
                const xm::value p = xm::mul_mem(xm::load(in[col]), mj, md);
                acc = first ? p : xm::add(acc, p, md);
                first = false;
            }
            out[i] = xm::store(acc, md);
        }
        for (unsigned i = t.components; i-- > 0;) put(w.dst + 4 * i, out[i]);
    }
}

} // namespace

extern "C" {

size_t gl_portable_transform_points2_in_mode(gl_matrix_category c, gl_x87_precision p,
                                             gl_x87_rounding r, gl_point_array *dst,
                                             const float *m, const gl_point_array *src) {
    // The reserved precision setting computes as 64 bits, as on the unit.
    if (p != GL_X87_PRECISION_24 && p != GL_X87_PRECISION_53) p = GL_X87_PRECISION_64;
    return transform_keeping_flags(c, {p, static_cast<gl_x87_rounding>(r & 3)}, dst, m, src);
}

int gl_portable_double_path_available(void) { return fast_mode(GL_MATRIX_GENERAL) ? 1 : 0; }

void gl_portable_set_fast_path_filter(int on) {
    fast_path_filter.store(on ? 1 : 0, std::memory_order_relaxed);
}

void gl_portable_set_vector_rows(int on) { vector_rows.store(on ? 1 : 0, std::memory_order_relaxed); }

#define GL_PORTABLE_KERNEL(arg, tag, TAG, n)                                                 \
    void gl_portable_transform_points2_##tag##_raw(gl_point_array *dst, const float *m,      \
                                                   const gl_point_array *src) {              \
        transform_keeping_flags(GL_MATRIX_##TAG, current_mode(), dst, m, src);               \
    }
GL_FOR_EACH_MATRIX_CATEGORY(GL_PORTABLE_KERNEL, ~)

#define GL_PORTABLE_FAMILY_KERNEL(family, tag, TAG, n)                                       \
    void gl_portable_transform_points##family##_##tag##_raw(                                 \
        gl_point_array *dst, const float *m, const gl_point_array *src) {                    \
        family_model<family>(GL_MATRIX_##TAG, current_mode(), dst, m, src);                  \
    }
GL_FOR_EACH_MATRIX_CATEGORY(GL_PORTABLE_FAMILY_KERNEL, 3)
GL_FOR_EACH_MATRIX_CATEGORY(GL_PORTABLE_FAMILY_KERNEL, 4)

} // extern "C"
