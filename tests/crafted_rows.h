// Inputs for one row, (x * a + y * b) + t, as float bit patterns: random
// ones over the whole float range, and crafted families that random data
// almost never reaches (sums a hair from a float midpoint, deep
// cancellation, subnormal midpoints, NaN pairs, signed zeros). Built with
// integer arithmetic only, so they are the same on every platform.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

struct RowCase {
    uint32_t x, a, y, b, t;
};

struct RowFamily {
    std::string name;
    std::vector<RowCase> cases;
};

// Random bit patterns in every field: NaNs, infinities and subnormals
// occur.
RowFamily random_bit_rows(uint32_t seed, size_t n);

// Random normal floats whose products lie close together (exponents drawn
// from a narrow span), half of them with the translation cancelling most of
// the sum: rounding at every step matters.
RowFamily random_close_rows(uint32_t seed, size_t n);

// The crafted families, `n` cases each (the exhaustive special-value pairs
// have their own size).
std::vector<RowFamily> crafted_row_families(uint32_t seed, size_t n);

// Float patterns that exercise the NaN, infinity and zero rules: quiet and
// signalling NaNs of both signs and several payloads, infinities, zeros and
// a few finite values.
const std::vector<uint32_t> &special_floats();

// A float's bit pattern: (-1)^negative * significand * 2^e2, with
// significand < 2^24 and the value in float's range (subnormals included).
uint32_t float_bits(bool negative, uint32_t significand, int e2);
