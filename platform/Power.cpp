/*
 * Turns a power or session request into one run of dbus-send and waits for it to end. The request
 * functions build a call record and pass it to the caller object, which makes a command line of
 * it, runs that with both output streams captured, and throws EPowerError with the program's own
 * words when the exit code is not 0.
 */
#include "platform/Power.h"

#include "platform/ExtSysUtils.h"
#include "platform/Translate.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sl {

namespace {

constexpr const char* LogindName = "org.freedesktop.login1";
constexpr const char* LogindPath = "/org/freedesktop/login1";
constexpr const char* ManagerInterface = "org.freedesktop.login1.Manager";
// A power-off may wait for the user to give a password to the system's policy agent.
constexpr const char* ReplyTimeout = "--reply-timeout=120000";

// dbus-send takes arguments as type:value, so true becomes "boolean:true".
std::string ArgText(const TLogindArg& arg) {
    if (const bool* b = std::get_if<bool>(&arg))
        return *b ? "boolean:true" : "boolean:false";
    return "string:" + std::get<std::string>(arg);
}

std::string TrimLines(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Closes a descriptor once, on every path.
class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() { Close(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    void Close() {
        if (FFd >= 0)
            ::close(FFd);
        // Without this, the destructor after an early Close would close a number the system may
        // have given out again.
        FFd = -1;
    }

private:
    int FFd;
};

// Runs argv to its end; gives its exit code (-1 when it did not end normally) and what
// it wrote to standard output and standard error.
int RunCaptured(const std::vector<std::string>& argv, std::string& output) {
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the started program; the duplicates
    // made below as 1 and 2 stay open there.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw EPowerError(SafeFormat(_("Cannot start %s: %s"), argv[0], std::strerror(errno)));
    TFd readEnd(fds[0]), writeEnd(fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // This copy must go before the reading starts: while it is open, read never reports the end
    // and the loop would hang.
    writeEnd.Close();
    // posix_spawnp returns its error number, so the message uses rc and not errno.
    if (rc != 0)
        throw EPowerError(SafeFormat(_("Cannot start %s: %s"), argv[0], std::strerror(rc)));

    char buf[4096];
    // The pipe is drained before waitpid: a child with more output than the pipe holds would block
    // in its write and never exit.
    for (;;) {
        const ssize_t n = ::read(readEnd.Get(), buf, sizeof buf);
        if (n > 0)
            output.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TDBusSendCaller::TDBusSendCaller(std::string address, std::string program)
    : FAddress(std::move(address)), FProgram(std::move(program)) {}

void TDBusSendCaller::Call(const TLogindCall& call) {
    // Options come first, then the object path, the full method name and its arguments. PowerOff
    // on the system bus ends in "/org/freedesktop/login1 org.freedesktop.login1.Manager.PowerOff
    // boolean:true". Without --print-reply dbus-send would not wait for the answer, and a refusal
    // would go unnoticed.
    std::vector<std::string> argv{FProgram,
                                  FAddress.empty() ? "--system" : "--bus=" + FAddress,
                                  "--print-reply",
                                  ReplyTimeout,
                                  std::string("--dest=") + LogindName,
                                  LogindPath,
                                  std::string(ManagerInterface) + "." + call.Method};
    for (const auto& arg : call.Args)
        argv.push_back(ArgText(arg));
    std::string output;
    const int exitCode = RunCaptured(argv, output);
    if (exitCode == 0)
        return;
    output = TrimLines(std::move(output));
    // By convention 127 means the command could not be executed; if there is output, that text
    // says more and is thrown instead.
    if (exitCode == 127 && output.empty())
        throw EPowerError(SafeFormat(_("Cannot start %s"), FProgram));
    throw EPowerError(
        output.empty() ? SafeFormat(_("%s ended with exit code %d"), FProgram, exitCode) : output);
}

TLogindCaller& DefaultLogindCaller() {
    static TDBusSendCaller caller;
    return caller;
}

void PowerOffSystem(TLogindCaller& caller) {
    caller.Call({"PowerOff", {true}});
}

void RebootSystem(TLogindCaller& caller) {
    caller.Call({"Reboot", {true}});
}

// An empty session name is the caller's own session.
void LogOffSession(TLogindCaller& caller) {
    caller.Call({"TerminateSession", {std::string()}});
}

void LockSession(TLogindCaller& caller) {
    const char* session = std::getenv("XDG_SESSION_ID");
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    caller.Call({"LockSession", {std::string(session ? session : "")}});
}

// Flags 10 (ewReboot and ewPowerOff) restart, 5 (ewForce and ewShutdown) power off, and 4 (ewForce
// alone) logs off. ewLogOff is 0 and has no bit to test, so it can only be the last branch.
void ExitSession(unsigned flags, TLogindCaller& caller) {
    if (flags & ewReboot)
        RebootSystem(caller);
    else if (flags & (ewShutdown | ewPowerOff))
        PowerOffSystem(caller);
    else
        LogOffSession(caller);
}

} // namespace sl
