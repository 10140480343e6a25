/*
 * Turns calendar dates and times into fractional day counts and back, writes them by pattern and
 * reads them from text. A value passes through one pair of helpers that splits it into day and
 * milliseconds and joins it again, and the calendar, week and formatting functions build on that
 * pair. Formatting and reading take names, field order and separators from a settings record, by
 * default one read from the user's locale at first use and then kept. The current time comes from
 * a replaceable clock, which reading also uses to complete a date with a missing or short year.
 * The clock and the kept settings are the shared state, each behind its own mutex.
 */
#include "foundation/DateTimeUtils.h"

#include "foundation/Exceptions.h"
#include "foundation/NumberUtils.h"
#include "foundation/StringUtils.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <langinfo.h>
#include <locale.h>
#include <memory>
#include <mutex>
#include <vector>

namespace sl {

namespace {

constexpr int64_t kMsPerDay = 86400000;
// 1970-01-01 counted from 1899-12-30.
constexpr int64_t kUnixEpochDays = 25569;

// The day number (days since 1899-12-30) and the milliseconds of that day. Before the
// epoch the whole part counts days back while the fraction counts forward from midnight.
void SplitDateTime(TDateTime value, int64_t& day, int64_t& ms) {
    // NaN, infinities and values far beyond the calendar become day 0 at midnight, so the casts
    // below cannot overflow. The last encodable day, 9999-12-31, is about 2.96 million and stays
    // well inside the limit.
    if (!std::isfinite(value) || std::fabs(value) > 4.0e6)
        value = 0;
    // Truncation toward zero, not floor, is what makes the format work below zero: -1.25 gives day
    // -1 and a fraction of 0.25, which is 06:00 on 1899-12-29, not 18:00 on the day before.
    const double whole = std::trunc(value);
    day = static_cast<int64_t>(whole);
    ms = std::llround(std::fabs(value - whole) * static_cast<double>(kMsPerDay));
    // Rounding can reach a full day: 1.9999999999 gives 86400000 ms, which becomes day 2 at
    // midnight. Without the carry the hour would decode as 24. Going one day forward is also right
    // for negative days, since the fraction counts forward there too.
    if (ms >= kMsPerDay) {
        ++day;
        ms -= kMsPerDay;
    }
}

// The inverse of SplitDateTime: the fraction is moved away from zero, so day -1 at 06:00 is -1 -
// 0.25 = -1.25. Plain addition would give -0.75, which reads as day 0 at 18:00.
TDateTime JoinDateTime(int64_t day, double timeFraction) {
    return day >= 0 ? static_cast<double>(day) + timeFraction
                    : static_cast<double>(day) - timeFraction;
}

int64_t DayNumber(TDateTime value) {
    int64_t day = 0, ms = 0;
    SplitDateTime(value, day, ms);
    return day;
}

} // namespace

// ---- calendar ------------------------------------------------------------------------

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
    // The month is checked before DaysInMonth is called with it, and on failure date keeps the
    // value it had.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    date = static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochDays);
    return true;
}

// The throwing form of TryEncodeDate, for callers whose parts are already known to be valid or who
// want the exception.
TDateTime EncodeDate(int year, int month, int day) {
    TDateTime date = 0;
    if (!TryEncodeDate(year, month, day, date))
        throw EConvertError("Invalid argument to date encode");
    return date;
}

TDateTime EncodeTime(int hour, int minute, int second, int milliSecond) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        milliSecond < 0 || milliSecond > 999)
        throw EConvertError("Invalid argument to time encode");
    // With the ranges checked above, the sum is at most 86399999, so the result stays below 1 and
    // cannot spill into the next day.
    const int64_t ms = ((hour * 60 + minute) * 60 + second) * 1000LL + milliSecond;
    return static_cast<double>(ms) / static_cast<double>(kMsPerDay);
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int milliSecond) {
    const TDateTime date = EncodeDate(year, month, day);
    // Joined rather than added, because for dates before 1899-12-30 the time has to be subtracted
    // from the negative day number.
    return JoinDateTime(static_cast<int64_t>(date), EncodeTime(hour, minute, second, milliSecond));
}

