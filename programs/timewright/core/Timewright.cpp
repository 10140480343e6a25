#include "programs/timewright/core/Timewright.h"

#include "foundation/FileUtils.h"
#include "foundation/InitProg.h"
#include "foundation/MainProgram.h"
#include "foundation/NumberUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/SlUtils.h"
#include "foundation/StringUtils.h"
#include "platform/EventLog.h"
#include "platform/ExtSysUtils.h"
#include "platform/TaskService.h"
#include "platform/Translate.h"
#include "platform/WinExecute.h"
#include "services/TaskRunner.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace timewright {

namespace {

const std::string MainExe(sl::MainProgram::ExeName);

// The lock that keeps runs of one settings file apart while they read and write it: an
// exclusive lock on a file beside the settings file (the settings file itself is
// replaced when written, so it cannot carry the lock). It is held only while the file is
// read and written, never while the main program runs, so it is never held long; waiting
// for it lets the host breathe and ends after `seconds` all the same. Only a regular file
// the user can lock is taken: the open never follows a link and never waits (a FIFO put
// in its place by another account on a shared settings folder is refused, not hung on),
// and another account's lock file is locked through a descriptor to read. Without a lock
// file (none there, and a folder that cannot be written) there is nothing to store
// either, and the run goes on unlocked.
class TStateLock {
public:
    TStateLock(const std::string& iniName, int seconds, const std::function<void()>& pump) {
        const std::string name = iniName + ".lock";
        sl::TWriteOpen how;
        how.Kind = sl::TWriteKind::wkLock;
        how.Links = sl::TWriteLinks::wlNoLink;
        if (const int err = sl::OpenWriteFile(name, how, FFile)) {
            struct stat st {};
            if ((err == EACCES || err == EROFS) && lstat(name.c_str(), &st) != 0 && errno == ENOENT)
                return;
            FError = err == ELOOP ? sl::SafeFormat(sl::_("The lock file \"%s\" is a link"), name)
                     : err == EINVAL
                         ? sl::SafeFormat(sl::_("The lock file \"%s\" is not a regular file"), name)
                         : sl::SafeFormat(sl::_("The lock file \"%s\" cannot be opened: %s"), name,
                                          std::strerror(err));
            return;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (flock(FFile.Get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                FError = sl::SafeFormat(sl::_("The lock file \"%s\" cannot be locked: %s"), name,
                                        std::strerror(errno));
                FFile.Reset();
                return;
            }
            if (std::chrono::steady_clock::now() >= end) {
                FError = sl::SafeFormat(sl::_("The settings file \"%s\" is in use by another "
                                              "run (its lock is held for more than %d seconds)"),
                                        iniName, seconds);
                FFile.Reset();
                return;
            }
            if (pump)
                pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    TStateLock(const TStateLock&) = delete;
    TStateLock& operator=(const TStateLock&) = delete;
    // Why the lock was refused: a link or no regular file in its place, a file that cannot
    // be locked, or one held too long by another; empty when it is held (or there is no
    // lock file at all).
    const std::string& Error() const { return FError; }

private:
    sl::TFileHandle FFile;
    std::string FError;
};

// The process as a record can name it: its id and when it began (clock ticks after boot,
// and the boot), so that the record of a run that died (the machine went down while its
// full ran) is told from that of a run still going, even once the id was given to another
// process. Empty when the process does not run.
std::string ProcessStamp(pid_t pid) {
    const std::string start = sl::TaskProcessStart(pid);
    return start.empty() ? std::string() : std::to_string(pid) + " " + start;
}

// Whether the run a schedule's Started record names still runs.
bool StillRuns(const std::string& started) {
    if (started.empty())
        return false;
    int64_t pid = 0;
    if (!sl::TryStrToInt64(started.substr(0, started.find(' ')), pid) || pid <= 0 ||
        pid > std::numeric_limits<pid_t>::max())
        return false;
    return ProcessStamp(static_cast<pid_t>(pid)) == started;
}

std::string DateText(int day) {
    const sl::TDateParts p = sl::DecodeDateTime(day);
    return sl::ZeroPad(4, p.Year) + "-" + sl::ZeroPad(2, p.Month) + "-" + sl::ZeroPad(2, p.Day);
}

} // namespace

// ---- starting the main program --------------------------------------------------------

void StartDetached(const std::vector<std::string>& words) {
    if (sl::StartDetached(words))
        return;
    const int error = errno;
    throw sl::EProcessError(sl::SafeFormat(sl::_("Cannot start \"%s\": %s"),
                                           words.empty() ? std::string() : words[0],
                                           std::strerror(error)),
                            error);
}

uint32_t DefaultLauncher(const std::vector<std::string>& words, bool wait,
                         const std::function<void()>& pump) {
    if (!wait) {
        StartDetached(words);
        return 0;
    }
    sl::TProcess process = sl::StartProcess(sl::JoinCommandLine(words));
    return sl::WaitForProcess(process, 0, true, pump);
}

// ---- days and the clock ---------------------------------------------------------------

TDay DayOf(sl::TDateTime localTime) {
    TDay day;
    day.Day = static_cast<int>(localTime);
    day.Weekday = sl::DayOfTheWeek(localTime);
    return day;
}

sl::TDateTime LocalDateTime(time_t when) {
    tm local{};
    localtime_r(&when, &local);
    return sl::EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           sl::EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), 0);
}

bool ParseNowText(std::string_view text, time_t& when) {
    if (text.size() != 16 && text.size() != 19)
        return false;
    const std::string_view shape = "dddd-dd-ddTdd:dd:dd";
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i])
            return false;
    }
    const auto number = [&](size_t at, size_t length) {
        int value = 0;
        for (size_t i = at; i < at + length; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2);
    const int second = text.size() == 19 ? number(17, 2) : 0;
    sl::TDateTime date;
    if (!sl::TryEncodeDate(year, month, day, date) || hour > 23 || minute > 59 || second > 59)
        return false;
    tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    when = mktime(&local);
    return when != static_cast<time_t>(-1);
}

