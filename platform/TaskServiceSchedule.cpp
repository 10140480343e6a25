#include "platform/TaskServiceSchedule.h"

#include <algorithm>
#include <optional>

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
        return std::max<int64_t>(1, s.DaysInterval) + 1;
    case TTaskScheduleKind::Weekly:
        return 7 * std::max<int64_t>(1, s.WeeksInterval) + 1;
    default:
        return 366 + 1;
    }
}

int64_t DayOf(const TTaskTime& t) {
    return DaysFromCivil(t.Year, t.Month, t.Day);
}

// The instant of a day's occurrence, before its repetitions.
time_t BaseOf(const TTaskSchedule& s, int64_t day) {
    TTaskTime t = s.Start;
    CivilFromDays(day, t.Year, t.Month, t.Day);
    return ToInstant(s, t);
}

// The first day in [from, last] that the rule picks, found without looking at each day
// in between: by arithmetic for the daily and weekly rules, month by month for the
// monthly ones.
std::optional<int64_t> NextScheduleDay(const TTaskSchedule& s, int64_t from, int64_t last) {
    const int64_t first = DayOf(s.Start);
    from = std::max(from, first);
    if (from > last)
        return std::nullopt;
    switch (s.Kind) {
    case TTaskScheduleKind::Once:
        if (from == first)
            return first;
        return std::nullopt;
    case TTaskScheduleKind::Daily: {
        const int64_t n = std::max(1, s.DaysInterval);
        const int64_t day = first + (from - first + n - 1) / n * n;
        if (day <= last)
            return day;
        return std::nullopt;
    }
    case TTaskScheduleKind::Weekly: {
        if ((s.DaysOfWeek & 0x7F) == 0)
            return std::nullopt;
        const int64_t n = std::max(1, s.WeeksInterval);
        const int64_t sunday0 = first - WeekDay(first);
        for (int64_t day = from; day <= last;) {
            const int64_t week = FloorDiv(day - WeekDay(day) - sunday0, 7);
            if (week % n == 0)
                for (const int64_t saturday = day + 6 - WeekDay(day);
                     day <= saturday && day <= last; ++day)
                    if (TaskScheduleDay(s, day))
                        return day;
            day = sunday0 + 7 * (FloorDiv(week, n) + 1) * n;
        }
        return std::nullopt;
    }
    case TTaskScheduleKind::Monthly:
    case TTaskScheduleKind::MonthlyDow: {
        const bool never = (s.MonthsOfYear & 0xFFF) == 0 ||
                           (s.Kind == TTaskScheduleKind::Monthly
                                ? s.DaysOfMonth == 0
                                : (s.WeeksOfMonth & 0x1F) == 0 || (s.DaysOfWeek & 0x7F) == 0);
        if (never)
            return std::nullopt;
        for (int64_t day = from; day <= last;) {
            int year, month, dom;
            CivilFromDays(day, year, month, dom);
            const int64_t monthEnd = day + DaysInMonth(year, month) - dom;
            if (s.MonthsOfYear & (1u << (month - 1)))
                for (; day <= monthEnd && day <= last; ++day)
                    if (TaskScheduleDay(s, day))
                        return day;
            day = monthEnd + 1;
        }
        return std::nullopt;
    }
    case TTaskScheduleKind::None:
        break;
    }
    return std::nullopt;
}

// The last instant of a day's repetitions: the occurrence itself without repetition, its
// duration's end, or just before the rule's next occurrence (looked for as far as the
// repetition can reach).
time_t EndOfDay(const TTaskSchedule& s, int64_t day, time_t base) {
    if (s.RepeatInterval <= 0)
        return base;
    if (s.RepeatDuration > 0)
        return base + s.RepeatDuration;
    const int64_t last = day + ReachDays(s) + 1;
    return BaseOf(s, NextScheduleDay(s, day + 1, last).value_or(last + 1)) - 1;
}

// The starts of one day's occurrence (its repetitions included), in order.
void StartsOfDay(const TTaskSchedule& s, int64_t day, std::vector<time_t>& out, time_t from,
                 time_t to, size_t limit) {
    const time_t base = BaseOf(s, day);
    const time_t end = EndOfDay(s, day, base);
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

// The first start of one day's occurrence after an instant, computed: the occurrence
// itself, else the first of its repetitions after the instant, when that is still within
// the repetition and the schedule's end.
std::optional<time_t> FirstStartOfDayAfter(const TTaskSchedule& s, int64_t day, time_t base,
                                           time_t after) {
    time_t at = base;
    if (base <= after) {
        if (s.RepeatInterval <= 0)
            return std::nullopt;
        const int64_t steps = (after - base) / s.RepeatInterval + 1;
        at = base + steps * s.RepeatInterval;
        if (s.RepeatDuration > 0 && at - base >= s.RepeatDuration)
            return std::nullopt;
        if (at > EndOfDay(s, day, base))
            return std::nullopt;
    }
    if (s.End.IsSet() && at > ToInstant(s, s.End))
        return std::nullopt;
    return at;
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
    const int64_t first = DayOf(s.Start);
    const int64_t day = std::max(first, DayOf(ToWall(s, from)) - ReachDays(s) - 1);
    const int64_t lastDay = DayOf(ToWall(s, to)) + 1;
    for (auto d = NextScheduleDay(s, day, lastDay); d && out.size() < limit;
         d = NextScheduleDay(s, *d + 1, lastDay))
        StartsOfDay(s, *d, out, from, to, limit);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<time_t> NextTaskOccurrence(const TTaskSchedule& s, time_t after) {
    if (!s.Enabled || s.Kind == TTaskScheduleKind::None || !ValidTaskTime(s.Start))
        return std::nullopt;
    // Eight years ahead are enough to see every rule fire that fires at all: rules like
    // "the 31st of February and April" never do.
    const time_t horizon = after + int64_t(8) * 366 * 86400;
    const int64_t afterDay = DayOf(ToWall(s, after));
    const int64_t lastDay = DayOf(ToWall(s, horizon)) + 1;
    // The earliest day whose repetitions can reach past `after`.
    int64_t from = std::max(DayOf(s.Start), afterDay - ReachDays(s) - 1);
    if (s.RepeatInterval > 0 && s.RepeatDuration <= 0) {
        // Repeating until the next occurrence: only the last occurrence that began by
        // `after` reaches past it. A day before after's own began before it.
        for (auto d = NextScheduleDay(s, from, afterDay + 1);
             d && (*d < afterDay || BaseOf(s, *d) <= after);
             d = NextScheduleDay(s, *d + 1, afterDay + 1))
            from = *d;
    }
    // Each day's first start after `after`, computed; days come in the order of their
    // occurrences, so the search ends at the first day that begins after the best start.
    std::optional<time_t> best;
    for (auto d = NextScheduleDay(s, from, lastDay); d; d = NextScheduleDay(s, *d + 1, lastDay)) {
        const time_t base = BaseOf(s, *d);
        if (base > horizon || (best && base > *best))
            break;
        const auto start = FirstStartOfDayAfter(s, *d, base, after);
        if (start && *start <= horizon && (!best || *start < *best))
            best = start;
    }
    return best;
}

} // namespace sl
