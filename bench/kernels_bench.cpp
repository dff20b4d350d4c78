// Speed of every kernel of every implementation the build holds and the
// processor runs, of the dispatcher per category, of the plain compiled
// loops (long double, and float for SSE2 and AVX2) and a memory floor, and
// of the dispatcher and each implementation on the workload suite: matrices
// and points of the kinds real callers pass, for points2 and (with a depth)
// for points3 and points4. Counters: points per second,
// TSC cycles (CPU nanoseconds where there is no TSC) per point of the kernel
// and of the plain long double loop in the same blocks, their ratio, and on
// chosen data the share of elements recomputed by the exact path. At the end
// a table gives the same figures for every benchmark, from this same run.
//
// By default the run is the short sweep (a minute and a half per build):
// every size for the dispatcher and the loops, 4096 points, stride 8 for the
// rest, short repetitions. --full (this program's own option) adds stride
// 16, every size of every kernel, every mode of every implementation on the
// workload suite and the recomputing data sets, and twenty times longer
// repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "transform/gl_dispatch.h"
#include "transform/gl_transform.h"
#include "transform/gl_x87.h"
#include "transform/portable/portable.h"
#include "transform/portable/x87_model.h"
#if GL_TRANSFORM_HAVE_SSE2 || GL_TRANSFORM_HAVE_AVX2
#include "transform/simd/simd_traps.h"
#endif

#if defined(__i386__) || defined(__x86_64__)
#include <x86intrin.h>
#define HAVE_TSC 1
#else
#define HAVE_TSC 0
#endif

#if GL_BENCH_FLOAT_LOOPS
extern "C" void plain_float_sse2(float *, const float *, const unsigned char *, uint32_t, int32_t);
extern "C" void plain_float_avx2(float *, const float *, const unsigned char *, uint32_t, int32_t);
#endif

