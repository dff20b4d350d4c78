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
#include <type_traits>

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

// The row loops run over a category's plan, known at compile time: fully
// unrolled, each row's arithmetic is straight-line code.
#define GL_UNROLL _Pragma("GCC unroll 4")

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

// ---- what each category's kernels do, per family --------------------------

// How a kernel of family F (the source floats it reads per element: 2, 3 or
// 4) makes float i of a destination element, from the category's traits:
//   kRow     the left-to-right sum of its terms (gl::terms), rounded once at
//            the store: products of the source's float k and m[4k + i], and,
//            where the family has no w, m[12 + i] itself as the last term;
//   kSource  the source's float i copied as a pattern;
//   kMatrix  m[12 + i] copied as a pattern, read once per call (the points2
//            kernels' m[14]);
//   kZero    +0.0 (points2 perspective's float 3);
// and kUnwritten past the floats the kernel writes.
enum class Make : uint8_t { kUnwritten, kRow, kSource, kMatrix, kZero };

struct Plan {
    unsigned components;  // floats written
    unsigned cols[4];     // kRow: bit k for column k's term
    Make make[4];
    // Whether float i's translation m[12 + i] is added just before its
    // store, after the stores of the rows above it, rather than with the
    // element's other reads: the points2 kernels' ROW_STORE and
    // SCALED_STORE, and TRANSLATE_STORE of the points3 full rows
    // (transform/x86/x87_steps.h). It shows only where the matrix lies in
    // the destination.
    bool late[4];
    unsigned rows;  // floats of kind kRow
};

constexpr Plan plan(unsigned F, gl_matrix_category c) {
    const gl::FamilyTraits t = gl::family_traits(F, c);
    Plan p{t.components, {}, {}, {}, 0};
    for (unsigned i = 0; i < t.components; ++i) {
        const unsigned cols = gl::terms(t, i);
        p.cols[i] = cols;
        p.make[i] = cols == 0 ? (i < F ? Make::kSource : Make::kZero)
                    : cols == 8 && F < 4 ? Make::kMatrix
                                         : Make::kRow;
        p.late[i] = p.make[i] == Make::kRow && F < 4 && (cols & 8) &&
                    (F == 2 || gl::traits(c).form == GL_FORM_ROWS);
        p.rows += p.make[i] == Make::kRow;
    }
    return p;
}

// Whether a row has one term: a product exact in double, with no sum.
constexpr bool single_term(unsigned cols) { return cols != 0 && (cols & (cols - 1)) == 0; }

// Whether row i's last term is the translation read from memory.
constexpr bool translated(unsigned F, const Plan &p, unsigned i) { return F < 4 && (p.cols[i] & 8); }

template <unsigned F>
struct Plans {
#define GL_PORTABLE_PLAN_(arg, tag, TAG, n) plan(F, GL_MATRIX_##TAG),
    static constexpr Plan of[GL_MATRIX_CATEGORY_COUNT] = {
        GL_FOR_EACH_MATRIX_CATEGORY(GL_PORTABLE_PLAN_, ~)};
#undef GL_PORTABLE_PLAN_
};

// ---- the model, in the kernels' order of reads and writes -----------------

// Every element on the model: the source floats, the products and every
// translation the kernel adds before its stores; then the rows from the
// last to the first, each late translation read just before its row's
// store; then the copies. `copied` holds the kMatrix floats, read once
// before the first element.
template <unsigned F>
size_t model_call(const Plan &p, const Walk &w, const float *m, xm::mode md,
                  const uint32_t *copied) {
    unsigned char *d = w.dst;
    const unsigned char *s = w.src;
    for (uint32_t e = 0; e < w.count; ++e, d += GL_DEST_ELEMENT_BYTES, s += w.stride) {
        uint32_t in[4] = {};
        for (unsigned k = 0; k < F; ++k) in[k] = word(s + 4 * k);
        xm::value acc[4];
        for (unsigned i = 0; i < p.components; ++i) {
            if (p.make[i] != Make::kRow) continue;
            bool first = true;
            for (unsigned col = 0; col < 4; ++col) {
                if (!((p.cols[i] >> col) & 1) || (col == 3 && F < 4)) continue;
                const xm::value v = xm::mul_mem(xm::load(in[col]), word(&m[4 * col + i]), md);
                acc[i] = first ? v : xm::add(acc[i], v, md);
                first = false;
            }
            if (translated(F, p, i) && !p.late[i]) acc[i] = xm::add_mem(acc[i], word(&m[12 + i]), md);
        }
        for (unsigned i = p.components; i-- > 0;) {
            if (p.make[i] != Make::kRow) continue;
            if (p.late[i]) acc[i] = xm::add_mem(acc[i], word(&m[12 + i]), md);
            put(d + 4 * i, xm::store(acc[i], md));
        }
        for (unsigned i = 0; i < p.components; ++i) {
            switch (p.make[i]) {
            case Make::kUnwritten:
            case Make::kRow: break;
            case Make::kSource: put(d + 4 * i, in[i]); break;
            case Make::kMatrix: put(d + 4 * i, copied[i]); break;
            case Make::kZero: put(d + 4 * i, 0); break;
            }
        }
    }
    return p.rows ? w.count : 0;
}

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

