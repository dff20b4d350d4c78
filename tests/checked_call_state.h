/*
 * The record the checked-call trampoline reads and fills (i386). The
 * trampoline addresses it through these offsets; checked_call.h holds them
 * to the C++ layout.
 */
#ifndef CHECKED_CALL_STATE_H
#define CHECKED_CALL_STATE_H

#define CC_FN          0   /* the kernel */
#define CC_ARGS        4   /* dst, m, src */
#define CC_STACK_TOP   16  /* 16-byte aligned top of the painted stack */
#define CC_IN_REGS     20  /* ebx, esi, edi, ebp handed to the kernel */
#define CC_OUT_REGS    36  /* the same registers after it returned */
#define CC_OUT_ESP     52
#define CC_OUT_EFLAGS  56
#define CC_CW_BEFORE   60
#define CC_CW_AFTER    62
#define CC_FPU_ENV     64  /* fnstenv image, 28 bytes; tag word at +8 */
#define CC_SAVED_ESP   92  /* the trampoline's own */
#define CC_LOAD        96  /* CC_LOAD_MXCSR | CC_LOAD_FPU_ENV: the caller's state to set */
#define CC_MXCSR_IN    100 /* the MXCSR handed to the kernel */
#define CC_MXCSR_OUT   104 /* the MXCSR it left */
#define CC_MXCSR_SAVED 108 /* the trampoline's own */
#define CC_CW_SAVED    112 /* the trampoline's own control word */
#define CC_FPU_ENV_IN  116 /* fldenv image handed to the kernel, 28 bytes */
#define CC_SIZE        144

#define CC_LOAD_MXCSR   1
#define CC_LOAD_FPU_ENV 2

/* Register slots within CC_IN_REGS and CC_OUT_REGS. */
#define CC_EBX 0
#define CC_ESI 4
#define CC_EDI 8
#define CC_EBP 12

#endif
