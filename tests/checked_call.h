// Calls a kernel through an assembly trampoline that checks the calling
// convention and the state a caller gets back: callee-saved registers, the
// stack pointer, the direction flag, an empty x87 stack (the tag word), an
// unchanged x87 control word, the MXCSR (its control bits, and for the
// kernels that promise it its status flags too), no upper YMM state left in
// use, and exactly how deep the kernel wrote into a painted stack below its
// return address.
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
static_assert(sizeof(checked_call_state) == CC_SIZE);
#else
#define CHECKED_CALL_TRAMPOLINE 0
#endif

struct CheckedCallResult {
    unsigned stack_bytes;  // written below the return address (0 off x86)
};

// How deep a kernel may write below its return address: exactly one word per
// saved register when it has elements to walk and nothing for an empty
// source; a negative count (compiled code) is not checked.
constexpr int kUncheckedDepth = -1;

// A caller's MXCSR with the inexact flag already raised: a kernel that keeps
// the MXCSR must give it back with that flag, and with nothing else.
constexpr uint32_t kCallerMxcsr = 0x1F80u | 0x20u;

// What a call is held to besides the calling convention.
struct CallRules {
    int saved_registers = kUncheckedDepth;
    // The MXCSR comes back whole, status flags included; otherwise only its
    // control bits are held (compiled code may raise flags).
    bool keeps_mxcsr = false;
    uint32_t caller_mxcsr = kCallerMxcsr;  // the MXCSR the kernel is called with
};

// Runs `fn(dst, m, src)`; every broken rule is a test failure. On x86 the
// kernel runs on a private painted stack; elsewhere it is called directly.
CheckedCallResult checked_call(gl_transform_points2_fn *fn, gl_point_array *dst, const float *m,
                               const gl_point_array *src, const CallRules &rules = {});

struct Kernel;
// The same, under the kernel's own rules (saved registers, MXCSR).
CheckedCallResult checked_call(const Kernel &k, gl_point_array *dst, const float *m,
                               const gl_point_array *src);
