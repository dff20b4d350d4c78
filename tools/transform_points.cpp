// transform-points: applies a 4x4 matrix to points of two, three or four
// components read as text (the first line with numbers, or --components,
// fixes how many for the run), through the dispatcher's kernel of that
// family for the matrix's category, and prints what the kernel wrote.
//
// The input streams through fixed buffers: lines are read into a block of
// points, the block goes through one kernel call, its output is written, and
// the buffers are used again. A bad line stops the run after the output for
// every line before it has been written (status 2); a failure of the system
// (reading, writing, memory) is status 1. Nothing aborts.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "float_text.h"
#include "options.h"
#include "point_text.h"
#include "stream_limits.h"
#include "transform/gl_dispatch.h"
#include "transform/gl_transform.h"
#include "transform/gl_x87.h"

namespace {

using namespace tp;

// Writes the pieces and a newline to standard error in one write, so that
// the line is not split by other writers; allocates nothing, so that it also
// reports running out of memory.
void report_pieces(const char *a, size_t na, const char *b, size_t nb) {
    iovec parts[3] = {{const_cast<char *>(a), na}, {const_cast<char *>(b), nb},
                      {const_cast<char *>("\n"), 1}};
    ssize_t ignored = writev(STDERR_FILENO, parts, 3);
    (void)ignored;
}

void report(const std::string &text) { report_pieces(text.data(), text.size(), "", 0); }

void message(const char *text) {
    report_pieces("transform-points: ", 18, text, std::strlen(text));
}
void message(const std::string &text) { message(text.c_str()); }

// Writes all of [p, p + n) to fd, waiting where the descriptor is
// non-blocking; false with errno set on a failure.
bool write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
        } else if (w < 0 && errno == EAGAIN) {
            pollfd pf{fd, POLLOUT, 0};
            poll(&pf, 1, -1);
        } else if (w < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Whether reading fd now would return at once.
bool input_ready(int fd) {
    pollfd pf{fd, POLLIN, 0};
    return poll(&pf, 1, 0) > 0;
}

struct Failure {
    int status;
    std::string text;
};

// Page-aligned: the kernel copies into an unaligned buffer several times
// slower on some processors.
struct FreeMemory {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using Buffer = std::unique_ptr<T[], FreeMemory>;

// Null when memory has run out.
template <typename T>
Buffer<T> allocate(size_t n) {
    constexpr size_t kPage = 4096;
    const size_t bytes = (n * sizeof(T) + kPage - 1) / kPage * kPage;
    return Buffer<T>(static_cast<T *>(std::aligned_alloc(kPage, bytes)));
}

// All the memory a run uses, taken at its start.
struct Buffers {
    // A line's numbers go to the next point's place before its count is
    // checked: room for four from the last place of a block at any count.
    Buffer<float> points = allocate<float>(kMaxLineNumbers * size_t{kBlockPoints});
    Buffer<float> out = allocate<float>(4 * size_t{kBlockPoints});
    Buffer<char> text = allocate<char>(kBlockPoints * (4 * (kMaxFloatText + 1)) + kFloatTextRoom);
    Buffer<char> input = allocate<char>(kMaxLineBytes + kReadBytes + 1);
    bool ok() const { return points && out && text && input; }
};

// The text of `count` destination elements, `components` floats of each.
template <char *(*format)(char *, uint32_t)>
char *write_lines(char *t, const uint32_t *words, uint32_t count, uint32_t components) {
    for (uint32_t e = 0; e < count; ++e, words += 4) {
        for (uint32_t i = 0; i < components; ++i) {
            t = format(t, words[i]);
            *t++ = ' ';
        }
        t[-1] = '\n';
    }
    return t;
}

// The dispatcher's calls for a named category, per family (2, 3, 4).
struct Family {
    void (*as)(gl_matrix_category, gl_point_array *, const float *, const gl_point_array *);
    void (*as_with_mode)(gl_matrix_category, gl_x87_precision, gl_x87_rounding,
                         gl_point_array *, const float *, const gl_point_array *);
};
constexpr Family kFamilies[] = {
    {gl_transform_points2_as, gl_transform_points2_as_with_mode},
    {gl_transform_points3_as, gl_transform_points3_as_with_mode},
    {gl_transform_points4_as, gl_transform_points4_as_with_mode},
};
static_assert(sizeof kFamilies / sizeof *kFamilies == kMaxLineNumbers - 1);

std::string matrix_text(const uint32_t m[16]);

// The blocks of points and their way through the kernel to the output.
class Transformer {
public:
    Transformer(const Options &o, Buffers &b)
        : o_(o), points_in_(b.points.get()), out_(b.out.get()), text_(b.text.get()) {
        std::memcpy(m_, o.m, sizeof m_);
#if GL_X87_AVAILABLE
        const uint16_t cw = gl_x87_get_control();
        precision_ = o.precision.value_or(gl_x87_precision_of(cw));
        rounding_ = o.rounding.value_or(gl_x87_rounding_of(cw));
#else
        precision_ = o.precision.value_or(GL_X87_DEFAULT_PRECISION);
        rounding_ = o.rounding.value_or(GL_X87_DEFAULT_ROUNDING);
#endif
    }

    uint64_t points() const { return points_; }
    uint64_t calls() const { return calls_; }
    unsigned components() const { return components_; }

    // Fixes the run's family, before any point is taken: the source's
    // components, `why` (for messages) what said so. A forced kernel must
    // meet that family's condition.
    void fix(unsigned components, const std::string &why) {
        const std::string problem = kernel_problem(o_, components);
        if (!problem.empty()) throw Failure{2, problem + " (" + why + ")"};
        components_ = components;
        family_ = kFamilies[components - 2];
        category_ = o_.kernel ? *o_.kernel : gl_classify_matrix_for(components, m_);
        if (o_.verbose) {
            const gl_implementation impl =
                gl_transform_points_choice_for(components, category_, precision_, rounding_);
            report("family: points" + std::to_string(components) + ", " +
                   count_word(components) + " numbers a line (" + why + ")\nkernel: " +
                   gl_matrix_category_name(category_) + " (" +
                   (o_.kernel ? "forced" : "classified") + "), implementation " +
                   gl_implementation_name(impl) + "\nmatrix: " + matrix_text(o_.m));
        }
    }

    // Room for the next point's patterns (up to kMaxLineNumbers of them),
    // or null when the block is full (flush, then ask again). Until the
    // family is fixed no point is taken, and the first goes to the start.
    uint32_t *slot() {
        return pending_ < kBlockPoints
                   ? reinterpret_cast<uint32_t *>(points_in_) + components_ * pending_
                   : nullptr;
    }
    void take() { ++pending_; }
    bool empty() const { return pending_ == 0; }

    // Transforms the pending points in one kernel call and writes their lines.
    void flush() {
        if (pending_ == 0) return;
        gl_point_array src{nullptr, points_in_, pending_, static_cast<int32_t>(4 * components_),
                           components_, static_cast<uint32_t>(GL_COMPONENT_MASK(components_))};
        gl_point_array dst{nullptr, out_, 0, GL_DEST_ELEMENT_BYTES, 0, 0};
        if (o_.precision || o_.rounding)
            family_.as_with_mode(category_, precision_, rounding_, &dst, m_, &src);
        else
            family_.as(category_, &dst, m_, &src);
        ++calls_;
        points_ += pending_;

        const uint32_t components = dst.components;
        const uint32_t *words = reinterpret_cast<const uint32_t *>(out_);
        char *t = text_;
        if (o_.hex)
            t = write_lines<format_hex>(t, words, dst.count, components);
        else
            t = write_lines<format_shortest>(t, words, dst.count, components);
        pending_ = 0;
        if (!write_all(STDOUT_FILENO, text_, static_cast<size_t>(t - text_)))
            throw Failure{1, std::string("cannot write the output: ") + std::strerror(errno)};
    }

private:
    const Options &o_;
    unsigned components_ = 0;  // 0 until fixed
    Family family_{};
    gl_matrix_category category_ = GL_MATRIX_GENERAL;
    float m_[16];
    gl_x87_precision precision_;
    gl_x87_rounding rounding_;
    float *points_in_, *out_;
    char *text_;
    uint32_t pending_ = 0;
    uint64_t points_ = 0, calls_ = 0;
};

// The message for a bad line (its text before any comment, trimmed): the
// count a line must have, `expected` (0 while no line has fixed it: 2, 3 or
// 4), and `why` it must.
std::string bad_line(uint64_t number, const FieldsRead &r, const char *line, unsigned expected,
                     const std::string &why) {
    const std::string where = "line " + std::to_string(number) + ": ";
    if (r.outcome == FieldsOutcome::bad_number && r.number != NumberStatus::not_a_number)
        return where + quoted(r.token, r.token_end) + " " + number_problem(r.number);
    const char *b = line, *e = r.end;
    const void *hash = std::memchr(b, '#', static_cast<size_t>(e - b));
    if (hash) e = static_cast<const char *>(hash);
    trim_blanks(&b, &e);
    if (expected == 0) return where + "expected 2, 3 or 4 numbers, got " + quoted(b, e);
    return where + "expected " + count_word(expected) + " numbers, got " + quoted(b, e) + " (" +
           why + ")";
}

// Reads the input to its end through the transformer.
class Reader {
public:
    // `why`: what fixed the run's count, when the transformer has one.
    Reader(int fd, std::string name, Transformer &t, Buffers &b, std::string why)
        : fd_(fd), name_(std::move(name)), t_(t), buf_(b.input.get()),
          components_(t.components()), why_(std::move(why)) {}

    void run() {
        bool eof = false, at_start = true, skipping = false;
        size_t begin = 0, end = 0;
        char *const buf = buf_;
        for (;;) {
            if (at_start) {
                // A byte-order mark is skipped once its three bytes are in.
                if (end >= 3 || eof || std::memchr(buf, '\n', end)) {
                    if (end >= 3 && std::memcmp(buf, "\xEF\xBB\xBF", 3) == 0) begin = 3;
                    at_start = false;
                }
            }
            if (!at_start) {
                const void *nl = memrchr(buf + begin, '\n', end - begin);
                if (nl) {
                    const char *stop = static_cast<const char *>(nl) + 1;
                    lines(buf + begin, stop);
                    begin = static_cast<size_t>(stop - buf);
                }
                if (eof) {
                    if (begin < end) {
                        buf[end] = '\n';  // the last line, unended
                        lines(buf + begin, buf + end + 1);
                    }
                    break;
                }
            }
            if (begin > 0) {
                std::memmove(buf, buf + begin, end - begin);
                end -= begin;
                begin = 0;
            }
            if (!skipping && end > kMaxLineBytes) {
                // A line this long is taken only if its comment starts in
                // time; the comment is then dropped as it arrives.
                const void *hash = std::memchr(buf, '#', kMaxLineBytes + 1);
                if (!hash) too_long(line_ + 1, buf, end);
                end = static_cast<size_t>(static_cast<const char *>(hash) - buf);
                skipping = true;
            }
            if (!t_.empty() && !input_ready(fd_)) t_.flush();
            // Reads of a fixed size, which stay in the processor's caches.
            const ssize_t n = read(fd_, buf + end, kReadBytes);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) {
                    pollfd pf{fd_, POLLIN, 0};
                    poll(&pf, 1, -1);
                    continue;
                }
                throw Failure{1, "cannot read " + name_ + ": " + std::strerror(errno)};
            }
            if (n == 0) {
                eof = true;
                skipping = false;
                continue;
            }
            char *fresh = buf + end;
            size_t got = static_cast<size_t>(n);
            if (skipping) {
                const void *nl = std::memchr(fresh, '\n', got);
                if (!nl) continue;  // all of it comment
                const size_t cut = static_cast<size_t>(static_cast<const char *>(nl) - fresh);
                std::memmove(fresh, fresh + cut, got - cut);
                got -= cut;
                skipping = false;
            }
            end += got;
        }
        t_.flush();
    }

private:
    // The complete lines in [p, stop), stop - 1 being a '\n'.
    void lines(const char *p, const char *stop) {
        while (p < stop) {
            uint32_t *slot = t_.slot();
            if (!slot) {
                t_.flush();
                slot = t_.slot();
            }
            const FieldsRead r = read_line(p, stop, slot);
            ++line_;
            const bool other_count = r.count != components_ && r.count != 0;
            if (r.outcome != FieldsOutcome::ok ||
                (other_count && (components_ != 0 || r.count < 2 || r.count > kMaxLineNumbers)))
                fail(r, p);
            if (static_cast<size_t>(r.end - p) > kMaxLineBytes &&
                !std::memchr(p, '#', kMaxLineBytes + 1))
                too_long(line_, p, static_cast<size_t>(r.end - p));
            if (other_count) {  // the first line with numbers: it fixes their count
                components_ = static_cast<unsigned>(r.count);
                why_ = "line " + std::to_string(line_) + " has " + count_word(r.count);
                t_.fix(components_, why_);
            }
            if (r.count != 0) t_.take();
            p = r.end + 1;
        }
    }

    [[noreturn]] void fail(const FieldsRead &r, const char *line) {
        t_.flush();
        throw Failure{2, bad_line(line_, r, line, components_, why_)};
    }

    [[noreturn]] void too_long(uint64_t number, const char *line, size_t bytes) {
        t_.flush();
        throw Failure{2, "line " + std::to_string(number) + ": more than " +
                             std::to_string(kMaxLineBytes) +
                             " bytes before the end of the line or a comment, starting " +
                             quoted(line, line + (bytes < 16 ? bytes : 16)) + "..."};
    }

    int fd_;
    std::string name_;
    Transformer &t_;
    char *buf_;  // kMaxLineBytes + kReadBytes, and one for a final '\n'

    uint64_t line_ = 0;  // lines read so far
    unsigned components_;  // the numbers a line must hold; 0 until fixed
    std::string why_;      // what fixed them
};

