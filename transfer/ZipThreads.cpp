/*
 * Unpacks zip entries into files or streams, compares them with a reference and copies one stream
 * to another, each as the Execute of a thread object whose result is an error code. For an entry,
 * Execute calls ExtractData, which has UnpackEntry read the local header and hand the data to
 * UnpackZipData, then names a missing segment as the cause where there was one. A comparison
 * unpacks into a TSpillStream, which starts in memory and changes to a temporary file past its
 * limit, and then reads both sides block by block. The copy thread stands apart with its own
 * event, cancel flag and done flag; the streams it is given must outlive it.
 */
#include "transfer/ZipThreads.h"

#include "foundation/LangUtils.h"
#include "transfer/PackedFormats.h"
#include "transfer/ZipRead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sl {

namespace {

// A handle stream that closes its descriptor.
class TOwnedHandleStream : public THandleStream {
public:
    explicit TOwnedHandleStream(int handle) : THandleStream(handle) {}
    // The spill file has no name left by now, so closing the descriptor is also what frees its
    // disk space.
    ~TOwnedHandleStream() override { close(FHandle); }
};

} // namespace

// ---- TSpillStream --------------------------------------------------------------------

TSpillStream::TSpillStream(std::string tempDir, int64_t memoryLimit)
    : FTempDir(std::move(tempDir)), FLimit(memoryLimit) {}

TSpillStream::~TSpillStream() {
    FMemory.Wipe();
}

// Carries the bytes held so far and the position over to a new file. FFile is set only after both
// have succeeded, so when the write raises, the stream is still in memory mode with its data
// intact and the local object closes the descriptor.
void TSpillStream::MoveToFile() {
    std::string name = FTempDir;
    if (name.empty())
        name = "/tmp/";
    if (name.back() != '/')
        name += '/';
    name += "zip.tmpXXXXXX";
    // mkostemp replaces the six X in place, so name holds the real file name for the message and
    // for unlink. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int handle = mkostemp(name.data(), O_CLOEXEC);
    if (handle < 0) {
        // Saved first, because building the message may change errno.
        const int err = errno;
        throw EExtFileStreamError(
            SafeFormat(_("Cannot create file \"%s\". %s"), name, SystemErrorMessage(err)), err);
    }
    // Unlinked at once: the data are ours alone and vanish with the handle.
    unlink(name.c_str());
    auto file = std::make_unique<TOwnedHandleStream>(handle);
    const std::string& bytes = FMemory.Bytes();
    const int64_t position = FMemory.Position();
    file->WriteBuffer(bytes.data(), bytes.size());
    file->SetPosition(position);
    FFile = std::move(file);
    FMemory.Wipe();
}

size_t TSpillStream::Read(void* buffer, size_t count) {
    return FFile ? FFile->Read(buffer, count) : FMemory.Read(buffer, count);
}

size_t TSpillStream::Write(const void* buffer, size_t count) {
    // The end of this write decides, not the size reached: with a limit of 100, 10 bytes at
    // position 90 stay in memory and 11 move everything to the file first. Once FFile is set, the
    // stream never returns to memory.
    if (!FFile && FMemory.Position() + static_cast<int64_t>(count) > FLimit)
        MoveToFile();
    return FFile ? FFile->Write(buffer, count) : FMemory.Write(buffer, count);
}

int64_t TSpillStream::Seek(int64_t offset, TSeekOrigin origin) {
    return FFile ? FFile->Seek(offset, origin) : FMemory.Seek(offset, origin);
}

int64_t TSpillStream::Size() {
    return FFile ? FFile->Size() : FMemory.Size();
}

// ---- TZipReadThread ------------------------------------------------------------------

TZipReadThread::TZipReadThread(std::unique_ptr<TStream> zStream, const std::string& fileName,
                               TEncryption* encryption, const TZipFileInfo& info, uint32_t attr,
                               uint32_t mode, size_t bufSize, TFileProgressEvent onProgress)
    : TUnpackThread({}, fileName, encryption, bufSize), FZipInfo(info), FHaveInfo(true),
      FAttr(attr), FMode(mode) {
    sSource = std::move(zStream);
    FErrFlag = errZip;
    SetOnProgress(std::move(onProgress));
}

