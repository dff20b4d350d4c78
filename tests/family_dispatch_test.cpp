// The classifier and the dispatcher of the three families (points2, points3,
// points4), against the families' conditions and rows as the tests state
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "checked_call.h"
#include "support.h"
#include "transform/gl_dispatch.h"

namespace {

constexpr unsigned kFamilies[] = {2, 3, 4};

bool has(const std::vector<int> &v, int i) { return std::find(v.begin(), v.end(), i) != v.end(); }

// The oracle of a condition on bit patterns: 0 is either zero, 1 is 1.0f.
bool oracle_meets(const Condition &c, const float m[16]) {
    for (int i = 0; i < 16; ++i) {
        const uint32_t w = bits(m[i]);
        if (has(c.zero, i) && (w & 0x7FFFFFFFu) != 0) return false;
        if (has(c.one, i) && w != 0x3F800000u) return false;
    }
    return true;
}

// `got` is the narrowest category m meets for the family: it meets it, and
// every category it meets fixes no element `got` leaves free.
void expect_narrowest(unsigned family, const float m[16], gl_matrix_category got,
                      const std::string &what) {
    ASSERT_LT(got, GL_MATRIX_CATEGORY_COUNT) << what;
    const Condition &g = condition_for(family, got);
    EXPECT_TRUE(oracle_meets(g, m)) << what << ": classified " << gl_matrix_category_name(got);
    for (const Condition &c : conditions_for(family)) {
        if (!oracle_meets(c, m)) continue;
        const bool within = std::all_of(c.zero.begin(), c.zero.end(),
                                        [&](int i) { return has(g.zero, i); }) &&
                            std::all_of(c.one.begin(), c.one.end(),
                                        [&](int i) { return has(g.one, i); });
        EXPECT_TRUE(within) << what << ": classified " << gl_matrix_category_name(got)
                            << ", yet it meets the narrower "
                            << gl_matrix_category_name(c.category);
    }
}

std::string family_name(unsigned family) { return "points" + std::to_string(family); }

TEST(FamilyClassifier, FixedElementsAreTheFamilysCondition) {
    for (unsigned family : kFamilies)
        for (const Condition &c : conditions_for(family))
            for (int i = 0; i < 16; ++i) {
                const bool zero = has(c.zero, i), one = has(c.one, i);
                float v = -2.0f;
                ASSERT_EQ(gl_matrix_fixed_value_for(family, c.category, i, &v), zero || one ? 1 : 0)
                    << family_name(family) << " " << gl_matrix_category_name(c.category) << " m["
                    << i << "]";
                if (zero || one) {
                    EXPECT_EQ(bits(v), one ? 0x3F800000u : 0u) << i;
                }
                if (family == 2) {
                    EXPECT_EQ(gl_matrix_fixed_value(c.category, i, nullptr), zero || one ? 1 : 0);
                }
            }
}

// A matrix drawn from a condition lands on its category; each fixed element
// broken alone (by a value near the one asked, or the other fixed value)
// takes it out, to the narrowest category it still meets, and meets names
// that element; a free element made a NaN keeps it.
TEST(FamilyClassifier, EachFixedElementBrokenAloneLeavesTheCategory) {
    FloatSource f(616);
    const float denorm = std::numeric_limits<float>::denorm_min();
    for (unsigned family : kFamilies)
        for (const Condition &c : conditions_for(family)) {
            const std::string what = family_name(family) + " " +
                                     gl_matrix_category_name(c.category);
            float m[16];
            draw(c, f, m);
            ASSERT_EQ(gl_classify_matrix_for(family, m), c.category) << what;
            ASSERT_TRUE(gl_matrix_meets_for(family, m, c.category, nullptr)) << what;
            for (int i = 0; i < 16; ++i) {
                const bool zero = has(c.zero, i), one = has(c.one, i);
                const float saved = m[i];
                std::vector<float> breakers;
                if (zero) breakers = {denorm, -denorm, 1.0f};
                if (one) breakers = {std::nextafter(1.0f, 2.0f), -1.0f, 0.0f};
                if (!zero && !one) {
                    m[i] = std::numeric_limits<float>::quiet_NaN();
                    EXPECT_EQ(gl_classify_matrix_for(family, m), c.category)
                        << what << " m[" << i << "] free";
                }
                for (float b : breakers) {
                    m[i] = b;
                    const std::string broken = what + " with m[" + std::to_string(i) + "] = 0x";
                    int failing = -7;
                    EXPECT_FALSE(gl_matrix_meets_for(family, m, c.category, &failing))
                        << broken << std::hex << bits(b);
                    EXPECT_EQ(failing, i) << broken;
                    const gl_matrix_category got = gl_classify_matrix_for(family, m);
                    EXPECT_NE(got, c.category) << broken << std::hex << bits(b);
                    expect_narrowest(family, m, got, broken);
                }
                m[i] = saved;
            }
        }
}

// The points2 rows never read the third column, so it is free for every
// points2 category; points3 and points4 classify by it.
TEST(FamilyClassifier, TheThirdColumnMattersForThreeAndFourOnly) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *what;
        std::vector<std::pair<int, float>> set;  // changes to the identity matrix
        gl_matrix_category want2, want34;
    };
    const Case cases[] = {
        {"identity", {}, GL_MATRIX_IDENTITY, GL_MATRIX_IDENTITY},
        {"-0 across the third column",
         {{8, -0.0f}, {9, -0.0f}, {11, -0.0f}},
         GL_MATRIX_IDENTITY,
         GL_MATRIX_IDENTITY},
        {"z scaled", {{10, 2.0f}}, GL_MATRIX_IDENTITY, GL_MATRIX_3D_NO_ROT},
        {"z scaled by 0", {{10, 0.0f}}, GL_MATRIX_IDENTITY, GL_MATRIX_3D_NO_ROT},
        {"z scaled by a NaN", {{10, nan}}, GL_MATRIX_IDENTITY, GL_MATRIX_3D_NO_ROT},
        {"x from z", {{8, 0.5f}}, GL_MATRIX_IDENTITY, GL_MATRIX_3D},
        {"y from z, a NaN", {{9, nan}}, GL_MATRIX_IDENTITY, GL_MATRIX_3D},
        {"w from z", {{11, 0.25f}}, GL_MATRIX_IDENTITY, GL_MATRIX_GENERAL},
        {"w from z, 1", {{11, 1.0f}}, GL_MATRIX_IDENTITY, GL_MATRIX_GENERAL},
        {"2d with z scaled", {{4, 0.5f}, {10, 3.0f}}, GL_MATRIX_2D, GL_MATRIX_3D},
        {"2d_no_rot with x from z", {{0, 2.0f}, {8, 1.0f}}, GL_MATRIX_2D_NO_ROT, GL_MATRIX_3D},
        {"3d_no_rot with y from z", {{14, 3.0f}, {9, 0.5f}}, GL_MATRIX_3D_NO_ROT, GL_MATRIX_3D},
        {"3d with w from z", {{2, 1.0f}, {11, 2.0f}}, GL_MATRIX_3D, GL_MATRIX_GENERAL},
        {"perspective, any third column",
         {{15, 0.0f}, {14, -1.0f}, {8, 3.0f}, {9, 2.0f}, {10, 5.0f}, {11, -1.0f}},
         GL_MATRIX_PERSPECTIVE,
         GL_MATRIX_PERSPECTIVE},
    };
    for (const Case &c : cases) {
        float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        for (auto [i, v] : c.set) m[i] = v;
        EXPECT_EQ(gl_classify_matrix_for(2, m), c.want2) << c.what;
        EXPECT_EQ(gl_classify_matrix(m), c.want2) << c.what;
        EXPECT_EQ(gl_classify_matrix_for(3, m), c.want34) << c.what;
        EXPECT_EQ(gl_classify_matrix_for(4, m), c.want34) << c.what;
    }
    // Any third column leaves a points2 matrix where it was.
    FloatSource f(99);
    for (const Condition &c : conditions())
        for (int trial = 0; trial < 20; ++trial) {
            float m[16];
            draw(c, f, m);
            for (int i = 8; i < 12; ++i) m[i] = trial % 2 ? f.wide(-5, 5) : float(trial % 3);
            EXPECT_EQ(gl_classify_matrix_for(2, m), c.category)
                << gl_matrix_category_name(c.category);
            EXPECT_TRUE(gl_matrix_meets_for(2, m, c.category, nullptr));
        }
}

