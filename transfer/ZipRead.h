#pragma once
// Reading zip archives: single ones and split ones (segments "name.z01", "name.z02", ...
// and the ".zip" itself), Zip64, WinZip AES entries (AE-1 and AE-2) and the suite's
// encrypted names. The central directory becomes a list of TPkHeader with an index by
// name; each extraction or comparison runs in a worker thread (ZipThreads.h) while the
// calling thread blocks until it ends. The calls never pump window messages: a window
// that must stay responsive calls them from a worker of its own and cancels through
// Cancel() or the cancel query it passes.
//
// Every failure is an EZipError whose word has the action Zip (0x4000).
//
// Entry names are untrusted: ZipEntryTargetPath is the one way to turn one into a path
// below a target folder.

#include "foundation/AesLib.h"
#include "foundation/CBFunctions.h"
#include "foundation/Exceptions.h"
#include "foundation/FileUtils.h"
#include "foundation/Streams.h"
#include "foundation/SyncObjs.h"
#include "transfer/FileErrors.h"
#include "transfer/ZipFormat.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sl {

class EZipError : public Exception {
public:
    // errCode: code and severity; the action Zip is added.
    EZipError(const std::string& errString, std::string sysErrMsg, TFileErrorCode errCode,
              int sysError = 0);
    TFileErrorCode ZipError() const { return FZipError; }
    int SysError() const { return FSysError; }
    const std::string& SysErrorMsg() const { return FSysErrorMsg; }

private:
    TFileErrorCode FZipError;
    int FSysError;
    std::string FSysErrorMsg;
};

// One entry of the central directory, Zip64 values applied.
struct TPkHeader {
    std::string FName;      // the name bytes as stored (after decryption for an encrypted name)
    std::string Name;       // the name as text, "/" separating; untrusted
    uint32_t TimeStamp = 0; // DOS date and time, local
    uint32_t CRC = 0;
    uint16_t PkVersion = 0; // version needed to extract
    uint16_t MadeBy = 0;
    uint16_t GpFlag = 0;
    uint16_t Attr = 0; // low half of the external attributes
    uint32_t ExternalAttr = 0;
    uint16_t CompMethod = 0;
    int DirLength = 0;    // the central header's length
    uint32_t Segment = 0; // disk on which the entry starts
    uint16_t EncMode = 0; // AES strength, version and method under AES (field 0x9901)
    uint16_t EncVers = 0;
    uint16_t EncMeth = 0;
    bool HasAes = false;
    uint64_t Offset = 0, CSize = 0, USize = 0;
    bool IsDir = false;
    bool Zip64 = false;
    // The exact last-write time from an extra field (NTFS or Unix time), UTC.
    bool HasExactTime = false;
    int64_t ExactTime = 0;
    int32_t ExactNanoseconds = 0;

    // The last-write time: the exact one where the entry has it, else the DOS time read
    // as local time. Seconds since 1970 (UTC, 0 when it does not convert), and as a local
    // date-time (an invalid DOS time gives 1980-01-01).
    int64_t UnixTime() const;
    TDateTime LocalDateTime() const;
    bool Encrypted() const { return (GpFlag & kZipFlagEncrypted) != 0; }
    // The method of the data after decryption.
    uint16_t DataMethod() const { return CompMethod == kZipAes ? EncMeth : CompMethod; }
    // See TZipFileInfo::Supported: what cannot be unpacked is still listed.
    bool Supported() const;
    // The permission bits an entry made on a Unix host carries; 0 when it carries none.
    uint32_t UnixMode() const;
    bool IsSymLink() const;
    // What an extraction thread needs to know of the entry.
    TZipFileInfo FileInfo() const;
};

// Reads the entry's segments as one stream: from a disk and offset on, continuing at the
// start of the next segment where one ends. Positions count as in the first segment and
// run on through the following ones; it seeks to any position from its start on. A
// segment that is missing raises EZipSegmentError.
class EZipSegmentError : public EReadError {
public:
    using EReadError::EReadError;
};

class TZipSpanStream : public TStream {
public:
    // archiveName: the ".zip"; lastDisk: its disk number (its segment is the ".zip").
    TZipSpanStream(std::string archiveName, uint32_t lastDisk, uint32_t disk, uint64_t offset);

    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    // From the beginning or the current position; not before the start, not from the end.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;

