/*
 * void checked_call_run(struct checked_call_state *s)
 *
 * Switches to the painted stack at s->stack_top, loads the test's values into
 * ebx, esi, edi and ebp, calls s->fn(args[0], args[1], args[2]) and records
 * the registers, esp, eflags and the x87 state it left behind. The x87 unit is
 * then reset and given back its control word, so a faulty kernel cannot spoil
 * later tests.
 */
    .text
    .globl  checked_call_run
    .type   checked_call_run, @function
    .p2align 4
checked_call_run:
    .cfi_startproc
    pushl   %ebp
    .cfi_adjust_cfa_offset 4
    .cfi_rel_offset %ebp, 0
    pushl   %ebx
    .cfi_adjust_cfa_offset 4
    .cfi_rel_offset %ebx, 0
    pushl   %esi
    .cfi_adjust_cfa_offset 4
    .cfi_rel_offset %esi, 0
    pushl   %edi
    .cfi_adjust_cfa_offset 4
    .cfi_rel_offset %edi, 0
    movl    20(%esp), %eax
    call    1f
1:  popl    %ecx
    movl    %eax, current_state - 1b(%ecx)
    movl    %esp, 92(%eax)
    fnstcw  60(%eax)

    movl    16(%eax), %esp          /* painted stack: s, then the arguments */
    pushl   %eax
    pushl   12(%eax)
    pushl   8(%eax)
    pushl   4(%eax)
    movl    20(%eax), %ebx
    movl    24(%eax), %esi
    movl    28(%eax), %edi
    movl    32(%eax), %ebp
    call    *(%eax)

    call    2f                      /* rewrites the return-address slot only */
2:  popl    %eax
    movl    current_state - 2b(%eax), %eax
    movl    %ebx, 36(%eax)
    movl    %esi, 40(%eax)
    movl    %edi, 44(%eax)
    movl    %ebp, 48(%eax)
    movl    %esp, 52(%eax)
    fnstcw  62(%eax)
    fnstenv 64(%eax)
    fninit
    fldcw   60(%eax)
    movl    92(%eax), %esp
    pushfl
    popl    56(%eax)
    cld

    popl    %edi
    .cfi_adjust_cfa_offset -4
    .cfi_restore %edi
    popl    %esi
    .cfi_adjust_cfa_offset -4
    .cfi_restore %esi
    popl    %ebx
    .cfi_adjust_cfa_offset -4
    .cfi_restore %ebx
    popl    %ebp
    .cfi_adjust_cfa_offset -4
    .cfi_restore %ebp
    ret
    .cfi_endproc
    .size   checked_call_run, . - checked_call_run

    .local  current_state
    .comm   current_state, 4, 4

    .section .note.GNU-stack, "", @progbits
