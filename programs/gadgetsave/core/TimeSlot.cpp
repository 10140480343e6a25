/*
 * Decides whether a file's time lies in the chosen period, and keeps that period as text in one
 * ini section. A time is a count of days: the whole part is the date, the fraction the time of
 * day, so dates are compared by flooring and adding days. Both text readers go through one
 * conversion helper, which settles the order in which the patterns are tried.
 */
#include "programs/gadgetsave/core/TimeSlot.h"

#include "foundation/BuConsts.h"
#include "foundation/DateTimeUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/StringUtils.h"
#include "transfer/ExtFileUtils.h"

#include <algorithm>
#include <cmath>

namespace gadgetsave {

namespace {

constexpr std::string_view kSection = "TimeSlot";

// The locale's reading first, then ISO, so files written under another locale (or by
// hand) still give the dates they hold.
bool ReadDateTimeText(std::string_view text, sl::TDateTime& value) {
    const std::string trimmed = sl::Trim(text);
    if (trimmed.empty())
        return false;
    return sl::TryStrToDateTime(trimmed, value, sl::UserFormatSettings()) ||
           sl::TryStrToDateTime(trimmed, value, sl::TFormatSettings{});
}

} // namespace

TTimePeriod DefaultTimePeriod(sl::TDateTime today) {
    TTimePeriod period;
    const sl::TDateTime date = std::floor(today);
    const sl::TDateParts p = sl::DecodeDateTime(date);
    period.Dat2 = date;
    // The day is capped at the length of that month a year earlier, since the same date need not
    // exist there: from 29 February 2024 the period starts on 28 February 2023.
    period.Dat1 =
        sl::EncodeDate(p.Year - 1, p.Month, std::min(p.Day, sl::DaysInMonth(p.Year - 1, p.Month)));
    return period;
}

bool TimeSlotMatch(const TTimePeriod& period, sl::TDateTime time, sl::TDateTime today) {
    const sl::TDateTime date = std::floor(today);
    switch (period.Mode) {
    case TTimeMode::tmNewer:
        return time >= period.Dat1;
    case TTimeMode::tmOlder:
        return time < period.Dat2;
    case TTimeMode::tmSpan:
        // With a whole date in Dat2, adding 1 takes in that last day: for 10 March a file of 23:59
        // that day matches, one of 11 March 00:00 does not.
        return time >= period.Dat1 && time < period.Dat2 + 1;
    case TTimeMode::tmToday:
        return time >= date + period.DayTime;
    case TTimeMode::tmLastDays:
        // Whole days are compared, so the file's hour does not count: with today 10 March and Days
        // 7, any time on 3 March matches here, and 2 March falls to tmPrevDays.
        return std::floor(time) >= date - period.Days;
    case TTimeMode::tmPrevDays:
        return std::floor(time) < date - period.Days;
    default:
        return true;
    }
}

sl::TDateTime LocalTimeOf(int64_t unixTime) {
    return sl::FileTimeToLocalDateTime(sl::TimespecToFileTime(timespec{time_t(unixTime), 0}));
}

bool ReadDateText(std::string_view text, sl::TDateTime& date) {
    sl::TDateTime value = 0;
    if (!ReadDateTimeText(text, value) || value < 1)
        return false; // a time alone is no date
    date = std::floor(value);
    return true;
}

bool ReadTimeText(std::string_view text, double& dayTime) {
    sl::TDateTime value = 0;
    if (!ReadDateTimeText(text, value))
        return false;
    // A text with date and time gives its time alone; 06:00 becomes 0.25.
    dayTime = value - std::floor(value);
    return true;
}

void ReadTimeSlot(const sl::TMemIniFile& ini, TTimePeriod& period) {
    const int mode = ini.ReadInteger(kSection, "TimeMode", static_cast<int>(period.Mode));
    period.Mode =
        mode >= 0 && mode <= LastDeviceTimeMode ? static_cast<TTimeMode>(mode) : TTimeMode::tmAll;
    period.Days = ini.ReadInteger(kSection, "Days", period.Days);
    // ValueExists separates a missing key, which keeps the caller's value, from an empty one,
    // which fails to convert.
    if (ini.ValueExists(kSection, "DayTime") &&
        !ReadTimeText(ini.ReadString(kSection, "DayTime", ""), period.DayTime)) {
        period.Mode = TTimeMode::tmAll;
        return;
    }
    if (ini.ValueExists(kSection, "DateFrom") &&
        !ReadDateText(ini.ReadString(kSection, "DateFrom", ""), period.Dat1)) {
        period.Mode = TTimeMode::tmAll;
        return;
    }
    if (ini.ValueExists(kSection, "DateTo") &&
        !ReadDateText(ini.ReadString(kSection, "DateTo", ""), period.Dat2))
        period.Mode = TTimeMode::tmAll;
}

void WriteTimeSlot(sl::TMemIniFile& ini, const TTimePeriod& period) {
    ini.WriteInteger(kSection, "TimeMode", static_cast<int>(period.Mode));
    ini.WriteInteger(kSection, "Days", period.Days);
    ini.WriteString(kSection, "DayTime",
                    sl::FormatDateTime(sl::DateTimeFormats.ShortTime, period.DayTime));
    ini.WriteString(kSection, "DateFrom",
                    sl::FormatDateTime(sl::DateTimeFormats.TextDate, std::floor(period.Dat1)));
    ini.WriteString(kSection, "DateTo",
                    sl::FormatDateTime(sl::DateTimeFormats.TextDate, std::floor(period.Dat2)));
}

} // namespace gadgetsave
