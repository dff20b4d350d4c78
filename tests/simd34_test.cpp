// The vector kernels of the points3 and points4 families against the x87
// family kernels (the portable ones where the build has none), bit for bit,
// under all twelve precision and rounding settings: random and crafted rows,
// the structured data callers pass, every stride, in place, and the calls
// handed to the exact implementation whole. The test-only builds show that
// the comparison is of two different things: structured data is computed by
// the vector arithmetic (the fallback counter), and each planted fault is
// seen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "checked_call.h"
#include "support.h"
#include "transform/simd/simd_traps.h"

namespace {

// ---------------------------------------------------------------------------
// The kernels under test.

#if GL_TRANSFORM_HAVE_X87_KERNELS
#define REFERENCE_PREFIX_ x86
#else
#define REFERENCE_PREFIX_ portable
#endif
#define GLUE_(a, b, c, d) a##b##c##d
#define FAMILY_FN_(prefix, family, tag) GLUE_(gl_, prefix, _transform_points##family##_, tag##_raw)

struct FamilyKernel {
    std::string name;  // "avx2_points3_general"
    gl_implementation isa;
    unsigned family;
    gl_matrix_category category;
    gl_transform_points2_fn *shipped, *counted, *contract, *reference;
};
void PrintTo(const FamilyKernel &k, std::ostream *os) { *os << k.name; }

// One vector implementation's seven kernels of a family, and those of its
// test-only builds (the contracting one is AVX2's alone).
#define ROW_(prefix, tag, TAG, n)                                                            \
    {FAMILY_FN_(prefix, 3, tag), FAMILY_FN_(prefix##_traps, 3, tag),                         \
     FAMILY_FN_(avx2_contract, 3, tag), FAMILY_FN_(REFERENCE_PREFIX_, 3, tag)},              \
        {FAMILY_FN_(prefix, 4, tag), FAMILY_FN_(prefix##_traps, 4, tag),                     \
         FAMILY_FN_(avx2_contract, 4, tag), FAMILY_FN_(REFERENCE_PREFIX_, 4, tag)},
#define ISA_(arg, ID, name, prefix, folder, built, ...) \
    GL_IF_VECTOR(folder, GL_IF_BUILT(built, {GL_IMPL_##ID, {GL_FOR_EACH_MATRIX_CATEGORY(ROW_, prefix)}}, ))

std::vector<FamilyKernel> family_kernels() {
    struct Fns {
        gl_transform_points2_fn *shipped, *counted, *contract, *reference;
    };
    struct Isa {
        gl_implementation id;
        Fns fns[2 * GL_MATRIX_CATEGORY_COUNT];  // category by category, points3 then points4
    };
    const Isa isas[] = {GL_FOR_EACH_IMPLEMENTATION(ISA_, ~)};
    std::vector<FamilyKernel> v;
    for (const Isa &isa : isas)
        for (unsigned family = 3; family <= 4; ++family)
            for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c) {
                const Fns &f = isa.fns[2 * c + (family - 3)];
                v.push_back({std::string(gl_implementation_name(isa.id)) + "_points" +
                                 std::to_string(family) + "_" +
                                 gl_matrix_category_name(gl_matrix_category(c)),
                             isa.id, family, gl_matrix_category(c), f.shipped, f.counted,
                             isa.id == GL_IMPL_AVX2 ? f.contract : nullptr, f.reference});
            }
    return v;
}
#undef ISA_
#undef ROW_

// ---------------------------------------------------------------------------
// Calls, and their comparison.

// A caller's MXCSR with the inexact flag raised, which must come back so.
constexpr uint32_t kCallerMxcsr = 0x1F80u | 0x20u;
// A hostile one: flush to zero, denormals are zero, toward zero, overflow
// unmasked, divide-by-zero raised.
constexpr uint32_t kHostileMxcsr = (0x1F80u & ~0x0400u) | 0x6000u | 0x8040u | 0x04u;

// One call's inputs: the matrix, and the points, four words each (the
// family's first of them stored).
struct Case {
    float m[16];
    std::vector<uint32_t> points;
};

// Source elements `stride` bytes apart (any sign, 0 too) holding each
// point's first `family` words, `filler` between them.
struct Source {
    std::vector<uint32_t> storage;
    gl_point_array record{};
    Source(const std::vector<uint32_t> &points, unsigned family, int32_t stride) {
        const size_t n = points.size() / 4, step = size_t(stride < 0 ? -stride : stride) / 4;
        storage.assign((n ? n - 1 : 0) * step + 4, kSentinel);
        uint32_t *first = stride < 0 ? &storage[(n ? n - 1 : 0) * step] : storage.data();
        for (size_t e = 0; e < n; ++e)
            std::memcpy(first + ptrdiff_t(e) * (stride / 4), &points[4 * e], 4 * family);
        record = {nullptr, reinterpret_cast<float *>(first), uint32_t(n), stride, family, 0};
    }
};

// Every destination word and the header of one call.
std::vector<uint32_t> run(gl_transform_points2_fn *fn, const Case &c, unsigned family,
                          int32_t stride, uint32_t mxcsr = kCallerMxcsr) {
    Source src(c.points, family, stride);
    std::vector<uint32_t> out(c.points.size() + 4, kSentinel);
    gl_point_array dst{nullptr, reinterpret_cast<float *>(out.data()), 0, 16, 0, 0x30};
    CallerState caller;
    caller.set_mxcsr = true;
    caller.mxcsr = mxcsr;
    checked_call(caller, fn, &dst, c.m, &src.record);
    out.push_back(dst.count);
    out.push_back(dst.components);
    out.push_back(dst.flags);
    return out;
}

// The differing words of `fn` and the reference on one call; reports the
// first few.
size_t compare(const FamilyKernel &k, gl_transform_points2_fn *fn, const Case &c, int32_t stride,
               bool report = true, uint32_t mxcsr = kCallerMxcsr) {
    const std::vector<uint32_t> got = run(fn, c, k.family, stride, mxcsr),
                                want = run(k.reference, c, k.family, stride);
    size_t differ = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] == want[i]) continue;
        if (report && ++differ <= 4) {
            const size_t e = stride ? i / 4 : 0;
            const uint32_t *p = e < c.points.size() / 4 ? &c.points[4 * e] : nullptr;
            ADD_FAILURE() << k.name << ", stride " << stride << ": word " << i << std::hex
                          << " 0x" << got[i] << ", reference 0x" << want[i] << " for point 0x"
                          << (p ? p[0] : 0) << " 0x" << (p ? p[1] : 0) << " 0x" << (p ? p[2] : 0)
                          << " 0x" << (p ? p[3] : 0);
        } else if (!report) {
            ++differ;
        }
    }
    return differ;
}

// ---------------------------------------------------------------------------
// Inputs.

uint32_t quiet_nan(uint32_t payload) { return 0x7FC00000u | (payload & 0x803FFFFFu); }
uint32_t signalling_nan(uint32_t payload) { return 0x7F800001u | (payload & 0x803FFFFEu); }

Case random_case(FloatSource &f, size_t n, int lo = -10, int hi = 10) {
    Case c;
    for (float &e : c.m) e = f.wide(lo, hi);
    c.points.resize(4 * n);
    for (uint32_t &p : c.points) p = bits(f.wide(lo, hi));
    return c;
}

// Rows that decide a bit far below the float: one point and each row's
// four matrix elements (m[i], m[4 + i], m[8 + i], m[12 + i]) alike.
struct Row {
    uint32_t x, y, z, w, a, b, c, d;
};

std::vector<Row> crafted_rows(FloatSource &f) {
    const uint32_t one = bits(1.0f), zero = 0, minus_zero = 0x80000000u;
    std::vector<Row> rows = {
        // Cancellation over three products: (2^24 - 1)^2 - 2^48 + 2^25 - ... = a few units.
        {bits(16777215.0f), bits(-16777216.0f), bits(33554431.0f), bits(0x1p-30f),
         bits(16777215.0f), bits(16777216.0f), one, one},
        {bits(16777215.0f), bits(16777215.0f), bits(-16777216.0f), one, bits(16777217.0f),
         bits(-16777215.0f), bits(16777215.0f), bits(0x1p-40f)},
        // Exact zeros whose sign the rounding decides, and signed zeros alone.
        {bits(3.0f), bits(-5.0f), minus_zero, minus_zero, bits(5.0f), bits(3.0f), one, one},
        {minus_zero, zero, minus_zero, minus_zero, bits(5.0f), minus_zero, minus_zero, minus_zero},
        {minus_zero, minus_zero, minus_zero, zero, minus_zero, minus_zero, minus_zero, minus_zero},
        {bits(2.0f), bits(-2.0f), bits(4.0f), bits(-4.0f), one, one, minus_zero, minus_zero},
    };
    // Float midpoints: an integer of 24 bits plus a half, off the tie by a
    // z term and a w term of random size, down to far below 64 bits.
    for (int k = 0; k < 48; ++k) {
        const float big = float((f.word() % (1u << 23)) | (1u << 23));
        const float half = (f.word() & 1) ? 0.5f : -0.5f;
        const float tiny = std::ldexp(f.word() & 1 ? 1.0f : -1.0f, -int(f.word() % 70));
        const float tinier = k % 3 ? 0.0f : std::ldexp(1.0f, -int(f.word() % 90));
        rows.push_back({bits(big), bits(half), bits(tiny), bits(tinier), one, one, one, one});
    }
    // A first sum inexact in double that the rest cancels: 1 + y·b with y·b
    // of 48 bits, 2^-42 to 2^-33, then - 1 and + 0. The double result keeps
    // y·b to 2^-52 (17 bits, its own float); the unit's keeps it to 2^-63,
    // whose float is y·b's to 24 bits. Only a bound that scales with the
    // first sum, not with the result, leaves them in doubt.
    for (int k = 0; k < 16; ++k) {
        const float y =
            std::ldexp(float((f.word() % (1u << 23)) | (1u << 23)), -40 - int(f.word() % 8));
        const float b = std::ldexp(float((f.word() % (1u << 23)) | (1u << 23) | 1u), -41);
        rows.push_back({one, bits(k % 2 ? -y : y), one, one, one, bits(b), bits(-1.0f), zero});
    }
    // NaN pairs and triples over the eight places, each with its own
    // payload: signalling in the source, quiet in the matrix.
    uint32_t payload = 0x100;
    for (unsigned set = 0; set < 256; ++set) {
        const int n = __builtin_popcount(set);
        if (n != 2 && n != 3) continue;
        Row r{bits(2.0f), bits(-3.0f), bits(5.0f), bits(0.5f),
              bits(1.5f), bits(-2.5f), bits(0.75f), bits(4.0f)};
        uint32_t *places = &r.x;
        for (int at = 0; at < 8; ++at)
            if (set & (1u << at))
                payload += 0x80001111u, places[at] = at < 4 ? signalling_nan(payload) : quiet_nan(payload);
        rows.push_back(r);
    }
    return rows;
}

// A crafted row in every other element of 13, random points between (so
// that single elements are recomputed amid vector blocks).
Case row_case(const Row &r, FloatSource &f) {
    Case c;
    for (int i = 0; i < 4; ++i) {
        std::memcpy(&c.m[i], &r.a, 4);
        std::memcpy(&c.m[4 + i], &r.b, 4);
        std::memcpy(&c.m[8 + i], &r.c, 4);
        std::memcpy(&c.m[12 + i], &r.d, 4);
    }
    for (int e = 0; e < 13; ++e)
        for (int i = 0; i < 4; ++i) c.points.push_back(e % 2 ? bits(f.wide(-8, 8)) : (&r.x)[i]);
    return c;
}

// The data callers pass: a viewport with depth over NDC points, a
// perspective model-view-projection over integer pixels and over NDC
// points, the same with the rounding residue a camera aimed at the origin
// leaves in a translation (exact ties pushed off their midpoint by far less
// than a double's step: only the exact stage's two-sum sees it), power-of-two
// scales with integer shifts over pixels.
enum class Structured { viewport_ndc, mvp_pixels, mvp_ndc, mvp_residue_pixels, scale_pixels };
constexpr Structured kStructured[] = {Structured::viewport_ndc, Structured::mvp_pixels,
                                      Structured::mvp_ndc, Structured::mvp_residue_pixels,
                                      Structured::scale_pixels};
constexpr const char *kStructuredNames[] = {"viewport_ndc", "mvp_pixels", "mvp_ndc",
                                            "mvp_residue_pixels", "scale_pixels"};

Case structured_case(Structured kind, FloatSource &f, size_t n) {
    Case c;
    const float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(c.m, id, sizeof id);
    const bool pixels = kind == Structured::mvp_pixels || kind == Structured::mvp_residue_pixels ||
                        kind == Structured::scale_pixels;
    switch (kind) {
    case Structured::viewport_ndc:  // 1920 x 1080, depth to [0, 1]
        c.m[0] = 960, c.m[5] = -540, c.m[10] = 0.5f, c.m[12] = 960, c.m[13] = 540, c.m[14] = 0.5f;
        break;
    case Structured::mvp_pixels:
    case Structured::mvp_ndc:
    case Structured::mvp_residue_pixels: {
        // A 60-degree projection (aspect 16:9, near 0.1, far 100) times a
        // camera turned 30 degrees about y and moved back.
        const float f1 = 1.7320508f, a = 16.0f / 9, zn = 0.1f, zf = 100;
        const float cs = 0.8660254f, sn = 0.5f;
        const float p[16] = {f1 / a, 0, 0, 0, 0, f1, 0, 0, 0, 0, (zf + zn) / (zn - zf), -1,
                             0, 0, 2 * zf * zn / (zn - zf), 0};
        const float v[16] = {cs, 0, -sn, 0, 0, 1, 0, 0, sn, 0, cs, 0, -3, -2, -10, 1};
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row) {
                float s = 0;
                for (int k = 0; k < 4; ++k) s += p[4 * k + row] * v[4 * col + k];
                c.m[4 * col + row] = s;
            }
        if (kind == Structured::mvp_residue_pixels) c.m[12] = -0x1.f2d4a4p-52f;
        break;
    }
    case Structured::scale_pixels:
        c.m[0] = 2, c.m[5] = 0.5f, c.m[10] = 4, c.m[12] = 37, c.m[13] = -120, c.m[14] = 3;
        break;
    }
    for (size_t e = 0; e < n; ++e) {
        float p[4];
        for (int i = 0; i < 3; ++i)
            p[i] = pixels ? float(int(f.word() % 4096) - 1024)
                          : float(int(f.word() % 2049) - 1024) / 1024.0f;
        p[3] = f.word() % 4 ? 1.0f : float(int(f.word() % 7) + 1);
        for (float x : p) c.points.push_back(bits(x));
    }
    return c;
}

// ---------------------------------------------------------------------------

class Simd34 : public testing::TestWithParam<FamilyKernel> {
protected:
    void SetUp() override {
        if (!gl_implementation_available(k().isa)) GTEST_SKIP() << "this processor lacks it";
    }
    const FamilyKernel &k() const { return GetParam(); }
    int32_t packed() const { return int32_t(4 * k().family); }
};

// Random rows over a wide range, and the crafted rows, in every mode.
TEST_P(Simd34, RandomAndCraftedRowsInEveryMode) {
    FloatSource f(100 + 8 * k().family + k().category);
    const std::vector<Row> rows = crafted_rows(f);
    for (const X87Mode &mode : x87_modes()) {
        ScopedX87 x87(mode);
        SCOPED_TRACE(mode.name);
        for (int lo : {-10, -60}) compare(k(), k().shipped, random_case(f, 203, lo, -lo), packed());
        for (const Row &r : rows) compare(k(), k().shipped, row_case(r, f), packed());
    }
}

// A row of two terms, one with a zero multiplier (a depth of 0, a zero
// scale), is exact and passes untested; the rows beside it are still
// tested. Each matrix has one such row, and in the others x * a + t a hair
// from a float midpoint: a = 1 - 2^-17 and x = 2^-24 (1 + 2^-17) make
// x * a = 2^-24 - 2^-58, and t = 1 + j 2^-23 with j odd puts t + x * a
// 2^-58 below the midpoint above t (t - x * a: above the one below). The
// double sum is the midpoint, whose tie goes to the even neighbour, away
// from t; the unit's 64-bit sum keeps the 2^-58, and its float is t.
// With a NaN for the zero row's other multiplier and a signalling NaN in
// that row's coordinate, the unit keeps the larger payload and the vector
// unit the first operand's: such lanes are recomputed even in a row with
// no test, in the first look and in the exact stage.
TEST_P(Simd34, ZeroMultiplierInOneRowOnly) {
    FloatSource f(150 + k().category);
    const float a = 1 - 0x1p-17f, x = 0x1p-24f * (1 + 0x1p-17f);
    for (const X87Mode &mode : x87_modes()) {
        ScopedX87 x87(mode);
        for (int zero_row = 0; zero_row < 3; ++zero_row)
            for (bool zero_shift : {true, false})
                for (bool nan_pair : {false, true}) {
                    SCOPED_TRACE(std::string(mode.name) + " zero in row " + std::to_string(zero_row) +
                                 (zero_shift ? ", its translation" : ", its scale") +
                                 (nan_pair ? ", a NaN pair" : ""));
                    Case c;
                    const float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
                    std::memcpy(c.m, id, sizeof id);
                    for (int i = 0; i < 3; ++i)
                        c.m[5 * i] = a, c.m[12 + i] = 1 + float(2 * i + 1) * 0x1p-23f;
                    (zero_shift ? c.m[12 + zero_row] : c.m[5 * zero_row]) = 0;
                    const uint32_t other = quiet_nan(0x3FFF00u);
                    if (nan_pair)
                        std::memcpy(zero_shift ? &c.m[5 * zero_row] : &c.m[12 + zero_row], &other, 4);
                    for (int e = 0; e < 40; ++e) {
                        // With NaN pairs, small integers, whose rows are exact: the
                        // whole-block exact stage then sees the NaN lanes.
                        const float v = nan_pair ? float(e % 7 - 3)
                                        : e % 4 == 3 ? f.wide(-8, 8) : e % 2 ? -x : x;
                        uint32_t p[4] = {bits(v), bits(v), bits(v), bits(1.0f)};
                        // the zero row's own coordinate alone, so that no other row is NaN
                        if (nan_pair && e % 3 == 0) p[zero_row] = signalling_nan(0x10u + e);
                        c.points.insert(c.points.end(), p, p + 4);
                    }
                    compare(k(), k().shipped, c, packed());
                }
    }
}

// Structured data, in long calls (where blocks take the second look at
// once, or the call goes to the exact implementation part way).
TEST_P(Simd34, StructuredDataInEveryMode) {
    FloatSource f(200 + k().category);
    for (const X87Mode &mode : x87_modes()) {
        ScopedX87 x87(mode);
        for (Structured s : kStructured) {
            SCOPED_TRACE(std::string(mode.name) + " " + kStructuredNames[int(s)]);
            compare(k(), k().shipped, structured_case(s, f, 1500), packed());
        }
    }
}

// Strides 0, 12 (points3), 16, 20 and negative, counts on both sides of the
// block sizes, NaNs among them; a hostile caller's MXCSR changes nothing.
TEST_P(Simd34, AnyStrideAndCount) {
    FloatSource f(300 + k().category);
    for (const X87Mode &mode : {x87_modes()[0], x87_modes()[5], x87_modes()[8], x87_modes()[11]}) {
        ScopedX87 x87(mode);
        for (int32_t stride : {0, 12, 16, 20, 28, -16, -20}) {
            if (stride == 12 && k().family == 4) continue;
            for (size_t n : {1u, 2u, 3u, 5u, 8u, 9u, 16u, 17u, 33u}) {
                SCOPED_TRACE(std::string(mode.name) + " stride " + std::to_string(stride) +
                             " n " + std::to_string(n));
                Case c = random_case(f, n);
                for (uint32_t &p : c.points)
                    if (f.word() % 11 == 0) p = signalling_nan(f.word());
                compare(k(), k().shipped, c, stride, true, n % 2 ? kHostileMxcsr : kCallerMxcsr);
            }
        }
    }
}

// In place with stride 16: every element's floats are read before it is
// written, recomputed ones too; identity touches nothing.
TEST_P(Simd34, InPlace) {
    FloatSource f(400 + k().category);
    for (const X87Mode &mode : {x87_modes()[0], x87_modes()[4], x87_modes()[8], x87_modes()[9]}) {
        ScopedX87 x87(mode);
        for (size_t n : {1u, 7u, 40u}) {
            Case c = random_case(f, n);
            for (uint32_t &p : c.points)
                if (f.word() % 8 == 0) p = signalling_nan(f.word());
                else if (f.word() % 8 == 0) p = bits(f.wide(-70, -60));  // 24-bit underflow
            std::vector<uint32_t> got = c.points, want = c.points;
            for (std::vector<uint32_t> *buf : {&got, &want}) {
                gl_point_array in{nullptr, reinterpret_cast<float *>(buf->data()), uint32_t(n), 16,
                                  k().family, 0};
                gl_point_array out{nullptr, in.elements, 0, 16, 0, 0};
                checked_call(buf == &got ? k().shipped : k().reference, &out, c.m, &in);
            }
            EXPECT_EQ(got, want) << mode.name << ", n " << n;
        }
    }
}

// Unmasked x87 exceptions and the reserved precision, and a matrix inside
// the destination's written range: the exact implementation's bits.
TEST_P(Simd34, CallsHandedToTheExactImplementation) {
    FloatSource f(500 + k().category);
    Case tame;
    f.tame(tame.m, 16);
    for (int i = 0; i < 4 * 50; ++i) tame.points.push_back(bits(f.tame()));
    for (uint16_t cw : {uint16_t(0x037E), uint16_t(0x017F), uint16_t(0x0D7F)}) {
        const uint16_t saved = gl_x87_get_control();
        gl_x87_set_control(cw);
        compare(k(), k().shipped, tame, packed());
        gl_x87_set_control(saved);
    }
    for (const X87Mode &mode : {x87_modes()[0], x87_modes()[8]}) {
        ScopedX87 x87(mode);
        for (size_t at : {0u, 9u, 20u}) {  // the matrix's first float, in destination words
            Case c = random_case(f, 24);
            std::vector<uint32_t> got(4 * 24 + 16, kSentinel), want;
            std::memcpy(&got[at], c.m, 64);
            want = got;
            for (std::vector<uint32_t> *buf : {&got, &want}) {
                Source src(c.points, k().family, packed());
                gl_point_array out{nullptr, reinterpret_cast<float *>(buf->data()), 0, 16, 0, 0};
                checked_call(buf == &got ? k().shipped : k().reference, &out,
                             reinterpret_cast<const float *>(&(*buf)[at]), &src.record);
            }
            EXPECT_EQ(got, want) << mode.name << ", matrix at word " << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, Simd34, testing::ValuesIn(family_kernels()),
                         [](const auto &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Two different things compared: the vector arithmetic, not the exact
// implementation, computes structured data, and each planted fault of the
// test-only builds is seen.

// At 64 bits, where the bound leaves exact ties and exact results in doubt,
// the exact stage decides them: recomputed elements stay under 1 in 10000.
// Prints the shares. The counter itself counts: NaN rows are recomputed.
TEST(Simd34FastPath, StructuredDataIsNotRecomputed) {
    FloatSource f(600);
    for (const FamilyKernel &k : family_kernels()) {
        if (!gl_implementation_available(k.isa) || k.category == GL_MATRIX_IDENTITY) continue;
        for (const X87Mode &mode : x87_modes()) {
            if (mode.precision != GL_X87_PRECISION_64) continue;
            ScopedX87 x87(mode);
            Case nans = random_case(f, 40);
            for (size_t e = 3; e < 40; e += 8) nans.points[4 * e] = quiet_nan(e);
            gl_simd_traps = 0;
            gl_simd_fallback_points = 0;
            compare(k, k.counted, nans, int32_t(4 * k.family));
            EXPECT_EQ(gl_simd_fallback_points, 5u) << k.name << " " << mode.name;
            unsigned long long most = 0;
            for (Structured s : kStructured) {
                const Case c = structured_case(s, f, 4096);
                gl_simd_traps = 0;
                gl_simd_fallback_points = 0;
                compare(k, k.counted, c, int32_t(4 * k.family));
                const unsigned long long fell = gl_simd_fallback_points;
                most = fell > most ? fell : most;
                EXPECT_LT(fell * 10000, 4096u)
                    << k.name << " " << mode.name << " " << kStructuredNames[int(s)];
            }
            std::printf("recomputed, structured data: %s %s: at most %llu of 4096\n", k.name.c_str(),
                        mode.name, most);
        }
    }
}

TEST(Simd34Traps, EachPlantedFaultIsSeen) {
    struct Plant {
        const char *name;
        unsigned traps;
    };
    const Plant plants[] = {{"no_bound", GL_SIMD_TRAP_NO_BOUND},    {"ftz", GL_SIMD_TRAP_FTZ},
                            {"no_nan", GL_SIMD_TRAP_NO_NAN_CHECK},  {"no_range", GL_SIMD_TRAP_NO_RANGE_FLAGS},
                            {"reread", GL_SIMD_TRAP_REREAD_SOURCE}, {"contraction", 0}};
    for (const Plant &p : plants) {
        const bool contraction = std::string(p.name) == "contraction";
#if defined(__clang__)
        // Clang keeps -frounding-math arithmetic strict and contracts none of
        // it, so that build cannot hold the planted fault.
        if (contraction) continue;
#endif
        size_t seen = 0;
        gl_simd_traps = p.traps;
        FloatSource f(700);
        for (const FamilyKernel &k : family_kernels()) {
            gl_transform_points2_fn *fn = contraction ? k.contract : k.counted;
            if (!fn || !gl_implementation_available(k.isa) || k.category != GL_MATRIX_GENERAL) continue;
            for (const X87Mode &mode : x87_modes()) {
                ScopedX87 x87(mode);
                Case c = random_case(f, 64, -70, 70);
                for (size_t i = 0; i < c.points.size(); i += 7) c.points[i] = signalling_nan(0x1234);
                for (size_t i = 3; i < c.points.size(); i += 11) c.points[i] = 0x00000003u;
                // NaN pairs: the unit keeps the larger payload, SSE the first operand.
                for (size_t e = 2; e < 64; e += 5)
                    c.points[4 * e] = signalling_nan(0x10), c.points[4 * e + 1] = signalling_nan(0x3000);
                seen += compare(k, fn, c, int32_t(4 * k.family), false);
                // Rows near float midpoints, which no bound may decide.
                for (const Row &r : crafted_rows(f))
                    seen += compare(k, fn, row_case(r, f), int32_t(4 * k.family), false);
                // In place with recomputed elements: a reread sees results.
                std::vector<uint32_t> got = c.points, want = c.points;
                for (std::vector<uint32_t> *buf : {&got, &want}) {
                    gl_point_array in{nullptr, reinterpret_cast<float *>(buf->data()), 64, 16,
                                      k.family, 0};
                    gl_point_array out{nullptr, in.elements, 0, 16, 0, 0};
                    (buf == &got ? fn : k.reference)(&out, c.m, &in);
                }
                seen += got != want;
            }
        }
        gl_simd_traps = 0;
        EXPECT_GT(seen, 0u) << "planted fault " << p.name << " went unseen";
    }
}

}  // namespace
