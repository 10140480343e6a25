/*
 * Runs groups of backup task files by starting the main program, under the caller's or another
 * account, and follows it until it ends. CheckForce drives an unattended run: it may ask for the
 * end action, runs the named groups through RunGroup, then writes the log, sends the error mail
 * and carries out the end action. RunGroup starts one process for all files of a group or one per
 * file, and polls so that the host can handle events and a stop is noticed. Log and Report feed
 * FLogList and FErrCount, from which the log file, the mail and the decision to send it are made.
 */
#include "programs/runbell/core/StarterRun.h"
#include "programs/runbell/core/TerminatePrograms.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/InitProg.h"
#include "foundation/MainProgram.h"
#include "foundation/PathUtils.h"
#include "foundation/PlaceHolders.h"
#include "foundation/SlUtils.h"
#include "foundation/WinApiUtils.h"
#include "platform/ExtSysUtils.h"
#include "platform/ProcessAs.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"
#include "services/mMailer10.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <pwd.h>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace runbell {

namespace MP = sl::MainProgram;

namespace {

// Uses the effective user, and gives an empty name when that user has no passwd entry.
std::string CallerName() {
    if (const passwd* pw = getpwuid(geteuid()))
        return pw->pw_name;
    return {};
}

std::string HostName() {
    // The buffer starts zeroed and gethostname gets one byte less than its size, so the name is
    // terminated even if it was cut off.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::string TaskLine(const std::string& fileName) {
    return "      " + sl::_("Backup task") + ": " + fileName;
}

// The main program has shown its errors itself: an interactive run says nothing more.
bool Suppressed(int result, bool interactive, int status) {
    // Holds for interactive runs only: an unattended run reports the same result, so its log and
    // error count stay complete.
    return interactive && result == MP::ecBackupErrors && status >= stWait;
}

} // namespace

TAccount ResolveAccount(const std::string& account) {
    TAccount result;
    // The caller's own name is treated like no name at all, so the default result comes back and
    // no password is needed.
    if (account.empty() || account == CallerName())
        return result;
    std::string domain, user = account;
    if (const size_t slash = account.find('\\'); slash != std::string::npos) {
        domain = account.substr(0, slash);
        user = account.substr(slash + 1);
    }
    const bool local = domain.empty() || domain == "." || sl::SameTextUtf8(domain, HostName());
    result.User = local ? user : user + "@" + domain;
    // Compared again after the domain is split off: "PC1\backup" can turn out to be the caller
    // although the first test did not match.
    result.Caller = result.User == CallerName();
    return result;
}

sl::TProcess DefaultLauncher(const TAccount& account, const std::string& password,
                             const std::string& commandLine) {
    // A job of its own, so that a stop reaches whatever the main program starts too.
    if (account.Caller)
        return sl::StartJob(commandLine);
    return sl::StartJobAsUser(account.User, "", password, "", commandLine);
}

// Chooses between the caller and another account as DefaultLauncher does, but starts a plain
// process instead of a job.
sl::TProcess StartProgram(const TAccount& account, const std::string& password,
                          const std::string& commandLine) {
    if (account.Caller)
        return sl::StartProcess(commandLine);
    return sl::StartProcessAsUser(account.User, "", password, "", commandLine);
}

// Splits at "\n" and drops a "\r" right before it: "a\r\nb" gives "a" and "b". A line break at the
// very end adds no empty line.
std::vector<std::string> MessageLines(std::string_view text) {
    std::vector<std::string> lines;
    // The test of lines.empty() lets an empty text through once, so the result has at least one
    // line.
    for (size_t from = 0; from < text.size() || lines.empty();) {
        size_t end = std::min(text.find('\n', from), text.size());
        // Taken before end may step back over a "\r"; otherwise the next line would begin at the
        // "\n".
        const size_t next = end + 1;
        if (end > from && text[end - 1] == '\r' && end < text.size())
            --end;
        lines.emplace_back(text.substr(from, end - from));
        from = next;
    }
    return lines;
}

