#pragma once
// Starting a program and waiting for it. The result of a wait separates the program's
// own exit code from a system error by one bit, so callers can tell "the backup
// reported errors" from "the program could not be watched".

#include "platform/Exceptions.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace sl {

// Failure to start a program; ErrorCode() is the system's errno.
class EProcessError : public EOSError {
public:
    using EOSError::EOSError;
};

// Results of WaitForProcess besides 0 and the system error codes.
inline constexpr uint32_t WaitTimeout = 258;         // the time limit passed
inline constexpr uint32_t ExitCodeFlag = 0x20000000; // or'ed with a non-zero exit code

// What an end of a started program reaches (EndJobs).
enum class TJobKind {
    jkProgram,  // the program alone
    jkSession,  // the program leads a session of its own: everything it starts is in it
    jkTerminal, // a job under another account, driven through its terminal: "stop" asks
                // its process group to end, "kill" or the terminal's end kills its session
};

// A started program. Destroying it without a final wait leaves the program running; it
// is reaped in the background when it ends, so no zombie stays behind.
class TProcess {
public:
    TProcess() = default;
    // keepFd, when given, is a descriptor the program needs open while it runs (the
    // terminal of a program started under another account); it closes once the program
    // has ended.
    TProcess(pid_t pid, int pidFd, int keepFd = -1, TJobKind job = TJobKind::jkProgram)
        : FPid(pid), FPidFd(pidFd), FKeepFd(keepFd), FJob(job) {}
    ~TProcess();
    TProcess(TProcess&& other) noexcept;
    TProcess& operator=(TProcess&& other) noexcept;
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    bool Valid() const { return FPid > 0; }
    pid_t Pid() const { return FPid; }
    TJobKind Job() const { return FJob; }
    // Gives up the handle; a program still running is left to run.
    void Close();

private:
    friend uint32_t WaitForProcess(TProcess&, uint32_t, bool, const std::function<void()>&);
    friend void EndJobs(const std::vector<TProcess*>&, std::chrono::milliseconds);
    pid_t FPid = -1;
    int FPidFd = -1;
    int FKeepFd = -1;
    TJobKind FJob = TJobKind::jkProgram;
};

// Starts the program of a command line kept as one string (split by SplitCommandLine;
// the first word is the program, searched in PATH when it has no slash), in the working
// folder when one is given. The child inherits no descriptors besides the standard three.
// Raises EProcessError with the system's text when it cannot start.
TProcess StartProcess(std::string_view commandLine, const std::string& workingFolder = {});

// The same, in a session (and process group) of its own that the program leads, so that
// EndJobs reaches whatever it starts too (unless that leaves the session itself). The
// program has no controlling terminal.
TProcess StartJob(std::string_view commandLine, const std::string& workingFolder = {});

// Ends started programs with all they started. Each job is asked first (SIGTERM to its
// process group; under another account through its terminal); every process left of a
// job gets SIGKILL as soon as its program has ended, or when grace has passed and it
// still runs. A program started alone (StartProcess) gets the same two signals, sent to
// it alone. Each handle is closed afterwards.
void EndJobs(const std::vector<TProcess*>& processes, std::chrono::milliseconds grace);

// Waits for the program:
// - with a limit above 0 once for that long; with 0 until it ends, in steps of 100 ms,
//   calling pump after each step (a window passes its message processing);
// - a limit that passes gives WaitTimeout and keeps the handle, unless final is set;
// - otherwise the handle is closed and the result is 0 for exit code 0, ExitCodeFlag
//   or'ed with a non-zero exit code (128 + signal for a program ended by a signal), or
//   the system error when the exit code cannot be read.
// A program still running after a final wait gives WaitTimeout too, never a made-up
// exit code that a caller would read as the program's own.
uint32_t WaitForProcess(TProcess& process, uint32_t limitMs, bool final,
                        const std::function<void()>& pump = {});

} // namespace sl
