// The text grammar of transform-points: numbers separated by blanks or by
// one comma, in input lines (with "#" comments) and in option values; and
// input quoted for messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "float_text.h"

namespace tp {

enum class FieldsOutcome : uint8_t {
    ok,
    bad_separator,  // a comma with no number before or after it
    bad_number,     // a field that is not a number, or one out of range
};

struct FieldsRead {
    FieldsOutcome outcome;
    NumberStatus number;     // for bad_number: why
    const char *token;       // for bad_number: the field
    const char *token_end;
    size_t count;            // numbers read; more than the room when the text held more
    const char *end;         // lines: the '\n' that ends the line, or the text's end
};

// One input line from p: numbers separated by blanks (space, tab, CR, VT,
// FF) or by one comma with optional blanks around it, up to the '\n' (which
// must come before `e`, or the line ends at `e`) or a '#' that starts a
// comment. Stores up to kMaxLineNumbers patterns in `point`.
constexpr size_t kMaxLineNumbers = 4;
FieldsRead read_line(const char *p, const char *e, uint32_t point[kMaxLineNumbers]);

// An option's value: numbers as in a line, where '\n' is a blank too and '#'
// is not special. Stores up to `room` patterns in bits and, when `values` is
// not null, the same numbers as doubles.
FieldsRead read_list(const char *p, const char *e, uint32_t *bits, double *values, size_t room);

// The text between [p, e) with blanks cut from both ends.
void trim_blanks(const char **p, const char **e);

// [p, e) in double quotes for a message, on one line whatever it holds and
// with nothing that could pass for what it is not: '"' and '\' escaped with
// '\', other ASCII controls and every byte that is not part of well-formed
// UTF-8 as \xHH, and as \u{HHHH} the C1 controls, every space but U+0020,
// the format characters (zero-width, joiner, direction, tag characters and
// the like), invisible fillers and selectors, and the dashes and minus signs
// that look like '-'. At most `limit` bytes of input are shown; what is cut
// is said after the quotes.
std::string quoted(const char *p, const char *e, size_t limit = 64);
inline std::string quoted(const std::string &s, size_t limit = 64) {
    return quoted(s.data(), s.data() + s.size(), limit);
}

// "1 number", "2 numbers".
std::string numbers(size_t n);

// "two", "three", "four": the counts of a line's numbers, as words.
const char *count_word(size_t n);

// What is wrong with a number that NumberStatus says is bad, after its
// quoted text: "is out of float range", ...
const char *number_problem(NumberStatus s);

} // namespace tp
