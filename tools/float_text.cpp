// Float text: the reader's fast path for short decimals, the writer of the
// shortest decimal (the Schubfach method, on 64-bit products), and the
// library's std::from_chars and std::to_chars for everything else.
#include "float_text.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "transform/gl_x87.h"

namespace tp {
namespace {

constexpr uint32_t kSign = 0x80000000u;
constexpr uint32_t kExponent = 0x7f800000u;
constexpr uint32_t kFraction = 0x007fffffu;
constexpr uint32_t kInfinity = 0x7f800000u;
constexpr uint32_t kQuietNan = 0x7fc00000u;

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

inline int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    const char l = static_cast<char>(c | 0x20);
    if (l >= 'a' && l <= 'f') return l - 'a' + 10;
    return -1;
}

inline uint32_t bits_of(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// ---------------------------------------------------------------------------
// Writing

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The ten decimal digits of v (v < 10^10, leading zeros included) at out:
// the last eight from a fixed-point fraction, two digits per multiply.
inline void ten_digits(uint32_t v, char *out) {
    const uint32_t high = v / 100000000, low = v % 100000000;
    std::memcpy(out, kDigitPairs + 2 * high, 2);
    // low / 10^6 in 2^48ths, rounded up: exact for low < 10^8.
    uint64_t f = static_cast<uint64_t>(low) * 281474977u;
    for (int i = 0; i < 4; ++i) {
        std::memcpy(out + 2 + 2 * i, kDigitPairs + 2 * (f >> 48), 2);
        f = (f & 0xffffffffffffull) * 100;
    }
}

// The number of decimal digits of v > 0.
inline int digit_count(uint32_t v) {
    static constexpr uint32_t kPow10[] = {1,      10,      100,      1000,      10000,
                                          100000, 1000000, 10000000, 100000000, 1000000000};
    const int bits = 32 - __builtin_clz(v);
    const int guess = (bits * 1233) >> 12;  // floor(bits log10 2)
    return guess + (v >= kPow10[guess] ? 1 : 0);
}

// floor(q log10 2), floor(q log10 2 + log10 3/4) and floor(e log2 10), exact
// over the exponents of floats.
inline int floor_log10_pow2(int q) { return static_cast<int>((q * 661971961083LL) >> 41); }
inline int floor_log10_three_quarters_pow2(int q) {
    return static_cast<int>((q * 661971961083LL - 274743187321LL) >> 41);
}
inline int floor_log2_pow10(int e) { return static_cast<int>((e * 913124641741LL) >> 38); }

// For e from -31 to 45: floor(10^e 2^(62 - floor(e log2 10))) + 1 with an
// extra 1 where 10^e's 126-bit significand is not a whole number, so that each
// lies just above 10^e's significand scaled to [2^62, 2^63). (The high 63
// bits of the 126-bit significand rounded up, plus one.)
constexpr int kPow10Min = -31;
constexpr uint64_t kPow10Significands[] = {
    0x40e7599625a1fe7b, 0x51212ffbaf0a7e19, 0x65697bfa9acd1da0, 0x7ec3daf941806507,
    0x4f3a68dbc8f03f25, 0x63090312bb2c4eee, 0x7bcb43d769f762a9, 0x4d5f0a66a23a9daa,
    0x60b6cd004ac94514, 0x78e480405d7b9659, 0x4b8ed0283a6d3df8, 0x5e72843249088d76,
    0x760f253edb4ab0d3, 0x49c97747490eae84, 0x5c3bd5191b525a25, 0x734aca5f6226f0ae,
    0x480ebe7b9d58566d, 0x5a126e1a84ae6c08, 0x709709a125da070a, 0x465e6604b7a84466,
    0x57f5ff85e5925580, 0x6df37f675ef6eae0, 0x44b82fa09b5a52cc, 0x55e63b88c230e77f,
    0x6b5fca6af2bd215f, 0x431bde82d7b634db, 0x53e2d6238da3c212, 0x68db8bac710cb296,
    0x4189374bc6a7ef9e, 0x51eb851eb851eb86, 0x6666666666666667, 0x4000000000000001,
    0x5000000000000001, 0x6400000000000001, 0x7d00000000000001, 0x4e20000000000001,
    0x61a8000000000001, 0x7a12000000000001, 0x4c4b400000000001, 0x5f5e100000000001,
    0x7735940000000001, 0x4a817c8000000001, 0x5d21dba000000001, 0x746a528800000001,
    0x48c2739500000001, 0x5af3107a40000001, 0x71afd498d0000001, 0x470de4df82000001,
    0x58d15e1762800001, 0x6f05b59d3b200001, 0x4563918244f40001, 0x56bc75e2d6310001,
    0x6c6b935b8bbd4001, 0x43c33c1937564801, 0x54b40b1f852bda01, 0x69e10de76676d081,
    0x422ca8b0a00a4251, 0x52b7d2dcc80cd2e5, 0x6765c793fa10079e, 0x409f9cbc7c4a04c3,
    0x50c783eb9b5c85f3, 0x64f964e68233a770, 0x7e37be2022c0914c, 0x4ee2d6d415b85acf,
    0x629b8c891b267183, 0x7b426fab61f00de4, 0x4d0985cb1d3608af, 0x604be73de4838ada,
    0x785ee10d5da46d91, 0x4b3b4ca85a86c47b, 0x5e0a1fd271287599, 0x758ca7c70d7292ff,
    0x4977e8dc68679be0, 0x5bd5e313828182d7, 0x72cb5bd86321e38d, 0x47bf19673df52e38,
    0x59aedfc10d7279c6,
};
static_assert(sizeof kPow10Significands / sizeof *kPow10Significands == 77,
              "10^-31 to 10^45: every power a float's decimal exponent needs");

#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 uint128;
#endif

// 128-bit products and sums, as two halves where the compiler has no
// 128-bit type.
struct U128 {
    uint64_t hi, lo;
};

inline U128 multiply(uint64_t a, uint64_t b) {
#if defined(__SIZEOF_INT128__)
    const uint128 p = static_cast<uint128>(a) * b;
    return {static_cast<uint64_t>(p >> 64), static_cast<uint64_t>(p)};
#else
    const uint64_t a_lo = static_cast<uint32_t>(a), a_hi = a >> 32;
    const uint64_t b_lo = static_cast<uint32_t>(b), b_hi = b >> 32;
    const uint64_t lo_lo = a_lo * b_lo, hi_lo = a_hi * b_lo, lo_hi = a_lo * b_hi;
    const uint64_t cross = (lo_lo >> 32) + static_cast<uint32_t>(hi_lo) + lo_hi;
    return {a_hi * b_hi + (hi_lo >> 32) + (cross >> 32), (cross << 32) | static_cast<uint32_t>(lo_lo)};
#endif
}

inline U128 add(U128 a, U128 b) {
    const uint64_t lo = a.lo + b.lo;
    return {a.hi + b.hi + (lo < a.lo ? 1 : 0), lo};
}

inline U128 subtract(U128 a, U128 b) {
    return {a.hi - b.hi - (a.lo < b.lo ? 1 : 0), a.lo - b.lo};
}

// A product's high half / 2^31, rounded to odd: the low bit records whether
// anything was cut (of the low half, nothing that matters can be).
inline uint32_t round_to_odd(U128 p) {
    return static_cast<uint32_t>((p.hi >> 31) | (((p.hi & 0xffffffffu) + 0xffffffffu) >> 32));
}

struct Decimal {
    uint32_t digits;  // the significand, up to ten digits
    int exponent;     // value = digits * 10^exponent
};

// The shortest decimal in the rounding interval of c 2^q (the one nearest to
// it when there are several; the even one of two as near). The interval is
// closed when c is even, as the reader rounds ties to even.
inline Decimal shortest_decimal(int q, uint32_t c) {
    constexpr uint32_t kHiddenBit = 1u << 23;
    constexpr int kMinQ = -149;
    const uint32_t out = c & 1u;
    const uint64_t cb = static_cast<uint64_t>(c) << 2;
    uint64_t cbl;
    int k;
    if (c != kHiddenBit || q == kMinQ) {
        cbl = cb - 2;
        k = floor_log10_pow2(q);
    } else {  // the lower neighbour is half as far away
        cbl = cb - 1;
        k = floor_log10_three_quarters_pow2(q);
    }
    const int h = q + floor_log2_pow10(-k) + 33;  // from 33 to 36
    const uint64_t g = kPow10Significands[-k - kPow10Min];
    // g cb 2^h, and the bounds from it: g cbr 2^h and g cbl 2^h differ from
    // it by g 2^(h+1) or g 2^h, one product instead of three.
    const U128 vp = multiply(g, cb << h);
    const U128 half_step = {g >> (64 - h), g << h};
    const U128 step = add(half_step, half_step);
    const uint32_t vb = round_to_odd(vp);
    const uint32_t vbr = round_to_odd(add(vp, step));
    const uint32_t vbl = round_to_odd(subtract(vp, cbl == cb - 2 ? step : half_step));

    // The candidates: one digit fewer (a multiple of ten in the interval;
    // the interval is narrower than 10^(k+1), so at most one is), else s or
    // s + 1, whichever lies in it, or the nearer when both do (the even one
    // on a tie). Chosen without branches: the choices are not predictable.
    const uint32_t s = vb >> 2;
    const uint32_t sp10 = 10 * (s / 10);
    const uint32_t tp10 = sp10 + 10;
    const bool upin = vbl + out <= sp10 << 2;
    const bool wpin = (tp10 << 2) + out <= vbr;
    const uint32_t t = s + 1;
    const bool uin = vbl + out <= s << 2;
    const bool win = (t << 2) + out <= vbr;
    const int64_t cmp = static_cast<int64_t>(vb) - static_cast<int64_t>(static_cast<uint64_t>(s + t) << 1);
    const unsigned nearer_s = unsigned(cmp < 0) | (unsigned(cmp == 0) & ~s & 1u);
    const unsigned one_in = unsigned(uin) ^ unsigned(win);
    const unsigned pick_s = (one_in & unsigned(uin)) | (~one_in & nearer_s & 1u);
    const uint32_t longer = s + (pick_s ^ 1u);
    const uint32_t shorter = sp10 + (upin ? 0u : 10u);
    const uint32_t take_shorter = 0u - static_cast<uint32_t>(upin != wpin);
    return {(shorter & take_shorter) | (longer & ~take_shorter), k};
}

// A finite nonzero float's shortest decimal.
Decimal decimal_of(uint32_t magnitude) {
    const int biased = static_cast<int>(magnitude >> 23);
    const uint32_t fraction = magnitude & kFraction;
    // Subnormals have the least exponent and no hidden bit.
    const uint32_t c = biased == 0 ? fraction : fraction | (1u << 23);
    const int q = biased == 0 ? -149 : biased - 150;
    if (q < 0 && q > -24) {
        // A whole number below 2^24 is its own shortest text.
        const uint32_t whole = c >> -q;
        if (whole << -q == c) return {whole, 0};
    }
    return shortest_decimal(q, c);
}

// Writes digits * 10^exponent as std::to_chars does: the plain form or the
// scientific one, whichever is shorter (the plain one on a tie). A plain form
// that ends in zeros before the point is as long as the float's exact whole
// value, which is then written instead, being nearer (`whole`, when the
// float is a whole number of at least 2^24; 0 otherwise). Copies are of fixed
// sizes, the bytes beyond the text being scratch (see kFloatTextRoom).
char *write_decimal(char *out, Decimal d, uint64_t whole) {
    // The digits right-aligned at tmp[16], so that a copy of 16 bytes from
    // anywhere among them stays inside tmp.
    char tmp[32] = {};
    ten_digits(d.digits, tmp + 6);
    const int all = digit_count(d.digits);
    const char *digits = tmp + 16 - all;
    // Trailing zeros go into the exponent: counted on the last eight digit
    // characters at once ('0' ^ 0x30 is the only zero byte).
    int zeros = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t last8;
    std::memcpy(&last8, tmp + 8, 8);
    last8 ^= 0x3030303030303030ull;
    zeros = last8 ? __builtin_clzll(last8) >> 3 : 8;
    if (zeros == 8)
        for (uint32_t v = d.digits / 100000000; v % 10 == 0; v /= 10) ++zeros;
#else
    for (uint32_t v = d.digits; v % 10 == 0; v /= 10) ++zeros;
#endif
    const int n = all - zeros;
    d.exponent += zeros;
    const int sci_exponent = d.exponent + n - 1;
    const int abs_exp = sci_exponent < 0 ? -sci_exponent : sci_exponent;
    const int sci_length = n + (n > 1 ? 1 : 0) + 2 + (abs_exp >= 100 ? 3 : 2);
    const int plain_length = d.exponent >= 0 ? n + d.exponent
                             : sci_exponent >= 0 ? n + 1
                                                 : n + 1 - sci_exponent;
    if (plain_length <= sci_length) {
        if (d.exponent > 0 && whole != 0) {
            char w[24];
            char *p = w + 24;
            do {
                *--p = static_cast<char>('0' + whole % 10);
                whole /= 10;
            } while (whole);
            const size_t len = static_cast<size_t>(w + 24 - p);
            std::memcpy(out, p, len);
            return out + len;
        }
        if (d.exponent >= 0) {  // at most 5 zeros: plain is chosen only when short
            std::memcpy(out, digits, 16);
            std::memset(out + n, '0', 8);
            return out + n + d.exponent;
        }
        if (sci_exponent >= 0) {
            const int whole_digits = sci_exponent + 1;
            std::memcpy(out, digits, 16);
            out[whole_digits] = '.';
            std::memcpy(out + whole_digits + 1, digits + whole_digits, 16);
            return out + n + 1;
        }
        const int zeros = -sci_exponent - 1;  // at most 3, likewise
        std::memcpy(out, "0.000000", 8);
        std::memcpy(out + 2 + zeros, digits, 16);
        return out + 2 + zeros + n;
    }
    out[0] = digits[0];
    out[1] = '.';
    std::memcpy(out + 2, digits + 1, 16);
    out += n > 1 ? n + 1 : 1;
    out[0] = 'e';
    out[1] = sci_exponent < 0 ? '-' : '+';
    if (abs_exp >= 100) {
        out[2] = static_cast<char>('0' + abs_exp / 100);
        ++out;
    }
    std::memcpy(out + 2, kDigitPairs + 2 * (abs_exp % 100), 2);
    return out + 4;
}

// ---------------------------------------------------------------------------
// Reading

// Whether an out-of-range decimal (or hexadecimal, with `hex`) number in
// [p, e) is large rather than tiny: the sign of its order of magnitude.
bool magnitude_above_one(const char *p, const char *e, bool hex) {
    const int base_bits = hex ? 4 : 1;  // a hex digit is four binary places
    long long order = 0;
    bool seen_nonzero = false, after_point = false;
    const char exp_char = hex ? 'p' : 'e';
    for (; p != e; ++p) {
        const char c = *p;
        if (c == '.') {
            after_point = true;
            continue;
        }
        if ((c | 0x20) == exp_char) break;
        const bool nonzero = hex ? hex_value(c) > 0 : c != '0';
        if (!seen_nonzero && nonzero) seen_nonzero = true;
        if (!after_point && seen_nonzero) ++order;
        if (after_point && !seen_nonzero) --order;
    }
    long long exponent = 0;
    if (p != e) {
        ++p;
        bool negative = false;
        if (p != e && (*p == '-' || *p == '+')) negative = *p++ == '-';
        for (; p != e && is_digit(*p); ++p)
            if (exponent < 100000000) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    // Hexadecimal orders count hex digits, exponents binary places.
    return (hex ? order * base_bits : order) + exponent > 0;
}

NumberRead from_library(const char *p, const char *e, uint32_t sign, bool hex, uint32_t *bits) {
    float f = 0;
    const std::from_chars_result r =
        std::from_chars(p, e, f, hex ? std::chars_format::hex : std::chars_format::general);
    if (r.ec == std::errc::invalid_argument) return {p, NumberStatus::not_a_number};
    if (r.ec == std::errc::result_out_of_range)
        return {r.ptr, magnitude_above_one(p, r.ptr, hex) ? NumberStatus::out_of_range
                                                          : NumberStatus::underflow};
    *bits = bits_of(f) | sign;
    return {r.ptr, NumberStatus::ok};
}

#if FLT_EVAL_METHOD == 0
// Doubles are computed as doubles. 10^-64 to 10^38: every power a decimal
// of up to 19 digits needs to reach a normal float; 10^0 to 10^22 are exact,
// the others rounded once (a multiply in place of a divide, which would hold
// up the reader on every fraction).
constexpr int kPow10DoubleMin = -64;
constexpr double kPow10Double[] = {
    1e-64, 1e-63, 1e-62, 1e-61, 1e-60, 1e-59, 1e-58, 1e-57, 1e-56, 1e-55, 1e-54, 1e-53, 1e-52,
    1e-51, 1e-50, 1e-49, 1e-48, 1e-47, 1e-46, 1e-45, 1e-44, 1e-43, 1e-42, 1e-41, 1e-40, 1e-39,
    1e-38, 1e-37, 1e-36, 1e-35, 1e-34, 1e-33, 1e-32, 1e-31, 1e-30, 1e-29, 1e-28, 1e-27, 1e-26,
    1e-25, 1e-24, 1e-23, 1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13,
    1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2,
    1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18,
    1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31, 1e32, 1e33,
    1e34, 1e35, 1e36, 1e37, 1e38};
static_assert(sizeof kPow10Double / sizeof *kPow10Double == 103, "10^-64 to 10^38");
#elif FLT_EVAL_METHOD == 2 && LDBL_MANT_DIG == 64 && GL_X87_AVAILABLE
// x87: the 64-bit significand holds 10^0 to 10^27 exactly.
constexpr long double kPow10Long[] = {
    1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
    1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
    1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};
#endif

// w 10^exponent computed in a wider format and then rounded to float, when
// that gives the nearest float: the wider result lies far enough from a
// float's halfway point that the exact value is on the same side of it, and
// the float is normal. Returns false where the caller must take the exact
// route.
bool fast_decimal(uint64_t w, int exponent, uint32_t *bits) {
#if FLT_EVAL_METHOD == 0
    if (exponent < kPow10DoubleMin || exponent > 38) return false;
    const double d = static_cast<double>(w) * kPow10Double[exponent - kPow10DoubleMin];
    uint64_t db;
    std::memcpy(&db, &d, 8);
    const int binary_exponent = static_cast<int>((db >> 52) & 0x7ff) - 1023;
    if (binary_exponent < -126 || binary_exponent > 127) return false;
    // d is the exact value x rounded at most three times (w when above 2^53,
    // as the 17 digits %.17g writes are; the power; the product),
    // each time by at most 2^-53 of it: |d - x| < 3 2^-53 |x| (1 + 2^-50),
    // under 3.01 of d's steps. A float's step is 2^29 of d's and its halfway
    // point at 2^28 of them: d more than four steps from the halfway point
    // rounds to the float x rounds to.
    const uint64_t low = db & ((1ull << 29) - 1);
    if (low - ((1ull << 28) - 4) <= 8) return false;
    const uint32_t b = bits_of(static_cast<float>(d));
    if ((b & kExponent) == kExponent) return false;
    *bits = b;
    return true;
#elif FLT_EVAL_METHOD == 2 && LDBL_MANT_DIG == 64 && GL_X87_AVAILABLE
    // The x87 arithmetic is exact to 64 bits only at full precision, rounding
    // to nearest: the process's settings unless a caller changed them.
    if (w >= (1ull << 63) || exponent < -27 || exponent > 27) return false;
    const uint16_t cw = gl_x87_get_control();
    if (gl_x87_precision_of(cw) != GL_X87_PRECISION_64 ||
        gl_x87_rounding_of(cw) != GL_X87_ROUND_NEAREST)
        return false;
    const long double wide = static_cast<long double>(static_cast<int64_t>(w));
    const long double d = exponent >= 0 ? wide * kPow10Long[exponent] : wide / kPow10Long[-exponent];
    unsigned char raw[sizeof(long double)];
    std::memcpy(raw, &d, sizeof raw);
    uint64_t significand;
    uint16_t sign_exponent;
    std::memcpy(&significand, raw, 8);
    std::memcpy(&sign_exponent, raw + 8, 2);
    const int binary_exponent = static_cast<int>(sign_exponent & 0x7fff) - 16383;
    if (binary_exponent < -126 || binary_exponent > 127) return false;
    if ((significand & ((1ull << 40) - 1)) == (1ull << 39)) return false;
    const float f = static_cast<float>(d);
    uint32_t b;
    std::memcpy(&b, &f, 4);
    if ((b & kExponent) == kExponent) return false;
    *bits = b;
    return true;
#else
    (void)w;
    (void)exponent;
    (void)bits;
    return false;
#endif
}

constexpr uint64_t kPow10Int[] = {1,         10,         100,         1000,      10000,
                                  100000,    1000000,    10000000,    100000000, 1000000000,
                                  10000000000ull, 100000000000ull, 1000000000000ull,
                                  10000000000000ull, 100000000000000ull, 1000000000000000ull,
                                  10000000000000000ull};

// The run of decimal digits at q, at most eight of them: appends their value
// to *w (w 10^n + run) and returns their count n. Reads eight bytes at q,
// which the caller has checked are there; words are read little-endian, the
// first character in the low byte.
inline int digit_run8(const char *q, uint64_t *w) {
    uint64_t v;
    std::memcpy(&v, q, 8);
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    const uint64_t x = v ^ 0x3030303030303030ull;  // digits become 0 to 9
    const uint64_t not_digit =
        (((x & 0x7f7f7f7f7f7f7f7full) + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
    const int n = not_digit ? __builtin_ctzll(not_digit) >> 3 : 8;
    if (n == 0) return 0;
    // The n digits moved to the top, zeros below, make an eight-digit number
    // with the same value.
    uint64_t d = x << (64 - 8 * n);
    d = (d * 10 + (d >> 8)) & 0x00ff00ff00ff00ffull;
    d = (d * 100 + (d >> 16)) & 0x0000ffff0000ffffull;
    d = (d * 10000 + (d >> 32)) & 0xffffffffull;
    *w = *w * kPow10Int[n] + d;
    return n;
}

// A run of digits from q: appends them to *w; returns the end. Runs longer
// than 19 digits leave *w meaningless, which the caller sees by the count.
inline const char *digit_run(const char *q, const char *e, uint64_t *w) {
    // Eight at a time where 64-bit multiplies are single instructions.
    while (sizeof(void *) == 8 && e - q >= 8) {
        const int n = digit_run8(q, w);
        q += n;
        if (n < 8) return q;
    }
    for (; q != e && is_digit(*q); ++q) *w = *w * 10 + static_cast<unsigned>(*q - '0');
    return q;
}

thread_local uint64_t t_decimals_handed_to_the_library = 0;

// A decimal at p (a digit or a point), unsigned.
NumberRead read_decimal(const char *p, const char *e, uint32_t sign, uint32_t *bits) {
    uint64_t w = 0;  // exact while there are at most 19 digits
    const char *q = digit_run(p, e, &w);
    ptrdiff_t digits = q - p;
    int exponent = 0;
    if (q != e && *q == '.') {
        const char *f = ++q;
        q = digit_run(q, e, &w);
        digits += q - f;
        exponent = -static_cast<int>(q - f < 100000 ? q - f : 100000);
    }
    if (digits == 0) return {p, NumberStatus::not_a_number};
    if (q != e && (*q | 0x20) == 'e') {
        const char *x = q + 1;
        bool negative = false;
        if (x != e && (*x == '-' || *x == '+')) negative = *x++ == '-';
        if (x != e && is_digit(*x)) {
            int value = 0;
            for (; x != e && is_digit(*x); ++x)
                if (value < 100000) value = value * 10 + (*x - '0');
            exponent += negative ? -value : value;
            q = x;
        }
    }
    if (digits > 19 && digits < 40) {
        // Zeros before the first significant digit ("0.00012...") add nothing
        // to w. (Short texts only: their exponent is not clamped.)
        for (const char *z = p; z != q && (*z == '0' || *z == '.'); ++z) digits -= *z == '0';
    }
    if (digits <= 19) {
        if (w == 0) {
            *bits = sign;
            return {q, NumberStatus::ok};
        }
        if (fast_decimal(w, exponent, bits)) {
            *bits |= sign;
            return {q, NumberStatus::ok};
        }
    }
    ++t_decimals_handed_to_the_library;
    return from_library(p, e, sign, false, bits);
}

NumberRead read_number(const char *start, const char *e, uint32_t *bits) {
    if (start == e) return {start, NumberStatus::not_a_number};
    // Signs are not predictable: taken without a branch.
    const bool minus = *start == '-';
    const bool signed_text = minus || *start == '+';
    const uint32_t sign = static_cast<uint32_t>(minus) << 31;
    const char *p = start + signed_text;
    if (p == e) return {start, NumberStatus::not_a_number};
    const char c = *p;
    if (is_digit(c) || c == '.') {
        if (c == '0' && e - p > 2 && (p[1] | 0x20) == 'x' &&
            (hex_value(p[2]) >= 0 || (p[2] == '.' && e - p > 3 && hex_value(p[3]) >= 0)))
            return from_library(p + 2, e, sign, true, bits);
        return read_decimal(p, e, sign, bits);
    }
    auto word = [&](const char *w) {
        const size_t n = std::strlen(w);
        if (static_cast<size_t>(e - p) < n) return false;
        for (size_t i = 0; i < n; ++i)
            if ((p[i] | 0x20) != w[i]) return false;
        return true;
    };
    if (word("inf")) {
        p += word("infinity") ? 8 : 3;
        *bits = sign | kInfinity;
        return {p, NumberStatus::ok};
    }
    if (word("nan")) {
        p += 3;
        if (e - p >= 3 && p[0] == ':' && p[1] == '0' && (p[2] | 0x20) == 'x') {
            const char *d = p + 3;
            uint64_t pattern = 0;
            int n = 0;
            for (; d != e && hex_value(*d) >= 0; ++d, ++n)
                if (n < 9) pattern = pattern << 4 | static_cast<unsigned>(hex_value(*d));
            const uint32_t b = static_cast<uint32_t>(pattern);
            if (signed_text || n != 8 || (b & kExponent) != kExponent ||
                (b & kFraction) == 0)
                return {d, NumberStatus::bad_nan_pattern};
            *bits = b;
            return {d, NumberStatus::ok};
        }
        *bits = sign | kQuietNan;
        return {p, NumberStatus::ok};
    }
    return {start, NumberStatus::not_a_number};
}

} // namespace

char *format_shortest(char *out, uint32_t bits) {
    const uint32_t magnitude = bits & ~kSign;
    *out = '-';
    out += bits >> 31;  // signs are not predictable: no branch
    if ((magnitude & kExponent) == kExponent) {
        std::memcpy(out, (magnitude & kFraction) ? "nan" : "inf", 3);
        return out + 3;
    }
    if (magnitude == 0) {
        *out = '0';
        return out + 1;
    }
    // A float from 2^24 to 2^63 is a whole number that a uint64_t holds.
    const int q = static_cast<int>(magnitude >> 23) - 150;
    const uint64_t whole =
        q >= 0 && q < 40 ? static_cast<uint64_t>((magnitude & kFraction) | (1u << 23)) << q : 0;
    return write_decimal(out, decimal_of(magnitude), whole);
}

char *format_hex(char *out, uint32_t bits) {
    const uint32_t magnitude = bits & ~kSign;
    if ((magnitude & kExponent) == kExponent && (magnitude & kFraction)) {
        static const char kHex[] = "0123456789abcdef";
        std::memcpy(out, "nan:0x", 6);
        for (int i = 0; i < 8; ++i) out[6 + i] = kHex[(bits >> (28 - 4 * i)) & 0xf];
        return out + 14;
    }
    if (bits & kSign) *out++ = '-';
    if (magnitude == kInfinity) {
        std::memcpy(out, "inf", 3);
        return out + 3;
    }
    char *const limit = out + kMaxFloatText;
    *out++ = '0';
    *out++ = 'x';
    float f;
    std::memcpy(&f, &magnitude, 4);
    return std::to_chars(out, limit, f, std::chars_format::hex).ptr;
}

uint64_t decimals_handed_to_the_library() { return t_decimals_handed_to_the_library; }

NumberRead read_float(const char *p, const char *e, uint32_t *bits) {
    return read_number(p, e, bits);
}

NumberRead read_float_and_double(const char *p, const char *e, uint32_t *bits, double *value) {
    const NumberRead r = read_number(p, e, bits);
    if (r.status != NumberStatus::ok) return r;
    const uint32_t magnitude = *bits & ~kSign;
    const bool negative = *bits & kSign;
    if ((magnitude & kExponent) == kExponent) {
        *value = (magnitude & kFraction) ? std::nan("") : HUGE_VAL;
        if (negative) *value = -*value;
        return r;
    }
    // The same text again as a double; its grammar is the same as a float's.
    const char *q = p;
    if (*q == '-' || *q == '+') ++q;
    const bool hex = q + 1 < r.end && q[0] == '0' && (q[1] | 0x20) == 'x';
    double d = 0;
    std::from_chars(hex ? q + 2 : q, r.end, d,
                    hex ? std::chars_format::hex : std::chars_format::general);
    *value = negative ? -d : d;
    return r;
}

} // namespace tp
