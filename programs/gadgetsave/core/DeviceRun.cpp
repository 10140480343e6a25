#include "programs/gadgetsave/core/DeviceRun.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "programs/gadgetsave/core/DeviceDestination.h"
#include "programs/gadgetsave/core/PortableDeviceUtils.h"
#include "transfer/ExtFileUtils.h"
#include "transfer/TextFilter.h"
#include "transfer/WinCopyThread.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace gadgetsave {

namespace {

// Small files are copied on the run's own thread: a thread per file costs more than
// the copy.
constexpr uint64_t kRunHereSize = 0x10000;

long OffsetAt(time_t instant) {
    tm parts{};
    localtime_r(&instant, &parts);
    return parts.tm_gmtoff;
}

bool IsSummerTime(time_t instant) {
    tm parts{};
    localtime_r(&instant, &parts);
    return parts.tm_isdst > 0;
}

std::string CountText(int count) {
    if (count == 0)
        return sl::_("No files copied");
    if (count == 1)
        return sl::_("1 file copied");
    return sl::SafeFormat(sl::_("%u files copied"), count);
}

} // namespace

// The folder a folder's files are copied to, opened once for all of them: each file is
// looked up and made by its name in this handle, not by its whole path. Without the
// handle (the folder could not be opened) each copy goes by the path and reports why
// it fails.
struct TDeviceRun::TTargetFolder {
    std::string Path;
    sl::TFileHandle Handle;
    struct stat Status {};
};

int64_t DeviceTimeToUnix(sl::TDateTime local) {
    const int64_t naive = sl::DateTimeToUnixTime(local); // the local fields read as UTC
    // The offsets half a day before and after: a time has one of them, or both in the
    // repeated hour, or neither in the skipped one.
    const long before = OffsetAt(static_cast<time_t>(naive - 43200));
    const long after = OffsetAt(static_cast<time_t>(naive + 43200));
    int64_t chosen = 0;
    bool found = false;
    for (const long offset : {before, after}) {
        const int64_t utc = naive - offset;
        if (OffsetAt(static_cast<time_t>(utc)) != offset)
            continue;
        if (!found || IsSummerTime(static_cast<time_t>(utc)))
            chosen = utc;
        found = true;
    }
    return found ? chosen : naive - before;
}

TDeviceRun::TDeviceRun(IDeviceHost& host, sl::TPortableDeviceContent& content,
                       std::string deviceName, const TDeviceSettings& settings,
                       const sl::TTextFilter& filter)
    : FHost(host), FContent(content), FDeviceName(std::move(deviceName)), FSettings(settings),
      FFilter(filter) {}

void TDeviceRun::ErrorLine(const std::string& text) {
    FHost.LogLine(0, "  *** " + text);
    ++FResult.Errors;
}

TDeviceRunResult TDeviceRun::Run(const std::vector<int>& selection,
                                 const std::string& destination) {
    if (selection.empty()) {
        FHost.LogLine(0, sl::_("No directory selected"));
        return FResult;
    }
    if (sl::Trim(destination).empty()) {
        ErrorLine(sl::_("No destination directory"));
        return FResult;
    }
    for (const int index : selection) {
        if (FHost.Stopped())
            break;
        FFileCount = 0;
        sl::TPortableDeviceObject* object = FContent.GetObject(index);
        if (!object)
            continue;
        const std::string root = ExpandDestination(destination, FDeviceName, sl::Now());
        const std::string folder = DeviceFolderTarget(root, object->Path());
        if (folder.empty()) {
            ErrorLine(sl::SafeFormat(sl::_("Folder \"%s\" of the task is no device path"),
                                     object->Path()));
            continue;
        }
        FHost.LogLine(2, sl::_("Destination directory") + ": " + folder);
        CopyFolder(index, folder, "");
        FHost.LogLine(2, CountText(FFileCount));
    }
    FResult.Stopped = FHost.Stopped();
    return FResult;
}

