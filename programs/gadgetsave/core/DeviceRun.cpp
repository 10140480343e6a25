#include "programs/gadgetsave/core/DeviceRun.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "platform/StringUtils.h"
#include "programs/gadgetsave/core/DeviceDestination.h"
#include "programs/gadgetsave/core/PortableDeviceUtils.h"
#include "transfer/ExtFileUtils.h"
#include "transfer/FileErrors.h"
#include "transfer/FilePropUtils.h"
#include "transfer/ParallelDeflate.h"
#include "transfer/TextFilter.h"
#include "transfer/WinCopyThread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unordered_set>
#include <variant>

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

// The bits a folder made for a device folder gets (the umask still applies): never more
// for group and others than the device folder has, as cp -a and rsync -a keep them, so a
// private folder stays private around files that are readable by themselves. The owner
// keeps every right, or no copy could be put in it. A device that keeps no bits (a phone)
// gets what any new folder gets.
mode_t FolderModeFor(sl::TPortableDeviceObject* source) {
    sl::TPropValue value;
    if (!source ||
        !sl::DevSucceeded(source->GetProperty(sl::TDeviceProperty::dpPermissions, value)))
        return 0777;
    const uint32_t* bits = std::get_if<uint32_t>(&value);
    return bits ? static_cast<mode_t>(0700 | (*bits & 0077)) : 0777;
}

// Makes the folder name below parent with the bits of its device folder (an existing one
// is left as it is, never widened) and opens it there, never through a link. 0 or the
// errno value.
int MakeFolderBeneath(int parent, const std::string& name, sl::TPortableDeviceObject* source,
                      sl::TFileHandle& folder) {
    if (mkdirat(parent, name.c_str(), FolderModeFor(source)) != 0 && errno != EEXIST)
        return errno;
    return sl::OpenFolderBeneath(parent, name, false, folder);
}

std::string FolderNotMade(const std::string& folder, int why) {
    // A link in a folder's place (planted by whoever else can write there) is never
    // entered: nothing of the folder is written through it.
    return why == ELOOP || why == ENOTDIR
               ? sl::SafeFormat(sl::_("Could not create directory \"%s\": a link or a file is "
                                      "in its place"),
                                folder)
               : sl::SafeFormat(sl::_("Could not create directory \"%s\": %s"), folder,
                                sl::SystemErrorMessage(why));
}

// A device file's last-write time in whole seconds since 1970 (UTC), cut, never rounded
// up: the moment itself where the device gives it, else its local date-time converted.
int64_t DeviceSeconds(sl::TPortableDeviceObject& object) {
    sl::TPropValue value;
    if (sl::DevSucceeded(object.GetProperty(sl::TDeviceProperty::dpDateModified, value)))
        if (const auto* date = std::get_if<sl::TPropDate>(&value); date && date->HasMoment)
            return date->Seconds;
    return DeviceTimeToUnix(object.LastWriteTime());
}

// A result that says the object is no longer there (removed, or its device unplugged).
bool IsGone(sl::TDevResult code) {
    if (sl::DevSucceeded(code))
        return false;
    if (code == sl::dvFileNotFound || code == sl::dvNotFound)
        return true;
    const int error = sl::DevResultErrno(code);
    return error == ENOENT || error == ENOTDIR || error == ENODEV || error == ENXIO ||
           error == ESTALE;
}

std::string CountText(int count) {
    if (count == 0)
        return sl::_("No files copied");
    if (count == 1)
        return sl::_("1 file copied");
    return sl::SafeFormat(sl::_("%u files copied"), count);
}

} // namespace

// The folder a folder's files are copied to, opened below its parent's handle (never
// through a link): each file is looked up and made by its name in this handle, not by
// its whole path, so that a folder swapped for a link meanwhile leads nowhere and no
// depth is too deep.
struct TDeviceRun::TTargetFolder {
    std::string Path;
    sl::TFileHandle Handle;
    struct stat Status {};
    sl::TPortableDeviceObject* Source = nullptr;
    // The names (case folded) that children of the folder take as they are: a packed
    // copy must not take one of them.
    std::unordered_set<std::string> OwnNames;
};

