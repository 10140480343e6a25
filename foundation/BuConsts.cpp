/*
 * Holds the process-wide settings and format records and the functions that fill parts of them:
 * option words become modes, the printer record gets its defaults, and the user's locale picks the
 * date and time formats.
 */
#include "foundation/BuConsts.h"

#include "foundation/DateTimeUtils.h"
#include "platform/StringUtils.h"

namespace sl {

// Sets lockScreen for "lockdown" alone and never clears it, so the caller must give both variables
// their starting values.
void ReadEndOption(std::string_view value, TDownMode& mode, bool& lockScreen) {
    const std::string_view word = value;
    if (SameText(word, "shutdown")) {
        mode = TDownMode::dmShutdown;
    } else if (SameText(word, "lockdown")) {
        mode = TDownMode::dmShutdown;
        lockScreen = true;
    } else if (SameText(word, "logoff")) {
        mode = TDownMode::dmLogOff;
    } else if (SameText(word, "restart")) {
        mode = TDownMode::dmRestart;
    } else if (SameText(word, "poweroff")) {
        mode = TDownMode::dmPowerOff;
    }
}

void ReadSuspendOption(std::string_view value, TSuspendMode& mode) {
    const std::string_view word = value;
    if (SameText(word, "standby"))
        mode = TSuspendMode::smStandby;
    else if (SameText(word, "hibernate"))
        mode = TSuspendMode::smHibernate;
}

TSlSettings SlSettings;
TDateTimeFormats DateTimeFormats;

void TPrinterSettings::Init() {
    PrtName.clear();
    Margins = {200, 150, 100, 150};
    FontName = "Courier New";
    FontSize = 10;
    FontStyle = 0;
    Orientation = TPrinterOrientation::poPortrait;
}

void InitDateTimeFormats() {
    const TFormatSettings& locale = UserFormatSettings();
    // Starts from the 24-hour defaults, so a locale with Hours24 keeps the time formats. The
    // global is replaced at the end in one assignment, and a repeated call carries nothing over
    // from the last.
    TDateTimeFormats formats;
    if (!locale.Hours24) {
        formats.PickerTime = "hh:mm AP";
        formats.ShortTime = "hh:nn am/pm";
        formats.LongTime = "hh:nn:ss am/pm";
    }
    switch (locale.DateOrder) {
    case doMDY:
        formats.PickerDate = "MM/dd/yyyy";
        break;
    case doDMY:
        formats.PickerDate = "dd.MM.yyyy";
        break;
    default:
        formats.PickerDate = "yyyy-MM-dd";
        break;
    }
    formats.TextDate = formats.PickerDate;
    DateTimeFormats = formats;
}

std::string CopyrightYears() {
    // The second year is read from the clock at each call.
    return std::to_string(FirstCopyrightYear) + "-" + std::to_string(DecodeDateTime(Now()).Year);
}

} // namespace sl