TDateParts DecodeDateTime(TDateTime value) {
    int64_t day = 0, ms = 0;
    SplitDateTime(value, day, ms);
    TDateParts parts;
    // The calendar helpers count from 1970-01-01, so the offset added when encoding is taken off
    // here. The time parts are then peeled from the milliseconds, smallest unit first.
    CivilFromDays(day - kUnixEpochDays, parts.Year, parts.Month, parts.Day);
    parts.MilliSecond = static_cast<int>(ms % 1000);
    ms /= 1000;
    parts.Second = static_cast<int>(ms % 60);
    ms /= 60;
    parts.Minute = static_cast<int>(ms % 60);
    parts.Hour = static_cast<int>(ms / 60);
    return parts;
}

int DayOfTheWeek(TDateTime value) {
    // 1970-01-01 was a Thursday (4).
    const int64_t days = DayNumber(value) - kUnixEpochDays;
    // Gives 1 for Monday to 7 for Sunday. The remainder of a negative number is zero or negative
    // in C++, so 7 is added before the shift: day 0 gives (0 + 7 + 3) % 7 + 1 = 4, and the day
    // before it (-1 + 7 + 3) % 7 + 1 = 3, a Wednesday.
    return static_cast<int>(((days % 7) + 7 + 3) % 7) + 1;
}

int DayOfTheYear(TDateTime value) {
    const TDateParts p = DecodeDateTime(value);
    return static_cast<int>(DaysFromCivil(p.Year, p.Month, p.Day) - DaysFromCivil(p.Year, 1, 1)) +
           1;
}

namespace {
// Whether the year has 53 ISO weeks: it begins on a Thursday, or on a Wednesday in a
// leap year.
int IsoWeeksInYear(int year) {
    // Works out the weekday of 1 January directly from the 1970-based day number, with the same
    // formula as DayOfTheWeek. The result is the number of weeks, 53 or 52.
    const int64_t jan1 = DaysFromCivil(year, 1, 1);
    const int dow = static_cast<int>(((jan1 % 7) + 7 + 3) % 7) + 1;
    return dow == 4 || (dow == 3 && IsLeapYear(year)) ? 53 : 52;
}
} // namespace

int WeekOfTheYear(TDateTime value, int& weekYear) {
    const TDateParts p = DecodeDateTime(value);
    // The week belongs to the year that holds its Thursday. For Friday, 1 January 2021 this is (1
    // - 5 + 10) / 7 = 0, so the day falls into the last week of the year before.
    const int week = (DayOfTheYear(value) - DayOfTheWeek(value) + 10) / 7;
    weekYear = p.Year;
    // Week 0 means the last week of the previous year, whose number depends on that year's length:
    // 1 January 2021 is in week 53 of 2020.
    if (week < 1) {
        weekYear = p.Year - 1;
        return IsoWeeksInYear(weekYear);
    }
    // The last days of December can belong to week 1 of the next year. Monday, 31 December 2018
    // gives (365 - 1 + 10) / 7 = 53, but 2018 has 52 weeks, so the answer is week 1 of 2019.
    if (week > IsoWeeksInYear(p.Year)) {
        weekYear = p.Year + 1;
        return 1;
    }
    return week;
}

int WeekOfTheYear(TDateTime value) {
    int year = 0;
    return WeekOfTheYear(value, year);
}

