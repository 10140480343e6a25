/*
 * Packs one source, a file or a device stream, into one target as gzip, as an encrypted file, as a
 * zip with a single entry or as a plain copy, and can read the result back to check it. A format
 * opens both streams, writes its framing around the data and ends in CompleteTarget, which
 * verifies if asked and then finishes the file. PackData stacks the optional deflate and
 * encryption layers over the target, and PumpSource feeds them block by block. Packing leaves its
 * results in UTotal, CTotal and FCrc; verification counts in the same fields, so the packing
 * values must be saved before a read-back starts.
 */
#include "transfer/PackThreads.h"

#include "foundation/LangUtils.h"
#include "transfer/Deflate.h"
#include "transfer/Inflate.h"
#include "transfer/PackedFormats.h"
#include "transfer/ParallelDeflate.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace sl {

namespace {

// A target read back through a descriptor of its own: the file layer's seam sees the
// temporary file's name, messages the target's.
class TReadBackStream : public TExtFileStream {
public:
    TReadBackStream(std::string seamName, std::string target, int handle)
        : TExtFileStream(std::move(seamName), handle) {
        SetDisplayName(std::move(target));
    }
};

constexpr int64_t kUnixEpoch = 11644473600; // 1970-01-01 in seconds since 1601
// One attempt at once and 25 more after a pause each; OpenForVerify divides its waiting time by
// that 25, so the two numbers must change together.
constexpr int kVerifyAttempts = 26;
// Limits for a device's preferred transfer size.
constexpr int64_t kMinStreamBuffer = 4096;
constexpr int64_t kMaxStreamBuffer = 16 << 20;
constexpr int64_t kDefaultStreamBuffer = 0x80000; // TCopyThread's

// Trailing slashes are dropped first, so "/a/b/" gives "b". A lone "/" is kept by the loop but has
// nothing behind its slash and gives an empty name; a path without a slash is returned whole.
std::string NamePart(const std::string& path) {
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    const size_t slash = p.find_last_of('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// The buffer of a stream source: the device's preferred size, but no larger than the
// source, whose stream is never read past its size. A copy of many small files then
// takes a small block each, not half a megabyte.
size_t StreamBufferSize(int preferred, int64_t size) {
    // A preferred size of zero or less means that the device named none.
    int64_t wanted = preferred > 0 ? preferred : kDefaultStreamBuffer;
    // An unknown or zero size sets no cap.
    if (size > 0)
        wanted = std::min(wanted, size);
    // With no preference and a source of 1 MiB the default stays uncut and 0 is returned; a source
    // of 100 bytes cuts it to 100, which the clamp below raises to 4096.
    if (preferred <= 0 && wanted == kDefaultStreamBuffer)
        return 0; // the thread's default
    return static_cast<size_t>(std::clamp<int64_t>(wanted, kMinStreamBuffer, kMaxStreamBuffer));
}

// The code of a failed write into a layer or the target.
TFileErrorCode WriteFailure(int errorCode) {
    // The errError bit is joined with one cause, so that a full disk can be told from other write
    // errors.
    return errError | (IsDiskFullError(errorCode) ? errDiskFull : errWrite);
}

// A device stream shared with the device layer, read as the thread's source.
class TSharedSourceStream : public TStream {
public:
    // Holding a share keeps the device stream alive for as long as the thread reads it, whatever
    // the device layer does with its own pointer.
    explicit TSharedSourceStream(std::shared_ptr<TStream> stream) : FStream(std::move(stream)) {}
    size_t Read(void* buffer, size_t count) override { return FStream->Read(buffer, count); }
    size_t Write(const void*, size_t) override {
        throw EWriteError(_("The source stream cannot be written"));
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        return FStream->Seek(offset, origin);
    }

private:
    std::shared_ptr<TStream> FStream;
};

} // namespace

// ---- construction --------------------------------------------------------------------

TGZipThread::TGZipThread(std::string sourceName, std::string destName, TEncryption* encryption,
                         size_t bufSize)
    : TCopyThread(std::move(sourceName), std::move(destName), bufSize) {
    // The bare name goes into the gzip header and the zip entry, so no directory of the source
    // ends up in the archive.
    FName = NamePart(SourceName);
    FCompress = true;
    FErrFlag = errGZip;
    AttachEncryption(encryption);
}

// The base class is built before SourceFileData is filled, so its arguments must come from the
// parameter and not from the member.
TGZipThread::TGZipThread(const TFileData& source, std::string destName, TEncryption* encryption)
    : TCopyThread(source.FullPath, std::move(destName),
                  StreamBufferSize(source.StreamData.BufferSize, source.FileSize)) {
    FIStreamSource = true;
    SourceFileData = source;
    FName = source.FileName;
    FCompress = true;
    FErrFlag = errGZip;
    // A device stream pauses between the thread's own blocks only: the object keeps no
    // pause gate, but gets the progress handler as any lent object does.
    FCrypting = encryption;
}

// The thread has to stop here, while this part of the object still exists: Execute runs methods of
// this class, and the base destructor would come too late for them.
TGZipThread::~TGZipThread() {
    StopThread();
}

// Running the thread makes a gzip file; the other formats have entry methods of their own.
TFileErrorCode TGZipThread::Execute() {
    return GZipFile();
}

// ---- source and target ---------------------------------------------------------------

TFileErrorCode TGZipThread::OpenPackStreams() {
    // For a file the size is taken after OpenStreams. PumpSource and the size check in PackData
    // measure against SrcSize, so it must be set before any data move.
    if (!FIStreamSource) {
        const TFileErrorCode code = OpenStreams();
        SrcSize = SourceFileData.FileSize;
        return code;
    }
    // A negative size counts as 0, and PumpSource then asks the device stream for nothing.
    SrcSize = std::max<int64_t>(SourceFileData.FileSize, 0);
    if (!SourceFileData.StreamData.FileStream) {
        SetErrorText(SafeFormat(_("\"%s\" has no data stream"), SourceName));
        return errError | errOpen;
    }
    sSource = std::make_unique<TSharedSourceStream>(SourceFileData.StreamData.FileStream);
    return CreateTarget(DestName);
}

TFileErrorCode TGZipThread::ReadSource(size_t count, size_t& got) {
    // ReadBlock reads on after a short piece until count bytes or nothing comes.
    return ReadBlock(*sSource, FBuffer.data(), count, got);
}

// Moves the source into the given layer until it ends, and returns 0 even if the length differs
// from SrcSize; comparing the two is left to PackData. The CRC is summed over the source bytes,
// before any deflating or encrypting.
TFileErrorCode TGZipThread::PumpSource(TStream& into, TFileAction action, bool speedLimit,
                                       bool sumCrc) {
    for (;;) {
        if (!WaitPause())
            return errUserBreak;
        size_t want = FBufSize;
        // With 100000 bytes announced and a buffer of 65536, the blocks are 65536 and 34464, and
        // the third round leaves the loop without a read. A file is not limited this way, so
        // growth during the copy shows in UTotal.
        if (FIStreamSource) {
            // A device stream ends at its announced size.
            const int64_t left = SrcSize - UTotal;
            if (left <= 0)
                break;
            want = static_cast<size_t>(std::min<int64_t>(left, int64_t(FBufSize)));
        }
        size_t got = 0;
        if (const TFileErrorCode code = ReadSource(want, got))
            return code;
        // The block is counted before it is written, so after a failed write UTotal includes bytes
        // that did not reach the target.
        UTotal += static_cast<int64_t>(got);
        DoProgress(action, UTotal, speedLimit);
        if (sumCrc)
            FCrc = UpdateCrc32(FCrc, FBuffer.data(), got);
        // Failures of the layers and the target raise; PackData gives their codes.
        WriteAllOrDiskFull(into, FBuffer.data(), got);
        // Without write cache the target is synced after each block. EINVAL is let through because
        // it means that the descriptor does not support syncing, not that data were lost.
        if (FNoWriteCache && got > 0 && fdatasync(sDest->Handle()) != 0 && errno != EINVAL) {
            // The code is kept in a local because errno may change in the calls that follow, and
            // WriteFailure still needs it.
            const int err = errno;
            SetSysError(err);
            return WriteFailure(err);
        }
        if (Cancelled())
            return errUserBreak;
        // ReadBlock gives less than asked at the end of the source alone. A file whose size is a
        // multiple of the buffer takes one more round that reads 0 bytes.
        if (got < want)
            break;
    }
    return 0;
}

// Meant for the case where UTotal and SrcSize differ: 120 bytes read of an expected 100 report
// growth, 80 report an early end. Both count as a read error.
TFileErrorCode TGZipThread::SourceSizeChanged() {
    // A file written to while it was read can also have grown past the size it had.
    if (UTotal > SrcSize)
        SetErrorText(SafeFormat(_("The source grew from %d to %d bytes while it was read"), SrcSize,
                                UTotal));
    else
        SetErrorText(SafeFormat(_("The source ended after %d of %d bytes"), UTotal, SrcSize));
    return errError | errRead;
}

// Data run from the source through deflate, then encryption, then into the target; a layer not
// asked for is left out. Compression must come first, since encrypted bytes hardly shrink. Pause,
// cancel and read errors come back as codes from PumpSource, while layer and write errors arrive
// as exceptions and are turned into codes here.
TFileErrorCode TGZipThread::PackData(bool deflate, bool encrypt, TFileAction action, bool sumCrc) {
    DoProgress(action, -SrcSize, false);
    try {
        // Declared before the deflate layer so that it is destroyed after it: the deflate layer
        // holds a reference to this one.
        std::unique_ptr<TEncryptStream> encryptLayer;
        if (encrypt)
            encryptLayer = std::make_unique<TEncryptStream>(*FCrypting, *sDest, FBufSize);
        TStream& below = encryptLayer ? static_cast<TStream&>(*encryptLayer) : *sDest;
        // Large files are deflated on every processor; the workers sum the CRC up.
        std::unique_ptr<TWriteLayer> deflateLayer;
        // Ownership moves to deflateLayer; this pointer remains to reach Crc32 after the data are
        // through, and also tells PumpSource not to sum the CRC itself.
        TParallelDeflateStream* parallel = nullptr;
        // Counting the processors is a system call: a plain copy of many small files
        // does not need the number.
        const unsigned workers =
            deflate && SrcSize >= kParallelDeflateMinSize ? DeflateWorkers() : 1;
        if (workers > 1) {
            auto layer = std::make_unique<TParallelDeflateStream>(below, FCompLevel, workers);
            parallel = layer.get();
            deflateLayer = std::move(layer);
        } else if (deflate) {
            deflateLayer = std::make_unique<TDeflateStream>(below, FCompLevel, FBufSize);
        }
        // The parallel layer sums from zero over its own data, so the value from before is kept
        // for joining the two.
        const uint32_t crcBefore = FCrc;
        if (const TFileErrorCode code =
                PumpSource(deflateLayer ? *deflateLayer : below, action, true, sumCrc && !parallel))
            return code;
        // The layers finish from the top down. The last deflated bytes still have to pass through
        // the encryption layer, so finishing that one first would cut them off.
        if (deflateLayer)
            deflateLayer->Finish();
        // crc32_combine needs the length of the second part, which is UTotal as long as the count
        // began at 0. With an earlier CRC of 0 the result is simply the workers' CRC.
        if (parallel)
            FCrc = static_cast<uint32_t>(
                crc32_combine(crcBefore, parallel->Crc32(), static_cast<z_off_t>(UTotal)));
        if (encryptLayer)
            encryptLayer->Finish();
    } catch (const std::exception& e) {
        SetErrorText(e.what());
        // A full disk is recognised by the system code in the exception, whichever layer it came
        // through; other failures are put down to encryption if that layer was in use.
        const auto* stream = dynamic_cast<const EStreamError*>(&e);
        if (stream && IsDiskFullError(stream->ErrorCode()))
            return errError | errDiskFull;
        return errError | (encrypt ? errEncrypt : errWrite);
    }
    // Checked after the layers have finished. The nonzero code stops the callers before
    // CompleteTarget, so a source that changed its length does not yield a finished target.
    if (UTotal != SrcSize)
        return SourceSizeChanged();
    return 0;
}

// File times count from 1601: 11644473660 seconds become 60. A missing time gives 0, and times
// before 1970 come out negative.
int64_t TGZipThread::SourceUnixTime() const {
    const TFileTime& t = SourceFileData.TimeStamps.LastWriteTime;
    return t.IsZero() ? 0 : t.Seconds - kUnixEpoch;
}

// For header fields of 32 unsigned bits. Times before 1970 or past 4294967295 seconds become 0
// instead of wrapping round to a wrong date; in gzip, 0 stands for no time.
uint32_t TGZipThread::SourceUnixTime32() const {
    const int64_t t = SourceUnixTime();
    return t < 0 || t > int64_t(0xFFFFFFFF) ? 0 : static_cast<uint32_t>(t);
}

// The same value goes into the encrypted file's header, the zip entry and the finished target, so
// the archive bit is cleared alike in all three.
uint32_t TGZipThread::SourceAttributes() const {
    uint32_t attr = SourceFileData.FileAttr;
    if (ResetArchiveBit)
        attr &= ~uint32_t(faArchive);
    return attr;
}

// The caller picks the code for an ordinary failure, as the formats report framing errors
// differently; a full disk overrides it.
TFileErrorCode TGZipThread::WriteFrame(const std::string& bytes, TFileErrorCode failure) {
    try {
        WriteAllOrDiskFull(*sDest, bytes.data(), bytes.size());
    } catch (const std::exception& e) {
        SetErrorText(e.what());
        const auto* stream = dynamic_cast<const EStreamError*>(&e);
        return stream && IsDiskFullError(stream->ErrorCode()) ? errError | errDiskFull : failure;
    }
    return 0;
}

// ---- gzip ----------------------------------------------------------------------------

TFileErrorCode TGZipThread::GZipFile() {
    // The header goes out before the sizes are known. After the data and the trailer, the position
    // goes back to kGzCSizeOffset to put them in, so the target must be able to seek.
    if (const TFileErrorCode code = OpenPackStreams())
        return code;
    // A key mode of -1 marks an unencrypted file in the headers of both gzip and zip.
    const int keyMode = FCrypting ? FCrypting->KeyMode() : -1;
    const std::string header = BuildGzHeader(FName, SourceUnixTime32(), keyMode);
    if (const TFileErrorCode code = WriteFrame(header, errError | errWrite))
        return code;
    const auto headerEnd = static_cast<int64_t>(header.size());

    if (const TFileErrorCode code = PackData(true, FCrypting != nullptr, TFileAction::acCompress))
        return code;

    // Taken before the trailer is written: CTotal must cover the packed data alone, because
    // VerifyGzFile reads exactly that many bytes behind the header.
    const int64_t dataEnd = sDest->Position();
    CTotal = dataEnd - headerEnd;
    if (UTotal > 0 && CTotal == 0)
        return errError | errDiskFull; // nothing could be written

    // The gzip trailer holds the CRC and the length modulo 2^32, low byte first. A length of
    // 0x100000005 is stored as 05 00 00 00; the full value goes into the 64-bit field of the
    // header.
    std::string trailer;
    // An encrypted file carries 0 in place of the checksum of its plain data.
    const uint32_t crc = FCrypting ? 0 : FCrc;
    for (const uint32_t v : {crc, static_cast<uint32_t>(UTotal)})
        for (int i = 0; i < 4; ++i)
            trailer += static_cast<char>(v >> (8 * i) & 0xFF);
    // Sixteen bytes, the packed size first and then the plain size, each low byte first: 300
    // begins with 2C 01.
    std::string sizes;
    for (const int64_t v : {CTotal, UTotal})
        for (int i = 0; i < 8; ++i)
            sizes += static_cast<char>(static_cast<uint64_t>(v) >> (8 * i) & 0xFF);
    if (const TFileErrorCode code = WriteFrame(trailer, errError | errWrite))
        return code;
    sDest->SetPosition(kGzCSizeOffset);
    if (const TFileErrorCode code = WriteFrame(sizes, errError | errWrite))
        return code;
    sDest->Seek(0, TSeekOrigin::soEnd);
    return CompleteTarget(TVerifyKind::vkGzip, CopyStorage, true);
}

// ---- ".enc" --------------------------------------------------------------------------

TFileErrorCode TGZipThread::EncryptFile() {
    if (const TFileErrorCode code = OpenPackStreams())
        return code;
    if (!FCrypting) {
        SetErrorText(_("No password"));
        return errError | errEncrypt;
    }
    // The header has room for the low 16 bits of the attributes.
    const std::string header = BuildEncHeader(FCrypting->KeyMode(), true, SourceUnixTime32(),
                                              static_cast<uint16_t>(SourceAttributes()));
    if (const TFileErrorCode code = WriteFrame(header, errError | errEncrypt))
        return code;
    // Position behind the header; the difference at the end gives the length of the encrypted data
    // without it.
    const int64_t start = sDest->Position();
    if (const TFileErrorCode code = PackData(false, true, TFileAction::acEncrypt))
        return code;
    CTotal = sDest->Position() - start;
    return CompleteTarget(TVerifyKind::vkEncrypted, CopyStorage, true);
}

// ---- zip -----------------------------------------------------------------------------

TFileErrorCode TGZipThread::WriteZipData(const TZipWriteEntry& entry) {
    const int64_t start = sDest->Position();
    const bool deflate = entry.DataMethod() == kZipDeflated;
    // The key mode recorded in the entry is set before PackData builds the encryption layer, so
    // that the data match what the header states.
    if (entry.Encrypted())
        FCrypting->SetKeyMode(entry.KeyMode);
    // For an entry both deflated and encrypted, progress is shown as compressing.
    const TFileAction action = deflate             ? TFileAction::acCompress
                               : entry.Encrypted() ? TFileAction::acEncrypt
                                                   : TFileAction::acCopy;
    if (const TFileErrorCode code = PackData(deflate, entry.Encrypted(), action))
        return code;
    // Counts everything below the layers, so whatever encryption adds to the data is part of the
    // compressed size.
    CTotal = sDest->Position() - start;
    if (UTotal > 0 && CTotal == 0)
        return errError | errDiskFull;
    return 0;
}

// Writes the local header with provisional values, then the data, then patches checksum and sizes
// into the header, and puts the directory last. The directory is built after the entry has its
// final values, so both places agree.
TFileErrorCode TGZipThread::ZipFile(bool compress) {
    if (const TFileErrorCode code = OpenPackStreams())
        return code;
    TZipWriteEntry entry = MakeZipWriteEntry(FName, static_cast<uint64_t>(SrcSize), compress,
                                             FCrypting ? FCrypting->KeyMode() : -1,
                                             SourceUnixTime(), SourceAttributes());
    // The framing of the archive fails with code 5 alone (a full disk with its own code),
    // as the reader of the result expects.
    const TFileErrorCode frameFailure = errWrite;
    if (const TFileErrorCode code = WriteFrame(BuildZipLocalHeader(entry), frameFailure))
        return code;
    if (const TFileErrorCode code = WriteZipData(entry))
        return code;
    entry.Crc = FCrc;
    entry.USize = static_cast<uint64_t>(UTotal);
    entry.CSize = static_cast<uint64_t>(CTotal);
    // WriteFrame turns its own exceptions into codes; this block is for seeking and for building
    // the patches and the directory.
    try {
        // The end of the data is remembered because the patches move the position away, and the
        // directory must both start there and record that offset.
        const int64_t directoryOffset = sDest->Position();
        for (const TZipLocalPatch& patch : {ZipCrcPatch(entry), ZipSizesPatch(entry)}) {
            sDest->SetPosition(patch.Offset);
            if (const TFileErrorCode code = WriteFrame(patch.Bytes, frameFailure))
                return code;
        }
        sDest->SetPosition(directoryOffset);
        const std::string directory =
            BuildZipDirectory(entry, static_cast<uint64_t>(directoryOffset));
        if (const TFileErrorCode code = WriteFrame(directory, frameFailure))
            return code;
    } catch (const std::exception& e) {
        SetErrorText(e.what());
        return frameFailure;
    }
    return CompleteTarget(TVerifyKind::vkZip, false, true);
}

// ---- plain copy ----------------------------------------------------------------------

TFileErrorCode TGZipThread::CopyFile() {
    if (const TFileErrorCode code = OpenPackStreams())
        return code;
    // A device's data that are a file here, with nothing to sum or check: the kernel moves
    // them, in timed steps with pause, cancel and progress, as a file's plain copy.
    auto* file = FIStreamSource && !FCrcWanted && !FVerify
                     ? dynamic_cast<TFileBackedSource*>(SourceFileData.StreamData.FileStream.get())
                     : nullptr;
    // A negative descriptor means that the data are not available as a file, and the copy goes
    // through PackData.
    if (const int from = file ? file->DataHandle() : -1; from >= 0) {
        DoProgress(TFileAction::acCopy, -SrcSize, false);
        // A read error without a system message and with too few bytes is an early end of the
        // source, so the size message replaces the bare code.
        if (const TFileErrorCode code = KernelCopyData(from, SourceName, true, SrcSize))
            return code == (errError | errRead) && UTotal < SrcSize && SysErrorMsg().empty()
                       ? SourceSizeChanged()
                       : code;
        try {
            // The kernel copied through the descriptor and not through the stream's Read, so the
            // stream has to be told how many bytes were taken.
            file->MovedTo(UTotal);
        } catch (const std::exception& e) {
            SetErrorText(e.what());
            return errError | errRead;
        }
        return CompleteTarget(TVerifyKind::vkCopy, CopyStorage, true);
    }
    // Verification needs the checksum too, since VerifyCopy compares against it, even if the
    // caller did not ask for one.
    if (const TFileErrorCode code =
            PackData(false, false, TFileAction::acCopy, FCrcWanted || FVerify))
        return code;
    CTotal = UTotal;
    return CompleteTarget(TVerifyKind::vkCopy, CopyStorage, true);
}

// ---- completion and verification -----------------------------------------------------

TFileErrorCode TGZipThread::CompleteTarget(TVerifyKind kind, bool copyStorage, bool copyExtras) {
    // Verification runs before CompleteFile, so a target that fails it is not completed.
    if (FVerify) {
        // The data must be on the disk before they are read back.
        if (fdatasync(sDest->Handle()) != 0 && errno != EINVAL) {
            SetSysError(errno);
            return errError | errWrite;
        }
        const std::string path = sDest->FileName();
        // The packing run's totals stay the ones the ratio is made of.
        const int64_t uTotal = UTotal;
        const int64_t cTotal = CTotal;
        TFileErrorCode code = 0;
        switch (kind) {
        case TVerifyKind::vkCopy:
            code = VerifyCopy(path);
            break;
        case TVerifyKind::vkGzip:
            code = VerifyGzFile(path);
            break;
        case TVerifyKind::vkEncrypted:
            code = VerifyEncrypted(path);
            break;
        case TVerifyKind::vkZip:
            code = VerifyZipFile(path);
            break;
        }
        // Closed and restored before the code is looked at, so a failed verification also leaves
        // the packing totals in place.
        CloseVerify();
        UTotal = uTotal;
        CTotal = cTotal;
        if (code != 0)
            return code;
    }
    // A device object has no extended attributes or ACL to copy from; its mode is given
    // where the device keeps one (0 otherwise: the default mode).
    const bool extras = copyExtras && !FIStreamSource;
    return CompleteFile(copyStorage, extras && CopyAltStreams, SourceAttributes(),
                        SourceFileData.FileMode, SourceFileData.TimeStamps,
                        extras && CopyPermissions);
}

TFileErrorCode TGZipThread::OpenForVerify(const std::string& path) {
    // VerifyDelay is in seconds and is spread over the 25 pauses: 2 gives 80 ms each. A negative
    // value counts as 0, and the attempts then follow each other at once.
    const int delay = std::max(VerifyDelay, 0) * 1000 / 25;
    std::string message;
    for (int attempt = 0; attempt < kVerifyAttempts; ++attempt) {
        if (attempt > 0) {
            // Sleep in short steps so that a cancel is not held up.
            for (int slept = 0; slept < delay; slept += 10) {
                if (Cancelled())
                    return errUserBreak;
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, delay - slept)));
            }
        }
        // The target has no name yet: a second descriptor on its data is read. Messages
        // name the target, not its temporary file.
        const std::string& target = sDest->TargetName();
        int err = CheckFileFault("open", path);
        TFileHandle handle;
        if (err == 0)
            err = sDest->OpenForReading(handle);
        if (err == 0) {
            // The advice below covers the whole file but drops just those pages already written
            // out, which is why CompleteTarget syncs first. Its result is ignored, as reading
            // works without it.
            FVerifyStream = std::make_unique<TReadBackStream>(path, target, handle.Release());
            // Read the disk, not the pages the writing left in memory.
            posix_fadvise(FVerifyStream->Handle(), 0, 0, POSIX_FADV_DONTNEED);
            return 0;
        }
        message = SafeFormat(_("Cannot open file \"%s\". %s"), target, SystemErrorMessage(err));
    }
    // Reports the last attempt's error together with the total time waited, for example 2000ms for
    // pauses of 80.
    SetErrorText(message + " (" + std::to_string(25 * delay) + "ms)");
    return errError | errVerifyOpen;
}

