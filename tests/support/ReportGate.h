#pragma once
// Holds a transfer thread inside its n-th progress report (as an owner's window does
// while it handles the report) and lets the test act on the thread meanwhile.

#include "foundation/CBFunctions.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace sltest {

class TReportGate {
public:
    explicit TReportGate(size_t n) : FAt(n) {}
    sl::TFileProgressEvent Sink() {
        return [this](sl::TFileAction, int64_t count, bool) {
            std::unique_lock lock(FMutex);
            FCounts.push_back(count);
            if (FCounts.size() != FAt)
                return;
            FReached = true;
            FChanged.notify_all();
            FChanged.wait(lock, [this] { return FReleased; });
        };
    }
    // Generous: the machine may be busy.
    bool WaitReached() {
        std::unique_lock lock(FMutex);
        return FChanged.wait_for(lock, std::chrono::seconds(60), [this] { return FReached; });
    }
    void Release() {
        std::lock_guard lock(FMutex);
        FReleased = true;
        FChanged.notify_all();
    }
    std::vector<int64_t> Counts() {
        std::lock_guard lock(FMutex);
        return FCounts;
    }

private:
    const size_t FAt;
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FReached = false;
    bool FReleased = false;
    std::vector<int64_t> FCounts;
};

} // namespace sltest