int WeekOfTheMonth(TDateTime value) {
    // Weeks start on Monday and belong to the month that holds their Thursday, the ISO rule
    // applied to months. The days at either end of a month may therefore count in a neighbouring
    // month.
    const TDateParts p = DecodeDateTime(value);
    // A month ending Monday to Wednesday leaves its last days to the week that holds the
    // next month's first Thursday: the first week of that month.
    const int lastDay = DaysInMonth(p.Year, p.Month);
    const int lastDow = DayOfTheWeek(EncodeDate(p.Year, p.Month, lastDay));
    // If the month ends on a Tuesday (2), the condition holds for the last two days, whose
    // distance from the end is 0 or 1.
    if (lastDow <= 3 && lastDay - p.Day < lastDow)
        return 1;
    const TDateTime first = EncodeDate(p.Year, p.Month, 1);
    const int firstDow = DayOfTheWeek(first);
    // Day of the month counted from the Monday of the month's first week; a month
    // beginning Friday to Sunday leaves those days to the week before.
    int day = p.Day;
    // When the 1st is a Friday, 3 is subtracted, so the 4th, a Monday, becomes day 1. When it is a
    // Wednesday, 2 is added, so the 1st becomes day 3 of a week that began in the month before.
    if (firstDow >= 5)
        day -= 8 - firstDow;
    else
        day += firstDow - 1;
    // The day shares its week with the last day of the previous month, so that day is asked
    // instead. The recursion goes one level deep: that month ends on a Thursday to Saturday, which
    // passes the check at the top, and its last day is far above 0. For 1 January 2021 it asks 31
    // December 2020 and gets (32 + 6) / 7 = 5.
    if (day <= 0)
        return WeekOfTheMonth(JoinDateTime(static_cast<int64_t>(first) - 1, 0));
    return (day + 6) / 7;
}

// ---- the clock -----------------------------------------------------------------------

namespace {
std::mutex gClockMutex;
// The replacement for the system clock, guarded by gClockMutex. Empty means that the system time
// is used.
TClock gClock;

TDateTime SystemNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Local time, not UTC. The tm structure counts years from 1900 and months from 0, hence the
    // corrections in the next step.
    tm local{};
    localtime_r(&now.tv_sec, &local);
    const TDateTime date = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // A leap second (tm_sec 60) is held at 59.
    const TDateTime time = EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                                      static_cast<int>(now.tv_nsec / 1000000));
    // Plain addition is enough here because the present lies after day 0, where the fraction is
    // added.
    return date + time;
}
} // namespace

TDateTime Now() {
    // The clock is copied under the lock and called after it is released, so a clock that takes
    // long or itself calls Now or SetClock cannot block on the mutex.
    TClock clock;
    {
        std::lock_guard lock(gClockMutex);
        clock = gClock;
    }
    return clock ? clock() : SystemNow();
}

// An empty clock brings the system time back.
void SetClock(TClock clock) {
    std::lock_guard lock(gClockMutex);
    gClock = std::move(clock);
}

// ---- locale settings -----------------------------------------------------------------

