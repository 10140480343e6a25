#include "transfer/ExtFileTools.h"

#include "foundation/LangUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "transfer/FilePropUtils.h"
#include "transfer/PackedFormats.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sl {

namespace {

std::string SystemTempDir() {
    const char* env = std::getenv("TMPDIR");
    struct stat st {};
    if (env && *env && stat(env, &st) == 0 && S_ISDIR(st.st_mode))
        return AddTrailingDelimiter(env);
    return "/tmp/";
}

// A kernel copy moves its data in steps of about this long: long enough that the calls
// between the steps (pause gate, progress, cancel) cost nothing beside the data, short
// enough that Pause, Stop and the progress bar still answer within a large file.
constexpr std::chrono::milliseconds kKernelStepTime{50};
// The first steps keep the owner's block size: a single short step is no measure of the
// rate, and a small file reports its progress as our own blocks do.
constexpr int kKernelStepsAtBlockSize = 4;
constexpr size_t kKernelStepLimit = size_t(1) << 30;

// The next kernel step after one that moved `moved` bytes in `took`: what that rate moves
// in kKernelStepTime, in whole pages; at most twice the last step, since a step served
// from the cache promises nothing for the disk behind it, and at least `least`.
size_t NextKernelStep(size_t last, size_t moved, std::chrono::nanoseconds took, size_t least) {
    const double rate = took.count() > 0 ? double(moved) / double(took.count()) : 0;
    const double wanted = rate > 0
                              ? rate * double(std::chrono::nanoseconds(kKernelStepTime).count())
                              : double(kKernelStepLimit);
    size_t next = wanted >= double(kKernelStepLimit) ? kKernelStepLimit : size_t(wanted);
    next = std::min({next, 2 * last, kKernelStepLimit}) & ~size_t(4095);
    return std::max(next, least);
}

bool IsNotFound(int err) {
    return err == ENOENT || err == ENOTDIR;
}

} // namespace

// ---- target stream -------------------------------------------------------------------

EWriteFileStreamError::EWriteFileStreamError(int code) : EWriteError(SystemErrorText(code), code) {}

