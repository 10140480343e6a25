#include "programs/gadgetsave/core/DeviceTask.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/FileUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/PlaceHolders.h"
#include "platform/CharsetUtils.h"
#include "platform/StringUtils.h"
#include "programs/gadgetsave/core/DeviceDestination.h"
#include "programs/gadgetsave/core/PortableDeviceUtils.h"
#include "transfer/TextFilter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

namespace gadgetsave {

namespace {

// A device path with each part escaped as the lister prints it (display names hold no
// backslash, so the separators stay what they are).
std::string EscapedPath(std::string_view path) {
    std::string escaped;
    for (;;) {
        const size_t separator = path.find('\\');
        escaped += sl::EscapeControlChars(path.substr(0, separator));
        if (separator == std::string_view::npos)
            return escaped;
        escaped += '\\';
        path.remove_prefix(separator + 1);
    }
}

// The folders and storages whose escaped path is the text, at most two.
std::vector<int> FoldersEscapedAs(sl::TPortableDeviceContent& content, const std::string& text) {
    std::vector<int> found;
    for (int i = 0; i < content.ObjectCount() && found.size() < 2; ++i) {
        sl::TPortableDeviceObject* object = content.GetObject(i);
        if (!object)
            continue;
        const sl::TObjectType type = object->ObjectType();
        if ((type == sl::otRoot || type == sl::otFolder) && EscapedPath(object->Path()) == text)
            found.push_back(i);
    }
    return found;
}

// Whether a task's folder text may name a folder: a device path, or one with escaped bytes
// in its names (each "\xNN" read as one character of a name), which only ever names a
// folder whose escaped path it is.
bool IsTaskDirText(const std::string& text) {
    std::vector<std::string> parts;
    if (SplitDevicePath(text, parts))
        return true;
    std::string plain;
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "\\x") == 0 && i + 3 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            plain += '_';
            i += 4;
        } else {
            plain += text[i++];
        }
    }
    return plain != text && SplitDevicePath(plain, parts);
}

} // namespace

std::string TaskDirText(sl::TPortableDeviceContent& content, int index, std::string& problem) {
    problem.clear();
    sl::TPortableDeviceObject* object = content.GetObject(index);
    if (!object)
        return {};
    const std::string path = object->Path();
    if (sl::IsValidUtf8(path))
        return path;
    // The escaped text must lead back to this folder alone, also when read as a plain
    // device path (whose names compare ignoring case).
    const std::string text = EscapedPath(path);
    const std::vector<int> found = FoldersEscapedAs(content, text);
    if (content.GetObjectIndexByPath(text) >= 0 || found != std::vector<int>{index}) {
        problem = sl::SafeFormat(sl::_("The folder \"%s\" cannot be kept in a task: its name is "
                                       "no UTF-8 and its escaped form names another folder too"),
                                 text);
        return {};
    }
    return text;
}

int FindTaskDir(sl::TPortableDeviceContent& content, const std::string& text) {
    if (const int index = content.GetObjectIndexByPath(text); index >= 0)
        return index;
    if (text.find("\\x") == std::string::npos)
        return -1;
    const std::vector<int> found = FoldersEscapedAs(content, text);
    return found.size() == 1 ? found.front() : -1;
}

std::string TaskDirKey(int index) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d", index);
    return "Dir" + std::string(digits);
}

void SaveTaskFile(const std::string& fileName, const TDeviceTask& task,
                  const sl::TTextFilter& filter, std::string_view version) {
    sl::TUnicodeIniFile ini(fileName, sl::TUnicodeIniFile::ForWrite, true);
    ini.WriteProgramInfo("Program", ProgramName);
    ini.WriteProgramInfo("Version", version);
    ini.WriteString(ConfigSection, "DeviceName", task.DeviceName);
    ini.WriteString(ConfigSection, "Destination", task.Destination);
    WriteRunSettings(ini, task.Settings);
    filter.WriteToIni(ini, FileFilterSection);
    WriteTimeSlot(ini, task.Settings.TimeSlot);
    int count = 0;
    for (const std::string& dir : task.Dirs)
        ini.WriteString(DirectoriesSection, TaskDirKey(count++), dir);
    ini.WriteInteger(ConfigSection, "DirCount", count);
    ini.Save();
}

bool LoadTaskFile(const std::string& fileName, TDeviceTask& task, sl::TTextFilter& filter,
                  std::vector<std::string>& problems) {
    if (!sl::FileExists(fileName)) {
        problems.push_back(sl::SafeFormat(sl::_("Task file \"%s\" not found"), fileName));
        return false;
    }
    std::unique_ptr<sl::TUnicodeIniFile> ini;
    try {
        ini = std::make_unique<sl::TUnicodeIniFile>(fileName, sl::TUnicodeIniFile::ForRead);
    } catch (const sl::EReadError& e) {
        problems.push_back(e.what());
        return false;
    }
    // Everything the file lacks takes the task default, never what the window or the task
    // before held: a task runs the same whatever ran before it.
    TDeviceTask t;
    t.Settings.TimeSlot = DefaultTimePeriod(sl::Now());
    t.DeviceName = ini->ReadString(ConfigSection, "DeviceName", "");
    if (t.DeviceName.empty()) {
        problems.push_back(
            sl::SafeFormat(sl::_("\"%s\" is no backup task for a portable device"), fileName));
        return false;
    }
    t.Destination = ini->ReadString(ConfigSection, "Destination", t.Destination);
    ReadRunSettings(*ini, t.Settings);
    ReadTimeSlot(*ini, t.Settings.TimeSlot);

    t.Dirs.clear();
    const int dirCount = ini->ReadInteger(ConfigSection, "DirCount", 0);
    int listed = 0;
    for (const std::string& key : ini->ReadSection(DirectoriesSection))
        listed += sl::StartsTextNoCase(key, "Dir") ? 1 : 0;
    int seen = 0;
    int missing = 0;
    for (int i = 0; i < std::min(dirCount, MaxTaskDirs); ++i) {
        if (seen == listed) {
            missing += dirCount - i;
            break;
        }
        const std::string key = TaskDirKey(i);
        if (!ini->ValueExists(DirectoriesSection, key)) {
            ++missing;
            continue;
        }
        ++seen;
        const std::string path = ini->ReadString(DirectoriesSection, key, "");
        if (path.empty())
            continue;
        if (!IsTaskDirText(path)) {
            problems.push_back(
                sl::SafeFormat(sl::_("Folder \"%s\" of the task is no device path"), path));
            continue;
        }
        t.Dirs.push_back(path);
    }
    if (missing > 0)
        problems.push_back(
            sl::SafeFormat(sl::_("%d of the task's %d folders are missing"), missing, dirCount));
    if (dirCount < 0)
        problems.push_back(sl::SafeFormat(sl::_("Invalid folder count %d"), dirCount));

    filter.Reset();
    // A filter that cannot be set takes every file: the run must say so, not copy more
    // than was asked for without a word.
    if (const std::string failure = filter.ReadFromIni(*ini, FileFilterSection); !failure.empty())
        problems.push_back(sl::SafeFormat(sl::_("File filter \"%s\": %s All files are taken"),
                                          ini->ReadString(FileFilterSection, "Filter", ""),
                                          failure));
    task = std::move(t);
    return true;
}

} // namespace gadgetsave
