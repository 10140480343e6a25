// The choice of the step, day by day: the folders and step numbers a schedule runs on
// the days it is started, with days missed, gaps across month and year ends, repeats,
// and values a hand-edited settings file may hold.
#include "programs/timewright/core/Planner.h"

#include "foundation/DateTimeUtils.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace timewright;

namespace {

struct TDate {
    int Year, Month, Day;
};

int DayNumber(const TDate& d) {
    return static_cast<int>(sl::EncodeDate(d.Year, d.Month, d.Day));
}

std::string StepText(const TPlanStep& step) {
    return step.Folder + ":" + std::to_string(step.Step);
}

// What one run on the day does, the schedule's state advanced as the run would store it:
// "wait", "done", "BuMo1F:1", or "BuMo2F:8+BuTu2D:9" with an extra full.
std::string RunOn(TSchedTask& s, int day, bool repeat = false) {
    const int weekday = sl::DayOfTheWeek(day);
    const TPlan plan = Plan(s, day, weekday, repeat);
    switch (plan.Result) {
    case TPlanResult::prWaitFirstDay:
        return "wait";
    case TPlanResult::prAlreadyDone:
        return "done";
    case TPlanResult::prInvalid:
        return "invalid";
    case TPlanResult::prRun:
        break;
    }
    std::string text;
    if (plan.HasExtraFull) {
        EXPECT_EQ(plan.ExtraFull.Mode, TBackupMode::bmFull);
        EXPECT_EQ(plan.AfterExtraFull.LastFull, plan.ExtraFull.Step);
        EXPECT_EQ(plan.AfterExtraFull.LastDay, day);
        text = StepText(plan.ExtraFull) + "+";
    }
    EXPECT_EQ(plan.After.LastDay, day);
    EXPECT_EQ(plan.After.NextCyc, plan.Step.Step % s.Total() + 1);
    if (s.Steps == 7) {
        EXPECT_EQ(plan.Step.Mode == TBackupMode::bmFull, plan.After.LastFull == plan.Step.Step);
    }
    s.NextCyc = plan.After.NextCyc;
    s.LastFull = plan.After.LastFull;
    s.LastDay = plan.After.LastDay;
    return text + StepText(plan.Step);
}

TSchedTask Schedule(int cycles, int steps, int firstDay, bool diff) {
    TSchedTask s;
    s.SName = "Weekly";
    s.Cycles = cycles;
    s.Steps = steps;
    s.FirstDay = firstDay;
    s.Diff = diff;
    return s;
}

struct TRotationCase {
    const char* Name;
    TSchedTask Schedule;
    TDate Start;
    // Offsets from Start of the days with a run ("r" after a number: a repeat the same
    // day, which follows the run before it).
    const char* Days;
    const char* Expected; // the runs' results separated by blanks
};

std::string RunCase(const TRotationCase& c) {
    TSchedTask s = c.Schedule;
    const int start = DayNumber(c.Start);
    std::istringstream days(c.Days);
    std::string token, result;
    while (days >> token) {
        const bool repeat = token.back() == 'r';
        if (repeat)
            token.pop_back();
        result += (result.empty() ? "" : " ") + RunOn(s, start + std::stoi(token), repeat);
    }
    return result;
}

// 2024-01-01 is a Monday.
const TRotationCase RotationCases[] = {
    {"first run on a Wednesday waits for Monday; the rotation restarts after step 14",
     Schedule(2, 7, 1, true),
     {2024, 1, 3},
     "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19",
     "wait wait wait wait wait BuMo1F:1 BuTu1D:2 BuWe1D:3 BuTh1D:4 BuFr1D:5 BuSa1D:6 "
     "BuSu1D:7 BuMo2F:8 BuTu2D:9 BuWe2D:10 BuTh2D:11 BuFr2D:12 BuSa2D:13 BuSu2D:14 "
     "BuMo1F:1"},
    {"Monday of the second week missed: the extra full, then Tuesday's step",
     Schedule(2, 7, 1, true),
     {2024, 1, 8},
     "0 1 2 3 4 5 6 8 9",
     "BuMo1F:1 BuTu1D:2 BuWe1D:3 BuTh1D:4 BuFr1D:5 BuSa1D:6 BuSu1D:7 BuMo2F:8+BuTu2D:9 "
     "BuWe2D:10"},
    {"three days missed within a week stay in the week",
     Schedule(2, 7, 1, false),
     {2024, 1, 8},
     "0 1 5 6 7",
     "BuMo1F:1 BuTu1I:2 BuSa1I:6 BuSu1I:7 BuMo2F:8"},
    {"a gap over a month end, Friday first",
     Schedule(3, 7, 5, false),
     {2024, 1, 26},
     "0 1 5 6 7",
     "BuFr1F:1 BuSa1I:2 BuWe1I:6 BuTh1I:7 BuFr2F:8"},
    {"a gap over a year end, Sunday first",
     Schedule(2, 7, 7, true),
     {2023, 12, 31},
     "0 1 7 9",
     "BuSu1F:1 BuMo1D:2 BuSu2F:8 BuTu2D:10"},
    {"a gap of more than a week begins one new week",
     Schedule(2, 7, 1, true),
     {2024, 1, 8},
     "0 1 17 21 22",
     "BuMo1F:1 BuTu1D:2 BuMo2F:8+BuTh2D:11 BuMo1F:1 BuTu1D:2"},
    {"one cycle: every week is cycle 1",
     Schedule(1, 7, 1, true),
     {2024, 1, 8},
     "0 1 7 8 15",
     "BuMo1F:1 BuTu1D:2 BuMo1F:1 BuTu1D:2 BuMo1F:1+BuTu1D:2"},
    {"the last cycle wraps to the first after a missed first day",
     Schedule(2, 7, 3, true),
     {2024, 1, 10},
     "0 7 8 15",
     "BuWe1F:1 BuWe2F:8 BuTh2D:9 BuWe1F:1+BuTh1D:2"},
    {"a repeat runs today's step again, without the extra full",
     Schedule(2, 7, 1, true),
     {2024, 1, 8},
     "0 0r 0 8 8r 8 9",
     "BuMo1F:1 BuMo1F:1 done BuMo2F:8+BuTu2D:9 BuTu2D:9 done "
     "BuWe2D:10"},
    {"a repeat before the first weekday still waits",
     Schedule(2, 7, 1, true),
     {2024, 1, 3},
     "0 0r",
     "wait wait"},
    {"5 steps x 4 cycles, incremental, counts runs whatever the days",
     Schedule(4, 5, 0, false),
     {2024, 1, 1},
     "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 40 41 42 43 43r 43",
     "Bu01F:1 Bu02I:2 Bu03I:3 Bu04I:4 Bu05I:5 Bu06F:6 Bu07I:7 Bu08I:8 Bu09I:9 Bu10I:10 "
     "Bu11F:11 Bu12I:12 Bu13I:13 Bu14I:14 Bu15I:15 Bu16F:16 Bu17I:17 Bu18I:18 Bu19I:19 "
     "Bu20I:20 Bu01F:1 Bu01F:1 done"},
    {"a repeat of the rotation's first step",
     Schedule(4, 5, 0, true),
     {2024, 1, 1},
     "0 0r 1 1r",
     "Bu01F:1 Bu01F:1 Bu02D:2 Bu02D:2"},
};

} // namespace

