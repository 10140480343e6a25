#include "services/TaskRunner.h"

#include "foundation/InitProg.h"
#include "foundation/TempDir.h"
#include "platform/DisplayProbe.h"
#include "platform/StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sl {

namespace {

constexpr const char* RunPidKey = TaskRunPidKey;
constexpr const char* RunUnitKey = "RunUnit";
// When a tick sent the program of a run whose runner had gone the end of its time limit.
constexpr const char* RunTermKey = "RunTermAt";
// The scheduled start the last run was started for: a start is made once, however many
// ticks (one of them killed half-way) come to it.
constexpr const char* ScheduledStartKey = "LastScheduledStart";
// How long a program has to end after it was asked to (at its time limit, or on Stop)
// before it and its process group are killed.
constexpr int KillGraceSeconds = 10;
constexpr uint32_t UnspecifiedFailure = 0x80004005;
// How long a start waits for the runner to say whether the program started; the runner
// answers as soon as it has tried, so only a runner that never came up waits this long.
constexpr int StartAnswerMs = 60 * 1000;
// What a run keeps of each of the program's two output streams for the history.
constexpr size_t TailLines = 20;
constexpr size_t TailLineBytes = 1000;

uint32_t CodeOfErrno(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return TaskCodes::FileNotFound;
    case EACCES:
    case EPERM:
        return TaskCodes::AccessDenied;
    default:
        return UnspecifiedFailure;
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

std::string Hex(uint32_t code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%.8x", code);
    return buf;
}

// Milliseconds until a point in time, for poll(): 0 once it has passed.
int MsUntil(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

std::vector<char*> Argv(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

// The last lines of one output stream; a line beyond TailLineBytes keeps its beginning.
class TOutputTail {
public:
    void Add(const char* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            if (data[i] == '\n')
                Push();
            else if (FPartial.size() < TailLineBytes)
                FPartial += data[i];
        }
    }
    std::deque<std::string> Lines() {
        if (!FPartial.empty())
            Push();
        return FLines;
    }

private:
    void Push() {
        if (!FPartial.empty() && FPartial.back() == '\r')
            FPartial.pop_back();
        FLines.push_back(std::move(FPartial));
        FPartial.clear();
        if (FLines.size() > TailLines)
            FLines.pop_front();
    }
    std::deque<std::string> FLines;
    std::string FPartial;
};

// What one run is to start, read from the task's document.
struct TRunPlan {
    std::string Program;
    std::vector<std::string> Words; // the program and its arguments
    std::string Folder;
    int64_t Limit = 0; // seconds; 0: none
    int RestartCount = 0;
    int64_t RestartInterval = 0; // seconds
};

// The time limit of a run: the task's (72 hours when it names none, none for "PT0S"),
// and for a run its trigger started also that trigger's own limit, the shorter winning.
// A start on demand has the limit the task's triggers give their runs, the longest of
// them: the wizard keeps the limit the user chose ("Stop task if it runs longer than")
// on the trigger, and a run started by hand ends at it too.
int64_t RunLimitOf(const TTaskDocument& document, int trigger) {
    const std::string limit = TTaskDocument::Text(document.Task(), "Settings/ExecutionTimeLimit");
    const int64_t task = limit.empty() ? 72 * 3600 : ParseTaskDuration(limit);
    const auto triggers = document.Triggers();
    const auto limitOf = [&](pugi::xml_node node) {
        const int64_t own = ParseTaskDuration(TTaskDocument::Text(node, "ExecutionTimeLimit"));
        return own > 0 && (task <= 0 || own < task) ? own : task;
    };
    if (trigger >= 0 && static_cast<size_t>(trigger) < triggers.size())
        return limitOf(triggers[static_cast<size_t>(trigger)]);
    if (trigger >= 0 || triggers.empty())
        return task;
    int64_t longest = limitOf(triggers.front());
    for (const auto& node : triggers) {
        const int64_t seconds = limitOf(node);
        if (seconds <= 0 || longest <= 0)
            longest = 0; // one of them has none
        else
            longest = std::max(longest, seconds);
    }
    return longest;
}

// The folder a program starts in when its action names none: the home folder, whoever
// started the run (a shell's folder is no place for a scheduled program).
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

TRunPlan PlanOf(const TTaskDocument& document, int trigger) {
    TRunPlan plan;
    pugi::xml_node exec;
    for (auto action : document.Actions())
        if (std::string_view(action.name()) == "Exec") {
            exec = action;
            break;
        }
    // The Command is one path, blanks and all; only the arguments are split.
    plan.Program = TaskExecPath(TTaskDocument::Text(exec, "Command"));
    plan.Words = {plan.Program};
    for (auto& w : SplitCommandLine(TTaskDocument::Text(exec, "Arguments")))
        plan.Words.push_back(w);
    plan.Folder = TaskExecPath(TTaskDocument::Text(exec, "WorkingDirectory"));
    if (plan.Folder.empty())
        plan.Folder = HomeFolder();
    plan.Limit = RunLimitOf(document, trigger);
    const std::string count =
        TTaskDocument::Text(document.Task(), "Settings/RestartOnFailure/Count");
    int64_t n = 0;
    if (TryStrToInt64(count, n) && n > 0)
        plan.RestartCount = static_cast<int>(std::min<int64_t>(n, 999));
    plan.RestartInterval = ParseTaskDuration(
        TTaskDocument::Text(document.Task(), "Settings/RestartOnFailure/Interval"));
    return plan;
}

// Takes what a state says of a run's program (and its unit) out of it.
void ForgetRun(TTaskRunState& state) {
    std::erase_if(state.Other, [](auto& kv) {
        return kv.first == RunPidKey || kv.first == TaskRunStartKey ||
               kv.first == TaskRunDeadlineKey || kv.first == RunTermKey || kv.first == RunUnitKey;
    });
}

struct TRunOutcome {
    bool Failed = false;  // could not start, a non-zero exit code, or a crash
    bool Stopped = false; // on a stop request or after the time limit: no restart
};

bool IsStopSignal(uint32_t signo) {
    return signo == SIGTERM || signo == SIGINT || signo == SIGHUP;
}

// The runner's state while it lives: the descriptor that brings the stop signals and the
// program's end, the signal mask to give the program, and the starter's answer pipe.
struct TRunner {
    TTaskStore Store;
    std::string Name;
    std::string Unit;
    int SignalFd = -1;
    sigset_t OldMask{};
    int NotifyFd = -1;
    bool StopRequested = false;

    void Notify(uint32_t code) {
        if (NotifyFd < 0)
            return;
        WriteAll(NotifyFd, &code, sizeof code);
        close(NotifyFd);
        NotifyFd = -1;
    }
    void History(const std::string& text) { TaskHistoryLine(Store, Name, text); }

    // Waits up to `seconds`; true when a stop was asked for meanwhile.
    bool WaitForStop(int64_t seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!StopRequested) {
            const int left = MsUntil(end);
            if (left == 0)
                return false;
            pollfd p{SignalFd, POLLIN, 0};
            if (poll(&p, 1, left) > 0) {
                signalfd_siginfo info{};
                if (ReadAll(SignalFd, &info, sizeof info) && IsStopSignal(info.ssi_signo))
                    StopRequested = true;
            }
        }
        return true;
    }

    TRunOutcome RunOnce(TRunPlan plan, const std::string& reason);
};

TRunOutcome TRunner::RunOnce(TRunPlan plan, const std::string& reason) {
    int execPipe[2], goPipe[2], out[2], err[2];
    if (pipe2(execPipe, O_CLOEXEC) != 0 || pipe2(goPipe, O_CLOEXEC) != 0)
        throw ETaskServiceError(UnspecifiedFailure, std::strerror(errno));
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw ETaskServiceError(UnspecifiedFailure, std::strerror(errno));
    auto argv = Argv(plan.Words);
    // A display that is named but does not answer (a closed session's) counts as none.
    const bool headless = !DisplayReachable();
    // The child's environment is built here: between fork and exec nothing may allocate
    // (another thread may hold the allocator's lock at the fork).
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        if (!headless || !std::string_view(*e).starts_with("QT_QPA_PLATFORM="))
            environment.emplace_back(*e);
    if (headless)
        environment.emplace_back("QT_QPA_PLATFORM=offscreen");
    auto envp = Argv(environment);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        // The program starts only once the run state names it: a runner killed before
        // that leaves nothing running that the store does not know of.
        close(goPipe[1]);
        char go = 0;
        if (read(goPipe[0], &go, 1) != 1)
            _exit(127);
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        sigprocmask(SIG_SETMASK, &OldMask, nullptr);
        signal(SIGPIPE, SIG_DFL);
        int error = 0;
        if (!plan.Folder.empty() && chdir(plan.Folder.c_str()) != 0)
            error = errno;
        if (error == 0) {
            execvpe(argv[0], argv.data(), envp.data());
            error = errno;
        }
        WriteAll(execPipe[1], &error, sizeof error);
        _exit(127);
    }
    close(execPipe[1]);
    close(goPipe[0]);
    close(out[1]);
    close(err[1]);
    if (child < 0) {
        const int error = errno;
        close(execPipe[0]);
        close(goPipe[1]);
        close(out[0]);
        close(err[0]);
        throw ETaskServiceError(UnspecifiedFailure, std::strerror(error));
    }
    setpgid(child, child);
    const time_t began = std::time(nullptr);
    Store.UpdateState(Name, [&](TTaskRunState& s) {
        s.LastRun = InstantToLocal(began);
        s.LastResult = TaskCodes::Running;
        ForgetRun(s);
        s.Other.emplace_back(RunPidKey, std::to_string(child));
        s.Other.emplace_back(TaskRunStartKey, TaskProcessStart(child));
        if (plan.Limit > 0)
            s.Other.emplace_back(TaskRunDeadlineKey, std::to_string(began + plan.Limit));
        if (!Unit.empty())
            s.Other.emplace_back(RunUnitKey, Unit);
    });
    WriteAll(goPipe[1], "g", 1);
    close(goPipe[1]);
    int execError = 0;
    const bool failed = ReadAll(execPipe[0], &execError, sizeof execError);
    close(execPipe[0]);
    if (failed) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        close(out[0]);
        close(err[0]);
        const uint32_t code = CodeOfErrno(execError);
        Store.UpdateState(Name, [&](TTaskRunState& s) {
            s.LastResult = code;
            ForgetRun(s);
        });
        History("could not start " + plan.Program + ": " + std::strerror(execError) + " (" +
                Hex(code) + ")");
        Notify(code);
        return {true, false};
    }
    History("started " + plan.Program + " (" + reason + ")");
    Notify(0);

