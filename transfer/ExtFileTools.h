#pragma once
// The transfer threads' base: TCopyThread runs one long file operation (copy, unpack,
// decrypt, pack, verify) in a worker thread that it owns, with pause, cancel, progress
// and a result word (FileErrors.h) at the end. On its own it copies one file, plainly
// or with the kernel's copy; the descendants replace only Execute.
//
// Owner's side, in this order:
//   create; set the options; SetOnProgress; Start() (or RunHere());
//   while running: SetPaused, CancelThread and Done() may be called from the owner's
//   thread, nothing else;
//   when Done() is true (poll it, or call WaitFor()): read ErrorCode(), SysErrorMsg(),
//   Ratio(); destroy. Destroying a running or paused thread cancels it, releases its
//   pause gate and waits for it, so nothing waits forever.
//
// Descendant's side:
//   - Override `TFileErrorCode Execute()`: it runs on the worker thread and returns the code and
//     severity of the result (0 on success, errUserBreak on a cancel, for instance
//     errError | errCorrupt); the base adds the action (FErrFlag, set it in the
//     constructor: errGUnzip, errDecryptAction, ...), sets SysErrorMsg and then Done.
//     An exception escaping Execute is caught and becomes a read or write error with
//     its message; no exception reaches the thread's end.
//   - Destruction: a class that overrides Execute MUST call StopThread() first thing in
//     its destructor. Otherwise the worker may still run the descendant's Execute while
//     the descendant's members are already destroyed. The base's destructor calls it
//     again (it does nothing the second time).
//   - Source: OpenSource() reads SourceFileData and opens SourceName into sSource, or
//     put any other stream (a device stream, a layer over the file) into sSource.
//     Target: CreateTarget(name) makes sDest, a TWriteFileStream that writes a
//     temporary file beside name; OpenStreams() does both for SourceName and DestName.
//     Layers (inflate, deflate, encryption) stack on sSource / sDest and are owned by
//     the descendant; finish and free them before CompleteFile.
//   - Blocks: CopyData() moves a whole length (or everything) from one stream to
//     another through FBuffer, with pause, cancel, progress and the CRC. A loop of its
//     own uses the same steps: WaitPause() before each block (false: cancelled, end
//     with errUserBreak), ReadBlock()/WriteBlock() for the codes, DoProgress() after
//     each block with the speed-limit flag set, Cancelled() after each block.
//   - Announce each phase once before its first block: DoProgress(action, -total,
//     false), -1 when the total is unknown.
//   - Completion: CompleteFile() sets times, attributes, ACL and extended attributes
//     on the target and renames it into place; only then does the target exist under
//     its name. A thread that writes several targets creates and completes them one
//     after another. Any other end (an error, a cancel, an exception) discards the
//     temporary file and leaves an existing target as it was; ReleaseTarget() does that
//     early.
//   - System errors: SetSysError(errno) keeps a code whose text goes into SysErrorMsg
//     at the end; SetErrorText(text) keeps an exception's message instead.

#include "foundation/AesLib.h"
#include "foundation/CBFunctions.h"
#include "foundation/FileUtils.h"
#include "foundation/Streams.h"
#include "foundation/SyncObjs.h"
#include "transfer/ExtFileUtils.h"
#include "transfer/FileErrors.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sl {

// ---- target stream -------------------------------------------------------------------

// A write to a transfer target failed; ErrorCode() is the errno value, the message the
// system's text for it.
class EWriteFileStreamError : public EWriteError {
public:
    explicit EWriteFileStreamError(int code);
};

// The target of a transfer. The data goes to a temporary file beside the target that
// replaces it only on Commit (see TAtomicFileStream). Without overwrite an existing
// target is never replaced: the constructor fails with EEXIST, and so does Commit when
// the target appeared meanwhile. The constructor throws EExtFileStreamError with the
// errno value (ENAMETOOLONG for a name longer than the file system takes, EISDIR for a
// folder). Write gives a short count on a full disk or quota (the caller reports low
// disk space) and raises EWriteFileStreamError on any other failure. Commit flushes the
// data to disk only when it replaces an existing file.
//
// A target is never reached through a symbolic link: a link in its place is replaced
// by the new file, the file it leads to stays as it is.
class TWriteFileStream : public TAtomicFileStream {
public:
    TWriteFileStream(const std::string& fileName, bool overwrite);
    // name (one component) in the folder folderHandle; displayName names it in messages.
    TWriteFileStream(int folderHandle, const std::string& name, const std::string& displayName,
                     bool overwrite);
    TWriteFileStream(TFileHandle folder, const std::string& name, const std::string& displayName,
                     bool overwrite);

