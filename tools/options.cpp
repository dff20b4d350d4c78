/*
 * Turns the command line into an Options, or into one error message. read_options resets the
 * result and runs read_all, which walks the arguments once; a failed check throws Bad, which
 * read_options turns into false and the message. The numbers of --matrix go to o->m as bit
 * patterns, while --scale, --rotate and --translate build up one Affine in double that is narrowed
 * to float after the last argument. Checks that involve several options also wait until then, with
 * kernel_problem last because it needs the final matrix.
 */
#include "options.h"

#include <cmath>
#include <cstring>

#include "float_text.h"
#include "point_text.h"
#include "stream_limits.h"

namespace tp {
namespace {

// Carries the message from fail up to read_options, the one place that catches it.
struct Bad {
    std::string message;
};

[[noreturn]] void fail(std::string message) { throw Bad{std::move(message)}; }

std::string float_text(uint32_t bits) {
    // Sized by kFloatTextRoom, not kMaxFloatText, because format_shortest may scribble past the
    // end it returns.
    char buf[kFloatTextRoom];
    return std::string(buf, format_shortest(buf, bits));
}

// The seven names, as the library gives them: "general, ... or identity".
std::string category_names(const char *last_joiner) {
    std::string s;
    for (int c = 0; c < GL_MATRIX_CATEGORY_COUNT; ++c) {
        // The last name gets last_joiner before it, the others after the first a comma. This
        // relies on the categories being numbered from 0 without gaps.
        if (c) s += c + 1 == GL_MATRIX_CATEGORY_COUNT ? last_joiner : ", ";
        s += gl_matrix_category_name(static_cast<gl_matrix_category>(c));
    }
    return s;
}

// Row-major 4x4 in double while composing; m[4c + r] = a[r][c].
struct Affine {
    // Starts as the identity, so the first operation composed gives exactly that operation.
    double a[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    // This = op * this: op acts after everything composed so far.
    void then(const Affine &op) {
        // The result needs its own matrix: a row of the product reads all rows of the old one.
        // Order matters: scaling by 2 and then translating x by 1 gives the row 2 0 0 1, which
        // takes x = 3 to 7; the other order gives 2 0 0 2, and 8.
        Affine r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                // Starting from +0 also turns a lone negative zero, such as -s in a rotation by 0
                // degrees, into +0.
                double s = 0;
                for (int k = 0; k < 4; ++k) s += op.a[i][k] * a[k][j];
                r.a[i][j] = s;
            }
        *this = r;
    }
};

// Cosine and sine of an angle in degrees, exact at multiples of 90.
void cos_sin_degrees(double deg, double *c, double *s) {
    // fmod keeps the sign of deg and leaves r strictly between -360 and 360, so the cast to int
    // below cannot overflow.
    const double r = std::fmod(deg, 360.0);
    const double quarter = r / 90.0;
    // Multiples of 90 come from the table because pi has no exact double: std::cos of a quarter
    // turn would give about 6e-17, and the matrix would hold that instead of 0.
    if (quarter == std::floor(quarter)) {
        static const double cs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
        // The remainder of a negative number is negative in C++, hence the + 4. For -90, quarter
        // is -1, -1 % 4 is -1, and q becomes 3: cosine 0, sine -1.
        const int q = (static_cast<int>(quarter) % 4 + 4) % 4;
        *c = cs[q][0];
        *s = cs[q][1];
        return;
    }
    const double rad = r * (3.14159265358979323846 / 180.0);
    *c = std::cos(rad);
    *s = std::sin(rad);
}

// The numbers of an option's value: min to max of them, each within the
// float range; with `finite`, infinities and NaNs are refused too.
size_t numbers_of(const std::string &option, const std::string &text, size_t min, size_t max,
                  bool finite, uint32_t *bits, double *values) {
    const char *b = text.data(), *e = b + text.size();
    // The arrays must have room for max entries. values may be null, as it is for --matrix, which
    // keeps just the patterns.
    const FieldsRead r = read_list(b, e, bits, values, max);
    if (r.outcome == FieldsOutcome::bad_separator)
        fail(option + ": expected numbers separated by spaces or commas, got " + quoted(text));
    if (r.outcome == FieldsOutcome::bad_number)
        fail(option + ": " + quoted(r.token, r.token_end) + " " + number_problem(r.number));
    // The count is judged after separators and numbers, so a malformed value is reported as such
    // and not as a wrong count. The limits 1 and 2 read "1 or 2 numbers", 16 and 16 "16 numbers".
    if (r.count < min || r.count > max) {
        std::string want = std::to_string(min);
        if (max == min + 1) want += " or " + std::to_string(max);
        else if (max != min) want += " to " + std::to_string(max);
        fail(option + ": expected " + want + (max == 1 ? " number" : " numbers") + ", got " +
             std::to_string(r.count));
    }
    // An exponent field of all ones marks an infinity or a NaN: -inf is 0xff800000, which the mask
    // turns into 0x7f800000, while 1.0 (0x3f800000) passes. The message shows the float as
    // reprinted, so "Infinity" appears as "inf".
    if (finite)
        for (size_t i = 0; i < r.count; ++i)
            if ((bits[i] & 0x7f800000u) == 0x7f800000u)
                fail(option + ": " + quoted(float_text(bits[i])) + " is not a finite number");
    return r.count;
}

// The optional itself records whether the option was given. Callers validate the value first, so a
// bad repeated value is reported as bad, not as repeated.
template <typename T>
void set_once(std::optional<T> &slot, T value, const std::string &option) {
    if (slot) fail(option + ": given more than once");
    slot = value;
}

// --help does not end the pass: a later bad option still makes the whole call fail. On failure *o
// keeps whatever was stored before it.
void read_all(int argc, const char *const *argv, Options *o) {
    bool matrix_given = false, composed = false, input_given = false, options_done = false;
    Affine composition;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        // Takes the next argument whatever it looks like, so "--translate -1,2" works and
        // "--matrix --hex" treats "--hex" as the matrix text. It advances i, so a branch must call
        // it exactly once.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc || !argv[i + 1]) fail(arg + ": a value is missing");
            return argv[++i];
        };
        // options_done is tested first so that after "--" even "--hex" is a file name. A lone "-"
        // and an empty argument also count as the input.
        if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
            // A separate flag is needed because o->input may be empty even after an input was
            // given.
            if (input_given)
                fail("only one input file may be given, got " + quoted(arg) + " after " +
                     quoted(o->input));
            o->input = arg;
            input_given = true;
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "--help" || arg == "-h") {
            o->help = true;
        } else if (arg == "--verbose" || arg == "-v") {
            o->verbose = true;
        } else if (arg == "--hex") {
            o->hex = true;
        } else if (arg == "--matrix") {
            const std::string text = value();
            if (matrix_given) fail("--matrix: given more than once");
            uint32_t bits[16];
            // Infinities and NaNs are allowed here, and copying patterns keeps NaN payloads
            // intact. The sixteen numbers are already in column-major order, so nothing is
            // transposed.
            numbers_of(arg, text, 16, 16, false, bits, nullptr);
            std::memcpy(o->m, bits, sizeof bits);
            matrix_given = true;
        } else if (arg == "--scale") {
            uint32_t bits[2];
            double v[2];
            // n tells "2", which scales x and y alike, from "2,3"; z keeps its factor of 1.
            const size_t n = numbers_of(arg, value(), 1, 2, true, bits, v);
            Affine op;
            op.a[0][0] = v[0];
            op.a[1][1] = n > 1 ? v[1] : v[0];
            composition.then(op);
            composed = true;
        } else if (arg == "--rotate") {
            uint32_t bits[1];
            double v[1];
            numbers_of(arg, value(), 1, 1, true, bits, v);
            double c, s;
            // With 90 degrees c is 0 and s is 1, so the matrix below takes (1, 0) to (0, 1), which
            // is counterclockwise.
            cos_sin_degrees(v[0], &c, &s);
            Affine op;
            op.a[0][0] = c;
            op.a[0][1] = -s;
            op.a[1][0] = s;
            op.a[1][1] = c;
            composition.then(op);
            composed = true;
        } else if (arg == "--translate") {
            uint32_t bits[3];
            double v[3];
            const size_t n = numbers_of(arg, value(), 2, 3, true, bits, v);
            Affine op;
            op.a[0][3] = v[0];
            op.a[1][3] = v[1];
            op.a[2][3] = n > 2 ? v[2] : 0.0;
            composition.then(op);
            composed = true;
        } else if (arg == "--components") {
            const std::string n = value();
            if (n != "2" && n != "3" && n != "4")
                fail("--components: expected 2, 3 or 4, got " + quoted(n));
            // The exact comparison above guarantees a single digit, so "3" gives 3 and "03" never
            // gets here. The cast makes the type match the optional's, as set_once deduces T from
            // both.
            set_once(o->components, static_cast<unsigned>(n[0] - '0'), arg);
        } else if (arg == "--kernel") {
            const std::string name = value();
            gl_matrix_category c;
            if (!gl_matrix_category_from_name(name.c_str(), &c))
                fail("--kernel: unknown kernel " + quoted(name) + " (" + category_names(" or ") +
                     ")");
            set_once(o->kernel, c, arg);
        } else if (arg == "--precision") {
            const std::string p = value();
            gl_x87_precision v;
            // fail does not return, so v is set on every path that reaches set_once.
            if (p == "24") v = GL_X87_PRECISION_24;
            else if (p == "53") v = GL_X87_PRECISION_53;
            else if (p == "64") v = GL_X87_PRECISION_64;
            else fail("--precision: expected 24, 53 or 64, got " + quoted(p));
            set_once(o->precision, v, arg);
        } else if (arg == "--rounding") {
            const std::string r = value();
            gl_x87_rounding v;
            if (r == "nearest") v = GL_X87_ROUND_NEAREST;
            else if (r == "down") v = GL_X87_ROUND_DOWN;
            else if (r == "up") v = GL_X87_ROUND_UP;
            else if (r == "zero") v = GL_X87_ROUND_ZERO;
            else fail("--rounding: expected nearest, down, up or zero, got " + quoted(r));
            set_once(o->rounding, v, arg);
        } else {
            // Short options cannot be joined, so "-vh" ends here, as does a file name starting
            // with "-" unless "--" precedes it.
            fail("unknown option " + quoted(arg) + " (see --help)");
        }
    }
    // Checked after the loop so that the order of the options does not matter. composed is a flag
    // because the matrix cannot tell: "--scale 1" leaves the identity.
    if (matrix_given && composed)
        fail("--matrix cannot be combined with --scale, --rotate or --translate");
    if (composed) {
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) {
                // Goes from row-major to column-major: the x translation in a[0][3] lands in
                // m[12].
                const double d = composition.a[r][c];
                const float f = static_cast<float>(d);
                const int index = 4 * c + r;
                // Each number fits a float, but their product may not: "--scale 1e30" twice gives
                // 1e60, which narrows to infinity.
                if (!std::isfinite(f))
                    fail("the composed matrix overflows a float at m[" + std::to_string(index) +
                         "]");
                // Likewise 1e-30 twice gives 1e-60, which narrows to 0. A true zero has d == 0 and
                // passes.
                if (f == 0 && d != 0)
                    fail("the composed matrix underflows to zero at m[" + std::to_string(index) +
                         "]");
                std::memcpy(&o->m[index], &f, 4);
            }
    }
    // Without --components the count is still unknown here, as the first line with numbers decides
    // it, so a forced kernel is checked for 2.
    const std::string problem = kernel_problem(*o, o->components.value_or(2));
    if (!problem.empty()) fail(problem);
}

} // namespace