void TDeviceRun::CopyFolder(int index, const std::string& root, const std::string& relative) {
    const std::string folder = relative.empty() ? root : sl::AddPath(root, relative);
    if (!sl::ForceDirectoriesXL(folder)) {
        ErrorLine(sl::SafeFormat(sl::_("Could not create directory \"%s\""), folder));
        return;
    }
    FToday = std::floor(sl::Now());
    sl::TPortableDeviceObject* object = FContent.GetObject(index);
    if (!object)
        return;
    for (int i = 0; i < object->ChildCount() && !FHost.Stopped(); ++i) {
        sl::TPortableDeviceObject* child = object->Children(i);
        if (child && child->ObjectType() == sl::otFolder)
            CopyFolder(child->Index(), root, sl::AddPath(relative, child->DisplayName()));
    }
    if (FHost.Stopped())
        return;
    const std::string line = sl::_("Subdirectory") + ": " + object->Path();
    FHost.LogLine(2, line);
    FHost.Progress(line);
    TTargetFolder target;
    target.Path = folder;
    target.Handle.Reset(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (target.Handle.Valid() && fstat(target.Handle.Get(), &target.Status) != 0)
        target.Handle.Reset();
    for (int i = 0; i < object->ChildCount() && !FHost.Stopped(); ++i) {
        sl::TPortableDeviceObject* child = object->Children(i);
        if (!child || child->ObjectType() != sl::otFile)
            continue;
        WaitWhilePaused();
        if (!FHost.Stopped())
            CopyFile(*child, target);
    }
}

void TDeviceRun::WaitWhilePaused() {
    // Small files have no copy thread that a pause could hold: the run waits here, and
    // a stop releases it.
    while (FHost.Paused() && !FHost.Stopped()) {
        FHost.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool TDeviceRun::NeedsCopy(bool exists, int64_t targetTime, int64_t deviceTime) const {
    switch (FSettings.Overwrite) {
    case owAll:
        return true;
    case owNone:
        return !exists;
    default:
        // Whole seconds: a run over an unchanged device copies nothing.
        return !exists || targetTime < deviceTime;
    }
}

void TDeviceRun::CopyFile(sl::TPortableDeviceObject& object, const TTargetFolder& folder) {
    const std::string name = object.DisplayName();
    const int64_t time = DeviceTimeToUnix(object.LastWriteTime());
    if (!FFilter.MatchesFilter(name) ||
        !TimeSlotMatch(FSettings.TimeSlot, sl::UnixTimeToDateTime(time), FToday))
        return;
    const bool asZip = FSettings.Compress && FSettings.CompressAsZip;
    const bool compress =
        FSettings.Compress && !HasExtension(FSettings.NoCompTypes, sl::GetExt(name));
    std::string leaf = name;
    if (asZip)
        leaf += ".zip";
    else if (compress)
        leaf += ".gz";
    const std::string target = sl::AddPath(folder.Path, leaf);
    // An existing copy (a regular file, also behind a link) and its time, in one look.
    struct stat present {};
    const bool exists =
        (folder.Handle.Valid() ? fstatat(folder.Handle.Get(), leaf.c_str(), &present, 0)
                               : stat(target.c_str(), &present)) == 0 &&
        S_ISREG(present.st_mode);
    if (!NeedsCopy(exists, int64_t(present.st_mtim.tv_sec), time)) {
        FHost.LogLine(4, "- " + sl::_("Skipped") + ": " + name);
        return;
    }
    FHost.LogLine(4, "+ " + (exists ? sl::_("Updated") : sl::_("Copied")) + ": " + name);
    FHost.Pump();
    std::string errorText;
    const int result = CopyStream(object, folder, target, compress, time, errorText);
    if (result != 0) {
        ErrorLine(errorText);
        return;
    }
    ++FFileCount;
    ++FResult.Copied;
    if (FSettings.ArchBit)
        sl::FileSetAttrXL(target, sl::faArchive);
}

int TDeviceRun::CopyStream(sl::TPortableDeviceObject& object, const TTargetFolder& folder,
                           const std::string& target, bool compress, int64_t time,
                           std::string& errorText) {
    // The copy gets the device's time in whole seconds, the overwrite rule's measure.
    // The thread sets it on the new file before the file takes its name: only a complete
    // copy has it, and a failed one is copied again next run.
    sl::TFileData data;
    const sl::TDevResult opened =
        object.GetFileData(data, true, sl::TimespecToFileTime(timespec{time_t(time), 0}));
    if (!sl::DevSucceeded(opened)) {
        errorText = sl::SafeFormat(sl::_("Object \"%s\" (%s): %s"), object.ObjectID(),
                                   object.SourceName(), sl::DeviceResultMessage(opened));
        return -1;
    }
    sl::TCopyOptions options{sl::coOverwrite, sl::coTimeStamp};
    if (FSettings.Compress && FSettings.CompressAsZip)
        options += sl::coZipCompress;
    if (compress)
        options += sl::coCompress;
    sl::TWinCopyThread thread(data, target, nullptr, options, true);
    if (folder.Handle.Valid())
        thread.SetDestFolder(folder.Handle.Get(), folder.Status);
    if (object.Size() <= kRunHereSize) {
        thread.RunHere();
    } else {
        thread.Start();
        bool paused = false;
        bool cancelled = false;
        while (!thread.Done()) {
            if (!cancelled && FHost.Stopped()) {
                thread.CancelThread();
                cancelled = true;
            }
            const bool pause = !cancelled && FHost.Paused();
            if (pause != paused) {
                thread.SetPaused(pause);
                paused = pause;
            }
            FHost.Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        thread.WaitFor();
    }
    FHost.Pump();
    const int code = static_cast<int>(thread.ErrorCode());
    if (code != 0)
        errorText = thread.SysErrorMsg();
    return code;
}

} // namespace gadgetsave