bool SetClockFromText(std::string_view text) {
    time_t start = 0;
    if (!ParseNowText(text, start))
        return false;
    const auto began = std::chrono::steady_clock::now();
    sl::SetClock([start, began] {
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - began)
                                 .count();
        return LocalDateTime(start + static_cast<time_t>(elapsed));
    });
    return true;
}

std::string LongWeekdayName(int weekday) {
    if (weekday < 1 || weekday > 7)
        return {};
    return sl::UserFormatSettings().LongDayNames[static_cast<size_t>(weekday % 7)];
}

// ---- the program ----------------------------------------------------------------------

TTimewright::TTimewright(ITimewrightHost& host) : FHost(host) {}

void TTimewright::Create(const std::vector<std::string>& arguments) {
    sl::GetUserDirs(AppPath, UserPath);
    JobDir = sl::AddPath(UserPath, "Stowline/");
    EventsEnabled = sl::EventSourceExists(sl::MainProgram::EventSource);
    SlPath = sl::GetMainProgram();
    sl::InitSettingsDir(false, false);
    IniName = sl::SettingsDir + ProgramName + ".ini";
    sl::PrepareSettingsFile(IniName);
    SchedName.clear();
    OtherOptions.clear();
    Wait = 5;
    ApplyCommandLine(arguments);
    ReadSettings();
}

void TTimewright::ApplyCommandLine(const std::vector<std::string>& arguments) {
    const TTimewrightOptions options = ParseTimewrightCommandLine(arguments, AppPath);
    SchedName = options.SchedName;
    OtherOptions = options.OtherOptions;
    Wait = options.Wait;
    IntAct = options.IntAct;
    UseDarkMode = options.UseDarkMode;
    UseAltIni = options.UseAltIni;
    if (UseAltIni)
        IniName = options.IniName;
    DefOptions = BuildDefOptions(UseAltIni, IniName);
}

bool TTimewright::ReadSettings() {
    try {
        TTimewrightSettings settings =
            ReadTimewrightSettings(IniName, sl::AddPath(UserPath, "Stowline/"));
        Top = settings.Top;
        Left = settings.Left;
        JobDir = settings.JobDir;
        Schedules = std::move(settings.Schedules);
        if (!settings.Damage.empty())
            Report({EventId::NoSchedule,
                    true,
                    {SchedName, IniName},
                    sl::SafeFormat(sl::_("File\r\n\"%s\"\r\nis damaged: %s"), IniName,
                                   settings.Damage)},
                   IsBatch);
        return true;
    } catch (const sl::Exception& e) {
        Report({EventId::NoSchedule, true, {SchedName, IniName}, e.what()}, IsBatch);
        return false;
    }
}

