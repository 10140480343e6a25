#pragma once
// One device backup run: every selected storage or folder with its subfolders, file by
// file, filtered by name and time, compared with an existing copy, and copied from the
// device's data stream, plain or packed as gzip or zip.

#include "foundation/BesideWorkers.h"
#include "foundation/ExtSysUtils.h"
#include "platform/PortableDevices.h"
#include "programs/gadgetsave/core/DeviceHost.h"
#include "programs/gadgetsave/core/DeviceSettings.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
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

    // The folder made (with no more rights for others than its device folder has) and
    // opened as name below the folder parentHandle (never through a link); folder is its
    // path, for the lines.
    void CopyFolder(int index, int parentHandle, const std::string& name,
                    const std::string& folder);
    // False when the folder of the file is gone: its other files are not tried.
    bool CopyFile(sl::TPortableDeviceObject& object, const TTargetFolder& folder);
    // A line for each entry of the folder that the device lists as no file or folder.
    void LogUnlisted(sl::TPortableDeviceObject& object);
    // The name of a file's copy: with ".zip" or ".gz" when it is packed.
    std::string TargetLeaf(const std::string& name) const;
    // targetTime: the existing copy's last-write time in Unix seconds.
    bool NeedsCopy(bool exists, int64_t targetTime, int64_t deviceTime) const;
    // A large file's copy on a thread of its own, while the host gets its turns, pauses
    // and stops it.
    void CopyWhileWaiting(sl::TWinCopyThread& copy);
    // Counts a finished copy (leaf in the folder handle folder), or writes its error line.
    void CopyFinished(const sl::TWinCopyThread& copy, int folder, const std::string& leaf);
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
    // The objects whose listing failed, with the device's result.
    std::unordered_map<std::string, sl::TDevResult> FUnread;
    std::unique_ptr<sl::TBesideWorkers> FBeside; // made with the first small file
};

} // namespace gadgetsave
