#pragma once
// The device side of Gadgetsave without its window: the device list, reading a device's
// structure, loading a task onto the device (asking while the device is not ready), and
// the unattended run of a task with its frame of log lines and its exit code.

#include "programs/gadgetsave/core/DeviceHost.h"
#include "programs/gadgetsave/core/DeviceTask.h"
#include "programs/gadgetsave/core/PortableDeviceUtils.h"

#include <functional>
#include <string>
#include <vector>

namespace sl {
class TTextFilter;
} // namespace sl

namespace gadgetsave {

// Exit codes of an unattended run.
enum TExitCode : int {
    ecOk = 0,     // no error line
    ecErrors = 1, // a failed copy, an unreadable object, a saved folder not found or unusable
    ecNoRun = 2,  // task missing or unreadable, no folder in it, device not found, empty
                  // destination, stopped, no display without "/force"
};

class TDeviceSession {
public:
    TDeviceSession(IDeviceHost& host, sl::TDeviceApiFactory factory);

    // Lists the devices anew, after firstLine when it is not empty; the last device
    // listed is left open.
    void LoadDeviceList(const std::string& firstLine = {});
    // Reads the open device's structure with its lines; true when the device shows more
    // than its device object.
    bool ReadStructure();
    // Opens the device at that place of the list (closing the one open before); none
    // when the index is outside the list.
    sl::TPortableDevice* SelectDevice(int index);

    // Reads the task file and finds its device by name, asking while it is not ready
    // (a No ends the load with false). On success selection holds the content indexes of
    // the task's folders; a folder not found, and what the task holds but cannot be used
    // (a folder that is no device path, folders missing under its count, a filter that
    // does not compile), get a line each and count in notFound.
    bool LoadTask(const std::string& fileName, TDeviceTask& task, sl::TTextFilter& filter,
                  std::vector<int>& selection, int& notFound);

    // Loads the task and runs it between the start and end lines, after the line that
    // names the program, its platform and version; the exit code. onLoaded is called with
    // the task once it is loaded onto its device, before the run begins (a window shows
    // the device and its tree meanwhile).
    int RunUnattended(const std::string& fileName, TDeviceTask& task, sl::TTextFilter& filter,
                      const std::function<void(const TDeviceTask&)>& onLoaded = {});

    sl::TPortableDevice* Device() const { return FDevice; }
    sl::TPortableDeviceManager& Manager() { return FManager; }

private:
    IDeviceHost& FHost;
    sl::TPortableDeviceManager FManager;
    sl::TPortableDevice* FDevice = nullptr;
};

} // namespace gadgetsave
