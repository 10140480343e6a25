#include "platform/WinExecute.h"

#include "platform/ExtSysUtils.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace sl {

namespace {

int PidFdOpen(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Reaps programs whose handle was given up while they still ran. One thread serves the
// whole process; it sleeps while there is nothing to reap.
class TReaper {
public:
    static TReaper& Instance() {
        static TReaper reaper;
        return reaper;
    }
    void Add(pid_t pid, int keepFd) {
        {
            std::lock_guard lock(FMutex);
            FPids.push_back({pid, keepFd});
        }
        FWake.notify_one();
    }

    ~TReaper() {
        {
            std::lock_guard lock(FMutex);
            FStop = true;
        }
        FWake.notify_one();
        FThread.join();
    }

private:
    TReaper() : FThread([this] { Run(); }) {}
    void Run() {
        std::unique_lock lock(FMutex);
        while (!FStop) {
            FWake.wait_for(lock, std::chrono::milliseconds(500));
            for (auto it = FPids.begin(); it != FPids.end();) {
                if (waitpid(it->first, nullptr, WNOHANG) != 0) {
                    if (it->second >= 0)
                        close(it->second);
                    it = FPids.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<std::pair<pid_t, int>> FPids; // program, descriptor to close after it
    bool FStop = false;
    std::thread FThread; // last: it starts once the members it uses exist
};

// Waits up to ms for the pid descriptor to become readable (the program ended).
bool WaitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int r = poll(&p, 1, ms);
        if (r >= 0)
            return r > 0;
        if (errno != EINTR)
            return false;
    }
}

} // namespace

TProcess::~TProcess() {
    Close();
}

TProcess::TProcess(TProcess&& other) noexcept
    : FPid(other.FPid), FPidFd(other.FPidFd), FKeepFd(other.FKeepFd), FJob(other.FJob) {
    other.FPid = -1;
    other.FPidFd = -1;
    other.FKeepFd = -1;
}

TProcess& TProcess::operator=(TProcess&& other) noexcept {
    if (this != &other) {
        Close();
        FPid = other.FPid;
        FPidFd = other.FPidFd;
        FKeepFd = other.FKeepFd;
        FJob = other.FJob;
        other.FPid = -1;
        other.FPidFd = -1;
        other.FKeepFd = -1;
    }
    return *this;
}

void TProcess::Close() {
    if (FPidFd >= 0)
        close(FPidFd);
    if (FPid > 0 && waitpid(FPid, nullptr, WNOHANG) == 0) {
        TReaper::Instance().Add(FPid, FKeepFd);
    } else if (FKeepFd >= 0) {
        close(FKeepFd);
    }
    FPid = -1;
    FPidFd = -1;
    FKeepFd = -1;
}

namespace {

TProcess Spawn(std::string_view commandLine, const std::string& workingFolder, bool ownSession) {
    const std::vector<std::string> words = SplitCommandLine(commandLine);
    if (words.empty())
        throw EProcessError(SafeFormat(_("Cannot start \"%s\": %s"), std::string(commandLine),
                                       std::strerror(ENOENT)),
                            ENOENT);
    std::vector<char*> argv;
    for (const auto& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling, whatever the caller ignores.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr,
                             static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                (ownSession ? POSIX_SPAWN_SETSID : 0)));

    pid_t pid = -1;
    const int err = words[0].find('/') == std::string::npos
                        ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ)
                        : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0)
        throw EProcessError(SafeFormat(_("Cannot start \"%s\": %s"), words[0], std::strerror(err)),
                            err);
    const int fd = PidFdOpen(pid);
    return TProcess(pid, fd, -1, ownSession ? TJobKind::jkSession : TJobKind::jkProgram);
}

// Whether the program has ended, without reaping it: until it is reaped its number (and
// so the number of the session it leads) cannot go to another process.
bool HasEnded(const TProcess& process, int pidFd) {
    if (pidFd >= 0)
        return WaitReadable(pidFd, 0);
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(process.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) ==
               0 &&
           info.si_pid != 0;
}

// The living processes of the session, from the system's own process table (never a
// table that tests put in its place: what is found here is killed).
std::vector<pid_t> SessionMembers(pid_t session) {
    std::vector<pid_t> members;
    DIR* dir = opendir("/proc");
    if (!dir)
        return members;
    const pid_t self = getpid();
    while (const dirent* e = readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char text[1024];
        const ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        if (n <= 0)
            continue;
        text[n] = '\0';
        // "pid (name) state ppid pgrp session ...": the name may hold anything, so the
        // fields are counted from its last ")".
        const char* rest = std::strrchr(text, ')');
        char state = 0;
        long parent = 0, group = 0, sid = 0;
        if (!rest || std::sscanf(rest + 1, " %c %ld %ld %ld", &state, &parent, &group, &sid) != 4)
            continue;
        if (sid == session && state != 'Z' && state != 'X')
            members.push_back(static_cast<pid_t>(pid));
    }
    closedir(dir);
    return members;
}

// Kills every process of the session the program led, its process group first. A process
// may start another while the table is read: it is read again until none is left.
void KillSession(pid_t session) {
    kill(-session, SIGKILL);
    for (int round = 0; round < 50; ++round) {
        const std::vector<pid_t> members = SessionMembers(session);
        if (members.empty())
            return;
        for (const pid_t pid : members)
            kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A command to the job's side of its terminal; the terminal never blocks the caller.
void TellTerminal(int terminal, std::string_view command) {
    if (terminal < 0)
        return;
    const int flags = fcntl(terminal, F_GETFL);
    if (flags >= 0)
        fcntl(terminal, F_SETFL, flags | O_NONBLOCK);
    [[maybe_unused]] const ssize_t n = write(terminal, command.data(), command.size());
}

} // namespace

TProcess StartProcess(std::string_view commandLine, const std::string& workingFolder) {
    return Spawn(commandLine, workingFolder, false);
}

TProcess StartJob(std::string_view commandLine, const std::string& workingFolder) {
    return Spawn(commandLine, workingFolder, true);
}

uint32_t WaitForProcess(TProcess& process, uint32_t limitMs, bool final,
                        const std::function<void()>& pump) {
    if (!process.Valid())
        return EBADF;
    bool ended;
    if (process.FPidFd < 0) {
        // Without a pid descriptor, look in steps; the result is the same.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            siginfo_t info{};
            info.si_pid = 0;
            ended = waitid(P_PID, static_cast<id_t>(process.FPid), &info,
                           WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    info.si_pid != 0;
            if (ended || (limitMs > 0 && std::chrono::steady_clock::now() >= deadline))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(limitMs > 0 ? 10 : 100));
            if (limitMs == 0 && pump)
                pump();
        }
    } else if (limitMs > 0) {
        ended =
            WaitReadable(process.FPidFd, static_cast<int>(std::min<uint32_t>(limitMs, INT32_MAX)));
    } else {
        while (!(ended = WaitReadable(process.FPidFd, 100)))
            if (pump)
                pump();
    }
    if (!ended && !final)
        return WaitTimeout;

    uint32_t result = 0;
    if (!ended) {
        result = WaitTimeout;
    } else {
        int status = 0;
        pid_t r;
        while ((r = waitpid(process.FPid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (r < 0) {
            result = static_cast<uint32_t>(errno);
        } else {
            process.FPid = -1; // reaped
            int code = 0;
            if (WIFEXITED(status))
                code = WEXITSTATUS(status);
            else if (WIFSIGNALED(status))
                code = 128 + WTERMSIG(status);
            if (code != 0)
                result = ExitCodeFlag | static_cast<uint32_t>(code);
        }
    }
    process.Close();
    return result;
}

void EndJobs(const std::vector<TProcess*>& processes, std::chrono::milliseconds grace) {
    const auto ask = [](TProcess& process) {
        switch (process.FJob) {
        case TJobKind::jkProgram:
            kill(process.FPid, SIGTERM);
            break;
        case TJobKind::jkSession:
            kill(-process.FPid, SIGTERM);
            break;
        case TJobKind::jkTerminal:
            TellTerminal(process.FKeepFd, "stop\n");
            break;
        }
    };
    // What is left of a job, while its program is not yet reaped.
    const auto killAll = [](TProcess& process) {
        switch (process.FJob) {
        case TJobKind::jkProgram:
            kill(process.FPid, SIGKILL);
            break;
        case TJobKind::jkSession:
            KillSession(process.FPid);
            break;
        case TJobKind::jkTerminal:
            // The account's side kills its session; su then ends. su itself may be
            // ours to signal only in part: it is waited for.
            TellTerminal(process.FKeepFd, "kill\n");
            break;
        }
    };
    for (TProcess* process : processes)
        if (process->Valid())
            ask(*process);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (TProcess* process : processes) {
        while (process->Valid()) {
            const bool ended = HasEnded(*process, process->FPidFd);
            if (ended || std::chrono::steady_clock::now() >= deadline) {
                killAll(*process);
                if (WaitForProcess(*process, 5000, false) == WaitTimeout) {
                    // Still there (su, when the account's side does not answer): ended
                    // as far as we may.
                    kill(process->FPid, SIGKILL);
                    WaitForProcess(*process, 1000, true);
                }
                break;
            }
            if (process->FPidFd >= 0)
                WaitReadable(process->FPidFd, 100);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        process->Close();
    }
}

} // namespace sl
