#pragma once
// One alternating schedule: a backup task file of the main program run in a rotation of
// numbered steps grouped into cycles, and where the rotation stands.

#include <string>
#include <vector>

namespace timewright {

inline constexpr const char* ProgramName = "Timewright";

// Bounds of the window's fields and of the rotation.
inline constexpr int MinCycles = 1;
inline constexpr int MaxCycles = 499;
inline constexpr int MinSteps = 2;
inline constexpr int MaxSteps = 999;
// With 7 steps the cycle is written with at most two digits in the folder names.
inline constexpr int MaxWeekTotal = 693;
inline constexpr int MaxOtherTotal = 999;
inline constexpr int WeekSteps = 7;

struct TSchedTask {
    std::string SName;
    std::string Task; // full name of the main program's backup task file
    int Cycles = 2;
    int Steps = 7;    // 7: one step per weekday
    int FirstDay = 1; // with 7 steps the weekday of the full, 1 = Monday; 0 otherwise
    int NextCyc = 0;  // next step of the whole rotation, 1 to Cycles x Steps; 0 not started
    int LastFull = 0; // rotation step of the last full (7 steps only); 0 none
    int LastDay = 0;  // local day number of the last successful start
    bool Diff = true; // differential, else incremental steps between the fulls
    bool Silent = false;
    bool Active = false; // a scheduled task starts it (not stored)
    // Made or replaced in the window since the file was read: its rotation starts anew
    // instead of taking the file's state when the window writes (not stored).
    bool Reset = false;
    // The section of the settings file it was read from, "Sched00" upward (not shown).
    std::string Section;
    // The run that waits for this schedule's extra full (its process), while it waits:
    // another run of the schedule leaves it alone meanwhile (not shown).
    std::string Started;

    int Total() const { return Cycles * Steps; }
};

using TSchedules = std::vector<TSchedTask>;

// Why the values of a schedule cannot run (a hand-edited settings file), or empty when
// they can: steps or cycles outside the window's ranges, a first weekday outside 1 to 7
// with 7 steps, a total over the maximum, a step counter outside 0 to the total.
std::string ScheduleValueError(const TSchedTask& schedule);

// The maximum of steps for the schedule's kind: 693 with 7 steps, else 999.
int MaxTotalSteps(int steps);

} // namespace timewright
