/*
 * A mutex guards both flags, and a condition variable wakes the threads blocked in WaitFor once
 * the event is signalled.
 */
#include "foundation/SyncObjs.h"

namespace sl {

void TEvent::SetEvent() {
    {
        std::lock_guard lock(FMutex);
        FSignalled = true;
    }
    FCond.notify_all();
}

void TEvent::ResetEvent() {
    std::lock_guard lock(FMutex);
    if (!FReleased)
        FSignalled = false;
}

bool TEvent::IsSet() const {
    std::lock_guard lock(FMutex);
    return FSignalled;
}

void TEvent::WaitFor() {
    std::unique_lock lock(FMutex);
    // The predicate is rechecked under the lock, so a spurious wake-up goes back to waiting.
    FCond.wait(lock, [this] { return FSignalled; });
}

void TEvent::Release() {
    {
        std::lock_guard lock(FMutex);
        FReleased = true;
        FSignalled = true;
    }
    FCond.notify_all();
}

} // namespace sl
