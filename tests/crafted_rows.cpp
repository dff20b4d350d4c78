#include "crafted_rows.h"

#include <cstdlib>

namespace {

// Raw mt19937 words only (fully specified), reduced by hand: the same cases
// from every standard library.
class Draw {
public:
    explicit Draw(uint32_t seed) : rng_(seed) {}
    uint32_t word() { return rng_(); }
    // An integer in [lo, hi].
    int range(int lo, int hi) { return lo + int(rng_() % uint32_t(hi - lo + 1)); }
    bool coin() { return rng_() & 1; }
    // A 24-bit significand with the leading bit set.
    uint32_t significand() { return 0x800000u | (rng_() & 0x7FFFFFu); }
    template <class T>
    const T &pick(const std::vector<T> &v) {
        return v[rng_() % v.size()];
    }

private:
    std::mt19937 rng_;
};

int bit_length(uint64_t v) {
    int n = 0;
    for (; v; v >>= 1) ++n;
    return n;
}

[[noreturn]] void out_of_range() {
    // A generator bug, not a test result.
    std::abort();
}

// x and a with x * a = (-1)^negative * significand * 2^e2 exactly: x carries
// the significand, a is a power of two; the exponent is split between them
// so that both stay in float's range.
void split(bool negative, uint32_t significand, int e2, uint32_t *x, uint32_t *a) {
    const int top = e2 + bit_length(significand) - 1;  // the product's exponent
    int ex = top / 2;
    if (ex < -126) ex = -126;
    if (ex > 127) ex = 127;
    const int ea = top - ex;
    if (ea < -149 || ea > 127) out_of_range();
    *x = float_bits(negative, significand, ex - (bit_length(significand) - 1));
    *a = float_bits(false, 1, ea);
}

// A random normal float with its exponent in [lo, hi].
uint32_t normal(Draw &d, int lo, int hi) {
    return float_bits(d.coin(), d.significand(), d.range(lo, hi) - 23);
}

// The significand and exponent of a normal float: value = sig * 2^e2.
void parts(uint32_t f, uint32_t *sig, int *e2) {
    *sig = 0x800000u | (f & 0x7FFFFFu);
    *e2 = int((f >> 23) & 0xFF) - 127 - 23;
}

// A product y * b = +-(random significand) * 2^(top - 23), whose exponent
// is `top`.
void tiny(Draw &d, int top, uint32_t *y, uint32_t *b) { split(d.coin(), d.significand(), top - 23, y, b); }

// The float nearest -(x * a) below it in magnitude (the product's top 24
// bits), for normal x and a: a translation that cancels most of a sum.
uint32_t cancelling(uint32_t x, uint32_t a) {
    uint32_t sx, sa;
    int ex, ea;
    parts(x, &sx, &ex);
    parts(a, &sa, &ea);
    const uint64_t p = uint64_t(sx) * sa;
    const int drop = bit_length(p) - 24;
    return float_bits(((x ^ a) >> 31) == 0, uint32_t(p >> drop), ex + ea + drop);
}

const uint32_t kZeros[] = {0x00000000u, 0x80000000u};

// t a float; x * a is 0, half an ulp of t or a whole ulp (so the sum sits
// on a midpoint or on a float); y * b lies `far` binades below half an ulp.
RowCase near_boundary(Draw &d, int lo_far, int hi_far) {
    RowCase c{};
    const int et = d.range(-100, 100);
    c.t = float_bits(d.coin(), d.significand(), et - 23);
    const int kind = d.range(0, 2);
    if (kind == 0) {
        split(d.coin(), d.significand(), d.range(-60, 60), &c.x, &c.a);
        c.a = kZeros[d.coin()];
    } else {
        split(d.coin(), 1, et - 24 + (kind - 1), &c.x, &c.a);
    }
    tiny(d, et - 24 - d.range(lo_far, hi_far), &c.y, &c.b);
    return c;
}

// x * a is exactly a float midpoint: x and a are 1 + k 2^-12 and
// 1 + l 2^-12 with k, l odd, so the product's last bit is 2^-24. y * b is
// 0 or lies `far` binades below half an ulp; t is a zero.
RowCase half_ulp_product(Draw &d, int lo_far, int hi_far) {
    RowCase c{};
    const uint32_t k = 2 * d.range(0, 511) + 1, l = 2 * d.range(0, 511) + 1;
    const int ex = d.range(-60, 60), ea = d.range(-60, 60);
    c.x = float_bits(d.coin(), 4096 + k, ex - 12);
    c.a = float_bits(d.coin(), 4096 + l, ea - 12);
    if (d.range(0, 7) == 0) {
        c.y = kZeros[d.coin()];
        c.b = 0x3F800000u;
    } else {
        tiny(d, ex + ea - 24 - d.range(lo_far, hi_far), &c.y, &c.b);
    }
    c.t = kZeros[d.coin()];
    return c;
}

} // namespace