// The floats each family's kernels write per element: a points3 kernel at
// least x, y and z, a points4 kernel all four.
TEST(FamilyClassifier, ComponentsWrittenPerFamily) {
    const unsigned written[3][GL_MATRIX_CATEGORY_COUNT] = {
        {4, 4, 3, 3, 2, 2, 2}, {4, 4, 3, 3, 3, 3, 3}, {4, 4, 4, 4, 4, 4, 4}};
    for (unsigned family : kFamilies)
        for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c)
            EXPECT_EQ(gl_matrix_category_components_for(family, gl_matrix_category(c)),
                      written[family - 2][c])
                << family_name(family) << " " << gl_matrix_category_name(gl_matrix_category(c));
    EXPECT_EQ(gl_matrix_category_components_for(3, GL_MATRIX_CATEGORY_COUNT), 0u);
}

// A components value other than 2, 3 or 4 names no family: every query
// answers as for a category outside the enumeration and writes nothing.
TEST(FamilyClassifier, AnotherComponentsValueNamesNoFamily) {
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (unsigned bad : {0u, 1u, 5u, 8u, 0xFFFFFFFFu}) {
        EXPECT_EQ(gl_classify_matrix_for(bad, m), GL_MATRIX_CATEGORY_COUNT) << bad;
        int failing = 3;
        EXPECT_EQ(gl_matrix_meets_for(bad, m, GL_MATRIX_GENERAL, &failing), 0) << bad;
        EXPECT_EQ(failing, -1);
        float v = 5.0f;
        EXPECT_EQ(gl_matrix_fixed_value_for(bad, GL_MATRIX_IDENTITY, 0, &v), 0) << bad;
        EXPECT_EQ(v, 5.0f);
        EXPECT_EQ(gl_matrix_category_components_for(bad, GL_MATRIX_GENERAL), 0u) << bad;
        EXPECT_EQ(gl_implementation_kernel_for(bad, GL_IMPL_PORTABLE, GL_MATRIX_GENERAL), nullptr);
        EXPECT_EQ(gl_transform_points_kernel_for(bad, GL_MATRIX_GENERAL), nullptr) << bad;
        EXPECT_EQ(gl_transform_points_choice_for(bad, GL_MATRIX_GENERAL, GL_X87_PRECISION_64,
                                                 GL_X87_ROUND_NEAREST),
                  GL_IMPL_COUNT)
            << bad;
    }
}

