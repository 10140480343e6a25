/*
 * Moves a scheduled task between a TWinTask and the TTaskWizardState record that the wizard edits,
 * and plans, fills in and checks new tasks. LoadTaskState resets the record, then takes the
 * action, the settings and one trigger from the task; WriteTaskState puts them back and returns
 * the index of the trigger it wrote. Both work on the task's exec action through ExecAction and
 * change the task object itself. For kinds with a settings page the arguments pass through the
 * reader and builder of TaskOptions; for the others they stay plain text. The last functions turn
 * result codes into numbers or text and tell whether a user lingers.
 */
#include "services/dialogs/core/TaskWizardModel.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/SlUtils.h"
#include "foundation/WinApiUtils.h"
#include "platform/ExtSysUtils.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>

namespace sl {

const char* const DefaultWakeQuery =
    "<QueryList><Query Id=\"0\" Path=\"System\"><Select Path=\"System\">*[System[Provider[@Name="
    "'Microsoft-Windows-Kernel-Power'] and (EventID=107 or EventID=507)]]</Select></Query>"
    "</QueryList>";

const char* const InvalidTaskNameChars = "* ? < > : \" / \\ |";

// The monthly cycle needs the second argument, because one list item covers two trigger types. An
// unlisted cycle gives a daily trigger, as cyDaily does.
TWinTaskTriggerType CycleTriggerType(int cycle, bool monthlyOnWeekdays) {
    switch (cycle) {
    case cyWeekly:
        return ttWeekly;
    case cyMonthly:
        return monthlyOnWeekdays ? ttMonthlyDow : ttMonthly;
    case cyOneTime:
        return ttTime;
    case cyLogon:
        return ttLogon;
    case cyWake:
        return ttEvent;
    default:
        return ttDaily;
    }
}

// The list starts the week on Monday, the scheduler on Sunday, so the seven bits are rotated by
// one and the list's last day wraps round to bit 0. Monday and Sunday are 0x41 in the list:
// shifted left 0x82, joined with the wrapped bit 0x83, cut to seven bits 0x03.
uint32_t ListToSchedulerDays(uint32_t listMask) {
    listMask &= 0x7F;
    return ((listMask << 1) | (listMask >> 6)) & 0x7F;
}

// The opposite rotation: 0x03 gives 0x01 joined with 0xC0, cut to seven bits 0x41, the mask
// ListToSchedulerDays started from.
uint32_t SchedulerToListDays(uint32_t schedulerMask) {
    schedulerMask &= 0x7F;
    return ((schedulerMask >> 1) | (schedulerMask << 6)) & 0x7F;
}

// A TDateTime counts days, so a minute is 1/1440. Rounds to the nearest minute, which also evens
// out small errors in the fraction: 10:15:40 becomes 10:16, where ShownMinute gives 10:15.
TDateTime PickedStart(TDateTime value) {
    return std::round(value * 1440.0) / 1440.0;
}

// Cuts the seconds off instead of rounding, so the result is not later than the value given.
TDateTime ShownMinute(TDateTime value) {
    const TDateParts p = DecodeDateTime(value);
    return EncodeDateTime(p.Year, p.Month, p.Day, p.Hour, p.Minute, 0);
}

// Leaves Tasks and UserOptions as they are; LoadTaskState clears those two itself.
void ResetSettingsPage(TTaskOptionsPage& page) {
    page.Hide = true;
    page.Parallel = false;
    page.Prompt = piDelay;
    page.Wait = 3;
    page.ActErr = 0;
    page.Priority = priNormal;
    page.IniFile.clear();
    page.LogMode = 0;
    page.SubAction = saNone;
}

// Sets the schedule controls for a new trigger. The kind, the name, the cycle and the trigger
// index are not touched, so the caller has to set them.
void ResetControls(TTaskWizardState& s, TDateTime now) {
    s.ScheduleEnabled = true;
    s.Start = now;
    s.EveryDay = true;
    s.DaysInterval = 2;
    // Replaces the whole record, so the end date has to be set after it.
    s.Adv = TAdvancedSettings();
    s.Adv.EndDate = now;
    s.Page.ActErr = 0;
    s.RandomDelayOn = false;
    s.RandomDelay = 30;
    s.DelayOn = false;
    s.Delay = 30;
    s.Activate = true;
    s.WeeksInterval = 1;
    // Monday in the scheduler's numbering. ListWeekdays below holds Monday as 1, because it uses
    // the list's numbering.
    s.WeekDays = 2;
    s.MonthlyOnWeekdays = false;
    s.MonthDays = 0;
    s.Weeks = 1;
    s.ListWeekdays = 1;
    // Twelve bits, one for each month: every month is chosen.
    s.Months = 0xFFF;
}

namespace {

// Gives the first exec action and adds one when the task has none, so even loading can change the
// task.
TWinTaskAction& ExecAction(TWinTask& task) {
    const int index = task.IndexOfNextExecAction(0);
    return index >= 0 ? task.GetAction(index) : task.NewAction(taExec);
}

// A drive letter with a colon, as in C:\Tools, or a leading double backslash. The cast is needed
// because isalpha is undefined for negative values other than EOF.
bool IsWindowsPath(std::string_view path) {
    return (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) &&
            path[1] == ':') ||
           path.substr(0, 2) == "\\\\";
}

std::string FileNameOf(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string FolderOf(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? std::string_view()
                                                       : path.substr(0, slash));
}

} // namespace