    using TExtFileStream::Write;
    size_t Write(const void* buffer, size_t count) override;
    // The errno value of the last short write, 0 when there was none.
    int LastError() const { return FLastError; }

private:
    int FLastError = 0;
};

// True for the errno values of a full medium or an exceeded quota.
bool IsDiskFullError(int err);

// ---- the thread ----------------------------------------------------------------------

using TShellCopyModes = unsigned;
enum : TShellCopyModes {
    scmCopy = 1,  // copy with the kernel (copy_file_range) instead of our own blocks
    scmQuiet = 2, // kept for the callers' settings; the kernel copy shows nothing anyway
};

class TCopyThread {
public:
    // bufSize 0 takes 0x80000 bytes.
    TCopyThread(std::string sourceName, std::string destName, size_t bufSize = 0x80000);
    virtual ~TCopyThread();
    TCopyThread(const TCopyThread&) = delete;
    TCopyThread& operator=(const TCopyThread&) = delete;

    // Starts the worker once; later calls do nothing.
    void Start();
    // Instead of Start: does the work on the calling thread and returns when it is done.
    // For an owner that is itself a worker handling many files and would only wait for
    // each: a thread per small file costs more than its copy (a wake-up on another
    // processor for every file). Pause and cancel from other threads act as with Start.
    void RunHere();
    // Waits until the worker has ended (releases nothing: a paused worker must be
    // resumed or cancelled first).
    void WaitFor();
    // True once every result is set; read the results only then.
    bool Done() const { return FDone.load(std::memory_order_acquire); }

    // Stops after the block in progress with errUserBreak; also releases a paused worker.
    void CancelThread();
    bool Cancelled() const { return FUserBreak.Cancelled(); }
    // Holds the worker before its next block. Ignored once done or cancelled.
    void SetPaused(bool value);
    bool Paused() const { return FPaused.load(std::memory_order_acquire); }

    // The handler runs on the worker's thread and must not block it (see CBFunctions.h).
    // It is passed on to an attached encryption object.
    void SetOnProgress(TFileProgressEvent handler);
    // An existing folder; anything else gives the system's temporary folder.
    void SetTempDir(const std::string& folder);
    const std::string& TempDir() const { return fTmpDir; }

    // Options; set them before Start.
    bool CheckTime = true; // replace implausible time stamps on the target
    TShellCopyModes ShellCopy = 0;
    bool CopyTimeStamp = true;     // set the target's times
    bool CopyAttr = true;          // set the target's attributes (mode bits)
    bool ResetArchiveBit = false;  // kept for the callers; there is no archive bit here
    bool CopyCreationTime = false; // also the access time (a creation time cannot be set)
    bool CopyStorage = false;      // document summaries travel inside the data here
    bool CopyAltStreams = false;   // "user." extended attributes
    bool CopyPermissions = false;  // the ACL, else the permission bits
    bool Overwrite = false;        // replace an existing target
    int VerifyDelay = 5;           // seconds to retry opening a target for verification
    // The owner, group and permission bits of the source where it is no file that
    // OpenSource opens (the archive an entry comes from): a target made as root takes
    // that owner, and a target without a mode of its own those bits.
    void SetSourceIdentity(uint32_t uid, uint32_t gid, uint32_t mode) {
        FSourceUid = static_cast<int64_t>(uid);
        FSourceGid = static_cast<int64_t>(gid);
        FSourceMode = mode;
    }
    // DestName's folder, opened by the owner and kept open until the thread is done (a
    // copy of many files into one folder opens it once, not for each file): the target,
    // DestName's last part, is made in it. status is the folder's, read through that
    // handle: it tells the group a new file takes there.
    void SetDestFolder(int folderHandle, const struct stat& status) {
        FDestFolder = folderHandle;
        FDestFolderStatus = status;
    }
    // Every block written reaches the disk before the next one is read.
    void SetNoWriteCache(bool value) { FNoWriteCache = value; }

