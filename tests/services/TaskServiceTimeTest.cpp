// The texts of task documents and the schedule's starts, in local time with its
// daylight-saving changes.
#include "TaskServiceTestTz.h"
#include "platform/TaskService.h"
#include "services/WinTask.h"

#include "foundation/DateTimeUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace sl;

namespace {

class TaskTimeTest : public BerlinTime {};

// The offset is part of the text, so a comparison checks the clock change as well as the time of
// day.
std::string Local(time_t t) {
    return FormatTaskTime(InstantToLocal(t), true);
}

// The zone flag is dropped and the fields are taken as local time, so callers pass texts without a
// zone. An unreadable text fails the test but does not stop it.
time_t At(const char* text) {
    TTaskTime t;
    bool zoned = false;
    EXPECT_TRUE(ParseTaskTime(text, t, zoned)) << text;
    return LocalToInstant(t);
}

// Each start found becomes the next "after", which works because the search looks strictly later
// than the time given. A result shorter than count means that the schedule has ended.
std::vector<std::string> Starts(const TTaskSchedule& s, const char* after, int count) {
    std::vector<std::string> out;
    time_t t = At(after);
    for (int i = 0; i < count; ++i) {
        const auto next = NextTaskOccurrence(s, t);
        if (!next)
            break;
        out.push_back(Local(*next));
        t = *next;
    }
    return out;
}

TTaskTime T(int y, int mo, int d, int h, int mi) {
    return {y, mo, d, h, mi, 0};
}

} // namespace

