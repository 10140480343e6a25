#pragma once
// The choice of what a run does today: the extra full that begins a week whose regular
// full was missed, the step with its mode and folder, and where the rotation stands
// afterwards. Pure: no clock, no files, no processes.
//
// With 7 steps the step follows the calendar. On day D (weekday wd, Monday 1), with the
// rotation's total T = 7 x Cycles:
// - not started: nothing runs before the first FirstDay; on it cycle 1 begins;
// - a new week has begun when a day after LastDay up to D is a FirstDay; the cycle is
//   that of the last step run (NextCyc - 1, or T for 1), in a new week the next one;
// - the step is 7 (c - 1) + (wd - FirstDay) mod 7 + 1: the full on FirstDay, else a
//   differential or incremental, in a new week after an extra full into the week's full
//   folder.
// Missed days thus never shift the cycle. Other step counts count runs: each run is the
// next step.

#include "programs/timewright/core/SchedTask.h"

#include <string>

namespace timewright {

enum class TBackupMode { bmFull, bmDifferential, bmIncremental };

// "full", "differential", "incremental": the main program's /mode: values.
std::string ModeWord(TBackupMode mode);
// "Full", "Differential", "Incremental" (translated): the reports' mode texts.
std::string ModeText(TBackupMode mode);

// "Mo" to "Su" for 1 to 7.
std::string WeekdayCode(int weekday);

struct TPlanStep {
    int Step = 0;
    TBackupMode Mode = TBackupMode::bmFull;
    std::string Folder;
};

struct TRotationState {
    int NextCyc = 0;
    int LastFull = 0;
    int LastDay = 0;
    bool operator==(const TRotationState&) const = default;
};

enum class TPlanResult {
    prRun,          // run Step (after ExtraFull when there is one)
    prAlreadyDone,  // the schedule ran today and no repeat was asked for
    prWaitFirstDay, // a 7-step schedule before its first weekday
    prInvalid,      // the schedule's values cannot run (Error says why)
};

struct TPlan {
    TPlanResult Result = TPlanResult::prInvalid;
    std::string Error;
    bool HasExtraFull = false;
    TPlanStep ExtraFull;
    TRotationState AfterExtraFull; // to store once the extra full succeeded
    TPlanStep Step;
    TRotationState After; // to store once the step started
};

// day: the local day number (days since 1899-12-30); weekday: its weekday, Monday 1.
// repeat: run today's step again when the schedule already ran today.
TPlan Plan(const TSchedTask& schedule, int day, int weekday, bool repeat);

} // namespace timewright