void TTimewright::SaveSettings() {
    TStateLock lock(IniName, LockWait, [this] { FHost.Pump(); });
    if (!lock.Error().empty())
        throw sl::EWriteError(lock.Error());
    TSchedules fromFile;
    if (sl::FileExists(IniName)) {
        try {
            const sl::TUnicodeIniFile ini(IniName, sl::TUnicodeIniFile::ForRead);
            fromFile = ReadSchedules(ini);
        } catch (const sl::Exception&) {
            // An unreadable file is replaced by the window's schedules as they are.
        }
    }
    TakeStateFromFile(Schedules, fromFile);
    TTimewrightSettings settings;
    settings.Top = Top;
    settings.Left = Left;
    settings.JobDir = JobDir;
    settings.Schedules = Schedules;
    SaveTimewrightSettings(IniName, settings, Version);
    for (size_t i = 0; i < Schedules.size(); ++i) {
        Schedules[i].Reset = false;
        Schedules[i].Section = SchedSection(static_cast<int>(i));
    }
}

void TTimewright::Report(const TReport& report, bool silent) {
    if (silent) {
        sl::WriteEventLog(sl::MainProgram::EventSource,
                          report.Error ? sl::etError : sl::etInformation, 2, report.Strings,
                          report.Id, report.Text);
    } else if (report.Error) {
        FHost.ErrorBox(report.Text);
    } else {
        FHost.InfoBox(report.Text, Wait);
    }
}

bool TTimewright::CheckSchedule() {
    bool result = false;
    FOutcome = TRunOutcome::roNothingDue;
    if (SlPath.empty()) {
        Report({EventId::NoMainProgram, true, {}, sl::MainProgramNotFoundText()}, IsBatch);
        result = true;
        FOutcome = TRunOutcome::roFailed;
    }
    const bool iniExists = sl::FileExists(IniName);
    // Only a run asked for needs the file; the window starts without one.
    if (!IsBatch && !iniExists && !SchedName.empty())
        FHost.ErrorBox(MainExe + "\r\n" +
                       sl::SafeFormat(sl::_("File\r\n\"%s\"\r\nnot found!"), IniName));
    if (!iniExists || SchedName.empty()) {
        if (IsBatch) {
            const std::string text =
                SchedName.empty() ? sl::_("No schedule named on the command line!")
                                  : sl::SafeFormat(sl::_("File\r\n\"%s\"\r\nnot found!"), IniName) +
                                        "\r\n" + sl::SafeFormat(sl::_("Schedule: %s"), SchedName);
            Report({EventId::NoSchedule, true, {SchedName, IniName}, text}, true);
            FOutcome = TRunOutcome::roFailed;
        }
        return IsBatch;
    }
    const int index = FindSchedule(SchedName);
    if (index >= 0) {
        if (OtherOptions.empty())
            OtherOptions = DefOptions;
        // Without the main program nothing can start and nothing is stored.
        if (!SlPath.empty())
            FOutcome = RunSchedule(index, OtherOptions);
        return true;
    }
    Report({EventId::NoSchedule,
            true,
            {SchedName, IniName},
            sl::SafeFormat(sl::_("Schedule \"%s\" not found!"), SchedName)},
           IsBatch);
    FOutcome = TRunOutcome::roFailed;
    return IsBatch || result;
}

bool TTimewright::RefreshState(TSchedTask& s, bool& inFile) {
    inFile = false;
    if (s.Reset || !sl::FileExists(IniName))
        return true;
    try {
        const sl::TUnicodeIniFile ini(IniName, sl::TUnicodeIniFile::ForRead);
        const TSchedules fromFile = ReadSchedules(ini);
        if (const TSchedTask* f = ScheduleNamed(fromFile, s.SName)) {
            TakeState(s, *f);
            s.Section = f->Section;
            inFile = true;
        }
        return true;
    } catch (const sl::Exception& e) {
        Report({EventId::NoSchedule, true, {s.SName, IniName}, e.what()}, s.Silent || IsBatch);
        return false;
    }
}