// ---------------------------------------------------------------------------
// The dispatcher

// `count` elements of `family` floats, `stride` bytes apart, the sentinel in
// the bytes between.
struct FamilySource {
    std::vector<uint32_t> storage;
    gl_point_array record{};
    FamilySource(unsigned family, const std::vector<float> &v, int32_t stride) {
        const size_t n = v.size() / family, step = size_t(stride) / 4;
        storage.assign(n * step + 1, kSentinel);
        for (size_t e = 0; e < n; ++e) std::memcpy(&storage[e * step], &v[e * family], 4 * family);
        record = {nullptr, reinterpret_cast<float *>(storage.data()), uint32_t(n), stride,
                  family,  uint32_t(GL_COMPONENT_MASK(family))};
    }
};

std::vector<float> wide_points(FloatSource &f, size_t floats) {
    std::vector<float> v(floats);
    for (float &x : v) x = f.wide(-20, 20);
    return v;
}

// Which kernel each family's table holds: the matrix of sixteen distinct
// small integers and the point (3, 5, 7, 11) make every product and sum
// exact, and the floats below, from the families' rows, tell the seven
// categories and the three families apart.
TEST(FamilyDispatcher, EachImplementationsTableHoldsTheFamilysKernels) {
    float m[16];
    for (int i = 0; i < 16; ++i) m[i] = float(i + 2) * (i % 2 ? -1.0f : 1.0f);
    const float x = 3, y = 5, z = 7, w = 11;
    const float none = std::nanf("");  // not written
    for (unsigned family : kFamilies) {
        // The source's z and w as the family sees them: points2 has z = 0
        // and w = 1, points3 w = 1.
        const float fz = family >= 3 ? z : 0, fw = family == 4 ? w : 1;
        auto t = [&](int i) { return fw * m[12 + i]; };
        auto row = [&](int i) { return x * m[i] + y * m[4 + i] + fz * m[8 + i] + t(i); };
        const float z_or_none = family >= 3 ? z : none, w_or_none = family == 4 ? w : none;
        struct Expected {
            gl_matrix_category category;
            float f[4];
        };
        const Expected expected[] = {
            {GL_MATRIX_GENERAL, {row(0), row(1), row(2), row(3)}},
            // points2: x·m0, y·m5, m14 copied, +0
            {GL_MATRIX_PERSPECTIVE,
             {x * m[0] + fz * m[8], y * m[5] + fz * m[9], fz * m[10] + t(2),
              family == 2 ? 0.0f : fz * m[11]}},
            {GL_MATRIX_3D, {row(0), row(1), row(2), w_or_none}},
            {GL_MATRIX_3D_NO_ROT, {x * m[0] + t(0), y * m[5] + t(1), fz * m[10] + t(2), w_or_none}},
            {GL_MATRIX_2D,
             {x * m[0] + y * m[4] + t(0), x * m[1] + y * m[5] + t(1), z_or_none, w_or_none}},
            {GL_MATRIX_2D_NO_ROT, {x * m[0] + t(0), y * m[5] + t(1), z_or_none, w_or_none}},
            {GL_MATRIX_IDENTITY, {x, y, z_or_none, w_or_none}},
        };
        static_assert(std::size(expected) == GL_MATRIX_CATEGORY_COUNT);
        const float point[4] = {x, y, z, w};
        FamilySource src(family, std::vector<float>(point, point + family), 16);
        for (int i = 0; i < GL_IMPL_COUNT; ++i) {
            const auto impl = gl_implementation(i);
            if (!has_implementation(impl)) continue;
            for (const Expected &e : expected) {
                gl_transform_points2_fn *fn = gl_implementation_kernel_for(family, impl,
                                                                           e.category);
                ASSERT_NE(fn, nullptr) << gl_implementation_name(impl);
                if (family == 2) {
                    EXPECT_EQ(fn, gl_implementation_kernel(impl, e.category));
                }
                Destination dst(1);
                checked_call(fn, &dst.record, m, &src.record);
                for (unsigned k = 0; k < 4; ++k) {
                    const uint32_t want = std::isnan(e.f[k]) ? kSentinel : bits(e.f[k]);
                    EXPECT_EQ(dst.word(0, k), want)
                        << family_name(family) << " " << gl_implementation_name(impl) << " "
                        << gl_matrix_category_name(e.category) << " float " << k;
                }
            }
        }
    }
}

