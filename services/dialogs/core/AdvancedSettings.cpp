/*
 * Turns stored counts of minutes or seconds into a field's unit, value, maximum and step, and back
 * again. The loading functions pick the unit from the count's size and divisibility and pass
 * through Make, while the Chosen functions return fixed starting values for a newly picked unit.
 * Minutes and Seconds are the way back to a plain count. The expiry helpers work separately, on
 * date values, and nothing here keeps state between calls.
 */
#include "services/dialogs/core/AdvancedSettings.h"

#include "foundation/DateTimeUtils.h"

#include <algorithm>
#include <cmath>

namespace sl {

// An index outside 0 to 4 yields an empty view instead of reading past the table.
std::string_view ErrorMaskCaption(int index) {
    static const std::string_view captions[5] = {
        "Task file not found", "Destination not accessible", "Source directory not found",
        "Invalid task configuration", "Other errors during backup"};
    return index >= 0 && index < 5 ? captions[index] : std::string_view();
}

// The multiplication is done in 64 bits; seconds are divided by 60, dropping the remainder, so 90
// seconds count as 1 minute.
int64_t TUnitValue::Minutes() const {
    switch (Unit) {
    case tuDays:
        return int64_t(Value) * 1440;
    case tuHours:
        return int64_t(Value) * 60;
    case tuMinutes:
        return Value;
    default:
        return Value / 60;
    }
}

int64_t TUnitValue::Seconds() const {
    return Unit == tuSeconds ? Value : Minutes() * 60;
}

namespace {

// Clamps while the value is still 64 bits wide, so the narrowing to int cannot overflow. A count
// of 0 comes out as the minimum.
TUnitValue Make(TTimeUnit unit, int64_t value, int min, int max, int step) {
    return {unit, static_cast<int>(std::clamp<int64_t>(value, min, max)), max, step};
}

} // namespace

// Hours are used only when nothing is lost: 90 stays 90 minutes, 120 becomes 2 hours.
TUnitValue RepetitionUnit(int32_t minutes) {
    if (minutes % 60 != 0)
        return Make(tuMinutes, minutes, 1, 1439, 10);
    return Make(tuHours, minutes / 60, 1, 167, 1);
}

TUnitValue LimitUnit(int32_t minutes) {
    // From 10080 minutes (7 days) on, days are forced, because the hour field ends at 167; a part
    // day is dropped there. Below that, 2880 gives 2 days but 1500 gives 25 hours.
    if (minutes % 1440 == 0 || minutes >= 10080)
        return Make(tuDays, minutes / 1440, 1, 365, 1);
    if (minutes % 60 != 0 && minutes < 1440)
        return Make(tuMinutes, minutes, 1, 1439, 10);
    return Make(tuHours, minutes / 60, 1, 167, 1);
}

TUnitValue DelayUnit(int64_t seconds) {
    // 43200 seconds are 12 hours, just past the minute field's 719. So 7200 gives 2 hours, 5400
    // gives 90 minutes and 90 stays in seconds.
    if (seconds % 3600 == 0 || seconds >= 43200)
        return Make(tuHours, seconds / 3600, 1, 24, 1);
    if (seconds < 1800 && seconds % 60 != 0)
        return Make(tuSeconds, seconds, 1, 599, 10);
    return Make(tuMinutes, seconds / 60, 1, 719, 10);
}

TUnitValue RepetitionUnitChosen(TTimeUnit unit) {
    return unit == tuHours ? TUnitValue{tuHours, 1, 167, 1} : TUnitValue{tuMinutes, 30, 1439, 10};
}

TUnitValue LimitUnitChosen(TTimeUnit unit) {
    switch (unit) {
    case tuDays:
        return {tuDays, 3, 3650, 1};
    case tuHours:
        return {tuHours, 6, 167, 1};
    default:
        return {tuMinutes, 30, 1439, 10};
    }
}

TUnitValue DelayUnitChosen(TTimeUnit unit) {
    switch (unit) {
    case tuHours:
        return {tuHours, 1, 24, 1};
    case tuMinutes:
        return {tuMinutes, 1, 719, 10};
    default:
        return {tuSeconds, 30, 599, 10};
    }
}

std::string_view TimeUnitText(TTimeUnit unit) {
    switch (unit) {
    case tuDays:
        return "day(s)";
    case tuHours:
        return "hour(s)";
    case tuMinutes:
        return "minute(s)";
    default:
        return "seconds(s)";
    }
}

TDateTime DefaultExpiry(TDateTime now) {
    const TDateParts p = DecodeDateTime(now);
    // The year after a leap year has no 29 February, so the day is lowered before encoding.
    const int day = (p.Month == 2 && p.Day == 29) ? 28 : p.Day;
    return EncodeDate(p.Year + 1, p.Month, day) + EncodeTime(12, 0, 0, 0);
}

TDateTime ExpiryFromPickers(TDateTime date, TDateTime time) {
    const TDateParts t = DecodeDateTime(time);
    // The floor strips any time of day from the date, so only the picked hour and minute are
    // added.
    return std::floor(date) + EncodeTime(t.Hour, t.Minute, 0, 0);
}

} // namespace sl
