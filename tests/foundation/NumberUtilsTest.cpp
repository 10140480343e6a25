// Numbers as text: sizes, grouping, the hexadecimal, octal and binary forms, and that
// what the writers give the readers read back.

#include "foundation/NumberUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/ExtSysUtils.h"

#include <clocale>
#include <gtest/gtest.h>
#include <limits>
#include <random>

using namespace sl;

// Checks the conversions between numbers and text, mostly through tables of input and expected
// result. Each reader for a base comes in two forms, one that throws and one that returns false,
// and both run over the same cases. Random values then go through writer and reader together, so
// the two sides must agree on digits, grouping and prefix. The numeric locale is the one piece of
// shared state: the last test switches it and puts it back.
TEST(NumberUtils, SizeToStr) {
    struct Case {
        int64_t size;
        // True divides by 1000 and writes kB, MB, GB; false divides by 1024 and writes KiB, MiB,
        // GiB.
        bool decimal;
        // True drops a fraction that would show only zeros: 2048 gives "2 KiB", but 1536 keeps
        // "1.50 KiB".
        bool whole;
        char separator;
        const char* text;
    };
    // Decimals shrink as the number grows: 1.50, then 15.0, then 150. GiB is the largest binary
    // unit here, so 5 * 2^40 bytes stay "5120.00 GiB", with two decimals again.
    for (const Case& c : std::initializer_list<Case>{
             {1023, false, false, '.', "1023 B"},
             {-5, false, false, '.', "-5 B"},
             {1536, false, false, '.', "1.50 KiB"},
             {1536, false, true, '.', "1.50 KiB"},
             {2048, false, true, '.', "2 KiB"},
             {2048, false, false, '.', "2.00 KiB"},
             {5368709120, false, false, '.', "5.00 GiB"},
             {5368709120, false, true, '.', "5 GiB"},
             {1536, false, false, ',', "1,50 KiB"},
             {15 * 1024 + 51, false, false, '.', "15.0 KiB"},
             {15 * 1024 + 51, false, true, '.', "15 KiB"},    // .05 shows no fraction
             {15 * 1024 + 205, false, true, '.', "15.2 KiB"}, // .2 does
             {150 * 1024, false, false, '.', "150 KiB"},
             {1024 * 1024, false, false, '.', "1.00 MiB"},
             {5 * (int64_t(1) << 40), false, false, '.', "5120.00 GiB"},
             {999, true, false, '.', "999 B"},
             {1000, true, false, '.', "1.00 kB"},
             {2500000, true, false, '.', "2.50 MB"},
             {2500000000, true, true, '.', "2.50 GB"},
             {3000000000, true, true, '.', "3 GB"},
         })
        EXPECT_EQ(SizeToStr(c.decimal, c.whole, c.separator, c.size), c.text) << c.size;
    // No separator given: the locale's, which is the point in the C locale of the tests.
    EXPECT_EQ(SizeToStr(false, false, '\0', 1536), "1.50 KiB");
}

