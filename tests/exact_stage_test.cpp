// The data real callers pass: matrices of few significant bits (viewports,
// orthographic pixel-to-NDC, UI scales by powers of two and decimals with
// integer and half-integer shifts, quarter turns, a perspective
// model-view-projection) over integer pixels, half pixels, NDC coordinates
// and small signed integers, so that exact ties and exact results are
// everyday events. Every implementation in every arithmetic category under
// all twelve settings is held to the x87 unit itself (its instruction
// sequences run inline; the model where there is no unit); the elements the
// implementations hand to their slow path are counted; and a matrix that
// lies inside the destination gives every implementation the x87 kernels'
// bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "checked_call.h"
#include "crafted_rows.h"
#include "reference/reference_layout.h"
#include "support.h"
#include "transform/gl_transform_config.h"
#include "transform/portable/portable.h"
#include "transform/portable/x87_model.h"
#include "transform/x87_exact.h"
#include "unit_oracle.h"
#include "x87_sequences.h"
#if GL_TRANSFORM_HAVE_SSE2 || GL_TRANSFORM_HAVE_AVX2
#include "transform/simd/simd_traps.h"
#endif

namespace {

// ---------------------------------------------------------------------------
// The data.

struct Matrix {
    std::string name;
    float m[16];
};

// Column-major: scale and rotation entries, then the translation.
Matrix affine(std::string name, float m0, float m1, float m4, float m5, float tx, float ty,
              float tz) {
    return {std::move(name), {m0, m1, 0, 0, m4, m5, 0, 0, 0, 0, 1, 0, tx, ty, tz, 1}};
}

std::string num(float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", double(v));
    return b;
}

// A camera at (3, 2, 5) looking at the origin with y up, through a
// 60-degree perspective for 16:9, near 0.1 and far 100: every element
// rounded once to float from double, so that its rows' pair sums over
// integer points are mostly inexact in double.
Matrix look_at_mvp() {
    const double eye[3] = {3, 2, 5}, len = std::sqrt(38.0);
    const double f[3] = {-3 / len, -2 / len, -5 / len};
    // side = f x up (up = y), normalised; up' = side x f
    const double sl = std::sqrt(f[2] * f[2] + f[0] * f[0]);
    const double sd[3] = {-f[2] / sl, 0, f[0] / sl};
    const double u[3] = {sd[1] * f[2] - sd[2] * f[1], sd[2] * f[0] - sd[0] * f[2],
                         sd[0] * f[1] - sd[1] * f[0]};
    auto dot = [&](const double *a) { return a[0] * eye[0] + a[1] * eye[1] + a[2] * eye[2]; };
    const double view[3][4] = {{sd[0], sd[1], sd[2], -dot(sd)},
                               {u[0], u[1], u[2], -dot(u)},
                               {-f[0], -f[1], -f[2], dot(f)}};
    const double fy = 1 / std::tan(M_PI / 6), n = 0.1, fa = 100;
    const double scale[4] = {fy * 9 / 16, fy, (fa + n) / (n - fa), -1};
    Matrix m{"mvp look-at", {}};
    // Rows 0 and 1 scale the view's; row 2 is scale[2] view_2 plus the depth
    // term; row 3 is -view_2.
    for (int c = 0; c < 4; ++c) {
        m.m[4 * c + 0] = float(scale[0] * view[0][c]);
        m.m[4 * c + 1] = float(scale[1] * view[1][c]);
        m.m[4 * c + 2] = float(scale[2] * view[2][c] + (c == 3 ? 2 * fa * n / (n - fa) : 0));
        m.m[4 * c + 3] = float(-view[2][c]);
    }
    return m;
}

std::vector<Matrix> matrices() {
    std::vector<Matrix> v;
    for (const auto &[w, h] : {std::pair{1920.0f, 1080.0f}, {1280.0f, 720.0f}, {800.0f, 600.0f}}) {
        // NDC to pixels (y down) with a depth value, and back.
        v.push_back(affine("viewport " + num(w), w / 2, 0, 0, -h / 2, w / 2, h / 2, 0.5f));
        v.push_back(affine("ortho " + num(w), 2 / w, 0, 0, -2 / h, -1, 1, 0));
    }
    for (float s : {2.0f, 0.5f, 4.0f, 1.5f, 1.25f, 0.1f, 3.0f})
        for (const auto &[tx, ty] : {std::pair{37.0f, -15.0f}, {0.5f, -359.5f}, {-0.0f, -0.0f}})
            v.push_back(affine("ui " + num(s) + " " + num(tx), s, 0, 0, s, tx, ty, 0));
    v.push_back(affine("quarter turn", 0, 2, -2, 0, 100, -0.5f, 0));
    v.push_back(affine("half turn", -1, 0, 0, -1, 1919, 1079, 0));
    // A perspective projection (cot of half the field 2, aspect 16:9, near
    // 0.5, far 100) after a camera 5 back and a model shifted by halves.
    const float n = 0.5f, fr = 100.0f;
    const float p10 = -(fr + n) / (fr - n), p14 = -2 * fr * n / (fr - n);
    Matrix mvp{"mvp", {1.125f, 0, 0, 0, 0, 2, 0, 0, 0, 0, p10, -1, 0.5625f, -1, p14 - 5 * p10, 5}};
    v.push_back(mvp);
    v.push_back(look_at_mvp());
    const float c = float(std::cos(M_PI / 6)), sn = float(std::sin(M_PI / 6));
    v.push_back(affine("rotation 30 and shift", c, sn, -sn, c, 100, 50, 0));
    return v;
}

struct Points {
    std::string name;
    std::vector<float> xy;
    bool finite = true;
};

std::vector<Points> point_sets(size_t n) {
    std::mt19937 rng(2024);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    std::vector<Points> v = {{"pixels", {}},       {"half pixels", {}},
                             {"ndc", {}},          {"ndc 1/1024", {}},
                             {"small signed", {}}, {"pixels, NaN, inf", {}, false},
                             {"lon/lat, 6 decimals", {}}, {"world, 1e6 and 10", {}}};
    const uint32_t kOdd[] = {0x7FC00000u, 0xFFC12345u, kSignallingNaN, 0x7F800000u, 0xFF800000u};
    for (size_t i = 0; i < n; ++i) {
        const float px = float(rng() % 1920), py = float(rng() % 1080);
        v[0].xy.insert(v[0].xy.end(), {px, py});
        v[1].xy.insert(v[1].xy.end(), {px + 0.5f, py + 0.5f});
        v[2].xy.insert(v[2].xy.end(), {uniform(-1, 1), uniform(-1, 1)});
        v[3].xy.insert(v[3].xy.end(),
                       {float(int(rng() % 2049) - 1024) / 1024, float(int(rng() % 2049) - 1024) / 1024});
        const int a = int(rng() % 17) - 8, b = int(rng() % 17) - 8;
        v[4].xy.insert(v[4].xy.end(), {a == 0 && rng() % 2 ? -0.0f : float(a), float(b)});
        // Every 40th point has a NaN or an infinity, amid blocks the exact
        // stage decides.
        v[5].xy.insert(v[5].xy.end(), {px, py});
        if (i % 40 == 7) std::memcpy(&v[5].xy[2 * i + rng() % 2], &kOdd[rng() % 5], 4);
        // Read from text as a map reader does; and points within 10 of one
        // of sixteen sites far out.
        char lon[24], lat[24];
        std::snprintf(lon, sizeof lon, "%.6f", double(uniform(-180, 180)));
        std::snprintf(lat, sizeof lat, "%.6f", double(uniform(-90, 90)));
        v[6].xy.insert(v[6].xy.end(), {std::strtof(lon, nullptr), std::strtof(lat, nullptr)});
        const float site = float(int(i % 16) - 8) * 123457.0f;
        v[7].xy.insert(v[7].xy.end(), {site + uniform(-10, 10), -site + uniform(-10, 10)});
    }
    return v;
}

const size_t kPointSets = point_sets(1).size();

// Fewer points where the reference is the model (under an emulator, as a
// rule).
constexpr size_t kPoints = X87_SEQUENCES ? 512 : 64;

// ---------------------------------------------------------------------------
// The reference: what the x87 kernels store for one element, row by row,
// from the kernels' contract.

using Unit = UnitOracle;

// The destination words of category c for the points (kSentinel where the
// category writes nothing).
std::vector<uint32_t> reference(gl_matrix_category c, const float *m, const std::vector<float> &xy,
                                const Unit &u) {
    uint32_t w[16];
    std::memcpy(w, m, sizeof w);
    std::vector<uint32_t> out(2 * xy.size(), kSentinel);
    for (size_t i = 0; i < xy.size() / 2; ++i) {
        const uint32_t x = bits(xy[2 * i]), y = bits(xy[2 * i + 1]);
        uint32_t *e = &out[4 * i];
        switch (c) {
        case GL_MATRIX_GENERAL:
        case GL_MATRIX_3D:
        case GL_MATRIX_2D: {
            const int rows = c == GL_MATRIX_GENERAL ? 4 : c == GL_MATRIX_3D ? 3 : 2;
            for (int j = 0; j < rows; ++j) e[j] = u.row(x, w[j], y, w[4 + j], w[12 + j]);
            break;
        }
        case GL_MATRIX_PERSPECTIVE:
            e[0] = u.product(x, w[0]);
            e[1] = u.product(y, w[5]);
            e[2] = w[14];
            e[3] = 0;
            break;
        case GL_MATRIX_3D_NO_ROT:
        case GL_MATRIX_2D_NO_ROT:
            e[0] = u.scaled(x, w[0], w[12]);
            e[1] = u.scaled(y, w[5], w[13]);
            if (c == GL_MATRIX_3D_NO_ROT) e[2] = w[14];
            break;
        default: break;
        }
    }
    return out;
}

// Runs one kernel in a mode: the portable kernels with the mode given
// (they compute under no other off x86), the others under that control
// word. Returns the portable kernels' count of elements the model took.
size_t run(const Kernel &k, const X87Mode &md, gl_point_array *dst, const float *m,
           const gl_point_array *src) {
    if (k.implementation == GL_IMPL_PORTABLE)
        return gl_portable_transform_points2_in_mode(k.category, md.precision, md.rounding, dst, m,
                                                     src);
    ScopedX87 mode(md);
    checked_call(k, dst, m, src);
    return 0;
}

bool arithmetic(gl_matrix_category c) { return c != GL_MATRIX_IDENTITY; }

// Every implementation, every arithmetic category, every mode, over one
// point set with every matrix.
class Structured : public testing::TestWithParam<size_t> {};

TEST_P(Structured, EveryImplementationMatchesTheUnit) {
    const Points pts = point_sets(kPoints)[GetParam()];
    SourcePoints src(pts.xy, 8);
    const size_t n = pts.xy.size() / 2;
    size_t differ = 0, elements = 0;
    for (const Matrix &mat : matrices())
        for (const X87Mode &md : x87_modes()) {
            const Unit u(md);
            for (int ci = 0; ci < GL_MATRIX_CATEGORY_COUNT; ++ci) {
                const auto c = gl_matrix_category(ci);
                if (!arithmetic(c)) continue;
                const std::vector<uint32_t> want = reference(c, mat.m, pts.xy, u);
                for (const Kernel &k : kernels()) {
                    if (k.category != c) continue;
                    Destination got(n);
                    run(k, md, &got.record, mat.m, &src.record);
                    elements += n;
                    for (size_t i = 0; i < want.size(); ++i) {
                        if (got.word(i / 4, i % 4) == want[i]) continue;
                        if (++differ <= 8)
                            ADD_FAILURE() << k.name << ", " << mat.name << ", " << pts.name << ", "
                                          << md.name << ", element " << i / 4 << " float " << i % 4
                                          << std::hex << ": x 0x" << bits(pts.xy[i / 4 * 2])
                                          << " y 0x" << bits(pts.xy[i / 4 * 2 + 1]) << ": 0x"
                                          << got.word(i / 4, i % 4) << ", unit 0x" << want[i];
                    }
                }
            }
        }
    std::printf("[ structured ] %-12s %zu elements, %zu differ\n", pts.name.c_str(), elements,
                differ);
    EXPECT_EQ(differ, 0u);
}

INSTANTIATE_TEST_SUITE_P(PointSets, Structured, testing::Range(size_t(0), kPointSets));

// The crafted row families (sums a hair from midpoints, deep cancellation,
// subnormal midpoints, NaN pairs, signed zeros, double rounding) in calls
// long enough that the portable kernels' runs turn sharp: each case's point
// repeated through a call of 272 elements, whose last run is sharp wherever
// the case keeps the bound from deciding.
TEST(PortableSharpRuns, CraftedFamiliesInLongCalls) {
    constexpr size_t kCall = 272, kCases = X87_SEQUENCES ? 60 : 8;
    std::vector<RowFamily> fams;
    fams.push_back(random_close_rows(51, kCases));
    for (RowFamily &f : crafted_row_families(52, kCases)) fams.push_back(std::move(f));
    size_t differ = 0;
    for (const RowFamily &fam : fams)
        for (size_t n = 0; n < fam.cases.size() && n < kCases; ++n) {
            const RowCase &k = fam.cases[n];
            std::vector<float> xy(2 * kCall);
            for (size_t i = 0; i < kCall; ++i) {
                std::memcpy(&xy[2 * i], &k.x, 4);
                std::memcpy(&xy[2 * i + 1], &k.y, 4);
            }
            SourcePoints src(xy, 8);
            for (int ci = 0; ci < GL_MATRIX_CATEGORY_COUNT; ++ci) {
                const auto c = gl_matrix_category(ci);
                if (!arithmetic(c)) continue;
                float m[16];
                reference::row_matrix(c, k.a, k.b, k.t, m);
                for (const X87Mode &md : x87_modes()) {
                    const std::vector<uint32_t> want = reference(c, m, xy, Unit(md));
                    Destination got(kCall);
                    gl_portable_transform_points2_in_mode(c, md.precision, md.rounding,
                                                          &got.record, m, &src.record);
                    for (size_t i = 0; i < want.size(); ++i) {
                        if (got.word(i / 4, i % 4) == want[i]) continue;
                        if (++differ <= 8)
                            ADD_FAILURE() << fam.name << ", " << gl_matrix_category_name(c) << ", "
                                          << md.name << ", element " << i / 4 << std::hex
                                          << ": x 0x" << k.x << " a 0x" << k.a << " y 0x" << k.y
                                          << " b 0x" << k.b << " t 0x" << k.t << ": 0x"
                                          << got.word(i / 4, i % 4) << ", unit 0x" << want[i];
                        break;
                    }
                }
            }
        }
    EXPECT_EQ(differ, 0u);
}

// Sharp runs accept a lane with a bound of zero only where its sums are
// exact. A row x a + t whose exact value lies a hair (2^-60 of it) from a
// float midpoint, with a double sum that lands on the midpoint itself, is
// where accepting more goes wrong: x a = 2^-24 (1 - 2^-36) exactly, for
// x = 2^-12 (1 + 2^-18) and a = 2^-12 (1 - 2^-18); with t = 1 + 2^-23 the
// sum is 1 + 2^-23 + 2^-24 - 2^-60, whose double is the midpoint (the
// hair is below half its last place), rounding to even (1 + 2^-22), while
// the unit's 64-bit sum keeps the hair and rounds down (1 + 2^-23). With
// x a negated the sum lies above the midpoint 1 + 2^-24 and the two round
// apart the other way. Each case fills a call whose first run turns it
// sharp; the cases come negated and scaled by powers of two as well, in
// every category (a zero second product in the full rows).
TEST(PortableSharpRuns, DoubleRoundedTiesOfOneProductRows) {
    constexpr size_t kCall = 300;
    const uint32_t x = 0x39800020u, a = 0x397fffc0u, t = 0x3f800001u;
    std::vector<RowCase> cases;
    for (int scale : {0, 20, -20})
        for (uint32_t flip_p : {0u, 0x80000000u})
            for (uint32_t flip_all : {0u, 0x80000000u}) {
                const uint32_t e = uint32_t(scale) << 23;  // 2^scale on a and t
                cases.push_back({x ^ flip_all, (a + e) ^ flip_p, x, 0u, (t + e) ^ flip_all});
            }
    size_t differ = 0;
    for (const RowCase &k : cases) {
        std::vector<float> xy(2 * kCall);
        for (size_t i = 0; i < kCall; ++i) {
            std::memcpy(&xy[2 * i], &k.x, 4);
            std::memcpy(&xy[2 * i + 1], &k.x, 4);
        }
        SourcePoints src(xy, 8);
        for (int ci = 0; ci < GL_MATRIX_CATEGORY_COUNT; ++ci) {
            const auto c = gl_matrix_category(ci);
            if (!arithmetic(c) || c == GL_MATRIX_PERSPECTIVE) continue;  // no sums there
            float m[16];
            // The one-product rows multiply y by the second factor: a there.
            reference::row_matrix(c, k.a,
                                  c == GL_MATRIX_GENERAL || c == GL_MATRIX_3D || c == GL_MATRIX_2D
                                      ? k.b
                                      : k.a,
                                  k.t, m);
            for (const X87Mode &md : x87_modes()) {
                const std::vector<uint32_t> want = reference(c, m, xy, Unit(md));
                Destination got(kCall);
                gl_portable_transform_points2_in_mode(c, md.precision, md.rounding, &got.record, m,
                                                      &src.record);
                for (size_t i = 0; i < want.size(); ++i) {
                    if (got.word(i / 4, i % 4) == want[i]) continue;
                    if (++differ <= 8)
                        ADD_FAILURE() << gl_matrix_category_name(c) << ", " << md.name
                                      << ", element " << i / 4 << std::hex << ": x 0x" << k.x
                                      << " a 0x" << k.a << " t 0x" << k.t << ": 0x"
                                      << got.word(i / 4, i % 4) << ", unit 0x" << want[i];
                    break;
                }
            }
        }
    }
    EXPECT_EQ(differ, 0u);
}

// ---------------------------------------------------------------------------
// The slow path's share on the same data (the finite sets): at most 0.01 %
// of the elements in every implementation that counts them, category and
// mode.

struct Share {
    size_t slow = 0, elements = 0;
};

template <class Count>
void tally_share(const char *what, Count count) {
    const std::vector<Points> sets = point_sets(kPoints);
    for (const X87Mode &md : x87_modes())
        for (int ci = 0; ci < GL_MATRIX_CATEGORY_COUNT; ++ci) {
            const auto c = gl_matrix_category(ci);
            if (!arithmetic(c)) continue;
            Share s;
            for (const Matrix &mat : matrices())
                for (const Points &p : sets) {
                    if (!p.finite) continue;
                    SourcePoints src(p.xy, 8);
                    Destination got(p.xy.size() / 2);
                    s.slow += count(c, md, &got.record, mat.m, &src.record);
                    s.elements += p.xy.size() / 2;
                }
            EXPECT_LE(s.slow * 10000, s.elements)
                << what << " " << gl_matrix_category_name(c) << " " << md.name << ": " << s.slow
                << " of " << s.elements << " elements took the slow path";
        }
}

TEST(StructuredShare, PortableModelTakesAtMostOneInTenThousand) {
    if (!gl_portable_double_path_available())
        GTEST_SKIP() << "this build has no double path";
    tally_share("portable", [](gl_matrix_category c, const X87Mode &md, gl_point_array *dst,
                               const float *m, const gl_point_array *src) {
        return gl_portable_transform_points2_in_mode(c, md.precision, md.rounding, dst, m, src);
    });
}

#if GL_TRANSFORM_HAVE_SSE2 || GL_TRANSFORM_HAVE_AVX2
#define COUNTED_(impl, tag, TAG, n) gl_##impl##_traps_transform_points2_##tag##_raw,

// The vector implementations' counting builds, by implementation and
// category, where the processor runs them.
struct Counted {
    gl_implementation impl;
    gl_transform_points2_fn *const *kernels;
};

std::vector<Counted> counted_kernels() {
    static gl_transform_points2_fn *const sse2[] = {GL_FOR_EACH_MATRIX_CATEGORY(COUNTED_, sse2)};
    static gl_transform_points2_fn *const avx2[] = {GL_FOR_EACH_MATRIX_CATEGORY(COUNTED_, avx2)};
    std::vector<Counted> v;
    for (const Counted &k : {Counted{GL_IMPL_SSE2, sse2}, Counted{GL_IMPL_AVX2, avx2}})
        if (gl_implementation_available(k.impl)) v.push_back(k);
    gl_simd_traps = 0;
    return v;
}
#undef COUNTED_

// Runs a counting kernel in a mode; returns the elements it recomputed.
size_t counted_run(gl_transform_points2_fn *fn, const X87Mode &md, gl_point_array *dst,
                   const float *m, const gl_point_array *src) {
    gl_simd_fallback_points = 0;
    ScopedX87 mode(md);
    fn(dst, m, src);
    return size_t(gl_simd_fallback_points);
}

TEST(StructuredShare, SimdRecomputesAtMostOneInTenThousand) {
    for (const Counted &k : counted_kernels())
        tally_share(gl_implementation_name(k.impl),
                    [&](gl_matrix_category c, const X87Mode &md, gl_point_array *dst,
                        const float *m, const gl_point_array *src) {
                        return counted_run(k.kernels[c], md, dst, m, src);
                    });
}

// Each family on its own, as the workload suite times it: a matrix through
// the kernels of the category it classifies as, over one point set, in
// every mode. 20000 points, so that a cell may recompute two.
TEST(WorkloadShare, EveryFamilyRecomputesAtMostOneInTenThousand) {
    const std::vector<Points> sets = point_sets(20000);
    size_t cells = 0;
    for (const Counted &k : counted_kernels())
        for (const Matrix &mat : matrices()) {
            const gl_matrix_category c = gl_classify_matrix(mat.m);
            for (const Points &p : sets) {
                if (!p.finite) continue;
                SourcePoints src(p.xy, 8);
                const size_t n = p.xy.size() / 2;
                for (const X87Mode &md : x87_modes()) {
                    Destination got(n);
                    const size_t slow = counted_run(k.kernels[c], md, &got.record, mat.m, &src.record);
                    EXPECT_LE(slow * 10000, n)
                        << gl_implementation_name(k.impl) << " " << gl_matrix_category_name(c) << ", "
                        << mat.name << ", " << p.name << ", " << md.name << ": " << slow << " of " << n
                        << " recomputed";
                    ++cells;
                }
            }
        }
    if (cells == 0) GTEST_SKIP() << "no vector implementation runs here";
}
#endif

// ---------------------------------------------------------------------------
// The exact stage for pair sums inexact in double (x87_exact.h, fact 8), lane
// by lane: rows at a binade edge of the pair sum, ties on the unit's 64-bit
// grid, exact values a hair past a float midpoint the unit's pair sum lands
// on, cancellation by the translation, subnormal, zero and overflowing
// results, and the lanes it must refuse. Each is held to the unit; where the
// stage decides a lane, the vector kernels recompute nothing for it, and
// where it refuses one the bound cannot decide, they do.

// At 64 bits to nearest.
enum Outcome {
    kDecided,     // by the stage
    kRecomputed,  // refused by the stage, left by the bound
    kBound        // refused by the stage, decided by the bound
};

struct PairLane {
    const char *what;
    float x, a, y, b, t;
    Outcome outcome;
};

const float kInf = std::numeric_limits<float>::infinity();

const PairLane kPairLanes[] = {
    // p + q = 1 - 65 2^-70 rounds to s = 1; the unit's grid below 1 is 2^-64,
    // so S = 1 - 2^-64 (on s's grid it would be 1 - 2^-63).
    {"binade edge, finer grid", 1, 1, -65, 0x1p-70f, -1, kDecided},
    {"binade edge, finer grid, negative", -1, 1, 65, 0x1p-70f, 1, kDecided},
    {"binade edge, tie on the finer grid", 1, 1, -3, 0x1p-65f, -1, kDecided},
    // 2^-86 - 65 2^-156: S + t = -2^-150, a float tie that goes to -0
    // (on s's grid it would be -2^-149).
    {"binade edge, subnormal tie to -0", 0x1p-43f, 0x1p-43f, -0x41p-78f, 0x1p-78f, -0x1p-86f, kDecided},
    // (1 + 2^-23) + 3 2^-64: a tie on the grid 2^-63, to even: 2^-62 once
    // cancelled (3 2^-64 exactly).
    {"tie on the 64-bit grid, cancelled", 0x1.000002p0f, 1, 3, 0x1p-64f, -0x1.000002p0f, kDecided},
    {"tie on the 64-bit grid, cancelled, negative", -0x1.000002p0f, 1, -3, 0x1p-64f,
     0x1.000002p0f, kDecided},
    // x * a = 1 + 2^-24, a float midpoint: S lands on it (to even: 1) though
    // the exact value lies past it; 65 2^-70 carries S past it.
    {"pair sum on a midpoint, exact value past it", 0x6161p-12f, 0x2A1p-12f, 1, 0x1p-70f, 0, kDecided},
    {"pair sum carried past a midpoint", 0x6161p-12f, 0x2A1p-12f, 65, 0x1p-70f, 0, kDecided},
    // lo1 = 2^-45 (s's bits below hi's grid) and e' = 2^-63 both nonzero.
    {"second sum's error and the pair's, beside a midpoint", 0x1.0004p0f, 1, 262145, 0x1p-63f,
     0x1p10f, kDecided},
    {"second sum's error and the pair's, negative", -0x1.0004p0f, 1, -262145, 0x1p-63f,
     -0x1p10f, kDecided},
    {"cancelled exactly, error below the grid: +0", 1, 1, 1, 0x1p-70f, -1, kDecided},
    {"cancelled exactly at the binade edge: +0", -1, 1, 1, 0x1p-70f, 1, kDecided},
    {"every sum of negative zeros: -0", -0.0f, 1, -0.0f, 1, -0.0f, kDecided},
    {"exact pair sum on a midpoint", 3, 0.5f, 0x1p-24f, 1, 0, kDecided},
    // x * a = 2^128 - 2^103, the overflow midpoint: S stays on it (to even,
    // infinity) though y * b takes the exact value below; or goes below it.
    {"overflow midpoint kept by the pair sum", 0x48C7p50f, 0x709p53f, -1, 0x1p40f, 0, kDecided},
    {"below the overflow midpoint: the largest float", 0x48C7p50f, 0x709p53f, -1, 0x1.04p63f, 0,
     kDecided},
    // lo1 + e' needs 55 bits: t is 2^45 times the pair sum.
    {"refused: translation far above", 0x1.01p0f, 0x1.000002p0f, 1, 0x1p-63f, 0x1p45f, kBound},
    // lo1 = t, 2^-90 of s, below e' = 2^-55; S beside a midpoint.
    {"refused: translation far below, beside a midpoint", 0x6161p-12f, 0x2A1p-12f, 1, 0x1p-55f,
     0x1.000002p-90f, kRecomputed},
    // lo1 = t and e' = +-2^-55 (or 2^-60) together need more than 53 bits, and
    // the exact value sits a hair above or below a float midpoint, which the
    // bound straddles.
    {"refused: below a midpoint", 0x6161p-12f, 0x2A1p-12f, -1, 0x1p-55f, 0x1.000002p-90f,
     kRecomputed},
    {"refused: beside a midpoint, negative", -0x6161p-12f, 0x2A1p-12f, -1, 0x1p-55f,
     -0x1.000002p-90f, kRecomputed},
    {"refused: pair error 2^-60", 0x6161p-12f, 0x2A1p-12f, 1, 0x1p-60f, 0x1.000002p-91f,
     kRecomputed},
    {"refused: beside the midpoint above 2^10", 0x6161p-2f, 0x2A1p-12f, 1, 0x1p-45f,
     0x1.000002p-80f, kRecomputed},
    {"refused: subnormal translation", 0x6161p-12f, 0x2A1p-12f, 1, 0x1p-55f, 0x3p-149f,
     kRecomputed},
    {"refused: NaN", std::numeric_limits<float>::quiet_NaN(), 1, 1, 0x1p-70f, 1, kRecomputed},
    {"refused: infinite translation", 1, 1, 1, 0x1p-70f, kInf, kRecomputed},
};

#if FLT_EVAL_METHOD == 0
TEST(InexactPairStage, ScalarLanesMatchTheUnit) {
    using E = gl_exact::ScalarExact;
    const Unit u(X87Mode{GL_X87_PRECISION_64, GL_X87_ROUND_NEAREST, "64 bits, to nearest"});
    for (const PairLane &l : kPairLanes) {
        const double p = double(l.x) * l.a, q = double(l.y) * l.b, s = p + q, r = s + l.t;
        double ok;
        const double v = E::nearest64_pair(s, E::sum_error(p, q, s), r, E::sum_error(s, l.t, r), ok);
        const bool decided = gl_exact::ScalarOps::bits(ok) != 0;
        EXPECT_EQ(decided, l.outcome == kDecided) << l.what;
        if (decided) {
            EXPECT_EQ(bits(float(v)), u.row(bits(l.x), bits(l.a), bits(l.y), bits(l.b), bits(l.t)))
                << l.what;
        }
    }
}
#endif

// Fact 9's two forms, on r's pattern and on its two 32-bit words, against
// the fact as stated: the float grid is normal and finite (2^-126 <= |r| <
// 2^127) and the low 29 bits are more than 8 from 2^28. Edges of the range
// and of the midpoint window, with either sign and either neighbour, and
// random patterns, some with their low bits pushed beside the window.
TEST(MidpointFree, PatternAndWordsTakeTheStatedLanes) {
    auto stated = [](uint64_t u) {
        const double a = std::fabs(gl_exact::ScalarOps::from(u));
        const int64_t low = int64_t(u & ((uint64_t(1) << 29) - 1)) - (int64_t(1) << 28);
        return a >= 0x1p-126 && a < 0x1p127 && (low > 8 || low < -8);
    };
    auto words = [](uint64_t u) {
        bool pass = true;
        for (bool high : {false, true}) {
            const gl_exact::MidpointWord t = gl_exact::midpoint_word(high);
            const uint32_t w = high ? uint32_t(u >> 32) : uint32_t(u);
            pass = pass && int32_t((w + t.add) & t.mask) > t.above;
        }
        return pass;
    };
    std::vector<uint64_t> cases;
    const double edges[] = {0x1p-126, 0x1.fffffffffffffp-127, 0x1p127, 0x1.fffffffffffffp126, 1.0,
                            0x1.8p0, 0x1p-1074, 0x1p1023, 0.0, kInf,
                            std::numeric_limits<double>::quiet_NaN()};
    for (double e : edges)
        for (double sign : {1.0, -1.0}) {
            const uint64_t u = gl_exact::ScalarOps::bits(sign * e);
            for (int64_t step = -2; step <= 2; ++step) cases.push_back(u + uint64_t(step));
            for (int64_t off = -10; off <= 10; ++off)
                cases.push_back((u & ~((uint64_t(1) << 29) - 1)) + uint64_t((int64_t(1) << 28) + off));
        }
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 200000; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // exponents from a little below 2^-126 to a little past 2^127
        const uint64_t u = (state & 0x800FFFFFFFFFFFFFull) | (uint64_t(880 + (state >> 20) % 290) << 52);
        cases.push_back(u);
        cases.push_back((u & ~((uint64_t(1) << 29) - 1)) | ((uint64_t(1) << 28) + (u >> 60) - 8));
    }
    size_t decided = 0;
    for (uint64_t u : cases) {
        const bool want = stated(u);
        decided += want;
        EXPECT_EQ(gl_exact::ScalarOps::bits(
                      gl_exact::ScalarExact::midpoint_free(gl_exact::ScalarOps::from(u))) != 0,
                  want)
            << std::hex << "pattern 0x" << u;
        EXPECT_EQ(words(u), want) << std::hex << "words of 0x" << u;
    }
    EXPECT_GT(decided, cases.size() / 10);
    EXPECT_LT(decided, cases.size() * 9 / 10);
}

