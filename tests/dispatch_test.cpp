// The classifier and the dispatcher, against the conditions as the tests
// state them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <cmath>
#include <limits>

#include "checked_call.h"
#include "support.h"
#include "transform/dispatch_internal.h"
#include "transform/gl_dispatch.h"

namespace {

// a is a (not necessarily strictly) narrower category than b when a fixes
// everything b fixes.
bool narrower_or_same(gl_matrix_category a, gl_matrix_category b) {
    // Asks whether each index that b fixes is fixed by a as well. A category with empty lists is
    // covered by every other one, because all_of over nothing is true.
    const Condition &ca = condition(a), &cb = condition(b);
    auto covers = [](const std::vector<int> &big, const std::vector<int> &small) {
        return std::all_of(small.begin(), small.end(), [&](int i) {
            return std::find(big.begin(), big.end(), i) != big.end();
        });
    };
    // The zero and one lists are compared separately, so an index that one category fixes at 0 and
    // the other at 1 does not count as shared. m[15] is such a case: perspective wants 0 there,
    // identity wants 1.
    return covers(ca.zero, cb.zero) && covers(ca.one, cb.one);
}

// Ones sit at 0, 5, 10 and 15. The translation is in elements 12 to 14, as the row formula x *
// m[i] + y * m[4 + i] + m[12 + i] further down shows.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct Boundary {
    const char *what;
    // Index and value pairs, written in order over a fresh identity; an empty list leaves the
    // identity as it is.
    std::vector<std::pair<int, float>> set;  // changes to the identity matrix
    gl_matrix_category want;
};

// NaN compares unequal to both 0 and 1, so an element holding it breaks any condition placed on
// it, while an element without a condition may hold it freely.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each row moves a few elements off the identity and names the narrowest category that still fits.
// For example, m[14] = 3 rules out the 2d categories and m[1] = 1 rules out the no_rot ones, which
// leaves 3d. A -0 counts as 0 because the two compare equal. Elements 8 to 11 would multiply z,
// which a two-component point lacks, so values there do not matter.
const Boundary kBoundaries[] = {
    {"identity", {}, GL_MATRIX_IDENTITY},
    {"identity with -0 where 0 is asked", {{1, -0.0f}, {12, -0.0f}, {14, -0.0f}}, GL_MATRIX_IDENTITY},
    {"m[10] is never asked", {{10, 7.0f}, {8, kNaN}}, GL_MATRIX_IDENTITY},
    {"scale", {{0, 2.0f}}, GL_MATRIX_2D_NO_ROT},
    {"y scale 1 + 1 ulp", {{5, std::nextafter(1.0f, 2.0f)}}, GL_MATRIX_2D_NO_ROT},
    {"x translation", {{12, 0.5f}}, GL_MATRIX_2D_NO_ROT},
    {"smallest subnormal translation", {{13, std::numeric_limits<float>::denorm_min()}},
     GL_MATRIX_2D_NO_ROT},
    {"shear m[4]", {{4, 0.25f}}, GL_MATRIX_2D},
    {"rotation", {{1, 0.5f}, {4, -0.5f}}, GL_MATRIX_2D},
    {"z translation", {{14, 3.0f}}, GL_MATRIX_3D_NO_ROT},
    {"z translation and scale", {{14, 3.0f}, {0, 4.0f}, {12, 1.0f}}, GL_MATRIX_3D_NO_ROT},
    {"z from x", {{2, 1.0f}}, GL_MATRIX_3D},
    {"z translation and rotation", {{14, 3.0f}, {1, 1.0f}}, GL_MATRIX_3D},
    {"w from x", {{3, 0.5f}}, GL_MATRIX_GENERAL},
    {"w from y", {{7, -1.0f}}, GL_MATRIX_GENERAL},
    {"m[15] = 2", {{15, 2.0f}}, GL_MATRIX_GENERAL},
    {"m[15] NaN", {{15, kNaN}}, GL_MATRIX_GENERAL},
    {"NaN where 0 is asked", {{3, kNaN}}, GL_MATRIX_GENERAL},
    {"NaN in a rotation element", {{1, kNaN}}, GL_MATRIX_2D},
    {"NaN in m[0]", {{0, kNaN}}, GL_MATRIX_2D_NO_ROT},
    {"NaN in m[14]", {{14, kNaN}}, GL_MATRIX_3D_NO_ROT},
    {"perspective", {{15, 0.0f}, {14, -1.0f}, {0, 3.0f}}, GL_MATRIX_PERSPECTIVE},
    {"perspective with -0 in m[15]", {{15, -0.0f}}, GL_MATRIX_PERSPECTIVE},
    {"perspective with a translation", {{15, 0.0f}, {12, 1.0f}}, GL_MATRIX_GENERAL},
    {"perspective with w from x", {{15, 0.0f}, {3, 1.0f}}, GL_MATRIX_GENERAL},
};

