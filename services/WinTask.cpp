#include "services/WinTask.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/StringUtils.h"
#include "services/TaskDispatcher.h"
#include "services/TaskRunner.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <sys/stat.h>

namespace sl {

namespace {

using Doc = TTaskDocument;

TTaskTime ToTaskTime(TDateTime value) {
    const TDateParts p = DecodeDateTime(value);
    return {p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second};
}

TDateTime FromTaskTime(const TTaskTime& t) {
    if (!t.IsSet())
        return 0;
    return EncodeDateTime(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
}

TDateTime FromInstant(time_t instant) {
    return FromTaskTime(InstantToLocal(instant));
}

bool ReadBool(pugi::xml_node node, std::string_view path, bool defaultValue) {
    const std::string text = Doc::Text(node, path);
    if (text == "true" || text == "1")
        return true;
    if (text == "false" || text == "0")
        return false;
    return defaultValue;
}

void WriteBool(pugi::xml_node node, std::string_view path, bool value) {
    Doc::SetText(node, path, value ? "true" : "false");
}

int64_t ReadInt(pugi::xml_node node, std::string_view path, int64_t defaultValue) {
    return StrToInt64Def(Doc::Text(node, path), defaultValue);
}

// A duration element: no text removes it (the schema has no empty durations).
void WriteDuration(pugi::xml_node node, std::string_view path, int64_t seconds) {
    const std::string text = SecondsToTaskDuration(seconds);
    if (text.empty())
        Doc::Remove(node, path);
    else
        Doc::SetText(node, path, text);
}

// Removes a container left without element children.
void DropIfEmpty(pugi::xml_node node) {
    if (node && !node.first_child())
        node.parent().remove_child(node);
}

void WriteNamedMask(pugi::xml_node parent, std::string_view element, const char* const* names,
                    int count, uint32_t mask) {
    Doc::Remove(parent, element);
    auto list = Doc::Ensure(parent, element);
    for (int i = 0; i < count; ++i)
        if (mask & (1u << i))
            list.append_child(names[i]);
}

// Values listed as <Item>n</Item> with "Last" for the extra bit.
uint32_t ReadNumberList(pugi::xml_node list, const char* item, int count, uint32_t lastBit) {
    uint32_t mask = 0;
    for (auto node : list.children(item)) {
        const std::string text = Doc::Text(node, "");
        if (text == "Last") {
            mask |= lastBit;
            continue;
        }
        const int64_t n = StrToInt64Def(text, 0);
        if (n >= 1 && n <= count)
            mask |= 1u << (n - 1);
    }
    return mask;
}

void WriteNumberList(pugi::xml_node parent, std::string_view element, const char* item, int count,
                     uint32_t lastBit, uint32_t mask) {
    Doc::Remove(parent, element);
    auto list = Doc::Ensure(parent, element);
    for (int i = 0; i < count; ++i)
        if (mask & (1u << i))
            list.append_child(item).text().set(std::to_string(i + 1).c_str());
    if (mask & lastBit)
        list.append_child(item).text().set("Last");
}

TWinTaskTriggerType TriggerTypeOf(pugi::xml_node trigger) {
    const std::string_view name = trigger.name();
    if (name == "EventTrigger")
        return ttEvent;
    if (name == "TimeTrigger")
        return ttTime;
    if (name == "CalendarTrigger") {
        if (trigger.child("ScheduleByDay"))
            return ttDaily;
        if (trigger.child("ScheduleByWeek"))
            return ttWeekly;
        if (trigger.child("ScheduleByMonth"))
            return ttMonthly;
        if (trigger.child("ScheduleByMonthDayOfWeek"))
            return ttMonthlyDow;
        return ttCustom;
    }
    if (name == "IdleTrigger")
        return ttIdle;
    if (name == "RegistrationTrigger")
        return ttRegistration;
    if (name == "BootTrigger")
        return ttBoot;
    if (name == "LogonTrigger")
        return ttLogon;
    if (name == "SessionStateChangeTrigger")
        return ttSessionStateChange;
    return ttCustom;
}

TWinTaskActionType ActionTypeOf(pugi::xml_node action) {
    const std::string_view name = action.name();
    if (name == "ComHandler")
        return taCom;
    if (name == "SendEmail")
        return taMail;
    if (name == "ShowMessage")
        return taMessage;
    return taExec;
}

// The locale's short date: the day, month and year in the locale's order.
std::string ShortDate(TDateTime value) {
    const TFormatSettings& fs = UserFormatSettings();
    const char* pattern = fs.DateOrder == doDMY   ? "dd/mm/yyyy"
                          : fs.DateOrder == doMDY ? "mm/dd/yyyy"
                                                  : "yyyy/mm/dd";
    return FormatDateTime(pattern, value, fs);
}

std::string JoinMask(uint32_t mask, const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i)
        if (mask & (1u << i)) {
            if (!out.empty())
                out += ", ";
            out += names[i];
        }
    return out;
}

// An amount of time named by its largest whole unit.
std::string AmountOfTime(int64_t seconds) {
    auto amount = [](int64_t n, const char* one, const char* many) {
        return SafeFormat(n == 1 ? _(one) : _(many), n);
    };
    if (seconds >= 86400 && seconds % 86400 == 0)
        return amount(seconds / 86400, "%d day", "%d days");
    if (seconds >= 86400)
        return seconds % 3600 == 0 ? amount(seconds / 3600, "%d hour", "%d hours")
               : seconds % 60 == 0 ? amount(seconds / 60, "%d minute", "%d minutes")
                                   : amount(seconds, "%d second", "%d seconds");
    if (seconds >= 3600 && seconds % 3600 == 0)
        return amount(seconds / 3600, "%d hour", "%d hours");
    if (seconds >= 60 && seconds % 60 == 0)
        return amount(seconds / 60, "%d minute", "%d minutes");
    return amount(seconds, "%d second", "%d seconds");
}

TTaskStarter& Starter();

} // namespace

// ---- texts -----------------------------------------------------------------------------

uint32_t ReadTaskNumber(std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] < '0' || text[i] > '9'))
        ++i;
    size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9')
        ++j;
    int64_t value = 0;
    const bool ok = j > i && TryStrToInt64(std::string_view(text).substr(i, j - i), value) &&
                    value >= 0 && value <= int64_t(UINT32_MAX);
    text.erase(0, j);
    return ok ? static_cast<uint32_t>(value) : 0;
}

