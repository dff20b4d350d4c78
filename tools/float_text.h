// Floats as text for transform-points: the shortest decimal that reads back
// to the same float, C99 hexadecimal floats, and a reader for both.
//
// Every float travels as its 32-bit pattern: on 32-bit x86 a float passed by
// value through the x87 unit loses a signalling NaN's bit, and the tool
// promises NaN payloads bit for bit in its hexadecimal form.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tp {

// The most characters format_shortest or format_hex writes for one float
// ("-1.1754942e-38", "-0x1.fffffep+127", "nan:0xffffffff").
constexpr size_t kMaxFloatText = 16;
// The room they need at `out`: for speed they copy in fixed sizes, and the
// bytes past the returned end are scratch.
constexpr size_t kFloatTextRoom = 32;

// Writes the shortest decimal text that reads back to the float with these
// bits, in the form std::to_chars gives it (plain or with an exponent,
// whichever is shorter: "0.1", "1e+10", "1.2345678e-05"); infinities print
// "inf" and "-inf", NaNs "nan" and "-nan" by their sign. Returns the end;
// `out` has kFloatTextRoom bytes.
char *format_shortest(char *out, uint32_t bits);

// Writes a C99 hexadecimal float ("0x1.99999ap-4", "-0x0p+0",
// "0x0.000002p-126"), "inf" or "-inf", or for a NaN its whole pattern,
// sign included, as "nan:0x" and eight hex digits ("nan:0x7fa00001").
char *format_hex(char *out, uint32_t bits);

enum class NumberStatus : uint8_t {
    ok,
    not_a_number,     // no number starts here
    out_of_range,     // finite, but beyond the largest float
    underflow,        // not zero, but nearer to zero than to the least subnormal
    bad_nan_pattern,  // "nan:0x..." whose digits are not a float NaN
};

struct NumberRead {
    const char *end;  // after the text taken as the number
    NumberStatus status;
};

// Reads the number that starts at `p` (before `e`), as the nearest float
// under rounding to nearest, and stores its pattern in *bits when the status
// is ok. The caller checks what follows `end`. Accepted, with an optional
// sign: decimals ("12", "-.5", "1e-3"), hexadecimal floats ("0x1.8p3",
// exponent optional), "inf" and "infinity", "nan" (the default quiet NaN of
// that sign), letters in any case; and "nan:0x" with eight hex digits,
// unsigned: the float with that pattern, which must be a NaN (whose pattern
// always takes eight, its first being 7 or f).
NumberRead read_float(const char *p, const char *e, uint32_t *bits);

// How many decimals the calling thread's reads have handed to
// std::from_chars so far, the fast route being unable to vouch for them: the
// tests check with it that the common forms stay on the fast route.
uint64_t decimals_handed_to_the_library();

// As read_float, and also the number as the nearest double in *value (for
// the options, which compose matrices in double); NaN patterns give a NaN.
NumberRead read_float_and_double(const char *p, const char *e, uint32_t *bits, double *value);

} // namespace tp
