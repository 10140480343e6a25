// Sentrel: watches folders and copies their changed files to the destination of a
// backup task of the main program. Start-up: display, language, settings folder, the
// application, the main window with its lifetime windows, then CheckForce decides
// whether the window shows or the program goes into the tray, and the event loop runs.
// A second start hands its command line to the running one and ends.
#include "foundation/InitProg.h"
#include "foundation/MainProgram.h"
#include "foundation/SlUtils.h"
#include "programs/sentrel/DirectMain.h"
#include "programs/sentrel/core/Autostart.h"
#include "programs/sentrel/core/ForceSocket.h"
#include "programs/sentrel/core/SentrelSettings.h"
#include "ui/DisplayStart.h"
#include "ui/ShowMessageDlg.h"
#include "ui/StopSignals.h"
#include "ui/StyleUtils.h"
#include "ui/UserMessages.h"

#include <QApplication>

#include <csignal>
#include <string>
#include <unistd.h>

namespace {

std::string RunningProgram() {
    return sl::RunningProgramFile(sl::PrgPath + "sentrel");
}

} // namespace

int main(int argc, char** argv) {
    // Without a display the window is drawn offscreen and message boxes answer at once.
    sl::ChooseDisplayBeforeApp();
    // 1. The program's name, the settings path and the language.
    sl::PrgName = "Sentrel";
    sl::InitTranslation(sl::GetIniPath(sl::DefaultSettingsSubDir), sl::MainProgram::CfgName,
                        {"Units"});
    const std::vector<std::string> arguments = sl::ProgramArguments();
    const sentrel::TSentrelStart command = sentrel::ParseSentrelCommandLine(arguments);
    // 2. One Sentrel per user: a second start passes its wish on and ends. The guard lives
    // in the settings folder, which every start of the user shares.
    const std::string iniName = sl::InitSettingsDir(false, true);
    const std::string socketPath = sentrel::ForceSocketPath(sl::SettingsDir);
    if (sentrel::SendForceLine(socketPath, command.Force ? "force" : "show"))
        return 0;

    // 3. The application.
    QApplication app(argc, argv);
    QApplication::setApplicationName("Sentrel");
    QGuiApplication::setDesktopFileName("sentrel");
    // The program lives on in the tray when its window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    sl::InstallUserMessageBox();
    const sl::TProgramInfo info = sl::InitProgramInfo(sl::PrgName, "6.0.0", "");

    // 4. The main window and its lifetime windows.
    sentrel::TWindowStart start;
    start.Paths.IniName = iniName;
    sl::PrepareSettingsFile(start.Paths.IniName);
    start.Paths.SettingsDir = sl::SettingsDir;
    start.Paths.MainIni = sl::SettingsDir + std::string(sl::MainProgram::IniName);
    start.Paths.ProgVersName = info.Title;
    start.Paths.Version = sl::ProgramVersion.Version;
    std::string appPath;
    sl::GetUserDirs(appPath, start.UserPath);
    start.SlPath = sl::GetMainProgram();
    start.ProgramPath = RunningProgram();
    start.AutostartPath = sentrel::AutostartPath();
    start.Arguments = arguments;
    sl::SetDarkStyleName(sl::WindowsDarkStyle);
    sl::SelectProgramStyle(command.Dark, sl::CfgName);
    sentrel::TfrmSentrel form(std::move(start));
    form.OnEnd = [] {
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    };
    // Two starts at the same moment: the one that lost the socket hands over after all. A
    // start that can do neither ends, rather than copy every change a second time.
    if (const auto served = form.Core().ServeForceSocket(socketPath);
        served != sentrel::TSentrel::TServeResult::srServing) {
        const bool other = served == sentrel::TSentrel::TServeResult::srOtherInstance;
        if (other && sentrel::SendForceLine(socketPath, command.Force ? "force" : "show"))
            return 0;
        sl::ErrorDialog(sentrel::NotAloneText(socketPath, other));
        return 1;
    }

    // SIGTERM (a logout, a service stop) writes the settings before the program ends, as
    // the end of the session does.
    const sl::TStopSignals stopSignals({SIGTERM}, [&form] { form.TerminateRequested(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form,
                     [&form](QSessionManager&) { form.SaveSettings(); });

    // 5. The window shows, or monitoring starts and the program goes into the tray.
    form.CheckForce();
    // 6. The event loop.
    return app.exec();
}
