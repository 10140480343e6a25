#pragma once
// Running a stored task's action now, as the task service does on demand: the program of
// its first exec action with its arguments (split by the suite's command-line rule) in
// its working folder, for the current user. A run holds the task's run lock, so the
// store shows it as running and a second start is refused; it is detached from the
// program that asked for it, records its start, its end and its result in the task's
// state, and writes a line per event into the folder's history.

#include "platform/TaskService.h"

#include <cstdint>
#include <string>

namespace sl {

// Starts the task in a detached process (ended after the task's time limit) and returns once it
// runs: 0, or the service's code when the start is refused (AlreadyRunning while a run holds the
// lock, FileNotFound for an unknown task). reason goes into the history ("on demand", "scheduled
// start at ...").
uint32_t StartStoredTask(const TTaskStore& store, const std::string& taskName,
                         const std::string& reason = "on demand");
// Ends a running task's program: 0, or NotRunning.
uint32_t StopStoredTask(const TTaskStore& store, const std::string& taskName);

// The command-line tool beside the running program (or on PATH), run for one task with
// "run" or "stop"; the result is the service's code.
uint32_t CallTaskTool(const std::string& root, const std::string& folderPath,
                      const std::string& taskName, bool stop);

// The time stamp used in the history log: local "yyyy-mm-dd hh:nn:ss".
std::string TaskLogStamp(time_t instant);

} // namespace sl
