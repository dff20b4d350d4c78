// The stored reference table of x87 bits (written on i386 from the x87
// kernels by tests/reference/make_reference.cpp): the portable
// implementation must reproduce every word of it on every build, under each
// of the twelve modes, and on x86 (i386 and x86-64) so must the kernels
// themselves, so that a changed kernel or a stale table is caught.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "checked_call.h"
#include "reference/reference_layout.h"
#include "support.h"
#include "transform/portable/portable.h"

namespace {

#include "reference/x87_reference.inc"

using namespace reference;

// Runs one implementation of category c in mode i: the x87 kernel (checked)
// under that control word, or the portable code with the mode given
// explicitly.
using Runner = void (*)(gl_matrix_category c, int mode, gl_point_array *dst, const float *m,
                        const gl_point_array *src);

void portable(gl_matrix_category c, int mode, gl_point_array *dst, const float *m,
              const gl_point_array *src) {
    gl_portable_transform_points2_in_mode(c, precision(mode), rounding(mode), dst, m, src);
}

#if GL_TRANSFORM_HAVE_X87_KERNELS
void x87_kernel(gl_matrix_category c, int mode, gl_point_array *dst, const float *m,
                const gl_point_array *src) {
    ScopedX87 cw(precision(mode), rounding(mode));
    checked_call(kernel(GL_IMPL_X87, c), dst, m, src);
}
#endif

struct Tally {
    size_t words = 0, mismatches = 0;
    int reported = 0;
    void compare(const char *what, size_t index, int mode, const uint32_t *got,
                 const uint32_t *want, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            ++words;
            if (got[i] == want[i]) continue;
            ++mismatches;
            if (reported++ < 10)
                ADD_FAILURE() << what << " " << index << ", mode " << mode << ", word " << i
                              << std::hex << ": got 0x" << got[i] << ", table 0x" << want[i];
        }
    }
};

void replay_rows(Runner run, Tally &t) {
    for (size_t r = 0; r < std::size(kReferenceRows); ++r) {
        const uint32_t *k = kReferenceRows[r];
        for (int mode = 0; mode < kModes; ++mode)
            for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c) {
                const auto cat = gl_matrix_category(c);
                uint32_t m[16], xy[2], want[4], got[4];
                row_call(cat, k, m, xy);
                row_result(cat, k, k + 5 + mode * kOutputs, want);
                for (uint32_t &d : got) d = reference::kSentinel;
                gl_point_array src{nullptr, reinterpret_cast<float *>(xy), 1, 8, 2, GL_MASK_XY};
                gl_point_array dst{nullptr, reinterpret_cast<float *>(got), 0, 16, 0, 0};
                run(cat, mode, &dst, reinterpret_cast<const float *>(m), &src);
                t.compare(gl_matrix_category_name(cat), r, mode, got, want, 4);
            }
    }
}

void replay_calls(Runner run, Tally &t, size_t *calls) {
    const uint32_t *p = kReferenceCalls, *end = kReferenceCalls + std::size(kReferenceCalls);
    for (size_t index = 0; p < end; ++index) {
        const auto c = gl_matrix_category(p[0]);
        const int mode = int(p[1]);
        const Layout layout = Layout(p[2]);
        const uint32_t count = p[3];
        const int32_t stride = int32_t(p[4]);
        p += kCallHeader;
        const uint32_t *m = nullptr;
        if (layout != kMatrixInDestination) {
            m = p;
            p += 16;
        }
        std::vector<uint32_t> dst(p, p + 4 * count);
        p += 4 * count;
        std::vector<unsigned char> src(source_size(count, stride));
        if (layout != kInPlace) {
            source_bytes(p, count, stride, src.data(), src.size());
            p += 2 * count;
        }
        gl_point_array d{nullptr, reinterpret_cast<float *>(dst.data()), 0, 16, 0, 0};
        gl_point_array s{nullptr,
                         layout == kInPlace ? d.elements : reinterpret_cast<float *>(src.data()),
                         count, stride, 2, GL_MASK_XY};
        const uint32_t *matrix = layout == kMatrixInDestination ? &dst[kMatrixAt] : m;
        run(c, mode, &d, reinterpret_cast<const float *>(matrix), &s);
        t.compare(gl_matrix_category_name(c), index, mode, dst.data(), p, 4 * count);
        EXPECT_EQ(d.count, count);
        EXPECT_EQ(d.components, components(c));
        EXPECT_EQ(d.flags, (1u << components(c)) - 1u);
        p += 4 * count;
        ++*calls;
    }
}

