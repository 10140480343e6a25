#include "foundation/FileUtils.h"

#include "foundation/LangUtils.h"
#include "foundation/PathUtils.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace sl {

namespace {

// ---- fault seam ----------------------------------------------------------------------

std::mutex gFaultMutex;
std::shared_ptr<const TFileFault> gFault;
std::atomic<bool> gFaultSet{false};

// The injected errno for a step, or 0. The seam is called outside the lock, so a fault
// function may itself use the file layer.
int Fault(std::string_view step, const std::string& path) {
    if (!gFaultSet.load(std::memory_order_acquire))
        return 0;
    std::shared_ptr<const TFileFault> fault;
    {
        std::lock_guard lock(gFaultMutex);
        fault = gFault;
    }
    return fault && *fault ? (*fault)(step, path) : 0;
}

// ---- time ----------------------------------------------------------------------------

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kMsPerDay = kSecondsPerDay * 1000;
constexpr int64_t kUnixEpoch = 11644473600;              // 1970-01-01 in seconds since 1601
constexpr int64_t kDateTimeEpochDays = 109205;           // 1899-12-30 in days since 1601
constexpr int64_t kYear10000 = 3067671 * kSecondsPerDay; // 10000-01-01 in seconds since 1601

bool IsConvertible(const TFileTime& t) {
    return t.Seconds >= 0 && t.Seconds < kYear10000 && t.Nanoseconds >= 0 &&
           t.Nanoseconds < 1000000000;
}

// Before 1899-12-30 the whole part counts days back while the fraction still counts the
// time of day forward: 1899-12-29 06:00 is -1.25.
TDateTime ToDateTime(const TFileTime& t) {
    const int64_t ms = t.Seconds * 1000 + t.Nanoseconds / 1000000 - kDateTimeEpochDays * kMsPerDay;
    const int64_t day = (ms >= 0 ? ms : ms - (kMsPerDay - 1)) / kMsPerDay;
    const double time = static_cast<double>(ms - day * kMsPerDay) / static_cast<double>(kMsPerDay);
    return day >= 0 ? static_cast<double>(day) + time : static_cast<double>(day) - time;
}

// A time stamp from the future (a wrong clock where the file was made) would make the
// copy look newer than anything written later: it becomes the present moment. Both
// sides are UTC.
TFileTime ClampFileTime(const TFileTime& t) {
    const TFileTime now = CurrentFileTime();
    TFileTime limit = now;
    limit.Seconds += kSecondsPerDay;
    return !IsConvertible(t) || t > limit ? now : t;
}

int SetWriteTime(int handle, const std::string& path, const TFileTime& t) {
    const timespec times[2] = {{0, UTIME_OMIT}, FileTimeToTimespec(t)};
    if (const int err = Fault("settime", path))
        return err;
    const int done =
        handle >= 0 ? futimens(handle, times) : utimensat(AT_FDCWD, path.c_str(), times, 0);
    return done == 0 ? 0 : errno;
}

// ---- names ---------------------------------------------------------------------------

std::string DirName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void StreamFailed(bool create, const std::string& fileName, int err) {
    const std::string pattern =
        create ? _("Cannot create file \"%s\". %s") : _("Cannot open file \"%s\". %s");
    throw EExtFileStreamError(SafeFormat(pattern, ExpandPath(fileName), SystemErrorMessage(err)),
                              err);
}

[[noreturn]] void CopyFailed(const std::string& pattern, const std::string& fileName, int err) {
    throw ECopyError(SafeFormat(pattern, fileName) + ". " + SystemErrorMessage(err), err);
}

} // namespace

int CheckFileFault(std::string_view step, const std::string& path) {
    return Fault(step, path);
}

void SetFileFault(TFileFault fault) {
    std::lock_guard lock(gFaultMutex);
    gFault = fault ? std::make_shared<const TFileFault>(std::move(fault)) : nullptr;
    gFaultSet.store(gFault != nullptr, std::memory_order_release);
}

// ---- TExtFileStream ------------------------------------------------------------------

