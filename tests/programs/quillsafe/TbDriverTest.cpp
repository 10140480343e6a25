// Quillsafe's profile list, restore and move through its driver quillsafe-run, on a
// profile tree made here, with the stand-in main program.
#include "TbTestSupport.h"

#include "foundation/IniFileUtils.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using tbtest::TTbSetup;
namespace fs = std::filesystem;

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The backup of the profile as the main program lays it out: the folder mirrored below
// the drive folder, and the record of the profile's folder.
struct TBackedUp : TTbSetup {
    // The base is constructed before this initializer runs, so Backup and Profile are already set.
    // The profile's full path is appended as it stands: a profile in /home/u/p is mirrored in
    // Backup/Drv/home/u/p.
    std::string Mirror = Backup + "/Drv" + Profile;
    // An empty recorded path writes no bu-profiles.ini at all, which is how tests get a backup
    // without a record. The name given in prefs matters more than its content, since the expected
    // UnCompress value follows the file's ending.
    TBackedUp(const std::string& recorded, const std::string& prefs = "prefs.js") {
        fs::create_directories(Mirror);
        sltest::WriteFile(Mirror + "/" + prefs, "x");
        if (!recorded.empty()) {
            sl::TUnicodeIniFile ini(Backup + "/bu-profiles.ini", sl::TUnicodeIniFile::ForWrite);
            ini.WriteString("default-release", "Path", recorded);
            ini.Save();
        }
    }
    sltest::TRunResult Restore(std::vector<std::string> args, std::vector<std::string> env = {}) {
        // The fixed part goes in front, so the subcommand stays the first argument and the test's
        // own options follow it.
        args.insert(args.begin(), {"restore", "--profile", "default-release", "--taskdir", Jobs});
        return Run("quillsafe-run", args, env);
    }
    std::string Rsj() const { return Jobs + "tb-default-release.rsj"; }
    // Opens the job file anew on each call, so it reflects the latest restore. The fallback text
    // keeps a missing key distinguishable from one with an empty value.
    std::string RestoreKey(const std::string& key) const {
        return sl::TMemIniFile(Rsj()).ReadString("Restore", key, "<none>");
    }
};

} // namespace

