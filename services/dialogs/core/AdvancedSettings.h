#pragma once
// The trigger conditions the task wizard keeps beside its pages, the error mask that
// suppresses the action after a run, and the rules by which the number fields of the
// advanced dialog and of the delay controls choose their unit.

#include "foundation/ExtSysUtils.h"

#include <cstdint>
#include <string_view>

namespace sl {

struct TAdvancedSettings {
    bool UseEndDate = false;
    bool RepeatTask = false;
    bool StopEndDuration = false;
    bool UseLimit = false;
    bool ReRun = false;
    bool PowerOnly = true;
    bool StopBattery = true;
    bool WakeUp = false;
    bool NetworkOnly = false;
    TDateTime EndDate = 0;
    int32_t MinutesLimit = 4320;
    int32_t MinutesInterval = 60;
    int32_t MinutesDuration = 480;
};

// Bits of the error mask, in the order of the dialog's boxes.
inline constexpr int ErrorMaskBits[5] = {1, 2, 4, 8, 16};
inline constexpr int ErrorMaskAll = 31;
// Untranslated captions of the boxes.
std::string_view ErrorMaskCaption(int index);

// A number field with its unit: which unit, the value in it and the field's range.
enum TTimeUnit { tuSeconds, tuMinutes, tuHours, tuDays };
struct TUnitValue {
    TTimeUnit Unit = tuMinutes;
    int Value = 0;
    int Max = 0;
    int Step = 1;
    // The field's value in the smallest unit of its kind (minutes or seconds).
    int64_t Minutes() const;
    int64_t Seconds() const;
};

// Loading: repetition interval and duration, the time limit (minutes), a delay (seconds).
TUnitValue RepetitionUnit(int32_t minutes);
TUnitValue LimitUnit(int32_t minutes);
TUnitValue DelayUnit(int64_t seconds);
// What choosing a unit in the list sets.
TUnitValue RepetitionUnitChosen(TTimeUnit unit);
TUnitValue LimitUnitChosen(TTimeUnit unit);
TUnitValue DelayUnitChosen(TTimeUnit unit);
// Untranslated unit texts of the lists: "day(s)", "hour(s)", "minute(s)", "seconds(s)".
std::string_view TimeUnitText(TTimeUnit unit);

// The expiry the dialog offers when the trigger has none: the same date next year at
// 12:00 (28 February for 29 February).
TDateTime DefaultExpiry(TDateTime now);
// A picked date and time of day, the time cut to the whole minute.
TDateTime ExpiryFromPickers(TDateTime date, TDateTime time);

} // namespace sl