std::string ReportedErrorText(int exitCode) {
    return sl::SafeFormat(sl::_("Error reported by Stowline: %s"), sl::GetTaskStatusText(exitCode));
}

TStarterRun::TStarterRun(IStarterHost& host, TStarterSettings& settings, TStarterOptions options)
    : FHost(host), FSettings(settings), FOptions(std::move(options)) {
    Sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    // The function holds this, so the run object must stay at its address for as long as the
    // function can be called.
    TerminatePrograms = [this] {
        for (const std::string& line : TerminateX11Programs().Errors) {
            Log(line);
            // Only lines with the error mark that Report also uses are counted; the others are
            // logged as information.
            if (line.starts_with("  *** "))
                ++FErrCount;
        }
    };
}

// The list is kept beside the host's display because the log file and the mail body are made from
// it later.
void TStarterRun::Log(const std::string& line) {
    FLogList.push_back(line);
    FHost.LogLine(line);
}

// An interactive error is shown and not counted. An unattended one raises FErrCount, which
// CheckForce uses to decide whether a mail is sent.
void TStarterRun::Report(const std::string& text, bool interactive) {
    if (interactive) {
        FHost.ErrorBox(text);
    } else {
        Log("  *** " + text);
        ++FErrCount;
    }
}

// Holds what is the same for every task file of the group. RunGroup appends the file names and,
// for parallel runs, the delay and the instance number, so the result is a prefix and not yet a
// complete call.
std::string TStarterRun::BuildCommandLine(const TTaskProperties& group) const {
    std::string line = sl::QuoteArgument(SlPath);
    line += sl::MakeValueOption(MP::Option::StartApp, MP::StartApp::Runbell);
    line += sl::MakeValueOption(MP::Option::Prompt,
                                MP::Prompt::WordAt(MP::Prompt::QuietFirst, group.Status));
    if (!AIniPath.empty())
        line += sl::MakeValueOption(MP::Option::Ini, AIniPath);
    if (!group.AltLogDir.empty())
        line += sl::MakeValueOption(MP::Option::LogDir, group.AltLogDir);
    if (group.NoSplash)
        line += sl::MakeOption(MP::Option::Hide);
    if (!group.PlaySound)
        line += sl::MakeOption(MP::Option::NoSound);
    if (group.RunAs)
        line += sl::MakeOption(MP::Option::Elevate);
    // The waiting time is passed for these two status choices only; for the others group.Delay is
    // ignored.
    if (group.Status == stDelay || group.Status == stError)
        line += sl::MakeIntOption(MP::Option::Wait, group.Delay);
    line += sl::MakeOption(MP::Option::Force);
    line += sl::MakeOption(MP::Option::NoAction);
    return line;
}

// Returns true only with a valid process. A failed start that throws sl::Exception becomes a
// message in text, so that one task file does not break off the whole group; other exception types
// pass through.
bool TStarterRun::LaunchBackup(const std::string& account, const std::string& password,
                               const std::string& commandLine, sl::TProcess& process,
                               std::string& text) {
    try {
        process = Launcher(ResolveAccount(account), password, commandLine);
        return process.Valid();
    } catch (const sl::Exception& e) {
        text = sl::SafeFormat(sl::_("Error on starting Stowline: %s"), std::string(e.what()));
        return false;
    }
}

// Returns -1 while the process still runs, 0 for success and a positive code for a failure, with
// text filled in the last case. The wait is short, so that the calling loops come back to their
// stop check and to Pump.
int TStarterRun::PollBackup(sl::TProcess& process, std::string& text) {
    const uint32_t result = sl::WaitForProcess(process, 100, false);
    if (result == sl::WaitTimeout)
        return -1;
    if (result == 0)
        return 0;
    // The flag tells an exit code from a system error: an exit code of 3 arrives as ExitCodeFlag |
    // 3 and is returned as 3.
    if (result & sl::ExitCodeFlag) {
        const int code = static_cast<int>(result & 0xFF);
        text = ReportedErrorText(code);
        return code;
    }
    // Without the flag the value is an error number of the waiting itself, so its text comes from
    // strerror and 8 is returned.
    text = sl::SafeFormat(sl::_("Error on executing Stowline: %s"),
                          std::string(std::strerror(static_cast<int>(result))));
    return 8;
}

