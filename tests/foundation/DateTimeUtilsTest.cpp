// The calendar against python's, the formatter's patterns with the names of a real locale
// and of a 12-hour one, and reading dates and times back.

#include "foundation/DateTimeUtils.h"
#include "foundation/Exceptions.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <sstream>

using namespace sl;

namespace {

// A fixed clock for one test.
struct ClockGuard {
    explicit ClockGuard(TDateTime now) {
        SetClock([now] { return now; });
    }
    ~ClockGuard() { SetClock(nullptr); }
};

TFormatSettings TwelveHourSettings() {
    TFormatSettings s;
    s.DateOrder = doMDY;
    s.DateSeparator = '/';
    s.Hours24 = false;
    return s;
}

} // namespace

TEST(DateTimeCalendar, AgreesWithPythonOverTenYears) {
    // Every day from 2019 to 2030: ordinal, weekday, ISO week and week-based year.
    const auto run = sltest::Run({"python3", "-c",
                                  "import datetime\n"
                                  "d=datetime.date(2019,1,1)\n"
                                  "while d.year<2031:\n"
                                  "  c=d.isocalendar()\n"
                                  "  print((d-datetime.date(1899,12,30)).days, d.year, d.month, "
                                  "d.day, d.timetuple().tm_yday,"
                                  " c[2], c[1], c[0])\n"
                                  "  d+=datetime.timedelta(days=1)\n"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    std::istringstream lines(run.Output);
    int serial, y, m, d, doy, dow, week, weekYear, count = 0;
    while (lines >> serial >> y >> m >> d >> doy >> dow >> week >> weekYear) {
        const TDateTime date = EncodeDate(y, m, d);
        ASSERT_EQ(date, serial) << y << "-" << m << "-" << d;
        const TDateParts parts = DecodeDateTime(date + 0.75);
        ASSERT_EQ(parts.Year * 10000 + parts.Month * 100 + parts.Day, y * 10000 + m * 100 + d);
        ASSERT_EQ(parts.Hour, 18);
        ASSERT_EQ(DayOfTheYear(date), doy);
        ASSERT_EQ(DayOfTheWeek(date + 0.999), dow);
        int isoYear = 0;
        ASSERT_EQ(WeekOfTheYear(date, isoYear), week) << serial;
        ASSERT_EQ(isoYear, weekYear) << serial;
        ++count;
    }
    EXPECT_EQ(count, 4383);
}

TEST(DateTimeCalendar, EncodeDecodeEdges) {
    // Before 1899-12-30 the fraction still counts forward from midnight.
    const TDateParts before = DecodeDateTime(-1.25);
    EXPECT_EQ(before.Year * 10000 + before.Month * 100 + before.Day, 18991229);
    EXPECT_EQ(before.Hour, 6);
    EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0), -1.25);
    // Rounding to the millisecond carries into the next day.
    const TDateParts carry = DecodeDateTime(EncodeDate(2024, 2, 28) + 0.9999999999);
    EXPECT_EQ(carry.Day, 29);
    EXPECT_EQ(carry.Hour, 0);
    const TDateParts ms = DecodeDateTime(EncodeDateTime(2025, 3, 5, 23, 59, 58, 999));
    EXPECT_EQ(ms.Second, 58);
    EXPECT_EQ(ms.MilliSecond, 999);

    TDateTime unused = 0;
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29, unused));
    EXPECT_TRUE(TryEncodeDate(2024, 2, 29, unused));
    EXPECT_FALSE(TryEncodeDate(2024, 13, 1, unused));
    EXPECT_FALSE(TryEncodeDate(0, 1, 1, unused));
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    EXPECT_THROW(EncodeDate(2025, 4, 31), EConvertError);
}

TEST(DateTimeCalendar, WeekOfTheMonthFollowsTheThursday) {
    struct {
        int y, m, d, week;
    } cases[] = {
        {2025, 3, 1, 4},   // Saturday: its week's Thursday is 27 February
        {2025, 3, 2, 4},   // Sunday, same week
        {2025, 3, 3, 1},   // Monday: first week of March
        {2025, 3, 31, 1},  // Monday of a week whose Thursday is 3 April: first week of April
        {2025, 1, 1, 1},   // Wednesday: the week holds 2 January, a Thursday
        {2026, 1, 1, 1},   // Thursday
        {2027, 1, 1, 5},   // Friday: last week of December 2026
        {2026, 12, 31, 5}, // Thursday: the week stays December's
        {2024, 12, 29, 4}, // Sunday, the last day of December's fourth week
        {2024, 12, 30, 1}, // Monday of the week of 2 January 2025: first week of January
        {2024, 12, 31, 1}, // Tuesday, same week
    };
    for (const auto& c : cases)
        EXPECT_EQ(WeekOfTheMonth(EncodeDate(c.y, c.m, c.d)), c.week)
            << c.y << "-" << c.m << "-" << c.d;
}

