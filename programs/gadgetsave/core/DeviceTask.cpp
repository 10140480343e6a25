#include "programs/gadgetsave/core/DeviceTask.h"

#include "foundation/Exceptions.h"
#include "foundation/FileUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/PlaceHolders.h"
#include "programs/gadgetsave/core/DeviceDestination.h"
#include "transfer/TextFilter.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace gadgetsave {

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
    TDeviceTask t = task;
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
        std::vector<std::string> parts;
        if (path.empty())
            continue;
        if (!SplitDevicePath(path, parts)) {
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

    if (ini->SectionExists(FileFilterSection)) {
        filter.ReadFromIni(*ini, FileFilterSection);
        // A filter that cannot be set takes every file: the run must say so, not copy
        // more than was asked for without a word.
        const std::string stored = ini->ReadString(FileFilterSection, "Filter", "");
        if (filter.Mode() != sl::TFilterMode::fmOff && !stored.empty() && stored != "*.*") {
            sl::TTextFilter probe(true, true);
            probe.SetRegular(filter.Regular());
            try {
                probe.SetFilter(stored);
            } catch (const sl::EFilterError& e) {
                problems.push_back(sl::SafeFormat(
                    sl::_("File filter \"%s\": %s All files are taken"), stored, e.what()));
            }
        }
    }
    task = std::move(t);
    return true;
}

} // namespace gadgetsave
