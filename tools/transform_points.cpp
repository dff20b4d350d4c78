// transform-points: applies a 4x4 matrix to two-component points read as
// text, through the kernel of the matrix's category, and prints what the
// kernel wrote. Every input is checked before anything is written: on an
// error the tool prints one message to standard error, nothing to standard
// output, and exits with status 2.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "transform/gl_dispatch.h"
#include "transform/gl_transform.h"
#include "transform/gl_x87.h"

namespace {

constexpr const char *kUsage = R"(usage: transform-points [options] [FILE]

Reads points from FILE (or standard input when FILE is absent or "-"), one
"x y" pair a line, the two numbers separated by spaces or a comma. Text from
"#" to the end of a line is a comment; blank lines are skipped. For each
point, prints one line with the components the kernel writes (2, 3 or 4),
each in a form that reads back to the same float.

The matrix (column-major, element m[4c + r] in row r and column c):
  --matrix "M0 M1 ... M15"   sixteen numbers, separated by spaces or commas
  --scale S | SX,SY          scale x and y
  --rotate DEGREES           rotate counterclockwise about the origin
  --translate TX,TY[,TZ]     translate
  --scale, --rotate and --translate may be repeated; they apply to the
  points in the order given. They cannot be mixed with --matrix. With none
  of them the matrix is the identity.

The kernel:
  --kernel NAME              general, perspective, 3d, 3d_no_rot, 2d,
                             2d_no_rot or identity; the matrix must meet that
                             category's condition. Without it, the narrowest
                             category the matrix meets is chosen.
  --verbose                  report the kernel and the matrix on standard error

x87 control for the call (restored afterwards; default: as the process has it,
normally 64 bits and nearest):
  --precision 24|53|64       significand bits of the working precision
  --rounding nearest|down|up|zero

  --help                     print this text

Exit status: 0 on success, 2 for bad options or input (nothing is written to
standard output then), 1 if the output cannot be written.
)";

struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string &message) { throw Failure{message}; }

// Quotes text for a message, with control characters escaped so that a
// message stays one readable line whatever the input held.
std::string quoted(const std::string &text) {
    std::string q = "\"";
    for (unsigned char ch : text) {
        if (ch == '"' || ch == '\\') {
            q += '\\';
            q += static_cast<char>(ch);
        } else if (ch < 0x20 || ch == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", ch);
            q += buf;
        } else {
            q += static_cast<char>(ch);
        }
    }
    return q + "\"";
}