    uint32_t Disk() const { return FDisk; }
    // A segment the data go on in was missing (for callers that only see a failure).
    bool SegmentMissing() const { return FSegmentMissing; }

private:
    void Open(uint32_t disk, uint64_t offset);

    // The segments passed: a position p in segment k lies at offset p - Base there.
    struct TSpan {
        uint32_t Disk;
        int64_t Start; // the first position in it
        int64_t Base;
    };
    std::string FArchive;
    uint32_t FLastDisk;
    uint32_t FDisk;
    int64_t FPosition;
    bool FSegmentMissing = false;
    std::vector<TSpan> FSpans;
    std::unique_ptr<TExtFileStream> FSegment;
};

class TZipReadThread;

// What a reader tells while it reads the directory: the index and the name of each entry.
using TReadDirStatus = std::function<void(int index, const std::string& name)>;

// The part of an archive that reading and writing share.
class TZip {
public:
    TZip(const std::string& zipName, const std::string& password, int keyMode, size_t bufSize);
    virtual ~TZip();
    TZip(const TZip&) = delete;
    TZip& operator=(const TZip&) = delete;

    // Another password (empty: none) or key mode, between extractions.
    void InitEncryption(const std::string& password, int keyMode);
    bool HasPassword() const { return FEncryption != nullptr; }
    TEncryption* Encryption() const { return FEncryption.get(); }

    // Runs on the worker's thread; must not block it (CBFunctions.h).
    void SetOnProgress(TFileProgressEvent handler);
    // An existing folder for temporary files; anything else the system's.
    void SetTempDir(const std::string& folder);
    const std::string& TempDir() const { return fZipTmpDir; }

    const std::string& ZipName() const { return ZName; }
    // The disk number of the end record: 0 for an unsplit archive.
    int NumberOfSegments() const { return static_cast<int>(FNumSeg); }
    size_t BufferSize() const { return FBufferSize; }
    // The last extraction failed on the target's side (a write error or a full disk), not
    // on the archive's.
    bool ErrorFlag() const { return FErrorFlag; }

protected:
    size_t FBufferSize;
    std::unique_ptr<TEncryption> FEncryption;
    int FKeyMode = 0;
    TFileProgressEvent FOnProgress;
    std::string fZipTmpDir;
    std::string ZName;
    uint32_t FNumSeg = 0;
    bool FErrorFlag = false;
};

// A directory one reader read, handed to a later reader of the same archive so that it
// is not read twice (a list shown, then restored from).
struct TZipListing {
    std::string Name;       // the archive's name as the reader was given it
    struct stat Archive {}; // the file as it was when the directory was read
    std::vector<TPkHeader> Entries;
    std::unordered_map<std::string, int> Index;
    int64_t DirectoryOffset = 0;
    std::string Comment;
    uint32_t NumSeg = 0;
};

class TZipRead : public TZip {
public:
    // Opens the archive for reading; EZipError "Error opening" with 0x102 when it cannot
    // be opened. bufSize 0 takes 0x80000.
    TZipRead(const std::string& zipName, const std::string& password = {}, int keyMode = 0,
             size_t bufSize = 0);
    ~TZipRead() override;

    // Reads the central directory (again: the list is replaced). The callback, when given,
    // is called with each entry's index and name. A wrong password for encrypted names
    // gives 0x10B after all entries were read (their names then stay as stored).
    void ReadDirectory(const TReadDirStatus& callback = {}, const TCancelQuery& cancel = {});
    void SetOnReadDirStatus(TReadDirStatus handler) { FOnReadDirStatus = std::move(handler); }

    // The directory read, handed over: the reader is left without one. nullptr where none
    // was read, or where names were read with a password (another reader may hold
    // another).
    std::unique_ptr<TZipListing> TakeListing();
    // Instead of ReadDirectory: the listing another reader took of this archive, when it
    // is still the same file, unchanged since (device, inode, size, modification and
    // change times). False, and nothing taken, otherwise.
    bool AdoptListing(std::unique_ptr<TZipListing>& listing);