TEST(Classifier, BoundaryMatrices) {
    for (const Boundary &b : kBoundaries) {
        float m[16];
        std::copy(kIdentity, kIdentity + 16, m);
        for (auto [i, v] : b.set) m[i] = v;
        // Comparing the names instead of the enum values makes a failure print readable words.
        EXPECT_STREQ(gl_matrix_category_name(gl_classify_matrix(m)),
                     gl_matrix_category_name(b.want))
            << b.what;
    }
}

// A matrix that meets a category's conditions may meet those of a narrower one by chance, so the
// general claim is only "there or narrower". Exact equality is demanded just for the draws left
// untouched.
TEST(Classifier, MatricesDrawnFromAConditionLandThereOrNarrower) {
    FloatSource f(2024);
    for (const Condition &c : conditions()) {
        for (int trial = 0; trial < 200; ++trial) {
            float m[16];
            draw(c, f, m);
            // Now and then a free element takes a fixed value too.
            if (trial % 4 == 0) {
                // Every fourth trial picks one of the 16 elements and, if it is free, sets it to 0
                // or 1. This can really narrow the category: a 3d_no_rot matrix whose m[14]
                // becomes 0 is a 2d_no_rot matrix.
                const int i = int(f.word() % 16);
                auto fixed = [&](const std::vector<int> &v) {
                    return std::find(v.begin(), v.end(), i) != v.end();
                };
                // Fixed elements are skipped because overwriting one could break the category's
                // own conditions, and the checks below rely on them still holding.
                if (!fixed(c.zero) && !fixed(c.one)) m[i] = f.word() % 2 ? 0.0f : 1.0f;
            }
            const gl_matrix_category got = gl_classify_matrix(m);
            EXPECT_TRUE(narrower_or_same(got, c.category))
                << gl_matrix_category_name(c.category) << " classified "
                << gl_matrix_category_name(got);
            // The category drawn from must still be met even when the classifier settled on a
            // narrower one. The null pointer says that the failing index is not wanted.
            EXPECT_TRUE(gl_matrix_meets(m, c.category, nullptr));
            if (trial % 4) {
                EXPECT_EQ(got, c.category);  // free elements are never 0 or 1
            }
        }
    }
}

TEST(Classifier, MeetsNamesTheLowestFailingElement) {
    float m[16];
    std::copy(kIdentity, kIdentity + 16, m);
    // Elements 14 and 6 are both nonzero, and both are fixed at 0 for 2d, so the check has two
    // failures to choose from and must report 6, the lower.
    m[14] = 4.0f;
    m[6] = 2.0f;
    // -7 is no element index, so the first check below passes only if the call really wrote its
    // answer.
    int failing = -7;
    EXPECT_FALSE(gl_matrix_meets(m, GL_MATRIX_2D, &failing));
    EXPECT_EQ(failing, 6);
    EXPECT_FALSE(gl_matrix_meets(m, GL_MATRIX_IDENTITY, &failing));
    EXPECT_EQ(failing, 6);
    // 3d leaves both 6 and 14 free, so the same matrix passes here.
    EXPECT_TRUE(gl_matrix_meets(m, GL_MATRIX_3D, &failing));
    // Zero is what perspective asks of m[15], so that element does not fail and m[6] is again the
    // lowest offender.
    m[15] = 0.0f;
    EXPECT_FALSE(gl_matrix_meets(m, GL_MATRIX_PERSPECTIVE, &failing));
    EXPECT_EQ(failing, 6);
    EXPECT_TRUE(gl_matrix_meets(m, GL_MATRIX_GENERAL, &failing));
    // The count is one past the last category and must be refused, even though the general
    // category accepts this very matrix.
    EXPECT_FALSE(gl_matrix_meets(m, GL_MATRIX_CATEGORY_COUNT, &failing));
}