// The exact stage (x87_exact.h) for a row the bound left undecided, from its
// n terms c[0..n-1] (exact in double): decided when every sum but the last
// is exact and the result stays below kRange. The double arithmetic here
// rounds to nearest whatever the mode, so the directed roundings take
// round-to-odd and the directed conversion, and a zero under rounding down
// gets the unit's sign.
template <gl_x87_rounding R>
inline bool exact_stage(const double *c, int n, xm::mode md, uint32_t *out) {
    using E = gl_exact::ScalarExact;
    double s = c[0];
    for (int q = 1; q + 1 < n; ++q) {
        const double next = s + c[q];
        if (E::sum_error(s, c[q], next) != 0) return false;  // NaN lanes too
        s = next;
    }
    double hi = s, lo = 0.0;
    if (n > 1) {
        hi = s + c[n - 1];
        lo = E::sum_error(s, c[n - 1], hi);
    }
    if (!(std::fabs(hi) < kRange) || lo != lo) return false;
    if (R == GL_X87_ROUND_NEAREST) {
        *out = to_float<R>(md.precision == GL_X87_PRECISION_64 ? E::nearest64(hi, lo) : hi);
    } else if (R == GL_X87_ROUND_DOWN && hi == 0) {
        *out = gl_exact::exact_zero_down_is_negative(c, n) ? 0x80000000u : 0u;
    } else {
        *out = to_float<R>(E::directed(hi, lo));
    }
    return true;
}

