/*
 * The calling frame shared by the point-transform kernels of every family
 * (points2, points3, points4: x, y; x, y, z; x, y, z, w), for both
 * x86 ABIs: i386 (cdecl, arguments on the stack) and x86-64 (System V,
 * arguments in rdi, rsi, rdx). A kernel body is written once on the names
 * below; this file alone knows which registers they are.
 *
 *   void kernel(gl_point_array *dst, const float *m, const gl_point_array *src);
 *
 * KERNEL_BEGIN reads the arguments, updates the destination header (flags |=
 * mask, count, components), returns at once for an empty source, saves the
 * callee-saved registers the kernel uses and sets up the walk:
 *
 *   name        i386    x86-64
 *   SRC_PTR     %esi    %rdx    source element        advances by the source stride
 *   DST_PTR     %edi    %rdi    destination element   advances by 16
 *   DST_END     %edx    %rax    end of destination    dst->elements + 16 * count, computed once
 *   SRC_STRIDE  %ecx    %rcx    source stride         sign-extended on x86-64
 *   MATRIX      %eax    %rsi    m[0]                  loaded only when the kernel reads the matrix
 *   OWN0, OWN1  %ebx    %r8d    the kernel's own 32-bit registers, `own` of them
 *               %ebp    %r9d
 *   SCRATCH     %eax    %esi    32 bits for a kernel that never reads the matrix:
 *                               the matrix register's low half
 *
 * On i386 only eax, ecx and edx may be used unsaved, so the frame saves esi
 * and edi and the kernel's own registers. On x86-64 every name is a register
 * the caller does not expect to be kept, so nothing is saved and nothing at
 * all is written to the stack. The count is unsigned 32-bit, so on x86-64 the
 * end is worked out in 64 bits, where 16 * count cannot overflow.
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

#include "transform/gl_transform.h"

#if defined(__i386__)

/* Arguments on the stack at entry, above the return address. */
#define ARG_DST 4
#define ARG_M   8
#define ARG_SRC 12

#define SRC_PTR     %esi
#define DST_PTR     %edi
#define DST_END     %edx
#define SRC_STRIDE  %ecx
#define MATRIX      %eax
#define OWN0        %ebx
#define OWN1        %ebp
#define SCRATCH     %eax

#define WORD_BYTES  4
#define PUSH        pushl
#define POP         popl

#elif defined(__x86_64__)

/* Arguments in registers. */
#define ARG_DST %rdi
#define ARG_M   %rsi
#define ARG_SRC %rdx

/* The records' registers are reused for the walk; m[0] stays where it came. */
#define SRC_PTR     %rdx
#define DST_PTR     %rdi
#define DST_END     %rax
#define SRC_STRIDE  %rcx
#define MATRIX      ARG_M
#define OWN0        %r8d
#define OWN1        %r9d
#define SCRATCH     %esi

#define WORD_BYTES  8
#define PUSH        pushq
#define POP         popq

#else
#error "the x87 kernels' frame is written for i386 (cdecl) and x86-64 (System V)"
#endif

/* x, y, z and w of the source element, float i of the destination element,
 * m[i]. A kernel reads z and w only when it declares them (KERNEL_BEGIN's
 * `source`); the steps that read them check. */
#define PX      0(SRC_PTR)
#define PY      4(SRC_PTR)
#define PZ      8(SRC_PTR)
#define PW      12(SRC_PTR)
#define OUT(i)  (4 * (i))(DST_PTR)
#define M(i)    (4 * (i))(MATRIX)

/* Loop heads sit on a 2^LOOP_ALIGN boundary (16 bytes at the least): at a
 * 64-byte line start no short loop straddles two lines. */
#ifndef LOOP_ALIGN
#define LOOP_ALIGN 6
#endif

/* The record offsets in gl_transform.h must be this ABI's. */
.if (GL_POINT_ARRAY_ELEMENTS != WORD_BYTES) || (GL_POINT_ARRAY_COUNT != 2 * WORD_BYTES)
  .error "kernel_frame.h: the record offsets are not this ABI's"
.endif

/* Pushes the named registers in order, for the unwinder too; frame_saved
 * counts the bytes. */
.macro SAVE_REGS r, rest:vararg
  .ifnb \r
    PUSH    %\r
    .cfi_adjust_cfa_offset WORD_BYTES
    .cfi_rel_offset %\r, 0
    .set frame_saved, frame_saved + WORD_BYTES
    SAVE_REGS \rest
  .endif
.endm

/* Pops in the reverse order of SAVE_REGS. */
.macro RESTORE_REGS r, rest:vararg
  .ifnb \r
    RESTORE_REGS \rest
    POP     %\r
    .cfi_adjust_cfa_offset -WORD_BYTES
    .cfi_restore %\r
  .endif
.endm

/* Stops the assembly when a kernel would read source float f (2 for z, 3
 * for w) that it did not declare. */
