// The built program started as the desktop shortcut and a scheduler start it, with no
// display: "gadgetsave <task> /force /close" over a device folder with two storages, a
// folder four levels deep and non-ASCII names. The copies are checked by zipinfo, unzip
// and gzip, the run's log as a person opens it; a second run copies nothing; a missing
// device ends the program at once with its exit code. The shortcut of an awkward task
// path is checked by desktop-file-validate.
#include "DeviceTestSupport.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/WinShell.h"
#include "platform/StringUtils.h"
#include "programs/gadgetsave/core/DeviceCmdLine.h"
#include "programs/gadgetsave/core/DeviceTask.h"
#include "transfer/TextFilter.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace gadgetsave {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

const std::string Program = std::string(BIN_DIR) + "/gadgetsave";

size_t Count(const std::string& text, std::string_view part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class UnattendedProgram : public ::testing::Test {
protected:
    sltest::TempDir Dir;
    const std::string Device = Dir / "Phone";
    const std::string Out = Dir / "out";
    const std::string Config = Dir / "config";
    const std::string TaskFile = Dir / "t.gsj";
    // No display: the program draws offscreen and nobody is asked.
    sltest::EnvGuard NoDisplay{"DISPLAY", nullptr};
    sltest::EnvGuard NoWayland{"WAYLAND_DISPLAY", nullptr};
    // The files of the device, by their paths below the device folder.
    const std::vector<std::pair<std::string, std::string>> Files = {
        {"Internal/DCIM/Camera/IMG_0001.jpg", sltest::RandomBytes(5000, 1)},
        {"Internal/DCIM/Camera/Bild.JPG", sltest::RandomBytes(3000, 2)},
        {"Internal/a/b/c/d/tief.txt", std::string(4000, 't')},
        {"Internal/notes.txt", std::string(300000, 'n')}, // larger than a copy on the spot
        {"Karte/Müsik/Ölbild.jpg", sltest::RandomBytes(2500, 3)},
        {"Karte/Müsik/Lied für dich.txt", "la la la\n"},
    };

    void SetUp() override {
        auto entries = Files;
        entries.push_back({"device.info", "Name=Fixture Phone\nManufacturer=Acme\n"});
        entries.push_back({"Karte/leer/", ""});
        sltest::MakeTree(Device, entries);
        fs::create_directories(Config);
        fs::create_directories(Dir / "home");
    }

    void WriteTask(bool asZip) const {
        TDeviceTask task;
        task.DeviceName = "Fixture Phone";
        task.Destination = Out + "/%device%";
        task.Settings.Compress = true;
        task.Settings.CompressAsZip = asZip;
        task.Dirs = {"Internal", "Karte"};
        SaveTaskFile(TaskFile, task, sl::TTextFilter(true, true), "1.0");
    }

    sltest::TRunResult RunProgram(const std::string& devices) const {
        return sltest::Run({Program, TaskFile, "/force", "/close"},
                           {"STOWLINE_DEVICES=" + devices, "XDG_CONFIG_HOME=" + Config,
                            "HOME=" + (Dir / "home"), "XDG_RUNTIME_DIR=" + (Dir / "run"),
                            "STOWLINE_REGISTRY_DIR=" + (Dir / "registry")});
    }

    std::string LogText() const { return sltest::ReadFile(Config + "/Stowline6/gs-t.log"); }

    // The copy of a device file: below the destination, the device's name, the storage
    // and the folders.
    std::string Copy(const std::string& path) const { return Out + "/Fixture Phone/" + path; }

    static std::string ZipInfo(const std::string& zip) {
        const sltest::TRunResult info = sltest::Run({"zipinfo", zip});
        EXPECT_EQ(info.ExitCode, 0) << info.Output;
        return info.Output;
    }
};

TEST_F(UnattendedProgram, ZipRunPacksEveryFileStoresListedTypesAndLogsTheRun) {
    WriteTask(true);
    const sltest::TRunResult first = RunProgram(Device);
    ASSERT_EQ(first.ExitCode, 0) << first.Output << LogText();
    // Nothing on standard error but what the run says: no toolkit noise.
    EXPECT_EQ(first.Output, "");
    for (const auto& [path, data] : Files) {
        SCOPED_TRACE(path);
        const std::string zip = Copy(path) + ".zip";
        ASSERT_TRUE(fs::exists(zip));
        const std::string info = ZipInfo(zip);
        const std::string name = fs::path(path).filename().string();
        EXPECT_NE(info.find(name), std::string::npos) << info;
        // Listed types in any case are stored, the others deflated.
        const bool listed = path.ends_with(".jpg") || path.ends_with(".JPG");
        EXPECT_NE(info.find(listed ? " stor " : " def"), std::string::npos) << info;
        const sltest::TRunResult content = sltest::Run({"unzip", "-p", zip});
        EXPECT_EQ(content.ExitCode, 0);
        EXPECT_EQ(content.Output, data);
    }
    EXPECT_TRUE(fs::is_directory(Copy("Karte/leer")));
    // The log: UTF-8 with its signature, the frame of the run, each file once.
    const std::string log = LogText();
    ASSERT_TRUE(log.starts_with("\xEF\xBB\xBF")) << log;
    // The first line names the program as Fetchback's log does: its platform and version.
    const std::string bits = sizeof(void*) == 8 ? " - 64-bit" : " - 32-bit";
    const std::string title = log.substr(3, log.find('\n') - 3);
    EXPECT_TRUE(title.starts_with("Gadgetsave" + bits + " (Version ") && title.ends_with(")"))
        << title;
    EXPECT_EQ(std::count(title.begin(), title.end(), '.'), 3) << title;
    EXPECT_NE(log.find("\n==> Start: "), std::string::npos) << log;
    EXPECT_NE(log.find(" - Backup task: t.gsj\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\n==> Backup finished: "), std::string::npos) << log;
    EXPECT_EQ(Count(log, "+ Copied: "), Files.size()) << log;
    EXPECT_EQ(Count(log, "  *** "), 0u) << log;
    EXPECT_NE(log.find("Subdirectory: Internal\\a\\b\\c\\d\n"), std::string::npos) << log;
    EXPECT_NE(log.find("+ Copied: Lied für dich.txt"), std::string::npos) << log;

    // The second run finds everything there: nothing copied, and its log replaces the first.
    const fs::file_time_type before = fs::last_write_time(Copy("Internal/notes.txt") + ".zip");
    const sltest::TRunResult second = RunProgram(Device);
    ASSERT_EQ(second.ExitCode, 0) << second.Output;
    const std::string again = LogText();
    EXPECT_EQ(Count(again, "+ Copied: "), 0u) << again;
    EXPECT_EQ(Count(again, "- Skipped: "), Files.size()) << again;
    EXPECT_EQ(Count(again, "==> Start: "), 1u) << again;
    EXPECT_EQ(fs::last_write_time(Copy("Internal/notes.txt") + ".zip"), before);
}

TEST_F(UnattendedProgram, GzipRunPacksOnlyUnlistedTypes) {
    WriteTask(false);
    const sltest::TRunResult run = RunProgram(Device);
    ASSERT_EQ(run.ExitCode, 0) << run.Output << LogText();
    for (const auto& [path, data] : Files) {
        SCOPED_TRACE(path);
        const bool listed = path.ends_with(".jpg") || path.ends_with(".JPG");
        if (listed) {
            // A listed type is copied as it is, under its own name.
            EXPECT_EQ(sltest::ReadFile(Copy(path)), data);
            EXPECT_FALSE(fs::exists(Copy(path) + ".gz"));
            continue;
        }
        const std::string gz = Copy(path) + ".gz";
        EXPECT_EQ(sltest::Run({"gzip", "-t", gz}).ExitCode, 0);
        const sltest::TRunResult content = sltest::Run({"gzip", "-dc", gz});
        EXPECT_EQ(content.ExitCode, 0);
        EXPECT_EQ(content.Output, data);
    }
}

TEST_F(UnattendedProgram, MissingDeviceEndsTheRunWithCodeTwo) {
    WriteTask(true);
    const sltest::TRunResult run = RunProgram(Dir / "not-connected");
    EXPECT_EQ(run.ExitCode, 2) << run.Output;
    // The question a person would have been asked is answered No, and said, each of its
    // lines as a line.
    EXPECT_NE(run.Output.find("Portable device \"Fixture Phone\" is not ready!\nPlease connect it "
                              "to the computer and activate the device!\nContinue?\n"),
              std::string::npos)
        << run.Output;
    EXPECT_EQ(run.Output.find("\\x0D"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find("propagateSizeHints"), std::string::npos) << run.Output;
    EXPECT_FALSE(fs::exists(Out));
    const std::string log = LogText();
    EXPECT_NE(log.find("No portable device found"), std::string::npos) << log;
    EXPECT_NE(log.find("  *** Portable device \"Fixture Phone\" is not ready"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("==> Start: "), std::string::npos) << log;
}

TEST_F(UnattendedProgram, MissingTaskFileEndsTheRunWithCodeTwo) {
    const sltest::TRunResult run = RunProgram(Device);
    EXPECT_EQ(run.ExitCode, 2) << run.Output;
    EXPECT_FALSE(fs::exists(Out));
}

// A task file is read on its own: one that leaves out the filter, the packing, the
// overwrite rule and the time slot copies every file plain, whatever the task run before
// it (whose settings the program keeps as the window's) had.
TEST_F(UnattendedProgram, ATaskTakesNothingFromTheTaskBefore) {
    TDeviceTask narrow;
    narrow.DeviceName = "Fixture Phone";
    narrow.Destination = Dir / "narrow";
    narrow.Settings.Compress = true;
    narrow.Settings.CompressAsZip = true;
    narrow.Settings.Overwrite = owNone;
    narrow.Settings.TimeSlot.Mode = TTimeMode::tmOlder;
    narrow.Settings.TimeSlot.Dat2 = sl::EncodeDate(2001, 1, 1);
    narrow.Dirs = {"Internal"};
    sl::TTextFilter onlyJpg(true, true);
    onlyJpg.SetMode(sl::TFilterMode::fmInclude);
    onlyJpg.SetFilter("*.jpg");
    SaveTaskFile(TaskFile, narrow, onlyJpg, "1.0");
    ASSERT_EQ(RunProgram(Device).ExitCode, 0) << LogText();

    sltest::WriteFile(TaskFile, "[Config]\nDeviceName=Fixture Phone\nDestination=" + Out +
                                    "\nDirCount=2\n[Directories]\nDir00=Internal\nDir01=Karte\n");
    const sltest::TRunResult plain = RunProgram(Device);
    EXPECT_EQ(plain.ExitCode, 0) << plain.Output << LogText();
    for (const auto& [path, data] : Files) {
        SCOPED_TRACE(path);
        EXPECT_EQ(sltest::ReadFile(Out + "/" + path), data);
    }
    EXPECT_EQ(Count(LogText(), "+ Copied: "), Files.size()) << LogText();
}

// A stored mask list that does not compile would take every file: the run says so and
// ends with errors, as it does for a regular expression.
TEST_F(UnattendedProgram, AFilterThatDoesNotCompileIsAnErrorOfTheRun) {
    for (const bool regular : {false, true}) {
        SCOPED_TRACE(regular);
        TDeviceTask task;
        task.DeviceName = "Fixture Phone";
        task.Destination = Out;
        task.Dirs = {"Karte"};
        SaveTaskFile(TaskFile, task, sl::TTextFilter(true, true), "1.0");
        {
            sl::TUnicodeIniFile ini(TaskFile, sl::TUnicodeIniFile::ForWrite);
            ini.WriteBool("FileFilter", "Regular", regular);
            ini.WriteInteger("FileFilter", "FilterMode", 1);
            ini.WriteString("FileFilter", "Filter", regular ? "(*.jpg" : "[a*.jpg");
            ini.Save();
        }
        const sltest::TRunResult run = RunProgram(Device);
        EXPECT_EQ(run.ExitCode, 1) << run.Output << LogText();
        const std::string log = LogText();
        EXPECT_NE(log.find(regular ? "  *** File filter \"(*.jpg\": Illegal regular expression!"
                                   : "  *** File filter \"[a*.jpg\": Illegal mask!"),
                  std::string::npos)
            << log;
        EXPECT_EQ(Count(log, "+ Copied: ") + Count(log, "- Skipped: "), 2u) << log;
    }
}

// A stop signal (a logout, a time limit or "slsched stop" send SIGTERM; Ctrl+C SIGINT; a
// closed terminal SIGHUP) is a Stop: the run ends within the file it copies, leaves no
// part of it, writes "Stopped" into this run's log in place of the last run's, and ends
// with 2.
TEST_F(UnattendedProgram, AStopSignalStopsTheRunAndSaysSoInItsLog) {
    // Mostly a hole: far longer to pack than any test waits.
    const std::string huge = Device + "/Internal/huge.bin";
    sltest::WriteFile(huge, "");
    fs::resize_file(huge, uintmax_t(1) << 40);
    WriteTask(false);
    const std::string previous = "\xEF\xBB\xBF==> Start: earlier\n  20000 files copied\n"
                                 "==> Backup finished: earlier\n";
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        fs::remove_all(Out);
        fs::create_directories(Config + "/Stowline6");
        sltest::WriteFile(Config + "/Stowline6/gs-t.log", previous);
        const std::string output = Dir / "output";
        const sltest::TChildVectors child(
            {Program, TaskFile, "/force", "/close"},
            {"STOWLINE_DEVICES=" + Device, "XDG_CONFIG_HOME=" + Config, "HOME=" + (Dir / "home"),
             "XDG_RUNTIME_DIR=" + (Dir / "run"), "STOWLINE_REGISTRY_DIR=" + (Dir / "registry")});
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(out, 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(out, 1);
            dup2(out, 2);
            execve(child.Argv()[0], child.Argv(), child.Envp());
            _exit(127);
        }
        close(out);
        // The run is under way once the subfolders of the storage are copied: the large
        // file is copied after them.
        const std::string started = Copy("Internal/a/b/c/d/tief.txt") + ".gz";
        int status = 0;
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!fs::exists(started) && std::chrono::steady_clock::now() < deadline &&
               !(ended = waitpid(pid, &status, WNOHANG) == pid))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_FALSE(ended) << sltest::ReadFile(output);
        ASSERT_TRUE(fs::exists(started)) << sltest::ReadFile(output);
        kill(pid, sig);
        const auto endDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!(ended = waitpid(pid, &status, WNOHANG) == pid) &&
               std::chrono::steady_clock::now() < endDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "gadgetsave did not end after the signal";
        }
        ASSERT_TRUE(WIFEXITED(status)) << status << sltest::ReadFile(output);
        EXPECT_EQ(WEXITSTATUS(status), 2) << sltest::ReadFile(output);
        const std::string log = LogText();
        EXPECT_NE(log.find(" - Backup task: t.gsj\n"), std::string::npos) << log;
        EXPECT_NE(log.find("\n  *** Stopped\n"), std::string::npos) << log;
        // The copy that the stop broke off is no error of its own.
        EXPECT_EQ(log.find("  *** \n"), std::string::npos) << log;
        EXPECT_EQ(log.find("20000 files copied"), std::string::npos) << log;
        for (const std::string& name : sltest::FolderEntries(Copy("Internal")))
            EXPECT_FALSE(name.starts_with("huge")) << name;
    }
}

