#pragma once
// Gadgetsave's command line, its task folder and the log of an unattended run.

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
// the task: folder placeholders expanded, a relative path taken in jobDir, "gsj"
// appended unless present. A later task replaces an earlier one.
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

// The desktop shortcut of a task: "Sl-Gadsv-" + the task's name without extension, as a
// desktop entry in the desktop folder.
std::string TaskShortcutName(const std::string& desktopFolder, std::string_view taskName);
// Writes the shortcut that starts the task unattended: the program with the quoted full
// task path and "/f", working in jobDir, described as "Device backup: " + name. 0 or the
// errno value of the failure.
int MakeTaskShortcut(const std::string& linkFile, const std::string& programPath,
                     const std::string& taskName, const std::string& jobDir,
                     const std::string& iconFile);

} // namespace gadgetsave
