// Sentrel as a user meets it on a real X server (Xvfb): with trayer as the tray, a start
// with /hide /force shows only its icon; a left click opens the status window, a right
// click the menu, whose "Quit monitoring" ends the program with its settings written.
// Without a tray the same start keeps the window on the screen, and a second start with
// /force hands over to it and ends at once, and the first makes a pass.
#include "WindowSupport.h"

#include "foundation/IniFileUtils.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sentrelwintest {
namespace {

bool OnPath(const std::string& program) {
    return sltest::Run({"sh", "-c", "command -v " + program}).ExitCode == 0;
}

// Whether the process watches the folder: an inotify descriptor of it, as the kernel lists
// it, has a watch on the folder's inode.
bool Watches(pid_t pid, const std::string& folder) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0)
        return false;
    char inode[40];
    std::snprintf(inode, sizeof inode, " ino:%lx ", static_cast<unsigned long>(st.st_ino));
    const std::string fdinfo = "/proc/" + std::to_string(pid) + "/fdinfo";
    for (const std::string& fd : sltest::FolderEntries(fdinfo)) {
        std::string text;
        try {
            text = sltest::ReadFile(fdinfo + "/" + fd);
        } catch (...) {
            continue; // closed meanwhile
        }
        for (size_t at = 0; (at = text.find("inotify wd:", at)) != std::string::npos; ++at)
            if (text.substr(at, text.find('\n', at) - at).find(inode) != std::string::npos)
                return true;
    }
    return false;
}

