/*
 * The x87 control word: the precision and rounding under which the kernels
 * run. The kernels never change it; a caller who wants other settings than
 * the platform's sets them around the call (or calls
 * gl_transform_points2_with_mode, which does).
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

#define GL_X87_PRECISION_SHIFT 8
#define GL_X87_ROUNDING_SHIFT 10
#define GL_X87_MODE_BITS 0x0F00u

/* The platform's settings: 64 bits, to nearest. */
#define GL_X87_DEFAULT_PRECISION GL_X87_PRECISION_64
#define GL_X87_DEFAULT_ROUNDING GL_X87_ROUND_NEAREST

static inline gl_x87_precision gl_x87_precision_of(uint16_t cw) {
    return (gl_x87_precision)((cw >> GL_X87_PRECISION_SHIFT) & 3u);
}

static inline gl_x87_rounding gl_x87_rounding_of(uint16_t cw) {
    return (gl_x87_rounding)((cw >> GL_X87_ROUNDING_SHIFT) & 3u);
}

/* `cw` with its precision and rounding fields replaced. Precision 1 is
 * reserved by the unit; callers pass one of the enumerators. */
static inline uint16_t gl_x87_control_with(uint16_t cw, gl_x87_precision p, gl_x87_rounding r) {
    return (uint16_t)((cw & ~GL_X87_MODE_BITS) | ((unsigned)p << GL_X87_PRECISION_SHIFT) |
                      ((unsigned)r << GL_X87_ROUNDING_SHIFT));
}

#if defined(__i386__) || defined(__x86_64__)
/* This processor has an x87 unit whose control word the calls follow. */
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

#if GL_X87_AVAILABLE
namespace gl {

/* Sets the precision and rounding of the calling thread's x87 unit for its
 * lifetime and puts back the whole control word after. */
class ScopedX87Mode {
public:
    ScopedX87Mode(gl_x87_precision p, gl_x87_rounding r) : saved_(gl_x87_get_control()) {
        gl_x87_set_control(gl_x87_control_with(saved_, p, r));
    }
    ~ScopedX87Mode() { gl_x87_set_control(saved_); }
    ScopedX87Mode(const ScopedX87Mode &) = delete;
    ScopedX87Mode &operator=(const ScopedX87Mode &) = delete;
    uint16_t saved() const { return saved_; }

private:
    uint16_t saved_;
};

} // namespace gl
#endif
#endif /* __cplusplus */

#endif /* GL_X87_H */
