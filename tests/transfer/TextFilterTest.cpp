// The name filter: which names pass in each mode, what becomes of the text set, the
// errors and the match-all filter they leave, and the settings keys the programs keep it
// in, written and read back through the real settings file.

#include "transfer/TextFilter.h"
#include "foundation/IniFileUtils.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace sl;

namespace {

constexpr auto Off = TFilterMode::fmOff;
constexpr auto Inc = TFilterMode::fmInclude;
constexpr auto Exc = TFilterMode::fmExclude;

TTextFilter MakeFilter(TFilterMode mode, bool regular, std::string_view text,
                       bool fileFilter = true) {
    TTextFilter filter(fileFilter);
    filter.SetRegular(regular);
    filter.SetMode(mode);
    filter.SetFilter(text);
    return filter;
}

} // namespace

TEST(TextFilter, WhichNamesPass) {
    struct TCase {
        TFilterMode Mode;
        bool Regular;
        const char* Filter;
        const char* Name;
        bool Passes;
    };
    const TCase cases[] = {
        // mode off takes everything, whatever the filter
        {Off, false, "*.doc", "a.pdf", true},
        {Off, true, "^x", "a.pdf", true},
        // any-mode: the first matching mask decides
        {Inc, false, "*.doc|*.txt", "a.txt", true},
        {Inc, false, "*.doc|*.txt", "a.pdf", false},
        {Inc, false, "*.doc|*.txt", "a.doc", true},
        {Inc, false, "!~*|*.doc", "b.txt", true},
        {Inc, false, "!~*|*.doc", "~b.doc", true},
        {Inc, false, "!~*|*.doc", "~b.txt", false},
        {Inc, false, "*.doc||*.txt", "B.TXT", true},
        {Exc, false, "*.tmp", "a.tmp", false},
        {Exc, false, "*.tmp", "a.doc", true},
        {Exc, false, "*.doc|*.txt", "a.txt", false},
        // "!" negates a mask; in any-mode a negated mask takes all it does not match
        {Inc, false, "!*.tmp", "a.doc", true},
        {Inc, false, "!*.tmp", "a.TMP", false},
        // "+": every mask must match
        {Inc, false, "+*.doc|!~*", "x.doc", true},
        {Inc, false, "+*.doc|!~*", "~x.doc", false},
        {Inc, false, "+*.doc|!~*", "x.txt", false},
        {Exc, false, "+*.doc|!~*", "~x.doc", true},
        {Inc, false, "+x*|*y*|*.z", "xay.Z", true},
        {Inc, false, "+x*|*y*|*.z", "xa.z", false},
        // a mask without extension is a name of any type, and the bare name too
        {Inc, false, "readme", "readme.txt", true},
        {Inc, false, "readme", "README", true},
        {Inc, false, "readme", "readme2.txt", false},
        {Inc, false, "read*", "readme", true},
        {Inc, false, "!readme", "readme", false},
        // a mask ending in "." takes names without extension
        {Inc, false, "*.", "Makefile", true},
        {Inc, false, "*.", "a.c", false},
        {Inc, false, "make.", "makefile", false},
        // "*.*" takes every name, those without extension included
        {Inc, false, "*.*", "a.b", true},
        {Inc, false, "*.*", "Makefile", true},
        {Inc, false, "*", "Makefile", true},
        {Exc, false, "*", "Makefile", false},
        // an empty filter is the match-all filter
        {Inc, false, "", "anything", true},
        {Inc, true, "", "anything", true},
        {Exc, false, "", "anything", false},
        // non-ASCII names in the other case, for masks and expressions alike
        {Inc, false, "ÜBER*.txt", "übersicht.TXT", true},
        {Inc, false, "*.ÄÖ", "x.äö", true},
        {Inc, true, "ÜBER", "Die übersicht.txt", true},
        {Exc, true, "^ärger", "ÄRGER.doc", false},
        // a regular expression is searched anywhere in the name
        {Inc, true, "\\.(doc|txt)$", "A.TXT", true},
        {Inc, true, "\\.(doc|txt)$", "a.txt.gz", false},
        {Inc, true, "2024", "report-2024-05.pdf", true},
        {Exc, true, "^~", "~a.doc", false},
        {Inc, true, ".", "x", true},
    };
    for (const TCase& c : cases) {
        const TTextFilter filter = MakeFilter(c.Mode, c.Regular, c.Filter);
        EXPECT_EQ(filter.MatchesFilter(c.Name), c.Passes)
            << "mode " << int(c.Mode) << (c.Regular ? " expression " : " masks ") << c.Filter
            << " on " << c.Name;
    }
}

