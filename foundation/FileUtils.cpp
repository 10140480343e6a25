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
            SafeFormat(_("Error reading from \"%s\". %s"), FFileName, SystemErrorMessage(err)),
            err);
    return done;
}

size_t TExtFileStream::Write(const void* buffer, size_t count) {
    size_t done = 0;
    const int err = Write(buffer, count, done);
    // A full medium is a short write, which the caller reports as low disk space.
    if (err != 0 && err != ENOSPC && err != EDQUOT && err != EFBIG)
        throw EWriteError(
            SafeFormat(_("Error writing to \"%s\". %s"), FFileName, SystemErrorMessage(err)), err);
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

std::string ResolveLinkChain(const std::string& path) {
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t len = readlink(current.c_str(), target.data(), target.size());
        if (len < 0)
            return current;
        target.resize(static_cast<size_t>(len));
        current = target.starts_with('/') ? target : DirName(current) + "/" + target;
    }
    return current;
}

TAtomicFileStream::TTempFile TAtomicFileStream::CreateTemp(const std::string& target,
                                                           bool replace) {
    TTempFile made;
    // One look at the target serves all the checks unless it is a link: then the file it
    // leads to is the one replaced and the one looked at.
    struct stat present {};
    bool finalExists = lstat(target.c_str(), &present) == 0;
    if (!replace && finalExists)
        StreamFailed(true, target, EEXIST);
    if (finalExists && S_ISLNK(present.st_mode)) {
        made.Final = ResolveLinkChain(target);
        finalExists = stat(made.Final.c_str(), &present) == 0;
    } else {
        made.Final = target;
    }
    // A name the file system cannot hold would only fail at the rename, after all the
    // data was written.
    std::string base = BaseName(made.Final);
    if (base.size() > NAME_MAX)
        StreamFailed(true, target, ENAMETOOLONG);
    if (finalExists && S_ISDIR(present.st_mode))
        StreamFailed(true, target, EISDIR);
    // The temporary name is longer than the target's: a long name is cut (on a character
    // boundary) so that every name the file system takes can be written.
    constexpr size_t kTempExtra = 14; // "." before, ".%08x.tmp" behind
    if (base.size() > NAME_MAX - kTempExtra) {
        size_t cut = NAME_MAX - kTempExtra;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
            --cut;
        base.resize(cut);
    }
    // Seeded once per thread: opening the system's random source for every file cost
    // more than copying a small file. The names need only differ; O_EXCL settles a clash.
    thread_local std::minstd_rand random(std::random_device{}());
    int err = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
        made.Temp = DirName(made.Final) + "/." + base + suffix + ".tmp";
        if ((err = Fault("create", made.Temp)) != 0)
            break;
        made.Handle = open(made.Temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        err = made.Handle >= 0 ? 0 : errno;
        if (err != EEXIST && err != EINTR)
            break;
    }
    if (made.Handle < 0)
        StreamFailed(true, target, err);
    if (finalExists) {
        const struct stat& old = present;
        // Keeping the owner needs privileges; without them the file becomes ours.
        if (fchown(made.Handle, old.st_uid, old.st_gid) != 0) {
        }
        fchmod(made.Handle, old.st_mode & 07777);
    }
    return made;
}

TAtomicFileStream::TAtomicFileStream(const std::string& target, bool replace)
    : TAtomicFileStream(target, CreateTemp(target, replace), replace) {}

TAtomicFileStream::TAtomicFileStream(std::string target, TTempFile temp, bool replace)
    : TExtFileStream(std::move(temp.Temp), temp.Handle), FTarget(std::move(target)),
      FFinal(std::move(temp.Final)), FReplace(replace) {}

TAtomicFileStream::~TAtomicFileStream() {
    if (!FCommitted)
        unlink(FileName().c_str());
}

int TAtomicFileStream::MoveIntoPlace() {
    if (const int err = Fault("rename", FileName()))
        return err;
    if (FReplace)
        return rename(FileName().c_str(), FFinal.c_str()) == 0 ? 0 : errno;
    // Never over a file that appeared since the stream was made.
    if (renameat2(AT_FDCWD, FileName().c_str(), AT_FDCWD, FFinal.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without the flag: a hard link fails as well on an existing name.
    if (link(FileName().c_str(), FFinal.c_str()) == 0) {
        unlink(FileName().c_str());
        return 0;
    }
    if (errno == EEXIST || (errno != EPERM && errno != ENOTSUP))
        return errno;
    // Neither works here: the best left is to look just before replacing.
    struct stat present {};
    if (lstat(FFinal.c_str(), &present) == 0)
        return EEXIST;
    return rename(FileName().c_str(), FFinal.c_str()) == 0 ? 0 : errno;
}

int TAtomicFileStream::Commit() {
    if (FCommitted)
        return 0;
    // Without replace the rename never takes an existing file's place: nothing old is
    // at stake, and the look at the target is spared.
    struct stat present {};
    const bool flush = FFlushNew || (FReplace && lstat(FFinal.c_str(), &present) == 0);
    int err = Fault("sync", FileName());
    if (err == 0 && flush && fsync(Handle()) != 0 && errno != EINVAL)
        err = errno;
    if (err == 0)
        err = CloseHandle();
    if (err == 0)
        err = MoveIntoPlace();
    if (err != 0)
        return err;
    FCommitted = true;
    if (!flush)
        return 0;
    // Make the rename itself durable; a failure here does not undo a complete write.
    const int dir = open(DirName(FFinal).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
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
        out = std::make_unique<TAtomicFileStream>(destination);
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
    if (err != 0)
        CopyFailed(_("Error setting attributes of \"%s\""), destination, err);
    if (const int failed = out->Commit())
        CopyFailed(_("Error writing to \"%s\""), destination, failed);
}

} // namespace sl
