#pragma once
// Calendar arithmetic on TDateTime (days since 1899-12-30, the time of day as the
// fraction), the present moment through a replaceable clock, ISO 8601 weeks, and the
// formatting and reading of dates and times with the names and orders of a locale.
//
// Locales are objects here: the formatter takes a TFormatSettings made from a named
// locale, and nothing ever switches the process's global locale, so threads and other
// libraries keep reading numbers and names the way they expect.

#include "foundation/ExtSysUtils.h"
#include "platform/CivilDate.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace sl {

// ---- calendar ------------------------------------------------------------------------

struct TDateParts {
    int Year = 1899;
    int Month = 12;
    int Day = 30;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int MilliSecond = 0;
};

// False for a date outside the years 1 to 9999 or a day the month does not have.
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
// Throws EConvertError for an invalid date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int milliSecond);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int milliSecond = 0);
// The calendar values, to the millisecond (rounded).
TDateParts DecodeDateTime(TDateTime value);

// Monday = 1 to Sunday = 7.
int DayOfTheWeek(TDateTime value);
// 1 for January 1st.
int DayOfTheYear(TDateTime value);
// The ISO 8601 week (1 to 53) and the year that week belongs to, which differs from the
// calendar year for days around the turn of the year (2024-12-30 is week 1 of 2025).
int WeekOfTheYear(TDateTime value, int& weekYear);
int WeekOfTheYear(TDateTime value);
// The week of the month, weeks beginning on Monday: a week belongs to the month that holds
// its Thursday, so the first days of a month may still count as the last week (4 or 5) of
// the month before, and the last days as the first week of the month after.
int WeekOfTheMonth(TDateTime value);

// ---- the clock -----------------------------------------------------------------------

// The present moment in local time, read from the clock set below (the system's by
// default).
TDateTime Now();
using TClock = std::function<TDateTime()>;
// Replaces the clock for the whole process (tests); an empty function restores the
// system's.
void SetClock(TClock clock);

// ---- locale settings -----------------------------------------------------------------

// The date order of a locale's short date: month first, day first, or year first.
enum TDateOrder { doMDY = 0, doDMY = 1, doYMD = 2 };

struct TFormatSettings {
    std::string LocaleName; // empty or "C" when no user locale was found
    // Sunday first, as the C library and the class library's tables count.
    std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
    std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<std::string, 12> LongMonthNames{"January",   "February", "March",    "April",
                                               "May",       "June",     "July",     "August",
                                               "September", "October",  "November", "December"};
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    char DateSeparator = '-';
    char TimeSeparator = ':';
    TDateOrder DateOrder = doYMD;
    bool Hours24 = true;
};

// The settings of a named locale ("de_DE.UTF-8"); an empty name takes the user's locale
// from LC_ALL, LC_TIME or LANG. A locale that is not installed, "C" and "POSIX" give the
// defaults above (English names, year first, 24 hours).
TFormatSettings LocaleFormatSettings(std::string_view localeName);

// The process-wide settings of the user's locale, read on first use; programs and tests
// may replace them.
const TFormatSettings& UserFormatSettings();
void SetUserFormatSettings(const TFormatSettings& settings);

// ---- formatting and reading ----------------------------------------------------------

// Formats with the class library's date-time patterns; letters are read ignoring case:
//   d dd ddd dddd   day; short and long day name
//   m mm mmm mmmm   month; short and long month name (m and mm right after an hour mean
//                   minutes)
//   yy yyyy         year with 2 or 4 digits
//   h hh n nn s ss  hour, minute, second (1 or 2 digits); z zzz milliseconds
//   am/pm a/p ampm  the half of the day; any of them makes the hours count 1 to 12
//   / :             the locale's date and time separators
//   "..." '...'     literal text
// Every other character stands for itself.
std::string FormatDateTime(std::string_view pattern, TDateTime value,
                           const TFormatSettings& settings);
std::string FormatDateTime(std::string_view pattern, TDateTime value);
// The date in the locale's order with four-digit year and the time with seconds, as the
// programs' logs write them ("dd/mm/yyyy hh:nn:ss", 12-hour clocks with am/pm).
std::string DateTimeText(TDateTime value);

// Reads a date, a time, or a date followed by a time: the date's numbers in the locale's
// order, separated by its date separator, "-", "/" or "."; a missing year is the current
// one and a two-digit year falls in the 50 years on either side of the present; the time
// as hours and minutes with optional seconds and milliseconds, then an optional AM or PM.
// A text with only a time gives that time on day 0. False for anything else.
bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings);

} // namespace sl
