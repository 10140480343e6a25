#pragma once
// The task wizard without its window: the state of every control as a plain record,
// loaded from a task definition and one of its triggers and written back into it, and
// the rules the wizard follows around that (a new task's name and command line, the
// program a task starts, the checks of the settings page, the meaning of a registration
// result). The window shows the record; tests drive it directly.

#include "services/WinTask.h"
#include "services/dialogs/core/AdvancedSettings.h"
#include "services/dialogs/core/TaskOptions.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sl {

// The choices of "Perform this task:", in their order.
enum TTaskCycle { cyDaily, cyWeekly, cyMonthly, cyOneTime, cyLogon, cyWake };
TWinTaskTriggerType CycleTriggerType(int cycle, bool monthlyOnWeekdays);

// The default event query of the wake-up trigger.
extern const char* const DefaultWakeQuery;

struct TTaskWizardState {
    TSlAction Kind = paBackup;
    std::string Path;    // folder of the task files, with a trailing "/"
    std::string Subject; // the call's schedule name, run name or mail profile
    std::string Name;
    std::string Description;
    TTaskOptionsPage Page;
    std::string WorkDir;
    std::string Arguments; // the whole argument text where there is no settings page
    std::string UserName;  // the account the task runs as (shown read-only)

    std::string Heading;
    int Cycle = cyDaily;
    bool ScheduleEnabled = true;
    TDateTime Start = 0; // every date picker and every time picker
    bool EveryDay = true;
    int DaysInterval = 2;
    int WeeksInterval = 1;
    uint32_t WeekDays = 2;          // scheduler order: bit 0 Sunday .. bit 6 Saturday
    bool MonthlyOnWeekdays = false; // "On:" instead of "Days:"
    uint32_t MonthDays = 0;         // bit 0 the 1st .. bit 30 the 31st, bit 31 "Last"
    uint32_t Weeks = 1;             // bits 0..3 first..fourth, bit 4 last
    uint32_t ListWeekdays = 1;      // the "On:" weekday list: bit 0 Monday .. bit 6 Sunday
    uint32_t Months = 0xFFF;
    bool RandomDelayOn = false;
    int64_t RandomDelay = 30; // seconds
    bool DelayOn = false;
    int64_t Delay = 30; // seconds
    bool Activate = true;
    std::string LogonUser;
    std::string Wut = DefaultWakeQuery;
    TAdvancedSettings Adv;

    int TriggerIndex = -1; // the trigger edited, -1 for a new one
    TWinTaskTriggerType OldType = ttDaily;
};

// The "On:" weekday list (Monday first) and the scheduler's days (Sunday first).
uint32_t ListToSchedulerDays(uint32_t listMask);
uint32_t SchedulerToListDays(uint32_t schedulerMask);
// A date and time of day as the pickers give them, rounded to the whole minute.
TDateTime PickedStart(TDateTime value);
// The date and time as the pickers show them: the seconds dropped.
TDateTime ShownMinute(TDateTime value);

// Every trigger page and the advanced settings reset for the moment given.
void ResetControls(TTaskWizardState& state, TDateTime now);
// The settings page's defaults.
void ResetSettingsPage(TTaskOptionsPage& page);

// Loads the controls from the task: the settings page from the first exec action (one is
// added when there is none), the trigger at state.TriggerIndex (none: a new daily one).
// Kind, Path and, where it was set by the call, Arguments are taken as they are. False
// when the trigger is of a type the wizard cannot edit.
bool LoadTaskState(TTaskWizardState& state, TWinTask& task, std::string_view taskName,
                   TDateTime now);

// Writes the controls back into the task; `program` is the running program. The index
// of the trigger written is the result; `error` gets a message when an edited trigger
// of another type could not be replaced (the old one is then written).
int WriteTaskState(const TTaskWizardState& state, TWinTask& task, std::string_view program,
                   std::string& error);

// The argument text of the task's command line as the settings page builds it.
std::string TaskArguments(const TTaskWizardState& state);

// A new task's name and argument text from the call's task and options.
struct TNewTaskPlan {
    std::string Name;
    std::string Arguments;
};
TNewTaskPlan PlanNewTask(TSlAction kind, std::string_view folder, std::string_view task,
                         std::string_view options);
// Fills a new definition: description, author, account, registration date and the exec
// action of the program with the arguments.
void InitNewTask(TWinTask& task, std::string_view program, std::string_view arguments,
                 TDateTime now);

// The program a task starts after it was saved by the running program: a program in
// another folder is replaced by the file of its name (without ".exe", case ignored) in
// the running program's folder, so a task made elsewhere follows this installation.
std::string RepointProgram(std::string_view oldProgram, std::string_view runningProgram);

// The settings page's check before it is left: empty when fine, else the message.
std::string CheckTaskField(TSlAction kind, std::string_view folder, std::string_view tasks);

// The characters a task name may not hold, as the message lists them.
extern const char* const InvalidTaskNameChars;

// The wizard's result for a failed registration's code: 4 for a refused account, else 2.
int RegistrationFailureResult(int32_t code);

// The text of a task's last result for the task list: a program's exit status as such,
// the service's own codes by their text.
std::string TaskResultText(uint32_t code);

// Whether the user's tasks also run while the user is not logged in (systemd-logind's
// lingering); replaceable for tests.
using TLingerCheck = std::function<bool(const std::string& user)>;
void SetLingerCheck(TLingerCheck check);
bool UserLingers(const std::string& user);

} // namespace sl
