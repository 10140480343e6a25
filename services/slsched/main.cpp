// slsched: what the task store holds, for a user and for tests, and the runs of its tasks.
//   slsched [--root DIR] [--folder PATH] [--code-fd N] COMMAND
//     list                         the tasks with status, last run, last result, next run
//     show NAME                    a task's document and its run state
//     add --xml FILE [--name NAME] imports a document for the current user
//     delete NAME
//     run NAME | stop NAME         starts the task now (detached) or ends its run
//     next NAME [--now TIME] [--count N]   the next starts after TIME (default: now)
//     tick [--now TIME]            starts what fell due since the last tick (the timer's)
//     event logon                  starts the tasks with a logon trigger (the autostart's)
//     install [--no-activate]      writes the timer, its service and the autostart entry
//     uninstall [--no-activate]    removes them; the tasks stay
//     runner NAME --reason TEXT --notify PIPE [--unit UNIT] [--trigger N] [--scheduled T]
//                                  the process of one run (started by "run" and "tick")
// Exit codes: 0 done, 1 refused or failed (the service's code is printed), 2 usage.
// Names and texts from the documents are printed with their control characters escaped.
#include "foundation/InitProg.h"
#include "platform/StringUtils.h"
#include "platform/TaskService.h"
#include "services/TaskDispatcher.h"
#include "services/TaskRunner.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace sl;

