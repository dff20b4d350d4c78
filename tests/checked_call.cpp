#include "checked_call.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "support.h"

#if CHECKED_CALL_TRAMPOLINE
#include <cpuid.h>

namespace {

constexpr unsigned char kPaint = 0xA5;
constexpr uintptr_t kFlagsDF = 1u << 10;
#if defined(__i386__)
constexpr size_t kStackBytes = 8192;
constexpr const char *kRegNames[CC_REGS] = {"ebx", "esi", "edi", "ebp"};
// The trampoline pushes four words (s and three arguments) and the call its
// return address; the caller pops the arguments.
constexpr size_t kReturnSlotBelowTop = 20, kSpBelowTop = 16;
#else
// Room for compiled kernels too, sanitizer frames included.
constexpr size_t kStackBytes = 65536;
constexpr const char *kRegNames[CC_REGS] = {"rbx", "rbp", "r12", "r13", "r14", "r15"};
// Nothing but the return address: the red zone below it is the kernel's,
// and an x87 kernel must leave it unwritten.
constexpr size_t kReturnSlotBelowTop = 8, kSpBelowTop = 0;
#endif
// The top of the stack that is painted before each call and read after it.
constexpr size_t kPaintedBytes = 8192;
static_assert(kPaintedBytes <= kStackBytes);

alignas(16) unsigned char g_stack[kStackBytes];

// A random register value none of whose bytes is the paint, so that a saved
// copy of it on the stack is always seen in full.
uintptr_t unpainted(std::mt19937 &rng) {
    for (;;) {
        uintptr_t v = rng();
        if (sizeof v > 4) v = (uint64_t(v) << 32) | rng();
        bool ok = true;
        for (size_t b = 0; b < sizeof v; ++b) ok = ok && ((v >> (8 * b)) & 0xFF) != kPaint;
        if (ok) return v;
    }
}

uint64_t xgetbv(uint32_t index) {
    uint32_t lo, hi;
    __asm__ __volatile__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
    return (uint64_t(hi) << 32) | lo;
}

// Whether XGETBV with ECX = 1 says which state is in use.
bool has_xinuse() {
    static const bool yes = [] {
        unsigned a, b, c, d;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return false;
        return __get_cpuid_count(0xD, 1, &a, &b, &c, &d) && (a & (1u << 2));
    }();
    return yes;
}

} // namespace

CheckedCallResult checked_call(const CallerState &caller, gl_transform_points2_fn *fn,
                               gl_point_array *dst, const float *m, const gl_point_array *src,
                               int saved_registers) {
    static std::mt19937 rng(0x5eed);
    const bool walks = src->count != 0;  // read before the kernel may rewrite it in place
    checked_call_state s{};
    s.fn = fn;
    s.args[0] = dst;
    s.args[1] = m;
    s.args[2] = src;
    s.stack_top = g_stack + kStackBytes;
#if defined(__i386__)
    s.stack_top -= caller.stack_skew & 15u;
#endif
    for (uintptr_t &r : s.in_regs) r = unpainted(rng);
    if (caller.set_mxcsr) {
        s.load |= CC_LOAD_MXCSR;
        s.mxcsr_in = caller.mxcsr;
    }
    if (caller.set_x87) {
        s.load |= CC_LOAD_FPU_ENV;
        __asm__ __volatile__("fnstenv %0\n\tfldenv %0" : "=m"(s.fpu_env_in) : : "memory");
        s.fpu_env_in[0] = caller.x87_control;
        s.fpu_env_in[1] = caller.x87_status;
        s.fpu_env_in[2] = 0xFFFF;  // every register empty
    }
    unsigned char *const painted = s.stack_top - kPaintedBytes;
    std::memset(painted, kPaint, kPaintedBytes);

    checked_call_run(&s);
    // First, before other code may touch the vector registers: a kernel
    // that leaves upper YMM state in use slows every SSE instruction after it.
    const uint64_t in_use = has_xinuse() ? xgetbv(1) : 0;

    const uintptr_t top = reinterpret_cast<uintptr_t>(s.stack_top);
    const uintptr_t return_slot = top - kReturnSlotBelowTop;
    EXPECT_EQ(s.out_sp, top - kSpBelowTop) << "stack pointer not restored";
    for (int i = 0; i < CC_REGS; ++i)
        EXPECT_EQ(s.out_regs[i], s.in_regs[i]) << kRegNames[i] << " not preserved";
    EXPECT_EQ(s.out_flags & kFlagsDF, 0u) << "direction flag left set";
    EXPECT_EQ(s.fpu_env[2] & 0xFFFFu, 0xFFFFu) << "x87 stack not empty on return (tag word)";
    EXPECT_EQ(s.cw_after, s.cw_before) << "x87 control word changed";
    EXPECT_EQ(in_use & 4u, 0u) << "upper YMM state left in use";
    // Every implementation leaves the caller's MXCSR as it found it, flags
    // included (which the ABI would let compiled code raise).
#if defined(__x86_64__)
    const bool mxcsr_seen = true;
#else
    const bool mxcsr_seen = s.load & CC_LOAD_MXCSR;  // touched only on request
#endif
    if (mxcsr_seen) {
        EXPECT_EQ(s.mxcsr_after, s.mxcsr_before)
            << "MXCSR changed: 0x" << std::hex << s.mxcsr_after << ", 0x" << s.mxcsr_before
            << " before";
    }

    unsigned depth = 0;
    for (uintptr_t a = reinterpret_cast<uintptr_t>(painted); a < return_slot; ++a) {
        if (*reinterpret_cast<const unsigned char *>(a) != kPaint) {
            depth = static_cast<unsigned>(return_slot - a);
            break;
        }
    }
    if (saved_registers >= 0) {
        const unsigned want = walks ? unsigned(sizeof(void *)) * unsigned(saved_registers) : 0u;
        EXPECT_EQ(depth, want) << "bytes written below the return address; the kernel saves "
                               << saved_registers << " registers"
                               << (walks ? "" : ", none for an empty source");
    }
    return {depth, s.mxcsr_after, uint16_t(s.fpu_env[1])};
}

#else

CheckedCallResult checked_call(const CallerState &, gl_transform_points2_fn *fn,
                               gl_point_array *dst, const float *m, const gl_point_array *src,
                               int) {
    fn(dst, m, src);
    return {0, 0, 0};
}

#endif

CheckedCallResult checked_call(gl_transform_points2_fn *fn, gl_point_array *dst, const float *m,
                               const gl_point_array *src, int saved_registers) {
    // A caller's MXCSR with the inexact flag already raised, so that a kernel
    // that clears the caller's flags is seen as well as one that raises them.
    CallerState caller;
    caller.set_mxcsr = true;
    caller.mxcsr = 0x1F80u | 0x20u;
    return checked_call(caller, fn, dst, m, src, saved_registers);
}

CheckedCallResult checked_call(const Kernel &k, gl_point_array *dst, const float *m,
                               const gl_point_array *src) {
    return checked_call(k.impl, dst, m, src, k.saved_registers);
}