// Returns an empty string when no kernel is forced or the matrix meets its condition. Otherwise
// the message names one element that fails, its value and the value required.
std::string kernel_problem(const Options &o, unsigned components) {
    if (!o.kernel) return "";
    float m[16];
    std::memcpy(m, o.m, sizeof m);
    // Must be set by gl_matrix_meets_for when it returns false, since it then indexes o.m.
    int failing = -1;
    if (gl_matrix_meets_for(components, m, *o.kernel, &failing)) return "";
    float want = 0;
    gl_matrix_fixed_value_for(components, *o.kernel, failing, &want);
    uint32_t want_bits;
    std::memcpy(&want_bits, &want, 4);
    const std::string family =
        components == 2 ? "" : " points" + std::to_string(components);
    return std::string("--kernel ") + gl_matrix_category_name(*o.kernel) +
           ": the matrix does not meet its" + family + " condition: m[" +
           std::to_string(failing) + "] is " + float_text(o.m[failing]) + ", not " +
           float_text(want_bits);
}

// On success *error is left untouched; on failure *o may be partly filled and should not be used.
bool read_options(int argc, const char *const *argv, Options *o, std::string *error) {
    *o = Options{};
    // Just Bad is caught, so other exceptions, such as std::bad_alloc, pass through to the caller.
    try {
        read_all(argc, argv, o);
        return true;
    } catch (Bad &b) {
        *error = std::move(b.message);
        return false;
    }
}