// Kind, Path and TriggerIndex have to be set before the call; Kind may change while the arguments
// are read. Returns false for a trigger the wizard cannot show, an unknown type or a logon trigger
// without a user. The fields filled up to that point keep their new values, so the record should
// not be edited after false.
bool LoadTaskState(TTaskWizardState& s, TWinTask& task, std::string_view taskName, TDateTime now) {
    ResetSettingsPage(s.Page);
    ResetControls(s, now);
    // The pickers show hours and minutes: seconds they do not show must not move the
    // start a user typed.
    s.Start = ShownMinute(now);
    s.Name = std::string(taskName);
    s.Description = task.Description();

    TWinTaskAction& action = ExecAction(task);
    s.Page.Tasks.clear();
    s.Page.UserOptions.clear();
    s.WorkDir = TaskExecPath(action.WorkingDirectory());
    // The reader holds references to Kind and Page, so its results land in the state directly. It
    // keeps the page values for options it does not find, which is why the page was reset above.
    if (SlActionInfo(s.Kind).SettingsPage) {
        TTaskOptionsReader reader(s.Kind, s.Page, s.Path);
        reader.ParseTaskOptions(action.Arguments());
    } else if (s.Arguments.empty()) {
        // Arguments that the caller has already put into the state take precedence over those of
        // the task.
        s.Arguments = action.Arguments();
    }
    s.UserName = CurrentTaskUser();

    s.Adv.ReRun = task.Settings().RunIfMissed();
    s.Adv.PowerOnly = task.Settings().DisallowOnBatteries();
    s.Adv.StopBattery = task.Settings().StopOnBatteries();
    s.Adv.WakeUp = task.Settings().WakeToRun();
    s.Adv.NetworkOnly = task.Settings().RunOnlyIfNetwork();
    // Changes the task during loading, not only when it is written.
    if (task.Settings().Compatibility() < tcVista)
        task.Settings().SetCompatibility(tcWin10);

    // An index outside the task's triggers means a new schedule. It becomes -1, which makes
    // WriteTaskState add a trigger instead of changing one.
    if (s.TriggerIndex < 0 || s.TriggerIndex >= task.TriggerCount()) {
        s.TriggerIndex = -1;
        s.Heading = _("New schedule");
        s.Cycle = cyDaily;
        s.OldType = ttDaily;
        return true;
    }
    const TWinTaskTrigger& trigger = task.GetTrigger(s.TriggerIndex);
    s.OldType = trigger.TriggerType();
    s.Heading = OrdinalStr(s.TriggerIndex + 1) + _("Schedule");
    s.ScheduleEnabled = trigger.Enabled();
    const TDateTime start = trigger.StartTime();
    // A date below 1.0 stands for "no start"; WriteTaskState stores 0 for it. The picker then
    // shows the current minute, since it needs some value.
    const bool hasStart = start >= 1.0;
    s.Start = ShownMinute(hasStart ? start : now);

    const TDateTime end = trigger.EndTime();
    // An end that has already passed counts as no end date.
    s.Adv.UseEndDate = end > now;
    // The end runs to the last second of its day: 45000.25 becomes 45001 less 1/86400, which is
    // 23:59:59 on day 45000. Without an end date the field is given a proposal 366 days after the
    // task's date, less one second.
    s.Adv.EndDate = s.Adv.UseEndDate ? std::floor(end) + 1.0 - 1.0 / 86400.0
                                     : task.Date() + 366.0 - 1.0 / 86400.0;
    s.Adv.RepeatTask = trigger.Interval() != 0;
    // The task counts seconds and the controls count minutes: 5400 becomes 90. With no repetition
    // the defaults from ResetControls stay.
    if (s.Adv.RepeatTask) {
        s.Adv.MinutesInterval = static_cast<int32_t>(trigger.Interval() / 60);
        s.Adv.MinutesDuration = static_cast<int32_t>(trigger.Duration() / 60);
    }
    s.Adv.StopEndDuration = trigger.StopAtDurationEnd();
    s.Adv.UseLimit = trigger.ExecutionTimeLimit() != 0;
    if (s.Adv.UseLimit)
        s.Adv.MinutesLimit = static_cast<int32_t>(trigger.ExecutionTimeLimit() / 60);

    switch (trigger.TriggerType()) {
    case ttEvent:
        s.Wut = trigger.Subscription();
        s.Cycle = cyWake;
        // Event and logon triggers can do without a start time, so the activation box shows
        // whether there is one.
        s.Activate = hasStart;
        s.Delay = trigger.Delay();
        s.DelayOn = s.Delay != 0;
        return true;
    case ttTime:
        s.Cycle = cyOneTime;
        s.RandomDelay = trigger.RandomDelay();
        s.RandomDelayOn = s.RandomDelay != 0;
        return true;
    case ttDaily:
        s.Cycle = cyDaily;
        // The interval field keeps its proposal of 2 when the trigger runs daily, because it is
        // filled only for longer intervals.
        s.EveryDay = trigger.DaysInterval() <= 1;
        if (!s.EveryDay)
            s.DaysInterval = static_cast<int>(trigger.DaysInterval());
        return true;
    case ttWeekly:
        s.Cycle = cyWeekly;
        s.WeeksInterval = static_cast<int>(trigger.WeeksInterval());
        // Kept in the scheduler's numbering, unlike ListWeekdays in the monthly case below, which
        // is converted.
        s.WeekDays = trigger.DaysOfWeek();
        return true;
    case ttMonthly:
        s.Cycle = cyMonthly;
        s.MonthDays = trigger.DaysOfMonth();
        s.Months = trigger.MonthsOfYear();
        return true;
    case ttMonthlyDow:
        s.Cycle = cyMonthly;
        s.MonthlyOnWeekdays = true;
        s.Weeks = trigger.WeeksOfMonth();
        s.ListWeekdays = SchedulerToListDays(trigger.DaysOfWeek());
        s.Months = trigger.MonthsOfYear();
        return true;
    case ttLogon:
        // WriteTaskState puts the current user in place of an empty one. Loading such a trigger
        // would therefore tie it to one user on the next save.
        if (trigger.LogonUserId().empty())
            return false;
        s.Cycle = cyLogon;
        s.Activate = hasStart;
        s.Delay = trigger.Delay();
        s.DelayOn = s.Delay != 0;
        s.LogonUser = trigger.LogonUserId();
        return true;
    default:
        return false;
    }
}

