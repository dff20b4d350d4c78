// Every implementation's kernels of the points3 and points4 families, held to their
// contract as written out here: what each category writes into each float
// (a left-to-right sum of terms, a copied source float or nothing), worked
// out by a compiled long double oracle under each of the twelve x87 modes,
// and what they may read (guard pages after the last source float of an
// element, signalling NaNs in the matrix elements they must not use).
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "checked_call.h"
#include "support.h"

namespace {

// A term of a row: source float `s` times m[j], or m[j] alone (kOne).
enum Source { kX, kY, kZ, kW, kOne };
struct Term {
    Source s;
    int j;
};

// What a kernel does to one destination float.
struct Cell {
    enum Kind { kUnwritten, kCopy, kSum } kind = kUnwritten;
    Source copied = kX;        // kCopy: this source float, as a raw pattern
    std::vector<Term> terms;  // kSum: ((t0 + t1) + t2) + t3, rounded once
};

Cell sum(std::initializer_list<Term> t) { return {Cell::kSum, kX, t}; }
Cell copy(Source s) { return {Cell::kCopy, s, {}}; }

struct Points34Kernel {
    gl_implementation implementation;
    unsigned family;  // 3 or 4: the source floats read per element
    gl_matrix_category category;
    gl_transform_points2_fn *fn;
    std::string name;
    unsigned components;
    Cell cells[4];
    uint32_t reads;       // bit j: m[j] is a term of some cell
    int saved_registers;  // pushed by the i386 kernel; none on x86-64
};
void PrintTo(const Points34Kernel &k, std::ostream *os) { *os << k.name; }

// The table of the three- and four-component families. `t(i)` is the
// translation column's term: m[12 + i] for a points3 element (w = 1),
// w * m[12 + i] for points4.
Points34Kernel describe(unsigned family, gl_matrix_category c) {
    auto t = [family](int i) { return family == 4 ? Term{kW, 12 + i} : Term{kOne, 12 + i}; };
    auto row = [&](int i, bool with_z) {
        Cell r = sum({{kX, i}, {kY, 4 + i}});
        if (with_z) r.terms.push_back({kZ, 8 + i});
        r.terms.push_back(t(i));
        return r;
    };
    Points34Kernel k{};
    k.family = family;
    k.category = c;
    // i386 saves esi and edi, and ebx and ebp where copies pass through them.
    int own = 0;
    switch (c) {
    case GL_MATRIX_GENERAL:
        for (int i = 0; i < 4; ++i) k.cells[i] = row(i, true);
        break;
    case GL_MATRIX_PERSPECTIVE:
        k.cells[0] = sum({{kX, 0}, {kZ, 8}});
        k.cells[1] = sum({{kY, 5}, {kZ, 9}});
        k.cells[2] = sum({{kZ, 10}, t(2)});
        k.cells[3] = sum({{kZ, 11}});
        break;
    case GL_MATRIX_3D:
        for (int i = 0; i < 3; ++i) k.cells[i] = row(i, true);
        if (family == 4) k.cells[3] = copy(kW), own = 1;
        break;
    case GL_MATRIX_3D_NO_ROT:
        k.cells[0] = sum({{kX, 0}, t(0)});
        k.cells[1] = sum({{kY, 5}, t(1)});
        k.cells[2] = sum({{kZ, 10}, t(2)});
        if (family == 4) k.cells[3] = copy(kW), own = 1;
        break;
    case GL_MATRIX_2D:
    case GL_MATRIX_2D_NO_ROT:
        if (c == GL_MATRIX_2D) {
            k.cells[0] = row(0, false);
            k.cells[1] = row(1, false);
        } else {
            k.cells[0] = sum({{kX, 0}, t(0)});
            k.cells[1] = sum({{kY, 5}, t(1)});
        }
        k.cells[2] = copy(kZ);
        if (family == 4) k.cells[3] = copy(kW);
        own = int(family) - 2;
        break;
    case GL_MATRIX_IDENTITY:
        for (int i = 0; i < int(family); ++i) k.cells[i] = copy(Source(i));
        own = 2;
        break;
    default:
        std::abort();
    }
    k.components = 0;
    for (unsigned i = 0; i < 4; ++i)
        if (k.cells[i].kind != Cell::kUnwritten) k.components = i + 1;
    for (const Cell &cell : k.cells)
        for (const Term &term : cell.terms) k.reads |= 1u << term.j;
#if defined(__x86_64__)
    (void)own;  // the x86-64 kernels use only registers the caller does not keep
    k.saved_registers = 0;
#else
    k.saved_registers = 2 + own;
#endif
    k.name = "points" + std::to_string(family) + "_" + gl_matrix_category_name(c);
    return k;
}

// Every implementation's kernels of both families, each held to the table
// above; only the x87 kernels' saved registers are known.
#define FAMILY_POINTER_(prefix, tag, TAG, n) prefix##tag##_raw,
#define FAMILY_ROW_(arg, ID, name, prefix, folder, built, ...)                               \
    GL_IF_BUILT(built,                                                                        \
                Row{GL_IMPL_##ID,                                                             \
                    {{GL_FOR_EACH_MATRIX_CATEGORY(FAMILY_POINTER_, gl_##prefix##_transform_points3_)}, \
                     {GL_FOR_EACH_MATRIX_CATEGORY(FAMILY_POINTER_, gl_##prefix##_transform_points4_)}}}, )
const std::vector<Points34Kernel> &points34_kernels() {
    static const std::vector<Points34Kernel> table = [] {
        struct Row {
            gl_implementation implementation;
            gl_transform_points2_fn *fn[2][GL_MATRIX_CATEGORY_COUNT];
        };
        const Row rows[] = {GL_FOR_EACH_IMPLEMENTATION(FAMILY_ROW_, ~)};
        std::vector<Points34Kernel> v;
        for (const Row &r : rows) {
            if (!gl_implementation_available(r.implementation)) continue;
            for (unsigned family = 3; family <= 4; ++family)
                for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c) {
                    v.push_back(describe(family, gl_matrix_category(c)));
                    v.back().fn = r.fn[family - 3][c];
                    v.back().implementation = r.implementation;
                    v.back().name = std::string(gl_implementation_name(r.implementation)) + "_" +
                                    v.back().name;
                    if (r.implementation != GL_IMPL_X87) v.back().saved_registers = kUncheckedDepth;
                }
        }
        return v;
    }();
    return table;
}
#undef FAMILY_POINTER_
#undef FAMILY_ROW_

// The oracle: each product and each sum a separate long double operation on
// the x87 unit (volatile, so that the compiler can neither regroup nor keep
// anything at another precision), under the control word in force, and one
// rounding to float at the end.
long double term_value(const Term &t, const volatile float *p, const volatile float *m) {
    volatile long double b = m[t.j];
    if (t.s == kOne) return b;
    volatile long double a = p[t.s];
    volatile long double product = a * b;
    return product;
}

uint32_t cell_value(const Cell &cell, const float *p, const float *m) {
    if (cell.kind == Cell::kCopy) return bits_at(&p[cell.copied]);
    volatile long double acc = term_value(cell.terms[0], p, m);
    for (size_t i = 1; i < cell.terms.size(); ++i) {
        volatile long double next = term_value(cell.terms[i], p, m);
        acc = acc + next;
    }
    volatile float rounded = static_cast<float>(acc);
    return bits_at(const_cast<const float *>(&rounded));
}

// The destination words the kernel must leave, element after element, for
// sources `points` (4 words each, the unread ones ignored), over a
// destination that held `before` everywhere.
std::vector<uint32_t> expected(const Points34Kernel &k, const std::vector<uint32_t> &points,
                               const float *m, uint32_t before = kSentinel) {
    std::vector<uint32_t> out(points.size(), before);
    for (size_t e = 0; e < points.size() / 4; ++e) {
        float p[4];
        std::memcpy(p, &points[4 * e], 16);
        for (unsigned i = 0; i < 4; ++i)
            if (k.cells[i].kind != Cell::kUnwritten) out[4 * e + i] = cell_value(k.cells[i], p, m);
    }
    return out;
}

// Matrix elements the kernel must not use hold a signalling NaN, which a
// product or sum would turn up as a NaN.
void poison_unread(const Points34Kernel &k, float *m) {
    for (int j = 0; j < 16; ++j)
        if (!(k.reads & (1u << j))) std::memcpy(&m[j], &kSignallingNaN, 4);
}

// `points` (4 words each, of which the family's first are stored) as source
// elements `stride` bytes apart, any stride, with `filler` elsewhere.
struct Elements {
    std::vector<uint32_t> storage;
    gl_point_array record{};
    Elements(const std::vector<uint32_t> &points, unsigned family, int32_t stride,
             uint32_t filler = kSentinel) {
        const size_t n = points.size() / 4;
        const size_t step = size_t(stride < 0 ? -stride : stride) / 4;
        storage.assign((n ? n - 1 : 0) * step + 4, filler);
        uint32_t *first = stride < 0 ? &storage[(n ? n - 1 : 0) * step] : storage.data();
        for (size_t e = 0; e < n; ++e)
            std::memcpy(first + ptrdiff_t(e) * (stride / 4), &points[4 * e], 4 * family);
        record = {nullptr, reinterpret_cast<float *>(first), uint32_t(n), stride, family, 0};
    }
};

uint32_t quiet_nan(uint32_t payload, bool negative) {
    return (negative ? 0xFFC00000u : 0x7FC00000u) | (payload & 0x3FFFFFu);
}
uint32_t signalling_nan(uint32_t payload, bool negative) {
    return (negative ? 0xFF800000u : 0x7F800000u) | ((payload & 0x3FFFFFu) | 1u);
}

// One source point and one value per matrix column for every row:
// m[i] = a, m[4 + i] = b, m[8 + i] = c, m[12 + i] = d.
struct CraftedRow {
    uint32_t x, y, z, w, a, b, c, d;
};

std::vector<CraftedRow> crafted_rows() {
    const uint32_t one = bits(1.0f), zero = 0, minus_zero = 0x80000000u, inf = 0x7F800000u,
                   minus_inf = 0xFF800000u;
    std::vector<CraftedRow> rows = {
        // Midpoints: 1 + 2^-24 lies halfway between two floats; a z term of
        // +-2^-50 decides it, or a translation of 2^-60 (w = 1 or w = 2^-60).
        {one, bits(0x1p-24f), bits(0x1p-50f), one, one, one, one, zero},
        {one, bits(0x1p-24f), bits(-0x1p-50f), one, one, one, one, zero},
        {one, bits(0x1p-24f), zero, one, one, one, one, bits(0x1p-60f)},
        {one, bits(0x1p-24f), zero, bits(0x1p-60f), one, one, one, one},
        {bits(3.0f), bits(0x1p-23f), bits(-0x1p-23f), one, one, one, bits(0x1.8p0f), zero},
        // Cancellation over three products: (2^24 - 1)^2 - 2^48 + 2^25 = 1,
        // exact at 53 and 64 bits and not at 24.
        {bits(16777215.0f), bits(-16777216.0f), bits(33554432.0f), bits(0x1p-30f),
         bits(16777215.0f), bits(16777216.0f), one, one},
        {bits(16777215.0f), bits(-16777216.0f), bits(33554431.0f), one, bits(16777215.0f),
         bits(16777216.0f), one, bits(0x1p-40f)},
        // Exact cancellation to a zero whose sign the rounding decides.
        {bits(3.0f), bits(-5.0f), minus_zero, minus_zero, bits(5.0f), bits(3.0f), one, one},
        {bits(3.0f), bits(5.0f), bits(-30.0f), one, bits(5.0f), bits(3.0f), bits(1.0f), zero},
        // Signed zeros everywhere.
        {minus_zero, zero, minus_zero, minus_zero, bits(5.0f), minus_zero, minus_zero, minus_zero},
        {minus_zero, minus_zero, minus_zero, zero, minus_zero, minus_zero, minus_zero, minus_zero},
        // Products beyond float's range that cancel back into it, and ones
        // that stay there: the store overflows or not by the rounding.
        {bits(0x1.8p127f), bits(-0x1.8p127f), one, one, bits(0x1p127f), bits(0x1p127f), one, one},
        {bits(0x1.8p127f), bits(0x1.8p127f), one, one, bits(0x1p127f), bits(0x1p127f), one, one},
        // Subnormal results.
        {bits(0x1p-100f), bits(0x1.8p-100f), bits(-0x1p-101f), one, bits(0x1p-40f),
         bits(0x1p-45f), bits(0x1p-40f), zero},
        // Just below 2^-126, where floats are 2^-149 apart: x a is the float
        // midpoint 0xC00001 2^-150 (x = 0xC00001 2^-20, a = 2^-130) and w d =
        // +-2^-185 moves it by less than half the double's last place, so
        // the double sum lands on the midpoint and rounds to even, while the
        // unit's 64-bit sum keeps the hair (the points4 rows of one sum of
        // two products; with w = 1, a sum of a product and a translation).
        {bits(0xC00001p-20f), bits(0xC00001p-20f), bits(0xC00001p-20f), bits(0x1p-60f),
         bits(0x1p-130f), bits(0x1p-130f), bits(0x1p-130f), bits(0x1p-125f)},
        {bits(0xC00001p-20f), bits(0xC00001p-20f), bits(0xC00001p-20f), bits(0x1p-60f),
         bits(0x1p-130f), bits(0x1p-130f), bits(0x1p-130f), bits(-0x1p-125f)},
        // Infinities: times zero, against each other, in the matrix.
        {inf, one, one, one, zero, one, one, one},
        {inf, minus_inf, one, one, one, one, one, one},
        {one, one, inf, one, one, one, bits(-1.0f), minus_inf},
        {one, one, one, inf, one, one, one, zero},
        {one, one, one, one, inf, minus_inf, one, one},
        {one, one, minus_inf, inf, one, one, one, one},
    };
    // A signalling NaN alone in the matrix (its factor and the sum it joins
    // finite: which NaN wins against another depends on the operand order).
    for (int at = 0; at < 4; ++at) {
        CraftedRow r{bits(2.0f), bits(3.0f), bits(5.0f), bits(7.0f), one, one, one, one};
        (&r.a)[at] = signalling_nan(0x1234u + at, at % 2);
        rows.push_back(r);
    }
    // NaN pairs and triples over the eight places, each NaN with a payload
    // of its own; signalling ones in the source (loaded quiet, whichever
    // operand order), quiet ones in the matrix.
    uint32_t payload = 0x100;
    for (unsigned set = 0; set < 256; ++set) {
        const int n = __builtin_popcount(set);
        if (n != 2 && n != 3) continue;
        CraftedRow r{bits(2.0f), bits(-3.0f), bits(5.0f), bits(0.5f),
                     bits(1.5f), bits(-2.5f), bits(0.75f), bits(4.0f)};
        uint32_t *places = &r.x;
        for (int at = 0; at < 8; ++at) {
            if (!(set & (1u << at))) continue;
            payload += 0x1111;
            places[at] = at < 4 ? signalling_nan(payload, (payload >> 8) & 1)
                                : quiet_nan(payload, (payload >> 9) & 1);
        }
        rows.push_back(r);
    }
    return rows;
}

class Points34 : public testing::TestWithParam<Points34Kernel> {
protected:
    const Points34Kernel &k() const { return GetParam(); }

    // A random matrix, its unread elements poisoned, and `n` random points.
    std::vector<uint32_t> random_inputs(uint32_t seed, float *m, size_t n) const {
        FloatSource f(seed);
        for (int j = 0; j < 16; ++j) m[j] = f.wide(-10, 10);
        poison_unread(k(), m);
        std::vector<uint32_t> points(4 * n);
        for (uint32_t &p : points) p = bits(f.wide(-10, 10));
        return points;
    }

    // Runs the kernel over `points` placed as packed source elements that
    // end at an inaccessible page, into a destination that ends at one too,
    // with the matrix at the end of a page of its own; checks every word.
    void run_guarded(const std::vector<uint32_t> &points, const float *matrix,
                     const std::string &what) {
        const size_t n = points.size() / 4;
        GuardedBuffer src_mem(4 * k().family * n), dst_mem(16 * n), m_mem(64);
        for (size_t e = 0; e < n; ++e)
            std::memcpy(src_mem.data() + 4 * k().family * e, &points[4 * e], 4 * k().family);
        for (size_t i = 0; i < 4 * n; ++i) std::memcpy(dst_mem.data() + 4 * i, &kSentinel, 4);
        std::memcpy(m_mem.data(), matrix, 64);
        gl_point_array src{nullptr, src_mem.floats(), uint32_t(n), int32_t(4 * k().family),
                           k().family, 0};
        gl_point_array dst{nullptr, dst_mem.floats(), 0, 16, 0, 0x20};
        checked_call(k().fn, &dst, m_mem.floats(), &src, k().saved_registers);
        EXPECT_EQ(dst.count, n);
        EXPECT_EQ(dst.components, k().components);
        EXPECT_EQ(dst.flags, 0x20u | GL_COMPONENT_MASK(k().components));
        const std::vector<uint32_t> want = expected(k(), points, matrix);
        for (size_t i = 0; i < 4 * n; ++i)
            ASSERT_EQ(bits_at(dst_mem.data() + 4 * i), want[i])
                << what << ": element " << i / 4 << " float " << i % 4 << std::hex
                << " source 0x" << points[i / 4 * 4] << " 0x" << points[i / 4 * 4 + 1] << " 0x"
                << points[i / 4 * 4 + 2] << " 0x" << points[i / 4 * 4 + 3];
    }
};

TEST_P(Points34, RandomPointsAndMatricesInEveryMode) {
    FloatSource f(1000 + 16 * k().family + k().category);
    for (const X87Mode &mode : x87_modes()) {
        ScopedX87 x87(mode);
        for (int trial = 0; trial < 4; ++trial) {
            float m[16];
            // Wide exponents round at every step; tame values sum exactly and
            // cancel to zeros of either sign.
            for (float &e : m) e = trial % 2 ? f.tame() : f.wide(-30, 30);
            poison_unread(k(), m);
            std::vector<uint32_t> points(4 * 48);
            for (uint32_t &p : points) p = bits(trial % 2 ? f.tame() : f.wide(-30, 30));
            run_guarded(points, m, std::string(mode.name) + " trial " + std::to_string(trial));
        }
    }
}

TEST_P(Points34, CraftedRowsInEveryMode) {
    for (const X87Mode &mode : x87_modes()) {
        ScopedX87 x87(mode);
        for (const CraftedRow &r : crafted_rows()) {
            float m[16];
            for (int i = 0; i < 4; ++i) {
                std::memcpy(&m[i], &r.a, 4);
                std::memcpy(&m[4 + i], &r.b, 4);
                std::memcpy(&m[8 + i], &r.c, 4);
                std::memcpy(&m[12 + i], &r.d, 4);
            }
            poison_unread(k(), m);
            run_guarded({r.x, r.y, r.z, r.w}, m, mode.name);
        }
    }
}

// Strides that overlap, repeat, skip and walk backwards.
TEST_P(Points34, AnySourceStride) {
    float m[16];
    const std::vector<uint32_t> points = random_inputs(77, m, 9);
    for (int32_t stride : {0, 12, 16, 20, 36, -12, -20}) {
        SCOPED_TRACE("stride " + std::to_string(stride));
        Elements src(points, k().family, stride, 0x7FA5A5A5u);
        // What the walk reads: element e at elements + e * stride.
        std::vector<uint32_t> seen(points.size());
        for (size_t e = 0; e < points.size() / 4; ++e)
            std::memcpy(&seen[4 * e],
                        reinterpret_cast<const unsigned char *>(src.record.elements) +
                            ptrdiff_t(e) * stride,
                        4 * k().family);
        Destination dst(points.size() / 4);
        checked_call(k().fn, &dst.record, m, &src.record, k().saved_registers);
        std::vector<uint32_t> got = words(dst.storage);
        got.resize(points.size());
        EXPECT_EQ(got, expected(k(), seen, m));
    }
}

TEST_P(Points34, InPlaceWithStride16) {
    float m[16];
    std::vector<uint32_t> buffer = random_inputs(5, m, 7);
    const std::vector<uint32_t> want = expected(k(), buffer, m, 0);
    // Unwritten floats keep what the element held.
    std::vector<uint32_t> keep = buffer;
    for (size_t i = 0; i < keep.size(); ++i)
        if (k().cells[i % 4].kind != Cell::kUnwritten) keep[i] = want[i];
    gl_point_array same{nullptr, reinterpret_cast<float *>(buffer.data()), 7, 16, k().family, 0};
    checked_call(k().fn, &same, m, &same, k().saved_registers);
    EXPECT_EQ(buffer, keep);
    EXPECT_EQ(same.count, 7u);
    EXPECT_EQ(same.components, k().components);
}

// An empty source sets the header, as every kernel's frame does, and
// reaches for no element and no matrix float.
TEST_P(Points34, EmptySourceSetsTheHeaderOnly) {
    float *nowhere = static_cast<float *>(const_cast<void *>(inaccessible_page()));
    gl_point_array src{nullptr, nowhere, 0, 16, k().family, 0};
    gl_point_array dst{nullptr, nowhere, 7, 16, 2, 0x30};
    checked_call(k().fn, &dst, nowhere, &src, k().saved_registers);
    EXPECT_EQ(dst.count, 0u);
    EXPECT_EQ(dst.components, k().components);
    EXPECT_EQ(dst.flags, 0x30u | GL_COMPONENT_MASK(k().components));
    EXPECT_EQ(dst.elements, nowhere);
}

INSTANTIATE_TEST_SUITE_P(Families, Points34, testing::ValuesIn(points34_kernels()),
                         [](const auto &info) { return info.param.name; });

// The specialised kernels of each family give its general kernel's floats
// for a matrix meeting their condition, with the third column in it now.
TEST(Points34Categories, MatchTheGeneralKernelForMatricesOfTheirCategory) {
    struct Condition34 {
        gl_matrix_category category;
        std::vector<int> zero, one;
    };
    const std::vector<int> d3 = {3, 7, 11};
    auto with = [](std::vector<int> a, std::initializer_list<int> b) {
        a.insert(a.end(), b);
        return a;
    };
    const Condition34 conditions[] = {
        {GL_MATRIX_PERSPECTIVE, {1, 2, 3, 4, 6, 7, 12, 13, 15}, {}},
        {GL_MATRIX_3D, d3, {15}},
        {GL_MATRIX_3D_NO_ROT, with(d3, {1, 2, 4, 6, 8, 9}), {15}},
        {GL_MATRIX_2D, with(d3, {2, 6, 8, 9, 14}), {15, 10}},
        {GL_MATRIX_2D_NO_ROT, with(d3, {2, 6, 8, 9, 14, 1, 4}), {15, 10}},
        {GL_MATRIX_IDENTITY, with(d3, {2, 6, 8, 9, 14, 1, 4, 12, 13}), {15, 10, 0, 5}},
    };
    FloatSource f(99);
    for (const Points34Kernel &k : points34_kernels()) {
        if (k.category == GL_MATRIX_GENERAL) continue;
        const Points34Kernel *general = nullptr;
        for (const Points34Kernel &g : points34_kernels())
            if (g.implementation == k.implementation && g.family == k.family &&
                g.category == GL_MATRIX_GENERAL)
                general = &g;
        const Condition34 *cond = nullptr;
        for (const Condition34 &c : conditions)
            if (c.category == k.category) cond = &c;
        for (const X87Mode &mode : x87_modes()) {
            ScopedX87 x87(mode);
            float m[16];
            for (float &e : m) e = f.wide(-20, 20);
            for (int i : cond->zero) m[i] = f.word() % 2 ? -0.0f : 0.0f;
            for (int i : cond->one) m[i] = 1.0f;
            std::vector<uint32_t> points(4 * 16);
            for (uint32_t &p : points) p = bits(f.wide(-20, 20));
            Elements src(points, k.family, 16);
            Destination got(16), want(16);
            checked_call(k.fn, &got.record, m, &src.record, k.saved_registers);
            checked_call(general->fn, &want.record, m, &src.record, general->saved_registers);
            for (size_t e = 0; e < 16; ++e)
                for (unsigned i = 0; i < k.components; ++i)
                    ASSERT_TRUE(got.storage[4 * e + i] == want.storage[4 * e + i])
                        << k.name << " " << mode.name << " element " << e << " float " << i;
        }
    }
}

// With the destination's elements where the source's are, identity updates
// the header and reaches for nothing: elements and matrix are inaccessible.
TEST(Points34Categories, IdentityInPlaceMovesNothing) {
    float *nowhere = static_cast<float *>(const_cast<void *>(inaccessible_page()));
    for (const Points34Kernel &k : points34_kernels()) {
        if (k.category != GL_MATRIX_IDENTITY) continue;
        for (int32_t stride : {16, 12, 0}) {
            gl_point_array src{nullptr, nowhere, 5, stride, k.family, 0};
            gl_point_array dst{nullptr, nowhere, 0, 16, 0, 0x40};
            checked_call(k.fn, &dst, nowhere, &src, k.saved_registers);
            EXPECT_EQ(dst.count, 5u);
            EXPECT_EQ(dst.components, k.family);
            EXPECT_EQ(dst.flags, 0x40u | GL_COMPONENT_MASK(k.family));
        }
    }
}

// A matrix inside the destination's written range: each element's stores
// change what the next reads of the matrix see, and the points3 full rows
// (general, 3d, 2d) add each row's translation only after the stores of the
// rows above it. Every implementation gives the x87 kernels' bits there.
TEST(Points34Categories, MatrixInsideTheDestinationGivesTheX87Bits) {
    auto x87_twin = [](const Points34Kernel &k) -> const Points34Kernel & {
        for (const Points34Kernel &g : points34_kernels())
            if (g.implementation == GL_IMPL_X87 && g.family == k.family && g.category == k.category)
                return g;
        std::abort();
    };
    FloatSource f(314);
    size_t compared = 0, moved = 0;
    for (const Points34Kernel &k : points34_kernels()) {
        const Points34Kernel &x87 = x87_twin(k);
        for (const X87Mode &mode : x87_modes()) {
            // Tame values: the rows' results are exact, so a matrix element
            // read before or after a store shows in the bits.
            std::vector<uint32_t> points(4 * 6);
            for (uint32_t &p : points) p = bits(f.tame());
            Elements src(points, k.family, int32_t(4 * k.family));
            Destination got(8), want(8), apart(8);
            for (size_t i = 0; i < 32; ++i)
                got.storage[i] = want.storage[i] = apart.storage[i] = f.tame();
            // The matrix is floats 5 to 20 of the destination: elements 1 to 5.
            float m_apart[16];
            std::memcpy(m_apart, &apart.storage[5], 64);
            ScopedX87 x87_mode(mode);
            checked_call(x87.fn, &want.record, &want.storage[5], &src.record, x87.saved_registers);
            checked_call(k.fn, &got.record, &got.storage[5], &src.record, k.saved_registers);
            checked_call(x87.fn, &apart.record, m_apart, &src.record, x87.saved_registers);
            ASSERT_EQ(words(got.storage), words(want.storage)) << k.name << " " << mode.name;
            ++compared;
            moved += words(want.storage) != words(apart.storage);
        }
    }
    // The layout matters: the matrix in the destination changes the results.
    EXPECT_GT(moved, compared / 2);
}

} // namespace
