// The block logic of the vector kernels, over the build's vector width
// (transform/simd/isa_*.h): a category's shape from its traits, the work of
// one call (matrix lanes, modes, the hand-off to the exact implementation),
// one block of points and its checks, and the run policy over a call.
#pragma once
#ifndef GL_SIMD_KERNELS
#error "included by transform/simd/simd_kernels.cpp only"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "transform/category_traits.h"
#include "transform/gl_transform.h"
#include "transform/simd/trap_hooks.h"
#include "transform/x87_exact.h"

namespace {

template <class T>
struct vec;
template <>
struct vec<float> {
    using type = vf;
    static constexpr int width = sizeof(vf) / 4;
};
template <>
struct vec<double> {
    using type = vd;
    static constexpr int width = sizeof(vd) / 8;
};

// The double vectors as the exact stage's operations type (x87_exact.h).
struct VecOps {
    using V = vd;
    static GL_INLINE vd add(vd a, vd b) { return ::add(a, b); }
    static GL_INLINE vd sub(vd a, vd b) { return ::sub(a, b); }
    static GL_INLINE vd mul(vd a, vd b) { return ::mul(a, b); }
    static GL_INLINE vd and_(vd a, vd b) { return ::and_(a, b); }
    static GL_INLINE vd or_(vd a, vd b) { return ::or_(a, b); }
    static GL_INLINE vd eq(vd a, vd b) { return cmpeq(a, b); }
    static GL_INLINE vd ne(vd a, vd b) { return cmpne(a, b); }
    static GL_INLINE vd lt(vd a, vd b) { return cmplt(a, b); }
    static GL_INLINE vd pattern(uint64_t u) {
        vd v;
        ::pattern(v, u);
        return v;
    }
    static GL_INLINE vd add_patterns(vd a, vd b) { return ::add_patterns(a, b); }
    static GL_INLINE vd constant(double c) {
        vd v;
        splat(v, c);
        return v;
    }
};
using VecExact = gl_exact::Exact<VecOps>;

// Fact 9 of x87_exact.h on the lanes' 32-bit words (MidpointWord there):
// the same lanes as Exact::midpoint_free, in fewer vector operations.
GL_INLINE vd midpoint_free(vd r) {
    constexpr gl_exact::MidpointWord lo = gl_exact::midpoint_word(false);
    constexpr gl_exact::MidpointWord hi = gl_exact::midpoint_word(true);
    static constexpr uint32_t add[2] = {lo.add, hi.add}, mask[2] = {lo.mask, hi.mask};
    static constexpr int32_t above[2] = {lo.above, hi.above};
    return both_words_above(r, add, mask, above);
}

// Lanes of a where the mask is set, of b elsewhere.
GL_INLINE vd select(vd mask, vd a, vd b) { return or_(and_(mask, a), andnot_(mask, b)); }
GL_INLINE vf select(vf mask, vf a, vf b) { return or_(and_(mask, a), andnot_(mask, b)); }

// The float path's pair sum. A contracting build fuses it with the product
// before it, which is the fault that build exists to show.
template <class V>
GL_INLINE V pair_sum(V x, V a, V y, V b) {
    const V p = mul(x, a);
    const V q = mul(y, b);
    return add(p, q);
}

// Lane bits of double masks, in the same lane order.
GL_INLINE uint32_t lane_bits(const vd *v, int nv) {
    uint32_t b = 0;
    for (int k = 0; k < nv; ++k) b |= bitmask(v[k]) << (vec<double>::width * k);
    return b;
}

// ---------------------------------------------------------------------------
// Categories.

enum class Mode { p24, p53, p64_nearest, p64_directed };

// Rows: lanes of a point are output rows, with x and y broadcast over them.
// Scaled: the two lanes of a point are x and y themselves, each with its own
// multiplier (and translation, except in perspective).
enum class Layout { rows, scaled };

struct Shape {
    unsigned components;  // floats written per element
    Layout layout;
    int lanes;       // lanes per point
    int rows;        // lanes that carry results
    uint32_t reads;  // bit i: m[i] is read
    uint32_t computed = 0;  // three and four components: the lanes with terms
};

constexpr uint32_t bit(int i) { return 1u << i; }

// Three- and four-component sources: the floats written are rows of up to
// four terms. Term k of row i is the k-th term float i sums, left to right
// (gl::terms): source component `column` (x, y, z, then w, or the 1.0 a
// points3 element stands for) times m[4 column + i]. Floats with no terms
// are copied; floats past those written are not stored.
template <gl_matrix_category C, int NS>
struct Slots {
    static constexpr gl::FamilyTraits t = gl::family_traits(NS, C);
    static constexpr int count(int i) {
        return i < int(t.components) ? __builtin_popcount(gl::terms(t, unsigned(i))) : 0;
    }
    static constexpr int column(int i, int k) {  // -1: no such term
        const unsigned terms = i < int(t.components) ? gl::terms(t, unsigned(i)) : 0u;
        for (int col = 0; col < 4; ++col)
            if ((terms >> col) & 1 && k-- == 0) return col;
        return -1;
    }
    static constexpr int most() {
        int n = 0;
        for (int i = 0; i < 4; ++i) n = count(i) > n ? count(i) : n;
        return n;
    }
    static constexpr int slots = most();  // terms of the longest row
    static constexpr uint32_t computed = [] {
        uint32_t b = 0;
        for (int i = 0; i < 4; ++i) b |= uint32_t(count(i) > 0) << i;
        return b;
    }();
};
// Full rows put a point's rows in lanes, two or four of them; the other
// forms put x and y in two lanes. Three and four components: full rows of
// term slots.
template <gl_matrix_category C, int NS = 2>
constexpr Shape shape() {
    if constexpr (NS > 2) {
        constexpr gl::FamilyTraits f = gl::family_traits(NS, C);
        return {f.components, Layout::rows, 4, int(f.components), f.reads, Slots<C, NS>::computed};
    }
    constexpr gl::CategoryTraits t = gl::traits(C);
    if (t.form == GL_FORM_ROWS)
        return {t.components, Layout::rows, t.components == 2 ? 2 : 4, int(t.components), t.reads};
    return {t.components, Layout::scaled, 2, 2, t.reads};
}

// The exact implementation's kernels, in category order.
#define GL_EXACT_KERNEL_(arg, tag, TAG, n) GL_EXACT(tag),
constexpr gl_transform_points2_fn *kExact[] = {GL_FOR_EACH_MATRIX_CATEGORY(GL_EXACT_KERNEL_, ~)};
#undef GL_EXACT_KERNEL_

#define GL_EXACT_FAMILY_KERNEL_(family, tag, TAG, n) GL_EXACT_FAMILY(family, tag),
constexpr gl_transform_points2_fn *kExactFamily[][GL_MATRIX_CATEGORY_COUNT] = {
    {GL_FOR_EACH_MATRIX_CATEGORY(GL_EXACT_FAMILY_KERNEL_, 3)},
    {GL_FOR_EACH_MATRIX_CATEGORY(GL_EXACT_FAMILY_KERNEL_, 4)}};
#undef GL_EXACT_FAMILY_KERNEL_

template <gl_matrix_category C, int NS = 2>
gl_transform_points2_fn *exact() {
    if constexpr (NS > 2) return kExactFamily[NS - 3][C];
    return kExact[C];
}

// The arithmetic type of a category in a mode: points2 perspective's single
// product is exact at 53 and 64 bits, so one float rounding gives the x87
// result.
template <gl_matrix_category C, Mode M, int NS = 2>
struct arith {
    using type = typename std::conditional<
        M == Mode::p24 || (NS == 2 && gl::traits(C).form == GL_FORM_PERSPECTIVE), float, double>::type;
};

// ---------------------------------------------------------------------------
// The work of one call: the matrix lanes, the modes, the exact fallback.

// A call hands the rest of its elements to the exact implementation once
// more than kSlack + done / kShare of them needed it.
constexpr size_t kSlack = 64, kShare = 16;

// NS is the source's components per element: the floats each element's
// results are computed from, kept for recomputation and handed to the exact
// implementation.
template <gl_matrix_category C, Mode M, int NS = 2>
struct Call {
    static constexpr Shape S = shape<C, NS>();
    using T = typename arith<C, M, NS>::type;
    using V = typename vec<T>::type;
    static constexpr int W = vec<T>::width;
    // Coefficient vectors repeat every NP vectors (2 when a point spans two).
    static constexpr int NP = S.lanes > W ? S.lanes / W : 1;
    // Lanes per block: at least a quad and a whole vector.
    static constexpr int lanes_for(int points) {
        if (NS > 2) return 4 * kColumnPoints;  // Lanes34: whole columns
        int l = points * S.lanes;
        if (l < 4) l = 4;
        if (l < W) l = W;
        return (l + W - 1) / W * W;
    }
    static constexpr int block_points = NS > 2                              ? kColumnPoints
                                        : kBlockVectors * W / S.lanes > 0 ? kBlockVectors * W / S.lanes
                                                                          : 1;

