// sentrel-watch: runs Sentrel's core without its window, for the tests and the benchmarks.
// It reads the settings as the window does, adds each --task as the add button does,
// starts monitoring as /force does and serves the force socket; standard input takes
// "pass", "status", "list" and "stop". Log lines go to standard output as they are written, the
// driver's own notes as "# " lines.
//   sentrel-watch [--interval SECONDS|-1] [--write-log]
//                 [--task FILE.buj [--dir DIR] [--retain 0-9]]...
// Exit code: 0 without a "***" line, 1 with one, 2 when monitoring cannot start or the
// usage is wrong.
#include "foundation/InitProg.h"
#include "foundation/MainProgram.h"
#include "platform/StringUtils.h"
#include "programs/sentrel/core/ForceSocket.h"
#include "programs/sentrel/core/Sentrel.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitErrors = 1;
constexpr int kExitUsage = 2;

const char* const kUsage = "usage: sentrel-watch [--interval SECONDS|-1] [--write-log]\n"
                           "                     [--task FILE.buj [--dir DIR] [--retain 0-9]]...\n"
                           "  standard input: pass | status | list | stop\n";

struct TTaskArg {
    std::string File;
    std::string Dir;
    int Retain = 0;
};

struct TArgs {
    bool HasInterval = false;
    int Interval = -1;
    bool WriteLog = false;
    std::vector<TTaskArg> Tasks;
};

bool ReadInt(const std::string& text, int low, int high, int& value) {
    int64_t v = 0;
    if (!sl::TryStrToInt64(text, v) || v < low || v > high)
        return false;
    value = static_cast<int>(v);
    return true;
}

