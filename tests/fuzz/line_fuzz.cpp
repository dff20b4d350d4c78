// Fuzz target: the line grammar and the float reader and writers, on
// arbitrary bytes. Every line must be read without going out of bounds,
// every point read must print as text that reads back to the same bits,
// every short decimal must read as the standard library reads it, and every
// echo of the input must be one bounded line that shows no look-alike raw.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "float_text.h"
#include "point_text.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool is_nan(uint32_t b) { return (b & 0x7f800000u) == 0x7f800000u && (b & 0x7fffffu); }

void check_round_trip(uint32_t bits) {
    char buf[tp::kFloatTextRoom];
    uint32_t back = 0;
    char *end = tp::format_hex(buf, bits);
    check(static_cast<size_t>(end - buf) <= tp::kMaxFloatText);
    tp::NumberRead r = tp::read_float(buf, end, &back);
    check(r.status == tp::NumberStatus::ok && r.end == end && back == bits);
    end = tp::format_shortest(buf, bits);
    check(static_cast<size_t>(end - buf) <= tp::kMaxFloatText);
    r = tp::read_float(buf, end, &back);
    check(r.status == tp::NumberStatus::ok && r.end == end);
    check(is_nan(bits) ? back == ((bits & 0x80000000u) | 0x7fc00000u) : back == bits);
}

// Code points an echo must never show raw: spaces other than U+0020, format
// characters and minus look-alikes (a sample of each kind).
bool must_be_escaped(uint32_t cp) {
    return (cp >= 0x80 && cp <= 0xa0) || cp == 0x061c || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200f) || (cp >= 0x2028 && cp <= 0x202f) ||
           (cp >= 0x205f && cp <= 0x2064) || cp == 0x2212 || cp == 0x3000 || cp == 0xfeff ||
           cp == 0xff0d || (cp >= 0xe0000 && cp <= 0xe007f);
}

void check_echo(const char *p, const char *e) {
    const std::string q = tp::quoted(p, e);
    check(q.size() <= 64 * 10 + 40);
    for (unsigned char c : q) check(c >= 0x20 && c != 0x7f);
    // What is left raw is well-formed UTF-8 (the quoting escapes the rest):
    // decode it and look at each character.
    for (size_t i = 0; i < q.size();) {
        const unsigned char c = static_cast<unsigned char>(q[i]);
        const int n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        check(i + n <= q.size());
        uint32_t cp = n == 1 ? c : c & (0x7f >> n);
        for (int k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(q[i + k]) & 0x3f);
        check(!must_be_escaped(cp));
        i += static_cast<size_t>(n);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *const begin = reinterpret_cast<const char *>(data);
    const char *const end = begin + size;
    for (const char *p = begin; p < end;) {
        uint32_t point[tp::kMaxLineNumbers] = {};
        const tp::FieldsRead r = tp::read_line(p, end, point);
        check(r.end >= p && r.end <= end);
        check(r.end == end || *r.end == '\n');
        if (r.outcome == tp::FieldsOutcome::ok) {
            for (size_t i = 0; i < r.count && i < tp::kMaxLineNumbers; ++i)
                check_round_trip(point[i]);
        } else if (r.outcome == tp::FieldsOutcome::bad_number) {
            check(r.token >= p && r.token < r.token_end && r.token_end <= r.end);
            check_echo(r.token, r.token_end);
        }
        check_echo(p, r.end);
        p = r.end + 1;
    }
    // A decimal the fast route takes must read as the library reads it.
    if (size > 0 && size < 64 && (begin[0] == '.' || (begin[0] >= '0' && begin[0] <= '9')) &&
        !(size > 1 && (begin[1] | 0x20) == 'x')) {
        uint32_t mine = 0;
        const tp::NumberRead r = tp::read_float(begin, end, &mine);
        float f = 0;
        const std::from_chars_result lib = std::from_chars(begin, end, f);
        if (lib.ec == std::errc()) {
            uint32_t want;
            std::memcpy(&want, &f, 4);
            check(r.status == tp::NumberStatus::ok && r.end == lib.ptr && mine == want);
        } else {
            check(r.status != tp::NumberStatus::ok);
        }
    }
    return 0;
}