    V a[NP], b[NP], t[NP];
    // Two-lane rows, for the first look: the multipliers of the point's x, y
    // lanes as loaded, (m[0], m[5]), and of the same lanes swapped,
    // (m[4], m[1]).
    static constexpr bool kPairLanes = sizeof(T) == 8 && S.layout == Layout::rows && S.lanes == 2;
    V as[NP], bs[NP];
    vd tiny[NP];         // 2^-26 |t|, for the directed roundings at 64 bits
    vd tsmall[NP];       // 2^-50 |t|, for the first bound at 64 bits
    uint32_t m14 = 0;    // the pattern copied into float 2
    uint32_t mxcsr = 0;  // this call's
    const float *m = nullptr;
    size_t fallbacks = 0;
    size_t second_looks = 0;  // blocks the first bound left in doubt
    size_t exact_looks = 0;   // of those, blocks the exact stage decided alone
    // Rows: every lane has a zero multiplier (no rotation), so every pair
    // sum is a product plus a zero, exact.
    bool pairs_exact = false;
    // Scaled lanes at 64 bits to nearest: x m + t is exact in double
    // wherever the bits of the exact product and of t span at most 53, which
    // nearly all data meets, and testing that (the exact stage alone) costs
    // less than the bound's two conversions to float. Such a call starts with
    // the second look at once, the exact stage first, and turns to the first
    // look if that stage keeps failing.
    static constexpr bool kOneProductNearest = M == Mode::p64_nearest && S.layout == Layout::scaled &&
                                               gl::traits(C).form != GL_FORM_PERSPECTIVE && NS == 2;
    bool exact_first = kOneProductNearest;
    // Three and four components: the multiplier of term k of row i in every
    // lane (the translation itself, for a points3 row's 1.0).
    V row_terms[4][4];
    // Bit i: row i has two terms, one of them with a zero multiplier (a
    // depth of 0, say): its double result is the unit's (x87_exact.h, fact
    // 9), NaNs aside.
    uint32_t zero_term_rows = 0;

    Call(const float *matrix, uint32_t csr) : mxcsr(csr), m(matrix) {
        if constexpr (NS > 2) {
            slot_lanes(matrix);
            return;
        }
        // Exactly the elements the x87 kernel reads, as patterns.
        uint32_t w[16] = {};
        for (int i = 0; i < 16; ++i)
            if (S.reads & bit(i)) std::memcpy(&w[i], &matrix[i], 4);
        m14 = w[14];
        uint32_t la[2 * W] = {}, lb[2 * W] = {}, lt[2 * W] = {}, las[2 * W] = {}, lbs[2 * W] = {};
        for (int lane = 0; lane < NP * W; ++lane) {
            const int r = lane % S.lanes;
            if (S.layout == Layout::rows) {
                if (r < S.rows) la[lane] = w[r], lb[lane] = w[4 + r], lt[lane] = w[12 + r];
                if (kPairLanes) las[lane] = w[r == 0 ? 0 : 5], lbs[lane] = w[r == 0 ? 4 : 1];
            } else {
                la[lane] = w[r == 0 ? 0 : 5];
                if (gl::traits(C).form != GL_FORM_PERSPECTIVE) lt[lane] = w[r == 0 ? 12 : 13];
            }
        }
        vd k26, k50;
        splat(k26, 0x1p-26);
        splat(k50, 0x1p-50);
        for (int k = 0; k < NP; ++k) {
            from_words(a[k], la + k * W);
            from_words(b[k], lb + k * W);
            from_words(t[k], lt + k * W);
            from_words(as[k], las + k * W);
            from_words(bs[k], lbs + k * W);
            if constexpr (sizeof(T) == 8) {
                tiny[k] = mul(abs_(t[k]), k26);
                tsmall[k] = mul(abs_(t[k]), k50);
            }
        }
        if constexpr (sizeof(T) == 8 && S.layout == Layout::rows) {
            pairs_exact = true;
            const vd zero = sub(k26, k26);
            for (int k = 0; k < NP; ++k)
                pairs_exact = pairs_exact && bitmask(or_(cmpeq(a[k], zero), cmpeq(b[k], zero))) ==
                                                 (1u << W) - 1u;
        }
    }

    // Exactly the elements the x87 kernel reads, as patterns.
    void slot_lanes(const float *matrix) {
        using F = Slots<C, NS>;
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < F::count(i); ++k) {
                uint32_t w[8];
                std::memcpy(&w[0], &matrix[4 * F::column(i, k) + i], 4);
                for (int l = 1; l < 8; ++l) w[l] = w[0];
                from_words(row_terms[i][k], w);
                if (F::count(i) == 2 && (w[0] & 0x7FFFFFFFu) == 0) zero_term_rows |= 1u << i;
            }
    }
};

// Runs the exact implementation on `count` elements, under the standard
// MXCSR where it computes with SSE arithmetic of its own, then restores
// this call's MXCSR, flags cleared. Its callers return right after, and
// put back the caller's.
template <gl_matrix_category C, int NS = 2>
GL_INLINE void exact_range(float *d, const char *s, int32_t stride, uint32_t count, const float *m,
                           uint32_t csr) {
    gl_point_array one_src{
        nullptr, reinterpret_cast<float *>(const_cast<char *>(s)), count, stride, NS, 0};
    gl_point_array one_dst{nullptr, d, 0, GL_DEST_ELEMENT_BYTES, 0, 0};
    if (GL_EXACT_USES_MXCSR) mxcsr_set(kMxcsrMasked);
    exact<C, NS>()(&one_dst, m, &one_src);
    if (GL_EXACT_USES_MXCSR) mxcsr_set(csr);
}

// Hands elements [from, n) of a call to the exact implementation, and counts
// them.
template <gl_matrix_category C, int NS = 2>
GL_INLINE void hand_off(float *d, const char *s, int32_t stride, size_t from, uint32_t n,
                        const float *m, uint32_t csr) {
    if (from >= n) return;
    exact_range<C, NS>(d + 4 * from, s + ptrdiff_t(from) * stride, stride, uint32_t(n - from), m, csr);
    GL_COUNT_FALLBACKS(n - from);
}

// Recomputes the points of a block whose bit is set in `bad` from the
// source words kept in `xy` (NS per point; three and four components, NS
// columns of kColumnPoints), and leaves the MXCSR as it
// found it, with the flags a run of blocks has raised.
template <gl_matrix_category C, Mode M, int NS>
__attribute__((noinline)) void recompute(Call<C, M, NS> &c, float *d, const uint32_t *xy,
                                         uint32_t bad, const char *s, ptrdiff_t stride) {
    gl_point_array one_src{nullptr, nullptr, 1, 4 * NS, NS, 0};
    gl_point_array one_dst{nullptr, nullptr, 0, GL_DEST_ELEMENT_BYTES, 0, 0};
    const uint32_t was = GL_EXACT_USES_MXCSR ? mxcsr_get() : 0;
    if (GL_EXACT_USES_MXCSR) mxcsr_set(kMxcsrMasked);
    uint32_t point[4];
    for (int j = 0; bad; ++j, bad >>= 1) {
        if (!(bad & 1)) continue;
        const uint32_t *words = xy + NS * j;
        if constexpr (NS > 2) {  // kept by columns
            for (int k = 0; k < NS; ++k) point[k] = xy[kColumnPoints * k + j];
            words = point;
        }
        one_src.elements = const_cast<float *>(reinterpret_cast<const float *>(words));
        if (GL_TRAP(GL_SIMD_TRAP_REREAD_SOURCE))
            one_src.elements = const_cast<float *>(reinterpret_cast<const float *>(s + j * stride));
        one_dst.elements = d + 4 * j;
        exact<C, NS>()(&one_dst, c.m, &one_src);
        ++c.fallbacks;
        GL_COUNT_FALLBACKS(1);
    }
    if (GL_EXACT_USES_MXCSR) mxcsr_set(was);
}