TZipReadThread::TZipReadThread(std::unique_ptr<TStream> zStream, TStream& dest,
                               TEncryption* encryption, const TZipFileInfo& info, size_t bufSize,
                               TFileProgressEvent onProgress)
    : TUnpackThread({}, {}, encryption, bufSize), FZipInfo(info), FHaveInfo(true), FTarget(&dest) {
    sSource = std::move(zStream);
    FErrFlag = errZip;
    SetOnProgress(std::move(onProgress));
}

// Without a directory record FHaveInfo stays unset, and UnpackEntry has to take sizes and method
// from the local header.
TZipReadThread::TZipReadThread(std::unique_ptr<TStream> zStream, TStream& dest, size_t bufSize,
                               TFileProgressEvent onProgress)
    : TUnpackThread({}, {}, nullptr, bufSize), FTarget(&dest) {
    sSource = std::move(zStream);
    FErrFlag = errZip;
    SetOnProgress(std::move(onProgress));
}

TZipReadThread::~TZipReadThread() {
    // The thread uses members of this class, so it has to end before they are destroyed.
    StopThread();
}

// A caller's stream receives the data alone; time, attributes and mode are applied only to a file,
// and only after its data unpacked without error.
TFileErrorCode TZipReadThread::Execute() {
    if (!sSource)
        return errError | errNoStream;
    if (FTarget)
        return ExtractData(*FTarget);
    if (DestName.empty())
        return errError | errNoStream;
    // The target is made only once the password has been checked.
    if (const TFileErrorCode code = ExtractData(nullptr))
        return code;
    TFileTimestamps stamps;
    // The exact time where the entry has one: the DOS time is local to the machine that
    // wrote the archive, which may have been in another time zone.
    if (const int64_t time = FZipInfo.UnixTime()) {
        stamps.Valid = true;
        stamps.LastWriteTime = TimespecToFileTime(
            timespec{static_cast<time_t>(time),
                     FZipInfo.HasExactTime ? static_cast<long>(FZipInfo.ExactNanoseconds) : 0});
        stamps.LastAccessTime = stamps.LastWriteTime;
    }
    return CompleteFile(false, false, FAttr, FMode, stamps, false);
}

TFileErrorCode TZipReadThread::ExtractData(TStream& target) {
    return ExtractData(&target);
}

TFileErrorCode TZipReadThread::ExtractData(TStream* target) {
    const TFileErrorCode code = UnpackEntry(target);
    // The routines below see a missing segment as a failed read: say which it was.
    const auto* span = dynamic_cast<const TZipSpanStream*>(sSource.get());
    // A cancel keeps its own code even if a segment was missing too. For a source that is no
    // TZipSpanStream the cast gives null and the code passes unchanged.
    if (code != 0 && code != errUserBreak && span && span->SegmentMissing())
        return errError | errNextSegment;
    return code;
}

// A null target means that the file is created on the way, through openTarget. The local header is
// read even when the directory's values are known, since the entry's data begin only behind it.
TFileErrorCode TZipReadThread::UnpackEntry(TStream* target) {
    TStream& source = *sSource;
    TZipFileInfo local;
    if (!ReadZipLocalHeader(source, local))
        return errHeader;
    if (!FHaveInfo) {
        // A data descriptor would hold what the local header leaves open.
        if (local.Flag & kZipFlagDescriptor)
            return errError | errFormat;
        FZipInfo = local;
    }
    // The central directory's values count: the local header of an entry written with a
    // data descriptor holds no sizes.
    const TZipFileInfo& info = FZipInfo;
    if (!info.Supported()) {
        SetErrorText(info.UnsupportedText());
        return errError | errFormat;
    }
    TStream* out = target;
    const auto openTarget = [&]() -> TFileErrorCode {
        // With a folder handle the file is created relative to it, so a folder swapped on the path
        // meanwhile has no effect; DestName then serves beside it as the full name.
        if (const TFileErrorCode code = FFolder.Valid()
                                            ? CreateTarget(FFolder.Get(), FFolderName, DestName)
                                            : CreateTarget(DestName))
            return code;
        out = sDest.get();
        return 0;
    };
    return UnpackZipData(source, info, out,
                         target ? std::function<TFileErrorCode()>()
                                : std::function<TFileErrorCode()>(openTarget),
                         false);
}

