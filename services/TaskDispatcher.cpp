#include "services/TaskDispatcher.h"

#include "platform/DesktopEntry.h"
#include "platform/Processes.h"
#include "platform/StringUtils.h"
#include "services/TaskRunner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <openssl/sha.h>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sl {

namespace {

// A start counts as on time when the tick comes within this of it; older ones were
// missed (the machine was off or asleep).
constexpr time_t OnTimeSlack = 120;
// Without a last look, a tick covers this much time before it.
constexpr time_t FirstWindow = 90;
constexpr const char* CronMark = "# stowline-tasks";

std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// Only the user's own store (not one moved elsewhere, as tests do) has a timer of ours.
bool UsersOwnStore(const std::string& root) {
    const char* moved = std::getenv("STOWLINE_TASKS_DIR");
    return !(moved && *moved) && root == TTaskStore::DefaultRoot();
}

std::string ReadSmall(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                out.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string Stamp(time_t t) {
    return TaskLogStamp(t);
}

// Writes a line into the history and returns it to the caller, who prints it.
void Log(const TTaskStore& store, std::vector<std::string>& lines, const std::string& name,
         const std::string& text, time_t now) {
    lines.push_back(TaskHistoryLine(store, name, text, now));
}

std::string RefusalText(const ETaskServiceError& error) {
    return std::string(error.Code() == TaskCodes::AccessDenied ? "refused: " : "unreadable: ") +
           error.what();
}

void TickTask(const TTaskStore& store, const std::string& name, time_t now,
              const TTaskConditions& conditions, std::vector<std::string>& lines);

void TickFolder(const TTaskStore& store, time_t now, const TTaskConditions& conditions,
                std::vector<std::string>& lines) {
    for (const auto& name : store.TaskNames()) {
        try {
            TickTask(store, name, now, conditions, lines);
        } catch (const ETaskServiceError& error) {
            // A document or state file that is not the user's own, or cannot be read, is
            // left alone; the others still run.
            Log(store, lines, name, RefusalText(error), now);
        }
    }
}

void TickTask(const TTaskStore& store, const std::string& name, time_t now,
              const TTaskConditions& conditions, std::vector<std::string>& lines) {
    const TTaskDocument document = store.Load(name);
    // A run whose runner was killed: its program's end is recorded, its time limit kept.
    SettleOrphanedRun(store, name, &lines);
    const TTaskRunState state = store.State(name);
    time_t from = state.LastCheck != 0 ? state.LastCheck : now - FirstWindow;
    if (from > now) // the clock went back: look from now on
        from = now;
    std::vector<std::pair<time_t, int>> due; // the start and its trigger
    if (document.Bool("Settings/Enabled", true)) {
        const auto triggers = document.Triggers();
        for (size_t i = 0; i < triggers.size(); ++i) {
            const TTaskSchedule schedule = TriggerSchedule(triggers[i]);
            const int64_t maxDelay =
                ParseTaskDuration(TTaskDocument::Text(triggers[i], "RandomDelay"));
            for (time_t start : TaskOccurrencesBetween(schedule, from - maxDelay, now, 100000)) {
                const time_t at = start + TaskRandomDelay(name, i, start, maxDelay);
                if (at > from && at <= now)
                    due.emplace_back(at, static_cast<int>(i));
            }
        }
    }
    std::sort(due.begin(), due.end());
    const bool onTime = !due.empty() && now - due.back().first <= OnTimeSlack;
    const size_t missed = due.size() - (onTime ? 1 : 0);
    const bool catchUp = missed > 0 && document.Bool("Settings/StartWhenAvailable", false);
    uint32_t missedCount = 0;
    for (size_t k = 0; k < missed; ++k)
        if (!catchUp) {
            Log(store, lines, name, "missed the start at " + Stamp(due[k].first), now);
            ++missedCount;
        }
    if (onTime || catchUp) {
        const auto [start, trigger] = onTime ? due.back() : due[missed - 1];
        std::string why = onTime ? "scheduled start at " + Stamp(start)
                                 : "start at " + Stamp(start) + " missed, run when available";
        if (LastScheduledStart(state) == start) {
            // Started already, by a tick that was killed before it could note its look.
        } else if (document.Bool("Settings/DisallowStartIfOnBatteries", true) &&
                   conditions.OnBatteries) {
            Log(store, lines, name, "not started (" + why + "): on batteries", now);
        } else if (document.Bool("Settings/RunOnlyIfNetworkAvailable", false) &&
                   !conditions.NetworkAvailable) {
            Log(store, lines, name, "not started (" + why + "): no network", now);
        } else {
            const uint32_t code = StartStoredTask(store, name, why, trigger, start);
            if (code != 0)
                Log(store, lines, name, "not started (" + why + "): " + TaskCodeMessage(code), now);
            else
                lines.push_back(
                    EscapeControlChars(Stamp(now) + " " + name + ": started (" + why + ")"));
        }
    }
    TTaskStore writable = store;
    // A task whose triggers have all ended goes when its settings ask for it (not
    // while it runs).
    const std::string deleteAfter =
        TTaskDocument::Text(document.Task(), "Settings/DeleteExpiredTaskAfter");
    if (const auto expiry = TaskExpiry(document); expiry && !deleteAfter.empty() &&
                                                  now >= *expiry + ParseTaskDuration(deleteAfter) &&
                                                  !store.IsRunning(name)) {
        writable.Delete(name);
        Log(store, lines, name, "deleted: its triggers ended at " + Stamp(*expiry), now);
        return;
    }
    writable.UpdateState(name, [&](TTaskRunState& s) {
        s.LastCheck = now;
        s.MissedRuns += missedCount;
    });
}

} // namespace

TTaskConditions ReadTaskConditions(const std::string& powerDir, const std::string& netDir) {
    TTaskConditions c;
    bool mainsOnline = false, battery = false, discharging = false;
    for (const auto& supply : Entries(powerDir)) {
        const std::string type = ReadSmall(powerDir + "/" + supply + "/type");
        if (type == "Mains" && ReadSmall(powerDir + "/" + supply + "/online") == "1")
            mainsOnline = true;
        if (type == "Battery") {
            battery = true;
            if (ReadSmall(powerDir + "/" + supply + "/status") == "Discharging")
                discharging = true;
        }
    }
    c.OnBatteries = battery && !mainsOnline && discharging;
    c.NetworkAvailable = false;
    for (const auto& link : Entries(netDir))
        if (link != "lo" && ReadSmall(netDir + "/" + link + "/operstate") == "up")
            c.NetworkAvailable = true;
    return c;
}

int64_t TaskRandomDelay(const std::string& taskName, size_t trigger, time_t start,
                        int64_t maxDelay) {
    if (maxDelay <= 0)
        return 0;
    const std::string key = taskName + "\n" + std::to_string(trigger) + "\n" +
                            std::to_string(static_cast<long long>(start));
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | digest[i];
    return static_cast<int64_t>(v % static_cast<uint64_t>(maxDelay + 1));
}

std::vector<std::string> TickTasks(const TTaskStore& store, time_t now,
                                   const TTaskConditions& conditions) {
    std::vector<std::string> lines;
    // One tick at a time: a slow tick and the next one must not both start a task.
    TTaskFileLock tick(store.Directory() + "/.tick.lock", true);
    if (!tick.Locked())
        return lines;
    TickFolder(store, now, conditions, lines);
    // Subfolders are stores of their own below this one's folder.
    for (const auto& folder : store.FolderNames()) {
        try {
            const TTaskStore sub = TTaskStore::Open(store.Directory(), "\\" + folder);
            for (auto& line : TickTasks(sub, now, conditions))
                lines.push_back(line);
        } catch (const ETaskServiceError& error) {
            // A folder that vanished meanwhile has nothing to run; one that another
            // account may change is not run, and the history says so.
            if (error.Code() != TaskCodes::FileNotFound)
                Log(store, lines, folder + "\\", RefusalText(error), now);
        }
    }
    return lines;
}

void LogonTasks(const TTaskStore& store) {
    const std::string user = CurrentTaskUser();
    std::vector<std::pair<int64_t, std::string>> due;
    for (const auto& name : store.TaskNames()) {
        try {
            const TTaskDocument document = store.Load(name);
            if (!document.Bool("Settings/Enabled", true))
                continue;
            for (auto trigger : document.Triggers()) {
                if (std::string_view(trigger.name()) != "LogonTrigger" ||
                    TTaskDocument::Text(trigger, "Enabled") == "false")
                    continue;
                const std::string who = TTaskDocument::Text(trigger, "UserId");
                const std::string bare = who.substr(
                    who.find_last_of('\\') == std::string::npos ? 0 : who.find_last_of('\\') + 1);
                if (!who.empty() && bare != user)
                    continue;
                due.emplace_back(ParseTaskDuration(TTaskDocument::Text(trigger, "Delay")), name);
                break;
            }
        } catch (const ETaskServiceError& error) {
            TaskHistoryLine(store, name, RefusalText(error));
        }
    }
    std::sort(due.begin(), due.end());
    const auto begin = std::chrono::steady_clock::now();
    for (const auto& [delay, name] : due) {
        std::this_thread::sleep_until(begin + std::chrono::seconds(delay));
        const uint32_t code = StartStoredTask(store, name, "logon");
        if (code != 0)
            TaskHistoryLine(store, name, "not started (logon): " + TaskCodeMessage(code));
    }
}

// ---- installing ------------------------------------------------------------------------

namespace {

std::string ConfigHome() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

void MakeDirs(const std::string& dir) {
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = dir.find('/', pos + 1);
        mkdir(dir.substr(0, pos).c_str(), 0700);
    }
}

void WriteText(const std::string& path, const std::string& text) {
    MakeDirs(path.substr(0, path.rfind('/')));
    WriteTaskFileAtomic(path, text);
}

// The command of a crontab line: cron hands it to the shell, so each word is quoted for
// the shell; before that cron turns every "%" that has no backslash before it into a line
// break (what follows becomes the command's input), so each "%" gets one. In the shell's
// double quotes every backslash of a word is doubled, so the one before "%" is always
// cron's own.
// A word that holds a line break cannot be put on a crontab line: none.
std::optional<std::string> CronCommand(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) {
        if (word.find_first_of("\n\r") != std::string::npos)
            return std::nullopt;
        if (!out.empty())
            out += ' ';
        out += '"';
        for (const char c : word) {
            if (c == '"' || c == '`' || c == '$' || c == '\\' || c == '%')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::optional<std::string> CronLine(const std::string& tool, const std::string& root) {
    const auto command = CronCommand({tool, "--root", root, "tick"});
    if (!command)
        return std::nullopt;
    return "* * * * * " + *command + " >/dev/null 2>&1 " + CronMark;
}

bool EditCrontab(const std::string& add, std::vector<std::string>& report) {
    std::string current;
    const int listed = RunTaskCommand({"crontab", "-l"}, {}, &current);
    if (listed == 127 || listed < 0)
        return false;
    if (listed != 0)
        current.clear(); // no crontab yet
    std::istringstream in(current);
    std::string line, kept;
    while (std::getline(in, line))
        if (line.find(CronMark) == std::string::npos)
            kept += line + "\n";
    if (!add.empty())
        kept += add + "\n";
    if (RunTaskCommand({"crontab", "-"}, kept) != 0) {
        report.push_back("the crontab could not be written");
        return false;
    }
    report.push_back(add.empty() ? "crontab line removed" : "crontab line added");
    return true;
}

} // namespace

TDispatcherFiles DispatcherFiles() {
    const std::string config = ConfigHome();
    return {config + "/systemd/user/stowline-tasks.timer",
            config + "/systemd/user/stowline-tasks.service",
            config + "/autostart/stowline-tasks.desktop"};
}

bool InstallDispatcher(const std::string& tool, const std::string& root, bool activate,
                       std::vector<std::string>& report) {
    const TDispatcherFiles files = DispatcherFiles();
    WriteText(files.Service, "[Unit]\n"
                             "Description=Stowline scheduled tasks\n\n"
                             "[Service]\n"
                             "Type=oneshot\n"
                             // Runs have units of their own; should one still be started
                             // in here, the end of the tick must not take it along.
                             "KillMode=process\n"
                             "ExecStart=" +
                                 MakeExecLine({tool, "--root", root, "tick"}) + "\n");
    WriteText(files.Timer, "[Unit]\n"
                           "Description=Stowline scheduled tasks, every minute\n\n"
                           "[Timer]\n"
                           "OnCalendar=minutely\n"
                           "Persistent=true\n"
                           "AccuracySec=1s\n\n"
                           "[Install]\n"
                           "WantedBy=timers.target\n");
    TDesktopEntry entry;
    entry.Set("Type", "Application");
    entry.Set("Name", "Stowline scheduled tasks at logon");
    entry.Set("Exec", MakeExecLine({tool, "--root", root, "event", "logon"}));
    entry.Set("NoDisplay", "true");
    entry.Set("X-GNOME-Autostart-enabled", "true");
    WriteText(files.Autostart, entry.Text());
    report.push_back("wrote " + files.Timer);
    report.push_back("wrote " + files.Service);
    report.push_back("wrote " + files.Autostart);
    if (!activate)
        return true;
    std::string out;
    bool firing = RunTaskCommand({"systemctl", "--user", "daemon-reload"}, {}, &out) == 0 &&
                  RunTaskCommand({"systemctl", "--user", "enable", "--now", "stowline-tasks.timer"},
                                 {}, &out) == 0;
    if (firing) {
        report.push_back("timer enabled in the user's service manager");
    } else {
        report.push_back("no user service manager: " + FirstLine(out));
        const auto line = CronLine(tool, root);
        if (!line) {
            report.push_back("no crontab line: a line break in the paths of the tool or the "
                             "tasks folder cannot be put on one");
        } else if (EditCrontab(*line, report)) {
            if (CronDaemonRuns()) {
                firing = true;
            } else {
                report.push_back("no cron daemon runs: scheduled tasks will not start until "
                                 "one does");
                return false;
            }
        }
    }
    if (!firing) {
        report.push_back("neither a user timer nor a crontab line could be installed: "
                         "scheduled tasks will not start");
        return false;
    }
    // Tasks that run while nobody is logged on need the user's lingering manager.
    if (RunTaskCommand({"loginctl", "enable-linger"}, {}, &out) == 0)
        report.push_back("lingering enabled: tasks run while the user is logged off");
    else
        report.push_back("lingering could not be enabled: tasks run only while the user is "
                         "logged on (" +
                         out + ")");
    return true;
}

bool CronDaemonRuns() {
    for (const auto& process : ListProcesses())
        if (process.Name == "cron" || process.Name == "crond" || process.Name == "fcron")
            return true;
    return false;
}

bool DispatcherFires(const std::string& root, std::string& why) {
    if (!UsersOwnStore(root))
        return true;
    std::string out;
    if (RunTaskCommand({"systemctl", "--user", "is-active", "stowline-tasks.timer"}, {}, &out) == 0)
        return true;
    const std::string state = FirstLine(out);
    why = state.find(' ') == std::string::npos && !state.empty()
              ? "the timer stowline-tasks.timer is " + state
              : "no user service manager answers (" + state + ")";
    std::string table;
    const bool cronLine = RunTaskCommand({"crontab", "-l"}, {}, &table) == 0 &&
                          table.find(CronMark) != std::string::npos;
    if (cronLine && CronDaemonRuns())
        return true;
    why += cronLine ? "; the crontab line is there, but no cron daemon runs"
                    : "; no crontab line starts them";
    return false;
}

bool EnsureDispatcher(const std::string& root, std::string& why) {
    if (!UsersOwnStore(root))
        return true;
    // Every registration looks whether something starts the tasks, and while nothing
    // does installs again: a user manager or a crontab that refused the first time may
    // take it now.
    std::string fires;
    if (DispatcherFires(root, fires))
        return true;
    std::vector<std::string> report;
    InstallDispatcher(TaskToolPath(), root, true, report);
    fires.clear();
    if (DispatcherFires(root, fires))
        return true;
    // One reason a line, each said once, and what the user can do about it.
    why = "nothing will start the tasks: " + fires;
    for (size_t at = 0; (at = why.find("; ", at)) != std::string::npos;)
        why.replace(at, 2, ";\n");
    // The service manager's own words go on a line of their own.
    for (size_t at = 0; (at = why.find(" (", at)) != std::string::npos;)
        why.replace(at, 2, "\n(");
    for (const auto& line : report)
        if (line == "the crontab could not be written")
            why += ";\n" + line;
    why += ".\nTo have them started, run \"slsched install\" where a user service manager "
           "or\na cron daemon runs.";
    return false;
}

bool UninstallDispatcher(bool activate, std::vector<std::string>& report) {
    const TDispatcherFiles files = DispatcherFiles();
    if (activate) {
        std::string out;
        if (RunTaskCommand({"systemctl", "--user", "disable", "--now", "stowline-tasks.timer"}, {},
                           &out) == 0)
            report.push_back("timer disabled");
        EditCrontab({}, report);
    }
    bool ok = true;
    for (const auto& path : {files.Timer, files.Service, files.Autostart}) {
        if (std::remove(path.c_str()) == 0)
            report.push_back("removed " + path);
        else if (errno != ENOENT)
            ok = false;
    }
    return ok;
}

} // namespace sl