namespace {

// The whole sweep (--full) or the short one.
bool full_sweep = false;

constexpr int64_t kSizes[] = {1, 16, 256, 4096, 65536, 4194304};
constexpr int kStrides[] = {8, 16};

// The general transform as a user would write it: a loop over packed
// floats, the arithmetic in long double.
__attribute__((noinline)) void plain_general(float *out, const float *m, const unsigned char *in, uint32_t n,
                   int32_t stride) {
    for (uint32_t i = 0; i < n; ++i, in += stride, out += 4) {
        const float *p = reinterpret_cast<const float *>(in);
        const long double x = p[0], y = p[1];
        out[0] = static_cast<float>(x * m[0] + y * m[4] + m[12]);
        out[1] = static_cast<float>(x * m[1] + y * m[5] + m[13]);
        out[2] = static_cast<float>(x * m[2] + y * m[6] + m[14]);
        out[3] = static_cast<float>(x * m[3] + y * m[7] + m[15]);
    }
}

// The same loop for (x, y, z) and (x, y, z, w) points, the references of the
// points3 and points4 kernels.
__attribute__((noinline)) void plain_points3(float *out, const float *m, const unsigned char *in,
                                             uint32_t n, int32_t stride) {
    for (uint32_t i = 0; i < n; ++i, in += stride, out += 4) {
        const float *p = reinterpret_cast<const float *>(in);
        const long double x = p[0], y = p[1], z = p[2];
        for (int j = 0; j < 4; ++j)
            out[j] = static_cast<float>(x * m[j] + y * m[4 + j] + z * m[8 + j] + m[12 + j]);
    }
}

__attribute__((noinline)) void plain_points4(float *out, const float *m, const unsigned char *in,
                                             uint32_t n, int32_t stride) {
    for (uint32_t i = 0; i < n; ++i, in += stride, out += 4) {
        const float *p = reinterpret_cast<const float *>(in);
        const long double x = p[0], y = p[1], z = p[2], w = p[3];
        for (int j = 0; j < 4; ++j)
            out[j] = static_cast<float>(x * m[j] + y * m[4 + j] + z * m[8 + j] + w * m[12 + j]);
    }
}

using LoopFn = void(float *, const float *, const unsigned char *, uint32_t, int32_t);

// The least any kernel must move: 8 bytes read and 16 written per point.
void memory_floor(float *out, const float *, const unsigned char *in, uint32_t n,
                  int32_t stride) {
    uint32_t *o = reinterpret_cast<uint32_t *>(out);
    for (uint32_t i = 0; i < n; ++i, in += stride, o += 4) {
        uint32_t w[2];
        std::memcpy(w, in, 8);
        o[0] = w[0];
        o[1] = w[1];
        o[2] = 0;
        o[3] = 0;
    }
}

// The x87 model alone, the general category's four rows per point at the
// default mode: the portable code's slow path.
void model_general(float *out, const float *m, const unsigned char *in, uint32_t n,
                   int32_t stride) {
    uint32_t mw[16];
    std::memcpy(mw, m, 64);
    for (uint32_t i = 0; i < n; ++i, in += stride, out += 4) {
        uint32_t x, y, o[4];
        std::memcpy(&x, in, 4);
        std::memcpy(&y, in + 4, 4);
        for (int j = 0; j < 4; ++j)
            o[j] = gl_x87_model::row(x, mw[j], y, mw[4 + j], mw[12 + j],
                                     gl_x87_model::default_mode);
        std::memcpy(out, o, 16);
    }
}

// One set of buffers for every benchmark of the run, sized for the largest:
// at sizes that stream through the caches, where physical pages fall moves
// a cheap kernel's speed by tens of percent, so all benchmarks of a run share
// the same pages.
struct Buffers {
    std::vector<unsigned char> in;
    std::vector<float> out;
    float m[16];
    Buffers() : in(size_t(kSizes[std::size(kSizes) - 1]) * 16 + 8), out(4 * in.size() / 16) {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> d(-100.0f, 100.0f);
        for (size_t i = 0; i + 4 <= in.size(); i += 4) {
            const float v = d(rng);
            std::memcpy(&in[i], &v, 4);
        }
        for (float &e : m) e = d(rng);
        m[15] = 1.0f;
    }
};

Buffers &buffers() {
    static Buffers b;
    return b;
}

// TSC cycles; where there is no TSC (other processors, and emulators of
// them), the thread's CPU time in nanoseconds. Under an emulator the blocks
// take milliseconds, long enough to share the core with another process
// in turns, and a wall clock would charge those turns to the longer block.
uint64_t tsc() {
#if HAVE_TSC
    return __rdtsc();
#else
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
#endif
}

// The kernel's blocks run under this x87 precision, to nearest.
class KernelMode {
public:
    explicit KernelMode(gl_x87_precision p)
#if GL_X87_AVAILABLE
        : mode_(p, GL_X87_ROUND_NEAREST)
#endif
    {
        (void)p;
    }

private:
#if GL_X87_AVAILABLE
    gl::ScopedX87Mode mode_;
#endif
};

// Times `run` in blocks of at least 4096 points, and after each block the
// plain loop over the same input and output, so each ratio is taken at one
// moment over the same memory: clock drift cancels. The figures reported are
// those of the block with the median ratio, so that an interrupt or a
// neighbour's burst does not move them, and cycles, loop cycles and ratio
// agree with each other. The precision applies to the kernel's blocks only.
// The points3 and points4 kernels are paired with their own family's loop.
template <class Run>
void measure(benchmark::State &state, Run run, LoopFn *plain = plain_general) {
    const int64_t n = state.range(0);
    const int stride = static_cast<int>(state.range(1));
    const auto precision = static_cast<gl_x87_precision>(state.range(2));
    const int64_t batch = std::max<int64_t>(1, 4096 / n);
    Buffers &b = buffers();
    gl_point_array src{nullptr, reinterpret_cast<float *>(b.in.data()), uint32_t(n), stride, 2, 0};
    gl_point_array dst{nullptr, b.out.data(), 0, 16, 0, 0};
    run(b, src, dst);  // touch every page first
    struct Block {
        double kernel, loop;
    };
    std::vector<Block> blocks;
    for (auto _ : state) {
        const auto c0 = std::chrono::steady_clock::now();
        uint64_t t0, t1;
        {
            KernelMode mode(precision);
            t0 = tsc();
            for (int64_t i = 0; i < batch; ++i) run(b, src, dst);
            benchmark::ClobberMemory();
            t1 = tsc();
        }
        const auto c1 = std::chrono::steady_clock::now();
        for (int64_t i = 0; i < batch; ++i) plain(b.out.data(), b.m, b.in.data(), uint32_t(n), stride);
        benchmark::ClobberMemory();
        const uint64_t t2 = tsc();
        state.SetIterationTime(std::chrono::duration<double>(c1 - c0).count());
        if (t2 > t1) blocks.push_back({double(t1 - t0), double(t2 - t1)});
    }
    const double block = double(batch) * double(n);
    state.counters["points/s"] = benchmark::Counter(double(state.iterations()) * block,
                                                    benchmark::Counter::kIsRate);
    if (blocks.empty()) return;
    auto median = blocks.begin() + blocks.size() / 2;
    std::nth_element(blocks.begin(), median, blocks.end(), [](const Block &a, const Block &c) {
        return a.kernel * c.loop < c.kernel * a.loop;
    });
    state.counters["cycles/point"] = median->kernel / block;
    state.counters["loop/point"] = median->loop / block;
    state.counters["ratio"] = median->kernel / median->loop;
}

// A kernel, and a plain loop, as what a benchmark times.
auto run_kernel(gl_transform_points2_fn *fn) {
    return [fn](Buffers &b, gl_point_array &src, gl_point_array &dst) { fn(&dst, b.m, &src); };
}

auto run_loop(LoopFn *loop) {
    return [loop](Buffers &b, gl_point_array &src, gl_point_array &dst) {
        loop(dst.elements, b.m, reinterpret_cast<const unsigned char *>(src.elements), src.count,
             src.stride);
    };
}

void kernel_bench(benchmark::State &state, gl_transform_points2_fn *fn) {
    measure(state, run_kernel(fn));
}

// What a user of the dispatcher gets for category c: the per-call choice
// from the control word, then the kernel.
void dispatch_bench(benchmark::State &state, gl_matrix_category c) {
    measure(state, [c](Buffers &b, gl_point_array &src, gl_point_array &dst) {
        gl_transform_points2_as(c, &dst, b.m, &src);
    });
}

void loop_bench(benchmark::State &state, LoopFn *loop) { measure(state, run_loop(loop)); }

constexpr int64_t kDefaultBits = GL_X87_PRECISION_64;
constexpr int64_t kAllBits[] = {GL_X87_PRECISION_64, GL_X87_PRECISION_53, GL_X87_PRECISION_24};

// The short sweep's repetitions are a twentieth as long: some hundreds of
// paired 4096-point blocks still stand behind each median, and of two short
// runs nine ratios in ten agree within 3%.
void common(benchmark::internal::Benchmark *b) {
    const double t = full_sweep ? 0.1 : 0.005;
    b->ArgNames({"n", "stride", "bits"})->MinWarmUpTime(t / 2)->MinTime(t)->Repetitions(3)
        ->UseManualTime();
}

// Every size (or 4096 points alone) at the default precision, stride 16 too
// in the full sweep; and with `precisions`, 4096 points at 53 and 24 bits.
void sizes(benchmark::internal::Benchmark *b, bool all_sizes, bool precisions) {
    for (int stride : kStrides) {
        if (stride != 8 && !full_sweep) continue;
        for (int64_t n : kSizes)
            if (all_sizes || n == 4096) b->Args({n, stride, kDefaultBits});
    }
    if (precisions)
        for (int64_t p : {GL_X87_PRECISION_24, GL_X87_PRECISION_53}) b->Args({4096, 8, p});
    common(b);
}

// 4096 points, stride 8: at the default precision, and with `precisions` at
// 53 and 24 bits too.
void at_4096(benchmark::internal::Benchmark *b, bool precisions) {
    for (int64_t p : kAllBits)
        if (precisions || p == kDefaultBits) b->Args({4096, 8, p});
    common(b);
}

// The kernels at 4096 points in the three precisions (every size in the full
// sweep); the dispatcher and the loops at every size, for the size chart.
void kernel_args(benchmark::internal::Benchmark *b) { sizes(b, full_sweep, true); }
void dispatch_args(benchmark::internal::Benchmark *b) { sizes(b, true, true); }
void loop_args(benchmark::internal::Benchmark *b) { sizes(b, true, false); }

void memory_sizes(benchmark::internal::Benchmark *b) {
    for (int stride : kStrides)
        for (int64_t n : {int64_t(4096), kSizes[std::size(kSizes) - 1]})
            if (full_sweep || (stride == 8 && n == 4096)) b->Args({n, stride, kDefaultBits});
    common(b);
}

// Points of three and four components from data callers pass, 4096 of
// them packed (12 or 16 bytes each), and the matrix they go through: a
// viewport with depth over NDC points, or a perspective model-view-projection
// over integer pixels.
struct Structured34 {
    std::vector<float> points;
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Structured34(bool viewport, unsigned family) {
        std::mt19937 rng(viewport ? 31 : 37);
        if (viewport) {  // 1920 x 1080, depth to [0, 1]
            m[0] = 960, m[5] = -540, m[10] = 0.5f, m[12] = 960, m[13] = 540, m[14] = 0.5f;
        } else {  // 60 degrees, 16:9, near 0.1, far 100; the camera turned 30 degrees, moved back
            const float p[16] = {0.974279f, 0, 0, 0, 0, 1.7320508f, 0, 0, 0, 0, -1.002002f, -1,
                                 0, 0, -0.2002002f, 0};
            const float v[16] = {0.8660254f, 0, -0.5f, 0, 0, 1, 0, 0, 0.5f, 0, 0.8660254f, 0,
                                 -3, -2, -10, 1};
            for (int col = 0; col < 4; ++col)
                for (int row = 0; row < 4; ++row) {
                    float sum = 0;
                    for (int k = 0; k < 4; ++k) sum += p[4 * k + row] * v[4 * col + k];
                    m[4 * col + row] = sum;
                }
        }
        for (int e = 0; e < 4096; ++e) {
            for (int i = 0; i < 3; ++i)
                points.push_back(viewport ? float(int(rng() % 2049) - 1024) / 1024.0f
                                          : float(int(rng() % 4096) - 1024));
            if (family == 4) points.push_back(1.0f);
        }
    }
};

// The points3 and points4 kernels of every implementation the build holds
// and the processor runs, and each family's plain loop against itself, at
// 4096 points in the three precisions (a second stride at the default one),
// in a group of their own ("points34/"): each ratio is to its family's loop.
// Beside the random cells, structured ones (packed, the default precision)
// for the kernels such matrices take.
void register_points34_benches() {
#define P34_FN_(prefix_family, tag, TAG, n) prefix_family##tag##_raw,
#define P34_IMPL_(arg, ID, name, prefix, folder, built, ...)                                   \
    GL_IF_BUILT(built, {GL_IMPL_##ID,                                                          \
                        {{GL_FOR_EACH_MATRIX_CATEGORY(P34_FN_, gl_##prefix##_transform_points3_)}, \
                         {GL_FOR_EACH_MATRIX_CATEGORY(P34_FN_, gl_##prefix##_transform_points4_)}}}, )
    struct Impl {
        gl_implementation id;
        gl_transform_points2_fn *fn[2][GL_MATRIX_CATEGORY_COUNT];
    };
    static const Impl impls[] = {GL_FOR_EACH_IMPLEMENTATION(P34_IMPL_, ~)};
#undef P34_IMPL_
#undef P34_FN_
    struct Family {
        unsigned family;
        LoopFn *plain;
        int strides[2];
    };
    static const Family families[] = {{3, plain_points3, {12, 16}}, {4, plain_points4, {16, 20}}};
    static const Structured34 data[2][2] = {{{true, 3}, {false, 3}}, {{true, 4}, {false, 4}}};
    const char *const data_names[] = {"viewport_ndc", "mvp_pixels"};
    for (const Family &f : families) {
        const std::string family = "points" + std::to_string(f.family);
        auto add = [&f](const std::string &name, auto run, bool precisions) {
            auto *bench = benchmark::RegisterBenchmark(
                ("points34/" + name).c_str(),
                [run, plain = f.plain](benchmark::State &s) { measure(s, run, plain); });
            common(bench);
            for (int64_t bits : kAllBits)
                if (precisions || bits == kDefaultBits) bench->Args({4096, f.strides[0], bits});
            if (precisions) bench->Args({4096, f.strides[1], kDefaultBits});
        };
        for (const Impl &im : impls) {
            if (!gl_implementation_available(im.id)) continue;
            for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c) {
                const auto category = static_cast<gl_matrix_category>(c);
                gl_transform_points2_fn *fn = im.fn[f.family - 3][c];
                const std::string name = std::string(gl_implementation_name(im.id)) + "_" + family +
                                         "_" + gl_matrix_category_name(category);
                add(name, run_kernel(fn), true);
                if (category != GL_MATRIX_GENERAL && category != GL_MATRIX_3D &&
                    category != GL_MATRIX_3D_NO_ROT)
                    continue;
                for (int d = 0; d < 2; ++d) {
                    const Structured34 *set = &data[f.family - 3][d];
                    add(name + "_" + data_names[d],
                        [fn, set](Buffers &, gl_point_array &src, gl_point_array &dst) {
                            gl_point_array in = src;
                            in.elements = const_cast<float *>(set->points.data());
                            in.stride = int32_t(4 * (set->points.size() / 4096));
                            fn(&dst, set->m, &in);
                        },
                        false);
                }
            }
        }
        add("plain_" + family + "_long_double", run_loop(f.plain), true);
    }
}

#if GL_TRANSFORM_HAVE_SSE2 || GL_TRANSFORM_HAVE_AVX2
// The SIMD kernels on inputs that make them recompute elements, beside the
// realistic ones: the cost, and (from the test-only build that counts them)
// the share of elements the exact implementation took.
enum class Data { realistic, tame, cancelling, wide, nans };
constexpr const char *kDataNames[] = {"realistic", "tame", "cancelling", "wide", "nans"};

struct DataSet {
    std::vector<float> xy = std::vector<float>(2 * 4096);
    float m[16];
    explicit DataSet(Data kind) {
        std::mt19937 rng(7 + int(kind));
        std::uniform_real_distribution<float> d(-100.0f, 100.0f);
        for (float &e : m) e = d(rng);
        m[15] = 1.0f;
        for (float &v : xy) v = d(rng);
        switch (kind) {
        case Data::realistic: break;
        case Data::tame:  // small integers and halves: exact sums
            for (float &e : m) e = float(int(rng() % 33) - 16) / 2;
            for (float &v : xy) v = float(int(rng() % 201) - 100) / 2;
            break;
        case Data::cancelling: {  // points near one whose rows the translations cancel
            const float x0 = d(rng), y0 = d(rng);
            for (int i = 0; i < 4; ++i)
                m[12 + i] = -static_cast<float>(double(x0) * m[i] + double(y0) * m[4 + i]);
            for (size_t k = 0; k < xy.size(); k += 2) {
                xy[k] = x0 * (1.0f + float(int(rng() % 2001) - 1000) * 0x1p-20f);
                xy[k + 1] = y0 * (1.0f + float(int(rng() % 2001) - 1000) * 0x1p-20f);
            }
            break;
        }
        case Data::wide:  // exponents over the float range: products leave it
            for (float &v : xy) v = std::ldexp(d(rng), int(rng() % 250) - 135);
            break;
        case Data::nans:  // one point in 16 a NaN
            for (size_t k = 0; k < xy.size(); k += 32) xy[k] = std::numeric_limits<float>::quiet_NaN();
            break;
        }
    }
};

const DataSet &data_set(Data kind) {
    static const DataSet sets[] = {DataSet(Data::realistic), DataSet(Data::tame),
                                   DataSet(Data::cancelling), DataSet(Data::wide),
                                   DataSet(Data::nans)};
    return sets[int(kind)];
}
#endif

// Runs `call(dst, m, src)` on the 4096 points xy (stride 8) under the
// benchmark's precision and `rounding`, timed as measure() times kernels;
// then once more in the same mode through `count(dst, m, src)`, which returns
// the number of elements the exact path recomputed, for the exact% counter.
template <class Call, class Count>
void data_run(benchmark::State &state, const float *m, const float *xy, gl_x87_rounding rounding,
              Call call, Count count) {
    auto rounded = [rounding](auto f) {
#if GL_X87_AVAILABLE
        const uint16_t cw = gl_x87_get_control();
        gl_x87_set_control(gl_x87_control_with(cw, gl_x87_precision_of(cw), rounding));
        f();
        gl_x87_set_control(cw);
#else
        (void)rounding;  // with no x87 unit the kernels run in its default mode
        f();
#endif
    };
    measure(state, [&](Buffers &, gl_point_array &src, gl_point_array &dst) {
        gl_point_array in = src;
        in.elements = const_cast<float *>(xy);
        rounded([&] { call(&dst, m, &in); });
    });
    gl_point_array in{nullptr, const_cast<float *>(xy), 4096, 8, 2, 0};
    gl_point_array dst{nullptr, buffers().out.data(), 0, 16, 0, 0};
    size_t recomputed = 0;
    {
        KernelMode mode(static_cast<gl_x87_precision>(state.range(2)));
        rounded([&] { recomputed = count(&dst, m, &in); });
    }
    state.counters["exact%"] = 100.0 * double(recomputed) / 4096.0;
}

#if GL_TRANSFORM_HAVE_SSE2 || GL_TRANSFORM_HAVE_AVX2
// The counting builds' kernels of the list's vector implementations, by
// implementation and category (nulls for the others).
#define COUNTED_(prefix, tag, TAG, n) gl_##prefix##_traps_transform_points2_##tag##_raw,
#define COUNTED_ROW_(arg, ID, name, prefix, folder, built, ...) \
    {GL_IF_VECTOR(folder, GL_IF_BUILT(built, GL_FOR_EACH_MATRIX_CATEGORY(COUNTED_, prefix)))},
gl_transform_points2_fn *const kCounted[GL_IMPL_COUNT][GL_MATRIX_CATEGORY_COUNT] = {
    GL_FOR_EACH_IMPLEMENTATION(COUNTED_ROW_, ~)};
#undef COUNTED_ROW_
#undef COUNTED_
// The same for the points3 and points4 families, [family - 3][implementation][category].
#define COUNTED3_(prefix, tag, TAG, n) gl_##prefix##_traps_transform_points3_##tag##_raw,
#define COUNTED4_(prefix, tag, TAG, n) gl_##prefix##_traps_transform_points4_##tag##_raw,
#define COUNTED_ROW_(family, ID, name, prefix, folder, built, ...) \
    {GL_IF_VECTOR(folder, GL_IF_BUILT(built, GL_FOR_EACH_MATRIX_CATEGORY(COUNTED##family##_, prefix)))},
gl_transform_points2_fn *const kCounted34[2][GL_IMPL_COUNT][GL_MATRIX_CATEGORY_COUNT] = {
    {GL_FOR_EACH_IMPLEMENTATION(COUNTED_ROW_, 3)}, {GL_FOR_EACH_IMPLEMENTATION(COUNTED_ROW_, 4)}};
#undef COUNTED_ROW_
#undef COUNTED4_
#undef COUNTED3_
#undef COUNTED_
#endif

// The elements implementation `impl`'s kernel for category c recomputes on
// this call, in the calling thread's mode: the SIMD kernels' count comes
// from their counting build, the portable one's from its mode entry (the
// elements the x87 model computed); the x87 kernels recompute nothing.
size_t recomputed(gl_implementation impl, gl_matrix_category c, gl_point_array *dst,
                  const float *m, const gl_point_array *src) {
#if GL_TRANSFORM_HAVE_SSE2 || GL_TRANSFORM_HAVE_AVX2
    if (kCounted[impl][c]) {
        gl_simd_fallback_points = 0;
        kCounted[impl][c](dst, m, src);
        return size_t(gl_simd_fallback_points);
    }
#endif
    switch (impl) {
    case GL_IMPL_PORTABLE: {
#if GL_X87_AVAILABLE
        const uint16_t cw = gl_x87_get_control();
        return gl_portable_transform_points2_in_mode(c, gl_x87_precision_of(cw),
                                                     gl_x87_rounding_of(cw), dst, m, src);
#else
        return gl_portable_transform_points2_in_mode(c, GL_X87_PRECISION_64, GL_X87_ROUND_NEAREST,
                                                     dst, m, src);
#endif
    }
    default: return 0;
    }
}

// The same for family 3 or 4, at the default mode.
size_t recomputed34(unsigned family, gl_implementation impl, gl_matrix_category c,
                    gl_point_array *dst, const float *m, const gl_point_array *src) {
#if GL_TRANSFORM_HAVE_SSE2 || GL_TRANSFORM_HAVE_AVX2
    if (gl_transform_points2_fn *counted = kCounted34[family - 3][impl][c]) {
        gl_simd_fallback_points = 0;
        counted(dst, m, src);
        return size_t(gl_simd_fallback_points);
    }
#endif
    if (impl != GL_IMPL_PORTABLE) return 0;
    return gl_portable_transform_family_in_mode(family, c, GL_X87_PRECISION_64,
                                                GL_X87_ROUND_NEAREST, dst, m, src);
}

#if GL_TRANSFORM_HAVE_SSE2 || GL_TRANSFORM_HAVE_AVX2
// Runs fn on the data set under the benchmark's precision and `rounding`.
void data_bench(benchmark::State &state, gl_implementation impl, gl_matrix_category c, Data kind,
                gl_x87_rounding rounding) {
    const DataSet &data = data_set(kind);
    gl_transform_points2_fn *fn = gl_implementation_kernel(impl, c);
    data_run(
        state, data.m, data.xy.data(), rounding,
        [fn](gl_point_array *dst, const float *m, const gl_point_array *src) { fn(dst, m, src); },
        [impl, c](gl_point_array *dst, const float *m, const gl_point_array *src) {
            return recomputed(impl, c, dst, m, src);
        });
}

void register_data_benches() {
    // The vector implementations, which have counting builds.
    std::vector<gl_implementation> impls;
    for (int i = 0; i < GL_IMPL_COUNT; ++i)
        if (kCounted[i][0]) impls.push_back(gl_implementation(i));
    const std::pair<gl_x87_rounding, const char *> roundings[] = {{GL_X87_ROUND_NEAREST, "nearest"},
                                                                  {GL_X87_ROUND_DOWN, "down"}};
    for (size_t u = 0; u < impls.size(); ++u) {
        if (!gl_implementation_available(impls[u])) continue;
        for (gl_matrix_category c : {GL_MATRIX_GENERAL, GL_MATRIX_2D, GL_MATRIX_2D_NO_ROT}) {
            for (int k = 0; k < int(std::size(kDataNames)); ++k)
                for (const auto &[r, rname] : roundings) {
                    const std::string name = std::string(gl_implementation_name(impls[u])) + "/" +
                                             gl_matrix_category_name(c) + "[" + kDataNames[k] +
                                             "," + rname + "]";
                    auto *b = benchmark::RegisterBenchmark(name.c_str(), data_bench, impls[u], c,
                                                           Data(k), r);
                    at_4096(b, full_sweep);
                }
        }
    }
}
#endif

// ---------------------------------------------------------------------------
// The workload suite: matrices and points of the kinds renderers, UI code
// and map readers pass, 4096 points, stride 8. Each cell runs the dispatcher
// (gl_transform_points2: classify, then the kernel it picks) and each exact
// implementation directly on the classified category, beside the plain loop.

constexpr int kCellPoints = 4096;
constexpr double kPi = 3.14159265358979323846;

using Matrix = std::array<float, 16>;  // column-major: m[4c + r]
using Rows = std::array<std::array<double, 4>, 4>;  // row-major, for building

Matrix column_major(const Rows &a) {
    Matrix m{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[4 * c + r] = float(a[r][c]);
    return m;
}

Rows times(const Rows &a, const Rows &b) {
    Rows p{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k) p[r][c] += a[r][k] * b[k][c];
    return p;
}

// A camera at (3, 2, 5) looking at the origin, y up, through a 60-degree
// perspective for a 16:9 screen, near 0.1 and far 100: projection times
// look-at, worked out in double and rounded once to float.
Matrix model_view_projection() {
    const double eye[3] = {3, 2, 5}, up[3] = {0, 1, 0};
    auto unit = [](std::array<double, 3> v) {
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        return std::array<double, 3>{v[0] / l, v[1] / l, v[2] / l};
    };
    auto cross = [](const std::array<double, 3> &a, const std::array<double, 3> &b) {
        return std::array<double, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                     a[0] * b[1] - a[1] * b[0]};
    };
    auto dot = [&](const std::array<double, 3> &a) {
        return a[0] * eye[0] + a[1] * eye[1] + a[2] * eye[2];
    };
    const auto f = unit({-eye[0], -eye[1], -eye[2]});
    const auto s = unit(cross(f, {up[0], up[1], up[2]}));
    const auto u = cross(s, f);
    const Rows view = {{{s[0], s[1], s[2], -dot(s)},
                        {u[0], u[1], u[2], -dot(u)},
                        {-f[0], -f[1], -f[2], dot(f)},
                        {0, 0, 0, 1}}};
    const double fy = 1 / std::tan(kPi / 6), aspect = 16.0 / 9, n = 0.1, fa = 100;
    const Rows projection = {{{fy / aspect, 0, 0, 0},
                              {0, fy, 0, 0},
                              {0, 0, (fa + n) / (n - fa), 2 * fa * n / (n - fa)},
                              {0, 0, -1, 0}}};
    return column_major(times(projection, view));
}

// x' = sx x + tx, y' = sy y + ty, and z' = z_scale z + depth (the points2
// kernels never read z's column, so z_scale matters to points3 and points4
// alone).
Matrix scale_shift(float sx, float sy, float tx, float ty, float depth = 0, float z_scale = 1) {
    Matrix m{};
    m[0] = sx;
    m[5] = sy;
    m[10] = z_scale;
    m[12] = tx;
    m[13] = ty;
    m[14] = depth;
    m[15] = 1;
    return m;
}

struct MatrixKind {
    const char *name;
    Matrix m;
};

const std::vector<MatrixKind> &matrix_kinds() {
    static const std::vector<MatrixKind> kinds = [] {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> d(-100.0f, 100.0f);
        Matrix random;
        for (float &e : random) e = d(rng);
        random[15] = 1;
        const float c = float(std::cos(kPi / 6)), s = float(std::sin(kPi / 6));
        Matrix rotation = scale_shift(c, c, 100, 50);
        rotation[1] = s;
        rotation[4] = -s;
        return std::vector<MatrixKind>{
            {"random", random},
            {"mvp_perspective", model_view_projection()},
            // pixels of a 1920x1080 screen to NDC, y down; depth near -1, far 1
            {"ortho_pixel_to_ndc", scale_shift(2.0f / 1920, -2.0f / 1080, -1, 1, 0, -1)},
            // NDC to the pixels of that screen, y down, depth [-1, 1] to [0, 1]
            {"viewport_ndc_to_pixel", scale_shift(960, -540, 960, 540, 0.5f, 0.5f)},
            {"ui_scale2_int_shift", scale_shift(2, 2, 37, -12)},
            {"ui_decimal_half_shift", scale_shift(1.25f, 0.1f, 10.5f, -3.5f)},
            {"rot30_shift", rotation},
        };
    }();
    return kinds;
}

// The points as (x, y); for the kinds with a depth, also as packed
// (x, y, z) and as (x, y, z, 1), for the points3 and points4 cells.
struct PointKind {
    const char *name;
    std::vector<float> xy, xyz, xyzw;
};

const std::vector<PointKind> &point_kinds() {
    static const std::vector<PointKind> kinds = [] {
        std::mt19937 rng(13);
        auto uniform = [&](float lo, float hi) {
            return std::uniform_real_distribution<float>(lo, hi)(rng);
        };
        // the depths from a generator of their own, so that (x, y) stay as they were
        std::mt19937 zrng(17);
        auto zuniform = [&](float lo, float hi) {
            return std::uniform_real_distribution<float>(lo, hi)(zrng);
        };
        auto make = [&](const char *name, auto point, auto depth) {
            PointKind k{name, std::vector<float>(2 * kCellPoints), {}, {}};
            for (int i = 0; i < kCellPoints; ++i) point(i, k.xy[2 * i], k.xy[2 * i + 1]);
            if constexpr (!std::is_same_v<decltype(depth), std::nullptr_t>)
                for (int i = 0; i < kCellPoints; ++i) {
                    const float z = depth(i);
                    k.xyz.insert(k.xyz.end(), {k.xy[2 * i], k.xy[2 * i + 1], z});
                    k.xyzw.insert(k.xyzw.end(), {k.xy[2 * i], k.xy[2 * i + 1], z, 1.0f});
                }
            return k;
        };
        auto layer = [&](int) { return float(zrng() % 256); };  // integer depths
        std::vector<PointKind> v;
        v.push_back(make("uniform", [&](int, float &x, float &y) {
            x = uniform(-100, 100);
            y = uniform(-100, 100);
        }, [&](int) { return zuniform(-100, 100); }));
        v.push_back(make("pixels", [&](int, float &x, float &y) {
            x = float(rng() % 1920);
            y = float(rng() % 1080);
        }, layer));
        v.push_back(make("half_pixels", [&](int, float &x, float &y) {
            x = float(rng() % 1920) + 0.5f;
            y = float(rng() % 1080) + 0.5f;
        }, layer));
        // every other point on the 1/1024 grid, the rest anywhere in [-1, 1]
        v.push_back(make("ndc", [&](int i, float &x, float &y) {
            if (i % 2 == 0) {
                x = float(int(rng() % 2049) - 1024) / 1024;
                y = float(int(rng() % 2049) - 1024) / 1024;
            } else {
                x = uniform(-1, 1);
                y = uniform(-1, 1);
            }
        }, [&](int i) {
            return i % 2 == 0 ? float(int(zrng() % 2049) - 1024) / 1024 : zuniform(-1, 1);
        }));
        // longitude and latitude as a file holds them, parsed as a reader does
        v.push_back(make("lonlat_6_decimals", [&](int, float &x, float &y) {
            char text[32];
            std::snprintf(text, sizeof text, "%.6f", double(uniform(-180, 180)));
            x = std::strtof(text, nullptr);
            std::snprintf(text, sizeof text, "%.6f", double(uniform(-90, 90)));
            y = std::strtof(text, nullptr);
        }, nullptr));
        // sixteen sites anywhere in +-1e6, the points within 10 units of them
        float sites[16][2];
        for (auto &p : sites) p[0] = uniform(-1e6f, 1e6f), p[1] = uniform(-1e6f, 1e6f);
        v.push_back(make("world_1e6", [&](int i, float &x, float &y) {
            x = sites[i % 16][0] + uniform(-10, 10);
            y = sites[i % 16][1] + uniform(-10, 10);
        }, nullptr));
        return v;
    }();
    return kinds;
}

// `who` is an implementation, or GL_IMPL_COUNT for the dispatcher.
void workload_bench(benchmark::State &state, int who, const MatrixKind *mk, const PointKind *pk,
                    gl_x87_rounding rounding) {
    const float *m = mk->m.data();
    const gl_matrix_category c = gl_classify_matrix(m);
    const auto precision = static_cast<gl_x87_precision>(state.range(2));
    const bool dispatcher = who == GL_IMPL_COUNT;
    const auto impl = dispatcher ? gl_transform_points2_choice(c, precision, rounding)
                                 : static_cast<gl_implementation>(who);
    state.SetLabel(std::string(gl_matrix_category_name(c)) + ":" + gl_implementation_name(impl));
    gl_transform_points2_fn *fn = gl_implementation_kernel(impl, c);
    auto count = [impl, c](gl_point_array *dst, const float *mm, const gl_point_array *src) {
        return recomputed(impl, c, dst, mm, src);
    };
    if (dispatcher)
        data_run(
            state, m, pk->xy.data(), rounding,
            [](gl_point_array *dst, const float *mm, const gl_point_array *src) {
                gl_transform_points2(dst, mm, src);
            },
            count);
    else
        data_run(
            state, m, pk->xy.data(), rounding,
            [fn](gl_point_array *dst, const float *mm, const gl_point_array *src) {
                fn(dst, mm, src);
            },
            count);
}

// The workload suites' callers, as (who, name): each exact implementation
// the processor runs but the x87 kernels, then the dispatcher (GL_IMPL_COUNT).
std::vector<std::pair<int, std::string>> workload_callers() {
    std::vector<std::pair<int, std::string>> callers;
    for (int who = 0; who < GL_IMPL_COUNT; ++who) {
        const auto impl = static_cast<gl_implementation>(who);
        if (who != GL_IMPL_X87 && gl_implementation_available(impl))
            callers.emplace_back(who, gl_implementation_name(impl));
    }
    callers.emplace_back(GL_IMPL_COUNT, "dispatch");
    return callers;
}

// Names: workload/<dispatch or implementation>/<matrix kind>/<point kind>/<rounding>.
// The dispatcher in all four modes of the tables (64, 53 and 24 bits to
// nearest, 64 bits down); each implementation at the default mode, or in
// all four in the full sweep.
void register_workload_benches() {
    const std::pair<gl_x87_rounding, const char *> roundings[] = {{GL_X87_ROUND_NEAREST, "nearest"},
                                                                  {GL_X87_ROUND_DOWN, "down"}};
    for (const auto &[who, caller] : workload_callers()) {
        const bool dispatcher = who == GL_IMPL_COUNT;
        const std::string prefix = "workload/" + caller;
        const bool every_mode = dispatcher || full_sweep;
        for (const MatrixKind &mk : matrix_kinds())
            for (const PointKind &pk : point_kinds())
                for (const auto &[r, rname] : roundings) {
                    // With no x87 unit there is one mode, the default one.
                    if (r != GL_X87_ROUND_NEAREST && (!every_mode || !GL_X87_AVAILABLE)) continue;
                    const std::string name = prefix + "/" + mk.name + "/" + pk.name + "/" + rname;
                    auto *b = benchmark::RegisterBenchmark(name.c_str(), workload_bench, who, &mk,
                                                           &pk, r);
                    if (r == GL_X87_ROUND_NEAREST) {
                        at_4096(b, every_mode && GL_X87_AVAILABLE);
                    } else {
                        b->Args({kCellPoints, 8, kDefaultBits});
                        common(b);
                    }
                }
    }
}

// One cell of the family workload grid: the family's dispatcher
// (gl_transform_points3 or 4, which classify with the family's conditions)
// or an implementation's kernel for the classified category, on the packed
// points with their depth (and w = 1), beside the family's plain loop.
void workload34_bench(benchmark::State &state, int who, unsigned family, const MatrixKind *mk,
                      const PointKind *pk) {
    const float *m = mk->m.data();
    const gl_matrix_category c = gl_classify_matrix_for(family, m);
    const bool dispatcher = who == GL_IMPL_COUNT;
    const auto impl = dispatcher ? gl_transform_points_choice_for(
                                       family, c, static_cast<gl_x87_precision>(state.range(2)),
                                       GL_X87_ROUND_NEAREST)
                                 : static_cast<gl_implementation>(who);
    state.SetLabel(std::string(gl_matrix_category_name(c)) + ":" + gl_implementation_name(impl));
    auto *call = dispatcher ? (family == 3 ? gl_transform_points3 : gl_transform_points4) : nullptr;
    gl_transform_points2_fn *fn = gl_implementation_kernel_for(family, impl, c);
    const float *points = family == 3 ? pk->xyz.data() : pk->xyzw.data();
    measure(
        state,
        [=](Buffers &, gl_point_array &src, gl_point_array &dst) {
            gl_point_array in = src;
            in.elements = const_cast<float *>(points);
            in.components = family;
            if (call)
                call(&dst, m, &in);
            else
                fn(&dst, m, &in);
        },
        family == 3 ? plain_points3 : plain_points4);
    gl_point_array in{nullptr, const_cast<float *>(points), 4096, int32_t(4 * family), family, 0};
    gl_point_array dst{nullptr, buffers().out.data(), 0, 16, 0, 0};
    KernelMode mode(static_cast<gl_x87_precision>(state.range(2)));
    state.counters["exact%"] = 100.0 * double(recomputed34(family, impl, c, &dst, m, &in)) / 4096.0;
}

// Names: workload34/<dispatch or implementation>/points<3 or 4>/<matrix kind>/<point kind>,
// at the default mode only, packed (stride 12 or 16), the point kinds that
// have a depth.
void register_workload34_benches() {
    for (const auto &[who, caller] : workload_callers())
        for (unsigned family : {3u, 4u})
            for (const MatrixKind &mk : matrix_kinds())
                for (const PointKind &pk : point_kinds()) {
                    if (pk.xyz.empty()) continue;
                    const std::string name = "workload34/" + caller + "/points" +
                                             std::to_string(family) + "/" + mk.name + "/" +
                                             pk.name;
                    auto *b = benchmark::RegisterBenchmark(name.c_str(), workload34_bench, who,
                                                           family, &mk, &pk);
                    b->Args({kCellPoints, int64_t(4 * family), kDefaultBits});
                    common(b);
                }
}

int bits_of(int precision_control) {
    return precision_control == GL_X87_PRECISION_24   ? 24
           : precision_control == GL_X87_PRECISION_53 ? 53
                                                      : 64;
}

// Keeps the median of each benchmark's repetitions, shows those on the
// console, and at the end prints one table of the paired figures.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}

    // Debian's Google Benchmark is built without NDEBUG, so its context
    // warns that timings may be affected. They are not: every figure here
    // is timed by this program's own blocks (measure()), and the library
    // only schedules them. The warning is replaced by a line that says so.
    bool ReportContext(const Context &context) override {
        std::ostream &err = GetErrorStream();
        std::ostringstream text;
        SetErrorStream(&text);
        const bool ok = ConsoleReporter::ReportContext(context);
        SetErrorStream(&err);
        std::istringstream lines(text.str());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("Library was built as DEBUG") != std::string::npos)
                line = "(Google Benchmark is a debug build: it schedules the runs; the figures "
                       "come from this program's own timed blocks)";
            err << line << '\n';
        }
        return ok;
    }

    void ReportRuns(const std::vector<Run> &runs) override {
        std::vector<Run> medians;
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
            medians.push_back(r);
            record(r);
        }
        if (!medians.empty()) ConsoleReporter::ReportRuns(medians);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%s per point of each benchmark and of the plain long double loop\n"
                    "in the same blocks (the block with the median ratio), and their ratio\n",
                    HAVE_TSC ? "TSC cycles" : "CPU nanoseconds");
        std::printf("%-56s %6s %8s %4s %8s %8s %7s\n", "benchmark", "stride", "n", "bits",
                    "cycles", "loop", "ratio");
        for (const auto &[key, f] : figures_)
            std::printf("%-56s %6d %8ld %4d %8.2f %8.2f %7.3f\n", key.what.c_str(), key.stride,
                        key.n, key.bits, f.cycles, f.loop, f.ratio);
    }

private:
    struct Key {
        int stride;
        std::string what;
        long n;
        int bits;
        bool operator<(const Key &o) const {
            return std::tie(stride, what, n, bits) < std::tie(o.stride, o.what, o.n, o.bits);
        }
    };
    struct Figures {
        double cycles, loop, ratio;
    };

    static double counter(const Run &r, const char *name) {
        const auto c = r.counters.find(name);
        return c == r.counters.end() ? 0.0 : double(c->second.value);
    }

    void record(const Run &r) {
        long n = 0;
        int stride = 0, precision = 0;
        if (std::sscanf(r.run_name.args.c_str(), "n:%ld/stride:%d/bits:%d", &n, &stride,
                        &precision) != 3)
            return;
        figures_[{stride, r.run_name.function_name, n, bits_of(precision)}] = {
            counter(r, "cycles/point"), counter(r, "loop/point"), counter(r, "ratio")};
    }

    std::map<Key, Figures> figures_;
};

// How many elements of the portable general category took the x87 model,
// per mode: on the benchmark's own data (points and matrix uniform in
// [-100, 100]) and on adversarial data, where every row cancels deeply:
// x = 1000.5 for every point, m[i] = 1, m[4 + i] = 2^-30 and
// m[12 + i] = -1000.5, so the result is y * 2^-30 beside sums near 1000.
void print_model_rates() {
    Buffers &b = buffers();
    const uint32_t n = 65536;
    std::vector<float> adversarial(2 * n), out(4 * n);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-100.0f, 100.0f);
    for (uint32_t i = 0; i < n; ++i) {
        adversarial[2 * i] = 1000.5f;
        adversarial[2 * i + 1] = d(rng);
    }
    float am[16] = {};
    for (int i = 0; i < 4; ++i) {
        am[i] = 1.0f;
        am[4 + i] = 0x1p-30f;
        am[12 + i] = -1000.5f;
    }
    gl_point_array real{nullptr, reinterpret_cast<float *>(b.in.data()), n, 8, 2, 0};
    gl_point_array adv{nullptr, adversarial.data(), n, 8, 2, 0};
    gl_point_array dst{nullptr, out.data(), 0, 16, 0, 0};
    std::printf("elements of portable/general that took the x87 model, of %u\n", n);
    std::printf("%-12s %-8s %10s %12s\n", "precision", "rounding", "realistic", "adversarial");
    const char *rounding[] = {"nearest", "down", "up", "zero"};
    const std::pair<gl_x87_precision, int> precisions[] = {
        {GL_X87_PRECISION_24, 24}, {GL_X87_PRECISION_53, 53}, {GL_X87_PRECISION_64, 64}};
    for (auto [p, bits] : precisions)
        for (int r = 0; r < 4; ++r) {
            const auto rr = static_cast<gl_x87_rounding>(r);
            const size_t a = gl_portable_transform_points2_in_mode(GL_MATRIX_GENERAL, p, rr, &dst,
                                                                   b.m, &real);
            const size_t z = gl_portable_transform_points2_in_mode(GL_MATRIX_GENERAL, p, rr, &dst,
                                                                   am, &adv);
            std::printf("%-12d %-8s %9.4f%% %11.4f%%\n", bits, rounding[r], 100.0 * double(a) / n,
                        100.0 * double(z) / n);
        }
    std::printf("\n");
}

// Brings the core out of its idle clock before the first measurement.
void spin_up() {
    Buffers &b = buffers();
    const uint64_t until = tsc() + 2'000'000'000ull;
    while (tsc() < until) {
        plain_general(b.out.data(), b.m, b.in.data(), 4096, 8);
        benchmark::ClobberMemory();
    }
}

} // namespace

int main(int argc, char **argv) {
    // --full is this program's; the rest go to Google Benchmark.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--full") == 0)
            full_sweep = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    for (int i = 0; i < GL_IMPL_COUNT; ++i) {
        const auto impl = static_cast<gl_implementation>(i);
        if (!gl_implementation_available(impl)) continue;
        for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c) {
            const auto category = static_cast<gl_matrix_category>(c);
            const std::string name = std::string(gl_implementation_name(impl)) + "/" +
                                     gl_matrix_category_name(category);
            benchmark::RegisterBenchmark(name.c_str(), kernel_bench,
                                         gl_implementation_kernel(impl, category))
                ->Apply(kernel_args);
        }
    }
    for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c) {
        const auto category = static_cast<gl_matrix_category>(c);
        benchmark::RegisterBenchmark(
            (std::string("dispatch/") + gl_matrix_category_name(category)).c_str(), dispatch_bench,
            category)
            ->Apply(dispatch_args);
    }
#if GL_TRANSFORM_HAVE_SSE2 || GL_TRANSFORM_HAVE_AVX2
    register_data_benches();
#endif
    register_workload_benches();
    register_workload34_benches();
    register_points34_benches();
    benchmark::RegisterBenchmark("plain/general_long_double", loop_bench, plain_general)
        ->Apply(loop_args);
#if GL_BENCH_FLOAT_LOOPS
    benchmark::RegisterBenchmark("plain/general_float_sse2", loop_bench, plain_float_sse2)
        ->Apply(loop_args);
    if (gl_implementation_available(GL_IMPL_AVX2))
        benchmark::RegisterBenchmark("plain/general_float_avx2", loop_bench, plain_float_avx2)
            ->Apply(loop_args);
#endif
    benchmark::RegisterBenchmark("floor/read8_write16", loop_bench, memory_floor)
        ->Apply(memory_sizes);
    benchmark::RegisterBenchmark("model/general", loop_bench, model_general)->Apply(memory_sizes);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    print_model_rates();
    spin_up();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