TEST(Classifier, FixedValuesFollowTheConditions) {
    for (const Condition &c : conditions())
        for (int i = 0; i < 16; ++i) {
            const bool zero = std::find(c.zero.begin(), c.zero.end(), i) != c.zero.end();
            const bool one = std::find(c.one.begin(), c.one.end(), i) != c.one.end();
            // Starting from -1, which is neither fixed value, exposes a call that reports a fixed
            // element without storing its value.
            float v = -1.0f;
            EXPECT_EQ(gl_matrix_fixed_value(c.category, i, &v), zero || one ? 1 : 0) << i;
            if (zero || one) {
                EXPECT_EQ(v, one ? 1.0f : 0.0f) << i;
            }
        }
    // 16 is the first index past the matrix. It must give 0, and the null pointer must be accepted
    // on that path.
    EXPECT_EQ(gl_matrix_fixed_value(GL_MATRIX_2D, 16, nullptr), 0);
}

TEST(Classifier, NamesRoundTrip) {
    // The words of the kernels' names, and their component counts.
    const std::pair<const char *, unsigned> words[] = {
        {"general", 4}, {"perspective", 4}, {"3d", 3},       {"3d_no_rot", 3},
        {"2d", 2},      {"2d_no_rot", 2},   {"identity", 2}};
    for (auto [word, components] : words) {
        gl_matrix_category c{};
        // An assertion that stops the test, since the checks after it would otherwise run on the
        // zero-initialised category instead of the one named.
        ASSERT_TRUE(gl_matrix_category_from_name(word, &c)) << word;
        EXPECT_STREQ(gl_matrix_category_name(c), word);
        EXPECT_EQ(gl_matrix_category_components(c), components) << word;
        // The tests' own kernel table has to agree with the library on the component count,
        // because other tests use it to decide which floats to compare.
        EXPECT_EQ(kernel(c).components, components) << word;
    }
    EXPECT_EQ(gl_matrix_category_components(GL_MATRIX_CATEGORY_COUNT), 0u);
    gl_matrix_category c{};
    // Lookup is case-sensitive: "3d" is a category name and "3D" is not.
    EXPECT_FALSE(gl_matrix_category_from_name("3D", &c));
    EXPECT_FALSE(gl_matrix_category_from_name("", &c));
    EXPECT_FALSE(gl_matrix_category_from_name(nullptr, &c));
    EXPECT_EQ(gl_matrix_category_name(GL_MATRIX_CATEGORY_COUNT), nullptr);
}

// The dispatcher as a kernel: its calls go through the checked call too.
void dispatched(gl_point_array *dst, const float *m, const gl_point_array *src) {
    gl_transform_points2(dst, m, src);
}

// Dispatching a matrix of any category gives the general kernel's result in
// the components the chosen kernel writes, and runs the kernel it names.
TEST(Dispatcher, AgreesWithTheGeneralKernelAndTheChosenKernel) {
    FloatSource f(77);
    for (const Condition &c : conditions()) {
        for (const X87Mode &mode : x87_modes()) {
            // The mode stays set for the rest of the loop body, so the dispatched, direct and
            // general runs all round in the same way and their results can be compared.
            ScopedX87 x87(mode);
            float m[16];
            draw(c, f, m);
            std::vector<float> xy(2 * 24);
            for (float &v : xy) v = f.wide(-20, 20);
            SourcePoints src(xy, 8);
            Destination got(24), general(24), direct(24);
            // If the draw landed in another category, the dispatcher would run a different kernel
            // from the one looked up below, and the comparisons would mean nothing.
            ASSERT_EQ(gl_classify_matrix(m), c.category);
            checked_call(dispatched, &got.record, m, &src.record);
            const gl_implementation chosen =
                gl_transform_points2_choice(c.category, mode.precision, mode.rounding);
            const Kernel &k = kernel(chosen, c.category);
            checked_call(k, &direct.record, m, &src.record);
            checked_call(kernel(chosen, GL_MATRIX_GENERAL), &general.record, m, &src.record);
            // The whole storage is compared as words, so floats that neither run should touch have
            // to match too.
            EXPECT_EQ(words(got.storage), words(direct.storage)) << k.name << " " << mode.name;
            // Elements are four floats apart, and only the first k.components of each are
            // compared, since the general kernel writes all four. The comparison is between
            // floats, not bits, so 0 and -0 count as equal: the general kernel adds zero products
            // that a narrower one can leave out, and such a sum can change the sign of a zero.
            for (size_t e = 0; e < 24; ++e)
                for (unsigned i = 0; i < k.components; ++i)
                    ASSERT_TRUE(got.storage[4 * e + i] == general.storage[4 * e + i])
                        << k.name << " " << mode.name << " element " << e << " float " << i;
            EXPECT_EQ(got.record.components, k.components);
        }
    }
}