std::string matrix_text(const uint32_t m[16]) {
    std::string s;
    char buf[kFloatTextRoom];
    for (int i = 0; i < 16; ++i) {
        if (i) s += ' ';
        s.append(buf, format_shortest(buf, m[i]));
    }
    return s;
}

int run(int argc, char **argv) {
    Options o;
    std::string error;
    if (!read_options(argc, argv, &o, &error)) {
        message(error);
        return 2;
    }
    if (o.help) {
        const std::string text = usage();
        if (!write_all(STDOUT_FILENO, text.data(), text.size())) {
            message(std::string("cannot write the output: ") + std::strerror(errno));
            return 1;
        }
        return 0;
    }
    if (const char *pin = gl_transform_pin_error()) {
        std::string why = pin;
        const std::string fallback = "; choosing automatically";
        if (why.size() > fallback.size() &&
            why.compare(why.size() - fallback.size(), fallback.size(), fallback) == 0)
            why.resize(why.size() - fallback.size());
        message(why + "; unset it or name an implementation this machine runs");
        return 2;
    }

    int fd = STDIN_FILENO;
    std::string name = "standard input";
    if (o.input != "-") {
        name = quoted(o.input);
        fd = open(o.input.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            close(fd);
            fd = -1;
            errno = EISDIR;
        }
        if (fd < 0) {
            message("cannot read " + name + ": " + std::strerror(errno));
            return 2;
        }
    }
    // A file that is both the input and the output (`transform-points f >>
    // f`) would grow without end as the tool reads what it has written.
    struct stat in_st, out_st;
    if (fstat(fd, &in_st) == 0 && fstat(STDOUT_FILENO, &out_st) == 0 &&
        S_ISREG(out_st.st_mode) && in_st.st_dev == out_st.st_dev &&
        in_st.st_ino == out_st.st_ino) {
        message(name + " is also the output file; write the output to another");
        return 2;
    }

    Buffers buffers;
    if (!buffers.ok()) {
        message("out of memory");
        return 1;
    }
    Transformer t(o, buffers);
    std::string why;
    if (o.components) {
        why = "--components " + std::to_string(*o.components);
        t.fix(*o.components, why);
    }
    Reader reader(fd, name, t, buffers, why);
    reader.run();
    if (o.verbose && t.components() == 0) report("family: none, the input has no points");
    if (o.verbose)
        report("points: " + std::to_string(t.points()) + " in " + std::to_string(t.calls()) +
                (t.calls() == 1 ? " kernel call" : " kernel calls") + " of up to " +
                std::to_string(kBlockPoints));
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const Failure &f) {
        message(f.text);
        return f.status;
    } catch (const std::bad_alloc &) {
        message("out of memory");
        return 1;
    } catch (const std::exception &e) {
        message(std::string("failed: ") + e.what());
        return 1;
    } catch (...) {
        message("failed for an unknown reason");
        return 1;
    }
}
