// Placeholders of every family at fixed moments around the turn of a year, counters over
// several runs, environment variables, and folders from a private home with its own XDG
// folders.

#include "foundation/PlaceHolders.h"
#include "foundation/DateTimeUtils.h"
#include "foundation/InitProg.h"
#include "foundation/SlUtils.h"
#include "foundation/WinApiUtils.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace sl;
using sltest::EnvGuard;
using sltest::TempDir;

namespace {

// A private home: documents, desktop and public share named in user-dirs.dirs, the
// configuration and data homes, a program folder, and English names for days and months.
class PlaceHolderHome : public ::testing::Test {
protected:
    // The table needs three kinds of environment variable: SL_PH_SET holds a value, SL_PH_EMPTY
    // holds an empty one, and SL_PH_NOPE is given a null pointer. The rows expect the tokens of
    // the last two to stay in the text unexpanded.
    PlaceHolderHome()
        : home(dir / "home"), config(dir / "config"), data(dir / "data"),
          fHome("HOME", home.c_str()), fConfig("XDG_CONFIG_HOME", config.c_str()),
          fData("XDG_DATA_HOME", data.c_str()), fPf86("ProgramFiles(x86)", nullptr),
          fPublic("PUBLIC", nullptr), fSet("SL_PH_SET", "on disk"), fUnset("SL_PH_NOPE", nullptr),
          fEmpty("SL_PH_EMPTY", "") {
        sltest::Run({"mkdir", "-p", home, config});
        // These values carry cases the folder rows check: $HOME has to be expanded, the space in
        // "Desk top" kept, and the slash that ends "Pub/" dropped, since %public% must give
        // {home}/Pub.
        sltest::WriteFile(config + "/user-dirs.dirs", "# written by a test\n"
                                                      "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
                                                      "XDG_DESKTOP_DIR=\"$HOME/Desk top\"\n"
                                                      "XDG_PUBLICSHARE_DIR=\"$HOME/Pub/\"\n");
        // PrgPath outlives the test, so its value is kept for the destructor before it is
        // overwritten.
        oldPrgPath = PrgPath;
        PrgPath = dir / "prog/";
        SetUserFormatSettings(TFormatSettings{});
    }
    // PrgPath, the clock and the format settings are shared by the whole program; a test that left
    // them changed would alter the results of the tests after it.
    ~PlaceHolderHome() override {
        PrgPath = oldPrgPath;
        SetClock(nullptr);
        SetUserFormatSettings(LocaleFormatSettings(""));
    }

    // {home}, {user}, {host}, {prog} in an expected text.
    std::string Expected(std::string text) const {
        // Folder, user and host differ between runs and machines, so the rows name them by markers
        // that are filled in here. {prog} has no slash at its end although PrgPath has one,
        // because %progpath% is expected without it.
        text = ReplaceTextNoCase(text, "{home}", home);
        text = ReplaceTextNoCase(text, "{config}", config);
        text = ReplaceTextNoCase(text, "{data}", data);
        text = ReplaceTextNoCase(text, "{prog}", dir / "prog");
        text = ReplaceTextNoCase(text, "{user}", UserName());
        text = ReplaceTextNoCase(text, "{host}", ComputerName());
        return text;
    }

    // Members are built in the order of declaration, and this one must come first: the three paths
    // are made from it, and the guards take pointers into those paths. Destruction runs the other
    // way, so the guards go before the folder does.
    TempDir dir;
    std::string home, config, data;
    EnvGuard fHome, fConfig, fData, fPf86, fPublic, fSet, fUnset, fEmpty;
    std::string oldPrgPath;
};

// Selects which expansion function the switch in the table test calls for a row.
enum TKind { kDateTime, kDestination, kPath, kRemove };

} // namespace