// Besides the main program's own exit codes it returns 7 when the program did not start, 5 after a
// stop and 8 when waiting failed.
int TStarterRun::RunBackup(const std::string& account, const std::string& password,
                           const std::string& commandLine, std::string& text) {
    sl::TProcess process;
    if (!LaunchBackup(account, password, commandLine, process, text))
        return 7;
    for (;;) {
        if (CheckStop()) {
            EndProcesses({&process});
            text = sl::_("Canceled");
            return 5;
        }
        const int result = PollBackup(process, text);
        if (result >= 0)
            return result;
        // Gives the host time for its events between two polls, which is also how a stop can reach
        // it during the run.
        FHost.Pump();
    }
}

// A stop is kept once seen: later calls return true without asking the host again, so every loop
// on the way out comes to the same answer.
bool TStarterRun::CheckStop() {
    if (!FStopped && FHost.Stopped())
        FStopped = true;
    return FStopped;
}

namespace {

// Time for the main program to end on SIGTERM before its whole job is killed.
constexpr auto EndGraceTime = std::chrono::seconds(10);

} // namespace

void EndProcesses(const std::vector<sl::TProcess*>& processes) {
    sl::EndJobs(processes, EndGraceTime);
}

// Returns false only when the user cancelled the password question or a stop came; the caller then
// starts no further group. Errors of the group itself are reported and still give true.
bool TStarterRun::RunGroup(int index, bool interactive) {
    // The reference is used until the run ends, across calls of Pump, so the list of groups must
    // not change meanwhile. at() throws for an index outside the list, also for -1, which becomes
    // a very large size_t.
    const TTaskProperties& group = FSettings.Groups.at(static_cast<size_t>(index));
    if (group.Tasks.empty()) {
        Report(sl::_("No backup tasks specified!"), interactive);
        return true;
    }
    std::string password;
    const TAccount account = ResolveAccount(group.User);
    if (!account.Caller) {
        // A stored password is used only if the group is not set to ask and the password is not
        // empty; in the other cases the host is asked.
        if (!group.PwdPrompt && !group.Pwd.empty()) {
            password = group.Pwd;
        } else {
            const std::string prompt =
                sl::SafeFormat(sl::_("Enter the password for user \"%s\"\r\nto start the "
                                     "backups of group \"%s\""),
                               group.User, group.Desc);
            switch (FHost.AskPassword(prompt, password)) {
            case TPasswordAnswer::paOk:
                break;
            case TPasswordAnswer::paCancel:
                return false;
            // Unlike a Cancel, this is an error of this group alone: true lets the groups after it
            // run.
            case TPasswordAnswer::paUnavailable:
                Report(sl::SafeFormat(sl::_("No password for user \"%s\": nobody can be asked"),
                                      group.User),
                       interactive);
                return true;
            }
        }
    }
    const std::string base = BuildCommandLine(group);
    for (size_t i = 0; i < group.Tasks.size(); ++i)
        if (group.Tasks[i].Checked)
            FHost.TaskState(static_cast<int>(i), TTaskState::tsWaiting, 0);
    // A checked task file that is missing is an error of the run; the others still run.
    std::vector<bool> present(group.Tasks.size(), false);
    for (size_t i = 0; i < group.Tasks.size(); ++i) {
        const TTaskFile& task = group.Tasks[i];
        // present stays false for unchecked entries too, so the loops below need to test nothing
        // else.
        if (!task.Checked)
            continue;
        present[i] = TaskFileExists(task.FileName);
        if (present[i])
            continue;
        FHost.TaskState(static_cast<int>(i), TTaskState::tsEnded, MP::ecTaskNotFound);
        Report(sl::_("Task file not found") + ": " + task.FileName, interactive);
    }
    // One after the other: a single process gets all present files on one command line and works
    // through them itself.
    if (!group.ParProc) {
        std::string line = base;
        bool any = false;
        for (size_t i = 0; i < group.Tasks.size(); ++i) {
            if (!present[i])
                continue;
            const TTaskFile& task = group.Tasks[i];
            line += " " + sl::QuoteArgument(task.FileName);
            Log(TaskLine(task.FileName));
            any = true;
        }
        // Without this return the main program would be started with no task file at all.
        if (!any)
            return true;
        // The single process gives one result for all files, so every present entry shows the same
        // state and code.
        const auto allChecked = [&](TTaskState state, int result) {
            for (size_t i = 0; i < group.Tasks.size(); ++i)
                if (present[i])
                    FHost.TaskState(static_cast<int>(i), state, result);
        };
        allChecked(TTaskState::tsRunning, 0);
        std::string text;
        const int result = RunBackup(group.User, password, line, text);
        allChecked(TTaskState::tsEnded, result);
        // Comes after the entries were set to ended and before the report, so a stop is not also
        // reported as an error of the backup.
        if (FStopped)
            return false;
        if (result != 0 && !Suppressed(result, interactive, group.Status))
            Report(text, interactive);
        return true;
    }

    // Parallel: the run owns the handles of what it started, one per checked entry.
    struct TRunning {
        sl::TProcess Process;
        std::string FileName;
        // The place in group.Tasks, which the host needs for its display. The place in running
        // will not do, as it shifts whenever a finished entry is erased.
        int Index = 0;
    };
    std::vector<TRunning> running;
    // Ends what was started when a stop comes; false for the caller.
    const auto stop = [&] {
        // The pointers are collected right before use, because adding to or erasing from running
        // can move its elements.
        std::vector<sl::TProcess*> processes;
        for (TRunning& r : running)
            processes.push_back(&r.Process);
        EndProcesses(processes);
        for (const TRunning& r : running)
            FHost.TaskState(r.Index, TTaskState::tsEnded, MP::ecAborted);
        return false;
    };
    for (size_t i = 0; i < group.Tasks.size(); ++i) {
        const TTaskFile& task = group.Tasks[i];
        if (!present[i])
            continue;
        if (CheckStop())
            return stop();
        Log(TaskLine(task.FileName));
        std::string line = base;
        // The delay grows with the place in the whole list, unchecked entries included: with a
        // StartDelay of 20 and the second entry unchecked, the first starts at once and the third
        // gets 40.
        if (group.StartDelay > 0 && i > 0)
            line +=
                sl::MakeIntOption(MP::Option::Delay, static_cast<int64_t>(i) * group.StartDelay);
        // Counts from 1 by the place in the list, so no two processes of the group get the same
        // number.
        line += sl::MakeIntOption(MP::Option::XInst, static_cast<int64_t>(i) + 1);
        line += " " + sl::QuoteArgument(task.FileName);
        sl::TProcess process;
        std::string text;
        if (LaunchBackup(group.User, password, line, process, text)) {
            FHost.TaskState(static_cast<int>(i), TTaskState::tsRunning, 0);
            running.push_back({std::move(process), task.FileName, static_cast<int>(i)});
        } else {
            // The same code as RunBackup uses for a failed start. The entry never gets into
            // running, and the loop goes on with the next file.
            FHost.TaskState(static_cast<int>(i), TTaskState::tsEnded, 7);
            Report(text, interactive);
        }
        FHost.Pump();
    }
    while (!running.empty()) {
        if (CheckStop())
            return stop();
        for (auto it = running.begin(); it != running.end();) {
            std::string text;
            const int result = PollBackup(it->Process, text);
            // Still running. PollBackup has already waited a little, so the loop needs no pause of
            // its own.
            if (result < 0) {
                ++it;
                continue;
            }
            FHost.TaskState(it->Index, TTaskState::tsEnded, result);
            // Each process has one file here, so the message can name it; the single process of
            // the other branch cannot be tied to one file.
            if (result > 0 && !Suppressed(result, interactive, group.Status))
                Report(text + " - " + sl::_("Backup task") + ": " + it->FileName, interactive);
            // erase returns the entry after the removed one, so the iterator is not advanced as
            // well.
            it = running.erase(it);
        }
        FHost.Pump();
    }
    return true;
}