#if GL_TRANSFORM_HAVE_SSE2 || GL_TRANSFORM_HAVE_AVX2
// Runs lane l's points xy (a call of them) through kernel k's category c in
// every mode, holds every word to the unit, and gives at64 the points
// recomputed at 64 bits to nearest, with where the call was.
template <class At64>
void run_pair_call(const Counted &k, gl_matrix_category c, const PairLane &l,
                   const std::vector<float> &xy, At64 at64) {
    float m[16];
    reference::row_matrix(c, bits(l.a), bits(l.b), bits(l.t), m);
    SourcePoints src(xy, 8);
    for (const X87Mode &md : x87_modes()) {
        const std::vector<uint32_t> want = reference(c, m, xy, Unit(md));
        Destination got(xy.size() / 2);
        const size_t slow = counted_run(k.kernels[c], md, &got.record, m, &src.record);
        const std::string where = std::string(gl_implementation_name(k.impl)) + " " +
                                  gl_matrix_category_name(c) + ", " + l.what + ", " + md.name;
        for (size_t i = 0; i < want.size(); ++i)
            if (got.word(i / 4, i % 4) != want[i]) {
                ADD_FAILURE() << where << ", element " << i / 4 << std::hex << ": 0x"
                              << got.word(i / 4, i % 4) << ", unit 0x" << want[i];
                break;
            }
        if (md.precision == GL_X87_PRECISION_64 && md.rounding == GL_X87_ROUND_NEAREST)
            at64(slow, where);
    }
}

