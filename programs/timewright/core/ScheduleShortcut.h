#pragma once
// The desktop shortcut that runs a schedule: "SlSched-" and the schedule's name on the
// desktop, starting Timewright with the name, the options and /interactive in the task
// folder.

#include <string>

namespace timewright {

// "SlSched-" + the schedule name without folder and extension.
std::string ShortcutName(const std::string& schedName);
// The schedule name in double quotes, the options, then /interactive.
std::string ShortcutArguments(const std::string& schedName, const std::string& options);
// The options of a shortcut made to run as administrator: the main program's elevation
// option added (once). Timewright hands options it does not know to the main program, so
// the main program raises its own rights, as for a Runbell group run as administrator.
// Without runAs the options as they are.
std::string RunAsOptions(const std::string& options, bool runAs);
// The shortcut's file: the desktop folder and the name + ".desktop".
std::string ShortcutFile(const std::string& shortcutName);
// Writes the shortcut through the suite's desktop shortcuts (the desktop and the menu
// copy, marked trusted): the program in the task folder jobDir (made when missing, left
// out when it cannot be made), with the program's icon when it has one beside it.
// Raises sl::EDesktopShortcutError.
void MakeScheduleShortcut(const std::string& shortcutName, const std::string& program,
                          const std::string& schedName, const std::string& options,
                          const std::string& jobDir, const std::string& description);

} // namespace timewright
