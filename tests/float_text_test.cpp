// The tool's float text against the standard library's: the writer gives
// std::to_chars's shortest text, the reader std::from_chars's floats, over
// samples of every exponent and the cases that break simpler methods.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "float_text.h"
#include "point_text.h"

namespace {

using tp::NumberStatus;

// The standard library's shortest text of the float with these bits.
std::string library_text(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, f).ptr);
}

std::string shortest(uint32_t bits) {
    char buf[tp::kFloatTextRoom];
    return std::string(buf, tp::format_shortest(buf, bits));
}

std::string hex(uint32_t bits) {
    char buf[tp::kFloatTextRoom];
    return std::string(buf, tp::format_hex(buf, bits));
}

struct Read {
    NumberStatus status;
    uint32_t bits;
    size_t used;
};

Read read(const std::string &text) {
    uint32_t bits = 0xdeadbeef;
    const tp::NumberRead r = tp::read_float(text.data(), text.data() + text.size(), &bits);
    return {r.status, bits, static_cast<size_t>(r.end - text.data())};
}

// The float std::from_chars reads from a decimal, as bits; false if it
// refuses it.
bool library_read(const std::string &text, uint32_t *bits) {
    float f;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), f);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
    std::memcpy(bits, &f, 4);
    return true;
}

// Checks every pattern from `first` in steps of `step`, positive and
// negative: the text is the library's, and both texts read back.
void check_patterns(uint64_t first, uint64_t step, uint64_t end, std::vector<uint32_t> *bad) {
    for (uint64_t i = first; i < end; i += step) {
        for (uint32_t sign : {0u, 0x80000000u}) {
            const uint32_t b = static_cast<uint32_t>(i) | sign;
            const std::string s = shortest(b), h = hex(b);
            const Read rs = read(s), rh = read(h);
            if (s != library_text(b) || rs.status != NumberStatus::ok || rs.bits != b ||
                rs.used != s.size() || rh.status != NumberStatus::ok || rh.bits != b ||
                rh.used != h.size())
                bad->push_back(b);
        }
    }
}

void check_in_threads(uint64_t step, uint64_t end) {
    const unsigned n = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::vector<uint32_t>> bad(n);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < n; ++t)
        threads.emplace_back(check_patterns, t * step, n * step, end, &bad[t]);
    for (std::thread &t : threads) t.join();
    size_t count = 0;
    for (const auto &b : bad)
        for (uint32_t bits : b)
            if (count++ < 10)
                ADD_FAILURE() << std::hex << bits << ": " << shortest(bits) << " / "
                              << library_text(bits) << " / " << hex(bits);
    EXPECT_EQ(count, 0u);
}

TEST(FloatText, ShortestAndHexTextOfASampleOfEveryFloat) {
    // A prime step visits every exponent with many significands.
    check_in_threads(1009, 0x7f800000u);
    // Every subnormal and the lowest normals, where the interval is widest
    // relative to the value.
    check_in_threads(1, 0x01000000u);
}

TEST(FloatText, DISABLED_ShortestAndHexTextOfEveryFloat) { check_in_threads(1, 0x7f800000u); }