// Returns an empty path when the task file is missing or cannot be read. Otherwise it works out
// where the log belongs, without checking that the log exists.
std::string GetTaskLogFile(const std::string& taskFile, const std::string& groupLogDir) {
    if (taskFile.empty() || !sl::FileExists(taskFile))
        return {};
    std::string logName;
    try {
        logName = sl::TMemIniFile(taskFile).ReadString("Global", "LogName", "");
    } catch (const sl::Exception&) {
        return {};
    }
    std::string result;
    if (logName.empty()) {
        // A task without a log name of its own uses the main program's general log, placed in the
        // group's folder below if there is one.
        result = sl::NewExt(MP::ExeName, "log");
    } else {
        result = sl::GetTaskLogName(taskFile);
        // A full path, or one in the backup's destination, stays as it is; a bare name
        // (which GetTaskLogName put in the main program's log folder) goes to the group's.
        const std::string logDir = sl::GetLogDir();
        if (logName.starts_with('/') || sl::StartsTextNoCase(logName, "%dest%") ||
            !result.starts_with(logDir))
            return result;
        // Leaves the part below the log folder: with the log folder "/home/u/log/", the path
        // "/home/u/log/daily.log" becomes "daily.log", ready to be put into another folder.
        result.erase(0, logDir.size());
    }
    std::error_code ec;
    if (!groupLogDir.empty() && std::filesystem::is_directory(groupLogDir, ec))
        return sl::AddPath(groupLogDir, result);
    // Joined without a separator, so this relies on GetLogDir ending in a slash. A group folder
    // that is empty or missing ends up here as well.
    return sl::GetLogDir() + result;
}