// Reads to the end, sums the CRC and requires exactly the expected number of bytes. Unbounded, it
// reads on past that number, so surplus data are noticed; bounded, it stops there because other
// data follow. UTotal is its counter and starts again at 0.
TFileErrorCode TGZipThread::ReadBackCrc(TStream& data, int64_t expected, uint32_t& crc,
                                        bool bounded) {
    crc = 0;
    UTotal = 0;
    for (;;) {
        if (!WaitPause())
            return errUserBreak;
        size_t want = FBufSize;
        if (bounded) {
            if (UTotal >= expected)
                break;
            want = static_cast<size_t>(std::min<int64_t>(expected - UTotal, int64_t(FBufSize)));
        }
        size_t got = 0;
        try {
            got = data.ReadFull(FBuffer.data(), want);
        } catch (const std::exception& e) {
            SetErrorText(e.what());
            return errError | errVerify;
        }
        UTotal += static_cast<int64_t>(got);
        DoProgress(TFileAction::acVerify, UTotal, true);
        crc = UpdateCrc32(crc, FBuffer.data(), got);
        if (Cancelled())
            return errUserBreak;
        if (got < want)
            break;
    }
    if (UTotal != expected) {
        SetErrorText(SafeFormat(_("%d bytes read back instead of %d"), UTotal, expected));
        return errError | errVerify;
    }
    return 0;
}