TDateTime TaskStringToDateTime(std::string_view text, bool* zoned) {
    TTaskTime t;
    bool z = false;
    const bool ok = ParseTaskTime(text, t, z);
    if (zoned)
        *zoned = ok && z;
    return ok ? FromTaskTime(t) : 0;
}

std::string TaskDateTimeToString(TDateTime value, bool useTimeZone) {
    if (value < 1.0)
        return {};
    return FormatTaskTime(ToTaskTime(value), useTimeZone);
}

int64_t TaskDurationToSeconds(std::string_view text) {
    return ParseTaskDuration(text);
}
std::string SecondsToTaskDuration(int64_t seconds) {
    return FormatTaskDuration(seconds);
}

std::string TaskDateToString(TDateTime value) {
    if (value < EncodeDate(2000, 1, 1))
        return {};
    return ShortDate(value) + " " + FormatDateTime("hh:nn:ss", value, UserFormatSettings());
}

// ---- enumerations ----------------------------------------------------------------------

TWinTaskStatus TaskStatusFromState(int state) {
    switch (state) {
    case 1:
        return tsDisabled;
    case 2:
        return tsQueued;
    case 3:
        return tsReady;
    case 4:
        return tsRunning;
    default:
        return tsUnknown;
    }
}

TWinTaskCompatibility TaskCompatibilityFromValue(int value) {
    return value >= 0 && value <= 3 ? static_cast<TWinTaskCompatibility>(value) : tcWin10;
}

TMultipleInstances MultipleInstancesFromValue(int value) {
    return value >= 0 && value <= 3 ? static_cast<TMultipleInstances>(value) : miParallel;
}

TWinTaskActionType TaskActionTypeFromValue(int value) {
    return value == 5 || value == 6 || value == 7 ? static_cast<TWinTaskActionType>(value) : taExec;
}

TWinTaskTriggerType TaskTriggerTypeFromValue(int value) {
    return (value >= 0 && value <= 9) || value == 11 ? static_cast<TWinTaskTriggerType>(value)
                                                     : ttCustom;
}

TLogonType LogonTypeFromValue(int value) {
    return value >= 0 && value <= 6 ? static_cast<TLogonType>(value) : ltNone;
}

TTaskPriority TaskPriorityFromValue(int value) {
    switch (value) {
    case 0:
        return tpTimeCritical;
    case 1:
        return tpHighest;
    case 2:
    case 3:
        return tpHigher;
    case 7:
    case 8:
        return tpLower;
    case 9:
        return tpLowest;
    case 10:
        return tpIdle;
    default:
        return tpNormal;
    }
}

int TaskPriorityToValue(TTaskPriority priority) {
    static const int values[] = {10, 9, 7, 5, 3, 1, 0};
    return values[priority];
}

std::string TaskStatusText(TWinTaskStatus status) {
    static const char* const texts[] = {"Unknown", "Ready", "Queued", "Running", "Disabled"};
    return _(texts[status]);
}

std::string TaskActionTypeText(TWinTaskActionType type) {
    switch (type) {
    case taCom:
        return _("File handler");
    case taMail:
        return _("Send an email");
    case taMessage:
        return _("Display a message");
    default:
        return _("Start a program");
    }
}

std::string TaskTriggerTypeText(TWinTaskTriggerType type) {
    switch (type) {
    case ttEvent:
        return _("On an event");
    case ttTime:
        return _("One time");
    case ttDaily:
        return _("Daily");
    case ttWeekly:
        return _("Weekly");
    case ttMonthly:
    case ttMonthlyDow:
        return _("Monthly");
    case ttIdle:
        return _("On idle");
    case ttRegistration:
        return _("On task creation/modification");
    case ttBoot:
        return _("At startup");
    case ttLogon:
        return _("At log on");
    case ttSessionStateChange:
        return _("On session state change");
    default:
        return _("Custom trigger");
    }
}

std::string TaskCompatibilityText(TWinTaskCompatibility compatibility) {
    static const char* const texts[] = {"deprecated", "Windows XP", "Windows Vista", "Windows 7",
                                        "Windows 10"};
    return _(texts[compatibility]);
}

// ---- actions ---------------------------------------------------------------------------

TWinTaskAction::TWinTaskAction(TTaskDocumentPtr document, pugi::xml_node action)
    : FDocument(std::move(document)), FNode(action), FActionType(ActionTypeOf(action)) {}

TWinTaskActionType TWinTaskAction::ActionType() const {
    return ActionTypeOf(FNode);
}
std::string TWinTaskAction::ActionTypeAsString() const {
    return TaskActionTypeText(ActionType());
}
std::string TWinTaskAction::Id() const {
    return FNode.attribute("id").value();
}
void TWinTaskAction::SetId(std::string_view id) {
    if (id.empty())
        FNode.remove_attribute("id");
    else
        (FNode.attribute("id") ? FNode.attribute("id") : FNode.append_attribute("id"))
            .set_value(std::string(id).c_str());
}
bool TWinTaskAction::IsExec() const {
    return ActionType() == taExec;
}

std::string TWinTaskAction::ProgramPath() const {
    if (!IsExec())
        return {};
    return TaskExecPath(Doc::Text(FNode, "Command"));
}

void TWinTaskAction::SetProgramPath(std::string_view path) {
    if (IsExec())
        Doc::SetText(FNode, "Command", path);
}

std::string TWinTaskAction::Arguments() const {
    return IsExec() ? Doc::Text(FNode, "Arguments") : std::string();
}

void TWinTaskAction::SetArguments(std::string_view arguments) {
    if (!IsExec())
        return;
    if (arguments.empty())
        Doc::Remove(FNode, "Arguments");
    else
        Doc::SetText(FNode, "Arguments", arguments);
}

std::string TWinTaskAction::WorkingDirectory() const {
    return IsExec() ? Doc::Text(FNode, "WorkingDirectory") : std::string();
}

