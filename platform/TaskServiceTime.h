#pragma once
// The date-time and duration texts of task documents (ISO 8601 as the task service writes
// them), and the step between a local wall-clock time and an instant. Local time is the
// process's time zone (TZ); nothing here keeps a zone of its own.

#include "platform/CivilDate.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace sl {

// A wall-clock time in the local zone; Year 0 means "none".
struct TTaskTime {
    int Year = 0;
    int Month = 0;
    int Day = 0;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    bool IsSet() const { return Year != 0; }
    bool operator==(const TTaskTime&) const = default;
    auto operator<=>(const TTaskTime&) const = default;
};

// Reads "yyyy-mm-ddThh:nn:ss" with an optional fraction and zone ("Z", "+hh:mm",
// "-hhmm"). A zoned text is converted to local time; zoned tells whether a zone followed.
// Numbers are read as runs of digits, whatever separates them. False (and a cleared
// time) for an empty text or numbers that form no valid date-time.
bool ParseTaskTime(std::string_view text, TTaskTime& local, bool& zoned);
// The numbers of a text as written, with the offset from UTC (seconds) of its zone when it
// has one; nothing is converted.
bool ParseTaskTimeAsWritten(std::string_view text, TTaskTime& written, bool& zoned, long& offset);
// The instant a text names: exact for a zoned text (also in the hour that repeats when
// the clocks go back), else as LocalToInstant reads the wall-clock time.
bool ParseTaskInstant(std::string_view text, time_t& instant);
// The text of a local time; withZone appends the offset that is valid at that instant
// ("Z" for none). An unset time gives the empty text.
std::string FormatTaskTime(const TTaskTime& local, bool withZone);

// Seconds of a duration "PnYnMnWnDTnHnMnS" (years as 365 days, months as 30); every part
// counts. A text that does not begin with "P" gives 0; reading stops at what it does not
// understand.
int64_t ParseTaskDuration(std::string_view text);
// "P1DT1H" style text; 0 or less gives the empty text.
std::string FormatTaskDuration(int64_t seconds);

// The instant of a local wall-clock time. A time that the clocks skip (spring) counts as
// if they had not been changed yet, so it falls after the change (02:30 becomes 03:30); a
// time that happens twice (autumn) is the first of the two.
time_t LocalToInstant(const TTaskTime& local);
TTaskTime InstantToLocal(time_t instant);
// The same steps for a wall-clock time at a fixed offset from UTC, which has no
// daylight saving.
time_t FixedOffsetToInstant(const TTaskTime& wall, long offset);
TTaskTime InstantToFixedOffset(time_t instant, long offset);
// The offset of local time from UTC at an instant, in seconds.
long LocalOffsetAt(time_t instant);

bool ValidTaskTime(const TTaskTime& t);

} // namespace sl