// The same for the rows (p + q) + t (kPair) and p + t.
template <gl_x87_rounding R, bool kPair>
inline bool exact_stage(double p, double q, double t, xm::mode md, uint32_t *out) {
    const double pair[] = {p, q, t}, one[] = {p, t};
    return kPair ? exact_stage<R>(pair, 3, md, out) : exact_stage<R>(one, 2, md, out);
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

// Fact 6 of x87_exact.h, for double sums that round to nearest: |double -
// x87| <= k times the sum of the row's partial sums' magnitudes after the
// first. At 53 bits to nearest the x87 sums are the double sums: k = 0.
double bound_factor(xm::mode md) {
    const int bits = md.precision == GL_X87_PRECISION_24   ? 24
                     : md.precision == GL_X87_PRECISION_53 ? 53
                                                           : 64;
    return gl_exact::bound_factor(bits, md.rounding != GL_X87_ROUND_NEAREST, false);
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

// An element's source floats, as patterns and as doubles (zeros past F).
template <unsigned F>
inline void load_source(const unsigned char *s, uint32_t *in, double *v) {
    GL_UNROLL
    for (unsigned q = 0; q < 4; ++q) {
        in[q] = q < F ? word(s + 4 * q) : 0;
        v[q] = widen(in[q]);
    }
}

// Row i's terms for an element whose source floats are v, in the order the
// kernels add them; returns their number.
template <unsigned F>
inline int terms_of(const Plan &p, unsigned i, const double *v, const Matrix &mx, double *c) {
    int n = 0;
    GL_UNROLL
    for (unsigned col = 0; col < 4; ++col)
        if ((p.cols[i] >> col) & 1)
            c[n++] = col == 3 && F < 4 ? mx.d[12 + i] : v[col] * mx.d[4 * col + i];
    return n;
}

// Row i of an element on the model, as the kernels' steps compute it.
template <unsigned F>
uint32_t model_row(const Plan &p, unsigned i, const uint32_t *in, const Matrix &mx, xm::mode md) {
    uint32_t sources[4], factors[4];
    int n = 0;
    for (unsigned col = 0; col < (F < 4 ? 3u : 4u); ++col)
        if ((p.cols[i] >> col) & 1) {
            sources[n] = in[col];
            factors[n++] = mx.w[4 * col + i];
        }
    return xm::products_row(sources, factors, n, translated(F, p, i) ? &mx.w[12 + i] : nullptr,
                            md);
}

// An element's N floats from its rows and copies. Three floats copied whole
// would be read back as 8 + 4 bytes from 4-byte stores, which stalls the
// forwarding of each store; they go one by one. Two and four floats are
// built in one register and stored whole.
template <unsigned N>
inline void store_element(const Plan &p, const uint32_t *rows, const uint32_t *in,
                          const Matrix &mx, unsigned char *d) {
    uint32_t out[N];
    GL_UNROLL
    for (unsigned i = 0; i < N; ++i)
        out[i] = p.make[i] == Make::kRow      ? rows[i]
                 : p.make[i] == Make::kSource ? in[i]
                 : p.make[i] == Make::kMatrix ? mx.w[12 + i]
                                              : 0u;
    if constexpr (N == 3) {
        for (unsigned i = 0; i < N; ++i) put(d + 4 * i, out[i]);
    } else {
        std::memcpy(d, out, sizeof out);
    }
}

// A row the element's check refused, from its true terms: decide() with
// the bound, the exact stage, else the model. Returns whether the model
// took it.
template <unsigned F, gl_x87_rounding R, bool Filter>
bool settle_row(const Plan &p, unsigned i, const double *v, const uint32_t *in, const Matrix &mx,
                xm::mode md, double k, uint32_t *out) {
    double c[4];
    const int n = terms_of<F>(p, i, v, mx, c);
    double r = c[0], spread = 0.0;
    for (int q = 1; q < n; ++q) {
        r += c[q];
        spread += std::fabs(r);
    }
    if (decide<R, Filter>(r, Filter ? spread * k : 0.0, out) || exact_stage<R>(c, n, md, out))
        return false;
    *out = model_row<F>(p, i, in, mx, md);
    return true;
}

// Category C of family F at 53 and 64 bits: each row's terms exact in
// double, summed left to right, with the bound of fact 6 (x87_exact.h),
// K (|s_2| + ... + |s_n|), and the ends r - e and r + e converted. The rows
// of an element are worked out side by side and checked together without
// branches, so that the compiler can pair them in vector registers; an
// element with a row the check refuses goes through decide(), the exact
// stage and the model row by row. A row of one product has no sum and is
// exact in double: its bound is zero. Sharp (for calls of exact ties and
// exact results): a row whose sums are all exact has its double result as
// the exact value, so a bound of zero, which leaves only exact zeros to the
// refusing branch. `refused` counts the elements that took it.
template <unsigned F, int C, gl_x87_rounding R, bool Filter, bool Sharp>
size_t rows_fast(const Walk &w, const Matrix &mx, xm::mode md, size_t *refused) {
    static constexpr Plan p = plan(F, gl_matrix_category(C));
    constexpr unsigned N = p.components;
    const double k = bound_factor(md);
    size_t slow = 0;
    unsigned char *d = w.dst;
    const unsigned char *s = w.src;
    const int32_t stride = w.stride;
    for (uint32_t count = w.count; count; --count, d += GL_DEST_ELEMENT_BYTES, s += stride) {
        uint32_t in[4];
        double v[4];
        load_source<F>(s, in, v);
        double r[N], e[N];
        uint32_t lo[N], hi[N];
        GL_UNROLL
        for (unsigned i = 0; i < N; ++i) {
            r[i] = e[i] = 0.0;
            if (p.make[i] != Make::kRow) continue;
            double c[4];
            const int n = terms_of<F>(p, i, v, mx, c);
            double sum = c[0], spread = 0.0;
            int exact = 1;
            GL_UNROLL
            for (int q = 1; q < n; ++q) {
                const double next = sum + c[q];
                if (Sharp) exact &= exact_sum(sum, c[q], next);
                sum = next;
                spread += std::fabs(next);
            }
            r[i] = sum;
            e[i] = Filter && !(Sharp && exact) ? spread * k : 0.0;
        }
        unsigned refuse = 0;
        GL_UNROLL
        for (unsigned i = 0; i < N; ++i) {
            if (p.make[i] != Make::kRow) continue;
            lo[i] = to_float<R>(r[i] - e[i]);
            // A row of one product has no sum and a bound of zero: one end.
            hi[i] = single_term(p.cols[i]) ? lo[i] : to_float<R>(r[i] + e[i]);
            refuse |= (lo[i] != hi[i]) | !finite_nonzero(lo[i]);
        }
        if (refuse) {
            ++*refused;
            bool modelled = false;
            for (unsigned i = 0; i < N; ++i)
                if (p.make[i] == Make::kRow && (lo[i] != hi[i] || !finite_nonzero(lo[i])))
                    modelled |= settle_row<F, R, Filter>(p, i, v, in, mx, md, k, &lo[i]);
            slow += modelled;
        }
        store_element<N>(p, lo, in, mx, d);
    }
    return slow;
}

#if defined(__GNUC__) || defined(__clang__)
#define GL_PORTABLE_VECTOR_ROWS 1
// rows_fast to nearest with the filter in the compiler's generic vectors
// (SSE2 or NEON registers): one lane per destination float, two lanes
// where the rows are floats 0 and 1, else four. Step k adds each lane's
// k-th term, source float times its matrix factor (a translation read from
// the matrix is 1 times it); a row with fewer terms than the others has
// zero terms after its own. A zero term changes no nonzero sum (the sums
// with it are exact), its sums only add to the bound, and a lane whose
// padded sum differs (a zero result, inf * 0) is refused and settled from
// its true terms.
//
// Four lanes are one vector of four doubles, or in the sharp rows two of
// two: GCC 12 splits the wider vector's comparisons (the sharp rows'
// exactness test) into scalar ones, which made those rows take twice as
// long, while the rest of the rows run faster in the wider vector.
template <unsigned W>
struct Lanes;
template <>
struct Lanes<4> {
    typedef double D __attribute__((vector_size(32)));
    typedef int64_t M __attribute__((vector_size(32)));
    typedef float F __attribute__((vector_size(16)));
    typedef int32_t I __attribute__((vector_size(16)));
};
template <>
struct Lanes<2> {
    typedef double D __attribute__((vector_size(16)));
    typedef int64_t M __attribute__((vector_size(16)));
    typedef float F __attribute__((vector_size(8)));
    typedef int32_t I __attribute__((vector_size(8)));
};

// The steps of a plan: lane l's k-th term is source float src[k][l] (4: the
// constant 1, 5: none, a zero term) times m[4 col[k][l] + l]. The vectors
// multiply source float from[k][l] in every lane, a source float of
// another lane where src is not one, and then take the factor itself in
// the lanes of the constant: a constant 1 among the gathered floats made
// GCC build the vector through the stack, a forwarding stall that tripled
// the points3 perspective rows' time.
struct Steps {
    unsigned lanes, count;
    int src[4][4], col[4][4], from[4][4];
};
constexpr int kConstant = 4, kNone = 5;

constexpr Steps steps_of(unsigned F, const Plan &p) {
    Steps t{2, 0, {}, {}, {}};
    for (unsigned k = 0; k < 4; ++k)
        for (unsigned l = 0; l < 4; ++l) {
            t.src[k][l] = kNone;
            t.col[k][l] = -1;
        }
    for (unsigned i = 0; i < p.components; ++i) {
        if (p.make[i] != Make::kRow) continue;
        if (i >= 2) t.lanes = 4;
        unsigned k = 0;
        for (unsigned c = 0; c < 4; ++c)
            if ((p.cols[i] >> c) & 1) {
                t.src[k][i] = c == 3 && F < 4 ? kConstant : int(c);
                t.col[k][i] = int(c);
                ++k;
            }
        if (k > t.count) t.count = k;
    }
    // A lane with no term in a step takes another lane's source (its factor
    // is zero): a step of one source float is then a broadcast.
    for (unsigned k = 0; k < t.count; ++k) {
        int any = kNone;
        for (unsigned l = 0; l < 4; ++l)
            if (t.src[k][l] != kNone && any == kNone) any = t.src[k][l];
        for (unsigned l = 0; l < 4; ++l)
            if (t.src[k][l] == kNone) t.src[k][l] = any;
        int source = 0;
        for (unsigned l = 0; l < 4; ++l)
            if (t.src[k][l] < kConstant) source = t.src[k][l];
        for (unsigned l = 0; l < 4; ++l) t.from[k][l] = t.src[k][l] < kConstant ? t.src[k][l] : source;
    }
    return t;
}

// The vector of v[index[l]] for lanes l = first .. first + W - 1 (through
// a pointer: a vector wider than the target's registers is not returned by
// value).
template <class D, unsigned W>
inline void gather(const double *v, const int *index, unsigned first, D *out) {
    if constexpr (W == 2) {
        *out = D{v[index[first]], v[index[first + 1]]};
    } else {
        *out = D{v[index[first]], v[index[first + 1]], v[index[first + 2]], v[index[first + 3]]};
    }
}

// How many of step k's terms in lanes first .. first + W - 1 are
// translations (the constant 1 times the factor).
constexpr unsigned constants_in(const Steps &t, unsigned k, unsigned first, unsigned W) {
    unsigned n = 0;
    for (unsigned l = first; l < first + W; ++l) n += t.src[k][l] == kConstant;
    return n;
}

// The operations x87_exact.h's helpers take, on two lanes of generic
// vectors. On SSE2 the masks go through the intrinsics: GCC 12 combines the
// and or or of two 64-bit lane comparisons into one boolean vector that it
// then rebuilds lane by lane in scalar registers.
struct LaneOps {
    typedef Lanes<2>::D V;
    typedef Lanes<2>::M M;
#if defined(__SSE2__)
    static V and_(V a, V b) { return _mm_and_pd(a, b); }
    static V or_(V a, V b) { return _mm_or_pd(a, b); }
    static V eq(V a, V b) { return _mm_cmpeq_pd(a, b); }
    static V lt(V a, V b) { return _mm_cmplt_pd(a, b); }
    static V add_patterns(V a, V b) {
        return _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(a), _mm_castpd_si128(b)));
    }
#else
    static V and_(V a, V b) { return (V)((M)a & (M)b); }
    static V or_(V a, V b) { return (V)((M)a | (M)b); }
    static V eq(V a, V b) { return (V)(a == b); }
    static V lt(V a, V b) { return (V)(a < b); }
    static V add_patterns(V a, V b) { return (V)((M)a + (M)b); }
#endif
    static V sub(V a, V b) { return a - b; }
    static V constant(double c) { return V{} + c; }
    static V pattern(uint64_t u) { return (V)(M{} + int64_t(u)); }
};

