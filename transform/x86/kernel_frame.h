/*
 * The calling frame shared by the seven point-transform kernels (i386, cdecl).
 *
 *   void kernel(gl_point_array *dst, const float *m, const gl_point_array *src);
 *
 * KERNEL_BEGIN reads the arguments, updates the destination header (flags |=
 * mask, count, components), returns at once for an empty source, saves the
 * registers the kernel uses and sets up the walk:
 *
 *   %esi  source element        advances by the source stride
 *   %edi  destination element   advances by 16
 *   %edx  end of destination    dst->elements + 16 * count, computed once
 *   %ecx  source stride
 *   %eax  matrix (m[0])         loaded only when the kernel reads the matrix
 *   %ebx, %ebp                  the kernel's own, saved when it names them
 *
 * Between KERNEL_BEGIN and LOOP_HEAD a kernel may load per-call values or
 * leave through KERNEL_DONE. LOOP_TAIL steps both pointers and loops until
 * the destination reaches its end; KERNEL_END restores and returns.
 *
 * Nothing but the saved registers is ever written to the stack, and the x87
 * control word is neither read nor changed.
 */
#ifndef GL_KERNEL_FRAME_H
#define GL_KERNEL_FRAME_H

#include "transform/gl_transform.h"

#define SRC     %esi
#define DST     %edi
#define END     %edx
#define STRIDE  %ecx
#define MAT     %eax

/* x and y of the source element, float i of the destination element, m[i]. */
#define X       0(SRC)
#define Y       4(SRC)
#define OUT(i)  (4 * (i))(DST)
#define M(i)    (4 * (i))(MAT)

#define KERNEL_DONE .Lkernel_done

/* Loop heads sit on a 2^LOOP_ALIGN boundary (16 bytes at the least): at a
 * 64-byte line start no short loop straddles two lines. */
#ifndef LOOP_ALIGN
#define LOOP_ALIGN 6
#endif

.macro SAVE_REGS r, rest:vararg
  .ifnb \r
    pushl %\r
    .cfi_adjust_cfa_offset 4
    .cfi_rel_offset %\r, 0
    .set frame_saved, frame_saved + 4
    SAVE_REGS \rest
  .endif
.endm

/* Pops in the reverse order of SAVE_REGS. */
.macro RESTORE_REGS r, rest:vararg
  .ifnb \r
    RESTORE_REGS \rest
    popl %\r
    .cfi_adjust_cfa_offset -4
    .cfi_restore %\r
  .endif
.endm

/* components: 2, 3 or 4 (the mask is its low bits); uses_matrix: 0 or 1;
 * extra: ebx and/or ebp when the kernel uses them. */
.macro KERNEL_BEGIN name, components, uses_matrix, extra:vararg
    .text
    .globl  \name
    .type   \name, @function
    .p2align 4
\name:
    .cfi_startproc
    .set frame_saved, 0
    movl    4(%esp), %edx                       /* dst record */
    movl    12(%esp), %ecx                      /* src record */
    movl    GL_POINT_ARRAY_COUNT(%ecx), %eax
    orl     $((1 << \components) - 1), GL_POINT_ARRAY_FLAGS(%edx)
    movl    %eax, GL_POINT_ARRAY_COUNT(%edx)
    movl    $\components, GL_POINT_ARRAY_COMPONENTS(%edx)
    testl   %eax, %eax
    jz      .Lkernel_empty
    SAVE_REGS esi, edi, \extra
    movl    GL_POINT_ARRAY_ELEMENTS(%edx), DST
    movl    GL_POINT_ARRAY_ELEMENTS(%ecx), SRC
    movl    GL_POINT_ARRAY_STRIDE(%ecx), STRIDE
    shll    $4, %eax
    leal    (DST,%eax), END
  .if \uses_matrix
    movl    8 + frame_saved(%esp), MAT
  .endif
    /* The epilogue KERNEL_END expands: the same registers, the same name. */
  .macro kernel_epilogue
KERNEL_DONE:
    RESTORE_REGS esi, edi, \extra
    ret
.Lkernel_empty:                                 /* nothing was saved */
    ret
    .cfi_endproc
    .size   \name, . - \name
  .endm
.endm

.macro LOOP_HEAD
    .p2align LOOP_ALIGN
.Lkernel_loop:
.endm

.macro LOOP_TAIL
    addl    STRIDE, SRC
    addl    $GL_DEST_ELEMENT_BYTES, DST
    cmpl    END, DST
    jne     .Lkernel_loop
.endm

.macro KERNEL_END
    kernel_epilogue
    .section .note.GNU-stack, "", @progbits
.endm

#endif /* GL_KERNEL_FRAME_H */
