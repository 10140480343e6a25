#include "platform/TaskServiceSchedule.h"

#include <algorithm>

namespace sl {

namespace {

// Sunday = 0 for a day number (1970-01-01 was a Thursday).
int WeekDay(int64_t day) {
    const int64_t w = (day + 4) % 7;
    return static_cast<int>(w < 0 ? w + 7 : w);
}

int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The instant of a wall-clock time of the schedule, and back.
time_t ToInstant(const TTaskSchedule& s, const TTaskTime& t) {
    return s.Zoned ? FixedOffsetToInstant(t, s.Offset) : LocalToInstant(t);
}
TTaskTime ToWall(const TTaskSchedule& s, time_t instant) {
    return s.Zoned ? InstantToFixedOffset(instant, s.Offset) : InstantToLocal(instant);
}

// How far back an occurrence's repetition can reach into the future, in days.
int64_t ReachDays(const TTaskSchedule& s) {
    if (s.RepeatInterval <= 0)
        return 1;
    if (s.RepeatDuration > 0)
        return s.RepeatDuration / 86400 + 2;
    // Repeating until the next occurrence: at most the longest gap between occurrences.
    switch (s.Kind) {
    case TTaskScheduleKind::Daily:
        return std::max(1, s.DaysInterval) + 1;
    case TTaskScheduleKind::Weekly:
        return 7 * std::max(1, s.WeeksInterval) + 1;
    default:
        return 366 + 1;
    }
}

// The starts of one day's occurrence (its repetitions included), in order.
void StartsOfDay(const TTaskSchedule& s, int64_t day, std::vector<time_t>& out, time_t from,
                 time_t to, size_t limit) {
    TTaskTime t = s.Start;
    CivilFromDays(day, t.Year, t.Month, t.Day);
    const time_t base = ToInstant(s, t);
    time_t end = base;
    if (s.RepeatInterval > 0) {
        if (s.RepeatDuration > 0) {
            end = base + s.RepeatDuration;
        } else {
            // Until the next occurrence of the rule.
            int64_t next = day + 1;
            const int64_t last = day + ReachDays(s) + 1;
            while (next <= last && !TaskScheduleDay(s, next))
                ++next;
            TTaskTime n = s.Start;
            CivilFromDays(next, n.Year, n.Month, n.Day);
            end = ToInstant(s, n) - 1;
        }
    }
    const time_t stop = s.End.IsSet() ? ToInstant(s, s.End) : 0;
    for (time_t at = base; at <= end && out.size() < limit;) {
        if (s.End.IsSet() && at > stop)
            break;
        if (at > from && at <= to)
            out.push_back(at);
        if (s.RepeatInterval <= 0 || at > to)
            break;
        if (at < from) // jump close to the window instead of stepping through it
            at += std::max<int64_t>(1, (from - at) / s.RepeatInterval) * s.RepeatInterval;
        else
            at += s.RepeatInterval;
        if (s.RepeatDuration > 0 && at - base >= s.RepeatDuration)
            break;
    }
}

} // namespace

bool TaskScheduleDay(const TTaskSchedule& s, int64_t day) {
    const int64_t first = DaysFromCivil(s.Start.Year, s.Start.Month, s.Start.Day);
    if (day < first)
        return false;
    int year, month, dom;
    CivilFromDays(day, year, month, dom);
    switch (s.Kind) {
    case TTaskScheduleKind::Once:
        return day == first;
    case TTaskScheduleKind::Daily:
        return (day - first) % std::max(1, s.DaysInterval) == 0;
    case TTaskScheduleKind::Weekly: {
        if (!(s.DaysOfWeek & (1u << WeekDay(day))))
            return false;
        // Weeks run from Sunday; the start's week is week 0.
        const int64_t week = FloorDiv(day - WeekDay(day) - (first - WeekDay(first)), 7);
        return week % std::max(1, s.WeeksInterval) == 0;
    }
    case TTaskScheduleKind::Monthly: {
        if (!(s.MonthsOfYear & (1u << (month - 1))))
            return false;
        if (s.DaysOfMonth & (1u << (dom - 1)))
            return true;
        return (s.DaysOfMonth & 0x80000000u) && dom == DaysInMonth(year, month);
    }
    case TTaskScheduleKind::MonthlyDow: {
        if (!(s.MonthsOfYear & (1u << (month - 1))) || !(s.DaysOfWeek & (1u << WeekDay(day))))
            return false;
        const int week = (dom - 1) / 7; // 0..4: the n-th such weekday of the month
        if (week < 4 && (s.WeeksOfMonth & (1u << week)))
            return true;
        return (s.WeeksOfMonth & 0x10u) && dom + 7 > DaysInMonth(year, month);
    }
    case TTaskScheduleKind::None:
        break;
    }
    return false;
}

std::vector<time_t> TaskOccurrencesBetween(const TTaskSchedule& s, time_t from, time_t to,
                                           size_t limit) {
    std::vector<time_t> out;
    if (!s.Enabled || s.Kind == TTaskScheduleKind::None || !ValidTaskTime(s.Start) || to <= from)
        return out;
    const int64_t first = DaysFromCivil(s.Start.Year, s.Start.Month, s.Start.Day);
    const TTaskTime f = ToWall(s, from);
    int64_t day = std::max(first, DaysFromCivil(f.Year, f.Month, f.Day) - ReachDays(s) - 1);
    const TTaskTime t = ToWall(s, to);
    const int64_t lastDay = DaysFromCivil(t.Year, t.Month, t.Day) + 1;
    for (; day <= lastDay && out.size() < limit; ++day) {
        if (s.Kind == TTaskScheduleKind::Once && day > first)
            break;
        if (TaskScheduleDay(s, day))
            StartsOfDay(s, day, out, from, to, limit);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<time_t> NextTaskOccurrence(const TTaskSchedule& s, time_t after) {
    // Look ahead in growing windows: rules like "the 31st of February and April" never
    // fire, and a window of eight years is enough to see every other rule fire once.
    for (int64_t span : {int64_t(40) * 86400, int64_t(400) * 86400, int64_t(8) * 366 * 86400}) {
        const auto starts = TaskOccurrencesBetween(s, after, after + span, 1 << 20);
        if (!starts.empty())
            return starts.front();
    }
    return std::nullopt;
}

} // namespace sl