// A line that waits for the copies handed on before it, and the copy it announces.
struct TDeviceRun::TPending {
    int Indent = 0;
    std::string Text;
    std::unique_ptr<sl::TWinCopyThread> Copy;
    std::string Target;
    int Folder = -1;                 // the target's folder, open until the copy is reported
    sl::TBesideWorkers::TTicket Job; // the copy's turn with the helpers
};

int64_t DeviceTimeToUnix(sl::TDateTime local) {
    // The local fields read as UTC, cut to the second: a copy is never newer than its
    // source. The date-time holds about a microsecond, so it is read to the microsecond
    // first (a whole second must not become the one before).
    const auto micro =
        static_cast<int64_t>(std::llround((local - sl::UnixTimeToDateTime(0)) * 86400.0 * 1e6));
    const int64_t naive = micro / 1000000 - (micro % 1000000 < 0 ? 1 : 0);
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
        FPending.push_back({indent, text, nullptr, {}, -1, {}});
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
            CopyFinished(*entry.Copy, entry.Folder, entry.Target);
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
    // The objects the device layer could not list: inside a selection, files are missing.
    FUnread.clear();
    const sl::TErrorList& unread = FContent.ErrorObjects();
    for (int i = 0; i < unread.Count(); ++i)
        FUnread.emplace(unread.Strings(i), unread.GetErrorCode(i));
    for (const int index : selection) {
        if (FHost.Stopped())
            break;
        FFileCount = 0;
        sl::TPortableDeviceObject* object = FContent.GetObject(index);
        if (!object)
            continue;
        const std::string root = ExpandDestination(destination, FDeviceName, sl::Now());
        std::vector<std::string> parts;
        if (!SplitDevicePath(object->Path(), parts)) {
            ErrorLine(sl::SafeFormat(sl::_("Folder \"%s\" of the task is no device path"),
                                     object->Path()));
            continue;
        }
        const std::string folder = DeviceFolderTarget(root, object->Path());
        LogLine(2, sl::_("Destination directory") + ": " + folder);
        // The destination as entered is made and opened by its path; every folder below it
        // only through the handle of the one above.
        sl::TFileHandle rootHandle;
        std::error_code made;
        std::filesystem::create_directories(root, made);
        if (!made)
            rootHandle.Reset(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!rootHandle.Valid()) {
            ErrorLine(sl::SafeFormat(sl::_("Could not create directory \"%s\": %s"), root,
                                     sl::SystemErrorMessage(made ? made.value() : errno)));
            LogLine(2, CountText(FFileCount));
            continue;
        }
        // The folders above the selected one, from the storage down, each made with the
        // bits of its device folder.
        std::vector<sl::TPortableDeviceObject*> above;
        for (sl::TPortableDeviceObject* up = FContent.GetObject(object->ParentIndex());
             up && above.size() + 1 < parts.size(); up = FContent.GetObject(up->ParentIndex()))
            above.insert(above.begin(), up);
        sl::TFileHandle parent = std::move(rootHandle);
        std::string ancestor = root;
        for (size_t i = 0; i + 1 < parts.size() && parent.Valid(); ++i) {
            ancestor = sl::AddPath(ancestor, parts[i]);
            sl::TFileHandle next;
            if (const int error =
                    MakeFolderBeneath(parent.Get(), parts[i],
                                      above.size() + 1 == parts.size() ? above[i] : nullptr, next))
                ErrorLine(FolderNotMade(ancestor, error));
            parent = std::move(next);
        }
        if (parent.Valid())
            CopyFolder(index, parent.Get(), parts.back(), folder);
        LogLine(2, CountText(FFileCount));
    }
    FBeside.reset();
    FResult.Stopped = FHost.Stopped();
    return FResult;
}