// Whether every row of the plan is one sum of two exact terms (a product
// and a translation, or two products), as fact 9 of x87_exact.h takes.
constexpr bool one_sum_rows(const Plan &p) {
    for (unsigned i = 0; i < p.components; ++i)
        if (p.make[i] == Make::kRow && __builtin_popcount(p.cols[i]) != 2) return false;
    return true;
}

// The 32-bit words of two lanes of doubles (LaneOps::V), and whether every
// word of a mask of them is all ones.
typedef int32_t Words __attribute__((vector_size(16)));
inline bool all_words(Words m) {
#if defined(__SSE2__)
    return _mm_movemask_ps(_mm_castsi128_ps((__m128i)m)) == 15;
#else
    uint64_t parts[2];
    std::memcpy(parts, &m, sizeof m);
    return (parts[0] & parts[1]) == ~uint64_t{0};
#endif
}

// The rows of a plan that come first, before every copied float.
constexpr unsigned leading_rows(const Plan &p) {
    unsigned n = 0;
    while (n < p.components && p.make[n] == Make::kRow) ++n;
    return n;
}

// An element whose rows' floats are the lanes of f[0..], two to a vector:
// the rows stored from the vectors (two or four floats, or two and one),
// then the copies.
template <unsigned F, int C, class I>
inline void store_lanes(const I *f, const uint32_t *in, const Matrix &mx, unsigned char *d) {
    static constexpr Plan p = plan(F, gl_matrix_category(C));
    constexpr unsigned lead = leading_rows(p);
    static_assert(lead == p.rows && lead >= 2 && lead <= 4 && sizeof f[0] == 8, "the rows lead");
    std::memcpy(d, &f[0], 8);
    if constexpr (lead == 3) std::memcpy(d + 8, &f[1], 4);
    if constexpr (lead == 4) std::memcpy(d + 8, &f[1], 8);
    GL_UNROLL
    for (unsigned i = lead; i < p.components; ++i)
        put(d + 4 * i, p.make[i] == Make::kSource   ? in[i]
                       : p.make[i] == Make::kMatrix ? mx.w[12 + i]
                                                    : 0u);
}

