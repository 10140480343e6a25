#pragma once
// What the tests of Sentrel's core share: task files written at test time, a scripted
// host that records what the core tells it and runs what is posted to it, and the
// environment of one settings folder.

#include "programs/sentrel/core/Sentrel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sentreltest {

// A backup task file with one [Global] section and one folder per source; extra holds
// "Section/Key=value" lines that replace or add keys.
inline void WriteTaskFile(const std::string& path, const std::string& destination,
                          const std::vector<std::string>& sources,
                          const std::vector<std::string>& extra = {}) {
    std::map<std::string, std::map<std::string, std::string>> ini;
    ini["Global"]["Destination"] = destination;
    ini["Global"]["DestMode"] = "1";
    ini["Global"]["DirCount"] = std::to_string(sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        char section[32];
        std::snprintf(section, sizeof section, "Dir%03zu", i);
        ini[section]["Source"] = sources[i];
        ini[section]["BackupMode"] = "1";
    }
    for (const std::string& line : extra) {
        const size_t slash = line.find('/');
        const size_t eq = line.find('=');
        ini[line.substr(0, slash)][line.substr(slash + 1, eq - slash - 1)] = line.substr(eq + 1);
    }
    std::string text;
    for (const auto& [section, keys] : ini) {
        text += "[" + section + "]\n";
        for (const auto& [key, value] : keys)
            text += key + "=" + value + "\n";
    }
    sltest::WriteFile(path, text);
}

// Records every call; Post queues, Pump and RunFor run the queue on the test's thread.
class TScriptedHost : public sentrel::ISentrelHost {
public:
    void LogLine(const std::string& line) override { Log.push_back(line); }
    void ShowWarning(const std::string& text) override { Warnings.push_back(text); }
    void ShowError(const std::string& text) override { Errors.push_back(text); }
    void Pump() override { RunPending(std::chrono::milliseconds(10)); }
    void Post(std::function<void()> task) override {
        {
            std::lock_guard lock(FMutex);
            FTasks.push_back(std::move(task));
        }
        FCond.notify_all();
    }
    void ShowWindow() override { ++WindowShown; }
    void AllWatched() override { ++Watched; }

    // Runs what is queued, waiting at most wait for the first task.
    void RunPending(std::chrono::milliseconds wait) {
        std::deque<std::function<void()>> tasks;
        {
            std::unique_lock lock(FMutex);
            FCond.wait_for(lock, wait, [this] { return !FTasks.empty(); });
            tasks.swap(FTasks);
        }
        for (auto& task : tasks)
            task();
    }
    // Runs posted tasks until done() holds or the time is up.
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::seconds limit = std::chrono::seconds(120)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            RunPending(std::chrono::milliseconds(20));
        }
        return true;
    }
    bool Logged(const std::string& part) const {
        for (const std::string& line : Log)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

    std::vector<std::string> Log;
    std::vector<std::string> Warnings;
    std::vector<std::string> Errors;
    int WindowShown = 0;
    int Watched = 0;

private:
    std::mutex FMutex;
    std::condition_variable FCond;
    std::deque<std::function<void()>> FTasks;
};

// A settings folder with Sentrel.ini and, when asked for, Stowline.ini.
struct TSentrelEnv {
    sltest::TempDir Dir;
    sentrel::TSentrelPaths Paths() const {
        sentrel::TSentrelPaths paths;
        paths.SettingsDir = Dir.Path() + "/";
        paths.IniName = Dir / "Sentrel.ini";
        paths.MainIni = Dir / "Stowline.ini";
        paths.ProgVersName = "Sentrel 6";
        paths.Version = "6.0.0";
        return paths;
    }
};

inline constexpr uid_t kOtherAccount = 65534; // nobody

// A force socket that answers "1" to every line, served by a process of another account
// (needs root): with folderOfOther the socket's folder is given to that account too,
// else the folder and the socket file stay ours and only the listener is not.
class TForeignListener {
public:
    TForeignListener(const std::string& path, bool folderOfOther) {
        int ready[2];
        if (::pipe(ready) != 0)
            throw std::runtime_error("pipe");
        const std::string folder = path.substr(0, path.rfind('/'));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        FPid = ::fork();
        if (FPid == 0) {
            const auto become = [] {
                return ::setgid(kOtherAccount) == 0 && ::setuid(kOtherAccount) == 0;
            };
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (folderOfOther &&
                (::chown(folder.c_str(), kOtherAccount, kOtherAccount) != 0 || !become()))
                ::_exit(3);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                ::_exit(4);
            // The credentials a client sees are the listener's when it began to listen.
            if ((!folderOfOther && !become()) || ::listen(fd, 4) != 0)
                ::_exit(5);
            [[maybe_unused]] const ssize_t told = ::write(ready[1], "r", 1);
            for (;;) {
                const int client = ::accept(fd, nullptr, nullptr);
                char buffer[64];
                [[maybe_unused]] const ssize_t got = ::read(client, buffer, sizeof buffer);
                [[maybe_unused]] const ssize_t sent = ::write(client, "1\n", 2);
                ::close(client);
            }
        }
        ::close(ready[1]);
        char byte = 0;
        const bool up = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (!up)
            throw std::runtime_error("the listener of another account did not start");
    }
    ~TForeignListener() {
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
    }
    TForeignListener(const TForeignListener&) = delete;
    TForeignListener& operator=(const TForeignListener&) = delete;

private:
    pid_t FPid = -1;
};

} // namespace sentreltest
