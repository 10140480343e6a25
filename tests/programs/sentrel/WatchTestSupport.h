#pragma once
// What the watcher tests share: an owner thread's event loop (the test's own thread runs
// the tasks the watcher posts), a signal for the worker's hooks, and a fixture that starts
// a watcher on a temporary tree and records what it delivers.

#include "programs/sentrel/core/DirectoryWatch.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sentreltest {

using namespace std::chrono_literals;

// Generous: the machine may be loaded; a passing test never waits this long.
inline constexpr auto kPatience = std::chrono::seconds(120);

// The owner's event loop: tasks posted from any thread run on the thread that calls
// RunUntil, in their order.
class TOwnerLoop {
public:
    sl::TPostToOwner Poster() {
        return [this](std::function<void()> task) {
            {
                std::lock_guard lock(FMutex);
                FTasks.push_back(std::move(task));
                ++FPosts;
            }
            FCond.notify_all();
        };
    }

    // Runs tasks until done() holds or the time is up; returns done().
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::steady_clock::duration limit = kPatience) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock lock(FMutex);
                if (!FCond.wait_until(lock, deadline, [this] { return !FTasks.empty(); }))
                    return done();
                task = std::move(FTasks.front());
                FTasks.pop_front();
            }
            task();
        }
        return true;
    }

    size_t Posts() {
        std::lock_guard lock(FMutex);
        return FPosts;
    }

private:
    std::mutex FMutex;
    std::condition_variable FCond;
    std::deque<std::function<void()>> FTasks;
    size_t FPosts = 0;
};

// Counts notifications from another thread and lets a test wait for them.
class TSignal {
public:
    void Notify() {
        {
            std::lock_guard lock(FMutex);
            ++FCount;
        }
        FCond.notify_all();
    }
    bool WaitFor(int count, std::chrono::steady_clock::duration limit = kPatience) {
        std::unique_lock lock(FMutex);
        return FCond.wait_for(lock, limit, [&] { return FCount >= count; });
    }
    int Count() {
        std::lock_guard lock(FMutex);
        return FCount;
    }

private:
    std::mutex FMutex;
    std::condition_variable FCond;
    int FCount = 0;
};

struct TChange {
    sl::TWatchAction Action;
    std::string Name;
    bool operator==(const TChange&) const = default;
};

inline const char* ActionName(sl::TWatchAction action) {
    switch (action) {
    case sl::TWatchAction::waAdded:
        return "added";
    case sl::TWatchAction::waRemoved:
        return "removed";
    case sl::TWatchAction::waModified:
        return "modified";
    case sl::TWatchAction::waRenamedOld:
        return "renamed-old";
    case sl::TWatchAction::waRenamedNew:
        return "renamed-new";
    }
    return "?";
}

inline std::ostream& operator<<(std::ostream& out, const TChange& change) {
    return out << ActionName(change.Action) << ' ' << change.Name;
}

inline constexpr sl::TWatchAction kAdded = sl::TWatchAction::waAdded;
inline constexpr sl::TWatchAction kRemoved = sl::TWatchAction::waRemoved;
inline constexpr sl::TWatchAction kModified = sl::TWatchAction::waModified;
inline constexpr sl::TWatchAction kRenamedOld = sl::TWatchAction::waRenamedOld;
inline constexpr sl::TWatchAction kRenamedNew = sl::TWatchAction::waRenamedNew;

class WatchTest : public ::testing::Test {
protected:
    // Creates the watcher on folder (setup may change its properties and Hooks), starts
    // it and waits until the folders that exist have their watches.
    void StartWatch(const std::string& folder,
                    const std::function<void(sl::TDirectoryWatch&)>& setup = {}) {
        Watch = std::make_unique<sl::TDirectoryWatch>(7, Loop.Poster());
        Watch->SetOnNotify([this](sl::TDirectoryWatch&, int32_t id, sl::TWatchAction action,
                                  const std::string& name) {
            EXPECT_EQ(id, 7);
            Changes.push_back({action, name});
        });
        Watch->SetOnError([this](sl::TDirectoryWatch&, int32_t code, const std::string& text) {
            Errors.emplace_back(code, text);
        });
        Watch->SetDirectory(folder);
        if (setup)
            setup(*Watch);
        sl::TDirWatchHooks hooks = Hooks;
        hooks.TreeWatched = [this, inner = Hooks.TreeWatched] {
            if (inner)
                inner();
            Ready.Notify();
        };
        Watch->SetTestHooks(hooks);
        const int before = Ready.Count();
        Watch->Start();
        ASSERT_TRUE(Ready.WaitFor(before + 1)) << "the watcher never finished its first walk";
    }

    // Runs a shell script in the watched tree's folder; it must succeed.
    void Shell(const std::string& script) {
        const auto result = sltest::Run({"sh", "-c", script}, {}, Dir.Path());
        ASSERT_EQ(result.ExitCode, 0) << script << "\n" << result.Output;
    }

    bool WaitFor(const std::function<bool()>& done) { return Loop.RunUntil(done); }
    bool Has(sl::TWatchAction action, const std::string& name) const {
        for (const TChange& change : Changes)
            if (change.Action == action && change.Name == name)
                return true;
        return false;
    }
    bool WaitForChange(sl::TWatchAction action, const std::string& name) {
        return WaitFor([&] { return Has(action, name); });
    }
    // Every name reported as now there (added, modified, or the new name of a rename).
    std::set<std::string> PresentNames() const {
        std::set<std::string> names;
        for (const TChange& change : Changes)
            if (change.Action == kAdded || change.Action == kModified ||
                change.Action == kRenamedNew)
                names.insert(change.Name);
        return names;
    }
    // The additions alone (touch also reports the times it sets).
    std::vector<TChange> Added() const {
        std::vector<TChange> added;
        for (const TChange& change : Changes)
            if (change.Action == kAdded)
                added.push_back(change);
        return added;
    }
    // The changes with runs of the same change folded into one.
    std::vector<TChange> Folded() const {
        std::vector<TChange> folded;
        for (const TChange& change : Changes)
            if (folded.empty() || !(folded.back() == change))
                folded.push_back(change);
        return folded;
    }

    TOwnerLoop Loop; // outlives the watcher, which posts to it
    sltest::TempDir Dir;
    std::vector<TChange> Changes;
    std::vector<std::pair<int32_t, std::string>> Errors;
    TSignal Ready;
    sl::TDirWatchHooks Hooks;
    std::unique_ptr<sl::TDirectoryWatch> Watch;
};

} // namespace sentreltest
