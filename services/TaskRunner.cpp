#include "services/TaskRunner.h"

#include "foundation/StringUtils.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace sl {

namespace {

constexpr const char* RunPidKey = "RunPid";

std::string Unquoted(const std::string& text) {
    const auto words = SplitCommandLine(text);
    return words.empty() ? std::string() : words.front();
}

uint32_t CodeOfErrno(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return TaskCodes::FileNotFound;
    case EACCES:
    case EPERM:
        return TaskCodes::AccessDenied;
    default:
        return 0x80004005; // unspecified failure
    }
}

void WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        size -= static_cast<size_t>(n);
    }
}

bool ReadAll(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Waits until the child has ended or the limit (seconds, 0 for none) has passed; false
// when the limit passed first. The child is not reaped.
bool WaitWithLimit(pid_t child, int64_t limit) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (fd < 0) {
        // Without process handles there is no limit: wait for the end.
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
        return true;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
    bool ended = false;
    while (!ended) {
        int wait = -1;
        if (limit > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            wait = static_cast<int>(std::min<int64_t>(left.count(), 3600 * 1000));
        }
        pollfd p{fd, POLLIN, 0};
        const int rc = poll(&p, 1, wait);
        ended = rc > 0;
        if (rc < 0 && errno != EINTR) {
            siginfo_t info{};
            waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
            ended = true;
        }
    }
    close(fd);
    return ended;
}

std::string Hex(uint32_t code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%.8x", code);
    return buf;
}

void History(const TTaskStore& store, const std::string& name, const std::string& what) {
    try {
        AppendTaskHistory(store, TaskLogStamp(std::time(nullptr)) + " " + name + ": " + what);
    } catch (const ETaskServiceError&) {
        // The run itself is recorded in the state; a history line that cannot be written
        // must not stop it.
    }
}

// Runs the task in this process (the detached one); tells the starter through notifyFd
// whether it started.
[[noreturn]] void RunDetached(TTaskStore store, const std::string& name, const std::string& reason,
                              int notifyFd) {
    uint32_t code = 0;
    try {
        TTaskDocument document = store.Load(name);
        TTaskFileLock lock(store.RunLockPath(*store.FindTask(name)), true);
        if (!lock.Locked()) {
            code = TaskCodes::AlreadyRunning;
            History(store, name, "start refused: already running (" + Hex(code) + ")");
            WriteAll(notifyFd, &code, sizeof code);
            _exit(1);
        }
        pugi::xml_node exec;
        for (auto action : document.Actions())
            if (std::string_view(action.name()) == "Exec") {
                exec = action;
                break;
            }
        const std::string program = Unquoted(TTaskDocument::Text(exec, "Command"));
        std::vector<std::string> words = {program};
        for (auto& w : SplitCommandLine(TTaskDocument::Text(exec, "Arguments")))
            words.push_back(w);
        const std::string folder = Unquoted(TTaskDocument::Text(exec, "WorkingDirectory"));

        int execPipe[2];
        if (pipe2(execPipe, O_CLOEXEC) != 0)
            throw ETaskServiceError(0x80004005, std::strerror(errno));
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        const bool headless = !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY");
        const pid_t child = fork();
        if (child == 0) {
            setpgid(0, 0);
            close(execPipe[0]);
            close(notifyFd);
            if (headless)
                setenv("QT_QPA_PLATFORM", "offscreen", 1);
            int err = 0;
            if (!folder.empty() && chdir(folder.c_str()) != 0)
                err = errno;
            if (err == 0) {
                execvp(argv[0], argv.data());
                err = errno;
            }
            WriteAll(execPipe[1], &err, sizeof err);
            _exit(127);
        }
        close(execPipe[1]);
        if (child < 0) {
            close(execPipe[0]);
            throw ETaskServiceError(0x80004005, std::strerror(errno));
        }
        setpgid(child, child);
        int execError = 0;
        const bool failed = ReadAll(execPipe[0], &execError, sizeof execError);
        close(execPipe[0]);
        if (failed) {
            int status = 0;
            waitpid(child, &status, 0);
            code = CodeOfErrno(execError);
            store.UpdateState(name, [&](TTaskRunState& s) {
                s.LastRun = InstantToLocal(std::time(nullptr));
                s.LastResult = code;
            });
            History(store, name,
                    "could not start " + program + ": " + std::strerror(execError) + " (" +
                        Hex(code) + ")");
            WriteAll(notifyFd, &code, sizeof code);
            _exit(1);
        }
        store.UpdateState(name, [&](TTaskRunState& s) {
            s.LastRun = InstantToLocal(std::time(nullptr));
            s.LastResult = TaskCodes::Running;
            std::erase_if(s.Other, [](auto& kv) { return kv.first == RunPidKey; });
            s.Other.emplace_back(RunPidKey, std::to_string(child));
        });
        History(store, name, "started " + program + " (" + reason + ")");
        WriteAll(notifyFd, &code, sizeof code);
        close(notifyFd);

        const std::string limitText =
            TTaskDocument::Text(document.Task(), "Settings/ExecutionTimeLimit");
        const int64_t limit = limitText.empty() ? 72 * 3600 : ParseTaskDuration(limitText);
        const bool timedOut = !WaitWithLimit(child, limit);
        if (timedOut)
            kill(-child, SIGTERM);
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        uint32_t result = 0x80004005;
        std::string how;
        if (timedOut) {
            result = TaskCodes::Terminated;
            how = "stopped after its time limit";
        } else if (WIFEXITED(status)) {
            result = static_cast<uint32_t>(WEXITSTATUS(status));
            how = "ended with exit code " + std::to_string(WEXITSTATUS(status));
        } else if (WIFSIGNALED(status)) {
            result = TaskCodes::Terminated;
            how = "terminated by signal " + std::to_string(WTERMSIG(status));
        }
        store.UpdateState(name, [&](TTaskRunState& s) {
            s.LastResult = result;
            std::erase_if(s.Other, [](auto& kv) { return kv.first == RunPidKey; });
        });
        History(store, name, how + " (" + Hex(result) + ")");
        _exit(0);
    } catch (const ETaskServiceError& error) {
        code = error.Code();
        History(store, name, std::string("could not run: ") + error.what());
    } catch (const std::exception& error) {
        code = 0x80004005;
        History(store, name, std::string("could not run: ") + error.what());
    }
    WriteAll(notifyFd, &code, sizeof code);
    _exit(1);
}

} // namespace

