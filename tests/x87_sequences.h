// The kernels' x87 instruction sequences as inline assembly, run under a
// control word of the test's choosing (i386 and x86-64): the real unit's
// answers for one row, to hold the model and the portable code to. Floats
// go in and out as bit patterns through memory operands.
#pragma once

#include <cstdint>
#include <cstring>

#include "transform/gl_x87.h"

#if GL_X87_AVAILABLE
#define X87_SEQUENCES 1

namespace x87seq {

// Steps the sequences below share: the points3 and points4 rows' control
// word, pair sum and z term, each copied out; and after any row's last term,
// the result copied out, stored, and the control word restored.
#define X87SEQ_PAIR_AND_Z                                                                        \
    "fnstcw %[saved]\n\tfldcw  %[cw]\n\t"                                                       \
    "flds   %[x]\n\tfmuls  %[a]\n\tflds   %[y]\n\tfmuls  %[b]\n\tfaddp\n\t"                  \
    "fld    %%st(0)\n\tfstpt  %[pair]\n\t"                                                      \
    "flds   %[z]\n\tfmuls  %[c]\n\tfaddp\n\t"                                                 \
    "fld    %%st(0)\n\tfstpt  %[wz]\n\t"
#define X87SEQ_LAST_STORE                                                                        \
    "fld    %%st(0)\n\tfstpt  %[r]\n\tfstps  %[out]\n\tfnclex\n\tfldcw  %[saved]\n\t"


// One stack register as fstpt stores it: significand, then sign and
// exponent.
struct Extended {
    unsigned char bytes[10];
    bool operator==(const Extended &o) const { return std::memcmp(bytes, o.bytes, 10) == 0; }
    bool operator!=(const Extended &o) const { return !(*this == o); }
};

// Every stack value of a full row, (x * a + y * b) + t, in the kernels'
// order: x loaded and multiplied by a, y loaded and multiplied by b, faddp
// (st1 = x * a, st0 = y * b), fadds t, fstps. Each value is copied out with
// fld st(0); fstpt, which changes nothing on the stack. xab and sb are
// products beyond the kernels' steps, (x * a) * b and (x * a + y * b) * b,
// so that products of wide stack values (48 and 64 bits) are compared too.
struct RowTrace {
    Extended x, xa, xab, yb, s, sb, r;
    uint32_t out;
};

// noinline: the ABI hands a function an empty x87 stack, so the three
// registers these sequences use are free.
__attribute__((noinline)) inline void row_trace(uint32_t x, uint32_t a, uint32_t y, uint32_t b,
                                                uint32_t t, uint16_t cw, RowTrace *tr) {
    uint16_t saved;
    __asm__ volatile(
        "fnstcw %[saved]\n\t"
        "fldcw  %[cw]\n\t"
        "flds   %[x]\n\t"
        "fld    %%st(0)\n\t"
        "fstpt  %[ix]\n\t"
        "fmuls  %[a]\n\t"
        "fld    %%st(0)\n\t"
        "fstpt  %[xa]\n\t"
        "fld    %%st(0)\n\t"
        "fmuls  %[b]\n\t"
        "fstpt  %[xab]\n\t"
        "flds   %[y]\n\t"
        "fmuls  %[b]\n\t"
        "fld    %%st(0)\n\t"
        "fstpt  %[yb]\n\t"
        "faddp\n\t"
        "fld    %%st(0)\n\t"
        "fstpt  %[s]\n\t"
        "fld    %%st(0)\n\t"
        "fmuls  %[b]\n\t"
        "fstpt  %[sb]\n\t"
        "fadds  %[t]\n\t"
        X87SEQ_LAST_STORE
        : [ix] "=m"(tr->x.bytes), [xa] "=m"(tr->xa.bytes), [xab] "=m"(tr->xab.bytes),
          [yb] "=m"(tr->yb.bytes), [s] "=m"(tr->s.bytes), [sb] "=m"(tr->sb.bytes),
          [r] "=m"(tr->r.bytes), [out] "=m"(tr->out), [saved] "=m"(saved)
        : [x] "m"(x), [a] "m"(a), [y] "m"(y), [b] "m"(b), [t] "m"(t), [cw] "m"(cw)
        : "st", "st(1)", "st(2)");
}

// flds x; fmuls a; flds y; fmuls b; faddp; fadds t; fstps: a row of the
// general, 3d and 2d kernels.
__attribute__((noinline)) inline uint32_t row(uint32_t x, uint32_t a, uint32_t y, uint32_t b,
                                              uint32_t t, uint16_t cw) {
    uint16_t saved;
    uint32_t out;
    __asm__ volatile(
        "fnstcw %[saved]\n\t"
        "fldcw  %[cw]\n\t"
        "flds   %[x]\n\t"
        "fmuls  %[a]\n\t"
        "flds   %[y]\n\t"
        "fmuls  %[b]\n\t"
        "faddp\n\t"
        "fadds  %[t]\n\t"
        "fstps  %[out]\n\t"
        "fnclex\n\t"
        "fldcw  %[saved]\n\t"
        : [out] "=m"(out), [saved] "=m"(saved)
        : [x] "m"(x), [a] "m"(a), [y] "m"(y), [b] "m"(b), [t] "m"(t), [cw] "m"(cw)
        : "st", "st(1)");
    return out;
}

// flds x; fmuls a; fadds t; fstps: a row of the kernels without rotation.
__attribute__((noinline)) inline uint32_t scaled(uint32_t x, uint32_t a, uint32_t t,
                                                 uint16_t cw) {
    uint16_t saved;
    uint32_t out;
    __asm__ volatile(
        "fnstcw %[saved]\n\t"
        "fldcw  %[cw]\n\t"
        "flds   %[x]\n\t"
        "fmuls  %[a]\n\t"
        "fadds  %[t]\n\t"
        "fstps  %[out]\n\t"
        "fnclex\n\t"
        "fldcw  %[saved]\n\t"
        : [out] "=m"(out), [saved] "=m"(saved)
        : [x] "m"(x), [a] "m"(a), [t] "m"(t), [cw] "m"(cw)
        : "st");
    return out;
}

// flds x; fmuls a; fstps: a product of the perspective kernel.
__attribute__((noinline)) inline uint32_t product(uint32_t x, uint32_t a, uint16_t cw) {
    uint16_t saved;
    uint32_t out;
    __asm__ volatile(
        "fnstcw %[saved]\n\t"
        "fldcw  %[cw]\n\t"
        "flds   %[x]\n\t"
        "fmuls  %[a]\n\t"
        "fstps  %[out]\n\t"
        "fnclex\n\t"
        "fldcw  %[saved]\n\t"
        : [out] "=m"(out), [saved] "=m"(saved)
        : [x] "m"(x), [a] "m"(a), [cw] "m"(cw)
        : "st");
    return out;
}

// The rows of the points3 and points4 kernels, each stack value after the
// pair sum copied out: flds x; fmuls a; flds y; fmuls b; faddp; flds z;
// fmuls c; faddp; then fadds d (points3) or flds w; fmuls d; faddp
// (points4); fstps.
struct Row4Trace {
    Extended pair, with_z, r;
    uint32_t out;
};

__attribute__((noinline)) inline void row3_trace(const uint32_t *in, uint16_t cw, Row4Trace *tr) {
    uint16_t saved;
    __asm__ volatile(
        X87SEQ_PAIR_AND_Z
        "fadds  %[d]\n\t"
        X87SEQ_LAST_STORE
        : [pair] "=m"(tr->pair.bytes), [wz] "=m"(tr->with_z.bytes), [r] "=m"(tr->r.bytes),
          [out] "=m"(tr->out), [saved] "=m"(saved)
        : [x] "m"(in[0]), [y] "m"(in[1]), [z] "m"(in[2]), [a] "m"(in[4]), [b] "m"(in[5]),
          [c] "m"(in[6]), [d] "m"(in[7]), [cw] "m"(cw)
        : "st", "st(1)");
}

__attribute__((noinline)) inline void row4_trace(const uint32_t *in, uint16_t cw, Row4Trace *tr) {
    uint16_t saved;
    __asm__ volatile(
        X87SEQ_PAIR_AND_Z
        "flds   %[w]\n\t"
        "fmuls  %[d]\n\t"
        "faddp\n\t"
        X87SEQ_LAST_STORE
        : [pair] "=m"(tr->pair.bytes), [wz] "=m"(tr->with_z.bytes), [r] "=m"(tr->r.bytes),
          [out] "=m"(tr->out), [saved] "=m"(saved)
        : [x] "m"(in[0]), [y] "m"(in[1]), [z] "m"(in[2]), [w] "m"(in[3]), [a] "m"(in[4]),
          [b] "m"(in[5]), [c] "m"(in[6]), [d] "m"(in[7]), [cw] "m"(cw)
        : "st", "st(1)");
}

} // namespace x87seq

#else
#define X87_SEQUENCES 0
#endif