// ---------------------------------------------------------------------------
// One block of P points (Call::block_points, or 1 for the tail).

// What a block's results must pass before they stand.
enum class Check {
    range,  // 24 bits: no NaN lane, and no overflow or underflow flag
    nan,    // exact but for NaNs: 53 bits, perspective, directed one-product rows
    bound   // 64 bits: both ends of the error bound give the same float
};

template <gl_matrix_category C, Mode M, int NS = 2>
constexpr Check check_of() {
    if (M == Mode::p24) return Check::range;
    // Rows of terms: at 53 bits the double sums are the unit's; under a
    // directed rounding a row of one sum is the double rounding of the exact
    // value, and the roundings compose.
    if constexpr (NS > 2)
        return M == Mode::p53 || (M == Mode::p64_directed && Slots<C, NS>::slots <= 2) ? Check::nan
                                                                                      : Check::bound;
    if (M == Mode::p53 || gl::traits(C).form == GL_FORM_PERSPECTIVE) return Check::nan;
    if (M == Mode::p64_directed && shape<C>().layout == Layout::scaled) return Check::nan;
    return Check::bound;
}

// The lanes of a block of three- or four-component points, by columns: a
// float vector holds one component of kColumnPoints points (point j in lane
// j; past the P real points, copies of the last), and a row vector holds
// one output float of those points, computed with its terms broadcast. A
// category computes only the rows that have terms, each with just its own
// terms; the copied floats come from the columns as patterns, and the rows
// go back to points at the end. Block (below) runs them for NS > 2.
template <gl_matrix_category C, Mode M, int P, int NS>
struct Lanes34 {
    using K = Call<C, M, NS>;
    using T = typename K::T;
    using V = typename K::V;
    using F = Slots<C, NS>;
    static constexpr int G = kColumnPoints;
    static constexpr int NVR = G / vec<T>::width;  // vectors per row
    static constexpr uint32_t kPoints = (1u << G) - 1u;
    static_assert(P <= G, "a block's points fit its columns");
    // Fact 6 of x87_exact.h: the factor of the bound on the 64-bit rows.
    static constexpr double kBound =
        gl_exact::bound_factor(64, M == Mode::p64_directed, M == Mode::p64_directed);

    vf col[4];  // x, y, z and (points4) w, as loaded
    // Bit i: row i has a point the first look left in doubt (every row, for
    // a block given the second look at once). The second look computes the
    // other rows' floats as the first look did.
    mutable uint32_t open_rows = 0xFu;

    // Reads floats 0 to NS - 1 of each element, nothing else.
    GL_INLINE void load_points(const char *s, ptrdiff_t stride) {
        const char *e[G];
        for (int j = 0; j < G; ++j) e[j] = s + (j < P ? j : P - 1) * stride;
        if constexpr (NS == 3) {
            columns_of_three(e, col);
        } else {
            __m128 q[G];
            for (int j = 0; j < G; ++j) q[j] = _mm_loadu_ps(reinterpret_cast<const float *>(e[j]));
            to_columns(q, col);
        }
    }

    // The columns as loaded, by component (G words each): a second look
    // starts from them without transposing the block again.
    // Then the rows left in doubt.
    GL_INLINE void keep(uint32_t *xy) const {
        for (int k = 0; k < NS; ++k) to_words(xy + G * k, col[k]);
        xy[NS * G] = open_rows;
    }

    GL_INLINE void load_words(const uint32_t *xy) {
        for (int k = 0; k < NS; ++k) from_words(col[k], xy + G * k);
        open_rows = xy[NS * G];
    }

    // The columns in T's lanes: by vector of a row, then component.
    GL_INLINE void columns(V (&c)[NVR][4]) const {
        for (int k = 0; k < NS; ++k) {
            if constexpr (sizeof(T) == 8) {
                vd d[NVR];
                to_doubles(col[k], d);
                for (int v = 0; v < NVR; ++v) c[v][k] = d[v];
            } else {
                c[0][k] = col[k];
            }
        }
    }

    static GL_INLINE vf to_floats(const V *r) {
        if constexpr (sizeof(T) == 8) return to_column(r);
        else return r[0];
    }

    template <int i, int k>
    GL_INLINE V term(const K &c, const V *x) const {
        constexpr int from = F::column(i, k);
        if constexpr (NS == 3 && from == 3) return c.row_terms[i][k];  // the translation, as it is
        else return mul(x[from], c.row_terms[i][k]);
    }

    // Row i's terms and partial sums on the columns x, left to right.
    template <int i>
    GL_INLINE void sums(const K &c, const V *x, V *p, V *s) const {
        constexpr int n = F::count(i);
        p[0] = s[0] = term<i, 0>(c, x);
        if constexpr (n > 1) p[1] = term<i, 1>(c, x), s[1] = add(s[0], p[1]);
        if constexpr (n > 2) p[2] = term<i, 2>(c, x), s[2] = add(s[1], p[2]);
        if constexpr (n > 3) p[3] = term<i, 3>(c, x), s[3] = add(s[2], p[3]);
    }

    // Fact 6: e = K (|s_2| + ... + |s_n|) for a row of n > 1 terms.
    template <int n>
    static GL_INLINE vd error(const vd *s) {
        vd sum = abs_(s[n - 1]), k;
        for (int j = 1; j < n - 1; ++j) sum = add(sum, abs_(s[j]));
        splat(k, kBound);
        return mul(sum, k);
    }

    // Whether the double sum s = a + b is exact (fact 2 of x87_exact.h).
    static GL_INLINE vd exact_sum(vd a, vd b, vd s) {
        return and_(cmpeq(sub(s, a), b), cmpeq(sub(s, b), a));
    }

    static GL_INLINE uint32_t nan_points(vf r) {
        return GL_TRAP(GL_SIMD_TRAP_NO_NAN_CHECK) ? 0u : bitmask(unord(r));
    }

    // The block's floats as points, from the rows computed: the copied
    // floats are the source's columns, and rows past those written stand
    // in for nothing.
    GL_INLINE void to_quads(vf *rows, __m128 *q) const {
        copied<0>(rows), copied<1>(rows), copied<2>(rows), copied<3>(rows);
        to_points(rows, q);
    }
    template <int i>
    GL_INLINE void copied(vf *rows) const {
        if constexpr (F::count(i) == 0) rows[i] = col[i < NS ? i : 0];
    }

    // Point bits as lane bits, four lanes a point.
    static GL_INLINE uint32_t point_lanes(uint32_t points) {
        uint32_t b = 0;
        for (int j = 0; j < G; ++j) b |= (points >> j & 1u) * (0xFu << (4 * j));
        return b;
    }

    template <int i>
    GL_INLINE void plain_row(const K &c, const V (&x)[NVR][4], vf *rows, uint32_t &nan) const {
        if constexpr (F::count(i) > 0) {
            V r[NVR];
            for (int v = 0; v < NVR; ++v) {
                V p[4], s[4];
                sums<i>(c, x[v], p, s);
                r[v] = s[F::count(i) - 1];
            }
            rows[i] = to_floats(r);
            nan |= nan_points(rows[i]);
        }
    }

