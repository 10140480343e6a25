// End to end: whole-folder, security-copy, zip-folder and schedule restores with
// fetchback-restore dir and sched, and their previews against what the runs restore.
#include "DirTestSupport.h"
#include "ScriptedHost.h"
#include "foundation/FileUtils.h"
#include "programs/fetchback/core/RestoreRun.h"
#include "programs/fetchback/core/SecurityCopies.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fetchback {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder with the backup and the target as paths inside it. Dir
// has to be declared before Src and Dst, as both are built from it. The fixture creates neither
// folder, so a test makes what it needs.
class RestoreDirDriver : public ::testing::Test {
protected:
    sltest::TempDir Dir;
    const std::string Src = Dir / "backup";
    const std::string Dst = Dir / "restored";

    sltest::TRunResult Restore(const std::string& form, std::vector<std::string> args) {
        return RunDriver(Dir, form, args);
    }

    // The files a preview lists, as paths relative to the target.
    static std::set<std::string> PreviewFiles(const std::string& output) {
        std::vector<std::string> lines;
        size_t start = 0;
        // Splits at line feeds only; text after the last one is dropped, so a preview line counts
        // only when it is ended.
        for (size_t nl; (nl = output.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(output.substr(start, nl - start));
        return PreviewFileSet(lines);
    }

    // The preview of the arguments lists exactly what the run then restores.
    std::set<std::string> PreviewThenRun(const std::string& form,
                                         const std::vector<std::string>& args, int exitCode = 0) {
        // The preview comes first, while the target is still as the run will find it. The result
        // is compared with every regular file below Dst, so files left there by an earlier run
        // would make the comparison fail; tests that call this twice remove Dst in between.
        // exitCode applies to the real run alone, since the preview has to end with 0.
        std::vector<std::string> previewArgs = args;
        previewArgs.push_back("--preview");
        const auto preview = Restore(form, previewArgs);
        EXPECT_EQ(preview.ExitCode, 0) << preview.Output;
        std::vector<std::string> runArgs = args;
        runArgs.push_back("--yes");
        const auto run = Restore(form, runArgs);
        EXPECT_EQ(run.ExitCode, exitCode) << run.Output;
        const std::set<std::string> restored = FilesBelow(Dst);
        EXPECT_EQ(PreviewFiles(preview.Output), restored) << preview.Output;
        return restored;
    }
};

// The stem is the fixed text before the first placeholder: "v%n%-#" ends at "%" and gives "v", and
// "old" has no placeholder and stays whole. Removing a suffix also takes the dot before it and all
// digits of the number, ignores case and keeps the real extension. A mask gets "*" in place of "#"
// and "*." in front, unless it is a mask already.
TEST(SecurityCopies, SuffixRules) {
    EXPECT_EQ(SuffixStem("bak-#"), "bak-");
    EXPECT_EQ(SuffixStem("v%n%-#"), "v");
    EXPECT_EQ(SuffixStem("old"), "old");
    EXPECT_EQ(RemoveBakSuffix("report.bak-3.pdf", "bak-#"), "report.pdf");
    EXPECT_EQ(RemoveBakSuffix("report.BAK-12", "bak-#"), "report");
    EXPECT_EQ(RemoveBakSuffix("report.pdf", "bak-#"), "report.pdf");
    EXPECT_EQ(CopyMaskText("bak-#"), "*.bak-*");
    EXPECT_EQ(CopyMaskText("*.old"), "*.old");
}

TEST_F(RestoreDirDriver, SecurityCopiesByMode) {
    // Three versions of one file around the chosen day. For 10 May the copy of 12 May is too late,
    // and of the other two the one written at 23:30 on the day itself is newer than the one of 9
    // May, so report.bak-1.pdf is restored as report.pdf.
    MakeFile(Src + "/report.pdf", "version of 9 May", "2024-05-09 12:00");
    MakeFile(Src + "/report.bak-1.pdf", "version of 10 May", "2024-05-10 23:30");
    MakeFile(Src + "/report.bak-2.pdf", "version of 12 May", "2024-05-12 08:00");
    MakeFile(Src + "/notes.txt", "notes", "2024-05-01 08:00");

    // The newest version written up to the end of the chosen day, under the plain name.
    auto files = PreviewThenRun(
        "dir", {"--source", Src, "--target", Dst, "--bak", "date", "--bak-date", "2024-05-10"});
    EXPECT_EQ(files, (std::set<std::string>{"notes.txt", "report.pdf"}));
    EXPECT_EQ(sltest::ReadFile(Dst + "/report.pdf"), "version of 10 May");

    // Exclude: the copies stay out.
    fs::remove_all(Dst);
    files = PreviewThenRun("dir", {"--source", Src, "--target", Dst, "--bak", "exclude"});
    EXPECT_EQ(files, (std::set<std::string>{"notes.txt", "report.pdf"}));
    EXPECT_EQ(sltest::ReadFile(Dst + "/report.pdf"), "version of 9 May");

    // Ignore: copies are files like any other.
    fs::remove_all(Dst);
    files = PreviewThenRun("dir", {"--source", Src, "--target", Dst});
    // All four files come over under their own names: the notes, the report and its two numbered
    // copies.
    EXPECT_EQ(files.size(), 4u);

    // A suffix without "#" is itself the mask.
    fs::remove_all(Dst);
    MakeFile(Src + "/data.old", "old data", "2024-05-01 08:00");
    files = PreviewThenRun(
        "dir", {"--source", Src, "--target", Dst, "--bak", "exclude", "--bak-suffix", "*.old"});
    EXPECT_EQ(files.count("data.old"), 0u);
    // The given suffix replaces the default one, so the numbered copies are no longer recognised
    // as copies and are restored like plain files.
    EXPECT_EQ(files.count("report.bak-1.pdf"), 1u);
}

TEST_F(RestoreDirDriver, WholeFolderWithSubfoldersFilterAndEmptyFolders) {
    MakeFile(Src + "/a.txt", "a", "2024-01-01 10:00");
    // Three cases in one tree: a packed file that passes the filter once its .gz is gone, a folder
    // whose only file fails the filter, and a folder with nothing in it.
    Shell("mkdir -p '" + Src + "/sub/deep' '" + Src + "/empty' && printf 'b\\n' | gzip > '" + Src +
          "/sub/b.txt.gz' && printf 'c' > '" + Src + "/sub/deep/c.doc'");
    ASSERT_EQ(mkdir(Dst.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((Dst + "/mine").c_str(), 0700), 0); // the user's own empty folder
    // The filter sees the restored name: b.txt.gz passes "*.txt".
    const auto files = PreviewThenRun("dir", {"--source", Src, "--target", Dst, "--subdirs",
                                              "--unpack", "gz", "--filter", "*.txt"});
    EXPECT_EQ(files, (std::set<std::string>{"a.txt", "sub/b.txt"}));
    EXPECT_EQ(sltest::ReadFile(Dst + "/sub/b.txt"), "b\n");
    // Folders this run made and left empty go; the user's stay.
    EXPECT_FALSE(fs::exists(Dst + "/empty"));
    // Its only file, c.doc, does not pass "*.txt", so the folder would be left empty and must not
    // remain.
    EXPECT_FALSE(fs::exists(Dst + "/sub/deep"));
    EXPECT_TRUE(fs::is_directory(Dst + "/mine"));

    // With empty folders kept, they come over too.
    fs::remove_all(Dst);
    // Run without the preview comparison, because FilesBelow collects regular files only and an
    // empty folder would not show up there.
    Restore("dir", {"--source", Src, "--target", Dst, "--subdirs", "--empty-dirs", "--yes"});
    EXPECT_TRUE(fs::is_directory(Dst + "/empty"));
}

// Restoring into the source could make the run meet its own output. The refusal has to come before
// the target folder is made, and it also covers a target equal to the source, even without
// --subdirs. The last check shows that the source still holds just its one file.
TEST_F(RestoreDirDriver, ATargetInsideTheSourceIsRefused) {
    MakeFile(Src + "/a.txt", "a", "2024-01-01 10:00");
    const auto r =
        Restore("dir", {"--source", Src, "--target", Src + "/restore", "--subdirs", "--yes"});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_FALSE(fs::exists(Src + "/restore"));
    EXPECT_EQ(Restore("dir", {"--source", Src, "--target", Src, "--yes"}).ExitCode, 1);
    EXPECT_EQ(FilesBelow(Src), std::set<std::string>{"a.txt"});
}

TEST_F(RestoreDirDriver, ZipFolders) {
    const std::string work = Dir / "work";
    MakeFile(work + "/top/one.txt", "one", "2024-02-01 10:00");
    MakeFile(work + "/top/inner/two.txt", "two", "2024-02-01 10:00");
    // A file without content must still arrive as a file of size 0 and be listed by the preview.
    MakeFile(work + "/top/inner/empty.txt", "", "2024-02-01 10:00");
    MakeFile(work + "/top2/other.txt", "not in top", "2024-02-01 10:00");
    ASSERT_EQ(mkdir(Src.c_str(), 0700), 0);
    // Zipping from inside the work folder stores names such as "top/one.txt". The source path
    // below then goes on past the archive's name to pick the folder in it, and the restored paths
    // keep "top/" in front.
    Shell("cd '" + work + "' && zip -q -r '" + Src + "/set.zip' top top2");
    const auto files = PreviewThenRun("dir", {"--source", Src + "/set.zip/top", "--target", Dst});
    // "top2" is not below "top": prefixes are whole folders.
    EXPECT_EQ(files,
              (std::set<std::string>{"top/inner/empty.txt", "top/inner/two.txt", "top/one.txt"}));
    EXPECT_TRUE(fs::is_regular_file(Dst + "/top/inner/empty.txt"));
    EXPECT_EQ(fs::file_size(Dst + "/top/inner/empty.txt"), 0u);
    EXPECT_EQ(sltest::ReadFile(Dst + "/top/inner/two.txt"), "two");
}

TEST_F(RestoreDirDriver, HostileZipEntriesStayInsideTheTarget) {
    ASSERT_EQ(mkdir(Src.c_str(), 0700), 0);
    const std::string outside = Dir / "outside-abs.txt";
    // Four entries: one climbs out with "..", one has an absolute path, one goes down into "a" and
    // then up twice, which ends one level above the target, and one is ordinary. Only the last may
    // be written.
    Shell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
          "z.writestr('../evil.txt','x'); z.writestr(sys.argv[2],'x'); "
          "z.writestr('a/../../b.txt','x'); z.writestr('good.txt','fine'); z.close()\" '" +
          Src + "/hostile.zip' '" + outside + "'");
    const auto r = Restore("dir", {"--source", Src + "/hostile.zip", "--target", Dst, "--yes"});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_EQ(FilesBelow(Dst), std::set<std::string>{"good.txt"});
    // The target is a direct child of Dir, so a name that climbs one level out of it would land
    // here.
    EXPECT_FALSE(fs::exists(Dir / "evil.txt"));
    EXPECT_FALSE(fs::exists(Dir / "b.txt"));
    EXPECT_FALSE(fs::exists(outside));
    const std::string log = sltest::ReadFile(Dir / "cfg/Stowline6/Fetchback.log");
    // Each refused entry counts as an error but does not end the run: four entries, three refused,
    // one restored, and exit code 1.
    EXPECT_NE(log.find("1 of 4 files restored (3 errors)"), std::string::npos) << log;

    // An archive that cannot be read is an error and the run ends in order.
    sltest::WriteFile(Src + "/broken.zip", "not a zip at all");
    const auto broken = Restore("dir", {"--source", Src + "/broken.zip", "--target", Dst, "--yes"});
    EXPECT_EQ(broken.ExitCode, 1) << broken.Output;
    // The earlier run logged "(3 errors)", which does not contain this text, so a match can only
    // come from the run on the broken archive.
    EXPECT_NE(sltest::ReadFile(Dir / "cfg/Stowline6/Fetchback.log").find("(1 error)"),
              std::string::npos);
}

TEST_F(RestoreDirDriver, ScheduleTakesTheNewestVersionBeforeTheDate) {
    // The chosen day counts to its end: the version of 23:59 on 5 March is taken, the one written
    // a minute later, at midnight, is not. A file found only in an older backup folder is restored
    // as well, and the BD folder's name does not become part of the target path.
    MakeFile(Src + "/BD01/docs/a.txt", "BD01", "2024-03-01 10:00");
    MakeFile(Src + "/BD02/docs/a.txt", "BD02", "2024-03-05 23:59");
    MakeFile(Src + "/BD03/docs/a.txt", "BD03", "2024-03-06 00:00");
    MakeFile(Src + "/BD01/only-old.txt", "old", "2024-03-01 10:00");
    const auto files =
        PreviewThenRun("sched", {"--source", Src, "--target", Dst, "--date", "2024-03-05"});
    EXPECT_EQ(files, (std::set<std::string>{"docs/a.txt", "only-old.txt"}));
    EXPECT_EQ(sltest::ReadFile(Dst + "/docs/a.txt"), "BD02");
}

TEST_F(RestoreDirDriver, ScheduleReadsOnlyTheNamedDrive) {
    for (const char* bd : {"BD01", "BD02"}) {
        MakeFile(Src + "/" + bd + "/DrvE/docs/a.txt", std::string("E ") + bd, "2024-03-01 10:00");
        MakeFile(Src + "/" + bd + "/DrvC/docs/c.txt", std::string("C ") + bd, "2024-03-01 10:00");
    }
    // Both versions were made with the same time. Moving the one in BD02 a day ahead makes it
    // clearly the newest, so the expected content does not hang on how a tie is settled.
    Shell("touch -d '2024-03-02 10:00' '" + Src + "/BD02/DrvE/docs/a.txt'");
    const auto files = PreviewThenRun(
        "sched", {"--source", Src, "--target", Dst, "--date", "2024-03-05", "--drive-id", "DrvE"});
    EXPECT_EQ(files, std::set<std::string>{"docs/a.txt"});
    EXPECT_EQ(sltest::ReadFile(Dst + "/docs/a.txt"), "E BD02");
}

// Names that differ only in case are two files. If they were treated as one, the newer a.txt would
// displace A.txt and a single file would be restored.
TEST_F(RestoreDirDriver, ScheduleKeysAreCaseSensitive) {
    MakeFile(Src + "/BD01/A.txt", "upper", "2024-03-01 10:00");
    MakeFile(Src + "/BD02/a.txt", "lower", "2024-03-02 10:00");
    const auto files =
        PreviewThenRun("sched", {"--source", Src, "--target", Dst, "--date", "2024-03-05"});
    EXPECT_EQ(files, (std::set<std::string>{"A.txt", "a.txt"}));
}

// Ctrl+C or SIGTERM stops a long run of the driver: the files written are whole, the log
// ends with the summary of what was done, and the exit code says "stopped".
TEST_F(RestoreDirDriver, ASignalStopsALongRun) {
    constexpr int kFiles = 300;
    fs::create_directories(Src);
    for (int i = 0; i < kFiles; ++i)
        sltest::WriteFile(Src + "/file" + std::to_string(1000 + i),
                          "content of file " + std::to_string(i));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // A small pipe that the test stops reading: the driver cannot log, and so cannot
    // restore, more than a few dozen files past the point where the signal is sent.
    fcntl(out[0], F_SETPIPE_SZ, 4096);
    const std::vector<std::string> env{"XDG_CONFIG_HOME=" + Dir / "cfg",
                                       "STOWLINE_REGISTRY_DIR=" + Dir / "reg", "LANGUAGE=en"};
    // Built before the fork: the child only switches descriptors and execs.
    const sltest::TChildVectors vectors(
        {BIN_DIR "/fetchback-restore", "dir", "--source", Src, "--target", Dst, "--yes"}, env);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The driver's output goes into the pipe the test reads, and its error output is
        // discarded.
        dup2(out[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(out[0]);
        execve(vectors.Argv()[0], vectors.Argv(), vectors.Envp());
        // Reached only when execve fails; _exit leaves without running the test program's exit
        // handlers a second time in the child.
        _exit(127);
    }
    // The parent has to give up its write end, or the reading loop below would never see the end
    // of the output.
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    ASSERT_NE(lines, nullptr);
    char* line = nullptr;
    size_t size = 0;
    int started = 0;
    // Waits for the third file to be announced, so that the signal arrives in the middle of the
    // run with at least two files already finished.
    while (started < 3 && getline(&line, &size, lines) > 0)
        if (std::string(line).find("Restore: ") != std::string::npos)
            ++started;
    kill(pid, SIGTERM);
    // Reads the rest until the driver closes its end. The driver may be blocked on the full pipe,
    // and waiting for its exit without emptying the pipe could leave both processes waiting for
    // each other.
    while (getline(&line, &size, lines) > 0) {
    }
    free(line);
    fclose(lines);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The driver has to end by itself: a process killed by the signal would fail here, and could
    // not have written its summary.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);

    const std::set<std::string> restored = FilesBelow(Dst);
    EXPECT_GE(restored.size(), 2u);
    EXPECT_LT(restored.size(), size_t(kFiles));
    for (const std::string& name : restored)
        EXPECT_EQ(sltest::ReadFile(Dst + "/" + name), sltest::ReadFile(Src + "/" + name)) << name;
    // The last line: "Restore stopped by user: <restored> of <started> files restored
    // (No errors)".
    std::string log = sltest::ReadFile(Dir / "cfg/Stowline6/Fetchback.log");
    ASSERT_FALSE(log.empty());
    // Takes off the final line feed, so that the search for the last one finds the start of the
    // last line and not its end.
    log.pop_back();
    const std::string last = log.substr(log.rfind('\n') + 1);
    // The count in the log must equal the files found in the target. The number after "of" is left
    // open, as it depends on when the signal arrived. Searching backwards from position 0 can
    // match only at the start, which makes this a prefix test.
    EXPECT_EQ(last.rfind("Restore stopped by user: " + std::to_string(restored.size()) + " of ", 0),
              0u)
        << last;
    EXPECT_TRUE(last.ends_with(" files restored (No errors)")) << last;
}

// The scan stops and pauses through the host.
TEST(RestoreScheduleScan, StopAndPause) {
    sltest::TempDir dir;
    for (int i = 0; i < 30; ++i)
        MakeFile(dir / ("backup/BD01/f" + std::to_string(i) + ".txt"), "x", "2024-03-01 10:00");
    TRestoreOptions options;
    options.Source = dir / "backup";
    options.Target = dir / "out";
    // Later than the time of all 30 files, so the date rules none of them out.
    options.RestoreDate = 45500; // 2024-07-28

    TScriptedHost stopping;
    // The stop is raised at the tenth pump, while the scan is still going on. Nothing may have
    // been written by then, not even the target folder.
    stopping.OnPump = [](TScriptedHost& host, int pumps) {
        if (pumps == 10)
            host.StopFlag = true;
    };
    TRestoreRun stopped(stopping, "");
    const TRunSummary s = stopped.RestoreSchedule(options);
    EXPECT_TRUE(s.Stopped);
    EXPECT_EQ(s.Restored, 0);
    EXPECT_FALSE(fs::exists(dir / "out"));

    TScriptedHost pausing;
    // Pauses at the fifth pump and lifts the pause at the fortieth. A paused run must therefore
    // keep pumping the host, or the count would never reach 40 and the run would not go on.
    pausing.OnPump = [](TScriptedHost& host, int pumps) {
        if (pumps == 5)
            host.PauseFlag = true;
        if (pumps == 40)
            host.PauseFlag = false;
    };
    TRestoreRun paused(pausing, "");
    const TRunSummary p = paused.RestoreSchedule(options);
    EXPECT_FALSE(p.Stopped);
    // A pause loses nothing: all 30 files are restored and the run does not count as stopped.
    EXPECT_EQ(p.Restored, 30);
    EXPECT_GE(pausing.Pumps, 40);
}

} // namespace
} // namespace fetchback
