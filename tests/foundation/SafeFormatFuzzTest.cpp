// Message patterns come from translation catalogues, so SafeFormat must survive any
// pattern with any arguments. Thousands of random ones run here under the sanitizers;
// well-formed directives are checked against the C library's printf.

#include "foundation/Exceptions.h"
#include "foundation/ExtSysUtils.h"
#include "foundation/StringUtils.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <random>

using namespace sl;

namespace {

// Pieces that patterns are made of: directive parts in every order, and text that is
// not ASCII or not UTF-8 at all.
const std::vector<std::string> kPieces = {
    "%",   "%%",  "d",     "u",      "x",      "s",          "e",
    "f",   "g",   "n",     "D",      "S",      "X",          "q",
    "*",   ":",   ".",     "-",      "0",      "1",          "2",
    "9",   "12",  "99999", "100000", "100001", "4294967296", "%0:",
    "%1:", "%9:", "%*",    "%-*.*",  "%.*",    "%-",         "%.",
    " ",   "abc", "ä",     "€",      "\xff",   "\xC3",       std::string(1, '\0'),
    "\n"};

// Picks one of the four kinds of argument with equal chance, whatever the pattern asks for, so
// directives often meet an argument of the wrong kind.
TFormatArg RandomArg(std::mt19937_64& random) {
    switch (random() % 4) {
    case 0: {
        // An integer can also be taken by a * as width or precision, so these extremes test that
        // path too. The 64-bit minimum has no positive counterpart in its own type.
        static const int64_t values[] = {0,
                                         1,
                                         -1,
                                         42,
                                         std::numeric_limits<int64_t>::min(),
                                         std::numeric_limits<int64_t>::max(),
                                         std::numeric_limits<int32_t>::min(),
                                         100001};
        return values[random() % std::size(values)];
    }
    case 1: {
        // The last two values do not fit a signed 64-bit integer and would turn negative if they
        // were treated as one.
        static const uint64_t values[] = {0, 7, std::numeric_limits<uint64_t>::max(),
                                          uint64_t(1) << 63};
        return values[random() % std::size(values)];
    }
    case 2: {
        // 1e308 needs over 300 digits when written without an exponent, and 5e-324 is the smallest
        // positive double. Infinities and NaN have no digits at all.
        static const double values[] = {0.0,
                                        -0.0,
                                        1.005,
                                        -1234567.891,
                                        1e308,
                                        -1e308,
                                        5e-324,
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(),
                                        std::numeric_limits<double>::quiet_NaN()};
        return values[random() % std::size(values)];
    }
    default: {
        // The length given for the last text keeps the zero byte inside it; without it the string
        // would end after "a".
        static const std::string values[] = {
            "", "text", "äöü€", "\xff\xfe\xC3", std::string(1000, 'x'), std::string("a\0b", 3)};
        return values[random() % std::size(values)];
    }
    }
}

} // namespace

// The seed is fixed, so every run makes the same patterns and the index in a failure message leads
// back to the same case.
TEST(SafeFormatFuzz, RandomPatternsNeverCrash) {
    std::mt19937_64 random(20240601);
    int formatted = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string pattern;
        const size_t pieces = random() % 12;
        for (size_t p = 0; p < pieces; ++p)
            pattern += kPieces[random() % kPieces.size()];
        std::vector<TFormatArg> args;
        // With at most five arguments for up to eleven pieces, directives also run out of
        // arguments.
        const size_t count = random() % 6;
        for (size_t a = 0; a < count; ++a)
            args.push_back(RandomArg(random));

        std::string text;
        ASSERT_NO_THROW(text = SafeFormatArgs(pattern, args)) << i;
        // Either the formatter's own result or the format-error text, nothing else.
        try {
            // FormatText throws where SafeFormatArgs returns an error text, so it decides which of
            // the two results is right for this pattern. An exception of another type is not
            // caught here and fails the test.
            EXPECT_EQ(text, FormatText(pattern, args)) << i;
            ++formatted;
        } catch (const EConvertError&) {
            EXPECT_EQ(text, "Format error: " + pattern) << i;
        }
    }
    // The pieces make enough valid patterns that both paths were taken often.
    EXPECT_GT(formatted, 2000);
    // Together with the lower bound this makes sure that more than 2000 patterns were rejected as
    // well.
    EXPECT_LT(formatted, 18000);
}

// Builds one directive at a time from random flags, width and precision, and formats the same
// value with both libraries.
TEST(SafeFormatFuzz, DirectivesMatchPrintf) {
    std::mt19937_64 random(7);
    // Gives 0 to limit - 1.
    auto number = [&](int limit) { return static_cast<int>(random() % limit); };
    for (int i = 0; i < 5000; ++i) {
        const int kind = number(5);
        const bool left = random() % 2;
        const int width = number(25);
        int prec = number(25) - 1; // -1: none
        // printf writes nothing for zero with precision 0; the class library writes "0".
        if (kind < 3 && prec == 0)
            prec = 1;
        // The parts must follow the order of the directive: left, width 12 and precision 3 make
        // "-12.3", used as "%-12.3d". A width of 0 is left out.
        std::string flags = left ? "-" : "";
        if (width > 0)
            flags += std::to_string(width);
        if (prec >= 0)
            flags += "." + std::to_string(prec);
        // Large enough for the longest result: the doubles below stay within 2^82, which is 25
        // digits before the point, with at most 23 after it.
        char expected[256];
        std::string ours;
        switch (kind) {
        case 0: {
            // The random shift spreads the sizes, so small numbers come up as often as large ones,
            // and it keeps the sign: a shift of 60 leaves -8 to 7.
            const int64_t v = static_cast<int64_t>(random()) >> number(64);
            ours = SafeFormat("%" + flags + "d", v);
            std::snprintf(expected, sizeof expected, ("%" + flags + PRId64).c_str(), v);
            break;
        }
        case 1: {
            const uint64_t v = random() >> number(64);
            ours = SafeFormat("%" + flags + "u", v);
            std::snprintf(expected, sizeof expected, ("%" + flags + PRIu64).c_str(), v);
            break;
        }
        case 2: {
            const uint64_t v = random() >> number(64);
            ours = SafeFormat("%" + flags + "x", v);
            // Upper case, because SafeFormat writes the digits A to F that way for %x.
            std::snprintf(expected, sizeof expected, ("%" + flags + PRIX64).c_str(), v);
            break;
        }
        case 3: {
            // ASCII letters only: SafeFormat counts characters for the precision while printf
            // counts bytes, so "ñ" would be cut differently.
            const std::string v(static_cast<size_t>(number(30)),
                                static_cast<char>('a' + number(26)));
            ours = SafeFormat("%" + flags + "s", v);
            std::snprintf(expected, sizeof expected, ("%" + flags + "s").c_str(), v.c_str());
            break;
        }
        default: {
            const double v =
                std::ldexp(static_cast<double>(static_cast<int64_t>(random())), number(120) - 100);
            const char type = "efg"[number(3)];
            ours = SafeFormat("%" + flags + type, v);
            // Our default precisions: 2 for e and f, 15 for g.
            const std::string p = prec >= 0 ? "" : (type == 'g' ? ".15" : ".2");
            // Subtracting 32 turns the letter into its capital, as SafeFormat writes the exponent
            // with a capital E.
            std::snprintf(expected, sizeof expected, ("%" + flags + p + char(type - 32)).c_str(),
                          v);
            break;
        }
        }
        ASSERT_EQ(ours, expected) << "flags " << flags;
    }
}