bool ParseArgs(int argc, char** argv, TArgs& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--write-log") {
            args.WriteLog = true;
        } else if (a == "--interval" && hasValue) {
            args.HasInterval = true;
            if (!ReadInt(argv[++i], -1, 24 * 3600, args.Interval) || args.Interval == 0)
                return false;
        } else if (a == "--task" && hasValue) {
            args.Tasks.push_back({argv[++i], "", 0});
        } else if (a == "--dir" && hasValue && !args.Tasks.empty()) {
            args.Tasks.back().Dir = argv[++i];
        } else if (a == "--retain" && hasValue && !args.Tasks.empty()) {
            if (!ReadInt(argv[++i], 0, 9, args.Tasks.back().Retain))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

void PrintNote(const std::string& text) {
    // A note may hold several lines; each gets its mark.
    size_t start = 0;
    std::string out;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out += "# " + line + "\n";
        start = end + 1;
    }
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

// The owner's event loop and the host of the core.
class TDriverHost : public sentrel::ISentrelHost {
public:
    void LogLine(const std::string& line) override {
        if (line.find("***") != std::string::npos)
            HadErrors = true;
        std::string out;
        for (size_t i = 0; i < line.size(); ++i)
            if (!(line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n'))
                out += line[i];
        out += '\n';
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }
    void ShowWarning(const std::string& text) override { PrintNote(text); }
    void ShowError(const std::string& text) override { PrintNote(text); }
    void Pump() override { RunFor(std::chrono::milliseconds(10)); }
    void Post(std::function<void()> task) override {
        {
            std::lock_guard lock(FMutex);
            FTasks.push_back(std::move(task));
        }
        FCond.notify_all();
    }
    void ShowWindow() override { PrintNote("show"); }
    void AllWatched() override { PrintNote("watching"); }

    void RunFor(std::chrono::steady_clock::duration span) {
        RunUntil(std::chrono::steady_clock::now() + span, [] { return false; });
    }
    // Runs posted tasks until the time is up or done() holds after a task.
    void RunUntil(std::chrono::steady_clock::time_point end, const std::function<bool()>& done) {
        while (!done()) {
            std::deque<std::function<void()>> tasks;
            {
                std::unique_lock lock(FMutex);
                if (!FCond.wait_until(lock, end, [this] { return !FTasks.empty(); }))
                    return;
                tasks.swap(FTasks);
            }
            for (auto& task : tasks)
                task();
        }
    }

    bool HadErrors = false;

private:
    std::mutex FMutex;
    std::condition_variable FCond;
    std::deque<std::function<void()>> FTasks;
};

} // namespace

int main(int argc, char** argv) {
    TArgs args;
    if (!ParseArgs(argc, argv, args)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    // SIGTERM and SIGINT are taken by a thread of their own, as "stop"; every thread made
    // from here on inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    sl::PrgName = "Sentrel";
    const sl::TProgramInfo info = sl::InitProgramInfo(sl::PrgName, "6.0.0", "");
    sl::InitTranslation(sl::GetIniPath(sl::DefaultSettingsSubDir), sl::MainProgram::CfgName,
                        {"Units"});
    const std::string iniName = sl::InitSettingsDir(false, true);
    sl::PrepareSettingsFile(iniName);

    sentrel::TSentrelPaths paths;
    paths.IniName = iniName;
    paths.SettingsDir = sl::SettingsDir;
    paths.MainIni = sl::SettingsDir + "Stowline.ini";
    paths.ProgVersName = info.Title;
    paths.Version = sl::ProgramVersion.Version;

    TDriverHost host;
    int exitCode = kExitOk;
    {
        sentrel::TSentrel core(host, paths);
        core.Load();
        // One instance per user: a second start hands over, or ends when it cannot.
        const std::string socketPath = sentrel::ForceSocketPath(sl::SettingsDir);
        const auto served = core.ServeForceSocket(socketPath);
        if (served != sentrel::TSentrel::TServeResult::srServing) {
            const bool other = served == sentrel::TSentrel::TServeResult::srOtherInstance;
            if (other && sentrel::SendForceLine(socketPath, "force")) {
                PrintNote("handed over to the running instance");
                return kExitOk;
            }
            PrintNote(sentrel::NotAloneText(socketPath, other));
            return kExitUsage;
        }
        if (args.HasInterval)
            core.SetBuInterval(args.Interval);
        if (args.WriteLog)
            core.Settings().WriteLog = true;
        for (const TTaskArg& task : args.Tasks)
            core.AddTask(task.File, task.Dir, task.Retain);
        if (!core.StartMonitoring())
            return kExitUsage;

        // Commands from standard input and the signals, run on this thread.
        std::deque<std::string> commands;
        auto command = [&host, &commands](std::string line) {
            host.Post([&commands, line] { commands.push_back(line); });
        };
        std::thread([command] {
            std::string line;
            while (std::getline(std::cin, line))
                command(sl::Trim(line));
            command("stop");
        }).detach();
        std::thread([command, signals] {
            int sig = 0;
            while (sigwait(&signals, &sig) == 0)
                command("stop");
        }).detach();

        using namespace std::chrono_literals;
        auto nextTick = std::chrono::steady_clock::now() + 1s;
        bool stop = false;
        while (!stop) {
            host.RunUntil(nextTick, [&] { return !commands.empty(); });
            while (!commands.empty() && !stop) {
                const std::string line = commands.front();
                commands.pop_front();
                if (line == "pass")
                    core.ImmediatePass();
                else if (line == "status")
                    PrintNote(sentrel::CountText(core.FileCount()) + ", " +
                              sentrel::CountdownText(core.BuInterval(), core.TimeCount()));
                else if (line == "list") {
                    std::string text;
                    for (const std::string& name : core.GetChangedFiles())
                        text += "list: " + name + "\n";
                    PrintNote(text + "end of list");
                } else if (line == "stop")
                    stop = true;
                else if (!line.empty())
                    PrintNote("unknown command: " + line);
            }
            if (std::chrono::steady_clock::now() >= nextTick) {
                core.Tick();
                nextTick += 1s;
            }
        }
        core.StopMonitoring();
        exitCode = host.HadErrors ? kExitErrors : kExitOk;
    }
    // The reading threads may still wait for input: end without waiting for them.
    std::fflush(stdout);
    std::_Exit(exitCode);
}