TEST(NumberUtils, PaddingAndGrouping) {
    // Groups are counted from the right, so a short group comes first; a group size of 0 turns
    // grouping off.
    EXPECT_EQ(GroupDigits("12345678", 4, " "), "1234 5678");
    EXPECT_EQ(GroupDigits("1234567", 3, ","), "1,234,567");
    EXPECT_EQ(GroupDigits("123", 3, ","), "123");
    EXPECT_EQ(GroupDigits("12345678", 0, " "), "12345678");
    // Sign and leading blanks stay in front of the first group.
    EXPECT_EQ(GroupDigits("-12345678", 4, " "), "-1234 5678");
    EXPECT_EQ(GroupDigits("  123456", 3, "\u00a0"), "  123\u00a0456");

    EXPECT_EQ(PadLeft("7", '0', 3), "007");
    // The width counts characters, not bytes: "äb" has three bytes but two characters, so two dots
    // are added.
    EXPECT_EQ(PadLeft("äb", '.', 4), "..äb");
    EXPECT_EQ(PadLeft("12345", '0', 3), "12345");
    EXPECT_EQ(ZeroPad(5, 42), "00042");
    // ZeroPad's width counts digits only and the sign comes on top, giving four characters.
    // FormatInt below counts the sign: three blanks and "-42" fill a width of 6.
    EXPECT_EQ(ZeroPad(3, -7), "-007");
    EXPECT_EQ(FormatInt(6, -42), "   -42");
    EXPECT_EQ(FormatInt(0, 12), "12");
    // Padding comes before grouping, and the separators are not part of the width: 1234 becomes
    // 00001234, then "00 001 234", ten characters for a width of 8.
    EXPECT_EQ(NumStr(8, 3, true, 1234), "00 001 234");
    EXPECT_EQ(NumStr(6, 3, false, 1234), "  1 234");
    // The smallest int64_t has no positive counterpart, so negating it to get its digits would
    // overflow.
    EXPECT_EQ(NumStr(0, 0, false, std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

TEST(NumberUtils, BaseForms) {
    EXPECT_EQ(HexStr(255, 4, 2), "00 FF");
    // A digit count of 0 means as many as the value needs; zero itself still gives one digit, as
    // the next line shows.
    EXPECT_EQ(HexStr(0xDEADBEEF, 0, 4), "DEAD BEEF");
    EXPECT_EQ(HexStr(0, 0, 0), "0");
    EXPECT_EQ(OctStr(8, 4, 0), "0010");
    EXPECT_EQ(OctStr(0xFFFFFFFF, 0, 3), "37 777 777 777");
    EXPECT_EQ(BinStr(5, 8, 4), "0000 0101");

    struct Case {
        int64_t (*read)(std::string_view);
        bool (*tryRead)(std::string_view, int64_t&);
        const char* text;
        bool valid;
        int64_t value;
    };
    // The prefixes are $ for hex, % for octal and ! for binary; all are optional, may follow a
    // minus sign, and blanks between digits are skipped. A lone % or ! reads as 0, but a lone $ is
    // an error. All 64 bits may be used, so sixteen F digits give -1. In octal that is a 1 and
    // twenty-one 7s (1 + 21 * 3 = 64 bits); one more no longer fits.
    for (const Case& c : std::initializer_list<Case>{
             {HexToInt, TryHexToInt, "-$1F", true, -31},
             {HexToInt, TryHexToInt, "$00 FF", true, 255},
             {HexToInt, TryHexToInt, "ff", true, 255},
             {HexToInt, TryHexToInt, "$FFFFFFFFFFFFFFFF", true, -1},
             {HexToInt, TryHexToInt, "$1 0000 0000 0000 0000", false, 0}, // 65 bits
             {HexToInt, TryHexToInt, "$", false, 0},
             {HexToInt, TryHexToInt, "-", false, 0},
             {HexToInt, TryHexToInt, "", false, 0},
             {HexToInt, TryHexToInt, "0x1F", false, 0},
             {HexToInt, TryHexToInt, "$G", false, 0},
             {OctToInt, TryOctToInt, "% 17", true, 15},
             {OctToInt, TryOctToInt, "%", true, 0},
             {OctToInt, TryOctToInt, "-17", true, -15},
             {OctToInt, TryOctToInt, "8", false, 0},
             {OctToInt, TryOctToInt, "1777777777777777777777", true, -1},
             {OctToInt, TryOctToInt, "2000000000000000000000", false, 0},
             {BinToInt, TryBinToInt, "!", true, 0},
             {BinToInt, TryBinToInt, "!0000 0101", true, 5},
             {BinToInt, TryBinToInt, "102", false, 0},
             {BinToInt, TryBinToInt, "", false, 0},
         }) {
        // Starts at a value that no case expects, so a failed read must really have stored 0 to
        // pass.
        int64_t value = 12345;
        EXPECT_EQ(c.tryRead(c.text, value), c.valid) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        if (c.valid)
            EXPECT_EQ(c.read(c.text), c.value) << c.text;
        else
            EXPECT_THROW(c.read(c.text), EConvertError) << c.text;
    }
    try {
        HexToInt("xyz");
        // Without this line the test would pass silently if nothing were thrown.
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "xyz is not a valid hex value");
    }
    EXPECT_THROW(OctToInt("9"), EConvertError);
    EXPECT_THROW(BinToInt("2"), EConvertError);

    // Grouped output reads back, with and without prefix.
    std::mt19937 random(3);
    // The generator has a fixed seed, so each run tries the same 500 values. The widths 8, 11 and
    // 32 are the digits that 32 bits need in each base, and the group size runs from 0 (none) to
    // 4.
    for (int i = 0; i < 500; ++i) {
        const uint32_t v = static_cast<uint32_t>(random());
        const int group = static_cast<int>(random() % 5);
        EXPECT_EQ(HexToInt("$" + HexStr(v, 8, group)), v);
        EXPECT_EQ(OctToInt(OctStr(v, 11, group)), v);
        EXPECT_EQ(BinToInt("!" + BinStr(v, 32, group)), v);
    }
}

TEST(NumberUtils, LocaleDecimalComma) {
    // Programs run in the user's locale; a decimal comma must reach the size texts that
    // ask for it and nothing else.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale returns null and leaves the locale as it was when the name is not installed, so
    // skipping here needs no restoring.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    EXPECT_EQ(SizeToStr(false, false, '\0', 1536), "1,50 KiB");
    EXPECT_EQ(SizeToStr(false, false, '.', 1536), "1.50 KiB");
    // SafeFormat keeps the point whatever the locale. Its %n writes a number with grouped
    // thousands, unlike printf's %n.
    EXPECT_EQ(SafeFormat("%.2f %n", 1.5, 1234567.25), "1.50 1,234,567.25");
    // The name was copied into a string because a later setlocale call may overwrite the text that
    // the first one returned.
    std::setlocale(LC_NUMERIC, saved.c_str());
}