// The kernel a family's calls run, by every form of the call; a wrapper per
// form so that each runs through the checked call.
unsigned g_family;
gl_matrix_category g_returned;
void by_family(gl_point_array *dst, const float *m, const gl_point_array *src) {
    g_returned = g_family == 2   ? gl_transform_points2(dst, m, src)
                 : g_family == 3 ? gl_transform_points3(dst, m, src)
                                 : gl_transform_points4(dst, m, src);
}
void by_components(gl_point_array *dst, const float *m, const gl_point_array *src) {
    g_returned = gl_transform_points(dst, m, src);
}

// Every family, category and mode: both calls classify the matrix into its
// category and write what the chosen implementation's kernel of that family
// writes, which is the one gl_transform_points_kernel_for names.
TEST(FamilyDispatcher, EachFamilyRunsTheChosenKernel) {
    FloatSource f(808);
    for (unsigned family : kFamilies)
        for (const Condition &c : conditions_for(family))
            for (const X87Mode &mode : x87_modes()) {
                const std::string what = family_name(family) + " " +
                                         gl_matrix_category_name(c.category) + " " + mode.name;
                float m[16];
                draw(c, f, m);
                FamilySource src(family, wide_points(f, family * 9), 4 * int32_t(family));
                const gl_implementation chosen = gl_transform_points_choice_for(
                    family, c.category, mode.precision, mode.rounding);
                ASSERT_TRUE(gl_implementation_available(chosen)) << what;
                gl_transform_points2_fn *fn = gl_implementation_kernel_for(family, chosen,
                                                                           c.category);
                Destination direct(9), named(9), counted(9);
                ScopedX87 x87(mode);
                EXPECT_EQ(gl_transform_points_kernel_for(family, c.category), fn) << what;
                checked_call(fn, &direct.record, m, &src.record);
                g_family = family;
                checked_call(by_family, &named.record, m, &src.record);
                EXPECT_EQ(g_returned, c.category) << what;
                checked_call(by_components, &counted.record, m, &src.record);
                EXPECT_EQ(g_returned, c.category) << what;
                EXPECT_EQ(words(named.storage), words(direct.storage)) << what;
                EXPECT_EQ(words(counted.storage), words(direct.storage)) << what;
                EXPECT_EQ(named.record.components,
                          gl_matrix_category_components_for(family, c.category));
                EXPECT_EQ(counted.record.count, 9u);
            }
}

