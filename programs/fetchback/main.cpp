// Fetchback: restores files from the folders and archives the backup programs write.
// Start-up: settings folder, language, the application, the main window with its
// lifetime dialogs, the event loop. Fetchback has no unattended mode: every run is
// started by the user in the window.
#include "foundation/InitProg.h"
#include "foundation/MainProgram.h"
#include "foundation/PathUtils.h"
#include "foundation/SlUtils.h"
#include "programs/fetchback/RestoreMain.h"
#include "programs/fetchback/core/RestoreCmdLine.h"
#include "ui/DisplayStart.h"
#include "ui/ShowMessageDlg.h"
#include "ui/StyleUtils.h"
#include "ui/UserMessages.h"

#include <QApplication>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    // 1. The settings folder and the language.
    sl::PrgName = "Fetchback";
    sl::InitTranslation(sl::GetIniPath(sl::DefaultSettingsSubDir), sl::MainProgram::CfgName,
                        {"Units"});
    // Without a display the window is drawn offscreen and message boxes answer at once.
    sl::ChooseDisplayBeforeApp();
    // 2. The application.
    QApplication app(argc, argv);
    QApplication::setApplicationName("Fetchback");
    // The desktop groups the window under the entry the associations write.
    QGuiApplication::setDesktopFileName("fetchback");
    sl::InstallUserMessageBox();
    sl::InitProgramInfo(sl::PrgName, "5.10", "");

    // 3. The main window and its lifetime dialogs.
    fetchback::TMainStart start;
    const std::string iniName = sl::InitSettingsDir(false, false);
    sl::PrepareSettingsFile(iniName);
    start.IniName = iniName;
    std::string appPath;
    sl::GetUserDirs(appPath, start.UserPath);
    start.Arguments = sl::ProgramArguments();
    start.ProgramPath = sl::RunningProgramFile(sl::PrgPath + "fetchback");
    const bool dark = fetchback::ParseRestoreCommandLine(start.Arguments).UseDarkMode;
    sl::SetDarkStyleName(sl::WindowsDarkStyle);
    sl::SelectProgramStyle(dark, sl::CfgName);
    fetchback::TMainForm form(std::move(start));
    form.show();
    // 4. The event loop.
    return app.exec();
}
