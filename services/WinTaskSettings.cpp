/*
 * Turns the settings part of a task definition into typed properties by reading and writing
 * elements of the task's XML. No value is kept in the objects: each getter and setter goes to the
 * shared document's task node, so objects on the same document see each other's changes at once. A
 * getter replaces an absent element with a default, while the setters convert units or
 * enumerations back to the schema's text. The two halves of the restart rule depend on each other,
 * and their setters keep them present or absent together.
 */
#include "services/WinTask.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/StringUtils.h"
#include "services/TaskDispatcher.h"
#include "services/TaskRunner.h"
#include "services/WinTaskXml.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <sys/stat.h>

namespace sl {

using namespace TaskXml;

// ---- settings --------------------------------------------------------------------------

int64_t TWinTaskIdleSettings::IdleDuration() const {
    // An absent element reads as 600 seconds (10 minutes), so a caller can't tell that default
    // from a stored "PT10M".
    const std::string text = Doc::Text(FDocument->Task(), "Settings/IdleSettings/Duration");
    return text.empty() ? 600 : TaskDurationToSeconds(text);
}
void TWinTaskIdleSettings::SetIdleDuration(int64_t seconds) {
    WriteDuration(FDocument->Task(), "Settings/IdleSettings/Duration", seconds);
}
int64_t TWinTaskIdleSettings::WaitTimeout() const {
    // Same pattern as the idle duration, with one hour as the value for an absent element.
    const std::string text = Doc::Text(FDocument->Task(), "Settings/IdleSettings/WaitTimeout");
    return text.empty() ? 3600 : TaskDurationToSeconds(text);
}
void TWinTaskIdleSettings::SetWaitTimeout(int64_t seconds) {
    WriteDuration(FDocument->Task(), "Settings/IdleSettings/WaitTimeout", seconds);
}
bool TWinTaskIdleSettings::RestartOnIdle() const {
    return ReadBool(FDocument->Task(), "Settings/IdleSettings/RestartOnIdle", false);
}
void TWinTaskIdleSettings::SetRestartOnIdle(bool value) {
    WriteBool(FDocument->Task(), "Settings/IdleSettings/RestartOnIdle", value);
}
// Unlike RestartOnIdle, this counts as on when the element is absent, so switching it off takes an
// explicit false in the document.
bool TWinTaskIdleSettings::StopOnIdleEnd() const {
    return ReadBool(FDocument->Task(), "Settings/IdleSettings/StopOnIdleEnd", true);
}
void TWinTaskIdleSettings::SetStopOnIdleEnd(bool value) {
    WriteBool(FDocument->Task(), "Settings/IdleSettings/StopOnIdleEnd", value);
}

// Name is the element's name directly below Settings, and defaultValue is the answer for a
// definition that lacks it. The default belongs to the getter alone: a setter passes just the
// value, so changing a default here changes how existing definitions without the element are
// reported.
bool TWinTaskSettings::Flag(std::string_view name, bool defaultValue) const {
    return ReadBool(FDocument->Task(), "Settings/" + std::string(name), defaultValue);
}
void TWinTaskSettings::SetFlag(std::string_view name, bool value) {
    WriteBool(FDocument->Task(), "Settings/" + std::string(name), value);
}

bool TWinTaskSettings::AllowDemandStart() const {
    return Flag("AllowStartOnDemand", true);
}
void TWinTaskSettings::SetAllowDemandStart(bool v) {
    SetFlag("AllowStartOnDemand", v);
}
bool TWinTaskSettings::AllowHardTerminate() const {
    return Flag("AllowHardTerminate", true);
}
void TWinTaskSettings::SetAllowHardTerminate(bool v) {
    SetFlag("AllowHardTerminate", v);
}
bool TWinTaskSettings::Hidden() const {
    return Flag("Hidden", false);
}
void TWinTaskSettings::SetHidden(bool v) {
    SetFlag("Hidden", v);
}
bool TWinTaskSettings::RunOnlyIfIdle() const {
    return Flag("RunOnlyIfIdle", false);
}
void TWinTaskSettings::SetRunOnlyIfIdle(bool v) {
    SetFlag("RunOnlyIfIdle", v);
}
bool TWinTaskSettings::WakeToRun() const {
    return Flag("WakeToRun", false);
}
void TWinTaskSettings::SetWakeToRun(bool v) {
    SetFlag("WakeToRun", v);
}
// True means the task does not start on battery power. This and StopOnBatteries default to true,
// so a definition silent about batteries reports both restrictions.
bool TWinTaskSettings::DisallowOnBatteries() const {
    return Flag("DisallowStartIfOnBatteries", true);
}
void TWinTaskSettings::SetDisallowOnBatteries(bool v) {
    SetFlag("DisallowStartIfOnBatteries", v);
}
bool TWinTaskSettings::StopOnBatteries() const {
    return Flag("StopIfGoingOnBatteries", true);
}
void TWinTaskSettings::SetStopOnBatteries(bool v) {
    SetFlag("StopIfGoingOnBatteries", v);
}
// Stored under the schema's name StartWhenAvailable.
bool TWinTaskSettings::RunIfMissed() const {
    return Flag("StartWhenAvailable", false);
}
void TWinTaskSettings::SetRunIfMissed(bool v) {
    SetFlag("StartWhenAvailable", v);
}
bool TWinTaskSettings::RunOnlyIfNetwork() const {
    return Flag("RunOnlyIfNetworkAvailable", false);
}
void TWinTaskSettings::SetRunOnlyIfNetwork(bool v) {
    SetFlag("RunOnlyIfNetworkAvailable", v);
}

// The compatibility is the document's schema version: 1.2 for Vista, 1.3 for Windows 7,
// 1.4 for Windows 10.
TWinTaskCompatibility TWinTaskSettings::Compatibility() const {
    const std::string version = FDocument->Task().attribute("version").value();
    if (version.empty())
        return tcVista;
    // The first read consumes the major number and the second yields the minor: "1.3" leaves ".3",
    // then gives 3, which is tcWin7. A bare "1" leaves nothing and counts as minor 2, the same
    // answer as a missing attribute.
    std::string rest = version;
    ReadTaskNumber(rest);
    const uint32_t minor = rest.empty() ? 2 : ReadTaskNumber(rest);
    return TaskCompatibilityFromValue(static_cast<int>(minor));
}
// Relies on the enumeration's values being the schema's minor numbers, so tcWin10 (4) writes
// "1.4". Only the version attribute changes; the elements stay as they are.
void TWinTaskSettings::SetCompatibility(TWinTaskCompatibility value) {
    auto task = FDocument->Task();
    const std::string version = "1." + std::to_string(static_cast<int>(value));
    (task.attribute("version") ? task.attribute("version") : task.prepend_attribute("version"))
        .set_value(version.c_str());
}

TMultipleInstances TWinTaskSettings::MultipleInstances() const {
    const std::string text = Doc::Text(FDocument->Task(), "Settings/MultipleInstancesPolicy");
    if (text.empty() || text == "IgnoreNew")
        return miIgnoreNew;
    if (text == "Queue")
        return miQueue;
    if (text == "StopExisting")
        return miStopExisting;
    // Any other text, not just "Parallel", ends up here.
    return miParallel;
}
void TWinTaskSettings::SetMultipleInstances(TMultipleInstances value) {
    // Indexed by the enumeration's value, so the order must follow TMultipleInstances from 0 to 3.
    static const char* const names[] = {"Parallel", "Queue", "IgnoreNew", "StopExisting"};
    Doc::SetText(FDocument->Task(), "Settings/MultipleInstancesPolicy", names[value]);
}

// The scheduler's number is mapped to the coarser enumeration, with 7 standing in for an absent
// element.
TTaskPriority TWinTaskSettings::Priority() const {
    return TaskPriorityFromValue(
        static_cast<int>(ReadInt(FDocument->Task(), "Settings/Priority", 7)));
}
void TWinTaskSettings::SetPriority(TTaskPriority value) {
    Doc::SetText(FDocument->Task(), "Settings/Priority",
                 std::to_string(TaskPriorityToValue(value)));
}

int TWinTaskSettings::RestartCount() const {
    return static_cast<int>(ReadInt(FDocument->Task(), "Settings/RestartOnFailure/Count", 0));
}
void TWinTaskSettings::SetRestartCount(int value) {
    auto task = FDocument->Task();
    // Zero or less drops the whole rule, including its interval; a later positive count then
    // starts again from one minute.
    if (value <= 0) {
        Doc::Remove(task, "Settings/RestartOnFailure");
        return;
    }
    // The schema wants both parts of a restart rule.
    if (!Doc::Has(task, "Settings/RestartOnFailure/Interval"))
        Doc::SetText(task, "Settings/RestartOnFailure/Interval", "PT1M");
    Doc::SetText(task, "Settings/RestartOnFailure/Count", std::to_string(value));
}

// Whole minutes, rounded down: "PT90S" gives 1.
int TWinTaskSettings::RestartInterval() const {
    return static_cast<int>(
        TaskDurationToSeconds(Doc::Text(FDocument->Task(), "Settings/RestartOnFailure/Interval")) /
        60);
}
void TWinTaskSettings::SetRestartInterval(int minutes) {
    auto task = FDocument->Task();
    // Mirrors SetRestartCount: without an interval there is no rule, so the count goes too.
    if (minutes <= 0) {
        Doc::Remove(task, "Settings/RestartOnFailure");
        return;
    }
    // Widened before multiplying so that a large number of minutes can't overflow int.
    WriteDuration(task, "Settings/RestartOnFailure/Interval", int64_t(minutes) * 60);
    // An existing count is kept, so the two setters can be called in either order: count 3 then 5
    // minutes ends the same as 5 minutes then count 3.
    if (!Doc::Has(task, "Settings/RestartOnFailure/Count"))
        Doc::SetText(task, "Settings/RestartOnFailure/Count", "1");
}

int TWinTaskSettings::ExecutionTimeLimit() const {
    const std::string text = Doc::Text(FDocument->Task(), "Settings/ExecutionTimeLimit");
    // Whole hours, rounded down: "PT90M" gives 1, and the "PT0S" written for no limit gives 0. An
    // absent element gives 72.
    return static_cast<int>((text.empty() ? 72 * 3600 : TaskDurationToSeconds(text)) / 3600);
}
void TWinTaskSettings::SetExecutionTimeLimit(int hours) {
    // No limit is "PT0S": an absent element would mean the service's 72 hours.
    Doc::SetText(FDocument->Task(), "Settings/ExecutionTimeLimit",
                 hours > 0 ? SecondsToTaskDuration(int64_t(hours) * 3600) : "PT0S");
}

// Absent and zero differ here: -1 means the task is never deleted, 0 that it is deleted without a
// waiting period after it expires.
int TWinTaskSettings::DeleteExpiredTaskAfter() const {
    const std::string text = Doc::Text(FDocument->Task(), "Settings/DeleteExpiredTaskAfter");
    if (text.empty())
        return -1;
    return static_cast<int>(TaskDurationToSeconds(text) / 3600);
}
void TWinTaskSettings::SetDeleteExpiredTaskAfter(int hours) {
    auto task = FDocument->Task();
    // Only a negative value removes the element; 0 must be stored as "PT0S" or it would read back
    // as -1.
    if (hours < 0)
        Doc::Remove(task, "Settings/DeleteExpiredTaskAfter");
    else
        Doc::SetText(task, "Settings/DeleteExpiredTaskAfter",
                     hours == 0 ? "PT0S" : SecondsToTaskDuration(int64_t(hours) * 3600));
}

} // namespace sl