// Builds the argument text in the order task names, options, user text. Kinds without a settings
// page return their stored text unchanged.
std::string TaskArguments(const TTaskWizardState& s) {
    if (!SlActionInfo(s.Kind).SettingsPage)
        return s.Arguments;
    std::string args;
    const auto items = TaskFieldItems(s.Page.Tasks);
    if (s.Kind == paSchedule) {
        // The schedule's name whole, as the field's reader gives it (quotes protect
        // commas in it).
        if (!items.empty())
            args = TaskItemWord(items.front());
    } else {
        // The page holds names relative to s.Path; the command line gets full paths, so it does
        // not depend on the folder the program is started in.
        for (const auto& item : items)
            args += TaskItemWord(MakeAbsolutePath(s.Path, item)) + " ";
    }
    args += BuildTaskOptions(s.Kind, s.Page, true);
    if (!s.Page.UserOptions.empty())
        args += " " + s.Page.UserOptions;
    return args;
}

// Returns the index of the trigger written, which can differ from s.TriggerIndex, so the caller
// has to go on with the returned one. If an old trigger cannot be deleted, error is set but the
// settings are still written to that trigger.
int WriteTaskState(const TTaskWizardState& s, TWinTask& task, std::string_view program,
                   std::string& error) {
    error.clear();
    task.SetDescription(s.Description);
    std::string subject = s.Subject;
    if (subject.empty()) {
        const auto items = TaskFieldItems(s.Page.Tasks);
        // Without a subject it is taken from the name behind the kind's prefix: "Starter-Daily"
        // gives "Daily". The min keeps substr from throwing when the name is shorter than the
        // prefix.
        subject =
            s.Kind == paSchedule
                ? (items.empty() ? std::string() : items.front())
                : s.Name.substr(std::min(s.Name.size(), SlActionInfo(s.Kind).NamePrefix.size()));
    }
    task.SetUserData(SlActionUserData(s.Kind, subject));
    auto& settings = task.Settings();
    settings.SetRunIfMissed(s.Adv.ReRun);
    settings.SetDisallowOnBatteries(s.Adv.PowerOnly);
    settings.SetStopOnBatteries(s.Adv.StopBattery);
    settings.SetWakeToRun(s.Adv.WakeUp);
    settings.SetRunOnlyIfNetwork(s.Adv.NetworkOnly);

    TWinTaskAction& action = ExecAction(task);
    action.SetProgramPath(
        MakeQuotedStr(RepointProgram(TaskExecPath(action.ProgramPath()), program), " "));
    // A Windows folder does not exist on this system, so the action is left without a working
    // directory.
    const std::string workDir = IsWindowsPath(s.WorkDir) ? std::string() : s.WorkDir;
    action.SetWorkingDirectory(MakeQuotedStr(workDir, " "));
    action.SetArguments(TaskArguments(s));

    const TWinTaskTriggerType type = CycleTriggerType(s.Cycle, s.MonthlyOnWeekdays);
    int index = s.TriggerIndex;
    if (index < 0 || index >= task.TriggerCount()) {
        task.NewTrigger(type);
        index = task.TriggerCount() - 1;
    } else if (task.GetTrigger(index).TriggerType() != type) {
        // A trigger of another type is replaced, not converted. The new one is added at the end:
        // replacing index 0 of three triggers gives index 2.
        if (task.DeleteTrigger(index)) {
            task.NewTrigger(type);
            index = task.TriggerCount() - 1;
        } else {
            error = SafeFormat(_("Could not delete trigger (%u)\r\nTask: "), index) + s.Name;
        }
    }
    TWinTaskTrigger& trigger = task.GetTrigger(index);
    // Asks the trigger itself, because after a failed deletion it still has the old type. The
    // fields set below have to fit that type, not the chosen cycle.
    const TWinTaskTriggerType written = trigger.TriggerType();

    TDateTime start = PickedStart(s.Start);
    // Without activation these two types get 0, which LoadTaskState reads as "no start".
    if ((written == ttEvent || written == ttLogon) && !s.Activate)
        start = 0;
    trigger.SetEnabled(s.ScheduleEnabled);
    if (s.Adv.UseEndDate) {
        // The end date is compared with the picked time even when no start is stored. An end at or
        // before that time is moved to one minute after it, so the trigger does not end before it
        // begins.
        const TDateTime base = start >= 1.0 ? start : PickedStart(s.Start);
        trigger.SetEndTime(s.Adv.EndDate > base ? s.Adv.EndDate : base + 1.0 / 1440.0);
    } else {
        trigger.SetEndTime(0);
    }
    trigger.SetStopAtDurationEnd(s.Adv.StopEndDuration);
    // Widened to 64 bits before the multiplication, so that a large number of minutes cannot
    // overflow an int. 90 becomes 5400 seconds.
    trigger.SetDuration(s.Adv.RepeatTask ? int64_t(s.Adv.MinutesDuration) * 60 : 0);
    trigger.SetInterval(s.Adv.RepeatTask ? int64_t(s.Adv.MinutesInterval) * 60 : 0);
    trigger.SetExecutionTimeLimit(s.Adv.UseLimit ? int64_t(s.Adv.MinutesLimit) * 60 : 0);

    switch (written) {
    case ttTime:
        trigger.SetRandomDelay(s.RandomDelayOn ? s.RandomDelay : 0);
        break;
    case ttDaily:
        trigger.SetDaysInterval(s.EveryDay ? 1 : s.DaysInterval);
        break;
    case ttWeekly:
        trigger.SetWeeksInterval(s.WeeksInterval);
        // A mask without any valid day falls back to Monday, so the trigger is not left without a
        // day to run on. The monthly cases do the same with the first day, week and month.
        trigger.SetDaysOfWeek(s.WeekDays & 0x7F ? s.WeekDays & 0x7F : 2);
        break;
    case ttMonthly:
        trigger.SetDaysOfMonth(s.MonthDays ? s.MonthDays : 1);
        trigger.SetMonthsOfYear(s.Months & 0xFFF ? s.Months & 0xFFF : 1);
        break;
    case ttMonthlyDow:
        trigger.SetWeeksOfMonth(s.Weeks & 0x1F ? s.Weeks & 0x1F : 1);
        // Only the list's mask is converted; the fallback 2 is already Monday in the scheduler's
        // numbering.
        trigger.SetDaysOfWeek(s.ListWeekdays & 0x7F ? ListToSchedulerDays(s.ListWeekdays) : 2);
        trigger.SetMonthsOfYear(s.Months & 0xFFF ? s.Months & 0xFFF : 1);
        break;
    case ttEvent:
        trigger.SetSubscription(s.Wut);
        trigger.SetDelay(s.DelayOn ? s.Delay : 0);
        break;
    case ttLogon:
        // UserName is the current user, as LoadTaskState has set it.
        trigger.SetLogonUserId(s.LogonUser.empty() ? s.UserName : s.LogonUser);
        trigger.SetDelay(s.DelayOn ? s.Delay : 0);
        break;
    default:
        break;
    }
    trigger.SetStartTime(start);
    return index;
}