void TTimewright::ReportLockRefused(const TSchedTask& s, const std::string& why) {
    Report(
        {EventId::StartFailed,
         true,
         {why, s.SName, s.Task},
         why + "\r\n" + sl::SafeFormat(sl::_("Schedule: %s\r\nBackup task: %s"), s.SName, s.Task)},
        s.Silent || IsBatch);
}

// A run reads the schedule's state, decides and records what it starts while it holds
// the lock of the settings file, and never holds it while the main program runs: the
// extra full it waits for runs unlocked, with the schedule marked as Started by this
// process, so that the other schedules of the file go on meanwhile and another run of
// this schedule leaves it alone; once the full has ended the lock is taken again, the
// file read anew (what others stored meanwhile stays), and the step started and recorded.
TRunOutcome TTimewright::RunSchedule(int index, const std::string& runOptions) {
    if (index < 0 || index >= static_cast<int>(Schedules.size()))
        return TRunOutcome::roFailed;
    TSchedTask& s = Schedules[static_cast<size_t>(index)];
    const bool silent = s.Silent || IsBatch;
    const auto pump = [this] { FHost.Pump(); };
    // Where the file holds the schedule when it does, else its place in the list.
    s.Section = SchedSection(index);
    TPlan plan;
    TRotationState before;
    bool inFile = false;
    const std::string self = ProcessStamp(getpid());
    {
        TStateLock lock(IniName, LockWait, pump);
        if (!lock.Error().empty()) {
            ReportLockRefused(s, lock.Error() + sl::_("; nothing was started"));
            return TRunOutcome::roFailed;
        }
        // The state as the file has it now: another run may have stored since it was read.
        if (!RefreshState(s, inFile))
            return TRunOutcome::roFailed;
        const TDay today = DayOf(sl::Now());
        bool repeat = false;
        const std::string done =
            sl::SafeFormat(sl::_("Backup already done for this day!\r\nSchedule: %s\r\nBackup "
                                 "task: %s"),
                           s.SName, s.Task);
        if (StillRuns(s.Started)) {
            // Another run of this schedule waits for its extra full and starts the step.
            Report({EventId::AlreadyDone,
                    false,
                    {s.SName, s.Task},
                    sl::SafeFormat(sl::_("Backup already running for this day!\r\nSchedule: "
                                         "%s\r\nBackup task: %s"),
                                   s.SName, s.Task)},
                   silent);
            return TRunOutcome::roNothingDue;
        }
        if (s.LastDay == today.Day) {
            if (silent || !IntAct) {
                Report({EventId::AlreadyDone, false, {s.SName, s.Task}, done}, silent);
                return TRunOutcome::roNothingDue;
            }
            if (!FHost.Confirm(done + "\r\n" + sl::_("Run again?")))
                return TRunOutcome::roNothingDue;
            repeat = true;
        }
        plan = Plan(s, today.Day, today.Weekday, repeat);
        switch (plan.Result) {
        case TPlanResult::prInvalid:
            Report({EventId::NoSchedule, true, {s.SName, IniName}, plan.Error}, silent);
            return TRunOutcome::roFailed;
        case TPlanResult::prWaitFirstDay: {
            const std::string day = LongWeekdayName(s.FirstDay);
            Report({EventId::WaitFirstDay,
                    false,
                    {day, s.SName, s.Task},
                    sl::SafeFormat(sl::_("First full backup on next \"%s\"!\r\nSchedule: "
                                         "%s\r\nBackup task: %s"),
                                   day, s.SName, s.Task)},
                   silent);
            return TRunOutcome::roNothingDue;
        }
        case TPlanResult::prAlreadyDone:
            return TRunOutcome::roNothingDue;
        case TPlanResult::prRun:
            break;
        }
        // A step that cannot run is refused before anything starts, and stays due: a full
        // that never ran must not be followed by differentials into a cycle without it.
        if (!sl::FileExists(s.Task)) {
            const std::string message = sl::SystemErrorMessage(ENOENT);
            Report({EventId::StartFailed,
                    true,
                    {message, s.SName, s.Task},
                    sl::SafeFormat(sl::_("Backup task not found: %s\r\nSchedule: %s\r\nBackup "
                                         "task: %s"),
                                   message, s.SName, s.Task)},
                   silent);
            return TRunOutcome::roFailed;
        }
        // A day before the last backup: the clock was set back, and the rotation goes on
        // from a day it has passed already (a cycle may begin again). Nobody would know.
        if (s.LastDay > today.Day)
            sl::WriteEventLog(
                sl::MainProgram::EventSource, sl::etWarning, 2,
                {s.SName, s.Task, DateText(s.LastDay), DateText(today.Day)}, EventId::ClockBack,
                sl::SafeFormat(sl::_("The clock was set back: today (%s) is before the last "
                                     "backup (%s); the rotation goes on from today\r\nSchedule: "
                                     "%s\r\nBackup task: %s"),
                               DateText(today.Day), DateText(s.LastDay), s.SName, s.Task));
        if (!plan.HasExtraFull) {
            // The step starts detached at once: the lock is held only that long.
            if (!Start(s, plan.Step, false, runOptions))
                return TRunOutcome::roFailed;
            s.NextCyc = plan.After.NextCyc;
            s.LastFull = plan.After.LastFull;
            s.LastDay = plan.After.LastDay;
            s.Started.clear();
            return Store(s) ? TRunOutcome::roStarted : TRunOutcome::roFailed;
        }
        // A schedule not in the file (made in the window, not yet written) has nowhere to
        // record that it runs.
        s.Started.clear();
        if (inFile) {
            s.Started = self;
            if (!Store(s))
                return TRunOutcome::roFailed;
        }
        before = {s.NextCyc, s.LastFull, s.LastDay};
    }

    const bool fullDone = Start(s, plan.ExtraFull, true, runOptions);

    TStateLock lock(IniName, LockWait, pump);
    if (!lock.Error().empty()) {
        ReportLockRefused(s, lock.Error() +
                                 sl::_("; the end of the full backup could not be recorded, "
                                       "and the step was not started"));
        return TRunOutcome::roFailed;
    }
    const std::string ours = s.Started;
    bool stillInFile = false;
    if (inFile && !RefreshState(s, stillInFile))
        return TRunOutcome::roFailed;
    // Changed in the window while the full ran (reset, replaced or removed): the run
    // leaves the schedule as it now is.
    if (inFile && (!stillInFile || s.Started != ours ||
                   TRotationState{s.NextCyc, s.LastFull, s.LastDay} != before)) {
        if (stillInFile && s.Started == ours) {
            s.Started.clear();
            Store(s);
        }
        Report({EventId::NoSchedule,
                true,
                {s.SName, IniName},
                sl::SafeFormat(sl::_("Schedule \"%s\" was changed while its full backup ran; "
                                     "the step was not started"),
                               s.SName)},
               silent);
        return TRunOutcome::roFailed;
    }
    s.Started.clear();
    if (!fullDone) {
        if (inFile)
            Store(s);
        return TRunOutcome::roFailed;
    }
    // Recorded with the step: a step that then fails to start does not repeat the full.
    s.NextCyc = plan.AfterExtraFull.NextCyc;
    s.LastFull = plan.AfterExtraFull.LastFull;
    s.LastDay = plan.AfterExtraFull.LastDay;
    if (!Start(s, plan.Step, false, runOptions)) {
        Store(s);
        return TRunOutcome::roFailed;
    }
    s.NextCyc = plan.After.NextCyc;
    s.LastFull = plan.After.LastFull;
    s.LastDay = plan.After.LastDay;
    return Store(s) ? TRunOutcome::roStarted : TRunOutcome::roFailed;
}

