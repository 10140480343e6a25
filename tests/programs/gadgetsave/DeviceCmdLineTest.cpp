// Gadgetsave's command line, its task folder and the log of an unattended run.
#include "programs/gadgetsave/core/DeviceCmdLine.h"
#include "foundation/StringUtils.h"
#include "foundation/WinShell.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace gadgetsave {
namespace {

using Texts = std::vector<std::string>;

TEST(DeviceCmdLine, OptionsAndTask) {
    sltest::TempDir dir;
    const std::string jobs = dir.Path();
    struct Case {
        Texts Args;
        bool Dark, Close, Force;
        std::string Task;
    } cases[] = {
        {{}, false, false, false, ""},
        {{"/force", "/close"}, false, true, true, ""},
        {{"-f", "/c", "/d"}, true, true, true, ""},
        {{"/FORCE", "-Clo"}, false, true, true, ""},
        {{"/forced", "/x"}, false, false, false, ""}, // longer than the name, unknown
        {{"phone"}, false, false, false, jobs + "/phone.gsj"},
        {{"phone.GSJ"}, false, false, false, jobs + "/phone.GSJ"},
        {{"sub/my task.", "/f"}, false, false, true, jobs + "/sub/my task.gsj"},
        {{"/abs/t.gsj", "second"}, false, false, false, jobs + "/second.gsj"},
        {{"/abs/t"}, false, false, false, "/abs/t.gsj"},
    };
    for (const auto& c : cases) {
        const TDeviceCmdLine cmd = ParseCommandLine(c.Args, jobs);
        const std::string name = ::testing::PrintToString(c.Args);
        EXPECT_EQ(cmd.UseDarkMode, c.Dark) << name;
        EXPECT_EQ(cmd.CloseProg, c.Close) << name;
        EXPECT_EQ(cmd.ForceTask, c.Force) << name;
        EXPECT_EQ(cmd.TaskName, c.Task) << name;
    }
}

TEST(DeviceCmdLine, JobDir) {
    sltest::TempDir dir;
    const std::string settings = dir / "settings";
    const std::string docs = dir / "docs";
    std::filesystem::create_directories(settings);
    EXPECT_EQ(FindJobDir(settings, docs), docs + "/Stowline");
    sltest::WriteFile(settings + "/Stowline.ini", "[Config]\nJobDir=" + dir.Path() + "/gone\n");
    EXPECT_EQ(FindJobDir(settings, docs), docs + "/Stowline");
    std::filesystem::create_directories(dir / "tasks");
    sltest::WriteFile(settings + "/Stowline.ini", "[Config]\nJobDir=" + dir.Path() + "/tasks\n");
    EXPECT_EQ(FindJobDir(settings, docs), dir.Path() + "/tasks");
}

TEST(DeviceCmdLine, UnattendedLogIsReplaced) {
    sltest::TempDir dir;
    const std::string log = UnattendedLogName(dir.Path(), "/jobs/my phone.gsj");
    EXPECT_EQ(log, dir.Path() + "/gs-my phone.log");
    SaveUnattendedLog(log, {"first run", "==> Start: x"});
    SaveUnattendedLog(log, {"Gadgetsave", "  Fotos → Ü"});
    EXPECT_EQ(sltest::ReadFile(log), "\xEF\xBB\xBFGadgetsave\n  Fotos → Ü\n");
    EXPECT_EQ(sltest::FolderEntries(dir.Path()), Texts{"gs-my phone.log"});
    // A name from a device that is no UTF-8, or holds control characters, is escaped.
    SaveUnattendedLog(log, {"    + Copied: caf\xE9.txt", "    + Copied: a\x1B[2Jb\rc.txt"});
    EXPECT_EQ(sltest::ReadFile(log),
              "\xEF\xBB\xBF    + Copied: caf\\xE9.txt\n    + Copied: a\\x1B[2Jb\\x0Dc.txt\n");
}

TEST(DeviceCmdLine, ShortcutGivesTheTaskPathBack) {
    sltest::TempDir dir;
    for (const std::string& task : {dir / "my phone.gsj", dir / "a \"quoted\" $HOME %d.gsj"}) {
        const std::string link = TaskShortcutName(dir.Path(), task);
        EXPECT_EQ(link.rfind(dir / "Sl-Gadsv-", 0), 0u) << link;
        EXPECT_TRUE(link.ends_with(".desktop")) << link;
        ASSERT_EQ(MakeTaskShortcut(link, "/usr/bin/gadgetsave", task, dir.Path(), ""), 0);
        sl::TShortcut shortcut;
        ASSERT_EQ(sl::ReadShortcutEx(link, shortcut), 0) << sltest::ReadFile(link);
        EXPECT_EQ(shortcut.Target, "/usr/bin/gadgetsave");
        EXPECT_EQ(sl::SplitCommandLine(shortcut.Arguments), (Texts{task, "/f"}));
        EXPECT_EQ(shortcut.WorkingDir, dir.Path());
        EXPECT_EQ(shortcut.Description.rfind("Device backup: ", 0), 0u);
    }
    EXPECT_EQ(TaskShortcutName("/home/u/Desktop", "/jobs/Phone.gsj"),
              "/home/u/Desktop/Sl-Gadsv-Phone.desktop");
}

} // namespace
} // namespace gadgetsave