namespace {

// Owns a C-library locale for the time and character-type categories. Handle is null when the
// system does not have the named locale, and callers test it before they use Info.
struct TLocaleHandle {
    locale_t Handle = locale_t(nullptr);
    explicit TLocaleHandle(const std::string& name)
        : Handle(newlocale(LC_TIME_MASK | LC_CTYPE_MASK, name.c_str(), locale_t(nullptr))) {}
    ~TLocaleHandle() {
        if (Handle)
            freelocale(Handle);
    }
    // A copy would free the same locale twice.
    TLocaleHandle(const TLocaleHandle&) = delete;
    TLocaleHandle& operator=(const TLocaleHandle&) = delete;
    // Returns a copy of the text, since the library's own string need not outlive the locale.
    std::string Info(nl_item item) const { return nl_langinfo_l(item, Handle); }
};

std::string UserLocaleName() {
    // The usual order of precedence: LC_ALL overrides the category's own variable, and LANG is the
    // fallback. A variable set to nothing counts as unset.
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return {};
}

bool IsUtf8Codeset(const std::string& codeset) {
    return SameText(codeset, "UTF-8") || SameText(codeset, "utf8");
}

// The order of day, month and year in a C-library date format and the separator after
// its first field.
void ReadDateFormat(const std::string& format, TDateOrder& order, char& separator) {
    // Collects one letter for each date field in order: "%d.%m.%Y" gives "DMY" with the separator
    // ".". Other conversions, such as a weekday name, add nothing.
    std::string fields;
    for (size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        size_t k = i + 1;
        // Skips the modifiers and padding flags that may stand between the percent sign and the
        // conversion letter, so "%-d" and "%Od" both count as a day.
        while (k < format.size() && (format[k] == 'E' || format[k] == 'O' || format[k] == '-' ||
                                     format[k] == '_' || format[k] == '0'))
            ++k;
        if (k >= format.size())
            break;
        const char c = format[k];
        const size_t before = fields.size();
        if (c == 'd' || c == 'e')
            fields += 'D';
        else if (c == 'm' || c == 'b' || c == 'B' || c == 'h')
            fields += 'M';
        else if (c == 'y' || c == 'Y' || c == 'C' || c == 'G')
            fields += 'Y';
        else if (c == 'D')
            fields += "MDY";
        else if (c == 'F')
            fields += "YMD";
        // The separator is the character after the first field.
        if (before == 0 && !fields.empty()) {
            // The combined conversions carry their separators inside them, so these cannot be read
            // from the format text.
            if (c == 'D')
                separator = '/';
            else if (c == 'F')
                separator = '-';
            else if (k + 1 < format.size()) {
                const char next = format[k + 1];
                // A blank, a letter or digit, or the start of another conversion is no usable
                // separator, and the one already in the settings stays.
                if (next != '%' && next != ' ' && !std::isalnum(static_cast<unsigned char>(next)))
                    separator = next;
            }
        }
        // Continues after the conversion letter, so the second sign of "%%" is not taken for the
        // start of a field.
        i = k;
    }
    // A format without all three fields leaves the order as it was.
    if (fields.size() < 3)
        return;
    order = fields[0] == 'M' ? doMDY : fields[0] == 'D' ? doDMY : doYMD;
}

TFormatSettings ReadLocale(const TLocaleHandle& locale, const std::string& name) {
    TFormatSettings s;
    s.LocaleName = name;
    for (int i = 0; i < 7; ++i) {
        // The C library's lists start with Sunday, so index 0 is Sunday. FormatDateTime relies on
        // this when it reduces the weekday modulo 7.
        s.ShortDayNames[i] = locale.Info(ABDAY_1 + i);
        s.LongDayNames[i] = locale.Info(DAY_1 + i);
    }
    for (int i = 0; i < 12; ++i) {
        s.ShortMonthNames[i] = locale.Info(ABMON_1 + i);
#ifdef ALTMON_1
        // The name standing alone (the nominative where a language declines it), as a
        // folder name uses it.
        s.LongMonthNames[i] = locale.Info(ALTMON_1 + i);
        // Guards the assignment after the #endif. Where the standalone names are not available,
        // this test is left out and the ordinary month name is assigned unconditionally.
        if (s.LongMonthNames[i].empty())
#endif
            s.LongMonthNames[i] = locale.Info(MON_1 + i);
    }
    ReadDateFormat(locale.Info(D_FMT), s.DateOrder, s.DateSeparator);
    const std::string timeFormat = locale.Info(T_FMT);
    s.TimeAMString = locale.Info(AM_STR);
    s.TimePMString = locale.Info(PM_STR);
    const bool twelve = timeFormat.find("%I") != std::string::npos ||
                        timeFormat.find("%l") != std::string::npos ||
                        timeFormat.find("%r") != std::string::npos;
    // A twelve-hour format without a marker text could not tell morning from afternoon, so such a
    // locale is treated as 24-hour. This must be decided before the empty marker is replaced by
    // "AM".
    s.Hours24 = !twelve || s.TimeAMString.empty();
    if (s.TimeAMString.empty())
        s.TimeAMString = "AM";
    if (s.TimePMString.empty())
        s.TimePMString = "PM";
    // Takes the character after the first conversion: "%H.%M.%S" gives ".". The combined forms
    // "%T" and "%r" show no separator of their own, so they leave the default, and the search ends
    // with the first conversion either way.
    for (size_t i = 0; i + 2 < timeFormat.size(); ++i)
        if (timeFormat[i] == '%' && std::isalpha(static_cast<unsigned char>(timeFormat[i + 1]))) {
            const char next = timeFormat[i + 2];
            if (timeFormat[i + 1] != 'T' && timeFormat[i + 1] != 'r' && next != '%' &&
                !std::isalnum(static_cast<unsigned char>(next)) && next != ' ')
                s.TimeSeparator = next;
            break;
        }
    return s;
}

} // namespace

