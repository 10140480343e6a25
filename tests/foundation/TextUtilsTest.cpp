// Text routines: case-insensitive search on UTF-8 text with offsets into the original,
// case changes, small edits and the readers of separated and quoted lists.

#include "foundation/StringUtils.h"

#include <gtest/gtest.h>

using namespace sl;

TEST(TextUtils, TextPosFoldsCasePerCodePoint) {
    struct Case {
        const char* sub;
        const char* text;
        size_t pos;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"b", "abc", 2},
             {"B", "abc", 2},
             {"x", "abc", 0},
             {"", "abc", 0},
             {"abc", "", 0},
             {"ÄÖ", "xäöy", 2},
             {"y", "xäöy", 6},    // byte offset behind two two-byte letters
             {"Σ", "ας", 3},      // final sigma matches the capital
             {"ſ", "S", 1},       // long s
             {"k", "\u212Ax", 1}, // Kelvin sign, three bytes for one letter
             {"x", "\u212Ax", 4},
             {"\u212A", "kK", 1},
             {"straße", "STRASSE", 0}, // one letter never becomes two
             {"\xff",
              "a\xff"
              "b",
              2},              // a stray byte matches only itself
             {"\xC3", "ä", 0}, // not the first byte of a letter
         })
        EXPECT_EQ(TextPos(c.sub, c.text), c.pos) << c.sub << " in " << c.text;

    EXPECT_EQ(TextPosEx("a", "aXa", 2), 3u);
    EXPECT_EQ(TextPosEx("a", "aXa", 1), 1u);
    EXPECT_EQ(TextPosEx("a", "aXa", 0), 0u);
    EXPECT_EQ(TextPosEx("a", "aXa", 4), 0u);
    EXPECT_EQ(TextPosEx("Ä", "äxä", 2), 4u); // an offset inside a letter starts at the next
}

TEST(TextUtils, CaseChanges) {
    EXPECT_EQ(ChangeTextCase("Ärger mit Öl", TTextChange::tcUpper), "ÄRGER MIT ÖL");
    EXPECT_EQ(ChangeTextCase("ÄÖÜ ΣΑΣ Ж", TTextChange::tcLower), "äöü σασ ж");
    EXPECT_EQ(ChangeTextCase("MiXed", TTextChange::tcNone), "MiXed");
    EXPECT_EQ(ChangeTextCase("a\xff"
                             "b",
                             TTextChange::tcUpper),
              "A\xff"
              "B");
    EXPECT_TRUE(SameTextUtf8("Ärger", "äRGER"));
    EXPECT_FALSE(SameTextUtf8("a", "ä"));
    EXPECT_FALSE(SameTextUtf8("ab", "a"));
}

TEST(TextUtils, SmallEdits) {
    EXPECT_EQ(RemoveChars("a-b_c\u2013d", "-\u2013"), "ab_cd");
    EXPECT_EQ(RemoveChars("ä\xff", "\xC3"), "ä\xff"); // a byte is no letter
    EXPECT_EQ(RemoveDots("Mo. 3. Jan."), "Mo 3 Jan");
    EXPECT_EQ(RemoveSpaces(" 1 234 567 "), "1234567");
    EXPECT_EQ(FillString('-', 5), "-----");
    EXPECT_EQ(FillString('-', 0), "");
    EXPECT_TRUE(IsEmptyStr(""));
    EXPECT_FALSE(IsEmptyStr(" "));
    EXPECT_EQ(ReplaceChar("a/b/c", '/', '_'), "a_b_c");
    EXPECT_EQ(RemoveLeadingChar("000120", '0'), "120");
    EXPECT_EQ(RemoveTrailingChar("/a///", '/'), "/a");
    EXPECT_EQ(RemoveTrailingChar("///", '/'), "");

    EXPECT_EQ(Utf8Length("aäb€"), 4u);
    EXPECT_EQ(Utf8Head("aäb€", 2), "aä");
    EXPECT_EQ(Utf8Tail("aäb€", 2), "b€");
    EXPECT_EQ(Utf8Tail("ab", 5), "ab");
}