    // fn(std::integral_constant<int, i>(), x, rows) for rows 0 to 3, on the
    // block's columns x in T's lanes; then the rows back to points, into q.
    template <class Fn>
    GL_INLINE void by_rows(__m128 *q, Fn &&fn) const {
        V x[NVR][4];
        columns(x);
        vf rows[4];
        fn(std::integral_constant<int, 0>(), x, rows);
        fn(std::integral_constant<int, 1>(), x, rows);
        fn(std::integral_constant<int, 2>(), x, rows);
        fn(std::integral_constant<int, 3>(), x, rows);
        to_quads(rows, q);
    }

    // The results as they stand, into q; whether no row is NaN.
    GL_INLINE bool plain(const K &c, __m128 *q, V *) const {
        uint32_t nan = 0;
        by_rows(q, [&](auto i, const V(&x)[NVR][4], vf *rows) GL_LAMBDA_INLINE {
            this->template plain_row<decltype(i)::value>(c, x, rows, nan);
        });
        return nan == 0;
    }

    // Rows of one sum of two exact terms at 64 bits to nearest: the float of
    // the double result stands where no float midpoint lies within the
    // bound of it (x87_exact.h, fact 9), a test on the result's words that
    // costs less than the bound's two conversions; in a row with a zero
    // multiplier (Call::zero_term_rows), everywhere.
    static constexpr bool one_sum(int i) { return M == Mode::p64_nearest && F::count(i) == 2; }

    // Row i at 64 bits: the floats of the bound's lower end into rows[i],
    // and, with hi, those of its upper end. A row of one product is exact;
    // a one-sum row (above) gives the floats of its double results, which
    // go into r as well where given.
    template <int i>
    GL_INLINE void bound_ends(const K &c, const vd (&x)[NVR][4], vf *rows, vf *hi,
                              vd *r = nullptr) const {
        constexpr int n = F::count(i);
        vd lo[NVR], up[NVR];
        for (int v = 0; v < NVR; ++v) {
            vd p[4], s[4];
            sums<i>(c, x[v], p, s);
            if constexpr (n > 1 && !one_sum(i)) {
                const vd e = error<n>(s);
                lo[v] = sub(s[n - 1], e);
                up[v] = add(s[n - 1], e);
            } else {
                lo[v] = s[n - 1];
                if (r) r[v] = lo[v];
            }
        }
        rows[i] = to_floats(lo);
        if (hi) *hi = n > 1 && !one_sum(i) ? to_floats(up) : rows[i];
    }

    // Row i at 64 bits: its floats into rows[i], and the points where both
    // ends of the bound give the same float (a one-sum row: where fact 9
    // decides) cleared in `open`.
    template <int i>
    GL_INLINE void bounded_row(const K &c, const vd (&x)[NVR][4], vf *rows, uint32_t &open) const {
        if constexpr (F::count(i) > 0) {
            uint32_t alike = kPoints;
            if constexpr (one_sum(i)) {
                vd r[NVR];
                bound_ends<i>(c, x, rows, nullptr, r);
                alike = 0;
                if ((c.zero_term_rows >> i) & 1u) {
                    alike = kPoints;
                } else {
                    for (int v = 0; v < NVR; ++v) {
                        vd ok = midpoint_free(r[v]);
                        if (GL_TRAP(GL_SIMD_TRAP_NO_NAN_CHECK)) ok = or_(ok, cmpne(r[v], r[v]));
                        alike |= bitmask(ok) << (vec<double>::width * v);
                    }
                }
            } else {
                vf hi;
                bound_ends<i>(c, x, rows, &hi);
                if constexpr (F::count(i) > 1) alike = bitmask(bits_equal(rows[i], hi));
            }
            if (GL_TRAP(GL_SIMD_TRAP_NO_BOUND)) alike = kPoints;
            const uint32_t left = (~alike | nan_points(rows[i])) & kPoints;
            open |= left;
            open_rows |= uint32_t(left != 0) << i;
        }
    }

    // A second look at a row the first look decided in every point: the
    // same floats, from the same operations.
    template <int i>
    GL_INLINE bool decided(const K &c, const vd (&x)[NVR][4], vf *rows) const {
        if ((open_rows >> i) & 1u) return false;
        bound_ends<i>(c, x, rows, nullptr);
        return true;
    }

    // 64 bits, first look: both ends of the bound give the float of every row.
    GL_INLINE bool bounded(const K &c, __m128 *q) const {
        uint32_t open = 0;
        open_rows = 0;
        by_rows(q, [&](auto i, const vd(&x)[NVR][4], vf *rows) GL_LAMBDA_INLINE {
            this->template bounded_row<decltype(i)::value>(c, x, rows, open);
        });
        return (open & kPoints) == 0;
    }

    template <int i>
    GL_INLINE void refined_row(const K &c, const vd (&x)[NVR][4], vf *rows, uint32_t &good) const {
        constexpr int n = F::count(i);
        if constexpr (n > 0) {
            if (decided<i>(c, x, rows)) return;
            vd lo[NVR], hi[NVR], r[NVR], sure[NVR], none;
            splat(none, 0.0);
            for (int v = 0; v < NVR; ++v) {
                vd p[4], s[4];
                sums<i>(c, x[v], p, s);
                r[v] = s[n - 1];
                sure[v] = cmpeq(none, none);
                if constexpr (n > 1) {
                    const vd e = error<n>(s);
                    lo[v] = sub(r[v], e);
                    hi[v] = add(r[v], e);
                    for (int k = 1; k < n - 1; ++k) sure[v] = and_(sure[v], exact_sum(s[k - 1], p[k], s[k]));
                    if constexpr (M == Mode::p64_nearest) {
                        const vd low = VecExact::sum_error(s[n - 2], p[n - 1], r[v]);
                        r[v] = select(sure[v], VecExact::nearest64(r[v], low), r[v]);
                    }
                }
            }
            rows[i] = to_floats(r);
            uint32_t alike = lane_bits(sure, NVR);
            if constexpr (n > 1) alike |= bitmask(bits_equal(to_floats(lo), to_floats(hi)));
            if (GL_TRAP(GL_SIMD_TRAP_NO_BOUND)) alike = kPoints;
            good &= alike & ~nan_points(rows[i]);
        }
    }

    // 64 bits, second look: the bound, and the exact stage where every sum
    // before the last is exact (x87_exact.h, fact 7). Then under a directed
    // rounding the double result is the rounding of the exact value, which
    // composes with the store's; to nearest the last sum's two-sum gives the
    // exact value, and nearest64 its x87 float. A row of one product is
    // exact. q receives the results' floats; returns the good lanes as bits.
    // The bound here is the first look's, so the exact stage is all this
    // look adds: it runs in every second look.
    GL_INLINE uint32_t refined(const K &c, __m128 *q) const {
        uint32_t good = kPoints;
        by_rows(q, [&](auto i, const vd(&x)[NVR][4], vf *rows) GL_LAMBDA_INLINE {
            this->template refined_row<decltype(i)::value>(c, x, rows, good);
        });
        return point_lanes(good);
    }

    template <int i>
    GL_INLINE void exact_row(const K &c, const vd (&x)[NVR][4], vf *rows, uint32_t &ok) const {
        constexpr int n = F::count(i);
        constexpr int kChecked = M == Mode::p64_nearest ? n - 1 : n - 2;
        if constexpr (n > 0) {
            if (decided<i>(c, x, rows)) return;
            // The test of the last sum fails NaN and infinity lanes as well;
            // without it, the NaN test does. A one-sum row with a zero
            // multiplier is exact (fact 9), and needs the NaN test alone.
            constexpr bool kLast = n > 1 && kChecked == n - 1;
            const bool test_last = kLast && !(one_sum(i) && ((c.zero_term_rows >> i) & 1u));
            vd r[NVR], good[NVR];
            for (int v = 0; v < NVR; ++v) {
                vd p[4], s[4];
                sums<i>(c, x[v], p, s);
                r[v] = s[n - 1];
                good[v] = test_last ? exact_sum(s[n - 2], p[n - 1], r[v]) : cmpeq(r[v], r[v]);
                for (int k = 1; k <= kChecked - int(kLast); ++k)
                    good[v] = and_(good[v], exact_sum(s[k - 1], p[k], s[k]));
            }
            rows[i] = to_floats(r);
            ok &= lane_bits(good, NVR);
        }
    }