// Each lane in every row of a call long enough to take the slow blocks' and
// the sharp runs' second looks (and a tail), in every row category and mode.
TEST(InexactPairStage, VectorKernelsDecideTheLanes) {
    constexpr size_t kCall = 203;
    for (const Counted &k : counted_kernels())
        for (gl_matrix_category c : {GL_MATRIX_GENERAL, GL_MATRIX_3D, GL_MATRIX_2D})
            for (const PairLane &l : kPairLanes) {
                std::vector<float> xy(2 * kCall);
                for (size_t i = 0; i < kCall; ++i) xy[2 * i] = l.x, xy[2 * i + 1] = l.y;
                run_pair_call(k, c, l, xy, [&](size_t slow, const std::string &where) {
                    EXPECT_EQ(slow != 0, l.outcome == kRecomputed) << where << ": " << slow;
                });
            }
}

// The lanes the stage refuses among lanes it decides, in one call: at 64
// bits to nearest exactly the refused points are recomputed (a stage that
// took an inexact low part would recompute none of them: its floats may
// even be right, but nothing shows that they are), and every mode gives the
// unit's bits. The others are the same point with y = 0: an exact pair sum
// beside the same midpoint, which the stage decides.
TEST(InexactPairStage, RefusedLanesAmongDecidedOnesAreRecomputed) {
    constexpr size_t kCall = 203;
    const size_t refused_at[] = {0, 37, 100, 201, 202};  // the last two in the tail
    for (const Counted &k : counted_kernels())
        for (gl_matrix_category c : {GL_MATRIX_GENERAL, GL_MATRIX_3D, GL_MATRIX_2D})
            for (const PairLane &l : kPairLanes) {
                if (l.outcome != kRecomputed || l.x != l.x || std::isinf(l.t)) continue;
                std::vector<float> xy(2 * kCall);
                for (size_t i = 0; i < kCall; ++i) xy[2 * i] = l.x, xy[2 * i + 1] = 0;
                for (size_t i : refused_at) xy[2 * i + 1] = l.y;
                run_pair_call(k, c, l, xy, [&](size_t slow, const std::string &where) {
                    EXPECT_EQ(slow, std::size(refused_at)) << where;
                });
            }
}
#endif