void TWinTaskAction::SetWorkingDirectory(std::string_view folder) {
    if (!IsExec())
        return;
    if (folder.empty())
        Doc::Remove(FNode, "WorkingDirectory");
    else
        Doc::SetText(FNode, "WorkingDirectory", folder);
}

TWinTaskAction& TWinTaskActions::New(TWinTaskActionType type) {
    auto actions = Doc::Ensure(FDocument->Task(), "Actions");
    if (!actions.attribute("Context") && FDocument->Principal(false))
        actions.append_attribute("Context") = FDocument->Principal(false).attribute("id").value();
    const char* name = type == taCom       ? "ComHandler"
                       : type == taMail    ? "SendEmail"
                       : type == taMessage ? "ShowMessage"
                                           : "Exec";
    return Add(actions.append_child(name));
}

TWinTaskAction& TWinTaskActions::Add(pugi::xml_node action) {
    FItems.push_back(std::make_unique<TWinTaskAction>(FDocument, action));
    return *FItems.back();
}

void TWinTaskActions::ClearAll() {
    for (auto& item : FItems)
        item->TaskAction().parent().remove_child(item->TaskAction());
    FItems.clear();
}

void TWinTaskActions::Remove(int index) {
    auto node = FItems.at(static_cast<size_t>(index))->TaskAction();
    node.parent().remove_child(node);
    FItems.erase(FItems.begin() + index);
}

// ---- triggers --------------------------------------------------------------------------

TWinTaskTrigger::TWinTaskTrigger(TTaskDocumentPtr document, pugi::xml_node trigger)
    : FDocument(std::move(document)), FNode(trigger), FTriggerType(TriggerTypeOf(trigger)) {
    bool zoned = false;
    TaskStringToDateTime(Doc::Text(FNode, "StartBoundary"), &zoned);
    FTimeZone = zoned;
}

void TWinTaskTrigger::SetToDefault(std::string_view userId) {
    SetStartTime(Now());
    SetLogonUserId(userId);
}

bool TWinTaskTrigger::Is(std::initializer_list<TWinTaskTriggerType> types) const {
    return std::find(types.begin(), types.end(), FTriggerType) != types.end();
}

pugi::xml_node TWinTaskTrigger::Schedule(bool create) const {
    const char* name = FTriggerType == ttDaily     ? "ScheduleByDay"
                       : FTriggerType == ttWeekly  ? "ScheduleByWeek"
                       : FTriggerType == ttMonthly ? "ScheduleByMonth"
                                                   : "ScheduleByMonthDayOfWeek";
    return create ? Doc::Ensure(FNode, name) : FNode.child(name);
}

std::string TWinTaskTrigger::TriggerTypeAsString() const {
    return TaskTriggerTypeText(FTriggerType);
}

TDateTime TWinTaskTrigger::StartTime() const {
    return TaskStringToDateTime(Doc::Text(FNode, "StartBoundary"));
}

void TWinTaskTrigger::SetStartTime(TDateTime value) {
    const std::string text = TaskDateTimeToString(value, FTimeZone);
    if (text.empty())
        Doc::Remove(FNode, "StartBoundary");
    else
        Doc::SetText(FNode, "StartBoundary", text);
}

TDateTime TWinTaskTrigger::EndTime() const {
    return TaskStringToDateTime(Doc::Text(FNode, "EndBoundary"));
}

void TWinTaskTrigger::SetEndTime(TDateTime value) {
    const std::string text = TaskDateTimeToString(value, FTimeZone);
    if (text.empty())
        Doc::Remove(FNode, "EndBoundary");
    else
        Doc::SetText(FNode, "EndBoundary", text);
}

bool TWinTaskTrigger::Enabled() const {
    return ReadBool(FNode, "Enabled", true);
}
void TWinTaskTrigger::SetEnabled(bool value) {
    WriteBool(FNode, "Enabled", value);
}
std::string TWinTaskTrigger::Id() const {
    return FNode.attribute("id").value();
}
void TWinTaskTrigger::SetId(std::string_view id) {
    FNode.remove_attribute("id");
    if (!id.empty())
        FNode.append_attribute("id").set_value(std::string(id).c_str());
}

int64_t TWinTaskTrigger::ExecutionTimeLimit() const {
    return TaskDurationToSeconds(Doc::Text(FNode, "ExecutionTimeLimit"));
}
void TWinTaskTrigger::SetExecutionTimeLimit(int64_t seconds) {
    WriteDuration(FNode, "ExecutionTimeLimit", seconds);
}

int64_t TWinTaskTrigger::Interval() const {
    return TaskDurationToSeconds(Doc::Text(FNode, "Repetition/Interval"));
}
void TWinTaskTrigger::SetInterval(int64_t seconds) {
    if (seconds > 0) {
        WriteDuration(FNode, "Repetition/Interval", seconds);
    } else {
        Doc::Remove(FNode, "Repetition");
    }
}

int64_t TWinTaskTrigger::Duration() const {
    return TaskDurationToSeconds(Doc::Text(FNode, "Repetition/Duration"));
}
void TWinTaskTrigger::SetDuration(int64_t seconds) {
    if (seconds > 0)
        WriteDuration(FNode, "Repetition/Duration", seconds);
    else
        Doc::Remove(FNode, "Repetition/Duration");
    DropIfEmpty(FNode.child("Repetition"));
}

bool TWinTaskTrigger::StopAtDurationEnd() const {
    return ReadBool(FNode, "Repetition/StopAtDurationEnd", false);
}
void TWinTaskTrigger::SetStopAtDurationEnd(bool value) {
    // A repetition needs its interval; without one there is nothing to stop.
    if (FNode.child("Repetition").child("Interval"))
        WriteBool(FNode, "Repetition/StopAtDurationEnd", value);
}

uint32_t TWinTaskTrigger::DaysInterval() const {
    if (!Is({ttDaily}))
        return 0;
    return static_cast<uint32_t>(ReadInt(Schedule(false), "DaysInterval", 1));
}
void TWinTaskTrigger::SetDaysInterval(int32_t value) {
    if (Is({ttDaily}) && value > 0)
        Doc::SetText(Schedule(true), "DaysInterval", std::to_string(value));
}

