#include "programs/sentrel/core/BackupThread.h"

#include "foundation/BuConsts.h"
#include "foundation/DateTimeUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/NumberUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/SlUtils.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"
#include "programs/sentrel/core/SentrelUtils.h"
#include "transfer/ExtFileUtils.h"
#include "transfer/FileErrors.h"
#include "transfer/PackedFormats.h"
#include "transfer/WinCopyThread.h"
#include "transfer/ZipFormat.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sentrel {

namespace {

std::string JoinBelow(const std::string& folder, std::string rel) {
    while (!rel.empty() && rel.front() == '/')
        rel.erase(0, 1);
    return sl::AddPath(folder, rel);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NowText() {
    return sl::FormatDateTime(sl::DateTimeFormats.TextDate + " " + sl::DateTimeFormats.LongTime,
                              sl::Now());
}

// Whether the source is still there (a link in its place counts as there: the copy
// says what it makes of it).
bool SourcePresent(const std::string& source) {
    struct stat st {};
    return StatAnyLength(source, st, false) == 0;
}

// What a rotation step that failed with errno err says.
std::string RenameError(const std::string& name, int err) {
    return sl::FormatFileError(sl::errError | sl::errRename, name, sl::SystemErrorText(err));
}

} // namespace

std::string TargetName(const TBackupJob& job, const std::string& source) {
    if (job.Drv.empty())
        return JoinBelow(job.Dest, source);
    const size_t slash = source.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : source.substr(0, slash);
    const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    return JoinBelow(job.Dest, sl::MakeDrivePath(job.Drv, folder.empty() ? "/" : folder) + name);
}

std::string PackSuffix(const TBackupJob& job, const std::string& source) {
    if (job.Compress == 2)
        return ".zip";
    if (job.Compress != 1)
        return {};
    const std::string ext = NameExtension(source);
    for (const std::string& item : SplitComma(job.NoComp))
        if (sl::SameTextUtf8(item, ext))
            return {};
    return ".gz";
}

std::string VersionName(const std::string& target, const std::string& suffix, int k) {
    return AddNameSuffix(target, ".bak-" + std::to_string(k)) + suffix;
}

namespace {

// Whether a name stands in the folder (a link counts as itself).
bool ExistsIn(int folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Renames within the folder; the fault seam is asked with the full path.
int RenameIn(int folder, const std::string& path, const std::string& oldName,
             const std::string& newName) {
    if (const int fault = sl::CheckFileFault("rename", path + oldName))
        return fault;
    return ::renameat(folder, oldName.c_str(), folder, newName.c_str()) == 0 ? 0 : errno;
}

// The line of a name that was not copied, and why.
std::string NotCopiedLine(const TBackupJob& job, const std::string& source,
                          const std::string& why) {
    return NowText() + " - " + sl::ZeroPad(2, job.Id) + ": " + sl::EscapeControlChars(source) +
           " - " + why;
}

// The report of a name that is no longer in the watched tree: moved out or deleted
// before its pass, nothing to copy and nothing that went wrong.
TBackupReport GoneReport(const TBackupJob& job, const std::string& name,
                         const std::string& source) {
    TBackupReport report;
    report.Name = name;
    report.SourceGone = true;
    report.Line =
        NotCopiedLine(job, source, sl::_("no longer there (moved or deleted), not copied"));
    return report;
}

// The size of the data the copy holds: the file's own for a plain copy, the one entry's
// for a zip file, the packed size for a gzip file (modulo 2^32 where the file does not
// state it whole); -1 when the copy does not tell. The handle is the copy's, open.
int64_t HeldSize(int handle, const struct stat& copy, const std::string& suffix,
                 int64_t sourceSize) {
    if (suffix.empty())
        return copy.st_size;
    try {
        sl::THandleStream stream(handle);
        if (suffix == ".gz") {
            sl::TGzHeader header;
            if (sl::ReadGzHeader(stream, header) != 0 || header.KeyMode >= 0)
                return -1;
            if (!header.USizeStated)
                return header.USize == (sourceSize & 0xFFFFFFFF) ? sourceSize : header.USize;
            return header.USize;
        }
        sl::TZipDirectoryInfo info;
        // A copy in a zip file holds one entry, whose directory is one short record.
        if (sl::ReadZipDirectoryInfo(stream, info) != sl::TZipEndResult::zeOk ||
            info.Entries != 1 || info.DirectorySize > 0x20000 ||
            info.DirectoryOffset + info.DirectorySize > static_cast<uint64_t>(copy.st_size))
            return -1;
        std::string directory(info.DirectorySize, '\0');
        stream.SetPosition(static_cast<int64_t>(info.DirectoryOffset));
        stream.ReadBuffer(directory.data(), directory.size());
        sl::TZipCentralHeader header;
        if (!sl::ParseZipCentralHeader(directory, header))
            return -1;
        return static_cast<int64_t>(header.USize);
    } catch (const sl::Exception&) {
        return -1;
    }
}

constexpr time_t kSettledSeconds = 2;

// Whether the current copy in the folder holds the source as it is now: a regular file
// with the source's modification time (every copy keeps it) and the source's size. A
// folder renamed and renamed back, or moved away and back, queues every file in it again;
// copying those that did not change would make each copy cost a real earlier version.
bool CopyIsCurrent(const struct stat& source, int folder, const std::string& current,
                   const std::string& suffix) {
    if (!S_ISREG(source.st_mode))
        return false;
    const sl::TFileHandle copy(
        ::openat(folder, current.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!copy.Valid() || ::fstat(copy.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_mtim.tv_sec != source.st_mtim.tv_sec || st.st_mtim.tv_nsec != source.st_mtim.tv_nsec)
        return false;
    // The file system's clock moves in ticks: a write in the same tick as the one the copy
    // was made from keeps the time (and maybe the size). Only a copy made clearly after
    // the file's last change is taken as holding it.
    if (st.st_ctim.tv_sec - source.st_mtim.tv_sec < kSettledSeconds)
        return false;
    return HeldSize(copy.Get(), st, suffix, source.st_size) == source.st_size;
}

} // namespace

TBackupReport CopyOne(const TBackupJob& job, const std::string& name) {
    TBackupReport report;
    report.Name = name;
    const std::string source = JoinBelow(job.Base, name);
    if (!SourcePresent(source))
        return GoneReport(job, name, source);
    const std::string target = TargetName(job, source);
    const std::string suffix = PackSuffix(job, source);

    bool excluded = false;
    const std::string ext = NameExtension(source);
    for (const std::string& item : SplitComma(job.NoComp))
        excluded = excluded || sl::SameTextUtf8(item, ext);
    sl::TCopyOptions options{sl::coOverwrite, sl::coAttributes, sl::coTimeStamp};
    if (job.Compress == 1 && !excluded)
        options += sl::coCompress;
    else if (job.Compress == 2) {
        options += sl::coZipCompress;
        if (!excluded)
            options += sl::coCompress;
    }

    // The destination itself is the user's choice and may be a link; every folder below
    // it is made and entered one step at a time without following a link, and the copy
    // and its versions live in that folder's handle, so that a link planted in a shared
    // destination never leads a copy, a rename or a delete elsewhere.
    std::string error;
    int steps = 0;
    std::string root = job.Dest;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    // The target lies below the destination: its folders below it, then its name.
    std::string relative = target.substr(std::min(target.size(), root.size()));
    while (!relative.empty() && relative.front() == '/')
        relative.erase(0, 1);
    const std::string relFolder = FolderOf(relative);
    const std::string folderPath = relFolder.empty() ? root : sl::AddPath(root, relFolder);
    sl::TFileHandle folder;
    {
        sl::ForceDirectoriesXL(root);
        const sl::TFileHandle top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        int err = top.Valid() ? 0 : errno;
        if (err == 0)
            err = sl::OpenFolderBeneath(top.Get(), relFolder, true, folder);
        if (err != 0)
            error = sl::FormatFileError(sl::errError | sl::errCreateDir | sl::errCopy, folderPath,
                                        sl::SystemErrorText(err));
    }
    const std::string prefix = sl::AddTrailingDelimiter(folderPath);
    const std::string base = relative.substr(relFolder.empty() ? 0 : relFolder.size() + 1);
    const std::string current = base + suffix;
    const std::string temp = current + ".tmp";
    const auto version = [&](int k) { return VersionName(base, suffix, k); };
    const bool existed = error.empty() && ExistsIn(folder.Get(), current);

    struct stat sourceState {};
    const bool known = StatAnyLength(source, sourceState, false) == 0;
    if (existed && known && CopyIsCurrent(sourceState, folder.Get(), current, suffix)) {
        report.Ok = true;
        report.Unchanged = true;
        report.Line =
            NotCopiedLine(job, source, sl::_("unchanged since its last copy, not copied again"));
        return report;
    }
    // A source deeper than a path can name is read through its open folder.
    sl::TFileHandle sourceFolder;
    std::string reachable = source;
    if (source.size() >= PATH_MAX) {
        const size_t slash = source.rfind('/');
        const int fd = OpenFolderAnyLength(source.substr(0, slash), O_PATH);
        if (fd >= 0) {
            sourceFolder.Reset(fd);
            reachable = "/proc/self/fd/" + std::to_string(fd) + source.substr(slash);
        }
    }
    if (error.empty()) {
        sl::TWinCopyThread copy(reachable, prefix + (existed ? temp : current), nullptr, options,
                                true, 0x80000);
        struct stat status {};
        if (::fstat(folder.Get(), &status) == 0)
            copy.SetDestFolder(folder.Get(), status);
        copy.RunHere();
        if (const sl::TFileErrorCode code = copy.ErrorCode())
            error = sl::FormatFileError(code | copy.ErrorType(), source, copy.SysErrorMsg());
    }
    if (error.empty() && existed) {
        // Versions first, from the oldest kept down; each rename replaces the one above
        // it, so only the version beyond the number kept is ever lost.
        const int dir = folder.Get();
        int err = 0;
        bool movedCurrent = false;
        for (int k = job.Retain; k >= 2 && err == 0; --k) {
            const std::string older = version(k - 1);
            if (!ExistsIn(dir, older))
                continue;
            err = RenameIn(dir, prefix, older, version(k));
            if (err != 0)
                error = RenameError(prefix + older, err);
            else
                ++steps;
        }
        if (err == 0 && job.Retain > 0) {
            err = RenameIn(dir, prefix, current, version(1));
            if (err != 0)
                error = RenameError(prefix + current, err);
            else {
                ++steps;
                movedCurrent = true;
            }
        }
        if (err == 0) {
            err = RenameIn(dir, prefix, temp, current);
            if (err != 0) {
                error = RenameError(prefix + temp, err);
                // The old copy takes its name again.
                if (movedCurrent)
                    RenameIn(dir, prefix, version(1), current);
            }
        }
    }
    if (!error.empty() && existed)
        ::unlinkat(folder.Get(), temp.c_str(), 0);

    report.Ok = error.empty();
    if (!report.Ok && !SourcePresent(source))
        return GoneReport(job, name, source);
    // A file still being written when it was read (it grew or shrank meanwhile) is not a
    // fault: its writing is reported as a change of its own, and the name stays for the
    // next pass, which copies it whole.
    struct stat after {};
    report.Changing = !report.Ok && known && StatAnyLength(source, after, false) == 0 &&
                      (after.st_size != sourceState.st_size ||
                       after.st_mtim.tv_sec != sourceState.st_mtim.tv_sec ||
                       after.st_mtim.tv_nsec != sourceState.st_mtim.tv_nsec);
    report.Line = NowText() + " - " + sl::ZeroPad(2, job.Id) + ": " +
                  sl::EscapeControlChars(source) + " => " + sl::EscapeControlChars(job.Dest);
    if (steps > 0)
        report.Line += " (+" + std::to_string(steps) + ")";
    if (report.Changing)
        report.Line += "\r\n  " + sl::EscapeControlChars(error) + "\r\n  " +
                       sl::_("The file changed while it was copied: it is copied again at the "
                             "next pass");
    else if (!report.Ok)
        report.Line += "\r\n  *** " + sl::EscapeControlChars(error);
    return report;
}

TBackupThread::TBackupThread(TBackupJob job, TReportSink report, TDoneSink done)
    : FJob(std::move(job)), FReport(std::move(report)), FDone(std::move(done)) {
    FThread = std::thread([this] { Execute(); });
}

TBackupThread::~TBackupThread() {
    FStop.store(true, std::memory_order_release);
    if (FThread.joinable())
        FThread.join();
}

void TBackupThread::Execute() {
    for (const std::string& name : FJob.Files) {
        if (FStop.load(std::memory_order_acquire))
            break;
        TBackupReport report = CopyOne(FJob, name);
        if (FReport)
            FReport(std::move(report));
    }
    FTerminated.store(true, std::memory_order_release);
    if (FDone)
        FDone();
}

} // namespace sentrel