TEST(FloatText, SpecialValues) {
    struct Case {
        uint32_t bits;
        const char *shortest, *hex;
    };
    const Case cases[] = {
        {0x00000000, "0", "0x0p+0"},
        {0x80000000, "-0", "-0x0p+0"},
        {0x7f800000, "inf", "inf"},
        {0xff800000, "-inf", "-inf"},
        {0x7fc00000, "nan", "nan:0x7fc00000"},
        {0xffc00000, "-nan", "nan:0xffc00000"},
        {0x7fa00001, "nan", "nan:0x7fa00001"},
        {0x00000001, "1e-45", "0x0.000002p-126"},
        {0x7f7fffff, "3.4028235e+38", "0x1.fffffep+127"},
        {0x3dcccccd, "0.1", "0x1.99999ap-4"},
        {0x4cbebc20, "1e+08", "0x1.7d784p+26"},
        {0x4e6e6b29, "1000000064", "0x1.dcd652p+29"},  // exact, and as short as 1.00000006e+09
        {0x447a0001, "1000.00006", "0x1.f40002p+9"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(shortest(c.bits), c.shortest);
        EXPECT_EQ(hex(c.bits), c.hex);
        const Read h = read(c.hex);
        EXPECT_EQ(h.status, NumberStatus::ok) << c.hex;
        EXPECT_EQ(h.bits, c.bits) << c.hex;
    }
}

TEST(FloatText, ReaderGivesTheLibrarysFloats) {
    std::vector<std::string> texts;
    // Halfway cases between floats and their neighbours: a wider format
    // rounded twice would get them wrong.
    for (uint32_t k = 8388608; k < 8388608 + 3000; ++k) {
        const std::string s = std::to_string(k);
        for (const char *tail : {".5", ".4999999999", ".5000000001", ".49999999999999999999"})
            texts.push_back(s + tail);
    }
    for (uint32_t k = 16777217; k < 16777217 + 6000; k += 2) {
        const std::string s = std::to_string(k);
        texts.push_back(s);
        texts.push_back(s + ".00000000001");
        texts.push_back("0." + s + "e8");
    }
    // Decimals that a wider format, 53 bits and 64 bits, rounds to a float's
    // halfway point although they lie off it.
    for (const char *t : {"0.007812501396983862", "0.000007629395895492053",
                          "0.007812503259629011", "0.000007629397714481456",
                          "7812501396983861923e-21", "7629395895492052659e-24",
                          "7812503259629011154e-21", "7629397714481456205e-24"})
        texts.push_back(t);
    // What %.17g writes for doubles a few steps of theirs from a float's
    // halfway point: the fast route's double result is wrong by up to three
    // such steps.
    std::mt19937_64 g(7);
    for (int i = 0; i < 20000; ++i) {
        uint32_t b = static_cast<uint32_t>(g()) & 0x7f7fffffu;
        if (b < 0x00800000u) b |= 0x00800000u;  // normal: subnormals halve the steps
        float f, next;
        const uint32_t up = b + 1;
        std::memcpy(&f, &b, 4);
        std::memcpy(&next, &up, 4);
        const double halfway = (static_cast<double>(f) + static_cast<double>(next)) / 2;
        for (int steps = -6; steps <= 6; ++steps) {
            double d = halfway;
            for (int k = 0; k < (steps < 0 ? -steps : steps); ++k)
                d = std::nextafter(d, steps < 0 ? -HUGE_VAL : HUGE_VAL);
            char text[32];
            texts.push_back(std::string(text, std::snprintf(text, sizeof text, "%.17g", d)));
        }
    }
    // Zeros before the significant digits, a few (what %.17g writes below
    // 0.001) and more than the reader counts exactly.
    texts.push_back("0.00026657537637500717");
    texts.push_back("0.0000000000000000000012345678901234567e25");
    texts.push_back("0." + std::string(100020, '0') + "1e100010");
    // Random decimals of every length, with and without exponents.
    for (int i = 0; i < 300000; ++i) {
        std::string s;
        const int digits = 1 + static_cast<int>(g() % 24);
        const int point = static_cast<int>(g() % (digits + 2));
        for (int d = 0; d < digits; ++d) {
            if (d == point) s += '.';
            s += static_cast<char>('0' + g() % 10);
        }
        if (g() % 2) s += "e" + std::to_string(static_cast<int>(g() % 100) - 55);
        texts.push_back(s);
    }
    int failures = 0;
    for (const std::string &t : texts) {
        uint32_t want = 0;
        const bool ok = library_read(t, &want);
        for (const std::string &signed_text : {t, "-" + t}) {
            const Read r = read(signed_text);
            if (ok) {
                const uint32_t w = signed_text[0] == '-' ? want | 0x80000000u : want;
                if ((r.status != NumberStatus::ok || r.bits != w || r.used != signed_text.size()) &&
                    failures++ < 10)
                    ADD_FAILURE() << signed_text << ": " << std::hex << r.bits << ", want " << w;
            } else if (r.status == NumberStatus::ok && failures++ < 10) {
                ADD_FAILURE() << signed_text << ": read, but the library refuses it";
            }
        }
    }
}

TEST(FloatText, SeventeenDigitDecimalsStayOnTheFastRoute) {
    // Coordinates as %.17g writes them, at the scales of common data: the
    // reader should need the library for next to none of them.
    std::mt19937_64 g(17);
    const uint64_t before = tp::decimals_handed_to_the_library();
    int wrong = 0;
    constexpr int kCount = 100000;
    for (int i = 0; i < kCount; ++i) {
        const double scale = std::ldexp(1.0, static_cast<int>(g() % 40) - 16);
        const double d = (static_cast<double>(g() >> 11) * 0x1p-53 * 2 - 1) * scale;
        char text[32];
        const std::string t(text, std::snprintf(text, sizeof text, "%.17g", d));
        uint32_t want = 0;
        ASSERT_TRUE(library_read(t, &want)) << t;
        const Read r = read(t);
        if ((r.status != NumberStatus::ok || r.bits != want) && wrong++ < 10)
            ADD_FAILURE() << t << ": " << std::hex << r.bits << ", want " << want;
    }
    EXPECT_LE(tp::decimals_handed_to_the_library() - before, uint64_t{kCount / 10000});
}

TEST(FloatText, ReaderTakesOnlyTheNumberAndSaysWhatIsWrong) {
    struct Case {
        const char *text;
        NumberStatus status;
        size_t used;  // the text taken as the number
    };
    const Case cases[] = {
        {"1.5abc", NumberStatus::ok, 3},        {"5e", NumberStatus::ok, 1},
        {"5e+", NumberStatus::ok, 1},           {"0x", NumberStatus::ok, 1},
        {"--1", NumberStatus::not_a_number, 0}, {"+-1", NumberStatus::not_a_number, 0},
        {".", NumberStatus::not_a_number, 0},   {"-", NumberStatus::not_a_number, 0},
        {"", NumberStatus::not_a_number, 0},    {"info", NumberStatus::ok, 3},
        {"nanx", NumberStatus::ok, 3},          {"nan:0x", NumberStatus::bad_nan_pattern, 6},
        {"1e39", NumberStatus::out_of_range, 4}, {"1e-46", NumberStatus::underflow, 5},
        {"0x1p-150", NumberStatus::underflow, 8}, {"0x1p+128", NumberStatus::out_of_range, 8},
        {"nan:0x00000001", NumberStatus::bad_nan_pattern, 14},
    };
    for (const Case &c : cases) {
        const Read r = read(c.text);
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_EQ(r.used, c.used) << c.text;
    }
}

TEST(PointText, LinesAndListsFollowOneGrammar) {
    struct Case {
        const char *text;
        tp::FieldsOutcome outcome;
        size_t count;
    };
    const Case cases[] = {
        {"1 2", tp::FieldsOutcome::ok, 2},          {" 1 ,2 ", tp::FieldsOutcome::ok, 2},
        {"1\t\v\f\r2", tp::FieldsOutcome::ok, 2},  {"", tp::FieldsOutcome::ok, 0},
        {"1 2 3", tp::FieldsOutcome::ok, 3},        {"1,,2", tp::FieldsOutcome::bad_separator, 1},
        {",1 2", tp::FieldsOutcome::bad_separator, 0}, {"1 2,", tp::FieldsOutcome::bad_separator, 2},
        {"1 x", tp::FieldsOutcome::bad_number, 1},  {"1 2x", tp::FieldsOutcome::bad_number, 1},
    };
    for (const Case &c : cases) {
        uint32_t bits[4];
        const std::string t = c.text;
        const tp::FieldsRead l = tp::read_line(t.data(), t.data() + t.size(), bits);
        EXPECT_EQ(l.outcome, c.outcome) << c.text;
        EXPECT_EQ(l.count, c.count) << c.text;
        const tp::FieldsRead o = tp::read_list(t.data(), t.data() + t.size(), bits, nullptr, 4);
        EXPECT_EQ(o.outcome, c.outcome) << c.text;
        EXPECT_EQ(o.count, c.count) << c.text;
    }
    // A line stops at its newline or comment; a list reads on.
    const std::string two = "1 2 # 3\n4 5\n";
    uint32_t xy[2];
    const tp::FieldsRead l = tp::read_line(two.data(), two.data() + two.size(), xy);
    EXPECT_EQ(l.count, 2u);
    EXPECT_EQ(l.end, two.data() + 7);
    const std::string list = "1 2\n3";
    uint32_t bits[4];
    EXPECT_EQ(tp::read_list(list.data(), list.data() + list.size(), bits, nullptr, 4).count, 3u);
}

} // namespace
