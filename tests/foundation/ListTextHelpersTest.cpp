// The small text helpers of the restore program's lists: shortening to a width, cutting
// characters out, sizes, and one integer read from a settings file.
#include "foundation/IniFileUtils.h"
#include "foundation/NumberUtils.h"
#include "foundation/StringUtils.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace sl {
namespace {

// One unit per character (code point), as a fixed-width font would measure.
int Chars(std::string_view text) {
    return static_cast<int>(Utf8Length(text));
}

TEST(ListTextHelpers, ShortenTextCutsFromTheEndButKeepsThreeCharacters) {
    struct Case {
        const char* Text;
        int Width;
        const char* Expected;
    } cases[] = {
        {"report.pdf", 10, "report.pdf"}, // fits
        {"report.pdf", 9, "report..."},
        {"report.pdf", 7, "repo..."},
        {"report.pdf", 2, "rep..."}, // never fewer than three characters
        {"abc", 1, "abc"},           // three characters or fewer stay
        {"äöüßé", 4, "äöü..."},      // counted in characters, not bytes
        {"äöüßéxyz", 7, "äöüß..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShortenText(c.Text, Chars, c.Width), c.Expected) << c.Text << " " << c.Width;
}

TEST(ListTextHelpers, DelStrCountsCharactersFromOne) {
    EXPECT_EQ(DelStr("abcdef", 2, 3), "aef");
    EXPECT_EQ(DelStr("abcdef", 1, 1), "bcdef");
    EXPECT_EQ(DelStr("abcdef", 5, 10), "abcd");
    EXPECT_EQ(DelStr("abcdef", 7, 1), "abcdef");
    EXPECT_EQ(DelStr("abcdef", 0, 2), "abcdef");
    EXPECT_EQ(DelStr("aäöb", 2, 2), "ab"); // two-byte characters go whole
}

TEST(ListTextHelpers, FileSizeStrUsesBinaryUnits) {
    EXPECT_EQ(FileSizeStr(1023), "1023 B");
    EXPECT_EQ(FileSizeStr(3 * 1024 * 1024), SizeToStr(false, false, '\0', 3 * 1024 * 1024));
    EXPECT_NE(FileSizeStr(3 * 1024 * 1024).find("MiB"), std::string::npos);
}

TEST(ListTextHelpers, ReadIniIntegerReadsOneKey) {
    sltest::TempDir dir;
    const std::string name = dir / "Fetchback.ini";
    {
        TUnicodeIniFile ini(name, TUnicodeIniFile::ForWrite);
        ini.WriteInteger("Config", "Mode", 2);
        ini.WriteString("Config", "Bad", "x");
    }
    EXPECT_EQ(ReadIniInteger(name, "config", "MODE", 7), 2);
    EXPECT_EQ(ReadIniInteger(name, "Config", "Bad", 7), 7);
    EXPECT_EQ(ReadIniInteger(name, "Config", "Missing", 7), 7);
    EXPECT_EQ(ReadIniInteger(dir / "none.ini", "Config", "Mode", 5), 5);
}

} // namespace
} // namespace sl
