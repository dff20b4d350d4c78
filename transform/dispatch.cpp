// Matrix categories and the run-time choice of kernel.
#include "transform/gl_dispatch.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "transform/category_traits.h"
#include "transform/dispatch_internal.h"
#if !GL_X87_AVAILABLE
#include "transform/portable/portable.h"
#endif
#if GL_TRANSFORM_HAVE_SSE2 || GL_TRANSFORM_HAVE_AVX2
#include <cpuid.h>
#endif

namespace {

// ---------------------------------------------------------------------------
// Categories

// The families by their source components, 2, 3 and 4, as indices 0-2 of
// the tables below.
constexpr int kFamilies = 3;
constexpr int family_index(unsigned components) {
    return components >= 2 && components <= 4 ? int(components) - 2 : -1;
}
constexpr unsigned family_of(int f) { return unsigned(f) + 2; }

// What each category fixes for a family, from its traits: bit i of `zero`
// asks m[i] to be +0 or -0, bit i of `one` asks it to be 1.0f.
struct Condition {
    uint16_t zero;
    uint16_t one;
};

constexpr uint16_t bit(int i) { return static_cast<uint16_t>(1u << i); }

constexpr Condition condition_of(int f, gl_matrix_category c) {
    if (c < GL_MATRIX_GENERAL || c >= GL_MATRIX_CATEGORY_COUNT)
        return {0xFFFF, 0xFFFF};  // met by no matrix
    const gl::FamilyTraits t = gl::family_traits(family_of(f), c);
    return {t.zero, t.one};
}

#define CATEGORY_NAME_(arg, tag, TAG, n) #tag,
constexpr const char *kCategoryNames[] = {GL_FOR_EACH_MATRIX_CATEGORY(CATEGORY_NAME_, ~)};
static_assert(sizeof kCategoryNames / sizeof *kCategoryNames == GL_MATRIX_CATEGORY_COUNT);

// Each family's categories narrowest first, from the traits: a category
// whose condition holds within another's fixes more elements, so ordering by
// the number of fixed elements (most first, ties in list order) tests every
// narrower category before a wider one. Where two categories overlap without
// one holding within the other (2d and 3d_no_rot), their intersection is a
// narrower category that comes before both (2d_no_rot). The order differs by
// family: points2 tests perspective second, points3 and points4, whose 2d
// rows fix the third column too, fifth.
struct Order {
    gl_matrix_category c[GL_MATRIX_CATEGORY_COUNT];
};
constexpr int fixed_count(int f, gl_matrix_category c) {
    const Condition k = condition_of(f, c);
    int n = 0;
    for (int i = 0; i < 16; ++i) n += ((k.zero | k.one) >> i) & 1;
    return n;
}
constexpr Order narrowest_first(int f) {
    Order o{};
    for (int i = 0; i < GL_MATRIX_CATEGORY_COUNT; ++i) o.c[i] = gl_matrix_category(i);
    for (int i = 1; i < GL_MATRIX_CATEGORY_COUNT; ++i)  // a stable insertion sort
        for (int j = i; j > 0 && fixed_count(f, o.c[j - 1]) < fixed_count(f, o.c[j]); --j) {
            const gl_matrix_category t = o.c[j];
            o.c[j] = o.c[j - 1];
            o.c[j - 1] = t;
        }
    return o;
}
constexpr Order kNarrowestFirst[kFamilies] = {narrowest_first(0), narrowest_first(1),
                                              narrowest_first(2)};
// A wider category's fixed elements, with their values, are a subset of a
// narrower one's; no category may be tested before one narrower than it.
constexpr bool narrower_first(int f) {
    for (int i = 0; i < GL_MATRIX_CATEGORY_COUNT; ++i)
        for (int j = i + 1; j < GL_MATRIX_CATEGORY_COUNT; ++j) {
            const Condition a = condition_of(f, kNarrowestFirst[f].c[i]);
            const Condition b = condition_of(f, kNarrowestFirst[f].c[j]);
            if ((a.zero & b.zero) == a.zero && (a.one & b.one) == a.one && (a.zero | a.one))
                return false;  // b is narrower than a (or the same), yet a is tested first
        }
    return true;
}
static_assert(narrower_first(0) && narrower_first(1) && narrower_first(2),
              "the classifier would test a category before a narrower or identical one");

bool valid(gl_matrix_category c) { return c >= GL_MATRIX_GENERAL && c < GL_MATRIX_CATEGORY_COUNT; }
bool valid(gl_implementation i) { return i >= GL_IMPL_X87 && i < GL_IMPL_COUNT; }

// The conditions are tested on bit patterns, never with floating-point
// compares: a compare would follow the caller's environment (a subnormal is
// 0 under denormals-are-zero) and could raise or trap on a signalling NaN.
// 0 is 0x00000000 or 0x80000000, 1 is 0x3F800000; nothing else meets either.
inline uint32_t pattern(const float *m, int i) {
    uint32_t w;
    std::memcpy(&w, m + i, 4);
    return w;
}
constexpr uint32_t kOnePattern = 0x3F800000u;

[[gnu::always_inline]] inline bool meets(const float m[16], const Condition &c, int *failing) {
    for (int i = 0; i < 16; ++i) {
        const uint32_t w = pattern(m, i);
        const bool ok = (c.zero & bit(i))  ? (w & 0x7FFFFFFFu) == 0
                        : (c.one & bit(i)) ? w == kOnePattern
                                           : true;
        if (!ok) {
            if (failing) *failing = i;
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Implementations

// gl_<prefix>_transform_points<family>_<tag>_raw, indexed by family and
// gl_implementation; an implementation the build lacks has rows of nulls.
#define KERNEL_POINTER_(name_start, tag, TAG, n) name_start##tag##_raw,
#define KERNEL_ROW_(family, ID, name, prefix, folder, built, ...)                       \
    {GL_IF_BUILT(built, GL_FOR_EACH_MATRIX_CATEGORY(                                     \
                            KERNEL_POINTER_, gl_##prefix##_transform_points##family##_))},
gl_transform_points2_fn *const kKernels[kFamilies][GL_IMPL_COUNT][GL_MATRIX_CATEGORY_COUNT] = {
    {GL_FOR_EACH_IMPLEMENTATION(KERNEL_ROW_, 2)},
    {GL_FOR_EACH_IMPLEMENTATION(KERNEL_ROW_, 3)},
    {GL_FOR_EACH_IMPLEMENTATION(KERNEL_ROW_, 4)}};
#undef KERNEL_ROW_
#undef KERNEL_POINTER_

#define IMPLEMENTATION_NAME_(arg, ID, name, ...) #name,
constexpr const char *kImplementationNames[] = {
    GL_FOR_EACH_IMPLEMENTATION(IMPLEMENTATION_NAME_, ~)};
static_assert(sizeof kImplementationNames / sizeof *kImplementationNames == GL_IMPL_COUNT);

// What each implementation needs of the processor.
#define IMPLEMENTATION_NEEDS_(arg, ID, name, prefix, folder, built, needs, cflags) needs,
constexpr unsigned kNeeds[GL_IMPL_COUNT] = {GL_FOR_EACH_IMPLEMENTATION(IMPLEMENTATION_NEEDS_, ~)};

unsigned read_cpu_features() {
    unsigned f = 0;
#if GL_TRANSFORM_HAVE_SSE2 || GL_TRANSFORM_HAVE_AVX2
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
    if (d & bit_SSE2) f |= GL_CPU_SSE2;
    const bool osxsave = c & bit_OSXSAVE, avx = c & bit_AVX, fma = c & bit_FMA;
    bool ymm_saved = false;
    if (osxsave && avx) {
        unsigned lo, hi;
        __asm__ __volatile__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        ymm_saved = (lo & 0x6u) == 0x6u;  // the OS saves XMM and YMM state
    }
    if (ymm_saved && fma && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2))
        f |= GL_CPU_AVX2;
#endif
    return f;
}

// The fastest exact implementation first, per x87 mode and category, as
// measured at 4096 points of realistic data (TSC cycles per point), each
// build on its own figures: the i386 build's on an AMD Zen 3 core, the
// x86-64 build's at 64 bits on an AMD EPYC of family 26 (Zen 5). The first
// one this build and processor have is taken; the portable kernels close
// every list, so there is always an exact choice.
using Ranking = gl_implementation[GL_IMPL_COUNT];
constexpr Ranking kSimd = {GL_IMPL_AVX2, GL_IMPL_SSE2, GL_IMPL_X87, GL_IMPL_PORTABLE};
constexpr Ranking kAvx2ThenX87 = {GL_IMPL_AVX2, GL_IMPL_X87, GL_IMPL_SSE2, GL_IMPL_PORTABLE};
// The reserved precision setting: only the x87 kernels and the portable model
// follow whatever the unit does with it.
constexpr Ranking kX87Only = {GL_IMPL_X87, GL_IMPL_PORTABLE, GL_IMPL_COUNT, GL_IMPL_COUNT};
constexpr Ranking kX87 = {GL_IMPL_X87, GL_IMPL_AVX2, GL_IMPL_SSE2, GL_IMPL_PORTABLE};
#if defined(__x86_64__)
// With eight more vector registers the SSE2 code matches or beats the AVX2
// code on the one-product rows at 24 bits (3d_no_rot 1.18 against 1.46).
constexpr Ranking kSse2First = {GL_IMPL_SSE2, GL_IMPL_AVX2, GL_IMPL_X87, GL_IMPL_PORTABLE};
#define ONE_PRODUCT_24 kSse2First
// At 64 bits the SIMD code is faster here than in the i386 build, while the
// x87 kernels run as fast: they come before SSE2 only on the one-product
// rows to nearest (x87 2.30, AVX2 1.85-1.97, SSE2 2.65-2.77; under the
// directed roundings SSE2 takes 1.3-1.5), and after it on 3d and 2d (x87
// 6.96 and 4.59, SSE2 6.21 and 3.58, AVX2 4.63 and 2.34). At 24 and 53 bits
// both vector units are ahead of them everywhere.
#define TWO_PRODUCT_64 kSimd
#define ONE_PRODUCT_64_NEAREST kAvx2ThenX87
#define ONE_PRODUCT_64_DIRECTED kSimd
#else
#define ONE_PRODUCT_24 kSimd
#define TWO_PRODUCT_64 kAvx2ThenX87
#define ONE_PRODUCT_64_NEAREST kAvx2ThenX87
#define ONE_PRODUCT_64_DIRECTED kAvx2ThenX87
#endif

// A ranking names every implementation once: a new one in the list must be
// given its place in each (the array would otherwise fill with GL_IMPL_X87).
constexpr bool complete(const Ranking &r) {
    unsigned seen = 0;
    for (gl_implementation i : r) seen |= 1u << i;
    return seen == (1u << GL_IMPL_COUNT) - 1u;
}
static_assert(complete(kSimd) && complete(kAvx2ThenX87) && complete(kX87) &&
                  complete(ONE_PRODUCT_24) && complete(ONE_PRODUCT_64_NEAREST),
              "a ranking leaves out an implementation");

struct Cell {
    const Ranking &nearest, &directed;
};

// [precision 24, 53, 64][category], in the order of the category list.
//   24 bits: float vector arithmetic, 1.5-2.5 cycles against the x87's 2.3-12.
//   53 bits: double vector arithmetic, ahead of the x87 kernels everywhere
//            (the one-product rows: SSE2 2.4-3.0 against the x87's 3.1).
//   64 bits: double arithmetic with an error bound. In the i386 build the
//            x87 kernel beats the SSE2 code on 3d, 2d and the one-product
//            rows (9.1, 6.1, 3.1 against 12.5, 7.1, 4.8-5.1); AVX2 comes
//            first, the one-product rows to nearest included since their
//            first look tests the double result's bits (on the family-26
//            machine 0.16-0.20 of the loop over random and workload data,
//            the x87 kernel 0.25); the x86-64 build's figures are with its
//            names above.
const Cell kRankings[3][GL_MATRIX_CATEGORY_COUNT] = {
    {{kSimd, kSimd}, {ONE_PRODUCT_24, ONE_PRODUCT_24}, {kSimd, kSimd},
     {ONE_PRODUCT_24, ONE_PRODUCT_24}, {kSimd, kSimd}, {ONE_PRODUCT_24, ONE_PRODUCT_24},
     {ONE_PRODUCT_24, ONE_PRODUCT_24}},
    {{kSimd, kSimd}, {kSimd, kSimd}, {kSimd, kSimd}, {kSimd, kSimd}, {kSimd, kSimd},
     {kSimd, kSimd}, {kSimd, kSimd}},
    {{kSimd, kSimd}, {kSimd, kSimd}, {TWO_PRODUCT_64, TWO_PRODUCT_64},
     {ONE_PRODUCT_64_NEAREST, ONE_PRODUCT_64_DIRECTED}, {TWO_PRODUCT_64, TWO_PRODUCT_64},
     {ONE_PRODUCT_64_NEAREST, ONE_PRODUCT_64_DIRECTED}, {kSimd, kSimd}},
};

// The points3 and points4 families, [family 3, 4][precision 24, 53, 64]
// [category], measured as the points2 table was (the points34/ benchmark
// group, 4096 points, ratios to the family's long double loop, both builds
// on an AMD EPYC of family 26). At 24 and 53 bits the vector kernels lead
// everywhere (AVX2 general 0.10-0.28 of the loop, x87 1.00). At 64 bits,
// with the vector kernels computing only the rows a category has, AVX2
// leads everywhere; the closest cell is points3 3d_no_rot to nearest, where
// the x87 kernel runs at its operation bound (0.250 of the loop) and AVX2
// takes 0.73-0.84 of its time over the workload suite's data in the i386
// build (0.81-0.91 in the x86-64 one; points3 2d_no_rot 0.85-0.88 in the
// i386 build). Under the
// directed roundings AVX2 leads there by more (0.53-0.87 of the x87 kernel's
// time). Without AVX2, the x87 kernels come before SSE2 at 64 bits but for
// general (SSE2 0.61-0.92 there, and 0.4-0.97 against the x87 kernels'
// 0.17-0.75 elsewhere) and identity (a copy).
#define SIMD_ {kSimd, kSimd}
#define AVX2_X87_ {kAvx2ThenX87, kAvx2ThenX87}
const Cell kFamilyRankings[kFamilies - 1][3][GL_MATRIX_CATEGORY_COUNT] = {
    // general perspective 3d  3d_no_rot 2d  2d_no_rot identity
    {{SIMD_, SIMD_, SIMD_, SIMD_, SIMD_, SIMD_, SIMD_},
     {SIMD_, SIMD_, SIMD_, SIMD_, SIMD_, SIMD_, SIMD_},
     {SIMD_, AVX2_X87_, AVX2_X87_, AVX2_X87_, AVX2_X87_, AVX2_X87_, SIMD_}},
    {{SIMD_, SIMD_, SIMD_, SIMD_, SIMD_, SIMD_, SIMD_},
     {SIMD_, SIMD_, SIMD_, SIMD_, SIMD_, SIMD_, SIMD_},
     {SIMD_, AVX2_X87_, AVX2_X87_, AVX2_X87_, AVX2_X87_, AVX2_X87_, SIMD_}}};
#undef SIMD_
#undef AVX2_X87_
static_assert(GL_MATRIX_GENERAL == 0 && GL_MATRIX_PERSPECTIVE == 1 && GL_MATRIX_3D == 2 &&
                  GL_MATRIX_3D_NO_ROT == 3 && GL_MATRIX_2D == 4 && GL_MATRIX_2D_NO_ROT == 5 &&
                  GL_MATRIX_IDENTITY == 6,
              "the family table's columns are in the category list's order");

const Ranking &ranking(int f, unsigned precision_bits, unsigned rounding, gl_matrix_category c) {
    int row;
    switch (precision_bits) {
    case GL_X87_PRECISION_24: row = 0; break;
    case GL_X87_PRECISION_53: row = 1; break;
    case GL_X87_PRECISION_64: row = 2; break;
    default: return kX87Only;
    }
    const Cell &cell = f == 0 ? kRankings[row][c] : kFamilyRankings[f - 1][row][c];
    return rounding == GL_X87_ROUND_NEAREST ? cell.nearest : cell.directed;
}

// The dispatcher's state. Set-up runs on the first call that finds it
// unpublished, in whatever context that call is made, a signal handler
// included, so it takes no lock, allocates nothing and uses no stdio: CPUID,
// XGETBV, one getenv (a read of the environment; not formally
// async-signal-safe, but it neither locks nor allocates), string compares
// and stores. Calls that find it unpublished each compute it; every one
// writes the same values (relaxed atomic stores, so two writers are no data
// race), and the first to finish publishes it with one release store of
// `g_ready`. No caller ever waits for another.
struct Dispatch {
    std::atomic<unsigned> features;
    std::atomic<char> pin_error[160];
    // [family][precision bits][rounding bits][category]
    std::atomic<gl_implementation> choice[kFamilies][4][4][GL_MATRIX_CATEGORY_COUNT];
    std::atomic<gl_transform_points2_fn *> kernel[kFamilies][4][4][GL_MATRIX_CATEGORY_COUNT];
};

Dispatch g_dispatch;  // zero before set-up: in static storage
std::atomic<bool> g_ready{false};
std::atomic<void (*)(void)> g_setup_pause{nullptr};

constexpr auto kRelaxed = std::memory_order_relaxed;

bool usable(unsigned features, gl_implementation i) {
    return kKernels[0][i][0] && (kNeeds[i] & ~features) == 0;
}

// Appends `text` (at most `limit` bytes of it) to out[*n], keeping room for
// the terminator.
void append(char (&out)[160], size_t *n, const char *text, size_t limit = ~size_t(0)) {
    for (; *text && limit && *n + 1 < sizeof out; ++text, --limit) out[(*n)++] = *text;
    out[*n] = 0;
}

void configure(Dispatch &d, const char *pin, unsigned feature_mask) {
    const unsigned features = read_cpu_features() & feature_mask;
    char error[160] = {};
    size_t n = 0;
    bool pinned = false;
    gl_implementation chosen = GL_IMPL_PORTABLE;
    if (pin && *pin) {
        if (!gl_implementation_from_name(pin, &chosen)) {
            append(error, &n, "GL_TRANSFORM_IMPL=");
            append(error, &n, pin, 40);
            append(error, &n, ": unknown implementation (");
            for (int i = 0; i < GL_IMPL_COUNT; ++i) {
                if (i) append(error, &n, i + 1 < GL_IMPL_COUNT ? ", " : " or ");
                append(error, &n, kImplementationNames[i]);
            }
            append(error, &n, "); choosing automatically");
        } else if (!usable(features, chosen)) {
            append(error, &n, "GL_TRANSFORM_IMPL=");
            append(error, &n, pin);
            append(error, &n, kKernels[0][chosen][0] ? ": not supported by this processor"
                                                  : ": not in this build");
            append(error, &n, "; choosing automatically");
        } else {
            pinned = true;
        }
    }
    if (void (*pause)(void) = g_setup_pause.load(kRelaxed)) pause();
    d.features.store(features, kRelaxed);
    for (size_t i = 0; i < sizeof error; ++i) d.pin_error[i].store(error[i], kRelaxed);
    for (int f = 0; f < kFamilies; ++f)
        for (unsigned p = 0; p < 4; ++p)
            for (unsigned r = 0; r < 4; ++r)
                for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c) {
                    gl_implementation pick = GL_IMPL_PORTABLE;
                    if (pinned) {
                        pick = chosen;
                    } else {
                        for (gl_implementation i : ranking(f, p, r, gl_matrix_category(c)))
                            if (i != GL_IMPL_COUNT && usable(features, i)) {
                                pick = i;
                                break;
                            }
                    }
                    d.choice[f][p][r][c].store(pick, kRelaxed);
                    d.kernel[f][p][r][c].store(kKernels[f][pick][c], kRelaxed);
                }
}

const Dispatch &dispatch() {
    if (__builtin_expect(!g_ready.load(std::memory_order_acquire), 0)) {
        configure(g_dispatch, std::getenv("GL_TRANSFORM_IMPL"), ~0u);
        g_ready.store(true, std::memory_order_release);
    }
    return g_dispatch;
}

#if GL_X87_AVAILABLE
// Where a call goes whose x87 control word unmasks an exception, whatever the
// table and the pin say: outside the twelve supported modes the x87 kernels
// are the only ones that behave as the x87 kernels, trap included; without
// them the portable kernels, which never trap.
constexpr gl_implementation kUnmaskedImplementation =
    GL_TRANSFORM_HAVE_X87_KERNELS ? GL_IMPL_X87 : GL_IMPL_PORTABLE;
constexpr unsigned kX87ExceptionMasks = 0x3Fu;
#endif

// The family's kernel for category c under the calling thread's x87 control
// word; off x86 the platform default, which is all there is.
gl_transform_points2_fn *current_kernel(int f, gl_matrix_category c) {
#if GL_X87_AVAILABLE
    const uint16_t cw = gl_x87_get_control();
    if (__builtin_expect((cw & kX87ExceptionMasks) != kX87ExceptionMasks, 0))
        return kKernels[f][kUnmaskedImplementation][c];
    return dispatch()
        .kernel[f][gl_x87_precision_of(cw)][gl_x87_rounding_of(cw)][c]
        .load(kRelaxed);
#else
    return dispatch()
        .kernel[f][GL_X87_DEFAULT_PRECISION][GL_X87_DEFAULT_ROUNDING][c]
        .load(kRelaxed);
#endif
}

// The enumerator whose name is `name`, into *out; 0 when there is none.
template <class Enum, size_t N>
int find_name(const char *const (&names)[N], const char *name, Enum *out) {
    for (size_t i = 0; name && i < N; ++i)
        if (std::strcmp(name, names[i]) == 0) {
            if (out) *out = static_cast<Enum>(i);
            return 1;
        }
    return 0;
}

// Inlined into its callers, which the build checks for floating-point
// instructions (tests/float_free_check.sh reads one function's code).
[[gnu::always_inline]] inline gl_matrix_category classify(int f, const float m[16]) {
    for (gl_matrix_category c : kNarrowestFirst[f].c)
        if (meets(m, condition_of(f, c), nullptr)) return c;
    return GL_MATRIX_GENERAL;
}

void run_as(int f, gl_matrix_category c, gl_point_array *dst, const float m[16],
            const gl_point_array *src) {
    current_kernel(f, valid(c) ? c : GL_MATRIX_GENERAL)(dst, m, src);
}

gl_matrix_category run(int f, gl_point_array *dst, const float m[16], const gl_point_array *src) {
    const gl_matrix_category c = classify(f, m);
    current_kernel(f, c)(dst, m, src);
    return c;
}


void run_as_with_mode(int f, gl_matrix_category c, gl_x87_precision p, gl_x87_rounding r,
                      gl_point_array *dst, const float m[16], const gl_point_array *src) {
    if (!valid(c)) c = GL_MATRIX_GENERAL;
#if GL_X87_AVAILABLE
    gl::ScopedX87Mode mode(p, r);
    current_kernel(f, c)(dst, m, src);
#else
    // No control word to set: the portable kernels take the mode directly.
    gl_portable_transform_family_in_mode(family_of(f), c, p, r, dst, m, src);
#endif
}

gl_matrix_category run_with_mode(int f, gl_x87_precision p, gl_x87_rounding r,
                                 gl_point_array *dst, const float m[16],
                                 const gl_point_array *src) {
    const gl_matrix_category c = classify(f, m);
    run_as_with_mode(f, c, p, r, dst, m, src);
    return c;
}

} // namespace

void gl_dispatch_configure_for_tests(const char *pin, unsigned cpu_feature_mask) {
    dispatch();  // the first configuration must not run later and undo this one
    configure(g_dispatch, pin, cpu_feature_mask);
}

void gl_dispatch_unpublish_for_tests(void (*pause)(void)) {
    g_setup_pause.store(pause, kRelaxed);
    g_ready.store(false, std::memory_order_release);
}

unsigned gl_dispatch_cpu_features(void) { return dispatch().features.load(kRelaxed); }

extern "C" {

const char *gl_matrix_category_name(gl_matrix_category c) {
    return valid(c) ? kCategoryNames[c] : nullptr;
}

int gl_matrix_category_from_name(const char *name, gl_matrix_category *out) {
    return find_name(kCategoryNames, name, out);
}

unsigned gl_matrix_category_components(gl_matrix_category c) {
    return gl_matrix_category_components_for(2, c);
}

unsigned gl_matrix_category_components_for(unsigned components, gl_matrix_category c) {
    const int f = family_index(components);
    return f >= 0 && valid(c) ? gl::family_traits(components, c).components : 0;
}

int gl_matrix_meets(const float m[16], gl_matrix_category c, int *failing) {
    return gl_matrix_meets_for(2, m, c, failing);
}

int gl_matrix_meets_for(unsigned components, const float m[16], gl_matrix_category c,
                        int *failing) {
    const int f = family_index(components);
    if (f < 0 || !valid(c)) {
        if (failing) *failing = -1;
        return 0;
    }
    return meets(m, condition_of(f, c), failing) ? 1 : 0;
}

int gl_matrix_fixed_value(gl_matrix_category c, int i, float *value) {
    return gl_matrix_fixed_value_for(2, c, i, value);
}

int gl_matrix_fixed_value_for(unsigned components, gl_matrix_category c, int i, float *value) {
    const int f = family_index(components);
    if (f < 0 || !valid(c) || i < 0 || i > 15) return 0;
    const Condition k = condition_of(f, c);
    if (!((k.zero | k.one) & bit(i))) return 0;
    // Stored as a pattern: no floating-point instruction, even on i386.
    const uint32_t w = (k.one & bit(i)) ? kOnePattern : 0u;
    if (value) std::memcpy(value, &w, 4);
    return 1;
}

gl_matrix_category gl_classify_matrix(const float m[16]) { return classify(0, m); }

gl_matrix_category gl_classify_matrix_for(unsigned components, const float m[16]) {
    const int f = family_index(components);
    return f >= 0 ? classify(f, m) : GL_MATRIX_CATEGORY_COUNT;
}

const char *gl_implementation_name(gl_implementation i) {
    return valid(i) ? kImplementationNames[i] : nullptr;
}

int gl_implementation_from_name(const char *name, gl_implementation *out) {
    return find_name(kImplementationNames, name, out);
}

int gl_implementation_available(gl_implementation i) {
    return valid(i) && usable(dispatch().features.load(kRelaxed), i) ? 1 : 0;
}

gl_transform_points2_fn *gl_implementation_kernel(gl_implementation i, gl_matrix_category c) {
    return gl_implementation_kernel_for(2, i, c);
}

gl_transform_points2_fn *gl_implementation_kernel_for(unsigned components, gl_implementation i,
                                                      gl_matrix_category c) {
    const int f = family_index(components);
    return f >= 0 && valid(i) && valid(c) ? kKernels[f][i][c] : nullptr;
}

gl_implementation gl_transform_points2_choice(gl_matrix_category c, gl_x87_precision p,
                                              gl_x87_rounding r) {
    return gl_transform_points_choice_for(2, c, p, r);
}

gl_implementation gl_transform_points_choice_for(unsigned components, gl_matrix_category c,
                                                 gl_x87_precision p, gl_x87_rounding r) {
    const int f = family_index(components);
    if (f < 0) return GL_IMPL_COUNT;
    if (!valid(c)) c = GL_MATRIX_GENERAL;
    return dispatch().choice[f][unsigned(p) & 3u][unsigned(r) & 3u][c].load(kRelaxed);
}

const char *gl_transform_pin_error(void) {
    // The array's bytes are plain chars behind their atomic wrappers; once
    // set up they are only rewritten with the same values.
    static_assert(sizeof(std::atomic<char>) == 1 && std::atomic<char>::is_always_lock_free);
    const Dispatch &d = dispatch();
    return d.pin_error[0].load(kRelaxed) ? reinterpret_cast<const char *>(d.pin_error) : nullptr;
}

gl_transform_points2_fn *gl_transform_points2_kernel(gl_matrix_category c) {
    return gl_transform_points_kernel_for(2, c);
}

gl_transform_points2_fn *gl_transform_points_kernel_for(unsigned components,
                                                        gl_matrix_category c) {
    const int f = family_index(components);
    return f >= 0 && valid(c) ? current_kernel(f, c) : nullptr;
}

// The four forms of each family, on the family's tables.
#define FAMILY_ENTRIES_(F)                                                                     \
    gl_matrix_category gl_transform_points##F(gl_point_array *dst, const float m[16],          \
                                              const gl_point_array *src) {                     \
        return run(F - 2, dst, m, src);                                                        \
    }                                                                                          \
    void gl_transform_points##F##_as(gl_matrix_category c, gl_point_array *dst,                \
                                     const float m[16], const gl_point_array *src) {           \
        run_as(F - 2, c, dst, m, src);                                                         \
    }                                                                                          \
    gl_matrix_category gl_transform_points##F##_with_mode(gl_x87_precision p,                  \
                                                          gl_x87_rounding r,                   \
                                                          gl_point_array *dst,                 \
                                                          const float m[16],                   \
                                                          const gl_point_array *src) {         \
        return run_with_mode(F - 2, p, r, dst, m, src);                                        \
    }                                                                                          \
    void gl_transform_points##F##_as_with_mode(gl_matrix_category c, gl_x87_precision p,       \
                                               gl_x87_rounding r, gl_point_array *dst,         \
                                               const float m[16],                              \
                                               const gl_point_array *src) {                    \
        run_as_with_mode(F - 2, c, p, r, dst, m, src);                                         \
    }
FAMILY_ENTRIES_(2)
FAMILY_ENTRIES_(3)
FAMILY_ENTRIES_(4)
#undef FAMILY_ENTRIES_

gl_matrix_category gl_transform_points(gl_point_array *dst, const float m[16],
                                       const gl_point_array *src) {
    const int f = family_index(src->components);
    return f >= 0 ? run(f, dst, m, src) : GL_MATRIX_CATEGORY_COUNT;
}

} // extern "C"