    // The program's output goes on to ours (the unit's journal; nowhere without a
    // service manager), and its last lines are kept for the history.
    TOutputTail tails[2];
    int streams[2] = {out[0], err[0]};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(plan.Limit);
    // Once the program was asked to end (its time limit, a stop), it has a while to do
    // so; then it is killed with everything of its process group.
    std::optional<std::chrono::steady_clock::time_point> killAt;
    bool timedOut = false, stopped = false, ended = false, killed = false;
    int status = 0;
    auto drain = [&](int k) {
        char buf[8192];
        const ssize_t n = read(streams[k], buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return true;
        if (n <= 0) {
            close(streams[k]);
            streams[k] = -1;
            return false;
        }
        WriteAll(k == 0 ? 1 : 2, buf, static_cast<size_t>(n));
        tails[k].Add(buf, static_cast<size_t>(n));
        return true;
    };
    auto askToEnd = [&] {
        kill(-child, SIGTERM);
        if (!killAt)
            killAt = std::chrono::steady_clock::now() + std::chrono::seconds(KillGraceSeconds);
    };
    while (!ended) {
        int wait = -1;
        if (plan.Limit > 0 && !timedOut && !stopped) {
            wait = MsUntil(deadline);
            if (wait == 0) {
                askToEnd();
                timedOut = true;
                continue;
            }
        }
        if (killAt && !killed) {
            wait = MsUntil(*killAt);
            if (wait == 0) {
                kill(-child, SIGKILL);
                killed = true;
                continue;
            }
        }
        pollfd p[3] = {{SignalFd, POLLIN, 0}, {streams[0], POLLIN, 0}, {streams[1], POLLIN, 0}};
        if (poll(p, 3, wait) < 0 && errno != EINTR)
            throw ETaskServiceError(UnspecifiedFailure, std::strerror(errno));
        for (int k = 0; k < 2; ++k)
            if (streams[k] >= 0 && (p[k + 1].revents & (POLLIN | POLLHUP | POLLERR)))
                drain(k);
        if (p[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (ReadAll(SignalFd, &info, sizeof info) && IsStopSignal(info.ssi_signo) && !stopped &&
                !timedOut) {
                askToEnd();
                stopped = StopRequested = true;
            }
            const pid_t done = waitpid(child, &status, WNOHANG);
            ended = done == child;
        }
    }
    // What the program wrote before it ended; children it left behind may keep the
    // streams open, and are not waited for.
    for (int k = 0; k < 2; ++k) {
        if (streams[k] < 0)
            continue;
        fcntl(streams[k], F_SETFL, fcntl(streams[k], F_GETFL) | O_NONBLOCK);
        for (int chunks = 0; chunks < 1024 && streams[k] >= 0; ++chunks) {
            pollfd p{streams[k], POLLIN, 0};
            if (poll(&p, 1, 0) <= 0 || !drain(k))
                break;
        }
        if (streams[k] >= 0)
            close(streams[k]);
    }

    uint32_t result = UnspecifiedFailure;
    std::string how;
    TRunOutcome outcome;
    const std::string after = killed ? " (killed: it did not end within " +
                                           std::to_string(KillGraceSeconds) + " s of being asked)"
                                     : "";
    if (timedOut) {
        result = TaskCodes::Terminated;
        how = "stopped after its time limit" + after;
        outcome.Stopped = true;
    } else if (stopped) {
        result = TaskCodes::Terminated;
        how = WIFSIGNALED(status)
                  ? "stopped: terminated by signal " + std::to_string(WTERMSIG(status))
                  : "stopped: ended with exit code " + std::to_string(WEXITSTATUS(status));
        how += after;
        outcome.Stopped = true;
    } else if (WIFEXITED(status)) {
        result = static_cast<uint32_t>(WEXITSTATUS(status));
        how = "ended with exit code " + std::to_string(WEXITSTATUS(status));
        outcome.Failed = WEXITSTATUS(status) != 0;
    } else if (WIFSIGNALED(status)) {
        result = TaskCodes::Terminated;
        how = "terminated by signal " + std::to_string(WTERMSIG(status));
        outcome.Failed = true;
    }
    Store.UpdateState(Name, [&](TTaskRunState& s) {
        s.LastResult = result;
        ForgetRun(s);
        if (!Unit.empty())
            s.Other.emplace_back(RunUnitKey, Unit);
    });
    static const char* const labels[2] = {"output: ", "error output: "};
    for (int k = 0; k < 2; ++k)
        for (const auto& line : tails[k].Lines())
            History(labels[k] + line);
    History(how + " (" + Hex(result) + ")");
    return outcome;
}

// The runner's answer on the pipe; a runner that ended without one, or gave none in
// time, counts as a failed start.
uint32_t WaitForAnswer(int fd) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(StartAnswerMs);
    for (;;) {
        const int left = MsUntil(end);
        if (left == 0)
            return UnspecifiedFailure;
        pollfd p{fd, POLLIN, 0};
        const int rc = poll(&p, 1, left);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return UnspecifiedFailure;
        uint32_t code = UnspecifiedFailure;
        return ReadAll(fd, &code, sizeof code) ? code : UnspecifiedFailure;
    }
}

// A private folder with a pipe in it, removed with the object.
class TAnswerPipe {
public:
    TAnswerPipe() {
        std::string dir = GetTempDir() + "run-XXXXXX";
        if (!mkdtemp(dir.data()))
            throw ETaskServiceError(UnspecifiedFailure, dir + ": " + std::strerror(errno));
        FDir = dir;
        FPath = FDir + "/answer";
        if (mkfifo(FPath.c_str(), 0600) != 0 ||
            (FFd = open(FPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
            const int error = errno;
            Remove();
            throw ETaskServiceError(UnspecifiedFailure, FPath + ": " + std::strerror(error));
        }
    }
    ~TAnswerPipe() { Remove(); }
    TAnswerPipe(const TAnswerPipe&) = delete;
    TAnswerPipe& operator=(const TAnswerPipe&) = delete;
    const std::string& Path() const { return FPath; }
    int Handle() const { return FFd; }

private:
    void Remove() {
        if (FFd >= 0)
            close(FFd);
        FFd = -1;
        unlink(FPath.c_str());
        rmdir(FDir.c_str());
    }
    std::string FDir, FPath;
    int FFd = -1;
};

// Signals the process group a run's program leads, or the program alone when no group
// of that number is left.
void SignalProgram(pid_t program, int signo) {
    if (kill(-program, signo) != 0)
        kill(program, signo);
}

// Ends a program that leads its process group (one whose runner is gone): asked first,
// killed with its group after the grace. True when it had to be killed.
bool EndProcessGroup(pid_t program) {
    const std::string start = TaskProcessStart(program);
    SignalProgram(program, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(KillGraceSeconds);
    while (std::chrono::steady_clock::now() < end) {
        if (TaskProcessStart(program) != start)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    SignalProgram(program, SIGKILL);
    return true;
}

} // namespace

bool StartDetached(const std::vector<std::string>& words) {
    if (words.empty() || words[0].empty()) {
        errno = ENOENT;
        return false;
    }
    int execPipe[2];
    if (pipe2(execPipe, O_CLOEXEC) != 0)
        return false;
    std::vector<std::string> copy = words;
    auto argv = Argv(copy);
    std::fflush(nullptr);
    const pid_t first = fork();
    if (first == 0) {
        close(execPipe[0]);
        setsid();
        const pid_t second = fork();
        if (second == 0) {
            // Only the pipe that reports a failed start stays open (closed by the exec);
            // it is moved out of the way of the standard descriptors first.
            const int report = fcntl(execPipe[1], F_DUPFD_CLOEXEC, 10);
            const int devnull = open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                dup2(devnull, 0);
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            dup2(report, 3);
            fcntl(3, F_SETFD, FD_CLOEXEC);
            close_range(4, ~0U, 0);
            execvp(argv[0], argv.data());
            const int error = errno;
            WriteAll(3, &error, sizeof error);
            _exit(127);
        }
        _exit(second < 0 ? 1 : 0);
    }
    close(execPipe[1]);
    if (first < 0) {
        close(execPipe[0]);
        return false;
    }
    int status = 0;
    while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    const bool failed = ReadAll(execPipe[0], &error, sizeof error);
    close(execPipe[0]);
    if (failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        errno = failed ? error : EAGAIN;
        return false;
    }
    return true;
}

std::string TaskLogStamp(time_t instant) {
    std::string text = FormatTaskTime(InstantToLocal(instant), false);
    if (text.size() > 10)
        text[10] = ' ';
    return text;
}

std::string TaskHistoryLine(const TTaskStore& store, const std::string& taskName,
                            const std::string& text, time_t when) {
    const std::string line = EscapeControlChars(
        TaskLogStamp(when != 0 ? when : std::time(nullptr)) + " " + taskName + ": " + text);
    try {
        AppendTaskHistory(store, line);
    } catch (const ETaskServiceError&) {
        // The run itself is recorded in the state, and the caller prints the line.
    }
    return line;
}

std::vector<std::string> TaskHistoryTail(const TTaskStore& store, const std::string& taskName,
                                         size_t count) {
    const std::string text = ReadTaskHistoryTail(store, 256 * 1024);
    // A line is "yyyy-mm-dd hh:nn:ss NAME: text", the name escaped as it was written.
    const std::string key = EscapeControlChars(taskName) + ": ";
    constexpr size_t stamp = 20;
    std::deque<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + at, end - at);
        if (line.size() > stamp + key.size() && line.substr(stamp, key.size()) == key) {
            lines.emplace_back(line);
            if (lines.size() > count)
                lines.pop_front();
        }
        at = end + 1;
    }
    return {lines.begin(), lines.end()};
}

int RunTaskCommand(const std::vector<std::string>& words, const std::string& input,
                   std::string* output) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return -1;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return -1;
    }
    std::vector<std::string> copy = words;
    auto argv = Argv(copy);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close_range(3, ~0U, 0);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (pid > 0 && !input.empty() && write(in[1], input.data(), input.size()) < 0) {
        // the program did not read its input; its exit code tells
    }
    close(in[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    if (pid < 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool UserServiceManagerRuns() {
    std::string out;
    RunTaskCommand({"systemctl", "--user", "is-system-running"}, {}, &out);
    const std::string state = out.substr(0, out.find_first_of(" \n"));
    return state == "running" || state == "degraded" || state == "starting" ||
           state == "initializing" || state == "maintenance";
}

std::string TaskUnitName(const std::string& taskName) {
    std::string part;
    for (const char c : taskName) {
        if (part.size() >= 48)
            break;
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        part += plain ? c : '_';
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return "stowline-task-" + part + "-" +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) +
           "-" + std::to_string(getpid()) + ".service";
}

std::vector<std::string> TaskUnitCommand(const std::string& unit, const std::string& taskName,
                                         const std::vector<std::string>& runner) {
    std::vector<std::string> words = {
        "systemd-run", "--user", "--unit=" + unit, "--collect", "--quiet",
        // Started means the runner runs (not only that it was forked).
        "--property=Type=exec",
        // A stop goes to the runner, which ends the program and records how it ended;
        // what is left after the stop time-out is killed.
        "--property=KillMode=mixed", "--description=Stowline task " + EscapeControlChars(taskName),
        "--"};
    words.insert(words.end(), runner.begin(), runner.end());
    return words;
}

uint32_t StartStoredTask(const TTaskStore& store, const std::string& taskName,
                         const std::string& reason, int trigger, time_t scheduled) {
    const auto stored = store.FindTask(taskName);
    if (!stored)
        return TaskCodes::FileNotFound;
    if (store.IsRunning(*stored)) {
        TaskHistoryLine(store, *stored,
                        "start refused: already running (" + Hex(TaskCodes::AlreadyRunning) + ")");
        return TaskCodes::AlreadyRunning;
    }
    try {
        TAnswerPipe answer;
        std::vector<std::string> runner = {TaskToolPath(), "--root",   store.Directory(),
                                           "runner",       *stored,    "--reason",
                                           reason,         "--notify", answer.Path()};
        if (trigger >= 0)
            runner.insert(runner.end(), {"--trigger", std::to_string(trigger)});
        if (scheduled != 0)
            runner.insert(runner.end(), {"--scheduled", std::to_string(scheduled)});
        if (UserServiceManagerRuns()) {
            const std::string unit = TaskUnitName(*stored);
            runner.insert(runner.end(), {"--unit", unit});
            std::string out;
            if (RunTaskCommand(TaskUnitCommand(unit, *stored, runner), {}, &out) != 0) {
                TaskHistoryLine(store, *stored, "could not start its unit " + unit + ": " + out);
                return UnspecifiedFailure;
            }
        } else if (!StartDetached(runner)) {
            const int error = errno;
            TaskHistoryLine(store, *stored,
                            "could not start " + runner.front() + ": " + std::strerror(error));
            return CodeOfErrno(error);
        }
        return WaitForAnswer(answer.Handle());
    } catch (const ETaskServiceError& error) {
        TaskHistoryLine(store, *stored, std::string("could not run: ") + error.what());
        return error.Code();
    }
}

int RunStoredTask(const TTaskStore& store, const std::string& taskName, const std::string& reason,
                  const std::string& notifyPath, const std::string& unit, int trigger,
                  time_t scheduled) {
    TRunner runner{store, taskName, unit};
    if (!notifyPath.empty())
        runner.NotifyFd = open(notifyPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // Stop requests and the program's end come through one descriptor.
    sigset_t mask;
    sigemptyset(&mask);
    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        sigaddset(&mask, signo);
    sigprocmask(SIG_BLOCK, &mask, &runner.OldMask);
    runner.SignalFd = signalfd(-1, &mask, SFD_CLOEXEC);
    // A journal that went away must not end the run.
    signal(SIGPIPE, SIG_IGN);
    uint32_t code = UnspecifiedFailure;
    try {
        if (runner.SignalFd < 0)
            throw ETaskServiceError(UnspecifiedFailure, std::strerror(errno));
        const auto stored = store.FindTask(taskName);
        if (!stored)
            throw ETaskServiceError(TaskCodes::FileNotFound, taskName);
        runner.Name = *stored;
        const TTaskDocument document = store.Load(*stored);
        TTaskRunLock lock(store.RunLockPath(*stored));
        // With the run lock, no other runner starts the task; the state tells whether the
        // program of a run whose runner was killed still runs, and whether the scheduled
        // start was made already (by a runner of a tick that was killed before it could
        // note it). The start is noted before the program starts.
        std::string refusal;
        if (lock.Locked()) {
            SettleOrphanedRun(store, *stored, nullptr);
            runner.Store.UpdateState(*stored, [&](TTaskRunState& s) {
                if (const pid_t program = TaskRunningProgram(s); program > 0) {
                    refusal = "its program still runs (process " + std::to_string(program) + ")";
                    return;
                }
                if (scheduled == 0)
                    return;
                if (LastScheduledStart(s) == scheduled) {
                    refusal = "the start at " + TaskLogStamp(scheduled) + " was made already";
                    return;
                }
                std::erase_if(s.Other, [](auto& kv) { return kv.first == ScheduledStartKey; });
                s.Other.emplace_back(ScheduledStartKey, std::to_string(scheduled));
            });
        }
        if (!lock.Locked() || !refusal.empty()) {
            code = TaskCodes::AlreadyRunning;
            runner.History("start refused: " + (refusal.empty() ? "already running" : refusal) +
                           " (" + Hex(code) + ")");
            runner.Notify(code);
            return 1;
        }
        const TRunPlan plan = PlanOf(document, trigger);
        for (int attempt = 0;; ++attempt) {
            const std::string why = attempt == 0 ? reason
                                                 : "restart " + std::to_string(attempt) + " of " +
                                                       std::to_string(plan.RestartCount) +
                                                       " after a failure";
            const TRunOutcome outcome = runner.RunOnce(plan, why);
            if (!outcome.Failed || outcome.Stopped || attempt >= plan.RestartCount)
                break;
            runner.History("restarts in " + std::to_string(plan.RestartInterval) + " s (restart " +
                           std::to_string(attempt + 1) + " of " +
                           std::to_string(plan.RestartCount) + ")");
            if (runner.WaitForStop(plan.RestartInterval)) {
                runner.History("restart cancelled: stop requested");
                break;
            }
        }
        runner.Store.UpdateState(*stored, [](TTaskRunState& s) {
            std::erase_if(s.Other, [](auto& kv) { return kv.first == RunUnitKey; });
        });
        runner.Notify(0);
        close(runner.SignalFd);
        return 0;
    } catch (const ETaskServiceError& error) {
        code = error.Code();
        runner.History(std::string("could not run: ") + error.what());
    } catch (const std::exception& error) {
        runner.History(std::string("could not run: ") + error.what());
    }
    runner.Notify(code);
    if (runner.SignalFd >= 0)
        close(runner.SignalFd);
    return 1;
}

uint32_t StopStoredTask(const TTaskStore& store, const std::string& taskName) {
    const auto stored = store.FindTask(taskName);
    if (!stored)
        return TaskCodes::FileNotFound;
    if (!store.IsRunning(*stored))
        return TaskCodes::NotRunning;
    TaskHistoryLine(store, *stored, "stop requested");
    const pid_t runner = TTaskRunLock::Holder(store.RunLockPath(*stored));
    // A run with a unit of its own is stopped as that unit, so the service manager knows.
    const std::string unit = TaskStateValue(store.State(*stored), RunUnitKey);
    if (runner != 0 && !unit.empty() && RunTaskCommand({"systemctl", "--user", "stop", unit}) == 0)
        return 0;
    // Else its runner (the holder of the run lock) ends the program and records it.
    if (runner > 0 && kill(runner, SIGTERM) == 0)
        return 0;
    // A program whose runner was killed is ended here, with its process group, and its
    // end recorded.
    const pid_t program = TaskRunningProgram(store.State(*stored));
    if (runner != 0 || program <= 0)
        return TaskCodes::NotRunning;
    const bool killed = EndProcessGroup(program);
    TTaskStore writable = store;
    writable.UpdateState(*stored, [&](TTaskRunState& s) {
        // A run started once the program had ended is that run's to record.
        const std::string named = TaskStateValue(s, RunPidKey);
        if (!named.empty() && named != std::to_string(program))
            return;
        s.LastResult = TaskCodes::Terminated;
        ForgetRun(s);
    });
    TaskHistoryLine(store, *stored,
                    std::string("stopped: its runner had gone; the program was ") +
                        (killed ? "killed" : "terminated") + " (" + Hex(TaskCodes::Terminated) +
                        ")");
    return 0;
}

time_t LastScheduledStart(const TTaskRunState& state) {
    return static_cast<time_t>(
        std::strtoll(TaskStateValue(state, ScheduledStartKey).c_str(), nullptr, 10));
}

void SettleOrphanedRun(const TTaskStore& store, const std::string& taskName,
                       std::vector<std::string>* lines) {
    const TTaskRunState state = store.State(taskName);
    const std::string pidText = TaskStateValue(state, RunPidKey);
    if (pidText.empty() || TTaskRunLock::IsHeld(store.RunLockPath(taskName)))
        return; // no run, or its runner looks after it
    const auto say = [&](const std::string& text) {
        const std::string line = TaskHistoryLine(store, taskName, text);
        if (lines)
            lines->push_back(line);
    };
    const pid_t program = TaskRunningProgram(state);
    const time_t now = std::time(nullptr);
    // Changes the state only while it still names the run looked at: its runner, or
    // another look, may have recorded its end meanwhile. True when it did.
    const auto settle = [&](const std::function<void(TTaskRunState&)>& change) {
        bool same = false;
        TTaskStore writable = store;
        writable.UpdateState(taskName, [&](TTaskRunState& s) {
            same = TaskStateValue(s, RunPidKey) == pidText;
            if (same)
                change(s);
        });
        return same;
    };
    if (program <= 0) {
        if (settle([](TTaskRunState& s) {
                s.LastResult = UnspecifiedFailure;
                ForgetRun(s);
            }))
            say("ended while its runner was gone (process " + pidText +
                "); how it ended is not known (" + Hex(UnspecifiedFailure) + ")");
        return;
    }
    // Its time limit still holds: asked to end at the limit, killed a tick later.
    const std::string deadline = TaskStateValue(state, TaskRunDeadlineKey);
    if (deadline.empty() || now < std::strtoll(deadline.c_str(), nullptr, 10))
        return;
    const std::string asked = TaskStateValue(state, RunTermKey);
    if (asked.empty()) {
        SignalProgram(program, SIGTERM);
        if (settle(
                [&](TTaskRunState& s) { s.Other.emplace_back(RunTermKey, std::to_string(now)); }))
            say("its runner was gone: the program (process " + pidText +
                ") was asked to end at its time limit");
    } else if (now >= std::strtoll(asked.c_str(), nullptr, 10) + KillGraceSeconds) {
        SignalProgram(program, SIGKILL);
        if (settle([](TTaskRunState& s) {
                s.LastResult = TaskCodes::Terminated;
                ForgetRun(s);
            }))
            say("stopped after its time limit: its runner was gone; the program (process " +
                pidText + ") was killed (" + Hex(TaskCodes::Terminated) + ")");
    }
}

std::string TaskToolPath() {
    const std::string path = RunningProgramFile();
    if (!path.empty()) {
        const std::string beside = path.substr(0, path.rfind('/')) + "/slsched";
        if (access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    return "slsched";
}

uint32_t CallTaskTool(const std::string& root, const std::string& folderPath,
                      const std::string& taskName, bool stop) {
    const std::string tool = TaskToolPath();
    std::vector<std::string> words = {tool,       "--root",    root, "--folder",
                                      folderPath, "--code-fd", "3",  stop ? "stop" : "run",
                                      taskName};
    auto argv = Argv(words);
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
                                                               : UnspecifiedFailure;
    return static_cast<uint32_t>(std::strtoul(buf, nullptr, 16));
}

} // namespace sl