TEST(Dispatcher, NamedCategoryRunsThatKernel) {
    // A 2d matrix run as 3d still writes float 2 (as 0); run as 2d it does not.
    float m[16];
    std::copy(kIdentity, kIdentity + 16, m);
    m[4] = 0.5f;
    // With m[4] = 0.5 the point (2, 4) gives x = 2 * 1 + 4 * 0.5 + 0 = 4, the value expected in
    // float 0 below.
    SourcePoints src({2.0f, 4.0f}, 8);
    Destination as3d(1), as2d(1), fallback(1);
    gl_transform_points2_as(GL_MATRIX_3D, &as3d.record, m, &src.record);
    gl_transform_points2_as(GL_MATRIX_2D, &as2d.record, m, &src.record);
    // A value outside the categories falls back to the general kernel, which the component count
    // of 4 confirms.
    gl_transform_points2_as(GL_MATRIX_CATEGORY_COUNT, &fallback.record, m, &src.record);
    EXPECT_EQ(as3d.storage[0], 4.0f);
    EXPECT_EQ(as3d.word(0, 2), 0u);
    EXPECT_EQ(as3d.word(0, 3), kSentinel);
    EXPECT_EQ(as2d.word(0, 2), kSentinel);
    EXPECT_EQ(fallback.record.components, 4u);  // the general kernel
}

// Each implementation's table entry for each category does that category's
// work: on a matrix of sixteen distinct small integers (every product and sum
// exact) the point (3, 5) gives floats that tell the seven categories apart,
// written here from the categories' rules, and the floats a category leaves
// keep their sentinel.
TEST(Dispatcher, ImplementationTablesHoldEachCategorysKernel) {
    float m[16];
    // The elements run 2, -3, 4, -5 up to -17. For the point (3, 5) row(0) is 3 * 2 + 5 * 6 + 14 =
    // 50, while the no_rot categories give 3 * 2 + 14 = 20 and perspective gives 3 * 2 = 6. A
    // kernel stored under the wrong category therefore shows up in its values or in the floats it
    // leaves alone.
    for (int i = 0; i < 16; ++i) m[i] = float(i + 2) * (i % 2 ? -1.0f : 1.0f);
    const float x = 3, y = 5;
    auto row = [&](int i) { return x * m[i] + y * m[4 + i] + m[12 + i]; };
    const float nan = std::nanf("");  // a float the category does not write
    struct Expected {
        gl_matrix_category category;
        float f[4];
    };
    const Expected expected[] = {
        {GL_MATRIX_GENERAL, {row(0), row(1), row(2), row(3)}},
        {GL_MATRIX_PERSPECTIVE, {x * m[0], y * m[5], m[14], 0.0f}},
        {GL_MATRIX_3D, {row(0), row(1), row(2), nan}},
        {GL_MATRIX_3D_NO_ROT, {x * m[0] + m[12], y * m[5] + m[13], m[14], nan}},
        {GL_MATRIX_2D, {row(0), row(1), nan, nan}},
        {GL_MATRIX_2D_NO_ROT, {x * m[0] + m[12], y * m[5] + m[13], nan, nan}},
        {GL_MATRIX_IDENTITY, {x, y, nan, nan}},
    };
    // A new category stops the build until it gets a row here. Only the number of rows is checked,
    // not that each category appears once.
    static_assert(std::size(expected) == GL_MATRIX_CATEGORY_COUNT);
    SourcePoints src({x, y}, 8);
    for (int i = 0; i < GL_IMPL_COUNT; ++i) {
        const auto impl = gl_implementation(i);
        if (!has_implementation(impl)) continue;
        for (const Expected &e : expected) {
            // The kernel is fetched from the table and called directly, because this matrix meets
            // only the general category's conditions and normal dispatch would never reach the
            // other entries.
            gl_transform_points2_fn *fn = gl_implementation_kernel(impl, e.category);
            ASSERT_NE(fn, nullptr) << gl_implementation_name(impl);
            Destination dst(1);
            checked_call(fn, &dst.record, m, &src.record);
            for (unsigned f = 0; f < 4; ++f) {
                // NaN marks an unwritten float and turns into the sentinel. The rest are compared
                // as bits, so perspective's last float has to be +0, not -0.
                const uint32_t want = std::isnan(e.f[f]) ? kSentinel : bits(e.f[f]);
                EXPECT_EQ(dst.word(0, f), want)
                    << gl_implementation_name(impl) << " " << gl_matrix_category_name(e.category)
                    << " float " << f;
            }
        }
    }
    // Each argument in turn is one past its range, and both lookups must give null instead of
    // reading beyond the table.
    EXPECT_EQ(gl_implementation_kernel(GL_IMPL_COUNT, GL_MATRIX_2D), nullptr);
    EXPECT_EQ(gl_implementation_kernel(GL_IMPL_PORTABLE, GL_MATRIX_CATEGORY_COUNT), nullptr);
    EXPECT_TRUE(gl_implementation_available(GL_IMPL_PORTABLE));
    EXPECT_EQ(gl_implementation_available(GL_IMPL_X87), GL_TRANSFORM_HAVE_X87_KERNELS);
}