    int Count() const { return static_cast<int>(FileList.size()); }
    bool IsEmpty() const { return FileList.empty(); }
    const std::vector<TPkHeader>& Directory() const { return FileList; }
    // nullptr for a bad index.
    const TPkHeader* Header(int index) const;
    // The index of the entry with the name ("/" separating; a folder with or without its
    // trailing "/"), -1 when there is none. Entries of the same name: the first.
    int IndexOf(const std::string& name) const;
    std::string Filename(int index) const;
    // Flag bit 0. An encrypted entry that is not Supported() (classic ZipCrypto, strong
    // encryption) needs no password question: extracting it reports the method as
    // unsupported, with a password or without.
    bool IsEncrypted(int index) const;
    int64_t DirectoryOffset() const { return FDirectoryOffset; }
    const std::string& Comment() const { return FComment; }

    // Extracts an entry into a file (written beside it and renamed into place when
    // complete), with the entry's time and attributes; a folder entry makes the folder.
    // The name is the caller's (see ZipEntryTargetPath). Raises EZipError: a bad index
    // 0x104; an entry we cannot unpack 0x122; an encrypted entry without a password 0x10B,
    // before any file exists; then the worker's word with severity 1 ("Error reading
    // from"; a wrong password 0x10B, a cancel 0x180), or a property that could not be set
    // ("Error setting timestamps of", 0x20F; "Error setting attributes of", 0x206: the
    // data arrived). Where the name is the path ZipEntryTargetPath gives for the entry,
    // the entry's folders are walked from the target folder without following links, so
    // the file lands below it whatever is swapped meanwhile; a link in the file's place
    // is replaced, never written through, and the archive itself (or a segment of it) is
    // never overwritten (errCreate). The file's owner is the archive's when run
    // as root; its mode the entry's Unix bits, else the archive's under the attributes.
    void ExtractToFile(int index, const std::string& destFilename, bool resetArchiveBit = false,
                       const TCancelQuery& cancel = {});
    void ExtractToFile(const TPkHeader& header, const std::string& destFilename,
                       bool resetArchiveBit = false, const TCancelQuery& cancel = {});
    // The same into the file name (one component) of the folder folderHandle, which the
    // caller opened without following links (ZipEntryTargetPath): nothing is looked up
    // by path, so a folder swapped for a link meanwhile changes nothing. destFilename
    // names the file in messages. The handle stays the caller's.
    void ExtractToFolder(const TPkHeader& header, int folderHandle, const std::string& name,
                         const std::string& destFilename, bool resetArchiveBit = false,
                         const TCancelQuery& cancel = {});
    // Extracts an entry into a stream, whose position is 0 afterwards. False when there is
    // no such entry; failures raise EZipError ("Error extracting from").
    bool ExtractToStream(int index, TStream& dest, const TCancelQuery& cancel = {});
    bool ExtractToStream(const std::string& name, TStream& dest, const TCancelQuery& cancel = {});
    // Unpacks an entry and compares it with a file; a difference or failure raises
    // EZipError ("Error comparing file from \"%s\" to \"%s\"").
    void CompareToFile(const TPkHeader& header, const std::string& refFilename,
                       const TCancelQuery& cancel = {});
    void CompareToFile(int index, const std::string& refFilename, const TCancelQuery& cancel = {});

    // Small plain entries written by helper threads beside the caller's: an entry of one
    // piece of an unsplit archive, not encrypted, of a method we unpack, both sizes at
    // most 64 KiB. PrepareBeside (on the owner's thread, before the helpers start) reads
    // what every extraction needs; then ExtractBeside may run on several threads at once,
    // as long as nothing else is done with the reader. It is ExtractToFolder without
    // cancel query, pause or progress (an entry this small takes less time than a cancel
    // would save), into the folder given, and raises the same EZipError.
    bool CanExtractBeside(const TPkHeader& header) const;
    void PrepareBeside();
    void ExtractBeside(const TPkHeader& header, TFileHandle folder, const std::string& name,
                       const std::string& destFilename, bool resetArchiveBit) const;

    // Whether the password is plainly wrong for an encrypted entry: its key is derived
    // and checked against the verifier at the head of the entry's record. The head is
    // read from the archive once and kept for the next question about the same entry, so
    // a wrong password costs its derivation alone: no reading, no worker, no buffers.
    // False for a password that passes the verifier, for an entry without AES and where
    // the head cannot be read: the extraction then tells what it finds.
    bool WrongPassword(const TPkHeader& header, std::string_view password);
    // The same for the encrypted names: checked against the record of the first name the
    // last ReadDirectory could not decrypt (keyMode where the entry names none). False
    // when no name failed.
    bool WrongNamePassword(std::string_view password, int keyMode) const;