TExtFileStream::TExtFileStream(const std::string& fileName, TFileMode mode, unsigned rights)
    : THandleStream(-1), FFileName(fileName) {
    const bool create = mode == TFileMode::fmCreate;
    int flags = O_CLOEXEC;
    switch (mode) {
    case TFileMode::fmOpenRead:
        flags |= O_RDONLY;
        break;
    case TFileMode::fmOpenReadFile:
        flags |= O_RDONLY | O_NONBLOCK;
        break;
    case TFileMode::fmOpenWrite:
        flags |= O_WRONLY;
        break;
    case TFileMode::fmOpenReadWrite:
        flags |= O_RDWR;
        break;
    case TFileMode::fmCreate:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    }
    int err = Fault(create ? "create" : "open", fileName);
    if (err == 0) {
        do
            FHandle = open(fileName.c_str(), flags, rights);
        while (FHandle < 0 && errno == EINTR);
        if (FHandle < 0)
            err = errno;
    }
    if (err != 0)
        StreamFailed(create, fileName, err);
    if (mode == TFileMode::fmOpenReadFile) {
        // What was opened counts, not what the name showed a moment before.
        if (fstat(FHandle, &FStatus) != 0 || !S_ISREG(FStatus.st_mode)) {
            CloseHandle();
            throw EExtFileStreamError(SafeFormat(_("\"%s\" is not a regular file"), fileName),
                                      EINVAL);
        }
        // O_NONBLOCK stays: it changes nothing for a regular file.
    }
}

TExtFileStream::TExtFileStream(std::string fileName, int handle)
    : THandleStream(handle), FFileName(std::move(fileName)) {}

TExtFileStream::~TExtFileStream() {
    CloseHandle();
}

int TExtFileStream::CloseHandle() {
    if (FHandle < 0)
        return 0;
    const int closed = close(FHandle);
    FHandle = -1;
    // Linux frees the descriptor even when close is interrupted.
    return closed == 0 || errno == EINTR ? 0 : errno;
}

int TExtFileStream::Read(void* buffer, size_t count, size_t& bytesRead) {
    bytesRead = 0;
    while (bytesRead < count) {
        if (const int err = Fault("read", FFileName))
            return err;
        const ssize_t n = read(FHandle, static_cast<char*>(buffer) + bytesRead, count - bytesRead);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        bytesRead += static_cast<size_t>(n);
    }
    return 0;
}

int TExtFileStream::Write(const void* buffer, size_t count, size_t& bytesWritten) {
    bytesWritten = 0;
    while (bytesWritten < count) {
        if (const int err = Fault("write", FFileName))
            return err;
        const ssize_t n =
            write(FHandle, static_cast<const char*>(buffer) + bytesWritten, count - bytesWritten);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        bytesWritten += static_cast<size_t>(n);
    }
    return 0;
}

size_t TExtFileStream::Read(void* buffer, size_t count) {
    size_t done = 0;
    if (const int err = Read(buffer, count, done))
        throw EReadError(
            SafeFormat(_("Error reading from \"%s\". %s"), DisplayName(), SystemErrorMessage(err)),
            err);
    return done;
}

size_t TExtFileStream::Write(const void* buffer, size_t count) {
    size_t done = 0;
    const int err = Write(buffer, count, done);
    // A full medium is a short write, which the caller reports as low disk space.
    if (err != 0 && err != ENOSPC && err != EDQUOT && err != EFBIG)
        throw EWriteError(
            SafeFormat(_("Error writing to \"%s\". %s"), DisplayName(), SystemErrorMessage(err)),
            err);
    return done;
}

int TExtFileStream::Seek(int64_t offset, TSeekOrigin origin, int64_t& position) {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    const off_t at = lseek(FHandle, static_cast<off_t>(offset), whence);
    if (at < 0)
        return errno;
    position = static_cast<int64_t>(at);
    return 0;
}

int TExtFileStream::Size(int64_t& size) {
    struct stat st {};
    if (fstat(FHandle, &st) != 0)
        return errno;
    size = static_cast<int64_t>(st.st_size);
    return 0;
}

// ---- TAtomicFileStream ---------------------------------------------------------------

int ResolveLinkChain(const std::string& path, std::string& final) {
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        final = current;
        // The link itself, held: its owner and its text come from the same object.
        const TFileHandle link(open(current.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!link.Valid() || fstat(link.Get(), &st) != 0 || !S_ISLNK(st.st_mode))
            return 0;
        if (st.st_uid != geteuid() && st.st_uid != 0)
            return EACCES;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t len = readlinkat(link.Get(), "", target.data(), target.size());
        if (len < 0)
            return 0;
        target.resize(static_cast<size_t>(len));
        current = target.starts_with('/') ? target : DirName(current) + "/" + target;
    }
    return ELOOP;
}

