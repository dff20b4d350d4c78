// The stored reference table of x87 bits (written on i386 from the x87
// kernels by tests/reference/make_reference.cpp): the portable
// implementation must reproduce every word of it on every build, under each
// of the twelve modes, and so must every implementation's public kernels of
// the three families (under every mode where there is an x87 control word,
// under the default one elsewhere), so that a changed kernel or a stale
// table is caught.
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

// Runs one implementation of the family's category c in mode i; false where
// it has no such mode.
using Runner = bool (*)(const void *arg, unsigned family, gl_matrix_category c, int mode,
                        gl_point_array *dst, const float *m, const gl_point_array *src);

// The portable code with the mode given explicitly.
bool portable(const void *, unsigned family, gl_matrix_category c, int mode, gl_point_array *dst,
              const float *m, const gl_point_array *src) {
    gl_portable_transform_family_in_mode(family, c, precision(mode), rounding(mode), dst, m, src);
    return true;
}

// An implementation's public kernels, [family - 2][category], under the
// thread's mode: every mode where there is an x87 control word, the default
// one (64 bits, to nearest: mode 8) elsewhere.
struct Kernels {
    // Selects the register-depth check in public_kernel and, through gl_implementation_available,
    // whether the test runs this entry at all.
    gl_implementation implementation;
    gl_transform_points2_fn *fn[3][GL_MATRIX_CATEGORY_COUNT];
};

// Casts arg back to the Kernels entry that the test passed to replay. Returning false makes the
// callers skip the comparison, so a mode that cannot be set adds nothing to the tally.
bool public_kernel(const void *arg, unsigned family, gl_matrix_category c, int mode,
                   gl_point_array *dst, const float *m, const gl_point_array *src) {
    if (!GL_X87_AVAILABLE && mode != 8) return false;
    const Kernels &k = *static_cast<const Kernels *>(arg);
    // Must stay alive across the call below, since the kernel takes its precision and rounding
    // from the thread's control word.
    ScopedX87 cw(precision(mode), rounding(mode));
    // Only the x87 points2 kernels have a saved-register count to be checked against here; the
    // other kernels pass kUncheckedDepth.
    checked_call(k.fn[family - 2][c], dst, m, src,
                 k.implementation == GL_IMPL_X87 && family == 2 ? kernel(GL_IMPL_X87, c).saved_registers
                                                                : kUncheckedDepth);
    return true;
}

// Totals for one implementation, shared by its three replay passes.
struct Tally {
    size_t words = 0, mismatches = 0, calls = 0;
    int reported = 0;
    // Compares words as integers, so NaN payloads and the sign of zero count as differences, which
    // a float comparison would miss or misjudge.
    void compare(const char *what, size_t index, int mode, const uint32_t *got,
                 const uint32_t *want, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            ++words;
            if (got[i] == want[i]) continue;
            ++mismatches;
            // Caps the messages at ten for the whole replay, not for each case; later differences
            // still raise mismatches, which replay checks at the end.
            if (reported++ < 10)
                ADD_FAILURE() << what << " " << index << ", mode " << mode << ", word " << i
                              << std::hex << ": got 0x" << got[i] << ", table 0x" << want[i];
        }
    }
};

// One point of a stored case, x87 bits compared.
void one_point(Runner run, const void *arg, unsigned family, gl_matrix_category c, int mode,
               const uint32_t *m, uint32_t *in, const uint32_t want[4], size_t index, Tally &t) {
    uint32_t got[4];
    // All four words are compared below, so a component the kernel leaves unwritten shows up as
    // this sentinel, and a stray write to it is a mismatch.
    for (uint32_t &d : got) d = reference::kSentinel;
    // A single tightly packed element: stride 8, 12 or 16 bytes for families 2, 3 and 4.
    gl_point_array src{nullptr, reinterpret_cast<float *>(in), 1, int32_t(4 * family), family, 0};
    gl_point_array dst{nullptr, reinterpret_cast<float *>(got), 0, 16, 0, 0};
    if (run(arg, family, c, mode, &dst, reinterpret_cast<const float *>(m), &src))
        t.compare(gl_matrix_category_name(c), index, mode, got, want, 4);
}

// Each row holds five input words, then one block of kOutputs words per mode. The same inputs
// serve every category, with row_call building that category's matrix and point from them.
void replay_rows(Runner run, const void *arg, Tally &t) {
    for (size_t r = 0; r < std::size(kReferenceRows); ++r) {
        const uint32_t *k = kReferenceRows[r];
        for (int mode = 0; mode < kModes; ++mode)
            for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c) {
                const auto cat = gl_matrix_category(c);
                uint32_t m[16], xy[2], want[4];
                row_call(cat, k, m, xy);
                // Mode 0 starts at word 5, mode 8 at word 5 + 8 * kOutputs.
                row_result(cat, k, k + 5 + mode * kOutputs, want);
                one_point(run, arg, 2, cat, mode, m, xy, want, r, t);
            }
    }
}

// Each row holds a four-word point, a sixteen-word matrix at word 4, and result blocks from word
// 20 on.
void replay_family_rows(Runner run, const void *arg, Tally &t) {
    for (size_t r = 0; r < std::size(kReferenceFamilyRows); ++r) {
        const uint32_t *k = kReferenceFamilyRows[r];
        for (int mode = 0; mode < kModes; ++mode)
            for (unsigned family = 3; family <= 4; ++family)
                for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c) {
                    const auto cat = gl_matrix_category(c);
                    uint32_t in[4], want[4];
                    // Four words are copied for points3 as well; its component count of 3 leaves
                    // the last one out of the element.
                    std::memcpy(in, k, 16);
                    // Blocks go mode by mode, points3 before points4: mode 8 of family 4 is block
                    // 2 * 8 + 1 = 17.
                    family_result(family, cat, k,
                                  k + 20 + (2 * mode + (family - 3)) * kFamilyOutputs, want);
                    one_point(run, arg, family, cat, mode, k + 4, in, want, r, t);
                }
    }
}

