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

#endif /* GL_X87_STEPS_H */