// Each row fixes the clock, sends its text through one function and compares the result. A new
// case is one more row; the path and remove rows make no use of their run number.
TEST_F(PlaceHolderHome, EveryFamilyInOneTable) {
    const TDateTime mar5 = EncodeDateTime(2025, 3, 5, 14, 7, 9);     // Wednesday, week 10
    // Weeks belong to the month and year of their Thursday. Here that is 2 January 2025, so %yaw%
    // is 2025-01 and %wom% is 1 while %year% stays 2024. For 2 January 2021 it is 31 December
    // 2020, hence week 53 and %wom% 5.
    const TDateTime dec30 = EncodeDateTime(2024, 12, 30, 23, 59, 0); // Monday, week 1 of 2025
    const TDateTime jan2 = EncodeDateTime(2021, 1, 2, 0, 0, 5);      // Saturday, week 53 of 2020
    const TDateTime dec31 = EncodeDateTime(2026, 12, 31, 8, 0, 0);   // Thursday, week 53 of 2026
    const TDateTime jan1 = EncodeDateTime(2027, 1, 1, 8, 0, 0);      // Friday, week 53 of 2026
    // The fifth day of its year, so %d#2% gives (5 - 1) % 2 + 1 = 1, and %d#400% gives 005, padded
    // to the three digits of 400.
    const TDateTime day5 = EncodeDate(2025, 1, 5);
    struct {
        TKind kind;
        TDateTime at;
        // The number behind %v#N%, which counts from 1 to N and starts again: run 4 with N = 3
        // gives (4 - 1) % 3 + 1 = 1, and run 25 with N = 12 gives 01. Run 0 leaves the token as it
        // is, while an N that is zero, negative or no number makes it vanish.
        int64_t run;
        const char* text;
        const char* expected;
    } cases[] = {
        // dates
        {kDateTime, mar5, 0, "%DATE%", "2025-03-05"},
        {kDateTime, mar5, 0, "%yaw%|%week%|%day%|%dnw%|%dom%|%wom%|%month%|%year%",
         "2025-10|10|064|3|05|1|03|2025"},
        {kDateTime, mar5, 0, "%dow% %ldow% %lmonth%", "Wed Wednesday March"},
        {kDateTime, dec30, 0, "%yaw% %week% %day% %year% %wom%", "2025-01 01 365 2024 1"},
        {kDateTime, jan2, 0, "%yaw% %week% %dnw% %wom%", "2020-53 53 6 5"},
        {kDateTime, dec31, 0, "%yaw% %day%", "2026-53 365"},
        {kDateTime, jan1, 0, "%Yaw% %Day% %Year%", "2026-53 001 2027"},
        {kDateTime, mar5, 0, "%time%-%hour%-%minute%", "140709-14-07"},
        {kDateTime, jan2, 0, "%TIME%", "000005"},
        {kDateTime, mar5, 0, "%user%@%computer% %username%@%computername%",
         "{user}@{host} {user}@{host}"},
        {kDateTime, mar5, 0, "a%d#?%%w#?%%m#?%%v#?%%volume%%mode%b", "ab"},
        {kDateTime, mar5, 0, "%date%/%date%/%nodate%", "2025-03-05/2025-03-05/%nodate%"},
        // counters
        {kDateTime, mar5, 1, "v%v#3%", "v1"},
        {kDateTime, mar5, 2, "v%v#3%", "v2"},
        {kDateTime, mar5, 3, "v%v#3%", "v3"},
        {kDateTime, mar5, 4, "v%v#3%", "v1"},
        {kDateTime, mar5, 0, "v%v#3%", "v%v#3%"},
        {kDateTime, mar5, 25, "%v#12%-%V#12%", "01-01"},
        {kDateTime, mar5, 7, "%v#100%", "007"},
        {kDateTime, day5, 1, "%d#400%", "005"},
        {kDateTime, day5, 1, "%d#2%", "1"},
        {kDateTime, mar5, 1, "%w#2% %m#12% %m#2%", "2 03 %m#2%"}, // the first of a kind only
        {kDateTime, dec30, 1, "%w#2%", "1"},
        {kDateTime, mar5, 1, "[%d#x%]", "[]"},
        {kDateTime, mar5, 1, "[%v#0%][%v#-3%]", "[][%v#-3%]"},
        {kDateTime, mar5, 4, "[%v#-3%]", "[]"},
        {kDateTime, mar5, 1, "[%v#3", "[%v#3"},
        // destinations: the volume text, environment variables, then dates and counters
        {kDestination, mar5, 2, "/b/%volume%/%evar(SL_PH_SET)%/%date%-%v#2%",
         "/b/VOL/on disk/2025-03-05-2"},
        {kDestination, mar5, 1, "/b/%EVAR(SL_PH_SET)%%evar(sl_ph_set)%",
         "/b/on disk%evar(sl_ph_set)%"},
        {kDestination, mar5, 1, "/b/%evar(SL_PH_NOPE)%/%evar(SL_PH_EMPTY)%/x",
         "/b/%evar(SL_PH_NOPE)%/%evar(SL_PH_EMPTY)%/x"},
        {kDestination, mar5, 1, "/b/%evar()%/%evar(SL_PH_SET", "/b/%evar()%/%evar(SL_PH_SET"},
        // folders
        {kPath, mar5, 0, "%perspath%|%desktop%|%profile%|%userprofile%",
         "{home}/Docs|{home}/Desk top|{home}|{home}"},
        {kPath, mar5, 0, "%apppath%|%appdata%|%localappdata%", "{config}|{config}|{data}"},
        {kPath, mar5, 0, "%public%|%progpath%|%favorites%", "{home}/Pub|{prog}|"},
        {kPath, mar5, 0, "%progfiles%|%programfiles%|%programfiles(x86)%", "/opt|/opt|/opt"},
        {kPath, mar5, 0, "%allusersprofile%|%programdata%", "/var/lib|/var/lib"},
        {kPath, mar5, 0, "%USERNAME%@%computername%[%user%%computer%]", "{user}@{host}[]"},
        {kPath, mar5, 0, "", ""},
        {kPath, mar5, 0, "%date%", "%date%"},
        // cutting what is left
        {kRemove, mar5, 0, "/%evar(SL_PH_NOPE)%/data", "/"},
        {kRemove, mar5, 0, "/mnt/Backup/%taskname%/x", "/mnt/Backup/"},
        {kRemove, mar5, 0, "/mnt/Backup/x", "/mnt/Backup/x"},
        {kRemove, mar5, 0, "rel/a%/b", "rel/"},
        {kRemove, mar5, 0, "%x%/y", ""},
    };
    for (const auto& c : cases) {
        // The lambda holds its own copy of the moment, because the clock stays set after this
        // iteration has ended.
        SetClock([at = c.at] { return at; });
        std::string got;
        switch (c.kind) {
        case kDateTime:
            // Reads the moment from the clock set above; the variant that is handed the moment
            // must give the same text.
            got = ReplaceDateTimeVars(c.text, c.run);
            EXPECT_EQ(ReplaceDateTimeVarsAt(c.text, c.run, c.at), got);
            break;
        case kDestination:
            got = ExpandDestination(c.text, "VOL", c.run);
            break;
        case kPath:
            got = ReplacePathVars(c.text);
            break;
        case kRemove:
            // Cuts at the last slash before the first percent sign and keeps that slash:
            // "rel/a%/b" becomes "rel/". Without a slash before the sign nothing is left, and a
            // text without the sign comes back whole.
            got = RemovePathVars(c.text);
            break;
        }
        // Only the expected text has its markers filled in. All rows share this check, so the
        // message has to tell which one failed.
        EXPECT_EQ(got, Expected(c.expected)) << c.text << " (run " << c.run << ")";
    }
}

