// The exact stage of the double paths (SSE2, AVX2 and portable kernels):
// x87 results worked out without error where a row's pair sum is exact in
// double, at vector speed, between the error bound (which decides almost all
// random data) and the per-element recomputation (which the rest takes).
//
// The facts, for one row (x * a + y * b) + t, or x * a + t, of floats:
//
// 1. A product of two floats has at most 48 significant bits and lies
//    between 2^-298 and 2^256: it is exact in double, with room to spare at
//    both ends of the double range. So is the x87 unit's product at 53 and
//    64 bits. Every sum below is of such values and floats, so it is a
//    multiple of 2^-298 below 2^258: no double result here is subnormal or
//    infinite unless an input is.
//
//    So a sum with such a product for an operand, p + c with p = x * a
//    exact, is the fused x * a + c: one rounding of the same exact value,
//    in every rounding, the sign of an exact zero included (the fused
//    operation signs it as the sum of p and c). The same holds for K |s| + c
//    with K a power of two at least 2^-60 and s such a sum: K |s| is exact,
//    at least 2^-358 where s is not 0. NaN and infinite operands give a
//    NaN or the same infinity either way (NaN lanes are recomputed, whose
//    payload may differ). The AVX2 code fuses them
//    (exact_product_add), the build's contraction kept off: a fused product
//    of floats, which does round, would not be the unit's. And a sum of two
//    such values is the same double in either order, in every rounding and
//    for the sign of a zero, so a vector lane may add them as q + p.
//
// 2. Two-sum: for doubles a, b and s = a + b rounded to nearest,
//    err = (a - (s - (s - a))) + (b - (s - a)) is exact, and s + err = a + b
//    (six operations, no condition on the order of a and b). err == 0 says
//    that the double sum is exact.
//
//    A cheaper test of exactness alone, valid in every rounding: s = a + b
//    is exact if and only if s - a == b and s - b == a. Where |a| >= |b|,
//    s - a is exact (the first step of Dekker's fast two-sum, exact under
//    any rounding to a neighbouring double, far from overflow), so it gives
//    back b only when s = a + b; where |b| >= |a|, s - b likewise. A NaN or
//    infinite operand fails it (infinity minus infinity is NaN).
//
// 3. Both sums exact (the pair sum s = p + q, then r = s + t): r is the
//    exact value, which has at most 53 bits, so the x87 unit holds it exactly
//    at 53 and 64 bits too, and its store rounds that same value to float.
//    The vector unit's conversion, under the same rounding, gives the same
//    float: subnormal results, overflow to infinity (or to the largest float
//    under the directed roundings) and the ties included. A zero result has
//    its sign from the IEEE rule for an exact zero sum (+0 unless both
//    operands are -0, or under rounding down unless both are +0), which the
//    x87 unit and the vector unit follow alike when both round the same way;
//    code whose double arithmetic always rounds to nearest must give a zero
//    its rounding-down sign itself (exact_zero_down below).
//
// 4. Only the pair sum exact: the exact value is v = hi + lo, the two-sum
//    of s and t (hi = s + t rounded to nearest, |lo| <= ulp53(hi) / 2).
//
//    At 64 bits to nearest the unit rounds v to a 64-bit significand, r64,
//    then the store rounds r64 to float: two roundings, which differ from
//    one rounding of v when v lies within half a 64-bit ulp of a float
//    midpoint. r64 comes exactly from (hi, lo):
//      - hi is a multiple of ulp53(hi) = 2^(e - 52), e the exponent of hi,
//        so a multiple of the 64-bit grid ulp64 = 2^(e - 63) of v's binade;
//        r64 = hi + lo', lo' being lo rounded to a multiple of ulp64 with
//        ties to even (hi / ulp64 is even, so the parity of lo' / ulp64 is
//        that of r64's last bit).
//      - v lies in hi's binade except when |hi| = 2^e and lo has the
//        opposite sign: then |v| < 2^e and the unit's grid is ulp64 / 2.
//        (v cannot leave the binade upward: |hi| <= 2^(e+1) - ulp53 and
//        |lo| <= ulp53 / 2.) That case needs no grid of its own: there
//        2^e - |v| <= ulp53 / 4 = 2^(e - 54), and the only float or float
//        midpoint that near a power of two is the power itself (floats near
//        2^e are 2^(e - 24) apart; the one midpoint that is a power of two,
//        2^-150, rounds to zero with all values just below it), so every
//        value from v up to 2^e, r64 on either grid included, rounds to the
//        same float to nearest.
//      - lo' = (lo + C) - C with C = 3 * 2^51 * ulp64 (= 2^e * 0x1.8p-11):
//        lo + C lies in [2^52 ulp64, 2^53 ulp64), where doubles are the
//        multiples of ulp64, because |lo| <= 2^10 ulp64; the sum rounds to
//        nearest even there, C / ulp64 is even, and the subtraction is
//        exact.
//    Then the float of r64 = hi + lo' by round-to-odd: when lo' != 0, r64
//    lies strictly between hi and its neighbour on lo's side (|lo'| is at
//    most half an ulp53, and a value exactly halfway is not a double
//    either), and the one of those two doubles whose significand is odd,
//    r_odd, is r64 rounded to 53 bits to odd. In the pattern that is hi | 1
//    when lo has hi's sign (the magnitude grows), (hi - 1) | 1 otherwise
//    (also right at a power of two: hi - 1 is the odd top of the binade
//    below). A value rounded to odd at 53 bits and then rounded to 24 bits
//    or fewer (a float, normal or subnormal) in any rounding gives the
//    direct rounding to that float: r_odd is never a float unless r64 is
//    one, and it lies on the same side of every float and of every float
//    midpoint as r64 (floats and float midpoints have even 53-bit
//    significands). Overflow follows: the overflow threshold of each
//    rounding is a float or a float midpoint.
//
//    Under the directed roundings (at 53 and at 64 bits) the unit's
//    roundings compose: rounding v to the working precision in a direction
//    and then to float in the same direction is rounding v to float in that
//    direction. So the float is the directed rounding of v itself:
//    round-to-odd of (hi, lo), then the directed conversion. (Where the
//    double arithmetic itself rounds in that direction, as in the SIMD
//    kernels, the double result of the row is already such a value: its
//    directed conversion is the x87 float once the pair sum is exact.)
//
// 5. Longer rows (the three- and four-component families: up to four
//    products, or three and a translation, c_1..c_n added left to right)
//    reduce to the same facts: where every sum but the last is exact in
//    double (two-sum), the x87 unit's sums before the last are those same
//    exact values at 53 and 64 bits, so the last sum's two-sum (hi, lo) is
//    the exact value v, and facts 3 and 4 apply to it unchanged.
//
//    One-product rows (x * a + t) have an exact product and one sum: fact 4
//    always applies; a lone product is exact (fact 1). What
//    remains for the bound and the recomputation: rows whose pair sum is
//    inexact in double (at 64 bits to nearest, fact 8 decides most of
//    those), NaN and infinity lanes (their two-sum errors are NaN, which
//    fails every test below), and the range limits of each caller.
//
// 6. The error bound, for a row of n terms of any length (two-, three- and
//    four-component elements: up to four products and a translation), the
//    terms c_1..c_n exact (fact 1) and added left to right, s_1 = c_1 and
//    s_j = s_{j-1} + c_j, the result r = s_n:
//    - A sum rounded to nearest errs by at most u = 2^-53 of its result in
//      double, by 2^-p at the unit's p bits; a directed sum by twice that.
//      An error made in s_j is carried into every later sum unchanged (the
//      later sums add exact terms to it) and each later sum adds its own, so
//      |r - v| <= u_d (|s_2| + ... + |s_n|) for the double result and
//      |r_unit - v| <= u_p (the same sum of the unit's partial sums). The
//      unit's partial sums differ from the double ones by a few 2^-53 of
//      that sum, a second-order term.
//    - The ends r - e and r + e are themselves rounded, which pulls each in
//      by at most one ulp of r (half of one to nearest): at most u_d |r|,
//      and |r| is a term of the sum.
//    So e = K (|s_2| + ... + |s_n|), worked out in double, bounds the
//    distance from r to the unit's result when K > 2 u_d + u_p with room
//    for the second-order terms: bound_factor() below, the power of two (so
//    that K times a sum is exact) above it. With one sum (x * a +
//    t) the sum is |r|; for the pair row (x * a + y * b) + t it is |s| + |r|
//    <= 2 |s| + |t| (plus an ulp), the form the vector code precomputes.
//    Where the double sums round as the unit's do (53 bits, the same
//    direction) they are the unit's sums and no bound is needed: K = 0.
//
// 7. Longer rows (three and four terms): where every double sum before the
//    last is exact, the unit's are too (their exact values have at most 53
//    bits), so the row is the two-term row s_{n-1} + c_n of exact doubles:
//    to nearest, fact 4 with s = s_{n-1} and t = c_n (fact 3 where the last
//    sum is exact as well); under the directed roundings the double result
//    of the last sum, as fact 4's last paragraph says.
//
// 8. The pair sum inexact, at 64 bits to nearest. s = p + q rounded to
//    nearest and its exact error e (fact 2), so p + q = s + e with
//    |e| <= ulp53(s) / 2; s is 0 only where p + q is (fact 1: no
//    underflow), and then e = 0. The unit's pair sum is S = round64(p + q),
//    its second sum R = round64(S + t), then the store to float.
//    - S = s + e', e' being e rounded to the 64-bit grid of p + q's binade,
//      ties to even, as in fact 4 (s / grid is even, so the tie goes as S's
//      last bit does). p + q never leaves s's binade upward (|s| <= 2^(E+1)
//      - ulp53, 2^E the binade), nor does S. It leaves downward only at the
//      binade edge, |s| = 2^E with e of the opposite sign: then p + q lies
//      in [2^E - ulp53 / 4, 2^E), where the grid is ulp64 / 2 = 2^(E - 64).
//      Unlike fact 4 another addition follows, so that grid must be used
//      there: e' = (e + C') - C' with C' = C / 2 = 2^E * 0x1.8p-12, valid
//      as fact 4's C is because |e| <= ulp53 / 4 = 2^10 (ulp64 / 2) there.
//      Elsewhere C of fact 4, |e| <= 2^10 ulp64. S = s + e' exactly, and S
//      is 0 only where s is.
//    - r = s + t rounded to nearest and its exact error low (fact 2):
//      S + t = r + low + e' exactly.
//    - lo = low + e' rounded to nearest, checked exact as fact 2 says
//      (lo - low == e' and lo - e' == low); a lane where it is not is
//      refused. low is a multiple of the finer of s's grid and t's (a float,
//      24 bits) with |low| <= ulp53(r) / 2, e' a multiple of 2^(E - 64)
//      with |e'| <= ulp53(s) / 2. So the sum fits in 53 bits of the grid
//      2^(E - 64) where t's grid is no finer and |r| < 2^(E + 41), that is
//      unless |t| > 2^39 |s|; and where t's grid 2^(Et - 23) is finer, the
//      sum being below 2^(E - 51), unless |t| < 2^-81 |s|: the refused
//      lanes are rows whose translation dwarfs the pair sum, or is dwarfed
//      by it.
//    - H, L: the two-sum of r and lo, so H + L = S + t exactly with H the
//      nearest double and |L| <= ulp53(H) / 2: the pair fact 4 takes, whose
//      nearest64(H, L) then gives the float of the unit's R, ties, binade
//      edges, subnormal floats and overflow included.
//    - Zeros: H is worked out as r - (0 - lo), which is r + lo rounded to
//      nearest where lo != 0 and r itself, zero sign kept, where lo is a
//      zero (r + lo would turn r = -0 into +0). An exact zero S + t with
//      e != 0 has nonzero operands (S != 0), so the unit gives +0, as
//      H = +0 (an exact zero sum of nonzero r and lo) does. With e = 0 the
//      stage is fact 4's: e' = 0, lo = low, H = r, L = low.
//    NaN and infinity lanes have NaN errors and fail the exactness check.
//    What is left for the bound and the recomputation at 64 bits to
//    nearest: the refused lanes above and NaN and infinity lanes.
//
// 9. Rows of one sum of two exact terms (a product and a translation, or
//    two products) at 64 bits to nearest, without the bound's two
//    conversions. With |R - r| <= 2^-50 |r| (fact 6 with n = 2: R the
//    unit's 64-bit sum, r the double one) and 2^E <= |r| < 2^(E+1), R lies within
//    2^(E-49) of r: 8 ulps of r (ulp53 = 2^(E-52)). Inside r's binade the
//    float midpoints are the doubles whose low 29 significand bits L are
//    2^28; the nearest ones outside it are 2^(E-25) away or more. So where
//    |L - 2^28| > 8, no midpoint lies between r and R, and both round to
//    the same float, provided the floats there are normal and finite:
//    2^-126 <= |r| < 2^127. (Below 2^-126 the float spacing stays 2^-149,
//    so the nearest midpoint under 2^-126 is 2^-150 away; 2^127 + 8 ulps is
//    far below the overflow midpoint 2^128 - 2^103.) As integers the test is
//    (bits(r) + 8 - 2^28) mod 2^29 > 16. Zeros, NaNs, infinities and the
//    lanes outside that range stay in doubt.
//
//    A row one of whose two multipliers is zero (a depth of 0, a scale of
//    0) needs no test at all: its terms are an exact term and a zero (or a
//    NaN, where the point is infinite), the sum of the two is exact, and
//    fact 3 applies: the double result is the unit's, zeros signed alike.
//
//    On the 32-bit words of r (MidpointWord below), for vector code
//    without 64-bit comparisons: a word w passes where ((w + add) & mask)
//    > above as signed integers, and r is decided where both its words
//    pass. The low 29 bits lie in the low word, and a sum's carries only
//    climb, so the low word alone carries the midpoint test: add = 8 -
//    2^28, mask = 2^29 - 1, above = 16. The range test reads the high
//    word h, whose low 31 bits m are |r|'s top bits, with the bounds'
//    words L = 0x38100000 (2^-126) and U = 0x47E00000 (2^127), whose low
//    words are 0: L <= m < U. With add = 2^31 - U and mask = 2^31 - 1 the
//    word becomes (m - U) mod 2^31 (the sign bit only reaches bit 31):
//    m in [U, 2^31) lands in [0, 2^31 - U), m in [0, U) in [2^31 - U,
//    2^31), and m in [L, U) exactly where it is above 2^31 - U + L - 1.
//    NaNs and infinities (m >= 0x7FF00000) fail it. The same lanes as the
//    test on r's pattern, no more and no fewer.
//
// The helpers are written once over an operations type O (a vector of
// doubles, or a scalar double): O::V, and add, sub, mul, and_, or_, eq, ne, lt,
// constant(double), pattern(uint64_t) (a lane of that bit pattern) and
// add_patterns (the lanes' patterns added as 64-bit integers). Masks are V
// lanes of all ones or all zeros. Every operation rounds to nearest.
#ifndef GL_X87_EXACT_H
#define GL_X87_EXACT_H

