/*
 * Runs jobs on a fixed set of threads that share one queue under FLock. Add queues a job and
 * returns its ticket, Serve takes jobs from the front and records their outcome, and Wait or
 * WaitAll blocks the run until FDone reports it. Since FAwaited holds a single job, one thread at
 * a time may wait.
 */
#include "foundation/BesideWorkers.h"

#include <algorithm>

namespace sl {

struct TBesideWorkers::TJob {
    std::function<void()> Work;
    bool Done = false;
    std::exception_ptr Error;
};

TBesideWorkers::TBesideWorkers(unsigned count, size_t batch) : FBatch(std::max<size_t>(batch, 1)) {
    for (unsigned i = 0; i < std::max(count, 1u); ++i)
        FThreads.emplace_back([this] { Serve(); });
}

// Serve looks at FEnd only once the queue is empty, so jobs still queued are run before join
// returns.
TBesideWorkers::~TBesideWorkers() {
    {
        std::lock_guard lock(FLock);
        FEnd = true;
    }
    FWake.notify_all();
    for (std::thread& thread : FThreads)
        thread.join();
}

TBesideWorkers::TTicket TBesideWorkers::Add(std::function<void()> work) {
    auto job = std::make_shared<TJob>();
    job->Work = std::move(work);
    bool wake = false;
    {
        // The wake-up is decided under the lock and sent after it, so the woken thread does not
        // run into a held mutex. With a batch of 4, the first three jobs wake nobody.
        std::lock_guard lock(FLock);
        FQueue.push_back(job);
        // A busy thread takes the job when it is through with its own.
        wake = FIdle > 0 && FQueue.size() >= FBatch;
    }
    if (wake)
        FWake.notify_one();
    return job;
}

bool TBesideWorkers::Done(const TTicket& job) {
    std::lock_guard lock(FLock);
    return job->Done;
}

void TBesideWorkers::Wait(const TTicket& job) {
    std::unique_lock lock(FLock);
    if (!job->Done) {
        // Lets the threads start on a queue still shorter than the batch; without it, the awaited
        // job could lie there forever.
        FAwaited = job.get();
        FWake.notify_all();
        FDone.wait(lock, [&] { return job->Done; });
        FAwaited = nullptr;
    }
    if (job->Error)
        std::rethrow_exception(job->Error);
}

void TBesideWorkers::WaitAll() {
    std::unique_lock lock(FLock);
    FAwaitAll = true;
    FWake.notify_all();
    FDone.wait(lock, [this] { return FQueue.empty() && FBusy == 0; });
    FAwaitAll = false;
}

void TBesideWorkers::Serve() {
    std::unique_lock lock(FLock);
    for (;;) {
        ++FIdle;
        FWake.wait(lock, [this] {
            return FEnd || FQueue.size() >= FBatch || ((FAwaited || FAwaitAll) && !FQueue.empty());
        });
        --FIdle;
        // Once awake, a thread empties the queue whatever the batch size. The lock is released
        // while a job works, so others can add and take jobs.
        while (!FQueue.empty()) {
            TTicket job = std::move(FQueue.front());
            FQueue.pop_front();
            ++FBusy;
            lock.unlock();
            std::exception_ptr error;
            try {
                job->Work();
            } catch (...) {
                error = std::current_exception();
            }
            job->Work = nullptr; // what the job holds goes on this thread, not under the lock
            lock.lock();
            --FBusy;
            // Stored under the same lock as Done, so whoever sees the job done also sees its
            // error.
            job->Error = error;
            job->Done = true;
            // The run is told only when what it waits for is done.
            if (FAwaited == job.get() || (FAwaitAll && FQueue.empty() && FBusy == 0))
                FDone.notify_all();
        }
        if (FEnd)
            return;
    }
}

} // namespace sl