TEST_F(TaskTimeTest, DateTimeTextsReadAsLocalTime) {
    struct Case {
        const char* text;
        TDateTime expected;
        bool zoned;
    };
    // 07:30 at -04:00 is 11:30 UTC, hence 13:30 in Berlin's summer. 23:30 UTC in January is 00:30
    // of the next day, with the fraction of a second dropped. Texts that cannot be read give 0 and
    // count as not zoned.
    const Case cases[] = {
        {"2024-05-01T07:30:00", EncodeDateTime(2024, 5, 1, 7, 30, 0), false},
        // Summer time in Berlin is UTC+2: the same instant reads the same local time.
        {"2024-05-01T07:30:00+02:00", EncodeDateTime(2024, 5, 1, 7, 30, 0), true},
        {"2024-05-01T05:30:00Z", EncodeDateTime(2024, 5, 1, 7, 30, 0), true},
        // A zone other than ours is converted, not dropped.
        {"2024-05-01T07:30:00-04:00", EncodeDateTime(2024, 5, 1, 13, 30, 0), true},
        {"2024-01-15T23:30:00.123Z", EncodeDateTime(2024, 1, 16, 0, 30, 0), true},
        {"", 0, false},
        {"2024-02-30T07:30:00", 0, false},
        {"yesterday", 0, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected flag, so the check fails if the call leaves it
        // untouched, even for an unreadable text.
        bool zoned = !c.zoned;
        EXPECT_DOUBLE_EQ(TaskStringToDateTime(c.text, &zoned), c.expected) << c.text;
        EXPECT_EQ(zoned, c.zoned) << c.text;
    }
}

TEST_F(TaskTimeTest, DateTimeWritesUseTheOffsetOfThatInstant) {
    const TDateTime winter = EncodeDateTime(2024, 1, 10, 8, 0, 0);
    const TDateTime summer = EncodeDateTime(2024, 7, 10, 8, 0, 0);
    EXPECT_EQ(TaskDateTimeToString(winter, false), "2024-01-10T08:00:00");
    EXPECT_EQ(TaskDateTimeToString(winter, true), "2024-01-10T08:00:00+01:00");
    EXPECT_EQ(TaskDateTimeToString(summer, true), "2024-07-10T08:00:00+02:00");
    // A value without a whole day counts as no date and gives an empty text.
    EXPECT_EQ(TaskDateTimeToString(0.5, false), "");
    EXPECT_EQ(TaskDateTimeToString(0.5, true), "");
    // Written and read back, a zoned text gives the same local time.
    EXPECT_DOUBLE_EQ(TaskStringToDateTime(TaskDateTimeToString(summer, true)), summer);
}

TEST_F(TaskTimeTest, DurationsKeepEveryPart) {
    // Each pair is checked in both directions. 90000 is 86400 + 3600, so one day and one hour; 31
    // days stay days and do not become a month. Zero is written as an empty text.
    const std::pair<int64_t, const char*> writes[] = {
        {3661, "PT1H1M1S"},  {7200, "PT2H"}, {86400, "P1D"}, {90000, "P1DT1H"},
        {129600, "P1DT12H"}, {0, ""},        {59, "PT59S"},  {31 * 86400 + 1, "P31DT1S"}};
    for (auto [seconds, text] : writes) {
        EXPECT_EQ(SecondsToTaskDuration(seconds), text) << seconds;
        EXPECT_EQ(TaskDurationToSeconds(text), seconds) << text;
    }
    // These are only read. A week is 7 * 86400 = 604800 seconds, and a text without the leading P
    // gives 0 instead of a partial value.
    const std::pair<const char*, int64_t> reads[] = {
        {"PT90M", 5400}, {"P1DT12H", 129600}, {"P1W", 604800}, {"PT0S", 0},
        {"", 0},         {"T1H", 0},          {"1D", 0}};
    for (auto [text, seconds] : reads)
        EXPECT_EQ(TaskDurationToSeconds(text), seconds) << text;
    // Large values keep more than 16 bits.
    EXPECT_EQ(TaskDurationToSeconds("PT100000S"), 100000);
}

// The reader takes its number off the front of the text: it skips what is not a digit, reads the
// digits and leaves the rest. The minus is therefore skipped as a separator and the second number
// is 12. An empty text gives 0.
TEST_F(TaskTimeTest, NumberReaderKeeps32Bits) {
    std::string text = "x70000-12";
    EXPECT_EQ(ReadTaskNumber(text), 70000u);
    EXPECT_EQ(text, "-12");
    EXPECT_EQ(ReadTaskNumber(text), 12u);
    EXPECT_EQ(text, "");
    EXPECT_EQ(ReadTaskNumber(text), 0u);
}

TEST_F(TaskTimeTest, NextStartsOfTheEditedTriggerKinds) {
    struct Case {
        const char* what;
        TTaskSchedule schedule;
        const char* after;
        std::vector<std::string> starts;
        bool ends = false; // nothing follows the starts listed
    };
    TTaskSchedule daily2;
    daily2.Kind = TTaskScheduleKind::Daily;
    daily2.Start = T(2024, 5, 1, 7, 30);
    daily2.DaysInterval = 2;

    // Bit 0 of the weekdays is Sunday. The weeks count from the week of the start, so Friday 3 May
    // still belongs to the first one; the week of 6 May is left out, and Monday 13 May comes next.
    TTaskSchedule weekly2;
    weekly2.Kind = TTaskScheduleKind::Weekly;
    weekly2.Start = T(2024, 5, 1, 9, 0); // a Wednesday
    weekly2.WeeksInterval = 2;
    weekly2.DaysOfWeek = 2 | 32; // Monday and Friday

    // April has no 31st, so only the last-day bit matches, and the year has one start, on the
    // 30th. Bit 0 of the months is January.
    TTaskSchedule april;
    april.Kind = TTaskScheduleKind::Monthly;
    april.Start = T(2024, 1, 1, 12, 0);
    april.DaysOfMonth = (1u << 30) | 0x80000000u; // the 31st and the last day
    april.MonthsOfYear = 1u << 3;                 // April

    // 0x10 is the bit for the last week of the month, whether that is the fourth or the fifth: 23
    // February 2024 is the fourth Friday.
    TTaskSchedule lastFriday;
    lastFriday.Kind = TTaskScheduleKind::MonthlyDow;
    lastFriday.Start = T(2024, 1, 1, 18, 0);
    lastFriday.WeeksOfMonth = 0x10;
    lastFriday.DaysOfWeek = 32;
    lastFriday.MonthsOfYear = 1u << 1; // February

    // Starts run from 08:00 to 15:00. 16:00 is exactly eight hours after the first and no longer
    // belongs to the day.
    TTaskSchedule hourly;
    hourly.Kind = TTaskScheduleKind::Daily;
    hourly.Start = T(2024, 5, 1, 8, 0);
    hourly.RepeatInterval = 3600;
    hourly.RepeatDuration = 8 * 3600;

    TTaskSchedule night;
    night.Kind = TTaskScheduleKind::Daily;
    night.Start = T(2024, 3, 1, 2, 30);

    TTaskSchedule once;
    once.Kind = TTaskScheduleKind::Once;
    once.Start = T(2024, 5, 1, 7, 30);

    // The end is inclusive: the start at 07:30 on 5 May falls exactly on it and still runs, while
    // the one on 7 May does not.
    TTaskSchedule ending = daily2;
    ending.End = T(2024, 5, 5, 7, 30);

    const Case cases[] = {
        {"every 2 days",
         daily2,
         "2024-05-01T07:30:00",
         {"2024-05-03T07:30:00+02:00", "2024-05-05T07:30:00+02:00", "2024-05-07T07:30:00+02:00"}},
        {"every 2 weeks on Monday and Friday",
         weekly2,
         "2024-04-30T00:00:00",
         {"2024-05-03T09:00:00+02:00", "2024-05-13T09:00:00+02:00", "2024-05-17T09:00:00+02:00",
          "2024-05-27T09:00:00+02:00"}},
        {"the 31st and the last day in April",
         april,
         "2024-01-01T00:00:00",
         {"2024-04-30T12:00:00+02:00", "2025-04-30T12:00:00+02:00"}},
        {"the last Friday of February",
         lastFriday,
         "2024-01-01T00:00:00",
         {"2024-02-23T18:00:00+01:00", "2025-02-28T18:00:00+01:00", "2026-02-27T18:00:00+01:00"}},
        {"every 60 minutes for 8 hours",
         hourly,
         "2024-05-01T14:30:00",
         {"2024-05-01T15:00:00+02:00", "2024-05-02T08:00:00+02:00"}},
        // The clocks go from 02:00 to 03:00 on 31 March: the start falls after the change,
        // and on 27 October 02:30 happens twice but the task runs once.
        {"02:30 across the spring change",
         night,
         "2024-03-30T12:00:00",
         {"2024-03-31T03:30:00+02:00", "2024-04-01T02:30:00+02:00"}},
        {"02:30 across the autumn change",
         night,
         "2024-10-26T12:00:00",
         {"2024-10-27T02:30:00+02:00", "2024-10-28T02:30:00+01:00"}},
        {"one time", once, "2024-04-01T00:00:00", {"2024-05-01T07:30:00+02:00"}, true},
        {"expiry",
         ending,
         "2024-05-01T08:00:00",
         {"2024-05-03T07:30:00+02:00", "2024-05-05T07:30:00+02:00"},
         true},
    };
    // A schedule that ends is asked for one start more than listed, so a surplus start makes the
    // lists differ.
    for (const auto& c : cases)
        EXPECT_EQ(Starts(c.schedule, c.after, static_cast<int>(c.starts.size()) + (c.ends ? 1 : 0)),
                  c.starts)
            << c.what;

    // The hourly repetition runs eight times a day, not a ninth at the end.
    const auto day =
        TaskOccurrencesBetween(hourly, At("2024-05-01T00:00:00"), At("2024-05-01T23:59:59"));
    // Stops the test on a wrong count, because back() on an empty list would be undefined.
    ASSERT_EQ(day.size(), 8u);
    EXPECT_EQ(Local(day.back()), "2024-05-01T15:00:00+02:00");
}

TEST_F(TaskTimeTest, DisplayDatesStartIn2000) {
    // TaskDateToString takes no format argument, so the settings are fixed to the "C" locale for
    // the expected text and set again at the end of the test.
    SetUserFormatSettings(LocaleFormatSettings("C"));
    // The last second of 1999 still gives an empty text.
    EXPECT_EQ(TaskDateToString(EncodeDateTime(1999, 12, 31, 23, 59, 59)), "");
    EXPECT_EQ(TaskDateToString(0), "");
    EXPECT_EQ(TaskDateToString(EncodeDateTime(2024, 5, 1, 7, 30, 5)), "2024-05-01 07:30:05");
    SetUserFormatSettings(LocaleFormatSettings(""));
}

// Six starts four hours apart fill the 24 hours. The seventh would fall at 22:00 on 2 May, which
// is the next day's own start, and it must appear only once.
TEST_F(TaskTimeTest, RepetitionWithoutDurationLastsUntilTheNextStart) {
    TTaskSchedule s;
    s.Kind = TTaskScheduleKind::Daily;
    s.Start = T(2024, 5, 1, 22, 0);
    s.DaysInterval = 1;
    s.RepeatInterval = 4 * 3600;
    const auto starts =
        TaskOccurrencesBetween(s, At("2024-05-01T21:00:00"), At("2024-05-02T23:00:00"));
    std::vector<std::string> texts;
    for (time_t t : starts)
        texts.push_back(Local(t));
    EXPECT_EQ(texts,
              (std::vector<std::string>{"2024-05-01T22:00:00+02:00", "2024-05-02T02:00:00+02:00",
                                        "2024-05-02T06:00:00+02:00", "2024-05-02T10:00:00+02:00",
                                        "2024-05-02T14:00:00+02:00", "2024-05-02T18:00:00+02:00",
                                        "2024-05-02T22:00:00+02:00"}));
}

TEST_F(TaskTimeTest, AStartWithAZoneKeepsItsInstantWhenTheClocksChange) {
    // Daily at 10:00 in a zone one hour east of UTC (Berlin's winter time), at 10:00 in
    // UTC, and at 10:00 of the local clock. On 31 March 2024 Berlin's clocks go forward,
    // on 27 October back.
    struct Case {
        const char* start;
        const char* after;
        std::vector<std::string> runs;
    };
    // 10:00 at +01:00 is 09:00 UTC all year, which Berlin's clock shows as 10:00 in winter and
    // 11:00 in summer. The expected runs shift by an hour for zoned starts, and stay put for the
    // start without a zone.
    const Case cases[] = {
        {"2024-01-01T10:00:00+01:00",
         "2024-03-29T12:00:00",
         {"2024-03-30T10:00:00+01:00", "2024-03-31T11:00:00+02:00", "2024-04-01T11:00:00+02:00"}},
        {"2024-01-01T10:00:00+01:00",
         "2024-10-25T12:00:00",
         {"2024-10-26T11:00:00+02:00", "2024-10-27T10:00:00+01:00", "2024-10-28T10:00:00+01:00"}},
        {"2024-01-01T09:00:00Z",
         "2024-03-30T12:00:00",
         {"2024-03-31T11:00:00+02:00", "2024-04-01T11:00:00+02:00"}},
        // Written in summer time: 10:00 in summer, 09:00 in winter.
        {"2024-06-01T10:00:00+02:00",
         "2024-10-26T12:00:00",
         {"2024-10-27T09:00:00+01:00", "2024-10-28T09:00:00+01:00"}},
        // Without a zone, the local clock's 10:00 all year.
        {"2024-01-01T10:00:00",
         "2024-03-30T12:00:00",
         {"2024-03-31T10:00:00+02:00", "2024-04-01T10:00:00+02:00"}},
    };
    for (const auto& c : cases) {
        // The start goes through the XML as text, so this covers the reading of the zone as well
        // as the search for the next run.
        const TTaskDocument document = TTaskDocument::Parse(
            std::string("<Task xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"
                        "<Triggers><CalendarTrigger><StartBoundary>") +
            c.start +
            "</StartBoundary><ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>"
            "</CalendarTrigger></Triggers><Actions><Exec><Command>x</Command></Exec></Actions>"
            "</Task>");
        std::vector<std::string> runs;
        time_t t = At(c.after);
        for (size_t i = 0; i < c.runs.size(); ++i) {
            const auto next = TaskNextRun(document, t);
            ASSERT_TRUE(next) << c.start;
            runs.push_back(Local(*next));
            t = *next;
        }
        EXPECT_EQ(runs, c.runs) << c.start;
    }
    // An end written with a zone ends the zoned schedule at that instant.
    const TTaskDocument ending = TTaskDocument::Parse(
        "<Task xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\"><Triggers>"
        "<CalendarTrigger><StartBoundary>2024-03-30T10:00:00+01:00</StartBoundary>"
        "<EndBoundary>2024-03-31T09:30:00Z</EndBoundary><ScheduleByDay><DaysInterval>1"
        "</DaysInterval></ScheduleByDay></CalendarTrigger></Triggers><Actions><Exec>"
        "<Command>x</Command></Exec></Actions></Task>");
    // The end, 09:30 UTC, is 11:30 in Berlin on 31 March. The second run, at 09:00 UTC or 11:00
    // local, comes before it, and the third, a day later, does not. Had the end been read as 09:30
    // local time, the second run would be lost.
    const auto first = TaskNextRun(ending, At("2024-03-30T00:00:00"));
    ASSERT_TRUE(first);
    EXPECT_EQ(Local(*first), "2024-03-30T10:00:00+01:00");
    const auto second = TaskNextRun(ending, *first);
    ASSERT_TRUE(second);
    EXPECT_EQ(Local(*second), "2024-03-31T11:00:00+02:00");
    EXPECT_FALSE(TaskNextRun(ending, *second));
}

namespace {

// The schedule's starts as the rule states them, found the slow way: every day from the
// schedule's first, every repetition one interval after the other. A day's occurrence
// repeats for its duration, or (without one) until the rule's next occurrence, looked for
// as far as the longest gap the rule can have (a year and two days for the monthly rules
// and a single start).
std::vector<time_t> ModelStarts(const TTaskSchedule& s, time_t from, time_t to) {
    std::vector<time_t> out;
    // A zoned schedule counts its days and times at its fixed offset, any other by the local
    // clock. Both conversions must use the same choice, or a start near midnight could land on the
    // wrong day.
    const auto wall = [&](time_t t) {
        return s.Zoned ? InstantToFixedOffset(t, s.Offset) : InstantToLocal(t);
    };
    const auto instant = [&](const TTaskTime& t) {
        return s.Zoned ? FixedOffsetToInstant(t, s.Offset) : LocalToInstant(t);
    };
    // Puts the schedule's time of day on the given day and converts that day by itself, so the
    // offset can differ from one day to the next.
    const auto base = [&](int64_t day) {
        TTaskTime t = s.Start;
        CivilFromDays(day, t.Year, t.Month, t.Day);
        return instant(t);
    };
    // Bounds the search for the next occurrence below; it has to exceed the longest distance
    // between two days of the rule, which for a weekly rule is 7 days times its interval.
    int64_t gap = 366 + 1;
    if (s.Kind == TTaskScheduleKind::Daily)
        gap = s.DaysInterval + 1;
    if (s.Kind == TTaskScheduleKind::Weekly)
        gap = 7 * s.WeeksInterval + 1;
    const TTaskTime last = wall(to);
    // Runs one day past the end of the range; starts later than "to" are dropped by the inner
    // loop.
    for (int64_t day = DaysFromCivil(s.Start.Year, s.Start.Month, s.Start.Day);
         day <= DaysFromCivil(last.Year, last.Month, last.Day) + 1; ++day) {
        if (!TaskScheduleDay(s, day))
            continue;
        const time_t begin = base(day);
        time_t end = begin;
        if (s.RepeatInterval > 0 && s.RepeatDuration > 0) {
            // The last second is left out, so a repeat exactly one duration after the first does
            // not count: 3600 in 28800 gives starts at 0 to 25200, eight in all.
            end = begin + s.RepeatDuration - 1;
        } else if (s.RepeatInterval > 0) {
            // If no day matches, next ends at day + gap + 2, so a single start repeats for 369
            // days in this model.
            int64_t next = day + 1;
            while (next <= day + gap + 1 && !TaskScheduleDay(s, next))
                ++next;
            end = base(next) - 1;
        }
        // Steps in elapsed seconds, so a clock change in between shifts the local times of later
        // repeats but not their distance.
        for (time_t at = begin; at <= end && at <= to;
             at += std::max<int64_t>(s.RepeatInterval, 1)) {
            // A start equal to the end is kept; only later ones are cut off.
            if (s.End.IsSet() && at > instant(s.End))
                break;
            // "from" itself is excluded and "to" is included, as in the window comparison of the
            // test below.
            if (at > from)
                out.push_back(at);
            if (s.RepeatInterval <= 0)
                break;
        }
    }
    // Occurrences longer than the gap between their days overlap, so their starts come out of
    // order, and two may share the same second. The binary search in the test needs a sorted list
    // without duplicates.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace

// The next start is computed, not stepped to: it matches the starts of the rule, found
// start by start, for rules with and without repetitions, across the clock changes, at
// points spread over a year and a half.
TEST_F(TaskTimeTest, TheNextStartMatchesTheRuleStepByStep) {
    std::vector<std::pair<const char*, TTaskSchedule>> schedules;
    const auto add = [&](const char* what, TTaskScheduleKind kind, TTaskTime start,
                         const std::function<void(TTaskSchedule&)>& set) {
        TTaskSchedule s;
        s.Kind = kind;
        s.Start = start;
        set(s);
        schedules.emplace_back(what, s);
    };
    using K = TTaskScheduleKind;
    add("daily, every minute without end", K::Daily, T(2024, 1, 10, 7, 30),
        [](TTaskSchedule& s) { s.RepeatInterval = 60; });
    // Counted from 1 January, both 31 March (90 days on) and 27 October (300 days on) are start
    // days, so 02:30 meets the hour that is skipped and the one that comes twice. Seven minutes do
    // not divide three days: the last repeat comes 60 seconds before the next start.
    add("every 3 days at 02:30, every 7 minutes until the next", K::Daily, T(2024, 1, 1, 2, 30),
        [](TTaskSchedule& s) {
            s.DaysInterval = 3;
            s.RepeatInterval = 420;
        });
    // The repeats cross midnight: the 24th and last comes 23 * 13 = 299 minutes after 22:15, at
    // 03:14 the next day. A search that looks only at the current day's occurrence would miss it.
    add("every 2 weeks on Monday and Friday, every 13 minutes for 5 hours", K::Weekly,
        T(2024, 1, 3, 22, 15), [](TTaskSchedule& s) {
            s.WeeksInterval = 2;
            s.DaysOfWeek = 2 | 32;
            s.RepeatInterval = 780;
            s.RepeatDuration = 5 * 3600;
        });
    // From the third day on, three occurrences run at once. A day is 84 steps of 1020 seconds plus
    // 720, so their starts interleave instead of coinciding.
    add("daily, every 17 minutes for three days (overlapping)", K::Daily, T(2024, 2, 1, 10, 0),
        [](TTaskSchedule& s) {
            s.RepeatInterval = 1020;
            s.RepeatDuration = 3 * 86400;
        });
    // In a month of 31 days both bits name the same day, which must still give one occurrence.
    add("the 31st and the last day, hourly until the next", K::Monthly, T(2024, 1, 1, 12, 0),
        [](TTaskSchedule& s) {
            s.DaysOfMonth = (1u << 30) | 0x80000000u;
            s.RepeatInterval = 3600;
        });
    // The first match is 29 February 2024 and the next is four years later, so the model's limit
    // of 369 days ends the repetition. Its last repeat is 11 * 31 = 341 days on; the next, at 372,
    // is past the limit.
    add("the 29th of February, every 31 days until the next", K::Monthly, T(2023, 1, 1, 1, 0),
        [](TTaskSchedule& s) {
            s.DaysOfMonth = 1u << 28;
            s.MonthsOfYear = 2;
            s.RepeatInterval = 31 * 86400;
        });
    add("the last Friday of February and October", K::MonthlyDow, T(2024, 1, 1, 2, 30),
        [](TTaskSchedule& s) {
            s.WeeksOfMonth = 0x10;
            s.DaysOfWeek = 32;
            s.MonthsOfYear = 2 | (1u << 9);
        });
    // The weeks 1 | 4 are bits 0 and 2. With a start at 23:55, nearly all repeats fall on days
    // that the rule itself does not name.
    add("the first and third Sunday, every 10 minutes until the next", K::MonthlyDow,
        T(2024, 1, 1, 23, 55), [](TTaskSchedule& s) {
            s.WeeksOfMonth = 1 | 4;
            s.DaysOfWeek = 1;
            s.RepeatInterval = 600;
        });
    add("once, every minute without end", K::Once, T(2024, 3, 1, 8, 0),
        [](TTaskSchedule& s) { s.RepeatInterval = 60; });
    add("once", K::Once, T(2024, 6, 1, 8, 0), [](TTaskSchedule&) {});
    // The end lies between two repeats, so the last start is at 07:00 on 15 September, in the
    // middle of that day's series.
    add("daily with an end, every 5 minutes", K::Daily, T(2024, 1, 1, 6, 0), [](TTaskSchedule& s) {
        s.RepeatInterval = 300;
        s.End = T(2024, 9, 15, 7, 2);
    });
    // The 10:00 is meant at the fixed offset, so Berlin's summer clock shows 11:00. Two hours hold
    // six starts, the last 5 * 23 = 115 minutes after the first.
    add("daily at 10:00 an hour east of UTC, every 23 minutes for 2 hours", K::Daily,
        T(2024, 1, 1, 10, 0), [](TTaskSchedule& s) {
            s.Zoned = true;
            s.Offset = 3600;
            s.RepeatInterval = 1380;
            s.RepeatDuration = 7200;
        });
    // No day matches, so the search has to give up and return nothing instead of running on.
    add("the 31st of February, never", K::Monthly, T(2024, 1, 1, 12, 0), [](TTaskSchedule& s) {
        s.DaysOfMonth = 1u << 30;
        s.MonthsOfYear = 2;
        s.RepeatInterval = 60;
    });
    for (const auto& [what, s] : schedules) {
        SCOPED_TRACE(what);
        const time_t begin = At("2023-12-20T00:00:00");
        const time_t end = At("2025-06-30T00:00:00");
        // The model's starts for the whole stretch, and a little beyond for the last look.
        const std::vector<time_t> all = ModelStarts(s, begin - 1, end + 40 * 86400);
        int checked = 0;
        // The step is no whole number of days, hours or minutes, so the looks drift through the
        // times of day and rarely fall on a start.
        for (time_t after = begin; after < end; after += 4 * 86400 + 13 * 3600 + 17 * 60 + 23) {
            // upper_bound finds the first start strictly later than "after", the same rule that
            // the search follows.
            const auto expected = std::upper_bound(all.begin(), all.end(), after);
            const auto next = NextTaskOccurrence(s, after);
            // The model knows nothing beyond its own stretch, so a start found later than that is
            // no error.
            if (expected == all.end()) {
                EXPECT_FALSE(next && *next <= end + 40 * 86400) << Local(after);
                continue;
            }
            ASSERT_TRUE(next) << Local(after);
            EXPECT_EQ(Local(*next), Local(*expected)) << "after " << Local(after);
            // Exactly at a start, the one after it.
            const auto following = NextTaskOccurrence(s, *expected);
            // The model's last start has no known successor, so there is nothing to compare.
            if (expected + 1 != all.end()) {
                EXPECT_EQ(following ? Local(*following) : "none", Local(*(expected + 1)))
                    << "after " << Local(*expected);
            }
            ++checked;
        }
        // The starts of a window come out the same way.
        const time_t from = At("2024-10-26T20:00:00"), to = At("2024-10-28T04:00:00");
        // The window spans the night of 27 October 2024, when the clocks go back, so it holds 33
        // elapsed hours although the clock shows 32.
        std::vector<time_t> window;
        for (time_t t : all)
            if (t > from && t <= to)
                window.push_back(t);
        EXPECT_EQ(TaskOccurrencesBetween(s, from, to), window);
        // A rule whose looks all took the early continue would pass without any comparison. The
        // rule without starts is excused by the word "never" in its label, so that word must stay
        // there and out of the other labels.
        if (std::string(what).find("never") == std::string::npos) {
            EXPECT_GT(checked, 0);
        }
    }
}