TEST(DateTimeFormat, PatternsWithEnglishAndGermanNames) {
    const TDateTime t = EncodeDateTime(2025, 3, 5, 14, 7, 9, 42);
    const TFormatSettings en;
    const TFormatSettings de = LocaleFormatSettings("de_DE.UTF-8");
    ASSERT_EQ(de.LongMonthNames[2], "März") << "the de_DE.UTF-8 locale is needed (tools/setup)";
    struct {
        const char* pattern;
        const TFormatSettings& settings;
        const char* text;
    } cases[] = {
        {"yyyy-mm-dd", en, "2025-03-05"},
        {"hhnnss", en, "140709"},
        {"hh:nn:ss", en, "14:07:09"},
        {"hh:mm", en, "14:07"}, // m right after an hour is the minute
        {"d.m.yy", en, "5.3.25"},
        {"dd.MM.yyyy", de, "05.03.2025"},
        {"ddd dddd", en, "Wed Wednesday"},
        {"dddd, d. mmmm yyyy", de, "Mittwoch, 5. März 2025"},
        {"mmm", en, "Mar"},
        {"hh:nn:ss.zzz", en, "14:07:09.042"},
        {"yyyy/mm/dd", de, "2025.03.05"}, // "/" is the locale's separator
        {"'d' \"m\" d", en, "d m 5"},
        {"hh:nn am/pm", en, "02:07 pm"},
        {"h:nn AM/PM", en, "2:07 PM"},
        {"h a/p", en, "2 p"},
        {"h ampm", en, "2 PM"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTime(c.pattern, t, c.settings), c.text) << c.pattern;
    // Midnight and noon in 12-hour form.
    EXPECT_EQ(FormatDateTime("hh am/pm", EncodeDate(2025, 3, 5), en), "12 am");
    EXPECT_EQ(FormatDateTime("hh am/pm", EncodeDate(2025, 3, 5) + 0.5, en), "12 pm");
}

TEST(DateTimeFormat, LocaleSettingsWithoutTouchingTheGlobalLocale) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const TFormatSettings de = LocaleFormatSettings("de_DE.UTF-8");
    EXPECT_EQ(de.DateOrder, doDMY);
    EXPECT_EQ(de.DateSeparator, '.');
    EXPECT_TRUE(de.Hours24);
    EXPECT_EQ(de.ShortDayNames[0], "So");
    EXPECT_EQ(de.LongDayNames[1], "Montag");
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
    // Named without its code set, the locale is read in its UTF-8 form.
    for (const char* name : {"de_DE", "de_DE.utf8", "de_DE@euro"}) {
        const TFormatSettings s = LocaleFormatSettings(name);
        EXPECT_EQ(s.LongMonthNames[2], "März") << name;
        EXPECT_EQ(s.DateOrder, doDMY) << name;
    }

    // Unknown or plain C locales give the defaults: year first, 24 hours.
    for (const char* name : {"C", "POSIX", "xx_YY.UTF-8", "C.UTF-8"}) {
        const TFormatSettings s = LocaleFormatSettings(name);
        EXPECT_EQ(s.DateOrder, doYMD) << name;
        EXPECT_TRUE(s.Hours24) << name;
        EXPECT_EQ(s.LongMonthNames[0], "January") << name;
    }
}

TEST(DateTimeRead, DatesAndTimesInTheLocalesOrders) {
    ClockGuard clock(EncodeDate(2025, 6, 1));
    const TFormatSettings iso;
    const TFormatSettings de = LocaleFormatSettings("de_DE.UTF-8");
    const TFormatSettings us = TwelveHourSettings();
    struct {
        const char* text;
        const TFormatSettings& settings;
        bool ok;
        TDateTime value;
    } cases[] = {
        {"2025-03-05", iso, true, EncodeDate(2025, 3, 5)},
        {"2025-03-05 14:07:09", iso, true, EncodeDateTime(2025, 3, 5, 14, 7, 9)},
        {"05.03.2025 14:07", de, true, EncodeDateTime(2025, 3, 5, 14, 7, 0)},
        {"5.3.", de, true, EncodeDate(2025, 3, 5)},
        {"2025-03-05", de, true, EncodeDate(2025, 3, 5)}, // leading four-digit year
        {"3/5/25 2:07 PM", us, true, EncodeDateTime(2025, 3, 5, 14, 7, 0)},
        {"3/5/80 12:00am", us, true, EncodeDate(1980, 3, 5)},
        {"12:30:15.5", iso, true, EncodeTime(12, 30, 15, 500)},
        {"31.02.2025", de, false, 0},
        {"yesterday", iso, false, 0},
        {"", iso, false, 0},
        {"2025-03-05 25:00", iso, false, 0},
        {"2025-03-05 10:00 x", iso, false, 0},
    };
    for (const auto& c : cases) {
        TDateTime value = -1;
        EXPECT_EQ(TryStrToDateTime(c.text, value, c.settings), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        }
    }
}

TEST(DateTimeClock, InjectedClockAndTheSystemOne) {
    {
        ClockGuard clock(EncodeDateTime(2024, 12, 30, 8, 0, 0));
        EXPECT_EQ(Now(), EncodeDateTime(2024, 12, 30, 8, 0, 0));
    }
    // The system clock agrees with the date tool to the day (allowing for midnight).
    const auto run = sltest::Run({"date", "+%Y %m %d"});
    std::istringstream in(run.Output);
    int y, m, d;
    ASSERT_TRUE(in >> y >> m >> d);
    const double diff = Now() - EncodeDate(y, m, d);
    EXPECT_TRUE(diff >= 0 && diff < 2) << diff;
}