#include <cstdint>
#include <cstring>

namespace gl_exact {

template <class O>
struct Exact {
    using V = typename O::V;

    // Fact 2: the exact error of s = a + b.
    static inline V sum_error(V a, V b, V s) {
        const V bb = O::sub(s, a);
        const V ab = O::sub(s, bb);
        return O::add(O::sub(a, ab), O::sub(b, bb));
    }

    // Lanes where lo is nonzero and has the sign opposite to hi's (|v| < |hi|).
    // hi * lo is far from underflow (fact 1: both are at least 2^-298).
    static inline V opposite(V hi, V lo) { return O::lt(O::mul(hi, lo), O::constant(0.0)); }

    // Fact 4: lo rounded to the 64-bit grid of hi's binade, ties to even.
    static inline V round64_low(V hi, V lo) {
        const V binade = O::and_(hi, O::pattern(0x7FF0000000000000ull));  // 2^e
        const V c = O::mul(binade, O::constant(0x1.8p-11));
        return O::sub(O::add(lo, c), c);
    }

    // Fact 4: hi + lo rounded to 53 bits to odd (hi where lo is zero). `opp`
    // is opposite() of hi and lo, or of hi and any lo of the same sign.
    static inline V round_odd(V hi, V lo, V opp) {
        const V inexact = O::ne(lo, O::constant(0.0));
        const V down = O::and_(opp, inexact);  // all ones: the pattern minus 1
        return O::or_(O::add_patterns(hi, down), O::and_(inexact, O::pattern(1)));
    }

