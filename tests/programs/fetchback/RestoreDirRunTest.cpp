// The whole-folder, zip-folder and schedule runs through a scripted host: every preview
// lists exactly the files its run restores, and a run paused or stopped half-way holds,
// leaves only whole files and reports what it did.
#include "DirTestSupport.h"
#include "ScriptedHost.h"
#include "foundation/DateTimeUtils.h"
#include "programs/fetchback/core/RestoreRun.h"
#include "programs/fetchback/core/RestoreSettings.h"
#include "support/TestSupport.h"
#include "transfer/WinCopyThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace fetchback {
namespace {

namespace fs = std::filesystem;

// The cast drops any time of day, so the options carry a bare day number. The runs count that day
// up to its end: with Day(2024, 3, 5) a file of 5 March 23:59 is in and one of 6 March 00:00 is
// out.
int Day(int y, int m, int d) {
    return static_cast<int>(sl::EncodeDate(y, m, d));
}

// One backup tree for all cases: plain files, security copies, packed files of gzip, zip
// and the engine, subfolders (one empty, one reached only through a link), an archive
// made by zip -r, a hostile archive, and two schedule series.
class PreviewMatchesRun : public ::testing::Test {
protected:
    // Built once for the whole suite, since packing the archives starts other programs. The tests
    // only read below Root() and write into their own Dir, so their order does not matter.
    static inline std::unique_ptr<sltest::TempDir> Fixture;
    // Static, so that the lambdas of the case table can call it without capturing anything.
    static std::string Root() { return Fixture->Path(); }

    static void SetUpTestSuite() {
        Fixture = std::make_unique<sltest::TempDir>();
        const std::string b = Root() + "/backup";
        MakeFile(b + "/a.txt", "a", "2024-01-01 10:00");
        MakeFile(b + "/notes.md", "notes", "2024-01-01 10:00");
        // The three versions lie around the cutoffs used below: 1 May comes before all of them,
        // and 10 May takes in the first copy, written at 23:30 that day, but not the one of 12
        // May.
        MakeFile(b + "/report.pdf", "version of 9 May", "2024-05-09 12:00");
        MakeFile(b + "/report.bak-1.pdf", "version of 10 May", "2024-05-10 23:30");
        MakeFile(b + "/report.bak-2.pdf", "version of 12 May", "2024-05-12 08:00");
        // Its ending matches no copy under the default mask; it is there for the case that sets
        // the mask to "*.old".
        MakeFile(b + "/data.old", "old data", "2024-01-01 10:00");
        MakeFile(b + "/sub/c.txt", "c", "2024-05-01 10:00");
        MakeFile(b + "/sub/c.bak-1.txt", "c copy", "2024-05-02 10:00");
        MakeFile(b + "/sub/deep/d.txt", "d", "2024-05-01 10:00");
        // Lies outside the backup and is reached only through the link "linked". No expected set
        // names x.txt, so a run that followed links inside the source would fail.
        MakeFile(Root() + "/elsewhere/x.txt", "x", "2024-05-01 10:00");
        // The packed files get an old date by touch. With the time of the test run they would be
        // newer than the cutoff of 1 May and drop out of that case.
        Shell(
            "cd '" + b + "' && mkdir empty && printf 'b\\n' | gzip > b.txt.gz && " +
            "zip -q pair.zip a.txt notes.md && touch -d '2024-01-01 10:00' b.txt.gz pair.zip && " +
            "ln -s '" + Root() + "/elsewhere' linked");
        // Here the source itself is a link. Unlike a link found inside the backup, this one has to
        // be followed.
        Shell("ln -s '" + b + "' '" + Root() + "/backup-link'");
        MakeFile(Root() + "/orig/one.txt", "one of the engine", "2024-01-01 10:00");
        // The case with the cutoff of 1 May expects one.txt.zip, so the packed file must bear the
        // date of its source, 1 January, and not the time of packing.
        sl::TWinCopyThread pack(Root() + "/orig/one.txt", b + "/one.txt.zip", nullptr,
                                {sl::coZipCompress, sl::coCompress, sl::coTimeStamp});
        pack.Start();
        pack.WaitFor();
        // The code is read after WaitFor, when the thread has ended. A failed pack ends the setup
        // here, as later cases need this file.
        ASSERT_EQ(pack.ErrorCode(), 0u);

        const std::string w = Root() + "/work";
        MakeFile(w + "/top/one.txt", "one", "2024-02-01 10:00");
        MakeFile(w + "/top/inner/two.txt", "two", "2024-02-01 10:00");
        // An empty file is still a file: it has to be listed, counted and written with size 0.
        MakeFile(w + "/top/inner/empty.txt", "", "2024-02-01 10:00");
        MakeFile(w + "/top/inner/three.md", "three", "2024-02-01 10:00");
        // Shares its first letters with "top" and matches "*.txt", so it shows up wrongly if the
        // folder inside the archive is compared as a bare prefix, without the slash after it.
        MakeFile(w + "/top2/other.txt", "not in top", "2024-02-01 10:00");
        // zip runs inside the work folder so that the entry names start with "top/" and "top2/".
        // The folder "hollow" adds a folder entry without files, which must not be counted as a
        // file.
        Shell("mkdir -p '" + w + "/top/hollow' '" + Root() + "/zips' && cd '" + w +
              "' && zip -q -r '" + Root() + "/zips/set.zip' top top2");
        // Python's zipfile stores the names as they are given. Three of the four entries point
        // outside a target folder, by a leading "..", an absolute path and a ".." further in;
        // good.txt is the one entry expected back.
        Shell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
              "z.writestr('../evil.txt','x'); z.writestr('/tmp/x','x'); "
              "z.writestr('a/../../b.txt','x'); z.writestr('good.txt','fine'); z.close()\" '" +
              Root() + "/zips/hostile.zip'");