// Appends lines to the log. A failure goes to stderr and gives false, and does not end the run.
bool TStarterRun::WriteLogFile(const std::vector<std::string>& lines) {
    // The settings folder may be shared (/ini:): a link in the log's place is followed only
    // when it is the user's own or root's, so that another member cannot lead the run's
    // lines into a file of ours; a FIFO or a device there is refused without waiting.
    sl::TFileHandle file;
    int err = 0;
    // A log that could not be opened twice is tried once more for a later addition, and
    // not waited for again.
    const int attempts = FLogUnwritable ? 1 : 2;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        err = sl::OpenWriteFile(LogName, {}, file);
        if (err == 0)
            break;
        if (!FLogUnwritable)
            Sleep(2000);
    }
    if (err == 0) {
        // Group names and other words of the command line are in these lines: escaped, so
        // that viewing the log cannot drive a terminal. One write, so that the lines of
        // two runs sharing the log do not interleave.
        std::string text;
        for (const std::string& line : lines)
            text += sl::EscapeControlChars(line) + "\n";
        err = sl::WriteAll(file.Get(), text, LogName);
        if (err == 0)
            return true;
    } else {
        // Set only when opening failed. A failed write leaves it clear, so the next addition gets
        // its two attempts again.
        FLogUnwritable = true;
    }
    std::cerr << sl::_("Error writing to \"") << sl::EscapeControlChars(LogName)
              << "\": " << sl::EscapeControlChars(sl::SystemErrorMessage(err)) << '\n';
    return false;
}