// Checksum and size are copied first, because the read-back resets UTotal and FCrc then takes the
// sum of what was read.
TFileErrorCode TGZipThread::VerifyCopy(const std::string& path) {
    const uint32_t packedCrc = FCrc;
    const int64_t size = UTotal;
    if (const TFileErrorCode code = OpenForVerify(path))
        return code;
    DoProgress(TFileAction::acVerify, -size, false);
    uint32_t crc = 0;
    if (const TFileErrorCode code = ReadBackCrc(*FVerifyStream, size, crc))
        return code;
    FCrc = crc;
    return crc == packedCrc ? 0 : errError | errVerify;
}

// Checks encrypted data by decrypting them without an output stream, so the verdict rests on the
// result alone. The verify stream must already stand behind the header. A key mode of 0 or less
// leaves the current one in place.
TFileErrorCode TGZipThread::CheckRecord(int keyMode, int64_t recordLength) {
    if (keyMode > 0)
        FCrypting->SetKeyMode(keyMode);
    switch (
        FCrypting->DecryptStreamEx(*FVerifyStream, nullptr, CancelQuery(), true, recordLength)) {
    case TOpResult::orOk:
        return 0;
    case TOpResult::orUserBreak:
        return errUserBreak;
    default:
        return errError | errVerify;
    }
}