std::string TaskLogStamp(time_t instant) {
    std::string text = FormatTaskTime(InstantToLocal(instant), false);
    if (text.size() > 10)
        text[10] = ' ';
    return text;
}

uint32_t StartStoredTask(const TTaskStore& store, const std::string& taskName,
                         const std::string& reason) {
    const auto stored = store.FindTask(taskName);
    if (!stored)
        return TaskCodes::FileNotFound;
    int notify[2];
    if (pipe2(notify, O_CLOEXEC) != 0)
        return CodeOfErrno(errno);
    std::fflush(nullptr);
    const pid_t first = fork();
    if (first == 0) {
        // A session of its own, and a grandchild so that the run belongs to nobody
        // who may end before it.
        close(notify[0]);
        setsid();
        const pid_t second = fork();
        if (second == 0) {
            const int devnull = open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                dup2(devnull, 0);
                dup2(devnull, 1);
                dup2(devnull, 2);
                if (devnull > 2)
                    close(devnull);
            }
            RunDetached(store, *stored, reason, notify[1]);
        }
        _exit(second < 0 ? 1 : 0);
    }
    close(notify[1]);
    if (first < 0) {
        close(notify[0]);
        return CodeOfErrno(errno);
    }
    int status = 0;
    while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    uint32_t code = 0x80004005;
    if (!ReadAll(notify[0], &code, sizeof code))
        code = 0x80004005;
    close(notify[0]);
    return code;
}

uint32_t StopStoredTask(const TTaskStore& store, const std::string& taskName) {
    const auto stored = store.FindTask(taskName);
    if (!stored)
        return TaskCodes::FileNotFound;
    if (!store.IsRunning(*stored))
        return TaskCodes::NotRunning;
    const TTaskRunState state = store.State(*stored);
    for (auto& [key, value] : state.Other)
        if (key == RunPidKey) {
            const long pid = std::strtol(value.c_str(), nullptr, 10);
            if (pid > 1 && kill(-static_cast<pid_t>(pid), SIGTERM) == 0) {
                History(store, *stored, "stop requested");
                return 0;
            }
        }
    return TaskCodes::NotRunning;
}

uint32_t CallTaskTool(const std::string& root, const std::string& folderPath,
                      const std::string& taskName, bool stop) {
    std::string tool = "slsched";
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        std::string dir(self);
        dir = dir.substr(0, dir.rfind('/'));
        if (access((dir + "/slsched").c_str(), X_OK) == 0)
            tool = dir + "/slsched";
    }
    std::vector<std::string> words = {tool,       "--root",    root, "--folder",
                                      folderPath, "--code-fd", "3",  stop ? "stop" : "run",
                                      taskName};
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int codePipe[2];
    if (pipe2(codePipe, O_CLOEXEC) != 0)
        return CodeOfErrno(errno);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(codePipe[1], 3); // the tool writes its code there
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(codePipe[1]);
    if (pid < 0) {
        close(codePipe[0]);
        return CodeOfErrno(errno);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    char buf[32] = {};
    const bool got = ReadAll(codePipe[0], buf, 10);
    close(codePipe[0]);
    if (!got)
        return WIFEXITED(status) && WEXITSTATUS(status) == 127 ? TaskCodes::ServiceNotRunning
                                                               : 0x80004005;
    return static_cast<uint32_t>(std::strtoul(buf, nullptr, 16));
}

} // namespace sl