    // 64 bits, the exact stage alone: every row's sums exact (to nearest),
    // or all but the last (directed), and no NaN.
    GL_INLINE bool all_exact(const K &c, __m128 *q) const {
        uint32_t ok = kPoints;
        by_rows(q, [&](auto i, const vd(&x)[NVR][4], vf *rows) GL_LAMBDA_INLINE {
            this->template exact_row<decltype(i)::value>(c, x, rows, ok);
        });
        return ok == kPoints;
    }

    // The floats written, copied ones included.
    GL_INLINE void store(const K &, float *d, const __m128 *q) const {
        store_elements<F::t.components == 3>(d, q, P);
    }
};

struct NoLanes34 {};

template <gl_matrix_category C, Mode M, int P, int NS = 2>
struct Block : std::conditional<NS == 2, NoLanes34, Lanes34<C, M, P, NS>>::type {
    // The loads, the lanes they spread into and the rows below are those of
    // two-component sources; three and four components take theirs from
    // Lanes34, and the run policy from here.
    using Lanes = typename std::conditional<NS == 2, NoLanes34, Lanes34<C, M, P, NS>>::type;
    using K = Call<C, M, NS>;
    using T = typename K::T;
    using V = typename K::V;
    static constexpr Shape S = K::S;
    static constexpr Check kCheck = check_of<C, M, NS>();
    static constexpr int W = K::W;
    static constexpr int L = K::lanes_for(P);  // lanes
    static constexpr int NV = L / W;           // vectors
    static constexpr int NQ = L / 4;           // quads
    static constexpr int PC = L / S.lanes;     // points covered (P real, the rest copies)
    // Raw x, y pairs per register: one where a vector (or two) holds a
    // single point, two otherwise.
    static constexpr int RP = S.lanes == 4 && W <= 4 ? 1 : 2;
    static constexpr int NR = (PC + RP - 1) / RP;
    static constexpr uint32_t used_per_point = NS > 2 ? S.computed : (1u << S.rows) - 1u;
    // Words a block keeps for its second look and recomputation: the raw
    // pairs, NS per point, or (NS > 2) the columns and the rows in doubt.
    static constexpr int kKept = NS > 2 ? NS * kColumnPoints + 1 : NS * NR * RP;
    static_assert(L <= 32 && P <= 16, "lane and point bits fit 32-bit masks");

    __m128 raw[NR];
    V x[NV], y[NV];  // rows: x and y broadcast; scaled: the x, y lanes in x

    GL_INLINE void load_points(const char *s, ptrdiff_t stride) {
        if constexpr (NS > 2) return Lanes::load_points(s, stride);
        auto at = [&](int j) { return s + (j < P ? j : P - 1) * stride; };
        for (int r = 0; r < NR; ++r)
            raw[r] = RP == 1 ? load_pair(at(r)) : load_two_pairs(at(2 * r), at(2 * r + 1));
    }

    // Lane inputs from the raw pairs.
    GL_INLINE void spread() {
        if constexpr (NS > 2) return;
        for (int v = 0; v < NV; ++v) spread_vector(v);
    }

    GL_INLINE void spread_vector(int v) {
        if constexpr (sizeof(T) == 8)
            spread_doubles<S.lanes, S.layout == Layout::rows>(raw, v, x[v], y[v]);
        else
            spread_floats<S.lanes, S.layout == Layout::rows>(raw, v, x[v], y[v]);
    }

    // The lanes before the translation: the pair sums (rows) or the single
    // products (scaled).
    GL_INLINE V first(const K &c, int v) const {
        const int k = v % K::NP;
        if constexpr (S.layout == Layout::rows) {
            return pair_sum(x[v], c.a[k], y[v], c.b[k]);
        } else {
            return mul(x[v], c.a[k]);
        }
    }

    GL_INLINE V result(const K &c, int v) const {
        if constexpr (gl::traits(C).form == GL_FORM_PERSPECTIVE) {
            return first(c, v);
        } else {
            return add(first(c, v), c.t[v % K::NP]);
        }
    }

    // Stores whole float vectors where their lanes are whole elements
    // (AVX2, four floats written: two elements per vector); else by quads.
    static constexpr bool kVectorStores = sizeof(T) == 4 && W == 8 && S.lanes == 4 &&
                                          S.components == 4 && NS == 2;

    GL_INLINE void store_vectors(float *d, const V *r) const {
        if constexpr (kVectorStores) {
            store_element_pairs(d, r, NV, P);
        } else {
            (void)d, (void)r;
        }
    }

    // Stores the block's result quads for its P real points.
    GL_INLINE void store(const K &c, float *d, const __m128 *q) const {
        if constexpr (NS > 2) return Lanes::store(c, d, q);
        for (int j = 0; j < P; ++j) {
            float *e = d + 4 * j;
            if constexpr (S.lanes == 4) {
                if constexpr (S.components == 4) {
                    _mm_storeu_ps(e, q[j]);
                } else {
                    _mm_storel_pi(reinterpret_cast<__m64 *>(e), q[j]);
                    _mm_store_ss(e + 2, _mm_movehl_ps(q[j], q[j]));
                }
            } else {
                const __m128 h = q[j / 2];
                if constexpr (gl::traits(C).form == GL_FORM_PERSPECTIVE) {
                    // m[14] and +0.0 beside the products, moved as patterns.
                    const __m128 z = _mm_castsi128_ps(_mm_set_epi32(0, int(c.m14), 0, int(c.m14)));
                    _mm_storeu_ps(e, j % 2 ? _mm_shuffle_ps(h, z, _MM_SHUFFLE(1, 0, 3, 2))
                                           : _mm_movelh_ps(h, z));
                } else {
                    if (j % 2) _mm_storeh_pi(reinterpret_cast<__m64 *>(e), h);
                    else _mm_storel_pi(reinterpret_cast<__m64 *>(e), h);
                    if constexpr (S.components == 3) std::memcpy(e + 2, &c.m14, 4);
                }
            }
        }
    }

    // The points with a lane that is not good.
    static GL_INLINE uint32_t bad_points(uint32_t good) {
        uint32_t bad = 0;
        for (int j = 0; j < P; ++j)
            if (~(good >> (j * S.lanes)) & used_per_point) bad |= 1u << j;
        return bad;
    }

    // Every used lane position good in the block's accumulated quad.
    static GL_INLINE bool all_good(__m128 acc) {
        constexpr unsigned pos = S.lanes == 4 ? used_per_point : 0xFu;
        return (bitmask(acc) & pos) == pos;
    }

    // The raw pairs as words, two per point.
    GL_INLINE void keep(uint32_t *xy) const {
        if constexpr (NS > 2) return Lanes::keep(xy);
        for (int r = 0; r < NR; ++r) {
            if constexpr (RP == 1) _mm_storel_pi(reinterpret_cast<__m64 *>(xy + 2 * r), raw[r]);
            else _mm_storeu_ps(reinterpret_cast<float *>(xy + 4 * r), raw[r]);
        }
    }

    static GL_INLINE __m128 all_ones() {
        const __m128 z = _mm_setzero_ps();
        return bits_equal(z, z);
    }

    // Lanes of quads that are NaN in a or in b, accumulated over pairs.
    static GL_INLINE __m128 any_nan(const __m128 *q, int nq) {
        __m128 nan = _mm_cmpunord_ps(q[0], q[nq > 1 ? 1 : 0]);
        for (int k = 2; k < nq; k += 2)
            nan = or_(nan, _mm_cmpunord_ps(q[k], q[k + 1 < nq ? k + 1 : k]));
        return nan;
    }

    // Lane bits of the quads' NaN lanes.
    static GL_INLINE uint32_t nan_bits(const __m128 *q) {
        uint32_t b = 0;
        for (int k = 0; k < NQ; ++k) b |= bitmask(unord(q[k])) << (4 * k);
        return GL_TRAP(GL_SIMD_TRAP_NO_NAN_CHECK) ? 0u : b;
    }