std::string usage() {
    // The limits and kernel names are spliced in from the code, so the text follows them when they
    // change. A closing parenthesis directly followed by a double quote would end the raw literal,
    // so the help text must not contain that pair.
    return R"(usage: transform-points [options] [--] [FILE]

Applies a 4x4 matrix to points of 2, 3 or 4 components through the kernel
of the matrix's category. Reads FILE (standard input when FILE is absent or
"-") and prints, for each point, one line with the components the kernel
writes (2, 3 or 4), separated by a space.

Input: 2, 3 or 4 numbers a line, separated by blanks or by one comma: x y
(standing for x y 0 1), x y z (for x y z 1) or x y z w. Every line holds
as many as the first line with numbers, or as --components says; a line
with another count is bad input. "#" starts a comment to the end of the
line; blank lines are skipped; CRLF line ends and a UTF-8 byte-order mark
at the start are accepted. A number is a decimal (12, -0.5, 1e-3), a C99
hexadecimal float (0x1.8p+3), inf, infinity or nan (in any case), or
nan:0x and eight hex digits: the float with that bit pattern, which must
be a NaN. A number beyond the float range is refused
("out of float range"), and so is one that is not zero but rounds to zero
in float ("underflows to zero"); subnormals are kept. The numbers of the
options follow the same rules.
A line may hold at most )" +
           std::to_string(kMaxLineBytes) + R"( bytes before its comment.

