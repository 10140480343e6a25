// sentrel-watch on temporary trees with real inotify: packing and versions checked with
// gzip and zipinfo, folders moved in, a flood of new files, a kill in the middle of a pass,
// a volume that is not there, the force socket and the exit codes.
#include "SentrelTestSupport.h"

#include "foundation/IniFileUtils.h"
#include "programs/sentrel/core/ForceSocket.h"
#include "transfer/ExtFileUtils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    // Reads everything to the end and gives the exit code.
    int Wait() {
        while (ReadSome(120000)) {
        }
        int status = 0;
        ::waitpid(FPid, &status, 0);
        FEnded = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
            for (int tries = 0; tries < 600; ++tries) {
                p->Send("status");
                if (p->WaitFor("# 2 files", 1s))
                    break;
            }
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

TEST_F(WatchDriverTest, FoldersMovedInAndAFloodOfNewFilesAreCopied) {
    WriteTaskFile(Task, Dst, {Src});
    auto p = Start({"--interval", "-1", "--task", Task});
    // A folder made outside the tree and moved in: its files were never written inside.
    Shell("mkdir -p outside/m/n && echo 1 > outside/m/one && echo 2 > outside/m/n/two && "
          "mv outside/m src/m");
    // 10,000 new files in 100 new folders.
    Shell("cd src && for d in $(seq 1 100); do mkdir f$d; for f in $(seq 1 100); do "
          "echo $d.$f > f$d/x$f; done; done");
    for (int tries = 0; tries < 1200; ++tries) {
        p->Send("status");
        if (p->WaitFor("# 10002 files", 1s))
            break;
    }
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
    for (int tries = 0; tries < 600; ++tries) {
        p->Send("status");
        if (p->WaitFor("# 2000 files", 1s))
            break;
    }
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
    for (int tries = 0; tries < 600; ++tries) {
        p->Send("status");
        if (p->WaitFor("# 1 file", 1s))
            break;
    }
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
    for (int tries = 0; tries < 600; ++tries) {
        p->Send("status");
        if (p->WaitFor("# 1 file", 1s))
            break;
    }
    // Without an interval, only the request makes the pass.
    ASSERT_TRUE(sentrel::SendForceLine(Run + "/sentrel-force", "1"));
    ASSERT_TRUE(p->WaitFor("/s.txt => ")) << p->Output();
    // A second start finds the first listening and hands over "force".
    TWatchProcess second({"--interval", "-1"}, Env());
    EXPECT_EQ(second.Wait(), 0) << second.Output();
    EXPECT_NE(second.Output().find("# handed over"), std::string::npos) << second.Output();
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(), 0) << p->Output();
    EXPECT_FALSE(sl::FileExistsXL(Run + "/sentrel-force"));
}

// A change seen but not yet copied when the program is killed is copied after the
// next start; the task given again at that start is not added twice.
TEST_F(WatchDriverTest, APendingChangeSurvivesAKill) {
    WriteTaskFile(Task, Dst, {Src});
    auto p = Start({"--interval", "-1", "--task", Task});
    sltest::WriteFile(Src + "/seen.txt", "seen");
    for (int tries = 0; tries < 600; ++tries) {
        p->Send("status");
        if (p->WaitFor("# 1 file", 1s))
            break;
    }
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

// Without a runtime folder, another account's folder in the temporary folder with a
// socket that answers: the start watches by itself instead of handing over.
TEST_F(WatchDriverTest, AnotherAccountsSocketFolderIsNotHandedOver) {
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
    TWatchProcess p({"--interval", "-1", "--task", Task},
                    {"XDG_CONFIG_HOME=" + Cfg, "XDG_RUNTIME_DIR=", "TMPDIR=" + tmp,
                     "STOWLINE_REGISTRY_DIR=" + (Tree / "registry")});
    ASSERT_TRUE(p.WaitFor("# watching", 60s)) << p.Output();
    sltest::WriteFile(Src + "/mine.txt", "mine");
    for (int tries = 0; tries < 600; ++tries) {
        p.Send("status");
        if (p.WaitFor("# 1 file", 1s))
            break;
    }
    p.Send("stop");
    p.Wait();
    EXPECT_EQ(p.Count("handed over"), 0) << p.Output();
    EXPECT_EQ(p.Count("not private"), 1) << p.Output();
    EXPECT_EQ(sltest::ReadFile(Dst + Src + "/mine.txt"), "mine");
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
