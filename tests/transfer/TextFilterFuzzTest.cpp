// The name filter on masks and expressions of random bytes: setting one either works or
// raises EFilterError and leaves the match-all filter; matching never raises and gives the
// same answer twice; a filter copied with Assign, or written to a settings file and read
// back, passes the same names.

#include "foundation/CharsetUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/StringUtils.h"
#include "support/TestSupport.h"
#include "transfer/TextFilter.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

using namespace sl;

namespace {

// Bytes that mean something to masks and expressions, some letters, and bytes that are
// not UTF-8 on their own.
std::string RandomText(std::mt19937& random, size_t maxLength) {
    static const std::string alphabet = "*?[]!-+|.^$\\(){}ab.Z~ \t\x80\xC3\xA9\xFF/0";
    std::string s;
    for (size_t n = random() % (maxLength + 1); n > 0; --n)
        s += random() % 8 == 0 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
    return s;
}

} // namespace

TEST(TextFilterFuzz, RandomMasksAndExpressionsNeverBreakMatching) {
    sltest::TempDir dir;
    std::mt19937 random(0x7E47);
    std::vector<std::string> names = {"", "a", "a.b", "AB.z", "x.", ".ab", "é.txt"};
    for (int i = 0; i < 40; ++i)
        names.push_back(RandomText(random, 24));
    names.push_back(std::string(300, 'a') + "b"); // long, against many stars
    for (int round = 0; round < 600; ++round) {
        const bool regular = round % 3 == 0;
        const std::string text = RandomText(random, regular ? 12 : 20);
        SCOPED_TRACE(::testing::PrintToString(text));
        TTextFilter filter(round % 2 == 0, round % 4 < 2);
        filter.SetRegular(regular);
        filter.SetMode(round % 5 == 0 ? TFilterMode::fmExclude : TFilterMode::fmInclude);
        try {
            filter.SetFilter(text);
        } catch (const EFilterError&) {
            EXPECT_EQ(filter.Filter(), filter.MatchAll());
            for (const std::string& name : names) {
                if (!name.empty()) { // no file has an empty name
                    EXPECT_EQ(filter.MatchesFilter(name), filter.Mode() == TFilterMode::fmInclude)
                        << ::testing::PrintToString(name);
                }
            }
            continue;
        }
        TTextFilter copy(filter.IsFileFilter(), round % 4 < 2);
        copy.Assign(filter);
        // Through the settings file: what the programs keep is what they read back,
        // unless the text cannot be kept on one settings line.
        const std::string kept = filter.Filter();
        const bool fitsALine = kept.find_first_of("\r\n") == std::string::npos &&
                               kept == Trim(kept) && IsValidUtf8(kept);
        std::optional<TTextFilter> stored;
        if (fitsALine) {
            {
                TUnicodeIniFile ini(dir / "f.ini", TUnicodeIniFile::ForWrite, true);
                filter.WriteToIni(ini, "Filter");
            }
            TUnicodeIniFile ini(dir / "f.ini", TUnicodeIniFile::ForRead);
            stored.emplace(filter.IsFileFilter(), round % 4 < 2);
            stored->ReadFromIni(ini, "Filter");
            EXPECT_EQ(stored->Regular(), filter.Regular());
            // The settings' own rules: "*" and "*.*" read as the match-all filter with the
            // mode off.
            if (kept == "*" || kept == "*.*" || kept == filter.MatchAll()) {
                stored.reset();
            } else {
                EXPECT_EQ(stored->Filter(), kept);
                EXPECT_EQ(stored->Mode(), filter.Mode());
            }
        }
        for (const std::string& name : names) {
            const bool passes = filter.MatchesFilter(name);
            EXPECT_EQ(filter.MatchesFilter(name), passes) << name;
            EXPECT_EQ(copy.MatchesFilter(name), passes) << name;
            if (stored) {
                EXPECT_EQ(stored->MatchesFilter(name), passes) << name;
            }
        }
    }
}