// Walks records of varying length: header, matrix unless it lies in the destination, initial
// destination, packed source unless in place, expected destination. Each step of p must match the
// order and size in which the table was written, or every later record is misread.
void replay_calls(Runner run, const void *arg, Tally &t) {
    const uint32_t *p = kReferenceCalls, *end = kReferenceCalls + std::size(kReferenceCalls);
    for (size_t index = 0; p < end; ++index) {
        const unsigned family = p[0];
        const auto c = gl_matrix_category(p[1]);
        const int mode = int(p[2]);
        const Layout layout = Layout(p[3]);
        const uint32_t count = p[4];
        const int32_t stride = int32_t(p[5]);
        p += kCallHeader;
        const uint32_t *m = nullptr;
        if (layout != kMatrixInDestination) {
            m = p;
            p += 16;
        }
        // A writable copy of the initial contents, because the kernel writes into it and the table
        // is const.
        std::vector<uint32_t> dst(p, p + 4 * count);
        p += 4 * count;
        std::vector<unsigned char> src(source_size(family, count, stride));
        if (layout != kInPlace) {
            // The table stores the source without gaps, family words per point; this lays it out
            // at the record's stride.
            source_bytes(family, p, count, stride, src.data(), src.size());
            p += family * count;
        }
        gl_point_array d{nullptr, reinterpret_cast<float *>(dst.data()), 0, 16, 0, 0};
        gl_point_array s{nullptr,
                         layout == kInPlace ? d.elements : reinterpret_cast<float *>(src.data()),
                         count, stride, family, 0};
        // Points into the live destination buffer, so the kernel's own writes can reach the matrix
        // it is reading.
        const uint32_t *matrix = layout == kMatrixInDestination ? &dst[kMatrixAt] : m;
        if (run(arg, family, c, mode, &d, reinterpret_cast<const float *>(matrix), &s)) {
            // p is now at the expected words. The whole buffer is compared, including words the
            // call should leave alone.
            t.compare(gl_matrix_category_name(c), index, mode, dst.data(), p, 4 * count);
            const unsigned n = components(family, c);
            EXPECT_EQ(d.count, count);
            EXPECT_EQ(d.components, n);
            // One bit per component written: n = 3 gives 7, n = 4 gives 15.
            EXPECT_EQ(d.flags, (1u << n) - 1u);
            ++t.calls;
        }
        // Outside the if, so that a record whose mode was skipped is still stepped over.
        p += 4 * count;
    }
}

Tally replay(const char *who, Runner run, const void *arg) {
    Tally t;
    replay_rows(run, arg, t);
    replay_family_rows(run, arg, t);
    replay_calls(run, arg, t);
    std::printf("[ table    ] %s: %zu row cases, %zu family cases, %zu calls, %zu words: %zu "
                "mismatches\n",
                who, std::size(kReferenceRows), std::size(kReferenceFamilyRows), t.calls, t.words,
                t.mismatches);
    EXPECT_EQ(t.mismatches, 0u) << who;
    // Without this, a run in which every case was skipped would pass with zero mismatches.
    EXPECT_GT(t.words, 0u) << who;
    return t;
}

TEST(ReferenceTable, PortableReproducesEveryWord) {
    // The portable runner accepts every mode, so t.calls equals the number of call records in the
    // table.
    const Tally t = replay("portable", portable, nullptr);
    // Every family, category and mode is in the table's calls.
    EXPECT_EQ(t.calls, size_t(3) * GL_MATRIX_CATEGORY_COUNT * kModes);
    // Lower bounds that catch a table regenerated with too few rows.
    EXPECT_GE(std::size(kReferenceRows), 300u);
    EXPECT_GE(std::size(kReferenceFamilyRows), 250u);
}

// Pastes one kernel name with a trailing comma, such as prefix, then general, then _raw. The list
// follows the category macro's order, which must agree with the enum values because public_kernel
// indexes by category.
#define KERNEL_POINTER_(prefix, tag, TAG, n) prefix##tag##_raw,
#define KERNELS_(prefix) {GL_FOR_EACH_MATRIX_CATEGORY(KERNEL_POINTER_, prefix)}
// An implementation left out of the build expands to nothing, so its kernels are never named and
// need not link.
#define IMPLEMENTATION_(arg, ID, name, prefix, folder, built, ...)                             \
    GL_IF_BUILT(built, Kernels{GL_IMPL_##ID,                                                   \
                               {KERNELS_(gl_##prefix##_transform_points2_),                    \
                                KERNELS_(gl_##prefix##_transform_points3_),                    \
                                KERNELS_(gl_##prefix##_transform_points4_)}}, )
TEST(ReferenceTable, EveryImplementationsKernelsReproduceEveryWord) {
    static const Kernels all[] = {GL_FOR_EACH_IMPLEMENTATION(IMPLEMENTATION_, ~)};
    // Being built is not enough: a kernel may use instructions this processor lacks, so
    // availability is asked at run time before any call.
    for (const Kernels &k : all)
        if (gl_implementation_available(k.implementation))
            replay(gl_implementation_name(k.implementation), public_kernel, &k);
}
#undef KERNEL_POINTER_
#undef KERNELS_
#undef IMPLEMENTATION_

} // namespace