TFormatSettings LocaleFormatSettings(std::string_view localeName) {
    std::string name = localeName.empty() ? UserLocaleName() : std::string(localeName);
    // The plain C locales, and an environment that names none, get the default settings without
    // asking the library.
    if (name.empty() || name == "C" || name == "POSIX" || SameText(name.substr(0, 2), "C."))
        return {};
    TLocaleHandle locale(name);
    if (locale.Handle && IsUtf8Codeset(locale.Info(CODESET)))
        return ReadLocale(locale, name);
    // Our texts are UTF-8: a locale named without its code set ("de_DE"), or installed
    // only in another one, is read in its UTF-8 form.
    const std::string utf8Name = name.substr(0, name.find_first_of(".@")) + ".UTF-8";
    // Everything from the code set or variant on is replaced: "de_DE@euro" becomes "de_DE.UTF-8".
    // LocaleName then holds this name, not the one asked for.
    TLocaleHandle utf8(utf8Name);
    if (utf8.Handle && IsUtf8Codeset(utf8.Info(CODESET)))
        return ReadLocale(utf8, utf8Name);
    return {};
}

namespace {
std::mutex gSettingsMutex;
// Created at the first read or the first set and never replaced by another object afterwards, so
// its address stays the same.
std::unique_ptr<TFormatSettings> gUserSettings;
} // namespace

const TFormatSettings& UserFormatSettings() {
    std::lock_guard lock(gSettingsMutex);
    // Reads the environment once. If SetUserFormatSettings came first, the locale is not looked at
    // for these settings.
    if (!gUserSettings)
        gUserSettings = std::make_unique<TFormatSettings>(LocaleFormatSettings(""));
    return *gUserSettings;
}

void SetUserFormatSettings(const TFormatSettings& settings) {
    std::lock_guard lock(gSettingsMutex);
    // Replaced in place: references handed out earlier stay valid.
    if (gUserSettings)
        *gUserSettings = settings;
    else
        gUserSettings = std::make_unique<TFormatSettings>(settings);
}

// ---- formatting ----------------------------------------------------------------------

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view word) {
    // The position must not be beyond the end of the text, or the unsigned subtraction would wrap.
    // The word must be given in lower case, since only the text is lowered.
    if (text.size() - pos < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (Lower(text[pos + i]) != word[i])
            return false;
    return true;
}

// The half-of-day marker at pos ("am/pm", "a/p", "ampm"), its length, or 0.
size_t HalfDayMarker(std::string_view pattern, size_t pos) {
    if (StartsWithNoCase(pattern, pos, "am/pm"))
        return 5;
    if (StartsWithNoCase(pattern, pos, "ampm"))
        return 4;
    if (StartsWithNoCase(pattern, pos, "a/p"))
        return 3;
    return 0;
}

// Looks through the whole pattern before formatting begins, because the hour usually stands before
// the marker that makes it a twelve-hour one.
bool UsesHalfDays(std::string_view pattern) {
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // Quoted text is literal, so a marker inside it does not count. With the closing quote
        // absent, the rest of the pattern is literal and nothing more can be found.
        if (c == '"' || c == '\'') {
            const size_t close = pattern.find(c, i + 1);
            if (close == std::string_view::npos)
                return false;
            i = close;
        } else if (HalfDayMarker(pattern, i))
            return true;
    }
    return false;
}

std::string Digits(int64_t value, int count) {
    return ZeroPad(count, value);
}

// A marker in the case of the pattern: upper when its first letter is upper.
std::string MarkerCase(std::string_view written, std::string_view text) {
    const bool upper = !written.empty() && written[0] >= 'A' && written[0] <= 'Z';
    return upper ? UpperCaseAscii(text) : LowerCaseAscii(text);
}

} // namespace