// ---------------------------------------------------------------------------
// A matrix inside the destination: the x87 kernels read it element by
// element, after the stores before, so every implementation must.

TEST(MatrixInDestination, EveryImplementationReadsItAsTheKernelsDo) {
    FloatSource f(41);
    size_t calls = 0;
    for (const X87Mode &md : x87_modes())
        for (int ci = 0; ci < GL_MATRIX_CATEGORY_COUNT; ++ci) {
            const auto c = gl_matrix_category(ci);
            if (!arithmetic(c)) continue;
            const Kernel &ref = kernel(c);
            // Float offsets from before the first element's end to the middle
            // of the run: the matrix lies across stores already made and ones
            // still to come.
            for (size_t at : {1u, 5u, 14u, 31u}) {
                std::vector<float> xy(2 * 24);
                for (float &v : xy) v = f.wide(-4, 4);
                std::vector<float> init(4 * 32);
                for (float &v : init) v = f.wide(-4, 4);
                SourcePoints src(xy, 8);
                Destination want(32);
                std::copy(init.begin(), init.end(), want.storage.begin());
                run(ref, md, &want.record, &want.storage[at], &src.record);
                for (const Kernel &k : kernels()) {
                    if (k.category != c || &k == &ref) continue;
                    Destination got(32);
                    std::copy(init.begin(), init.end(), got.storage.begin());
                    run(k, md, &got.record, &got.storage[at], &src.record);
                    EXPECT_EQ(words(got.storage), words(want.storage))
                        << k.name << " against " << ref.name << ", " << md.name
                        << ", matrix at float " << at;
                    ++calls;
                }
            }
        }
    if (kernels_of(GL_IMPL_PORTABLE).size() == kernels().size())
        GTEST_SKIP() << "one implementation only: nothing to compare";
    EXPECT_GT(calls, 0u);
}

} // namespace