TEST(TextFilter, KeepsTheMaskListItWasGiven) {
    struct TCase {
        bool FileFilter;
        const char* Set;
        const char* Kept;
    };
    const TCase cases[] = {
        {true, "readme", "readme.*"},
        {true, "+readme|!~*|*.doc", "+readme.*|!~*.*|*.doc"},
        {true, "*", "*"},
        {true, "*|!**", "*|!**"},
        {true, "a.|b", "a.|b.*"},
        {true, "|a||", "a.*"},
        {true, "||", "*"},
        {true, "", "*"},
        {false, "readme|b*", "readme|b*"},
        {false, "", "*"},
    };
    for (const TCase& c : cases) {
        TTextFilter filter(c.FileFilter);
        filter.SetFilter(c.Set);
        EXPECT_EQ(filter.Filter(), c.Kept) << c.Set;
    }
    // A name filter that is not a file filter takes masks as they are.
    TTextFilter dirs = MakeFilter(Inc, false, "backup", false);
    EXPECT_TRUE(dirs.MatchesFilter("Backup"));
    EXPECT_FALSE(dirs.MatchesFilter("backup.old"));
}

TEST(TextFilter, IllegalFilterRaisesAndLeavesMatchAll) {
    TTextFilter filter(true);
    filter.SetMode(Inc);
    filter.SetFilter("*.doc");
    try {
        filter.SetFilter("*.doc|[ab");
        FAIL() << "no exception";
    } catch (const EFilterError& e) {
        EXPECT_STREQ(e.what(), "Illegal mask!");
    }
    EXPECT_EQ(filter.Filter(), "*");
    EXPECT_TRUE(filter.MatchesFilter("a.pdf"));

    filter.SetRegular(true);
    filter.SetFilter("\\.doc$");
    for (const char* bad : {"(", "a[", "*.*", "x{2,1}", "\xFF"}) {
        try {
            filter.SetFilter(bad);
            FAIL() << "no exception for " << bad;
        } catch (const EFilterError& e) {
            EXPECT_STREQ(e.what(), "Illegal regular expression!");
        }
        EXPECT_EQ(filter.Filter(), ".");
        EXPECT_EQ(filter.Filter(), filter.MatchAll());
        EXPECT_TRUE(filter.MatchesFilter("a.pdf"));
    }
}

TEST(TextFilter, RunawayExpressionOnALongNameDoesNotMatch) {
    const std::string name = std::string(30000, 'a') + "!";
    TTextFilter filter = MakeFilter(Inc, true, "^(a+)+$");
    EXPECT_FALSE(filter.MatchesFilter(name));
    filter.SetMode(Exc);
    EXPECT_TRUE(filter.MatchesFilter(name));
    // masks with many stars are exact on the same name
    filter.SetRegular(false);
    filter.SetMode(Inc);
    filter.SetFilter("*a*a*a*a*a*a*a*!");
    EXPECT_TRUE(filter.MatchesFilter(name));
}

TEST(TextFilter, AssignResetAndSeparator) {
    const TTextFilter source = MakeFilter(Exc, true, "\\.tmp$");
    TTextFilter copy(true);
    copy.Assign(source);
    EXPECT_EQ(copy.Mode(), Exc);
    EXPECT_TRUE(copy.Regular());
    EXPECT_EQ(copy.Filter(), "\\.tmp$");
    EXPECT_FALSE(copy.MatchesFilter("a.TMP"));
    EXPECT_TRUE(copy.MatchesFilter("a.doc"));

    const TTextFilter masks = MakeFilter(Inc, false, "+*.doc|!~*");
    copy.Assign(masks);
    EXPECT_FALSE(copy.Regular());
    EXPECT_EQ(copy.Filter(), "+*.doc|!~*.*");
    EXPECT_TRUE(copy.MatchesFilter("x.doc"));
    EXPECT_FALSE(copy.MatchesFilter("~x.doc"));

    copy.Reset();
    EXPECT_EQ(copy.Mode(), Off);
    EXPECT_FALSE(copy.Regular());
    EXPECT_EQ(copy.Filter(), "*");

    TTextFilter semi(true);
    semi.SetSeparator(';');
    semi.SetMode(Inc);
    semi.SetFilter("*.doc;*.txt");
    EXPECT_EQ(semi.Separator(), ';');
    EXPECT_TRUE(semi.MatchesFilter("a.txt"));
    EXPECT_FALSE(semi.MatchesFilter("a.pdf"));
}

// Each filter written in both key styles, read back from the file on disk, must give
// the same filter.
TEST(TextFilterSettings, RoundTripThroughTheSettingsFile) {
    struct TCase {
        TFilterMode Mode;
        bool Regular;
        const char* Filter;
    };
    const TCase cases[] = {
        {Inc, false, "*.doc|*.txt"},
        {Exc, false, "+*.doc|!~*.*"},
        {Inc, true, "^a.*\\.(doc|txt)$"},
        {Exc, true, "ÄRGER"},
        {Off, true, "x"},
        {Inc, false, "ü*.[a-c]?"},
    };
    for (const TFilterKeys keys : {TFilterKeys::fkRegularKey, TFilterKeys::fkModeFlag}) {
        for (const TCase& c : cases) {
            sltest::TempDir dir;
            const std::string name = dir / "Gadgetsave.ini";
            const TTextFilter written = MakeFilter(c.Mode, c.Regular, c.Filter);
            {
                TUnicodeIniFile ini(name, TUnicodeIniFile::ForWrite);
                written.WriteToIni(ini, "FileFilter", keys);
                ini.Save();
            }
            TUnicodeIniFile ini(name, TUnicodeIniFile::ForRead);
            EXPECT_EQ(ini.ValueExists("FileFilter", "Regular"), keys == TFilterKeys::fkRegularKey);
            TTextFilter read(true);
            read.ReadFromIni(ini, "FileFilter", keys);
            EXPECT_EQ(read.Mode(), c.Mode) << c.Filter;
            EXPECT_EQ(read.Regular(), c.Regular) << c.Filter;
            EXPECT_EQ(read.Filter(), c.Filter);
            for (const char* n : {"a.doc", "~a.doc", "x.txt", "ärger", "übel.b1"})
                EXPECT_EQ(read.MatchesFilter(n), written.MatchesFilter(n)) << c.Filter << " " << n;
        }
    }
}