// Returns false when the run is not a forced one, and true when it was handled here, even if it
// failed or was cancelled. The order matters: closing programs and locking the screen come before
// the groups, and the log and the mail before an end action that may end the session.
bool TStarterRun::CheckForce() {
    if (SlPath.empty()) {
        const std::string text = sl::MainProgramNotFoundText();
        FHost.ErrorBox(text);
        if (!FOptions.Force)
            return false;
        // Unattended, the missing program is an error of the run like any other: it
        // goes into the log and the error mail.
        FLogList.clear();
        FErrCount = 0;
        Log(sl::ProgramTitle(4));
        Log("  ==> " + sl::_("Start: ") + sl::DateTimeText(sl::Now()));
        Report(text, false);
        Log("  ==> " + sl::_("End") + ": " + sl::DateTimeText(sl::Now()));
        if (FOptions.WriteLog)
            WriteLogFile(FLogList);
        // No test of FErrCount is needed, as the Report above has just raised it to 1.
        if (FSettings.Mail.Enabled)
            SendErrorMail();
        EndLogFile();
        return true;
    }
    if (!FOptions.Force)
        return false;
    if (FOptions.ActPrompt) {
        std::string names;
        for (const std::string& name : FOptions.Groups)
            names += (names.empty() ? "" : ", ") + name;
        const TEndAnswer answer = FHost.AskEndAction(
            sl::_("Start configurated backups as different user:") + "\r\n" + names);
        switch (answer.Choice) {
        case TEndChoice::ecCancel:
            // A stop that closed the question is logged (and mailed) as every stop is;
            // the user's Cancel ends without a trace.
            if (CheckStop())
                break;
            FCancelled = true;
            return true;
        // Leaves both end modes as the options already had them.
        case TEndChoice::ecOnlyBackup:
            break;
        case TEndChoice::ecStandby:
            FOptions.SuspendMode = sl::TSuspendMode::smStandby;
            break;
        case TEndChoice::ecHibernate:
            FOptions.SuspendMode = sl::TSuspendMode::smHibernate;
            break;
        case TEndChoice::ecLogoff:
            FOptions.LogOffMode = sl::TDownMode::dmLogOff;
            break;
        case TEndChoice::ecRestart:
            FOptions.LogOffMode = sl::TDownMode::dmRestart;
            break;
        case TEndChoice::ecShutdown:
            FOptions.LogOffMode = sl::TDownMode::dmShutdown;
            break;
        }
        // Also reached after a stop closed the question; the CheckStop tests below then keep
        // programs from being closed and groups from being started.
        FOptions.TermProgs = answer.Term;
    }
    // Cleared after the question, so that the logged start time is that of the run and not of the
    // waiting for an answer.
    FLogList.clear();
    FErrCount = 0;
    Log(sl::ProgramTitle(4));
    Log("  ==> " + sl::_("Start: ") + sl::DateTimeText(sl::Now()));
    if (FOptions.TermProgs && TerminatePrograms && !CheckStop())
        TerminatePrograms();
    if (FOptions.LockScreen && !CheckStop()) {
        // A screen that cannot be locked counts as an error, but the backups run all the same.
        try {
            sl::LockSession(*Power);
        } catch (const sl::EPowerError& e) {
            Log("  *** " + sl::_("Error on locking the screen:") + " " + e.what());
            ++FErrCount;
        }
    }
    for (const std::string& name : FOptions.Groups) {
        if (CheckStop())
            break;
        const int index = FSettings.FindGroup(name);
        if (index < 0) {
            // A name that is not in the settings is counted and skipped, so one wrong name does
            // not hold up the remaining groups.
            Log("  *** " + sl::_("Unknown group: ") + name);
            ++FErrCount;
            continue;
        }
        const TTaskProperties& group = FSettings.Groups[static_cast<size_t>(index)];
        Log("  ->  " + sl::_("Backup group:") + " " + group.Desc + " - " + sl::_("User name: ") +
            group.User);
        if (!RunGroup(index, false)) {
            // A password question that a stop closed is no Cancel of the user's.
            if (!CheckStop())
                Log("  *** " + sl::_("Canceled by user"));
            FCancelled = true;
            break;
        }
    }
    if (CheckStop()) {
        // Stopped from outside: what was started has been ended; the log and the mail say
        // so as after an error, and no end action follows.
        Log("  *** " + sl::_("Canceled"));
        ++FErrCount;
        FCancelled = true;
        FOptions.LogOffMode = sl::TDownMode::dmNone;
        FOptions.SuspendMode = sl::TSuspendMode::smNone;
    }
    Log("  ==> " + sl::_("End") + ": " + sl::DateTimeText(sl::Now()));
    // Announces the same action that is carried out below: a shutdown, restart or logoff goes
    // before a suspend, and a suspend is looked at only with dmNone.
    switch (FOptions.LogOffMode) {
    case sl::TDownMode::dmShutdown:
        Log("  ==> " + sl::_("The system will be shut down!"));
        break;
    case sl::TDownMode::dmRestart:
        Log("  ==> " + sl::_("The system will be restarted!"));
        break;
    case sl::TDownMode::dmLogOff:
        Log("  ==> " + sl::_("The user will be logged off!"));
        break;
    default:
        if (FOptions.LogOffMode == sl::TDownMode::dmNone) {
            if (FOptions.SuspendMode == sl::TSuspendMode::smStandby)
                Log("  ==> " + sl::_("The system will enter the standby state!"));
            else if (FOptions.SuspendMode == sl::TSuspendMode::smHibernate)
                Log("  ==> " + sl::_("The system will enter the hibernate state!"));
        }
        break;
    }
    // The run's lines are written before the mail and the end action, which may end the
    // session; what those add (a failed mail, a refused end action) belongs to this run
    // and comes before the blank line that ends it.
    if (FOptions.WriteLog)
        WriteLogFile(FLogList);
    // Kept from before the end action, because a refusal raises FErrCount afterwards. In a run
    // without errors mailed is false and the refusal is mailed; if two errors were mailed already,
    // no second mail follows.
    const bool mailed = FSettings.Mail.Enabled && FErrCount > 0;
    if (mailed)
        SendErrorMail();
    std::string refusal;
    if (FOptions.LogOffMode != sl::TDownMode::dmNone)
        refusal = ExecuteShutdown();
    else if (FOptions.SuspendMode != sl::TSuspendMode::smNone)
        refusal = ExecuteSuspend();
    if (!refusal.empty()) {
        // The log announced the end action before it was tried: a refusal follows it
        // there, counts as an error of the run, and is mailed when nothing was yet.
        std::vector<std::string> lines;
        // The refusal text contains a line break, so it is split to give each line the error mark.
        for (const std::string& line : MessageLines(refusal))
            lines.push_back("  *** " + line);
        for (const std::string& line : lines)
            Log(line);
        ++FErrCount;
        // Only the new lines are written, since FLogList as a whole is already in the file. Log
        // has added them there too, so a mail sent now contains them.
        if (FOptions.WriteLog)
            WriteLogFile(lines);
        if (FSettings.Mail.Enabled && !mailed)
            SendErrorMail();
    }
    EndLogFile();
    return true;
}