uint32_t TWinTaskTrigger::WeeksInterval() const {
    if (!Is({ttWeekly}))
        return 0;
    return static_cast<uint32_t>(ReadInt(Schedule(false), "WeeksInterval", 1));
}
void TWinTaskTrigger::SetWeeksInterval(int32_t value) {
    if (Is({ttWeekly}) && value > 0)
        Doc::SetText(Schedule(true), "WeeksInterval", std::to_string(value));
}

uint32_t TWinTaskTrigger::DaysOfWeek() const {
    if (!Is({ttWeekly, ttMonthlyDow}))
        return 0;
    return ReadTaskNamedMask(Schedule(false).child("DaysOfWeek"), TaskDayElements, 7);
}
void TWinTaskTrigger::SetDaysOfWeek(uint32_t mask) {
    if (Is({ttWeekly, ttMonthlyDow}) && mask >= 1 && mask <= 127)
        WriteNamedMask(Schedule(true), "DaysOfWeek", TaskDayElements, 7, mask);
}

uint32_t TWinTaskTrigger::DaysOfMonth() const {
    if (!Is({ttMonthly}))
        return 0;
    return ReadNumberList(Schedule(false).child("DaysOfMonth"), "Day", 31, 0x80000000u);
}
void TWinTaskTrigger::SetDaysOfMonth(uint32_t mask) {
    if (Is({ttMonthly}) && mask != 0)
        WriteNumberList(Schedule(true), "DaysOfMonth", "Day", 31, 0x80000000u, mask);
}

uint32_t TWinTaskTrigger::MonthsOfYear() const {
    if (!Is({ttMonthly, ttMonthlyDow}))
        return 0;
    const auto months = Schedule(false).child("Months");
    return months ? ReadTaskNamedMask(months, TaskMonthElements, 12) : 0xFFF;
}
void TWinTaskTrigger::SetMonthsOfYear(uint32_t mask) {
    if (Is({ttMonthly, ttMonthlyDow}) && mask >= 1 && mask <= 4095)
        WriteNamedMask(Schedule(true), "Months", TaskMonthElements, 12, mask);
}

uint32_t TWinTaskTrigger::WeeksOfMonth() const {
    if (!Is({ttMonthlyDow}))
        return 0;
    return ReadNumberList(Schedule(false).child("Weeks"), "Week", 4, 0x10u);
}
void TWinTaskTrigger::SetWeeksOfMonth(uint32_t mask) {
    if (Is({ttMonthlyDow}) && mask >= 1 && mask <= 31)
        WriteNumberList(Schedule(true), "Weeks", "Week", 4, 0x10u, mask);
}

bool TWinTaskTrigger::RunOnLastDayOfMonth() const {
    return Is({ttMonthly}) && (DaysOfMonth() & 0x80000000u);
}
void TWinTaskTrigger::SetRunOnLastDayOfMonth(bool value) {
    if (!Is({ttMonthly}))
        return;
    const uint32_t mask = value ? DaysOfMonth() | 0x80000000u : DaysOfMonth() & ~0x80000000u;
    if (mask == 0)
        Doc::Remove(Schedule(true), "DaysOfMonth");
    else
        WriteNumberList(Schedule(true), "DaysOfMonth", "Day", 31, 0x80000000u, mask);
}

bool TWinTaskTrigger::RunOnLastWeekOfMonth() const {
    return Is({ttMonthlyDow}) && (WeeksOfMonth() & 0x10u);
}
void TWinTaskTrigger::SetRunOnLastWeekOfMonth(bool value) {
    if (!Is({ttMonthlyDow}))
        return;
    const uint32_t mask = value ? WeeksOfMonth() | 0x10u : WeeksOfMonth() & ~0x10u;
    if (mask == 0)
        Doc::Remove(Schedule(true), "Weeks");
    else
        WriteNumberList(Schedule(true), "Weeks", "Week", 4, 0x10u, mask);
}

int64_t TWinTaskTrigger::RandomDelay() const {
    if (!Is({ttTime, ttDaily, ttWeekly, ttMonthly, ttMonthlyDow}))
        return 0;
    return TaskDurationToSeconds(Doc::Text(FNode, "RandomDelay"));
}
void TWinTaskTrigger::SetRandomDelay(int64_t seconds) {
    if (Is({ttTime, ttDaily, ttWeekly, ttMonthly, ttMonthlyDow}))
        WriteDuration(FNode, "RandomDelay", seconds);
}

int64_t TWinTaskTrigger::Delay() const {
    if (!Is({ttEvent, ttBoot, ttLogon}))
        return 0;
    return TaskDurationToSeconds(Doc::Text(FNode, "Delay"));
}
void TWinTaskTrigger::SetDelay(int64_t seconds) {
    if (Is({ttEvent, ttBoot, ttLogon}))
        WriteDuration(FNode, "Delay", seconds);
}

std::string TWinTaskTrigger::LogonUserId() const {
    return Is({ttLogon}) ? Doc::Text(FNode, "UserId") : std::string();
}
void TWinTaskTrigger::SetLogonUserId(std::string_view user) {
    if (!Is({ttLogon}))
        return;
    if (user.empty())
        Doc::Remove(FNode, "UserId");
    else
        Doc::SetText(FNode, "UserId", user);
}

std::string TWinTaskTrigger::Subscription() const {
    return Is({ttEvent}) ? Doc::Text(FNode, "Subscription") : std::string();
}
void TWinTaskTrigger::SetSubscription(std::string_view query) {
    if (Is({ttEvent}))
        Doc::SetText(FNode, "Subscription", query);
}

