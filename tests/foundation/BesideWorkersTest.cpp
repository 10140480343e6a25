// Helper threads beside a run: every job handed on is done, in the order handed on, before
// the workers end; a run waiting for one job is never left waiting for a batch to fill.

#include "foundation/BesideWorkers.h"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

using sl::TBesideWorkers;

TEST(BesideWorkers, EveryJobHandedOnIsDoneBeforeTheWorkersEnd) {
    for (unsigned count : {1u, 2u, 4u}) {
        for (size_t batch : {1u, 3u, 64u}) {
            SCOPED_TRACE(testing::Message() << count << " threads, batch " << batch);
            std::atomic<int> done{0};
            std::vector<int> order;
            {
                TBesideWorkers workers(count, batch);
                for (int i = 0; i < 200; ++i)
                    workers.Add([&done, &order, count, i] {
                        if (count == 1)
                            order.push_back(i); // one thread: no lock needed
                        done.fetch_add(1);
                    });
            }
            EXPECT_EQ(done.load(), 200);
            if (count == 1) {
                ASSERT_EQ(order.size(), 200u);
                for (int i = 0; i < 200; ++i)
                    EXPECT_EQ(order[static_cast<size_t>(i)], i);
            }
        }
    }
}

TEST(BesideWorkers, WaitingForOneJobNeedsNoFullBatchAndRaisesWhatItRaised) {
    // A batch larger than the jobs: the threads start only because the run waits.
    TBesideWorkers workers(2, 100);
    std::atomic<int> first{0};
    const TBesideWorkers::TTicket a = workers.Add([&first] { first = 1; });
    const TBesideWorkers::TTicket b =
        workers.Add([] { throw std::runtime_error("the device went away"); });
    std::atomic<int> third{0};
    const TBesideWorkers::TTicket c = workers.Add([&third] { third = 3; });

    workers.Wait(a);
    EXPECT_TRUE(workers.Done(a));
    EXPECT_EQ(first.load(), 1);
    try {
        workers.Wait(b);
        ADD_FAILURE() << "the job's exception was lost";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the device went away");
    }
    workers.WaitAll();
    EXPECT_TRUE(workers.Done(c));
    EXPECT_EQ(third.load(), 3);
    // A job added after WaitAll is done too, once waited for.
    std::atomic<int> late{0};
    const TBesideWorkers::TTicket d = workers.Add([&late] { late = 4; });
    workers.Wait(d);
    EXPECT_EQ(late.load(), 4);
}
