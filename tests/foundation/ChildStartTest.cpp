// The tests' own way of running a program (sltest::Run): a threaded test must be able to
// start children at any moment, so nothing of ours runs in the child between fork and
// exec (a child that allocates there can wait forever for the allocator's lock that
// another thread held at the fork). The child is started by posix_spawn, which runs no
// fork handlers: one that speaks up shows any fork() on the way.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<int> gForkReport{-1};

void ReportFork() {
    const int fd = gForkReport.load();
    if (fd >= 0)
        (void)!write(fd, "f", 1);
}

} // namespace

TEST(ChildStart, RunForksNothingAndPassesEnvironmentAndFolder) {
    static const bool registered = pthread_atfork(nullptr, nullptr, &ReportFork) == 0;
    ASSERT_TRUE(registered);
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC | O_NONBLOCK), 0);
    gForkReport = report[1];

    sltest::TempDir dir;
    // Other threads allocate all along, as in the tests that start programs from
    // several threads.
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop) {
            std::string s(1000, 'x');
            s += std::to_string(s.size());
        }
    });
    sltest::EnvGuard outer("SLTEST_CHILD", "outer");
    const sltest::TRunResult r =
        sltest::Run({"sh", "-c", "pwd; echo \"$SLTEST_CHILD $SLTEST_OTHER\"; exit 3"},
                    {"SLTEST_CHILD=first", "SLTEST_OTHER=o", "SLTEST_CHILD=last"}, dir.Path());
    const sltest::TRunResult missing = sltest::Run({dir / "no-such-program"});
    stop = true;
    busy.join();
    gForkReport = -1;

    char byte = 0;
    EXPECT_EQ(read(report[0], &byte, 1), -1) << "a child was made by fork()";
    close(report[0]);
    close(report[1]);
    EXPECT_EQ(r.ExitCode, 3);
    EXPECT_EQ(r.Output, dir.Path() + "\nlast o\n");
    EXPECT_EQ(missing.ExitCode, 127) << missing.Output;
}