void TDeviceRun::CopyFolder(int index, int parentHandle, const std::string& name,
                            const std::string& folder) {
    TTargetFolder target;
    target.Path = folder;
    if (const int error =
            MakeFolderBeneath(parentHandle, name, FContent.GetObject(index), target.Handle);
        error != 0 || fstat(target.Handle.Get(), &target.Status) != 0) {
        ErrorLine(FolderNotMade(folder, error != 0 ? error : errno));
        return;
    }
    FToday = std::floor(sl::Now());
    sl::TPortableDeviceObject* object = FContent.GetObject(index);
    if (!object)
        return;
    target.Source = object;
    if (const auto failed = FUnread.find(object->ObjectID()); failed != FUnread.end())
        ErrorLine(sl::SafeFormat(sl::_("Object \"%s\" (%s): %s"), object->ObjectID(),
                                 object->SourceName(), sl::DeviceResultMessage(failed->second)));
    for (int i = 0; i < object->ChildCount() && !FHost.Stopped(); ++i) {
        sl::TPortableDeviceObject* child = object->Children(i);
        if (child && child->ObjectType() == sl::otFolder)
            CopyFolder(child->Index(), target.Handle.Get(), child->DisplayName(),
                       sl::AddPath(folder, child->DisplayName()));
    }
    if (FHost.Stopped())
        return;
    const std::string line = sl::_("Subdirectory") + ": " + object->Path();
    LogLine(2, line);
    FHost.Progress(line);
    // The names the children keep: every folder's, and every file's that is not packed.
    for (int i = 0; i < object->ChildCount(); ++i) {
        sl::TPortableDeviceObject* child = object->Children(i);
        if (!child)
            continue;
        const sl::TObjectType type = child->ObjectType();
        if (type == sl::otFolder ||
            (type == sl::otFile && TargetLeaf(child->DisplayName()) == child->DisplayName()))
            target.OwnNames.insert(
                sl::ChangeTextCase(child->DisplayName(), sl::TTextChange::tcLower));
    }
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
        if (!FHost.Stopped() && !CopyFile(*child, target))
            break;
    }
    if (!FHost.Stopped())
        LogUnlisted(*object);
    // The folder's handle goes: every copy into it is done and reported. A stop takes
    // effect here, once the copies handed on are in place.
    Flush(true);
}

void TDeviceRun::LogUnlisted(sl::TPortableDeviceObject& object) {
    // What a folder device holds besides files and folders is not copied, but said.
    sl::TPropValue value;
    if (!sl::DevSucceeded(object.GetProperty(sl::TDeviceProperty::dpUnlistedEntries, value)))
        return;
    const std::string* entries = std::get_if<std::string>(&value);
    if (!entries)
        return;
    size_t start = 0;
    while (start + 1 < entries->size()) {
        const size_t end = entries->find('/', start + 1);
        if (end == std::string::npos)
            break;
        const char kind = (*entries)[start];
        const std::string name = entries->substr(start + 1, end - start - 1);
        start = end + 1;
        const std::string what = kind == 'l'                  ? sl::_("symbolic link")
                                 : kind == 'p'                ? sl::_("FIFO")
                                 : kind == 's'                ? sl::_("socket")
                                 : kind == 'c' || kind == 'b' ? sl::_("device node")
                                                              : sl::_("no regular file");
        LogLine(4, "- " + sl::_("Skipped") + ": " + name + " (" + what + ")");
    }
}

