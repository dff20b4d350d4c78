// Speed of every kernel of every implementation the build holds and the
// processor runs, a plain compiled loop and a memory floor, over array sizes
// from 1 to 4M points and source strides 8 and 16 at the platform's x87
// precision (64 bits), and at 4096 points, stride 8, under 24 and 53 bits.
// Counters: points per second, TSC cycles (CPU nanoseconds where there is
// no TSC) per point of the kernel and of the plain loop in the same blocks,
// and their ratio. At the end a table gives the same figures for every
// benchmark, from this same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <tuple>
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

namespace {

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

void loop_bench(benchmark::State &state, LoopFn *loop) { measure(state, run_loop(loop)); }


#if GL_TRANSFORM_HAVE_SSE2 || GL_TRANSFORM_HAVE_AVX2
// The SIMD kernels on inputs that make them recompute elements, beside the
// realistic ones: the cost, and (from the test-only build that counts them)
// the share of elements the exact implementation took.
enum class Data { realistic, tame, cancelling, wide, nans, viewport, ui, mvp };
constexpr const char *kDataNames[] = {"realistic", "tame", "cancelling", "wide",
                                      "nans",      "viewport", "ui",      "mvp"};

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
        case Data::viewport:  // NDC to 1920 x 1080 pixels with a depth: exact ties
        case Data::ui: {      // NDC through a UI scale of 2 and an integer shift
            const bool vp = kind == Data::viewport;
            const float v[16] = {vp ? 960.0f : 2.0f, 0, 0, 0, 0, vp ? -540.0f : 2.0f, 0, 0,
                                 0, 0, 1, 0, vp ? 960.0f : 37.0f, vp ? 540.0f : -15.0f, vp ? 0.5f : 0, 1};
            std::memcpy(m, v, sizeof v);
            std::uniform_real_distribution<float> ndc(-1.0f, 1.0f);
            for (float &e : xy) e = ndc(rng);
            break;
        }
        case Data::mvp: {  // a perspective projection after a camera 5 back
            const float p10 = -100.5f / 99.5f, p14 = -100.0f / 99.5f;
            const float v[16] = {1.125f, 0, 0, 0, 0, 2, 0, 0, 0, 0, p10, -1, 0.5625f, -1,
                                 p14 - 5 * p10, 5};
            std::memcpy(m, v, sizeof v);
            break;
        }
        }
    }
};

const DataSet &data_set(Data kind) {
    static const DataSet sets[] = {DataSet(Data::realistic), DataSet(Data::tame),
                                   DataSet(Data::cancelling), DataSet(Data::wide),
                                   DataSet(Data::nans),      DataSet(Data::viewport),
                                   DataSet(Data::ui),        DataSet(Data::mvp)};
    return sets[int(kind)];
}

// Runs fn on the data set under the benchmark's precision and `rounding`.
void data_bench(benchmark::State &state, gl_transform_points2_fn *fn,
                gl_transform_points2_fn *counted, Data kind, gl_x87_rounding rounding) {
    const DataSet &data = data_set(kind);
    auto run = [&](gl_point_array &src, gl_point_array &dst) {
        const uint16_t cw = gl_x87_get_control();
        gl_x87_set_control(gl_x87_control_with(cw, gl_x87_precision_of(cw), rounding));
        gl_point_array in = src;
        in.elements = const_cast<float *>(data.xy.data());
        fn(&dst, data.m, &in);
        gl_x87_set_control(cw);
    };
    measure(state, [&](Buffers &, gl_point_array &src, gl_point_array &dst) { run(src, dst); });
    // The share the exact implementation (the model, for the portable
    // kernels) took, from the counting build.
    gl_simd_fallback_points = 0;
    Buffers &b = buffers();
    gl_point_array src{nullptr, nullptr, 4096, 8, 2, 0};
    gl_point_array dst{nullptr, b.out.data(), 0, 16, 0, 0};
    {
        KernelMode mode(static_cast<gl_x87_precision>(state.range(2)));
        const uint16_t cw = gl_x87_get_control();
        gl_x87_set_control(gl_x87_control_with(cw, gl_x87_precision_of(cw), rounding));
        gl_point_array in = src;
        in.elements = const_cast<float *>(data.xy.data());
        if (counted) {
            counted(&dst, data.m, &in);
        } else {
            gl_matrix_category c = GL_MATRIX_GENERAL;
            for (int k = 0; k < GL_MATRIX_CATEGORY_COUNT; ++k)
                if (gl_implementation_kernel(GL_IMPL_PORTABLE, gl_matrix_category(k)) == fn)
                    c = gl_matrix_category(k);
            gl_simd_fallback_points = gl_portable_transform_points2_in_mode(
                c, gl_x87_precision_of(gl_x87_get_control()), rounding, &dst, data.m, &in);
        }
        gl_x87_set_control(cw);
    }
    state.counters["exact%"] = 100.0 * double(gl_simd_fallback_points) / 4096.0;
}