Output: each component as the shortest decimal that reads back to the same
float (0.1, 1e+10, -0, inf, nan or -nan by the sign), or, with --hex, as a
C99 hexadecimal float (0x1.99999ap-4) and a NaN as nan:0x and its eight hex
digits, sign bit included, so that the output reads back bit for bit.

The matrix (column-major, element m[4c + r] in row r and column c):
  --matrix "M0 M1 ... M15"   sixteen numbers, separated by spaces or commas
  --scale S | SX,SY          scale x and y
  --rotate DEGREES           rotate counterclockwise about the origin
  --translate TX,TY[,TZ]     translate (z moves points of 3 or 4 components)
  --scale, --rotate and --translate may be repeated; they apply to the
  points in the order given. They cannot be mixed with --matrix. With none
  of them the matrix is the identity.

The kernel:
  --components 2|3|4         the numbers every line holds; without it, the
                             first line with numbers says
  --kernel NAME              force the kernel of one category,
      )" + category_names(" or ") + R"(;
                             the matrix must meet that category's condition
                             for points of that many components. Without
                             it, the narrowest category the matrix meets is
                             chosen.
  -v, --verbose              report the family (the number of components),
                             the kernel, the implementation and the matrix
                             on standard error

x87 control for the kernel calls (restored after each; default: as the
process has it, normally 64 bits and nearest):
  --precision 24|53|64       significand bits of the working precision
  --rounding nearest|down|up|zero

  --hex                      write C99 hexadecimal floats
  -h, --help                 print this text
  --                         end of the options: what follows is the FILE

The points are read, transformed and written in blocks of )" +
           std::to_string(kBlockPoints) + R"( points, so the
memory used is the same whatever the size of the input; and before waiting
for more input the tool writes the output for every point it has read, so a
line typed at a terminal is answered at once (Ctrl-D ends the input).

An option with a value may be given once, except --scale, --rotate and
--translate.

Exit status: 0 on success. 2 for a bad option or bad input: one message on
standard error names the option, or the line N; standard output then holds
exactly the output for lines 1 to N-1, never part of a line (nothing for a
bad option). 2 also for an input file that is the output file too, which
would grow without end. 1 if the input cannot be read, the output cannot be
written or memory runs out, with a message.
)";
}

} // namespace tp
