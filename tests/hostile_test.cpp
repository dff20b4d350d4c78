// Deterministic cases of a caller in a hostile state: a classifier that
// reads bits whatever the MXCSR and the x87 masks say, a first dispatch that
// a signal handler can interrupt and repeat, a library that writes nothing,
// floating-point flags given back as they were, and one rule for unmasked
// x87 exceptions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "checked_call.h"
#include "support.h"
#include "transform/dispatch_internal.h"
#include "transform/gl_dispatch.h"

namespace {

constexpr uint32_t kOne = 0x3F800000u;

uint32_t get_mxcsr() {
    uint32_t v;
    __asm__ __volatile__("stmxcsr %0" : "=m"(v) : : "memory");
    return v;
}
void set_mxcsr(uint32_t v) { __asm__ __volatile__("ldmxcsr %0" : : "m"(v) : "memory"); }
uint16_t x87_status() {
    uint16_t v;
    __asm__ __volatile__("fnstsw %0" : "=m"(v) : : "memory");
    return v;
}

// Runs `body` in a child process with the given MXCSR and x87 control word
// (the x87 status flags cleared), then forces any pending x87 exception to
// be delivered; the child exits with body's result, or dies of the signal.
template <class Body>
void in_child_under(uint32_t mxcsr, uint16_t cw, Body body) {
    // A trap kills the child as it would kill the caller, even where a
    // sanitizer's runtime would catch SIGFPE and abort instead.
    signal(SIGFPE, SIG_DFL);
    __asm__ __volatile__("fnclex" ::: "memory");
    const uint16_t saved_cw = gl_x87_get_control();
    const uint32_t saved_mxcsr = get_mxcsr();
    set_mxcsr(mxcsr);
    gl_x87_set_control(cw);
    const int status = body();
    __asm__ __volatile__("fwait" ::: "memory");
    set_mxcsr(saved_mxcsr);
    gl_x87_set_control(saved_cw);
    std::_Exit(status);
}

// A matrix of category 2d but for a subnormal in m[1], which must not pass
// for 0: under denormals-are-zero a float compare would call it identity.
const uint32_t kSubnormalShear[16] = {kOne, 1, 0, 0, 0, kOne, 0, 0, 0, 0, kOne, 0, 0, 0, 0, kOne};

TEST(HostileClassifier, ASubnormalIsNotZeroUnderDenormalsAreZero) {
    const float *m = reinterpret_cast<const float *>(kSubnormalShear);
    const uint32_t saved = get_mxcsr();
    set_mxcsr(0x1FC0);  // all masked, denormals are zero
    const gl_matrix_category c = gl_classify_matrix(m);
    int failing = -1;
    const int identity = gl_matrix_meets(m, GL_MATRIX_IDENTITY, &failing);
    set_mxcsr(saved);
    EXPECT_EQ(c, GL_MATRIX_2D);
    EXPECT_EQ(identity, 0);
    EXPECT_EQ(failing, 1);

    // And the dispatcher runs the 2d kernel on it: x' = 1, y' = 1 * m[1].
    for (int entry = 0; entry < 2; ++entry) {
        uint32_t xy[2] = {kOne, 0}, out[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
        gl_point_array src{nullptr, reinterpret_cast<float *>(xy), 1, 8, 2, 0};
        gl_point_array dst{nullptr, reinterpret_cast<float *>(out), 0, 16, 0, 0};
        set_mxcsr(0x1FC0);
        const gl_matrix_category used =
            entry == 0 ? gl_transform_points2(&dst, m, &src)
                       : gl_transform_points2_with_mode(GL_X87_PRECISION_64, GL_X87_ROUND_NEAREST,
                                                        &dst, m, &src);
        const uint32_t after = get_mxcsr();
        set_mxcsr(saved);
        EXPECT_EQ(used, GL_MATRIX_2D) << entry;
        EXPECT_EQ(out[0], kOne) << entry;
        EXPECT_EQ(out[1], 1u) << entry;
        EXPECT_EQ(after, 0x1FC0u) << entry;
    }
}

// The conditions on patterns, as the tests state them.
bool meets_bits(const uint32_t w[16], gl_matrix_category c) {
    const Condition &k = condition(c);
    for (int i : k.zero)
        if ((w[i] & 0x7FFFFFFFu) != 0) return false;
    for (int i : k.one)
        if (w[i] != kOne) return false;
    return true;
}
gl_matrix_category classify_bits(const uint32_t w[16]) {
    for (gl_matrix_category c : {GL_MATRIX_IDENTITY, GL_MATRIX_2D_NO_ROT, GL_MATRIX_2D,
                                 GL_MATRIX_3D_NO_ROT, GL_MATRIX_3D, GL_MATRIX_PERSPECTIVE})
        if (meets_bits(w, c)) return c;
    return GL_MATRIX_GENERAL;
}

// Every kind of element in every position, the signalling NaN among them,
// under a caller that unmasks every exception of both units: no trap, no
// flag, and the answers of the bits.
TEST(HostileClassifier, NoFlagNoTrapWithEveryExceptionUnmasked) {
    const uint32_t kinds[] = {0x7FA00001u, 0xFFA00000u, 0x7FC00000u, 1u,         0x80000001u,
                              0x807FFFFFu, 0x7F800000u, 0x00000000u, 0x80000000u, kOne,
                              0x3F800001u, 0xBF800000u};
    EXPECT_EXIT(in_child_under(0x0000u /* all unmasked */, 0x0340u /* all unmasked */, [&] {
                    int wrong = 0;
                    for (uint32_t k : kinds)
                        for (int at = 0; at < 16; ++at) {
                            uint32_t w[16];
                            std::memcpy(w, kSubnormalShear, sizeof w);
                            w[1] = 0;
                            w[at] = k;
                            const float *m = reinterpret_cast<const float *>(w);
                            for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c)
                                wrong += gl_matrix_meets(m, gl_matrix_category(c), nullptr) !=
                                         meets_bits(w, gl_matrix_category(c));
                            wrong += gl_classify_matrix(m) != classify_bits(w);
                        }
                    uint32_t value = 0;
                    for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c)
                        for (int i = 0; i < 16; ++i)
                            gl_matrix_fixed_value(gl_matrix_category(c), i,
                                                  reinterpret_cast<float *>(&value));
                    wrong += value != kOne;  // identity's m[15]
                    const bool flags = (get_mxcsr() & 0x3F) || (x87_status() & 0x3F);
                    return wrong ? 1 : flags ? 2 : 0;
                }),
                ::testing::ExitedWithCode(0), "");
}

