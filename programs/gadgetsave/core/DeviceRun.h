#pragma once
// One device backup run: every selected storage or folder with its subfolders, file by
// file, filtered by name and time, compared with an existing copy, and copied from the
// device's data stream, plain or packed as gzip or zip.

#include "foundation/BesideWorkers.h"
#include "foundation/ExtSysUtils.h"
#include "programs/gadgetsave/core/DeviceHost.h"
#include "programs/gadgetsave/core/DeviceSettings.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace sl {
class TPortableDeviceContent;
class TPortableDeviceObject;
class TTextFilter;
class TWinCopyThread;
} // namespace sl

namespace gadgetsave {

// A device's local time as UTC seconds since 1970. A time in the hour repeated when
// summer time ends counts as summer time; one in the hour skipped when it begins takes
// the offset before the change.
int64_t DeviceTimeToUnix(sl::TDateTime local);

struct TDeviceRunResult {
    int Copied = 0; // files copied over all selections
    int Errors = 0; // failed copies, unreadable objects, saved folders not found
    bool Stopped = false;
};

class TDeviceRun {
public:
    TDeviceRun(IDeviceHost& host, sl::TPortableDeviceContent& content, std::string deviceName,
               const TDeviceSettings& settings, const sl::TTextFilter& filter);
    ~TDeviceRun();
    TDeviceRun(const TDeviceRun&) = delete;
    TDeviceRun& operator=(const TDeviceRun&) = delete;

    // The run over the selected objects (content indexes), in selection order, below the
    // destination as entered (its placeholders expanded at the start of each selection).
    TDeviceRunResult Run(const std::vector<int>& selection, const std::string& destination);

    // Counts an error that the caller found before the run (a saved folder not found).
    void AddError() { ++FResult.Errors; }

private:
    struct TTargetFolder;
    struct TPending;

    void CopyFolder(int index, const std::string& root, const std::string& relative);
    void CopyFile(sl::TPortableDeviceObject& object, const TTargetFolder& folder);
    // targetTime: the existing copy's last-write time in Unix seconds.
    bool NeedsCopy(bool exists, int64_t targetTime, int64_t deviceTime) const;
    // A large file's copy on a thread of its own, while the host gets its turns, pauses
    // and stops it.
    void CopyWhileWaiting(sl::TWinCopyThread& copy);
    // Counts a finished copy, or writes its error line.
    void CopyFinished(const sl::TWinCopyThread& copy, const std::string& target);
    // Writes the lines of the front of FPending and the results of its copies, as far as
    // they are done; with all, waits for every copy handed on.
    void Flush(bool all);
    // Every line of the run goes through here: after the copies handed on before it.
    void LogLine(int indent, const std::string& text);
    void ErrorLine(const std::string& text);
    void WaitWhilePaused();

    IDeviceHost& FHost;
    sl::TPortableDeviceContent& FContent;
    std::string FDeviceName;
    const TDeviceSettings& FSettings;
    const sl::TTextFilter& FFilter;
    sl::TDateTime FToday = 0;
    int FFileCount = 0;
    TDeviceRunResult FResult;
    // Lines that wait for the copies handed on before them, in the device's order.
    std::deque<TPending> FPending;
    std::unique_ptr<sl::TBesideWorkers> FBeside; // made with the first small file
};

} // namespace gadgetsave