// The one empty string becomes a single line break in the file, which separates this run from the
// next.
void TStarterRun::EndLogFile() {
    if (FOptions.WriteLog)
        WriteLogFile({""});
}

// Mails the whole FLogList. Its own failures cannot be mailed, so they are collected and go to
// stderr and, if enabled, to the log file, without raising FErrCount. No standard exception from
// building or sending the mail gets out, so the end action still follows.
void TStarterRun::SendErrorMail() {
    const TMailData& data = FSettings.Mail;
    std::vector<std::string> failures;
    std::string logFailure;
    try {
        sl::TmMailer mailer(ProgramFolder, "stowlineroot.pem", "stowline.crt", "stowline.key",
                            "GlintMarshWolf");
        mailer.SetContentType(sl::TContentType::ctUtf8);
        mailer.SetSubject(data.Subject.empty() ? sl::_("Runbell error report") : data.Subject);
        mailer.Recipients() = sl::ParseAddressList(data.Recipients);
        mailer.SetHost(data.SMTP);
        mailer.SetPort(data.Port);
        mailer.SetUserId(data.Username);
        mailer.SetPassword(data.Password);
        mailer.SetSecureTransfer(data.SecureMode);
        mailer.SetHeloName("Stowline");
        // A mail without a sender address is refused by most servers.
        mailer.From() = sl::StarterMailSender(data, ProgramName);
        // The missing address is noted as a failure and nothing is sent.
        if (mailer.From().Address.empty()) {
            failures.push_back(sl::_("No sender address for the error mail"));
        } else {
            if (!ProgVersName.empty())
                mailer.AddExtraHeader("User-Agent", ProgVersName);
            mailer.AddExtraHeader("Sender", mailer.From().Address);
            if (!data.ReplyTo.empty())
                mailer.AddExtraHeader("Reply-To", data.ReplyTo);
            mailer.AddToBody(sl::_("Runbell error report") + " - " +
                             (FErrCount == 1 ? sl::_("1 error")
                                             : sl::SafeFormat(sl::_("%u errors"), FErrCount)) +
                             ":");
            mailer.AddToBody("");
            for (const std::string& line : FLogList)
                mailer.AddToBody(line);
            if (data.WriteLog) {
                // The protocol log only helps to find a fault: a log that cannot be written
                // (another account's file in a shared log folder) is an error line, and the
                // mail goes out all the same.
                mailer.SetLogname(sl::GetLogDir() + "SlSmtp.log");
                try {
                    mailer.SetWriteLogFile(true);
                } catch (const std::exception& e) {
                    logFailure = e.what();
                }
            }
            // Send returns false instead of throwing for such errors, and there may be several, so
            // each one becomes a line of its own.
            if (!mailer.Send())
                for (const sl::TSendError& error : mailer.ErrorList())
                    failures.push_back(error.ErrMsg);
            mailer.SetWriteLogFile(false);
        }
    } catch (const std::exception& e) {
        failures.emplace_back(e.what());
    }
    // Kept out of Log: CheckForce has written FLogList already, so these lines are appended to the
    // file directly.
    std::vector<std::string> lines;
    if (!logFailure.empty())
        lines.push_back("  *** " + logFailure);
    if (!failures.empty())
        lines.push_back("  *** " + sl::_("Error sending the error mail:"));
    for (const std::string& failure : failures)
        lines.push_back("  *** " + failure);
    if (lines.empty())
        return;
    for (const std::string& line : lines)
        std::cerr << sl::EscapeControlChars(line) << '\n';
    if (FOptions.WriteLog)
        WriteLogFile(lines);
}

