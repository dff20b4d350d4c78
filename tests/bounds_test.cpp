// Memory bounds: a kernel reads no byte past the source's last x, y, writes no
// byte past the destination's last element, and reads no matrix element its
// category leaves out.
#include <gtest/gtest.h>

#include "checked_call.h"
#include "support.h"

namespace {

constexpr uint32_t kQuietNaN = 0x7FC00009u;

class Bounds : public testing::TestWithParam<Kernel> {
protected:
    const Kernel &k() const { return GetParam(); }
};

// Strides up and down, counts on both sides of the vector kernels' block
// sizes, and NaNs that have them recompute single elements at the end.
TEST_P(Bounds, SourceEndsAtAnInaccessiblePage) {
    FloatSource f(5);
    float m[16];
    f.tame(m, 16);
    for (int32_t stride : {8, 12, 16, 0, -8, -12}) {
        for (uint32_t n : {1u, 3u, 7u, 8u, 19u}) {
            SCOPED_TRACE("stride " + std::to_string(stride) + ", n " + std::to_string(n));
            const size_t step = size_t(stride < 0 ? -stride : stride);
            // The element at the highest address ends where the guard page begins.
            GuardedBuffer in((n - 1) * step + 8);
            unsigned char *first = stride < 0 ? in.data() + (n - 1) * step : in.data();
            std::vector<float> xy(2 * n);
            for (uint32_t i = 0; i < n; ++i) {
                xy[2 * i] = f.tame();
                xy[2 * i + 1] = f.tame();
                if (i % 5 == 4) std::memcpy(&xy[2 * i + 1], &kQuietNaN, 4);
                std::memcpy(first + ptrdiff_t(i) * stride, &xy[2 * i], 8);
            }
            // With stride 0 every element is the last pair written.
            if (stride == 0)
                for (uint32_t i = 0; i + 1 < n; ++i)
                    std::copy(xy.end() - 2, xy.end(), xy.begin() + 2 * i);
            gl_point_array src{nullptr, reinterpret_cast<float *>(first), n, stride, 2, 0};
            Destination got(n);
            checked_call(k(), &got.record, m, &src);

            // The same points packed in ordinary memory, away from any guard.
            SourcePoints packed(xy, 8);
            Destination want(n);
            checked_call(k(), &want.record, m, &packed.record);
            EXPECT_EQ(words(got.storage), words(want.storage));
        }
    }
}

TEST_P(Bounds, DestinationEndsAtAnInaccessiblePage) {
    FloatSource f(6);
    float m[16];
    f.tame(m, 16);
    SourcePoints src(f.tame_points(5), 8);
    GuardedBuffer out(16 * 5);
    std::memset(out.data(), 0, 16 * 5);
    gl_point_array dst{nullptr, out.floats(), 0, 16, 0, 0};
    checked_call(k(), &dst, m, &src.record);

    Destination want(5);
    std::fill(want.storage.begin(), want.storage.end(), 0.0f);
    checked_call(k(), &want.record, m, &src.record);
    EXPECT_EQ(std::memcmp(out.data(), want.storage.data(), 16 * 5), 0);
}

TEST_P(Bounds, BytesPastTheLastElementAreUntouched) {
    for (uint32_t n : {1u, 2u, 3u, 17u}) {
        std::vector<float> xy(2 * n, 0.5f);
        SourcePoints src(xy, 8);
        Destination dst(n);  // four sentinel floats past element n-1
        float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        checked_call(k(), &dst.record, m, &src.record);
        for (unsigned f = 0; f < 4; ++f) EXPECT_EQ(dst.word(n, f), kSentinel) << n;
    }
}

// Every matrix element the kernel does not read may hold a signalling NaN,
// and the matrix may end at a guard page right after the last element it
// reads, under every precision and rounding (the vector kernels take a path
// per mode).
TEST_P(Bounds, UnreadMatrixElementsAreNeverRead) {
    FloatSource f(8);
    std::vector<float> xy(2 * 37);
    for (float &v : xy) v = f.wide(-20, 20);
    SourcePoints src(xy, 8);
    int last = -1;
    for (int i = 0; i < 16; ++i)
        if (k().reads & (1u << i)) last = i;
    GuardedBuffer guarded(4 * size_t(last + 1));
    float *poisoned = last < 0 ? static_cast<float *>(const_cast<void *>(inaccessible_page()))
                               : guarded.floats();
    float plain[16];
    for (int i = 0; i < 16; ++i) {
        plain[i] = f.wide(-20, 20);
        const uint32_t w = k().reads & (1u << i) ? bits(plain[i]) : kSignallingNaN;
        if (i <= last) std::memcpy(&poisoned[i], &w, 4);
    }
    for (const X87Mode &mode : x87_modes()) {
        ScopedX87 x87(mode);
        Destination a(37), b(37);
        checked_call(k(), &a.record, plain, &src.record);
        checked_call(k(), &b.record, poisoned, &src.record);
        EXPECT_EQ(words(a.storage), words(b.storage)) << mode.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Bounds, testing::ValuesIn(kernels()),
                         [](const auto &info) { return kernel_param_name(info.param); });

} // namespace