std::string trimmed(const std::string &s) {
    const char *ws = " \t\r\n\v\f";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Splits on white space and commas; nullopt when two commas stand together
// (with nothing but white space between) or at either end.
std::optional<std::vector<std::string>> fields(const std::string &text) {
    std::vector<std::string> out;
    std::string cur;
    bool comma_pending = true;  // a leading comma is an error
    for (char ch : text) {
        if (ch == ',') {
            if (!cur.empty()) {
                out.push_back(cur);
                cur.clear();
            } else if (comma_pending) {
                return std::nullopt;
            }
            comma_pending = true;
        } else if (std::isspace(static_cast<unsigned char>(ch))) {
            if (!cur.empty()) {
                out.push_back(cur);
                cur.clear();
                comma_pending = false;
            }
        } else {
            if (cur.empty()) comma_pending = false;
            cur += ch;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    else if (comma_pending && !out.empty()) return std::nullopt;  // trailing comma
    return out;
}

bool names_infinity(const std::string &t) {
    std::string lower;
    for (char ch : t) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return lower.find("inf") != std::string::npos;
}

// A whole token as the nearest float; nullopt for anything else, including
// a finite number too large for a float.
std::optional<float> to_float(const std::string &t) {
    if (t.empty()) return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const float v = std::strtof(t.c_str(), &end);
    if (end != t.c_str() + t.size()) return std::nullopt;
    if (std::isinf(v) && !names_infinity(t)) return std::nullopt;
    return v;
}

std::optional<double> to_double(const std::string &t) {
    if (t.empty()) return std::nullopt;
    char *end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Row-major 4x4 in double while composing; m[4c + r] = a[r][c].
struct Affine {
    double a[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    // This = op * this: op acts after everything composed so far.
    void then(const Affine &op) {
        Affine r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                double s = 0;
                for (int k = 0; k < 4; ++k) s += op.a[i][k] * a[k][j];
                r.a[i][j] = s;
            }
        *this = r;
    }
};

// Cosine and sine of an angle in degrees, exact at multiples of 90.
void cos_sin_degrees(double deg, double *c, double *s) {
    const double r = std::fmod(deg, 360.0);
    const double quarter = r / 90.0;
    if (quarter == std::floor(quarter)) {
        static const double cs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
        const int q = (static_cast<int>(quarter) % 4 + 4) % 4;
        *c = cs[q][0];
        *s = cs[q][1];
        return;
    }
    const double rad = r * (3.14159265358979323846 / 180.0);
    *c = std::cos(rad);
    *s = std::sin(rad);
}

struct Options {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    bool matrix_given = false;
    bool composed = false;
    Affine composition;
    std::optional<gl_matrix_category> kernel;
    bool verbose = false;
    std::optional<gl_x87_precision> precision;
    std::optional<gl_x87_rounding> rounding;
    std::string input = "-";
    bool help = false;
};

std::vector<double> numbers_for(const std::string &option, const std::string &text,
                                size_t min_count, size_t max_count) {
    const auto f = fields(text);
    if (!f) fail(option + ": expected numbers separated by spaces or commas, got " + quoted(text));
    std::vector<double> v;
    for (const std::string &t : *f) {
        const auto d = to_double(t);
        if (!d) fail(option + ": " + quoted(t) + " is not a finite number");
        v.push_back(*d);
    }
    if (v.size() < min_count || v.size() > max_count) {
        std::string want = std::to_string(min_count);
        if (max_count != min_count) want += " to " + std::to_string(max_count);
        fail(option + ": expected " + want + " numbers, got " + std::to_string(v.size()));
    }
    return v;
}

Options parse_options(int argc, char **argv) {
    Options o;
    bool input_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(arg + ": a value is missing");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--verbose" || arg == "-v") {
            o.verbose = true;
        } else if (arg == "--matrix") {
            const std::string text = value();
            const auto f = fields(text);
            if (!f) fail("--matrix: expected numbers separated by spaces or commas, got " +
                         quoted(text));
            if (f->size() != 16)
                fail("--matrix: expected 16 numbers, got " + std::to_string(f->size()));
            for (size_t k = 0; k < 16; ++k) {
                const auto v = to_float((*f)[k]);
                if (!v) fail("--matrix: " + quoted((*f)[k]) + " is not a float");
                o.m[k] = *v;
            }
            if (o.matrix_given) fail("--matrix: given more than once");
            o.matrix_given = true;
        } else if (arg == "--scale") {
            const auto v = numbers_for(arg, value(), 1, 2);
            Affine op;
            op.a[0][0] = v[0];
            op.a[1][1] = v.size() > 1 ? v[1] : v[0];
            o.composition.then(op);
            o.composed = true;
        } else if (arg == "--rotate") {
            const auto v = numbers_for(arg, value(), 1, 1);
            double c, s;
            cos_sin_degrees(v[0], &c, &s);
            Affine op;
            op.a[0][0] = c;
            op.a[0][1] = -s;
            op.a[1][0] = s;
            op.a[1][1] = c;
            o.composition.then(op);
            o.composed = true;
        } else if (arg == "--translate") {
            const auto v = numbers_for(arg, value(), 2, 3);
            Affine op;
            op.a[0][3] = v[0];
            op.a[1][3] = v[1];
            op.a[2][3] = v.size() > 2 ? v[2] : 0.0;
            o.composition.then(op);
            o.composed = true;
        } else if (arg == "--kernel") {
            const std::string name = value();
            gl_matrix_category c;
            if (!gl_matrix_category_from_name(name.c_str(), &c))
                fail("--kernel: unknown kernel " + quoted(name) +
                     " (general, perspective, 3d, 3d_no_rot, 2d, 2d_no_rot, identity)");
            o.kernel = c;
        } else if (arg == "--precision") {
            const std::string p = value();
            if (p == "24") o.precision = GL_X87_PRECISION_24;
            else if (p == "53") o.precision = GL_X87_PRECISION_53;
            else if (p == "64") o.precision = GL_X87_PRECISION_64;
            else fail("--precision: expected 24, 53 or 64, got " + quoted(p));
        } else if (arg == "--rounding") {
            const std::string r = value();
            if (r == "nearest") o.rounding = GL_X87_ROUND_NEAREST;
            else if (r == "down") o.rounding = GL_X87_ROUND_DOWN;
            else if (r == "up") o.rounding = GL_X87_ROUND_UP;
            else if (r == "zero") o.rounding = GL_X87_ROUND_ZERO;
            else fail("--rounding: expected nearest, down, up or zero, got " + quoted(r));
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            fail("unknown option " + quoted(arg) + " (see --help)");
        } else {
            if (input_given) fail("only one input file may be given, got " + quoted(arg) +
                                  " after " + quoted(o.input));
            o.input = arg;
            input_given = true;
        }
    }
    if (o.matrix_given && o.composed)
        fail("--matrix cannot be combined with --scale, --rotate or --translate");
    if (o.composed) {
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) {
                const float f = static_cast<float>(o.composition.a[r][c]);
                if (!std::isfinite(f)) fail("the composed matrix overflows a float at m[" +
                                            std::to_string(4 * c + r) + "]");
                o.m[4 * c + r] = f;
            }
    }
    return o;
}

std::string read_input(const std::string &path) {
    const bool from_stdin = path == "-";
    const std::string name = from_stdin ? "standard input" : quoted(path);
    std::FILE *f = from_stdin ? stdin : std::fopen(path.c_str(), "rb");
    if (!f) fail("cannot read " + name + ": " + std::strerror(errno));
    std::string text;
    char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    const bool failed = std::ferror(f);
    const int err = errno;
    if (!from_stdin) std::fclose(f);
    if (failed) fail("cannot read " + name + ": " + std::strerror(err));
    return text;
}

std::vector<float> parse_points(const std::string &text) {
    std::vector<float> xy;
    std::istringstream lines(text);
    std::string line;
    for (size_t number = 1; std::getline(lines, line); ++number) {
        const size_t hash = line.find('#');
        const std::string body = trimmed(hash == std::string::npos ? line : line.substr(0, hash));
        if (body.empty()) continue;
        const auto f = fields(body);
        std::optional<float> x, y;
        if (f && f->size() == 2) {
            x = to_float((*f)[0]);
            y = to_float((*f)[1]);
        }
        if (!x || !y)
            fail("line " + std::to_string(number) + ": expected two numbers, got " + quoted(body));
        xy.push_back(*x);
        xy.push_back(*y);
        if (xy.size() / 2 > 0xFFFFFFFu) fail("too many points");
    }
    return xy;
}

std::string number_text(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return buf;
}

void check_forced_kernel(const Options &o) {
    int failing = -1;
    if (gl_matrix_meets(o.m, *o.kernel, &failing)) return;
    float want = 0;
    gl_matrix_fixed_value(*o.kernel, failing, &want);
    fail(std::string("--kernel ") + gl_matrix_category_name(*o.kernel) +
         ": the matrix does not meet its condition: m[" + std::to_string(failing) + "] is " +
         number_text(o.m[failing]) + ", not " + number_text(want));
}

int run(int argc, char **argv) {
    const Options o = parse_options(argc, argv);
    if (o.help) {
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (o.kernel) check_forced_kernel(o);
#if !GL_X87_AVAILABLE
    if (o.precision || o.rounding) fail("--precision and --rounding need an x87 unit");
#endif
    const std::vector<float> xy = parse_points(read_input(o.input));
    const uint32_t n = static_cast<uint32_t>(xy.size() / 2);

    const gl_matrix_category category = o.kernel ? *o.kernel : gl_classify_matrix(o.m);
    gl_point_array src{nullptr, const_cast<float *>(xy.data()), n, 8, 2, GL_MASK_XY};
    std::vector<float> out(4 * static_cast<size_t>(n) + 4);
    gl_point_array dst{nullptr, out.data(), 0, 16, 0, 0};

#if GL_X87_AVAILABLE
    const uint16_t saved = gl_x87_get_control();
    if (o.precision || o.rounding) {
        const gl_x87_precision p = o.precision.value_or(
            static_cast<gl_x87_precision>((saved >> 8) & 3u));
        const gl_x87_rounding r = o.rounding.value_or(
            static_cast<gl_x87_rounding>((saved >> 10) & 3u));
        gl_x87_set_control(gl_x87_control_with(saved, p, r));
    }
#endif
    gl_transform_points2_as(category, &dst, o.m, &src);
#if GL_X87_AVAILABLE
    gl_x87_set_control(saved);
#endif

    if (o.verbose) {
        std::string m;
        for (int i = 0; i < 16; ++i) m += (i ? " " : "") + number_text(o.m[i]);
        std::fprintf(stderr, "kernel: %s (%s), %u points\nmatrix: %s\n",
                     gl_matrix_category_name(category), o.kernel ? "forced" : "classified",
                     static_cast<unsigned>(n), m.c_str());
    }

    std::string text;
    for (uint32_t e = 0; e < n; ++e) {
        for (uint32_t i = 0; i < dst.components; ++i) {
            if (i) text += ' ';
            text += number_text(out[4 * e + i]);
        }
        text += '\n';
    }
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        std::fprintf(stderr, "transform-points: cannot write the output: %s\n",
                     std::strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const Failure &f) {
        std::fprintf(stderr, "transform-points: %s\n", f.message.c_str());
        return 2;
    }
}
