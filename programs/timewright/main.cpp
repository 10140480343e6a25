// Timewright: runs alternating schedules of full, differential and incremental backups
// through the main program. Started with a schedule's name (by a scheduled task or a
// desktop shortcut) it runs that schedule's step for today and ends; without one it shows
// the window in which the schedules are edited. Exit code of a run: 0 when the step
// started or nothing was due, else 1.
#include "foundation/InitProg.h"
#include "foundation/MainProgram.h"
#include "programs/timewright/TimewrightMain.h"
#include "programs/timewright/core/Timewright.h"
#include "ui/DisplayStart.h"
#include "ui/ShowMessageDlg.h"
#include "ui/StyleUtils.h"
#include "ui/UserMessages.h"

#include <QApplication>

#include <cstdlib>
#include <iostream>

namespace {

// Where nobody can see a box: every report of such a run goes to the system log, so
// only the start's own errors come here, and they go to standard error.
class TConsoleHost : public timewright::ITimewrightHost {
public:
    void InfoBox(const std::string& text, int) override { std::cerr << text << '\n'; }
    void ErrorBox(const std::string& text) override { std::cerr << text << '\n'; }
    bool Confirm(const std::string&) override { return false; }
    void Pump() override {}
};

int ExitCode(const timewright::TTimewright& core) {
    return core.Outcome() == timewright::TRunOutcome::roFailed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    sl::PrgName = timewright::ProgramName;
    sl::InitTranslation(sl::GetIniPath(sl::DefaultSettingsSubDir), sl::MainProgram::CfgName,
                        {"Units"});
    // A run is batch when no display can be reached: nobody would see a box.
    const bool headless = sl::ChooseDisplayBeforeApp();
    if (const char* now = std::getenv("STOWLINE_NOW"); now && *now) {
        if (!timewright::SetClockFromText(now)) {
            std::cerr << "STOWLINE_NOW: \"" << now << "\" is no local YYYY-MM-DDTHH:MM[:SS]\n";
            return 1;
        }
    }
    if (headless) {
        // Nothing is drawn and nobody is asked: the run needs no application.
        TConsoleHost host;
        timewright::TTimewright core(host);
        core.IsBatch = true;
        core.Create(sl::ProgramArguments());
        core.CheckSchedule();
        return ExitCode(core);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(timewright::ProgramName);
    sl::InstallUserMessageBox();
    sl::InitProgramInfo(sl::PrgName, "6.0", "");
    // The main window reads the command line and the settings as it is made; the
    // task wizard and the shortcut dialog live as long as it does.
    timewright::THauptForm form(sl::ProgramArguments());
    sl::SetDarkStyleName(sl::WindowsDarkStyle);
    sl::SelectProgramStyle(form.Core.UseDarkMode, sl::CfgName);
    if (form.CheckSchedule())
        return ExitCode(form.Core);
    form.show();
    return app.exec();
}
