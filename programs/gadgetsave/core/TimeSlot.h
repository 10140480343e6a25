#pragma once
// The time slot of a device backup: which files of the device take part by their time,
// and how the slot is kept as text in settings and task files.

#include "foundation/ExtSysUtils.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace sl {
class TMemIniFile;
} // namespace sl

namespace gadgetsave {

// The modes shared with the other programs' slots; the device backup uses the first
// seven, in the order of its time-slot box.
enum class TTimeMode : uint8_t {
    tmAll,      // "All"
    tmNewer,    // "All since"
    tmOlder,    // "All before"
    tmSpan,     // "Time period"
    tmToday,    // "Today from"
    tmLastDays, // "Not older than"
    tmPrevDays, // "Older than"
    tmUpdate,
    tmOff,
    tmError,
    tmPrompt
};
inline constexpr int LastDeviceTimeMode = 6;

enum class TTimeRef : uint8_t { trModify, trCreate, trBoth };

struct TTimePeriod {
    TTimeMode Mode = TTimeMode::tmAll;
    TTimeRef TmRef = TTimeRef::trModify; // kept for the other programs; not used here
    int32_t Days = 7;
    double DayTime = 0.25; // 06:00 as a fraction of a day
    sl::TDateTime Dat1 = 0;
    sl::TDateTime Dat2 = 0;
};

// The defaults: every file, 7 days, 06:00, from today minus 12 months to today.
TTimePeriod DefaultTimePeriod(sl::TDateTime today);

// Whether a file of the given local time takes part, with today's local date: the dates
// the user chose are local calendar days, so a device time is compared in local time.
bool TimeSlotMatch(const TTimePeriod& period, sl::TDateTime time, sl::TDateTime today);
// The local date-time of an instant given as Unix seconds.
sl::TDateTime LocalTimeOf(int64_t unixTime);

// Section [TimeSlot] of a settings or task file. Times and dates are written in the
// locale's patterns. Reading accepts those and ISO texts ("2024-03-01", "06:00"); a text
// that converts neither way sets the mode to "All" and stops the reading there, so a
// changed locale cannot silently narrow or widen a run to other dates. A mode above the
// device modes reads as "All"; missing keys keep the values passed in.
void ReadTimeSlot(const sl::TMemIniFile& ini, TTimePeriod& period);
void WriteTimeSlot(sl::TMemIniFile& ini, const TTimePeriod& period);

// A date or a time of day read as above; false when the text is neither.
bool ReadDateText(std::string_view text, sl::TDateTime& date);
bool ReadTimeText(std::string_view text, double& dayTime);

} // namespace gadgetsave