// A perspective matrix whose m[14], which the kernel only copies, is a
// signalling NaN, under a caller that unmasks invalid (both units): the
// classifier must not trap on it, and the copy keeps its bits.
TEST(HostileClassifier, PerspectiveWithASignallingNaNCopiedUnderInvalidUnmasked) {
    EXPECT_EXIT(in_child_under(0x1F00u, 0x037Eu, [] {
                    uint32_t w[16] = {};
                    w[0] = 0x40000000u;  // 2
                    w[5] = 0x40400000u;  // 3
                    w[14] = 0x7FA00001u;
                    uint32_t xy[2] = {0x40000000u, 0x40000000u}, out[4] = {};
                    gl_point_array src{nullptr, reinterpret_cast<float *>(xy), 1, 8, 2, 0};
                    gl_point_array dst{nullptr, reinterpret_cast<float *>(out), 0, 16, 0, 0};
                    const gl_matrix_category c =
                        gl_transform_points2(&dst, reinterpret_cast<const float *>(w), &src);
                    const bool right = c == GL_MATRIX_PERSPECTIVE && out[0] == 0x40800000u &&
                                       out[1] == 0x40C00000u && out[2] == 0x7FA00001u &&
                                       out[3] == 0;
                    return right ? 0 : 1;
                }),
                ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// The first dispatch.

const float kScale2[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0, 1};

volatile sig_atomic_t g_handler_done = 0, g_paused = 0;
uint32_t g_handler_out[4];

void dispatching_handler(int) {
    uint32_t xy[2] = {kOne, kOne};
    gl_point_array src{nullptr, reinterpret_cast<float *>(xy), 1, 8, 2, 0};
    gl_point_array dst{nullptr, reinterpret_cast<float *>(g_handler_out), 0, 16, 0, 0};
    gl_transform_points2(&dst, kScale2, &src);
    g_handler_done = 1;
}

// Set-up pauses here the first time: the handler runs on this thread, in the
// middle of it, and dispatches.
void raise_during_setup() {
    if (g_paused++) return;
    raise(SIGUSR1);
}

[[noreturn]] void first_call_interrupted() {
    alarm(10);  // a wait for ever ends as SIGALRM
    signal(SIGUSR1, dispatching_handler);
    gl_dispatch_unpublish_for_tests(raise_during_setup);
    uint32_t xy[2] = {kOne, kOne}, out[4] = {};
    gl_point_array src{nullptr, reinterpret_cast<float *>(xy), 1, 8, 2, 0};
    gl_point_array dst{nullptr, reinterpret_cast<float *>(out), 0, 16, 0, 0};
    gl_transform_points2(&dst, kScale2, &src);
    const bool right = g_paused && g_handler_done && out[0] == 0x40200000u &&
                       out[1] == 0x40400000u && g_handler_out[0] == 0x40200000u &&
                       g_handler_out[1] == 0x40400000u;
    std::_Exit(right ? 0 : 1);
}

TEST(HostileFirstDispatch, ASignalHandlerDispatchesDuringTheFirstCall) {
    EXPECT_EXIT(first_call_interrupted(), ::testing::ExitedWithCode(0), "");
}

// An unusable pin is reported through gl_transform_pin_error() alone:
// nothing reaches standard error, so a full or blocked stderr cannot hold up
// the first call either.
[[noreturn]] void refused_pin_on_a_pipe() {
    alarm(10);
    int p[2];
    if (pipe(p) != 0) std::_Exit(3);
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    dup2(p[1], STDERR_FILENO);
    setenv("GL_TRANSFORM_IMPL", "bogus", 1);
    gl_dispatch_unpublish_for_tests(nullptr);
    const char *error = gl_transform_pin_error();
    char c;
    const ssize_t n = read(p[0], &c, 1);
    std::_Exit(!error ? 1 : n > 0 ? 2 : 0);
}

TEST(HostileFirstDispatch, TheLibraryWritesNothing) {
    EXPECT_EXIT(refused_pin_on_a_pipe(), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// The caller's MXCSR after every implementation and entry, and what each
// does to the x87 status flags (printed: the README's table).

struct Entry {
    std::string name;
    gl_transform_points2_fn *fn;
    bool x87_arithmetic;  // may raise x87 flags: its own arithmetic or its fallback's
};

gl_x87_precision g_p;
gl_x87_rounding g_r;
unsigned g_family = 2;
void with_mode(gl_point_array *d, const float *m, const gl_point_array *s) {
    (g_family == 2   ? gl_transform_points2_with_mode
     : g_family == 3 ? gl_transform_points3_with_mode
                     : gl_transform_points4_with_mode)(g_p, g_r, d, m, s);
}
void classify_and_run(gl_point_array *d, const float *m, const gl_point_array *s) {
    (g_family == 2 ? gl_transform_points2 : g_family == 3 ? gl_transform_points3 : gl_transform_points4)(
        d, m, s);
}

// The kernels of category c in the family (2, 3 or 4) and the two entries.
std::vector<Entry> entries(unsigned family, gl_matrix_category c) {
    std::vector<Entry> v;
    for (const Kernel &k : kernels())
        if (k.category == c)
            v.push_back({family == 2 ? k.name : "points" + std::to_string(family) + "_" + k.name,
                         gl_implementation_kernel_for(family, k.implementation, c),
                         GL_TRANSFORM_HAVE_X87_KERNELS && k.implementation != GL_IMPL_PORTABLE});
    v.push_back({"dispatch", classify_and_run, GL_TRANSFORM_HAVE_X87_KERNELS});
    v.push_back({"dispatch_with_mode", with_mode, GL_TRANSFORM_HAVE_X87_KERNELS});
    return v;
}

TEST(HostileFlags, EveryImplementationGivesTheMxcsrBackAsItWas) {
    FloatSource f(17);
    std::vector<float> xy(2 * 64);
    for (float &v : xy) v = f.wide(-10, 10);  // inexact products and sums
    const uint32_t callers[] = {0x1F80u, 0x1FA0u, 0x1FBFu, 0x9FC0u, 0x7F80u, 0x0000u | 0x1000u};
    const gl_x87_precision ps[] = {GL_X87_PRECISION_24, GL_X87_PRECISION_53, GL_X87_PRECISION_64,
                                   gl_x87_precision(1)};
    for (unsigned family : {2u, 3u, 4u}) {
        g_family = family;
        float m[16];
        draw(condition_for(family, GL_MATRIX_2D), f, m);
        for (const Entry &e : entries(family, GL_MATRIX_2D))
            for (uint32_t mxcsr : callers)
                for (gl_x87_precision p : ps)
                    for (int r = 0; r < 4; ++r) {
                        // (x, y) at each 16-byte element, z and w the filler.
                        SourcePoints src(xy, 16);
                        Destination dst(64);
                        CallerState caller;
                        caller.set_mxcsr = true;
                        caller.mxcsr = mxcsr;
                        caller.set_x87 = true;
                        caller.x87_control = gl_x87_control_with(0x037F, p, gl_x87_rounding(r));
                        g_p = p;
                        g_r = gl_x87_rounding(r);
                        const CheckedCallResult out =
                            checked_call(caller, e.fn, &dst.record, m, &src.record);
                        EXPECT_EQ(out.mxcsr, mxcsr)
                            << e.name << std::hex << ", MXCSR 0x" << mxcsr
                            << ", control word 0x" << caller.x87_control;
                    }
    }
    g_family = 2;
}

// Which x87 flags each implementation leaves: none where it does no x87
// arithmetic; the x87 kernels (and on i386 whatever runs them) raise what
// their arithmetic raises.
TEST(HostileFlags, X87StatusFlagsByImplementation) {
    FloatSource f(23);
    struct Data {
        const char *what;
        std::vector<float> xy;
    };
    std::vector<Data> data = {{"finite, inexact", {}}, {"with NaNs and infinities", {}}};
    for (int i = 0; i < 128; ++i) data[0].xy.push_back(f.wide(-10, 10));
    data[1].xy = data[0].xy;
    for (size_t i = 0; i < data[1].xy.size(); i += 7) {
        const uint32_t special = i % 2 ? 0x7FA00001u : 0xFF800000u;  // not through the x87 unit
        std::memcpy(&data[1].xy[i], &special, 4);
    }
    float m[16];
    draw(condition(GL_MATRIX_GENERAL), f, m);
    const char *names[6] = {"IE", "DE", "ZE", "OE", "UE", "PE"};
    for (const Data &d : data)
        for (const Entry &e : entries(2, GL_MATRIX_GENERAL)) {
            SourcePoints src(d.xy, 8);
            Destination dst(d.xy.size() / 2);
            CallerState caller;
            caller.set_x87 = true;
            caller.x87_control = 0x037F;
            g_p = GL_X87_PRECISION_64;
            g_r = GL_X87_ROUND_NEAREST;
            const CheckedCallResult out = checked_call(caller, e.fn, &dst.record, m, &src.record);
            std::string raised;
            for (int b = 0; b < 6; ++b)
                if (out.x87_status & (1u << b)) raised += std::string(" ") + names[b];
            std::printf("[ x87 flags] %-26s %-24s:%s\n", d.what, e.name.c_str(),
                        raised.empty() ? " none" : raised.c_str());
            if (!e.x87_arithmetic) {
                EXPECT_EQ(out.x87_status & 0x3F, 0) << e.name << ", " << d.what;
            }
        }
}

// ---------------------------------------------------------------------------
// Unmasked x87 exceptions: one rule for the dispatcher.

TEST(HostileUnmasked, TheDispatcherRunsTheX87KernelsElseThePortableOnes) {
    const gl_implementation want =
        GL_TRANSFORM_HAVE_X87_KERNELS ? GL_IMPL_X87 : GL_IMPL_PORTABLE;
    for (const char *pin : {static_cast<const char *>(nullptr), "portable", "sse2", "avx2"}) {
        DispatchConfig config(pin, ~0u);
        for (const X87Mode &mode : x87_modes())
            for (uint16_t unmasked : {0x01, 0x20, 0x3F}) {
                const uint16_t cw = gl_x87_control_with(uint16_t(0x037F & ~unmasked),
                                                        mode.precision, mode.rounding);
                const uint16_t saved = gl_x87_get_control();
                gl_x87_set_control(cw);
                // Each family's kernels, points2 by its own names too.
                gl_transform_points2_fn *got[4][GL_MATRIX_CATEGORY_COUNT];
                for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c) {
                    got[0][c] = gl_transform_points2_kernel(gl_matrix_category(c));
                    for (unsigned f = 2; f <= 4; ++f)
                        got[f - 1][c] = gl_transform_points_kernel_for(f, gl_matrix_category(c));
                }
                gl_x87_set_control(saved);
                for (unsigned f = 2; f <= 4; ++f)
                    for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c) {
                        const auto cat = gl_matrix_category(c);
                        gl_transform_points2_fn *k = gl_implementation_kernel_for(f, want, cat);
                        EXPECT_EQ(got[f - 1][c], k)
                            << "points" << f << " " << (pin ? pin : "automatic") << ", "
                            << mode.name << std::hex << ", control word 0x" << cw;
                        if (f == 2) {
                            EXPECT_EQ(got[0][c], k);
                        }
                    }
            }
    }
}

#if GL_TRANSFORM_HAVE_X87_KERNELS
// As the x87 kernels do: an inexact result under an unmasked precision
// exception is a SIGFPE.
// Every family, through gl_transform_points.
TEST(HostileUnmasked, AnUnmaskedX87ExceptionTrapsAsOnTheX87Kernels) {
    FloatSource f(3);
    for (unsigned family : {2u, 3u, 4u}) {
        float m[16];
        draw(condition_for(family, GL_MATRIX_2D), f, m);
        EXPECT_EXIT(in_child_under(0x1F80u, 0x035Fu /* precision unmasked */, [&] {
                        uint32_t xyzw[4] = {0x3DCCCCCDu, 0x3E4CCCCDu, 0x3E99999Au, kOne}, out[4];
                        gl_point_array src{nullptr, reinterpret_cast<float *>(xyzw), 1, 16,
                                           family, 0};
                        gl_point_array dst{nullptr, reinterpret_cast<float *>(out), 0, 16, 0, 0};
                        gl_transform_points(&dst, m, &src);
                        return 0;
                    }),
                    ::testing::KilledBySignal(SIGFPE), "")
            << "points" << family;
    }
}

// How a child that runs `body` under control word cw (the MXCSR masked)
// ends: the signal that killed it, else 0.
template <class Body>
int ending_under(uint16_t cw, Body body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) in_child_under(0x1F80u, cw, [&] { return body(), 0; });
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
}

// The rule through the calls that classify: whatever the pin, a call under
// an unmasked exception ends as the same call to the x87 kernel does, for
// every family and category (inexact results trap; a category that moves
// floats as patterns raises nothing). A portable or vector kernel never
// traps, so a family that skipped the rule would run to its end.
TEST(HostileUnmasked, EveryFamilyAndCategoryEndsAsTheX87Kernel) {
    const uint16_t words[] = {0x035F /* 64 bits, to nearest, precision unmasked */,
                              0x0C5F /* 24 bits, toward zero, precision unmasked */,
                              0x0E40 /* 53 bits, up, every exception unmasked */};
    FloatSource f(11);
    int traps = 0;
    for (const char *pin : {static_cast<const char *>(nullptr), "portable", "sse2", "avx2"}) {
        DispatchConfig config(pin, ~0u);
        for (unsigned family : {2u, 3u, 4u})
            for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c) {
                const auto cat = gl_matrix_category(c);
                float m[16];
                draw(condition_for(family, cat), f, m);
                uint32_t xyzw[4] = {0x3DCCCCCDu, 0x3E4CCCCDu, 0x3E99999Au, 0x3F19999Au}, out[4];
                gl_point_array src{nullptr, reinterpret_cast<float *>(xyzw), 1, 16, family, 0};
                gl_point_array dst{nullptr, reinterpret_cast<float *>(out), 0, 16, 0, 0};
                gl_transform_points2_fn *x87 = gl_implementation_kernel_for(family, GL_IMPL_X87, cat);
                for (uint16_t cw : words) {
                    const int want = ending_under(cw, [&] { x87(&dst, m, &src); });
                    const int classified = ending_under(cw, [&] { gl_transform_points(&dst, m, &src); });
                    const int as = ending_under(cw, [&] {
                        family == 2 ? gl_transform_points2_as(cat, &dst, m, &src)
                        : family == 3 ? gl_transform_points3_as(cat, &dst, m, &src)
                                      : gl_transform_points4_as(cat, &dst, m, &src);
                    });
                    const std::string where = "points" + std::to_string(family) + " " +
                                              gl_matrix_category_name(cat) + ", " +
                                              (pin ? pin : "automatic") + ", control word " +
                                              std::to_string(cw);
                    EXPECT_EQ(classified, want) << "gl_transform_points, " << where;
                    EXPECT_EQ(as, want) << "the _as call, " << where;
                    traps += want == SIGFPE;
                }
            }
    }
    EXPECT_GT(traps, 0);
}
#else
// Without x87 kernels the portable ones run: no trap, and the bits of the
// masked mode.
TEST(HostileUnmasked, NoTrapWithoutX87Kernels) {
    float m[16];
    FloatSource f(3);
    draw(condition(GL_MATRIX_GENERAL), f, m);
    std::vector<float> xy;
    for (int i = 0; i < 64; ++i) xy.push_back(f.wide(-10, 10));
    SourcePoints src(xy, 8);
    Destination a(32), b(32);
    gl_portable_transform_points2_general_raw(&b.record, m, &src.record);
    EXPECT_EXIT(in_child_under(0x1F80u, 0x0340u /* all unmasked */, [&] {
                    gl_transform_points2(&a.record, m, &src.record);
                    return std::memcmp(a.storage.data(), b.storage.data(), 4 * a.storage.size());
                }),
                ::testing::ExitedWithCode(0), "");
}
#endif

