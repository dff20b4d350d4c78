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
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "checked_call.h"
#include "crafted_rows.h"
#include "reference/reference_layout.h"
#include "support.h"
#include "transform/gl_transform_config.h"
#include "transform/portable/portable.h"
#include "transform/portable/x87_model.h"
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
    std::vector<Points> v = {{"pixels", {}},     {"half pixels", {}},
                             {"ndc", {}},        {"ndc 1/1024", {}},
                             {"small signed", {}}, {"pixels, NaN, inf", {}, false}};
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
    }
    return v;
}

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

INSTANTIATE_TEST_SUITE_P(PointSets, Structured, testing::Range(size_t(0), size_t(6)));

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

TEST(StructuredShare, SimdRecomputesAtMostOneInTenThousand) {
    gl_transform_points2_fn *const counted[2][GL_MATRIX_CATEGORY_COUNT] = {
        {GL_FOR_EACH_MATRIX_CATEGORY(COUNTED_, sse2)}, {GL_FOR_EACH_MATRIX_CATEGORY(COUNTED_, avx2)}};
    const gl_implementation impls[2] = {GL_IMPL_SSE2, GL_IMPL_AVX2};
    for (int u = 0; u < 2; ++u) {
        if (!gl_implementation_available(impls[u])) continue;
        gl_simd_traps = 0;
        tally_share(gl_implementation_name(impls[u]),
                    [&](gl_matrix_category c, const X87Mode &md, gl_point_array *dst,
                        const float *m, const gl_point_array *src) {
                        gl_simd_fallback_points = 0;
                        ScopedX87 mode(md);
                        counted[u][c](dst, m, src);
                        return size_t(gl_simd_fallback_points);
                    });
    }
}
#undef COUNTED_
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