TEST(TextFilterSettings, ReadsTheSpecialValues) {
    struct TCase {
        TFilterKeys Keys;
        const char* Lines; // the section's content
        TFilterMode Mode;
        bool Regular;
        const char* Filter;
    };
    const auto R = TFilterKeys::fkRegularKey;
    const auto M = TFilterKeys::fkModeFlag;
    const TCase cases[] = {
        // Fetchback: mode + 8 marks a regular expression
        {M, "FilterMode=9\nFilter=\\.doc$", Inc, true, "\\.doc$"},
        {M, "FilterMode=10\nFilter=x", Exc, true, "x"},
        {M, "FilterMode=2\nFilter=*.tmp", Exc, false, "*.tmp"},
        {M, "Regular=1\nFilterMode=1\nFilter=x", Inc, false, "x.*"},
        // the old default "*.*", an empty or missing filter: match all, mode off for masks
        {R, "Regular=0\nFilterMode=1\nFilter=*.*", Off, false, "*"},
        {R, "FilterMode=2\nFilter=", Off, false, "*"},
        {R, "FilterMode=1", Off, false, "*"},
        {R, "FilterMode=1\nFilter=*", Off, false, "*"},
        {R, "Regular=1\nFilterMode=1\nFilter=*.*", Inc, true, "."},
        {R, "Regular=1\nFilterMode=2", Exc, true, "."},
        {M, "FilterMode=9\nFilter=", Inc, true, "."},
        // a stored filter that cannot be set leaves match-all, off: also one that excluded
        // takes every file
        {R, "Regular=1\nFilterMode=1\nFilter=(", Off, true, "."},
        {R, "Regular=1\nFilterMode=2\nFilter=(", Off, true, "."},
        {R, "Regular=0\nFilterMode=1\nFilter=[ab", Off, false, "*"},
        {M, "FilterMode=9\nFilter=a[", Off, true, "."},
        // a mode no program writes takes every file
        {R, "FilterMode=5\nFilter=*.doc", Off, false, "*.doc"},
        {M, "FilterMode=13\nFilter=x", Off, true, "x"},
        {M, "FilterMode=-1\nFilter=*.doc", Off, false, "*.doc"},
        // a section without any of the keys
        {R, "Other=1", Off, false, "*"},
    };
    for (const TCase& c : cases) {
        sltest::TempDir dir;
        const std::string name = dir / "Fetchback.ini";
        sltest::WriteFile(name, std::string("[Config]\n") + c.Lines + "\n");
        TUnicodeIniFile ini(name, TUnicodeIniFile::ForRead);
        TTextFilter filter(true);
        filter.SetMode(Exc);
        filter.SetFilter("*.pdf");
        filter.ReadFromIni(ini, "Config", c.Keys);
        EXPECT_EQ(filter.Mode(), c.Mode) << c.Lines;
        EXPECT_EQ(filter.Regular(), c.Regular) << c.Lines;
        EXPECT_EQ(filter.Filter(), c.Filter) << c.Lines;
    }
}

// Reading a stored filter says when one that was on could not be set: it then takes every
// file, which its caller must be able to tell from a filter that takes every file by
// design.
TEST(TextFilterSettings, SaysWhenAStoredFilterCouldNotBeSet) {
    struct TCase {
        const char* Lines;
        const char* Failure;
    } cases[] = {
        {"Regular=0\nFilterMode=1\nFilter=[ab", "Illegal mask!"},
        {"Regular=0\nFilterMode=2\nFilter=*.txt|[z-a]", "Illegal mask!"},
        {"Regular=1\nFilterMode=2\nFilter=(", "Illegal regular expression!"},
        {"Regular=0\nFilterMode=0\nFilter=[ab", ""}, // off: nothing was meant to be left out
        {"Regular=0\nFilterMode=1\nFilter=*.doc", ""},
        {"Regular=1\nFilterMode=1\nFilter=", ""},
    };
    for (const TCase& c : cases) {
        sltest::TempDir dir;
        const std::string name = dir / "Gadgetsave.ini";
        sltest::WriteFile(name, std::string("[FileFilter]\n") + c.Lines + "\n");
        TUnicodeIniFile ini(name, TUnicodeIniFile::ForRead);
        TTextFilter filter(true);
        EXPECT_EQ(filter.ReadFromIni(ini, "FileFilter"), c.Failure) << c.Lines;
    }
}
