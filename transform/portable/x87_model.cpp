// The x87 model: exact products and sums on 128-bit integers, one rounding
// per step. See x87_model.h for the rules.
#include "transform/portable/x87_model.h"

namespace gl_x87_model {
inline namespace GL_X87_MODEL_WIDE_PATH {
namespace {

constexpr int32_t kMinExponent = -16382;  // of a normal stack value
constexpr int32_t kMaxExponent = 16383;
constexpr uint64_t kTop = uint64_t(1) << 63;
constexpr uint64_t kQuiet = uint64_t(1) << 62;

// ---- 128-bit unsigned integers --------------------------------------------

#if defined(GL_X87_MODEL_NO_INT128) || !defined(__SIZEOF_INT128__)
struct u128 {
    uint64_t hi, lo;
};
inline u128 make(uint64_t hi, uint64_t lo) { return {hi, lo}; }
inline uint64_t hi64(u128 a) { return a.hi; }
inline uint64_t lo64(u128 a) { return a.lo; }
inline bool is_zero(u128 a) { return (a.hi | a.lo) == 0; }
inline bool less(u128 a, u128 b) { return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo); }
inline u128 add(u128 a, u128 b) {
    const uint64_t lo = a.lo + b.lo;
    return {a.hi + b.hi + (lo < a.lo), lo};
}
inline u128 sub(u128 a, u128 b) { return {a.hi - b.hi - (a.lo < b.lo), a.lo - b.lo}; }
// 0 <= n < 128
inline u128 shl(u128 a, int n) {
    if (n == 0) return a;
    if (n >= 64) return {a.lo << (n - 64), 0};
    return {(a.hi << n) | (a.lo >> (64 - n)), a.lo << n};
}
inline u128 shr(u128 a, int n) {
    if (n == 0) return a;
    if (n >= 64) return {0, a.hi >> (n - 64)};
    return {a.hi >> n, (a.lo >> n) | (a.hi << (64 - n))};
}
inline u128 mul64(uint64_t a, uint64_t b) {
    const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xFFFFFFFFu)};
}
#else
__extension__ typedef unsigned __int128 u128;
inline u128 make(uint64_t hi, uint64_t lo) { return (u128(hi) << 64) | lo; }
inline uint64_t hi64(u128 a) { return uint64_t(a >> 64); }
inline uint64_t lo64(u128 a) { return uint64_t(a); }
inline bool is_zero(u128 a) { return a == 0; }
inline bool less(u128 a, u128 b) { return a < b; }
inline u128 add(u128 a, u128 b) { return a + b; }
inline u128 sub(u128 a, u128 b) { return a - b; }
inline u128 shl(u128 a, int n) { return a << n; }
inline u128 shr(u128 a, int n) { return a >> n; }
inline u128 mul64(uint64_t a, uint64_t b) { return u128(a) * b; }
#endif

inline int clz64(uint64_t v) {  // v != 0
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_clzll(v);
#endif
    int n = 0;
    for (int step = 32; step; step >>= 1)
        if (!(v >> (64 - step))) {
            v <<= step;
            n += step;
        }
    return n;
}

inline int clz128(u128 a) {  // a != 0
    return hi64(a) ? clz64(hi64(a)) : 64 + clz64(lo64(a));
}

// a >> n with every bit shifted out ORed into bit 0; any n >= 0.
inline u128 shr_sticky(u128 a, int n) {
    if (n <= 0) return a;
    if (n >= 128) return make(0, is_zero(a) ? 0 : 1);
    const u128 kept = shr(a, n);
    const bool lost = !is_zero(sub(a, shl(kept, n)));
    return lost ? make(hi64(kept), lo64(kept) | 1) : kept;
}

// ---- values ---------------------------------------------------------------

inline value zero(bool negative) { return {kind::zero, negative, 0, 0}; }
inline value infinity(bool negative) { return {kind::infinity, negative, 0, kTop}; }
inline value default_nan() { return {kind::nan, true, 0, kTop | kQuiet}; }

// A float as the unit widens it: exact; a NaN keeps its signalling bit here
// (the callers decide what it means), payload in the top fraction bits.
value widen(uint32_t f) {
    const bool negative = f >> 31;
    const uint32_t biased = (f >> 23) & 0xFF, fraction = f & 0x7FFFFF;
    if (biased == 0xFF)
        return fraction ? value{kind::nan, negative, 0, kTop | (uint64_t(fraction) << 40)}
                        : infinity(negative);
    if (biased == 0) {
        if (!fraction) return zero(negative);
        const int shift = clz64(fraction);  // subnormal: normalise exactly
        return {kind::finite, negative, -126 - (shift - 40), uint64_t(fraction) << shift};
    }
    return {kind::finite, negative, int32_t(biased) - 127, kTop | (uint64_t(fraction) << 40)};
}

inline bool signalling(const value &v) { return v.k == kind::nan && !(v.significand & kQuiet); }
inline value quieten(value v) {
    v.significand |= kQuiet;
    return v;
}

