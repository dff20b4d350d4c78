// The portable implementation against the real x87 unit (i386 and x86-64:
// the kernels' instruction sequences run inline), every arithmetic category
// under all twelve settings, on random and crafted rows; the double path's
// filter shown to matter; the mode taken from the calling thread; and a
// hostile SSE environment, which must turn the double path off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "checked_call.h"
#include "crafted_rows.h"
#include "reference/reference_layout.h"
#include "support.h"
#include "transform/portable/portable.h"
#include "transform/portable/x87_model.h"
#include "unit_oracle.h"
#include "x87_sequences.h"

namespace {

const gl_matrix_category kArithmetic[] = {GL_MATRIX_GENERAL,   GL_MATRIX_PERSPECTIVE,
                                          GL_MATRIX_3D,        GL_MATRIX_3D_NO_ROT,
                                          GL_MATRIX_2D,        GL_MATRIX_2D_NO_ROT};

// One point and one matrix for a case: every row of the category computes
// the case.
struct Call {
    float m[16];
    float xy[2];
    Call(gl_matrix_category c, const RowCase &k) {
        reference::row_matrix(c, k.a, k.b, k.t, m);
        std::memcpy(&xy[0], &k.x, 4);
        std::memcpy(&xy[1], &k.y, 4);
    }
    // Runs the portable code; returns the number of elements the model took.
    size_t run(gl_matrix_category c, const X87Mode &md, uint32_t out[4]) const {
        gl_point_array src{nullptr, const_cast<float *>(xy), 1, 8, 2, GL_MASK_XY};
        float d[4];
        for (float &e : d) std::memcpy(&e, &kSentinel, 4);
        gl_point_array dst{nullptr, d, 0, 16, 0, 0};
        const size_t slow =
            gl_portable_transform_points2_in_mode(c, md.precision, md.rounding, &dst, m, &src);
        std::memcpy(out, d, 16);
        return slow;
    }
};

using Exact = UnitOracle;

// The exact floats for the case in category c (the sentinel where the
// category writes nothing).
void unit_floats(gl_matrix_category c, const RowCase &k, const Exact &cw, uint32_t want[4]) {
    for (int i = 0; i < 4; ++i) want[i] = kSentinel;
    switch (c) {
    case GL_MATRIX_GENERAL:
    case GL_MATRIX_3D:
    case GL_MATRIX_2D: {
        const uint32_t r = cw.row(k.x, k.a, k.y, k.b, k.t);
        const int n = c == GL_MATRIX_GENERAL ? 4 : c == GL_MATRIX_3D ? 3 : 2;
        for (int j = 0; j < n; ++j) want[j] = r;
        break;
    }
    case GL_MATRIX_PERSPECTIVE:
        want[0] = cw.product(k.x, k.a);
        want[1] = cw.product(k.y, k.b);
        want[2] = k.t;
        want[3] = 0;
        break;
    default:
        want[0] = cw.scaled(k.x, k.a, k.t);
        want[1] = cw.scaled(k.y, k.b, k.t);
        if (c == GL_MATRIX_3D_NO_ROT) want[2] = k.t;
        break;
    }
}

struct Count {
    size_t elements = 0, model = 0, mismatches = 0;
};

// Every arithmetic category under every mode (or those to nearest) for
// every case of the family.
Count compare(const RowFamily &f, bool report, bool nearest_only = false) {
    Count n;
    int reported = 0;
    for (const X87Mode &md : x87_modes()) {
        if (nearest_only && md.rounding != GL_X87_ROUND_NEAREST) continue;
        const Exact cw(md);
        for (const RowCase &k : f.cases)
            for (gl_matrix_category c : kArithmetic) {
                uint32_t want[4], got[4];
                unit_floats(c, k, cw, want);
                n.model += Call(c, k).run(c, md, got);
                ++n.elements;
                for (int i = 0; i < 4; ++i) {
                    if (got[i] == want[i]) continue;
                    ++n.mismatches;
                    if (report && reported++ < 10)
                        ADD_FAILURE() << f.name << ", " << gl_matrix_category_name(c) << ", " << md.name
                                      << ", float " << i << std::hex << ": x 0x" << k.x << " a 0x"
                                      << k.a << " y 0x" << k.y << " b 0x" << k.b << " t 0x" << k.t
                                      << ": portable 0x" << got[i] << ", unit 0x" << want[i];
                    break;
                }
            }
    }
    return n;
}

// Fewer cases where the reference is the model itself (run under an
// emulator, as a rule).
constexpr size_t kScale = X87_SEQUENCES ? 1 : 8;

std::vector<RowFamily> families() {
    std::vector<RowFamily> v;
    v.push_back(random_bit_rows(21, 20000 / kScale));
    v.push_back(random_close_rows(22, 20000 / kScale));
    for (RowFamily &f : crafted_row_families(23, 5000 / kScale)) v.push_back(std::move(f));
    return v;
}

const std::vector<RowFamily> &all_families() {
    static const std::vector<RowFamily> v = families();
    return v;
}

class PortableAgainstUnit : public testing::TestWithParam<size_t> {};

TEST_P(PortableAgainstUnit, EveryCategoryEveryMode) {
    const RowFamily &f = all_families()[GetParam()];
    const Count n = compare(f, true);
    std::printf("[ portable ] %-62s %8zu elements: %zu mismatches, model took %zu (%.4f%%)\n",
                f.name.c_str(), n.elements, n.mismatches, n.model,
                100.0 * double(n.model) / double(n.elements));
    EXPECT_EQ(n.mismatches, 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, PortableAgainstUnit,
                         testing::Range(size_t(0), all_families().size()));

// The rows' portable loop, which builds without vector code run (aarch64,
// say), where this build would take its SSE2 rows: rounding to nearest (the
// other roundings always take the loop).
class PortableLoopRows : public testing::TestWithParam<size_t> {};

TEST_P(PortableLoopRows, AgainstUnitToNearest) {
    struct Scalar {
        Scalar() { gl_portable_set_vector_rows(0); }
        ~Scalar() { gl_portable_set_vector_rows(1); }
    } scalar;
    const RowFamily &f = all_families()[GetParam()];
    const Count n = compare(f, true, true);
    EXPECT_EQ(n.mismatches, 0u) << n.elements << " elements";
}

INSTANTIATE_TEST_SUITE_P(Families, PortableLoopRows,
                         testing::Range(size_t(0), all_families().size()));

// Turns the filter off for its lifetime.
struct FilterOff {
    FilterOff() { gl_portable_set_fast_path_filter(0); }
    ~FilterOff() { gl_portable_set_fast_path_filter(1); }
};

// Without the error bound the double path's results are wrong on the crafted
// families: the tests above can see a filter that lets a wrong float through.
TEST(PortableFilter, CraftedFamiliesFailWithoutIt) {
    if (!gl_portable_double_path_available())
        GTEST_SKIP() << "this build has no double path";
    const char *must_fail[] = {"sum within 2^-64 of a float midpoint or a float",
                               "product a float plus half an ulp, tiny second product",
                               "subnormal-range midpoints",
                               "deep cancellation, t = -x*a, y*b 1 to 120 binades below",
                               "signed zeros and exact cancellation"};
    FilterOff off;
    for (const RowFamily &f : all_families()) {
        const Count n = compare(f, false);
        std::printf("[ no filter] %-62s %8zu elements: %zu mismatches\n", f.name.c_str(),
                    n.elements, n.mismatches);
        for (const char *name : must_fail) {
            if (f.name == name) {
                EXPECT_GT(n.mismatches, 0u) << name;
            }
        }
    }
}

// A caller's SSE environment that flushes subnormals, treats subnormal
// inputs as zero, rounds toward zero or traps on inexact results must not
// change a bit: the double path stands aside (and the model does no
// floating-point arithmetic at all).
#if defined(__x86_64__) || defined(__i386__) && defined(__SSE2_MATH__)
uint32_t get_mxcsr() {
    uint32_t v;
    __asm__ __volatile__("stmxcsr %0" : "=m"(v) : : "memory");
    return v;
}
void set_mxcsr(uint32_t v) { __asm__ __volatile__("ldmxcsr %0" : : "m"(v) : "memory"); }

TEST(PortableEnvironment, HostileMxcsrChangesNothing) {
    const uint32_t saved = get_mxcsr();
    const uint32_t hostile[] = {saved | 0x8040u,                  // flush to zero, DAZ
                                (saved & ~0x6000u) | 0x6000u,    // toward zero
                                saved & ~0x1000u};               // inexact unmasked
    const RowFamily &f = all_families()[2];                    // sums near midpoints
    const X87Mode md = x87_modes()[8];                         // p64_nearest
    const Exact cw(md);
    for (uint32_t env : hostile) {
        size_t mismatches = 0, changed = 0, available = 0;
        for (const RowCase &k : f.cases)
            for (gl_matrix_category c : kArithmetic) {
                uint32_t want[4], got[4];
                unit_floats(c, k, cw, want);
                const Call call(c, k);
                set_mxcsr(env);
                call.run(c, md, got);
                available += gl_portable_double_path_available();
                changed += get_mxcsr() != env;
                set_mxcsr(saved);
                mismatches += std::memcmp(got, want, 16) != 0;
            }
        EXPECT_EQ(mismatches, 0u) << std::hex << "MXCSR 0x" << env;
        EXPECT_EQ(changed, 0u);
        EXPECT_EQ(available, 0u);
    }
    EXPECT_TRUE(gl_portable_double_path_available());
}
#endif

// The public functions take their mode from the calling thread's control
// word on x86, and compute as under the default one elsewhere.
TEST(PortableMode, PublicFunctionsUseTheThreadsMode) {
    FloatSource f(5);
    std::vector<float> xy(2 * 256);
    for (float &v : xy) v = f.wide(-30, 30);
    float m[16];
    for (float &e : m) e = f.wide(-30, 30);
    SourcePoints src(xy, 8);
    for (const Kernel &k : kernels_of(GL_IMPL_PORTABLE)) {
#if GL_X87_AVAILABLE
        const std::vector<X87Mode> &modes = x87_modes();
#else
        const std::vector<X87Mode> modes = {x87_modes()[8]};
#endif
        for (const X87Mode &md : modes) {
            Destination got(src.record.count), want(src.record.count);
            {
#if GL_X87_AVAILABLE
                ScopedX87 mode(md);
#endif
                checked_call(k, &got.record, m, &src.record);
            }
            gl_portable_transform_points2_in_mode(k.category, md.precision, md.rounding,
                                                  &want.record, m, &src.record);
            EXPECT_EQ(words(got.storage), words(want.storage)) << k.name << " " << md.name;
        }
    }
}

#if GL_TRANSFORM_HAVE_X87_KERNELS
// A matrix that lies inside the destination is read where and when the
// kernel reads it: each element's stores change what later reads see.
TEST(PortableOrder, MatrixInsideTheDestinationAsTheKernelsReadIt) {
    FloatSource f(8);
    for (const Kernel &k : kernels_of(GL_IMPL_X87)) {
        for (const X87Mode &md : x87_modes()) {
            std::vector<float> xy(2 * 6);
            for (float &v : xy) v = f.wide(-4, 4);
            SourcePoints src(xy, 8);
            Destination got(8), want(8);
            for (size_t i = 0; i < 32; ++i) got.storage[i] = want.storage[i] = f.wide(-4, 4);
            // The matrix starts at float 5 of the destination: element 1 on.
            const float *m_got = &got.storage[5], *m_want = &want.storage[5];
            ScopedX87 mode(md);
            checked_call(k, &want.record, m_want, &src.record);
            checked_call(twin(k.category), &got.record, m_got, &src.record);
            EXPECT_EQ(words(got.storage), words(want.storage)) << k.name << " " << md.name;
        }
    }
}

// The points3 and points4 kernels against the x87 ones on the rows that
// stress their bound and exact stage, every category and mode: the matrix's
// columns hold one value each (m[i] = a, m[4 + i] = b, m[8 + i] = c,
// m[12 + i] = d), so that every row of the general kernel computes the case.
#define FAMILY_X87_(prefix, tag, TAG, n) prefix##tag##_raw,
TEST(PortableFamilies, AgainstTheX87KernelsOnCraftedRows) {
    gl_transform_points2_fn *const x87[2][GL_MATRIX_CATEGORY_COUNT] = {
        {GL_FOR_EACH_MATRIX_CATEGORY(FAMILY_X87_, gl_x86_transform_points3_)},
        {GL_FOR_EACH_MATRIX_CATEGORY(FAMILY_X87_, gl_x86_transform_points4_)}};
    for (const Row4Family &f : row4_families(24, 1000)) {
        size_t calls = 0, model = 0, mismatches = 0;
        for (size_t i = 0; i < f.cases.size(); i += f.cases.size() > 20000 ? 16 : 1) {
            const Row4Case &k = f.cases[i];
            float m[16], in[4];
            for (int j = 0; j < 4; ++j) {
                std::memcpy(&m[j], &k.a, 4);
                std::memcpy(&m[4 + j], &k.b, 4);
                std::memcpy(&m[8 + j], &k.c, 4);
                std::memcpy(&m[12 + j], &k.d, 4);
            }
            std::memcpy(in, &k.x, 16);
            for (unsigned family = 3; family <= 4; ++family) {
                gl_point_array src{nullptr, in, 1, int32_t(4 * family), family, 0};
                for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c)
                    for (const X87Mode &md : x87_modes()) {
                        float got[4], want[4];
                        for (int j = 0; j < 4; ++j) {
                            std::memcpy(&got[j], &kSentinel, 4);
                            std::memcpy(&want[j], &kSentinel, 4);
                        }
                        gl_point_array g{nullptr, got, 0, 16, 0, 0}, w{nullptr, want, 0, 16, 0, 0};
                        model += gl_portable_transform_family_in_mode(
                            family, gl_matrix_category(c), md.precision, md.rounding, &g, m, &src);
                        {
                            ScopedX87 mode(md);
                            checked_call(x87[family - 3][c], &w, m, &src);
                        }
                        ++calls;
                        if (md.rounding == GL_X87_ROUND_NEAREST && std::memcmp(got, want, 16) == 0) {
                            // To nearest the rows have a vector body and a
                            // portable loop: the loop too.
                            gl_portable_set_vector_rows(0);
                            gl_portable_transform_family_in_mode(family, gl_matrix_category(c),
                                                                 md.precision, md.rounding, &g, m,
                                                                 &src);
                            gl_portable_set_vector_rows(1);
                        }
                        if (std::memcmp(got, want, 16) == 0) continue;
                        if (mismatches++ < 10)
                            ADD_FAILURE() << f.name << ", points" << family << " "
                                          << gl_matrix_category_name(gl_matrix_category(c)) << " "
                                          << md.name << std::hex << ": x 0x" << k.x << " y 0x" << k.y
                                          << " z 0x" << k.z << " w 0x" << k.w << " a 0x" << k.a
                                          << " b 0x" << k.b << " c 0x" << k.c << " d 0x" << k.d
                                          << ": portable 0x" << bits_at(&got[0]) << " 0x"
                                          << bits_at(&got[1]) << " 0x" << bits_at(&got[2]) << " 0x"
                                          << bits_at(&got[3]) << ", x87 0x" << bits_at(&want[0])
                                          << " 0x" << bits_at(&want[1]) << " 0x" << bits_at(&want[2])
                                          << " 0x" << bits_at(&want[3]);
                    }
            }
        }
        std::printf("[ families ] %-62s %8zu calls: %zu on the model, %zu mismatches\n",
                    f.name.c_str(), calls, model, mismatches);
        EXPECT_EQ(mismatches, 0u) << f.name;
    }
}
#undef FAMILY_X87_
#endif

// ---------------------------------------------------------------------------
// The family rows are summed left to right, ((x a + y b) + z c) + last, as
// the unit sums them. Rows whose first two products cancel exactly, the
// rest exact in double, so that the unit's result is the float of the exact
// value (at 53 and 64 bits; in every mode where the terms are floats);
// summed from the right, the smaller terms would be rounded on the grid of
// the large products first and give another float, which a bound from the
// right sums would still accept: to nearest where that rounding crosses a
// float midpoint, under the directed roundings where it lands on a float
// that a tiny last term then moves off. The matrix's columns hold one value
// each, so that every row of a category computes the case.

// The float of an exact double value under a rounding.
uint32_t float_of(double v, gl_x87_rounding r) {
    float f = float(v);  // to nearest
    const double back = f;
    if (r == GL_X87_ROUND_DOWN && back > v) f = std::nextafter(f, -HUGE_VALF);
    if (r == GL_X87_ROUND_UP && back < v) f = std::nextafter(f, HUGE_VALF);
    if (r == GL_X87_ROUND_ZERO && std::fabs(back) > std::fabs(v)) f = std::nextafter(f, 0.0f);
    return bits_at(&f);
}

struct CancellingRow {
    const char *what;
    float x, y, z, w, a, b, c, d;
    bool wide;  // z c not a float: the unit at 24 bits rounds it
};

const CancellingRow kCancellingRows[] = {
    // x a = -y b = 2^40, whose grid in double is 2^-12.
    {"last term after the cancelling pair", 0x1p20f, -0x1p20f, 0, 0x1.3579bcp0f, 0x1p20f, 0x1p20f,
     0, 0x1.fdb976p0f, false},
    {"z term after the cancelling pair", 0x1p20f, -0x1p20f, 0x1.3579bcp0f, 0, 0x1p20f, 0x1p20f,
     0x1.fdb976p0f, 0, false},
    {"z term after the cancelling pair, negative", -0x1p20f, 0x1p20f, -0x1.3579bcp0f, 0, 0x1p20f,
     0x1p20f, 0x1.fdb976p0f, 0, false},
    // 2^60: grid 2^8.
    {"z term after a pair of 2^60", 0x1p30f, -0x1p30f, 0x1.3579bcp10f, 0, 0x1p30f, 0x1p30f,
     0x1.fdb976p10f, 0, false},
    {"last term after a pair of 2^60, negative", -0x1p30f, 0x1p30f, 0, -0x1.3579bcp10f, 0x1p30f,
     0x1p30f, 0, 0x1.fdb976p10f, false},
    // z c = 2^20 + 1 - 2^-19, rounded from the right onto the float 2^20 + 1,
    // then 2^-28 past it: the exact value stays below.
    {"z term a hair below a float, last term tiny", 0x1p20f, -0x1p20f, 0x1.00002p10f, 1, 0x1p20f,
     0x1p20f, 0x1.ffffep9f, 0x1p-28f, true},
    {"z term a hair below a float, last term tiny, negative", -0x1p20f, 0x1p20f, -0x1.00002p10f, 1,
     0x1p20f, 0x1p20f, 0x1.ffffep9f, -0x1p-28f, true},
};

TEST(PortableFamilies, RowsAreSummedLeftToRight) {
    for (const CancellingRow &k : kCancellingRows) {
        float m[16];
        for (int j = 0; j < 4; ++j) m[j] = k.a, m[4 + j] = k.b, m[8 + j] = k.c, m[12 + j] = k.d;
        const float in[4] = {k.x, k.y, k.z, k.w};
        for (unsigned family = 3; family <= 4; ++family) {
            const double last = family == 3 ? double(k.d) : double(k.w) * k.d;
            // The exact values: x a + y b is 0, the rest exact in double.
            const double three = last, four = double(k.z) * k.c + last;
            for (gl_matrix_category c : {GL_MATRIX_GENERAL, GL_MATRIX_3D, GL_MATRIX_2D})
                for (const X87Mode &md : x87_modes()) {
                    if (k.wide && c != GL_MATRIX_2D && md.precision == GL_X87_PRECISION_24) continue;
                    // x a + y b cancelling exactly is -0 rounding down, else +0.
                    const auto row = [&](double v) {
                        return v == 0 ? (md.rounding == GL_X87_ROUND_DOWN ? 0x80000000u : 0u)
                                      : float_of(v, md.rounding);
                    };
                    uint32_t want[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
                    const unsigned rows = c == GL_MATRIX_GENERAL ? 4 : c == GL_MATRIX_3D ? 3 : 2;
                    for (unsigned i = 0; i < rows; ++i) want[i] = row(c == GL_MATRIX_2D ? three : four);
                    for (unsigned i = rows; i < family; ++i) want[i] = bits_at(&in[i]);  // copied
                    for (int vector_rows : {1, 0}) {
                        uint32_t got[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
                        gl_point_array src{nullptr, const_cast<float *>(in), 1, int32_t(4 * family),
                                           family, 0};
                        gl_point_array dst{nullptr, reinterpret_cast<float *>(got), 0, 16, 0, 0};
                        gl_portable_set_vector_rows(vector_rows);
                        gl_portable_transform_family_in_mode(family, c, md.precision, md.rounding,
                                                             &dst, m, &src);
                        gl_portable_set_vector_rows(1);
                        for (int i = 0; i < 4; ++i)
                            EXPECT_EQ(got[i], want[i])
                                << k.what << ", points" << family << " " << gl_matrix_category_name(c)
                                << " " << md.name << (vector_rows ? "" : ", the loop") << ", float "
                                << i;
                    }
                }
        }
    }
}

} // namespace