uint32_t float_bits(bool negative, uint32_t significand, int e2) {
    const uint32_t sign = negative ? 0x80000000u : 0;
    if (significand == 0) return sign;
    if (significand >> 24) out_of_range();
    const int n = bit_length(significand);
    const int top = e2 + n - 1;
    if (top > 127) out_of_range();
    if (top >= -126)
        return sign | (uint32_t(top + 127) << 23) | ((significand << (24 - n)) & 0x7FFFFFu);
    // Subnormal: significand * 2^e2 must be a whole number of 2^-149.
    if (e2 < -149) {
        const int drop = -149 - e2;
        if (drop >= 32 || (significand & ((1u << drop) - 1))) out_of_range();
        return sign | (significand >> drop);
    }
    return sign | (significand << (e2 + 149));
}

const std::vector<uint32_t> &special_floats() {
    static const std::vector<uint32_t> v = {
        // One of each kind of edge (kEdgeFloats of them):
        0x00000000u, 0x80000000u,               // +0, -0
        0x58800000u, 0xD8800000u,               // +-2^50
        0x00000001u, 0x807FFFFFu, 0x00400001u,  // subnormals
        0x00800000u,                            // smallest normal
        0x7F7FFFFFu, 0xFF7FFFFFu,               // +-largest float
        0x7F800000u, 0xFF800000u,               // +-infinity
        0x7FC00000u, 0xFFC12345u,               // quiet NaNs
        0x7FA00001u, 0xFF800003u,               // signalling NaNs
        0x3F800000u, 0xBF800000u,               // +-1
        0x3F800001u,                            // 1 + 2^-23
        0x3EAAAAABu, 0xBEAAAAABu,               // +-1/3
        0x33800000u,                            // 2^-24
        0x21800000u,                            // 2^-60
        0xC0400000u,                            // -3
        // More quiet NaNs: empty, small and full payloads, both signs
        0xFFC00000u, 0x7FC00001u, 0xFFC00001u, 0x7FC00002u, 0x7FE00000u, 0xFFE00000u,
        0xFFE00001u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0x7FC12345u, 0xFFD00000u,
        // more signalling NaNs
        0x7F800001u, 0xFF800001u, 0x7FA00000u, 0xFFA00000u, 0xFFA00002u, 0x7FBFFFFFu,
        0xFFBFFFFFu, 0x7F812345u,
        // and finite values
        0x80000001u, 0x40400000u};
    return v;
}

RowFamily random_bit_rows(uint32_t seed, size_t n) {
    Draw d(seed);
    RowFamily f{"random bit patterns", {}};
    for (size_t i = 0; i < n; ++i) f.cases.push_back({d.word(), d.word(), d.word(), d.word(), d.word()});
    return f;
}

RowFamily random_close_rows(uint32_t seed, size_t n) {
    Draw d(seed);
    RowFamily f{"random close exponents", {}};
    for (size_t i = 0; i < n; ++i) {
        RowCase c{normal(d, -12, 12), normal(d, -12, 12), normal(d, -12, 12), normal(d, -12, 12),
                  normal(d, -24, 24)};
        if (d.coin()) c.t = cancelling(c.x, c.a);  // most of the sum cancels
        f.cases.push_back(c);
    }
    return f;
}

