/*
 * void checked_call_run(struct checked_call_state *s)
 *
 * Switches to the painted stack at s->stack_top, loads the test's values into
 * ebx, esi, edi and ebp, calls s->fn(args[0], args[1], args[2]) and records
 * the registers, esp, eflags and the x87 state it left behind. On request it
 * first loads a caller's MXCSR and x87 environment (control word, status
 * flags) of the test's choosing, and records the MXCSR the kernel left. The
 * x87 unit is then reset and given back its control word, and the MXCSR put
 * back, so a faulty kernel cannot spoil later tests.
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
    SAVE_REGS ebp, ebx, esi, edi
    movl    4 + frame_saved(%esp), %eax
    call    1f
1:  popl    %ecx
    movl    %eax, current_state - 1b(%ecx)
    movl    %esp, CC_SAVED_ESP(%eax)
    fnstcw  CC_CW_SAVED(%eax)
    testl   $CC_LOAD_MXCSR, CC_LOAD(%eax)
    jz      3f
    stmxcsr CC_MXCSR_SAVED(%eax)
    ldmxcsr CC_MXCSR_IN(%eax)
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
    movl    %esp, CC_OUT_ESP(%eax)
    fnstcw  CC_CW_AFTER(%eax)
    fnstenv CC_FPU_ENV(%eax)
    testl   $CC_LOAD_MXCSR, CC_LOAD(%eax)
    jz      5f
    stmxcsr CC_MXCSR_OUT(%eax)
    ldmxcsr CC_MXCSR_SAVED(%eax)
5:  fninit
    fldcw   CC_CW_SAVED(%eax)
    movl    CC_SAVED_ESP(%eax), %esp
    pushfl
    popl    CC_OUT_EFLAGS(%eax)
    cld

    RESTORE_REGS ebp, ebx, esi, edi
    ret
    .cfi_endproc
    .size   checked_call_run, . - checked_call_run

    .local  current_state
    .comm   current_state, 4, 4

    .section .note.GNU-stack, "", @progbits