TFileErrorCode TGZipThread::VerifyGzFile(const std::string& path) {
    const uint32_t packedCrc = FCrc;
    const int64_t packedSize = UTotal;
    if (const TFileErrorCode code = OpenForVerify(path))
        return code;
    std::string name;
    uint32_t unixTime = 0;
    int64_t uSize = 0, cSize = 0;
    int keyMode = -1;
    // The header reader's code is passed on unchanged.
    if (const int result = ReadGzHeader(*FVerifyStream, name, unixTime, uSize, cSize, keyMode))
        return static_cast<TFileErrorCode>(result);
    FCrc = 0;
    UTotal = 0;
    // No checksum is compared for encrypted data: the trailer holds 0 there, and the decryption
    // result decides.
    if (FCrypting) {
        DoProgress(TFileAction::acVerify, -cSize, false);
        return CheckRecord(keyMode, cSize);
    }
    DoProgress(TFileAction::acVerify, -uSize, false);
    uint32_t crc = 0;
    try {
        // Input is limited to the size from the header, so the trailer is not taken for data, and
        // output to the size counted while packing. Deflate data that end before or after cSize
        // raise an error, caught below.
        TInflateStream inflate(*FVerifyStream, cSize, packedSize, true, FBufSize);
        if (const TFileErrorCode code = ReadBackCrc(inflate, packedSize, crc))
            return code;
    } catch (const std::exception& e) {
        SetErrorText(e.what());
        return errError | errVerify;
    }
    FCrc = crc;
    // Compared with the checksum kept from packing.
    return crc == packedCrc ? 0 : errError | errVerify;
}

