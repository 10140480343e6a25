/*
 * Checks Windows-1252 and UTF-16 against UTF-8 on exact bytes, and which encoding DecodeText
 * reports with and without a byte order mark.
 */
#include "foundation/CharsetUtils.h"

#include <gtest/gtest.h>

using namespace sl;

TEST(Charset, Cp1252BothWays) {
    // Every byte reads, and every byte comes back from what it read as.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const std::string utf8 = Cp1252ToUtf8(all);
    EXPECT_TRUE(IsValidUtf8(utf8));
    EXPECT_EQ(Utf8ToCp1252(utf8), all);
    EXPECT_EQ(Cp1252ToUtf8("\x80\x9F\xE9"), "€Ÿé");
    // A character outside the code page fails the whole conversion instead of being replaced.
    EXPECT_EQ(Utf8ToCp1252("日本"), std::nullopt);
}

TEST(Charset, Utf16AndDetection) {
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("a€𝄞")), "a€𝄞");
    EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx"); // lone surrogate
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\xFFFD\xFFFD"); // overlong form
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));           // surrogate in UTF-8

    TTextEncoding enc;
    EXPECT_EQ(DecodeText("\xEF\xBB\xBFok", &enc), "ok");
    EXPECT_EQ(enc, TTextEncoding::teUtf8Bom);
    EXPECT_EQ(DecodeText(EncodeUtf16LE("é", true), &enc), "é");
    EXPECT_EQ(enc, TTextEncoding::teUtf16LE);
    // The length is given because the zero byte would otherwise end the literal after two bytes.
    EXPECT_EQ(DecodeText(std::string("\xFE\xFF\x00\xE9", 4), &enc), "é");
    EXPECT_EQ(enc, TTextEncoding::teUtf16BE);
    // A lone E9 at the end is not valid UTF-8 and no mark leads, so Windows-1252 is taken.
    EXPECT_EQ(DecodeText("caf\xE9", &enc), "café");
    EXPECT_EQ(enc, TTextEncoding::teCp1252);
}
