// Starting the main program and reading its result, against the stand-in.

#include "foundation/WinExecute.h"
#include "foundation/MainProgram.h"
#include "foundation/SlUtils.h"
#include "foundation/StringUtils.h"
#include "support/TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace sl;
using sltest::TempDir;

namespace {

// The stand-in reads its instructions from the environment it inherits.
struct EnvGuard {
    // Only the pointer to the name is kept, so the name must outlive the guard; the tests pass
    // literals.
    EnvGuard(const char* name, const std::string& value) : FName(name) {
        setenv(name, value.c_str(), 1);
    }
    // The variable is removed, not set back to an earlier value, so guards for the same name must
    // not be nested.
    ~EnvGuard() { unsetenv(FName); }
    const char* FName;
};

std::string StandinCall(const std::string& args) {
    return MakeQuotedStr(sltest::StandinPath(), "") + args;
}

} // namespace

TEST(WinExecute, CommandLineReachesTheProgramInItsFolder) {
    TempDir dir;
    const std::string folder = dir / "a b";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    EnvGuard record("STANDIN_RECORD", dir / "record.txt");
    // A descriptor of ours that the child must not inherit.
    const int fd = open((dir / "secret").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);

    TProcess p = StartProcess(
        StandinCall(MakeValueOption("prompt", "wait") + MakeValueOption("ini", "/tmp/a b/")),
        folder);
    // Exit code 0 comes back as plain 0, without ExitCodeFlag, and the final wait gives up the
    // handle.
    EXPECT_EQ(WaitForProcess(p, 0, true), 0u);
    EXPECT_FALSE(p.Valid());

    const std::string fds = dir / "fds.txt";
    // The shell lists its own descriptors, whose links show the paths they were opened with. Ours
    // has to stay open until this has run, or the missing "secret" would prove nothing.
    TProcess lister = StartProcess("sh -c \"ls -l /proc/$$/fd > '" + fds + "'\"");
    EXPECT_EQ(WaitForProcess(lister, 0, true), 0u);
    EXPECT_EQ(sltest::ReadFile(fds).find("secret"), std::string::npos);
    close(fd);
    // The first line is the working folder, then one line per argument. The blank in "/tmp/a b/"
    // did not split the option, and no quotes are left.
    EXPECT_EQ(sltest::ReadFile(dir / "record.txt"), folder + "\n/prompt:wait\n/ini:/tmp/a b/\n");
}

TEST(WinExecute, ExitCodesAndSignals) {
    {
        EnvGuard code("STANDIN_EXIT", "4");
        TProcess p = StartProcess(StandinCall(""));
        const uint32_t r = WaitForProcess(p, 0, true);
        // A code other than 0 is joined with the flag: 0x20000000 | 4. The mask 0xFF below takes
        // the 4 out again for the status text.
        EXPECT_EQ(r, 0x20000004u);
        ASSERT_TRUE(r & ExitCodeFlag);
        EXPECT_EQ(GetTaskStatusText(r & 0xFF), "Errors during backup!");
    }
    TProcess killed = StartProcess("sh -c \"kill -TERM $$\"");
    // A program ended by a signal reports 128 plus its number, as shells do: SIGTERM is 15, so
    // 143.
    EXPECT_EQ(WaitForProcess(killed, 0, true), ExitCodeFlag | (128 + 15));
}

TEST(WinExecute, TimeLimitKeepsTheHandleUntilTheFinalWait) {
    EnvGuard sleep("STANDIN_SLEEP_MS", "10000");
    EnvGuard code("STANDIN_EXIT", "2");
    TProcess p = StartProcess(StandinCall(""));
    // The limit of 1 second passes while the program sleeps for 10. With false the handle stays
    // valid, so the next wait can still fetch the exit code.
    EXPECT_EQ(WaitForProcess(p, 1000, false), WaitTimeout);
    EXPECT_TRUE(p.Valid());
    int pumps = 0;
    // A limit of 0 waits without end. The callback runs during the wait, so a caller can keep its
    // own work going.
    EXPECT_EQ(WaitForProcess(p, 0, true, [&] { ++pumps; }), ExitCodeFlag | 2);
    EXPECT_GT(pumps, 0);
    EXPECT_FALSE(p.Valid());
}

TEST(WinExecute, StillRunningAfterTheFinalWaitIsNoExitCode) {
    EnvGuard sleep("STANDIN_SLEEP_MS", "30000");
    TProcess p = StartProcess(StandinCall(""));
    // Here the limit passes on a final wait: the handle is given up although the program still
    // runs. WaitTimeout must not contain the flag's bit, or callers would read an exit code from
    // it.
    const uint32_t r = WaitForProcess(p, 100, true);
    EXPECT_EQ(r, WaitTimeout);
    EXPECT_FALSE(r & ExitCodeFlag);
    EXPECT_FALSE(p.Valid());
}

namespace {

// Whether the process is gone (or only waits to be collected by its new parent).
bool Gone(pid_t pid) {
    try {
        const std::string stat = sltest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        // The state follows the program name in brackets: "812 (sh) Z" is a zombie. The last
        // bracket is sought because the name may contain one itself.
        return stat.compare(stat.rfind(')'), 3, ") Z") == 0;
    } catch (...) {
        // A process that vanishes leaves nothing to read. Empty text ends here too, as compare
        // throws when rfind found no bracket.
        return true;
    }
}

bool Within(std::chrono::seconds limit, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Asking once more after the deadline counts a success that came during the last sleep. The
    // condition is thus asked at least twice and must bear repetition.
    return done();
}

} // namespace

// The end of a job reaches its program and the child it left in a process group of its
// own: at once once the program has ended on SIGTERM, after the grace time when it
// ignores it.
TEST(WinExecute, EndJobsEndsTheWholeJob) {
    for (const bool stubborn : {false, true}) {
        SCOPED_TRACE(stubborn ? "the program ignores SIGTERM" : "the program ends on SIGTERM");
        TempDir dir;
        const std::string pids = dir / "pids";
        EnvGuard child("STANDIN_CHILD", pids);
        EnvGuard sleep("STANDIN_SLEEP_MS", "300000");
        EnvGuard ignore("STANDIN_IGNORE_TERM", stubborn ? "1" : "0");
        TProcess job = StartJob(StandinCall(""));
        ASSERT_TRUE(
            Within(std::chrono::seconds(60), [&] { return access(pids.c_str(), F_OK) == 0; }));
        // Both start at 0, so a file without two numbers fails the check below instead of testing
        // some random process.
        pid_t program = 0, left = 0;
        std::istringstream(sltest::ReadFile(pids)) >> program >> left;
        ASSERT_GT(left, 0);
        // The program would sleep for 300 seconds, so an end within the 10 seconds allowed below
        // can only come from this call.
        EndJobs({&job}, std::chrono::milliseconds(500));
        EXPECT_FALSE(job.Valid());
        EXPECT_TRUE(Within(std::chrono::seconds(10), [&] { return Gone(program) && Gone(left); }))
            << "program " << Gone(program) << ", child " << Gone(left);
    }
}

TEST(WinExecute, MissingProgramRaisesWithTheSystemText) {
    try {
        StartProcess("\"/nonexistent/Stowline\" /hide");
        FAIL() << "no error";
    } catch (const EProcessError& e) {
        // The failed start reaches the caller as an exception with the system's error number, not
        // as an exit code of a child.
        EXPECT_EQ(e.ErrorCode(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos)
            << e.what();
    }
    EXPECT_THROW(StartProcess(""), EProcessError);
}
