#include "programs/gadgetsave/core/DeviceRun.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "programs/gadgetsave/core/DeviceDestination.h"
#include "programs/gadgetsave/core/PortableDeviceUtils.h"
#include "transfer/ExtFileUtils.h"
#include "transfer/ParallelDeflate.h"
#include "transfer/TextFilter.h"
#include "transfer/WinCopyThread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace gadgetsave {

namespace {

// Small files are copied by two helpers beside the run (make the target, move the data,
// set the time, give the file its name) while the run goes on to the next files and opens
// their data; each copy reads its own stream, as the device layers serve several open
// streams. A thread per file would cost more than the copy. Larger ones get a thread of
// their own that the run waits for, pausing and stopping it.
constexpr uint64_t kRunHereSize = 0x10000;
// Copies handed on and not yet reported, at most; the helper is woken for this many at a
// time (a wake-up per file would cost about as much as the file).
constexpr size_t kMostPending = 32;
constexpr size_t kBesideBatch = 2;
constexpr unsigned kMostHelpers = 2;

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

// A line that waits for the copies handed on before it, and the copy it announces.
struct TDeviceRun::TPending {
    int Indent = 0;
    std::string Text;
    std::unique_ptr<sl::TWinCopyThread> Copy;
    std::string Target;
    sl::TBesideWorkers::TTicket Job; // the copy's turn with the helpers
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

TDeviceRun::~TDeviceRun() {
    // The copies handed on are done before their targets' folders and streams go.
    FBeside.reset();
}

void TDeviceRun::LogLine(int indent, const std::string& text) {
    if (FPending.empty())
        FHost.LogLine(indent, text);
    else
        FPending.push_back({indent, text, nullptr, {}, {}});
}

void TDeviceRun::ErrorLine(const std::string& text) {
    LogLine(0, "  *** " + text);
    ++FResult.Errors;
}

void TDeviceRun::Flush(bool all) {
    // The copies are done in the order they were handed on: the last one done, all are.
    if (all && FBeside)
        FBeside->WaitAll();
    while (!FPending.empty()) {
        TPending& front = FPending.front();
        if (front.Copy && !front.Copy->Done())
            return;
        const TPending entry = std::move(front);
        FPending.pop_front();
        FHost.LogLine(entry.Indent, entry.Text);
        if (entry.Copy)
            CopyFinished(*entry.Copy, entry.Target);
    }
}

TDeviceRunResult TDeviceRun::Run(const std::vector<int>& selection,
                                 const std::string& destination) {
    if (selection.empty()) {
        LogLine(0, sl::_("No directory selected"));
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
        LogLine(2, sl::_("Destination directory") + ": " + folder);
        CopyFolder(index, folder, "");
        LogLine(2, CountText(FFileCount));
    }
    FBeside.reset();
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
    LogLine(2, line);
    FHost.Progress(line);
    TTargetFolder target;
    target.Path = folder;
    target.Handle.Reset(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (target.Handle.Valid() && fstat(target.Handle.Get(), &target.Status) != 0)
        target.Handle.Reset();
    // However the folder is left (an exception too), nothing may still be written through
    // its handle when the handle goes.
    struct TDrain {
        TDeviceRun& Run;
        ~TDrain() {
            if (Run.FBeside)
                Run.FBeside->WaitAll();
        }
    } drain{*this};
    for (int i = 0; i < object->ChildCount() && !FHost.Stopped(); ++i) {
        sl::TPortableDeviceObject* child = object->Children(i);
        if (!child || child->ObjectType() != sl::otFile)
            continue;
        WaitWhilePaused();
        if (!FHost.Stopped())
            CopyFile(*child, target);
    }
    // The folder's handle goes: every copy into it is done and reported. A stop takes
    // effect here, once the copies handed on are in place.
    Flush(true);
}

void TDeviceRun::WaitWhilePaused() {
    // Small files have no copy thread that a pause could hold: the run waits here, and
    // a stop releases it. The copies handed on are finished and reported first.
    if (FHost.Paused())
        Flush(true);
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
    // A packed name can be another file's plain one: a copy handed on may be making this
    // very target, and must be in place before it is looked at.
    if (std::any_of(FPending.begin(), FPending.end(),
                    [&](const TPending& p) { return p.Copy && p.Target == target; }))
        Flush(true);
    // An existing copy (a regular file, also behind a link) and its time, in one look.
    struct stat present {};
    const bool exists =
        (folder.Handle.Valid() ? fstatat(folder.Handle.Get(), leaf.c_str(), &present, 0)
                               : stat(target.c_str(), &present)) == 0 &&
        S_ISREG(present.st_mode);
    if (!NeedsCopy(exists, int64_t(present.st_mtim.tv_sec), time)) {
        LogLine(4, "- " + sl::_("Skipped") + ": " + name);
        return;
    }
    const std::string line = "+ " + (exists ? sl::_("Updated") : sl::_("Copied")) + ": " + name;
    // The copy gets the device's time in whole seconds, the overwrite rule's measure; the
    // thread sets it on the new file before the file takes its name, so only a complete
    // copy has it, and a failed one is copied again next run.
    sl::TFileData data;
    const sl::TDevResult opened =
        object.GetFileData(data, true, sl::TimespecToFileTime(timespec{time_t(time), 0}));
    std::unique_ptr<sl::TWinCopyThread> copy;
    if (sl::DevSucceeded(opened)) {
        sl::TCopyOptions options{sl::coOverwrite, sl::coTimeStamp};
        if (asZip)
            options += sl::coZipCompress;
        if (compress)
            options += sl::coCompress;
        copy = std::make_unique<sl::TWinCopyThread>(data, target, nullptr, options, true);
        if (folder.Handle.Valid())
            copy->SetDestFolder(folder.Handle.Get(), folder.Status);
    }
    const bool small = object.Size() <= kRunHereSize;
    if (copy && small) {
        // Handed on: its line waits with it, so that its result follows it in the log.
        if (!FBeside)
            FBeside = std::make_unique<sl::TBesideWorkers>(
                std::clamp(sl::DeflateWorkers(), 1u, kMostHelpers), kBesideBatch);
        // Kept before it is handed on: a copy a helper may run never goes before it is done.
        // Its failures end as its result, never as an exception.
        FPending.push_back({4, line, std::move(copy), target, {}});
        TPending& pending = FPending.back();
        pending.Job = FBeside->Add([copy = pending.Copy.get()] { copy->RunHere(); });
        FHost.Pump();
        // A full queue waits for its older half, not for each copy.
        if (FPending.size() >= kMostPending) {
            const auto half = std::find_if(FPending.begin() + kMostPending / 2 - 1, FPending.end(),
                                           [](const TPending& p) { return p.Copy != nullptr; });
            FBeside->Wait(half->Job);
        }
        Flush(false);
        return;
    }
    // A large file is read on its own, after the copies handed on.
    if (!small)
        Flush(true);
    LogLine(4, line);
    FHost.Pump();
    if (!copy) {
        ErrorLine(sl::SafeFormat(sl::_("Object \"%s\" (%s): %s"), object.ObjectID(),
                                 object.SourceName(), sl::DeviceResultMessage(opened)));
        return;
    }
    CopyWhileWaiting(*copy);
    CopyFinished(*copy, target);
}

void TDeviceRun::CopyWhileWaiting(sl::TWinCopyThread& copy) {
    copy.Start();
    bool paused = false;
    bool cancelled = false;
    while (!copy.Done()) {
        if (!cancelled && FHost.Stopped()) {
            copy.CancelThread();
            cancelled = true;
        }
        const bool pause = !cancelled && FHost.Paused();
        if (pause != paused) {
            copy.SetPaused(pause);
            paused = pause;
        }
        FHost.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    copy.WaitFor();
    FHost.Pump();
}

void TDeviceRun::CopyFinished(const sl::TWinCopyThread& copy, const std::string& target) {
    if (copy.ErrorCode() != 0) {
        // Right after the copy's own line: nothing waits before it.
        FHost.LogLine(0, "  *** " + copy.SysErrorMsg());
        ++FResult.Errors;
        return;
    }
    ++FFileCount;
    ++FResult.Copied;
    if (FSettings.ArchBit)
        sl::FileSetAttrXL(target, sl::faArchive);
}

} // namespace gadgetsave
