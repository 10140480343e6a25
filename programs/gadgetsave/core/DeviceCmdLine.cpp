/*
 * Turns the program's arguments into options and a task path, finds the folder tasks are kept in,
 * names and writes the log of an unattended run, and describes a task's desktop shortcut. The
 * functions share no state: the task folder that FindJobDir works out is a parameter to
 * ParseCommandLine and TaskShortcut. A shortcut's arguments are made to be read back by
 * ParseCommandLine, the quoted path as the task and "/f" as a short form of "/force".
 */
#include "programs/gadgetsave/core/DeviceCmdLine.h"

#include "foundation/AtomicFile.h"
#include "foundation/FileUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/PlaceHolders.h"
#include "foundation/StringUtils.h"
#include "foundation/WinShell.h"
#include "platform/StringUtils.h"
#include "programs/gadgetsave/core/DeviceTask.h"

#include <filesystem>

namespace gadgetsave {

TDeviceCmdLine ParseCommandLine(const std::vector<std::string>& args, const std::string& jobDir) {
    TDeviceCmdLine result;
    for (const std::string& arg : args) {
        if (arg.empty())
            continue;
        if (sl::IsOptionArgument(arg)) {
            // The three words start with different letters, so even a one-letter prefix picks one
            // option: "/F" becomes "f" and sets ForceTask.
            const std::string word = sl::ChangeTextCase(arg.substr(1), sl::TTextChange::tcLower);
            if (sl::CompareOption(word, "dark"))
                result.UseDarkMode = true;
            else if (sl::CompareOption(word, "close"))
                result.CloseProg = true;
            else if (sl::CompareOption(word, "force"))
                result.ForceTask = true;
            // An unknown option is passed over silently and never taken for a task name.
            continue;
        }
        // A relative path is one below the current folder, as in any shell; a name not
        // found there is looked for in the task folder, where saved tasks are.
        const std::string path = sl::ReplacePathVars(arg);
        const std::string local = sl::AddExt(sl::ExpandPath(path), TaskExtension, 0);
        const std::string saved = sl::AddExt(sl::MakeAbsolutePath(jobDir, path), TaskExtension, 0);
        // The saved task is taken only when the local file is missing and the saved one exists;
        // when neither does, the local path stays as the name.
        result.TaskName = !sl::FileExists(local) && sl::FileExists(saved) ? saved : local;
    }
    return result;
}

std::string FindJobDir(const std::string& settingsFolder, const std::string& documentsFolder) {
    const std::string mainIni = sl::AddPath(settingsFolder, "Stowline.ini");
    std::string dir;
    if (sl::FileExists(mainIni)) {
        const sl::TUnicodeIniFile ini(mainIni, sl::TUnicodeIniFile::ForRead);
        dir = ini.ReadString("Config", "JobDir", "");
    }
    std::error_code error;
    // With the error code given, a folder that cannot be examined counts as missing and does not
    // throw. The fallback folder is not checked, so it may not exist yet.
    if (dir.empty() || !std::filesystem::is_directory(dir, error))
        dir = sl::AddPath(documentsFolder, "Stowline");
    return sl::ExpandPath(dir);
}

// Only the file name counts: "/a/photos.gsj" logs to "gs-photos.log", and a task of the same name
// in another folder shares that log.
std::string UnattendedLogName(const std::string& settingsFolder, std::string_view taskName) {
    const std::string name = std::filesystem::path(std::string(taskName)).filename().string();
    return sl::AddPath(settingsFolder, "gs-" + sl::NewExt(name, "log"));
}

void SaveUnattendedLog(const std::string& fileName, const std::vector<std::string>& lines) {
    std::string text = "\xEF\xBB\xBF";
    // Names from a device may hold anything: each line as one line of valid UTF-8.
    for (const std::string& line : lines)
        text += sl::EscapeControlChars(line) + "\n";
    sl::WriteFileAtomic(fileName, text);
}

namespace {

std::string TaskBaseName(std::string_view taskName) {
    return sl::DelExt(std::filesystem::path(std::string(taskName)).filename().string());
}

} // namespace

std::string TaskShortcutName(std::string_view taskName) {
    return "Sl-Gadsv-" + TaskBaseName(taskName);
}

sl::TDesktopShortcut TaskShortcut(const std::string& programPath, const std::string& taskName,
                                  const std::string& jobDir, const std::string& iconFile) {
    sl::TDesktopShortcut shortcut;
    shortcut.Name = TaskShortcutName(taskName);
    shortcut.Description = "Device backup: " + TaskBaseName(taskName);
    shortcut.Program = programPath;
    // The quotes keep a path with blanks together as one argument.
    shortcut.Arguments = sl::MakeQuotedStr(taskName, "") + " /f";
    shortcut.WorkingFolder = jobDir;
    shortcut.Icon = iconFile;
    return shortcut;
}

} // namespace gadgetsave