// A named category runs that family's kernel; one outside the enumeration
// runs general.
TEST(FamilyDispatcher, NamedCategoryRunsThatKernelOfTheFamily) {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    m[4] = 0.5f;
    m[14] = -0.0f;
    const float point[4] = {2.0f, 4.0f, -0.0f, 3.0f};
    FamilySource src3(3, {point, point + 3}, 12), src4(4, {point, point + 4}, 16);
    Destination as2d(1), as3d(1), fallback(1), as2d4(1);
    gl_transform_points3_as(GL_MATRIX_2D, &as2d.record, m, &src3.record);
    gl_transform_points3_as(GL_MATRIX_3D, &as3d.record, m, &src3.record);
    gl_transform_points3_as(GL_MATRIX_CATEGORY_COUNT, &fallback.record, m, &src3.record);
    gl_transform_points4_as(GL_MATRIX_2D, &as2d4.record, m, &src4.record);
    EXPECT_EQ(as2d.storage[0], 4.0f);
    EXPECT_EQ(as2d.word(0, 2), 0x80000000u);  // z copied
    EXPECT_EQ(as2d.word(0, 3), kSentinel);
    EXPECT_EQ(as3d.word(0, 2), 0u);  // -0·1 + -0 + ... computed: +0 to nearest
    EXPECT_EQ(fallback.record.components, 4u);
    EXPECT_EQ(as2d4.word(0, 3), bits(3.0f));  // w copied
}