bool TTimewright::Start(const TSchedTask& s, const TPlanStep& step, bool wait,
                        const std::string& runOptions) {
    const bool silent = s.Silent || IsBatch;
    const auto startError = [&](int code) {
        const std::string message = sl::SystemErrorMessage(code);
        Report({EventId::StartFailed,
                true,
                {message, s.SName, s.Task},
                sl::SafeFormat(sl::_("Error %s on starting \"%s\"!\r\nSchedule: %s\r\nBackup "
                                     "task: %s"),
                               message, MainExe, s.SName, s.Task)},
               silent);
        return false;
    };
    uint32_t result = 0;
    try {
        result = Launcher(StepCommand(s, step, runOptions), wait, [this] { FHost.Pump(); });
    } catch (const sl::EProcessError& e) {
        return startError(e.ErrorCode());
    }
    if (result != 0) {
        if ((result & sl::ExitCodeFlag) == 0 || result == sl::WaitTimeout)
            return startError(static_cast<int>(result));
        const unsigned code = result & 0xFF;
        // A backup that ended with errors in some files is a backup all the same.
        if (code != sl::MainProgram::ecSuccess && code != sl::MainProgram::ecBackupErrors) {
            Report({EventId::StartFailed,
                    true,
                    {"ExitCode = " + std::to_string(code), s.SName, s.Task},
                    sl::SafeFormat(sl::_("\"%s\" returned exit code: %u\r\nSchedule: "
                                         "%s\r\nBackup task: %s"),
                                   MainExe, code, s.SName, s.Task)},
                   silent);
            return false;
        }
    }
    const std::string mode = ModeText(step.Mode);
    const std::string number = std::to_string(step.Step);
    Report({EventId::Started,
            false,
            {s.SName, s.Task, mode, number},
            sl::SafeFormat(sl::_("Backup started for schedule: %s\r\nBackup task: %s\r\nMode: "
                                 "%s / Step: %s"),
                           s.SName, s.Task, mode, number)},
           silent);
    return true;
}

