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

// The key of the i-th folder: "Dir" and the index with at least two digits.
std::string TaskDirKey(int index);

// Writes the task file anew. Raises sl::EWriteError when it cannot be written; the old
// file then stays as it was.
void SaveTaskFile(const std::string& fileName, const TDeviceTask& task,
                  const sl::TTextFilter& filter, std::string_view version);

// Reads a task file into task and filter, which hold the current values: missing keys
// keep them, and the reading rules of the settings file apply. False when the file is
// missing, unreadable, or names no device; task and filter are then unchanged. Every
// folder entry that is missing or no device path is left out with a line in problems,
// so a damaged file never selects something it did not name.
bool LoadTaskFile(const std::string& fileName, TDeviceTask& task, sl::TTextFilter& filter,
                  std::vector<std::string>& problems);

} // namespace gadgetsave