std::vector<RowFamily> crafted_row_families(uint32_t seed, size_t n) {
    Draw d(seed);
    std::vector<RowFamily> all;
    auto family = [&](const char *name, auto make) {
        RowFamily f{name, {}};
        for (size_t i = 0; i < n; ++i) f.cases.push_back(make());
        all.push_back(std::move(f));
    };

    family("sum within 2^-64 of a float midpoint or a float",
           [&] { return near_boundary(d, 1, 100); });
    family("product a float plus half an ulp, tiny second product",
           [&] { return half_ulp_product(d, 1, 100); });
    family("midpoints only a 53-bit intermediate produces", [&] {
        return d.coin() ? near_boundary(d, 29, 41) : half_ulp_product(d, 29, 41);
    });
    family("subnormal-range midpoints", [&] {
        // x * a = (2k + 1) 2^-150, y * b below it, t a few subnormal steps.
        RowCase c{};
        split(d.coin(), 2 * (d.word() & 0x7FFFFFu) + 1, -150, &c.x, &c.a);
        tiny(d, -150 - d.range(1, 120), &c.y, &c.b);
        c.t = d.coin() ? kZeros[d.coin()] : float_bits(d.coin(), d.word() & 0x3FFu, -149);
        return c;
    });
    family("deep cancellation, t = -x*a, y*b 1 to 120 binades below", [&] {
        RowCase c{normal(d, -40, 40), 0, 0, 0, 0};
        c.a = d.coin() ? float_bits(d.coin(), 1, d.range(-40, 40)) : normal(d, -40, 40);
        uint32_t sx, sa;
        int ex, ea;
        parts(c.x, &sx, &ex);
        parts(c.a, &sa, &ea);
        const uint64_t p = uint64_t(sx) * sa;
        const int len = bit_length(p), drop = len > 24 ? len - 24 : 0;
        const bool negative = ((c.x ^ c.a) >> 31) == 0;
        c.t = float_bits(negative, uint32_t(p >> drop), ex + ea + drop);
        tiny(d, ex + ea + len - 1 - d.range(1, 120), &c.y, &c.b);
        return c;
    });
    family("signed zeros and exact cancellation", [&] {
        static const std::vector<uint32_t> small = {0x00000000u, 0x80000000u, 0x3F800000u,
                                                    0xBF800000u, 0x00000001u, 0x80000001u,
                                                    0x3F000000u, 0xC0400000u};
        RowCase c{d.pick(small), d.pick(small), d.pick(small), d.pick(small), d.pick(small)};
        switch (d.range(0, 2)) {
        case 0: break;
        case 1:  // y * b = -(x * a) exactly
            c.x = normal(d, -60, 60);
            c.a = normal(d, -60, 60);
            c.y = c.x;
            c.b = c.a ^ 0x80000000u;
            c.t = kZeros[d.coin()];
            break;
        default:  // t = -(x * a), y * b a zero
            split(d.coin(), d.significand(), d.range(-80, 80), &c.x, &c.a);
            c.t = float_bits(!(c.x >> 31), 0x800000u | (c.x & 0x7FFFFFu),
                             int((c.x >> 23) & 0xFF) - 150 + int((c.a >> 23) & 0xFF) - 127);
            c.y = kZeros[d.coin()];
            c.b = d.pick(small);
            break;
        }
        return c;
    });
    family("NaN pairs, infinities and zeros", [&] {
        auto field = [&] { return d.range(0, 9) < 7 ? d.pick(special_floats()) : normal(d, -20, 20); };
        return RowCase{field(), field(), field(), field(), field()};
    });
    family("float range edges: subnormal inputs, overflow and its midpoint", [&] {
        RowCase c{};
        switch (d.range(0, 2)) {
        case 0: {  // anything from the smallest subnormal to the largest float
            auto any = [&] {
                const int e = d.range(-149, 127);
                return float_bits(d.coin(), e < -126 ? d.word() & 0x7FFFFFu : d.significand(),
                                  e < -126 ? -149 : e - 23);
            };
            c = {any(), any(), any(), any(), any()};
            break;
        }
        case 1:  // x * a = 2^128 - 2^103, halfway from the largest float to 2^128
            c.x = float_bits(d.coin(), 31 * 601, 50);
            c.a = float_bits(false, 1801, 53);
            tiny(d, 103 - d.range(1, 100), &c.y, &c.b);
            c.t = kZeros[d.coin()];
            break;
        default:  // x * a the largest float, nudged, often past 2^128 and back
            c.x = d.coin() ? 0x7F7FFFFFu : 0xFF7FFFFFu;
            c.a = 0x3F800000u;
            tiny(d, 104 - (d.coin() ? d.range(0, 2) : d.range(0, 100)), &c.y, &c.b);
            c.t = d.coin() ? kZeros[d.coin()] : normal(d, 100, 104);
            break;
        }
        return c;
    });

    family("exact pair sum within half a 64-bit ulp past a float midpoint", [&] {
        // x * a = (2^46 + k) 2^(et - 70): half an ulp of t and k 2^-70 of
        // 2^et more, a distance only a 64-bit intermediate rounds away
        // (then ties to even); y * b a zero or a power of two small enough
        // that the pair sum stays exact in double.
        static const uint32_t kFactors[][3] = {{1, 8392705, 8384513},  {25, 9506041, 7402529},
                                               {39, 16103863, 4369681}, {49, 16691033, 4215961},
                                               {51, 9539371, 7376665},  {61, 11394425, 6175717}};
        const uint32_t *f = kFactors[d.range(0, 5)];
        RowCase c{};
        const int et = d.range(-100, 100);
        c.t = float_bits(d.coin(), d.significand(), et - 23);
        const int ex = (et - 24) / 2 - 23;
        c.x = float_bits(d.coin(), f[1], ex);
        c.a = float_bits(d.coin(), f[2], et - 70 - ex);
        if (d.coin()) {
            c.y = kZeros[d.coin()];
            c.b = 0x3F800000u;
        } else {
            split(d.coin(), 1, et - 70 - d.range(1, 6), &c.y, &c.b);
        }
        return c;
    });

    family("few-bit matrices over pixel, half-pixel and NDC coordinates", [&] {
        // Viewport, orthographic and UI scales with integer and half-integer
        // shifts, as callers build them: exact ties and exact results.
        static const std::vector<uint32_t> scales = {
            0x44700000u /* 960 */, 0xC4070000u /* -540 */, 0x40000000u /* 2 */,
            0x3F000000u /* 0.5 */, 0x3FC00000u /* 1.5 */,  0x3DCCCCCDu /* 0.1 */,
            0x3A888889u /* 2/1920 */, 0x3F900000u /* 1.125 */, 0x00000000u, 0x80000000u};
        static const std::vector<uint32_t> shifts = {
            0x44700000u /* 960 */, 0x44070000u /* 540 */, 0x42140000u /* 37 */,
            0xC1700000u /* -15 */, 0x3F000000u /* 0.5 */, 0xC3B3C000u /* -359.5 */,
            0xBF800000u /* -1 */,  0x3F800000u /* 1 */,   0x00000000u, 0x80000000u};
        auto point = [&] {
            switch (d.range(0, 3)) {
            case 0: return float_bits(false, uint32_t(d.range(0, 1919)), 0);        // pixel
            case 1: return float_bits(false, 2 * uint32_t(d.range(0, 1919)) + 1, -1);  // half
            case 2: return float_bits(d.coin(), uint32_t(d.range(0, 1024)), -10);   // k/1024
            default: return float_bits(d.coin(), d.word() & 0xFFFFFFu, -24);       // [-1, 1)
            }
        };
        return RowCase{point(), d.pick(scales), point(), d.pick(scales), d.pick(shifts)};
    });

    // Every pair of special values in each operand position of each step:
    // fmuls (x, a), faddp (x * 1, y * 1), fadds (x * 1 + 0, t).
    RowFamily pairs{"special value pairs in every operand position", {}};
    const uint32_t one = 0x3F800000u;
    for (uint32_t u : special_floats())
        for (uint32_t v : special_floats()) {
            pairs.cases.push_back({u, v, 0, one, 0});
            pairs.cases.push_back({u, one, v, one, 0});
            pairs.cases.push_back({u, one, 0, one, v});
        }
    all.push_back(std::move(pairs));
    return all;
}