TEST(TbDriver, ProfilesAreListedWithTheDefaultMarked) {
    TTbSetup s;
    const std::string work = s.AddProfile("work", 4);
    const sltest::TRunResult r = s.Run("quillsafe-run", {"profiles"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    // The match covers both entries in one piece, so it also pins their order, the tab before the
    // folder, and the two blanks that stand where the default has its star.
    EXPECT_TRUE(Contains(r.Output, "Thunderbird: " + s.App +
                                       "\n"
                                       "* default-release\t" +
                                       s.Profile +
                                       "\n"
                                       "  work\t" +
                                       work + "\n"))
        << r.Output;
}

TEST(TbDriver, RestoreDecisionTable) {
    struct TCase {
        const char* What;
        std::string Recorded; // "" no record; "same" the profile's folder
        bool MirrorThere;
        std::vector<std::string> Args;
        int Exit;
        std::vector<std::string> Questions; // in order
        std::string Source;                 // "" the mirror
        // The value expected in the job file: 0 for a plain prefs.js, 1 for prefs.js.gze. -9 marks
        // the cases in which the main program must not start, so there is no job to compare.
        int UnCompress;
    };
    // Lives outside the loop because the table holds paths into it and the cases share it; the
    // driver only reads from these folders.
    sltest::TempDir other;
    fs::create_directories(other / "manual");
    sltest::WriteFile(other / "manual/prefs.js.gze", "x");
    fs::create_directories(other / "nodata");
    const TCase cases[] = {
        {"recorded path equal", "same", true, {"--yes"}, 0, {}, "", 0},
        {"recorded path equal, choice cancelled", "same", true, {}, 2, {}, "", -9},
        {"recorded path different",
         "/home/elsewhere/x",
         true,
         {"--yes"},
         0,
         {"Thunderbird configuration was changed since last backup!"},
         "",
         0},
        {"recorded path different, no",
         "/home/elsewhere/x",
         true,
         {},
         2,
         {"Thunderbird configuration was changed since last backup!"},
         "",
         -9},
        {"no bu-profiles.ini",
         "",
         true,
         {"--yes", "--source", other / "manual"},
         0,
         {"Could not find backup information for selected profile!"},
         other / "manual",
         1},
        {"mirror missing",
         "same",
         false,
         {"--yes", "--source", other / "manual"},
         0,
         {"Could not find backup directory"},
         other / "manual",
         1},
        {"mirror missing, browser cancelled",
         "same",
         false,
         {"--yes"},
         2,
         {"Could not find backup directory"},
         "",
         -9},
        {"chosen folder without data",
         "",
         true,
         {"--yes", "--source", other / "nodata"},
         2,
         {"Could not find backup information", "No Thunderbird data found in"},
         "",
         -9},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // The profile's folder is not known until the setup exists, so "same" cannot be passed to
        // the constructor. Such a case starts without a record and gets it written just below.
        TBackedUp s(c.Recorded == "same" ? std::string() : c.Recorded);
        if (c.Recorded == "same") {
            sl::TUnicodeIniFile ini(s.Backup + "/bu-profiles.ini", sl::TUnicodeIniFile::ForWrite);
            ini.WriteString("default-release", "Path", s.Profile);
            ini.Save();
        }
        // Takes away the mirrored data but leaves bu-profiles.ini beside it, so the record is
        // still found and only the data are missing.
        if (!c.MirrorThere)
            fs::remove_all(s.Backup + "/Drv");
        const sltest::TRunResult r = s.Restore(c.Args);
        EXPECT_EQ(r.ExitCode, c.Exit) << r.Output;
        size_t pos = 0;
        for (const std::string& question : c.Questions) {
            // Searching on from the previous hit enforces the order of the questions. After a miss
            // the position stays where it was, so the remaining questions are still checked.
            const size_t found = r.Output.find(question, pos);
            EXPECT_NE(found, std::string::npos) << question << "\n" << r.Output;
            pos = found == std::string::npos ? pos : found;
        }
        if (c.Questions.empty()) { // only the restore choice
            EXPECT_FALSE(Contains(r.Output, "Question")) << r.Output;
            EXPECT_FALSE(Contains(r.Output, "Error")) << r.Output;
        }
        if (c.UnCompress == -9) {
            EXPECT_FALSE(s.MainProgramRan()) << r.Output;
            continue;
        }
        // A failed ASSERT leaves the whole test, not just this case, because the checks below
        // would read arguments and a job that were never written.
        ASSERT_TRUE(s.MainProgramRan()) << r.Output;
        EXPECT_EQ(s.Arguments(),
                  (std::vector<std::string>{s.Rsj(), "/hide", "/prompt:wait", "/restore"}));
        EXPECT_EQ(s.RestoreKey("Source"), c.Source.empty() ? s.Mirror : c.Source);
        EXPECT_EQ(s.RestoreKey("DestDir"), s.Profile);
        // Clearing the destination is the default; --keep turns this into 0, as the next test
        // shows.
        EXPECT_EQ(s.RestoreKey("ClearDest"), "1");
        EXPECT_EQ(s.RestoreKey("UnCompress"), std::to_string(c.UnCompress));
        EXPECT_EQ(s.RestoreKey("DriveId"), "Drv?");
    }
}

TEST(TbDriver, RestoreOfAMovedProfileTakesTheRecordedFolder) {
    // The backup was made before the profile moved: its data lie under the old folder.
    const std::string old = "/home/u/.thunderbird/Profiles/old";
    // The constructor also mirrors the current folder with a plain prefs.js, so two candidates
    // exist. The old folder's copy ends in .zip, so an UnCompress of 3 instead of 0 confirms which
    // one was taken.
    TBackedUp s(old);
    fs::create_directories(s.Backup + "/Drv" + old);
    sltest::WriteFile(s.Backup + "/Drv" + old + "/prefs.js.zip", "x");
    const sltest::TRunResult r = s.Restore({"--yes", "--keep"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(s.RestoreKey("Source"), s.Backup + "/Drv" + old);
    EXPECT_EQ(s.RestoreKey("UnCompress"), "3");
    EXPECT_EQ(s.RestoreKey("ClearDest"), "0");
}

TEST(TbDriver, RunningClientKeepsTheMainProgramFromStarting) {
    TBackedUp s(std::string{});
    // A copy of sleep under this name gives a harmless process whose image and first argument both
    // read thunderbird.
    fs::copy_file("/bin/sleep", s.Dir / "thunderbird");
    const pid_t client = ::fork();
    // The child ends by itself after 30 seconds even if the test never reaches its kill. Should
    // the exec fail, _exit leaves at once without running the test program's own cleanup a second
    // time.
    if (client == 0) {
        ::execl((s.Dir / "thunderbird").c_str(), "thunderbird", "30", nullptr);
        ::_exit(127);
    }
    sltest::TRunResult yes, no;
    // The client is seen once its image is in place.
    for (int i = 0; i < 50; ++i) {
        // The fork returns before the child has changed its image, so the restore is repeated up
        // to 50 times with 20 ms between, about one second of waiting plus the runs themselves.
        yes = s.Restore({"--yes", "--source", s.Mirror});
        if (Contains(yes.Output, "Please close"))
            break;
        ::usleep(20000);
    }
    // Keeping the destination's files must not get round the running client either; the check of
    // MainProgramRan below comes after both kinds of run.
    no = s.Restore({"--yes", "--source", s.Mirror, "--keep"});
    ::kill(client, SIGKILL);
    ::waitpid(client, nullptr, 0);
    EXPECT_EQ(yes.ExitCode, 1) << yes.Output;
    EXPECT_TRUE(Contains(yes.Output, "Thunderbird is still running - restore aborted!"))
        << yes.Output;
    EXPECT_FALSE(s.MainProgramRan());
    // Once it has ended, the same restore runs.
    const sltest::TRunResult after = s.Restore({"--yes", "--source", s.Mirror});
    EXPECT_EQ(after.ExitCode, 0) << after.Output;
    EXPECT_TRUE(s.MainProgramRan());
}

TEST(TbDriver, RestoreIntoAnotherFolderRepointsOnlyAfterSuccess) {
    // The failing run comes with a setup of its own, so the successful one starts from an
    // untouched profiles.ini.
    for (const int code : {5, 0}) {
        SCOPED_TRACE(code);
        TBackedUp s(std::string{});
        const std::string before = sltest::ReadFile(s.App + "profiles.ini");
        const std::string target = s.Dir / "restored";
        fs::create_directories(target);
        const sltest::TRunResult r = s.Restore({"--yes", "--source", s.Mirror, "--target", target},
                                               {"STANDIN_EXIT=" + std::to_string(code)});
        ASSERT_TRUE(s.MainProgramRan()) << r.Output;
        EXPECT_EQ(s.RestoreKey("DestDir"), target);
        if (code != 0) {
            // The main program's own code is not passed on: its 5 comes out as 1.
            EXPECT_EQ(r.ExitCode, 1) << r.Output;
            EXPECT_EQ(sltest::ReadFile(s.App + "profiles.ini"), before);
            continue;
        }
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        const sltest::TRunResult list = s.Run("quillsafe-run", {"profiles"});
        EXPECT_TRUE(Contains(list.Output, "* default-release\t" + target + "\n")) << list.Output;
        // The target is an absolute path, hence IsRelative=0. Matching the three lines together
        // shows that the profile also keeps its default mark.
        EXPECT_TRUE(Contains(sltest::ReadFile(s.App + "profiles.ini"),
                             "IsRelative=0\r\nPath=" + target + "\r\nDefault=1\r\n"));
    }
    // A target that is not empty asks; No (no --yes) cancels.
    TBackedUp s(std::string{});
    {
        // With a matching record and an existing mirror, the question about the target is the one
        // left to stop this restore.
        sl::TUnicodeIniFile ini(s.Backup + "/bu-profiles.ini", sl::TUnicodeIniFile::ForWrite);
        ini.WriteString("default-release", "Path", s.Profile);
        ini.Save();
    }
    fs::create_directories(s.Dir / "full");
    sltest::WriteFile(s.Dir / "full/file", "x");
    const sltest::TRunResult r = s.Restore({"--source", s.Mirror, "--target", s.Dir / "full"});
    EXPECT_EQ(r.ExitCode, 2) << r.Output;
    EXPECT_TRUE(Contains(r.Output, "is not empty!")) << r.Output;
    EXPECT_FALSE(s.MainProgramRan());
}

TEST(TbDriver, MoveRepointsTheProfileAndRefusesFoldersInUse) {
    TTbSetup s;
    // An empty folder leaves out --to, which the driver treats as a cancelled browser; leaving out
    // --yes answers No.
    const auto move = [&s](const std::string& to, bool yes = true) {
        std::vector<std::string> args{"move", "--profile", "default-release", "--taskdir", s.Jobs};
        if (!to.empty())
            args.insert(args.end(), {"--to", to});
        if (yes)
            args.push_back("--yes");
        return s.Run("quillsafe-run", args);
    };
    fs::create_directories(s.Dir / "full");
    sltest::WriteFile(s.Dir / "full/keep", "x");
    struct TRefused {
        std::string To;
        std::string Message;
    };
    for (const TRefused& refused :
         {TRefused{s.Dir / "full", "is not empty!"},
          TRefused{s.Profile + "/inner", "lies inside the profile's folder!"},
          TRefused{s.Profile, "The source directory is the same as the destination directory"}}) {
        const sltest::TRunResult r = move(refused.To);
        // These are refusals, not questions, so --yes does not help and the code is 1 rather than
        // 2.
        EXPECT_EQ(r.ExitCode, 1) << r.Output;
        EXPECT_TRUE(Contains(r.Output, refused.Message)) << r.Output;
        EXPECT_TRUE(fs::exists(s.Profile + "/prefs.js"));
    }
    EXPECT_EQ(sltest::FolderEntries(s.Dir / "full"), std::vector<std::string>{"keep"});
    // No, or a cancelled browser: nothing happens, and the proposal folder made for the
    // question goes again.
    for (const auto& [to, yes] : {std::pair{s.Dir / "new", false}, {std::string(), true}}) {
        // The first pair names a folder but does not agree, the second agrees but names no folder;
        // either one is enough to cancel.
        const sltest::TRunResult r = move(to, yes);
        EXPECT_EQ(r.ExitCode, 2) << r.Output;
        EXPECT_FALSE(fs::exists(s.Home + "/Mail")) << r.Output;
        EXPECT_TRUE(fs::exists(s.Profile + "/prefs.js"));
    }

    // A proposal folder that was there before stays.
    fs::create_directories(s.Home + "/Mail");
    EXPECT_EQ(move("").ExitCode, 2);
    EXPECT_TRUE(fs::is_directory(s.Home + "/Mail"));
    // This removes only an empty folder, and it must go here so that the later check for a
    // leftover proposal folder means something.
    fs::remove(s.Home + "/Mail");

    // The blank in the name checks that the path survives whole, from the argument to
    // profiles.ini.
    const std::string to = s.Dir / "new mail";
    const sltest::TRunResult r = move(to);
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_TRUE(Contains(r.Output, "Mail data successfully moved to:")) << r.Output;
    EXPECT_EQ(sltest::ReadFile(to + "/prefs.js"), "user_pref(\"x\", 1);\n");
    EXPECT_TRUE(fs::is_directory(to + "/calendar-data"));
    EXPECT_TRUE(sltest::FolderEntries(s.Profile).empty()); // made again, empty
    EXPECT_FALSE(fs::exists(s.Home + "/Mail"));
    // The entire file is compared, so a lost section, a changed line ending or a reordered key
    // fails as well as a wrong path.
    EXPECT_EQ(sltest::ReadFile(s.App + "profiles.ini"),
              "[General]\r\nStartWithLastProfile=1\r\n\r\n[Profile0]\r\n"
              "Name=default-release\r\nIsRelative=0\r\nPath=" +
                  to + "\r\nDefault=1\r\n");
}
