// Sentrel's settings, command line, interval rule and texts; the task-file checks and the
// filter that decides which changes count.
#include "SentrelTestSupport.h"

#include "foundation/IniFileUtils.h"
#include "programs/sentrel/core/BackupThread.h"
#include "programs/sentrel/core/SentrelSettings.h"
#include "programs/sentrel/core/SentrelUtils.h"
#include "transfer/ExtFileUtils.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace sentreltest {
namespace {

using namespace sentrel;

// The conversion runs both ways: IntervalControls splits stored seconds into a unit and a value,
// and GetInterval multiplies them back. The way back can lose seconds, so Stored and Seconds
// differ wherever the value does not fit the unit.
TEST(SentrelInterval, StoredIntervalsShowAsTheControlsDo) {
    struct Case {
        int Stored;
        bool Periodic;
        TIntervalUnit Unit;
        int Value;
        int Seconds; // what GetInterval gives back
    };
    // 7300 becomes 2 hours and comes back as 7200, while 7199 stays in minutes as 119 and comes
    // back as 7140. 330 is shown as 5 minutes, but 299 is still in seconds and drops to 295. Both
    // -1 and 0 mean no periodic run: the controls then show 10 minutes, yet GetInterval gives -1.
    const Case cases[] = {
        {5400, true, iuMinutes, 90, 5400}, {7300, true, iuHours, 2, 7200},
        {330, true, iuMinutes, 5, 300},    {45, true, iuSeconds, 45, 45},
        {-1, false, iuMinutes, 10, -1},    {0, false, iuMinutes, 10, -1},
        {3600, true, iuHours, 1, 3600},    {7199, true, iuMinutes, 119, 7140},
        {299, true, iuSeconds, 295, 295},  {1800, true, iuMinutes, 30, 1800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Stored);
        const TIntervalControls controls = IntervalControls(c.Stored);
        EXPECT_EQ(controls.Periodic, c.Periodic);
        EXPECT_EQ(controls.Unit, c.Unit);
        EXPECT_EQ(controls.Value, c.Value);
        EXPECT_EQ(GetInterval(controls.Periodic, controls.Value, controls.Unit), c.Seconds);
        EXPECT_EQ(controls.Hint, "Number of " + UnitText(controls.Unit));
    }
    // The limits for seconds explain the 299 case above: 295 is the largest value and also a
    // multiple of the step of 5.
    const TIntervalControls seconds = UnitControls(iuSeconds);
    EXPECT_EQ(std::vector<int>({seconds.Min, seconds.Max, seconds.Value, seconds.Step}),
              std::vector<int>({5, 295, 30, 5}));
}

TEST(SentrelInterval, CountdownAndCountTexts) {
    // The text gets coarser as the time grows. From 600 seconds up the seconds are left out, so
    // 3599 is "59 m" and not a rounded hour, while 599 still reads "9 m 59 s". Zero seconds are
    // written out, as in "1 m 0 s". The hour form has no space between its two parts.
    const std::pair<int, const char*> times[] = {
        {3660, "1 h1 m"}, {3599, "59 m"}, {600, "10 m"}, {599, "9 m 59 s"},
        {60, "1 m 0 s"},  {59, "59 s"},   {0, "0 s"},
    };
    for (const auto& [t, text] : times)
        EXPECT_EQ(CountdownText(1800, t), text) << t;
    // An interval of -1 is the stored form of "not periodic", so there is no time to count down
    // and a fixed text takes its place.
    EXPECT_EQ(CountdownText(-1, -1), "on demand");
    EXPECT_EQ(CountText(0), "No files");
    EXPECT_EQ(CountText(1), "1 file");
    EXPECT_EQ(CountText(12), "12 files");
}

// An option is a slash or dash followed by the beginning of a name, and the names are tried in a
// fixed order. That order matters for short words: "/f" reaches force, while a bare "-" fits the
// first name, which is hide.
TEST(SentrelCommandLine, OptionsAreMatchedInTheirOrder) {
    struct Case {
        std::vector<std::string> Args;
        bool Hide, Dark, Force;
    };
    // Words that fit no option are passed over without an error, as "file.txt" and "/lang:de"
    // show, and "force" without a slash or dash does not count. Each case needs at least one
    // argument, because the failure messages below print Args[0].
    const Case cases[] = {
        {{"/hide", "/force"}, true, false, true},
        {{"-dark"}, false, true, false},
        {{"/f"}, false, false, true},
        {{"/d", "file.txt", "/lang:de"}, false, true, false},
        {{"-"}, true, false, false}, // an empty word matches the first name
        {{"/x", "force"}, false, false, false},
    };
    for (const Case& c : cases) {
        const TSentrelStart start = ParseSentrelCommandLine(c.Args);
        EXPECT_EQ(start.Hide, c.Hide) << c.Args[0];
        EXPECT_EQ(start.Dark, c.Dark) << c.Args[0];
        EXPECT_EQ(start.Force, c.Force) << c.Args[0];
    }
}

TEST(SentrelSettingsFile, EveryKeyRoundTrips) {
    sltest::TempDir dir;
    TSentrelSettings out;
    out.Top = 11, out.Left = 22, out.Height = 480, out.Width = 640;
    out.JobDir = dir / "jobs";
    out.Interval = 300;
    out.SysTray = true;
    out.WriteLog = true;
    // The two monitors differ in every field, one with files and enabled, the other empty and
    // disabled, so a value read from the wrong section would show.
    out.Monitors.push_back({"/t/a.buj", "/src/a", 3, true, {"x.txt", "sub/y.txt"}});
    out.Monitors.push_back({"/t/b.buj", "/src/b", 0, false, {}});
    {
        // The inner scope destroys the writing object before the same file is opened for reading,
        // so the checks below see what reached the file.
        sl::TUnicodeIniFile ini(dir / "Sentrel.ini", sl::TUnicodeIniFile::ForWrite);
        WriteSentrelSettings(ini, out, "Sentrel", "6.0.1");
    }
    const sl::TUnicodeIniFile ini(dir / "Sentrel.ini", sl::TUnicodeIniFile::ForRead);
    EXPECT_EQ(ini.ReadString("Global", "Program", ""), "Sentrel");
    EXPECT_EQ(ini.ReadString("Global", "Version", ""), "6.0.1");
    // Sections and file keys count from zero, with two and three digits, so File001 in Monitor00
    // is the second name of the first monitor.
    EXPECT_EQ(ini.ReadString("Monitor00", "File001", ""), "sub/y.txt");
    TSentrelSettings in;
    // The 0 is the least height allowed, which leaves the stored 480 as it is. The empty function
    // shows that a caller may do without log lines.
    ReadSentrelSettings(ini, in, 0, {});
    EXPECT_EQ(in.Top, 11);
    EXPECT_EQ(in.Left, 22);
    EXPECT_EQ(in.Height, 480);
    EXPECT_EQ(in.Width, 640);
    EXPECT_EQ(in.JobDir, out.JobDir);
    EXPECT_EQ(in.Interval, 300);
    EXPECT_TRUE(in.SysTray);
    EXPECT_TRUE(in.WriteLog);
    // This must stop the test on failure, since the loop indexes both entries.
    ASSERT_EQ(in.Monitors.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(in.Monitors[i].BackupTask, out.Monitors[i].BackupTask);
        EXPECT_EQ(in.Monitors[i].Directory, out.Monitors[i].Directory);
        EXPECT_EQ(in.Monitors[i].RetainBak, out.Monitors[i].RetainBak);
        EXPECT_EQ(in.Monitors[i].Enabled, out.Monitors[i].Enabled);
        EXPECT_EQ(in.Monitors[i].Files, out.Monitors[i].Files);
    }
    // A smaller height is raised to the design's.
    TSentrelSettings raised;
    ReadSentrelSettings(ini, raised, 600, {});
    EXPECT_EQ(raised.Height, 600);
}

TEST(SentrelSettingsFile, CountIsCappedAndUnsafeNamesAreDropped) {
    sltest::TempDir dir;
    // The count claims 40 monitors and 30 sections follow, so the 25 expected below come from the
    // reader's own cap and not from the file running out.
    std::string text = "[Config]\nCount=40\n";
    for (int i = 0; i < 30; ++i) {
        char section[32];
        std::snprintf(section, sizeof section, "[Monitor%02d]\n", i);
        text += std::string(section) + "BackupTask=/t/" + std::to_string(i) + ".buj\n";
    }
    // This opens Monitor00 a second time, and the check on Files relies on its keys being found
    // there. Of the seven names, two are plain relative paths. The others climb out of the folder,
    // are absolute, are empty, or hold an empty or "." part.
    text += "[Monitor00]\nCount=7\nFile000=ok.txt\nFile001=../escape.txt\nFile002=/etc/passwd\n"
            "File003=a//b.txt\nFile004=\nFile005=sub/./c.txt\nFile006=sub/fine.txt\n";
    sltest::WriteFile(dir / "Sentrel.ini", text);
    const sl::TMemIniFile ini(dir / "Sentrel.ini");
    TSentrelSettings s;
    std::vector<std::string> log;
    ReadSentrelSettings(ini, s, 0, [&](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(s.Monitors.size(), 25u);
    EXPECT_EQ(s.Monitors[0].Files, (std::vector<std::string>{"ok.txt", "sub/fine.txt"}));
    // Five names are dropped but only four lines are logged.
    EXPECT_EQ(log.size(), 4u);

    // Thirty entries are saved with their count but only as 25 sections.
    s.Monitors.resize(30);
    sl::TMemIniFile outIni(dir / "out.ini");
    // A leftover key in a section that will be written again shows that the writer clears the
    // section first. Without that, keys of an earlier, longer list would survive.
    outIni.WriteString("Monitor24", "Stale", "1");
    WriteSentrelSettings(outIni, s, "Sentrel", "6");
    // The count is the real number of entries, so it can exceed the sections that exist. A reader
    // must apply its own cap and not trust it.
    EXPECT_EQ(outIni.ReadInteger("Config", "Count", 0), 30);
    EXPECT_TRUE(outIni.SectionExists("Monitor24"));
    EXPECT_FALSE(outIni.ValueExists("Monitor24", "Stale"));
    EXPECT_FALSE(outIni.SectionExists("Monitor25"));
}

TEST(SentrelMainSettings, NoCompressDriveIdAndLogFolder) {
    sltest::TempDir dir;
    const std::string main = dir / "Stowline.ini";
    // The ini file does not exist yet, so this gives the plain defaults: no list of types at all,
    // and the folder passed in as the log folder.
    const TMainDefaults none = ReadMainDefaults(main, dir.Path() + "/");
    EXPECT_EQ(none.NoCompress, "");
    EXPECT_EQ(none.DriveId, "Drv?");
    EXPECT_EQ(none.LogDir, dir.Path() + "/");

    sltest::WriteFile(
        main, "[Config]\nNoCompress=ZIP,xyz,,abc\nDriveId=Disk?\nProtDir=" + (dir / "logs") + "\n");
    // The ini names a log folder that has not been created, so the fallback is used. Once the
    // folder exists, the same ini gives it back with a slash at the end.
    const TMainDefaults missingLogDir = ReadMainDefaults(main, dir.Path() + "/");
    EXPECT_EQ(missingLogDir.LogDir, dir.Path() + "/");
    EXPECT_EQ(missingLogDir.DriveId, "Disk?");
    const std::string nc = missingLogDir.NoCompress;
    // The user's types are merged into a built-in list and sorted: "abc" from the ini lands
    // between two built-in entries.
    EXPECT_EQ(nc.substr(0, 10), "7z,abc,ace");
    EXPECT_NE(nc.find(",xyz,"), std::string::npos);
    EXPECT_TRUE(nc.find("ZIP,") == std::string::npos || nc.find("zip,") == std::string::npos)
        << "one of zip and ZIP: " << nc;
    // Entries are commas plus one. An empty entry kept from ",," or a second spelling of zip would
    // raise the total above 38.
    EXPECT_EQ(std::count(nc.begin(), nc.end(), ',') + 1, 38);
    sl::ForceDirectoriesXL(dir / "logs");
    EXPECT_EQ(ReadMainDefaults(main, dir.Path() + "/").LogDir, dir / "logs/");
}

TEST(SentrelTaskFile, CheckTaskTellsWhatCannotBeUsed) {
    sltest::TempDir dir;
    const std::string src = dir / "src";
    sl::ForceDirectoriesXL(src);
    struct Case {
        const char* Name;
        std::string Destination;
        std::vector<std::string> Extra;
        uint8_t Expected;
    };
    // Of the placeholders tried, the hour is accepted in either case and the date is not. The
    // extra lines replace keys that WriteTaskFile has already set, which is how "nodirs" gets a
    // DirCount of 0 in spite of its two sources.
    const Case cases[] = {
        {"plain", "/backup", {}, ctUsable},
        {"hour", "/backup/%hour%", {}, ctUsable},
        {"HOUR", "/backup/%HOUR%/x", {}, ctUsable},
        {"date", "/backup/%date%", {}, ctUnsuitable},
        {"mode2", "/backup", {"Global/DestMode=2"}, ctUnsuitable},
        {"encrypt", "/backup", {"Global/Encrypt=1"}, ctUnsuitable},
        {"ftp", "/backup", {"Global/FtpBackup=1"}, ctUnsuitable},
        {"nodirs", "/backup", {"Global/DirCount=0"}, ctUnsuitable},
    };
    for (const Case& c : cases) {
        const std::string task = dir / (std::string(c.Name) + ".buj");
        // The folder "gone" is not created, so a usable task must report one source out of two. A
        // missing source alone does not make the task unsuitable.
        WriteTaskFile(task, c.Destination, {src, dir / "gone"}, c.Extra);
        std::vector<TTaskSource> sources;
        EXPECT_EQ(CheckTask(task, &sources), c.Expected) << c.Name;
        if (c.Expected == ctUsable) {
            ASSERT_EQ(sources.size(), 1u) << "only the existing source";
            EXPECT_EQ(sources[0].Source, src);
            // Section is the number of the Dir section the source came from, here Dir000.
            EXPECT_EQ(sources[0].Section, 0);
        }
    }
    EXPECT_EQ(CheckTask(dir / "missing.buj"), ctNotFound);
    const std::string task = dir / "plain.buj";
    EXPECT_NE(InvalidTaskText(task).find("no FTP, no encryption, no placeholders"),
              std::string::npos);
}

TEST(SentrelTaskFile, ReadTaskSettingsTakesTheTasksKeys) {
    sltest::TempDir dir;
    const std::string src = dir / "src";
    sl::ForceDirectoriesXL(src);
    const TTaskDefaults defaults{"Drv?", "gz,zip"};
    struct Case {
        std::vector<std::string> Extra;
        std::string NoComp;
        int Compress;
        std::string DrvId;
    };
    // A missing key takes the default, while "#" stands for an empty list and so switches the
    // default off. Compress becomes 2 only when CompressAsZip is set along with it.
    const Case cases[] = {
        {{"Global/NoCompTypes=#"}, "", 0, "Drv?"},
        {{}, "gz,zip", 0, "Drv?"},
        {{"Global/NoCompTypes=iso,img", "Global/Compress=1"}, "iso,img", 1, "Drv?"},
        {{"Global/Compress=1", "Global/CompressAsZip=1", "Global/DriveId=D?"}, "gz,zip", 2, "D?"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> extra = c.Extra;
        // WriteTaskFile sets DestMode to 1, which leaves DrvId empty. Mode 0 is needed here for
        // the drive folder to be seen.
        extra.push_back("Global/DestMode=0");
        WriteTaskFile(dir / "t.buj", "/backup", {src}, extra);
        TMonTask task(dir / "t.buj", src);
        ASSERT_EQ(ReadTaskSettings(task, defaults, {}), 0);
        EXPECT_EQ(task.NoCompCommaText, c.NoComp);
        EXPECT_EQ(task.Compress, c.Compress);
        EXPECT_EQ(task.DrvId, c.DrvId);
        EXPECT_EQ(task.DestDir, "/backup/");
    }
    // DestMode 1 takes no drive folder; a folder not in the task is refused and logged.
    WriteTaskFile(dir / "t.buj", "/backup", {src});
    TMonTask full(dir / "t.buj", src);
    ASSERT_EQ(ReadTaskSettings(full, defaults, {}), 0);
    EXPECT_EQ(full.DrvId, "");
    std::vector<std::string> log;
    TMonTask other(dir / "t.buj", dir / "elsewhere");
    EXPECT_EQ(ReadTaskSettings(other, defaults, [&](const std::string& l) { log.push_back(l); }),
              2);
    EXPECT_EQ(other.MonStatus, TMonTaskStatus::mtInvalid);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("not specified in"), std::string::npos);
}

TEST(SentrelFilter, ChangesPassAsTheTasksFoldersAndFiltersSay) {
    sltest::TempDir dir;
    const std::string src = dir / "src";
    sl::ForceDirectoriesXL(src);
    struct Case {
        std::vector<std::string> Extra;
        std::vector<std::pair<std::string, bool>> Names;
    };
    // Types and patterns ignore case, and Exclude looks at the last extension only, so "a.tmp.txt"
    // passes. FilterMode 1 takes what matches and 2 leaves it out. The absolute "/abs/" is not
    // taken as a sub-folder, and "sub/" does not cover "subway/". A DirFilter starting with "#" is
    // a regular expression: it matches the folder "2024" but not "v2".
    const Case cases[] = {
        // BackupMode 0 with an empty Include list takes nothing.
        {{"Dir000/BackupMode=0"}, {{"a.txt", false}}},
        // BackupMode 1 with an empty Exclude list takes everything the filter takes.
        {{}, {{"a.txt", true}, {"sub/b", true}, {".bashrc", true}}},
        {{"Dir000/BackupMode=0", "Dir000/Include=txt,DOC"},
         {{"a.TXT", true}, {"b.doc", true}, {"c.pdf", false}}},
        {{"Dir000/Exclude=tmp"}, {{"a.tmp", false}, {"a.tmp.txt", true}}},
        {{"Dir000/FilterMode=2", "Dir000/Filter=*.bak|*~"},
         {{"x.BAK", false}, {"y~", false}, {"z", true}}},
        {{"Dir000/FilterMode=1", "Dir000/Filter=*.*"}, {{"any", true}}},
        // Sub-folders: a listed folder is taken (or left) with everything below it.
        {{"Dir000/SubCount=2", "Dir000/SubDir000=\"sub/\"", "Dir000/SubDir001=/abs/",
          "Dir000/IncludeDirs=1"},
         {{"sub/a.txt", true}, {"SUB/deep/b", true}, {"other/a.txt", false}, {"abs/x", false}}},
        {{"Dir000/SubCount=1", "Dir000/SubDir000=sub/", "Dir000/IncludeDirs=0"},
         {{"sub/a.txt", false}, {"top.txt", true}, {"subway/x", true}}},
        // The folder filter looks at each part of the folder.
        {{"Dir000/DirFilter=cache,tmp*", "Dir000/IncludeDirs=0"},
         {{"a/Cache/x", false}, {"tmpfiles/x", false}, {"a/b/x", true}, {"cache.txt", true}}},
        {{"Dir000/DirFilter=#^\\d+$", "Dir000/IncludeDirs=0"}, {{"2024/x", false}, {"v2/x", true}}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The same file is rewritten for each case, so the task must be built and read again after
        // it.
        WriteTaskFile(dir / "t.buj", "/backup", {src}, cases[i].Extra);
        TMonTask task(dir / "t.buj", src);
        ASSERT_EQ(ReadTaskSettings(task, {}, {}), 0);
        for (const auto& [name, pass] : cases[i].Names)
            EXPECT_EQ(PassesFilter(task.MonFilter, name), pass) << "case " << i << ": " << name;
    }
}

TEST(SentrelNames, VersionNamesAndPathsWithoutDrive) {
    // The suffix goes before the last extension. A dot that begins the name starts no extension,
    // and a dot in a folder name is not looked at.
    const std::pair<std::string, std::string> suffixed[] = {
        {"report.doc", "report.bak-1.doc"},   {"/d/x/report.doc", "/d/x/report.bak-1.doc"},
        {".bashrc", ".bashrc.bak-1"},         {"/d/.x/Makefile", "/d/.x/Makefile.bak-1"},
        {"/d/a.tar.gz", "/d/a.tar.bak-1.gz"}, {"/d.dir/noext", "/d.dir/noext.bak-1"},
    };
    for (const auto& [name, expected] : suffixed)
        EXPECT_EQ(AddNameSuffix(name, ".bak-1"), expected);
    EXPECT_EQ(InsertNameSuffix("a.txt", "-x", "gz"), "a-x.gz");
    EXPECT_EQ(InsertNameSuffix("a.txt", "-x", ".gz"), "a-x.gz");
    // The version number goes before the file's own extension and the packing suffix stays last,
    // so version 3 still ends in ".doc.gz".
    EXPECT_EQ(VersionName("/b/report.doc", ".gz", 3), "/b/report.bak-3.doc.gz");

    EXPECT_EQ(PathWithoutDrive("C:\\Data\\a.txt"), "\\Data\\a.txt");
    // For a network path, server and share together count as the drive.
    EXPECT_EQ(PathWithoutDrive("\\\\srv\\share\\x\\a"), "\\x\\a");
    EXPECT_EQ(PathWithoutDrive("/home/u/a"), "/home/u/a");
    // Blanks are trimmed, empty entries dropped and duplicates found without regard to case. The
    // first spelling wins: "A" comes before "a", and "b" before "B".
    EXPECT_EQ(SortedCommaText("b, A,a,,c,B"), "A,b,c");
    std::string label;
    EXPECT_TRUE(VolumeLabelOf(":Backup Disk:/x", label));
    EXPECT_EQ(label, "Backup Disk");
    // Inside a label a doubled colon stands for one colon, so the single colon after "b" is the
    // one that ends it.
    EXPECT_TRUE(VolumeLabelOf(":a::b:/x", label));
    EXPECT_EQ(label, "a:b");
    EXPECT_FALSE(VolumeLabelOf("/plain", label));
}

TEST(SentrelNames, TargetsOfBothDestinationModes) {
    TBackupJob job;
    job.Dest = "/dest/";
    job.Drv = "Drv?";
    // The path has no drive letter to put in place of the "?", so the folder is plain "Drv".
    EXPECT_EQ(TargetName(job, "/home/u/Docs/a.txt"), "/dest/Drv/home/u/Docs/a.txt");
    job.Drv = "";
    EXPECT_EQ(TargetName(job, "/home/u/Docs/a.txt"), "/dest/home/u/Docs/a.txt");
    job.NoComp = "jpg,PDF";
    // With gzip a listed type is copied as it is and gets no suffix. With zip every file gets
    // ".zip", listed or not.
    const std::tuple<int, const char*, const char*> packs[] = {
        {0, "a.txt", ""}, {1, "a.txt", ".gz"},  {1, "a.pdf", ""},
        {1, "a.JPG", ""}, {2, "a.pdf", ".zip"}, {2, "a.txt", ".zip"},
    };
    for (const auto& [compress, name, suffix] : packs) {
        job.Compress = compress;
        EXPECT_EQ(PackSuffix(job, name), suffix) << compress << " " << name;
    }
}

} // namespace
} // namespace sentreltest

namespace sentreltest {
namespace {

TEST(SentrelNames, FileRoutinesReportTheSystemsErrors) {
    using namespace sentrel;
    sltest::TempDir dir;
    const std::string bom = dir / "bom.log";
    sltest::WriteFile(bom, "old content");
    // The old content must go: the file is cut down to the three bytes of the UTF-8 mark.
    ASSERT_EQ(CreateBomFile(bom), 0);
    EXPECT_EQ(sltest::ReadFile(bom), "\xEF\xBB\xBF");
    EXPECT_EQ(CreateBomFile(dir / "no/such/folder.log"), ENOENT);

    const std::string a = dir / "a", b = dir / "b";
    sltest::WriteFile(a, "A");
    sltest::WriteFile(b, "B");
    ::chmod(a.c_str(), 0444);
    // The source was just made read-only. On POSIX a rename needs write access to the folder, not
    // to the file.
    EXPECT_EQ(RenameFileXL(a, b), 0) << "a rename replaces the target";
    EXPECT_EQ(sltest::ReadFile(b), "A");
    EXPECT_EQ(RenameFileXL(a, b), ENOENT);
    // The same missing file is success for one routine and ENOENT for the other, so callers must
    // choose by whether absence matters.
    EXPECT_EQ(DeleteIfExistsXL(a, true), 0);
    EXPECT_EQ(DeleteFileXL(a, true), ENOENT);
    EXPECT_EQ(DeleteFileXL(b, true), 0);
    EXPECT_FALSE(sl::FileExistsXL(b));
    {
        // The function gives the error for each step, and 0 lets the step go ahead, which is why
        // the file can still be written inside this block.
        sltest::FaultGuard guard([&](std::string_view step, const std::string&) {
            return step == "delete" || step == "rename" ? EACCES : 0;
        });
        sltest::WriteFile(a, "A");
        EXPECT_EQ(DeleteFileXL(a, false), EACCES);
        EXPECT_EQ(RenameFileXL(a, b), EACCES);
    }
    EXPECT_TRUE(IsDirectory(dir.Path()));
    // Both forced failures left the file in place, so this tests an existing regular file and not
    // a missing path.
    EXPECT_FALSE(IsDirectory(a));
    EXPECT_FALSE(IsDirectory(""));
}

} // namespace
} // namespace sentreltest
