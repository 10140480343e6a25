// Runbell: runs groups of backup tasks through the main program, under the group's
// account. Start-up: settings folder and language, the command line, the settings file,
// then the unattended run that /force asks for, else the window. Exit codes of an
// unattended run: 0 without errors, 1 with errors, 2 when cancelled.
#include "foundation/InitProg.h"
#include "foundation/MainProgram.h"
#include "foundation/PathUtils.h"
#include "foundation/SlUtils.h"
#include "foundation/WinShell.h"
#include "platform/Translate.h"
#include "programs/runbell/EndActionDlg.h"
#include "programs/runbell/StarterMain.h"
#include "programs/runbell/core/StarterRun.h"
#include "ui/DisplayStart.h"
#include "ui/PwdDlg.h"
#include "ui/ShowMessageDlg.h"
#include "ui/StopSignals.h"
#include "ui/StyleUtils.h"
#include "ui/UserMessages.h"

#include <QApplication>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <signal.h>
#include <string>
#include <unistd.h>

namespace {

// Set by SIGTERM (a stop of the task store, its time limit) or SIGINT during the
// unattended run, which then ends what it started.
volatile std::sig_atomic_t gStopSignal = 0;

void OnStopSignal(int) {
    gStopSignal = 1;
}

void CatchStopSignals(bool catchThem) {
    struct sigaction action = {};
    action.sa_handler = catchThem ? OnStopSignal : SIG_DFL;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

const char* Caption = "Start Stowline under different user account";

// The host of a run started from the command line: dialogs where there is a display,
// and no questions where there is none.
class TStartHost : public runbell::IStarterHost {
public:
    explicit TStartHost(bool headless) : FHeadless(headless) {}

    runbell::TPasswordAnswer AskPassword(const std::string& prompt,
                                         std::string& password) override {
        if (FHeadless)
            return runbell::TPasswordAnswer::paUnavailable;
        return sl::InputPassword(sl::_(Caption), prompt, false, password) == sl::mrOk
                   ? runbell::TPasswordAnswer::paOk
                   : runbell::TPasswordAnswer::paCancel;
    }

    runbell::TEndAnswer AskEndAction(const std::string& text) override {
        if (FHeadless)
            return {};
        return runbell::AskEndActionDlg(text);
    }

    void ErrorBox(const std::string& text) override {
        if (!FHeadless) {
            sl::ErrorDialog(text);
            return;
        }
        // Standard error takes each line of the message as a line of its own.
        for (const std::string& line : runbell::MessageLines(text))
            sl::ErrorDialog(line);
    }
    void LogLine(const std::string&) override {}
    void Pump() override { QApplication::processEvents(); }
    bool Stopped() override { return gStopSignal != 0; }

private:
    bool FHeadless;
};

} // namespace

int main(int argc, char** argv) {
    sl::PrgName = runbell::ProgramName;
    sl::InitTranslation(sl::GetIniPath(sl::DefaultSettingsSubDir), sl::MainProgram::CfgName,
                        {"Units"});
    // Without a display nothing is drawn and nobody is asked.
    const bool headless = sl::ChooseDisplayBeforeApp();
    QApplication app(argc, argv);
    QApplication::setApplicationName(runbell::ProgramName);
    sl::InstallUserMessageBox();
    sl::InitProgramInfo(sl::PrgName, "6.0", "");

    runbell::TStarterOptions options = runbell::ParseStarterCommandLine(sl::ProgramArguments());
    std::string appPath, userPath;
    sl::GetUserDirs(appPath, userPath);
    std::string iniName = sl::InitSettingsDir(false, false);
    std::string iniPath;
    if (options.HasIni) {
        const runbell::TIniLocation location = runbell::ResolveIniOption(options.Ini, appPath);
        iniName = location.IniName;
        iniPath = location.IniPath;
        // The named folder replaces the settings folder, for the main program's file too.
        if (!iniPath.empty())
            sl::SettingsDir = sl::AddTrailingDelimiter(iniPath);
    } else {
        sl::PrepareSettingsFile(iniName);
    }
    runbell::TStarterSettings settings;
    try {
        settings = runbell::ReadStarterSettings(iniName);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        sl::ErrorDialog(e.what());
        return 1;
    }

    TStartHost host(headless);
    runbell::TStarterRun run(host, settings, options);
    run.SlPath = sl::GetMainProgram();
    run.AIniPath = iniPath;
    run.LogName =
        sl::AddPath(sl::GetParentDir(iniName), std::string(runbell::ProgramName) + ".log");
    run.ProgVersName = sl::ProgramTitle(3);
    run.ProgramFolder = sl::PrgPath;
    CatchStopSignals(true);
    const bool ended = run.CheckForce();
    // The window catches them its own way.
    CatchStopSignals(false);
    if (ended) {
        if (run.Cancelled())
            return 2;
        return run.ErrCount() > 0 || run.SlPath.empty() ? 1 : 0;
    }

    // Without /force the window opens (after the box about a missing main program).
    runbell::TMainStart start;
    start.IniName = iniName;
    start.IniPath = iniPath;
    start.AppPath = appPath;
    start.UserPath = userPath;
    start.SlPath = run.SlPath;
    start.Arguments = sl::ProgramArguments();
    start.ProgramPath = sl::RunningProgramFile(sl::PrgPath + "runbell");
    start.IconFile = sl::ProgramIconFile(start.ProgramPath);
    sl::SetDarkStyleName(sl::WindowsDarkStyle);
    sl::SelectProgramStyle(options.UseDarkMode, sl::CfgName);
    try {
        runbell::TMainForm form(std::move(start));
        // A stop of the session or a kill ends what the window started, not only the window.
        const sl::TStopSignals stopSignals({SIGTERM, SIGINT}, [&form] { form.StopBySignal(); });
        form.show();
        return app.exec();
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        sl::ErrorDialog(e.what());
        return 1;
    }
}