// ---------------------------------------------------------------------------
// A matrix inside the destination, out of step with its rows.

// With a zero source a points3 row is its translation m[12 + i], read as
// the x87 kernels read it: rows are stored from the last up, each adding its
// own m[12 + i] from memory just before its store, so a row whose
// translation lies in a float of the same element that a row below stored
// gets that row's result. The matrix at destination float 1 puts m[12],
// m[13], m[14] in floats 1-3 of element 3 and m[15] in float 0 of element 4.
TEST(HostileMatrixInDestination, Points3RowsReadTheTranslationWhenStored) {
    constexpr unsigned kAt = 1, kCount = 5;
    const uint32_t translation[4] = {0x40000000u, 0x40400000u, 0x40A00000u, 0x40E00000u};  // 2 3 5 7
    for (gl_matrix_category c : {GL_MATRIX_GENERAL, GL_MATRIX_3D, GL_MATRIX_2D}) {
        const unsigned rows = c == GL_MATRIX_GENERAL ? 4 : c == GL_MATRIX_3D ? 3 : 2;
        // Every element's floats: before, then as the contract leaves them.
        std::vector<uint32_t> before(4 * (kCount + 1), kOne), want;
        std::memcpy(&before[kAt + 12], translation, 16);
        want = before;
        for (unsigned e = 0; e < kCount; ++e) {
            for (unsigned i = rows; i-- > 0;) want[4 * e + i] = want[kAt + 12 + i];
            if (rows == 2) want[4 * e + 2] = 0;  // z copied
        }
        const uint32_t zero[3 * kCount] = {};
        gl_point_array src{nullptr, reinterpret_cast<float *>(const_cast<uint32_t *>(zero)), kCount,
                           12, 3, 0};
        for (const Kernel &k : kernels()) {
            if (k.category != c) continue;
            std::vector<uint32_t> d = before;
            gl_point_array dst{nullptr, reinterpret_cast<float *>(d.data()), 0, 16, 0, 0};
            gl_implementation_kernel_for(3, k.implementation, c)(
                &dst, reinterpret_cast<const float *>(&d[kAt]), &src);
            EXPECT_EQ(d, want) << "points3 " << k.name;
        }
    }
}

} // namespace