std::string TWinTaskTrigger::TriggerString() const {
    const TDateTime start = StartTime();
    const TDateTime date = std::floor(start);
    const std::string time = FormatDateTime("hh:nn", start, UserFormatSettings());
    const std::string day = ShortDate(date);
    const TFormatSettings& fs = UserFormatSettings();
    const std::vector<std::string> dayNames(fs.LongDayNames.begin(), fs.LongDayNames.end());
    const std::vector<std::string> monthNames(fs.LongMonthNames.begin(), fs.LongMonthNames.end());
    auto starting = [&]() {
        return start >= 1.0 ? SafeFormat(_(", starting at %0:s on %1:s"), time, day)
                            : std::string();
    };
    switch (FTriggerType) {
    case ttEvent:
        return _("On an event") + starting();
    case ttTime:
        return SafeFormat(_("At %0:s on %1:s"), time, day);
    case ttDaily: {
        const uint32_t n = DaysInterval();
        if (n < 2)
            return SafeFormat(_("At %s every day"), time);
        std::string text = SafeFormat(_("At %0:s every %1:u days"), time, n);
        if (Interval() > 0)
            text += SafeFormat(_(" - After triggered, repeat every %0:s for a duration of %1:s"),
                               AmountOfTime(Interval()), AmountOfTime(Duration()));
        return text;
    }
    case ttWeekly: {
        const uint32_t n = WeeksInterval();
        const std::string days = JoinMask(DaysOfWeek(), dayNames);
        if (n < 2)
            return SafeFormat(_("At %0:s every %1:s of every week, starting %2:s"), time, days,
                              day);
        return SafeFormat(_("At %0:s every %1:s of every %2:u weeks, starting %3:s"), time, days, n,
                          day);
    }
    case ttMonthly: {
        std::vector<std::string> numbers;
        for (int i = 1; i <= 31; ++i)
            numbers.push_back(std::to_string(i));
        numbers.push_back(_("Last"));
        return SafeFormat(_("At %0:s on %1:s of %2:s, starting %3:s"), time,
                          JoinMask(DaysOfMonth(), numbers), JoinMask(MonthsOfYear(), monthNames),
                          day);
    }
    case ttMonthlyDow: {
        const std::vector<std::string> weeks = {_("First"), _("Second"), _("Third"), _("Fourth"),
                                                _("Last")};
        return SafeFormat(_("Runs on the %0:s %1:s, each %2:s starting %3:s"),
                          JoinMask(WeeksOfMonth(), weeks), JoinMask(DaysOfWeek(), dayNames),
                          JoinMask(MonthsOfYear(), monthNames), day);
    }
    case ttIdle:
        return _("When computer is idle");
    case ttRegistration:
        return _("When task is created or modified");
    case ttBoot:
        return _("At system startup") + starting();
    case ttLogon: {
        const std::string user = LogonUserId();
        return (user.empty() ? _("At logon of any user") : SafeFormat(_("At logon of %s"), user)) +
               starting();
    }
    default:
        return _("Unknown");
    }
}

TWinTaskTrigger& TWinTaskTriggers::New(TWinTaskTriggerType type) {
    auto triggers = Doc::Ensure(FDocument->Task(), "Triggers");
    pugi::xml_node node;
    switch (type) {
    case ttEvent:
        node = triggers.append_child("EventTrigger");
        break;
    case ttTime:
        node = triggers.append_child("TimeTrigger");
        break;
    case ttDaily:
        node = triggers.append_child("CalendarTrigger");
        Doc::SetText(node, "ScheduleByDay/DaysInterval", "1");
        break;
    case ttWeekly:
        node = triggers.append_child("CalendarTrigger");
        Doc::SetText(node, "ScheduleByWeek/WeeksInterval", "1");
        break;
    case ttMonthly:
        node = triggers.append_child("CalendarTrigger");
        Doc::Ensure(node, "ScheduleByMonth");
        break;
    case ttMonthlyDow:
        node = triggers.append_child("CalendarTrigger");
        Doc::Ensure(node, "ScheduleByMonthDayOfWeek");
        break;
    case ttIdle:
        node = triggers.append_child("IdleTrigger");
        break;
    case ttRegistration:
        node = triggers.append_child("RegistrationTrigger");
        break;
    case ttBoot:
        node = triggers.append_child("BootTrigger");
        break;
    case ttLogon:
        node = triggers.append_child("LogonTrigger");
        break;
    case ttSessionStateChange:
        node = triggers.append_child("SessionStateChangeTrigger");
        break;
    default:
        throw ETaskServiceError(TaskCodes::InvalidValue, "trigger type");
    }
    return Add(node);
}

TWinTaskTrigger& TWinTaskTriggers::Add(pugi::xml_node trigger) {
    FItems.push_back(std::make_unique<TWinTaskTrigger>(FDocument, trigger));
    return *FItems.back();
}

void TWinTaskTriggers::ClearAll() {
    for (auto& item : FItems)
        item->TaskTrigger().parent().remove_child(item->TaskTrigger());
    FItems.clear();
}

void TWinTaskTriggers::Remove(int index) {
    auto node = FItems.at(static_cast<size_t>(index))->TaskTrigger();
    node.parent().remove_child(node);
    FItems.erase(FItems.begin() + index);
}

// ---- settings --------------------------------------------------------------------------

int64_t TWinTaskIdleSettings::IdleDuration() const {
    const std::string text = Doc::Text(FDocument->Task(), "Settings/IdleSettings/Duration");
    return text.empty() ? 600 : TaskDurationToSeconds(text);
}
void TWinTaskIdleSettings::SetIdleDuration(int64_t seconds) {
    WriteDuration(FDocument->Task(), "Settings/IdleSettings/Duration", seconds);
}
int64_t TWinTaskIdleSettings::WaitTimeout() const {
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
bool TWinTaskIdleSettings::StopOnIdleEnd() const {
    return ReadBool(FDocument->Task(), "Settings/IdleSettings/StopOnIdleEnd", true);
}
void TWinTaskIdleSettings::SetStopOnIdleEnd(bool value) {
    WriteBool(FDocument->Task(), "Settings/IdleSettings/StopOnIdleEnd", value);
}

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
    std::string rest = version;
    ReadTaskNumber(rest);
    const uint32_t minor = rest.empty() ? 2 : ReadTaskNumber(rest);
    return TaskCompatibilityFromValue(static_cast<int>(minor));
}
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
    return miParallel;
}
void TWinTaskSettings::SetMultipleInstances(TMultipleInstances value) {
    static const char* const names[] = {"Parallel", "Queue", "IgnoreNew", "StopExisting"};
    Doc::SetText(FDocument->Task(), "Settings/MultipleInstancesPolicy", names[value]);
}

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
    if (value <= 0) {
        Doc::Remove(task, "Settings/RestartOnFailure");
        return;
    }
    // The schema wants both parts of a restart rule.
    if (!Doc::Has(task, "Settings/RestartOnFailure/Interval"))
        Doc::SetText(task, "Settings/RestartOnFailure/Interval", "PT1M");
    Doc::SetText(task, "Settings/RestartOnFailure/Count", std::to_string(value));
}