bool TTimewright::Store(const TSchedTask& s) {
    try {
        sl::TUnicodeIniFile ini(IniName, sl::TUnicodeIniFile::ForWrite);
        WriteScheduleState(ini, s.Section, s);
        ini.Save();
        return true;
    } catch (const sl::Exception& e) {
        Report({EventId::NoSchedule, true, {s.SName, IniName}, e.what()}, s.Silent || IsBatch);
        return false;
    }
}

int TTimewright::CheckInput(int index, const std::string& name, const std::string& task, int cycles,
                            int steps, std::string& message) const {
    message.clear();
    if (sl::Trim(name).empty()) {
        message = sl::_("Please specify a name for this schedule!");
        return 1;
    }
    for (size_t i = 0; i < Schedules.size(); ++i) {
        if (static_cast<int>(i) != index && sl::SameTextUtf8(Schedules[i].SName, name)) {
            message = sl::_("Please select a unique name for this schedule!");
            return 1;
        }
    }
    if (task.empty() || !sl::FileExists(task)) {
        message = sl::_("Please select a valid backup task!");
        return 2;
    }
    const int max = MaxTotalSteps(steps);
    if (steps * cycles > max) {
        message =
            sl::SafeFormat(sl::_("The total number of steps exceeds the maximum of %u!"), max);
        return steps == WeekSteps ? 3 : 4;
    }
    return 0;
}

int TTimewright::FindSchedule(const std::string& name) const {
    for (size_t i = 0; i < Schedules.size(); ++i)
        if (sl::SameTextUtf8(Schedules[i].SName, name))
            return static_cast<int>(i);
    return -1;
}

std::vector<std::string> TTimewright::StepCommand(const TSchedTask& s, const TPlanStep& step,
                                                  const std::string& runOptions) const {
    namespace Opt = sl::MainProgram::Option;
    const std::string line =
        sl::QuoteArgument(s.Task) +
        sl::MakeValueOption(Opt::StartApp, sl::MainProgram::StartApp::Timewright) +
        sl::MakeValueOption(Opt::Mode, ModeWord(step.Mode)) +
        sl::MakeValueOption(Opt::BackupDir, step.Folder) + sl::MakeOption(Opt::Force) + " " +
        runOptions;
    std::vector<std::string> words{SlPath};
    for (std::string& word : sl::SplitCommandLine(line))
        words.push_back(std::move(word));
    return words;
}

std::vector<std::string> TTimewright::EditCommand(const TSchedTask& s) const {
    return {SlPath, s.Task,
            "/" + std::string(sl::MainProgram::Option::StartApp) + ":" +
                std::string(sl::MainProgram::StartApp::Timewright),
            "/" + std::string(sl::MainProgram::Option::Edit)};
}

bool TTimewright::EditTask(const TSchedTask& s) {
    try {
        Launcher(EditCommand(s), false, {});
        return true;
    } catch (const sl::EProcessError& e) {
        FHost.ErrorBox(e.what());
        return false;
    }
}

} // namespace timewright
