#pragma once
// Runbell's model without a window: a group of task files with its account and run
// options, the error-mail record, the settings file Runbell.ini and the command line.

#include "foundation/BuConsts.h"
#include "services/dialogs/core/StarterMailData.h"
#include "services/mMailer10.h"

#include <string>
#include <vector>

namespace runbell {

inline constexpr const char* ProgramName = "Runbell";

// One task file of a group.
struct TTaskFile {
    std::string FileName;
    bool Checked = true;
    bool operator==(const TTaskFile&) const = default;
};

// Status-window modes; their words are the main program's /prompt: values.
enum TStatusMode : int { stQuiet = 0, stDelay = 1, stWait = 2, stError = 3, stSilent = 4 };

// One group: task files, the account they run under and the run options.
class TTaskProperties {
public:
    explicit TTaskProperties(std::string desc = {});
    // The values of a group made with the window's button.
    void Reset();
    void ClearTasks() { Tasks.clear(); }
    int AddTask(const std::string& fileName, bool enabled);
    bool IsChecked(int index) const;
    void RemoveTask(int index);

    std::string Desc;
    std::string User;
    std::string Pwd;
    std::string AltLogDir;
    bool PwdPrompt = true;
    bool NoSplash = false;
    bool PlaySound = false;
    bool ParProc = false;
    bool RunAs = false;
    int Index = 0;
    int Delay = 5;
    int StartDelay = 0;
    int Status = stDelay;
    std::vector<TTaskFile> Tasks;
};

// Runbell's error-mail settings (the record its mail dialog edits).
using TMailData = sl::TStarterMailData;
// The dialog's defaults: port 25, no TLS, every text empty, both flags off.
TMailData DefaultMailData();

// Everything Runbell.ini holds besides the application dialog's section.
struct TStarterSettings {
    int Top = 100;
    int Left = 100;
    int Height = 0;
    int Width = 0;
    std::string LastTask;
    std::string LastDir;
    TMailData Mail;
    std::vector<TTaskProperties> Groups;

    // Index of the group of that name (case ignored), or -1.
    int FindGroup(std::string_view name) const;
};

// Reads the settings file; a missing file gives the defaults. Task files that do not
// exist stay in their groups (a run reports each as its error).
TStarterSettings ReadStarterSettings(const std::string& iniName);
// Writes the settings file whole, readable by the owner alone. Group sections beyond
// the current count are removed, so a deleted group's password does not stay behind;
// sections of others ([Applications]) stay. Raises EWriteError.
void SaveStarterSettings(const std::string& iniName, const TStarterSettings& settings);

// What the command line asks for.
struct TStarterOptions {
    bool Force = false;
    bool TermProgs = false;
    bool WriteLog = false;
    bool ActPrompt = false;
    bool LockScreen = false;
    bool UseDarkMode = false;
    sl::TDownMode LogOffMode = sl::TDownMode::dmNone;
    sl::TSuspendMode SuspendMode = sl::TSuspendMode::smNone;
    bool HasIni = false;
    std::string Ini;                 // value of /ini:
    std::vector<std::string> Groups; // group names in their order, each as given
};
TStarterOptions ParseStarterCommandLine(const std::vector<std::string>& arguments);

// The settings file a value of /ini: names and the folder that replaces the settings
// folder (empty when the value is no full path). appPath: the default settings folder.
struct TIniLocation {
    std::string IniName;
    std::string IniPath;
};
TIniLocation ResolveIniOption(const std::string& value, const std::string& appPath);

} // namespace runbell