    // The results as they stand, into q (quads), and into r for vector
    // stores; returns whether no lane is NaN.
    GL_INLINE bool plain(const K &c, __m128 *q, V *r) const {
        if constexpr (NS > 2) return Lanes::plain(c, q, r);
        for (int v = 0; v < NV; ++v) r[v] = result(c, v);
        to_quads(r, NV, q);
        bool ok;
        if constexpr (sizeof(T) == 4) {
            V nan = unord_pair(r[0], r[NV > 1 ? 1 : 0]);
            for (int v = 2; v < NV; v += 2)
                nan = or_(nan, unord_pair(r[v], r[v + 1 < NV ? v + 1 : v]));
            ok = bitmask(nan) == 0;
        } else {
            ok = bitmask(any_nan(q, NQ)) == 0;
        }
        return ok || GL_TRAP(GL_SIMD_TRAP_NO_NAN_CHECK);
    }

    // 64 bits, first look: the x87 result lies within 2^-50 (|s| + |r|) of
    // the double result r, s being the pair sum (rows: bounded by
    // 2^-49 |s| + 2^-50 |t|), or within 2^-50 |r| for one product. q
    // receives the floats of the bound's lower end, qh those of its upper.
    // The pair sum and the bound each add to an exact product (x87_exact.h,
    // fact 1): one fused operation where the build has them.
    GL_INLINE void bounds(const K &c, __m128 *q, __m128 *qh) const {
        vd lo[NV], hi[NV];
        vd k49, k50;
        splat(k49, 0x1p-49);
        splat(k50, 0x1p-50);
        for (int v = 0; v < NV; ++v) {
            const int k = v % K::NP;
            vd s;
            if constexpr (K::kPairLanes) {
                // The point's x, y as loaded take x * m[0] + y * m[4] and
                // y * m[5] + x * m[1]: the second lane's pair sum with its
                // operands swapped, the same double (the sum of two exact
                // products does not depend on their order, nor does the sign
                // of a zero; NaN lanes, whose payload may, are recomputed),
                // with one shuffle of the loaded lanes where the broadcasts
                // take two.
                vd xy, unused;
                spread_doubles<2, false>(raw, v, xy, unused);
                s = exact_product_add(xy, c.as[k], mul(swap_pairs(xy), c.bs[k]));
            } else if constexpr (S.layout == Layout::rows) {
                s = exact_product_add(x[v], c.a[k], mul(y[v], c.b[k]));
            } else {
                s = first(c, v);
            }
            const vd r = add(s, c.t[k]);
            const vd e = S.layout == Layout::rows ? exact_product_add(abs_(s), k49, c.tsmall[k])
                                                  : mul(abs_(r), k50);
            lo[v] = sub(r, e);
            hi[v] = add(r, e);
        }
        to_quads(lo, NV, q);
        to_quads(hi, NV, qh);
    }

    // Whether every used lane of the bounds is decided (and not NaN).
    GL_INLINE bool bounded(const K &c, __m128 *q) const {
        if constexpr (NS > 2) return Lanes::bounded(c, q);
        if constexpr (K::kOneProductNearest) {
            // x87_exact.h, fact 9: the float of r itself, where no midpoint
            // lies within the bound of it.
            vd r[NV];
            uint32_t decided = 0;
            for (int v = 0; v < NV; ++v) {
                r[v] = result(c, v);
                vd ok = midpoint_free(r[v]);
                if (GL_TRAP(GL_SIMD_TRAP_NO_BOUND)) ok = cmpeq(r[v], r[v]);
                if (GL_TRAP(GL_SIMD_TRAP_NO_NAN_CHECK)) ok = or_(ok, cmpne(r[v], r[v]));
                decided |= bitmask(ok) << (W * v);
            }
            to_quads(r, NV, q);
            return decided == kLanes;
        }
        __m128 qh[NQ];
        bounds(c, q, qh);
        __m128 alike = bits_equal(q[0], qh[0]);
        for (int k = 1; k < NQ; ++k) alike = and_(alike, bits_equal(q[k], qh[k]));
        if (GL_TRAP(GL_SIMD_TRAP_NO_BOUND)) alike = all_ones();
        const __m128 nan = GL_TRAP(GL_SIMD_TRAP_NO_NAN_CHECK) ? _mm_setzero_ps() : any_nan(q, NQ);
        return all_good(_mm_andnot_ps(nan, alike));
    }

    // 64 bits, second look: the exact stage (x87_exact.h) and a sharper
    // bound. To nearest, a lane whose pair sum is exact (every lane of a
    // one-product row) is the x87 result worked out from the two-sum of the
    // pair sum and the translation; the others get the bound from the pair
    // sum's exact error. Directed (rows only), an exact pair sum or one far
    // below the translation decides. q receives the floats of the results;
    // returns the good lanes as bits. Without kExactStage (for calls whose
    // pair sums are rarely exact), the bound alone.
    template <bool kExactStage = true>
    GL_INLINE uint32_t refined(const K &c, __m128 *q) const {
        if constexpr (NS > 2) return Lanes::refined(c, q);
        constexpr bool kRows = S.layout == Layout::rows;
        vd lo[NV], hi[NV], r[NV], sure[NV], low[NV];
        vd k50, four;
        splat(k50, 0x1p-50);
        splat(four, 4.0);
        for (int v = 0; v < NV; ++v) {
            const int k = v % K::NP;
            const vd p = mul(x[v], c.a[k]);
            vd qy = p, s = p;
            if constexpr (kRows) {
                qy = mul(y[v], c.b[k]);
                s = add(p, qy);
            }
            r[v] = add(s, c.t[k]);
            vd e;
            if constexpr (M == Mode::p64_nearest) {
                // s + err = p + q exactly (rounding to nearest). The x87 pair
                // sum is nearer to p + q than s is, so within 2 |err| of s.
                // NaN lanes have NaN errors, which no test below passes.
                if constexpr (kRows && !kExactStage) {
                    const vd err = VecExact::sum_error(p, qy, s);
                    e = add(mul(abs_(err), four), mul(abs_(r[v]), k50));
                    sure[v] = sub(k50, k50);
                } else if constexpr (kRows) {
                    low[v] = VecExact::sum_error(s, c.t[k], r[v]);
                    const vd err = VecExact::sum_error(p, qy, s);
                    e = add(mul(abs_(err), four), mul(abs_(r[v]), k50));
                    sure[v] = and_(cmpeq(err, sub(k50, k50)), cmpeq(low[v], low[v]));
                } else {
                    low[v] = VecExact::sum_error(s, c.t[k], r[v]);
                    e = mul(abs_(r[v]), k50);
                    sure[v] = kExactStage ? cmpeq(low[v], low[v]) : sub(k50, k50);
                }
            } else {
                // Directed roundings compose, so with an exact pair sum the
                // result is the float of the exact value, as the double
                // arithmetic gives it; a pair sum below 2^-26 of the
                // translation moves the result off it by its sign alone.
                // (s - p is exact where |p| >= |q|, and s - q where |q| >= |p|.)
                const vd exact = and_(cmpeq(sub(s, p), qy), cmpeq(sub(s, qy), p));
                const vd small = cmple(abs_(s), c.tiny[k]);
                sure[v] = or_(exact, small);
                e = mul(add(abs_(s), abs_(r[v])), k50);
            }
            lo[v] = sub(r[v], e);
            hi[v] = add(r[v], e);
        }
        const uint32_t decided = lane_bits(sure, NV);
        if (M == Mode::p64_nearest && kExactStage && decided)
            for (int v = 0; v < NV; ++v) r[v] = select(sure[v], VecExact::nearest64(r[v], low[v]), r[v]);
        __m128 ql[NQ], qh[NQ];
        to_quads(lo, NV, ql);
        to_quads(hi, NV, qh);
        to_quads(r, NV, q);
        uint32_t alike = 0;
        for (int k = 0; k < NQ; ++k) alike |= bitmask(bits_equal(ql[k], qh[k])) << (4 * k);
        alike |= decided;
        if constexpr (M == Mode::p64_nearest && kRows)
            // NaN lanes are alike (the same NaN at both ends): they are for
            // the recomputation.
            if (__builtin_expect((~alike & kLanes) != 0, 0)) alike |= inexact_pairs(c, ~alike, r, q);
        if (GL_TRAP(GL_SIMD_TRAP_NO_BOUND)) alike = ~0u;
        return alike & ~nan_bits(q);
    }