// The explicit mode gives each family what the mode gives on the unit and
// puts the caller's control word back. Off x86, where the modes have no unit
// to run on, the families agree with the points2 call: a points3 element
// (x, y, 0) and a points4 element (x, y, 0, 1) make the general rows the
// points2 ones, whose explicit mode the stored reference holds to the x87
// kernels.
TEST(FamilyDispatcher, ExplicitModeFollowsTheModeAndRestoresTheControlWord) {
    FloatSource f(4711);
    const size_t n = 48;
    float m[16];
    draw(condition(GL_MATRIX_GENERAL), f, m);
    const std::vector<float> xy = wide_points(f, 2 * n);
    std::vector<float> xyz, xyzw;
    for (size_t e = 0; e < n; ++e) {
        xyz.insert(xyz.end(), {xy[2 * e], xy[2 * e + 1], 0.0f});
        xyzw.insert(xyzw.end(), {xy[2 * e], xy[2 * e + 1], 0.0f, 1.0f});
    }
    FamilySource src2(2, xy, 8), src3(3, xyz, 12), src4(4, xyzw, 16);
    FamilySource wide3(3, wide_points(f, 3 * n), 12);
    for (const X87Mode &mode : x87_modes()) {
        Destination d2(n), d3(n), d4(n), as3(n);
#if GL_X87_AVAILABLE
        const uint16_t before = gl_x87_get_control();
#endif
        EXPECT_EQ(gl_transform_points2_with_mode(mode.precision, mode.rounding, &d2.record, m,
                                                 &src2.record),
                  GL_MATRIX_GENERAL);
        EXPECT_EQ(gl_transform_points3_with_mode(mode.precision, mode.rounding, &d3.record, m,
                                                 &src3.record),
                  GL_MATRIX_GENERAL);
        EXPECT_EQ(gl_transform_points4_with_mode(mode.precision, mode.rounding, &d4.record, m,
                                                 &src4.record),
                  GL_MATRIX_GENERAL);
        gl_transform_points3_as_with_mode(GL_MATRIX_GENERAL, mode.precision, mode.rounding,
                                          &as3.record, m, &wide3.record);
#if GL_X87_AVAILABLE
        EXPECT_EQ(gl_x87_get_control(), before) << mode.name;
#endif
        EXPECT_EQ(words(d3.storage), words(d2.storage)) << mode.name;
        EXPECT_EQ(words(d4.storage), words(d2.storage)) << mode.name;
#if GL_X87_AVAILABLE
        Destination on_unit(n);
        {
            ScopedX87 x87(mode);
            checked_call(gl_implementation_kernel_for(3, GL_IMPL_PORTABLE, GL_MATRIX_GENERAL),
                         &on_unit.record, m, &wide3.record);
        }
        EXPECT_EQ(words(as3.storage), words(on_unit.storage)) << mode.name;
#endif
    }
}

// In the default mode the explicit-mode calls give every category's kernel
// bits, copied patterns included (off x86 they run code of their own), and
// identity in place still touches no element.
TEST(FamilyDispatcher, ExplicitDefaultModeGivesTheKernelsBitsInEveryCategory) {
    FloatSource f(5150);
    for (unsigned family : {3u, 4u})
        for (const Condition &c : conditions_for(family)) {
            float m[16];
            draw(c, f, m);
            std::vector<float> v = wide_points(f, family * 16);
            for (size_t i = 2; i < v.size(); i += 5) v[i] = from_bits(kSignallingNaN);
            FamilySource src(family, v, 4 * int32_t(family) + 4);
            Destination with_mode(16), direct(16);
            gl_transform_points2_fn *kernel = gl_implementation_kernel_for(family, GL_IMPL_PORTABLE,
                                                                           c.category);
            if (family == 3)
                gl_transform_points3_as_with_mode(c.category, GL_X87_DEFAULT_PRECISION,
                                                  GL_X87_DEFAULT_ROUNDING, &with_mode.record, m,
                                                  &src.record);
            else
                gl_transform_points4_as_with_mode(c.category, GL_X87_DEFAULT_PRECISION,
                                                  GL_X87_DEFAULT_ROUNDING, &with_mode.record, m,
                                                  &src.record);
            {
                ScopedX87 x87(GL_X87_DEFAULT_PRECISION, GL_X87_DEFAULT_ROUNDING);
                checked_call(kernel, &direct.record, m, &src.record);
            }
            EXPECT_EQ(words(with_mode.storage), words(direct.storage))
                << family_name(family) << " " << gl_matrix_category_name(c.category);
            EXPECT_EQ(with_mode.record.components, direct.record.components);
        }
    FamilySource same(4, wide_points(f, 4 * 5), 16);
    const std::vector<uint32_t> before = same.storage;
    gl_point_array dst{nullptr, same.record.elements, 0, 16, 0, 0x40};
    gl_transform_points4_as_with_mode(GL_MATRIX_IDENTITY, GL_X87_PRECISION_24, GL_X87_ROUND_UP,
                                      &dst, static_cast<const float *>(inaccessible_page()),
                                      &same.record);
    EXPECT_EQ(same.storage, before);
    EXPECT_EQ(dst.count, 5u);
    EXPECT_EQ(dst.flags, 0x4Fu);
}

