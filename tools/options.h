// The command line of transform-points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "transform/gl_dispatch.h"
#include "transform/gl_transform.h"
#include "transform/gl_x87.h"

namespace tp {

struct Options {
    // The matrix as float patterns, column-major (m[4c + r]).
    uint32_t m[16] = {0x3f800000, 0, 0, 0, 0, 0x3f800000, 0, 0,
                      0, 0, 0x3f800000, 0, 0, 0, 0, 0x3f800000};
    std::optional<gl_matrix_category> kernel;  // forced; else classified
    std::optional<unsigned> components;        // numbers a line, 2-4; else the first line's
    std::optional<gl_x87_precision> precision;
    std::optional<gl_x87_rounding> rounding;
    bool verbose = false;
    bool hex = false;
    bool help = false;
    std::string input = "-";  // "-": standard input
};

// Reads the command line into *o. On a bad one returns false with the
// message (one line, without the program's name) in *error. A forced
// kernel whose condition the matrix does not meet is a bad command line:
// the condition of the family --components names, else of points2, which
// every other family's condition holds within.
bool read_options(int argc, const char *const *argv, Options *o, std::string *error);

// Empty if the forced kernel's condition holds for the family of
// `components` (or no kernel is forced); else why it does not, as
// "--kernel 2d: the matrix does not meet its condition: ...", with the
// family named when it is not points2.
std::string kernel_problem(const Options &o, unsigned components);

// The text --help prints.
std::string usage();

} // namespace tp