int TWinTaskSettings::RestartInterval() const {
    return static_cast<int>(
        TaskDurationToSeconds(Doc::Text(FDocument->Task(), "Settings/RestartOnFailure/Interval")) /
        60);
}
void TWinTaskSettings::SetRestartInterval(int minutes) {
    auto task = FDocument->Task();
    if (minutes <= 0) {
        Doc::Remove(task, "Settings/RestartOnFailure");
        return;
    }
    WriteDuration(task, "Settings/RestartOnFailure/Interval", int64_t(minutes) * 60);
    if (!Doc::Has(task, "Settings/RestartOnFailure/Count"))
        Doc::SetText(task, "Settings/RestartOnFailure/Count", "1");
}

int TWinTaskSettings::ExecutionTimeLimit() const {
    const std::string text = Doc::Text(FDocument->Task(), "Settings/ExecutionTimeLimit");
    return static_cast<int>((text.empty() ? 72 * 3600 : TaskDurationToSeconds(text)) / 3600);
}
void TWinTaskSettings::SetExecutionTimeLimit(int hours) {
    // No limit is "PT0S": an absent element would mean the service's 72 hours.
    Doc::SetText(FDocument->Task(), "Settings/ExecutionTimeLimit",
                 hours > 0 ? SecondsToTaskDuration(int64_t(hours) * 3600) : "PT0S");
}

int TWinTaskSettings::DeleteExpiredTaskAfter() const {
    const std::string text = Doc::Text(FDocument->Task(), "Settings/DeleteExpiredTaskAfter");
    if (text.empty())
        return -1;
    return static_cast<int>(TaskDurationToSeconds(text) / 3600);
}
void TWinTaskSettings::SetDeleteExpiredTaskAfter(int hours) {
    auto task = FDocument->Task();
    if (hours < 0)
        Doc::Remove(task, "Settings/DeleteExpiredTaskAfter");
    else
        Doc::SetText(task, "Settings/DeleteExpiredTaskAfter",
                     hours == 0 ? "PT0S" : SecondsToTaskDuration(int64_t(hours) * 3600));
}

// ---- a task ----------------------------------------------------------------------------

TWinTask::TWinTask(TTaskDocumentPtr document)
    : FDocument(document), FActions(document), FTriggers(document), FSettings(document) {
    Refresh();
}

void TWinTask::Refresh() {
    FTriggers.Forget();
    FActions.Forget();
    for (auto trigger : FDocument->Triggers())
        FTriggers.Add(trigger);
    for (auto action : FDocument->Actions())
        FActions.Add(action);
    if (FSelectedAction >= FActions.Count())
        FSelectedAction = -1;
}

TWinTaskAction& TWinTask::NewAction(TWinTaskActionType type) {
    auto& action = FActions.New(type);
    FSelectedAction = FActions.Count() - 1;
    return action;
}

bool TWinTask::DeleteAction(int index) {
    if (index < 0 || index >= FActions.Count())
        return true;
    try {
        FActions.Remove(index);
        if (FSelectedAction >= FActions.Count())
            FSelectedAction = -1;
        return true;
    } catch (...) {
        return false;
    }
}

TWinTaskTrigger& TWinTask::NewTrigger(TWinTaskTriggerType type) {
    auto& trigger = FTriggers.New(type);
    trigger.SetToDefault(UserId());
    return trigger;
}

bool TWinTask::DeleteTrigger(int index) {
    if (index < 0 || index >= FTriggers.Count())
        return true;
    try {
        FTriggers.Remove(index);
        return true;
    } catch (...) {
        return false;
    }
}

int TWinTask::IndexOfApp(std::string_view appFilter) {
    FSelectedAction = -1;
    if (appFilter.empty())
        return -1;
    for (int i = 0; i < FActions.Count(); ++i) {
        const auto& action = FActions.Items(i);
        if (action.ActionType() != taExec)
            continue;
        // The program's file name: Windows paths use "\", ours "/".
        const std::string program = action.ProgramPath();
        const size_t cut = program.find_last_of("/\\");
        const std::string name = cut == std::string::npos ? program : program.substr(cut + 1);
        if (SameTextUtf8(name, appFilter)) {
            FSelectedAction = i;
            break;
        }
    }
    return FSelectedAction;
}

int TWinTask::IndexOfNextExecAction(int fromIndex) {
    FSelectedAction = -1;
    for (int i = std::max(0, fromIndex); i < FActions.Count(); ++i)
        if (FActions.Items(i).ActionType() == taExec) {
            FSelectedAction = i;
            break;
        }
    return FSelectedAction;
}

namespace {
void SetOrRemove(pugi::xml_node node, std::string_view path, std::string_view value) {
    if (value.empty())
        Doc::Remove(node, path);
    else
        Doc::SetText(node, path, value);
}
} // namespace

std::string TWinTask::Author() const {
    return Doc::Text(FDocument->Task(), "RegistrationInfo/Author");
}
void TWinTask::SetAuthor(std::string_view v) {
    SetOrRemove(FDocument->Task(), "RegistrationInfo/Author", v);
}
std::string TWinTask::Description() const {
    return Doc::Text(FDocument->Task(), "RegistrationInfo/Description");
}
void TWinTask::SetDescription(std::string_view v) {
    SetOrRemove(FDocument->Task(), "RegistrationInfo/Description", v);
}
std::string TWinTask::Documentation() const {
    return Doc::Text(FDocument->Task(), "RegistrationInfo/Documentation");
}
void TWinTask::SetDocumentation(std::string_view v) {
    SetOrRemove(FDocument->Task(), "RegistrationInfo/Documentation", v);
}
TDateTime TWinTask::Date() const {
    return TaskStringToDateTime(Doc::Text(FDocument->Task(), "RegistrationInfo/Date"));
}
void TWinTask::SetDate(TDateTime value) {
    SetOrRemove(FDocument->Task(), "RegistrationInfo/Date", TaskDateTimeToString(value, false));
}
std::string TWinTask::DateAsString() const {
    return TaskDateToString(Date());
}