    // The value whose conversion to float at 64 bits to nearest is the x87
    // unit's store of v = hi + lo (hi the double sum, lo its exact error).
    static inline V nearest64(V hi, V lo) {
        const V opp = opposite(hi, lo);
        return round_odd(hi, round64_low(hi, lo), opp);
    }

    // Fact 8: e rounded to the unit's 64-bit grid for the pair sum s + e
    // (e its exact error): the grid of s's binade, or half of it at the
    // binade edge.
    static inline V round64_pair_error(V s, V e) {
        const V binade = O::and_(s, O::pattern(0x7FF0000000000000ull));
        const V power = O::eq(O::and_(s, O::pattern(0xFFF0000000000000ull)), s);
        const V edge = O::and_(power, opposite(s, e));
        const V k = O::sub(O::constant(0x1.8p-11), O::and_(edge, O::constant(0x1.8p-12)));
        const V c = O::mul(binade, k);
        return O::sub(O::add(e, c), c);
    }

    // Fact 8: the value whose conversion to float at 64 bits to nearest is
    // the x87 unit's store of (p + q) + t, from s = p + q rounded to nearest
    // and its exact error e, r = s + t rounded to nearest and its exact
    // error low. `ok` receives the lanes it decides (all ones).
    static inline V nearest64_pair(V s, V e, V r, V low, V &ok) {
        const V e64 = round64_pair_error(s, e);
        const V lo = O::add(low, e64);
        ok = O::and_(O::eq(O::sub(lo, low), e64), O::eq(O::sub(lo, e64), low));
        const V h = O::sub(r, O::sub(O::constant(0.0), lo));
        return nearest64(h, sum_error(r, lo, h));
    }