// The implementations measured on data: each vector one of the list with the
// kernels of its counting test-only build, then the portable one.
struct Measured {
    gl_implementation id;
    gl_transform_points2_fn *counted[GL_MATRIX_CATEGORY_COUNT];
};
#define COUNTED_(prefix, tag, TAG, n) gl_##prefix##_traps_transform_points2_##tag##_raw,
#define MEASURED_(arg, ID, name, prefix, folder, built, ...) \
    GL_IF_VECTOR(folder, GL_IF_BUILT(built, Measured{GL_IMPL_##ID, {GL_FOR_EACH_MATRIX_CATEGORY(COUNTED_, prefix)}}, ))
const Measured kMeasured[] = {GL_FOR_EACH_IMPLEMENTATION(MEASURED_, ~) Measured{GL_IMPL_PORTABLE, {}}};
#undef MEASURED_
#undef COUNTED_

void register_data_benches() {
    const std::pair<gl_x87_rounding, const char *> roundings[] = {{GL_X87_ROUND_NEAREST, "nearest"},
                                                                  {GL_X87_ROUND_DOWN, "down"}};
    for (const Measured &u : kMeasured) {
        if (!gl_implementation_available(u.id)) continue;
        // The portable kernels where they have their double path (not on i386).
        if (u.id == GL_IMPL_PORTABLE && !gl_portable_double_path_available()) continue;
        for (gl_matrix_category c : {GL_MATRIX_GENERAL, GL_MATRIX_PERSPECTIVE, GL_MATRIX_2D,
                                     GL_MATRIX_2D_NO_ROT}) {
            for (int k = 0; k < int(std::size(kDataNames)); ++k)
                for (const auto &[r, rname] : roundings) {
                    const std::string name = std::string(gl_implementation_name(u.id)) + "/" +
                                             gl_matrix_category_name(c) + "[" + kDataNames[k] +
                                             "," + rname + "]";
                    auto *b = benchmark::RegisterBenchmark(
                        name.c_str(), data_bench, gl_implementation_kernel(u.id, c),
                        u.counted[c], Data(k), r);
                    b->ArgNames({"n", "stride", "bits"});
                    for (int64_t p : {GL_X87_PRECISION_24, GL_X87_PRECISION_53, GL_X87_PRECISION_64})
                        b->Args({4096, 8, p});
                    b->MinWarmUpTime(0.05)->MinTime(0.1)->Repetitions(3)->UseManualTime();
                }
        }
    }
}
#endif

constexpr int64_t kDefaultBits = GL_X87_PRECISION_64;

void common(benchmark::internal::Benchmark *b) {
    b->ArgNames({"n", "stride", "bits"})->MinWarmUpTime(0.05)->MinTime(0.1)->Repetitions(3)
        ->UseManualTime();
}

void sizes(benchmark::internal::Benchmark *b) {
    for (int stride : kStrides)
        for (int64_t n : kSizes) b->Args({n, stride, kDefaultBits});
    common(b);
}

// Every size at the default precision; 4096 points at the other two.
void sizes_and_precisions(benchmark::internal::Benchmark *b) {
    for (int stride : kStrides)
        for (int64_t n : kSizes) b->Args({n, stride, kDefaultBits});
    for (int64_t p : {GL_X87_PRECISION_24, GL_X87_PRECISION_53}) b->Args({4096, 8, p});
    common(b);
}

void memory_sizes(benchmark::internal::Benchmark *b) {
    for (int stride : kStrides)
        for (int64_t n : {int64_t(4096), kSizes[std::size(kSizes) - 1]})
            b->Args({n, stride, kDefaultBits});
    common(b);
}

#if GL_TRANSFORM_HAVE_X87_KERNELS
// The x87 kernels of the points3 and points4 families, and each family's
// plain loop against itself, at 4096 points and the default precision, in a
// group of their own ("points34/"): each ratio is to its family's loop.
void register_points34_benches() {
#define POINTS3_(arg, tag, TAG, n) gl_x86_transform_points3_##tag##_raw,
#define POINTS4_(arg, tag, TAG, n) gl_x86_transform_points4_##tag##_raw,
    struct Family {
        const char *name;
        LoopFn *plain;
        int strides[2];
        gl_transform_points2_fn *fn[GL_MATRIX_CATEGORY_COUNT];
    };
    const Family families[] = {
        {"points3", plain_points3, {12, 16}, {GL_FOR_EACH_MATRIX_CATEGORY(POINTS3_, ~)}},
        {"points4", plain_points4, {16, 20}, {GL_FOR_EACH_MATRIX_CATEGORY(POINTS4_, ~)}},
    };
#undef POINTS3_
#undef POINTS4_
    for (const Family &f : families) {
        auto add = [&f](const std::string &name, auto run) {
            auto *bench = benchmark::RegisterBenchmark(
                ("points34/" + name).c_str(),
                [run, plain = f.plain](benchmark::State &s) { measure(s, run, plain); });
            common(bench);
            for (int stride : f.strides) bench->Args({4096, stride, kDefaultBits});
        };
        for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c)
            add(std::string("x87_") + f.name + "_" +
                    gl_matrix_category_name(static_cast<gl_matrix_category>(c)),
                run_kernel(f.fn[c]));
        add(std::string("plain_") + f.name + "_long_double", run_loop(f.plain));
    }
}
#endif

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
        std::printf("%-28s %6s %8s %4s %8s %8s %7s\n", "benchmark", "stride", "n", "bits",
                    "cycles", "loop", "ratio");
        for (const auto &[key, f] : figures_)
            std::printf("%-28s %6d %8ld %4d %8.2f %8.2f %7.3f\n", key.what.c_str(), key.stride,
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
    for (int i = 0; i < GL_IMPL_COUNT; ++i) {
        const auto impl = static_cast<gl_implementation>(i);
        if (!gl_implementation_available(impl)) continue;
        for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c) {
            const auto category = static_cast<gl_matrix_category>(c);
            const std::string name = std::string(gl_implementation_name(impl)) + "/" +
                                     gl_matrix_category_name(category);
            benchmark::RegisterBenchmark(name.c_str(), kernel_bench,
                                         gl_implementation_kernel(impl, category))
                ->Apply(sizes_and_precisions);
        }
    }
#if GL_TRANSFORM_HAVE_SSE2 || GL_TRANSFORM_HAVE_AVX2
    register_data_benches();
#endif
#if GL_TRANSFORM_HAVE_X87_KERNELS
    register_points34_benches();
#endif
    benchmark::RegisterBenchmark("plain/general_long_double", loop_bench, plain_general)
        ->Apply(sizes);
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