// What task means depends on the kind: a schedule's name, a subject that goes only into the new
// task's name, or a comma list of task files. In the last case the first file gives the name, so
// home.buj,data.buj as a backup is called "Backup-home", while both files go into the arguments.
TNewTaskPlan PlanNewTask(TSlAction kind, std::string_view folder, std::string_view task,
                         std::string_view options) {
    const auto& info = SlActionInfo(kind);
    TNewTaskPlan plan;
    switch (kind) {
    case paSchedule:
        plan.Name = std::string(info.NamePrefix) + std::string(task);
        plan.Arguments = TaskItemWord(task) + " " + std::string(options);
        break;
    case paStarter:
    case paQuillsafe:
        plan.Name = std::string(info.NamePrefix) + std::string(task);
        plan.Arguments = std::string(options);
        break;
    default: {
        const auto items = TaskFieldItems(task);
        std::string args;
        for (const auto& item : items)
            args += (args.empty() ? "" : " ") + TaskFieldItem(folder, item);
        plan.Arguments = args + " " + std::string(options);
        plan.Name =
            std::string(info.NamePrefix) + (items.empty() ? "" : DelExt(FileNameOf(items[0])));
        break;
    }
    }
    return plan;
}

// Meant for a task that has no action yet: it adds an exec action without looking for an existing
// one, whereas ExecAction takes the first it finds.
void InitNewTask(TWinTask& task, std::string_view program, std::string_view arguments,
                 TDateTime now) {
    task.SetDescription(_("This task was created by Stowline"));
    task.SetAuthor(UserName());
    task.SetUserId(CurrentTaskUser());
    task.SetDate(now);
    TWinTaskAction& action = task.NewAction(taExec);
    action.SetProgramPath(MakeQuotedStr(program, " "));
    action.SetWorkingDirectory("");
    action.SetArguments(arguments);
}

