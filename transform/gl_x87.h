/*
 * The x87 control word: the precision and rounding under which the kernels
 * (and long double arithmetic) run. The kernels never change it; a caller who
 * wants other settings than the platform's sets them around the call.
 */
#ifndef GL_X87_H
#define GL_X87_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Precision control, bits 8-9 of the control word. */
typedef enum gl_x87_precision {
    GL_X87_PRECISION_24 = 0, /* single: 24-bit significand */
    GL_X87_PRECISION_53 = 2, /* double: 53-bit significand */
    GL_X87_PRECISION_64 = 3  /* extended: 64-bit significand, the platform default */
} gl_x87_precision;

/* Rounding control, bits 10-11 of the control word. */
typedef enum gl_x87_rounding {
    GL_X87_ROUND_NEAREST = 0,
    GL_X87_ROUND_DOWN = 1,
    GL_X87_ROUND_UP = 2,
    GL_X87_ROUND_ZERO = 3
} gl_x87_rounding;

static inline uint16_t gl_x87_control_with(uint16_t cw, gl_x87_precision p, gl_x87_rounding r) {
    return (uint16_t)((cw & ~0x0F00u) | ((unsigned)p << 8) | ((unsigned)r << 10));
}

#if defined(__i386__) || defined(__x86_64__)
#define GL_X87_AVAILABLE 1

static inline uint16_t gl_x87_get_control(void) {
    uint16_t cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw) : : "memory");
    return cw;
}

static inline void gl_x87_set_control(uint16_t cw) {
    __asm__ __volatile__("fldcw %0" : : "m"(cw) : "memory");
}
#else
#define GL_X87_AVAILABLE 0
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* GL_X87_H */
