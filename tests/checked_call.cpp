#include "checked_call.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "support.h"

#if defined(__i386__)
namespace {

constexpr size_t kStackBytes = 8192;
constexpr unsigned char kPaint = 0xA5;
constexpr uint32_t kEflagsDF = 1u << 10;
constexpr const char *kRegNames[4] = {"ebx", "esi", "edi", "ebp"};

alignas(16) unsigned char g_stack[kStackBytes];

// A random register value none of whose bytes is the paint, so that a saved
// copy of it on the stack is always seen in full.
uint32_t unpainted(std::mt19937 &rng) {
    for (;;) {
        const uint32_t v = rng();
        bool ok = true;
        for (int b = 0; b < 4; ++b) ok = ok && ((v >> (8 * b)) & 0xFF) != kPaint;
        if (ok) return v;
    }
}

} // namespace

CheckedCallResult checked_call(gl_transform_points2_fn *fn, gl_point_array *dst, const float *m,
                               const gl_point_array *src, int saved_registers) {
    return checked_call(CallerState{}, fn, dst, m, src, saved_registers);
}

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
    s.stack_top = g_stack + kStackBytes - (caller.stack_skew & 15u);
    for (uint32_t &r : s.in_regs) r = unpainted(rng);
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
    std::memset(g_stack, kPaint, kStackBytes);

    checked_call_run(&s);

    // The trampoline pushed four words (s and three arguments) and the call
    // its return address; the caller pops the arguments.
    const uintptr_t top = reinterpret_cast<uintptr_t>(s.stack_top);
    const uintptr_t return_slot = top - 20;
    EXPECT_EQ(s.out_esp, top - 16) << "esp not restored";
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(s.out_regs[i], s.in_regs[i]) << kRegNames[i] << " not preserved";
    EXPECT_EQ(s.out_eflags & kEflagsDF, 0u) << "direction flag left set";
    EXPECT_EQ(s.fpu_env[2] & 0xFFFFu, 0xFFFFu) << "x87 stack not empty on return (tag word)";
    EXPECT_EQ(s.cw_after, s.cw_before) << "x87 control word changed";

    unsigned depth = 0;
    for (uintptr_t a = reinterpret_cast<uintptr_t>(g_stack); a < return_slot; ++a) {
        if (*reinterpret_cast<const unsigned char *>(a) != kPaint) {
            depth = static_cast<unsigned>(return_slot - a);
            break;
        }
    }
    if (saved_registers >= 0) {
        const unsigned want = walks ? 4u * unsigned(saved_registers) : 0u;
        EXPECT_EQ(depth, want) << "bytes written below the return address; the kernel saves "
                               << saved_registers << " registers"
                               << (walks ? "" : ", none for an empty source");
    }
    return {depth, s.mxcsr_out, uint16_t(s.fpu_env[1])};
}

#else

CheckedCallResult checked_call(gl_transform_points2_fn *fn, gl_point_array *dst, const float *m,
                               const gl_point_array *src, int) {
    fn(dst, m, src);
    return {0, 0, 0};
}

#if defined(__x86_64__)
// No trampoline here yet: the state is set just before the call and read
// just after it, with nothing compiled in between but the call.
CheckedCallResult checked_call(const CallerState &caller, gl_transform_points2_fn *fn,
                               gl_point_array *dst, const float *m, const gl_point_array *src,
                               int) {
    uint32_t saved_mxcsr, out_mxcsr = 0;
    uint32_t env[7], out_env[7];
    __asm__ __volatile__("stmxcsr %0\n\tfnstenv %1" : "=m"(saved_mxcsr), "=m"(env));
    const uint16_t saved_cw = uint16_t(env[0]);
    if (caller.set_x87) {
        env[0] = caller.x87_control;
        env[1] = caller.x87_status;
        env[2] = 0xFFFF;
    }
    __asm__ __volatile__("fldenv %0" : : "m"(env) : "memory");  // fnstenv masked everything
    if (caller.set_mxcsr) __asm__ __volatile__("ldmxcsr %0" : : "m"(caller.mxcsr) : "memory");
    fn(dst, m, src);
    __asm__ __volatile__("stmxcsr %0\n\tfnstenv %1\n\tfninit\n\tfldcw %2\n\tldmxcsr %3"
                         : "=m"(out_mxcsr), "=m"(out_env)
                         : "m"(saved_cw), "m"(saved_mxcsr)
                         : "memory");
    return {0, out_mxcsr, uint16_t(out_env[1])};
}
#endif

#endif

CheckedCallResult checked_call(const Kernel &k, gl_point_array *dst, const float *m,
                               const gl_point_array *src) {
    return checked_call(k.impl, dst, m, src, k.saved_registers);
}