// A child process with its own environment; ended (SIGTERM, then SIGKILL) when dropped.
class TChild {
public:
    TChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
           const std::string& output, int extraFd = -1) {
        // Built before the fork: the child only switches descriptors and execs.
        std::vector<char*> args, envp;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        FPid = fork();
        if (FPid == 0) {
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(out, 1);
            dup2(out, 2);
            if (extraFd >= 0 && extraFd != 3)
                dup2(extraFd, 3);
            execvpe(args[0], args.data(), envp.data());
            _exit(127);
        }
    }
    ~TChild() {
        if (FPid > 0 && !FDone) {
            kill(FPid, SIGTERM);
            if (!Wait(10))
                kill(FPid, SIGKILL);
            Wait(10);
        }
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    // Waits at most `seconds` for the end; true when it ended (ExitCode then holds).
    bool Wait(int seconds) {
        for (int i = 0; i < seconds * 20 && !FDone; ++i) {
            int status = 0;
            if (waitpid(FPid, &status, WNOHANG) == FPid) {
                FDone = true;
                ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        return FDone;
    }
    void Signal(int sig) const { kill(FPid, sig); }
    pid_t Pid() const { return FPid; }
    int ExitCode = -1;

private:
    pid_t FPid = -1;
    bool FDone = false;
};

class SentrelXvfbTest : public ::testing::Test {
protected:
    sltest::TempDir Dir;
    const std::string Home = Dir / "home";
    const std::string Run = Dir / "run";
    const std::string Src = Dir / "src";
    const std::string Dst = Dir / "dst";
    const std::string Log = Dir / "out.log";
    const std::string Ini = Home + "/.config/Stowline6/Sentrel.ini";
    std::string Display;
    std::unique_ptr<TChild> Xvfb;
    std::unique_ptr<TChild> Trayer;

    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "trayer"})
            if (!OnPath(tool))
                GTEST_SKIP() << tool << " is not installed";
        for (const std::string& d :
             {Home, Home + "/.config", Home + "/.config/Stowline6", Run, Src, Dst})
            ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
        sentreltest::WriteTaskFile(Dir / "task.buj", Dst, {Src});
        sltest::WriteFile(Ini, "[Config]\nCount=1\n[Monitor00]\nBackupTask=" + Dir / "task.buj" +
                                   "\nDirectory=" + Src + "\n");
        // Xvfb chooses a free display and writes its number to the descriptor.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        Xvfb = std::make_unique<TChild>(
            std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24",
                                     "-nolisten", "tcp"},
            std::vector<std::string>{"PATH=" + std::string(std::getenv("PATH"))}, Log, fds[1]);
        close(fds[1]);
        char number[16] = {};
        const ssize_t n = read(fds[0], number, sizeof number - 1);
        close(fds[0]);
        ASSERT_GT(n, 0) << sltest::ReadFile(Log);
        Display = ":" + std::to_string(std::atoi(number));
    }

    std::vector<std::string> Env() const {
        return {"PATH=" + std::string(std::getenv("PATH")),
                "HOME=" + Home,
                "XDG_CONFIG_HOME=" + Home + "/.config",
                "XDG_RUNTIME_DIR=" + Run,
                "DISPLAY=" + Display,
                "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/sentrel-test-bus",
                "LANG=C.UTF-8"};
    }
    void StartTray() {
        Trayer = std::make_unique<TChild>(
            std::vector<std::string>{"trayer", "--edge", "bottom", "--align", "right",
                                     "--widthtype", "request", "--height", "24"},
            Env(), Log);
    }
    std::unique_ptr<TChild> Sentrel(std::vector<std::string> args) const {
        args.insert(args.begin(), std::string(BIN_DIR) + "/sentrel");
        return std::make_unique<TChild>(args, Env(), Log);
    }
    // xdotool's answer, one line a word.
    std::vector<std::string> XDo(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"env", "DISPLAY=" + Display, "xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        const sltest::TRunResult r = sltest::Run(argv);
        std::vector<std::string> words;
        std::string word;
        for (const char c : r.Output + "\n") {
            if (c == '\n') {
                if (!word.empty())
                    words.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        return words;
    }
    std::vector<std::string> Visible(const std::string& name) const {
        return XDo({"search", "--onlyvisible", "--name", name});
    }
    // The tray icon: a small window of ours inside the tray.
    std::string TrayIcon() const {
        for (const std::string& id : XDo({"search", "--classname", "sentrel"})) {
            for (const std::string& line : XDo({"getwindowgeometry", id}))
                if (line.find("Geometry: 22x22") != std::string::npos ||
                    line.find("Geometry: 24x24") != std::string::npos)
                    return id;
        }
        return {};
    }
    static bool Until(const std::function<bool()>& done) {
        for (int i = 0; i < 600; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return done();
    }
};

TEST_F(SentrelXvfbTest, IntoTheTrayClicksAndQuitFromItsMenu) {
    StartTray();
    auto sentrel = Sentrel({"/hide", "/force"});
    std::string icon;
    ASSERT_TRUE(Until([&] { return !(icon = TrayIcon()).empty(); })) << sltest::ReadFile(Log);
    EXPECT_TRUE(Visible("File change monitoring").empty());
    // A left click: the status window; a second one keeps that one window.
    XDo({"mousemove", "--window", icon, "11", "11", "click", "1"});
    ASSERT_TRUE(Until([&] { return Visible("^Sentrel \\(Version").size() == 1; }));
    XDo({"mousemove", "--window", icon, "11", "11", "click", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Visible("^Sentrel \\(Version").size(), 1u);
    EXPECT_TRUE(Visible("File change monitoring").empty());
    // A right click: the menu, where Up from the bottom reaches "Quit monitoring".
    // (Windows that come and go by themselves, such as the balloon, are told apart by
    // being there before the click.)
    const std::vector<std::string> before =
        XDo({"search", "--onlyvisible", "--classname", "sentrel"});
    XDo({"mousemove", "--window", icon, "11", "11", "click", "3"});
    ASSERT_TRUE(Until([&] {
        for (const std::string& id : XDo({"search", "--onlyvisible", "--classname", "sentrel"}))
            if (std::find(before.begin(), before.end(), id) == before.end())
                return true;
        return false;
    }));
    XDo({"key", "Up", "Up", "Return"});
    ASSERT_TRUE(sentrel->Wait(60)) << sltest::ReadFile(Log);
    EXPECT_EQ(sentrel->ExitCode, 0);
    const sl::TMemIniFile ini(Ini);
    EXPECT_EQ(ini.ReadString("Monitor00", "BackupTask", ""), Dir / "task.buj");
    EXPECT_EQ(ini.ReadString("Global", "Program", ""), "Sentrel");
}

TEST_F(SentrelXvfbTest, WithoutATrayTheWindowStaysAndASecondStartHandsOver) {
    auto first = Sentrel({"/hide", "/force"});
    ASSERT_TRUE(Until([&] { return !Visible("File change monitoring").empty(); }))
        << sltest::ReadFile(Log);
    EXPECT_TRUE(Until([&] {
        return access((Home + "/.config/Stowline6/Sentrel.run/force").c_str(), F_OK) == 0;
    }));
    // A change (once the watcher watches the folder), then a second start with /force: it
    // ends at once and the first copies.
    ASSERT_TRUE(Until([&] { return Watches(first->Pid(), Src); }));
    sltest::WriteFile(Src + "/report.txt", "monday");
    auto second = Sentrel({"/force"});
    ASSERT_TRUE(second->Wait(30));
    EXPECT_EQ(second->ExitCode, 0);
    EXPECT_TRUE(Until([&] { return sl::FileExists(Dst + Src + "/report.txt"); }))
        << sltest::ReadFile(Log);
    // SIGTERM writes the settings and ends it.
    first->Signal(SIGTERM);
    ASSERT_TRUE(first->Wait(60));
    EXPECT_EQ(first->ExitCode, 0);
    EXPECT_TRUE(sl::TMemIniFile(Ini).ReadBool("Config", "SysTray", false));
}

} // namespace
} // namespace sentrelwintest