// ---- TZipCompareThread ---------------------------------------------------------------

TZipCompareThread::TZipCompareThread(std::unique_ptr<TStream> zStream, const std::string& refName,
                                     TEncryption* encryption, const TZipFileInfo& info,
                                     size_t bufSize, TFileProgressEvent onProgress)
    : TZipReadThread(std::move(zStream), refName, encryption, info, 0, 0, bufSize,
                     std::move(onProgress)) {}

TZipCompareThread::TZipCompareThread(std::unique_ptr<TStream> zStream, TStream& ref,
                                     TEncryption* encryption, const TZipFileInfo& info,
                                     size_t bufSize, TFileProgressEvent onProgress)
    : TZipReadThread(std::move(zStream), ref, encryption, info, bufSize, std::move(onProgress)) {}

TZipCompareThread::~TZipCompareThread() {
    // Needed here as well as in the base: once this destructor is through, the object is only a
    // TZipReadThread, whose Execute would treat the reference stream as the target to write.
    StopThread();
}

TFileErrorCode TZipCompareThread::Execute() {
    if (!sSource)
        return errError | errNoStream;
    std::unique_ptr<TExtFileStream> file;
    // In this class FTarget is the reference to compare with, not a destination; without one, the
    // file DestName is opened for reading.
    TStream* ref = FTarget;
    if (!ref) {
        TFileAttributeData data;
        if (const int err = GetFileInfo(DestName, data, true)) {
            SetSysError(err);
            return errError | errNotFound;
        }
        try {
            file = std::make_unique<TExtFileStream>(DestName, TFileMode::fmOpenReadFile);
        } catch (const EExtFileStreamError& e) {
            SetErrorText(e.what());
            return errError | errOpen;
        }
        ref = file.get();
    }
    // The unpacked copy stays in memory while it is small, whatever the header claims.
    TSpillStream unpacked(fTmpDir, kZipMemoryLimit);
    TFileErrorCode code;
    try {
        code = ExtractData(unpacked);
    } catch (const EExtFileStreamError& e) {
        SetErrorText(e.what());
        return errError | errCreate;
    }
    if (code)
        return code;
    return CompareData(*ref, unpacked);
}

TFileErrorCode TZipCompareThread::CompareData(TStream& file, TStream& unpacked) {
    int64_t size = 0;
    try {
        size = file.Size();
        file.SetPosition(0);
        unpacked.SetPosition(0);
    } catch (const EStreamError& e) {
        SetErrorText(e.what());
        return errError | errRead;
    }
    DoProgress(TFileAction::acVerify, -size, false);
    // Equal sizes let the loop below count by one of them. Two empty sides pass here and skip the
    // loop, which counts as equal.
    if (size != unpacked.Size())
        return errError | errSizeMismatch;
    std::vector<uint8_t> other(FBufSize);
    int64_t done = 0;
    while (done < size) {
        if (!WaitPause())
            return errUserBreak;
        // The last block is cut to what is left: with a buffer of 524288 bytes and a size of
        // 1000000, the blocks are 524288 and 475712. A file that shrinks meanwhile gives a short
        // block and ends as a read error.
        const size_t want = static_cast<size_t>(std::min<int64_t>(int64_t(FBufSize), size - done));
        size_t got = 0;
        if (ReadBlock(file, FBuffer.data(), want, got) || got != want)
            return errError | errRead;
        done += static_cast<int64_t>(got);
        DoProgress(TFileAction::acVerify, done, true);
        size_t gotOther = 0;
        // errError2 tells a failure on the unpacked side from one on the reference's side, which
        // gives errError.
        if (ReadBlock(unpacked, other.data(), want, gotOther) || gotOther != want)
            return errError2 | errRead;
        // Asked again after both reads, so that a cancel during them is not reported as a
        // difference.
        if (Cancelled())
            return errUserBreak;
        if (std::memcmp(FBuffer.data(), other.data(), want) != 0)
            return errError | errCompare;
    }
    return 0;
}

