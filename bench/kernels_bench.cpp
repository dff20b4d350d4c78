// Speed of every kernel, every portable twin, a plain compiled loop and a
// memory floor, over array sizes from 1 to 4M points and source strides 8
// and 16. Counters: points per second and TSC cycles per point. At the end a
// table gives each kernel's cycles per point and its ratio to the plain loop
// at the same size and stride, from this same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "transform/gl_transform.h"
#include "transform/portable/portable.h"
#include "transform/portable/x87_model.h"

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

uint64_t tsc() {
#if HAVE_TSC
    return __rdtsc();
#else
    return 0;
#endif
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Times `run` in blocks of at least 4096 points, and after each block the
// plain loop over the same input and output, so each ratio is taken at one
// moment over the same memory: clock drift cancels. Cycles per point and the
// ratio are medians over the blocks, so that an interrupt or a neighbour's
// burst does not move them.
template <class Run>
void measure(benchmark::State &state, Run run) {
    const int64_t n = state.range(0);
    const int stride = static_cast<int>(state.range(1));
    const int64_t batch = std::max<int64_t>(1, 4096 / n);
    Buffers &b = buffers();
    gl_point_array src{nullptr, reinterpret_cast<float *>(b.in.data()), uint32_t(n), stride, 2, 0};
    gl_point_array dst{nullptr, b.out.data(), 0, 16, 0, 0};
    run(b, src, dst);  // touch every page first
    std::vector<double> cycles, ratios;
    for (auto _ : state) {
        const auto c0 = std::chrono::steady_clock::now();
        const uint64_t t0 = tsc();
        for (int64_t i = 0; i < batch; ++i) run(b, src, dst);
        benchmark::ClobberMemory();
        const uint64_t t1 = tsc();
        const auto c1 = std::chrono::steady_clock::now();
        for (int64_t i = 0; i < batch; ++i)
            plain_general(b.out.data(), b.m, b.in.data(), uint32_t(n), stride);
        benchmark::ClobberMemory();
        const uint64_t t2 = tsc();
        state.SetIterationTime(std::chrono::duration<double>(c1 - c0).count());
        cycles.push_back(double(t1 - t0));
        if (t2 > t1) ratios.push_back(double(t1 - t0) / double(t2 - t1));
    }
    const double block = double(batch) * double(n);
    state.counters["points/s"] = benchmark::Counter(double(state.iterations()) * block,
                                                    benchmark::Counter::kIsRate);
    state.counters["cycles/point"] = HAVE_TSC ? median(cycles) / block : 0.0;
    state.counters["ratio"] = median(ratios);
}

void kernel_bench(benchmark::State &state, gl_transform_points2_fn *fn) {
    measure(state, [fn](Buffers &b, gl_point_array &src, gl_point_array &dst) {
        fn(&dst, b.m, &src);
    });
}

void loop_bench(benchmark::State &state,
                void (*loop)(float *, const float *, const unsigned char *, uint32_t, int32_t)) {
    measure(state, [loop](Buffers &b, gl_point_array &src, gl_point_array &dst) {
        loop(dst.elements, b.m, reinterpret_cast<const unsigned char *>(src.elements), src.count,
             src.stride);
    });
}

void common(benchmark::internal::Benchmark *b) {
    b->ArgNames({"n", "stride"})->MinWarmUpTime(0.05)->MinTime(0.1)->Repetitions(3)
        ->UseManualTime();
}

void sizes(benchmark::internal::Benchmark *b) {
    for (int stride : kStrides)
        for (int64_t n : kSizes) b->Args({n, stride});
    common(b);
}

void memory_sizes(benchmark::internal::Benchmark *b) {
    for (int stride : kStrides)
        for (int64_t n : {int64_t(4096), kSizes[std::size(kSizes) - 1]}) b->Args({n, stride});
    common(b);
}

struct Named {
    const char *name;
    gl_transform_points2_fn *fn;
};

#define KERNELS(prefix)                                                                        \
    {                                                                                          \
        {#prefix "/general", gl_##prefix##_transform_points2_general_raw},                     \
            {#prefix "/perspective", gl_##prefix##_transform_points2_perspective_raw},         \
            {#prefix "/3d", gl_##prefix##_transform_points2_3d_raw},                           \
            {#prefix "/3d_no_rot", gl_##prefix##_transform_points2_3d_no_rot_raw},             \
            {#prefix "/2d", gl_##prefix##_transform_points2_2d_raw},                           \
            {#prefix "/2d_no_rot", gl_##prefix##_transform_points2_2d_no_rot_raw},             \
            {#prefix "/identity", gl_##prefix##_transform_points2_identity_raw},               \
    }

// Keeps the median of each benchmark's repetitions, shows those on the
// console, and at the end prints the ratio tables.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        std::vector<Run> medians;
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
            medians.push_back(r);
            const std::string key = r.run_name.function_name + "/" + r.run_name.args;
            const auto c = r.counters.find("cycles/point");
            if (c != r.counters.end()) cycles_[key] = c->second.value;
            const auto q = r.counters.find("ratio");
            if (q != r.counters.end()) ratio_[key] = q->second.value;
        }
        if (!medians.empty()) ConsoleReporter::ReportRuns(medians);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        table("plain/general_long_double", ratio_, [](long) { return true; });
        table("floor/read8_write16", cycles_,
              [](long n) { return n == kSizes[std::size(kSizes) - 1]; });
    }

private:
    // Every benchmark against `base` at the same size and stride: for the
    // plain loop the ratio measured alongside, otherwise the ratio of the
    // median cycles.
    template <class Keep>
    void table(const std::string &base, const std::map<std::string, double> &ratios,
               Keep keep) const {
        const bool paired = &ratios == &ratio_;
        std::printf("\nmedian TSC cycles per point, and ratio to %s\n", base.c_str());
        std::printf("%-26s %6s %8s %8s %7s\n", "benchmark", "stride", "n", "cycles", "ratio");
        for (int stride : kStrides)
            for (const auto &[name, cycles] : cycles_) {
                const size_t at = name.find("/n:");
                if (at == std::string::npos) continue;
                const std::string what = name.substr(0, at), args = name.substr(at);
                long n = 0;
                int st = 0;
                if (std::sscanf(args.c_str(), "/n:%ld/stride:%d", &n, &st) != 2) continue;
                if (st != stride || !keep(n) || what == base) continue;
                double ratio = 0;
                if (paired) {
                    const auto q = ratios.find(name);
                    if (q == ratios.end()) continue;
                    ratio = q->second;
                } else {
                    const auto b = cycles_.find(base + args);
                    if (b == cycles_.end() || b->second <= 0) continue;
                    ratio = cycles / b->second;
                }
                std::printf("%-26s %6d %8ld %8.2f %7.3f\n", what.c_str(), st, n, cycles, ratio);
            }
    }

    std::map<std::string, double> cycles_, ratio_;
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
    std::vector<Named> all;
#if defined(__i386__)
    for (const Named &k : std::vector<Named> KERNELS(x86)) all.push_back(k);
#endif
    for (const Named &k : std::vector<Named> KERNELS(portable)) all.push_back(k);
    for (const Named &k : all)
        benchmark::RegisterBenchmark(k.name, kernel_bench, k.fn)->Apply(sizes);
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
