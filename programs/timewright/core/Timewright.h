#pragma once
// Timewright without its window: the program's fields, the unattended run of a named
// schedule (CheckSchedule, RunSchedule), the checks of the window's input, the command
// lines given to the main program, and the reports, to the system log when nobody can see
// a box and to the host's boxes otherwise.
//
// A run starts the step detached from Timewright (a session of its own, none of its
// files), so the backup outlives Timewright and the task that started it; only the extra
// full that begins a week whose first day was missed is waited for. A lock beside the
// settings file is held while a run reads the file, decides and records, never while the
// main program runs: two runs of one schedule at once start it once, and the schedules of
// one file never wait for each other's backups.

#include "programs/timewright/core/Planner.h"
#include "programs/timewright/core/TimewrightSettings.h"

#include "foundation/DateTimeUtils.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace timewright {

// What the core needs from the one who started it: the window, the unattended start or a
// test's script.
class ITimewrightHost {
public:
    virtual ~ITimewrightHost() = default;
    // An information box that closes itself after the seconds.
    virtual void InfoBox(const std::string& text, int seconds) = 0;
    virtual void ErrorBox(const std::string& text) = 0;
    // A Yes/No question; true for Yes.
    virtual bool Confirm(const std::string& text) = 0;
    // Lets the window breathe while a run waits.
    virtual void Pump() = 0;
};

// Event ids of the reports.
namespace EventId {
inline constexpr uint32_t StartFailed = 0xC0000015; // also a failed extra full
inline constexpr uint32_t NoMainProgram = 0xC0000016;
inline constexpr uint32_t NoSchedule = 0xC000001A; // also a schedule that cannot run
inline constexpr uint32_t Started = 0x40000017;
inline constexpr uint32_t AlreadyDone = 0x40000018;
inline constexpr uint32_t WaitFirstDay = 0x40000019;
inline constexpr uint32_t ClockBack = 0x8000001B; // a warning: the day is before the last backup
} // namespace EventId

struct TReport {
    uint32_t Id = 0;
    bool Error = false;
    std::vector<std::string> Strings; // the event's insertion strings
    std::string Text;                 // the box's text
};

// Starts the main program's words: with wait until it ends, giving WaitForProcess's
// result (0, or ExitCodeFlag with the exit code); without wait detached, giving 0.
// Raises EProcessError when the program cannot be started.
using TLauncher = std::function<uint32_t(const std::vector<std::string>& words, bool wait,
                                         const std::function<void()>& pump)>;
uint32_t DefaultLauncher(const std::vector<std::string>& words, bool wait,
                         const std::function<void()>& pump);

// Starts the words in a new session after a double fork, none of our descriptors beyond
// standard input, output and error (on /dev/null); returns once the program runs. Raises
// EProcessError with the system's text when it cannot be started.
void StartDetached(const std::vector<std::string>& words);

// The local day a moment belongs to, from its calendar date.
struct TDay {
    int Day = 0;     // days since 1899-12-30
    int Weekday = 0; // Monday 1 to Sunday 7
};
TDay DayOf(sl::TDateTime localTime);
// The local date and time of a moment of the system clock.
sl::TDateTime LocalDateTime(time_t when);
// Reads STOWLINE_NOW's local "YYYY-MM-DDTHH:MM[:SS]" as a moment; false for other text.
bool ParseNowText(std::string_view text, time_t& when);
// Sets the foundation's clock to run from the moment on. False (and nothing set) for a
// text ParseNowText refuses.
bool SetClockFromText(std::string_view text);

// The locale's long name of a weekday, 1 = Monday.
std::string LongWeekdayName(int weekday);

enum class TRunOutcome {
    roStarted,    // the step started
    roNothingDue, // already done today, before the first weekday, or not asked again
    roFailed,
};

class TTimewright {
public:
    explicit TTimewright(ITimewrightHost& host);

    // Fields as the window declares them; the start-up and tests set them.
    std::string SlPath; // the main program, empty when not found
    std::string JobDir;
    std::string SchedName;
    std::string AppPath;
    std::string UserPath;
    std::string IniName;
    std::string DefOptions;
    std::string OtherOptions;
    TSchedules Schedules;
    int Top = DesignTop;
    int Left = DesignLeft;
    int Wait = 5;
    int LastWd = 1;
    bool UseAltIni = false;
    bool UseDarkMode = false;
    bool IntAct = false;
    bool IsBatch = false;       // nobody can see a box: no display answers
    bool EventsEnabled = false; // the system log's socket is there
    std::string Version = "6.0";
    // Seconds a run waits for the lock of the settings file before it refuses to start
    // (the lock is held only while a run reads and writes the file).
    int LockWait = 30;
    TLauncher Launcher = DefaultLauncher;

    // The window's creation without drawing: the folders (JobDir below the documents),
    // the main program, whether the system log is there, the settings file in the
    // settings folder (copied or migrated when missing), the command line, the settings
    // and the default options. IsBatch is set before.
    void Create(const std::vector<std::string>& arguments);
    // The command line and the default options.
    void ApplyCommandLine(const std::vector<std::string>& arguments);
    // Reads the settings file (a missing one gives the defaults); false with the error
    // reported when it cannot be read.
    bool ReadSettings();
    // Writes the settings file as the window closes, taking the rotation's state of
    // schedules not reset in the window from the file. Raises EWriteError.
    void SaveSettings();

    // Whether the program ends without showing its window; Outcome() tells how it went.
    bool CheckSchedule();
    TRunOutcome Outcome() const { return FOutcome; }

    TRunOutcome RunSchedule(int index, const std::string& runOptions);

    // 0 when the input can make a schedule; else 1 name, 2 task, 3 cycles, 4 steps with
    // the message. index: the schedule being replaced, -1 for a new one.
    int CheckInput(int index, const std::string& name, const std::string& task, int cycles,
                   int steps, std::string& message) const;
    // The index of the schedule of that name (case ignored), or -1.
    int FindSchedule(const std::string& name) const;

    // The main program's words for a step, and for editing the task file.
    std::vector<std::string> StepCommand(const TSchedTask& s, const TPlanStep& step,
                                         const std::string& runOptions) const;
    std::vector<std::string> EditCommand(const TSchedTask& s) const;
    // Starts the main program on the task file for editing; false with the error box.
    bool EditTask(const TSchedTask& s);

    // Sends a report where it belongs: the system log when the schedule is silent or
    // nobody can see a box, else a box.
    void Report(const TReport& report, bool silent);

private:
    ITimewrightHost& FHost;
    TRunOutcome FOutcome = TRunOutcome::roNothingDue;

    // The step (or the extra full) started; false after a failed start or a waited run
    // that failed, reported.
    bool Start(const TSchedTask& s, const TPlanStep& step, bool wait,
               const std::string& runOptions);
    // Stores the state in the file's section of the schedule; false with the error reported.
    bool Store(const TSchedTask& s);
    // Takes the schedule's state and section from the file when the file holds the
    // schedule of its name and the window did not reset it (inFile tells); false with the
    // error reported when the file cannot be read.
    bool RefreshState(TSchedTask& s, bool& inFile);
    void ReportLockRefused(const TSchedTask& s, const std::string& why);
};

} // namespace timewright
