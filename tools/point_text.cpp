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

// Characters a message shows as \u{...}: on a terminal they show nothing,
// move text about, or pass for a space or for '-' (shown raw, "1", U+00A0,
// "2" reads as "1 2", and U+2212 before "1" as "-1"). Sorted, for the search.
struct CodeRange {
    uint32_t first, last;
};
constexpr CodeRange kEscaped[] = {
    {0x0080, 0x00a0},    // C1 controls; no-break space
    {0x00ad, 0x00ad},    // soft hyphen
    {0x02d7, 0x02d7},    // modifier letter minus sign
    {0x034f, 0x034f},    // combining grapheme joiner
    {0x058a, 0x058a},    // Armenian hyphen
    {0x05be, 0x05be},    // Hebrew maqaf
    {0x0600, 0x0605},    // Arabic number signs
    {0x061c, 0x061c},    // Arabic letter mark
    {0x06dd, 0x06dd},    // Arabic end of ayah
    {0x070f, 0x070f},    // Syriac abbreviation mark
    {0x0890, 0x0891},    // Arabic pound and piastre marks
    {0x08e2, 0x08e2},    // Arabic disputed end of ayah
    {0x115f, 0x1160},    // Hangul fillers
    {0x1680, 0x1680},    // ogham space mark
    {0x1806, 0x1806},    // Mongolian soft hyphen
    {0x180b, 0x180f},    // Mongolian selectors and vowel separator
    {0x2000, 0x2015},    // spaces; zero-width, joiner and direction marks; hyphens, dashes
    {0x2028, 0x202f},    // line and paragraph separators; embeddings; narrow no-break space
    {0x2043, 0x2043},    // hyphen bullet
    {0x205f, 0x206f},    // medium space; word joiner, invisible operators, isolates
    {0x207b, 0x207b},    // superscript minus
    {0x208b, 0x208b},    // subscript minus
    {0x2212, 0x2212},    // minus sign
    {0x2796, 0x2796},    // heavy minus sign
    {0x2e3a, 0x2e3b},    // two- and three-em dashes
    {0x3000, 0x3000},    // ideographic space
    {0x3164, 0x3164},    // Hangul filler
    {0xfe00, 0xfe0f},    // variation selectors
    {0xfe58, 0xfe58},    // small em dash
    {0xfe63, 0xfe63},    // small hyphen-minus
    {0xfeff, 0xfeff},    // zero-width no-break space (byte-order mark)
    {0xff0d, 0xff0d},    // fullwidth hyphen-minus
    {0xffa0, 0xffa0},    // halfwidth Hangul filler
    {0xfff9, 0xfffb},    // interlinear annotation marks
    {0x110bd, 0x110bd},  // Kaithi number sign
    {0x110cd, 0x110cd},  // Kaithi number sign above
    {0x13430, 0x1343f},  // Egyptian hieroglyph format controls
    {0x1bca0, 0x1bca3},  // shorthand format controls
    {0x1d173, 0x1d17a},  // musical symbol format controls
    {0xe0000, 0xe0fff},  // tags, variation selectors supplement
};

bool escaped(uint32_t cp) {
    const CodeRange *r = kEscaped, *end = kEscaped + sizeof kEscaped / sizeof *kEscaped;
    while (r != end && r->last < cp) ++r;
    return r != end && r->first <= cp;
}
} // namespace

FieldsRead read_line(const char *p, const char *e, uint32_t point[kMaxLineNumbers]) {
    return read_fields<true>(p, e, point, nullptr, kMaxLineNumbers);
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
            } else if (escaped(cp.value)) {
                q += "\\u{";
                for (int shift = cp.value > 0xffff ? 16 : 12; shift >= 0; shift -= 4)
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

const char *count_word(size_t n) {
    static const char *const kWords[] = {"zero", "one", "two", "three", "four"};
    return n < sizeof kWords / sizeof *kWords ? kWords[n] : "more";
}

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