    // Results, valid once Done().
    TFileErrorCode ErrorType() const { return FErrFlag; }
    TFileErrorCode ErrorCode() const { return FError; }
    int Ratio() const { return FRatio; }
    const std::string& SysErrorMsg() const { return FSysErrMsg; }

protected:
    // The worker's body; returns code and severity. The base copies SourceName to
    // DestName (with the kernel when ShellCopy has scmCopy).
    virtual TFileErrorCode Execute();

    // Cancels, releases the pause gate and joins the worker. See the header comment.
    void StopThread();

    // Waits while paused; false when cancelled.
    bool WaitPause();
    // For routines that take a cancel query (the encryption); valid while this lives.
    TCancelQuery CancelQuery() const { return FUserBreak.Query(); }
    // Calls the progress handler (when set) on this thread.
    void DoProgress(TFileAction action, int64_t count, bool speedLimit);
    // Keeps an errno value for SysErrorMsg; true when err is not 0.
    bool SetSysError(int err);
    // Keeps a text for SysErrorMsg (an exception's message); a code set by SetSysError
    // takes precedence.
    void SetErrorText(std::string text) { FSysErrMsg = std::move(text); }

    // Reads into data until count bytes or the end: 0, or errError | errRead.
    TFileErrorCode ReadBlock(TStream& source, void* data, size_t count, size_t& got);
    // Writes all count bytes: 0, errError | errDiskFull (full disk, quota, short write)
    // or errError | errWrite.
    TFileErrorCode WriteBlock(TStream& target, const void* data, size_t count);
    // Copies length bytes (all to the end when negative) in blocks of FBufSize: waits
    // on the pause gate, reads, adds to UTotal, reports UTotal (acCopy, or acPrepare
    // without a target), updates FCrc, writes, tests for a cancel. A known length that
    // the source does not have is a read error. CTotal := UTotal at the end.
    TFileErrorCode CopyData(TStream& source, TStream* target, bool speedLimit, int64_t length);
    // CopyData from sSource (a file) into sDest in steps that the kernel moves
    // (copy_file_range), with the same pause, progress, cancel and codes, but without
    // FCrc: the data never pass through FBuffer. The first steps are FBufSize; then each
    // step is sized from the last one's rate to take about 50 ms (never less than
    // FBufSize, at most twice the last), so that a large file costs few calls and
    // Pause, Stop and progress still act inside it. Where the kernel cannot copy
    // between the two files (nothing copied yet) it goes on with CopyData.
    TFileErrorCode KernelCopyData(bool speedLimit, int64_t length);
    // The same from the file from (read from its present offset; sourceName for the
    // file layer's fault seam), where sSource is a stream over the same data at the same
    // place: the one CopyData goes on with where the kernel cannot copy.
    TFileErrorCode KernelCopyData(int from, const std::string& sourceName, bool speedLimit,
                                  int64_t length);

    // SourceFileData from SourceName and sSource opened on it: 0, errError | errNotFound,
    // errError | errPathTooLong, errError | errOpen (also for a source that is no
    // regular file: a pipe or a device would block or never end).
    TFileErrorCode OpenSource();
    // sDest for name (Overwrite applies): 0, errError | errCreate or errPathTooLong. A
    // target that is the file being read (sSource, the same device and inode) is refused
    // with errError | errCreate.
    TFileErrorCode CreateTarget(const std::string& name);
    // sDest for name (one component) in the folder folderHandle; displayName names it.
    TFileErrorCode CreateTarget(int folderHandle, const std::string& name,
                                const std::string& displayName);
    // OpenSource, then CreateTarget(DestName); an empty DestName is errError | errCreate.
    TFileErrorCode OpenStreams();