    static constexpr uint32_t kLanes = L == 32 ? ~0u : (1u << L) - 1u;

    // 64 bits to nearest, rows, for the lanes the second look leaves (set in
    // `left`): the exact stage for pair sums inexact in double (x87_exact.h,
    // fact 8), which also holds where they are exact. Its results go into r
    // and q; returns the lanes it decides. Out of line, so that the second
    // look keeps its vectors in registers, and only on the vectors with a
    // lane left: its chain of dependent steps is long.
    __attribute__((noinline)) uint32_t inexact_pairs(const K &c, uint32_t left, vd *r,
                                                     __m128 *q) const {
        constexpr uint32_t kVector = (1u << W) - 1u;
        vd ok[NV];
        for (int v = 0; v < NV; ++v) {
            splat(ok[v], 0.0);
            if (!((left >> (W * v)) & kVector)) continue;
            const int k = v % K::NP;
            const vd p = mul(x[v], c.a[k]), qy = mul(y[v], c.b[k]);
            const vd s = add(p, qy), rs = add(s, c.t[k]);
            const vd e = VecExact::sum_error(p, qy, s), low = VecExact::sum_error(s, c.t[k], rs);
            const vd exact = VecExact::nearest64_pair(s, e, rs, low, ok[v]);
            r[v] = select(ok[v], exact, r[v]);
        }
        to_quads(r, NV, q);
        return lane_bits(ok, NV);
    }

    // One block. With kFlags, a 24-bit block reads the overflow and
    // underflow flags itself; without, its caller reads them for a run of
    // blocks.
    template <bool kFlags>
    GL_INLINE void run(K &c, float *d, const char *s, ptrdiff_t stride) {
        load_points(s, stride);
        spread();
        __m128 q[NQ];
        bool good;
        if constexpr (kCheck == Check::bound) {
            good = bounded(c, q);
            store(c, d, q);
        } else {
            V r[NV];
            good = plain(c, q, r);
            if constexpr (kVectorStores) store_vectors(d, r);
            else store(c, d, q);
        }
        bool flagged = false;
        if constexpr (kCheck == Check::range && kFlags) {
            // After the stores, so after the arithmetic that fed them.
            flagged = (mxcsr_get() & (kMxcsrOverflow | kMxcsrUnderflow)) &&
                      !GL_TRAP(GL_SIMD_TRAP_NO_RANGE_FLAGS);
            good = good && !flagged;
        }
        if (__builtin_expect(good, 1)) return;
        uint32_t xy[kKept];
        keep(xy);
        slow(c, d, s, stride, flagged, xy);
    }

    // 64 bits, the exact stage alone, for blocks of exact ties and exact
    // results (x87_exact.h, fact 3): whether every lane is a double result
    // the unit's store rounds as its conversion does, that is, to nearest,
    // both sums exact, and under the directed roundings, which compose, the
    // pair sum exact (no test needed where every lane multiplies a zero).
    // q receives the results' floats. Exactness is tested as fact 2 of
    // x87_exact.h says, in any rounding; NaN and infinity lanes fail it.
    GL_INLINE bool all_exact(const K &c, __m128 *q) const {
        if constexpr (NS > 2) return Lanes::all_exact(c, q);
        vd r[NV], ok[NV];
        for (int v = 0; v < NV; ++v) {
            const int k = v % K::NP;
            const vd p = mul(x[v], c.a[k]);
            vd s = p;
            vd qy = p;
            if constexpr (S.layout == Layout::rows) {
                qy = mul(y[v], c.b[k]);
                s = add(p, qy);
            }
            r[v] = add(s, c.t[k]);
            // NaN lanes fail the tests, or the one below where there is none.
            const bool pairs = S.layout == Layout::rows && !c.pairs_exact;
            if constexpr (M == Mode::p64_directed) {
                ok[v] = pairs ? and_(cmpeq(sub(s, p), qy), cmpeq(sub(s, qy), p)) : cmpeq(r[v], r[v]);
            } else {
                ok[v] = and_(cmpeq(sub(r[v], s), c.t[k]), cmpeq(sub(r[v], c.t[k]), s));
                if (pairs) ok[v] = and_(ok[v], and_(cmpeq(sub(s, p), qy), cmpeq(sub(s, qy), p)));
            }
        }
        for (int v = 1; v < NV; ++v) ok[0] = and_(ok[0], ok[v]);
        to_quads(r, NV, q);
        return bitmask(ok[0]) == (1u << vec<double>::width) - 1u;
    }

    // A 64-bit block given the second look at once: for calls whose results
    // the first bound keeps leaving in doubt (exact results under a directed
    // rounding, exact ties to nearest). With `try_exact`, the exact stage
    // alone where it decides the whole block, else the second look.
    // Returns whether the exact stage alone decided the block.
    GL_INLINE static bool run_sharp(K &c, float *d, const char *s, ptrdiff_t stride,
                                    bool try_exact) {
        Block b;
        b.load_points(s, stride);
        b.spread();
        __m128 q[NQ];
        if (try_exact) {
            const bool whole = b.all_exact(c, q);
            // Stored whatever the test found, as the first look stores: a
            // store after the test would keep the results alive across it,
            // split into halves. A second look stores every float again.
            b.store(c, d, q);
            if (__builtin_expect(whole, 1)) return true;
            // The second look starts again from the words kept, out of
            // line: sharing the exact stage's values with it would keep
            // them all alive, in memory, on the path that needs none of
            // them.
            uint32_t xy[kKept];
            b.keep(xy);
            // One-product rows of exact ties beside inexact sums (a scale of
            // 1.25 over x, of 0.1 over y): the floats stored are those of the
            // double results, which stand where every lane is exact or fact
            // 9 decides it. Still a miss for the call's choice of look.
            if constexpr (K::kOneProductNearest)
                if (exact_or_midpoint_free(c, xy)) return false;
            second_look(c, d, s, stride, xy);
            return false;
        }
        b.template settle_refined<false>(c, d, s, stride, q);
        return false;
    }

    // The second look of a block given it at once, and the recomputation of
    // the points it leaves in doubt.
    template <bool kExactStage>
    GL_INLINE void settle_refined(K &c, float *d, const char *s, ptrdiff_t stride,
                                  __m128 *q) const {
        const uint32_t bad = bad_points(refined<kExactStage>(c, q));
        store(c, d, q);
        if (__builtin_expect(bad != 0, 0)) {
            uint32_t xy[kKept];
            keep(xy);
            recompute(c, d, xy, bad, s, stride);
        }
    }

    // Whether every lane of the block kept in xy (one-product rows, to
    // nearest) has a double result r = x m + t that is exact (fact 2 of
    // x87_exact.h) or has no float midpoint within the bound (fact 9); NaN
    // and infinity lanes fail both.
    __attribute__((noinline)) static bool exact_or_midpoint_free(const K &c, const uint32_t *xy) {
        Block b;
        b.load_words(xy);
        b.spread();
        uint32_t lanes = 0;
        for (int v = 0; v < NV; ++v) {
            const int k = v % K::NP;
            const vd p = b.first(c, v), r = add(p, c.t[k]);
            const vd exact = and_(cmpeq(sub(r, p), c.t[k]), cmpeq(sub(r, c.t[k]), p));
            lanes |= bitmask(or_(exact, midpoint_free(r))) << (W * v);
        }
        return (lanes & kLanes) == kLanes;
    }

