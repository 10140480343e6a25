/*
 * Checks a schedule's values and turns its stored rotation state plus today's date into a plan of
 * what to run. Plan is the entry: it validates first, then rules out a second run on the same day,
 * then hands 7-step schedules to PlanWeek and the others to PlanCount. Both helpers fill in the
 * step and carry LastFull over; Plan itself sets the remaining state. The schedule is not changed,
 * so the caller has to store the returned states.
 */
#include "programs/timewright/core/Planner.h"

#include "foundation/NumberUtils.h"
#include "platform/ExtSysUtils.h"
#include "platform/Translate.h"

namespace timewright {

int MaxTotalSteps(int steps) {
    return steps == WeekSteps ? MaxWeekTotal : MaxOtherTotal;
}

std::string ScheduleValueError(const TSchedTask& s) {
    const auto invalid = [&](const char* key, int value) {
        return sl::SafeFormat(sl::_("Schedule \"%s\": invalid value %d of \"%s\"!"), s.SName, value,
                              key);
    };
    if (s.Steps < MinSteps || s.Steps > MaxSteps)
        return invalid("Steps", s.Steps);
    if (s.Cycles < MinCycles || s.Cycles > MaxCycles)
        return invalid("Cycles", s.Cycles);
    if (s.Steps == WeekSteps && (s.FirstDay < 1 || s.FirstDay > 7))
        return invalid("FirstDay", s.FirstDay);
    // The range checks above must come first: they bound the product below to 999 x 499 = 498501,
    // which fits an int.
    const int max = MaxTotalSteps(s.Steps);
    if (s.Steps * s.Cycles > max)
        return sl::SafeFormat(sl::_("Schedule \"%s\": "), s.SName) +
               sl::SafeFormat(sl::_("The total number of steps exceeds the maximum of %u!"), max);
    if (s.NextCyc < 0 || s.NextCyc > s.Total())
        return invalid("NextCycle", s.NextCyc);
    if (s.LastFull < 0 || s.LastFull > s.Total())
        return invalid("LastFull", s.LastFull);
    return {};
}

std::string ModeWord(TBackupMode mode) {
    switch (mode) {
    case TBackupMode::bmFull:
        return "full";
    case TBackupMode::bmDifferential:
        return "differential";
    case TBackupMode::bmIncremental:
        break;
    }
    return "incremental";
}

std::string ModeText(TBackupMode mode) {
    switch (mode) {
    case TBackupMode::bmFull:
        return sl::_("Full");
    case TBackupMode::bmDifferential:
        return sl::_("Differential");
    case TBackupMode::bmIncremental:
        break;
    }
    return sl::_("Incremental");
}

// A weekday outside 1 to 7 gives an empty string instead of an index outside the table.
std::string WeekdayCode(int weekday) {
    static const char* const codes[] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
    return weekday >= 1 && weekday <= 7 ? codes[weekday - 1] : "";
}

namespace {

char Letter(TBackupMode mode) {
    return mode == TBackupMode::bmFull ? 'F' : mode == TBackupMode::bmDifferential ? 'D' : 'I';
}

TBackupMode Between(const TSchedTask& s) {
    return s.Diff ? TBackupMode::bmDifferential : TBackupMode::bmIncremental;
}

// (a mod 7) in 0 to 6 for negative a too.
int Mod7(int a) {
    // In C++ -5 % 7 is -5; adding 7 gives 2, and the second modulo brings sums of 7 or more back
    // into range.
    return ((a % 7) + 7) % 7;
}

// Whether a day after `from` up to `to` is the weekday, `to` being the weekday `toWeekday`.
bool WeekdayBetween(int from, int to, int toWeekday, int weekday) {
    // Seven days in a row contain every weekday, so the loop below makes at most six passes.
    if (to - from >= 7)
        return true;
    for (int d = from + 1; d <= to; ++d)
        if (Mod7(toWeekday - 1 - (to - d)) + 1 == weekday)
            return true;
    return false;
}

std::string CycleText(int cycle) {
    return cycle < 10 ? sl::ZeroPad(1, cycle) : sl::ZeroPad(2, cycle);
}

void PlanWeek(const TSchedTask& s, int day, int weekday, TPlan& plan) {
    const int total = s.Total();
    int cycle;
    bool newWeek = false;
    if (s.NextCyc == 0) {
        cycle = 1;
    } else {
        // NextCyc names the step to come, so the last one run is the step before it, and 1 means
        // the rotation has just wrapped. The cycle comes from that last step.
        const int last = s.NextCyc == 1 ? total : s.NextCyc - 1;
        cycle = (last - 1) / WeekSteps + 1;
        // On a repeat LastDay equals day, the range is empty and the cycle stays the same.
        newWeek = WeekdayBetween(s.LastDay, day, weekday, s.FirstDay);
        if (newWeek)
            cycle = cycle % s.Cycles + 1;
    }
    // With 2 cycles, FirstDay 1 and NextCyc 6, a Wednesday in the following week gives cycle 2, k
    // 3 and first 8: the extra full is step 8, today's step is 10.
    const int k = Mod7(weekday - s.FirstDay) + 1;
    const int first = WeekSteps * (cycle - 1) + 1;
    const std::string fullFolder = "Bu" + WeekdayCode(s.FirstDay) + CycleText(cycle) + "F";
    plan.Step.Step = first + k - 1;
    plan.After.LastFull = s.LastFull;
    if (k == 1) {
        plan.Step.Mode = TBackupMode::bmFull;
        plan.Step.Folder = fullFolder;
        plan.After.LastFull = plan.Step.Step;
    } else {
        plan.Step.Mode = Between(s);
        plan.Step.Folder = "Bu" + WeekdayCode(weekday) + CycleText(cycle) + Letter(plan.Step.Mode);
        if (newWeek) {
            plan.HasExtraFull = true;
            plan.ExtraFull = {first, TBackupMode::bmFull, fullFolder};
            // With LastDay set to today, a repeat after only the extra full was stored finds no
            // new week and plans just the day's step.
            plan.AfterExtraFull = {first % total + 1, first, day};
            plan.After.LastFull = first;
        }
    }
}

void PlanCount(const TSchedTask& s, int step, TPlan& plan) {
    const int total = s.Total();
    plan.Step.Step = step;
    plan.Step.Mode = (step - 1) % s.Steps == 0 ? TBackupMode::bmFull : Between(s);
    // The width follows the total, not the step, so all folder names of a rotation have equally
    // long numbers: step 6 of 15 is padded to two digits.
    plan.Step.Folder = "Bu" + sl::ZeroPad(total < 100 ? 2 : 3, step) + Letter(plan.Step.Mode);
    plan.After.LastFull = s.LastFull;
}

} // namespace

TPlan Plan(const TSchedTask& s, int day, int weekday, bool repeat) {
    TPlan plan;
    plan.Error = ScheduleValueError(s);
    // Returning here leaves Result at its default, prInvalid; an error in the schedule takes
    // precedence over a bad weekday.
    if (!plan.Error.empty() || weekday < 1 || weekday > 7) {
        if (plan.Error.empty())
            plan.Error = sl::SafeFormat(sl::_("Invalid weekday %d!"), weekday);
        return plan;
    }
    if (s.LastDay == day && !repeat) {
        plan.Result = TPlanResult::prAlreadyDone;
        return plan;
    }
    const int total = s.Total();
    if (s.Steps == WeekSteps) {
        if (s.NextCyc == 0 && weekday != s.FirstDay) {
            plan.Result = TPlanResult::prWaitFirstDay;
            return plan;
        }
        PlanWeek(s, day, weekday, plan);
    } else {
        int step = s.NextCyc == 0 ? 1 : s.NextCyc;
        // A repeat runs the step that ran today again.
        if (s.NextCyc != 0 && s.LastDay == day)
            step = step == 1 ? total : step - 1;
        PlanCount(s, step, plan);
    }
    plan.Result = TPlanResult::prRun;
    // The last step wraps to 1, never to 0, which stays reserved for a rotation not yet started.
    plan.After.NextCyc = plan.Step.Step % total + 1;
    plan.After.LastDay = day;
    return plan;
}

} // namespace timewright