// The explicit mode gives what the same mode set on the unit gives, and the
// caller's control word is back afterwards.
TEST(Dispatcher, ExplicitModeMatchesTheControlWordAndRestoresIt) {
    FloatSource f(31);
    float m[16];
    draw(condition(GL_MATRIX_GENERAL), f, m);
    std::vector<float> xy(2 * 64);
    for (float &v : xy) v = f.wide(-30, 30);
    SourcePoints src(xy, 8);
    for (const X87Mode &mode : x87_modes()) {
#if !GL_X87_AVAILABLE
        if (mode.precision != GL_X87_DEFAULT_PRECISION || mode.rounding != GL_X87_DEFAULT_ROUNDING)
            continue;  // no control word to compare with; the reference table covers these
#endif
        Destination with_mode(64), on_unit(64);
#if GL_X87_AVAILABLE
        const uint16_t before = gl_x87_get_control();
#endif
        EXPECT_EQ(gl_transform_points2_with_mode(mode.precision, mode.rounding, &with_mode.record,
                                                 m, &src.record),
                  GL_MATRIX_GENERAL);
#if GL_X87_AVAILABLE
        // Checked before ScopedX87 below touches the unit, so a difference can only come from the
        // call with the explicit mode.
        EXPECT_EQ(gl_x87_get_control(), before) << mode.name;
#endif
        {
            // The inner braces end this mode before the next round reads the control word again.
            ScopedX87 x87(mode);
            checked_call(kernel(GL_MATRIX_GENERAL), &on_unit.record, m, &src.record);
        }
        EXPECT_EQ(words(with_mode.storage), words(on_unit.storage)) << mode.name;
    }
}

TEST(Pin, NamesAnAvailableImplementationForEveryCall) {
    for (const Kernel &k : kernels()) {
        // Keeping only the general entries avoids repeating the same pin for each category of an
        // implementation.
        if (k.category != GL_MATRIX_GENERAL) continue;
        const char *name = gl_implementation_name(k.implementation);
        DispatchConfig pin(name, ~0u);
        EXPECT_EQ(gl_transform_pin_error(), nullptr) << name;
        // A pin overrides the automatic choice for every category and mode, not just those the
        // implementation would normally be picked for.
        for (const X87Mode &mode : x87_modes())
            for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c)
                EXPECT_EQ(gl_transform_points2_choice(gl_matrix_category(c), mode.precision,
                                                      mode.rounding),
                          k.implementation)
                    << name << " " << mode.name;
        // The kernel lookup below takes no mode argument, so the mode is set on the unit instead.
        ScopedX87 x87(GL_X87_PRECISION_53, GL_X87_ROUND_UP);
        EXPECT_EQ(gl_transform_points2_kernel(GL_MATRIX_2D),
                  gl_implementation_kernel(k.implementation, GL_MATRIX_2D));
    }
}