// Points a task at the program of the same name beside the running one. A stored
// C:\Tools\Stow.exe, with /opt/app/runner running, looks in /opt/app for "Stow" in any case and
// returns it as spelled there, or /opt/app/stow when there is none. A program already in that
// folder is kept.
std::string RepointProgram(std::string_view oldProgram, std::string_view runningProgram) {
    const std::string folder = FolderOf(runningProgram);
    if (oldProgram.empty())
        return std::string(runningProgram);
    if (FolderOf(oldProgram) == folder && !IsWindowsPath(oldProgram))
        return std::string(oldProgram);
    std::string name = FileNameOf(oldProgram);
    if (name.size() > 4 && SameText(name.substr(name.size() - 4), ".exe"))
        name.resize(name.size() - 4);
    std::error_code ec;
    // With an error code the iterator for an unreadable folder starts at its end, so the loop is
    // skipped and the lower-case name is returned.
    for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, ec))
        if (SameText(entry.path().filename().string(), name) && entry.is_regular_file(ec))
            return AddPath(folder, entry.path().filename().string());
    return AddPath(folder, LowerCaseAscii(name));
}

std::string CheckTaskField(TSlAction kind, std::string_view folder, std::string_view tasks) {
    if (Trim(tasks).empty())
        return _("No tasks specified!");
    // These two kinds name a schedule or a mail profile and not a file, so a text that is not
    // blank is enough.
    if (kind == paSchedule || kind == paQuillsafe)
        return {};
    for (const auto& item : TaskFieldItems(tasks)) {
        // A relative item is looked up in the folder with the kind's extension, an absolute one
        // exactly as written.
        const std::string file =
            IsAbsolutePath(item) ? item : MakeFileName(folder, item, SlActionInfo(kind).Extension);
        struct stat st {};
        // A folder of that name does not count. stat follows links, so a link to a regular file
        // does. The first file that fails ends the check.
        if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return _("File not found:") + "\r\n" + file;
    }
    return {};
}