        // The same path in three backups, with dates a minute apart around midnight, shows that
        // the cutoff is the end of the day and that the newest version within it wins.
        const std::string s = Root() + "/sched";
        MakeFile(s + "/BD01/docs/a.txt", "BD01", "2024-03-01 10:00");
        MakeFile(s + "/BD02/docs/a.txt", "BD02", "2024-03-05 23:59");
        MakeFile(s + "/BD03/docs/a.txt", "BD03", "2024-03-06 00:00");
        // Present in the oldest backup alone: the schedule has to gather files over the whole
        // series, not just from the newest matching folder.
        MakeFile(s + "/BD01/only-old.txt", "old", "2024-03-01 10:00");
        // Named as gzip without being it. A run that does not unpack copies it like any file; one
        // that unpacks cannot restore it.
        MakeFile(s + "/BD02/bad.txt.gz", "no gzip header", "2024-03-02 10:00");
        Shell("cd '" + s + "/BD02/docs' && printf 'g\\n' | gzip > g.txt.gz && " +
              "touch -d '2024-03-02 10:00' g.txt.gz");
        const std::string d = Root() + "/drives";
        // Both drives hold a folder "docs", with different file names, so a run for one drive
        // shows at once if it took files of the other.
        for (const char* bd : {"BD01", "BD02"}) {
            MakeFile(d + "/" + bd + "/DrvE/docs/e.txt", bd, "2024-03-01 10:00");
            MakeFile(d + "/" + bd + "/DrvC/docs/c.txt", bd, "2024-03-01 10:00");
        }
    }
    static void TearDownTestSuite() { Fixture.reset(); }

    // New for each test, so targets left by one test cannot change the file sets of another.
    sltest::TempDir Dir;
};

// One row of the table. Set changes a fresh set of options, and Files holds the expected names
// relative to the target, as they are after unpacking and after copies got their plain names.
struct TCase {
    const char* Name;
    bool Schedule;
    std::function<void(TRestoreOptions&)> Set;
    std::set<std::string> Files; // what the run restores
};