TEST(Pin, RefusesWhatItCannotRunAndChoosesAutomatically) {
    // Read before this test sets any pin, as the baseline that a refused pin must fall back to.
    const gl_implementation automatic =
        gl_transform_points2_choice(GL_MATRIX_3D, GL_X87_PRECISION_64, GL_X87_ROUND_NEAREST);
    struct Case {
        const char *pin;
        unsigned mask;
        const char *message;  // NULL: accepted
    };
    // Messages are matched as substrings. The sse2 and avx2 rows mask the needed feature away, yet
    // a build without that implementation must say so, and not blame the processor.
    std::vector<Case> cases = {
        {"bogus", ~0u, "GL_TRANSFORM_IMPL=bogus: unknown implementation"},
        {"AVX2", ~0u, "unknown implementation"},
        {"", ~0u, nullptr},
        {"sse2", 0u, GL_TRANSFORM_HAVE_SSE2 ? "not supported by this processor" : "not in this build"},
        {"avx2", GL_CPU_SSE2,
         GL_TRANSFORM_HAVE_AVX2 ? "not supported by this processor" : "not in this build"},
    };
    // Added only where the x87 kernels are absent, since elsewhere this pin has no such reason to
    // be refused.
    if (!GL_TRANSFORM_HAVE_X87_KERNELS) cases.push_back({"x87", ~0u, "x87: not in this build"});
    for (const Case &c : cases) {
        DispatchConfig pin(c.pin, c.mask);
        const char *error = gl_transform_pin_error();
        if (!c.message) {
            EXPECT_EQ(error, nullptr) << c.pin;
            continue;
        }
        // Must stop the test here, because building a std::string from a null pointer on the next
        // line is undefined.
        ASSERT_NE(error, nullptr) << c.pin;
        EXPECT_NE(std::string(error).find(c.message), std::string::npos) << error;
        // With features masked off, the automatic choice may itself differ from the baseline, so
        // the two are compared only under the full mask.
        if (c.mask == ~0u) {
            EXPECT_EQ(gl_transform_points2_choice(GL_MATRIX_3D, GL_X87_PRECISION_64,
                                                  GL_X87_ROUND_NEAREST),
                      automatic)
                << c.pin;
        }
    }
}

// With the processor's features taken away one by one, the dispatcher's
// choice moves down to the always-present implementations and the bits it
// writes do not change.
TEST(Dispatcher, FeatureLadderChangesTheChoiceNotTheBits) {
    // Ordered from all features to none: the first rung supplies the reference bits and the last
    // one is what chosen.back() refers to after the loop.
    const unsigned rungs[] = {~0u, GL_CPU_SSE2, 0u};
    FloatSource f(4242);
    for (const Condition &c : conditions()) {
        float m[16];
        draw(c, f, m);
        std::vector<float> xy(2 * 300);
        for (float &v : xy) v = f.wide(-30, 30);
        SourcePoints src(xy, 8);
        for (const X87Mode &mode : x87_modes()) {
            // Started afresh for each mode, since results may differ between rounding modes and
            // only have to agree across the rungs of one mode.
            std::vector<uint32_t> first;
            std::vector<gl_implementation> chosen;
            for (unsigned mask : rungs) {
                // A null name sets no pin, so the mask alone steers the choice. The object has to
                // outlive both the run and the choice query below, so that they see the same
                // features.
                DispatchConfig config(nullptr, mask);
                ScopedX87 x87(mode);
                Destination got(300);
                checked_call(dispatched, &got.record, m, &src.record);
                chosen.push_back(gl_transform_points2_choice(c.category, mode.precision,
                                                             mode.rounding));
                // The first rung fills the reference and later rungs are compared with it. 300
                // points never give an empty list, so the reference is set only once.
                if (first.empty())
                    first = words(got.storage);
                else
                    EXPECT_EQ(words(got.storage), first)
                        << gl_matrix_category_name(c.category) << " " << mode.name << " with "
                        << gl_implementation_name(chosen.back());
            }
            // At the bottom only what needs no feature is left.
            EXPECT_TRUE(chosen.back() == GL_IMPL_X87 || chosen.back() == GL_IMPL_PORTABLE);
            for (gl_implementation i : chosen) EXPECT_TRUE(gl_implementation_kernel(i, c.category));
        }
    }
}

} // namespace