.macro frame_check_source f
  .if \f >= frame_source
    .error "a kernel reads z or w only when KERNEL_BEGIN's source declares it"
  .endif
.endm

/* Loads source float f (0 to 3) as a raw 32-bit pattern, for a copy. */
.macro SOURCE_WORD f, reg
    frame_check_source \f
    movl    (4 * (\f))(SRC_PTR), \reg
.endm

#if defined(__i386__)

/* Reads the arguments' records; the count goes to %eax. */
.macro frame_records
    movl    ARG_DST(%esp), %edx
    movl    ARG_SRC(%esp), %ecx
.endm
#define DST_REC %edx
#define SRC_REC %ecx

/* esi and edi, then ebx and ebp as the kernel's own; then the walk. */
.macro frame_walk
    SAVE_REGS esi, edi
  .if frame_own >= 1
    SAVE_REGS ebx
  .endif
  .if frame_own >= 2
    SAVE_REGS ebp
  .endif
    movl    GL_POINT_ARRAY_ELEMENTS(%edx), DST_PTR
    movl    GL_POINT_ARRAY_ELEMENTS(%ecx), SRC_PTR
    movl    GL_POINT_ARRAY_STRIDE(%ecx), SRC_STRIDE
    shll    $4, %eax
    leal    (DST_PTR,%eax), DST_END
  .if frame_uses_matrix
    movl    ARG_M + frame_saved(%esp), MATRIX
  .endif
.endm

.macro frame_return done, empty
\done:
  .if frame_own >= 2
    RESTORE_REGS ebp
  .endif
  .if frame_own >= 1
    RESTORE_REGS ebx
  .endif
    RESTORE_REGS esi, edi
    ret
\empty:                                         /* nothing was saved */
    ret
.endm

#else

.macro frame_records
.endm
#define DST_REC ARG_DST
#define SRC_REC ARG_SRC

/* The records' registers become the walk's; the matrix is in place. The
 * count was loaded with movl, which clears the upper half. */
.macro frame_walk
    movq    GL_POINT_ARRAY_ELEMENTS(ARG_DST), DST_PTR
    movslq  GL_POINT_ARRAY_STRIDE(ARG_SRC), SRC_STRIDE
    movq    GL_POINT_ARRAY_ELEMENTS(ARG_SRC), SRC_PTR
    shlq    $4, %rax
    leaq    (DST_PTR,%rax), DST_END
.endm

.macro frame_return done, empty
\done:
\empty:                                         /* nothing is ever saved */
    ret
.endm

#endif

/* components: 2, 3 or 4 (the mask is its low bits); uses_matrix: 0 or 1;
 * own: how many of OWN0 and OWN1 the kernel uses (0, 1 or 2); source: the
 * leading floats of each source element it reads (2: x, y; 3: and z; 4: and
 * w), never more than it writes. */
.macro KERNEL_BEGIN name, components, uses_matrix, own=0, source=2
  .if (\components < 2) || (\components > 4)
    .error "KERNEL_BEGIN: components must be 2, 3 or 4"
  .endif
  .if (\source < 2) || (\source > \components)
    .error "KERNEL_BEGIN: a kernel reads 2, 3 or 4 source floats, and no more than it writes"
  .endif
  .if (\uses_matrix != 0) && (\uses_matrix != 1)
    .error "KERNEL_BEGIN: uses_matrix must be 0 or 1"
  .endif
  .if (\own < 0) || (\own > 2)
    .error "KERNEL_BEGIN: a kernel has at most two registers of its own, OWN0 and OWN1"
  .endif
    .text
    .globl  \name
    .type   \name, @function
    .p2align 4
\name:
    .cfi_startproc
    .set frame_saved, 0
    .set frame_own, \own
    .set frame_uses_matrix, \uses_matrix
    .set frame_source, \source
    frame_records
    movl    GL_POINT_ARRAY_COUNT(SRC_REC), %eax
    orl     $GL_COMPONENT_MASK(\components), GL_POINT_ARRAY_FLAGS(DST_REC)
    movl    %eax, GL_POINT_ARRAY_COUNT(DST_REC)
    movl    $\components, GL_POINT_ARRAY_COMPONENTS(DST_REC)
    testl   %eax, %eax
    jz      .L\name\()_empty
    frame_walk

    /* The rest of the frame, bound to this kernel's name and registers. */
  .macro LEAVE_IF cc
    j\cc    .L\name\()_done
  .endm
  .macro LOOP_HEAD
    .p2align LOOP_ALIGN
.L\name\()_loop:
  .endm
  .macro LOOP_TAIL
    add     SRC_STRIDE, SRC_PTR
    add     $GL_DEST_ELEMENT_BYTES, DST_PTR
    cmp     DST_END, DST_PTR
    jne     .L\name\()_loop
  .endm
  .macro kernel_epilogue
    frame_return .L\name\()_done, .L\name\()_empty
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
