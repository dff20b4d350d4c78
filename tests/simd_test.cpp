// The vector implementations against the exact reference (the x87 kernels
// where the build has them, else the portable implementation), bit for bit,
// in every category under all twelve precision and rounding settings, and
// what is theirs alone: blocks, recomputed elements, calls handed to the
// exact implementation, a hostile caller's MXCSR. The contract every kernel
// shares (frame, bounds, the state a caller gets back) is held in the
// checked call and the Frame, Bounds and Category suites, which run these
// kernels too.
//
// GL_SIMD_PLANT=<trap> in the environment runs the whole suite on a test-only
// build with that fault planted (see simd_traps.h): no_bound, ftz, no_nan,
// no_range, reread, contraction. The suite must then fail.
#include <cpuid.h>
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <tuple>

#include "checked_call.h"
#include "crafted_rows.h"
#include "reference/reference_layout.h"
#include "support.h"
#include "transform/dispatch_internal.h"
#include "transform/simd/simd_traps.h"

namespace {

// ---------------------------------------------------------------------------
// The CPU, and the implementations under test.

// The processor's features as the tests read them (GL_CPU_* bits), and
// whether XGETBV reports the state in use.
struct Cpu {
    unsigned features = 0;
    bool xinuse = false;  // XGETBV with ECX = 1
};

uint64_t xgetbv(uint32_t index) {
    uint32_t lo, hi;
    __asm__ __volatile__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
    return (uint64_t(hi) << 32) | lo;
}

const Cpu &cpu() {
    static const Cpu c = [] {
        Cpu r;
        unsigned a, b, cx, d;
        if (!__get_cpuid(1, &a, &b, &cx, &d)) return r;
        if (d & bit_SSE2) r.features |= GL_CPU_SSE2;
        const bool osxsave = cx & bit_OSXSAVE, fma = cx & bit_FMA;
        if (osxsave && fma && (xgetbv(0) & 6) == 6 && __get_cpuid_count(7, 0, &a, &b, &cx, &d) &&
            (b & bit_AVX2))
            r.features |= GL_CPU_AVX2;
        if (osxsave && __get_cpuid_count(0xD, 1, &a, &b, &cx, &d)) r.xinuse = a & (1u << 2);
        return r;
    }();
    return c;
}

struct Plant {
    const char *name;
    unsigned traps;
};
constexpr Plant kPlants[] = {
    {"no_bound", GL_SIMD_TRAP_NO_BOUND},    {"ftz", GL_SIMD_TRAP_FTZ},
    {"no_nan", GL_SIMD_TRAP_NO_NAN_CHECK},  {"no_range", GL_SIMD_TRAP_NO_RANGE_FLAGS},
    {"reread", GL_SIMD_TRAP_REREAD_SOURCE}, {"contraction", 0}};

// The fault asked for by GL_SIMD_PLANT, or none.
const Plant *planted() {
    static const Plant *p = []() -> const Plant * {
        const char *e = std::getenv("GL_SIMD_PLANT");
        if (!e || !*e) return nullptr;
        for (const Plant &k : kPlants)
            if (std::string(e) == k.name) return &k;
        std::fprintf(stderr, "GL_SIMD_PLANT=%s: not a known fault\n", e);
        std::abort();
    }();
    return p;
}

struct Impl {
    std::string name;  // "avx2_general"
    bool runs;         // this processor has the implementation's features
    gl_implementation isa;
    const Kernel *kernel;  // category, reference (kernel->impl), components, reads
    gl_transform_points2_fn *fn;
};
void PrintTo(const Impl &i, std::ostream *os) { *os << i.name; }

// In the order of gl_matrix_category.
using Set = gl_transform_points2_fn *[GL_MATRIX_CATEGORY_COUNT];
#define GL_SIMD_KERNEL_(prefix, tag, TAG, n) gl_##prefix##_transform_points2_##tag##_raw,
#define GL_SIMD_SET(prefix) {GL_FOR_EACH_MATRIX_CATEGORY(GL_SIMD_KERNEL_, prefix)}

// The vector implementations of the library's list, each with its shipped
// kernels and those of its test-only build.
struct Isa {
    gl_implementation id;
    unsigned needs;
    Set shipped, traps;
};
#define GL_SIMD_ISA_(arg, ID, name, prefix, folder, built, needs, cflags) \
    GL_IF_VECTOR(folder, Isa{GL_IMPL_##ID, needs, GL_SIMD_SET(prefix), GL_SIMD_SET(prefix##_traps)}, )
const Isa kIsas[] = {GL_FOR_EACH_IMPLEMENTATION(GL_SIMD_ISA_, ~)};
const Set kAvx2Contract = GL_SIMD_SET(avx2_contract);

// Which build of each implementation: the shipped one, the trap one, or the
// trap one with the AVX2 kernels from the contracting build.
enum class Build { shipped, traps, contract };

// Every vector implementation's kernels; with `all`, those this processor
// cannot run too (their tests then skip), so that the test names do not
// depend on the machine.
std::vector<Impl> make_impls(Build build, bool all = false) {
    std::vector<Impl> v;
    for (const Isa &isa : kIsas) {
        const bool runs = (isa.needs & ~cpu().features) == 0;
        if (!runs && !all) continue;
        const Set &set = build == Build::shipped                                   ? isa.shipped
                         : build == Build::contract && isa.id == GL_IMPL_AVX2 ? kAvx2Contract
                                                                                   : isa.traps;
        for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c)
            v.push_back({std::string(gl_implementation_name(isa.id)) + "_" +
                             gl_matrix_category_name(gl_matrix_category(c)),
                         runs, isa.id, &kernel(gl_matrix_category(c)), all ? nullptr : set[c]});
    }
    return v;
}

// The implementations the suite runs: the shipped ones, or with a fault.
const std::vector<Impl> &impls() {
    static const std::vector<Impl> v = [] {
        const Plant *p = planted();
        if (!p) return make_impls(Build::shipped);
        gl_simd_traps = p->traps;
        if (std::string(p->name) == "contraction") return make_impls(Build::contract);
        return make_impls(Build::traps);
    }();
    return v;
}

// Every implementation in the parameter lists.
std::vector<Impl> all_impls() { return make_impls(Build::shipped, true); }

// The implementation to run for a parameter, after the check that it runs.
const Impl &resolve(const Impl &param) {
    for (const Impl &i : impls())
        if (i.name == param.name) return i;
    std::abort();
}

#define SKIP_UNLESS_IT_RUNS(impl)                                                         \
    do {                                                                                \
        if (!(impl).runs) GTEST_SKIP() << "this processor lacks " << (impl).name;      \
    } while (0)

// ---------------------------------------------------------------------------
// The checked call, from a caller's MXCSR.

// A caller's MXCSR with the inexact flag already raised: it must come back
// with it, and with nothing else.
constexpr uint32_t kCallerMxcsr = 0x1F80u | 0x20u;
// A hostile one: flush-to-zero, denormals-are-zero, rounding
// toward zero, overflow unmasked, the divide-by-zero flag raised.
constexpr uint32_t kHostileMxcsr = (0x1F80u & ~0x0400u) | 0x6000u | 0x8040u | 0x04u;

void simd_call(const Impl &im, gl_point_array *dst, const float *m, const gl_point_array *src,
               uint32_t caller_mxcsr = kCallerMxcsr) {
    SCOPED_TRACE(im.name);
    CallerState caller;
    caller.set_mxcsr = true;
    caller.mxcsr = caller_mxcsr;
    checked_call(caller, im.fn, dst, m, src);
}

// ---------------------------------------------------------------------------
// Comparison with the reference.

// Runs the reference and the implementation on one input and counts the
// differing words: every destination word (unwritten ones and the tail
// included) and the header fields. Reports the first few.
size_t compare(const Impl &im, const float *m, const std::vector<float> &xy, int32_t stride,
               bool report = true, uint32_t caller_mxcsr = kCallerMxcsr) {
    SourcePoints src(xy, stride);
    const size_t n = src.record.count;
    Destination got(n), want(n);
    got.record.flags = want.record.flags = 0x30;
    simd_call(im, &got.record, m, &src.record, caller_mxcsr);
    checked_call(*im.kernel, &want.record, m, &src.record);
    size_t differ = 0;
    for (size_t i = 0; i < got.storage.size(); ++i) {
        const uint32_t g = bits_at(&got.storage[i]), w = bits_at(&want.storage[i]);
        if (g == w) continue;
        if (report && ++differ <= 6) {
            const size_t e = i / 4;
            const size_t p = stride ? e : 0;
            ADD_FAILURE() << im.name << ": element " << e << " float " << i % 4 << ": 0x"
                          << std::hex << g << ", reference 0x" << w << " for x 0x"
                          << bits(xy[2 * p]) << " y 0x" << bits(xy[2 * p + 1]) << " m 0x"
                          << bits(m[0]) << " 0x" << bits(m[1]) << " 0x" << bits(m[4]) << " 0x"
                          << bits(m[5]) << " 0x" << bits(m[12]) << " 0x" << bits(m[13]);
        } else if (!report) {
            ++differ;
        }
    }
    differ += got.record.count != want.record.count;
    differ += got.record.components != want.record.components;
    differ += got.record.flags != want.record.flags;
    differ += got.record.stride != want.record.stride;
    if (report) {
        EXPECT_EQ(got.record.count, want.record.count);
        EXPECT_EQ(got.record.components, want.record.components);
        EXPECT_EQ(got.record.flags, want.record.flags);
    }
    return differ;
}

// ---------------------------------------------------------------------------
// Inputs.

// The special values' edges, one of each kind.
const uint32_t *const kSpecials = special_floats().data();
constexpr size_t kNumSpecials = kEdgeFloats;

// The matrix elements each result row of a category reads.
std::vector<std::vector<int>> rows_of(gl_matrix_category c) {
    switch (c) {
    case GL_MATRIX_GENERAL: return {{0, 4, 12}, {1, 5, 13}, {2, 6, 14}, {3, 7, 15}};
    case GL_MATRIX_3D: return {{0, 4, 12}, {1, 5, 13}, {2, 6, 14}};
    case GL_MATRIX_2D: return {{0, 4, 12}, {1, 5, 13}};
    case GL_MATRIX_3D_NO_ROT:
    case GL_MATRIX_2D_NO_ROT: return {{0, 12}, {5, 13}};
    case GL_MATRIX_PERSPECTIVE: return {{0}, {5}};
    default: return {};
    }
}

// Writes a pattern into a float slot without it passing through the x87 unit.
void put(float &slot, uint32_t w) { std::memcpy(&slot, &w, 4); }

// A float with a binary exponent drawn from [lo, hi], random sign and
// significand; below -126 the subnormal it shifts into.
void ranged(FloatSource &f, float &slot, int lo, int hi) {
    const int e = std::uniform_int_distribution<int>(lo, hi)(f.rng());
    const uint32_t sign = f.word() & 0x80000000u, sig = f.word() & 0x7FFFFFu;
    if (e >= -126) {
        put(slot, sign | uint32_t(e + 127) << 23 | sig);
    } else {
        const int shift = -126 - e;
        put(slot, sign | (shift > 24 ? 0u : (0x800000u | sig) >> shift));
    }
}

float uniform(FloatSource &f, float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(f.rng());
}

// Families of inputs: random ones over the float range, realistic ones, and
// the ones random data rarely reaches.
enum Family {
    kWide,           // exponents over +-70: products and sums leave the float range
    kPatterns,       // raw bit patterns: NaNs, infinities, subnormals
    kRealistic,      // screen-sized points, rotation, scale and translation
    kCancellation,   // translations that cancel the pair sums to a few ulps
    kMidpoints,      // products on float midpoints, nudged far below
    kSmallBeside,    // tiny pair sums beside integer translations
    kTame,           // small integers and halves: exact sums, exact zeros
    kSubnormal,      // results in the subnormal range and at its midpoints
    kTop,            // results at the top of the float range
    kSpecialsMixed,  // the special values among random ones
    kFamilies
};
const char *const kFamilyNames[kFamilies] = {
    "wide",         "patterns", "realistic", "cancellation", "midpoints",
    "small beside", "tame",     "subnormal", "top",          "specials"};

void make_inputs(Family family, FloatSource &f, float m[16], std::vector<float> &xy) {
    switch (family) {
    case kWide:
        for (int i = 0; i < 16; ++i) ranged(f, m[i], -70, 70);
        for (float &v : xy) ranged(f, v, -70, 70);
        break;
    case kPatterns:
        for (int i = 0; i < 16; ++i) ranged(f, m[i], -150, 127);
        for (float &v : xy) put(v, f.word());
        break;
    case kRealistic: {
        const float c = std::cos(uniform(f, 0, 6.28f)) * uniform(f, 0.25f, 4);
        const float s = std::sin(uniform(f, 0, 6.28f)) * uniform(f, 0.25f, 4);
        const float v[16] = {c,
                             s,
                             0.5f * c,
                             0.001f * s,
                             -s,
                             c,
                             0.25f * s,
                             0.002f * c,
                             0,
                             0,
                             1,
                             0,
                             uniform(f, -500, 500),
                             uniform(f, -500, 500),
                             uniform(f, -500, 500),
                             1.0f};
        std::memcpy(m, v, sizeof v);
        for (float &e : xy) e = uniform(f, -2000, 2000);
        break;
    }
    case kCancellation: {
        for (int i = 0; i < 16; ++i) m[i] = uniform(f, -4, 4);
        const float x0 = uniform(f, -100, 100), y0 = uniform(f, -100, 100);
        for (int i = 0; i < 4; ++i)
            m[12 + i] = -static_cast<float>(double(x0) * m[i] + double(y0) * m[4 + i]);
        m[12] = -x0 * m[0];  // the one-product rows cancel too
        m[13] = -y0 * m[5];
        for (size_t k = 0; k < xy.size(); k += 2) {
            xy[k] = k % 4 ? std::nextafter(x0, 1e9f) : std::nextafter(x0, -1e9f);
            xy[k + 1] = k % 6 ? y0 : std::nextafter(y0, 0.0f);
        }
        break;
    }
    case kMidpoints:
        // (1 + i 2^-12)(1 + j 2^-12) lands on or beside float midpoints.
        for (int i = 0; i < 16; ++i) m[i] = 1.0f + float(f.word() % 64) * 0x1p-12f;
        for (int i = 4; i < 8; ++i)
            m[i] = (f.word() % 2 ? 1 : -1) * std::ldexp(1.0f, -40 - int(f.word() % 30));
        for (int i = 12; i < 16; ++i)
            m[i] = f.word() % 2 ? 0.0f : std::ldexp(1.0f, -30 - int(f.word() % 40));
        for (size_t k = 0; k < xy.size(); k += 2) {
            xy[k] = 1.0f + float(f.word() % 64) * 0x1p-12f;
            xy[k + 1] = f.word() % 3 ? 1.0f : -1.0f;
        }
        break;
    case kSmallBeside:
        for (int i = 0; i < 8; ++i) m[i] = std::ldexp(uniform(f, 1, 2), -30 - int(f.word() % 20));
        for (int i = 12; i < 16; ++i) m[i] = float(int(f.word() % 200) - 100);
        for (float &v : xy) v = uniform(f, -8, 8);
        break;
    case kTame:
        f.tame(m, 16);
        for (float &v : xy) v = f.tame();
        m[12] = -(xy[0] * m[0] + xy[1] * m[4]);
        break;
    case kSubnormal:
        for (int i = 0; i < 16; ++i) m[i] = std::ldexp(uniform(f, 1, 2), -70 - int(f.word() % 8));
        m[5] = std::ldexp(1.0f, -75) * (1.0f + float(f.word() % 8) * 0x1p-3f);
        for (float &v : xy)
            v = std::ldexp(uniform(f, 1, 2), -72 - int(f.word() % 6)) * (f.word() % 2 ? 1 : -1);
        if (f.word() % 2) {
            m[12] = m[13] = 0.0f;
        } else {
            put(m[12], 0x80000001u);
            put(m[13], 0x00000001u);
        }
        break;
    case kTop:
        for (int i = 0; i < 16; ++i) m[i] = std::ldexp(uniform(f, 1, 2), 62 + int(f.word() % 3));
        for (float &v : xy)
            v = std::ldexp(uniform(f, 1, 2), 62 + int(f.word() % 3)) * (f.word() % 2 ? 1 : -1);
        put(m[12], 0x7F7FFFFFu);
        put(m[13], 0xFF7FFFFFu);
        break;
    case kSpecialsMixed:
        for (int i = 0; i < 16; ++i)
            if (f.word() % 3) put(m[i], kSpecials[f.word() % kNumSpecials]);
            else ranged(f, m[i], -20, 20);
        for (float &v : xy)
            if (f.word() % 2) put(v, kSpecials[f.word() % kNumSpecials]);
            else ranged(f, v, -20, 20);
        break;
    case kFamilies: break;
    }
}

using ModeParam = std::tuple<Impl, X87Mode>;

std::string mode_param_name(const testing::TestParamInfo<ModeParam> &info) {
    return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
}

class SimdMatch : public testing::TestWithParam<ModeParam> {
protected:
    void SetUp() override { SKIP_UNLESS_IT_RUNS(std::get<0>(GetParam())); }
    const Impl &im() const { return resolve(std::get<0>(GetParam())); }
    const X87Mode &mode() const { return std::get<1>(GetParam()); }
};

TEST_P(SimdMatch, RandomInputsAnyStride) {
    ScopedX87 x87(mode());
    FloatSource f(77 + im().kernel->category);
    const int32_t strides[] = {8, 12, 16, 0, -8, 24};
    for (int trial = 0; trial < 60; ++trial) {
        float m[16];
        std::vector<float> xy(2 * (1 + f.word() % 67));
        make_inputs(trial % 2 ? kWide : kPatterns, f, m, xy);
        compare(im(), m, xy, strides[trial % std::size(strides)]);
    }
}

TEST_P(SimdMatch, RealisticTransforms) {
    ScopedX87 x87(mode());
    FloatSource f(5 + im().kernel->category);
    for (int trial = 0; trial < 8; ++trial) {
        float m[16];
        std::vector<float> xy(2 * 1500);
        make_inputs(kRealistic, f, m, xy);
        compare(im(), m, xy, 8);
    }
}

// Long calls of exact results: under a directed rounding at 64 bits every
// block needs the second look, and the call then takes it from the start.
TEST_P(SimdMatch, LongCallsOfExactResults) {
    ScopedX87 x87(mode());
    FloatSource f(19);
    for (int trial = 0; trial < 4; ++trial) {
        float m[16];
        std::vector<float> xy(2 * 1000);
        make_inputs(kTame, f, m, xy);
        // A few inexact and NaN points among them.
        for (size_t k = 0; k < xy.size(); k += 202) ranged(f, xy[k], -20, 20);
        put(xy[777], 0x7FC00011u);
        compare(im(), m, xy, trial % 2 ? 8 : 12);
    }
}

TEST_P(SimdMatch, CraftedFamilies) {
    ScopedX87 x87(mode());
    FloatSource f(31);
    for (int family = kCancellation; family < kFamilies; ++family) {
        SCOPED_TRACE(kFamilyNames[family]);
        for (int trial = 0; trial < 12; ++trial) {
            float m[16];
            std::vector<float> xy(2 * 48);
            make_inputs(Family(family), f, m, xy);
            compare(im(), m, xy, 8);
        }
    }
}

// The row families the portable implementation is held to (random bit
// patterns and close exponents, sums a hair from midpoints, deep
// cancellation, subnormal midpoints, NaN pairs, signed zeros), each case
// filling every row its category has, at one point repeated through a whole
// vector block and the tail after it.
const std::vector<RowFamily> &row_families() {
    static const std::vector<RowFamily> v = [] {
        std::vector<RowFamily> f;
        f.push_back(random_bit_rows(41, 1500));
        f.push_back(random_close_rows(42, 1500));
        for (RowFamily &k : crafted_row_families(43, 300)) f.push_back(std::move(k));
        return f;
    }();
    return v;
}

TEST_P(SimdMatch, RowFamilies) {
    ScopedX87 x87(mode());
    size_t differ = 0;
    for (const RowFamily &f : row_families()) {
        SCOPED_TRACE(f.name);
        for (const RowCase &k : f.cases) {
            float m[16];
            reference::row_matrix(im().kernel->category, k.a, k.b, k.t, m);
            std::vector<float> xy(2 * 17);
            for (size_t i = 0; i < xy.size(); i += 2) {
                put(xy[i], k.x);
                put(xy[i + 1], k.y);
            }
            differ += compare(im(), m, xy, 8, differ < 6);
        }
    }
    EXPECT_EQ(differ, 0u);
}

// Every combination of x, y and a row's matrix elements (three, or fewer in
// the categories without rotation) over the special values: each tuple of
// elements fills one row of some matrix, met by every (x, y) pair, in calls
// short enough that none is handed off whole. The reference runs unchecked
// here: the x87 unit takes long over these operands.
TEST_P(SimdMatch, SpecialValueGrid) {
    ScopedX87 x87(mode());
    std::vector<float> xy(2 * kNumSpecials * kNumSpecials);
    for (size_t i = 0; i < kNumSpecials; ++i)
        for (size_t j = 0; j < kNumSpecials; ++j) {
            put(xy[2 * (i * kNumSpecials + j)], kSpecials[i]);
            put(xy[2 * (i * kNumSpecials + j) + 1], kSpecials[j]);
        }
    const auto rows = rows_of(im().kernel->category);
    const size_t width = rows.empty() ? 0 : rows[0].size();
    size_t tuples = 1;
    for (size_t e = 0; e < width; ++e) tuples *= kNumSpecials;
    const size_t per_call = 48;
    size_t differ = 0, tuple = 0;
    do {
        float m[16];
        for (int i = 0; i < 16; ++i) put(m[i], kSpecials[(tuple + 7 * i) % kNumSpecials]);
        if (rows.empty()) ++tuple;  // identity: the points alone
        for (const auto &row : rows) {
            size_t code = tuple++ % tuples;
            for (int index : row) {
                put(m[index], kSpecials[code % kNumSpecials]);
                code /= kNumSpecials;
            }
        }
        for (size_t at = 0; at < xy.size(); at += 2 * per_call) {
            const std::vector<float> part(xy.begin() + at,
                                          xy.begin() + std::min(xy.size(), at + 2 * per_call));
            SourcePoints src(part, 8);
            Destination got(src.record.count), want(src.record.count);
            simd_call(im(), &got.record, m, &src.record);
            im().kernel->impl(&want.record, m, &src.record);
            for (size_t i = 0; i < got.storage.size(); ++i) {
                if (bits_at(&got.storage[i]) == bits_at(&want.storage[i])) continue;
                if (++differ <= 6)
                    ADD_FAILURE() << im().name << ": x 0x" << std::hex
                                  << bits_at(&part[2 * (i / 4)]) << " y 0x"
                                  << bits_at(&part[2 * (i / 4) + 1]) << " float " << i % 4 << ": 0x"
                                  << bits_at(&got.storage[i]) << ", reference 0x"
                                  << bits_at(&want.storage[i]) << " (tuple " << std::dec << tuple
                                  << ")";
            }
        }
    } while (tuple < tuples);
    EXPECT_EQ(differ, 0u);
}

INSTANTIATE_TEST_SUITE_P(AllModes, SimdMatch,
                         testing::Combine(testing::ValuesIn(all_impls()),
                                          testing::ValuesIn(x87_modes())),
                         mode_param_name);

// ---------------------------------------------------------------------------
// The caller's state.

class SimdState : public testing::TestWithParam<Impl> {
protected:
    void SetUp() override { SKIP_UNLESS_IT_RUNS(GetParam()); }
    const Impl &im() const { return resolve(GetParam()); }
};

// Flush-to-zero, denormals-are-zero, rounding toward zero and an unmasked
// overflow in the caller's MXCSR change nothing, and come back as they were
// (simd_call checks the register).
TEST_P(SimdState, HostileMxcsrGivesTheSameBits) {
    FloatSource f(3);
    for (const X87Mode &mode : x87_modes()) {
        ScopedX87 x87(mode);
        for (int trial = 0; trial < 6; ++trial) {
            float m[16];
            std::vector<float> xy(2 * 40);
            make_inputs(trial % 3 == 0   ? kWide
                        : trial % 3 == 1 ? kSubnormal
                                         : kSpecialsMixed,
                        f, m, xy);
            // Subnormal inputs, and results that overflow.
            put(xy[0], 0x00000003u);
            put(xy[3], 0x7F000000u);
            compare(im(), m, xy, 8, true, kHostileMxcsr);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Impls, SimdState, testing::ValuesIn(all_impls()),
                         [](const auto &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The contract where vector blocks and recomputation meet it.

class SimdContract : public testing::TestWithParam<Impl> {
protected:
    void SetUp() override { SKIP_UNLESS_IT_RUNS(GetParam()); }
    const Impl &im() const { return resolve(GetParam()); }
    const Kernel &k() const { return *im().kernel; }
};

// Every stride, counts on both sides of the block sizes, and NaNs among
// tame values so that single elements are recomputed amid vector blocks.
TEST_P(SimdContract, AnyStrideAndCount) {
    FloatSource f(11);
    for (const X87Mode &mode : {x87_modes()[0], x87_modes()[5], x87_modes()[11]}) {
        ScopedX87 x87(mode);
        for (int32_t stride : {8, 12, 16, 24, 0, -8, -12, -16}) {
            for (size_t n : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 100u}) {
                SCOPED_TRACE("stride " + std::to_string(stride) + ", n " + std::to_string(n));
                float m[16];
                for (float &e : m) e = f.wide(-10, 10);
                std::vector<float> xy(2 * n);
                for (float &v : xy)
                    if (f.word() % 9) v = f.wide(-10, 10);
                    else put(v, 0x7FA00005u);
                compare(im(), m, xy, stride);
            }
        }
    }
}

// In place: same elements, stride 16. Every element's x and y are read
// before it is written, recomputed elements included.
TEST_P(SimdContract, InPlace) {
    FloatSource f(12);
    for (const X87Mode &mode : {x87_modes()[0], x87_modes()[4], x87_modes()[8], x87_modes()[9]}) {
        ScopedX87 x87(mode);
        for (size_t n : {1u, 6u, 40u}) {
            float m[16];
            for (float &e : m) e = f.wide(-10, 10);
            std::vector<float> buf(4 * n + 4);
            for (size_t i = 0; i < buf.size(); ++i) {
                // NaNs, and values whose 24-bit products underflow, force
                // recomputation.
                const uint32_t r = f.word() % 8;
                if (r == 0) put(buf[i], 0x7FA00007u);
                else if (r == 1) ranged(f, buf[i], -70, -60);
                else buf[i] = f.wide(-10, 10);
            }
            std::vector<float> want = buf;
            gl_point_array in{nullptr, buf.data(), uint32_t(n), 16, 2, 0};
            gl_point_array out{nullptr, buf.data(), 0, 16, 0, 0};
            simd_call(im(), &out, m, &in);
            gl_point_array rin{nullptr, want.data(), uint32_t(n), 16, 2, 0};
            gl_point_array rout{nullptr, want.data(), 0, 16, 0, 0};
            checked_call(k(), &rout, m, &rin);
            EXPECT_EQ(words(buf), words(want)) << "n " << n;
        }
    }
}

// A call where most elements need the exact implementation is handed to it
// part way; x87 exceptions unmasked or the reserved precision hand it over
// whole. The bits stay the reference's.
TEST_P(SimdContract, CallsHandedToTheExactImplementation) {
    FloatSource f(15);
    float m[16];
    for (float &e : m) e = f.wide(-4, 4);
    std::vector<float> xy(2 * 3000);
    for (size_t i = 0; i < xy.size(); ++i)
        if (i < 400) xy[i] = f.wide(-4, 4);
        else put(xy[i], 0x7FC00000u | (f.word() & 0x803FFFFFu));
    {
        ScopedX87 x87(GL_X87_PRECISION_64, GL_X87_ROUND_NEAREST);
        compare(im(), m, xy, 8);
    }
    for (uint16_t cw : {uint16_t(0x037E), uint16_t(0x017F), uint16_t(0x0D7F)}) {
        const uint16_t saved = gl_x87_get_control();
        // Values that raise nothing, so that an unmasked exception stays quiet.
        std::vector<float> tame(2 * 50);
        f.tame(tame.data(), tame.size());
        float mt[16];
        f.tame(mt, 16);
        gl_x87_set_control(cw);
        compare(im(), mt, tame, 12);
        gl_x87_set_control(saved);
    }
}

INSTANTIATE_TEST_SUITE_P(Impls, SimdContract, testing::ValuesIn(all_impls()),
                         [](const auto &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The comparisons compare two different things: on realistic data nearly
// every element comes from the vector arithmetic, not from the reference
// itself; and each planted fault is seen.

// The test-only build with no trap on, counting recomputed elements.
std::vector<Impl> counted_impls() { return make_impls(Build::traps); }

TEST(SimdFastPath, RealisticDataRarelyNeedsTheExactImplementation) {
    if (planted()) GTEST_SKIP() << "a fault is planted";
    FloatSource f(21);
    for (const Impl &im : counted_impls()) {
        if (im.kernel->category == GL_MATRIX_IDENTITY) continue;
        for (const X87Mode &mode : x87_modes()) {
            ScopedX87 x87(mode);
            gl_simd_traps = 0;
            gl_simd_fallback_points = 0;
            size_t points = 0;
            for (int trial = 0; trial < 4; ++trial) {
                float m[16];
                std::vector<float> xy(2 * 2000);
                make_inputs(kRealistic, f, m, xy);
                compare(im, m, xy, 8);
                points += 2000;
            }
            EXPECT_LT(gl_simd_fallback_points * 200, points)
                << im.name << " " << mode.name << ": " << gl_simd_fallback_points << " of "
                << points;
        }
    }
}

// Each fault, planted through the test-only build, makes the comparisons
// above find differences.
TEST(SimdTraps, EachPlantedFaultIsSeen) {
    if (planted()) GTEST_SKIP() << "a fault is planted";
    for (const Plant &p : kPlants) {
        const bool contraction = std::string(p.name) == "contraction";
        if (contraction && (cpu().features & GL_CPU_AVX2) == 0) continue;
#if defined(__clang__)
        // Clang keeps -frounding-math arithmetic strict and contracts none of
        // it, so this build cannot hold the planted fault.
        if (contraction) continue;
#endif
        std::vector<Impl> set = contraction ? make_impls(Build::contract) : counted_impls();
        size_t seen = 0;
        gl_simd_traps = p.traps;
        for (const Impl &im : set) {
            if (contraction && im.isa != GL_IMPL_AVX2) continue;
            FloatSource f(9);
            for (const X87Mode &mode : x87_modes()) {
                ScopedX87 x87(mode);
                for (int family = 0; family < kFamilies && !seen; ++family) {
                    float m[16];
                    std::vector<float> xy(2 * 64);
                    make_inputs(Family(family), f, m, xy);
                    seen += compare(im, m, xy, 8, false);
                    // In place, with elements the exact implementation recomputes.
                    std::vector<float> buf(4 * 64), ref;
                    for (size_t i = 0; i < buf.size(); ++i)
                        if (i % 7) buf[i] = f.wide(-12, 12);
                        else put(buf[i], 0x7FA00003u);
                    ref = buf;
                    gl_point_array a{nullptr, buf.data(), 64, 16, 2, 0},
                        ad{nullptr, buf.data(), 0, 16, 0, 0};
                    gl_point_array r{nullptr, ref.data(), 64, 16, 2, 0},
                        rd{nullptr, ref.data(), 0, 16, 0, 0};
                    simd_call(im, &ad, m, &a);
                    checked_call(*im.kernel, &rd, m, &r);
                    seen += words(buf) != words(ref);
                }
                if (seen) break;
            }
            if (seen) break;
        }
        gl_simd_traps = 0;
        EXPECT_GT(seen, 0u) << "planted fault " << p.name << " went unseen";
    }
}

}  // namespace