int RegistrationFailureResult(int32_t code) {
    // Keeps the low 16 bits: 0x8007052E gives 1326 and so 4, 0x80070005 gives 5 and so 2. The
    // unsigned cast keeps the sign of a negative code out of the result.
    const int low = static_cast<int>(static_cast<uint32_t>(code) & 0xFFFF);
    return (low >= 1326 && low <= 1332) || low == 87 ? 4 : 2;
}

std::string TaskResultText(uint32_t code) {
    // A code that fits in the low 16 bits is taken as the program's own exit code; one with higher
    // bits set, such as 0x80070002, goes to TaskCodeMessage.
    if ((code & 0xFFFF0000u) == 0)
        return SafeFormat(_("Exit code %u"), code);
    return TaskCodeMessage(code);
}

namespace {
TLingerCheck& LingerCheck() {
    // Created at the first call, so SetLingerCheck also works while other static objects are still
    // being set up.
    static TLingerCheck check;
    return check;
}
} // namespace

void SetLingerCheck(TLingerCheck check) {
    LingerCheck() = std::move(check);
}

bool UserLingers(const std::string& user) {
    // An installed check decides alone; the file below is consulted only without one.
    if (LingerCheck())
        return LingerCheck()(user);
    // systemd-logind keeps one file per lingering user here.
    struct stat st {};
    // Only the presence of the file counts, not its content. Any failure of stat reads as not
    // lingering.
    return stat(("/var/lib/systemd/linger/" + user).c_str(), &st) == 0;
}

} // namespace sl