    __attribute__((noinline)) static void second_look(K &c, float *d, const char *s,
                                                      ptrdiff_t stride, const uint32_t *xy) {
        Block b;
        b.load_words(xy);
        b.spread();
        __m128 q[NQ];
        b.template settle_refined<true>(c, d, s, stride, q);
    }

    // Raw pairs back from the words keep() stored.
    GL_INLINE void load_words(const uint32_t *xy) {
        if constexpr (NS > 2) return Lanes::load_words(xy);
        for (int r = 0; r < NR; ++r)
            raw[r] = RP == 1 ? load_pair(reinterpret_cast<const char *>(xy + 2 * r))
                             : _mm_loadu_ps(reinterpret_cast<const float *>(xy + 4 * r));
    }

    // A block with a lane in doubt, from the pairs it kept: the exact stage
    // alone, then the second look where there is one, then each point still
    // in doubt from the exact implementation. Apart from the hot loop, which
    // keeps its vectors in registers.
    __attribute__((noinline)) static void slow(K &c, float *d, const char *s, ptrdiff_t stride,
                                               bool flagged, const uint32_t *xy) {
        Block b;
        b.load_words(xy);
        b.spread();
        ++c.second_looks;
        b.settle(c, d, s, stride, flagged, xy);
    }

    GL_INLINE void settle(K &c, float *d, const char *s, ptrdiff_t stride, bool flagged,
                          const uint32_t *xy) const {
        uint32_t bad = (1u << P) - 1u;  // a flagged block: every point
        if (!flagged) {
            __m128 q[NQ];
            uint32_t good;
            if constexpr (kCheck == Check::bound) {
                // The exact stage while it keeps deciding blocks.
                const bool useful = c.exact_looks * 4 + 8 > c.second_looks;
                const bool whole = useful && all_exact(c, q);
                c.exact_looks += whole;
                good = whole ? ~0u : useful ? refined(c, q) : refined<false>(c, q);
                store(c, d, q);
            } else {
                V r[NV];
                plain(c, q, r);
                good = ~nan_bits(q);
            }
            bad = bad_points(good);
        }
        if (bad) recompute(c, d, xy, bad, s, stride);
        if (flagged) mxcsr_set(c.mxcsr);  // clears the flags for the next block
    }
};

// Whether the source elements' bytes and the destination's share memory (a
// transform in place, say): then no block may be recomputed from the source
// after its results are stored.
GL_INLINE bool overlapping(const float *d, const char *s, int32_t stride, uint32_t n,
                           unsigned element_bytes = 8) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(s);
    const uintptr_t last = first + uintptr_t(ptrdiff_t(n - 1) * ptrdiff_t(stride));
    const uintptr_t lo = stride < 0 ? last : first, hi = (stride < 0 ? first : last) + element_bytes;
    const uintptr_t dlo = reinterpret_cast<uintptr_t>(d), dhi = dlo + 16 * uintptr_t(n);
    return lo < dhi && dlo < hi;
}

// Whether the bytes of the destination's n elements and those of the matrix
// (its sixteen floats, whichever the category reads) share memory.
GL_INLINE bool matrix_overwritten(const float *d, uint32_t n, const float *m) {
    const uintptr_t dlo = reinterpret_cast<uintptr_t>(d), dhi = dlo + 16 * uintptr_t(n);
    const uintptr_t mlo = reinterpret_cast<uintptr_t>(m), mhi = mlo + 16 * sizeof(float);
    return mlo < dhi && dlo < mhi;
}

// Blocks per reading of the MXCSR flags at 24 bits: reading them waits for
// every vector operation before it.
constexpr size_t kFlagRun = 32;

// Blocks [i, whole) with the second look at once, tried first by the exact
// stage alone where that has decided most of the blocks in doubt so far;
// stops early when the call has needed the exact implementation too often.
// Returns where it stopped. Out of line, so that its code does not crowd the
// first look's loop.
// A call that starts here with the exact stage (Call::exact_first) leaves
// once that stage has failed about one block in eight, clearing exact_first.
template <gl_matrix_category C, Mode M, int P, int NS>
__attribute__((noinline)) size_t run_sharp(Call<C, M, NS> &c, float *d, const char *s, ptrdiff_t step,
                                           size_t i, size_t whole) {
    const bool try_exact = c.exact_first || c.exact_looks * 2 > c.second_looks;
    size_t misses = 0;
    for (size_t blocks = 0; i < whole; i += P, ++blocks) {
        const bool exact =
            Block<C, M, P, NS>::run_sharp(c, d + 4 * i, s + ptrdiff_t(i) * step, step, try_exact);
        if (__builtin_expect(exact, 1)) continue;  // nothing recomputed
        if (c.exact_first && ++misses * 8 > blocks + 16) {
            c.exact_first = false;
            return i + P;
        }
        if (__builtin_expect(c.fallbacks > kSlack + i / kShare, 0)) return i + P;
    }
    return i;
}

template <gl_matrix_category C, Mode M, int NS = 2>
GL_INLINE void run_mode(float *d, const char *s, int32_t stride, uint32_t n, const float *m,
                        uint32_t csr) {
    using K = Call<C, M, NS>;
    constexpr int P = K::block_points;
    K c(m, csr);
    const ptrdiff_t step = stride;
    const size_t whole = n - n % P;
    // At 24 bits the flags are read once per run of blocks and a flagged run
    // is done again block by block, unless the source may already be
    // overwritten.
    const size_t run = M == Mode::p24 && !overlapping(d, s, stride, n, 4 * NS) ? kFlagRun * P : P;
    // A call whose blocks keep needing the second look at 64 bits takes it
    // from the start for the rest of its blocks.
    constexpr bool kSharpens = check_of<C, M, NS>() == Check::bound;
    bool sharp = kSharpens && c.exact_first;
    size_t i = 0;
    while (i < whole) {
        size_t end = i + run < whole ? i + run : whole;
        if (sharp) {
            if constexpr (kSharpens) {
                const bool first = c.exact_first;
                const size_t stop = run_sharp<C, M, P, NS>(c, d, s, step, i, whole);
                if (first && !c.exact_first) {
                    sharp = false;  // the first look from here
                    end = stop;
                } else {
                    if (stop < whole) return hand_off<C, NS>(d, s, stride, stop, n, m, csr);
                    i = whole;
                    break;
                }
            }
        } else if (run == P) {
            // The counts the choices below read change only in a block
            // that takes the second look, and the choices only grow less
            // likely as the call goes on: until such a block, the blocks
            // run on.
            const size_t looks = c.second_looks;
            for (;; i += P) {
                Block<C, M, P, NS>().template run<true>(c, d + 4 * i, s + ptrdiff_t(i) * step,
                                                        step);
                if (i + P >= whole || __builtin_expect(c.second_looks != looks, 0)) break;
            }
            end = i + P;
            // Sooner where the exact stage settles them: it costs about
            // what the first look does.
            sharp = kSharpens && c.second_looks > 8 &&
                    (c.second_looks * P * 4 > end ||
                     (c.exact_looks * 2 > c.second_looks && c.second_looks * P * 8 > end));
        } else {
            for (size_t j = i; j < end; j += P)
                Block<C, M, P, NS>().template run<false>(c, d + 4 * j, s + ptrdiff_t(j) * step, step);
            if (__builtin_expect((mxcsr_get() & (kMxcsrOverflow | kMxcsrUnderflow)) != 0, 0) &&
                !GL_TRAP(GL_SIMD_TRAP_NO_RANGE_FLAGS)) {
                mxcsr_set(csr);
                for (size_t j = i; j < end; j += P)
                    Block<C, M, P, NS>().template run<true>(c, d + 4 * j, s + ptrdiff_t(j) * step,
                                                        step);
            }
        }
        if (__builtin_expect(c.fallbacks > kSlack + i / kShare, 0)) {
            return hand_off<C, NS>(d, s, stride, end, n, m, csr);
        }
        i = end;
    }
    for (; i < n; ++i)
        Block<C, M, 1, NS>().template run<true>(c, d + 4 * i, s + ptrdiff_t(i) * step, step);
}

}  // namespace