TEST(PlannerTest, RotationsDayByDay) {
    for (const TRotationCase& c : RotationCases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(RunCase(c), c.Expected);
    }
}

TEST(PlannerTest, FolderDigitsFollowTheTotal) {
    // Two digits up to 99 steps, three from 100; the last step reports its own number.
    struct TCase {
        int Cycles, Steps;
        std::vector<std::string> Expected; // runs 1, 2, Steps + 1, total, total + 1
    };
    const TCase cases[] = {
        {33, 3, {"Bu01F:1", "Bu02D:2", "Bu04F:4", "Bu99D:99", "Bu01F:1"}},
        {10, 10, {"Bu001F:1", "Bu002D:2", "Bu011F:11", "Bu100D:100", "Bu001F:1"}},
        {3, 333, {"Bu001F:1", "Bu002D:2", "Bu334F:334", "Bu999D:999", "Bu001F:1"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Steps) + " x " + std::to_string(c.Cycles));
        TSchedTask s = Schedule(c.Cycles, c.Steps, 0, true);
        std::vector<std::string> runs;
        for (int i = 0; i <= s.Total(); ++i)
            runs.push_back(RunOn(s, 45000 + i));
        const int total = s.Total();
        EXPECT_EQ((std::vector<std::string>{runs[0], runs[1], runs[c.Steps], runs[total - 1],
                                            runs[total]}),
                  c.Expected);
    }
    // Cycles of 10 and more get two digits in the weekly folders.
    TSchedTask s = Schedule(99, 7, 1, true);
    s.NextCyc = 7 * 9 + 1; // the first step of cycle 10
    s.LastDay = DayNumber({2024, 1, 7});
    EXPECT_EQ(RunOn(s, DayNumber({2024, 1, 8})), "BuMo10F:64");
    s.NextCyc = 693;
    EXPECT_EQ(RunOn(s, DayNumber({2024, 1, 14})), "BuSu99D:693");
    EXPECT_EQ(RunOn(s, DayNumber({2024, 1, 15})), "BuMo1F:1");
}

TEST(PlannerTest, ValuesThatCannotRunAreRefused) {
    struct TCase {
        const char* Key;
        int Cycles, Steps, FirstDay, NextCyc, LastFull;
    };
    const TCase cases[] = {
        {"Steps", 2, 0, 1, 0, 0},    // would divide by zero
        {"Steps", 2, 1000, 0, 0, 0}, // beyond the window's range
        {"Cycles", 0, 7, 1, 0, 0},   // an empty rotation
        {"Cycles", -3, 5, 0, 0, 0},
        {"FirstDay", 2, 7, 0, 0, 0}, // would wait for ever
        {"FirstDay", 2, 7, 8, 3, 1},
        {"NextCycle", 2, 7, 1, 15, 8},
        {"NextCycle", 2, 5, 0, -1, 0},
        {"LastFull", 2, 7, 1, 3, 15},
        {"maximum of 693", 100, 7, 1, 0, 0},
        {"maximum of 999", 100, 10, 0, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Key) + " " + std::to_string(c.Cycles) + "x" +
                     std::to_string(c.Steps));
        TSchedTask s = Schedule(c.Cycles, c.Steps, c.FirstDay, true);
        s.NextCyc = c.NextCyc;
        s.LastFull = c.LastFull;
        const TPlan plan = Plan(s, 45000, 3, false);
        EXPECT_EQ(plan.Result, TPlanResult::prInvalid);
        EXPECT_NE(plan.Error.find(c.Key), std::string::npos) << plan.Error;
        EXPECT_NE(plan.Error.find("Weekly"), std::string::npos) << plan.Error;
    }
    // The limits themselves run; other step counts need no weekday.
    for (const auto& [cycles, steps] : {std::pair{99, 7}, {499, 2}, {1, 999}, {333, 3}}) {
        const TSchedTask s = Schedule(cycles, steps, steps == 7 ? 7 : 0, false);
        EXPECT_EQ(Plan(s, 45000, 7, false).Result, TPlanResult::prRun) << cycles << "x" << steps;
    }
}