// Midpoint (one-sum rows at 64 bits): no bound; a lane is decided by its
// exact sum (fact 3, in the sharp rows) or by fact 9 on the words of its
// double result, and the float of that result is the unit's. `refused`
// then counts the elements the rows' first test leaves, in a register until
// the end (added to memory element by element, each element's count waited
// for the last one's), and a decided element's floats go from the vectors
// to the destination, not through an array the refusing branch may write.
template <unsigned F, int C, bool Sharp, bool Midpoint = false>
size_t rows_vector(const Walk &w, const Matrix &mx, xm::mode md, size_t *refused) {
    static constexpr Plan p = plan(F, gl_matrix_category(C));
    static constexpr Steps st = steps_of(F, p);
    static_assert(!Midpoint || one_sum_rows(p), "fact 9 takes rows of one sum");
    // Midpoint: two lanes, since GCC 12 splits the wider vector's double
    // comparisons into scalar ones.
    constexpr unsigned W = Sharp || Midpoint ? 2 : st.lanes;  // lanes per vector
    constexpr unsigned H = st.lanes / W;                      // vectors
    typedef typename Lanes<W>::D D;
    typedef typename Lanes<W>::M M;
    typedef typename Lanes<W>::F VF;
    typedef typename Lanes<W>::I I;
    D factor[4][H] = {};
    M constant[4][H] = {};
    I rows[H] = {};
    // Midpoint: fact 9 word by word (x87_exact.h, MidpointWord), and the
    // lanes that are not rows, decided from the start.
    Words add[H] = {}, mask[H] = {}, above[H] = {}, copies[H] = {};
    for (unsigned l = 0; l < st.lanes; ++l) {
        if (p.make[l] == Make::kRow) rows[l / W][l % W] = -1;
        for (unsigned j = 0; Midpoint && j < 2; ++j) {
            const gl_exact::MidpointWord t = gl_exact::midpoint_word(j == 1);
            const bool row = p.make[l] == Make::kRow;
            const unsigned at = 2 * (l % 2) + (j == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__));
            add[l / 2][at] = int32_t(t.add);
            mask[l / 2][at] = row ? int32_t(t.mask) : 0;
            above[l / 2][at] = row ? t.above : -1;  // 0 > -1: decided
            copies[l / 2][at] = row ? 0 : -1;
        }
        for (unsigned k = 0; k < st.count; ++k) {
            if (st.col[k][l] >= 0) factor[k][l / W][l % W] = mx.d[4 * st.col[k][l] + l];
            if (st.src[k][l] == kConstant) constant[k][l / W][l % W] = -1;
        }
    }
    const double k_bound = bound_factor(md);
    D kv;
    M magnitude;
    I sign_off, infinity;
    for (unsigned l = 0; l < W; ++l) {
        kv[l] = k_bound;
        magnitude[l] = INT64_MAX;
        sign_off[l] = 0x7FFFFFFF;
        infinity[l] = 0x7F800000;
    }
    size_t slow = 0, left = 0;
    unsigned char *d = w.dst;
    const unsigned char *s = w.src;
    const int32_t stride = w.stride;
    for (uint32_t count = w.count; count; --count, d += GL_DEST_ELEMENT_BYTES, s += stride) {
        // The source floats, kept in registers: the refusing branch reads
        // them again, so that the loop stores nothing but its results.
        uint32_t in[4] = {};
        double v[4] = {};
        GL_UNROLL
        for (unsigned q = 0; q < F; ++q) v[q] = widen(in[q] = word(s + 4 * q));
        uint32_t out[4];  // the floats (to nearest: of the lower end)
        if constexpr (!Midpoint) std::memset(out, 0, sizeof out);
        I check[H];   // the lanes refused
        I floats[H];  // Midpoint: the floats,
        D sums[H];    // the double results,
        D exacts[H];  // and for Sharp the lanes whose sum is exact
        GL_UNROLL
        for (unsigned h = 0; h < H; ++h) {
            D acc = {}, spread = {}, first = {}, last = {};
            M exact = ~M{};
            GL_UNROLL
            for (unsigned k = 0; k < st.count; ++k) {
                D term = factor[k][h];
                if (constants_in(st, k, W * h, W) < W) {
                    gather<D, W>(v, st.from[k], W * h, &term);
                    term *= factor[k][h];
                    if (constants_in(st, k, W * h, W) > 0) term = constant[k][h] ? factor[k][h] : term;
                }
                if (k == 0) {
                    acc = term;
                    continue;
                }
                const D next = acc + term;
                if (Sharp && !Midpoint) exact &= (next - acc == term) & (next - term == acc);
                first = acc;
                last = term;
                spread += (D)((M)next & magnitude);
                acc = next;
            }
            if constexpr (Midpoint) {
                // Sharp: the exact test (fact 3), which on such data decides
                // nearly every lane for less than fact 9's test costs; fact 9
                // then takes the lanes it leaves. The masks through LaneOps:
                // see there.
                typedef LaneOps O;
                if (Sharp)
                    exacts[h] = O::and_(O::eq(O::sub(acc, first), last),
                                        O::eq(O::sub(acc, last), first));
                sums[h] = acc;
                floats[h] = (I)__builtin_convertvector(acc, VF);
            } else {
                D e = spread * kv;
                // An exact lane's bound is zero. As a select: GCC 12 turns the
                // and-not of a 64-bit lane mask into scalar conditional moves.
                if (Sharp) e = exact ? D{} : e;
                const I lo = (I)__builtin_convertvector(acc - e, VF);
                const I hi = (I)__builtin_convertvector(acc + e, VF);
                const I mag = lo & sign_off;
                check[h] = rows[h] & ~((lo == hi) & (mag > 0) & (mag < infinity));
                std::memcpy(out + W * h, &lo, sizeof lo);
            }
        }
        bool any;
        bool refuse[st.lanes];  // Midpoint: the lanes in doubt
        if constexpr (Midpoint) {
            // Fact 9 on the words of the double results: a lane is decided
            // where both its words pass.
            auto fact9 = [&](unsigned h) { return (((Words)sums[h] + add[h]) & mask[h]) > above[h]; };
            Words keep[H], all = ~Words{};
            for (unsigned h = 0; h < H; ++h) {
                keep[h] = Sharp ? (Words)exacts[h] | copies[h] : fact9(h);
                all &= keep[h];
            }
            any = !all_words(all);
            if (!any) {
                store_lanes<F, C>(floats, in, mx, d);
                continue;
            }
            ++left;
            if (Sharp) {
                all = ~Words{};
                for (unsigned h = 0; h < H; ++h) {
                    keep[h] |= fact9(h);
                    all &= keep[h];
                }
                if (all_words(all)) {
                    store_lanes<F, C>(floats, in, mx, d);
                    continue;
                }
            }
            int64_t lanes[st.lanes];
            std::memcpy(lanes, keep, sizeof lanes);
            for (unsigned i = 0; i < st.lanes; ++i) refuse[i] = lanes[i] != -1;
            std::memset(out, 0, sizeof out);
            for (unsigned h = 0; h < H; ++h) std::memcpy(out + W * h, &floats[h], sizeof floats[h]);
        } else {
            uint64_t parts[st.lanes / 2], part_or = 0;
            std::memcpy(parts, check, sizeof check);
            for (uint64_t part : parts) part_or |= part;
            any = part_or != 0;
        }
        if (any) {
            if constexpr (!Midpoint) {
                ++*refused;
                int32_t lanes[st.lanes];
                std::memcpy(lanes, check, sizeof check);
                for (unsigned i = 0; i < st.lanes; ++i) refuse[i] = lanes[i] != 0;
            }
            uint32_t words[4];
            double again[4];
            load_source<F>(s, words, again);
            bool modelled = false;
            for (unsigned i = 0; i < st.lanes; ++i)
                if (refuse[i])
                    modelled |= settle_row<F, GL_X87_ROUND_NEAREST, true>(p, i, again, words, mx,
                                                                          md, k_bound, &out[i]);
            slow += modelled;
        }
        store_element<p.components>(p, out, in, mx, d);
    }
    *refused += left;
    return slow;
}
#endif

