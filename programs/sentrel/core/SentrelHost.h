#pragma once
// What Sentrel's core needs from whoever drives it: the window, the test host or the
// command-line driver. The core calls these on the owner's thread (the one that created
// it), except Post, which any thread may call. The host calls the core's Tick once a
// second while monitoring.

#include <functional>
#include <string>

namespace sentrel {

class ISentrelHost {
public:
    virtual ~ISentrelHost() = default;
    // Each log line as AddLog writes it (a report line may hold "\r\n" and a second line).
    virtual void LogLine(const std::string& line) = 0;
    // The warning about destinations that were not available, shown without closing by
    // itself.
    virtual void ShowWarning(const std::string& text) = 0;
    // The error boxes of the checks (a task file that cannot be used, no task to watch).
    virtual void ShowError(const std::string& text) = 0;
    // Called every few milliseconds while the core waits for its threads: the host runs
    // the tasks posted to it here (and a window processes its events).
    virtual void Pump() = 0;
    // Queues a task for the owner's thread; never blocks and never runs it at once.
    virtual void Post(std::function<void()> task) = 0;
    // A second start asked for the window.
    virtual void ShowWindow() = 0;
    // Every watcher of the monitoring just started has read its tree.
    virtual void AllWatched() {}
};

} // namespace sentrel
