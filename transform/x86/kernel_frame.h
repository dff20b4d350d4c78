/*
 * The calling frame shared by the seven point-transform kernels (i386, cdecl).
 *
 *   void kernel(gl_point_array *dst, const float *m, const gl_point_array *src);
 *
 * KERNEL_BEGIN reads the arguments, updates the destination header (flags |=
 * mask, count, components), returns at once for an empty source, saves the
 * registers the kernel uses and sets up the walk:
 *
 *   %esi  SRC_PTR     source element        advances by the source stride
 *   %edi  DST_PTR     destination element   advances by 16
 *   %edx  DST_END     end of destination    dst->elements + 16 * count, computed once
 *   %ecx  SRC_STRIDE  source stride
 *   %eax  MATRIX      m[0]                  loaded only when the kernel reads the matrix
 *   %ebx, %ebp        the kernel's own, saved when it names them
 *
 * Between KERNEL_BEGIN and LOOP_HEAD a kernel may load per-call values or
 * leave through LEAVE_IF. LOOP_TAIL steps both pointers and loops until the
 * destination reaches its end; KERNEL_END restores and returns. Labels are
 * made from the kernel's name, so one file may hold several kernels.
 *
 * Nothing but the saved registers is ever written to the stack, and the x87
 * control word is neither read nor changed.
 */
#ifndef GL_KERNEL_FRAME_H
#define GL_KERNEL_FRAME_H

#ifndef __ASSEMBLER__
#error "kernel_frame.h is for assembler sources only"
#endif
#ifndef __i386__
#error "the x87 kernels' frame is written for i386 (cdecl)"
#endif

#include "transform/gl_transform.h"

/* Arguments on the stack at entry, above the return address. */
#define ARG_DST 4
#define ARG_M   8
#define ARG_SRC 12

#define SRC_PTR     %esi
#define DST_PTR     %edi
#define DST_END     %edx
#define SRC_STRIDE  %ecx
#define MATRIX      %eax

/* x and y of the source element, float i of the destination element, m[i]. */
#define PX      0(SRC_PTR)
#define PY      4(SRC_PTR)
#define OUT(i)  (4 * (i))(DST_PTR)
#define M(i)    (4 * (i))(MATRIX)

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

/* Only the callee-saved registers outside the frame's own may be named. */
.macro CHECK_EXTRA r, rest:vararg
  .ifnb \r
    .ifnc \r, ebx
      .ifnc \r, ebp
        .error "KERNEL_BEGIN: extra registers are ebx and/or ebp"
      .endif
    .endif
    CHECK_EXTRA \rest
  .endif
.endm

/* components: 2, 3 or 4 (the mask is its low bits); uses_matrix: 0 or 1;
 * extra: ebx and/or ebp when the kernel uses them. */
.macro KERNEL_BEGIN name, components, uses_matrix, extra:vararg
  .if (\components < 2) || (\components > 4)
    .error "KERNEL_BEGIN: components must be 2, 3 or 4"
  .endif
  .if (\uses_matrix != 0) && (\uses_matrix != 1)
    .error "KERNEL_BEGIN: uses_matrix must be 0 or 1"
  .endif
    CHECK_EXTRA \extra
    .text
    .globl  \name
    .type   \name, @function
    .p2align 4
\name:
    .cfi_startproc
    .set frame_saved, 0
    movl    ARG_DST(%esp), %edx
    movl    ARG_SRC(%esp), %ecx
    movl    GL_POINT_ARRAY_COUNT(%ecx), %eax
    orl     $GL_COMPONENT_MASK(\components), GL_POINT_ARRAY_FLAGS(%edx)
    movl    %eax, GL_POINT_ARRAY_COUNT(%edx)
    movl    $\components, GL_POINT_ARRAY_COMPONENTS(%edx)
    testl   %eax, %eax
    jz      .L\name\()_empty
    SAVE_REGS esi, edi, \extra
    movl    GL_POINT_ARRAY_ELEMENTS(%edx), DST_PTR
    movl    GL_POINT_ARRAY_ELEMENTS(%ecx), SRC_PTR
    movl    GL_POINT_ARRAY_STRIDE(%ecx), SRC_STRIDE
    shll    $4, %eax
    leal    (DST_PTR,%eax), DST_END
  .if \uses_matrix
    movl    ARG_M + frame_saved(%esp), MATRIX
  .endif

    /* The rest of the frame, bound to this kernel's name and registers. */
  .macro LEAVE_IF cc
    j\cc    .L\name\()_done
  .endm
  .macro LOOP_HEAD
    .p2align LOOP_ALIGN
.L\name\()_loop:
  .endm
  .macro LOOP_TAIL
    addl    SRC_STRIDE, SRC_PTR
    addl    $GL_DEST_ELEMENT_BYTES, DST_PTR
    cmpl    DST_END, DST_PTR
    jne     .L\name\()_loop
  .endm
  .macro kernel_epilogue
.L\name\()_done:
    RESTORE_REGS esi, edi, \extra
    ret
.L\name\()_empty:                               /* nothing was saved */
    ret
    .cfi_endproc
    .size   \name, . - \name
  .endm
.endm

.macro KERNEL_END
    kernel_epilogue
    .purgem LEAVE_IF
    .purgem LOOP_HEAD
    .purgem LOOP_TAIL
    .purgem kernel_epilogue
    .section .note.GNU-stack, "", @progbits
.endm

#endif /* GL_KERNEL_FRAME_H */
