#pragma once
// Timewright's settings file (Timewright.ini) and its command line.
//
//   [Config]  Top, Left, JobDir, Count
//   [SchedNN] Name, Task, Cycles, Steps, FirstDay, Differential, NextCycle, LastFull,
//             LastDay, Silent          (NN = 00 upward, two digits at least)
//             Started                  (while a run waits for the schedule's extra full)
// Keys the program does not know stay as they are when it writes.

#include "foundation/IniFileUtils.h"
#include "programs/timewright/core/SchedTask.h"

#include <string>
#include <vector>

namespace timewright {

inline constexpr int DesignTop = 100;
inline constexpr int DesignLeft = 100;

struct TTimewrightSettings {
    int Top = DesignTop;
    int Left = DesignLeft;
    std::string JobDir;
    TSchedules Schedules;
    // What was wrong with the file as read (empty when nothing): a count of schedules
    // that is no number or beyond the sections the file holds.
    std::string Damage;
};

// "Sched00", "Sched01", ..., "Sched120".
std::string SchedSection(int index);

// The schedule of a section (its name when it has none); by number "Sched" + NN.
TSchedTask ReadSchedule(const sl::TMemIniFile& ini, const std::string& section);
TSchedTask ReadSchedule(const sl::TMemIniFile& ini, int index);
// The schedules of the file in their order: [Config] Count of them. A count that is not
// a number, negative, or beyond the sections the file holds (edited by hand, or damaged)
// reads the schedule sections there are instead, below the count when it is one, however
// high their numbers; damage then gets the message.
TSchedules ReadSchedules(const sl::TMemIniFile& ini, std::string* damage = nullptr);
// Reads the settings; a missing file gives the defaults with defaultJobDir.
TTimewrightSettings ReadTimewrightSettings(const std::string& iniName,
                                           const std::string& defaultJobDir);
void WriteSchedule(sl::TMemIniFile& ini, int index, const TSchedTask& schedule);
// Where the rotation stands: NextCycle, LastFull, LastDay, and Started while a run waits
// for the schedule's extra full.
void WriteScheduleState(sl::TMemIniFile& ini, const std::string& section, const TSchedTask& s);

// The whole file as the window leaves it: every schedule, the program information and
// the window's place. Sections of schedules beyond the count are removed, keys of
// others kept. Raises EWriteError.
void SaveTimewrightSettings(const std::string& iniName, const TTimewrightSettings& settings,
                            const std::string& version);

// The first schedule of the name (as names compare, case aside); none when there is none.
const TSchedTask* ScheduleNamed(const TSchedules& schedules, const std::string& name);
// Takes where another record of the schedule says its rotation stands: NextCycle, LastFull,
// LastDay and Started.
void TakeState(TSchedTask& s, const TSchedTask& from);
// The window's schedules with the state of the file's ones of the same name, unless the
// window reset them: a run while the window was open is not undone by its close.
void TakeStateFromFile(TSchedules& schedules, const TSchedules& fromFile);

// What the command line asks for (the language and portable options aside, which the
// start-up reads).
struct TTimewrightOptions {
    std::string SchedName;    // the last word that is no option
    std::string OtherOptions; // each further option after a blank, one word each
    bool UseAltIni = false;
    std::string IniName; // with UseAltIni
    int Wait = 5;        // seconds an information box stays
    bool IntAct = false;
    bool UseDarkMode = false;
};
// appPath: the folder a relative /ini: name lies in.
TTimewrightOptions ParseTimewrightCommandLine(const std::vector<std::string>& arguments,
                                              const std::string& appPath);

// " /hide /logmode:1" and, with an own settings file, " /ini:FILE".
std::string BuildDefOptions(bool useAltIni, const std::string& iniName);

} // namespace timewright
