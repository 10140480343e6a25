// The built program started as the desktop shortcut and a scheduler start it, with no
// display: "gadgetsave <task> /force /close" over a device folder with two storages, a
// folder four levels deep and non-ASCII names. The copies are checked by zipinfo, unzip
// and gzip, the run's log as a person opens it; a second run copies nothing; a missing
// device ends the program at once with its exit code. The shortcut of an awkward task
// path is checked by desktop-file-validate.
#include "DeviceTestSupport.h"

#include "foundation/WinShell.h"
#include "platform/StringUtils.h"
#include "programs/gadgetsave/core/DeviceCmdLine.h"
#include "programs/gadgetsave/core/DeviceTask.h"
#include "transfer/TextFilter.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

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
    // The question a person would have been asked is answered No, and said.
    EXPECT_NE(run.Output.find("Portable device \"Fixture Phone\" is not ready!"), std::string::npos)
        << run.Output;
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
    const std::string task = dir / "my \"best\" $HOME 100% task.gsj";
    sltest::WriteFile(task, "");
    const std::string link = TaskShortcutName(dir.Path(), task);
    EXPECT_EQ(fs::path(link).filename().string(), "Sl-Gadsv-my \"best\" $HOME 100% task.desktop");
    ASSERT_EQ(MakeTaskShortcut(link, "/opt/stow line/gadgetsave", task, dir.Path(),
                               std::string(BIN_DIR) + "/gadgetsave.png"),
              0);
    const sltest::TRunResult check = sltest::Run({"desktop-file-validate", link});
    EXPECT_EQ(check.ExitCode, 0) << check.Output;
    EXPECT_EQ(check.Output, "") << check.Output;
    sl::TShortcut shortcut;
    ASSERT_EQ(sl::ReadShortcutEx(link, shortcut), 0);
    EXPECT_EQ(shortcut.Target, "/opt/stow line/gadgetsave");
    EXPECT_EQ(sl::SplitCommandLine(shortcut.Arguments), (Texts{task, "/f"}));
    EXPECT_EQ(shortcut.WorkingDir, dir.Path());
    EXPECT_EQ(shortcut.Description, "Device backup: my \"best\" $HOME 100% task");
}

} // namespace
} // namespace gadgetsave