// ---- TCopyStreamThread ---------------------------------------------------------------

TCopyStreamThread::TCopyStreamThread(TStream& source, TStream& dest, int64_t length,
                                     bool speedLimit, size_t bufSize)
    : FLength(length), FSpeedLimit(speedLimit), FBuffer(bufSize > 0 ? bufSize : 0x80000),
      sSource(source), sDest(dest) {}

TCopyStreamThread::~TCopyStreamThread() {
    // The cancel must precede the join, as a paused copy would otherwise never end; destroying a
    // thread that is still joinable would terminate the program.
    if (FThread.joinable()) {
        CancelThread();
        FThread.join();
    }
}

void TCopyStreamThread::Start() {
    // A finished copy is not started again, even after WaitFor has joined its thread.
    if (!FThread.joinable() && !Done())
        FThread = std::thread(&TCopyStreamThread::Execute, this);
}

void TCopyStreamThread::WaitFor() {
    if (FThread.joinable())
        FThread.join();
}

void TCopyStreamThread::SetPaused(bool value) {
    // A pause asked for after a cancel is ignored, so that it does not close the event the cancel
    // released.
    if (Done() || FUserBreak.Cancelled() || value == Paused())
        return;
    FPaused.store(value, std::memory_order_release);
    if (value)
        FEvent.ResetEvent();
    else
        FEvent.SetEvent();
}

void TCopyStreamThread::CancelThread() {
    // The flag is set before the event is released, so the woken thread finds it at its next check
    // instead of copying another block.
    FUserBreak.Cancel();
    FEvent.Release();
}

// FLength counts down and FTotal up by the same blocks; a length of 0 or less copies nothing and
// ends without error.
void TCopyStreamThread::Execute() {
    TFileErrorCode code = 0;
    while (FLength > 0 && code == 0) {
        FEvent.WaitFor();
        if (FUserBreak.Cancelled()) {
            code = errUserBreak;
            break;
        }
        const size_t want =
            static_cast<size_t>(std::min<int64_t>(int64_t(FBuffer.size()), FLength));
        size_t got = 0;
        try {
            got = sSource.ReadFull(FBuffer.data(), want);
        } catch (const std::exception& e) {
            FSysErrMsg = e.what();
            code = errRead;
            break;
        }
        if (got < want) {
            FSysErrMsg = _("The source ended early");
            code = errRead;
            break;
        }
        FTotal += static_cast<int64_t>(got);
        FLength -= static_cast<int64_t>(got);
        if (FOnSProgress) {
            // An exception leaving a thread's function would terminate the program, so one from
            // the progress handler is dropped and the copy goes on.
            try {
                FOnSProgress(TFileAction::acCopy, FTotal, FSpeedLimit);
            } catch (...) {
            }
        }
        try {
            // A short write without an exception is taken as a full disk.
            if (sDest.Write(FBuffer.data(), got) < got)
                code = errDiskFull;
        } catch (const std::exception& e) {
            FSysErrMsg = e.what();
            code = errWrite;
        }
    }
    // A pause set during the last block still holds the thread here, before it reports itself
    // done. A cancel now only ends the wait: code stays as it is.
    FEvent.WaitFor();
    if (code)
        FError = code | errCopy;
    // Stored last and with release order, so a thread that reads the flag with acquire order also
    // sees FError and the message.
    FDone.store(true, std::memory_order_release);
}

} // namespace sl
