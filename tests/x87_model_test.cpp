// The x87 model: its NaN, zero and rounding rules on fixed cases (every
// platform), and every step of it against the real x87 unit (i386 and
// x86-64) under all twelve precision and rounding settings, on random and
// crafted rows, comparing each stack value as the unit stores it (fstpt)
// and each float it stores.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "crafted_rows.h"
#include "reference/reference_layout.h"
#include "transform/portable/x87_model.h"
#include "x87_sequences.h"

namespace {

namespace xm = gl_x87_model;

struct Mode {
    xm::mode mode;
    // Held as a pointer, not copied, so the text must live as long as the static list in
    // all_modes.
    const char *name;
};

// Built once, on the first call, and shared by every test after that. Precision, rounding and name
// come from the same index i, so a failure message names the setting that was really run.
const std::vector<Mode> &all_modes() {
    static const std::vector<Mode> v = [] {
        std::vector<Mode> modes;
        for (int i = 0; i < reference::kModes; ++i)
            modes.push_back({{reference::precision(i), reference::rounding(i)},
                             reference::mode_name(i)});
        return modes;
    }();
    return v;
}

// The expected values in kRules hold for this setting. The case (2^30 + 2^-30) - 2^30, for one,
// needs 61 significant bits in its sum, so at 53 or 24 bits the 2^-30 would be lost and the row
// would give 0.
constexpr xm::mode kNearest64{GL_X87_PRECISION_64, GL_X87_ROUND_NEAREST};

// ---- the rules, on the model alone ----------------------------------------

struct Expect {
    const char *what;
    // Operands as float bit patterns, in the order xm::row takes them. Integers carry a signalling
    // NaN unchanged, while a load as a float on the x87 would quieten it.
    uint32_t x, a, y, b, t;
    uint32_t want;  // the full row (x * a + y * b) + t, 64 bits to nearest
};

const uint32_t kOne = 0x3F800000u, kPosZero = 0, kNegZero = 0x80000000u;

// Each case isolates one rule; y * b = +0 * 1 leaves x * a as it is (a NaN
// or a nonzero value), and t = -0 leaves the sum as it is.
const Expect kRules[] = {
    {"a signalling x is quietened on load, then beats a smaller quiet NaN", 0x7FA00001u,
     0x7FC00002u, kPosZero, kOne, kNegZero, 0x7FE00001u},
    {"a signalling memory operand loses to the quiet NaN on the stack", 0x7FC00000u,
     0x7FA00001u, kPosZero, kOne, kNegZero, 0x7FC00000u},
    {"two quiet NaNs: the larger significand wins", 0x7FC00001u, 0xFFC00002u, kPosZero, kOne,
     kNegZero, 0xFFC00002u},
    {"equal significands: the positive NaN wins (register negative)", 0xFFC00000u, 0x7FC00000u,
     kPosZero, kOne, kNegZero, 0x7FC00000u},
    {"equal significands: the positive NaN wins (memory negative)", 0x7FC00003u, 0xFFC00003u,
     kPosZero, kOne, kNegZero, 0x7FC00003u},
    {"faddp: the larger significand wins from st0", 0x7FC00001u, kOne, 0xFFE00000u, kOne,
     kNegZero, 0xFFE00000u},
    {"faddp: equal significands, the positive wins", 0xFFC00005u, kOne, 0x7FC00005u, kOne,
     kNegZero, 0x7FC00005u},
    {"fadds: a signalling translation loses to the sum's quiet NaN", 0x7FC00001u, kOne,
     kPosZero, kOne, 0x7FBFFFFFu, 0x7FC00001u},
    {"fadds: a signalling translation meeting a number is quietened", kOne, kOne, kPosZero, kOne,
     0xFF800001u, 0xFFC00001u},
    {"inf * 0 is the default NaN", 0x7F800000u, kPosZero, kPosZero, kOne, kNegZero, 0xFFC00000u},
    {"inf - inf is the default NaN", 0x7F800000u, kOne, 0xFF800000u, kOne, kNegZero, 0xFFC00000u},
    {"the default NaN ties with 0x7FC00000 and loses", 0x7F800000u, kPosZero, 0x7FC00000u, kOne,
     kNegZero, 0x7FC00000u},
    {"the default NaN on the stack beats a signalling translation", kPosZero, 0x7F800000u,
     kPosZero, kOne, 0x7FA00003u, 0xFFC00000u},
    {"0 * a signalling NaN is that NaN quietened, not the default NaN", kPosZero, 0x7FA00003u,
     kPosZero, kOne, kNegZero, 0x7FE00003u},
    {"x + -x is +0 to nearest", kOne, kOne, 0xBF800000u, kOne, kPosZero, kPosZero},
    {"-0 + -0 stays -0", kNegZero, kOne, kNegZero, kOne, kNegZero, kNegZero},
    {"(2^30 + 2^-30) - 2^30 keeps 2^-30 at 64 bits", 0x4E800000u, kOne, 0x30800000u, kOne,
     0xCE800000u, 0x30800000u},
    {"the smallest subnormal survives a 64-bit product", 0x00000001u, 0x3F800000u, kPosZero,
     kOne, kNegZero, 0x00000001u},
    {"half the smallest subnormal ties to even: 0", 0x00000001u, 0x3F000000u, kPosZero, kOne,
     kNegZero, 0},
    {"three halves of it round to 2 steps", 0x00000003u, 0x3F000000u, kPosZero, kOne, kNegZero,
     2},
    {"2^127 * 2 overflows at the store", 0x7F000000u, 0x40000000u, kPosZero, kOne, kNegZero,
     0x7F800000u},
    {"but the stack holds it: 2^127 * 2 - 2^127 = 2^127", 0x7F000000u, 0x40000000u, kPosZero,
     kOne, 0xFF000000u, 0x7F000000u},
};

TEST(X87ModelRules, FixedCases) {
    // The row is worked out a second time for the message, because the comparison itself prints
    // its integers in decimal and NaN patterns are only readable in hex.
    for (const Expect &e : kRules)
        EXPECT_EQ(xm::row(e.x, e.a, e.y, e.b, e.t, kNearest64), e.want)
            << e.what << std::hex << ": got 0x" << xm::row(e.x, e.a, e.y, e.b, e.t, kNearest64);
}

// Quietening sets bit 22, so 0x7FA00001 becomes 0x7FE00001. Its significand is then larger than
// that of 0x7FC00002 and it wins the multiply; adding 1 to a NaN leaves it alone.
TEST(X87ModelRules, ExampleFromTheNoRotationKernel) {
    // 2d_no_rot: x loaded, then multiplied by the memory operand m[0].
    EXPECT_EQ(xm::scaled(0x7FA00001u, 0x7FC00002u, 0x3F800000u, kNearest64), 0x7FE00001u);
    // The product has no addition, so the same answer here shows that the multiply alone picks the
    // NaN.
    EXPECT_EQ(xm::product(0x7FA00001u, 0x7FC00002u, kNearest64), 0x7FE00001u);
}

// An exact sum of zero from operands of opposite sign is +0, except when rounding down, where it
// is -0. Zeros of the same sign keep their sign, and a zero product takes its sign from its
// factors, under every rounding.
TEST(X87ModelRules, ZeroSignsFollowTheRounding) {
    for (const Mode &m : all_modes()) {
        const uint32_t cancel = m.mode.rounding == GL_X87_ROUND_DOWN ? kNegZero : kPosZero;
        SCOPED_TRACE(m.name);
        // 1 - 1 gives the cancelled zero, and adding t = +0 keeps it: rounding down, -0 + +0 is
        // again -0.
        EXPECT_EQ(xm::row(kOne, kOne, 0xBF800000u, kOne, kPosZero, m.mode), cancel);
        // No nonzero value takes part here: -0 + +0 follows the same rule as a cancellation.
        EXPECT_EQ(xm::row(kNegZero, kOne, kPosZero, kOne, kNegZero, m.mode), cancel);
        EXPECT_EQ(xm::row(kNegZero, kOne, kNegZero, kOne, kNegZero, m.mode), kNegZero);
        EXPECT_EQ(xm::scaled(kOne, kNegZero, kNegZero, m.mode), kNegZero);
        // A negative subnormal times +0 is an exact zero, so the rounding has no say and only the
        // signs count.
        EXPECT_EQ(xm::product(0x80000001u, kPosZero, m.mode), kNegZero);
    }
}

// A result too large for a float becomes infinity or stops at the largest finite float,
// 0x7F7FFFFF, depending on whether the rounding leads away from zero for that sign. Rounding down
// takes 2^128 to 0x7F7FFFFF but -2^128 to minus infinity.
TEST(X87ModelRules, OverflowAtTheStoreFollowsTheRounding) {
    const uint32_t big = 0x7F000000u, two = 0x40000000u;  // 2^127 * 2
    const struct {
        gl_x87_rounding r;
        uint32_t positive, negative;
    } want[] = {{GL_X87_ROUND_NEAREST, 0x7F800000u, 0xFF800000u},
                {GL_X87_ROUND_DOWN, 0x7F7FFFFFu, 0xFF800000u},
                {GL_X87_ROUND_UP, 0x7F800000u, 0xFF7FFFFFu},
                {GL_X87_ROUND_ZERO, 0x7F7FFFFFu, 0xFF7FFFFFu}};
    // 2^128 has a single significant bit and fits the stack's wider exponent range at any
    // precision, so the three precisions must agree: the overflow comes from the store.
    for (auto w : want)
        for (gl_x87_precision p : {GL_X87_PRECISION_24, GL_X87_PRECISION_53, GL_X87_PRECISION_64}) {
            EXPECT_EQ(xm::product(big, two, {p, w.r}), w.positive) << w.r;
            // Setting the sign bit of 2 makes the product -2^128.
            EXPECT_EQ(xm::product(big, two | 0x80000000u, {p, w.r}), w.negative) << w.r;
        }
}

TEST(X87ModelRules, PrecisionRoundsEveryStep) {
    // x * a = 1 + 2^-22 + 2^-46: 24 bits drop 2^-46 before t = -(1 + 2^-22)
    // cancels the rest; 53 and 64 keep it.
    const uint32_t x = 0x3F800001u, t = 0xBF800002u;
    // x is 1 + 2^-23, and its square needs 47 significant bits: too many for 24, but within 53.
    // What is left after the cancellation is 2^-46, or 0x28800000.
    EXPECT_EQ(xm::scaled(x, x, t, {GL_X87_PRECISION_24, GL_X87_ROUND_NEAREST}), kPosZero);
    EXPECT_EQ(xm::scaled(x, x, t, {GL_X87_PRECISION_53, GL_X87_ROUND_NEAREST}), 0x28800000u);
    EXPECT_EQ(xm::scaled(x, x, t, {GL_X87_PRECISION_64, GL_X87_ROUND_NEAREST}), 0x28800000u);
    // 1 + 2^-30 - 1 at 24 bits is 0, and 2^-30 above.
    EXPECT_EQ(xm::row(kOne, kOne, 0x30800000u, kOne, 0xBF800000u,
                      {GL_X87_PRECISION_24, GL_X87_ROUND_NEAREST}),
              kPosZero);
    // Here the addition does the rounding, as both products are exact: 1 + 2^-30 needs 31
    // significant bits.
    EXPECT_EQ(xm::row(kOne, kOne, 0x30800000u, kOne, 0xBF800000u,
                      {GL_X87_PRECISION_53, GL_X87_ROUND_NEAREST}),
              0x30800000u);
}

// Bits 8 and 9 of the control word select the precision, bits 10 and 11 the rounding. In 0x0C7F
// they are 00 and 11, 24 bits toward zero; in 0x077F they are 11 and 01, 64 bits rounding down.
TEST(X87ModelRules, ControlWordToMode) {
    EXPECT_EQ(xm::mode_from_control(0x037F).precision, GL_X87_PRECISION_64);
    EXPECT_EQ(xm::mode_from_control(0x037F).rounding, GL_X87_ROUND_NEAREST);
    EXPECT_EQ(xm::mode_from_control(0x027F).precision, GL_X87_PRECISION_53);
    EXPECT_EQ(xm::mode_from_control(0x0C7F).precision, GL_X87_PRECISION_24);
    EXPECT_EQ(xm::mode_from_control(0x0C7F).rounding, GL_X87_ROUND_ZERO);
    // Precision field 01 has no meaning of its own; the model must read it as 64 bits.
    EXPECT_EQ(xm::mode_from_control(0x017F).precision, GL_X87_PRECISION_64);  // reserved
    EXPECT_EQ(xm::mode_from_control(0x077F).rounding, GL_X87_ROUND_DOWN);
}

#if X87_SEQUENCES

// ---- against the unit -----------------------------------------------------

x87seq::Extended image(const xm::value &v) {
    // Copied as it stands, so the model has to keep the integer bit explicit in bit 63, as the
    // unit does, for infinities and NaNs too.
    uint64_t sig = v.significand;
    // Set before the kind is looked at, so zeros and NaNs carry their signs and -0 does not
    // compare equal to +0.
    uint16_t se = v.negative ? 0x8000 : 0;
    switch (v.k) {
    case xm::kind::zero: break;
    case xm::kind::infinity:
    case xm::kind::nan: se |= 0x7FFF; break;
    case xm::kind::finite:
        // The stored exponent is biased by 16383: 1.0, with exponent 0 and only bit 63 set, gives
        // the field 0x3FFF.
        if (sig >> 63) se |= uint16_t(v.exponent + 16383);  // else a denormal: field 0
        break;
    }
    x87seq::Extended e;
    std::memcpy(e.bytes, &sig, 8);
    std::memcpy(e.bytes + 8, &se, 2);
    return e;
}

// Sign and exponent come first, the reverse of their order in memory, so 1.0 reads
// 3fff:8000000000000000.
std::string hex(const x87seq::Extended &e) {
    char s[32];
    uint64_t sig;
    uint16_t se;
    std::memcpy(&sig, e.bytes, 8);
    std::memcpy(&se, e.bytes + 8, 2);
    std::snprintf(s, sizeof s, "%04x:%016llx", se, static_cast<unsigned long long>(sig));
    return s;
}

// Running totals for one family over all modes. A case counts as one mismatch however many of its
// steps differ.
struct Tally {
    size_t cases = 0, mismatches = 0;
    int reported = 0;
};

// One case under one mode: every stack value of the full row, and the
// stored float of the row, of the one-product row and of the product.
void check(const RowCase &c, const Mode &m, Tally &tally) {
    // The sequences load this word and put the saved one back before they return, so the model and
    // the rest of the test run under the usual setting.
    const uint16_t cw = gl_x87_control_with(gl_x87_get_control(), m.mode.precision, m.mode.rounding);
    x87seq::RowTrace tr;
    x87seq::row_trace(c.x, c.a, c.y, c.b, c.t, cw, &tr);
    const xm::value x = xm::load(c.x);
    const xm::value xa = xm::mul_mem(x, c.a, m.mode);
    const xm::value yb = xm::mul_mem(xm::load(c.y), c.b, m.mode);
    // The operands stand as they do for faddp: x * a in st(1), y * b in st(0).
    const xm::value s = xm::add(xa, yb, m.mode);
    const xm::value r = xm::add_mem(s, c.t, m.mode);
    // Listed in the order the unit computes them, since the first difference found is the one
    // reported. Later values build on earlier ones, so that is where the model first goes astray.
    const struct {
        const char *step;
        x87seq::Extended model, unit;
    } stack[] = {
        {"flds x", image(x), tr.x},
        {"fmuls a", image(xa), tr.xa},
        {"x * a, fmuls b", image(xm::mul_mem(xa, c.b, m.mode)), tr.xab},
        {"fmuls b", image(yb), tr.yb},
        {"faddp", image(s), tr.s},
        {"x * a + y * b, fmuls b", image(xm::mul_mem(s, c.b, m.mode)), tr.sb},    {"fadds t", image(r), tr.r},
    };
    // The whole-row functions are compared as well as the single steps, against sequences that
    // copy nothing out on the way. The product takes y and b, so both pairs of factors get a turn.
    // Comparing bit patterns keeps NaNs and signed zeros distinct.
    const struct {
        const char *step;
        uint32_t model, unit;
    } stored[] = {
        {"fstps", xm::store(r, m.mode), tr.out},
        {"row", xm::row(c.x, c.a, c.y, c.b, c.t, m.mode), x87seq::row(c.x, c.a, c.y, c.b, c.t, cw)},
        {"scaled", xm::scaled(c.x, c.a, c.t, m.mode), x87seq::scaled(c.x, c.a, c.t, cw)},
        {"product", xm::product(c.y, c.b, m.mode), x87seq::product(c.y, c.b, cw)},
    };
    ++tally.cases;
    const char *step = nullptr;
    std::string model, unit;
    for (const auto &st : stack)
        if (!step && st.model != st.unit) {
            step = st.step;
            model = hex(st.model);
            unit = hex(st.unit);
        }
    for (const auto &st : stored)
        if (!step && st.model != st.unit) {
            step = st.step;
            char buf[2][16];
            std::snprintf(buf[0], 16, "%08x", static_cast<unsigned>(st.model));
            std::snprintf(buf[1], 16, "%08x", static_cast<unsigned>(st.unit));
            model = buf[0];
            unit = buf[1];
        }
    if (!step) return;
    ++tally.mismatches;
    // At most ten messages per family, over all modes together; the mismatches beyond them still
    // reach the total.
    if (tally.reported++ < 10)
        ADD_FAILURE() << m.name << ", " << step << std::hex << " for x 0x" << c.x << " a 0x" << c.a
                      << " y 0x" << c.y << " b 0x" << c.b << " t 0x" << c.t << std::dec
                      << ": model " << model << ", unit " << unit;
}

// Runs each row of the family under each mode with one shared tally, so 100 rows make 1200 checks.
void check_family(const RowFamily &f) {
    Tally tally;
    for (const Mode &m : all_modes())
        for (const RowCase &c : f.cases) check(c, m, tally);
    // The 12 is written into the text and has to follow reference::kModes if that changes.
    std::printf("[ model    ] %-62s %8zu rows x 12 modes: %zu mismatches\n", f.name.c_str(),
                f.cases.size(), tally.mismatches);
    // Fails the test on the total, which includes the mismatches past the ten that were described.
    EXPECT_EQ(tally.mismatches, 0u) << f.name;
}

TEST(X87ModelAgainstUnit, RandomBitPatterns) { check_family(random_bit_rows(11, 100000)); }

TEST(X87ModelAgainstUnit, RandomCloseExponents) { check_family(random_close_rows(12, 100000)); }

// Built once and kept, because the count taken when the tests are registered and the indexing
// inside them must refer to the same list.
const std::vector<RowFamily> &crafted() {
    static const std::vector<RowFamily> v = crafted_row_families(13, 20000);
    return v;
}

// The parameter is an index into crafted(), not the family itself.
class X87ModelCrafted : public testing::TestWithParam<size_t> {};

TEST_P(X87ModelCrafted, AgainstUnit) { check_family(crafted()[GetParam()]); }

// Makes one test per family, numbered from 0; the family's own name appears in the line
// check_family prints.
INSTANTIATE_TEST_SUITE_P(Families, X87ModelCrafted,
                         testing::Range(size_t(0), crafted().size()));

// The points3 and points4 rows: every stack value from the pair sum on and
// the stored float, row3 and row4 against the unit's sequences.
const std::vector<Row4Family> &families4() {
    static const std::vector<Row4Family> v = row4_families(14, 20000);
    return v;
}

class X87ModelRows34 : public testing::TestWithParam<size_t> {};

// Has its own loop instead of check_family, as these cases have eight operands and each is run
// through two kinds of row.
TEST_P(X87ModelRows34, AgainstUnit) {
    const Row4Family &f = families4()[GetParam()];
    Tally tally;
    for (const Mode &m : all_modes()) {
        const uint16_t cw =
            gl_x87_control_with(gl_x87_get_control(), m.mode.precision, m.mode.rounding);
        for (const Row4Case &c : f.cases) {
            // The traces read the case as eight consecutive words, x y z w a b c d, with a at
            // in[4]. The fields of Row4Case must keep that order without gaps, or the unit would
            // get other operands than the model, which takes them by name.
            const uint32_t *in = &c.x;
            // The two rows differ in their last term alone: points3 adds d straight from memory
            // and ignores w, points4 adds the product w * d.
            for (int family = 3; family <= 4; ++family) {
                x87seq::Row4Trace tr;
                (family == 3 ? x87seq::row3_trace : x87seq::row4_trace)(in, cw, &tr);
                const xm::value pair = xm::add(xm::mul_mem(xm::load(c.x), c.a, m.mode),
                                               xm::mul_mem(xm::load(c.y), c.b, m.mode), m.mode);
                const xm::value with_z =
                    xm::add(pair, xm::mul_mem(xm::load(c.z), c.c, m.mode), m.mode);
                // add_mem stands for fadds, whose operand is a float in memory; add stands for
                // faddp, which takes a product already on the stack.
                const xm::value r =
                    family == 3 ? xm::add_mem(with_z, c.d, m.mode)
                                : xm::add(with_z, xm::mul_mem(xm::load(c.w), c.d, m.mode), m.mode);
                // When r already agrees with the unit, a difference here lies in the store or in
                // the way row3 or row4 chains the steps.
                const uint32_t row = family == 3
                                         ? xm::row3(c.x, c.a, c.y, c.b, c.z, c.c, c.d, m.mode)
                                         : xm::row4(c.x, c.a, c.y, c.b, c.z, c.c, c.w, c.d, m.mode);
                ++tally.cases;
                // Tests the steps in the order they are computed and names the first that differs,
                // or none.
                const char *step = image(pair) != tr.pair       ? "pair sum"
                                   : image(with_z) != tr.with_z ? "z term"
                                   : image(r) != tr.r           ? "translation term"
                                   : row != tr.out              ? "row"
                                                                : nullptr;
                if (!step) continue;
                ++tally.mismatches;
                // The message gives the stored floats whichever step it names, so the two can look
                // alike when only a stack value differs.
                if (tally.reported++ < 10)
                    ADD_FAILURE() << m.name << ", points" << family << " " << step << std::hex
                                  << ": x 0x" << c.x << " y 0x" << c.y << " z 0x" << c.z << " w 0x"
                                  << c.w << " a 0x" << c.a << " b 0x" << c.b << " c 0x" << c.c
                                  << " d 0x" << c.d << ": model " << row << ", unit " << tr.out;
            }
        }
    }
    // Each row is tried as points3 and as points4 in every mode, hence the 2: the mismatches are
    // out of 24 checks per row.
    std::printf("[ model    ] %-62s %8zu rows x 12 modes x 2: %zu mismatches\n", f.name.c_str(),
                f.cases.size(), tally.mismatches);
    EXPECT_EQ(tally.mismatches, 0u) << f.name;
}

INSTANTIATE_TEST_SUITE_P(Families, X87ModelRows34,
                         testing::Range(size_t(0), families4().size()));

#endif

} // namespace