TFileErrorCode TGZipThread::VerifyEncrypted(const std::string& path) {
    if (const TFileErrorCode code = OpenForVerify(path))
        return code;
    DoProgress(TFileAction::acVerify, -UTotal, false);
    int keyMode = 0;
    TEncHeader header;
    if (!ReadEncHeader(*FVerifyStream, keyMode, header))
        return errRead;
    int64_t size = 0;
    try {
        size = FVerifyStream->Size();
    } catch (const std::exception& e) {
        SetErrorText(e.what());
        return errRead;
    }
    // The encrypted record is everything behind the header, so its length follows from the file's
    // size.
    return CheckRecord(keyMode, size - header.Size);
}

// Sizes, method and checksum come from the local header on disk, so a wrong patch from ZipFile
// shows up here as well. The plain length is still held against the count from packing.
TFileErrorCode TGZipThread::VerifyZipFile(const std::string& path) {
    const int64_t packedSize = UTotal;
    if (const TFileErrorCode code = OpenForVerify(path))
        return code;
    TZipFileInfo info;
    if (!ReadZipLocalHeader(*FVerifyStream, info))
        return errHeader;
    FCrc = 0;
    UTotal = 0;
    const auto cSize = static_cast<int64_t>(info.CSize);
    if (FCrypting) {
        DoProgress(TFileAction::acVerify, -cSize, false);
        return CheckRecord(info.KeyMode, cSize);
    }
    DoProgress(TFileAction::acVerify, -static_cast<int64_t>(info.USize), false);
    uint32_t crc = 0;
    try {
        if (info.Method == kZipDeflated) {
            TInflateStream inflate(*FVerifyStream, cSize, packedSize, true, FBufSize);
            if (const TFileErrorCode code = ReadBackCrc(inflate, packedSize, crc))
                return code;
        } else {
            // The stored data end where the directory begins: read only the entry's bytes.
            if (const TFileErrorCode code = ReadBackCrc(*FVerifyStream, packedSize, crc, true))
                return code;
        }
    } catch (const std::exception& e) {
        SetErrorText(e.what());
        return errError | errVerify;
    }
    FCrc = crc;
    // The read-back sum is held against the checksum in the header, which ZipFile patched in after
    // the data.
    return crc == info.Crc ? 0 : errError | errVerify;
}

} // namespace sl
