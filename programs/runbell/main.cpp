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
#include <vector>

namespace {

// The signals that stop a run: SIGTERM (a stop of the task store, its time limit, a
// logout), SIGINT (a terminal) and SIGHUP (a closed terminal or session).
const std::vector<int> StopSignals{SIGTERM, SIGINT, SIGHUP};

const char* Caption = "Start Stowline under different user account";

// The host of a run started from the command line: dialogs where there is a display,
// and no questions where there is none.
class TStartHost : public runbell::IStarterHost {
public:
    explicit TStartHost(bool headless) : FHeadless(headless) {}

    // A stop closes an open question as Cancel (CancelOpenQuestions); none is asked once
    // it has come.
    runbell::TPasswordAnswer AskPassword(const std::string& prompt,
                                         std::string& password) override {
        if (FHeadless)
            return runbell::TPasswordAnswer::paUnavailable;
        if (Stopped())
            return runbell::TPasswordAnswer::paCancel;
        return sl::InputPassword(sl::_(Caption), prompt, false, password) == sl::mrOk && !Stopped()
                   ? runbell::TPasswordAnswer::paOk
                   : runbell::TPasswordAnswer::paCancel;
    }

    runbell::TEndAnswer AskEndAction(const std::string& text) override {
        if (FHeadless || Stopped())
            return {};
        const runbell::TEndAnswer answer = runbell::AskEndActionDlg(text);
        return Stopped() ? runbell::TEndAnswer{} : answer;
    }

    void ErrorBox(const std::string& text) override {
        if (Stopped())
            return;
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
    bool Stopped() override { return sl::TStopSignals::Signalled(); }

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
    bool ended = false;
    {
        // The window catches them its own way.
        const sl::TStopSignals stopSignals(StopSignals, [] { sl::CancelOpenQuestions(); });
        ended = run.CheckForce();
    }
    // Stopped before the window opened (while a box said that the main program is
    // missing): it does not open.
    if (!ended && sl::TStopSignals::Signalled())
        return 0;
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
        const sl::TStopSignals stopSignals(StopSignals, [&form] { form.StopBySignal(); });
        form.show();
        return app.exec();
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        sl::ErrorDialog(e.what());
        return 1;
    }
}
