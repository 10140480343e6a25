#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sl {

// A few threads beside a run that do the jobs it hands on, in the order handed on, while
// the run goes on to the next ones: a small file costs mostly the system's work of making
// it, which several threads do side by side. The run keeps every check and every line to
// itself and waits for a job before it reports it. Every job handed on is done before the
// workers end.
class TBesideWorkers {
    struct TJob;

public:
    using TTicket = std::shared_ptr<TJob>;

    // count threads, at least one. A waiting thread is woken once batch jobs wait (or when
    // the run waits for one), so that a run of many small jobs does not pay a wake-up for
    // each.
    explicit TBesideWorkers(unsigned count, size_t batch = 1);
    ~TBesideWorkers();
    TBesideWorkers(const TBesideWorkers&) = delete;
    TBesideWorkers& operator=(const TBesideWorkers&) = delete;

    TTicket Add(std::function<void()> work);
    bool Done(const TTicket& job);
    // Waits until the job is done; what it raised is raised here.
    void Wait(const TTicket& job);
    // Waits until every job handed on is done.
    void WaitAll();

private:
    void Serve();

    const size_t FBatch;
    std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FDone;
    std::deque<TTicket> FQueue;
    unsigned FIdle = 0;             // threads waiting for jobs
    unsigned FBusy = 0;             // threads at a job
    const TJob* FAwaited = nullptr; // the job the run waits for
    bool FAwaitAll = false;         // the run waits for all of them
    bool FEnd = false;
    std::vector<std::thread> FThreads; // last: they start once the rest is made
};

} // namespace sl
