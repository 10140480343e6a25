// Fetchback's command line, its zip path forms and its settings file.
#include "foundation/IniFileUtils.h"
#include "programs/fetchback/core/RestoreCmdLine.h"
#include "programs/fetchback/core/RestoreOptions.h"
#include "programs/fetchback/core/RestoreSettings.h"
#include "support/TestSupport.h"
#include "transfer/TextFilter.h"

#include <gtest/gtest.h>

namespace fetchback {
namespace {

using Files = std::vector<std::string>;

// Each row is parsed on its own, so rows can be added or moved freely. The initialisers are
// positional: arguments, source kind, zip page, dark mode, source folder, selected names, archive
// field.
TEST(RestoreCommandLine, OptionsAndFiles) {
    sltest::TempDir dir;
    const std::string folder = dir.Path();
    struct Case {
        Files Args;
        int RMode;
        bool ZipMode;
        bool Dark;
        std::string Source;
        Files FileList;
        std::string Archive;
    } cases[] = {
        // Any argument at all selects "selected files", even an option read elsewhere.
        {{"/lang:de"}, rmSelected, false, false, "", {}, ""},
        // An absolute path as the first word; later words count by their names.
        {{"/bak/a.txt.gz", "/other/b.txt.gz"},
         rmSelected,
         false,
         false,
         "/bak",
         {"a.txt.gz", "b.txt.gz"},
         ""},
        {{"-path:/bak", "a.txt", "b.txt"},
         rmSelected,
         false,
         false,
         "/bak",
         {"a.txt", "b.txt"},
         ""},
        {{"-p:/bak", "sub/../a.txt"}, rmSelected, false, false, "/bak", {"a.txt"}, ""},
        // A ".zip" argument opens the zip page on it.
        {{"-path:/bak", "SET.ZIP"}, rmSelected, true, false, "", {}, "/bak/SET.ZIP"},
        // zip and an existing folder: its archives are offered.
        {{"-zip", "-path:" + folder}, rmSelected, true, false, "", {}, folder + "/*.zip"},
        {{"-path:" + folder}, rmSelected, false, false, folder, {}, ""},
        // Abbreviations: the first name in the order of tests wins.
        {{"-d"}, rmDirectory, false, false, "", {}, ""},
        {{"-da"}, rmSelected, false, true, "", {}, ""},
        {{"-s"}, rmSchedule, false, false, "", {}, ""},
        {{"-"}, rmDirectory, false, false, "", {}, ""},
        {{"/sched", "-dir"}, rmDirectory, false, false, "", {}, ""},
        // With another source kind the files only choose the folder.
        {{"-dir", "/bak/a.txt"}, rmDirectory, false, false, "/bak", {}, ""},
    };
    for (const Case& c : cases) {
        // "/cwd" stands in for the current folder. It must not turn up in the absolute-path rows,
        // nor in rows such as "-d" that name no path and expect an empty Source.
        const TRestoreStart start = ParseRestoreCommandLine(c.Args, "/cwd");
        // The first argument labels a failure, but "-path:/bak" opens two rows; the compared
        // values tell those apart.
        const std::string what = c.Args.front();
        EXPECT_TRUE(start.HasArguments) << what;
        EXPECT_EQ(start.RMode, c.RMode) << what;
        EXPECT_EQ(start.ZipMode, c.ZipMode) << what;
        EXPECT_EQ(start.UseDarkMode, c.Dark) << what;
        EXPECT_EQ(start.Source, c.Source) << what;
        EXPECT_EQ(start.FileList, c.FileList) << what;
        EXPECT_EQ(start.ArchiveField, c.Archive) << what;
        EXPECT_EQ(start.SingleZip, !c.Archive.empty()) << what;
    }
}

// Two forms of the same arguments are kept: Files holds the words as typed, FileList the bare
// names relative to Source. A semicolon is part of a name here, so "x;y.txt" must stay one entry.
TEST(RestoreCommandLine, KeepsEveryFileWholeAndExpandsRelativeNames) {
    const TRestoreStart start = ParseRestoreCommandLine({"x;y.txt", "/b/c d.txt"}, "/home/u");
    EXPECT_EQ(start.Files, (Files{"x;y.txt", "/b/c d.txt"}));
    // The first file decides the folder: "x;y.txt" is relative, so it expands against "/home/u".
    // The folder "/b" of the second file is dropped and just its name "c d.txt" is kept.
    EXPECT_EQ(start.Source, "/home/u");
    EXPECT_EQ(start.FileList, (Files{"x;y.txt", "c d.txt"}));

    // An empty argument list leaves the source kind unset, shown as -1, whereas a lone "-" in the
    // table above already picks rmDirectory.
    const TRestoreStart none = ParseRestoreCommandLine({});
    EXPECT_FALSE(none.HasArguments);
    EXPECT_EQ(none.RMode, -1);
    // With an empty base the name comes back untouched, even its ".." part. With "/x/y" as base,
    // "../b" is joined and then reduced: "/x/y/../b" becomes "/x/b".
    EXPECT_EQ(ExpandFileArg("", "a/../b"), "a/../b");
    EXPECT_EQ(ExpandFileArg("/x/y", "../b"), "/x/b");
}

// The ".zip" must end a path component, in either case of letters: "x.zip.d" is an ordinary
// folder. A bare "/b/set.zip" counts as found with an empty inner path, and its trailing slash is
// dropped, while "/b/docs/" keeps its own because nothing was split.
TEST(RestoreZipPaths, SplitZipPath) {
    struct Case {
        std::string Path;
        bool Found;
        std::string Archive;
        std::string Inner;
    } cases[] = {
        {"/b/set.zip/docs/2024", true, "/b/set.zip", "docs/2024"},
        {"/b/set.ZIP/", true, "/b/set.ZIP", ""},
        {"/b/set.zip", true, "/b/set.zip", ""},
        {"/b/x.zip.d/f", false, "/b/x.zip.d/f", ""},
        {"/b/docs/", false, "/b/docs/", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        // SplitZipPath rewrites its first argument into the archive path, so it works on a copy
        // and the row keeps the original for the messages.
        std::string path = c.Path;
        // The filler proves that inner is overwritten in each outcome. Without it, a call that
        // returned false and left inner alone would pass the rows that expect an empty one.
        std::string inner = "junk";
        EXPECT_EQ(SplitZipPath(path, inner), c.Found) << c.Path;
        EXPECT_EQ(path, c.Archive) << c.Path;
        EXPECT_EQ(inner, c.Inner) << c.Path;
        // IsInZipPath must give the same verdict as SplitZipPath, so code may ask first and split
        // later.
        EXPECT_EQ(IsInZipPath(c.Path), c.Found) << c.Path;
    }
}

// The cut falls after the first component ending in ".zip": "/b/one.zip/two.zip/a" gives the
// archive "/b/one.zip" and leaves "two.zip/a" as the inner path. The spelling of the archive name
// is kept, as "SET.Zip" shows.
TEST(RestoreZipPaths, SplitAtZip) {
    struct Case {
        std::string Path;
        bool Found;
        std::string Archive;
        std::string Inner;
    } cases[] = {
        {"/b/set.zip", true, "/b/set.zip", ""},
        {"/b/SET.Zip/docs/a.txt", true, "/b/SET.Zip", "docs/a.txt"},
        {"/b/one.zip/two.zip/a", true, "/b/one.zip", "two.zip/a"},
        {"/b/set.zip.d/x", false, "/b/set.zip.d/x", ""},
        {"/b/docs", false, "/b/docs", ""},
    };
    for (const Case& c : cases) {
        std::string path = c.Path;
        std::string inner;
        // As with SplitZipPath, a false result must leave the path as it was, so the caller can go
        // on using it as a plain folder.
        EXPECT_EQ(SplitAtZip(path, inner), c.Found) << c.Path;
        EXPECT_EQ(path, c.Archive) << c.Path;
        EXPECT_EQ(inner, c.Inner) << c.Path;
    }
}

// Values are written from one settings object and read into another. A new setting needs a
// distinctive value here and its own comparison below, or a key that is written but not read back
// would go unnoticed.
TEST(RestoreSettingsFile, EveryKeyRoundTrips) {
    sltest::TempDir dir;
    const std::string name = dir / "Fetchback.ini";
    TRestoreSettings out = DefaultRestoreSettings("/home/u/Documents");
    out.Top = 11;
    out.Left = 12;
    out.Height = 613;
    out.Width = 814;
    out.PixelsPerInch = 144;
    // The per mille sign and the umlauts in Source lie outside ASCII, so they also check the
    // encoding of the file in both directions.
    out.Split = "650\u2030";
    out.Source = "/b/Grüße";
    out.Target = "/restore here";
    out.Mode = rmSchedule;
    out.ReadProtected = false;
    out.ArchiveBit = true;
    // Unpack is a set of flags in one number; several are combined so that losing a single bit
    // shows.
    out.Unpack = upGz | upZip | upCreationTime | upEnc;
    out.SubDirs = false;
    out.EmptyDirs = true;
    out.Timespan = 7;
    out.IgnoreDst = true;
    out.BakCopies = 2;
    out.BakSuffix = "old-#";
    out.BakDate = 45000;
    out.RestoreDate = 45001;
    out.SubDirMask = "BD*";
    out.DriveID = "DrvE";
    // The 8 marks a regular expression and the 2 an excluding filter, so 10 is stored as one
    // number.
    out.FilterMode = 2 + 8;
    out.Filter = "^a.*\\.txt$";
    out.ZipDir = true;
    out.LastZipArchive = "/b/set.zip";
    out.Overwrite = TOverwriteMode::omNever;
    // The three histories differ in length and content, so entries that ended up in the wrong list
    // would be caught.
    out.SourceHistory = {"/b/one", "/b/two"};
    out.ZipArchiveHistory = {"/b/set.zip"};
    out.DestinationHistory = {"/r/1", "/r/2", "/r/3"};
    {
        // The block ends the writer's life before the file is looked at, so the checks below do
        // not depend on a writer that is still open.
        sl::TUnicodeIniFile ini(name, sl::TUnicodeIniFile::ForWrite);
        WriteSettings(ini, out, "Fetchback", "6.0.0.0");
    }
    EXPECT_EQ(sltest::ReadFile(name).substr(0, 2), "\xFF\xFE"); // UTF-16LE with its mark

    // Another documents folder gives another default Target, so a match with "/restore here" can
    // come from the file alone.
    TRestoreSettings in = DefaultRestoreSettings("/elsewhere");
    {
        const sl::TUnicodeIniFile ini(name, sl::TUnicodeIniFile::ForRead);
        ReadSettings(ini, in);
        EXPECT_EQ(ini.ReadString("Unicode", "Program", ""), "Fetchback");
    }
    EXPECT_EQ(in.Top, out.Top);
    EXPECT_EQ(in.Left, out.Left);
    EXPECT_EQ(in.Height, out.Height);
    EXPECT_EQ(in.Width, out.Width);
    EXPECT_EQ(in.PixelsPerInch, out.PixelsPerInch);
    EXPECT_EQ(in.Split, out.Split);
    EXPECT_EQ(in.Source, out.Source);
    EXPECT_EQ(in.Target, out.Target);
    EXPECT_EQ(in.Mode, out.Mode);
    EXPECT_EQ(in.ReadProtected, out.ReadProtected);
    EXPECT_EQ(in.ArchiveBit, out.ArchiveBit);
    EXPECT_EQ(in.Unpack, out.Unpack);
    EXPECT_EQ(in.SubDirs, out.SubDirs);
    EXPECT_EQ(in.EmptyDirs, out.EmptyDirs);
    EXPECT_EQ(in.Timespan, out.Timespan);
    EXPECT_EQ(in.IgnoreDst, out.IgnoreDst);
    EXPECT_EQ(in.BakCopies, out.BakCopies);
    EXPECT_EQ(in.BakSuffix, out.BakSuffix);
    EXPECT_EQ(in.BakDate, out.BakDate);
    EXPECT_EQ(in.RestoreDate, out.RestoreDate);
    EXPECT_EQ(in.SubDirMask, out.SubDirMask);
    EXPECT_EQ(in.DriveID, out.DriveID);
    EXPECT_EQ(in.FilterMode, out.FilterMode);
    EXPECT_EQ(in.Filter, out.Filter);
    EXPECT_EQ(in.ZipDir, out.ZipDir);
    EXPECT_EQ(in.LastZipArchive, out.LastZipArchive);
    EXPECT_EQ(in.Overwrite, out.Overwrite);
    EXPECT_EQ(in.SourceHistory, out.SourceHistory);
    EXPECT_EQ(in.ZipArchiveHistory, out.ZipArchiveHistory);
    EXPECT_EQ(in.DestinationHistory, out.DestinationHistory);
}

// A run reads the window's controls through its settings: every control reaches the run.
TEST(RestoreSettingsFile, EveryControlReachesTheRunsOptions) {
    // The settings are filled in memory, with no file involved, so a failure here points at the
    // conversion and not at reading or writing.
    TRestoreSettings s;
    s.Source = "/b";
    s.Target = "/t";
    s.Overwrite = TOverwriteMode::omNever;
    s.Timespan = 7;
    s.IgnoreDst = true;
    s.Unpack = upGz | upEnc;
    s.ReadProtected = false;
    s.ArchiveBit = true;
    s.SubDirs = false;
    s.EmptyDirs = true;
    s.BakCopies = 2;
    s.BakSuffix = "old-#";
    s.BakDate = 45000;
    s.RestoreDate = 45100;
    s.SubDirMask = "BD*";
    s.DriveID = "DrvE";
    s.FilterMode = 9;
    s.Filter = "\\.txt$";
    // Three fields change their names on the way: Timespan becomes DeltaTime, IgnoreDst becomes
    // DstIgnore and BakCopies becomes BakMode.
    const TRestoreOptions o = OptionsFromSettings(s);
    EXPECT_EQ(o.Source, "/b");
    EXPECT_EQ(o.Target, "/t");
    // No selection of files was put into the settings, so the conversion must not invent one.
    EXPECT_TRUE(o.Files.empty());
    EXPECT_EQ(o.Overwrite, TOverwriteMode::omNever);
    EXPECT_EQ(o.DeltaTime, 7);
    EXPECT_TRUE(o.DstIgnore);
    EXPECT_EQ(o.Unpack, upGz | upEnc);
    EXPECT_FALSE(o.ReadProtected);
    EXPECT_TRUE(o.ArchiveBit);
    EXPECT_FALSE(o.SubDirs);
    EXPECT_TRUE(o.EmptyDirs);
    EXPECT_EQ(o.BakMode, 2);
    EXPECT_EQ(o.BakSuffix, "old-#");
    EXPECT_EQ(o.BakDate, 45000);
    EXPECT_EQ(o.RestoreDate, 45100);
    EXPECT_EQ(o.SubDirMask, "BD*");
    EXPECT_EQ(o.DriveID, "DrvE");
    EXPECT_EQ(o.FilterMode, 9);
    EXPECT_EQ(o.Filter, "\\.txt$");
}

TEST(RestoreSettingsFile, MissingKeysKeepTheDefaults) {
    sltest::TempDir dir;
    // Two keys are present: one usable, one outside the range of overwrite modes. The text is
    // plain ASCII without a mark, so the reader must also accept files that it did not write
    // itself.
    sltest::WriteFile(dir / "Fetchback.ini", "[Config]\r\nTimespan=5\r\nOverwrite=9\r\n");
    TRestoreSettings in = DefaultRestoreSettings("/home/u/Documents");
    // ReadSettings changes its argument in place, so the defaults are copied first. BakDate can
    // then be compared without spelling out its default.
    const TRestoreSettings defaults = in;
    ReadSettings(sl::TUnicodeIniFile(dir / "Fetchback.ini", sl::TUnicodeIniFile::ForRead), in);
    EXPECT_EQ(in.Timespan, 5);
    EXPECT_EQ(in.Overwrite, TOverwriteMode::omOlder); // out of range: the default
    EXPECT_EQ(in.Target, "/home/u/Documents");
    EXPECT_EQ(in.Mode, rmDirectory);
    EXPECT_TRUE(in.ReadProtected);
    EXPECT_TRUE(in.SubDirs);
    EXPECT_EQ(in.BakSuffix, "bak-#");
    EXPECT_EQ(in.SubDirMask, "*.*");
    EXPECT_EQ(in.BakDate, defaults.BakDate);
}

TEST(RestoreSettingsFile, HistoryKeepsTheNewestFirstWithoutRepeats) {
    std::vector<std::string> list{"/a", "/b", "/c"};
    // Entries compare without regard to case: "/B" replaces "/b", moves to the front and brings
    // its own spelling. The other two keep their order.
    AddToHistory(list, "/B", 3);
    EXPECT_EQ(list, (Files{"/B", "/a", "/c"}));
    // A fourth distinct entry exceeds the limit of 3, so the last one, "/c", falls off the end.
    AddToHistory(list, "/d", 3);
    EXPECT_EQ(list, (Files{"/d", "/B", "/a"}));
}

// In the saved number 1 means include, 2 exclude, and an added 8 a regular expression. A filter
// that would let everything through is loaded as switched off with the text "*", whichever mode
// was saved.
TEST(RestoreSettingsFile, SavedFilter) {
    struct Case {
        int Mode;
        std::string Text;
        sl::TFilterMode WantMode;
        bool WantRegular;
        std::string WantText;
    } cases[] = {
        {1, "*.*", sl::TFilterMode::fmOff, false, "*"}, // the old match-all
        {2, "", sl::TFilterMode::fmOff, false, "*"},
        {1, "*.txt|*.doc", sl::TFilterMode::fmInclude, false, "*.txt|*.doc"},
        {2 + 8, "^a", sl::TFilterMode::fmExclude, true, "^a"},
        {1 + 8, "(", sl::TFilterMode::fmInclude, true, "."}, // unusable: ignored
    };
    for (const Case& c : cases) {
        TRestoreSettings settings;
        settings.FilterMode = c.Mode;
        settings.Filter = c.Text;
        sl::TTextFilter filter(true);
        LoadFileFilter(settings, filter);
        EXPECT_EQ(filter.Mode(), c.WantMode) << c.Text;
        EXPECT_EQ(filter.Regular(), c.WantRegular) << c.Text;
        EXPECT_EQ(filter.Filter(), c.WantText) << c.Text;
        // Storing goes into fresh settings, so the number compared below comes from
        // StoreFileFilter and not from the row.
        TRestoreSettings back;
        StoreFileFilter(filter, back);
        // What is stored is the state after loading. The first row was saved as 1, but loads as
        // fmOff, so the number of fmOff is written back.
        EXPECT_EQ(back.FilterMode, int(c.WantMode) + (c.WantRegular ? 8 : 0)) << c.Text;
    }
}

TEST(RestoreSettingsFile, SplitWidth) {
    // The per mille value is a share of the second argument: 800 * 500 / 1000 = 400. Blanks around
    // the number and the sign make no difference.
    EXPECT_EQ(SplitToPixels("500\u2030", 800, 1000), 400);
    EXPECT_EQ(SplitToPixels(" 500 \u2030", 800, 1000), 400);
    // 900 per mille of 800 would be 720, which is not accepted, so the fallback of 640 is used.
    EXPECT_EQ(SplitToPixels("900\u2030", 800, 1000), 640); // out of range
    EXPECT_EQ(SplitToPixels("", 1200, 1000), 800);
    // Without the sign the number is taken as pixels and used as it is.
    EXPECT_EQ(SplitToPixels("450", 800, 1000), 450);
    EXPECT_EQ(SplitToPixels("wide", 800, 1000), 640); // the client width, out of range
    // This is the way back when saving: 400 * 1000 / 800 = 500, so a share is kept and the split
    // follows the window's width.
    EXPECT_EQ(PixelsToSplit(400, 800), "500\u2030");
}

} // namespace
} // namespace fetchback
