// quillsafe-run: runs Quillsafe's profile list, restore and move without the window, for
// the tests. Each option answers one control or question of the window:
//   quillsafe-run profiles
//   quillsafe-run restore --profile P [--source DIR] [--target DIR] [--keep] [--yes]
//   quillsafe-run move --profile P [--to DIR] [--yes]
//   each with [--taskdir DIR] [--ini FILE]
// --yes answers Yes and Continue (else No and Cancel); --source and --target answer the
// folder browsers, --target by way of "Other directory"; --keep unticks the clear box.
// Questions and messages are printed. Exit code: 0 no errors, 1 errors, 2 cancelled or a
// usage error.
// QUILLSAFE_RUN_PAUSE=STEP[:N] stops the driver (SIGSTOP) at the N-th time (default 1) a
// move reaches the step, so that a test can kill it there: "create" is a file the copy
// makes below the new folder, the others are the steps of the move's seam ("recorded",
// "renamed", "copied", "listed", "remove").
#include "foundation/FileUtils.h"
#include "foundation/InitProg.h"
#include "foundation/MainProgram.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"
#include "programs/quillsafe/core/ProfileMove.h"
#include "programs/quillsafe/core/TbCore.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const Usage =
    "usage: quillsafe-run profiles\n"
    "       quillsafe-run restore --profile P [--source DIR] [--target DIR] [--keep] [--yes]\n"
    "       quillsafe-run move --profile P [--to DIR] [--yes]\n"
    "  each with [--taskdir DIR] [--ini FILE]\n";

// One line of output: control characters shown as escapes, line breaks as " | ".
void Print(const std::string& prefix, std::string text) {
    for (size_t pos; (pos = text.find("\r\n")) != std::string::npos;)
        text.replace(pos, 2, " | ");
    std::printf("%s%s\n", prefix.c_str(), sl::EscapeControlChars(text).c_str());
    std::fflush(stdout);
}

class TDriverHost : public quillsafe::ITbHost {
public:
    bool Yes = false;
    bool Keep = false;
    std::string Source, Target, MoveTo;
    int Errors = 0;

    void ReportError(const std::string& text) override {
        ++Errors;
        Print("Error: ", text);
    }
    void Information(const std::string& text) override { Print("Information: ", text); }
    bool Confirm(const std::string& text) override {
        Print(Yes ? "Question (yes): " : "Question (no): ", text);
        return Yes;
    }
    quillsafe::TChoiceAnswer Choose(const quillsafe::TChoice& choice) override {
        quillsafe::TChoiceAnswer answer;
        answer.Checked = choice.CheckText.empty() ? false : !Keep;
        const int other = IndexOf(choice, sl::_("Other directory"));
        const int cont = IndexOf(choice, sl::_("Continue"));
        // The first restore choice goes to "Other directory" when a target is given.
        if (other >= 0 && !Target.empty() && !FOtherTaken) {
            FOtherTaken = true;
            answer.Button = other;
        } else if (Yes && cont >= 0) {
            answer.Button = cont;
        }
        const std::string name =
            answer.Button < 0 ? "Cancel" : choice.Buttons[static_cast<size_t>(answer.Button)];
        Print("Choice (" + name + (answer.Checked ? ", ticked" : "") + "): ",
              choice.Title + " | " + choice.Text);
        return answer;
    }
    bool BrowseFolder(const std::string& title, const std::string& start, const std::string&,
                      std::string& folder) override {
        // Each browser is answered once; asked again, it is cancelled.
        std::string* answer = nullptr;
        if (title == sl::_("Select directory from which to restore files"))
            answer = &Source;
        else if (title == sl::_("Select directory to which to restore files"))
            answer = &Target;
        else if (title == sl::_("Select new mail folder"))
            answer = &MoveTo;
        const bool given = answer && !answer->empty() && !FAnswered[title];
        FAnswered[title] = true;
        Print("Browse (" + (given ? *answer : std::string("Cancel")) + "): ",
              title + " | " + start);
        if (given)
            folder = *answer;
        return given;
    }
    bool ChooseProfile(const quillsafe::TProfileList& list, std::string& name) override {
        return list.IsInList(name);
    }
    void Pump() override {}

private:
    bool FOtherTaken = false;
    std::map<std::string, bool> FAnswered;