    // Fact 9: the lanes (all ones) of r, the double result of a row of one
    // sum of two exact terms at 64 bits to nearest, whose conversion to
    // float is the unit's store. The low bits' test compares nonnegative patterns below 2^29,
    // which as doubles are subnormals (or zero) ordered as the integers are;
    // with denormals read as zero every lane would be left in doubt.
    static inline V midpoint_free(V r) {
        const V a = O::and_(r, O::pattern(0x7FFFFFFFFFFFFFFFull));
        const V normal = O::and_(O::lt(O::constant(0x1.fffffffffffffp-127), a),
                                 O::lt(a, O::constant(0x1p127)));
        const V low = O::and_(O::add_patterns(r, O::pattern(uint64_t(8) - (uint64_t(1) << 28))),
                              O::pattern((uint64_t(1) << 29) - 1));
        return O::and_(normal, O::lt(O::pattern(16), low));
    }

    // The value whose directed conversion to float is the x87 unit's under
    // that direction, at 53 or 64 bits, for the same (hi, lo).
    static inline V directed(V hi, V lo) { return round_odd(hi, lo, opposite(hi, lo)); }
};

// Fact 9 on one 32-bit word of r (the low word, or the high one): the word
// passes where ((w + add) & mask) > above, as signed 32-bit integers.
struct MidpointWord {
    uint32_t add, mask;
    int32_t above;
};
constexpr MidpointWord midpoint_word(bool high) {
    return high ? MidpointWord{0x80000000u - 0x47E00000u, 0x7FFFFFFFu,
                               int32_t(0x80000000u - 0x47E00000u + 0x38100000u - 1)}
                : MidpointWord{8u - (1u << 28), (1u << 29) - 1, 16};
}

// Fact 3, for double arithmetic that rounds to nearest standing in for a
// unit that rounds down: the sign of an exact zero result of (p + q) + t,
// as the unit gives it under rounding down. Its exact zero sums are -0
// unless both operands are +0, so the result is +0 only when p, q and t all
// are (q = +0 for a one-product row).
//
// The same holds for a row of any length whose sums are all exact, c_1 +
// ... + c_n left to right: once a term is nonzero, the zero result comes
// from an exact cancellation (-0), which adding zeros keeps, so the result
// is +0 only when every term is +0.
inline bool exact_zero_down_is_negative(const double *terms, int n) {
    uint64_t any = 0;
    for (int i = 0; i < n; ++i) {
        uint64_t u;
        std::memcpy(&u, &terms[i], 8);
        any |= u;
    }
    return any != 0;
}
inline bool exact_zero_down_is_negative(double p, double q, double t) {
    const double terms[] = {p, q, t};
    return exact_zero_down_is_negative(terms, 3);
}

// Fact 6: K for the unit at `precision_bits` (24, 53 or 64), rounding to
// nearest or directed, and double sums rounding to nearest or in the
// unit's direction. At 24 bits the unit's sums are float sums, which no
// double bound covers: 0 there means "not by a bound". The power of two
// above 2 u_d + u_p; its slack covers the second-order terms.
constexpr double bound_factor(int precision_bits, bool unit_directed, bool double_directed) {
    if (precision_bits == 53 && unit_directed == double_directed) return 0.0;
    if (precision_bits != 53 && precision_bits != 64) return 0.0;
    const double u_d = double_directed ? 0x1p-52 : 0x1p-53;
    const double u_p = (precision_bits == 64 ? 0x1p-64 : 0x1p-53) * (unit_directed ? 2.0 : 1.0);
    double k = 0x1p-60;
    while (k <= 2 * u_d + u_p) k *= 2;
    return k;
}
static_assert(bound_factor(64, false, false) == 0x1p-51 && bound_factor(64, true, true) == 0x1p-50 &&
                  bound_factor(53, true, false) == 0x1p-50 && bound_factor(53, false, false) == 0.0,
              "the bounds the double paths use");

// Scalar doubles as the operations type; masks are doubles of all-ones or
// all-zeros patterns.
struct ScalarOps {
    using V = double;
    static inline uint64_t bits(double d) {
        uint64_t u;
        std::memcpy(&u, &d, 8);
        return u;
    }
    static inline double from(uint64_t u) {
        double d;
        std::memcpy(&d, &u, 8);
        return d;
    }
    static inline double mask(bool b) { return from(b ? ~0ull : 0ull); }
    static inline double add(double a, double b) { return a + b; }
    static inline double sub(double a, double b) { return a - b; }
    static inline double mul(double a, double b) { return a * b; }
    static inline double and_(double a, double b) { return from(bits(a) & bits(b)); }
    static inline double or_(double a, double b) { return from(bits(a) | bits(b)); }
    static inline double eq(double a, double b) { return mask(a == b); }
    static inline double ne(double a, double b) { return mask(a != b); }
    static inline double lt(double a, double b) { return mask(a < b); }
    static inline double constant(double c) { return c; }
    static inline double pattern(uint64_t u) { return from(u); }
    static inline double add_patterns(double a, double b) { return from(bits(a) + bits(b)); }
};

using ScalarExact = Exact<ScalarOps>;

} // namespace gl_exact

#endif // GL_X87_EXACT_H
