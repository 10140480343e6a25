#pragma once
// The packing thread: one source packed as a gzip file (".gz", encrypted ".gze"), as an
// encrypted file (".enc") or as a one-entry zip archive (deflated or stored, Zip64 when
// large, WinZip AES with a password), and the verifiers that read a written target
// back. The source is a file or a stream handed over by a device layer (TFileData with
// StreamData set).
//
// The data go from the source through the deflate and encryption layers (Deflate.h)
// straight into the target in one pass: nothing is spooled. The target is a temporary
// file beside its name (TWriteFileStream); with verification it is flushed to disk,
// reopened read-only and checked before it is renamed into place, so a target that
// fails its check never replaces an existing file.
//
// Owner's side as TCopyThread (ExtFileTools.h): create, set options, Start, wait for
// Done, read ErrorCode, SysErrorMsg, Ratio and Crc.

#include "transfer/ExtFileTools.h"
#include "transfer/ZipWrite.h"

#include <cstdint>
#include <memory>
#include <string>

namespace sl {

class TGZipThread : public TCopyThread {
public:
    // A file source. The name stored in the header is the source's name part. The
    // encryption object (optional) is lent: it gets the thread's pause gate, and the
    // thread writes ".gze" with it.
    TGZipThread(std::string sourceName, std::string destName, TEncryption* encryption,
                size_t bufSize = 0x80000);
    // A stream source: SourceName is source.FullPath, the stored name source.FileName,
    // the size source.FileSize, the buffer the device's preferred transfer size (a size
    // of 0 or less, or an absurd one, gives a sane default), or less for a smaller source
    // (a stream is read no further than its size). The encryption object does
    // not get the pause gate: a device stream is paused between the thread's own blocks.
    TGZipThread(const TFileData& source, std::string destName, TEncryption* encryption);
    ~TGZipThread() override;

    // The name stored in the gzip header or zip entry (UTF-8).
    const std::string& Filename() const { return FName; }
    void SetFilename(std::string name) { FName = std::move(name); }
    // -1 (zlib's default) or 0 to 9.
    int CompressionLevel() const { return FCompLevel; }
    void SetCompressionLevel(int level) { FCompLevel = level; }
    // CRC-32 of the source's data, valid once Done().
    uint32_t Crc() const { return FCrc; }
    // The source's size as the packing saw it.
    int64_t SourceSize() const { return SrcSize; }

protected:
    TFileErrorCode Execute() override;

    // The steps the packing threads are made of. Each returns 0 or a result word
    // (code and severity) and leaves the target completed and renamed into place, or
    // (on any failure) discarded by the base.
    TFileErrorCode GZipFile();
    TFileErrorCode EncryptFile();
    // The zip archive; compress: deflate a non-empty source (always with encryption).
    TFileErrorCode ZipFile(bool compress);
    // A plain copy of the source (file or stream).
    TFileErrorCode CopyFile();

    // Opens the source (the file, or the device stream) and creates the target; SrcSize
    // is the source's size.
    TFileErrorCode OpenPackStreams();
    // One block of the source: a short read of a stream is not its end; only a read that
    // gives nothing is.
    TFileErrorCode ReadSource(size_t count, size_t& got);

    // What CompleteTarget checks before the rename.
    enum class TVerifyKind { vkCopy, vkGzip, vkEncrypted, vkZip };
    // With verification: flush the target, check it (the kind of check); then complete
    // it: properties, rename. copyExtras: alternate streams and ACL from a file source.
    TFileErrorCode CompleteTarget(TVerifyKind kind, bool copyStorage, bool copyExtras);

    TFileErrorCode VerifyCopy(const std::string& path);
    TFileErrorCode VerifyGzFile(const std::string& path);
    TFileErrorCode VerifyEncrypted(const std::string& path);
    TFileErrorCode VerifyZipFile(const std::string& path);
    // Opens the written file for reading: up to 26 attempts, VerifyDelay * 1000 / 25 ms
    // apart; failing that, the last message with " (<25 delays>ms)" and
    // errError | errVerifyOpen.
    TFileErrorCode OpenForVerify(const std::string& path);

    bool FIStreamSource = false;
    int64_t SrcSize = 0;
    std::string FName;

private:
    // Reads the whole source into the stream (a layer or the target), block by block
    // with pause, progress (action), CRC and cancel; UTotal counts the bytes. Write
    // failures raise.
    // sumCrc: FCrc sums the bytes read (not where a parallel layer sums them up).
    TFileErrorCode PumpSource(TStream& into, TFileAction action, bool speedLimit,
                              bool sumCrc = true);
    TFileErrorCode SourceSizeChanged();
    // Announces the phase and streams the whole source into the target through the
    // layers asked for (deflate, then the AES record of FCrypting): 0, the code of the
    // read, a cancel, a full disk (errDiskFull), or another failure of the layers
    // (errEncrypt with encryption, else errWrite); a source that ends short of SrcSize
    // is a read error. sumCrc: FCrc sums the data (a plain copy that nothing compares
    // needs no CRC).
    TFileErrorCode PackData(bool deflate, bool encrypt, TFileAction action, bool sumCrc = true);
    // The header words: the last-write time in Unix seconds (0 when it does not fit 32
    // bits) and the attributes to store.
    uint32_t SourceUnixTime32() const;
    int64_t SourceUnixTime() const;
    uint32_t SourceAttributes() const;
    // Writes bytes that frame the data (headers, patches) at the target's position.
    TFileErrorCode WriteFrame(const std::string& bytes, TFileErrorCode failure);
    TFileErrorCode WriteZipData(const TZipWriteEntry& entry);
    // Reads the data back computing the CRC: to the end of the stream, or (bounded) the
    // expected length only; a different length fails the check.
    TFileErrorCode ReadBackCrc(TStream& data, int64_t expected, uint32_t& crc,
                               bool bounded = false);
    TFileErrorCode CheckRecord(int keyMode, int64_t recordLength);
    void CloseVerify() { FVerifyStream.reset(); }

    std::unique_ptr<TExtFileStream> FVerifyStream;
};

} // namespace sl