// A relative task path names a file below the current folder, as in any shell; a bare
// name that is not there is the task of that name in the task folder, which is
// ~/Stowline where no user folders are configured.
TEST_F(UnattendedProgram, RelativeTaskPathsAreBelowTheCurrentFolder) {
    WriteTask(false);
    fs::create_directories(Dir / "tasks");
    fs::create_directories(Dir / "home/Stowline");
    fs::copy_file(TaskFile, Dir / "tasks/plain.gsj");
    fs::copy_file(TaskFile, Dir / "home/Stowline/saved.gsj");
    struct Case {
        const char* Task;
        const char* Log;
    } cases[] = {{"tasks/plain.gsj", "gs-plain.log"}, {"saved", "gs-saved.log"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Task);
        fs::remove_all(Out);
        const sltest::TRunResult run = sltest::Run(
            {Program, c.Task, "/force", "/close"},
            {"STOWLINE_DEVICES=" + Device, "XDG_CONFIG_HOME=" + Config, "HOME=" + (Dir / "home"),
             "XDG_RUNTIME_DIR=" + (Dir / "run"), "STOWLINE_REGISTRY_DIR=" + (Dir / "registry")},
            Dir.Path());
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_EQ(sltest::Run({"gzip", "-t", Copy("Internal/notes.txt") + ".gz"}).ExitCode, 0);
        EXPECT_TRUE(fs::exists(Config + "/Stowline6/" + c.Log));
    }
}