    // Finishes sDest: run as root it takes the source's owner and group (never the
    // replaced file's); with copyAltStreams and copyAcl those of SourceName are copied,
    // then (with CopyTimeStamp) the times and (with CopyAttr) the attributes are set,
    // mode bits from mode when it is not 0, else from attr applied to the source's (or
    // the default ones); never the set-user, set-group and sticky bits, never
    // writable for everyone. Then it is renamed into place and sDest
    // is released. sSource stays open, so that a reader of several entries goes on with
    // it (the end of the thread frees it). A failing property is a warning (errWarning |
    // errAltStreams, errAcl, errTimeStamp, errSetAttr: the data arrived); a failing
    // rename is an error and leaves the old target. copyStorage asks for nothing more:
    // document summaries are part of the data here.
    TFileErrorCode CompleteFile(bool copyStorage, bool copyAltStreams, uint32_t attr, uint32_t mode,
                                const TFileTimestamps& stamps, bool copyAcl);
    // CompleteFile with the options and SourceFileData.
    TFileErrorCode CompleteCopy();
    // Frees sSource, then sDest (a target not yet completed is discarded).
    void ReleaseStreams();
    // Frees sDest alone (discarded unless completed).
    void ReleaseTarget();

    // The copy of Execute: our own blocks, or the kernel's copy (copy_file_range; our
    // blocks where the kernel cannot copy between the two files). Both complete the
    // target like CompleteCopy; with FVerify the kernel copy then reads the source
    // once more for FCrc, the reference for a verification of the target. Without
    // FVerify nothing needs FCrc, and PlainCopy lets the kernel move its blocks
    // (KernelCopyData): one copy of the data instead of two, and no CRC.
    TFileErrorCode PlainCopy();
    TFileErrorCode ShellCopyFile();
    // Reads sSource again from its start (acVerify reports) for FCrc: 0, errUserBreak or
    // errError | errVerify.
    TFileErrorCode ReadForVerify();

    const std::string SourceName;
    const std::string DestName;
    TFileData SourceFileData;
    std::string fTmpDir;

    // Left uninitialised: every byte is read into before it is used, and filling half a
    // megabyte with zeros for each file is a cost of its own when the files are small.
    template <class T> struct TNoInitAllocator : std::allocator<T> {
        template <class U> struct rebind { using other = TNoInitAllocator<U>; };
        template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
        template <class U, class... A> void construct(U* p, A&&... args) {
            ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
        }
    };
    std::vector<uint8_t, TNoInitAllocator<uint8_t>> FBuffer;
    const size_t FBufSize;
    std::unique_ptr<TStream> sSource;
    std::unique_ptr<TWriteFileStream> sDest;

    TFileErrorCode FErrFlag = errCopy;
    bool FCompress = false; // Ratio compares CTotal with UTotal
    bool FVerify = false;
    bool FNoWriteCache = false;
    int FCompLevel = -1; // zlib's default level
    uint32_t FCrc = 0;   // CRC-32 of the data handled
    // False where nothing will compare FCrc (an entry whose format stores no CRC): the
    // blocks then skip it, a pass over all the data.
    bool FCrcWanted = true;
    // The source's owner and mode (-1, 0: unknown); see SetSourceIdentity.
    int64_t FSourceUid = -1;
    int64_t FSourceGid = -1;
    uint32_t FSourceMode = 0;
    // See SetDestFolder; -1: none.
    int FDestFolder = -1;
    struct stat FDestFolderStatus {};
    // The device and inode of every file read for this target (an archive's segments).
    std::vector<std::pair<uint64_t, uint64_t>> FSourceFiles;
    int64_t UTotal = 0; // bytes of uncompressed data handled
    int64_t CTotal = 0; // bytes of compressed data handled
    // Lends an encryption object to the thread: it waits on the pause gate and reports
    // through the progress handler until the thread ends; the owner keeps it alive.
    void AttachEncryption(TEncryption* crypting);
    TEncryption* FCrypting = nullptr;
    TEvent FEvent{true}; // the pause gate: signalled = running

private:
    void Run();
    void FinishThread(TFileErrorCode code);
    // sDest made by make; refused (and discarded) when it would take the place of a file
    // being read.
    template <class TMake> TFileErrorCode MakeTarget(const std::string& displayName, TMake make);

    TFileProgressEvent FOnProgress;
    TCancelFlag FUserBreak;
    bool FStarted = false;
    std::atomic<bool> FPaused{false};
    std::atomic<bool> FDone{false};
    int FSysError = 0;
    TFileErrorCode FError = 0;
    int FRatio = -1;
    std::string FSysErrMsg;
    std::thread FThread;
};

} // namespace sl
