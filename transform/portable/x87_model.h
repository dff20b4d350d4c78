// A software model of the x87 steps the kernels are made of, exact to the
// bit under every precision and rounding setting, in plain C++17 with
// integer arithmetic only (no long double, no floating point at all), so it
// gives the same bits on every platform and under any floating-point
// environment.
//
//   load(x)              flds  x       a float from memory onto the stack
//   mul_mem(v, m, mode)  fmuls m       v * float m, m a memory operand
//   add(st1, st0, mode)  faddp         st1 + st0, both on the stack
//   add_mem(v, m, mode)  fadds m       v + float m, m a memory operand
//   store(v, mode)       fstps         v rounded once to float
//
// Floats travel as bit patterns (uint32_t), never as float values: on i386
// a float passed by value goes through the x87 unit, which quietens a
// signalling NaN.
//
// Products and sums are rounded to the precision of the mode (24, 53 or 64
// bits) with the unit's 15-bit exponent range; the store rounds to float
// with float's own range, subnormals included, in the mode's direction.
//
// NaN rules, as measured on the x87 unit (the same on i386 and amd64, under
// every precision and rounding):
//   - A load quietens a signalling NaN (sets the quiet bit, keeps sign and
//     payload), so the stack never holds one.
//   - An invalid operation on non-NaN operands (inf * 0, inf - inf) gives
//     the default NaN, negative with an empty payload: 0xFFC00000 as float.
//   - One NaN operand: the result is that NaN, quietened.
//   - Two quiet NaNs: the larger significand wins; on equal significands the
//     positive one wins (0x7FC00000 meets 0xFFC00000: 0x7FC00000), in either
//     operand position.
//   - A signalling NaN memory operand meeting a quiet NaN on the stack: the
//     stack's NaN wins, whatever the significands.
// The precision and rounding settings do not change any NaN result.
#pragma once

#include <cstdint>

#include "transform/gl_x87.h"

// The model has two internal paths for its 128-bit intermediates, one on
// unsigned __int128 and one on pairs of 64-bit words; defining
// GL_X87_MODEL_NO_INT128 forces the second. Each path has its own inline
// namespace, so both can live in one program (the tests use both).
#if defined(GL_X87_MODEL_NO_INT128) || !defined(__SIZEOF_INT128__)
#define GL_X87_MODEL_WIDE_PATH words64
#else
#define GL_X87_MODEL_WIDE_PATH int128
#endif

namespace gl_x87_model {
inline namespace GL_X87_MODEL_WIDE_PATH {

struct mode {
    gl_x87_precision precision;
    gl_x87_rounding rounding;
};

// Platform defaults: 64 bits, to nearest.
constexpr mode default_mode{GL_X87_PRECISION_64, GL_X87_ROUND_NEAREST};

enum class kind : uint8_t { zero, finite, infinity, nan };

// One stack register, exactly. A finite value is significand * 2^(exponent -
// 63): normal values have bit 63 set and exponent in [-16382, 16383];
// denormals have bit 63 clear and exponent -16382. A NaN keeps its
// significand (bit 63 set, bit 62 the quiet bit, always set on the stack);
// an infinity has significand 1 << 63; a zero has significand 0. exponent is
// 0 for the non-finite kinds and for zero.
struct value {
    kind k;
    bool negative;
    int32_t exponent;
    uint64_t significand;
};

bool operator==(const value &a, const value &b);
inline bool operator!=(const value &a, const value &b) { return !(a == b); }

value load(uint32_t float_bits);
value mul_mem(value st0, uint32_t mem_bits, mode m);
value add(value st1, value st0, mode m);
value add_mem(value st0, uint32_t mem_bits, mode m);
uint32_t store(value v, mode m);

// The kernels' rows, as their instruction sequences run them:
//   row:     flds x; fmuls a; flds y; fmuls b; faddp; fadds t; fstps
//   scaled:  flds x; fmuls a; fadds t; fstps
//   product: flds x; fmuls a; fstps
uint32_t row(uint32_t x, uint32_t a, uint32_t y, uint32_t b, uint32_t t, mode m);
uint32_t scaled(uint32_t x, uint32_t a, uint32_t t, mode m);
uint32_t product(uint32_t x, uint32_t a, mode m);

// The rows of the three- and four-component kernels: the pair sum, then the
// z term and the translation's term added to it on the stack.
//   row3:  ((x * a + y * b) + z * c) + t     (flds/fmuls each product, faddp,
//          fadds t; fstps)
//   row4:  ((x * a + y * b) + z * c) + w * d (the last term a product too)
uint32_t row3(uint32_t x, uint32_t a, uint32_t y, uint32_t b, uint32_t z, uint32_t c, uint32_t t,
              mode m);
uint32_t row4(uint32_t x, uint32_t a, uint32_t y, uint32_t b, uint32_t z, uint32_t c, uint32_t w,
              uint32_t d, mode m);

// Every row above in one form: `n` products (1 to 4) sources[k] * factors[k]
// added left to right on the stack, then the translation from memory when
// `t` is given, one rounding to float at the store.
uint32_t products_row(const uint32_t *sources, const uint32_t *factors, int n, const uint32_t *t,
                      mode m);

// The mode a control word selects. The reserved precision setting (1)
// behaves as 64 bits on the x87 units measured.
mode mode_from_control(uint16_t control_word);

} // namespace GL_X87_MODEL_WIDE_PATH
} // namespace gl_x87_model
