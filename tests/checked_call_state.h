/*
 * The record the checked-call trampoline reads and fills, for each x86 ABI.
 * The trampoline addresses it through these offsets; checked_call.h holds
 * them to the C++ layout.
 */
#ifndef CHECKED_CALL_STATE_H
#define CHECKED_CALL_STATE_H

#if defined(__i386__)

#define CC_REGS        4   /* ebx, esi, edi, ebp */
#define CC_FN          0   /* the kernel */
#define CC_ARGS        4   /* dst, m, src */
#define CC_STACK_TOP   16  /* 16-byte aligned top of the painted stack */
#define CC_IN_REGS     20  /* the callee-saved registers handed to the kernel */
#define CC_OUT_REGS    36  /* the same registers after it returned */
#define CC_OUT_SP      52
#define CC_OUT_FLAGS   56
#define CC_CW_BEFORE   60
#define CC_CW_AFTER    62
#define CC_MXCSR_BEFORE 64 /* handed to the kernel; recorded only with CC_LOAD_MXCSR */
#define CC_MXCSR_AFTER 68
#define CC_FPU_ENV     72  /* fnstenv image, 28 bytes; tag word at +8 */
#define CC_SAVED_SP    100 /* the trampoline's own */
#define CC_LOAD        104
#define CC_MXCSR_IN    108
#define CC_MXCSR_SAVED 112
#define CC_CW_SAVED    116
#define CC_FPU_ENV_IN  120
#define CC_SIZE        148

/* Register slots within CC_IN_REGS and CC_OUT_REGS. */
#define CC_EBX 0
#define CC_ESI 4
#define CC_EDI 8
#define CC_EBP 12

#elif defined(__x86_64__)

#define CC_REGS          6   /* rbx, rbp, r12, r13, r14, r15 */
#define CC_FN            0
#define CC_ARGS          8
#define CC_STACK_TOP     32
#define CC_IN_REGS       40
#define CC_OUT_REGS      88
#define CC_OUT_SP        136
#define CC_OUT_FLAGS     144
#define CC_CW_BEFORE     152
#define CC_CW_AFTER      154
#define CC_MXCSR_BEFORE  156
#define CC_MXCSR_AFTER   160
#define CC_FPU_ENV       164
#define CC_SAVED_SP      192
#define CC_LOAD          200
#define CC_MXCSR_IN      204
#define CC_MXCSR_SAVED   208
#define CC_CW_SAVED      212
#define CC_FPU_ENV_IN    216
#define CC_SIZE          248

#endif

/* CC_LOAD: which of the caller's states the trampoline sets before the call
 * (the MXCSR from CC_MXCSR_IN, the x87 environment from CC_FPU_ENV_IN) and
 * puts back after it. */
#define CC_LOAD_MXCSR   1
#define CC_LOAD_FPU_ENV 2

#endif
