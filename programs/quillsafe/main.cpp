// Quillsafe: backs up a mail-client profile through the main program and restores or
// moves it. Start-up: language, the settings folder, the core with the command line,
// then the unattended run that /force asks for (the window is then never shown).
// Exit codes of an unattended run: 0, the main program's 1 to 6, 7 when it could not be
// started, 8 when its end could not be read, 9 for Quillsafe's own errors.
#include "foundation/InitProg.h"
#include "foundation/MainProgram.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"
#include "programs/quillsafe/TbMain.h"
#include "programs/quillsafe/core/TbCore.h"
#include "ui/DisplayStart.h"
#include "ui/ShowMessageDlg.h"
#include "ui/StyleUtils.h"
#include "ui/UserMessages.h"

#include <QApplication>

#include <iostream>
#include <memory>
#include <vector>

namespace {

// A message on standard error: one line per line of the text, each escaped, since names
// in it come from the command line and the mail client's files.
void PrintLines(const std::string& text) {
    size_t pos = 0;
    for (;;) {
        const size_t end = text.find("\r\n", pos);
        std::cerr << sl::EscapeControlChars(std::string_view(text).substr(pos, end - pos)) << '\n';
        if (end == std::string::npos)
            break;
        pos = end + 2;
    }
}

// The host of the unattended run: error boxes where there is a display, standard error
// where there is none; it asks nothing.
class TForceHost : public quillsafe::ITbHost {
public:
    explicit TForceHost(bool headless) : FHeadless(headless) {}
    void ReportError(const std::string& text) override {
        const std::string message = std::string(quillsafe::ProgramName) + "\r\n" + text;
        PrintLines(text);
        if (!FHeadless)
            sl::ErrorDialog(message);
    }
    void Information(const std::string& text) override { PrintLines(text); }
    bool Confirm(const std::string&) override { return false; }
    quillsafe::TChoiceAnswer Choose(const quillsafe::TChoice&) override { return {}; }
    bool BrowseFolder(const std::string&, const std::string&, const std::string&,
                      std::string&) override {
        return false;
    }
    bool ChooseProfile(const quillsafe::TProfileList&, std::string&) override { return false; }
    void Pump() override { QApplication::processEvents(); }

private:
    bool FHeadless;
};

} // namespace

int main(int argc, char** argv) {
    sl::PrgName = quillsafe::ProgramName;
    sl::InitTranslation(sl::GetIniPath(sl::DefaultSettingsSubDir), sl::MainProgram::CfgName,
                        {"Units", "dialogs"});
    const bool headless = sl::ChooseDisplayBeforeApp();
    QApplication app(argc, argv);
    QApplication::setApplicationName(quillsafe::ProgramName);
    sl::InstallUserMessageBox();
    const sl::TProgramInfo info = sl::InitProgramInfo(sl::PrgName, "6.0", "");
    sl::InitSettingsDir(false, true);

    const std::vector<std::string> arguments = sl::ProgramArguments();
    const quillsafe::TCommandLine commandLine = quillsafe::ParseCommandLine(arguments);
    const std::string version =
        sl::ProgramVersion.Version.empty() ? "6.0" : sl::ProgramVersion.Version;
    if (commandLine.Force) {
        // Unattended: the window is never shown.
        TForceHost forceHost(headless);
        quillsafe::TTbCore core(forceHost);
        core.Version = version;
        try {
            core.Create(arguments);
        } catch (const std::exception& e) {
            forceHost.ReportError(e.what());
            return quillsafe::feOwnError;
        }
        core.CheckForce();
        return core.ExitCode;
    }
    sl::SelectProgramStyle(commandLine.Dark, sl::CfgName);
    std::unique_ptr<quillsafe::TMainForm> form;
    try {
        form = std::make_unique<quillsafe::TMainForm>(arguments);
    } catch (const std::exception& e) {
        sl::ErrorDialog(e.what());
        return 1;
    }
    form->Core.Version = version;
    (void)info;
    if (!form->FormShow())
        return 1;
    form->show();
    return QApplication::exec();
}
