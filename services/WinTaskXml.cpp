/*
 * Converts between the XML text of a task document and the values the task classes work with:
 * times, flags, numbers, durations and bit masks. Readers fall back to a default or skip entries
 * they cannot use, while the list writers replace the whole element. Masks share one layout, bit i
 * for entry i with an optional extra bit for Last, and JoinMask turns the same layout into text.
 * The functions keep no state of their own.
 */
#include "services/WinTaskXml.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/StringUtils.h"
#include "services/TaskDispatcher.h"
#include "services/TaskRunner.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <sys/stat.h>

namespace sl::TaskXml {

TTaskTime ToTaskTime(TDateTime value) {
    const TDateParts p = DecodeDateTime(value);
    return {p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second};
}

// An unset time becomes 0 instead of having its fields encoded as a date.
TDateTime FromTaskTime(const TTaskTime& t) {
    if (!t.IsSet())
        return 0;
    return EncodeDateTime(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
}

TDateTime FromInstant(time_t instant) {
    return FromTaskTime(InstantToLocal(instant));
}

// Accepts both spellings of an XML boolean, matching case exactly: "True" gives the default, just
// as a missing element does.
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
    // first_child finds nodes of other kinds too, so a container that still holds text stays.
    if (node && !node.first_child())
        node.parent().remove_child(node);
}

void WriteNamedMask(pugi::xml_node parent, std::string_view element, const char* const* names,
                    int count, uint32_t mask) {
    // The old list goes first, or names no longer in the mask would remain. The element is created
    // even for a mask of 0, which the trigger setters filter out beforehand.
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
        // Text that is no number becomes 0 and fails the range check, as does a number above
        // count, so neither reaches the shift. Day 31 sets bit 30 and leaves the top bit to Last.
        const int64_t n = StrToInt64Def(text, 0);
        if (n >= 1 && n <= count)
            mask |= 1u << (n - 1);
    }
    return mask;
}

// Writes the numbers in ascending order and Last at the end: 0x80000003 with a count of 31 gives
// 1, 2 and Last. The extra bit must lie above the count numbered bits, or one bit would be written
// twice.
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
    // The element name is the same for the four calendar kinds, so the schedule child decides, and
    // the first match in this order wins.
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

// The program action is the fallback for any name not tested here.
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

// Takes at most 32 names, as the shift works on 32 bits; the list of month days uses them all.
// Bits without a name are ignored, and a mask of 0 gives an empty text.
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
    // Over a day but not in whole days, the largest unit that divides evenly is used: 90000
    // seconds are 25 hours, 90060 are 1501 minutes.
    if (seconds >= 86400)
        return seconds % 3600 == 0 ? amount(seconds / 3600, "%d hour", "%d hours")
               : seconds % 60 == 0 ? amount(seconds / 60, "%d minute", "%d minutes")
                                   : amount(seconds, "%d second", "%d seconds");
    // Only whole hours are named here: 7200 gives 2 hours, while 5400 falls through to 90 minutes.
    if (seconds >= 3600 && seconds % 3600 == 0)
        return amount(seconds / 3600, "%d hour", "%d hours");
    if (seconds >= 60 && seconds % 60 == 0)
        return amount(seconds / 60, "%d minute", "%d minutes");
    // Reached below a minute, 0 included, and for lengths such as 3661 that do not divide into
    // minutes.
    return amount(seconds, "%d second", "%d seconds");
}

} // namespace sl::TaskXml