// Without a display that answers and without "/force", nobody could ever close the
// window: the program says so and ends (bounded by timeout, which would end it with 124).
TEST_F(UnattendedProgram, WithoutADisplayOnlyAForcedTaskRuns) {
    WriteTask(false);
    struct Case {
        const char* Name;
        std::string Display;
        std::vector<std::string> Arguments;
    } cases[] = {
        {"no display, a task", "", {TaskFile}},
        {"no display, nothing", "", {}},
        {"a display that does not answer", "DISPLAY=:97", {TaskFile, "/close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> argv{"timeout", "120", Program};
        argv.insert(argv.end(), c.Arguments.begin(), c.Arguments.end());
        std::vector<std::string> env{"STOWLINE_DEVICES=" + Device, "XDG_CONFIG_HOME=" + Config,
                                     "HOME=" + (Dir / "home"), "XDG_RUNTIME_DIR=" + (Dir / "run"),
                                     "STOWLINE_REGISTRY_DIR=" + (Dir / "registry")};
        if (!c.Display.empty())
            env.push_back(c.Display);
        const sltest::TRunResult run = sltest::Run(argv, env);
        EXPECT_EQ(run.ExitCode, 2) << run.Output;
        EXPECT_NE(run.Output.find("/force"), std::string::npos) << run.Output;
        EXPECT_FALSE(fs::exists(Out));
    }
}

// A task path with a blank, a quote, "$" and "%" survives the desktop entry: the desktop's
// own validator accepts it, and reading it back gives the path and "/f".
TEST(TaskShortcut, AwkwardTaskPathIsAValidDesktopEntryAndReadsBack) {
    sltest::TempDir dir;
    sltest::EnvGuard config("XDG_CONFIG_HOME", dir / "config");
    sltest::EnvGuard data("XDG_DATA_HOME", dir / "data");
    fs::create_directories(dir / "config");
    sltest::WriteFile(dir / "config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + dir / "Desktop\"\n");
    const std::string task = dir / "my \"best\" $HOME 100% task.gsj";
    sltest::WriteFile(task, "");
    const sl::TDesktopShortcut shortcut = TaskShortcut(
        "/opt/stow line/gadgetsave", task, dir.Path(), std::string(BIN_DIR) + "/gadgetsave.png");
    sl::WriteDesktopShortcut(shortcut);
    const std::string link = sl::DesktopShortcutFile(shortcut.Name);
    EXPECT_EQ(fs::path(link).filename().string(), "Sl-Gadsv-my \"best\" $HOME 100% task.desktop");
    for (const std::string& file : {link, sl::MenuShortcutFile(shortcut.Name)}) {
        const sltest::TRunResult check = sltest::Run({"desktop-file-validate", file});
        EXPECT_EQ(check.ExitCode, 0) << check.Output;
        EXPECT_EQ(check.Output, "") << check.Output;
    }
    sl::TShortcut read;
    ASSERT_EQ(sl::ReadShortcutEx(link, read), 0);
    EXPECT_EQ(read.Target, "/opt/stow line/gadgetsave");
    EXPECT_EQ(sl::SplitCommandLine(read.Arguments), (Texts{task, "/f"}));
    EXPECT_EQ(read.WorkingDir, dir.Path());
    EXPECT_EQ(read.Description, "Device backup: my \"best\" $HOME 100% task");
}

} // namespace
} // namespace gadgetsave
