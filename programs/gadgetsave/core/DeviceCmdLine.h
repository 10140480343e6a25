#pragma once
// Gadgetsave's command line, its task folder and the log of an unattended run.

#include "services/DesktopShortcut.h"

#include <string>
#include <string_view>
#include <vector>

namespace gadgetsave {

struct TDeviceCmdLine {
    bool UseDarkMode = false; // "/dark"
    bool CloseProg = false;   // "/close"
    bool ForceTask = false;   // "/force": run the task at once
    std::string TaskName;     // full path of the task file; empty = none
};

// Every argument that is an option (sl::IsOptionArgument) is matched without its first
// character against "dark", "close" and "force" (a prefix matches); every other one is
// the task: folder placeholders expanded, a relative path taken in the current folder
// (in jobDir when the file is not there but there), "gsj" appended unless present. A
// later task replaces an earlier one.
TDeviceCmdLine ParseCommandLine(const std::vector<std::string>& args, const std::string& jobDir);

// The task folder: [Config] JobDir of "Stowline.ini" in the settings folder when it
// names an existing folder, else "Stowline" in the documents folder; made absolute.
std::string FindJobDir(const std::string& settingsFolder, const std::string& documentsFolder);

// The log of an unattended run of a task: "gs-" + the task's name with the extension
// "log", in the settings folder.
std::string UnattendedLogName(const std::string& settingsFolder, std::string_view taskName);
// Writes the log's lines as UTF-8 with its signature, control characters and bytes that
// are no UTF-8 escaped (sl::EscapeControlChars), replacing an earlier log only once the
// new one is complete. Raises sl::EOSError with the system's text.
void SaveUnattendedLog(const std::string& fileName, const std::vector<std::string>& lines);

// The name of a task's desktop shortcut: "Sl-Gadsv-" + the task's name without extension.
std::string TaskShortcutName(std::string_view taskName);
// The shortcut that starts the task unattended, written as the suite writes every desktop
// shortcut (sl::WriteDesktopShortcut: desktop and menu copies, trusted where gio can): the
// program with the quoted full task path and "/f", working in jobDir (made when missing),
// described as "Device backup: " + name, with the program's icon.
sl::TDesktopShortcut TaskShortcut(const std::string& programPath, const std::string& taskName,
                                  const std::string& jobDir, const std::string& iconFile);

} // namespace gadgetsave
