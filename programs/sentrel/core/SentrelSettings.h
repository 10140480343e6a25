#pragma once
// Sentrel's own settings file ("Sentrel.ini" in the settings folder), what it takes from
// the main program's Stowline.ini, its command line, and the rules of the interval
// controls and the countdown texts.

#include "programs/sentrel/core/MonTask.h"

#include <string>
#include <string_view>
#include <vector>

namespace sl {
class TMemIniFile;
}

namespace sentrel {

// Only this many monitor tasks can be saved, so no more are taken.
inline constexpr int MaxMonitors = 25;

struct TMonitorEntry {
    std::string BackupTask;
    std::string Directory;
    int RetainBak = 0;
    bool Enabled = true;
    std::vector<std::string> Files; // pending changed names, relative to Directory
    // The folder is walked again at the next start instead of reading names: its pending
    // names were too many for the settings file ("Rescan").
    bool Rescan = false;
};

// The most the pending names may take of Sentrel.ini, which is read back only up to
// sl::TMemIniFile::MaxFileSize: a monitor whose names do not fit any more is written with
// the mark "Rescan" instead of its names.
inline constexpr size_t kPendingNamesBudget = 8u << 20;

// Every key of Sentrel.ini. The caller puts the design's window place and size into the
// record before reading; missing keys keep them.
struct TSentrelSettings {
    int Top = 0;
    int Left = 0;
    int Height = 0;
    int Width = 0;
    std::string JobDir;
    int Interval = 1800; // seconds; -1 = not periodic
    bool SysTray = false;
    bool WriteLog = false;
    std::vector<TMonitorEntry> Monitors;
};

// Reads [Config] and at most 25 [MonitorNN] sections (Count capped). A height below the
// design height is raised to it. Pending names that would leave the watched folder
// (with "..", absolute, or with an empty part) are dropped with a line to log.
void ReadSentrelSettings(const sl::TMemIniFile& ini, TSentrelSettings& settings, int designHeight,
                         const TLogFunc& log);
// Erases [Global] and writes the program name and version there, [Config] with Count =
// the number of monitors, and the first 25 monitors; every other [MonitorNN] is erased.
// Pending names are written while they fit in kPendingNamesBudget; a monitor whose names
// do not fit (or that is marked already) gets Rescan=1 and no names.
void WriteSentrelSettings(sl::TMemIniFile& ini, const TSentrelSettings& settings,
                          std::string_view programName, std::string_view version);

// What Sentrel takes from Stowline.ini.
struct TMainDefaults {
    std::string DriveId;    // the drive-folder pattern
    std::string NoCompress; // empty when Stowline.ini does not exist
    std::string LogDir;     // with a trailing "/"
};
// mainIni is Stowline.ini; settingsDir the settings folder (the log folder when ProtDir
// is empty or names no folder).
TMainDefaults ReadMainDefaults(const std::string& mainIni, const std::string& settingsDir);

struct TSentrelStart {
    bool Hide = false;  // "Keep running in background"
    bool Dark = false;  // the dark style
    bool Force = false; // start monitoring at once
};
TSentrelStart ParseSentrelCommandLine(const std::vector<std::string>& arguments);

// The interval controls: unit 0 seconds, 1 minutes, 2 hours.
enum TIntervalUnit : int { iuSeconds = 0, iuMinutes = 1, iuHours = 2 };
struct TIntervalControls {
    bool Periodic = false;
    TIntervalUnit Unit = iuMinutes;
    int Value = 10;
    int Min = 1;
    int Max = 360;
    int Step = 1;
    std::string Hint; // "Number of " + the unit's text
};
// The controls that show a stored interval (rounded down to whole hours above 7199 and
// to whole minutes above 299).
TIntervalControls IntervalControls(int buInterval);
// The controls after the unit was chosen: its range and preset.
TIntervalControls UnitControls(TIntervalUnit unit);
// -1 when not periodic, else the value in seconds.
int GetInterval(bool periodic, int value, TIntervalUnit unit);
std::string UnitText(TIntervalUnit unit);

// The time left: "on demand" when not periodic, else "1 h1 m", "59 m", "9 m 59 s", "59 s".
std::string CountdownText(int buInterval, int timeCount);
// "No files", "1 file", "n files".
std::string CountText(int fileCount);

} // namespace sentrel
