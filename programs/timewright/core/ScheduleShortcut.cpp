#include "programs/timewright/core/ScheduleShortcut.h"

#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/WinShell.h"

#include <filesystem>

namespace timewright {

std::string ShortcutName(const std::string& schedName) {
    return "SlSched-" + sl::DelExt(std::filesystem::path(schedName).filename().string());
}

std::string ShortcutArguments(const std::string& schedName, const std::string& options) {
    const std::string rest = sl::Trim(options);
    return sl::MakeQuotedStr(schedName, "") + (rest.empty() ? "" : " " + rest) + " /interactive";
}

std::string ShortcutFile(const std::string& shortcutName) {
    return sl::AddPath(sl::GetShellFolder(sl::CSIDL_DESKTOPDIRECTORY), shortcutName + ".desktop");
}

int MakeScheduleShortcut(const std::string& shortcutName, const std::string& program,
                         const std::string& schedName, const std::string& options,
                         const std::string& jobDir, const std::string& description) {
    const std::string file = ShortcutFile(shortcutName);
    std::error_code ignored;
    std::filesystem::create_directories(sl::GetParentDir(file), ignored);
    return sl::MakeShortcut(file, program, ShortcutArguments(schedName, options), jobDir,
                            description, false);
}

} // namespace timewright