namespace {

int Usage() {
    std::cerr << "usage: slsched [--root DIR] [--folder PATH] COMMAND\n"
                 "  list | show NAME | add --xml FILE [--name NAME] | delete NAME\n"
                 "  run NAME | stop NAME | next NAME [--now TIME] [--count N]\n";
    return 2;
}

std::string Hex(uint32_t code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%.8x", code);
    return buf;
}

int CodeFd = -1;

// The service's code for the caller that asked through a descriptor.
void Report(uint32_t code) {
    if (CodeFd < 0)
        return;
    const std::string text = Hex(code);
    if (write(CodeFd, text.data(), text.size()) < 0) {
        // The caller went away; nothing is left to tell.
    }
}

int Fail(uint32_t code, const std::string& message) {
    Report(code);
    std::cerr << "slsched: " << EscapeControlChars(message) << " (" << Hex(code) << ")\n";
    return 1;
}

std::string Shown(const std::string& name) {
    return EscapeControlChars(name);
}

std::string StatusText(const TTaskStore& store, const std::string& name,
                       const TTaskDocument& document) {
    if (!document.Bool("Settings/Enabled", true))
        return "Disabled";
    return store.IsRunning(name) ? "Running" : "Ready";
}

std::string When(const TTaskTime& time) {
    return time.IsSet() ? TaskLogStamp(LocalToInstant(time)) : "never";
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ETaskServiceError(TaskCodes::FileNotFound, path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool ParseNowText(std::string text, time_t& now) {
    // A bare time of day means today.
    if (text.size() <= 8 && text.find('-') == std::string::npos) {
        const TTaskTime today = InstantToLocal(std::time(nullptr));
        text = FormatTaskTime(today, false).substr(0, 11) + text;
    }
    // Seconds may be left out, as in STOWLINE_NOW.
    if (text.size() == 16 && text[13] == ':')
        text += ":00";
    return ParseTaskInstant(text, now);
}

// The time of a --now option; a text that is none is said so.
bool ParseNow(const std::string& text, time_t& now) {
    if (ParseNowText(text, now))
        return true;
    std::cerr << "slsched: --now: \"" << EscapeControlChars(text)
              << "\" is no time (YYYY-MM-DDTHH:MM[:SS] or HH:MM[:SS])\n";
    return false;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string root = TTaskStore::DefaultRoot();
    std::string folder = "\\";
    size_t i = 0;
    for (; i < args.size() && args[i].rfind("--", 0) == 0; i += 2) {
        if (i + 1 >= args.size())
            return Usage();
        if (args[i] == "--root")
            root = args[i + 1];
        else if (args[i] == "--folder")
            folder = args[i + 1];
        else if (args[i] == "--code-fd")
            CodeFd = std::atoi(args[i + 1].c_str());
        else
            return Usage();
    }
    if (i >= args.size())
        return Usage();
    const std::string command = args[i++];
    std::vector<std::string> rest(args.begin() + static_cast<long>(i), args.end());
    auto option = [&](const std::string& name, std::string& value) {
        for (size_t k = 0; k + 1 < rest.size(); ++k)
            if (rest[k] == name) {
                value = rest[k + 1];
                rest.erase(rest.begin() + static_cast<long>(k),
                           rest.begin() + static_cast<long>(k) + 2);
                return true;
            }
        return false;
    };
    try {
        TTaskStore store = TTaskStore::Open(root, folder);
        if (command == "list") {
            if (!rest.empty())
                return Usage();
            // Next runs mean nothing while no timer starts the tasks.
            std::string unscheduled;
            const bool fires = DispatcherFires(root, unscheduled);
            std::printf("%-32s %-9s %-19s %-11s %s\n", "Name", "Status", "Last run", "Last result",
                        "Next run");
            const time_t now = std::time(nullptr);
            for (const auto& name : store.TaskNames()) {
                try {
                    const TTaskDocument document = store.Load(name);
                    const TTaskRunState state = store.State(name);
                    const auto next = TaskNextRun(document, now);
                    std::printf("%-32s %-9s %-19s %-11s %s\n", Shown(name).c_str(),
                                StatusText(store, name, document).c_str(),
                                When(state.LastRun).c_str(), Hex(state.LastResult).c_str(),
                                !next    ? "none"
                                : !fires ? "not scheduled"
                                         : TaskLogStamp(*next).c_str());
                } catch (const ETaskServiceError& error) {
                    std::printf("%-32s %s\n", Shown(name).c_str(), Shown(error.what()).c_str());
                }
            }
            // Folders the tick refuses, and why.
            for (const auto& sub : store.FolderNames()) {
                try {
                    TTaskStore::Open(store.Directory(), "\\" + sub);
                } catch (const ETaskServiceError& error) {
                    if (error.Code() != TaskCodes::FileNotFound)
                        std::printf("%-32s %s\n", (Shown(sub) + "\\").c_str(),
                                    Shown(error.what()).c_str());
                }
            }
            if (!fires)
                std::printf("Not scheduled: %s\n", Shown(unscheduled).c_str());
            Report(0);
            return 0;
        }
        if (command == "show" && rest.size() == 1) {
            const auto name = store.FindTask(rest[0]);
            const TTaskDocument document = store.Load(rest[0]);
            const TTaskRunState state = store.State(*name);
            // The document line by line, so that its texts cannot drive the terminal.
            std::istringstream xml(document.Xml());
            for (std::string line; std::getline(xml, line);)
                std::cout << EscapeControlChars(line) << "\n";
            std::cout << "\n"
                      << "Status: " << StatusText(store, *name, document) << "\n"
                      << "Last run: " << When(state.LastRun) << "\n"
                      << "Last result: " << Hex(state.LastResult) << "\n"
                      << "Missed runs: " << state.MissedRuns << "\n";
            // The last lines of its runs: how they ended and what their programs said.
            const auto history = TaskHistoryTail(store, *name, 40);
            if (!history.empty()) {
                std::cout << "History:\n";
                for (const auto& line : history)
                    std::cout << "  " << line << "\n";
            }
            Report(0);
            return 0;
        }
        if (command == "add") {
            std::string file, name;
            if (!option("--xml", file))
                return Usage();
            option("--name", name);
            if (!rest.empty())
                return Usage();
            TTaskDocument document = TTaskDocument::Parse(ReadFileBytes(file));
            if (name.empty()) {
                const std::string uri =
                    TTaskDocument::Text(document.Task(), "RegistrationInfo/URI");
                name = uri.substr(
                    uri.find_last_of('\\') == std::string::npos ? 0 : uri.find_last_of('\\') + 1);
            }
            if (name.empty()) {
                name = file.substr(
                    file.find_last_of('/') == std::string::npos ? 0 : file.find_last_of('/') + 1);
                if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0)
                    name.resize(dot);
            }
            // Whatever account the document names, the task is the current user's.
            const std::string stored = store.Register(name, document, {}, TTaskLogon::Token);
            std::cout << "Registered " << Shown(stored) << "\n";
            std::string why;
            if (!EnsureDispatcher(root, why)) {
                std::cerr << "slsched: " << Shown(stored)
                          << " will not start on its own: " << Shown(why) << " ("
                          << Hex(TaskCodes::NotScheduled) << ")\n";
                Report(TaskCodes::NotScheduled);
                return 0;
            }
            Report(0);
            return 0;
        }
        if (command == "delete" && rest.size() == 1) {
            store.Delete(rest[0]);
            Report(0);
            return 0;
        }
        if ((command == "run" || command == "stop") && rest.size() == 1) {
            const uint32_t code =
                command == "run" ? StartStoredTask(store, rest[0]) : StopStoredTask(store, rest[0]);
            if (code != 0)
                return Fail(code, command + " " + rest[0] + ": " + TaskCodeMessage(code));
            Report(0);
            return 0;
        }
        if (command == "next") {
            std::string nowText, countText;
            time_t now = std::time(nullptr);
            if (option("--now", nowText) && !ParseNow(nowText, now))
                return Usage();
            int count = 1;
            if (option("--count", countText))
                count = std::atoi(countText.c_str());
            if (rest.size() != 1 || count < 1)
                return Usage();
            const TTaskDocument document = store.Load(rest[0]);
            time_t after = now;
            for (int k = 0; k < count; ++k) {
                const auto next = TaskNextRun(document, after);
                if (!next)
                    break;
                std::cout << FormatTaskTime(InstantToLocal(*next), true) << "\n";
                after = *next;
            }
            Report(0);
            return 0;
        }
        if (command == "tick") {
            std::string nowText;
            time_t now = std::time(nullptr);
            if (option("--now", nowText) && !ParseNow(nowText, now))
                return Usage();
            if (!rest.empty())
                return Usage();
            const char* power = std::getenv("STOWLINE_POWER_SUPPLY_DIR");
            const TTaskConditions conditions =
                ReadTaskConditions(power ? power : "/sys/class/power_supply");
            for (const auto& line : TickTasks(store, now, conditions))
                std::cout << line << "\n";
            Report(0);
            return 0;
        }
        if (command == "runner") {
            std::string reason = "on demand", notify, unit, triggerText, scheduledText;
            option("--reason", reason);
            option("--notify", notify);
            option("--unit", unit);
            int trigger = -1;
            if (option("--trigger", triggerText))
                trigger = std::atoi(triggerText.c_str());
            time_t scheduled = 0;
            if (option("--scheduled", scheduledText))
                scheduled = static_cast<time_t>(std::strtoll(scheduledText.c_str(), nullptr, 10));
            if (rest.size() != 1)
                return Usage();
            return RunStoredTask(store, rest[0], reason, notify, unit, trigger, scheduled);
        }
        if (command == "event" && rest.size() == 1 && rest[0] == "logon") {
            LogonTasks(store);
            Report(0);
            return 0;
        }
        if (command == "install" || command == "uninstall") {
            bool activate = true;
            for (const auto& word : rest) {
                if (word != "--no-activate")
                    return Usage();
                activate = false;
            }
            std::vector<std::string> report;
            bool ok;
            if (command == "install") {
                const std::string tool = sl::RunningProgramFile(argv[0]);
                ok = InstallDispatcher(tool, root, activate, report);
            } else {
                ok = UninstallDispatcher(activate, report);
            }
            for (const auto& line : report)
                std::cout << line << "\n";
            if (!ok)
                return Fail(TaskCodes::ServiceNotRunning, command + " incomplete");
            Report(0);
            return 0;
        }
        return Usage();
    } catch (const ETaskServiceError& error) {
        return Fail(error.Code(), error.what());
    }
}
