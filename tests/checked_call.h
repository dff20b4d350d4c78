// Calls a kernel through an assembly trampoline that checks the calling
// convention: callee-saved registers, the stack pointer, the direction flag,
// an empty x87 stack, an unchanged x87 control word, an MXCSR left exactly
// as the kernel found it, flags included (by default from a caller's MXCSR
// with the inexact flag raised; from a caller's state that sets none, on
// x86-64 only), no upper YMM state left in use, and exactly how deep the
// kernel wrote into a painted stack below its return address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transform/gl_transform.h"

#if defined(__i386__) || defined(__x86_64__)
#define CHECKED_CALL_TRAMPOLINE 1
#include "checked_call_state.h"

extern "C" {
struct checked_call_state {
    gl_transform_points2_fn *fn;
    const void *args[3];
    unsigned char *stack_top;
    uintptr_t in_regs[CC_REGS];
    uintptr_t out_regs[CC_REGS];
    uintptr_t out_sp;
    uintptr_t out_flags;
    uint16_t cw_before;
    uint16_t cw_after;
    uint32_t mxcsr_before;
    uint32_t mxcsr_after;
    uint32_t fpu_env[7];
    uintptr_t saved_sp;
    uint32_t load;  // CC_LOAD_MXCSR | CC_LOAD_FPU_ENV
    uint32_t mxcsr_in;
    uint32_t mxcsr_saved;
    uint16_t cw_saved;
    uint16_t pad;
    uint32_t fpu_env_in[7];
};
void checked_call_run(checked_call_state *state);
}

static_assert(offsetof(checked_call_state, fn) == CC_FN);
static_assert(offsetof(checked_call_state, args) == CC_ARGS);
static_assert(offsetof(checked_call_state, stack_top) == CC_STACK_TOP);
static_assert(offsetof(checked_call_state, in_regs) == CC_IN_REGS);
static_assert(offsetof(checked_call_state, out_regs) == CC_OUT_REGS);
static_assert(offsetof(checked_call_state, out_sp) == CC_OUT_SP);
static_assert(offsetof(checked_call_state, out_flags) == CC_OUT_FLAGS);
static_assert(offsetof(checked_call_state, cw_before) == CC_CW_BEFORE);
static_assert(offsetof(checked_call_state, cw_after) == CC_CW_AFTER);
static_assert(offsetof(checked_call_state, mxcsr_before) == CC_MXCSR_BEFORE);
static_assert(offsetof(checked_call_state, mxcsr_after) == CC_MXCSR_AFTER);
#if defined(__i386__)
static_assert(CC_EBX == 0 && CC_ESI == 4 && CC_EDI == 8 && CC_EBP == 12, "four register slots");
#endif
static_assert(offsetof(checked_call_state, fpu_env) == CC_FPU_ENV);
static_assert(offsetof(checked_call_state, saved_sp) == CC_SAVED_SP);
static_assert(offsetof(checked_call_state, load) == CC_LOAD);
static_assert(offsetof(checked_call_state, mxcsr_in) == CC_MXCSR_IN);
static_assert(offsetof(checked_call_state, mxcsr_saved) == CC_MXCSR_SAVED);
static_assert(offsetof(checked_call_state, cw_saved) == CC_CW_SAVED);
static_assert(offsetof(checked_call_state, fpu_env_in) == CC_FPU_ENV_IN);
static_assert(sizeof(checked_call_state) == CC_SIZE);
#else
#define CHECKED_CALL_TRAMPOLINE 0
#endif

struct CheckedCallResult {
    unsigned stack_bytes;  // written below the return address (0 off x86)
    uint32_t mxcsr;        // as the kernel left it (x86-64; i386 with a caller's MXCSR)
    uint16_t x87_status;   // the x87 status word it left (x86)
};

// A caller's floating-point state and stack for one checked call: any MXCSR
// (flags, flush to zero, denormals are zero, rounding, masks), an x87 control
// word and status flags, and on i386 a stack misaligned by `stack_skew`
// bytes (the x86-64 ABI guarantees its callees an aligned stack).
struct CallerState {
    bool set_mxcsr = false;
    uint32_t mxcsr = 0x1F80;
    bool set_x87 = false;
    uint16_t x87_control = 0x037F;
    uint16_t x87_status = 0;  // exception flags (bits 0-5) of masked exceptions only
    unsigned stack_skew = 0;  // bytes below the 16-byte aligned top, 0-15
};

// How deep a kernel may write below its return address: exactly one word per
// saved register when it has elements to walk and nothing for an empty
// source; a negative count (compiled code) is not checked.
constexpr int kUncheckedDepth = -1;

// Runs `fn(dst, m, src)`; every broken rule is a test failure. On x86 the
// kernel runs on a private painted stack; elsewhere it is called directly.
CheckedCallResult checked_call(gl_transform_points2_fn *fn, gl_point_array *dst, const float *m,
                               const gl_point_array *src, int saved_registers = kUncheckedDepth);

struct Kernel;
// The same, with the kernel's own saved-register count.
CheckedCallResult checked_call(const Kernel &k, gl_point_array *dst, const float *m,
                               const gl_point_array *src);

// The same, from the given caller state.
CheckedCallResult checked_call(const CallerState &caller, gl_transform_points2_fn *fn,
                               gl_point_array *dst, const float *m, const gl_point_array *src,
                               int saved_registers = kUncheckedDepth);
