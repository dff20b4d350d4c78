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

// Inputs for the rows of the three- and four-component kernels: the points3
// row ((x * a + y * b) + z * c) + d and the points4 row ((x * a + y * b) +
// z * c) + w * d, as float bit patterns.
struct Row4Case {
    uint32_t x, y, z, w, a, b, c, d;
};

struct Row4Family {
    std::string name;
    std::vector<Row4Case> cases;
};

// Random bit patterns and random close exponents (three products of
// neighbouring size, the last term often cancelling most of the sum), `n`
// cases each; then the crafted families: sums a hair from a float midpoint
// (the z term or a tiny w * d deciding it), cancellation over three
// products, signed zeros and exact cancellation, NaN pairs and triples
// across x, y, z, w and the matrix, and the grid of every (x, y, z) of the
// first kEdgeFloats special values with a few matrices of special values.
std::vector<Row4Family> row4_families(uint32_t seed, size_t n);
