/*
 * Gives typed access to the trigger elements of a task document: getters parse the XML on demand
 * and setters write it back, so the document remains the store for the settings. A trigger object
 * caches its type and whether its start time carried a zone, both taken from the XML in the
 * constructor. Members that suit certain kinds of trigger check the cached type first; for other
 * kinds the getters answer zero, false or empty and the setters do nothing. The collection creates
 * the elements, wraps them in objects, and takes nodes and objects away together.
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

// ---- triggers --------------------------------------------------------------------------

TWinTaskTrigger::TWinTaskTrigger(TTaskDocumentPtr document, pugi::xml_node trigger)
    : FDocument(std::move(document)), FNode(trigger), FTriggerType(TriggerTypeOf(trigger)) {
    // The zone flag comes from the start boundary as it was loaded and is not updated later.
    // SetStartTime and SetEndTime pass it on, so an edited time is written in the same form as the
    // one that was read.
    bool zoned = false;
    TaskStringToDateTime(Doc::Text(FNode, "StartBoundary"), &zoned);
    FTimeZone = zoned;
}

// The user id only lands in a logon trigger, because SetLogonUserId ignores the other kinds. An
// empty id there removes the element, which TriggerString words as any user.
void TWinTaskTrigger::SetToDefault(std::string_view userId) {
    SetStartTime(Now());
    SetLogonUserId(userId);
}

// Tests the type found at construction, not the XML as it stands now.
bool TWinTaskTrigger::Is(std::initializer_list<TWinTaskTriggerType> types) const {
    return std::find(types.begin(), types.end(), FTriggerType) != types.end();
}

// Finds the calendar child that holds the schedule of the cached type. Getters pass false and may
// get a null node, which pugixml lets them query further as if it were empty; setters pass true so
// that there is an element to write to. The last name is also what a type outside the calendar
// kinds ends up with, so callers check the type first, or a boot trigger would gain a monthly
// schedule.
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

// A value that gives no text removes the element instead of leaving an empty boundary.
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

// Uses the zone form found on the start boundary, so both boundaries are written alike.
void TWinTaskTrigger::SetEndTime(TDateTime value) {
    const std::string text = TaskDateTimeToString(value, FTimeZone);
    if (text.empty())
        Doc::Remove(FNode, "EndBoundary");
    else
        Doc::SetText(FNode, "EndBoundary", text);
}

// A trigger without this element counts as enabled.
bool TWinTaskTrigger::Enabled() const {
    return ReadBool(FNode, "Enabled", true);
}
void TWinTaskTrigger::SetEnabled(bool value) {
    WriteBool(FNode, "Enabled", value);
}
std::string TWinTaskTrigger::Id() const {
    return FNode.attribute("id").value();
}
// The attribute is removed before it is added again, so repeated calls cannot pile up duplicates
// and an empty id leaves none at all. The copy into a string supplies the terminating null that
// pugixml needs.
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
// Zero or less ends the repetition as a whole: duration and stop flag go with the interval. To set
// all three, begin with the interval, as SetStopAtDurationEnd does nothing until it exists.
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
// Zero or less removes the duration alone; an interval that is present stays.
void TWinTaskTrigger::SetDuration(int64_t seconds) {
    if (seconds > 0)
        WriteDuration(FNode, "Repetition/Duration", seconds);
    else
        Doc::Remove(FNode, "Repetition/Duration");
    // Taking out the last child would leave an empty Repetition behind. A trigger that has none
    // gives a null node, which the helper ignores.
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

// Zero tells the caller that this is not a daily trigger; a daily one without the element counts
// as every 1 day.
uint32_t TWinTaskTrigger::DaysInterval() const {
    if (!Is({ttDaily}))
        return 0;
    return static_cast<uint32_t>(ReadInt(Schedule(false), "DaysInterval", 1));
}
// Zero and negative values are ignored and the stored interval stays.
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
    // Seven days make seven bits, so 127 is all of them. A mask outside the range is ignored, not
    // clipped: 0 does not clear the days.
    if (Is({ttWeekly, ttMonthlyDow}) && mask >= 1 && mask <= 127)
        WriteNamedMask(Schedule(true), "DaysOfWeek", TaskDayElements, 7, mask);
}

// Bits 0 to 30 are the days 1 to 31 and the top bit is the Last entry: days 1 and 15 plus the last
// day give 0x80004001.
uint32_t TWinTaskTrigger::DaysOfMonth() const {
    if (!Is({ttMonthly}))
        return 0;
    return ReadNumberList(Schedule(false).child("DaysOfMonth"), "Day", 31, 0x80000000u);
}
void TWinTaskTrigger::SetDaysOfMonth(uint32_t mask) {
    // All 32 bits have a meaning here, so only the empty mask is turned away.
    if (Is({ttMonthly}) && mask != 0)
        WriteNumberList(Schedule(true), "DaysOfMonth", "Day", 31, 0x80000000u, mask);
}

uint32_t TWinTaskTrigger::MonthsOfYear() const {
    if (!Is({ttMonthly, ttMonthlyDow}))
        return 0;
    const auto months = Schedule(false).child("Months");
    // No Months element means all twelve months, 0xFFF. This also covers a missing schedule, since
    // the child of a null node is null again.
    return months ? ReadTaskNamedMask(months, TaskMonthElements, 12) : 0xFFF;
}
void TWinTaskTrigger::SetMonthsOfYear(uint32_t mask) {
    // Twelve bits end at 4095; a mask of 0 is ignored, not taken as every month.
    if (Is({ttMonthly, ttMonthlyDow}) && mask >= 1 && mask <= 4095)
        WriteNamedMask(Schedule(true), "Months", TaskMonthElements, 12, mask);
}

// Weeks 1 to 4 use bits 0 to 3 and Last uses bit 4, so 0x12 is the second and the last week.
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
    // Only the top bit changes and the numbered days are kept: day 10 alone is 0x200, and turning
    // Last on makes it 0x80000200.
    const uint32_t mask = value ? DaysOfMonth() | 0x80000000u : DaysOfMonth() & ~0x80000000u;
    // Turning Last off may leave no day. SetDaysOfMonth would ignore the empty mask and keep the
    // old list, so the element is removed here.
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
    // With the first and last week set, 0x11, turning Last off leaves 0x01. With Last alone it
    // leaves 0, and the Weeks element goes.
    const uint32_t mask = value ? WeeksOfMonth() | 0x10u : WeeksOfMonth() & ~0x10u;
    if (mask == 0)
        Doc::Remove(Schedule(true), "Weeks");
    else
        WriteNumberList(Schedule(true), "Weeks", "Week", 4, 0x10u, mask);
}

// Meant for triggers with a scheduled time. Delay serves event, boot and logon triggers, so no
// kind uses both.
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

// An empty result can mean any user or a trigger of another kind; the type tells them apart.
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

// Builds a translated description from the stored values with the user's own day and month names.
// Numbered placeholders let a translation put the parts in another order.
std::string TWinTaskTrigger::TriggerString() const {
    const TDateTime start = StartTime();
    // A TDateTime counts days with the time as its fraction, so floor keeps the date: 45000.75,
    // six in the evening, becomes 45000.
    const TDateTime date = std::floor(start);
    const std::string time = FormatDateTime("hh:nn", start, UserFormatSettings());
    const std::string day = ShortDate(date);
    const TFormatSettings& fs = UserFormatSettings();
    const std::vector<std::string> dayNames(fs.LongDayNames.begin(), fs.LongDayNames.end());
    const std::vector<std::string> monthNames(fs.LongMonthNames.begin(), fs.LongMonthNames.end());
    auto starting = [&]() {
        // A value below 1.0 has no date part, so the text then says nothing about a start.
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
        // JoinMask pairs bit i with entry i, so the locale's names have to follow the order of
        // TaskDayElements.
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
        // Becomes entry 31, in line with the top bit of DaysOfMonth: a mask of 0x80000001 reads as
        // 1 and Last.
        numbers.push_back(_("Last"));
        return SafeFormat(_("At %0:s on %1:s of %2:s, starting %3:s"), time,
                          JoinMask(DaysOfMonth(), numbers), JoinMask(MonthsOfYear(), monthNames),
                          day);
    }
    case ttMonthlyDow: {
        // Five labels in bit order, with Last at index 4 for 0x10.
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

// Appends the element for the type and wraps it through Add. A calendar trigger needs its schedule
// child before Add runs, because the constructor works out the type from it; without the child the
// object would be ttCustom and ignore its schedule setters.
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
    // A type without an element of its own here, such as ttCustom, is refused with an exception.
    default:
        throw ETaskServiceError(TaskCodes::InvalidValue, "trigger type");
    }
    return Add(node);
}

// Wraps a node without inserting it, so the node must already be in the document. Each object sits
// behind its own pointer, so the returned reference stays valid while the list grows, until Remove
// or ClearAll destroys the object.
TWinTaskTrigger& TWinTaskTriggers::Add(pugi::xml_node trigger) {
    FItems.push_back(std::make_unique<TWinTaskTrigger>(FDocument, trigger));
    return *FItems.back();
}

void TWinTaskTriggers::ClearAll() {
    // An object holds only a handle to its node, so destroying it would leave the trigger in the
    // XML. The nodes are therefore removed first, while the handles are still there.
    for (auto& item : FItems)
        item->TaskTrigger().parent().remove_child(item->TaskTrigger());
    FItems.clear();
}

void TWinTaskTriggers::Remove(int index) {
    // at throws on an index out of range, negative ones included as the cast makes them huge,
    // before the XML or the list has changed. The triggers behind the removed one move down by one
    // index.
    auto node = FItems.at(static_cast<size_t>(index))->TaskTrigger();
    node.parent().remove_child(node);
    FItems.erase(FItems.begin() + index);
}

} // namespace sl