void replay(Runner run) {
    Tally t;
    size_t calls = 0;
    replay_rows(run, t);
    replay_calls(run, t, &calls);
    std::printf("[ table    ] %zu row cases, %zu calls, %zu words: %zu mismatches\n",
                std::size(kReferenceRows), calls, t.words, t.mismatches);
    EXPECT_EQ(t.mismatches, 0u);
    // Every category and mode is in the table: 7 x 12 calls.
    EXPECT_EQ(calls, size_t(GL_MATRIX_CATEGORY_COUNT) * kModes);
    EXPECT_GE(std::size(kReferenceRows), 300u);
}

TEST(ReferenceTable, PortableReproducesEveryWord) { replay(portable); }

// ---- the points3 and points4 families ----------------------------------------

// Runs one family kernel (or the portable code in the given mode); false
// where the runner has no such mode.
using FamilyRunner = bool (*)(const void *arg, unsigned family, gl_matrix_category c, int mode,
                              gl_point_array *dst, const float *m, const gl_point_array *src);

bool portable_family(const void *, unsigned family, gl_matrix_category c, int mode,
                     gl_point_array *dst, const float *m, const gl_point_array *src) {
    gl_portable_transform_family_in_mode(family, c, precision(mode), rounding(mode), dst, m, src);
    return true;
}

// An implementation's public family kernels, [family - 3][category], under
// the thread's mode: every mode where there is an x87 control word, the
// default one (64 bits, to nearest: mode 8) elsewhere.
struct FamilyKernels {
    gl_implementation implementation;
    gl_transform_points2_fn *fn[2][GL_MATRIX_CATEGORY_COUNT];
};

bool public_family(const void *arg, unsigned family, gl_matrix_category c, int mode,
                   gl_point_array *dst, const float *m, const gl_point_array *src) {
    if (!GL_X87_AVAILABLE && mode != 8) return false;
    ScopedX87 cw(precision(mode), rounding(mode));
    checked_call(static_cast<const FamilyKernels *>(arg)->fn[family - 3][c], dst, m, src,
                 kUncheckedDepth);
    return true;
}

void replay_family_rows(FamilyRunner run, const void *arg, Tally &t) {
    for (size_t r = 0; r < std::size(kReferenceFamilyRows); ++r) {
        const uint32_t *k = kReferenceFamilyRows[r];
        for (int mode = 0; mode < kModes; ++mode)
            for (unsigned family = 3; family <= 4; ++family)
                for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c) {
                    const auto cat = gl_matrix_category(c);
                    uint32_t in[4], want[4], got[4];
                    std::memcpy(in, k, 16);
                    family_result(family, cat, k,
                                  k + 20 + (2 * mode + (family - 3)) * kFamilyOutputs, want);
                    for (uint32_t &d : got) d = reference::kSentinel;
                    gl_point_array src{nullptr, reinterpret_cast<float *>(in), 1, 16, family, 0};
                    gl_point_array dst{nullptr, reinterpret_cast<float *>(got), 0, 16, 0, 0};
                    if (!run(arg, family, cat, mode, &dst, reinterpret_cast<const float *>(k + 4),
                             &src))
                        continue;
                    t.compare(gl_matrix_category_name(cat), r, mode, got, want, 4);
                }
    }
}