TEST_F(PlaceHolderHome, NamesFollowTheLocaleAndLoseTheirDots) {
    SetClock([] { return EncodeDate(2025, 3, 5); });
    // Needs the German locale installed on the machine that runs the test.
    SetUserFormatSettings(LocaleFormatSettings("de_DE.UTF-8"));
    EXPECT_EQ(ReplaceDateTimeVars("%dow%-%ldow%-%lmonth%", 0), "Mi-Mittwoch-März");
    TFormatSettings dotted;
    // Day names count from Sunday at 0, so index 3 is the Wednesday that the clock shows.
    dotted.ShortDayNames[3] = "mer.";
    // Month names count from January at 0, so index 2 is March. Dots inside a name have to go too,
    // not just one at its end.
    dotted.LongMonthNames[2] = "m.a.r.s";
    SetUserFormatSettings(dotted);
    EXPECT_EQ(ReplaceDateTimeVars("%DOW% %LMONTH%", 0), "mer mars");
}

// Case is ignored beyond ASCII as well, so "Ä" matches "ä". The prefix check accepts a match at
// the very start only, and a text shorter than the prefix never matches.
TEST(PlaceHolderText, ReplaceIgnoringCase) {
    EXPECT_EQ(ReplaceTextNoCase("a%X%b%x%c", "%x%", "1"), "a1b1c");
    EXPECT_EQ(ReplaceTextNoCase("%x%", "%x%", ""), "");
    EXPECT_EQ(ReplaceTextNoCase("%x%%x%", "%x%", "%x%"), "%x%%x%"); // no rescanning
    EXPECT_EQ(ReplaceTextNoCase("Ärger ärger", "ÄRGER", "x"), "x x");
    // An empty search text would match at every position, so the text has to come back unchanged.
    EXPECT_EQ(ReplaceTextNoCase("abc", "", "x"), "abc");
    EXPECT_TRUE(StartsTextNoCase("%DEST%/x", "%dest%"));
    EXPECT_FALSE(StartsTextNoCase("/%dest%", "%dest%"));
    EXPECT_FALSE(StartsTextNoCase("%de", "%dest%"));
}

// Broken tokens, bytes that are not UTF-8 and numbers at the limits. The moment is passed in, so
// neither the clock nor the fixture is needed.
TEST(PlaceHolderText, OddTextsExpandWithoutHarm) {
    const TDateTime at = EncodeDateTime(2025, 3, 5, 14, 7, 9);
    struct {
        const char* text;
        // A negative run leaves its counter token alone, as run 0 does. With run and N both
        // INT64_MAX the result is N itself, so the sum must not overflow on the way; an N too
        // large for 64 bits gives an empty text.
        int64_t run;
        const char* expected;
    } cases[] = {
        {"%", 1, "%"},
        {"%%", 1, "%%"},
        {"%d#", 1, "%d#"},
        {"%v#99999999999999999999%", 5, ""},
        {"%v#9223372036854775807%", INT64_MAX, "9223372036854775807"},
        {"%v#7%", -3, "%v#7%"},
        {"\xff%date%\xc3", 1,
         "\xff"
         "2025-03-05\xc3"},
        {"%DaTe%%date", 0, "2025-03-05%date"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplaceDateTimeVarsAt(c.text, c.run, at), c.expected) << c.text;
    EXPECT_EQ(RemovePathVars("%"), "");
    // Doubled slashes are kept as they are; the cut falls after the second one.
    EXPECT_EQ(RemovePathVars("/a//b%/c"), "/a//");
    EXPECT_EQ(ExpandDestination("%evar(", "", 0), "%evar(");
    EXPECT_EQ(ExpandEnvToken("no parentheses"), "");
    // An equals sign cannot be part of a variable's name, so there is nothing to look up and the
    // result is empty.
    EXPECT_EQ(ExpandEnvToken("%evar(A=B)%"), "");
}
