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

// The tests' special values: float patterns where arithmetic has its edges
// (zeros, subnormals, the ends of the range, infinities, products that round
// at the last bit) and the NaN rules (quiet and signalling NaNs of both signs
// and several payloads). The first kEdgeFloats hold one of each kind, for
// the grids that take every combination of them.
const std::vector<uint32_t> &special_floats();
constexpr size_t kEdgeFloats = 24;

// A float's bit pattern: (-1)^negative * significand * 2^e2, with
// significand < 2^24 and the value in float's range (subnormals included).
uint32_t float_bits(bool negative, uint32_t significand, int e2);