namespace {

// One of x * a's factors moved to where a points4 row keeps its last term:
// the translation d as the product w * d (w = 1, or d split between them).
Row4Case with_w(Draw &d, Row4Case c) {
    if (d.coin()) {
        c.w = 0x3F800000u;
    } else if (((c.d >> 23) & 0xFF) > 2 && ((c.d >> 23) & 0xFF) < 253) {
        c.w = (c.d & 0x80000000u) | 0x40000000u;  // +-2
        c.d = (c.d & 0x7FFFFFu) | ((((c.d >> 23) & 0xFF) - 1) << 23);  // |d| / 2
    } else {
        c.w = 0x3F800000u;
    }
    return c;
}

} // namespace

std::vector<Row4Family> row4_families(uint32_t seed, size_t n) {
    Draw d(seed);
    std::vector<Row4Family> all;
    auto family = [&](const char *name, size_t count, auto make) {
        Row4Family f{name, {}};
        for (size_t i = 0; i < count; ++i) f.cases.push_back(make());
        all.push_back(std::move(f));
    };
    family("random bit patterns", n, [&] {
        return Row4Case{d.word(), d.word(), d.word(), d.word(),
                        d.word(), d.word(), d.word(), d.word()};
    });
    family("random close exponents", n, [&] {
        Row4Case c{normal(d, -12, 12), normal(d, -12, 12), normal(d, -12, 12), 0x3F800000u,
                   normal(d, -12, 12), normal(d, -12, 12), normal(d, -12, 12), normal(d, -24, 24)};
        if (d.coin()) c.d = cancelling(c.x, c.a);  // most of the sum cancels
        return d.coin() ? c : with_w(d, c);
    });
    // A points2 case near a float midpoint or a float, with a z term far
    // below (or zero) that pushes it across or not.
    family("sum within a hair of a float midpoint, the z term deciding it", n, [&] {
        const RowCase r = d.coin() ? near_boundary(d, 1, 100) : half_ulp_product(d, 1, 100);
        Row4Case c{r.x, r.y, 0, 0x3F800000u, r.a, r.b, 0, r.t};
        if (d.range(0, 3) == 0) {
            c.z = kZeros[d.coin()];
            c.c = 0x3F800000u;
        } else {
            const int et = int((r.t >> 23) & 0xFF) - 127;
            tiny(d, et - 24 - d.range(1, 60), &c.z, &c.c);
        }
        return d.coin() ? c : with_w(d, c);
    });
    family("cancellation over three products", n, [&] {
        // x * a exact in 48 bits; y * b its top 24 bits negated and z * c the
        // rest negated but for a small k: the sum is k 2^e, then d.
        Row4Case c{normal(d, -30, 30), 0, 0, 0x3F800000u, normal(d, -30, 30), 0, 0, 0};
        uint32_t sx, sa;
        int ex, ea;
        parts(c.x, &sx, &ex);
        parts(c.a, &sa, &ea);
        const uint64_t p = uint64_t(sx) * sa;
        const int drop = bit_length(p) - 24;
        const uint64_t top = p >> drop, rest = p - (top << drop);
        const bool negative = ((c.x ^ c.a) >> 31) == 0;  // the sign that cancels
        split(negative, uint32_t(top), ex + ea + drop, &c.y, &c.b);
        const uint64_t k = d.range(0, 3);
        if (rest > k)
            split(negative, uint32_t(rest - k), ex + ea, &c.z, &c.c);
        else
            c.z = kZeros[d.coin()], c.c = 0x3F800000u;
        switch (d.range(0, 2)) {
        case 0: c.d = kZeros[d.coin()]; break;
        case 1: c.d = float_bits(d.coin(), d.significand(), ex + ea - d.range(0, 30)); break;
        default: c.d = normal(d, -30, 30); break;
        }
        return d.coin() ? c : with_w(d, c);
    });
    family("a first sum inexact in double, the rest cancelling it", n, [&] {
        // 1 + y*b with y*b of 48 bits, 2^-42 to 2^-33, then - 1 and + 0: the
        // double result keeps y*b to 2^-52, the unit's to 2^-63, and their
        // floats differ although the double result is a float itself.
        const uint32_t one = 0x3F800000u;
        Row4Case c{one, float_bits(d.coin(), d.significand(), -40 - d.range(0, 7)), one, one,
                   one, float_bits(false, d.significand() | 1u, -41), 0xBF800000u, kZeros[d.coin()]};
        return d.coin() ? c : with_w(d, c);
    });
    family("signed zeros and exact cancellation", n, [&] {
        static const std::vector<uint32_t> small = {0x00000000u, 0x80000000u, 0x3F800000u,
                                                    0xBF800000u, 0x00000001u, 0x80000001u,
                                                    0x3F000000u, 0xC0400000u};
        Row4Case c{d.pick(small), d.pick(small), d.pick(small), d.pick(small),
                   d.pick(small), d.pick(small), d.pick(small), d.pick(small)};
        if (d.coin()) {
            // z * c = -(x * a) exactly, y * b a zero, d a zero.
            c.x = normal(d, -60, 60);
            c.a = normal(d, -60, 60);
            c.z = c.x;
            c.c = c.a ^ 0x80000000u;
            c.y = kZeros[d.coin()];
            c.d = kZeros[d.coin()];
        }
        return c;
    });
    {
        // NaN pairs and triples over the eight places, each NaN a payload of
        // its own, quiet or signalling, of either sign; the rest ordinary.
        Row4Family f{"NaN pairs and triples across x, y, z, w and the matrix", {}};
        for (size_t round = 0; round < (n + 83) / 84; ++round)
            for (unsigned set = 0; set < 256; ++set) {
                const int k = __builtin_popcount(set);
                if (k != 2 && k != 3) continue;
                Row4Case c{normal(d, -8, 8), normal(d, -8, 8), normal(d, -8, 8), normal(d, -8, 8),
                           normal(d, -8, 8), normal(d, -8, 8), normal(d, -8, 8), normal(d, -8, 8)};
                uint32_t *places = &c.x;
                for (int at = 0; at < 8; ++at)
                    if (set & (1u << at))
                        places[at] = (d.coin() ? 0xFF800000u : 0x7F800000u) |
                                     (d.coin() ? 0x400000u : 0u) | (d.word() & 0x3FFFFFu) | 1u;
                f.cases.push_back(c);
            }
        all.push_back(std::move(f));
    }
    {
        // Every (x, y, z) of the edge values, under a few matrices of special
        // values (w the next edge value along).
        Row4Family f{"special value grid over (x, y, z) and four matrix elements", {}};
        const std::vector<uint32_t> &s = special_floats();
        const uint32_t one = 0x3F800000u;
        const Row4Case matrices[] = {{0, 0, 0, 0, one, one, one, 0},
                                     {0, 0, 0, 0, s[1], s[5], s[9], s[13]},
                                     {0, 0, 0, 0, s[20], s[3], s[17], s[7]},
                                     {0, 0, 0, 0, s[11], s[22], s[2], s[16]}};
        size_t i = 0;
        for (const Row4Case &m : matrices)
            for (size_t x = 0; x < kEdgeFloats; ++x)
                for (size_t y = 0; y < kEdgeFloats; ++y)
                    for (size_t z = 0; z < kEdgeFloats; ++z, ++i)
                        f.cases.push_back({s[x], s[y], s[z], s[i % kEdgeFloats], m.a, m.b, m.c, m.d});
        all.push_back(std::move(f));
    }
    return all;
}
