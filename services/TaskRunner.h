#pragma once
// Running a stored task's action now, as the task service does on demand: the program of
// its first exec action (its Command is one path) with its arguments (split by the
// suite's command-line rule) in its working folder, for the current user.
//
// Each run has a process of its own, the runner ("slsched runner"), started apart from
// whoever asked for the run: under the user's service manager as a transient unit of its
// own (so the run outlives a timer's service and shows among the user's units), without
// one in a new session after a double fork. Either way it is a new program, so it holds
// nothing of its starter (no lock of the dispatcher's tick). The runner holds the task's
// run lock while the run lasts, so the store shows it as running and a second start is
// refused; it starts the program, passes its output on (to the unit's journal) and keeps
// the last lines of it, ends it after the task's time limit or on a stop, restarts a
// failed run as the task's settings say, and records start, end and result in the
// task's state and the folder's history.

#include "platform/TaskService.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sl {

// Starts the task in a process of its own and returns once its program runs: 0, or the
// service's code when the start is refused (AlreadyRunning while a run holds the lock,
// FileNotFound for an unknown task, the program's start failure). reason goes into the
// history ("on demand", "scheduled start at ..."). trigger: the 0-based trigger that
// started the run, whose own time limit then ends it too; -1 for a start on demand.
// scheduled: the scheduled start the run is for (0 for none): the runner notes it in the
// task's state before the program starts, and refuses (AlreadyRunning) a start for a
// time that was started already.
uint32_t StartStoredTask(const TTaskStore& store, const std::string& taskName,
                         const std::string& reason = "on demand", int trigger = -1,
                         time_t scheduled = 0);
// Ends a running task: stops its unit, or asks its runner to end the program; a program
// whose runner was killed is ended here (asked, then killed with its process group) and
// its end recorded. 0, or NotRunning.
uint32_t StopStoredTask(const TTaskStore& store, const std::string& taskName);
// The scheduled start the task's last scheduled run was for; 0 for none.
time_t LastScheduledStart(const TTaskRunState& state);
// Looks after a run whose runner is gone (killed) while its program may still run: the
// program's end is recorded once it has ended, and at its time limit it is asked to end,
// then killed with its process group a tick later. History lines go to lines too.
void SettleOrphanedRun(const TTaskStore& store, const std::string& taskName,
                       std::vector<std::string>* lines);

// The runner: runs the task in this process until its run and its restarts are over.
// The code of the first start is written to the pipe at notifyPath (when given); unit
// names the service manager's unit the run has (empty without one); trigger and
// scheduled as for StartStoredTask. Returns the exit code for the runner's process.
int RunStoredTask(const TTaskStore& store, const std::string& taskName, const std::string& reason,
                  const std::string& notifyPath, const std::string& unit, int trigger = -1,
                  time_t scheduled = 0);

// A fresh name for the unit of one run of the task.
std::string TaskUnitName(const std::string& taskName);
// The command that starts the runner's words as that unit under the user's service
// manager.
std::vector<std::string> TaskUnitCommand(const std::string& unit, const std::string& taskName,
                                         const std::vector<std::string>& runner);
// Whether the user's service manager answers (so runs get units of their own).
bool UserServiceManagerRuns();

// Starts the words (the program searched in PATH) detached from us: a session of its
// own, no terminal, none of our files beyond the three standard ones (on /dev/null);
// returns once the program runs, without waiting for it. False, with errno, when it
// could not be started.
bool StartDetached(const std::vector<std::string>& words);

// Runs a program (searched in PATH) to its end with the input on its standard input;
// its standard output and error go to output. The exit code, 127 when it could not be
// started, -1 when it did not end normally.
int RunTaskCommand(const std::vector<std::string>& words, const std::string& input = {},
                   std::string* output = nullptr);

// The command-line tool beside the running program (or on PATH), run for one task with
// "run" or "stop"; the result is the service's code.
uint32_t CallTaskTool(const std::string& root, const std::string& folderPath,
                      const std::string& taskName, bool stop);

// The tool beside the running program, else "slsched" (found on PATH).
std::string TaskToolPath();

// The time stamp used in the history log: local "yyyy-mm-dd hh:nn:ss".
std::string TaskLogStamp(time_t instant);
// Writes a line about a task into its folder's history: the stamp, the task's name and
// the text, with every control character escaped (names and programs come from the
// documents). Returns the line; a history that cannot be written does not stop the
// caller.
std::string TaskHistoryLine(const TTaskStore& store, const std::string& taskName,
                            const std::string& text, time_t when = 0);
// The last lines of a task in its folder's history, oldest first.
std::vector<std::string> TaskHistoryTail(const TTaskStore& store, const std::string& taskName,
                                         size_t count);

} // namespace sl
