/*
 * void checked_call_run(struct checked_call_state *s)
 *
 * Switches to the painted stack at s->stack_top, loads the test's values into
 * the callee-saved registers, calls s->fn(args[0], args[1], args[2]) and
 * records those registers, the stack pointer, the flags and the x87 state
 * (and on x86-64 the MXCSR) it left behind. On request it first gives the
 * kernel a caller's MXCSR and x87 environment (control word, status flags)
 * of the test's choosing; on i386 the MXCSR is touched only then, so that the
 * suite runs on a processor without SSE. Afterwards the x87 unit is reset to
 * the trampoline's own control word and the MXCSR put back, so a faulty
 * kernel cannot spoil later tests.
 */
#include "checked_call_state.h"
#include "transform/x86/kernel_frame.h"

    .text
    .globl  checked_call_run
    .type   checked_call_run, @function
    .p2align 4
checked_call_run:
    .cfi_startproc
    .set frame_saved, 0
#if defined(__i386__)
    SAVE_REGS ebp, ebx, esi, edi
    movl    4 + frame_saved(%esp), %eax
    call    1f
1:  popl    %ecx
    movl    %eax, current_state - 1b(%ecx)
    movl    %esp, CC_SAVED_SP(%eax)
    fnstcw  CC_CW_SAVED(%eax)
    testl   $CC_LOAD_MXCSR, CC_LOAD(%eax)
    jz      3f
    stmxcsr CC_MXCSR_SAVED(%eax)
    ldmxcsr CC_MXCSR_IN(%eax)
    stmxcsr CC_MXCSR_BEFORE(%eax)
3:  testl   $CC_LOAD_FPU_ENV, CC_LOAD(%eax)
    jz      4f
    fldenv  CC_FPU_ENV_IN(%eax)
4:  fnstcw  CC_CW_BEFORE(%eax)

    movl    CC_STACK_TOP(%eax), %esp    /* painted stack: s, then the arguments */
    pushl   %eax
    pushl   CC_ARGS + 8(%eax)
    pushl   CC_ARGS + 4(%eax)
    pushl   CC_ARGS(%eax)
    movl    CC_IN_REGS + CC_EBX(%eax), %ebx
    movl    CC_IN_REGS + CC_ESI(%eax), %esi
    movl    CC_IN_REGS + CC_EDI(%eax), %edi
    movl    CC_IN_REGS + CC_EBP(%eax), %ebp
    call    *CC_FN(%eax)

    call    2f                          /* rewrites the return-address slot only */
2:  popl    %eax
    movl    current_state - 2b(%eax), %eax
    movl    %ebx, CC_OUT_REGS + CC_EBX(%eax)
    movl    %esi, CC_OUT_REGS + CC_ESI(%eax)
    movl    %edi, CC_OUT_REGS + CC_EDI(%eax)
    movl    %ebp, CC_OUT_REGS + CC_EBP(%eax)
    movl    %esp, CC_OUT_SP(%eax)
    fnstcw  CC_CW_AFTER(%eax)
    fnstenv CC_FPU_ENV(%eax)
    testl   $CC_LOAD_MXCSR, CC_LOAD(%eax)
    jz      5f
    stmxcsr CC_MXCSR_AFTER(%eax)
    ldmxcsr CC_MXCSR_SAVED(%eax)
5:  fninit
    fldcw   CC_CW_SAVED(%eax)
    movl    CC_SAVED_SP(%eax), %esp
    pushfl
    popl    CC_OUT_FLAGS(%eax)
    cld

    RESTORE_REGS ebp, ebx, esi, edi
    ret
#else
    SAVE_REGS rbp, rbx, r12, r13, r14, r15
    movq    %rdi, current_state(%rip)
    movq    %rsp, CC_SAVED_SP(%rdi)
    fnstcw  CC_CW_SAVED(%rdi)
    stmxcsr CC_MXCSR_SAVED(%rdi)
    testl   $CC_LOAD_MXCSR, CC_LOAD(%rdi)
    jz      3f
    ldmxcsr CC_MXCSR_IN(%rdi)
3:  testl   $CC_LOAD_FPU_ENV, CC_LOAD(%rdi)
    jz      4f
    fldenv  CC_FPU_ENV_IN(%rdi)
4:  fnstcw  CC_CW_BEFORE(%rdi)
    stmxcsr CC_MXCSR_BEFORE(%rdi)

    /* The painted stack's top is 16-byte aligned, so the call leaves the
     * kernel's rsp at 8 mod 16, as the ABI has it; nothing else is pushed. */
    movq    %rdi, %rax
    movq    CC_STACK_TOP(%rax), %rsp
    movq    CC_IN_REGS(%rax), %rbx
    movq    CC_IN_REGS + 8(%rax), %rbp
    movq    CC_IN_REGS + 16(%rax), %r12
    movq    CC_IN_REGS + 24(%rax), %r13
    movq    CC_IN_REGS + 32(%rax), %r14
    movq    CC_IN_REGS + 40(%rax), %r15
    movq    CC_ARGS(%rax), %rdi
    movq    CC_ARGS + 8(%rax), %rsi
    movq    CC_ARGS + 16(%rax), %rdx
    /* The other argument and scratch registers hold junk: a kernel must
     * not count on them. */
    movabsq $0x5A5A00FF5A5A00FF, %rcx
    movq    %rcx, %r8
    movq    %rcx, %r9
    movq    %rcx, %r10
    movq    %rcx, %r11
    call    *CC_FN(%rax)

    movq    current_state(%rip), %rax
    movq    %rbx, CC_OUT_REGS(%rax)
    movq    %rbp, CC_OUT_REGS + 8(%rax)
    movq    %r12, CC_OUT_REGS + 16(%rax)
    movq    %r13, CC_OUT_REGS + 24(%rax)
    movq    %r14, CC_OUT_REGS + 32(%rax)
    movq    %r15, CC_OUT_REGS + 40(%rax)
    movq    %rsp, CC_OUT_SP(%rax)
    fnstcw  CC_CW_AFTER(%rax)
    stmxcsr CC_MXCSR_AFTER(%rax)
    fnstenv CC_FPU_ENV(%rax)
    fninit
    fldcw   CC_CW_SAVED(%rax)
    ldmxcsr CC_MXCSR_SAVED(%rax)
    movq    CC_SAVED_SP(%rax), %rsp
    pushfq
    popq    CC_OUT_FLAGS(%rax)
    cld

    RESTORE_REGS rbp, rbx, r12, r13, r14, r15
    ret
#endif
    .cfi_endproc
    .size   checked_call_run, . - checked_call_run

    .local  current_state
    .comm   current_state, WORD_BYTES, WORD_BYTES

    .section .note.GNU-stack, "", @progbits
