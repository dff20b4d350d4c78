/*
 * The x87 steps the arithmetic kernels are made of. x and y are read from
 * the source element afresh for every product and matrix elements are
 * memory operands, so nothing is held across elements.
 */
#ifndef GL_X87_STEPS_H
#define GL_X87_STEPS_H

#ifndef __ASSEMBLER__
#error "x87_steps.h is for assembler sources only"
#endif

#include "kernel_frame.h"

/* Pushes x * m[i]. */
.macro XM i
    flds    PX
    fmuls   M(\i)
.endm

/* Pushes y * m[i]. */
.macro YM i
    flds    PY
    fmuls   M(\i)
.endm

/* Pops the two products on top, y * m[4 + i] and x * m[i], and stores
 * their sum plus m[12 + i], rounded once, as float i. */
.macro ROW_STORE i
    faddp
    fadds   M(12 + \i)
    fstps   OUT(\i)
.endm

/* Pops x * m[j] + m[12 + i] into float i: the one-product rows of the
 * kernels without rotation (j = 0 for x, j = 5 for y). */
.macro SCALED_STORE i
    fadds   M(12 + \i)
    fstps   OUT(\i)
.endm

/*
 * The steps of the points3 and points4 kernels. Each of their rows starts as
 * the pair sum x * m[i] + y * m[4 + i]; the z term and the translation's
 * term are then added to it where it lies on the stack, so that every
 * source float is read before the first store and a transform in place
 * reads nothing it has overwritten.
 */

/* Pushes z * m[i], w * m[i]. */
.macro ZM i
    frame_check_source 2
    flds    PZ
    fmuls   M(\i)
.endm

.macro WM i
    frame_check_source 3
    flds    PW
    fmuls   M(\i)
.endm

/* st(k) += st(0), popped: the x87 names only literal registers. */
.macro FADDP_TO k
  .if \k == 1
    faddp   %st, %st(1)
  .elseif \k == 2
    faddp   %st, %st(2)
  .elseif \k == 3
    faddp   %st, %st(3)
  .elseif \k == 4
    faddp   %st, %st(4)
  .else
    .error "FADDP_TO: a row sum lies at most four places down"
  .endif
.endm

/* Pushes row i's pair sum x * m[i] + y * m[4 + i]. */
.macro PAIR i
    XM      \i
    YM      (4 + \i)
    faddp
.endm

/* With rows top..0 on the stack (row top on top), adds z * m[8 + i] to each
 * row i in `rows`, highest first. */
.macro ADD_Z top, rows:vararg
  .irp i, \rows
    ZM      (8 + \i)
    FADDP_TO (\top + 1 - \i)
  .endr
.endm

/* Adds row i's translation term to the sum on top: m[12 + i] for a points3
 * element, whose w is 1, and w * m[12 + i] for points4. */
.macro ADD_T i
  .if frame_source == 4
    WM      (12 + \i)
    faddp
  .else
    fadds   M(12 + \i)
  .endif
.endm

/* Source floats first..3 that the kernel reads but does not compute, copied
 * as raw patterns through OWN0 and OWN1: LOAD_COPIES before the element's
 * first store, STORE_COPIES after. A kernel copying them has
 * frame_source - first registers of its own. */
.macro LOAD_COPIES first
  .if \first < frame_source
    SOURCE_WORD \first, OWN0
  .endif
  .if \first + 1 < frame_source
    SOURCE_WORD (\first + 1), OWN1
  .endif
.endm

.macro STORE_COPIES first
  .if \first < frame_source
    movl    OWN0, OUT(\first)
  .endif
  .if \first + 1 < frame_source
    movl    OWN1, OUT(\first + 1)
  .endif
.endm

/* With rows top..0 on the stack, adds each row's translation term and stores
 * the rows, rounded once: m[12 + i] for a points3 element, whose w is 1, and
 * w * m[12 + i] for points4. */
.macro TRANSLATE_STORE top, rows:vararg
  .if frame_source == 4
    .irp i, \rows
    WM      (12 + \i)
    FADDP_TO (\top + 1 - \i)
    .endr
    .irp i, \rows
    fstps   OUT(\i)
    .endr
  .else
    .irp i, \rows
    SCALED_STORE \i
    .endr
  .endif
.endm

#endif /* GL_X87_STEPS_H */
