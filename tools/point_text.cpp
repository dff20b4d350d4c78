#include "point_text.h"

#include <cstring>

namespace tp {
namespace {

// Blanks of a line; an option's value also takes '\n' as one.
template <bool kLine>
inline bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || (!kLine && c == '\n');
}

// Where a line or a list ends: for a line, its '\n' or a '#'.
template <bool kLine>
inline bool is_stop(const char *q, const char *e) {
    return q == e || (kLine && (*q == '\n' || *q == '#'));
}

template <bool kLine>
inline const char *skip_blanks(const char *q, const char *e) {
    while (q != e && is_blank<kLine>(*q)) ++q;
    return q;
}

template <bool kLine>
const char *field_end(const char *q, const char *e) {
    while (!is_stop<kLine>(q, e) && !is_blank<kLine>(*q) && *q != ',') ++q;
    return q;
}

template <bool kLine>
const char *line_end(const char *q, const char *e) {
    if (!kLine) return e;
    const void *nl = std::memchr(q, '\n', static_cast<size_t>(e - q));
    return nl ? static_cast<const char *>(nl) : e;
}

template <bool kLine>
FieldsRead read_fields(const char *p, const char *e, uint32_t *bits, double *values,
                       size_t room) {
    FieldsRead r{FieldsOutcome::ok, NumberStatus::ok, nullptr, nullptr, 0, e};
    const char *q = skip_blanks<kLine>(p, e);
    while (!is_stop<kLine>(q, e)) {
        if (*q == ',') {
            r.outcome = FieldsOutcome::bad_separator;
            break;
        }
        uint32_t b = 0;
        double v = 0;
        const NumberRead n = values ? read_float_and_double(q, e, &b, &v) : read_float(q, e, &b);
        const bool whole_field = n.end != q && (is_stop<kLine>(n.end, e) ||
                                                is_blank<kLine>(*n.end) || *n.end == ',');
        if (n.status != NumberStatus::ok || !whole_field) {
            r.outcome = FieldsOutcome::bad_number;
            r.number = whole_field ? n.status : NumberStatus::not_a_number;
            r.token = q;
            r.token_end = field_end<kLine>(n.end, e);
            break;
        }
        if (r.count < room) {
            bits[r.count] = b;
            if (values) values[r.count] = v;
        }
        ++r.count;
        q = skip_blanks<kLine>(n.end, e);
        if (!is_stop<kLine>(q, e) && *q == ',') {
            q = skip_blanks<kLine>(q + 1, e);
            if (is_stop<kLine>(q, e) || *q == ',') {
                r.outcome = FieldsOutcome::bad_separator;
                break;
            }
        }
    }
    if (kLine) r.end = (q != e && *q == '\n') ? q : line_end<kLine>(q, e);
    return r;
}

// The code point of the well-formed UTF-8 sequence at p, and its length;
// length 0 if the bytes there are not one.
struct CodePoint {
    uint32_t value;
    int length;
};

CodePoint utf8_at(const unsigned char *p, const unsigned char *e) {
    const unsigned c = p[0];
    int n;
    uint32_t v, min;
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2, v = c & 0x1f, min = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3, v = c & 0x0f, min = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4, v = c & 0x07, min = 0x10000;
    } else {
        return {0, 0};
    }
    if (e - p < n) return {0, 0};
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xc0) != 0x80) return {0, 0};
        v = v << 6 | (p[i] & 0x3f);
    }
    if (v < min || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return {0, 0};
    return {v, n};
}

// Characters that show nothing or move text about on a terminal.
bool invisible(uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9f) || cp == 0xad || (cp >= 0x200b && cp <= 0x200f) ||
           (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2060 && cp <= 0x2069) || cp == 0xfeff ||
           (cp >= 0xfff9 && cp <= 0xfffb);
}

} // namespace

FieldsRead read_line(const char *p, const char *e, uint32_t xy[2]) {
    return read_fields<true>(p, e, xy, nullptr, 2);
}

FieldsRead read_list(const char *p, const char *e, uint32_t *bits, double *values, size_t room) {
    return read_fields<false>(p, e, bits, values, room);
}

void trim_blanks(const char **p, const char **e) {
    while (*p != *e && is_blank<false>(**p)) ++*p;
    while (*e != *p && is_blank<false>((*e)[-1])) --*e;
}

std::string quoted(const char *p, const char *e, size_t limit) {
    static const char kHex[] = "0123456789abcdef";
    const auto *b = reinterpret_cast<const unsigned char *>(p);
    const auto *end = reinterpret_cast<const unsigned char *>(e);
    const auto *stop = static_cast<size_t>(end - b) > limit ? b + limit : end;
    std::string q = "\"";
    while (b < stop) {
        const unsigned c = *b;
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
            ++b;
        } else if (c >= 0x20 && c < 0x7f) {
            q += static_cast<char>(c);
            ++b;
        } else if (c < 0x80) {
            q += "\\x";
            q += kHex[c >> 4];
            q += kHex[c & 15];
            ++b;
        } else {
            const CodePoint cp = utf8_at(b, end);
            if (cp.length == 0) {
                q += "\\x";
                q += kHex[c >> 4];
                q += kHex[c & 15];
                ++b;
            } else if (invisible(cp.value)) {
                q += "\\u{";
                for (int shift = cp.value > 0xffff ? 20 : 12; shift >= 0; shift -= 4)
                    q += kHex[(cp.value >> shift) & 15];
                q += '}';
                b += cp.length;
            } else {
                q.append(reinterpret_cast<const char *>(b), static_cast<size_t>(cp.length));
                b += cp.length;
            }
        }
    }
    q += '"';
    if (b < end) q += "... (" + std::to_string(end - reinterpret_cast<const unsigned char *>(p)) + " bytes)";
    return q;
}

std::string numbers(size_t n) { return std::to_string(n) + (n == 1 ? " number" : " numbers"); }

const char *number_problem(NumberStatus s) {
    switch (s) {
    case NumberStatus::out_of_range: return "is out of float range";
    case NumberStatus::underflow: return "underflows to zero";
    case NumberStatus::bad_nan_pattern:
        return "is not a NaN pattern (nan:0x and a NaN's eight hex digits, its sign bit included)";
    default: return "is not a number";
    }
}

} // namespace tp
