// The stored reference table of x87 bits (written on i386 from the x87
// kernels by tests/reference/make_reference.cpp): the portable
// implementation must reproduce every word of it on every build, under each
// of the twelve modes, and on x86 (i386 and x86-64) so must the kernels
// themselves, so that a changed kernel or a stale table is caught.
#include <gtest/gtest.h>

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

#if GL_TRANSFORM_HAVE_X87_KERNELS
TEST(ReferenceTable, X87KernelsReproduceEveryWord) { replay(x87_kernel); }
#endif

} // namespace