std::string FormatDateTime(std::string_view pattern, TDateTime value,
                           const TFormatSettings& settings) {
    const TDateParts p = DecodeDateTime(value);
    const int dow = DayOfTheWeek(value) % 7; // Sunday 0
    const bool halfDays = UsesHalfDays(pattern);
    int hour = p.Hour;
    if (halfDays) {
        // Maps 0 to 12 and 13 to 1, as a twelve-hour clock shows them. The unreduced p.Hour is
        // kept for choosing between am and pm.
        hour %= 12;
        if (hour == 0)
            hour = 12;
    }
    std::string out;
    // Set after an hour field, so that a following "m" or "mm" means minutes. Separators and
    // literal text leave it set, while the other fields clear it: for 5 March at 14:07, "hh:mm
    // dd.mm" gives "14:07 05.03".
    bool afterHour = false;
    size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        const char lc = Lower(c);
        size_t run = 1;
        // A field is a run of the same letter in either case, and its length selects the form of
        // the output.
        while (i + run < pattern.size() && Lower(pattern[i + run]) == lc)
            ++run;
        if (c == '"' || c == '\'') {
            const size_t close = pattern.find(c, i + 1);
            // An unclosed quote takes the rest of the pattern as literal text, and the index then
            // lies past the end, which ends the loop.
            const size_t end = close == std::string_view::npos ? pattern.size() : close;
            out.append(pattern.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        if (const size_t marker = lc == 'a' ? HalfDayMarker(pattern, i) : 0) {
            const std::string_view written = pattern.substr(i, marker);
            const bool am = p.Hour < 12;
            // The four-letter marker writes the locale's own texts. The two with a slash write
            // fixed English letters in the case of the pattern.
            if (marker == 4)
                out += am ? settings.TimeAMString : settings.TimePMString;
            else if (marker == 5)
                out += MarkerCase(written, am ? "am" : "pm");
            else
                out += MarkerCase(written, am ? "a" : "p");
            afterHour = false;
            i += marker;
            continue;
        }
        switch (lc) {
        case 'd':
            if (run == 1)
                out += std::to_string(p.Day);
            else if (run == 2)
                out += Digits(p.Day, 2);
            else if (run == 3)
                out += settings.ShortDayNames[dow];
            else
                out += settings.LongDayNames[dow];
            afterHour = false;
            break;
        case 'm':
            // Three or more letters mean the month's name even directly after an hour.
            if (afterHour && run <= 2)
                out += run == 1 ? std::to_string(p.Minute) : Digits(p.Minute, 2);
            else if (run == 1)
                out += std::to_string(p.Month);
            else if (run == 2)
                out += Digits(p.Month, 2);
            else if (run == 3)
                out += settings.ShortMonthNames[p.Month - 1];
            else
                out += settings.LongMonthNames[p.Month - 1];
            afterHour = false;
            break;
        case 'y':
            out += run <= 2 ? Digits(p.Year % 100, 2) : Digits(p.Year, 4);
            afterHour = false;
            break;
        case 'h':
            out += run == 1 ? std::to_string(hour) : Digits(hour, 2);
            afterHour = true;
            break;
        case 'n':
            out += run == 1 ? std::to_string(p.Minute) : Digits(p.Minute, 2);
            afterHour = false;
            break;
        case 's':
            out += run == 1 ? std::to_string(p.Second) : Digits(p.Second, 2);
            afterHour = false;
            break;
        case 'z':
            // One or two letters write the number without padding: 7 ms gives "7" with "z" and
            // "007" with "zzz".
            out += run < 3 ? std::to_string(p.MilliSecond) : Digits(p.MilliSecond, 3);
            afterHour = false;
            break;
        case '/':
            out.append(run, settings.DateSeparator);
            break;
        case ':':
            out.append(run, settings.TimeSeparator);
            break;
        default:
            // Copied from the pattern rather than from the lowered letter, so case is kept and the
            // bytes of UTF-8 characters pass through unchanged.
            out.append(pattern.substr(i, run));
            break;
        }
        i += run;
    }
    return out;
}

std::string FormatDateTime(std::string_view pattern, TDateTime value) {
    return FormatDateTime(pattern, value, UserFormatSettings());
}

std::string DateTimeText(TDateTime value) {
    const TFormatSettings& settings = UserFormatSettings();
    std::string pattern;
    // The slashes and colons in these patterns are placeholders that FormatDateTime replaces with
    // the user's separators, so only the order of the fields is chosen here.
    switch (settings.DateOrder) {
    case doMDY:
        pattern = "mm/dd/yyyy";
        break;
    case doDMY:
        pattern = "dd/mm/yyyy";
        break;
    default:
        pattern = "yyyy/mm/dd";
        break;
    }
    pattern += settings.Hours24 ? " hh:nn:ss" : " h:nn:ss ampm";
    return FormatDateTime(pattern, value, settings);
}

// ---- reading -------------------------------------------------------------------------

namespace {

bool AllDigits(std::string_view text) {
    // At most nine digits, so that std::atoi cannot overflow an int. Empty fields fail too, which
    // rejects doubled separators as in "5..3".
    if (text.empty() || text.size() > 9)
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::vector<std::string> SplitAny(std::string_view text, std::string_view separators) {
    // Starts with one part, so an empty text gives one empty part, and each separator adds
    // another: "5.3." gives "5", "3" and "".
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (separators.find(c) != std::string_view::npos)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

bool ReadDate(std::string_view word, const TFormatSettings& settings, TDateTime& date) {
    const std::string separators = std::string("-/.") + settings.DateSeparator;
    std::vector<std::string> fields = SplitAny(word, separators);
    // Only a date with at least two fields may end in a separator. "5." keeps its empty second
    // field and is rejected below.
    if (fields.size() > 2 && fields.back().empty())
        fields.pop_back(); // "5.3." ends with its separator
    if (fields.size() < 2 || fields.size() > 3)
        return false;
    for (const auto& f : fields)
        if (!AllDigits(f))
            return false;
    int y = 0, m = 0, d = 0;
    bool yearGiven = fields.size() == 3;
    TDateOrder order = settings.DateOrder;
    // A leading four-digit year is read as such whatever the locale's order, since the
    // suite's own texts write "yyyy-mm-dd".
    if (yearGiven && fields[0].size() > 2)
        order = doYMD;
    const int a = std::atoi(fields[0].c_str());
    const int b = std::atoi(fields[1].c_str());
    const int c = yearGiven ? std::atoi(fields[2].c_str()) : 0;
    switch (order) {
    case doMDY:
        m = a, d = b, y = c;
        break;
    case doDMY:
        d = a, m = b, y = c;
        break;
    case doYMD:
        if (yearGiven)
            y = a, m = b, d = c;
        else
            m = a, d = b;
        break;
    }
    // Taken through Now, so a clock set with SetClock also decides the year that is filled in.
    const int current = DecodeDateTime(Now()).Year;
    if (!yearGiven)
        y = current;
    else {
        const std::string& yearText = order == doYMD ? fields[0] : fields[2];
        if (yearText.size() <= 2) {
            // Two digits: the year within 50 years before the present and 49 after.
            const int window = current - 50;
            // With 2024 as the present the window starts at 1974: 74 becomes 1974, while 73 first
            // becomes 1973, lies before the window and moves to 2073.
            y += window / 100 * 100;
            if (y < window)
                y += 100;
        }
    }
    // The fields have only been checked for digits so far. This call rejects impossible dates such
    // as 31 April.
    return TryEncodeDate(y, m, d, date);
}

bool ReadTime(std::string_view word, int halfDay, const TFormatSettings& settings,
              TDateTime& time) {
    const std::string separators = std::string(":") + settings.TimeSeparator;
    std::vector<std::string> fields = SplitAny(word, separators);
    if (fields.size() < 2 || fields.size() > 3)
        return false;
    int ms = 0;
    if (fields.size() == 3) {
        // Only the seconds may carry a fraction. It is cut off before the digit check below, which
        // would otherwise reject the field.
        const size_t point = fields[2].find_first_of(".,");
        if (point != std::string::npos) {
            std::string frac = fields[2].substr(point + 1);
            fields[2].resize(point);
            if (!AllDigits(frac) || frac.size() > 3)
                return false;
            // Padded on the right because the digits are decimal places: "5" means 500 ms and "05"
            // means 50 ms.
            frac.append(3 - frac.size(), '0');
            ms = std::atoi(frac.c_str());
        }
    }
    for (const auto& f : fields)
        if (!AllDigits(f) || f.size() > 2)
            return false;
    int h = std::atoi(fields[0].c_str());
    const int n = std::atoi(fields[1].c_str());
    const int s = fields.size() == 3 ? std::atoi(fields[2].c_str()) : 0;
    if (halfDay != 0) {
        if (h > 12)
            return false;
        // Twelve counts as zero before the afternoon's 12 hours are added, so 12 AM gives 0, 12 PM
        // gives 12 and 1 PM gives 13.
        if (h == 12)
            h = 0;
        if (halfDay > 0)
            h += 12;
    }
    // These limits keep EncodeTime from throwing, so bad input is reported by the return value.
    if (h > 23 || n > 59 || s > 59)
        return false;
    time = EncodeTime(h, n, s, ms);
    return true;
}

// -1 for AM, 1 for PM, 0 for neither.
int HalfDayWord(std::string_view word, const TFormatSettings& settings) {
    // The English markers are accepted in every locale, beside the locale's own.
    if (SameTextUtf8(word, "am") || SameTextUtf8(word, settings.TimeAMString))
        return -1;
    if (SameTextUtf8(word, "pm") || SameTextUtf8(word, settings.TimePMString))
        return 1;
    return 0;
}

} // namespace

bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
    std::vector<std::string> words;
    // Runs of blanks give empty parts, which are dropped here. What remains is a date, a time with
    // an optional marker, or both in that order.
    for (const auto& w : SplitAny(Trim(text), " \t"))
        if (!w.empty())
            words.push_back(w);
    if (words.empty())
        return false;
    size_t next = 0;
    TDateTime date = 0;
    // The first word counts as a date when it contains neither a colon nor the locale's time
    // separator. Without a date, day 0 is used and the result is the time's fraction alone.
    const bool hasDate =
        words[0].find_first_of(std::string(":") + settings.TimeSeparator) == std::string::npos;
    if (hasDate) {
        if (!ReadDate(words[0], settings, date))
            return false;
        next = 1;
    }
    TDateTime time = 0;
    if (next < words.size()) {
        std::string timeWord = words[next++];
        int halfDay = 0;
        if (next < words.size()) {
            halfDay = HalfDayWord(words[next++], settings);
            if (halfDay == 0)
                return false;
        } else {
            // "2:30pm": the marker may follow the time without a blank.
            for (const auto& marker : {std::string("am"), std::string("pm"), settings.TimeAMString,
                                       settings.TimePMString}) {
                // A word that is nothing but the marker has no time in front of it and is left for
                // ReadTime to reject.
                if (marker.empty() || timeWord.size() <= marker.size())
                    continue;
                const std::string tail = timeWord.substr(timeWord.size() - marker.size());
                if (HalfDayWord(tail, settings) != 0 && SameTextUtf8(tail, marker)) {
                    halfDay = HalfDayWord(tail, settings);
                    timeWord.resize(timeWord.size() - marker.size());
                    break;
                }
            }
        }
        // Every word must have been used, so trailing text makes the whole reading fail. The
        // caller's value is assigned only after all checks and is unchanged on failure.
        if (next != words.size() || !ReadTime(timeWord, halfDay, settings, time))
            return false;
    }
    // Joined by sign, so a time on a date before 1899-12-30 is stored the way SplitDateTime reads
    // it.
    value = JoinDateTime(static_cast<int64_t>(date), time);
    return true;
}

} // namespace sl