// Two NaNs on the stack, both quiet: the larger significand, the positive
// one on a tie.
value larger_nan(const value &a, const value &b) {
    if (a.significand != b.significand) return a.significand > b.significand ? a : b;
    return a.negative ? b : a;
}

// The NaN result when at least one operand is a NaN. `reg` is a stack value
// (quiet if a NaN); `other` may be a memory operand, still signalling.
value nan_result(const value &reg, const value &other) {
    const bool rn = reg.k == kind::nan, on = other.k == kind::nan;
    if (rn && on) return signalling(other) ? reg : larger_nan(reg, quieten(other));
    return rn ? reg : quieten(other);
}

inline int precision_bits(gl_x87_precision p) {
    return p == GL_X87_PRECISION_24 ? 24 : p == GL_X87_PRECISION_53 ? 53 : 64;
}

// Whether a value that lies strictly between two neighbours of the grid
// moves away from zero: `half` is 1 when the dropped part is exactly half a
// step, 2 when it is more, 0 when less (and `inexact` says it is nonzero).
inline bool rounds_away(gl_x87_rounding r, bool negative, bool odd, int half, bool inexact) {
    switch (r) {
    case GL_X87_ROUND_NEAREST: return half == 2 || (half == 1 && odd);
    case GL_X87_ROUND_DOWN: return inexact && negative;
    case GL_X87_ROUND_UP: return inexact && !negative;
    default: return false;
    }
}

// Whether an overflow goes to infinity (else to the largest finite value).
inline bool overflows_to_infinity(gl_x87_rounding r, bool negative) {
    return r == GL_X87_ROUND_NEAREST || (r == GL_X87_ROUND_DOWN && negative) ||
           (r == GL_X87_ROUND_UP && !negative);
}

// Rounds m * 2^(e - 127) (m != 0, any bit pattern; bit 0 may carry a sticky
// bit) to a stack value of the mode's precision.
value round_to_stack(bool negative, u128 m, int32_t e, mode md) {
    const int p = precision_bits(md.precision);
    const int lead = clz128(m);
    m = shl(m, lead);
    e -= lead;
    if (e < kMinExponent) {  // a denormal: the grid of the smallest exponent
        m = shr_sticky(m, kMinExponent - e);
        e = kMinExponent;
    }
    const int dropped = 128 - p;
    const u128 kept = shr(m, dropped);
    const u128 rest = sub(m, shl(kept, dropped));
    const u128 halfway = shl(make(0, 1), dropped - 1);
    const int half = less(rest, halfway) ? 0 : less(halfway, rest) ? 2 : 1;
    uint64_t sig = lo64(kept);  // at most 64 bits
    if (rounds_away(md.rounding, negative, sig & 1, half, !is_zero(rest))) {
        ++sig;
        if (p < 64 ? sig >> p : sig == 0) {  // carried into a new binade
            sig = uint64_t(1) << (p - 1);
            ++e;
        }
    }
    if (sig == 0) return zero(negative);
    if (e > kMaxExponent) {
        if (overflows_to_infinity(md.rounding, negative)) return infinity(negative);
        return {kind::finite, negative, kMaxExponent, ~uint64_t(0) << (64 - p)};
    }
    return {kind::finite, negative, e, sig << (64 - p)};
}

// The exact sum of two signed finite-or-zero values, then rounded.
value sum(const value &a, const value &b, mode md) {
    if (a.k == kind::zero && b.k == kind::zero) {
        if (a.negative == b.negative) return a;
        return zero(md.rounding == GL_X87_ROUND_DOWN);
    }
    if (a.k == kind::zero) return round_to_stack(b.negative, make(0, b.significand), b.exponent + 64, md);
    if (b.k == kind::zero) return round_to_stack(a.negative, make(0, a.significand), a.exponent + 64, md);
    // Larger magnitude first; a significand at bits 126..63 leaves room for
    // a carry, and 63 bits below it keep every subtraction exact enough to
    // round (the shifted-out part jammed into bit 0).
    const bool a_first = a.exponent != b.exponent ? a.exponent > b.exponent
                                                  : a.significand >= b.significand;
    const value &big = a_first ? a : b, &small = a_first ? b : a;
    const u128 x = shl(make(0, big.significand), 63);
    const u128 y = shr_sticky(shl(make(0, small.significand), 63), big.exponent - small.exponent);
    if (big.negative == small.negative) return round_to_stack(big.negative, add(x, y), big.exponent + 1, md);
    const u128 d = sub(x, y);
    if (is_zero(d)) return zero(md.rounding == GL_X87_ROUND_DOWN);
    return round_to_stack(big.negative, d, big.exponent + 1, md);
}

value multiply(const value &reg, const value &mem, mode md) {
    if (reg.k == kind::nan || mem.k == kind::nan) return nan_result(reg, mem);
    const bool negative = reg.negative != mem.negative;
    if (reg.k == kind::infinity || mem.k == kind::infinity) {
        if (reg.k == kind::zero || mem.k == kind::zero) return default_nan();
        return infinity(negative);
    }
    if (reg.k == kind::zero || mem.k == kind::zero) return zero(negative);
    return round_to_stack(negative, mul64(reg.significand, mem.significand),
                          reg.exponent + mem.exponent + 1, md);
}

