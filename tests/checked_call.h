// Calls a kernel through an assembly trampoline that checks the calling
// convention: callee-saved registers, esp, the direction flag, an empty x87
// stack, an unchanged x87 control word, and how deep the kernel wrote into a
// painted stack below its return address.
#pragma once

#include <cstdint>

#include "transform/gl_transform.h"

#if defined(__i386__)
extern "C" {
// Field offsets are fixed: the trampoline addresses them by number.
struct checked_call_state {
    gl_transform_points2_fn *fn;   // 0
    const void *args[3];           // 4: dst, m, src
    unsigned char *stack_top;      // 16: 16-byte aligned top of the painted stack
    uint32_t in_regs[4];           // 20: ebx, esi, edi, ebp handed to the kernel
    uint32_t out_regs[4];          // 36: the same registers after it returned
    uint32_t out_esp;              // 52
    uint32_t out_eflags;           // 56
    uint16_t cw_before;            // 60
    uint16_t cw_after;             // 62
    uint32_t fpu_env[7];           // 64: fnstenv image; tag word in fpu_env[2]
    uint32_t saved_esp;            // 92: the trampoline's own
};
void checked_call_run(checked_call_state *state);
}
#endif

struct CheckedCallResult {
    unsigned stack_bytes;  // written below the return address (0 off i386)
};

// Runs `fn(dst, m, src)`; every broken rule is a test failure. On i386 the
// kernel runs on a private painted stack; elsewhere it is called directly.
CheckedCallResult checked_call(gl_transform_points2_fn *fn, gl_point_array *dst, const float *m,
                               const gl_point_array *src);