void TFileHandle::Reset(int handle) {
    if (FHandle >= 0)
        close(FHandle);
    FHandle = handle;
}

int OpenFolderBeneath(int folderHandle, std::string_view path, bool create, TFileHandle& folder) {
    int fd = fcntl(folderHandle, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    TFileHandle current(fd);
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string part(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part.empty())
            continue;
        if (part == "." || part == "..")
            return EPERM;
        if (create && mkdirat(current.Get(), part.c_str(), 0777) != 0 && errno != EEXIST)
            return errno;
        // O_NOFOLLOW on a single component: a link in its place is never entered.
        const int next =
            openat(current.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return errno == ENOTDIR ? ENOTDIR : errno;
        current.Reset(next);
    }
    folder = std::move(current);
    return 0;
}

// ---- files written in place ------------------------------------------------------------

int OpenWriteFile(const std::string& path, const TWriteOpen& how, TFileHandle& handle,
                  bool* created) {
    if (created)
        *created = false;
    std::string target = path;
    if (how.Links == TWriteLinks::wlOwnLinks) {
        if (const int err = ResolveLinkChain(path, target))
            return err;
    }
    if (const int err = Fault(how.Create ? "create" : "open", target))
        return err;
    // O_NONBLOCK: a FIFO planted in the file's place must not hold the open for ever; it is
    // refused below once the descriptor shows what it is. O_NOFOLLOW on the last part:
    // the links allowed were resolved above, and one swapped in since is not entered.
    const bool update = how.Kind == TWriteKind::wkUpdate || how.Kind == TWriteKind::wkLock;
    const int access = update ? O_RDWR : O_WRONLY;
    const int flags = access | (how.Kind == TWriteKind::wkAppend ? O_APPEND : 0) | O_NOFOLLOW |
                      O_NONBLOCK | O_CLOEXEC;
    const mode_t mode = how.Private ? 0600 : static_cast<mode_t>(how.Mode & 07777);
    TFileHandle file;
    bool made = false;
    // Opened first as an existing file, made with O_EXCL only when missing, so that the
    // caller knows whether the file is new (a header to write, a mode to give); a file
    // that appears in between is opened on the second round.
    for (int round = 0; round < 2 && !file.Valid(); ++round) {
        int fd;
        do
            fd = open(target.c_str(), flags);
        while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno == EACCES && how.Kind == TWriteKind::wkLock) {
            do
                fd = open(target.c_str(), (flags & ~O_ACCMODE) | O_RDONLY);
            while (fd < 0 && errno == EINTR);
        }
        if (fd >= 0) {
            file.Reset(fd);
            break;
        }
        if (errno == ENXIO) // a FIFO without a reader, a device node without its device
            return EINVAL;
        if (errno != ENOENT || !how.Create)
            return errno;
        do
            fd = open(target.c_str(), flags | O_CREAT | O_EXCL, mode);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            file.Reset(fd);
            made = true;
            break;
        }
        if (errno != EEXIST)
            return errno;
    }
    if (!file.Valid())
        return EEXIST;
    struct stat st {};
    if (fstat(file.Get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    if (!made && (how.OwnFileOnly || how.Private) && st.st_uid != geteuid())
        return EACCES;
    if (!made && how.Private && (st.st_mode & 077) != 0 &&
        fchmod(file.Get(), st.st_mode & 07700) != 0)
        return errno;
    const int fl = fcntl(file.Get(), F_GETFL);
    if (fl < 0 || fcntl(file.Get(), F_SETFL, fl & ~O_NONBLOCK) != 0)
        return errno;
    if (how.Kind == TWriteKind::wkTruncate && !made && ftruncate(file.Get(), 0) != 0)
        return errno;
    if (created)
        *created = made;
    handle = std::move(file);
    return 0;
}

TFileHandle OpenWriteFileOrThrow(const std::string& path, const TWriteOpen& how, bool* created) {
    TFileHandle handle;
    if (const int err = OpenWriteFile(path, how, handle, created))
        StreamFailed(true, path, err);
    return handle;
}

int WriteAll(int handle, std::string_view data, const std::string& path) {
    if (const int err = Fault("write", path))
        return err;
    while (!data.empty()) {
        const ssize_t done = write(handle, data.data(), data.size());
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (done == 0)
            return EIO;
        data.remove_prefix(static_cast<size_t>(done));
    }
    return 0;
}

namespace {

// The permission bits a new file gets by default: 0666 less the process's umask. The
// umask is read from the kernel's record, since setting it to learn it is not safe
// while other threads create files.
mode_t UmaskedMode() {
    static const mode_t mode = [] {
        mode_t mask = 022;
        if (FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (std::fgets(line, sizeof line, f))
                if (std::sscanf(line, "Umask: %o", &mask) == 1)
                    break;
            std::fclose(f);
        }
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// A name for the temporary file: ".name.XXXXXXXX.tmp", the target's name cut on a
// character boundary so that every name the file system takes can be written.
std::string TempNameFor(const std::string& base) {
    constexpr size_t kTempExtra = 14; // "." before, ".%08x.tmp" behind
    std::string cut = base;
    if (cut.size() > NAME_MAX - kTempExtra) {
        size_t at = NAME_MAX - kTempExtra;
        while (at > 0 && (static_cast<unsigned char>(cut[at]) & 0xC0) == 0x80)
            --at;
        cut.resize(at);
    }
    // Seeded once per thread: opening the system's random source for every file cost
    // more than copying a small file. The names need only differ; O_EXCL settles a clash.
    thread_local std::minstd_rand random(std::random_device{}());
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
    return "." + cut + suffix + ".tmp";
}

// Whether linkat takes an unnamed file by its descriptor alone (it needs a privilege);
// else it goes through /proc.
std::atomic<bool> gEmptyPathLinks{true};

int LinkUnnamed(int handle, int folder, const std::string& name) {
    if (gEmptyPathLinks.load(std::memory_order_relaxed)) {
        if (linkat(handle, "", folder, name.c_str(), AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != ENOENT && errno != EPERM)
            return errno;
        // ENOENT is also the answer for a missing privilege: the /proc way tells.
    }
    const std::string self = "/proc/self/fd/" + std::to_string(handle);
    if (linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        gEmptyPathLinks.store(false, std::memory_order_relaxed);
        return 0;
    }
    return errno;
}

} // namespace

uint32_t DefaultFileMode() {
    return UmaskedMode();
}

void TAtomicFileStream::Create(const std::string& folderPath, int folderHandle,
                               const std::string& name, TLinkRule links) {
    const auto fail = [this](int err) { StreamFailed(true, FTarget, err); };
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        fail(EINVAL);
    if (folderHandle >= 0) {
        FFolderHandle = folderHandle;
    } else if (!FFolder.Valid()) {
        const int handle = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (handle < 0)
            fail(errno);
        FFolder.Reset(handle);
    }
    if (FFolderHandle < 0)
        FFolderHandle = FFolder.Get();
    const int folder = FFolderHandle;
    FBase = name;
    // A name the file system cannot hold would only fail at the end, after all the data
    // were written.
    if (FBase.size() > NAME_MAX)
        fail(ENAMETOOLONG);
    struct stat present {};
    const bool exists = fstatat(folder, FBase.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0;
    if (!FReplace && exists)
        fail(EEXIST);
    if (exists) {
        FExisted = true;
        FOldDevice = present.st_dev;
        FOldInode = present.st_ino;
    }
    if (exists && S_ISDIR(present.st_mode))
        fail(EISDIR);
    if (exists && S_ISREG(present.st_mode)) {
        FKeepOld = true;
        FKeepOwner = links == TLinkRule::lrFollow;
        FOldMode = present.st_mode & 07777;
        FOldUid = present.st_uid;
        FOldGid = present.st_gid;
    }
    const std::string dirName = folderPath.empty() ? "." : folderPath;
    const std::string nominal = TempNameFor(FBase);
    SetFileName(dirName + "/" + nominal);
    SetDisplayName(FTarget);
    if (const int err = Fault("create", FileName()))
        fail(err);
    // Private from the first byte: the data may be somebody's secret until the end.
    int err = Fault("tmpfile", FileName());
    if (err == 0) {
        FHandle = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (FHandle >= 0)
            return;
        err = errno;
    }
    // File systems without unnamed files (EOPNOTSUPP; EISDIR from kernels that do not know
    // the flag): a named private file in the same folder.
    if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL)
        fail(err);
    std::string tempName = nominal;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (attempt > 0)
            tempName = TempNameFor(FBase);
        FHandle = openat(folder, tempName.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        err = FHandle >= 0 ? 0 : errno;
        if (err != EEXIST && err != EINTR)
            break;
    }
    if (FHandle < 0)
        fail(err);
    FTempBase = tempName;
    SetFileName(dirName + "/" + tempName);
}

TAtomicFileStream::TAtomicFileStream(const std::string& target, bool replace, TLinkRule links)
    : TExtFileStream(target, -1), FTarget(target), FReplace(replace) {
    std::string final = target;
    if (links == TLinkRule::lrFollow) {
        struct stat present {};
        if (lstat(target.c_str(), &present) == 0) {
            if (!replace)
                StreamFailed(true, target, EEXIST);
            if (S_ISLNK(present.st_mode)) {
                if (const int err = ResolveLinkChain(target, final))
                    StreamFailed(true, target, err);
            }
        }
    }
    Create(DirName(final), -1, BaseName(final), links);
}

TAtomicFileStream::TAtomicFileStream(int folderHandle, const std::string& name,
                                     const std::string& displayName, bool replace, TLinkRule links)
    : TExtFileStream(displayName, -1), FTarget(displayName), FReplace(replace) {
    if (folderHandle < 0)
        StreamFailed(true, displayName, EBADF);
    Create(DirName(displayName), folderHandle, name, links);
}

TAtomicFileStream::TAtomicFileStream(TFileHandle folder, const std::string& name,
                                     const std::string& displayName, bool replace, TLinkRule links)
    : TExtFileStream(displayName, -1), FTarget(displayName), FFolder(std::move(folder)),
      FReplace(replace) {
    if (!FFolder.Valid())
        StreamFailed(true, displayName, EBADF);
    Create(DirName(displayName), -1, name, links);
}

TAtomicFileStream::~TAtomicFileStream() {
    // An unnamed file vanishes with its handle; a named one is removed.
    if (!FCommitted && !FTempBase.empty() && FFolderHandle >= 0)
        unlinkat(FFolderHandle, FTempBase.c_str(), 0);
}

int TAtomicFileStream::OpenForReading(TFileHandle& handle) const {
    const std::string self = "/proc/self/fd/" + std::to_string(FHandle);
    const int fd = open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    handle.Reset(fd);
    return 0;
}

int TAtomicFileStream::ApplyMode() {
    if (FModeSet)
        return 0;
    if (FKeepOld) {
        // Keeping the owner needs privileges; without them the file stays ours.
        if (FKeepOwner && fchown(FHandle, FOldUid, FOldGid) != 0) {
        }
        return fchmod(FHandle, FOldMode) == 0 ? 0 : errno;
    }
    return fchmod(FHandle, UmaskedMode()) == 0 ? 0 : errno;
}

int TAtomicFileStream::LinkIntoPlace() {
    if (const int err = Fault("rename", FileName()))
        return err;
    const int folder = FFolderHandle;
    if (FTempBase.empty()) {
        // A new name takes the file with one change of the folder; an existing one is
        // replaced by a rename from a second name, which a crash in between may leave.
        int err = LinkUnnamed(FHandle, folder, FBase);
        if (err != EEXIST || !FReplace)
            return err;
        // An existing file is replaced: the new data reach the disk before the rename.
        if (!FSynced && fsync(FHandle) != 0 && errno != EINVAL)
            return errno;
        FSynced = true;
        for (int attempt = 0; attempt < 100; ++attempt) {
            FTempBase = TempNameFor(FBase);
            err = LinkUnnamed(FHandle, folder, FTempBase);
            if (err != EEXIST)
                break;
        }
        if (err != 0) {
            FTempBase.clear();
            return err;
        }
    }
    if (FReplace) {
        if (!FSynced) {
            struct stat present {};
            if (fstatat(folder, FBase.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0) {
                if (fsync(FHandle) != 0 && errno != EINVAL)
                    return errno;
                FSynced = true;
            }
        }
        return renameat(folder, FTempBase.c_str(), folder, FBase.c_str()) == 0 ? 0 : errno;
    }
    // Never over a file that appeared since the stream was made.
    if (renameat2(folder, FTempBase.c_str(), folder, FBase.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without the flag: a hard link fails as well on an existing name.
    if (linkat(folder, FTempBase.c_str(), folder, FBase.c_str(), 0) == 0) {
        unlinkat(folder, FTempBase.c_str(), 0);
        return 0;
    }
    if (errno == EEXIST || (errno != EPERM && errno != ENOTSUP))
        return errno;
    // Neither works here: the best left is to look just before replacing.
    struct stat present {};
    if (fstatat(folder, FBase.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return renameat(folder, FTempBase.c_str(), folder, FBase.c_str()) == 0 ? 0 : errno;
}

int TAtomicFileStream::Commit() {
    if (FCommitted)
        return 0;
    if (FHandle < 0)
        return EBADF;
    // Without replace the rename never takes an existing file's place: nothing old is
    // at stake. With it, a target that stood there at the start is flushed for; one that
    // appeared since is found by the link that fails on it (LinkIntoPlace flushes then).
    const bool flush = FFlushNew || (FReplace && FExisted);
    FSynced = flush;
    int err = Fault("sync", FileName());
    if (err == 0)
        err = ApplyMode();
    if (err == 0 && flush && fsync(Handle()) != 0 && errno != EINVAL)
        err = errno;
    if (err == 0)
        err = LinkIntoPlace();
    if (err != 0)
        return err;
    FCommitted = true;
    err = CloseHandle();
    if (FSynced) {
        // Make the change of the folder itself durable; a failure here does not undo a
        // complete write.
        fsync(FFolderHandle);
    }
    return err;
}

// ---- time stamps ---------------------------------------------------------------------

void ResetFileTime(TFileTime& fileTime) {
    fileTime = TFileTime{};
}

TFileTime TimespecToFileTime(const timespec& time) {
    return TFileTime{static_cast<int64_t>(time.tv_sec) + kUnixEpoch,
                     static_cast<int32_t>(time.tv_nsec)};
}

timespec FileTimeToTimespec(const TFileTime& fileTime) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(fileTime.Seconds - kUnixEpoch);
    ts.tv_nsec = fileTime.Nanoseconds;
    return ts;
}

TFileTime CurrentFileTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return TimespecToFileTime(now);
}

bool TryFileTimeToDateTime(const TFileTime& fileTime, TDateTime& dateTime) {
    if (IsConvertible(fileTime)) {
        dateTime = ToDateTime(fileTime);
        return true;
    }
    dateTime = ToDateTime(CurrentFileTime());
    return false;
}

TFileTime DateTimeToFileTime(TDateTime dateTime) {
    // Beyond this the calendar range is left anyway; it keeps the arithmetic in range.
    if (!std::isfinite(dateTime) || std::fabs(dateTime) > 4.0e6)
        return {};
    // Before 1899-12-30 the whole part counts days back, the fraction still forward.
    const double days = std::trunc(dateTime);
    const int64_t ms = (static_cast<int64_t>(days) + kDateTimeEpochDays) * kMsPerDay +
                       std::llround(std::fabs(dateTime - days) * static_cast<double>(kMsPerDay));
    const TFileTime t{ms / 1000, static_cast<int32_t>(ms % 1000) * 1000000};
    return ms >= 0 && IsConvertible(t) ? t : TFileTime{};
}

// ---- file information ----------------------------------------------------------------

namespace {

TFileTime FromStatx(const statx_timestamp& t) {
    return TimespecToFileTime(
        timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)});
}

} // namespace

int GetFileInfo(const std::string& path, TFileAttributeData& data, bool followLinks) {
    constexpr unsigned kMask = STATX_BASIC_STATS | STATX_BTIME;
    struct statx sx {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, kMask, &sx) != 0)
        return errno;
    if (followLinks && S_ISLNK(sx.stx_mode)) {
        struct statx target {};
        if (statx(AT_FDCWD, path.c_str(), 0, kMask, &target) == 0)
            sx = target;
    }
    data = TFileAttributeData{};
    data.Mode = sx.stx_mode;
    if (sx.stx_mask & STATX_BTIME)
        data.CreationTime = FromStatx(sx.stx_btime);
    data.LastAccessTime = FromStatx(sx.stx_atime);
    data.LastWriteTime = FromStatx(sx.stx_mtime);
    data.Size = static_cast<int64_t>(sx.stx_size);
    return 0;
}

TFileTime GetFileTimeStamp(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? TimespecToFileTime(st.st_mtim) : TFileTime{};
}

int SetFileTimeStamp(const std::string& path, const TFileTime& fileTime, bool clamp) {
    return SetWriteTime(-1, path, clamp ? ClampFileTime(fileTime) : fileTime);
}

bool GetFinalFileName(int handle, std::string& path) {
    struct stat st {};
    if (handle < 0 || fstat(handle, &st) != 0 || (st.st_nlink == 0 && !S_ISDIR(st.st_mode)))
        return false;
    char link[PATH_MAX];
    const ssize_t len =
        readlink(("/proc/self/fd/" + std::to_string(handle)).c_str(), link, sizeof link);
    // Pipes, sockets and other objects without a name read as "pipe:[1234]" and the like.
    if (len <= 0 || link[0] != '/')
        return false;
    path.assign(link, static_cast<size_t>(len));
    return true;
}

bool GetLinkTarget(const std::string& path, std::string& target) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    const int handle = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (handle < 0)
        return false;
    const bool found = GetFinalFileName(handle, target);
    close(handle);
    return found;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsEmptyDir(const std::string& folder) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir)
        return true;
    while (const dirent* entry = readdir(dir.get()))
        if (IsRealDir(entry->d_name))
            return false;
    return true;
}

// ---- copying -------------------------------------------------------------------------

void CopyFileTS(const std::string& source, const std::string& destination, int permissions,
                size_t bufferSize) {
    if (source == destination)
        return;
    if (destination.empty())
        CopyFailed(_("File not found: \"%s\""), source, ENOENT);
    struct stat from {};
    if (stat(source.c_str(), &from) != 0)
        CopyFailed(_("File not found: \"%s\""), source, errno);
    if (S_ISDIR(from.st_mode))
        CopyFailed(_("File not found: \"%s\""), source, EISDIR);

    std::unique_ptr<TExtFileStream> in;
    try {
        in = std::make_unique<TExtFileStream>(source, TFileMode::fmOpenRead);
    } catch (const EExtFileStreamError& e) {
        CopyFailed(_("Error opening \"%s\""), source, e.ErrorCode());
    }
    // What was opened counts, not what the name showed a moment before.
    if (fstat(in->Handle(), &from) != 0)
        CopyFailed(_("Error opening \"%s\""), source, errno);

    // The same file under another name (another spelling, a symbolic or a hard link):
    // copying would at best gain nothing, and a plain overwrite would destroy it.
    struct stat to {};
    if (stat(destination.c_str(), &to) == 0) {
        if (to.st_dev == from.st_dev && to.st_ino == from.st_ino)
            CopyFailed(_("Error creating \"%s\""), destination, EBUSY);
        if (S_ISDIR(to.st_mode))
            CopyFailed(_("Error creating \"%s\""), destination, EISDIR);
    }
    std::unique_ptr<TAtomicFileStream> out;
    try {
        out = std::make_unique<TAtomicFileStream>(destination, true, TLinkRule::lrFollow);
    } catch (const EExtFileStreamError& e) {
        CopyFailed(_("Error creating \"%s\""), destination, e.ErrorCode());
    }

    const size_t size = bufferSize > 0 ? bufferSize : 0x40000;
    const auto buffer = std::make_unique_for_overwrite<char[]>(size);
    for (;;) {
        size_t got = 0;
        if (const int err = in->Read(buffer.get(), size, got))
            CopyFailed(_("Error reading from \"%s\""), source, err);
        size_t written = 0;
        if (const int err = out->Write(buffer.get(), got, written))
            CopyFailed(_("Error writing to \"%s\""), destination, err);
        if (got < size)
            break;
    }
    in.reset();

    if (const int err = SetWriteTime(out->Handle(), out->FileName(),
                                     ClampFileTime(TimespecToFileTime(from.st_mtim))))
        CopyFailed(_("Error setting timestamps of \"%s\""), destination, err);
    const mode_t mode = static_cast<mode_t>(permissions >= 0 ? permissions : from.st_mode) & 07777;
    int err = Fault("setattr", out->FileName());
    if (err == 0 && fchmod(out->Handle(), mode) != 0)
        err = errno;
    out->ModeSet();
    if (err != 0)
        CopyFailed(_("Error setting attributes of \"%s\""), destination, err);
    if (const int failed = out->Commit())
        CopyFailed(_("Error writing to \"%s\""), destination, failed);
}

} // namespace sl
