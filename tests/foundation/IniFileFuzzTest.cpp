// The settings file on random and damaged bytes: every file loads without raising, and
// what it holds survives a save and a new load unchanged (the content of a damaged file
// is whatever its lines say, but it must not change further once written back).

#include "foundation/CharsetUtils.h"
#include "foundation/IniFileUtils.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace sl;

namespace {

// What a settings file holds, as one text: sections, and each section's lines.
std::string Content(const TMemIniFile& ini) {
    std::string s;
    for (const std::string& section : ini.ReadSections()) {
        s += "[" + section + "]\n";
        for (const std::string& line : ini.ReadSectionValues(section))
            s += line + "\n";
    }
    return s;
}

std::string Damaged(std::mt19937& random, const std::string& base) {
    std::string s = base;
    switch (random() % 4) {
    case 0: // random bytes, from the alphabet of settings files and beyond
        s.clear();
        for (size_t n = random() % 300; n > 0; --n)
            s += random() % 3 ? "[]=;\r\n \tab\xC3\xA9\xFF\xFE\0"[random() % 16]
                              : static_cast<char>(random());
        break;
    case 1: // cut off, also inside a UTF-16 character or the byte-order mark
        s.resize(random() % (s.size() + 1));
        break;
    default: // bytes changed
        for (int n = 1 + static_cast<int>(random() % 4); n > 0 && !s.empty(); --n)
            s[random() % s.size()] = static_cast<char>(random());
        break;
    }
    return s;
}

} // namespace

TEST(IniFileFuzz, DamagedSettingsFilesLoadAndSurviveASave) {
    sltest::TempDir dir;
    const std::string name = dir / "Fuzz.ini";
    const std::string text =
        "[Unicode]\r\nEncoding=UTF-16LE\r\n\r\n[Main]\r\nName=Größe\r\nCount=$1F\r\nbare\r\n"
        "[Other]\r\nKey = a=b \r\n;comment\r\n";
    const std::string bases[] = {text, "\xEF\xBB\xBF" + text, EncodeUtf16LE(text, true),
                                 "\xFE\xFF" + std::string("\0[\0A\0]\0\r\0\n\0k\0=\0v", 17)};
    std::mt19937 random(0x1F1);
    for (int round = 0; round < 400; ++round) {
        const std::string bytes = Damaged(random, bases[round % std::size(bases)]);
        SCOPED_TRACE(::testing::PrintToString(bytes));
        sltest::WriteFile(name, bytes);
        std::string first;
        {
            TUnicodeIniFile ini(name, TUnicodeIniFile::ForRead);
            first = Content(ini);
            for (const std::string& section : ini.ReadSections())
                for (const std::string& key : ini.ReadSection(section)) {
                    ini.ReadInteger(section, key, 0);
                    ini.ReadInt64(section, key, 0);
                    ini.ReadBool(section, key, false);
                }
            EXPECT_TRUE(IsValidUtf8(first));
        }
        {
            // Opened for writing, loaded and saved as it is.
            TUnicodeIniFile ini(name, TUnicodeIniFile::ForWrite);
            ini.Save();
        }
        TUnicodeIniFile again(name, TUnicodeIniFile::ForRead);
        std::string second = Content(again);
        // Saving adds the encoding record where it is missing.
        TMemIniFile expected(dir / "none.ini");
        expected.SetText(first);
        if (!expected.ValueExists("Unicode", "Encoding"))
            expected.WriteString("Unicode", "Encoding", "UTF-16LE");
        EXPECT_EQ(second, Content(expected));
    }
}
