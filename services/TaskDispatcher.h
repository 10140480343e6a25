#pragma once
// The dispatcher that makes stored tasks fire: a per-user timer runs "slsched tick" every
// minute, and each tick starts the tasks whose starts fell in the time since the last
// look at them. Starts missed while the machine was off run once when the task allows
// it and are counted as missed otherwise. Logon triggers start from an autostart entry.

#include "platform/TaskService.h"

#include <ctime>
#include <string>
#include <vector>

namespace sl {

// What the machine offers when a task asks for conditions.
struct TTaskConditions {
    bool OnBatteries = false;
    bool NetworkAvailable = true;
};
// Read from /sys/class/power_supply and /sys/class/net (folders given for tests).
TTaskConditions ReadTaskConditions(const std::string& powerDir = "/sys/class/power_supply",
                                   const std::string& netDir = "/sys/class/net");

// The delay added to one start of a trigger with a random delay: drawn from the task,
// the trigger and the start, so every tick draws the same.
int64_t TaskRandomDelay(const std::string& taskName, size_t trigger, time_t start,
                        int64_t maxDelay);

// Looks at every task of the folder (and its subfolders) at `now`: starts what is due,
// counts what was missed, deletes what expired when the task asks for it, and writes why
// into the history; a task or folder that is not the user's own is refused with a line.
// Returns the history lines.
std::vector<std::string> TickTasks(const TTaskStore& store, time_t now,
                                   const TTaskConditions& conditions);

// Starts the tasks with a logon trigger for the current user, each after its delay.
void LogonTasks(const TTaskStore& store);

// Where the timer, its service and the autostart entry go.
struct TDispatcherFiles {
    std::string Timer;
    std::string Service;
    std::string Autostart;
};
TDispatcherFiles DispatcherFiles();

// Writes the timer, its service and the autostart entry for the tool at `tool` working
// on the store at `root`; with activate, enables the timer in the user's service manager
// (or, without one, adds a marked crontab line, which fires only while a cron daemon
// runs) and the user's lingering manager. The report lines say what was done and what
// could not be; false when the tasks would not fire.
bool InstallDispatcher(const std::string& tool, const std::string& root, bool activate,
                       std::vector<std::string>& report);
// Whether something fires the tasks of the store at root: the user's timer is active in
// the user's service manager, or the crontab has our line and a cron daemon runs. False,
// with the reason, when nothing will start the tasks. Stores elsewhere than the user's
// own (tests, a moved store) have no timer of ours and count as fired.
bool DispatcherFires(const std::string& root, std::string& why);
// Makes sure something fires the tasks of the store at root: for the user's own store,
// the first registration installs the timer (with the tool beside the program), and
// every registration looks whether it fires (DispatcherFires).
bool EnsureDispatcher(const std::string& root, std::string& why);
// Whether a cron daemon runs (as the processes show it).
bool CronDaemonRuns();

// Removes what InstallDispatcher wrote; the tasks stay.
bool UninstallDispatcher(bool activate, std::vector<std::string>& report);

} // namespace sl
