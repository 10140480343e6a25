// The texts of task documents and the schedule's starts, in local time with its
// daylight-saving changes.
#include "TaskServiceTestTz.h"
#include "platform/TaskService.h"
#include "services/WinTask.h"

#include "foundation/DateTimeUtils.h"

#include <gtest/gtest.h>

using namespace sl;

namespace {

class TaskTimeTest : public BerlinTime {};

std::string Local(time_t t) {
    return FormatTaskTime(InstantToLocal(t), true);
}

time_t At(const char* text) {
    TTaskTime t;
    bool zoned = false;
    EXPECT_TRUE(ParseTaskTime(text, t, zoned)) << text;
    return LocalToInstant(t);
}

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
    EXPECT_EQ(TaskDateTimeToString(0.5, false), "");
    EXPECT_EQ(TaskDateTimeToString(0.5, true), "");
    // Written and read back, a zoned text gives the same local time.
    EXPECT_DOUBLE_EQ(TaskStringToDateTime(TaskDateTimeToString(summer, true)), summer);
}

TEST_F(TaskTimeTest, DurationsKeepEveryPart) {
    const std::pair<int64_t, const char*> writes[] = {
        {3661, "PT1H1M1S"},  {7200, "PT2H"}, {86400, "P1D"}, {90000, "P1DT1H"},
        {129600, "P1DT12H"}, {0, ""},        {59, "PT59S"},  {31 * 86400 + 1, "P31DT1S"}};
    for (auto [seconds, text] : writes) {
        EXPECT_EQ(SecondsToTaskDuration(seconds), text) << seconds;
        EXPECT_EQ(TaskDurationToSeconds(text), seconds) << text;
    }
    const std::pair<const char*, int64_t> reads[] = {
        {"PT90M", 5400}, {"P1DT12H", 129600}, {"P1W", 604800}, {"PT0S", 0},
        {"", 0},         {"T1H", 0},          {"1D", 0}};
    for (auto [text, seconds] : reads)
        EXPECT_EQ(TaskDurationToSeconds(text), seconds) << text;
    // Large values keep more than 16 bits.
    EXPECT_EQ(TaskDurationToSeconds("PT100000S"), 100000);
}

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

    TTaskSchedule weekly2;
    weekly2.Kind = TTaskScheduleKind::Weekly;
    weekly2.Start = T(2024, 5, 1, 9, 0); // a Wednesday
    weekly2.WeeksInterval = 2;
    weekly2.DaysOfWeek = 2 | 32; // Monday and Friday

    TTaskSchedule april;
    april.Kind = TTaskScheduleKind::Monthly;
    april.Start = T(2024, 1, 1, 12, 0);
    april.DaysOfMonth = (1u << 30) | 0x80000000u; // the 31st and the last day
    april.MonthsOfYear = 1u << 3;                 // April

    TTaskSchedule lastFriday;
    lastFriday.Kind = TTaskScheduleKind::MonthlyDow;
    lastFriday.Start = T(2024, 1, 1, 18, 0);
    lastFriday.WeeksOfMonth = 0x10;
    lastFriday.DaysOfWeek = 32;
    lastFriday.MonthsOfYear = 1u << 1; // February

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
    for (const auto& c : cases)
        EXPECT_EQ(Starts(c.schedule, c.after, static_cast<int>(c.starts.size()) + (c.ends ? 1 : 0)),
                  c.starts)
            << c.what;

    // The hourly repetition runs eight times a day, not a ninth at the end.
    const auto day =
        TaskOccurrencesBetween(hourly, At("2024-05-01T00:00:00"), At("2024-05-01T23:59:59"));
    ASSERT_EQ(day.size(), 8u);
    EXPECT_EQ(Local(day.back()), "2024-05-01T15:00:00+02:00");
}

TEST_F(TaskTimeTest, DisplayDatesStartIn2000) {
    SetUserFormatSettings(LocaleFormatSettings("C"));
    EXPECT_EQ(TaskDateToString(EncodeDateTime(1999, 12, 31, 23, 59, 59)), "");
    EXPECT_EQ(TaskDateToString(0), "");
    EXPECT_EQ(TaskDateToString(EncodeDateTime(2024, 5, 1, 7, 30, 5)), "2024-05-01 07:30:05");
    SetUserFormatSettings(LocaleFormatSettings(""));
}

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
    const auto first = TaskNextRun(ending, At("2024-03-30T00:00:00"));
    ASSERT_TRUE(first);
    EXPECT_EQ(Local(*first), "2024-03-30T10:00:00+01:00");
    const auto second = TaskNextRun(ending, *first);
    ASSERT_TRUE(second);
    EXPECT_EQ(Local(*second), "2024-03-31T11:00:00+02:00");
    EXPECT_FALSE(TaskNextRun(ending, *second));
}
