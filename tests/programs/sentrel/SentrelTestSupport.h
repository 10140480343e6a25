#pragma once
// What the tests of Sentrel's core share: task files written at test time, a scripted
// host that records what the core tells it and runs what is posted to it, and the
// environment of one settings folder.

#include "programs/sentrel/core/Sentrel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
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

} // namespace sentreltest
