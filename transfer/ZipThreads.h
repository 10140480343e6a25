#pragma once
// The workers of the zip reader (ZipRead.h): TZipReadThread unpacks one entry into a file
// or a stream, with the unpacking threads' password check, decryption and inflate
// (UnpackThreads.h) but the sizes and CRC of the central directory, which entries written
// with a data descriptor need; TZipCompareThread unpacks one and compares it with a file;
// TCopyStreamThread copies a length of bytes between two streams. TSpillStream holds
// intermediate data in memory while they are small and in a temporary file beyond.

#include "foundation/AesLib.h"
#include "foundation/CBFunctions.h"
#include "foundation/Streams.h"
#include "foundation/SyncObjs.h"
#include "transfer/ExtFileTools.h"
#include "transfer/UnpackThreads.h"
#include "transfer/ZipFormat.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sl {

// Intermediate data (a decrypted entry, an unpacked copy to compare) kept in memory up to
// memoryLimit bytes actually written; past that they move into a temporary file in
// tempDir. The file has a unique name, is readable only by us and is unlinked at once:
// nothing is left behind on any path. Creating the file raises EExtFileStreamError.
class TSpillStream : public TStream {
public:
    TSpillStream(std::string tempDir, int64_t memoryLimit);
    ~TSpillStream() override;
    TSpillStream(const TSpillStream&) = delete;
    TSpillStream& operator=(const TSpillStream&) = delete;

    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;

    bool InFile() const { return FFile != nullptr; }

private:
    void MoveToFile();

    std::string FTempDir;
    int64_t FLimit;
    TMemoryStream FMemory;
    int FHandle = -1;
    std::unique_ptr<THandleStream> FFile;
};

// Decrypted entries up to this size stay in memory.
constexpr int64_t kZipMemoryLimit = 0x100000;

class TZipReadThread : public TUnpackThread {
public:
    // The entry's local header stands at the position of zStream, which the thread owns;
    // info (from the central directory) says what the data are. The encryption object is
    // lent and must outlive the thread.
    //
    // Into a file: created beside fileName and renamed into place when complete, with the
    // entry's time and the attributes (attr) or Unix permission bits (mode, when not 0).
    TZipReadThread(std::unique_ptr<TStream> zStream, const std::string& fileName,
                   TEncryption* encryption, const TZipFileInfo& info, uint32_t attr, uint32_t mode,
                   size_t bufSize = 0, TFileProgressEvent onProgress = {});
    // Into a stream the caller owns.
    TZipReadThread(std::unique_ptr<TStream> zStream, TStream& dest, TEncryption* encryption,
                   const TZipFileInfo& info, size_t bufSize = 0,
                   TFileProgressEvent onProgress = {});
    // Into a stream, with no entry information and no encryption: the local header alone
    // says what the data are.
    TZipReadThread(std::unique_ptr<TStream> zStream, TStream& dest, size_t bufSize = 0,
                   TFileProgressEvent onProgress = {});
    ~TZipReadThread() override;

    // Into a file: the target is name (one component) in the folder folder, which the
    // thread keeps open, instead of the file name given (which then names it in messages).
    void SetTargetFolder(TFileHandle folder, std::string name) {
        FFolder = std::move(folder);
        FFolderName = std::move(name);
    }
    // A file the entry is read from (the archive, its segments): a target that is one of
    // them is refused.
    void AddSourceFile(uint64_t device, uint64_t inode) {
        FSourceFiles.emplace_back(device, inode);
    }

protected:
    TFileErrorCode Execute() override;
    // Reads the local header and unpacks the data into target.
    TFileErrorCode ExtractData(TStream& target);

    TZipFileInfo FZipInfo;
    bool FHaveInfo = false;
    TStream* FTarget = nullptr;

private:
    // target none: sDest is created once the password was checked.
    TFileErrorCode ExtractData(TStream* target);
    TFileErrorCode UnpackEntry(TStream* target);

    uint32_t FAttr = 0;
    uint32_t FMode = 0;
    TFileHandle FFolder;
    std::string FFolderName;
};

class TZipCompareThread : public TZipReadThread {
public:
    // Compares the entry with the file refName.
    TZipCompareThread(std::unique_ptr<TStream> zStream, const std::string& refName,
                      TEncryption* encryption, const TZipFileInfo& info, size_t bufSize = 0,
                      TFileProgressEvent onProgress = {});
    // Compares the entry with a stream (from its position 0) the caller owns.
    TZipCompareThread(std::unique_ptr<TStream> zStream, TStream& ref, TEncryption* encryption,
                      const TZipFileInfo& info, size_t bufSize = 0,
                      TFileProgressEvent onProgress = {});
    ~TZipCompareThread() override;

protected:
    TFileErrorCode Execute() override;

private:
    TFileErrorCode CompareData(TStream& file, TStream& unpacked);
};

// Copies length bytes from the source's position to the target in blocks, with pause,
// progress (acCopy) and cancel. Both streams are the caller's and must outlive the thread.
// The result codes have no severity: 4 read, 5 write, 7 short write, 128 cancelled.
class TCopyStreamThread {
public:
    TCopyStreamThread(TStream& source, TStream& dest, int64_t length, bool speedLimit = false,
                      size_t bufSize = 0);
    ~TCopyStreamThread();
    TCopyStreamThread(const TCopyStreamThread&) = delete;
    TCopyStreamThread& operator=(const TCopyStreamThread&) = delete;

    void Start();
    void WaitFor();
    bool Done() const { return FDone.load(std::memory_order_acquire); }
    void SetOnProgress(TFileProgressEvent handler) { FOnSProgress = std::move(handler); }
    void SetPaused(bool value);
    bool Paused() const { return FPaused.load(std::memory_order_acquire); }
    void CancelThread();

    // Valid once Done(): 0, or the code or'ed with 0x1000.
    TFileErrorCode ErrorCode() const { return FError; }
    const std::string& SysErrorMsg() const { return FSysErrMsg; }
    int64_t Total() const { return FTotal; }

private:
    void Execute();

    TFileProgressEvent FOnSProgress;
    TFileErrorCode FError = 0;
    std::string FSysErrMsg;
    int64_t FLength;
    int64_t FTotal = 0;
    bool FSpeedLimit;
    std::atomic<bool> FPaused{false};
    TEvent FEvent{true};
    std::vector<uint8_t> FBuffer;
    TStream& sSource;
    TStream& sDest;
    TCancelFlag FUserBreak;
    std::atomic<bool> FDone{false};
    std::thread FThread;
};

} // namespace sl