    // Cancels the running worker; callable from any thread. Each call also takes a cancel
    // query, asked while it waits.
    void Cancel();
    // Holds the running extraction between two blocks, and every later one, until
    // released; callable from any thread (the caller's cancel query is the natural place,
    // being asked while the extraction runs). A cancel releases a held extraction.
    void SetPaused(bool value);
    bool Paused() const { return FPaused.load(std::memory_order_acquire); }

private:
    void CheckExtractable(const TPkHeader& header, const std::string& errString);
    // The folder an entry's file goes into, held open, and the file's name in it.
    void TargetFolder(const TPkHeader& header, const std::string& destFilename,
                      const std::string& errString, TFileHandle& folder, std::string& name);
    // Which files an extraction reads (the archive and its segments) and whose.
    void NoteSourceFiles();
    // The worker for a file entry: into name in folder, told the files it reads.
    std::unique_ptr<TZipReadThread>
    MakeWorker(const TPkHeader& header, std::unique_ptr<TStream> source, TFileHandle folder,
               const std::string& name, const std::string& destFilename, bool resetArchiveBit,
               bool small, TEncryption* encryption, TFileProgressEvent onProgress) const;
    // The EZipError for a worker's word (nothing for 0).
    void RaiseFor(TFileErrorCode code, const std::string& sysErrMsg,
                  const std::string& destFilename) const;
    // Runs the worker until it ends or the cancel query says stop; returns its word's
    // code and severity and its system text. here: on this thread (a small entry).
    TFileErrorCode RunWorker(TZipReadThread& worker, const TCancelQuery& cancel,
                             std::string& sysErrMsg, bool here = false);
    // The entry's data, over segments where it spans them; EZipError with errString.
    std::unique_ptr<TStream> EntrySource(const TPkHeader& header, const std::string& errString);
    bool DecryptName(const std::string& record, int keyMode, std::string& name);
    // Unpacks a file entry into name in folder.
    void Extract(const TPkHeader& header, TFileHandle folder, const std::string& name,
                 const std::string& destFilename, bool resetArchiveBit, const TCancelQuery& cancel);

    // The head (salt and verifier) of the record of the entry last asked about.
    struct TRecordHead {
        uint32_t Segment = 0;
        uint64_t Offset = 0;
        std::string Bytes;
    };
    std::optional<TRecordHead> FRecordHead;
    // The record of the first name ReadDirectory could not decrypt, and its key mode.
    std::string FFailedName;
    int FFailedNameMode = 0;

    std::unique_ptr<TExtFileStream> FStream;
    std::vector<TPkHeader> FileList;
    std::unordered_map<std::string, int> FIndex;
    int64_t FDirectoryOffset = 0;
    std::string FComment;
    TReadDirStatus FOnReadDirStatus;
    std::mutex FWorkerLock;
    TZipReadThread* ZipThread = nullptr;
    bool FWorkerHere = false; // ZipThread runs on the caller's thread: never paused
    TCancelFlag FCancel;
    std::atomic<bool> FPaused{false};
    bool FListed = false; // the directory was read without a password
    bool FSourcesKnown = false;
    std::vector<std::pair<uint64_t, uint64_t>> FSources;
    struct stat FArchiveStat {};
};

// The path an entry takes below targetDir (which must exist), the folders on its way
// created, and for a folder entry the folder itself. Raises EZipError 0x101 for a name that
// would leave the folder (absolute, with a drive, "..", "." or empty parts), for a folder
// on the way that is no folder and for a file's place taken by a symbolic link (links
// could lead outside); 0x101 too when a folder cannot be created.
// folder, when given, receives the folder as below.
std::string ZipEntryTargetPath(const std::string& targetDir, const std::string& entryName,
                               TFileHandle* folder = nullptr);
// The same below the folder topHandle (targetDir is its path, for the result and the
// messages); folder receives the folder the entry's file goes into, for a folder entry
// the folder itself, opened on the way without following a link.
std::string ZipEntryTargetPath(int topHandle, const std::string& targetDir,
                               const std::string& entryName, TFileHandle& folder);

} // namespace sl