    static int IndexOf(const quillsafe::TChoice& choice, const std::string& button) {
        for (size_t i = 0; i < choice.Buttons.size(); ++i)
            if (choice.Buttons[i] == button)
                return static_cast<int>(i);
        return -1;
    }
};

void InstallPause(const std::string& moveTo) {
    const char* value = std::getenv("QUILLSAFE_RUN_PAUSE");
    if (!value)
        return;
    std::string step = value;
    int count = 1;
    if (const size_t colon = step.find(':'); colon != std::string::npos) {
        count = std::atoi(step.c_str() + colon + 1);
        step.erase(colon);
    }
    auto seen = std::make_shared<int>(0);
    const auto reached = [step, count, seen](std::string_view at) {
        if (at == step && ++*seen == count)
            std::raise(SIGSTOP);
    };
    if (step == "create") {
        const std::string below = moveTo + "/";
        sl::SetFileFault([reached, below](std::string_view at, const std::string& path) {
            if (path.starts_with(below))
                reached(at);
            return 0;
        });
    } else {
        quillsafe::SetMoveObserver(
            [reached](std::string_view at, const std::string&) { reached(at); });
    }
}

int Fail() {
    std::fputs(Usage, stderr);
    return quillsafe::frCancelled;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Fail();
    const std::string command = argv[1];
    TDriverHost host;
    std::string profile, taskDir, ini;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](std::string& into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        bool ok = true;
        if (arg == "--yes")
            host.Yes = true;
        else if (arg == "--keep")
            host.Keep = true;
        else if (arg == "--profile")
            ok = value(profile);
        else if (arg == "--source")
            ok = value(host.Source);
        else if (arg == "--target")
            ok = value(host.Target);
        else if (arg == "--to")
            ok = value(host.MoveTo);
        else if (arg == "--taskdir")
            ok = value(taskDir);
        else if (arg == "--ini")
            ok = value(ini);
        else
            ok = false;
        if (!ok)
            return Fail();
    }
    if ((command != "profiles" && profile.empty()) ||
        (command != "profiles" && command != "restore" && command != "move"))
        return Fail();

    InstallPause(host.MoveTo);
    sl::PrgName = quillsafe::ProgramName;
    sl::InitVersion(sl::PrgName, "6.0", "", 3);
    sl::InitTranslation(sl::GetIniPath(sl::DefaultSettingsSubDir), sl::MainProgram::CfgName,
                        {"Units", "dialogs"});
    sl::InitSettingsDir(false, true);
    std::vector<std::string> arguments;
    if (!taskDir.empty())
        arguments.push_back("/taskdir:" + taskDir);
    if (!ini.empty())
        arguments.push_back("/ini:" + ini);

    quillsafe::TTbCore core(host);
    try {
        core.Create(arguments);
    } catch (const std::exception& e) {
        host.ReportError(e.what());
        return quillsafe::frFailed;
    }
    if (command == "profiles") {
        Print("Thunderbird: ", core.TbApp);
        const quillsafe::TProfileList& list = core.ProfileList;
        for (int i = 0; i < list.Count(); ++i)
            std::printf("%s %s\t%s\n", list.Profile(i).Default ? "*" : " ",
                        sl::EscapeControlChars(list.Name(i)).c_str(),
                        sl::EscapeControlChars(list.Profile(i).FullPath).c_str());
        return list.Count() > 0 ? 0 : quillsafe::frFailed;
    }
    if (!core.CheckEnvironment())
        return quillsafe::frFailed;
    if (core.ProfileList.NotInList(profile)) {
        host.ReportError(sl::SafeFormat(sl::_("Profile \"%s\" not found!"), profile));
        return quillsafe::frFailed;
    }
    core.UseProfile(profile);
    const quillsafe::TFlowResult result =
        command == "restore" ? core.Restore() : core.MoveMailData();
    if (result == quillsafe::frCancelled)
        return quillsafe::frCancelled;
    return result == quillsafe::frFailed || host.Errors > 0 ? quillsafe::frFailed : 0;
}
