// Gadgetsave: backs up the files of portable devices (phones, cameras, media) to a
// folder. Start-up: settings folder and language, the application, the main window, and
// the event loop; the window itself starts the unattended run that "/force" asks for.
// Exit codes of an unattended run ("<task> /force /close"): 0 without errors, 1 with
// errors, 2 when nothing ran (task or device missing, stopped); 2 also for a start without
// a display and without "/force", which nobody could end.
#include "foundation/InitProg.h"
#include "foundation/MainProgram.h"
#include "foundation/PathUtils.h"
#include "foundation/PrintLine.h"
#include "foundation/SlUtils.h"
#include "foundation/WinDevUtils.h"
#include "foundation/WinShell.h"
#include "programs/gadgetsave/DeviceMain.h"
#include "programs/gadgetsave/core/DeviceCmdLine.h"
#include "programs/gadgetsave/core/DeviceSession.h"
#include "programs/gadgetsave/core/DeviceSettings.h"
#include "ui/DisplayStart.h"
#include "ui/ShowMessageDlg.h"
#include "ui/StopSignals.h"
#include "ui/StyleUtils.h"
#include "ui/UserMessages.h"
#include "ui/WinUtils.h"

#include <QApplication>

#include <iostream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    // Without a display the window is drawn offscreen and message boxes answer at once.
    const bool headless = sl::ChooseDisplayBeforeApp();
    // Nobody could ever close a window that is not shown: only a task run at once can end
    // by itself.
    if (headless && !gadgetsave::ParseCommandLine(sl::ProgramArguments(), "").ForceTask) {
        std::cerr << "gadgetsave: no display can be reached; start it on a display, or run a "
                     "task with /force\n";
        return gadgetsave::ecNoRun;
    }
    // 1. The settings folder and the language.
    sl::PrgName = std::string(gadgetsave::ProgramName);
    sl::InitTranslation(sl::GetIniPath(sl::DefaultSettingsSubDir), sl::MainProgram::CfgName,
                        {"Units"});
    // A message without a display goes to standard error line by line, each escaped.
    if (headless)
        sl::SetUnattendedMessages(true, [](const std::string& text) {
            for (const std::string_view line : sl::SplitLines(text))
                sl::PrintLine(std::cerr, line);
        });
    // 2. The application.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(sl::PrgName));
    QGuiApplication::setDesktopFileName("gadgetsave");
    sl::InstallUserMessageBox();
    sl::InitProgramInfo(sl::PrgName, "1.2", "");

    // 3. The main window with its lifetime dialogs. A program on a USB drive keeps its
    // settings beside itself.
    gadgetsave::TMainStart start;
    start.IniName = sl::InitSettingsDir(sl::IsUsbDrive(sl::PrgPath), false);
    sl::PrepareSettingsFile(start.IniName);
    std::string appPath;
    sl::GetUserDirs(appPath, start.UserPath);
    start.Arguments = sl::ProgramArguments();
    start.ProgramPath = sl::RunningProgramFile(sl::PrgPath + "gadgetsave");
    start.IconFile = sl::ProgramIconFile(start.ProgramPath);
    start.Headless = headless;
    const bool dark = gadgetsave::ParseCommandLine(start.Arguments, "").UseDarkMode;
    const bool force = gadgetsave::ParseCommandLine(start.Arguments, "").ForceTask;
    sl::SetDarkStyleName(sl::WindowsDarkStyle);
    sl::SelectProgramStyle(dark, sl::CfgName);
    gadgetsave::TMainForm form(std::move(start));
    // A logout, a time limit or "slsched stop" (SIGTERM), Ctrl+C (SIGINT) or a closed
    // terminal (SIGHUP) stop a run as Stop does: its log says so and the code is 2.
    const sl::TStopSignals stopSignals({SIGTERM, SIGINT, SIGHUP}, [&form] { form.StopBySignal(); });
    // Without a display the window is never drawn: the run starts as its first show would.
    if (headless)
        form.StartWithoutDisplay();
    else
        form.show();
    // 4. The event loop; an unattended run says by its exit code how it went.
    const int result = app.exec();
    return force ? form.ExitCode() : result;
}