// For each row the preview comes first, while the target does not exist yet, and then the same run
// object restores with the same options. The files on disk are compared with the expected set and
// with the preview.
TEST_F(PreviewMatchesRun, EveryMode) {
    const std::string b = Root() + "/backup";
    // With the default options packed files stay packed and security copies are restored like
    // other files under their own names, so all nine files at the top level are here.
    const std::set<std::string> top{
        "a.txt",    "notes.md", "report.pdf", "report.bak-1.pdf", "report.bak-2.pdf",
        "data.old", "b.txt.gz", "pair.zip",   "one.txt.zip"};
    // Subfolders are on by default. The folder "empty" and the link "linked" add no file names.
    std::set<std::string> withSubs = top;
    withSubs.insert({"sub/c.txt", "sub/c.bak-1.txt", "sub/deep/d.txt"});
    const std::vector<TCase> cases = {
        {"folder only", false, [](TRestoreOptions& o) { o.SubDirs = false; }, top},
        {"source given by a link", false,
         [](TRestoreOptions& o) {
             o.Source = Root() + "/backup-link";
             o.SubDirs = false;
         },
         top},
        {"with subfolders and empty ones", false, [](TRestoreOptions& o) { o.EmptyDirs = true; },
         withSubs},
        {"copies excluded",
         false,
         [](TRestoreOptions& o) { o.BakMode = 1; },
         {"a.txt", "notes.md", "report.pdf", "data.old", "b.txt.gz", "pair.zip", "one.txt.zip",
          "sub/c.txt", "sub/deep/d.txt"}},
        {"copies excluded by a mask without #",
         false,
         [](TRestoreOptions& o) {
             // The mask replaces the default one: data.old now counts as a copy and is left out,
             // while the two report copies become plain files and stay.
             o.SubDirs = false;
             o.BakMode = 1;
             o.BakSuffix = "*.old";
         },
         {"a.txt", "notes.md", "report.pdf", "report.bak-1.pdf", "report.bak-2.pdf", "b.txt.gz",
          "pair.zip", "one.txt.zip"}},
        {"newest version up to a day",
         false,
         [](TRestoreOptions& o) {
             // All versions of the report are later than 1 May, so it is missing altogether
             // instead of falling back to a newer one. sub/c.txt is from 1 May itself and still
             // counts; its copy of 2 May does not.
             o.BakMode = 2;
             o.BakDate = Day(2024, 5, 1);
         },
         {"a.txt", "notes.md", "data.old", "b.txt.gz", "pair.zip", "one.txt.zip", "sub/c.txt",
          "sub/deep/d.txt"}},
        {"newest version, copies under the plain name",
         false,
         [](TRestoreOptions& o) {
             // The copy of 10 May beats report.pdf of 9 May, and sub/c.bak-1.txt of 2 May beats
             // sub/c.txt of 1 May. Both are written under the plain name, so the set shows no
             // "bak".
             o.BakMode = 2;
             o.BakDate = Day(2024, 5, 10);
             o.Filter = "report*|c*";
             o.FilterMode = 1;
         },
         {"report.pdf", "sub/c.txt"}},
        {"include filter sees the unpacked name",
         false,
         [](TRestoreOptions& o) {
             // b.txt.gz matches as b.txt and one.txt.zip as one.txt. pair.zip ends in neither form
             // and is left out.
             o.Unpack = upGz | upZip;
             o.Filter = "*.txt";
             o.FilterMode = 1;
         },
         {"a.txt", "b.txt", "one.txt", "sub/c.bak-1.txt", "sub/c.txt", "sub/deep/d.txt"}},
        {"a zip of another program stays as it is",
         false,
         [](TRestoreOptions& o) {
             // Only zips made by the engine are unpacked: pair.zip keeps its name and matches
             // "*.zip", while one.txt.zip becomes one.txt and matches "one*".
             o.SubDirs = false;
             o.Unpack = upZip;
             o.Filter = "*.zip|one*";
             o.FilterMode = 1;
         },
         {"pair.zip", "one.txt"}},
        {"exclude filter",
         false,
         [](TRestoreOptions& o) {
             // Nothing is unpacked here, so b.txt.gz and one.txt.zip are judged by their packed
             // names and survive the exclusion of "*.txt".
             o.Filter = "*.pdf|*.txt";
             o.FilterMode = 2;
         },
         {"notes.md", "data.old", "b.txt.gz", "pair.zip", "one.txt.zip"}},
        {"regular expression",
         false,
         [](TRestoreOptions& o) {
             // 1 includes and the added 8 makes the filter a regular expression. It is applied to
             // the file name without its folder, or the "^" would keep sub/c.txt from matching.
             o.Filter = "^(notes|c)\\.";
             o.FilterMode = 1 + 8;
         },
         {"notes.md", "sub/c.txt", "sub/c.bak-1.txt"}},
        {"whole archive",
         false,
         [](TRestoreOptions& o) { o.Source = Root() + "/zips/set.zip"; },
         {"top/one.txt", "top/inner/two.txt", "top/inner/empty.txt", "top/inner/three.md",
          "top2/other.txt"}},
        {"folder inside an archive, filtered",
         false,
         [](TRestoreOptions& o) {
             // The source path goes on past the archive file into a folder within it. The restored
             // names still begin with "top/".
             o.Source = Root() + "/zips/set.zip/top";
             o.Filter = "*.txt";
             o.FilterMode = 1;
         },
         {"top/one.txt", "top/inner/two.txt", "top/inner/empty.txt"}},
        {"hostile archive",
         false,
         [](TRestoreOptions& o) { o.Source = Root() + "/zips/hostile.zip"; },
         {"good.txt"}},
        {"schedule",
         true,
         [](TRestoreOptions& o) { o.RestoreDate = Day(2024, 3, 5); },
         {"docs/a.txt", "only-old.txt", "docs/g.txt.gz", "bad.txt.gz"}},
        {"schedule unpacking, filtered",
         true,
         [](TRestoreOptions& o) {
             // In the schedule "*.gz" is matched against the packed name: g.txt.gz passes and is
             // written as g.txt. bad.txt.gz passes the mask too, but without a gzip header it is
             // neither counted in the preview nor restored.
             o.RestoreDate = Day(2024, 3, 5);
             o.Unpack = upGz;
             o.Filter = "*.gz|a.txt";
             o.FilterMode = 1;
         },
         {"docs/a.txt", "docs/g.txt"}},
        {"schedule of one drive",
         true,
         [](TRestoreOptions& o) {
             o.Source = Root() + "/drives";
             o.RestoreDate = Day(2024, 3, 5);
             // The restored name is docs/e.txt: the drive's folder selects the files but does not
             // become part of the target path.
             o.DriveID = "DrvE";
         },
         {"docs/e.txt"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRestoreOptions options;
        options.Source = c.Schedule ? Root() + "/sched" : b;
        options.Target = Dir / c.Name;
        // Runs after the defaults are in place, so a row can replace the Source chosen from its
        // Schedule flag.
        c.Set(options);
        TScriptedHost host;
        TRestoreRun run(host, "");
        const TPreview preview =
            c.Schedule ? run.PreviewSchedule(options) : run.PreviewWholeDirectory(options);
        std::vector<std::string> lines;
        for (const TPreviewLine& line : preview.Lines)
            lines.push_back(line.Text);
        const TRunSummary summary =
            c.Schedule ? run.RestoreSchedule(options) : run.RestoreWholeDirectory(options);
        // Read back from the disk, not taken from the summary, so preview and run are both checked
        // against what was really written.
        const std::set<std::string> restored = FilesBelow(options.Target);
        EXPECT_EQ(restored, c.Files);
        EXPECT_EQ(PreviewFileSet(lines), restored) << ::testing::PrintToString(lines);
        EXPECT_EQ(preview.Files, summary.Restored);
        // One source is kept for each file counted, so the list and the count cannot drift apart.
        EXPECT_EQ(int(preview.Sources.size()), preview.Files);
        // The sizes shown are those written: unpacked, not as stored in the backup.
        int64_t written = 0;
        for (const std::string& name : restored)
            written += int64_t(fs::file_size(options.Target + "/" + name));
        EXPECT_EQ(preview.Size, written);
    }
}

TEST_F(PreviewMatchesRun, WhatTheRunsWrite) {
    // The newest version up to 10 May is the first copy; a zip of the engine unpacks;
    // the schedule's newest version before the end of its day wins.
    TScriptedHost host;
    TRestoreRun run(host, "");
    TRestoreOptions options;
    options.Source = Root() + "/backup";
    options.Target = Dir / "dir";
    options.BakMode = 2;
    options.BakDate = Day(2024, 5, 10);
    options.Unpack = upZip;
    run.RestoreWholeDirectory(options);
    EXPECT_EQ(sltest::ReadFile(Dir / "dir/report.pdf"), "version of 10 May");
    EXPECT_EQ(sltest::ReadFile(Dir / "dir/one.txt"), "one of the engine");
    EXPECT_EQ(sltest::ReadFile(Dir / "dir/pair.zip"),
              sltest::ReadFile(options.Source + "/pair.zip"));

    // The run object is used again, but the options start afresh; otherwise BakMode and BakDate of
    // the folder run would carry over into the schedule.
    options = {};
    options.Source = Root() + "/sched";
    options.Target = Dir / "sched";
    options.RestoreDate = Day(2024, 3, 5);
    options.Unpack = upGz;
    const TRunSummary s = run.RestoreSchedule(options);
    EXPECT_EQ(sltest::ReadFile(Dir / "sched/docs/a.txt"), "BD02");
    EXPECT_EQ(sltest::ReadFile(Dir / "sched/docs/g.txt"), "g\n");
    // The file without a gzip header is one counted error, and not restored.
    EXPECT_EQ(s.Errors, 1);
    // Of the four candidates docs/a.txt, docs/g.txt and only-old.txt are restored, and bad.txt.gz
    // is the error counted above.
    EXPECT_EQ(s.Restored, 3);
}

TEST_F(PreviewMatchesRun, ScheduleWithNothingUpToTheDate) {
    TRestoreOptions options;
    options.Source = Root() + "/sched";
    options.Target = Dir / "none";
    // The oldest file of the series is from 1 March, so nothing qualifies.
    options.RestoreDate = Day(2024, 2, 1);
    // Each pass has its own host, so the message must come exactly once from the preview and once
    // from the run.
    for (const bool preview : {true, false}) {
        TScriptedHost host;
        TRestoreRun run(host, "");
        if (preview)
            EXPECT_EQ(run.PreviewSchedule(options).Files, 0);
        else
            run.RestoreSchedule(options);
        EXPECT_EQ(host.Errors, std::vector<std::string>{"No matching files for Restore found!"});
        EXPECT_TRUE(host.Confirmations.empty());
    }
    // The run has to give up before it creates the target folder.
    EXPECT_FALSE(fs::exists(options.Target));
}

// Names come from folders and packed files others wrote: a newline or an escape sequence
// in one must not forge a log line or reach a terminal.
TEST(RestoreLogLines, ControlCharactersInNamesAreShownEscaped) {
    sltest::TempDir dir;
    // The newline is followed by text shaped like a line of the log, and \x1b starts a terminal
    // colour sequence. The hex escape ends at "[", which is no hex digit.
    const std::string name = "evil\n  ==> Start: forged\x1b[31m.txt";
    fs::create_directories(dir / "src");
    sltest::WriteFile(dir / "src" + "/" + name, "data");
    TScriptedHost host;
    TRestoreRun run(host, "");
    TRestoreOptions options;
    options.Source = dir / "src";
    options.Target = dir / "out";
    const TRunSummary summary = run.RestoreWholeDirectory(options);
    EXPECT_EQ(summary.Restored, 1);
    EXPECT_EQ(sltest::ReadFile(dir / "out" + "/" + name), "data"); // the file keeps its name
    bool shown = false;
    for (const std::string& line : host.Lines) {
        // Checks every line the host received, not just the one for this file, as the name may
        // turn up in several.
        EXPECT_EQ(line.find_first_of("\n\x1b"), std::string::npos) << line;
        shown =
            shown || line.find("evil\\x0A  ==> Start: forged\\x1B[31m.txt") != std::string::npos;
    }
    EXPECT_TRUE(shown);
    // The host gets the same escaped lines as the run keeps in its log.
    EXPECT_EQ(host.Lines, run.LogList());
}

// "Overwrite write-protected files" takes the protection off the file in the target's
// place, never off a file a planted link leads to.
TEST(RestoreWriteProtection, ALinkInTheTargetsPlaceLeavesWhatItLeadsToAlone) {
    sltest::TempDir dir;
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "elsewhere");
    sltest::WriteFile(dir / "src/a.txt", "restored a");
    sltest::WriteFile(dir / "src/b.txt", "restored b");
    sltest::WriteFile(dir / "elsewhere/precious", "precious");
    // The mode is also the evidence: if the run took the protection off through the link, the mode
    // would no longer be 0444 afterwards.
    ASSERT_EQ(chmod((dir / "elsewhere/precious").c_str(), 0444), 0);
    fs::create_symlink(dir / "elsewhere/precious", dir / "out/a.txt");
    sltest::WriteFile(dir / "out/b.txt", "old b");
    ASSERT_EQ(chmod((dir / "out/b.txt").c_str(), 0444), 0);

    // The pass without the option has to come first. It leaves out/b.txt as "old b", which the
    // second pass then replaces; the other way round there would be no protected file left to
    // refuse.
    for (const bool readProtected : {false, true}) {
        SCOPED_TRACE(readProtected);
        TScriptedHost host;
        TRestoreRun run(host, "");
        TRestoreOptions options;
        options.Source = dir / "src";
        options.Target = dir / "out";
        options.Overwrite = TOverwriteMode::omAlways;
        options.ReadProtected = readProtected;
        run.RestoreWholeDirectory(options);
        struct stat st {};
        ASSERT_EQ(stat((dir / "elsewhere/precious").c_str(), &st), 0);
        // The mask drops the file type bits from st_mode and keeps the permissions.
        EXPECT_EQ(st.st_mode & 07777, 0444u);
        EXPECT_EQ(sltest::ReadFile(dir / "elsewhere/precious"), "precious");
        // The link itself is replaced by the restored file.
        EXPECT_FALSE(fs::is_symlink(dir / "out/a.txt"));
        EXPECT_EQ(sltest::ReadFile(dir / "out/a.txt"), "restored a");
        // A write-protected file of the target folder is replaced only with the option.
        EXPECT_EQ(sltest::ReadFile(dir / "out/b.txt"), readProtected ? "restored b" : "old b");
    }
}

// A restore into a folder others can write: a link planted in a subfolder's place is
// refused, never entered, and nothing lands where it leads.
TEST(RestoreWriteProtection, ALinkInASubfoldersPlaceIsNotEntered) {
    sltest::TempDir dir;
    // The schedule's source gets a dated folder with the same subfolder "sub", so both kinds of
    // run meet the link at the same place in the target.
    for (const char* folder : {"src/sub/deeper", "sched/2024-03-01/sub"})
        fs::create_directories(dir / folder);
    sltest::WriteFile(dir / "src/top.txt", "top");
    sltest::WriteFile(dir / "src/sub/c.txt", "c");
    sltest::WriteFile(dir / "src/sub/deeper/d.txt", "d");
    sltest::WriteFile(dir / "sched/2024-03-01/sub/c.txt", "c");
    fs::create_directories(dir / "elsewhere");
    for (const bool schedule : {false, true}) {
        SCOPED_TRACE(schedule);
        const std::string out = dir / (schedule ? "out-sched" : "out");
        fs::create_directories(out);
        fs::create_symlink(dir / "elsewhere", out + "/sub");
        TScriptedHost host;
        TRestoreRun run(host, "");
        TRestoreOptions options;
        options.Source = schedule ? dir / "sched" : dir / "src";
        options.Target = out;
        options.SubDirs = true;
        // The files bear the time of the test run, so the schedule needs a date later than that to
        // find them.
        options.RestoreDate = Day(2030, 1, 1);
        const TRunSummary summary =
            schedule ? run.RestoreSchedule(options) : run.RestoreWholeDirectory(options);
        // At least one: the test leaves open whether the refusal is counted once for the folder or
        // for each file in it.
        EXPECT_GE(summary.Errors, 1);
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
        // Unlike a link in a file's place, which is replaced, this one stays where it was.
        EXPECT_TRUE(fs::is_symlink(out + "/sub"));
        // The refusal does not end the run: files outside the linked subfolder are still restored.
        // The schedule's source has no file at the top to check.
        if (!schedule) {
            EXPECT_EQ(sltest::ReadFile(out + "/top.txt"), "top");
        }
    }
}

// The schedule's scan in its status window: opened for the scan, closed however it ends,
// and its Stop ends the run before anything is restored.
struct TScanWindowRecord : IScanStatus {
    std::vector<std::string> Shown;
    // Below 1 the window never asks to stop.
    int StopAtCall = -1;
    int Calls = 0;
    void Open(const std::string& title) override { Shown.push_back("open " + title); }
    void SetText(const std::string& text) override { Shown.push_back(text); }
    // Progress reports in a row are kept as a single "found", so the record does not grow with the
    // number of reports.
    void SetInfo(const std::string& text) override {
        if (Shown.empty() || Shown.back() != "found")
            Shown.push_back("found");
        EXPECT_TRUE(text.starts_with("Found: ")) << text;
    }
    // Calls are counted only when a stop is wanted. With StopAtCall 3 the answers are false, false
    // and then true from the third call on, like a button that stays pressed.
    bool Cancelled() override { return StopAtCall > 0 && ++Calls >= StopAtCall; }
    void Close() override { Shown.push_back("close"); }
};

TEST_F(PreviewMatchesRun, ScheduleScanInItsStatusWindow) {
    TRestoreOptions options;
    options.Source = Root() + "/sched";
    options.RestoreDate = Day(2024, 3, 5);
    // No stop, a stop at the first question and one in the middle of the scan.
    for (const int stopAt : {-1, 1, 3}) {
        SCOPED_TRACE(stopAt);
        // Adding 1 turns -1, 1 and 3 into the folders scan0, scan2 and scan4, so no pass finds
        // files of another.
        options.Target = Dir / ("scan" + std::to_string(stopAt + 1));
        TScriptedHost host;
        TRestoreRun run(host, "");
        TScanWindowRecord window;
        window.StopAtCall = stopAt;
        run.SetScanStatus(&window);
        const TRunSummary summary = run.RestoreSchedule(options);
        // Must end the test on failure, as front() and back() below are undefined on an empty
        // vector.
        ASSERT_GE(window.Shown.size(), 2u);
        EXPECT_EQ(window.Shown.front(), "open Scanning directories");
        EXPECT_EQ(window.Shown.back(), "close");
        EXPECT_EQ(std::count(window.Shown.begin(), window.Shown.end(), "close"), 1);
        if (stopAt < 0) {
            EXPECT_NE(std::find_if(window.Shown.begin(), window.Shown.end(),
                                   [](const std::string& s) {
                                       return s.starts_with("Scan for files in \"");
                                   }),
                      window.Shown.end());
            EXPECT_EQ(summary.Restored, 4);
            // Small files restore on the run's thread: the bar shows the run's share done.
            EXPECT_EQ(host.Percents, (std::vector<int>{0, 24, 49, 74}));
        } else {
            EXPECT_TRUE(summary.Stopped);
            EXPECT_EQ(summary.Restored, 0);
            EXPECT_TRUE(host.Confirmations.empty());
            // A stop during the scan leaves no trace: no question to the user and no target
            // folder.
            EXPECT_FALSE(fs::exists(options.Target));
        }
    }
}

// ---- pause and stop during a long run ------------------------------------------------

// A host that presses Pause or Stop when the run starts its n-th file.
class TButtonHost : public TScriptedHost {
public:
    // Left at 0 no button is pressed, as Started is at least 1 when the two are compared; Started
    // is still counted for tests that press Stop themselves.
    int At = 0;
    bool Stop = false; // else Pause
    int Started = 0;
    void LogLine(const std::string& line) override {
        TScriptedHost::LogLine(line);
        // The order of the two tests matters: Started goes up only for lines that announce a file.
        // It equals At just once, so a pause that a test has released is not set again by the next
        // file.
        if (line.find("Restore: ") == std::string::npos || ++Started != At)
            return;
        (Stop ? StopFlag : PauseFlag) = true;
    }
};

enum class TSource { tsFolder, tsArchive, tsSchedule };

// The same tests run over a folder, an archive and a schedule that all hold the same files, so one
// Expected map serves the three.
class LongRun : public ::testing::TestWithParam<TSource> {
protected:
    static constexpr int kFiles = 30;
    sltest::TempDir Dir;
    std::map<std::string, std::string> Expected; // restored name -> content
    TRestoreOptions Options;

    void SetUp() override {
        const std::string orig = Dir / "orig";
        fs::create_directories(orig);
        for (int i = 0; i < kFiles; ++i) {
            // Names run from f100.bin to f129.bin, all of one length, so sorting by name gives the
            // order of creation and the fifth file is f104.bin.
            const std::string name = "f" + std::to_string(100 + i) + ".bin";
            // Each file has its own seed and size, from 200000 to 229000 bytes, so content put
            // under the wrong name or cut short is noticed.
            Expected[name] = sltest::RandomBytes(size_t(200000 + 1000 * i), unsigned(i));
            sltest::WriteFile(orig + "/" + name, Expected[name]);
        }
        Options.Target = Dir / "out";
        Options.Overwrite = TOverwriteMode::omAlways;
        switch (GetParam()) {
        case TSource::tsFolder:
            // Half of them packed by gzip, restored by unpacking.
            Shell("mkdir '" + Dir / "src" + "' && cp '" + orig + "'/* '" + Dir / "src" +
                  "' && gzip '" + Dir / "src" + "'/f1[0-1]*.bin");
            // The mask f1[0-1]*.bin takes f100 to f119, and gzip replaces them by .gz files. The
            // fifth file, at which the tests pause or stop, is therefore one that is unpacked.
            Options.Source = Dir / "src";
            Options.Unpack = upGz;
            break;
        case TSource::tsArchive:
            Shell("cd '" + orig + "' && zip -q -1 '" + Dir / "set.zip" + "' *.bin");
            Options.Source = Dir / "set.zip";
            break;
        case TSource::tsSchedule:
            Shell("mkdir -p '" + Dir / "sched/BD01" + "' && cp '" + orig + "'/* '" +
                  Dir / "sched/BD01" + "'");
            Options.Source = Dir / "sched";
            // The copies bear the time of the test run, so the date lies far ahead to include
            // them.
            Options.RestoreDate = Day(2100, 1, 1);
            break;
        }
    }

    TRunSummary Run(TButtonHost& host) {
        TRestoreRun run(host, "");
        const TRunSummary summary = GetParam() == TSource::tsSchedule
                                        ? run.RestoreSchedule(Options)
                                        : run.RestoreWholeDirectory(Options);
        // Copied out before the run object goes, because the tests look at it after Run has
        // returned.
        LastLine = run.LogList().empty() ? "" : run.LogList().back();
        return summary;
    }

    // Every file in the target is whole; no other names (no parts, no temporary files).
    void ExpectWholeFiles() {
        for (const std::string& name : FilesBelow(Options.Target)) {
            // Checked before the lookup below, since operator[] would add an empty entry for an
            // unknown name.
            ASSERT_TRUE(Expected.count(name)) << name;
            // Compared inside EXPECT_TRUE so that a failure names the file instead of printing
            // some 200 KB of random bytes.
            EXPECT_TRUE(sltest::ReadFile(Options.Target + "/" + name) == Expected[name]) << name;
        }
    }

    std::string LastLine;
};

TEST_P(LongRun, StopLeavesWholeFilesAndItsSummary) {
    TButtonHost host;
    host.Stop = true;
    host.At = 5;
    const TRunSummary summary = Run(host);
    EXPECT_TRUE(summary.Stopped);
    EXPECT_EQ(summary.Errors, 0);
    // The file the run had come to when Stop was pressed counts as processed, whether or not it
    // was restored.
    EXPECT_EQ(summary.Processed, 5);
    // The fifth file was either finished before the Stop took hold, or left nothing.
    EXPECT_GE(summary.Restored, 4);
    EXPECT_LE(summary.Restored, 5);
    // Nothing may lie in the target that the summary does not count, and nothing counted may be
    // missing.
    EXPECT_EQ(int(FilesBelow(Options.Target).size()), summary.Restored);
    ExpectWholeFiles();
    // The log and the box say the run was stopped, and how far it got: of the schedule's
    // candidates, or of the files the folder run had come to.
    const std::string stopped = "Restore stopped by user: " + std::to_string(summary.Restored) +
                                " of " + (GetParam() == TSource::tsSchedule ? "30" : "5") +
                                " files restored (No errors)";
    // The log ends with the very text shown in the box, for example "Restore stopped by user: 4 of
    // 5 files restored (No errors)" for a folder.
    EXPECT_EQ(LastLine, stopped);
    EXPECT_EQ(host.Warnings, std::vector<std::string>{stopped});
    // A stopped run reports by a warning, not by the information box. front() is evaluated only on
    // failure, when the list has an entry.
    EXPECT_TRUE(host.Infos.empty()) << host.Infos.front();
}

TEST_P(LongRun, AFileInPlaceWhenStopComesCounts) {
    // Stop is pressed once the fifth file is in place, before the run has taken its result.
    TButtonHost host;
    const std::string fifth = Options.Target + "/f104.bin";
    host.OnPump = [&](TScriptedHost& h, int) {
        // Waits for the fifth file to be announced, and does nothing more once Stop is set.
        if (host.Started < 5 || h.StopFlag)
            return;
        // Holding up the pump keeps the run from taking the result while the file is put in place
        // by another thread. The wait ends after 12000 times 10 ms, two minutes, so a failure
        // cannot hang the test.
        for (int i = 0; i < 12000 && !fs::exists(fifth); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        h.StopFlag = true;
    };
    const TRunSummary summary = Run(host);
    ASSERT_TRUE(fs::exists(fifth));
    EXPECT_TRUE(summary.Stopped);
    EXPECT_EQ(summary.Errors, 0);
    // Exactly 5, where a Stop at the start of the file allows 4 as well: a file already in place
    // must not be removed or left out of the count.
    EXPECT_EQ(summary.Restored, 5);
    EXPECT_EQ(int(FilesBelow(Options.Target).size()), 5);
    ExpectWholeFiles();
}

TEST_P(LongRun, PauseHoldsTheRunUntilReleased) {
    TButtonHost host;
    host.At = 5;
    int pausedPumps = 0;
    size_t mostWhilePaused = 0;
    host.OnPump = [&](TScriptedHost& h, int) {
        if (!h.PauseFlag)
            return;
        mostWhilePaused = std::max(mostWhilePaused, FilesBelow(Options.Target).size());
        // The release has to come from the pump, as the test itself is waiting inside Run at this
        // time.
        if (++pausedPumps == 40)
            h.PauseFlag = false;
    };
    const TRunSummary summary = Run(host);
    // The run waited for the release: nothing past the fifth file while paused.
    EXPECT_EQ(pausedPumps, 40);
    // The fifth file was already announced when Pause was set, so it may still be finished; a
    // sixth may not appear.
    EXPECT_LE(mostWhilePaused, 5u);
    EXPECT_FALSE(summary.Stopped);
    EXPECT_EQ(summary.Restored, kFiles);
    EXPECT_EQ(int(FilesBelow(Options.Target).size()), kFiles);
    ExpectWholeFiles();
}

TEST(SmallFilesRun, StopsBetweenFiles) {
    // Small files are restored without a worker of their own; the window still gets its
    // turn after each, so its Stop button works.
    sltest::TempDir dir;
    fs::create_directories(dir / "src");
    for (int i = 0; i < 30; ++i)
        sltest::WriteFile(dir / ("src/s" + std::to_string(100 + i)), std::string(1000, 'x'));
    TScriptedHost host;
    host.OnPump = [](TScriptedHost& h, int pumps) {
        // Set once and left set, so the run sees it at its next check.
        if (pumps == 5)
            h.StopFlag = true;
    };
    TRestoreRun run(host, "");
    TRestoreOptions options;
    options.Source = dir / "src";
    options.Target = dir / "out";
    const TRunSummary summary = run.RestoreWholeDirectory(options);
    EXPECT_TRUE(summary.Stopped);
    EXPECT_GE(summary.Restored, 1);
    // Some files must be missing, or the Stop had no effect before the run was through.
    EXPECT_LT(summary.Restored, 30);
    EXPECT_EQ(int(FilesBelow(options.Target).size()), summary.Restored);
}

INSTANTIATE_TEST_SUITE_P(Sources, LongRun,
                         ::testing::Values(TSource::tsFolder, TSource::tsArchive,
                                           TSource::tsSchedule),
                         [](const ::testing::TestParamInfo<TSource>& param) {
                             // Without names of their own the cases would be numbered 0, 1 and 2.
                             // GoogleTest allows only letters, digits and underscores here.
                             return param.param == TSource::tsFolder    ? "Folder"
                                    : param.param == TSource::tsArchive ? "Archive"
                                                                        : "Schedule";
                         });

} // namespace
} // namespace fetchback
