// sentrel-watch on temporary trees with real inotify: packing and versions checked with
// gzip and zipinfo, folders moved in, a flood of new files, a kill in the middle of a pass,
// a volume that is not there, the force socket and the exit codes.
#include "SentrelTestSupport.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/IniFileUtils.h"
#include "programs/sentrel/core/ForceSocket.h"
#include "transfer/ExtFileUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sentreltest {
namespace {

using namespace std::chrono_literals;

// One running sentrel-watch with its standard input and output.
class TWatchProcess {
public:
    TWatchProcess(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        std::vector<std::string> argv{std::string(BIN_DIR) + "/sentrel-watch"};
        argv.insert(argv.end(), args.begin(), args.end());
        // Built before the fork: the child only switches descriptors and execs.
        const sltest::TChildVectors vectors(argv, env);
        FPid = ::fork();
        if (FPid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::execve(vectors.Argv()[0], vectors.Argv(), vectors.Envp());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        FIn = in[1];
        FOut = out[0];
    }
    ~TWatchProcess() {
        if (FPid > 0 && !FEnded) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        if (FIn >= 0)
            ::close(FIn);
        ::close(FOut);
    }
    void Send(const std::string& line) {
        const std::string data = line + "\n";
        ASSERT_EQ(::write(FIn, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }
    void CloseInput() {
        ::close(FIn);
        FIn = -1;
    }
    // Reads until a line holds the text; false when the time is up or the output ended.
    bool WaitFor(const std::string& text, std::chrono::seconds limit = 120s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (; FScan < FLines.size(); ++FScan)
                if (FLines[FScan].find(text) != std::string::npos) {
                    ++FScan;
                    return true;
                }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count())))
                return false;
        }
    }
    // Reads until count lines hold the text.
    bool WaitForCount(const std::string& text, int count, std::chrono::seconds limit = 120s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Count(text) < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count())))
                return false;
        }
        return true;
    }
    // The pending names as "list" prints them ("01: name"; "No files" for none).
    std::vector<std::string> List() {
        const int before = Count("# end of list");
        Send("list");
        std::vector<std::string> names;
        if (!WaitForCount("# end of list", before + 1))
            return names;
        size_t end = FLines.size();
        while (end > 0 && FLines[end - 1].find("# end of list") == std::string::npos)
            --end;
        for (size_t i = end - 1; i > 0 && FLines[i - 1].starts_with("# list: "); --i)
            names.insert(names.begin(), FLines[i - 1].substr(8));
        return names;
    }
    // Asks for the status once a second until a line holds the text; false when none
    // does after that many tries.
    bool WaitForStatus(const std::string& text, int tries) {
        for (int i = 0; i < tries; ++i) {
            Send("status");
            if (WaitFor(text, 1s))
                return true;
        }
        return false;
    }
    // Asks for the list until it is the one expected; false when it never is.
    bool WaitForList(const std::vector<std::string>& expected) {
        for (int tries = 0; tries < 600; ++tries) {
            if (List() == expected)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // Reads everything to the end and gives the exit code.
    int Wait() {
        while (ReadSome(120000)) {
        }
        int status = 0;
        ::waitpid(FPid, &status, 0);
        FEnded = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The most memory the running program has held since it started (the kernel's count
    // of its resident pages at their peak), in KiB; -1 when it cannot be read.
    long PeakMemoryKb() const {
        std::ifstream status("/proc/" + std::to_string(FPid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmHWM:"))
                return std::stol(line.substr(6));
        return -1;
    }
    void Kill() {
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
        FEnded = true;
    }
    void Signal(int sig) { ::kill(FPid, sig); }
    int Count(const std::string& text) const {
        int n = 0;
        for (const std::string& line : FLines)
            n += line.find(text) != std::string::npos;
        return n;
    }
    std::string Output() const {
        std::string all;
        for (const std::string& line : FLines)
            all += line + "\n";
        return all;
    }

private:
    bool ReadSome(int timeoutMs) {
        pollfd p{FOut, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buffer[65536];
        const ssize_t got = ::read(FOut, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        FPartial.append(buffer, static_cast<size_t>(got));
        size_t nl;
        while ((nl = FPartial.find('\n')) != std::string::npos) {
            FLines.push_back(FPartial.substr(0, nl));
            FPartial.erase(0, nl + 1);
        }
        return true;
    }

    pid_t FPid = -1;
    int FIn = -1;
    int FOut = -1;
    bool FEnded = false;
    std::string FPartial;
    std::vector<std::string> FLines;
    size_t FScan = 0;
};

class WatchDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        sl::ForceDirectoriesXL(Src);
        sl::ForceDirectoriesXL(Cfg);
        sl::ForceDirectoriesXL(Run);
        ::chmod(Run.c_str(), 0700);
    }
    std::vector<std::string> Env() const {
        return {"XDG_CONFIG_HOME=" + Cfg, "XDG_RUNTIME_DIR=" + Run,
                "STOWLINE_REGISTRY_DIR=" + (Tree / "registry")};
    }
    std::unique_ptr<TWatchProcess> Start(const std::vector<std::string>& args) {
        auto p = std::make_unique<TWatchProcess>(args, Env());
        EXPECT_TRUE(p->WaitFor("# watching")) << p->Output();
        return p;
    }
    void Shell(const std::string& script) {
        const auto r = sltest::Run({"sh", "-c", script}, {}, Tree.Path());
        ASSERT_EQ(r.ExitCode, 0) << script << "\n" << r.Output;
    }
    std::string Ini() const { return Cfg + "/Stowline6/Sentrel.ini"; }

    sltest::TempDir Tree;
    const std::string Src = Tree / "src";
    const std::string Dst = Tree / "dst";
    const std::string Cfg = Tree / "cfg";
    const std::string Run = Tree / "run";
    const std::string Task = Tree / "task.buj";
};

TEST_F(WatchDriverTest, GzipAndZipVersionsAsOtherToolsSeeThem) {
    for (const bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "zip" : "gzip");
        sltest::Run({"rm", "-rf", Dst, Cfg + "/Stowline6"});
        WriteTaskFile(Task, Dst, {Src},
                      {"Global/Compress=1",
                       std::string("Global/CompressAsZip=") + (zip ? "1" : "0"),
                       "Global/NoCompTypes=jpg,PNG"});
        auto p = Start({"--interval", "-1", "--task", Task, "--retain", "2"});
        for (int v = 1; v <= 3; ++v) {
            // A text that deflates well, so the zip entry is deflated, not stored.
            Shell("mkdir -p src/d && yes 'text " + std::to_string(v) +
                  "' | head -c 20000 > src/d/notes.txt && printf 'jpg %d' " + std::to_string(v) +
                  " > src/d/pic.jpg");
            // Both changes are in before the pass: the next status says so.
            p->WaitForStatus("# 2 files", 600);
            p->Send("pass");
            ASSERT_TRUE(p->WaitForCount(" => ", 2 * v)) << p->Output();
        }
        p->Send("stop");
        EXPECT_EQ(p->Wait(), 0) << p->Output();
        const std::string folder = Dst + Src + "/d/";
        if (!zip) {
            EXPECT_EQ(sltest::FolderEntries(folder),
                      (std::vector<std::string>{"notes.bak-1.txt.gz", "notes.bak-2.txt.gz",
                                                "notes.txt.gz", "pic.bak-1.jpg", "pic.bak-2.jpg",
                                                "pic.jpg"}));
            EXPECT_EQ(sltest::Run({"gzip", "-dc", folder + "notes.txt.gz"}).Output,
                      sltest::ReadFile(Src + "/d/notes.txt"));
            EXPECT_EQ(
                sltest::Run({"gzip", "-dc", folder + "notes.bak-2.txt.gz"}).Output.substr(0, 7),
                "text 1\n");
            EXPECT_EQ(sltest::ReadFile(folder + "pic.bak-1.jpg"), "jpg 2");
        } else {
            EXPECT_EQ(sltest::FolderEntries(folder),
                      (std::vector<std::string>{"notes.bak-1.txt.zip", "notes.bak-2.txt.zip",
                                                "notes.txt.zip", "pic.bak-1.jpg.zip",
                                                "pic.bak-2.jpg.zip", "pic.jpg.zip"}));
            const auto pic = sltest::Run({"zipinfo", folder + "pic.jpg.zip"});
            EXPECT_NE(pic.Output.find(" stor "), std::string::npos) << pic.Output;
            EXPECT_NE(pic.Output.find(" pic.jpg"), std::string::npos) << pic.Output;
            const auto notes = sltest::Run({"zipinfo", folder + "notes.txt.zip"});
            EXPECT_NE(notes.Output.find(" def"), std::string::npos) << notes.Output;
            // The entry is the name alone, without a folder.
            EXPECT_NE(notes.Output.find(" notes.txt\n"), std::string::npos) << notes.Output;
            EXPECT_EQ(sltest::Run({"unzip", "-Z1", folder + "notes.txt.zip"}).Output,
                      "notes.txt\n");
            EXPECT_EQ(
                sltest::Run({"unzip", "-p", folder + "notes.bak-1.txt.zip"}).Output.substr(0, 7),
                "text 2\n");
        }
    }
}

// The commands of the README's first steps: its indented lines below "### First steps",
// a line ending in a backslash joined with the next.
std::vector<std::string> ReadmeFirstSteps() {
    std::istringstream readme(sltest::ReadFile(FIXTURES_DIR "/../../README.md"));
    std::vector<std::string> commands;
    bool inSteps = false, joining = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with("#"))
            inSteps = line == "### First steps";
        if (!inSteps || !line.starts_with("    "))
            continue;
        std::string command = line.substr(line.find_first_not_of(' '));
        const bool continued = command.ends_with("\\");
        if (continued)
            command.pop_back();
        if (joining)
            commands.back() += command;
        else
            commands.push_back(command);
        joining = continued;
    }
    return commands;
}

// The README's first steps for Sentrel, as a newcomer follows them: the sample task made
// ready by the README's lines, sentrel-watch started as the README starts it, the file
// written as the README writes it, then "pass" and "stop": the copy is there, below the
// task's destination.
TEST_F(WatchDriverTest, TheReadmesFirstStepsCopyAFileWithTheSampleTask) {
    const std::string home = Tree / "home";
    sl::ForceDirectoriesXL(home);
    const std::vector<std::string> steps = ReadmeFirstSteps();
    const auto watchLine = std::find_if(steps.begin(), steps.end(), [](const std::string& c) {
        return c.find("bin/sentrel-watch ") != std::string::npos;
    });
    ASSERT_NE(watchLine, steps.end());
    const auto readme = [&](const std::string& command) {
        SCOPED_TRACE(command);
        const auto r = sltest::Run({"sh", "-c", command}, {"HOME=" + home}, FIXTURES_DIR "/../..");
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    };
    // What comes before it for the task: its folders and the task file.
    int made = 0;
    for (auto step = steps.begin(); step != watchLine; ++step)
        if (step->find("~/stowline-first/") != std::string::npos &&
            (step->starts_with("mkdir ") || step->starts_with("sed "))) {
            readme(*step);
            ++made;
        }
    ASSERT_EQ(made, 2);
    ASSERT_TRUE(sl::FileExistsXL(home + "/stowline-first/first.buj"));

    std::vector<std::string> args;
    std::istringstream words(*watchLine);
    for (std::string word; words >> word;)
        if (!word.ends_with("/sentrel-watch"))
            args.push_back(word.starts_with("~/") ? home + word.substr(1) : word);
    std::vector<std::string> env = Env();
    env.push_back("HOME=" + home);
    TWatchProcess p(args, env);
    ASSERT_TRUE(p.WaitFor("# watching")) << p.Output();
    const auto write = std::find_if(watchLine, steps.end(), [](const std::string& c) {
        return c.starts_with("echo ") && c.find("~/stowline-first/source/") != std::string::npos;
    });
    ASSERT_NE(write, steps.end());
    readme(*write);
    // The change is in before the pass (a filter that takes nothing never gets here).
    p.WaitForStatus("# 1 file", 90);
    p.Send("pass");
    ASSERT_TRUE(p.WaitFor(" => ", 90s)) << p.Output();
    p.Send("stop");
    EXPECT_EQ(p.Wait(), 0) << p.Output();
    EXPECT_EQ(p.Count("No file of"), 0) << p.Output();
    const std::string copy =
        home + "/stowline-first/backup/Drv" + home + "/stowline-first/source/hello.txt";
    ASSERT_TRUE(sl::FileExistsXL(copy)) << p.Output();
    EXPECT_EQ(sltest::ReadFile(copy), sltest::ReadFile(home + "/stowline-first/source/hello.txt"));
}

TEST_F(WatchDriverTest, FoldersMovedInAndAFloodOfNewFilesAreCopied) {
    WriteTaskFile(Task, Dst, {Src});
    auto p = Start({"--interval", "-1", "--task", Task});
    // A folder made outside the tree and moved in: its files were never written inside.
    Shell("mkdir -p outside/m/n && echo 1 > outside/m/one && echo 2 > outside/m/n/two && "
          "mv outside/m src/m");
    // 10,000 new files in 100 new folders.
    Shell("cd src && for d in $(seq 1 100); do mkdir f$d; for f in $(seq 1 100); do "
          "echo $d.$f > f$d/x$f; done; done");
    p->WaitForStatus("# 10002 files", 1200);
    p->Send("stop");
    // A flood may overflow the kernel's queue: that is an error line, and the rescan
    // after it still finds every file.
    const int code = p->Wait();
    EXPECT_EQ(code, p->Count("***") == p->Count("Too many changes at once") && p->Count("***") > 0
                        ? 1
                        : 0)
        << p->Output().substr(0, 2000);
    const auto diff = sltest::Run({"diff", "-r", Src, Dst + Src});
    EXPECT_EQ(diff.ExitCode, 0) << diff.Output.substr(0, 2000);
    EXPECT_EQ(sl::ReadIniInteger(Ini(), "Monitor00", "Count", -1), 0);
}

TEST_F(WatchDriverTest, AKillInThePassLosesNoName) {
    WriteTaskFile(Task, Dst, {Src});
    auto p = Start({"--interval", "-1", "--task", Task});
    Shell("cd src && for d in $(seq 1 20); do mkdir g$d; for f in $(seq 1 100); do "
          "head -c 4096 /dev/urandom > g$d/y$f; done; done");
    p->WaitForStatus("# 2000 files", 600);
    p->Send("pass");
    ASSERT_TRUE(p->WaitFor(" => ")) << p->Output();
    p->Kill();
    // The next start copies what the killed one had in hand.
    auto again = Start({"--interval", "-1"});
    again->Send("pass");
    again->Send("stop");
    EXPECT_EQ(again->Wait(), 0) << again->Output().substr(0, 2000);
    const auto diff = sltest::Run({"diff", "-r", Src, Dst + Src});
    EXPECT_EQ(diff.ExitCode, 0) << diff.Output.substr(0, 2000);
}

TEST_F(WatchDriverTest, AVolumeNoDriveCarriesIsNotReadyAndTheNamesStay) {
    WriteTaskFile(Task, ":No-Such-Label-5e1:/backup", {Src});
    auto p = Start({"--interval", "-1", "--task", Task});
    sltest::WriteFile(Src + "/a.txt", "a");
    p->WaitForStatus("# 1 file", 600);
    p->Send("pass");
    ASSERT_TRUE(p->WaitFor("Drive \"No-Such-Label-5e1\" not ready!")) << p->Output();
    ASSERT_TRUE(p->WaitFor("# Please check that the backup medium")) << p->Output();
    p->CloseInput(); // end of input acts as stop
    EXPECT_EQ(p->Wait(), 1) << p->Output();
    const sl::TMemIniFile ini(Ini());
    EXPECT_EQ(ini.ReadString("Monitor00", "File000", ""), "a.txt");
}

TEST_F(WatchDriverTest, TheSocketAsksForAPassAndASecondStartHandsOver) {
    WriteTaskFile(Task, Dst, {Src});
    auto p = Start({"--interval", "-1", "--task", Task});
    sltest::WriteFile(Src + "/s.txt", "s");
    p->WaitForStatus("# 1 file", 600);
    // Without an interval, only the request makes the pass.
    ASSERT_TRUE(sentrel::SendForceLine(Cfg + "/Stowline6/Sentrel.run/force", "1"));
    ASSERT_TRUE(p->WaitFor("/s.txt => ")) << p->Output();
    // A second start finds the first listening and hands over "force".
    TWatchProcess second({"--interval", "-1"}, Env());
    EXPECT_EQ(second.Wait(), 0) << second.Output();
    EXPECT_NE(second.Output().find("# handed over"), std::string::npos) << second.Output();
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(), 0) << p->Output();
    EXPECT_FALSE(sl::FileExistsXL(Cfg + "/Stowline6/Sentrel.run/force"));
}

// A change seen but not yet copied when the program is killed is copied after the
// next start; the task given again at that start is not added twice.
TEST_F(WatchDriverTest, APendingChangeSurvivesAKill) {
    WriteTaskFile(Task, Dst, {Src});
    auto p = Start({"--interval", "-1", "--task", Task});
    sltest::WriteFile(Src + "/seen.txt", "seen");
    p->WaitForStatus("# 1 file", 600);
    p->Kill();
    EXPECT_FALSE(sl::FileExistsXL(Dst + Src + "/seen.txt"));
    auto again = Start({"--interval", "-1", "--task", Task});
    again->Send("pass");
    again->Send("stop");
    EXPECT_EQ(again->Wait(), 0) << again->Output();
    EXPECT_EQ(again->Count("monitored already"), 1) << again->Output();
    EXPECT_EQ(sltest::ReadFile(Dst + Src + "/seen.txt"), "seen");
    EXPECT_EQ(sl::ReadIniInteger(Ini(), "Config", "Count", -1), 1);
}

// Without a runtime folder (su, cron), another account made the folder where the socket
// of such starts once lived, and answers there: two starts still leave one instance, since
// the guard lives in the settings folder. The second hands over; one copy is made.
TEST_F(WatchDriverTest, AnotherAccountsFolderInTheTemporaryFolderLeavesOneInstance) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another account";
    WriteTaskFile(Task, Dst, {Src});
    const std::string tmp = Tree / "tmp";
    sl::ForceDirectoriesXL(tmp);
    ::chmod(Tree.Path().c_str(), 0755); // the other account reaches its folder
    ::chmod(tmp.c_str(), 01777);
    const std::string folder = tmp + "/sentrel-" + std::to_string(::geteuid());
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const TForeignListener listener(folder + "/sentrel-force", true);
    const std::vector<std::string> env{"XDG_CONFIG_HOME=" + Cfg,
                                       "XDG_RUNTIME_DIR=", "TMPDIR=" + tmp,
                                       "STOWLINE_REGISTRY_DIR=" + (Tree / "registry")};
    TWatchProcess first({"--interval", "-1", "--task", Task}, env);
    ASSERT_TRUE(first.WaitFor("# watching", 60s)) << first.Output();
    TWatchProcess second({"--interval", "-1", "--task", Task}, env);
    // Should it watch by itself after all, the end of its input stops it.
    second.CloseInput();
    EXPECT_EQ(second.Wait(), 0) << second.Output();
    EXPECT_EQ(second.Count("# handed over"), 1) << second.Output();
    EXPECT_EQ(second.Count("# watching"), 0) << second.Output();
    // The "force" handed over asks the first for a pass: the change is copied then, or at
    // the stop, once either way.
    sltest::WriteFile(Src + "/mine.txt", "mine");
    for (int tries = 0; tries < 600; ++tries) {
        if (first.Count("/mine.txt => ") > 0)
            break;
        first.Send("status");
        if (first.WaitFor("# 1 file", 1s))
            break;
    }
    first.Send("stop");
    EXPECT_EQ(first.Wait(), 0) << first.Output();
    EXPECT_EQ(first.Count("/mine.txt => "), 1) << first.Output();
    EXPECT_EQ(sltest::ReadFile(Dst + Src + "/mine.txt"), "mine");
    struct stat st {};
    ASSERT_EQ(::stat((Cfg + "/Stowline6/Sentrel.run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The guard's folder in a settings folder others may write, made first by another
// account: the start cannot know whether it is alone, so it ends without monitoring.
TEST_F(WatchDriverTest, AGuardFolderOfAnotherAccountEndsTheStart) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another account";
    WriteTaskFile(Task, Dst, {Src});
    const std::string settings = Cfg + "/Stowline6";
    sl::ForceDirectoriesXL(settings + "/Sentrel.run");
    ASSERT_EQ(::chown((settings + "/Sentrel.run").c_str(), kOtherAccount, kOtherAccount), 0);
    TWatchProcess p({"--interval", "-1", "--task", Task}, Env());
    p.CloseInput(); // should it watch after all, this stops it
    EXPECT_EQ(p.Wait(), 2) << p.Output();
    EXPECT_EQ(p.Count("not private"), 1) << p.Output();
    EXPECT_EQ(p.Count("this start ends without monitoring"), 1) << p.Output();
    EXPECT_EQ(p.Count("# watching"), 0) << p.Output();
}

// With 3 versions kept, a folder renamed and back, moved out of the tree and back, and
// the watched folder itself away and back, across a restart, copy nothing again: the
// earlier versions are the real ones. A real change still rotates them.
TEST_F(WatchDriverTest, NamesQueuedAgainWithoutAChangeUseNoVersion) {
    struct Case {
        const char* Name;
        std::vector<std::string> Extra;
        std::string Suffix;
    };
    const std::vector<Case> cases = {
        {"plain", {}, ""},
        {"gzip", {"Global/Compress=1", "Global/NoCompTypes=#"}, ".gz"},
        {"zip", {"Global/Compress=1", "Global/CompressAsZip=1"}, ".zip"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        sltest::Run({"rm", "-rf", Dst, Src, Cfg + "/Stowline6", Tree / "away", Tree / "outside"});
        sl::ForceDirectoriesXL(Src + "/docs");
        sl::ForceDirectoriesXL(Tree / "outside");
        WriteTaskFile(Task, Dst, {Src}, c.Extra);
        const std::string folder = Dst + Src + "/docs/";
        const auto version = [&](int k) {
            return folder + "a.bak-" + std::to_string(k) + ".txt" + c.Suffix;
        };
        const auto content = [&](const std::string& file) {
            if (c.Suffix == ".gz")
                return sltest::Run({"gzip", "-dc", file}).Output;
            if (c.Suffix == ".zip")
                return sltest::Run({"unzip", "-p", file}).Output;
            return sltest::ReadFile(file);
        };
        // Each draft comes in whole by a rename, its time an hour or more ago.
        const auto draft = [&](const std::string& text, const std::string& age) {
            Shell("printf '" + text + "\\n' > outside/a.txt && touch -d '" + age +
                  "' outside/a.txt && mv outside/a.txt src/docs/a.txt");
        };
        {
            auto p = Start({"--interval", "-1", "--task", Task, "--retain", "3"});
            int copied = 0;
            for (const auto& [text, age] :
                 {std::pair{"draft one", "3 hours ago"}, std::pair{"draft two", "2 hours ago"}}) {
                draft(text, age);
                ASSERT_TRUE(p->WaitForList({"01: docs/a.txt"})) << p->Output();
                p->Send("pass");
                ASSERT_TRUE(p->WaitForCount("/docs/a.txt => ", ++copied)) << p->Output();
            }
            p->Send("stop");
            ASSERT_EQ(p->Wait(), 0) << p->Output();
        }
        ASSERT_EQ(content(version(1)), "draft one\n");
        auto p = Start({"--interval", "-1"});
        const auto passUnchanged = [&](int count) {
            ASSERT_TRUE(p->WaitForList({"01: docs/a.txt"})) << p->Output();
            p->Send("pass");
            ASSERT_TRUE(p->WaitForCount("unchanged since its last copy", count)) << p->Output();
        };
        Shell("mv src/docs src/docs2 && mv src/docs2 src/docs");
        passUnchanged(1);
        Shell("mv src/docs outside/docs && mv outside/docs src/docs");
        passUnchanged(2);
        Shell("mv src away");
        ASSERT_TRUE(p->WaitFor("is missing")) << p->Output();
        Shell("mv away src");
        ASSERT_TRUE(p->WaitFor("is back and watched again")) << p->Output();
        passUnchanged(3);
        EXPECT_EQ(content(folder + "a.txt" + c.Suffix), "draft two\n");
        EXPECT_EQ(content(version(1)), "draft one\n");
        EXPECT_FALSE(sl::FileExistsXL(version(2)));
        // A change is copied, and the versions move as they always did.
        draft("draft three", "1 hour ago");
        ASSERT_TRUE(p->WaitForList({"01: docs/a.txt"})) << p->Output();
        p->Send("pass");
        ASSERT_TRUE(p->WaitFor("/docs/a.txt => ")) << p->Output();
        p->Send("stop");
        // The watched folder that went away is an error line of this run.
        EXPECT_EQ(p->Wait(), 1) << p->Output();
        EXPECT_EQ(content(folder + "a.txt" + c.Suffix), "draft three\n");
        EXPECT_EQ(content(version(1)), "draft two\n");
        EXPECT_EQ(content(version(2)), "draft one\n");
        EXPECT_FALSE(sl::FileExistsXL(version(3)));
    }
}

// A task file that is away at a start (a share not mounted yet) keeps its monitor, its
// tick and its pending names; the run says so and ends with 1; the monitor is watched
// again once the file is back, and at the next start.
TEST_F(WatchDriverTest, AMonitorWhoseTaskFileIsAwayIsKeptAndWatchedWhenItIsBack) {
    const std::string src2 = Tree / "src2";
    const std::string task2 = Tree / "share/task2.buj";
    sl::ForceDirectoriesXL(src2);
    sl::ForceDirectoriesXL(Tree / "share");
    WriteTaskFile(Task, Dst, {Src});
    WriteTaskFile(task2, Dst, {src2});
    {
        auto p = Start({"--interval", "-1", "--task", Task, "--task", task2});
        sltest::WriteFile(src2 + "/x.txt", "x");
        ASSERT_TRUE(p->WaitForList({"02: x.txt"})) << p->Output();
        p->Kill(); // x.txt is pending in the journal only
    }
    Shell("mv share share.away");
    {
        auto p = Start({"--interval", "-1", "--write-log"});
        EXPECT_EQ(p->Count("***"), 1) << p->Output();
        EXPECT_EQ(p->Count("02: Task not found: " + task2), 1) << p->Output();
        const sl::TMemIniFile ini(Ini());
        EXPECT_EQ(ini.ReadInteger("Config", "Count", 0), 2);
        EXPECT_EQ(ini.ReadString("Monitor01", "BackupTask", ""), task2);
        EXPECT_TRUE(ini.ReadBool("Monitor01", "Enabled", false));
        EXPECT_EQ(ini.ReadString("Monitor01", "File000", ""), "x.txt");
        const std::string log = sltest::ReadFile(
            Cfg + "/Stowline6/Sentrel " + sl::FormatDateTime("yyyy-mm-dd", sl::Now()) + ".log");
        EXPECT_NE(log.find("02: Task not found: " + task2), std::string::npos) << log;
        // The file comes back while the other monitor runs.
        Shell("mv share.away share");
        ASSERT_TRUE(p->WaitFor("is there again")) << p->Output();
        sltest::WriteFile(src2 + "/y.txt", "y");
        ASSERT_TRUE(p->WaitForList({"02: x.txt", "02: y.txt"})) << p->Output();
        p->Send("pass");
        ASSERT_TRUE(p->WaitFor("/src2/y.txt => ")) << p->Output();
        p->Send("stop");
        EXPECT_EQ(p->Wait(), 1) << p->Output();
    }
    EXPECT_EQ(sltest::ReadFile(Dst + src2 + "/x.txt"), "x");
    EXPECT_EQ(sltest::ReadFile(Dst + src2 + "/y.txt"), "y");
    // At the next start both are monitored, without a word about a missing file.
    auto p = Start({"--interval", "-1"});
    sltest::WriteFile(src2 + "/z.txt", "z");
    ASSERT_TRUE(p->WaitForList({"02: z.txt"})) << p->Output();
    p->Send("stop");
    EXPECT_EQ(p->Wait(), 0) << p->Output();
    EXPECT_EQ(sltest::ReadFile(Dst + src2 + "/z.txt"), "z");
}

// Half a million names pending (the backup disk away for days, one large import): the
// settings file stays one its own reader takes, and all of them are pending again after a
// restart.
TEST_F(WatchDriverTest, HalfAMillionPendingNamesSurviveARestart) {
    WriteTaskFile(Task, ":No-Such-Label-7c2:/backup", {Src});
    const std::string import = Tree / "import";
    for (int d = 0; d < 500; ++d) {
        const std::string folder = import + "/folder-" + std::to_string(d);
        sl::ForceDirectoriesXL(folder);
        for (int f = 0; f < 1000; ++f) {
            const std::string file = folder + "/photo-" + std::to_string(f) + ".jpg";
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0) << file;
            ::close(fd);
        }
    }
    {
        auto p = Start({"--interval", "-1", "--task", Task});
        Shell("mv import src/import");
        p->WaitForStatus("# 500000 files", 1200);
        ASSERT_EQ(p->Count("# 500000 files"), 1) << p->Output().substr(0, 2000);
        p->Send("stop");
        // The disk is away: an error line, the names stay.
        EXPECT_EQ(p->Wait(), 1) << p->Output().substr(0, 2000);
    }
    struct stat st {};
    ASSERT_EQ(::stat(Ini().c_str(), &st), 0);
    EXPECT_LT(st.st_size, sl::TMemIniFile::MaxFileSize);
    EXPECT_NO_THROW(sl::TMemIniFile{Ini()});
    auto p = Start({"--interval", "-1"});
    p->WaitForStatus("# 500000 files", 1200);
    EXPECT_EQ(p->Count("# 500000 files"), 1) << p->Output().substr(0, 2000);
    p->Send("stop");
    EXPECT_EQ(p->Wait(), 1) << p->Output().substr(0, 2000);
}

// A journal of pending names that is 400 MB of junk: the start reads a bounded part of it
// (the memory the process held, as the kernel counts it, stays far below the file), says
// in the daily log what it did not read, and monitors.
TEST_F(WatchDriverTest, AHugeDamagedJournalIsReadWithinABound) {
    WriteTaskFile(Task, Dst, {Src});
    {
        // Stored with "Write log to file", so that the next start writes its daily log.
        auto p = Start({"--interval", "-1", "--write-log", "--task", Task});
        p->Send("stop");
        ASSERT_EQ(p->Wait(), 0) << p->Output();
    }
    const std::string journal = Cfg + "/Stowline6/Sentrel.pending";
    Shell("yes 'junk\tjunk\t../../etc/passwd' | head -c 400000000 > '" + journal +
          "' && chmod 600 '" + journal + "'");
    // Freed memory is held back by the sanitizer for a while: a small hold keeps the count
    // to what the start really keeps.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> env = Env();
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":quarantine_size_mb=16");
    TWatchProcess p({"--interval", "-1", "--write-log"}, env);
    ASSERT_TRUE(p.WaitFor("# watching")) << p.Output().substr(0, 2000);
    const long peak = p.PeakMemoryKb();
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 160L * 1024) << "the start held " << peak << " KiB";
    p.Send("stop");
    EXPECT_EQ(p.Wait(), 1) << p.Output().substr(0, 2000);
    const std::string log = sltest::ReadFile(Cfg + "/Stowline6/Sentrel " +
                                             sl::FormatDateTime("yyyy-mm-dd", sl::Now()) + ".log");
    EXPECT_NE(log.find("damaged lines dropped"), std::string::npos) << log;
    EXPECT_NE(log.find("holds more than is read back"), std::string::npos) << log;
}

TEST_F(WatchDriverTest, UsageAndNothingToWatchEndWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--interval"},    {"--interval", "x"},
        {"--retain", "2"}, {"--task", Task, "--retain", "10"},
        {"--bogus"},       {}};
    for (const auto& args : cases) {
        TWatchProcess p(args, Env());
        EXPECT_EQ(p.Wait(), 2) << (args.empty() ? "(none)" : args[0]) << "\n" << p.Output();
    }
}

} // namespace
} // namespace sentreltest