bool IsDiskFullError(int err) {
    return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

TWriteFileStream::TWriteFileStream(const std::string& fileName, bool overwrite)
    : TAtomicFileStream(fileName, overwrite, TLinkRule::lrReplace) {
    // A new target is flushed only where the caller asks for it (verification, no write
    // cache); one that replaces an existing file always is (see SetFlushNewFiles).
    SetFlushNewFiles(false);
    // A restored file's properties come from its source, never from what it replaces.
    ForgetReplaced();
}

TWriteFileStream::TWriteFileStream(TFileHandle folder, const std::string& name,
                                   const std::string& displayName, bool overwrite)
    : TAtomicFileStream(std::move(folder), name, displayName, overwrite, TLinkRule::lrReplace) {
    SetFlushNewFiles(false);
    // A restored file's properties come from its source, never from what it replaces.
    ForgetReplaced();
}

TWriteFileStream::TWriteFileStream(int folderHandle, const std::string& name,
                                   const std::string& displayName, bool overwrite)
    : TAtomicFileStream(folderHandle, name, displayName, overwrite, TLinkRule::lrReplace) {
    SetFlushNewFiles(false);
    // A restored file's properties come from its source, never from what it replaces.
    ForgetReplaced();
}

size_t TWriteFileStream::Write(const void* buffer, size_t count) {
    size_t done = 0;
    const int err = TExtFileStream::Write(buffer, count, done);
    if (err != 0 && !IsDiskFullError(err))
        throw EWriteFileStreamError(err);
    if (err != 0)
        FLastError = err;
    return done;
}

// ---- owner's side --------------------------------------------------------------------

TCopyThread::TCopyThread(std::string sourceName, std::string destName, size_t bufSize)
    : SourceName(std::move(sourceName)), DestName(std::move(destName)), fTmpDir(SystemTempDir()),
      FBufSize(bufSize > 0 ? bufSize : 0x80000) {
    FBuffer.resize(FBufSize);
}

TCopyThread::~TCopyThread() {
    StopThread();
    if (FCrypting) {
        FCrypting->SetOnProgress({});
        FCrypting->SetPauseEvent(nullptr);
    }
}

void TCopyThread::Start() {
    if (FStarted || Done())
        return;
    FStarted = true;
    try {
        FThread = std::thread(&TCopyThread::Run, this);
    } catch (const std::system_error& e) {
        // No worker: the owner still gets an end and a reason instead of waiting.
        SetErrorText(e.what());
        FinishThread(errError | errOpen);
    }
}

void TCopyThread::RunHere() {
    if (FStarted || Done())
        return;
    FStarted = true;
    Run();
}

void TCopyThread::AttachEncryption(TEncryption* crypting) {
    if (FCrypting && FCrypting != crypting) {
        FCrypting->SetOnProgress({});
        FCrypting->SetPauseEvent(nullptr);
    }
    FCrypting = crypting;
    if (FCrypting) {
        FCrypting->SetPauseEvent(&FEvent);
        FCrypting->SetOnProgress(FOnProgress);
    }
}

void TCopyThread::WaitFor() {
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

void TCopyThread::StopThread() {
    if (!FThread.joinable())
        return;
    CancelThread();
    WaitFor();
}

void TCopyThread::CancelThread() {
    FUserBreak.Cancel();
    // A paused worker would otherwise wait for a resume that never comes.
    FEvent.Release();
}

void TCopyThread::SetPaused(bool value) {
    if (Done() || Cancelled() || value == Paused())
        return;
    FPaused.store(value, std::memory_order_release);
    if (value)
        FEvent.ResetEvent();
    else
        FEvent.SetEvent();
}

void TCopyThread::SetOnProgress(TFileProgressEvent handler) {
    FOnProgress = std::move(handler);
    if (FCrypting)
        FCrypting->SetOnProgress(FOnProgress);
}

void TCopyThread::SetTempDir(const std::string& folder) {
    struct stat st {};
    fTmpDir = !folder.empty() && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
                  ? AddTrailingDelimiter(folder)
                  : SystemTempDir();
}

// ---- worker --------------------------------------------------------------------------

void TCopyThread::Run() {
    TFileErrorCode code = 0;
    try {
        code = Execute();
    } catch (const EStreamError& e) {
        SetErrorText(e.what());
        const bool writing = dynamic_cast<const EWriteError*>(&e) != nullptr;
        code = errError | (!writing                         ? errRead
                           : IsDiskFullError(e.ErrorCode()) ? errDiskFull
                                                            : errWrite);
    } catch (const std::exception& e) {
        SetErrorText(e.what());
        code = errError | errRead;
    } catch (...) {
        SetErrorText(_("Unknown exception"));
        code = errError | errRead;
    }
    // A target that was not completed goes away with its temporary file.
    ReleaseStreams();
    FinishThread(code);
}

void TCopyThread::FinishThread(TFileErrorCode code) {
    // A paused thread does not finish before it is resumed (or cancelled).
    FEvent.WaitFor();
    FRatio =
        FCompress && UTotal > 0 ? static_cast<int>((1000 * CTotal + UTotal / 2) / UTotal) : 1000;
    if (FSysError != 0)
        FSysErrMsg = SystemErrorText(FSysError);
    if (code != 0)
        FError = code | FErrFlag;
    FDone.store(true, std::memory_order_release);
}

bool TCopyThread::WaitPause() {
    if (Cancelled())
        return false;
    FEvent.WaitFor();
    return !Cancelled();
}

void TCopyThread::DoProgress(TFileAction action, int64_t count, bool speedLimit) {
    if (!FOnProgress)
        return;
    try {
        FOnProgress(action, count, speedLimit);
    } catch (...) {
        // A failing display must not end the transfer.
    }
}

bool TCopyThread::SetSysError(int err) {
    if (err != 0)
        FSysError = err;
    return err != 0;
}

TFileErrorCode TCopyThread::ReadBlock(TStream& source, void* data, size_t count, size_t& got) {
    got = 0;
    try {
        got = source.ReadFull(data, count);
        return 0;
    } catch (const std::exception& e) {
        SetErrorText(e.what());
        return errError | errRead;
    }
}

TFileErrorCode TCopyThread::WriteBlock(TStream& target, const void* data, size_t count) {
    try {
        if (target.Write(data, count) < count) {
            if (sDest)
                SetSysError(sDest->LastError());
            return errError | errDiskFull;
        }
    } catch (const EStreamError& e) {
        SetErrorText(e.what());
        return errError | (IsDiskFullError(e.ErrorCode()) ? errDiskFull : errWrite);
    } catch (const std::exception& e) {
        SetErrorText(e.what());
        return errError | errWrite;
    }
    if (FNoWriteCache && sDest && fdatasync(sDest->Handle()) != 0 && errno != EINVAL) {
        const int err = errno;
        SetSysError(err);
        return errError | (IsDiskFullError(err) ? errDiskFull : errWrite);
    }
    return 0;
}

TFileErrorCode TCopyThread::CopyData(TStream& source, TStream* target, bool speedLimit,
                                     int64_t length) {
    const bool toEnd = length < 0;
    int64_t left = length;
    TFileErrorCode code = 0;
    do {
        if (!WaitPause()) {
            code = errUserBreak;
            break;
        }
        const size_t want =
            toEnd ? FBufSize : static_cast<size_t>(std::min<int64_t>(int64_t(FBufSize), left));
        size_t got = 0;
        if ((code = ReadBlock(source, FBuffer.data(), want, got)) != 0)
            break;
        if (!toEnd && got < want) {
            // The source is shorter than it was a moment ago.
            code = errError | errRead;
            break;
        }
        UTotal += static_cast<int64_t>(got);
        DoProgress(target ? TFileAction::acCopy : TFileAction::acPrepare, UTotal, speedLimit);
        if (FCrcWanted)
            FCrc = UpdateCrc32(FCrc, FBuffer.data(), got);
        if (target && got > 0 && (code = WriteBlock(*target, FBuffer.data(), got)) != 0)
            break;
        if (Cancelled()) {
            code = errUserBreak;
            break;
        }
        if (toEnd && got < want)
            break;
        left -= static_cast<int64_t>(got);
    } while (toEnd || left > 0);
    CTotal = UTotal;
    return code;
}

TFileErrorCode TCopyThread::KernelCopyData(bool speedLimit, int64_t length) {
    return KernelCopyData(static_cast<THandleStream&>(*sSource).Handle(),
                          static_cast<TExtFileStream&>(*sSource).FileName(), speedLimit, length);
}

TFileErrorCode TCopyThread::KernelCopyData(int from, const std::string& sourceName, bool speedLimit,
                                           int64_t length) {
    const bool toEnd = length < 0;
    int64_t left = length;
    bool copied = false;
    // The source is read once from start to end: the kernel may read further ahead.
    posix_fadvise(from, 0, 0, POSIX_FADV_SEQUENTIAL);
    size_t step = FBufSize;
    int steps = 0;
    // One round at least: an empty file reports its progress too, as with CopyData.
    do {
        if (!WaitPause())
            return errUserBreak;
        const size_t want =
            toEnd ? step : static_cast<size_t>(std::min<int64_t>(int64_t(step), left));
        if (want == 0) {
            DoProgress(TFileAction::acCopy, UTotal, speedLimit);
            break;
        }
        const auto started = std::chrono::steady_clock::now();
        // The file layer's fault seam sees the same steps as with our own blocks.
        if (const int err = CheckFileFault("read", sourceName)) {
            SetSysError(err);
            return errError | errRead;
        }
        int err = CheckFileFault("write", sDest->FileName());
        ssize_t n = -1;
        if (err == 0) {
            n = copy_file_range(from, nullptr, sDest->Handle(), nullptr, want, 0);
            err = n < 0 ? errno : 0;
        }
        if (err == EINTR)
            continue;
        if (!copied && (err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP))
            return CopyData(*sSource, sDest.get(), speedLimit, length);
        if (err != 0 && !IsDiskFullError(err)) {
            // Either side may have failed: a read of the source alone tells which.
            uint8_t probe[1];
            const off_t at = lseek(from, 0, SEEK_CUR);
            if (at < 0 || pread(from, probe, sizeof probe, at) < 0) {
                SetSysError(at < 0 ? err : errno);
                return errError | errRead;
            }
        }
        if (SetSysError(err))
            return errError | (IsDiskFullError(err) ? errDiskFull : errWrite);
        const auto got = static_cast<size_t>(n);
        // Some file systems (FUSE mounts among them) move nothing through the kernel and
        // say so only by an end at the start: our own blocks then tell what there is.
        if (!copied && got == 0 && want > 0)
            return CopyData(*sSource, sDest.get(), speedLimit, length);
        copied = true;
        if (!toEnd && got == 0) {
            // The source is shorter than it was a moment ago.
            return errError | errRead;
        }
        if (FNoWriteCache && got > 0 && fdatasync(sDest->Handle()) != 0 && errno != EINVAL) {
            const int syncErr = errno;
            SetSysError(syncErr);
            return errError | (IsDiskFullError(syncErr) ? errDiskFull : errWrite);
        }
        // The step's own time, without the progress handler's: the owner may hold it.
        if (++steps >= kKernelStepsAtBlockSize && got == want)
            step = NextKernelStep(step, got, std::chrono::steady_clock::now() - started, FBufSize);
        UTotal += n;
        DoProgress(TFileAction::acCopy, UTotal, speedLimit);
        if (Cancelled())
            return errUserBreak;
        if (toEnd && got == 0)
            break;
        left -= n;
    } while (toEnd || left > 0);
    CTotal = UTotal;
    return 0;
}

TFileErrorCode TCopyThread::OpenSource() {
    int err = 0;
    if (!ReadFileData(SourceName, SourceFileData, &err)) {
        SetSysError(err);
        return errError | (IsNotFound(err)       ? errNotFound
                           : err == ENAMETOOLONG ? errPathTooLong
                                                 : errOpen);
    }
    const auto notRegular = [this] {
        SetErrorText(SafeFormat(_("\"%s\" is not a regular file"), SourceName));
        return errError | errOpen;
    };
    // A link that leads nowhere names no file.
    if (S_ISLNK(SourceFileData.FileMode)) {
        SetSysError(ENOENT);
        return errError | errNotFound;
    }
    // A pipe or a device would block the open or never end.
    if (!S_ISREG(SourceFileData.FileMode))
        return notRegular();
    try {
        // Opened without waiting: a pipe put in the file's place must not hold the thread.
        auto in = std::make_unique<TExtFileStream>(SourceName, TFileMode::fmOpenReadFile);
        const struct stat& st = in->OpenedStatus();
        FSourceUid = st.st_uid;
        FSourceGid = st.st_gid;
        FSourceMode = st.st_mode;
        FSourceFiles.emplace_back(st.st_dev, st.st_ino);
        sSource = std::move(in);
    } catch (const EStreamError& e) {
        // What was opened is no regular file (it changed since the look by name).
        if (e.ErrorCode() == EINVAL)
            return notRegular();
        SetErrorText(e.what());
        return errError | (e.ErrorCode() == ENAMETOOLONG ? errPathTooLong : errOpen);
    }
    return 0;
}

template <class TMake>
TFileErrorCode TCopyThread::MakeTarget(const std::string& displayName, TMake make) {
    try {
        sDest = make();
    } catch (const EStreamError& e) {
        SetErrorText(e.what());
        return errError | (e.ErrorCode() == ENAMETOOLONG ? errPathTooLong : errCreate);
    }
    // Writing over the file being read would destroy it before it was read. The name
    // itself counts, not what a link there leads to: a link is replaced.
    uint64_t device = 0, inode = 0;
    if (sDest->TargetExisted(device, inode) &&
        std::find(FSourceFiles.begin(), FSourceFiles.end(), std::make_pair(device, inode)) !=
            FSourceFiles.end()) {
        ReleaseTarget();
        SetErrorText(
            SafeFormat(_("\"%s\" is the file being read"), EscapeControlChars(displayName)));
        return errError | errCreate;
    }
    return 0;
}

TFileErrorCode TCopyThread::CreateTarget(const std::string& name) {
    if (name.empty())
        return errError | errCreate;
    const size_t slash = name.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : name.substr(0, slash);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (FDestFolder >= 0 && name == DestName)
        return CreateTarget(FDestFolder, base, name);
    TFileHandle handle(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle.Valid()) {
        const int err = errno;
        SetErrorText(SafeFormat(_("Cannot create file \"%s\". %s"), name, SystemErrorMessage(err)));
        return errError | (err == ENAMETOOLONG ? errPathTooLong : errCreate);
    }
    return MakeTarget(name, [&] {
        return std::make_unique<TWriteFileStream>(std::move(handle), base, name, Overwrite);
    });
}

TFileErrorCode TCopyThread::CreateTarget(int folderHandle, const std::string& name,
                                         const std::string& displayName) {
    if (name.empty())
        return errError | errCreate;
    return MakeTarget(displayName, [&] {
        return std::make_unique<TWriteFileStream>(folderHandle, name, displayName, Overwrite);
    });
}

TFileErrorCode TCopyThread::OpenStreams() {
    if (const TFileErrorCode code = OpenSource())
        return code;
    return CreateTarget(DestName);
}

void TCopyThread::ReleaseStreams() {
    auto source = std::move(sSource);
    try {
        source.reset();
    } catch (...) {
    }
    ReleaseTarget();
}

void TCopyThread::ReleaseTarget() {
    auto dest = std::move(sDest);
    try {
        dest.reset();
    } catch (...) {
    }
}

TFileErrorCode TCopyThread::CompleteFile(bool copyStorage, bool copyAltStreams, uint32_t attr,
                                         uint32_t mode, const TFileTimestamps& stamps,
                                         bool copyAcl) {
    // Document summaries are part of the data on this system: nothing to add.
    (void)copyStorage;
    if (!sDest)
        return errError | errNoStream;
    const int handle = sDest->Handle();
    const std::string name = sDest->FileName();
    // The file's status is asked for only where it decides something: a copy of many
    // small files pays for every call.
    struct stat present {};
    bool known = false;
    const auto readStatus = [&] {
        if (!known && fstat(handle, &present) != 0)
            return errno;
        known = true;
        return 0;
    };
    // The data belong to whoever owns the source, not to whoever owned the file they
    // replace (a file planted by another account would hand them over). Only root may
    // give a file away; anybody else's target stays theirs.
    // The process's identity is read once, as whether it is root already was.
    static const uid_t ownUid = geteuid();
    static const gid_t ownGid = getegid();
    static const bool root = ownUid == 0;
    if (root && FSourceUid >= 0) {
        // A file we make is ours, its group ours or, in a folder with the set-group bit,
        // the folder's: where that folder's status is known, nothing needs to be asked.
        const bool predicted = FDestFolder >= 0 && sDest->TargetName() == DestName;
        const gid_t group =
            predicted && (FDestFolderStatus.st_mode & S_ISGID) ? FDestFolderStatus.st_gid : ownGid;
        if (!predicted && SetSysError(readStatus())) {
            ReleaseTarget();
            return errError | errWrite;
        }
        const uid_t uid = known ? present.st_uid : ownUid;
        const gid_t gid = known ? present.st_gid : group;
        if ((uid != uid_t(FSourceUid) || gid != gid_t(FSourceGid)) &&
            fchown(handle, uid_t(FSourceUid), gid_t(FSourceGid)) != 0) {
        }
    }
    TFileErrorCode warning = 0;
    if (copyAltStreams) {
        // Extended attributes need a writable file unless we are privileged.
        if (SetSysError(readStatus())) {
            ReleaseTarget();
            return errError | errWrite;
        }
        const bool locked = (present.st_mode & S_IWUSR) == 0;
        if (locked)
            fchmod(handle, (present.st_mode | S_IWUSR) & 07777);
        if (SetSysError(sl::CopyAltStreams(SourceName, handle, name)))
            warning = errWarning | errAltStreams;
        if (locked)
            fchmod(handle, present.st_mode & 07777);
    }
    if (warning == 0 && copyAcl && SetSysError(CopyFileAcl(SourceName, handle, name)))
        warning = errWarning | errAcl;
    if (warning == 0 && CopyTimeStamp &&
        SetSysError(SetAllFileTimes(handle, name, stamps, CheckTime, CopyCreationTime)))
        warning = errWarning | errTimeStamp;
    if (warning == 0 && CopyAttr) {
        // Set-user and set-group bits stay behind: the copy belongs to whoever made it,
        // and a copy made by root must not become a program that runs as root. Nor is
        // anything restored writable for everyone.
        const uint32_t base = FSourceMode != 0 ? FSourceMode : DefaultFileMode();
        const uint32_t wanted =
            (mode != 0 ? mode : AttributesToMode(attr, base)) & 0777 & ~uint32_t(S_IWOTH);
        // The mode read above still stands unless an ACL was set meanwhile; where none
        // was read, setting it costs no more than asking for it.
        int err = 0;
        if (copyAcl)
            err = SetFileMode(handle, name, wanted);
        else if ((!known || (present.st_mode & 07777) != wanted) &&
                 (err = CheckFileFault("setattr", name)) == 0 && fchmod(handle, wanted) != 0)
            err = errno;
        if (SetSysError(err))
            warning = errWarning | errSetAttr;
        else
            sDest->ModeSet();
    } else if (copyAcl && warning == 0) {
        sDest->ModeSet();
    }
    const int err = sDest->Commit();
    ReleaseTarget();
    if (SetSysError(err))
        return errError | (err == EEXIST          ? errCreate
                           : IsDiskFullError(err) ? errDiskFull
                                                  : errWrite);
    return warning;
}

TFileErrorCode TCopyThread::CompleteCopy() {
    return CompleteFile(CopyStorage, CopyAltStreams, SourceFileData.FileAttr,
                        SourceFileData.FileMode, SourceFileData.TimeStamps, CopyPermissions);
}

TFileErrorCode TCopyThread::PlainCopy() {
    if (const TFileErrorCode code = OpenStreams())
        return code;
    DoProgress(TFileAction::acCopy, -SourceFileData.FileSize, false);
    const TFileErrorCode code = FVerify
                                    ? CopyData(*sSource, sDest.get(), true, SourceFileData.FileSize)
                                    : KernelCopyData(true, SourceFileData.FileSize);
    if (code != 0)
        return code;
    return CompleteCopy();
}

TFileErrorCode TCopyThread::ShellCopyFile() {
    if (const TFileErrorCode code = OpenStreams())
        return code;
    DoProgress(TFileAction::acCopy, -1, false);
    const int from = static_cast<THandleStream&>(*sSource).Handle();
    // Large pieces: the kernel moves them without our buffer (or shares the blocks on
    // file systems that can), and a cancel still takes effect between them.
    const size_t piece = std::max<size_t>(FBufSize, size_t(16) << 20);
    bool copied = false;
    for (;;) {
        if (!WaitPause())
            return errUserBreak;
        int err = CheckFileFault("write", sDest->FileName());
        ssize_t n = -1;
        if (err == 0) {
            n = copy_file_range(from, nullptr, sDest->Handle(), nullptr, piece, 0);
            err = n < 0 ? errno : 0;
        }
        if (err == EINTR)
            continue;
        if (!copied && (err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP)) {
            // No kernel copy between these files: our own blocks do it.
            if (const TFileErrorCode code = CopyData(*sSource, sDest.get(), true, -1))
                return code;
            break;
        }
        if (SetSysError(err))
            return errError | (IsDiskFullError(err) ? errDiskFull : errWrite);
        if (n == 0)
            break;
        copied = true;
        UTotal += n;
        if (Cancelled())
            return errUserBreak;
    }
    CTotal = UTotal;
    if (FVerify)
        if (const TFileErrorCode code = ReadForVerify())
            return code;
    return CompleteCopy();
}

TFileErrorCode TCopyThread::ReadForVerify() {
    UTotal = 0;
    FCrc = 0;
    try {
        sSource->SetPosition(0);
    } catch (const std::exception& e) {
        SetErrorText(e.what());
        return errError | errVerify;
    }
    DoProgress(TFileAction::acVerify, -SourceFileData.FileSize, false);
    for (;;) {
        if (!WaitPause())
            return errUserBreak;
        size_t got = 0;
        if (ReadBlock(*sSource, FBuffer.data(), FBufSize, got) != 0)
            return errError | errVerify;
        UTotal += static_cast<int64_t>(got);
        DoProgress(TFileAction::acVerify, UTotal, true);
        FCrc = UpdateCrc32(FCrc, FBuffer.data(), got);
        if (Cancelled())
            return errUserBreak;
        if (got < FBufSize)
            return 0;
    }
}

TFileErrorCode TCopyThread::Execute() {
    return (ShellCopy & scmCopy) ? ShellCopyFile() : PlainCopy();
}

} // namespace sl
