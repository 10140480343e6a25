// Gadgetsave's command line, its task folder and the log of an unattended run.
#include "programs/gadgetsave/core/DeviceCmdLine.h"
#include "DeviceTestSupport.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/WinShell.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace gadgetsave {
namespace {

using Texts = std::vector<std::string>;

// Each case feeds an argument list and the task folder to ParseCommandLine and compares three
// flags and the resolved task path. The parse depends on the process's current folder and on which
// files exist, so the tree is built and the folder changed first.
TEST(DeviceCmdLine, OptionsAndTask) {
    sltest::TempDir dir;
    const std::string jobs = dir / "jobs";
    const std::string here = dir / "here";
    // A task path as a shell user types it: below the current folder; a name that is not
    // there but in the task folder is the saved task of that name.
    sltest::MakeTree(dir.Path(), {{"here/tasks/plain.gsj", ""},
                                  {"here/both.gsj", ""},
                                  {"jobs/both.gsj", ""},
                                  {"jobs/phone.gsj", ""},
                                  {"jobs/sub/my task.gsj", ""}});
    // Declared after dir and so destroyed before it: the process has left the temporary folder by
    // the time dir goes, even when a check fails. The current folder is process-wide, and later
    // tests would otherwise start in the wrong one.
    struct TBackHome {
        std::filesystem::path Old = std::filesystem::current_path();
        ~TBackHome() { std::filesystem::current_path(Old); }
    } backHome;
    std::filesystem::current_path(here);
    // The expected results follow the arguments in the order dark, close, force, task path. An
    // empty Task means that no argument was taken as a task.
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
        {{"tasks/plain.gsj", "/f"}, false, false, true, here + "/tasks/plain.gsj"},
        {{"./tasks/../tasks/plain"}, false, false, false, here + "/tasks/plain.gsj"},
        {{"both"}, false, false, false, here + "/both.gsj"},
        {{"phone"}, false, false, false, jobs + "/phone.gsj"},
        {{"sub/my task.", "/f"}, false, false, true, jobs + "/sub/my task.gsj"},
        {{"missing"}, false, false, false, here + "/missing.gsj"},
        {{"phone.GSJ"}, false, false, false, here + "/phone.GSJ"},
        {{"/abs/t.gsj", "phone"}, false, false, false, jobs + "/phone.gsj"},
        {{"/abs/t"}, false, false, false, "/abs/t.gsj"},
    };
    // Worked example: "both" exists in both folders and the current one wins, while "phone" is
    // found only under jobs. "missing" is in neither and resolves below the current folder.
    // "sub/my task." gains "gsj" after its own dot, not a second dot. Of two tasks the last
    // counts, and "/abs/t" is a path although it starts with a slash like an option.
    for (const auto& c : cases) {
        const TDeviceCmdLine cmd = ParseCommandLine(c.Args, jobs);
        const std::string name = ::testing::PrintToString(c.Args);
        EXPECT_EQ(cmd.UseDarkMode, c.Dark) << name;
        EXPECT_EQ(cmd.CloseProg, c.Close) << name;
        EXPECT_EQ(cmd.ForceTask, c.Force) << name;
        EXPECT_EQ(cmd.TaskName, c.Task) << name;
    }
}

// Three states in turn: no settings file, a JobDir that does not exist, and one that does. Only
// the last replaces the default, which is returned although docs was never created.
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
    // The file starts with the UTF-8 byte order mark and holds nothing of the first save; valid
    // non-ASCII text passes unescaped.
    EXPECT_EQ(sltest::ReadFile(log), "\xEF\xBB\xBFGadgetsave\n  Fotos → Ü\n");
    // The log is the folder's only entry, so saving leaves no helper file behind.
    EXPECT_EQ(sltest::FolderEntries(dir.Path()), Texts{"gs-my phone.log"});
    // A name from a device that is no UTF-8, or holds control characters, is escaped.
    SaveUnattendedLog(log, {"    + Copied: caf\xE9.txt", "    + Copied: a\x1B[2Jb\rc.txt"});
    EXPECT_EQ(sltest::ReadFile(log),
              "\xEF\xBB\xBF    + Copied: caf\\xE9.txt\n    + Copied: a\\x1B[2Jb\\x0Dc.txt\n");
}

// The task's shortcut as the suite writes every shortcut: on the desktop and in the menu,
// starting the task with "/f" in the task folder, made when it is missing.
TEST(DeviceCmdLine, ShortcutGivesTheTaskPathBack) {
    sltest::TempDir dir;
    // Both guards point the XDG folders into the temporary one, so that the shortcuts do not land
    // on the desktop or in the menu of whoever runs the test.
    sltest::EnvGuard config("XDG_CONFIG_HOME", dir / "config");
    sltest::EnvGuard data("XDG_DATA_HOME", dir / "data");
    std::filesystem::create_directories(dir / "config");
    // The division binds tighter than the plus, so the closing quote and newline are part of the
    // joined path text and end up in the right place.
    sltest::WriteFile(dir / "config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + dir / "Desktop\"\n");
    const std::string jobs = dir / "not yet/jobs";
    // The second name carries a quote, a dollar and a percent sign, which are special in a desktop
    // entry's command line and must survive writing and reading back.
    for (const std::string& task : {dir / "my phone.gsj", dir / "a \"quoted\" $HOME %d.gsj"}) {
        SCOPED_TRACE(task);
        const sl::TDesktopShortcut shortcut = TaskShortcut("/usr/bin/gadgetsave", task, jobs, "");
        EXPECT_EQ(shortcut.Name,
                  "Sl-Gadsv-" + sl::DelExt(std::filesystem::path(task).filename().string()));
        sl::WriteDesktopShortcut(shortcut);
        const std::string link = sl::DesktopShortcutFile(shortcut.Name);
        EXPECT_EQ(link.rfind(dir / "Desktop/Sl-Gadsv-", 0), 0u) << link;
        EXPECT_TRUE(std::filesystem::exists(sl::MenuShortcutFile(shortcut.Name)));
        EXPECT_TRUE(std::filesystem::is_directory(jobs));
        sl::TShortcut read;
        ASSERT_EQ(sl::ReadShortcutEx(link, read), 0) << sltest::ReadFile(link);
        EXPECT_EQ(read.Target, "/usr/bin/gadgetsave");
        // Splitting must give exactly two arguments, so the spaces in the task path may not break
        // it apart.
        EXPECT_EQ(sl::SplitCommandLine(read.Arguments), (Texts{task, "/f"}));
        EXPECT_EQ(read.WorkingDir, jobs);
        EXPECT_EQ(read.Description.rfind("Device backup: ", 0), 0u);
    }
    EXPECT_EQ(TaskShortcutName("/jobs/Phone.gsj"), "Sl-Gadsv-Phone");
}

} // namespace
} // namespace gadgetsave