// Returns an empty text on success and the message on a refusal, after showing it. CheckForce uses
// the text to add the refusal to the log and the mail.
std::string TStarterRun::ExecuteShutdown() {
    try {
        switch (FOptions.LogOffMode) {
        case sl::TDownMode::dmLogOff:
            sl::LogOffSession(*Power);
            break;
        case sl::TDownMode::dmRestart:
            sl::RebootSystem(*Power);
            break;
        // Stands for dmShutdown: the caller does not come here with dmNone, and the other two
        // modes have their own cases.
        default:
            sl::PowerOffSystem(*Power);
            break;
        }
    } catch (const sl::EPowerError& e) {
        const std::string text = sl::SafeFormat(
            sl::_("Error on shutting down or logging off!\r\n%s"), std::string(e.what()));
        FHost.ErrorBox("  *** " + text);
        return text;
    }
    return {};
}

// Gives its result back as ExecuteShutdown does. Every mode but smHibernate is taken as standby,
// so the caller has to rule out smNone first.
std::string TStarterRun::ExecuteSuspend() {
    const bool hibernate = FOptions.SuspendMode == sl::TSuspendMode::smHibernate;
    try {
        Power->Call({hibernate ? "Hibernate" : "Suspend", {true}});
    } catch (const sl::EPowerError& e) {
        const std::string text =
            sl::SafeFormat(sl::_("Error on suspending system!\r\n%s"), std::string(e.what()));
        FHost.ErrorBox("  *** " + text);
        return text;
    }
    return {};
}

} // namespace runbell