#if defined(__SSE2__)
#define GL_PORTABLE_ROWS_SSE2 1
#include "transform/simd/portable_rows_sse2.h"
#endif

// At 24 bits to nearest the x87 steps are float arithmetic, as long as
// every product lies in float's normal range or is zero (the unit keeps a
// 24-bit product below 2^-126, which a float would round again, and one at
// 2^128, which a float makes infinite) and every sum before the last stays
// finite: a sum of floats that lands below 2^-126 is exact in both, and
// one that overflows is infinite in both after the store. Products are
// exact in double first, so each float conversion is the unit's one
// rounding.
inline bool product24(double p, float *out) {
    const float f = static_cast<float>(p);
    const double a = std::fabs(p);
    *out = f;
    return (a >= 0x1p-126 && std::fabs(f) <= std::numeric_limits<float>::max()) || a == 0;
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

// `limit` bounds the double sum: below 2^128 for a sum before the last (the
// unit keeps a 24-bit sum beyond float's range, which a float store would
// not), any finite value for the sum that is stored (its overflow is the
// store's).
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

// A row at 24 bits from its n terms c (the last one the translation, a
// float, when `translation`): float arithmetic to nearest, two-sums with a
// correcting step in the directed roundings, no bound in either. false:
// the model's.
template <gl_x87_rounding R>
inline bool row24(const double *c, int n, bool translation, uint32_t *out) {
    bool ok = true;
    if (R == GL_X87_ROUND_NEAREST) {
        float acc = 0.0f;
        GL_UNROLL
        for (int q = 0; q < n; ++q) {
            float t;
            if (translation && q == n - 1) {
                t = static_cast<float>(c[q]);
                ok = ok && std::fabs(t) <= std::numeric_limits<float>::max();
            } else {
                ok = product24(c[q], &t) && ok;
            }
            acc = q == 0 ? t : acc + t;
            if (q + 1 < n) ok = ok && std::fabs(acc) <= std::numeric_limits<float>::max();
        }
        *out = float_word(acc);
        return ok;
    }
    double acc = 0.0;
    GL_UNROLL
    for (int q = 0; q < n; ++q) {
        double t = c[q];
        if (!(translation && q == n - 1)) ok = directed_product24<R>(c[q], &t) && ok;
        if (q == 0) {
            acc = t;
            *out = float_word(static_cast<float>(t));
            continue;
        }
        bool sum_ok;
        const bool last = q + 1 == n;
        *out = directed_sum24<R>(acc, t, last ? kFinite : kRange, &sum_ok);
        ok = ok && sum_ok && (last || finite_pattern(*out));
        acc = widen(*out);
    }
    return ok;
}

// Category C of family F at 24 bits, row by row; the model takes the rows
// row24 declines.
template <unsigned F, int C, gl_x87_rounding R>
size_t rows_p24(const Walk &w, const Matrix &mx, xm::mode md) {
    static constexpr Plan p = plan(F, gl_matrix_category(C));
    constexpr unsigned N = p.components;
    size_t slow = 0;
    unsigned char *d = w.dst;
    const unsigned char *s = w.src;
    for (uint32_t count = w.count; count; --count, d += GL_DEST_ELEMENT_BYTES, s += w.stride) {
        uint32_t in[4];
        double v[4];
        load_source<F>(s, in, v);
        uint32_t rows[N];
        bool modelled = false;
        GL_UNROLL
        for (unsigned i = 0; i < N; ++i) {
            rows[i] = 0;
            if (p.make[i] != Make::kRow) continue;
            double c[4];
            const int n = terms_of<F>(p, i, v, mx, c);
            if (!row24<R>(c, n, translated(F, p, i), &rows[i])) {
                rows[i] = model_row<F>(p, i, in, mx, md);
                modelled = true;
            }
        }
        slow += modelled;
        store_element<N>(p, rows, in, mx, d);
    }
    return slow;
}

// A call in runs of elements: once a run has refused more than one element
// (or lane) in 16 to the bound, which exact ties and exact results make
// common, the rest of the call runs sharp. The first run is short: on such
// data nearly every element of it is refused, and each refusal costs the
// scalar settling (decide, the exact stage) of ten to twenty elements.
// `run(part, sharp, &refused)` returns the elements the model took.
//
// A swinging call (one-sum rows at 64 bits: their plain and sharp rows each
// decide the lanes the other leaves, for about the same cost) starts sharp,
// and turns to the other rows after each run whose rows left more than one
// element in 16.
template <class Run>
size_t in_runs(const Walk &w, Run run, bool swing = false) {
    constexpr uint32_t kFirstRun = 32, kRun = 256;
    size_t slow = 0;
    bool sharp = swing;
    Walk part = w;
    for (uint32_t length = kFirstRun; part.count; length = kRun) {
        Walk now = part;
        now.count = part.count < length ? part.count : length;
        size_t refused = 0;
        slow += run(now, sharp, &refused);
        const bool many = refused * 16 > now.count;
        sharp = swing ? sharp != many : sharp || many;
        part.dst += size_t(now.count) * GL_DEST_ELEMENT_BYTES;
        part.src += ptrdiff_t(now.count) * part.stride;
        part.count -= now.count;
    }
    return slow;
}

// Category C of family F at 53 and 64 bits: the points2 full rows on SSE2
// where the build has it, else the portable loop.
template <unsigned F, int C, gl_x87_rounding R, bool Filter>
size_t run_fast(const Walk &w, const Matrix &mx, xm::mode md) {
    const bool vector = R == GL_X87_ROUND_NEAREST && Filter &&
                        vector_rows.load(std::memory_order_relaxed);
    bool midpoint = false;  // the one-sum rows at 64 bits, which swing
#if GL_PORTABLE_VECTOR_ROWS
    if constexpr (one_sum_rows(plan(F, gl_matrix_category(C))))
        midpoint = vector && md.precision != GL_X87_PRECISION_24 &&
                   md.precision != GL_X87_PRECISION_53;
#endif
    auto run = [&](const Walk &part, bool sharp, size_t *refused) {
#if defined(__SSE2__)
        constexpr unsigned N = plan(F, gl_matrix_category(C)).components;
        if constexpr (F == 2 && gl::traits(gl_matrix_category(C)).form == GL_FORM_ROWS)
            if (vector)
                return sharp ? rows_fast_sse2<N, true>(part, mx, md, refused)
                             : rows_fast_sse2<N, false>(part, mx, md, refused);
#endif
#if GL_PORTABLE_VECTOR_ROWS
        if constexpr (one_sum_rows(plan(F, gl_matrix_category(C))))
            if (midpoint)
                return sharp ? rows_vector<F, C, true, true>(part, mx, md, refused)
                             : rows_vector<F, C, false, true>(part, mx, md, refused);
        if (vector)
            return sharp ? rows_vector<F, C, true>(part, mx, md, refused)
                         : rows_vector<F, C, false>(part, mx, md, refused);
#endif
        return sharp ? rows_fast<F, C, R, Filter, true>(part, mx, md, refused)
                     : rows_fast<F, C, R, Filter, false>(part, mx, md, refused);
    };
    return in_runs(w, run, midpoint);
}

// Category C of family F on its double path, the mode resolved to template
// arguments.
template <unsigned F, int C, gl_x87_rounding R>
size_t run_double(const Walk &w, const Matrix &mx, xm::mode md) {
    if (md.precision == GL_X87_PRECISION_24) return rows_p24<F, C, R>(w, mx, md);
    return fast_path_filter.load(std::memory_order_relaxed) ? run_fast<F, C, R, true>(w, mx, md)
                                                             : run_fast<F, C, R, false>(w, mx, md);
}

template <unsigned F, int C>
size_t run_double(const Walk &w, const float *m, xm::mode md) {
    if constexpr (plan(F, gl_matrix_category(C)).rows == 0) {
        return 0;  // identity has no arithmetic
    } else {
        const Matrix mx(m, gl::family_traits(F, gl_matrix_category(C)).reads);
        switch (md.rounding) {
        case GL_X87_ROUND_NEAREST: return run_double<F, C, GL_X87_ROUND_NEAREST>(w, mx, md);
        case GL_X87_ROUND_DOWN: return run_double<F, C, GL_X87_ROUND_DOWN>(w, mx, md);
        case GL_X87_ROUND_UP: return run_double<F, C, GL_X87_ROUND_UP>(w, mx, md);
        default: return run_double<F, C, GL_X87_ROUND_ZERO>(w, mx, md);
        }
    }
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

// Category c's kernel of family F: the double path where it may run, the
// model otherwise.
template <unsigned F>
size_t transform(gl_matrix_category c, xm::mode md, gl_point_array *dst, const float *m,
                 const gl_point_array *src) {
    if (c < GL_MATRIX_GENERAL || c >= GL_MATRIX_CATEGORY_COUNT) c = GL_MATRIX_GENERAL;
    const Plan &p = Plans<F>::of[c];
    Walk w;
    if (!begin(dst, src, p.components, &w)) return 0;
    // Identity: already in place when both arrays start at one address,
    // whatever the stride; otherwise the source floats move as patterns.
    if (p.rows == 0) {
        if (w.dst == w.src) return 0;
        for (uint32_t e = 0; e < w.count; ++e, w.dst += GL_DEST_ELEMENT_BYTES, w.src += w.stride) {
            uint32_t in[F];
            std::memcpy(in, w.src, sizeof in);
            std::memcpy(w.dst, in, sizeof in);
        }
        return 0;
    }
    uint32_t copied[4] = {};
    for (unsigned i = 0; i < p.components; ++i)
        if (p.make[i] == Make::kMatrix) copied[i] = word(&m[12 + i]);
#if GL_PORTABLE_DOUBLE_PATH
    if (fast_mode(c) && !overlaps(w, m)) {
        switch (c) {
#define GL_PORTABLE_CASE_(arg, tag, TAG, n) \
    case GL_MATRIX_##TAG: return run_double<F, GL_MATRIX_##TAG>(w, m, md);
            GL_FOR_EACH_MATRIX_CATEGORY(GL_PORTABLE_CASE_, ~)
#undef GL_PORTABLE_CASE_
        default: break;
        }
    }
#endif
    return model_call<F>(p, w, m, md, copied);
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

template <unsigned F>
size_t transform_keeping_flags(gl_matrix_category c, xm::mode md, gl_point_array *dst,
                               const float *m, const gl_point_array *src) {
    [[maybe_unused]] KeepFloatFlags keep;
    return transform<F>(c, md, dst, m, src);
}

// The reserved precision setting computes as 64 bits, as on the unit.
xm::mode given_mode(gl_x87_precision p, gl_x87_rounding r) {
    if (p != GL_X87_PRECISION_24 && p != GL_X87_PRECISION_53) p = GL_X87_PRECISION_64;
    return {p, static_cast<gl_x87_rounding>(r & 3)};
}

} // namespace

extern "C" {

size_t gl_portable_transform_points2_in_mode(gl_matrix_category c, gl_x87_precision p,
                                             gl_x87_rounding r, gl_point_array *dst,
                                             const float *m, const gl_point_array *src) {
    return transform_keeping_flags<2>(c, given_mode(p, r), dst, m, src);
}

size_t gl_portable_transform_family_in_mode(unsigned family, gl_matrix_category c,
                                            gl_x87_precision p, gl_x87_rounding r,
                                            gl_point_array *dst, const float *m,
                                            const gl_point_array *src) {
    const xm::mode md = given_mode(p, r);
    switch (family) {
    case 3: return transform_keeping_flags<3>(c, md, dst, m, src);
    case 4: return transform_keeping_flags<4>(c, md, dst, m, src);
    default: return transform_keeping_flags<2>(c, md, dst, m, src);
    }
}

int gl_portable_double_path_available(void) { return fast_mode(GL_MATRIX_GENERAL) ? 1 : 0; }

void gl_portable_set_fast_path_filter(int on) {
    fast_path_filter.store(on ? 1 : 0, std::memory_order_relaxed);
}

void gl_portable_set_vector_rows(int on) { vector_rows.store(on ? 1 : 0, std::memory_order_relaxed); }

#define GL_PORTABLE_KERNEL(family, tag, TAG, n)                                              \
    void gl_portable_transform_points##family##_##tag##_raw(                                 \
        gl_point_array *dst, const float *m, const gl_point_array *src) {                    \
        transform_keeping_flags<family>(GL_MATRIX_##TAG, current_mode(), dst, m, src);       \
    }
GL_FOR_EACH_MATRIX_CATEGORY(GL_PORTABLE_KERNEL, 2)
GL_FOR_EACH_MATRIX_CATEGORY(GL_PORTABLE_KERNEL, 3)
GL_FOR_EACH_MATRIX_CATEGORY(GL_PORTABLE_KERNEL, 4)

} // extern "C"