void replay_family_calls(FamilyRunner run, const void *arg, Tally &t, size_t *calls) {
    const uint32_t *p = kReferenceFamilyCalls,
                   *end = kReferenceFamilyCalls + std::size(kReferenceFamilyCalls);
    for (size_t index = 0; p < end; ++index) {
        const unsigned family = p[0];
        const auto c = gl_matrix_category(p[1]);
        const int mode = int(p[2]);
        const Layout layout = Layout(p[3]);
        const uint32_t count = p[4];
        const int32_t stride = int32_t(p[5]);
        p += kFamilyCallHeader;
        const uint32_t *m = nullptr;
        if (layout != kMatrixInDestination) {
            m = p;
            p += 16;
        }
        std::vector<uint32_t> dst(p, p + 4 * count);
        p += 4 * count;
        std::vector<unsigned char> src(family_source_size(family, count, stride));
        if (layout != kInPlace) {
            family_source_bytes(family, p, count, stride, src.data(), src.size());
            p += family * count;
        }
        gl_point_array d{nullptr, reinterpret_cast<float *>(dst.data()), 0, 16, 0, 0};
        gl_point_array s{nullptr,
                         layout == kInPlace ? d.elements : reinterpret_cast<float *>(src.data()),
                         count, stride, family, 0};
        const uint32_t *matrix = layout == kMatrixInDestination ? &dst[kMatrixAt] : m;
        if (run(arg, family, c, mode, &d, reinterpret_cast<const float *>(matrix), &s)) {
            t.compare(gl_matrix_category_name(c), index, mode, dst.data(), p, 4 * count);
            const unsigned n = family_components(family, c);
            EXPECT_EQ(d.count, count);
            EXPECT_EQ(d.components, n);
            EXPECT_EQ(d.flags, (1u << n) - 1u);
            ++*calls;
        }
        p += 4 * count;
    }
}

size_t replay_families(const char *who, FamilyRunner run, const void *arg) {
    Tally t;
    size_t calls = 0;
    replay_family_rows(run, arg, t);
    replay_family_calls(run, arg, t, &calls);
    std::printf("[ table    ] %s: %zu family cases, %zu family calls, %zu words: %zu mismatches\n",
                who, std::size(kReferenceFamilyRows), calls, t.words, t.mismatches);
    EXPECT_EQ(t.mismatches, 0u) << who;
    EXPECT_GT(t.words, 0u) << who;
    return calls;
}

TEST(ReferenceTable, PortableFamiliesReproduceEveryWord) {
    // Every family, category and mode is in the table's calls.
    EXPECT_EQ(replay_families("portable", portable_family, nullptr),
              size_t(2) * GL_MATRIX_CATEGORY_COUNT * kModes);
    EXPECT_GE(std::size(kReferenceFamilyRows), 250u);
}

#define FAMILY_POINTER_(prefix, tag, TAG, n) prefix##tag##_raw,
#define FAMILY_KERNELS_(arg, ID, name, prefix, folder, built, ...)                           \
    GL_IF_BUILT(built,                                                                        \
                FamilyKernels{GL_IMPL_##ID,                                                   \
                              {{GL_FOR_EACH_MATRIX_CATEGORY(FAMILY_POINTER_,                  \
                                                            gl_##prefix##_transform_points3_)}, \
                               {GL_FOR_EACH_MATRIX_CATEGORY(FAMILY_POINTER_,                  \
                                                            gl_##prefix##_transform_points4_)}}}, )
TEST(ReferenceTable, EveryImplementationsFamilyKernelsReproduceEveryWord) {
    static const FamilyKernels all[] = {GL_FOR_EACH_IMPLEMENTATION(FAMILY_KERNELS_, ~)};
    for (const FamilyKernels &k : all)
        if (gl_implementation_available(k.implementation))
            replay_families(gl_implementation_name(k.implementation), public_family, &k);
}
#undef FAMILY_POINTER_
#undef FAMILY_KERNELS_

#if GL_TRANSFORM_HAVE_X87_KERNELS
TEST(ReferenceTable, X87KernelsReproduceEveryWord) { replay(x87_kernel); }
#endif

} // namespace
