#pragma once
// Running groups of task files through the main backup program: its command line, the
// sequential and the parallel run under the group's account, the results and their
// texts, and the unattended run with its log file, error mail and end action.

#include "foundation/FileUtils.h"
#include "platform/Power.h"
#include "platform/WinExecute.h"
#include "programs/runbell/core/StarterSettings.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace runbell {

enum class TPasswordAnswer {
    paOk,
    paCancel,
    paUnavailable // nobody can be asked (no display)
};

// The choices of the question /prompt asks before an unattended run.
enum class TEndChoice {
    ecCancel,
    ecOnlyBackup,
    ecStandby,
    ecHibernate,
    ecLogoff,
    ecRestart,
    ecShutdown
};
struct TEndAnswer {
    TEndChoice Choice = TEndChoice::ecCancel;
    bool Term = false;
};

// Where a task file of a running group stands: waiting for its start, running, or ended
// with a result (0 success, 1 to 6 the main program's codes, 7 not started, 8 unread).
enum class TTaskState { tsWaiting, tsRunning, tsEnded };

// What a run needs from the one who started it: the window, the unattended start or a
// test's script.
class IStarterHost {
public:
    virtual ~IStarterHost() = default;
    virtual TPasswordAnswer AskPassword(const std::string& prompt, std::string& password) = 0;
    // groups: the names as given, shown separated by ", ".
    virtual TEndAnswer AskEndAction(const std::string& text) = 0;
    virtual void ErrorBox(const std::string& text) = 0;
    // Each line of the run's log as it is added.
    virtual void LogLine(const std::string& line) = 0;
    // Lets the window breathe while the run waits.
    virtual void Pump() = 0;
    // A stop from outside (SIGTERM from the task store's stop or time limit): the run
    // ends what it started and says so.
    virtual bool Stopped() { return false; }
    // The state of the task file at that position of the group (unchecked ones are never
    // reported); result only for tsEnded. Hosts without a display of it ignore it.
    virtual void TaskState(int /*index*/, TTaskState /*state*/, int /*result*/) {}
};

// The account of a group as the main program is started under it.
struct TAccount {
    bool Caller = true; // the caller's own account: no logon, no password
    std::string User;   // the local name, or user@domain
};
TAccount ResolveAccount(const std::string& account);

// Starts the main program's command line under an account, as a job that a stop ends
// whole (EndProcesses); tests replace it.
using TBackupLauncher = std::function<sl::TProcess(
    const TAccount& account, const std::string& password, const std::string& commandLine)>;
sl::TProcess DefaultLauncher(const TAccount& account, const std::string& password,
                             const std::string& commandLine);
// Starts a program under an account on its own, to run on after Runbell (an application
// of the application dialog).
sl::TProcess StartProgram(const TAccount& account, const std::string& password,
                          const std::string& commandLine);

// The lines of a message whose lines end with CR LF (or LF alone), as a log or a
// terminal shows them: one line each.
std::vector<std::string> MessageLines(std::string_view text);

// Texts of the results: "Error reported by Stowline: " and the exit code's text.
std::string ReportedErrorText(int exitCode);

// The log file the main program writes for the task file: empty when the file is missing;
// without a log name in it, the main program's own; a name that is no full path lies in
// the group's log folder when that exists, else in the main program's log folder.
std::string GetTaskLogFile(const std::string& taskFile, const std::string& groupLogDir);

class TStarterRun {
public:
    TStarterRun(IStarterHost& host, TStarterSettings& settings, TStarterOptions options);

    // Set by the start-up; public as the window's fields are.
    std::string SlPath;   // the main program, empty when not found
    std::string AIniPath; // the folder /ini: named, else empty
    std::string LogName;  // Runbell.log beside the settings file
    std::string ProgVersName;
    std::string ProgramFolder; // for the mail's certificate files
    TBackupLauncher Launcher = DefaultLauncher;
    sl::TLogindCaller* Power = &sl::DefaultLogindCaller();
    // Waits between the two tries to open the log file; tests shorten it.
    std::function<void(int ms)> Sleep;
    // Ends other programs' windows before the run (TerminateX11Programs); tests replace it.
    std::function<void()> TerminatePrograms;
    // Whether a task file is there to be run; tests whose task files are only names
    // replace it.
    std::function<bool(const std::string&)> TaskFileExists = sl::FileExists;

    const TStarterOptions& Options() const { return FOptions; }
    const std::vector<std::string>& LogList() const { return FLogList; }
    int ErrCount() const { return FErrCount; }
    // The unattended run was cancelled (the end-action or the password question, or a
    // stop from outside).
    bool Cancelled() const { return FCancelled; }
    // The host asked the run to stop; what it had started has been ended.
    bool Stopped() const { return FStopped; }

    std::string BuildCommandLine(const TTaskProperties& group) const;
    // False only when the password question was cancelled.
    bool RunGroup(int index, bool interactive);

    bool LaunchBackup(const std::string& account, const std::string& password,
                      const std::string& commandLine, sl::TProcess& process, std::string& text);
    // -1 while running; else 0, 1 to 255 (the main program's code) or 8.
    int PollBackup(sl::TProcess& process, std::string& text);
    int RunBackup(const std::string& account, const std::string& password,
                  const std::string& commandLine, std::string& text);

    // The unattended run; true when the program must end.
    bool CheckForce();
    // Mails the log; failures become error lines of the log file and standard error.
    void SendErrorMail();
    // The end actions; a refusal is shown and its text returned (empty when done).
    std::string ExecuteShutdown();
    std::string ExecuteSuspend();

private:
    void Log(const std::string& line);
    void Report(const std::string& text, bool interactive);
    bool WriteLogFile(const std::vector<std::string>& lines);
    // The blank line that ends the run in the log file.
    void EndLogFile();
    // Whether the host asks for a stop; remembered once asked.
    bool CheckStop();

    IStarterHost& FHost;
    TStarterSettings& FSettings;
    TStarterOptions FOptions;
    std::vector<std::string> FLogList;
    int FErrCount = 0;
    bool FCancelled = false;
    bool FStopped = false;
    bool FLogUnwritable = false;
};

// Ends started programs with their jobs: SIGTERM first, then SIGKILL for every process
// left of a job once its program has ended or the grace time has passed (under another
// account through the job's terminal). Each handle is closed afterwards.
void EndProcesses(const std::vector<sl::TProcess*>& processes);

} // namespace runbell
