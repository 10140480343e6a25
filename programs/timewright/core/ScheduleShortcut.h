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
