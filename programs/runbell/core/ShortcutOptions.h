#pragma once
// The run options of a scheduled task or a desktop shortcut that starts Runbell: which
// groups run and with which options, as the options dialog shows them, and the
// conversion between them and Runbell's command line.

#include "services/DesktopShortcut.h"

#include <string>
#include <string_view>
#include <vector>

namespace runbell {

// "Action after backups", in the order of the dialog's radio group.
enum TShortcutAction : int {
    saNone = 0,
    saPrompt = 1,
    saStandby = 2,
    saHibernate = 3,
    saLogoff = 4,
    saShutdown = 5,
    saRestart = 6,
};

struct TShortcutOptions {
    std::vector<std::string> Groups; // every group the dialog lists
    std::vector<bool> Selected;      // per entry of Groups
    TShortcutAction Action = saNone;
    bool Term = false;
    bool WriteLog = false;
    bool LockScreen = false;
    bool ShowLockScreen = false; // the lock-screen box is offered
    int ActErr = 0;              // /erractions:, carried through unchanged
    std::string IniPath;         // /ini:

    // The dialog's start: the list, nothing selected, every choice cleared.
    void Init(std::vector<std::string> groups, bool showLockScreen);
    // The terminate box is possible only for the actions Standby to Restart.
    bool TermEnabled() const { return Action > saPrompt; }
    void SetAction(TShortcutAction action);
};

// The group list the dialog is given, as one text: the names joined by ",", each name
// that holds a comma or a double quote, or begins or ends with a blank, in double quotes
// with inner quotes doubled, so that a group named "a,b" stays one group.
std::string JoinGroupList(const std::vector<std::string>& names);
// The names of such a list; empty items are dropped. A plain list ("A,B") reads as before.
std::vector<std::string> SplitGroupList(std::string_view list);

// Applies a command line kept as one string (SplitCommandLine's rule).
void ParseOptions(TShortcutOptions& options, std::string_view commandLine);
// Applies one word of it.
void ParseShortcutOption(TShortcutOptions& options, const std::string& word);
// The options after the group names: "/force" first, each further one after a blank.
std::string BuildOptions(const TShortcutOptions& options);
// The selected groups in list order, each quoted as needed and followed by a blank,
// then BuildOptions: the command line the dialog gives back.
std::string BuildShortcutCommandLine(const TShortcutOptions& options);

// The desktop shortcut that starts Runbell (programPath) with a command line of the
// dialog: named and described as the user typed it, started in the program's folder,
// with the program's icon when iconFile is not empty.
sl::TDesktopShortcut StarterShortcut(const std::string& programPath, const std::string& iconFile,
                                     const std::string& name, const std::string& commandLine);

// The characters a task or shortcut name cannot hold, as the error text lists them.
inline constexpr std::string_view InvalidNameCharsText = "* ? < > : \" / \\ |";
// Why the dialog refuses to close, or empty when it may: no group selected, no name, a
// name with a character that file names cannot hold.
std::string CheckShortcutInput(const TShortcutOptions& options, std::string_view name);

} // namespace runbell
