/*
 * Builds the name, argument line and file path of a schedule's desktop shortcut as plain strings,
 * and writes the shortcut from them. MakeScheduleShortcut takes the name and options ready-made,
 * so ShortcutName and RunAsOptions have to be called before it.
 */
#include "programs/timewright/core/ScheduleShortcut.h"

#include "foundation/MainProgram.h"
#include "foundation/PathUtils.h"
#include "foundation/SlUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/WinShell.h"
#include "platform/StringUtils.h"
#include "services/DesktopShortcut.h"

#include <filesystem>

namespace timewright {

std::string ShortcutName(const std::string& schedName) {
    return "SlSched-" + sl::DelExt(std::filesystem::path(schedName).filename().string());
}

std::string ShortcutArguments(const std::string& schedName, const std::string& options) {
    // Trimmed first so that blank options add no stray space: "Daily" with " /x " gives "Daily" /x
    // /interactive.
    const std::string rest = sl::Trim(options);
    return sl::MakeQuotedStr(schedName, "") + (rest.empty() ? "" : " " + rest) + " /interactive";
}

std::string RunAsOptions(const std::string& options, bool runAs) {
    namespace MP = sl::MainProgram;
    if (!runAs)
        return options;
    // Whole words are compared, with / or - in front, so a longer option that merely contains the
    // name does not count.
    for (const std::string& word : sl::SplitCommandLine(options))
        if (word.size() > 1 && (word[0] == '/' || word[0] == '-') &&
            sl::SameText(word.substr(1), MP::Option::Elevate))
            return options;
    // No space is put between, as StepCommand also joins MakeOption's text directly.
    return sl::Trim(options) + sl::MakeOption(MP::Option::Elevate);
}

std::string ShortcutFile(const std::string& shortcutName) {
    return sl::DesktopShortcutFile(shortcutName);
}

void MakeScheduleShortcut(const std::string& shortcutName, const std::string& program,
                          const std::string& schedName, const std::string& options,
                          const std::string& jobDir, const std::string& description) {
    sl::TDesktopShortcut shortcut;
    shortcut.Name = shortcutName;
    shortcut.Description = description;
    shortcut.Program = program;
    shortcut.Arguments = ShortcutArguments(schedName, options);
    shortcut.WorkingFolder = jobDir;
    shortcut.Icon = sl::ProgramIconFile(program);
    sl::WriteDesktopShortcut(shortcut);
}

} // namespace timewright