std::string TWinTask::DisplayName() const {
    return Doc::Text(FDocument->Principal(false), "DisplayName");
}
void TWinTask::SetDisplayName(std::string_view v) {
    SetOrRemove(FDocument->Principal(true), "DisplayName", v);
}
std::string TWinTask::GroupId() const {
    return Doc::Text(FDocument->Principal(false), "GroupId");
}
void TWinTask::SetGroupId(std::string_view v) {
    SetOrRemove(FDocument->Principal(true), "GroupId", v);
}
std::string TWinTask::Id() const {
    return FDocument->Principal(false).attribute("id").value();
}
void TWinTask::SetId(std::string_view v) {
    auto principal = FDocument->Principal(true);
    principal.remove_attribute("id");
    if (!v.empty())
        principal.append_attribute("id").set_value(std::string(v).c_str());
}
std::string TWinTask::UserId() const {
    return Doc::Text(FDocument->Principal(false), "UserId");
}
void TWinTask::SetUserId(std::string_view v) {
    SetOrRemove(FDocument->Principal(true), "UserId", v);
}

namespace {
const char* const LogonNames[] = {"None",
                                  "Password",
                                  "S4U",
                                  "InteractiveToken",
                                  "Group",
                                  "ServiceAccount",
                                  "InteractiveTokenOrPassword"};
}

TLogonType TWinTask::LogonType() const {
    const std::string text = Doc::Text(FDocument->Principal(false), "LogonType");
    if (text.empty())
        return ltToken;
    for (int i = 0; i <= 6; ++i)
        if (text == LogonNames[i])
            return LogonTypeFromValue(i);
    return ltNone;
}
void TWinTask::SetLogonType(TLogonType value) {
    Doc::SetText(FDocument->Principal(true), "LogonType", LogonNames[value]);
}
bool TWinTask::HighestRunLevel() const {
    return Doc::Text(FDocument->Principal(false), "RunLevel") == "HighestAvailable";
}
void TWinTask::SetHighestRunLevel(bool value) {
    Doc::SetText(FDocument->Principal(true), "RunLevel",
                 value ? "HighestAvailable" : "LeastPrivilege");
}
std::string TWinTask::UserData() const {
    return Doc::Text(FDocument->Task(), "Data");
}
void TWinTask::SetUserData(std::string_view v) {
    SetOrRemove(FDocument->Task(), "Data", v);
}
std::string TWinTask::XmlText() const {
    return FDocument->Xml();
}
void TWinTask::SetXmlText(std::string_view xml) {
    TTaskDocument parsed = TTaskDocument::Parse(xml);
    FTriggers.Forget();
    FActions.Forget();
    *FDocument = std::move(parsed);
    Refresh();
}
std::string TWinTask::CompatibilityAsString() const {
    return TaskCompatibilityText(FSettings.Compatibility());
}

// ---- registered tasks ------------------------------------------------------------------

namespace {
TTaskStarter& Starter() {
    static TTaskStarter starter;
    return starter;
}
} // namespace

void SetTaskStarter(TTaskStarter starter) {
    Starter() = std::move(starter);
}

namespace {
TDispatcherCheck& DispatcherCheck() {
    static TDispatcherCheck check = EnsureDispatcher;
    return check;
}
} // namespace

void SetDispatcherCheck(TDispatcherCheck check) {
    DispatcherCheck() = check ? std::move(check) : TDispatcherCheck(EnsureDispatcher);
}

TWinRegisteredTask::TWinRegisteredTask(std::shared_ptr<const TTaskStore> store, std::string root,
                                       std::string taskName, TTaskDocument document)
    : FStore(std::move(store)), FRoot(std::move(root)), FTaskName(std::move(taskName)),
      FTask(std::make_shared<TWinTask>(std::make_shared<TTaskDocument>(std::move(document)))) {}

void TWinRegisteredTask::Refresh() {
    FTask = std::make_shared<TWinTask>(std::make_shared<TTaskDocument>(FStore->Load(FTaskName)));
}

uint32_t TWinRegisteredTask::Run() {
    if (!Starter())
        return CallTaskTool(FRoot, FStore->FolderPath(), FTaskName, false);
    return Starter()(FRoot, FStore->FolderPath(), FTaskName, false);
}

uint32_t TWinRegisteredTask::Stop() {
    if (!Starter())
        return CallTaskTool(FRoot, FStore->FolderPath(), FTaskName, true);
    return Starter()(FRoot, FStore->FolderPath(), FTaskName, true);
}

bool TWinRegisteredTask::Enabled() const {
    return ReadBool(FTask->Document().Task(), "Settings/Enabled", true);
}

void TWinRegisteredTask::SetEnabled(bool value) {
    TTaskDocument document = FStore->Load(FTaskName);
    document.SetBool("Settings/Enabled", value);
    TTaskStore store = *FStore;
    store.Register(FTaskName, document, {}, static_cast<TTaskLogon>(FTask->LogonType()));
    Refresh();
}

uint32_t TWinRegisteredTask::LastResult() const {
    return FStore->State(FTaskName).LastResult;
}
TDateTime TWinRegisteredTask::LastRunTime() const {
    return FromTaskTime(FStore->State(FTaskName).LastRun);
}
TDateTime TWinRegisteredTask::NextRunTime() const {
    const auto next = TaskNextRun(FTask->Document(), std::time(nullptr));
    return next ? FromInstant(*next) : 0;
}
uint32_t TWinRegisteredTask::NumberOfMissedRuns() const {
    return FStore->State(FTaskName).MissedRuns;
}
std::string TWinRegisteredTask::Path() const {
    return (FStore->FolderPath() == "\\" ? "" : FStore->FolderPath()) + "\\" + FTaskName;
}
TWinTaskStatus TWinRegisteredTask::Status() const {
    if (!Enabled())
        return TaskStatusFromState(1);
    return TaskStatusFromState(FStore->IsRunning(FTaskName) ? 4 : 3);
}
std::string TWinRegisteredTask::Xml() const {
    return FStore->Load(FTaskName).Xml();
}