TEST(TextUtils, SeparatedLists) {
    std::string text = "a;b;c";
    EXPECT_EQ(ReadNxtStr(text, ';'), "a");
    EXPECT_EQ(text, "b;c");
    EXPECT_EQ(ReadFirstStr(text, ';'), "b");
    EXPECT_EQ(text, "b;c");
    text = "abc";
    EXPECT_EQ(ReadNxtStr(text, ';'), "abc");
    EXPECT_EQ(text, "");

    // Every part, empty ones at the ends and between two separators included.
    using Parts = std::vector<std::string_view>;
    EXPECT_EQ(SplitText("a||b", '|'), (Parts{"a", "", "b"}));
    EXPECT_EQ(SplitText("/a/b/", '/'), (Parts{"", "a", "b", ""}));
    EXPECT_EQ(SplitText("abc", '|'), Parts{"abc"});
    EXPECT_EQ(SplitText("", ','), Parts{""});

    struct Case {
        const char* text;
        char separator;
        char quote;
        const char* item;
        const char* rest;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"\"a b\";c", ';', '"', "a b", "c"},
             {"  plain ;rest", ';', '"', "plain ", "rest"},
             {"\"x;y\";z", ';', '"', "x;y", "z"},
             {"\"say \"\"hi\"\"\";n", ';', '"', "say \"hi\"", "n"},
             {"\"\";x", ';', '"', "", "x"},
             {"\"a\";x", ';', '"', "a", "x"},
             {"\"a b\"   ;c", ';', '"', "a b", "c"},
             {"\"open;x", ';', '"', "open;x", ""},
             {"", ';', '"', "", ""},
             {"   ", ';', '"', "", ""},
             // The label of a volume path: colon as quote, "/" as separator.
             {":Backup disk:/Data/", '/', ':', "Backup disk", "Data/"},
             {":a::b:/x", '/', ':', "a:b", "x"},
             // Options of a command line kept as text.
             {"/opt1 \"/opt 2\" x", ' ', '"', "/opt1", "\"/opt 2\" x"},
             {"\"/opt 2\" x", ' ', '"', "/opt 2", "x"},
         }) {
        std::string rest = c.text;
        EXPECT_EQ(ReadNxtQuotedStr(rest, c.separator, c.quote), c.item) << c.text;
        EXPECT_EQ(rest, c.rest) << c.text;
    }

    int count = -1;
    EXPECT_EQ(SplitQuotedList("a \"b c\" d", ' ', '"', count), "a\nb c\nd");
    EXPECT_EQ(count, 3);
    EXPECT_EQ(SplitQuotedList("", ' ', '"', count), "");
    EXPECT_EQ(count, 0);
    EXPECT_EQ(SplitQuotedList("\"\" x", ' ', '"', count), "\nx");
    EXPECT_EQ(count, 1); // the empty first item is not counted
    EXPECT_EQ(SplitQuotedList("a b  ", ' ', '"', count), "a\nb");
    EXPECT_EQ(count, 2); // trailing blanks are no item
    EXPECT_EQ(SplitQuotedList("a;;b", ';', '"', count), "a\n\nb");
    EXPECT_EQ(count, 3);
}

TEST(TextUtils, EnclosedTokens) {
    const std::string text = "x %date% y %time%";
    size_t pos = 1;
    EXPECT_EQ(ReadNxtEnclosed(text, '%', pos), "%date%");
    EXPECT_EQ(pos, 9u);
    EXPECT_EQ(ReadNxtEnclosed(text, '%', pos), "%time%");
    EXPECT_EQ(pos, 18u);
    EXPECT_EQ(ReadNxtEnclosed(text, '%', pos), "");
    EXPECT_EQ(pos, 18u);

    pos = 1;
    EXPECT_EQ(ReadNxtEnclosed("100% sure", '%', pos), "");
    EXPECT_EQ(pos, 1u);
    pos = 0;
    EXPECT_EQ(ReadNxtEnclosed("%a%", '%', pos), "");
    EXPECT_EQ(pos, 0u);
}

// Names from packed files go into list and log lines: no control character reaches the
// terminal, no line break forges a line, and the escapes cannot be faked by the name.
TEST(TextUtils, EscapeControlCharsForListAndLogLines) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"red\x1b[31mtext", "red\\x1B[31mtext"},
        {"two\nlines\r", "two\\x0Alines\\x0D"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7F"},
        {"csi\xc2\x9b"
         "2J",
         "csi\\x9B2J"},
        {"\xc3\xa4rger", "\xc3\xa4rger"},
        {"fake\\x0A", "fake\\\\x0A"},
        {"back\\slash", "back\\slash"},
        // Bytes that are not UTF-8 show as their value: a raw 0x9B is the 8-bit CSI.
        {"raw\x9b"
         "2J",
         "raw\\x9B2J"},
        {"latin1 \xe4rger", "latin1 \\xE4rger"},
        {"cut \xe2\x82", "cut \\xE2\\x82"},
        {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
        {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
        {"beyond \xf4\x90\x80\x80", "beyond \\xF4\\x90\\x80\\x80"},
        {"lone \xff\xfe", "lone \\xFF\\xFE"},
        {"emoji \xf0\x9f\x93\x81 euro \xe2\x82\xac", "emoji \xf0\x9f\x93\x81 euro \xe2\x82\xac"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sl::EscapeControlChars(c.in), c.out) << c.in;
}