value plus(const value &reg, const value &other, mode md) {
    if (reg.k == kind::nan || other.k == kind::nan) return nan_result(reg, other);
    if (reg.k == kind::infinity || other.k == kind::infinity) {
        if (reg.k == kind::infinity && other.k == kind::infinity && reg.negative != other.negative)
            return default_nan();
        return reg.k == kind::infinity ? reg : infinity(other.negative);
    }
    return sum(reg, other, md);
}

} // namespace

bool operator==(const value &a, const value &b) {
    return a.k == b.k && a.negative == b.negative && a.exponent == b.exponent &&
           a.significand == b.significand;
}

value load(uint32_t float_bits) {
    const value v = widen(float_bits);
    return v.k == kind::nan ? quieten(v) : v;
}

value mul_mem(value st0, uint32_t mem_bits, mode m) { return multiply(st0, widen(mem_bits), m); }

value add(value st1, value st0, mode m) { return plus(st1, st0, m); }

value add_mem(value st0, uint32_t mem_bits, mode m) { return plus(st0, widen(mem_bits), m); }

uint32_t store(value v, mode m) {
    const uint32_t sign = v.negative ? 0x80000000u : 0;
    switch (v.k) {
    case kind::zero: return sign;
    case kind::infinity: return sign | 0x7F800000u;
    case kind::nan: return sign | 0x7FC00000u | uint32_t((v.significand >> 40) & 0x7FFFFF);
    case kind::finite: break;
    }
    // Normalise (a stack denormal is far below float's range but stays exact).
    uint64_t sig = v.significand;
    int32_t e = v.exponent;
    const int lead = clz64(sig);
    sig <<= lead;
    e -= lead;
    // Float keeps 24 bits at exponent -126 and above, and a fixed grid of
    // 2^-149 below.
    const int64_t shift = 40 + (e < -126 ? int64_t(-126) - e : 0);
    uint64_t kept;
    int half;
    bool inexact;
    if (shift >= 64) {
        kept = 0;
        inexact = true;
        half = shift == 64 ? (sig == kTop ? 1 : 2) : 0;
    } else {
        kept = sig >> shift;
        const uint64_t rest = sig - (kept << shift), halfway = uint64_t(1) << (shift - 1);
        half = rest < halfway ? 0 : rest > halfway ? 2 : 1;
        inexact = rest != 0;
    }
    if (rounds_away(m.rounding, v.negative, kept & 1, half, inexact)) ++kept;
    // kept carries the implicit bit, which adds one to the biased exponent;
    // a subnormal that rounds up to 2^23 becomes the smallest normal.
    const uint64_t magnitude = e < -126 ? kept : (uint64_t(e + 126) << 23) + kept;
    if (magnitude >= 0x7F800000u)
        return sign | (overflows_to_infinity(m.rounding, v.negative) ? 0x7F800000u : 0x7F7FFFFFu);
    return sign | uint32_t(magnitude);
}

uint32_t products_row(const uint32_t *sources, const uint32_t *factors, int n, const uint32_t *t,
                      mode m) {
    value acc = mul_mem(load(sources[0]), factors[0], m);
    for (int k = 1; k < n; ++k) acc = add(acc, mul_mem(load(sources[k]), factors[k], m), m);
    return store(t ? add_mem(acc, *t, m) : acc, m);
}

uint32_t row(uint32_t x, uint32_t a, uint32_t y, uint32_t b, uint32_t t, mode m) {
    const uint32_t s[] = {x, y}, f[] = {a, b};
    return products_row(s, f, 2, &t, m);
}

uint32_t scaled(uint32_t x, uint32_t a, uint32_t t, mode m) { return products_row(&x, &a, 1, &t, m); }

uint32_t product(uint32_t x, uint32_t a, mode m) { return products_row(&x, &a, 1, nullptr, m); }

uint32_t row3(uint32_t x, uint32_t a, uint32_t y, uint32_t b, uint32_t z, uint32_t c, uint32_t t,
              mode m) {
    const uint32_t s[] = {x, y, z}, f[] = {a, b, c};
    return products_row(s, f, 3, &t, m);
}

uint32_t row4(uint32_t x, uint32_t a, uint32_t y, uint32_t b, uint32_t z, uint32_t c, uint32_t w,
              uint32_t d, mode m) {
    const uint32_t s[] = {x, y, z, w}, f[] = {a, b, c, d};
    return products_row(s, f, 4, nullptr, m);
}

mode mode_from_control(uint16_t control_word) {
    const unsigned pc = (control_word >> 8) & 3u;
    const gl_x87_precision p = pc == 0 ? GL_X87_PRECISION_24
                               : pc == 2 ? GL_X87_PRECISION_53
                                         : GL_X87_PRECISION_64;
    return {p, static_cast<gl_x87_rounding>((control_word >> 10) & 3u)};
}

} // namespace GL_X87_MODEL_WIDE_PATH
} // namespace gl_x87_model
