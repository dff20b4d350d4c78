// The specialised kernels against the general one and against their own
// rules: what each category fixes, what each kernel writes and leaves, and
// the raw patterns that travel through integer registers.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

#include "checked_call.h"
#include "crafted_rows.h"
#include "support.h"

namespace {

class Category : public testing::TestWithParam<Kernel> {
protected:
    const Kernel &k() const { return GetParam(); }
};

TEST_P(Category, MatchesTheGeneralKernelForMatricesOfItsCategory) {
    const Condition &cond = condition(k().category);
    const Kernel &general = kernel(GL_MATRIX_GENERAL);
    FloatSource f(300 + k().category);
    for (const X87Mode &mode : x87_modes()) {
        ScopedX87 x87(mode);
        for (int trial = 0; trial < 10; ++trial) {
            float m[16];
            draw(cond, f, m);
            std::vector<float> xy(2 * 32);
            for (float &v : xy) v = f.wide(-20, 20);
            SourcePoints src(xy, 8);
            Destination got(32), want(32);
            checked_call(k(), &got.record, m, &src.record);
            checked_call(general, &want.record, m, &src.record);
            for (size_t e = 0; e < 32; ++e)
                for (unsigned i = 0; i < k().components; ++i) {
                    const float g = got.storage[4 * e + i], w = want.storage[4 * e + i];
                    // Equal as numbers: +0 and -0 alike, and neither a NaN.
                    ASSERT_TRUE(g == w) << mode.name << " element " << e << " float " << i
                                        << ": " << g << " vs general " << w;
                }
        }
    }
}

TEST_P(Category, FloatsItDoesNotWriteKeepTheirValues) {
    FloatSource f(17);
    float m[16];
    f.tame(m, 16);
    SourcePoints src(f.tame_points(11), 12);
    Destination dst(11);
    checked_call(k(), &dst.record, m, &src.record);
    for (size_t e = 0; e < 11; ++e)
        for (unsigned i = 0; i < 4; ++i) {
            if (i < k().components)
                EXPECT_NE(dst.word(e, i), kSentinel) << "element " << e << " float " << i;
            else
                EXPECT_EQ(dst.word(e, i), kSentinel) << "element " << e << " float " << i;
        }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Category, testing::ValuesIn(kernels()),
                         [](const auto &info) { return kernel_param_name(info.param); });

// Runs one kernel over a few points whose results do not matter and returns
// float `f` of every destination element.
std::vector<uint32_t> float_of_each(const Kernel &k, const float *m, unsigned f) {
    SourcePoints src({1.5f, -2.0f, 0.0f, 7.0f, -3.25f, 1e10f}, 8);
    Destination dst(3);
    checked_call(k, &dst.record, m, &src.record);
    return {dst.word(0, f), dst.word(1, f), dst.word(2, f)};
}

TEST(Patterns, ZTranslationIsCopiedOrComputed) {
    struct Case {
        uint32_t m14, copied, computed;
    };
    const Case cases[] = {
        {kSignallingNaN, kSignallingNaN, kSignallingNaN | 0x00400000u},  // quietened
        {0x80000000u, 0x80000000u, 0x00000000u},                         // -0: +0 + -0
        {0x7F800000u, 0x7F800000u, 0x7F800000u},
        {0xFFC0BEEFu, 0xFFC0BEEFu, 0xFFC0BEEFu},
    };
    for (const Case &c : cases) {
        float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        std::memcpy(&m[14], &c.m14, 4);
        const std::vector<uint32_t> copied(3, c.copied), computed(3, c.computed);
        SCOPED_TRACE(testing::Message() << "m[14] = 0x" << std::hex << c.m14);
        EXPECT_EQ(float_of_each(kernel(GL_MATRIX_PERSPECTIVE), m, 2), copied);
        EXPECT_EQ(float_of_each(kernel(GL_MATRIX_3D_NO_ROT), m, 2), copied);
        EXPECT_EQ(float_of_each(kernel(GL_MATRIX_GENERAL), m, 2), computed);
        EXPECT_EQ(float_of_each(kernel(GL_MATRIX_3D), m, 2), computed);
        // Float 3 of the perspective kernel is +0.0 whatever m[15] holds.
        m[15] = from_bits(0x7FC00001u);
        EXPECT_EQ(float_of_each(kernel(GL_MATRIX_PERSPECTIVE), m, 3),
                  std::vector<uint32_t>(3, 0x00000000u));
    }
}

TEST(Patterns, IdentityCopiesEveryPatternUnchanged) {
    const uint32_t patterns[] = {0x80000000u, kSignallingNaN, 0xFFBFFFFFu, 0x7FC00000u,
                                 0x00000001u, 0xFF800000u, 0x3F800000u, kSentinel};
    std::vector<float> xy(2 * std::size(patterns));
    for (size_t i = 0; i < std::size(patterns); ++i) {
        std::memcpy(&xy[2 * i], &patterns[i], 4);
        std::memcpy(&xy[2 * i + 1], &patterns[(i + 3) % std::size(patterns)], 4);
    }
    SourcePoints src(xy, 8);
    Destination dst(std::size(patterns));
    const float *nowhere = static_cast<const float *>(inaccessible_page());
    checked_call(kernel(GL_MATRIX_IDENTITY), &dst.record, nowhere, &src.record);
    for (size_t i = 0; i < std::size(patterns); ++i) {
        EXPECT_EQ(dst.word(i, 0), patterns[i]) << i;
        EXPECT_EQ(dst.word(i, 1), patterns[(i + 3) % std::size(patterns)]) << i;
    }
}

// Every implementation's identity kernel, with one address for both arrays:
// nothing moves, whatever the stride, and the matrix is never read.
TEST(Patterns, IdentityInPlaceMovesNothingWhateverTheStride) {
    const std::vector<uint32_t> &patterns = special_floats();
    for (const Kernel &k : kernels()) {
        if (k.category != GL_MATRIX_IDENTITY) continue;
        for (int32_t stride : {8, 0, 16, 24}) {
            std::vector<float> xy(2 * 9);
            for (size_t i = 0; i < xy.size(); ++i) std::memcpy(&xy[i], &patterns[i % patterns.size()], 4);
            SourcePoints src(xy, stride);
            const std::vector<unsigned char> before = src.storage;
            gl_point_array dst{nullptr, src.record.elements, 99, 16, 4, 0x40};
            const float *nowhere = static_cast<const float *>(inaccessible_page());
            checked_call(k, &dst, nowhere, &src.record);
            EXPECT_EQ(src.storage, before) << k.name << " stride " << stride;
            EXPECT_EQ(dst.count, 9u);
            EXPECT_EQ(dst.components, 2u);
            EXPECT_EQ(dst.flags, 0x43u);
        }
    }
}

TEST(Examples, ScaleTranslateAndPerspective) {
    float m[16] = {};
    m[0] = 2;
    m[5] = 3;
    m[12] = 1;
    m[13] = 1;
    m[14] = 4;
    m[15] = 1;
    SourcePoints one({1.0f, 1.0f}, 8);
    auto run = [&](gl_matrix_category c) {
        Destination d(1);
        checked_call(kernel(c), &d.record, m, &one.record);
        std::vector<uint32_t> w = words(d.storage);
        w.resize(4);
        return w;
    };
    const uint32_t s = kSentinel;
    EXPECT_EQ(run(GL_MATRIX_2D_NO_ROT), (std::vector<uint32_t>{bits(3), bits(4), s, s}));
    EXPECT_EQ(run(GL_MATRIX_3D_NO_ROT), (std::vector<uint32_t>{bits(3), bits(4), bits(4), s}));
    m[12] = m[13] = 0;
    m[15] = 0;
    EXPECT_EQ(run(GL_MATRIX_PERSPECTIVE),
              (std::vector<uint32_t>{bits(2), bits(3), bits(4), 0}));
}

} // namespace