// ---- folders ---------------------------------------------------------------------------

TWinTaskFolder::TWinTaskFolder(std::string root, TTaskStore store)
    : FRoot(std::move(root)), FStore(std::make_shared<const TTaskStore>(std::move(store))) {}

void TWinTaskFolder::Fail(const ETaskServiceError& error) {
    FErrorCode = static_cast<int32_t>(error.Code());
    FErrMsg = error.what();
}

int32_t TWinTaskFolder::Refresh() {
    std::vector<std::shared_ptr<TWinRegisteredTask>> tasks;
    int32_t result = 0;
    std::string message;
    for (const auto& name : FStore->TaskNames()) {
        try {
            TTaskDocument document = FStore->Load(name);
            if (document.Bool("Settings/Hidden", false))
                continue;
            tasks.push_back(
                std::make_shared<TWinRegisteredTask>(FStore, FRoot, name, std::move(document)));
            tasks.back()->SetTaskIndex(static_cast<int>(tasks.size()) - 1);
        } catch (const ETaskServiceError& error) {
            // One unreadable document must not hide the others; the error is reported.
            result = static_cast<int32_t>(error.Code());
            message = name + ": " + error.what();
        }
    }
    std::vector<TWinTaskSubFolder> folders;
    const std::string base = FStore->FolderPath() == "\\" ? "" : FStore->FolderPath();
    for (const auto& name : FStore->FolderNames())
        folders.emplace_back(name, base + "\\" + name);
    FTasks = std::move(tasks);
    FFolders = std::move(folders);
    FErrorCode = result;
    FErrMsg = message;
    return result;
}

int TWinTaskFolder::IndexOfTask(std::string_view taskName) const {
    for (size_t i = 0; i < FTasks.size(); ++i)
        if (SameTextUtf8(FTasks[i]->TaskName(), taskName))
            return static_cast<int>(i);
    return -1;
}

int TWinTaskFolder::IndexOfFolder(std::string_view folderName) const {
    for (size_t i = 0; i < FFolders.size(); ++i)
        if (SameTextUtf8(FFolders[i].Name(), folderName))
            return static_cast<int>(i);
    return -1;
}

int TWinTaskFolder::RegisterTask(std::string_view taskName, const TWinTask& task,
                                 std::string_view userName, std::string_view password) {
    FErrMsg.clear();
    FErrorCode = 0;
    const TLogonType logon = task.LogonType();
    if (logon == ltToken)
        userName = {};
    // Passwords are not kept: tasks run as the user whose store holds them.
    (void)password;
    std::string stored;
    try {
        TTaskStore store = *FStore;
        stored =
            store.Register(taskName, task.Document(), userName, static_cast<TTaskLogon>(logon));
    } catch (const ETaskServiceError& error) {
        Fail(error);
        return -1;
    }
    Refresh();
    std::string why;
    if (!DispatcherCheck()(FRoot, why)) {
        FErrorCode = static_cast<int32_t>(TaskCodes::NotScheduled); // registered, not scheduled
        FErrMsg = why;
    }
    return IndexOfTask(stored);
}

bool TWinTaskFolder::DeleteTask(std::string_view taskName) {
    FErrMsg.clear();
    FErrorCode = 0;
    try {
        TTaskStore store = *FStore;
        store.Delete(taskName);
    } catch (const ETaskServiceError& error) {
        Fail(error);
        return false;
    }
    return Refresh() >= 0;
}

int TWinTaskFolder::CreateFolder(std::string_view name) {
    FErrMsg.clear();
    FErrorCode = 0;
    try {
        TTaskStore store = *FStore;
        store.CreateFolder(name);
    } catch (const ETaskServiceError& error) {
        Fail(error);
        return -1;
    }
    if (Refresh() < 0)
        return -1;
    return IndexOfFolder(name);
}

bool TWinTaskFolder::DeleteFolder(std::string_view name) {
    FErrMsg.clear();
    FErrorCode = 0;
    try {
        TTaskStore store = *FStore;
        store.DeleteFolder(name);
    } catch (const ETaskServiceError& error) {
        Fail(error);
        return false;
    }
    return Refresh() >= 0;
}

std::string TWinTaskFolder::FolderName() const {
    const std::string& path = FStore->FolderPath();
    if (path == "\\")
        return {};
    return path.substr(path.rfind('\\') + 1);
}

// ---- the scheduler ---------------------------------------------------------------------

TWinTaskScheduler::TWinTaskScheduler(std::string root)
    : FRoot(root.empty() ? TTaskStore::DefaultRoot() : std::move(root)) {}

int32_t TWinTaskScheduler::Init() {
    if (FResult < 0)
        return FResult;
    return Refresh();
}

int32_t TWinTaskScheduler::Refresh() {
    FTaskFolder.reset();
    try {
        FTaskFolder = std::make_shared<TWinTaskFolder>(FRoot, TTaskStore::Open(FRoot, FFolder));
    } catch (const ETaskServiceError& error) {
        return static_cast<int32_t>(error.Code());
    }
    return FTaskFolder->Refresh();
}

bool TWinTaskScheduler::IsRunning() const {
    try {
        TTaskStore::Open(FRoot, "\\");
    } catch (const ETaskServiceError&) {
        return false;
    }
    struct stat st {};
    return stat(FRoot.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           access(FRoot.c_str(), W_OK | X_OK) == 0;
}

std::unique_ptr<TWinTask> TWinTaskScheduler::NewTask() const {
    auto task = std::make_unique<TWinTask>(std::make_shared<TTaskDocument>());
    task->Settings().SetCompatibility(tcWin10);
    return task;
}

void TWinTaskScheduler::SetPath(std::string_view path) {
    FFolder = path.empty() ? "\\" : std::string(path);
    Refresh();
}

int32_t ConnectTaskScheduler(std::unique_ptr<TWinTaskScheduler>& scheduler,
                             const std::string& root) {
    scheduler.reset();
    auto candidate = std::make_unique<TWinTaskScheduler>(root);
    if (!candidate->IsRunning())
        return static_cast<int32_t>(TaskCodes::ServiceNotRunning);
    scheduler = std::move(candidate);
    return scheduler->Init();
}

} // namespace sl