TEST(FamilyPin, NamesTheImplementationForEveryFamily) {
    for (int i = 0; i < GL_IMPL_COUNT; ++i) {
        const auto impl = gl_implementation(i);
        if (!has_implementation(impl)) continue;
        DispatchConfig pin(gl_implementation_name(impl), ~0u);
        ScopedX87 x87(GL_X87_PRECISION_24, GL_X87_ROUND_ZERO);
        for (unsigned family : kFamilies)
            for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c) {
                const auto cat = gl_matrix_category(c);
                for (const X87Mode &mode : x87_modes())
                    EXPECT_EQ(
                        gl_transform_points_choice_for(family, cat, mode.precision, mode.rounding),
                        impl)
                        << family_name(family) << " " << gl_implementation_name(impl);
                EXPECT_EQ(gl_transform_points_kernel_for(family, cat),
                          gl_implementation_kernel_for(family, impl, cat));
            }
    }
}

// With the processor's features taken away one by one, each family's choice
// moves down to what needs no feature and the bits do not change.
TEST(FamilyDispatcher, FeatureLadderChangesTheChoiceNotTheBits) {
    const unsigned rungs[] = {~0u, GL_CPU_SSE2, 0u};
    FloatSource f(1717);
    for (unsigned family : {3u, 4u})
        for (const Condition &c : conditions_for(family)) {
            float m[16];
            draw(c, f, m);
            FamilySource src(family, wide_points(f, family * 100), 16);
            for (const X87Mode &mode : x87_modes()) {
                std::vector<uint32_t> first;
                gl_implementation last = GL_IMPL_COUNT;
                for (unsigned mask : rungs) {
                    DispatchConfig config(nullptr, mask);
                    ScopedX87 x87(mode);
                    Destination got(100);
                    g_family = family;
                    checked_call(by_family, &got.record, m, &src.record);
                    last = gl_transform_points_choice_for(family, c.category, mode.precision,
                                                          mode.rounding);
                    if (first.empty()) first = words(got.storage);
                    else
                        EXPECT_EQ(words(got.storage), first)
                            << family_name(family) << " " << gl_matrix_category_name(c.category)
                            << " " << mode.name << " with " << gl_implementation_name(last);
                }
                EXPECT_TRUE(last == GL_IMPL_X87 || last == GL_IMPL_PORTABLE);
            }
        }
}

// gl_transform_points runs the family its source names; another components
// value reads nothing else (the matrix and the elements are inaccessible
// here) and writes nothing.
TEST(TransformPoints, AnotherComponentsValueTouchesNothing) {
    const void *nowhere = inaccessible_page();
    for (uint32_t bad : {0u, 1u, 5u, 16u, 0xFFFFFFFFu}) {
        gl_point_array src{
            nullptr, const_cast<float *>(static_cast<const float *>(nowhere)), 3, 16, bad, 0};
        Destination dst(3);
        dst.record.flags = 0x40;
        const gl_point_array before = dst.record;
        EXPECT_EQ(gl_transform_points(&dst.record, static_cast<const float *>(nowhere), &src),
                  GL_MATRIX_CATEGORY_COUNT)
            << bad;
        EXPECT_EQ(std::memcmp(&dst.record, &before, sizeof before), 0) << bad;
        EXPECT_EQ(words(dst.storage), std::vector<uint32_t>(dst.storage.size(), kSentinel));
    }
}

}  // namespace
