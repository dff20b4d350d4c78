// Calls a kernel through an assembly trampoline that checks the calling
// convention: callee-saved registers, esp, the direction flag, an empty x87
// stack, an unchanged x87 control word, and exactly how deep the kernel
// wrote into a painted stack below its return address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transform/gl_transform.h"

#if defined(__i386__)
#include "checked_call_state.h"

extern "C" {
struct checked_call_state {
    gl_transform_points2_fn *fn;
    const void *args[3];
    unsigned char *stack_top;
    uint32_t in_regs[4];
    uint32_t out_regs[4];
    uint32_t out_esp;
    uint32_t out_eflags;
    uint16_t cw_before;
    uint16_t cw_after;
    uint32_t fpu_env[7];
    uint32_t saved_esp;
};
void checked_call_run(checked_call_state *state);
}

static_assert(offsetof(checked_call_state, fn) == CC_FN);
static_assert(offsetof(checked_call_state, args) == CC_ARGS);
static_assert(offsetof(checked_call_state, stack_top) == CC_STACK_TOP);
static_assert(offsetof(checked_call_state, in_regs) == CC_IN_REGS);
static_assert(offsetof(checked_call_state, out_regs) == CC_OUT_REGS);
static_assert(offsetof(checked_call_state, out_esp) == CC_OUT_ESP);
static_assert(offsetof(checked_call_state, out_eflags) == CC_OUT_EFLAGS);
static_assert(offsetof(checked_call_state, cw_before) == CC_CW_BEFORE);
static_assert(offsetof(checked_call_state, cw_after) == CC_CW_AFTER);
static_assert(offsetof(checked_call_state, fpu_env) == CC_FPU_ENV);
static_assert(offsetof(checked_call_state, saved_esp) == CC_SAVED_ESP);
static_assert(sizeof(checked_call_state) == CC_SIZE);
static_assert(CC_OUT_REGS - CC_IN_REGS == 16 && CC_EBP == 12, "four register slots");
#endif

struct CheckedCallResult {
    unsigned stack_bytes;  // written below the return address (0 off i386)
};

// How deep a kernel may write below its return address: exactly
// 4 * saved_registers when it has elements to walk and nothing for an empty
// source; a negative count (compiled code) is not checked.
constexpr int kUncheckedDepth = -1;

// Runs `fn(dst, m, src)`; every broken rule is a test failure. On i386 the
// kernel runs on a private painted stack; elsewhere it is called directly.
CheckedCallResult checked_call(gl_transform_points2_fn *fn, gl_point_array *dst, const float *m,
                               const gl_point_array *src, int saved_registers = kUncheckedDepth);

struct Kernel;
// The same, with the kernel's own saved-register count.
CheckedCallResult checked_call(const Kernel &k, gl_point_array *dst, const float *m,
                               const gl_point_array *src);
