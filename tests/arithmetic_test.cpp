// Every x87 kernel against its portable twin, bit for bit, under all twelve
// precision and rounding settings; and, for every implementation, crafted
// inputs whose exact results show the grouping of the sums and the absence
// of any early rounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <tuple>

#include "checked_call.h"
#include "crafted_rows.h"
#include "support.h"

namespace {

#if GL_TRANSFORM_HAVE_X87_KERNELS
using ModeParam = std::tuple<Kernel, X87Mode>;

std::string mode_param_name(const testing::TestParamInfo<ModeParam> &info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

// Runs the kernel (checked) and its twin on the same input and compares every
// word of both destinations, the unwritten floats and the tail included.
void expect_same_as_twin(const Kernel &k, const float *m, const std::vector<float> &xy,
                         int32_t stride) {
    SourcePoints src(xy, stride);
    const size_t n = src.record.count;
    Destination got(n), want(n);
    checked_call(k, &got.record, m, &src.record);
    checked_call(twin(k.category), &want.record, m, &src.record);
    int reported = 0;
    for (size_t i = 0; i < got.storage.size() && reported < 8; ++i) {
        const uint32_t g = bits_at(&got.storage[i]), w = bits_at(&want.storage[i]);
        if (g != w) {
            ++reported;
            ADD_FAILURE() << k.name << ": element " << i / 4 << " float " << i % 4 << ": kernel 0x"
                          << std::hex << g << ", twin 0x" << w << std::dec << " for x "
                          << xy[2 * (i / 4)] << " y " << xy[2 * (i / 4) + 1];
        }
    }
    EXPECT_EQ(got.record.count, want.record.count);
    EXPECT_EQ(got.record.components, want.record.components);
    EXPECT_EQ(got.record.flags, want.record.flags);
}

class TwinMatch : public testing::TestWithParam<ModeParam> {};

TEST_P(TwinMatch, RandomInputsOverWideExponents) {
    const Kernel &k = std::get<0>(GetParam());
    ScopedX87 mode(std::get<1>(GetParam()));
    FloatSource f(1234 + k.category);
    for (int trial = 0; trial < 40; ++trial) {
        float m[16];
        // Narrow trials keep sums near cancellation; wide ones reach overflow
        // and subnormals at the store.
        const int span = trial % 2 ? 70 : 12;
        for (float &e : m) e = f.wide(-span, span);
        std::vector<float> xy(2 * 64);
        for (float &v : xy) v = f.wide(-span, span);
        expect_same_as_twin(k, m, xy, 8);
    }
}

TEST_P(TwinMatch, SpecialValues) {
    const Kernel &k = std::get<0>(GetParam());
    ScopedX87 mode(std::get<1>(GetParam()));
    // Signalling NaNs and quiet NaNs of both signs with different payloads
    // (so that the NaN rules decide which one comes out), infinities, zeros,
    // subnormals and the edges of the range. Written as patterns: a float
    // returned by value on i386 would lose its signalling bit.
    const std::vector<uint32_t> &specials = special_floats();
    FloatSource f(99);
    auto pick = [&](float *to, bool special) {
        if (special)
            std::memcpy(to, &specials[f.word() % specials.size()], 4);
        else
            *to = f.wide();
    };
    for (int trial = 0; trial < 30; ++trial) {
        float m[16];
        for (float &e : m) pick(&e, f.word() % 3);
        std::vector<float> xy(2 * 32);
        for (float &v : xy) pick(&v, f.word() % 2);
        expect_same_as_twin(k, m, xy, 8);
    }
}

INSTANTIATE_TEST_SUITE_P(AllModes, TwinMatch,
                         testing::Combine(testing::ValuesIn(kernels_of(GL_IMPL_X87)),
                                          testing::ValuesIn(x87_modes())),
                         mode_param_name);
#endif

// Exact results under round-to-nearest at each precision, in float 0:
// (x·m0 + y·m4) + m12 for the kernels with a full row, x·m0 + m12 for the
// kernels without rotation (cases where y·m4 is 0 hold for both).
struct Crafted {
    const char *what;
    float x, y, m0, m4, m12;
    float at24, at53, at64;
    bool uses_y;
};

const float p2_50 = std::ldexp(1.0f, 50), p2_30 = std::ldexp(1.0f, 30);
const float one_23 = 1.0f + std::ldexp(1.0f, -23), one_22 = 1.0f + std::ldexp(1.0f, -22);
const float one_12 = 1.0f + std::ldexp(1.0f, -12), one_11 = 1.0f + std::ldexp(1.0f, -11);

const Crafted kCrafted[] = {
    // (x·m0 + y·m4) + m12 = (2^100 - 2^100) + 1; the other grouping loses the 1.
    {"products summed before the translation", p2_50, p2_50, p2_50, -p2_50, 1.0f, 1.0f, 1.0f, 1.0f,
     true},
    // x·m0 = 1 + 2^-22 + 2^-46 needs 47 bits; rounded to 24 it cancels to 0.
    {"product kept beyond 24 bits", one_23, -1.0f, one_23, one_22, 0.0f, 0.0f,
     std::ldexp(1.0f, -46), std::ldexp(1.0f, -46), true},
    // The same product, cancelled by the translation instead.
    {"product kept beyond 24 bits before the translation", one_23, 0.0f, one_23, 0.0f, -one_22,
     0.0f, std::ldexp(1.0f, -46), std::ldexp(1.0f, -46), false},
    // 2^30 + 2^-30 needs 61 bits.
    {"sum kept beyond 53 bits", p2_30, std::ldexp(1.0f, -30), 1.0f, 1.0f, -p2_30, 0.0f, 0.0f,
     std::ldexp(1.0f, -30), true},
    // 1 + 2^-30 rounded to float before the translation would give 0.
    {"no rounding to float before the store", 1.0f, std::ldexp(1.0f, -30), 1.0f, 1.0f, -1.0f,
     0.0f, std::ldexp(1.0f, -30), std::ldexp(1.0f, -30), true},
    // (1 + 2^-11 + 2^-24) + 2^-60 lies just above a float midpoint; held to
    // 53 bits it falls on the midpoint and rounds to even.
    {"one rounding at the store", one_12, 0.0f, one_12, 0.0f, std::ldexp(1.0f, -60), one_11, one_11,
     one_11 + std::ldexp(1.0f, -23), false},
};

TEST(Precision, CraftedSumsShowGroupingAndWorkingPrecision) {
    const std::pair<gl_x87_precision, int> precisions[] = {
        {GL_X87_PRECISION_24, 0}, {GL_X87_PRECISION_53, 1}, {GL_X87_PRECISION_64, 2}};
    for (const Crafted &t : kCrafted) {
        std::vector<gl_matrix_category> cats = {GL_MATRIX_GENERAL, GL_MATRIX_3D, GL_MATRIX_2D};
        if (!t.uses_y) cats.insert(cats.end(), {GL_MATRIX_3D_NO_ROT, GL_MATRIX_2D_NO_ROT});
        for (const Kernel &k : kernels()) {
            if (std::find(cats.begin(), cats.end(), k.category) == cats.end()) continue;
            for (auto [p, idx] : precisions) {
#if !GL_X87_AVAILABLE
                if (p != GL_X87_DEFAULT_PRECISION) continue;  // no control word to set
#endif
                SCOPED_TRACE(k.name + ": " + t.what + ", precision " +
                             (idx == 0 ? "24" : idx == 1 ? "53" : "64"));
                float m[16] = {};
                m[0] = t.m0;
                m[4] = t.m4;
                m[12] = t.m12;
                m[15] = 1.0f;
                const float want = idx == 0 ? t.at24 : idx == 1 ? t.at53 : t.at64;
                SourcePoints src({t.x, t.y}, 8);
                Destination got(1);
                {
                    ScopedX87 mode(p, GL_X87_ROUND_NEAREST);
                    checked_call(k, &got.record, m, &src.record);
                }
                EXPECT_EQ(got.word(0, 0), bits(want));
            }
        }
    }
}

// The twelve-mode comparison proves little unless the modes give different
// answers: on ordinary random inputs the twin's results must change with the
// precision and with the rounding.
TEST(Precision, TwinResultsDependOnTheControlWord) {
#if !GL_X87_AVAILABLE
    GTEST_SKIP() << "no x87 control word on this processor";
#endif
    FloatSource f(7);
    float m[16];
    for (float &e : m) e = f.wide(-8, 8);
    std::vector<float> xy(2 * 512);
    for (float &v : xy) v = f.wide(-8, 8);
    SourcePoints src(xy, 8);
    auto run = [&](gl_x87_precision p, gl_x87_rounding r) {
        Destination d(src.record.count);
        ScopedX87 mode(p, r);
        checked_call(twin(GL_MATRIX_GENERAL), &d.record, m, &src.record);
        return d.storage;
    };
    auto differing = [](const std::vector<float> &a, const std::vector<float> &b) {
        size_t n = 0;
        for (size_t i = 0; i < a.size(); ++i) n += bits_at(&a[i]) != bits_at(&b[i]);
        return n;
    };
    const auto p64 = run(GL_X87_PRECISION_64, GL_X87_ROUND_NEAREST);
    EXPECT_GT(differing(p64, run(GL_X87_PRECISION_24, GL_X87_ROUND_NEAREST)), 50u);
    EXPECT_GT(differing(p64, run(GL_X87_PRECISION_64, GL_X87_ROUND_UP)), 500u);
    EXPECT_GT(differing(run(GL_X87_PRECISION_64, GL_X87_ROUND_DOWN),
                        run(GL_X87_PRECISION_64, GL_X87_ROUND_ZERO)),
              100u);
}

} // namespace