std::string TDeviceRun::TargetLeaf(const std::string& name) const {
    if (FSettings.Compress && FSettings.CompressAsZip)
        return name + ".zip";
    if (FSettings.Compress && !HasExtension(FSettings.NoCompTypes, sl::GetExt(name)))
        return name + ".gz";
    return name;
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

bool TDeviceRun::CopyFile(sl::TPortableDeviceObject& object, const TTargetFolder& folder) {
    const std::string name = object.DisplayName();
    const int64_t time = DeviceSeconds(object);
    if (!FFilter.MatchesFilter(name) ||
        !TimeSlotMatch(FSettings.TimeSlot, LocalTimeOf(time), FToday))
        return true;
    const bool asZip = FSettings.Compress && FSettings.CompressAsZip;
    const bool compress =
        FSettings.Compress && !HasExtension(FSettings.NoCompTypes, sl::GetExt(name));
    const std::string leaf = TargetLeaf(name);
    const std::string target = sl::AddPath(folder.Path, leaf);
    // "x" packed is "x.gz": when the device has a file or folder of that name too, either
    // copy would destroy the other. The name the device gave keeps its copy.
    if (leaf != name &&
        folder.OwnNames.count(sl::ChangeTextCase(leaf, sl::TTextChange::tcLower)) != 0) {
        ErrorLine(sl::SafeFormat(sl::_("\"%s\" is not copied: its copy \"%s\" would take the "
                                       "place of another file's copy"),
                                 name, leaf));
        return true;
    }
    // A packed name can be another file's plain one: a copy handed on may be making this
    // very target, and must be in place before it is looked at.
    if (std::any_of(FPending.begin(), FPending.end(),
                    [&](const TPending& p) { return p.Copy && p.Target == target; }))
        Flush(true);
    // An existing copy (a regular file, also behind a link) and its time, in one look.
    // A link in the copy's place is no copy: it is replaced, never followed.
    struct stat present {};
    const bool exists =
        fstatat(folder.Handle.Get(), leaf.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(present.st_mode);
    if (!NeedsCopy(exists, int64_t(present.st_mtim.tv_sec), time)) {
        LogLine(4, "- " + sl::_("Skipped") + ": " + name);
        return true;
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
        FPending.push_back({4, line, std::move(copy), leaf, folder.Handle.Get(), {}});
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
        return true;
    }
    // A large file is read on its own, after the copies handed on.
    if (!small)
        Flush(true);
    LogLine(4, line);
    FHost.Pump();
    if (!copy) {
        // A device or folder that is gone fails for each of its files alike: once is said.
        // Any other failure is the file's own, with the system's reason.
        std::unique_ptr<sl::TDeviceObjectEnum> listing;
        const sl::TDevResult there =
            folder.Source ? FContent.Connection().EnumObjects(folder.Source->ObjectID(), listing)
                          : sl::dvOk;
        if (IsGone(there)) {
            ErrorLine(sl::SafeFormat(sl::_("Folder \"%s\" can no longer be read (%s): its "
                                           "other files are not copied"),
                                     folder.Source->Path(), sl::DeviceResultMessage(there)));
            return false;
        }
        ErrorLine(sl::SafeFormat(sl::_("Object \"%s\" (%s): %s"), object.ObjectID(),
                                 object.SourceName(), sl::DeviceResultMessage(opened)));
        return true;
    }
    CopyWhileWaiting(*copy);
    CopyFinished(*copy, folder.Handle.Get(), leaf);
    return true;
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

void TDeviceRun::CopyFinished(const sl::TWinCopyThread& copy, int folder, const std::string& leaf) {
    // A copy broken off by Stop is no error of its own: the run's "Stopped" line says it.
    if (sl::ErrorCodePart(copy.ErrorCode()) == sl::errUserBreak)
        return;
    if (copy.ErrorCode() != 0) {
        // Right after the copy's own line: nothing waits before it.
        FHost.LogLine(0, "  *** " + copy.SysErrorMsg());
        ++FResult.Errors;
        return;
    }
    ++FFileCount;
    ++FResult.Copied;
    if (FSettings.ArchBit) {
        // Through the folder's handle, on the copy itself: never on what a link there
        // leads to.
        sl::TFileHandle file(
            openat(folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (file.Valid() && fstat(file.Get(), &st) == 0 && S_ISREG(st.st_mode))
            sl::SetFileMode(file.Get(), leaf,
                            sl::AttributesToMode(sl::faArchive, st.st_mode & 07777));
    }
}

} // namespace gadgetsave
