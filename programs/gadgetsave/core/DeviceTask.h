#pragma once
// Gadgetsave's task files (extension "gsj", a Unicode settings file): the device by its
// name, the selected storages and folders by their device paths, the destination as
// entered, and the run settings. Always written anew, in a fixed key order, with
// [Config] DirCount last.

#include "programs/gadgetsave/core/DeviceSettings.h"

#include <string>
#include <string_view>
#include <vector>

namespace sl {
class TPortableDeviceContent;
class TTextFilter;
} // namespace sl

namespace gadgetsave {

inline constexpr std::string_view TaskExtension = "gsj";
inline constexpr std::string_view DirectoriesSection = "Directories";
// More folders than anyone selects; a damaged count must not make a load run for long.
inline constexpr int MaxTaskDirs = 10000;

struct TDeviceTask {
    std::string DeviceName;  // the friendly name: task files keep no device ID
    std::string Destination; // placeholders not expanded
    // The run settings and the time slot; window place and history are not part of a task.
    TDeviceSettings Settings;
    // Device paths: the storage's name, then folder names, separated by backslashes.
    std::vector<std::string> Dirs;
};

// The text a task keeps for a folder of the content: its device path. A task file holds
// text only, so a name that is no valid UTF-8 is kept escaped part by part as
// gadgetsave-devls prints it ("\xNN" for each such byte), which FindTaskDir reads back to
// that very folder. Empty, with a reason in problem, when the folder cannot be kept so that
// it is found again (its escaped path would name another folder too).
std::string TaskDirText(sl::TPortableDeviceContent& content, int index, std::string& problem);
// The content index of the folder a task's text names: the device path as it stands,
// else the folder whose escaped path it is; -1 when there is none.
int FindTaskDir(sl::TPortableDeviceContent& content, const std::string& text);

// The key of the i-th folder: "Dir" and the index with at least two digits.
std::string TaskDirKey(int index);

// Writes the task file anew. Raises sl::EWriteError when it cannot be written; the old
// file then stays as it was.
void SaveTaskFile(const std::string& fileName, const TDeviceTask& task,
                  const sl::TTextFilter& filter, std::string_view version);

// Reads a task file into task and filter on its own: every key it lacks takes the task
// default (no filter, no packing, the time slot "All" of today...), never a value that
// task and filter held before, and the reading rules of the settings file apply. False
// when the file is missing, unreadable, or names no device; task and filter are then
// unchanged. Every folder entry that is missing or no device path is left out with a
// line in problems, so a damaged file never selects something it did not name; a stored
// filter that does not compile gets a line too (the filter then takes every file).
bool LoadTaskFile(const std::string& fileName, TDeviceTask& task, sl::TTextFilter& filter,
                  std::vector<std::string>& problems);

} // namespace gadgetsave
