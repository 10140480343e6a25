#pragma once
// When a time-based trigger of a task fires: one time, every N days, every N weeks on
// some days, monthly on days of the month, monthly on weekdays of some weeks; each with an
// optional repetition and an end. Occurrences are wall-clock times in the local zone,
// turned into instants with the daylight-saving rules of TaskServiceTime; a schedule
// whose start was written with a zone keeps that zone's offset from UTC all year, so its
// starts stay the same instants of the day whatever the local clocks do.

#include "platform/TaskServiceTime.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

namespace sl {

enum class TTaskScheduleKind { None, Once, Daily, Weekly, Monthly, MonthlyDow };

struct TTaskSchedule {
    TTaskScheduleKind Kind = TTaskScheduleKind::None;
    bool Enabled = true;
    TTaskTime Start;          // the first day and the time of day of every occurrence
    TTaskTime End;            // unset: no end
    bool Zoned = false;       // Start and End are wall-clock times at Offset from UTC,
    long Offset = 0;          // not local times
    int DaysInterval = 1;     // daily
    int WeeksInterval = 1;    // weekly
    uint32_t DaysOfWeek = 0;  // bit 0 Sunday .. bit 6 Saturday
    uint32_t DaysOfMonth = 0; // bit 0 the 1st .. bit 30 the 31st, bit 31 the last day
    uint32_t MonthsOfYear = 0xFFF;
    uint32_t WeeksOfMonth = 0;  // bits 0..3 first..fourth week, bit 4 the last week
    int64_t RepeatInterval = 0; // seconds; 0 = no repetition
    int64_t RepeatDuration = 0; // seconds; 0 with an interval = until the next occurrence
};

// Whether the schedule's rule picks the day (days counted as by DaysFromCivil).
bool TaskScheduleDay(const TTaskSchedule& schedule, int64_t day);

// The first start strictly after `after`, if the schedule has one.
std::optional<time_t> NextTaskOccurrence(const TTaskSchedule& schedule, time_t after);
// Every start in (from, to], in order; at most `limit` of them.
std::vector<time_t> TaskOccurrencesBetween(const TTaskSchedule& schedule, time_t from, time_t to,
                                           size_t limit = 10000);

} // namespace sl
