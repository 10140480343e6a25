#pragma once
// The two signals an owner gives a worker: a pause gate that the worker waits on before
// each block, and a cancel request that it tests after each block. Both are shared by
// reference between the owner's thread and the worker's; the owner keeps them alive until
// the worker has ended.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace sl {

// An event with manual reset: signalled means "run", reset means "pause".
class TEvent {
public:
    explicit TEvent(bool signalled = true) : FSignalled(signalled) {}
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    bool IsSet() const;
    // Blocks until the event is signalled, without time limit.
    void WaitFor();
    // Signals the event for good: a later ResetEvent no longer pauses. An owner that
    // cancels or destroys a paused worker releases its gate first, so that nothing is
    // left waiting for a resume that never comes.
    void Release();

private:
    mutable std::mutex FMutex;
    std::condition_variable FCond;
    bool FSignalled;
    bool FReleased = false;
};

// Asked by a routine between blocks; true means stop.
using TCancelQuery = std::function<bool()>;

// A cancel request set by the owner and read by the worker.
class TCancelFlag {
public:
    void Cancel() noexcept { FSet.store(true, std::memory_order_release); }
    void Reset() noexcept { FSet.store(false, std::memory_order_release); }
    bool Cancelled() const noexcept { return FSet.load(std::memory_order_acquire); }
    // A query for the routines that take one; the flag must outlive it.
    TCancelQuery Query() const {
        return [this] { return Cancelled(); };
    }

private:
    std::atomic<bool> FSet{false};
};

} // namespace sl
