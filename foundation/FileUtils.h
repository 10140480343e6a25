#pragma once
// The file layer the suite builds on: a file stream that reports the system's error codes
// instead of hiding them, a stream that replaces its target only when complete, a copy
// that keeps time stamp and permissions, file information and time stamps with
// nanoseconds, links and names of open files, and a fault seam for tests.

#include "foundation/Exceptions.h"
#include "foundation/ExtSysUtils.h"
#include "foundation/Streams.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace sl {

// ---- errors --------------------------------------------------------------------------

// A file could not be opened, created or copied; ErrorCode() is the errno value.
class EExtFileStreamError : public EStreamError {
public:
    EExtFileStreamError(const std::string& message, int errorCode)
        : EStreamError(message, errorCode) {}
};

class ECopyError : public EExtFileStreamError {
public:
    using EExtFileStreamError::EExtFileStreamError;
};

// ---- fault seam ----------------------------------------------------------------------

// Test seam: called before each operation of the file layer with its step ("open",
// "create", "read", "write", "settime", "setattr", "sync", "rename") and the path it
// works on; a non-zero result is taken as that operation's errno and it is not done.
// "tmpfile" comes before an unnamed file is made: EOPNOTSUPP there stands for a file
// system without them, and the named private file is made instead.
using TFileFault = std::function<int(std::string_view step, const std::string& path)>;
void SetFileFault(TFileFault fault);
// The seam's answer for a step, for file operations outside this layer (extended
// attributes, access control, kernel copies) that tests must be able to fail too.
int CheckFileFault(std::string_view step, const std::string& path);

// ---- file streams --------------------------------------------------------------------

enum class TFileMode {
    fmOpenRead,      // an existing file, for reading
    fmOpenWrite,     // an existing file, for writing
    fmOpenReadWrite, // an existing file, for both
    fmCreate,        // created, or emptied when it exists, for reading and writing
    fmOpenReadFile,  // an existing regular file, for reading; the open never waits (for a
                     // pipe's writer, a device), and anything but a regular file is refused
                     // with EINVAL ("... is not a regular file")
};

// A file opened or created by name. The constructor throws EExtFileStreamError ("Cannot
// create file" or "Cannot open file", the full path and the system's text). The calls
// with an out parameter give 0 or the errno value and never throw; as a TStream it reads,
// writes and seeks with that interface's exceptions, so the engine's layers can stack on
// it. The handle is closed on destruction. There are no share modes: opening a file does
// not lock other programs out of it.
class TExtFileStream : public THandleStream {
public:
    // rights: the permission bits of a new file (before the umask).
    TExtFileStream(const std::string& fileName, TFileMode mode, unsigned rights = 0666);
    virtual ~TExtFileStream();
    TExtFileStream(const TExtFileStream&) = delete;
    TExtFileStream& operator=(const TExtFileStream&) = delete;

    const std::string& FileName() const { return FFileName; }
    // The file's status as opened, for fmOpenReadFile (zero otherwise).
    const struct stat& OpenedStatus() const { return FStatus; }
    // The name messages give; the file's own name unless set.
    const std::string& DisplayName() const { return FDisplay.empty() ? FFileName : FDisplay; }
    void SetDisplayName(std::string name) { FDisplay = std::move(name); }

    // Reads until count bytes or the end of the file: fewer bytes mean the end.
    int Read(void* buffer, size_t count, size_t& bytesRead);
    // Writes all count bytes; on an error bytesWritten tells how many made it.
    int Write(const void* buffer, size_t count, size_t& bytesWritten);
    int Seek(int64_t offset, TSeekOrigin origin, int64_t& position);
    int Size(int64_t& size);

    // The stream interface, through the same calls (and the file layer's fault seam).
    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    using THandleStream::Seek;
    using THandleStream::Size;

protected:
    // Takes over an open handle.
    TExtFileStream(std::string fileName, int handle);
    // Closes the handle now; 0 or the errno of close.
    int CloseHandle();

    void SetFileName(std::string name) { FFileName = std::move(name); }

private:
    std::string FFileName;
    std::string FDisplay;
    struct stat FStatus {};
};

// The final file a path names in final, following symbolic links (also dangling ones)
// that belong to us (the effective user) or to root. 0, or EACCES at a link of another
// account: one planted in a folder others may write to could lead to any file of ours.
// ELOOP for a chain of more than 40 links.
int ResolveLinkChain(const std::string& path, std::string& final);

// A descriptor with one owner: closed on destruction.
class TFileHandle {
public:
    TFileHandle() = default;
    explicit TFileHandle(int handle) : FHandle(handle) {}
    ~TFileHandle() { Reset(); }
    TFileHandle(TFileHandle&& other) noexcept : FHandle(other.Release()) {}
    TFileHandle& operator=(TFileHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            FHandle = other.Release();
        }
        return *this;
    }
    int Get() const { return FHandle; }
    bool Valid() const { return FHandle >= 0; }
    int Release() {
        const int handle = FHandle;
        FHandle = -1;
        return handle;
    }
    void Reset(int handle = -1);

private:
    int FHandle = -1;
};

// Opens (and with create makes) the folder path below the folder folderHandle, one
// component at a time, without following a symbolic link on the way: a folder that is
// swapped for a link while it is walked is refused (ELOOP or ENOTDIR), never entered, so
// that nothing below can land outside. path uses "/" and must hold no "." or ".."
// parts; an empty path opens the folder itself. 0 or the errno value.
int OpenFolderBeneath(int folderHandle, std::string_view path, bool create, TFileHandle& folder);

// ---- files written in place ------------------------------------------------------------

// How a file written in place is opened.
enum class TWriteKind {
    wkAppend,   // lines go to its end (logs, journals, protocol logs)
    wkTruncate, // emptied, then written anew (an output file rewritten where it stands)
    wkUpdate,   // read and written where it stands, never emptied (locks, records)
    wkLock,     // only to be locked: read and written where the user may write it, else
                // opened to read (a lock file another account made in a shared folder can
                // be locked all the same); never emptied
};

// What a symbolic link in the file's place does.
enum class TWriteLinks {
    wlOwnLinks, // followed when every link on the way is the user's own or root's (a
                // user's link to a log kept elsewhere); another account's link is refused
                // with EACCES
    wlNoLink,   // no link belongs here: a link in the file's place is refused (ELOOP)
};

struct TWriteOpen {
    TWriteKind Kind = TWriteKind::wkAppend;
    TWriteLinks Links = TWriteLinks::wlOwnLinks;
    // Made when missing; false: an existing file only (ENOENT otherwise).
    bool Create = true;
    // The permission bits of a new file, before the umask.
    unsigned Mode = 0666;
    // The file holds a secret or private data: a new file is made 0600, an existing one of
    // the user's own loses its group and other bits, and one of another account is refused
    // (EACCES).
    bool Private = false;
    // An existing file must be the user's own (effective user): one another account made
    // in a shared folder first is refused (EACCES).
    bool OwnFileOnly = false;
};

// Opens or makes a file that the suite writes or appends to where it stands: every log,
// journal, lock and output file that is not written whole through TAtomicFileStream opens
// here, so that one rule holds for all of them. The open never waits: anything but a
// regular file in the file's place (a FIFO, a device, a folder) is refused with EINVAL,
// and the descriptor is blocking once the file is checked. Links as how.Links says. The
// fault seam sees "create" (or "open" without how.Create) with the path. 0 or the errno
// value; created (when given) tells whether this call made the file.
int OpenWriteFile(const std::string& path, const TWriteOpen& how, TFileHandle& handle,
                  bool* created = nullptr);
// The same, throwing EExtFileStreamError ("Cannot create file", the path, the system's text).
TFileHandle OpenWriteFileOrThrow(const std::string& path, const TWriteOpen& how,
                                 bool* created = nullptr);
// Writes all of data to the descriptor, resuming after interrupted and short writes; the
// fault seam sees "write" with path. 0 or the errno value.
int WriteAll(int handle, std::string_view data, const std::string& path = {});

// What a new file does with a symbolic link in its target's place.
enum class TLinkRule {
    lrFollow,  // the file the link leads to is replaced and the link stays: settings
               // files alone (a user's own link to their settings is kept)
    lrReplace, // the link itself is replaced; the file it points to is never touched
               // (every other target)
};

// A new file that takes the place of its target only when committed, so that a reader
// sees the old content or the new one, never a mix, and a failure keeps the old file.
// The data go to an unnamed file in the target's folder (a named private one, ".name.
// XXXXXXXX.tmp", where the file system has no unnamed files), created readable by its
// owner alone; nothing of it is left behind by a crash or a kill. Commit links it in
// under the target's name (and renames it over an existing file). The folder is held
// open from the start, so that the file lands in the folder it was made in.
// A replaced file's permission bits (with lrFollow also its owner, where permitted) go
// to the new file; a new file gets the default permissions; ModeSet and ForgetReplaced
// change that. Destroying the stream without a successful
// Commit leaves nothing. Without replace an existing target (also a dangling link) is
// never replaced: the constructor fails with EEXIST, and so does a Commit when the
// target appeared meanwhile. FileName() is the name of the temporary file (for the file
// layer's seam); messages name the target.
class TAtomicFileStream : public TExtFileStream {
public:
    // Throws EExtFileStreamError ("Cannot create file", the target's name) on failure.
    explicit TAtomicFileStream(const std::string& target, bool replace = true,
                               TLinkRule links = TLinkRule::lrReplace);
    // The file name (one component) inside the folder folderHandle, which stays the
    // caller's and must stay open as long as the stream lives (a copy of many files into
    // one folder opens it once); displayName is the target's name in messages.
    TAtomicFileStream(int folderHandle, const std::string& name, const std::string& displayName,
                      bool replace, TLinkRule links = TLinkRule::lrReplace);
    // The same with the folder's handle handed over.
    TAtomicFileStream(TFileHandle folder, const std::string& name, const std::string& displayName,
                      bool replace, TLinkRule links = TLinkRule::lrReplace);
    ~TAtomicFileStream() override;

    const std::string& TargetName() const { return FTarget; }
    // Flushes the data to disk and puts the file in place under the target's name (the
    // handle is closed); 0 or the errno value of the failing step (the target then stays
    // as it was).
    int Commit();
    // With false Commit flushes only when the rename replaces an existing file: that is
    // where a crash between the rename and the write-back could cost the old data. A new
    // file risks nothing that still exists elsewhere, and skipping its flush (and the
    // folder's) keeps bulk copies at the speed of the page cache. Default true.
    void SetFlushNewFiles(bool value) { FFlushNew = value; }
    // The caller has given the file its permission bits: Commit leaves them.
    void ModeSet() { FModeSet = true; }
    // A replaced file hands on nothing: without ModeSet the new file gets the default
    // permission bits.
    void ForgetReplaced() { FKeepOld = false; }
    // True where the data are in an unnamed file.
    bool Unnamed() const { return FTempBase.empty(); }
    // What stood under the target's name when the stream was made (a link itself, not
    // what it leads to); false when nothing did.
    bool TargetExisted(uint64_t& device, uint64_t& inode) const {
        device = FOldDevice;
        inode = FOldInode;
        return FExisted;
    }
    // A second descriptor, read-only, on the data written (for reading them back); 0 or
    // the errno value.
    int OpenForReading(TFileHandle& handle) const;

private:
    void Create(const std::string& folderPath, int folderHandle, const std::string& name,
                TLinkRule links);
    int LinkIntoPlace();
    int ApplyMode();

    std::string FTarget;
    TFileHandle FFolder;    // the folder, where the stream opened it or was given it
    int FFolderHandle = -1; // the folder the file is made in: FFolder's or a lent one
    std::string FBase;      // the target's name in FFolder
    std::string FTempBase;  // the named temporary file's name in FFolder; empty: unnamed
    bool FReplace;
    bool FFlushNew = true;
    bool FModeSet = false;
    bool FCommitted = false;
    bool FSynced = false; // the data were flushed for the rename
    // What a replaced file hands on (lrFollow).
    bool FExisted = false;
    uint64_t FOldDevice = 0, FOldInode = 0;
    bool FKeepOld = false;
    bool FKeepOwner = false;
    uint32_t FOldMode = 0;
    uint32_t FOldUid = 0, FOldGid = 0;
};

// The permission bits a new file gets: 0666 less the process's umask.
uint32_t DefaultFileMode();

// ---- time stamps ---------------------------------------------------------------------

// A file time in UTC with nanoseconds: seconds since 1601-01-01 00:00 (the epoch of the
// file times in archives made on Windows) and the nanoseconds of that second. Zero means
// "no time", as it does for those file times.
struct TFileTime {
    int64_t Seconds = 0;
    int32_t Nanoseconds = 0;
    bool IsZero() const { return Seconds == 0 && Nanoseconds == 0; }
    auto operator<=>(const TFileTime&) const = default;
};

void ResetFileTime(TFileTime& fileTime);
TFileTime TimespecToFileTime(const timespec& time);
timespec FileTimeToTimespec(const TFileTime& fileTime);
TFileTime CurrentFileTime();

// The date-time with the same calendar values (no time-zone conversion), to the
// millisecond. A time before 1601 or from the year 10000 on does not convert: the result
// is false and the date-time is the current time (UTC, like the file time).
bool TryFileTimeToDateTime(const TFileTime& fileTime, TDateTime& dateTime);
// The file time with the same calendar values; zero when the date-time lies outside the
// years 1601 to 9999.
TFileTime DateTimeToFileTime(TDateTime dateTime);

// ---- file information ----------------------------------------------------------------

struct TFileAttributeData {
    uint32_t Mode = 0;      // file type and permission bits (st_mode)
    TFileTime CreationTime; // zero where the file system keeps none
    TFileTime LastAccessTime;
    TFileTime LastWriteTime;
    int64_t Size = 0;
};

// 0 or the errno value. With followLinks a symbolic link gives its target's data, or its
// own when the target is missing.
int GetFileInfo(const std::string& path, TFileAttributeData& data, bool followLinks);
// The last-write time, links followed; zero when it cannot be read.
TFileTime GetFileTimeStamp(const std::string& path);
// Sets the last-write time (links followed); with clamp, a time that does not convert to
// a date-time or lies more than one day after the present moment (UTC with UTC) becomes
// the present moment. 0 or the errno value.
int SetFileTimeStamp(const std::string& path, const TFileTime& fileTime, bool clamp);

// The absolute path of an open file; false when it has none (deleted, or no file).
bool GetFinalFileName(int handle, std::string& path);
// The final target of a symbolic link, as an absolute path; false when the path is no
// link or its target does not exist.
bool GetLinkTarget(const std::string& path, std::string& target);
// True when the folder holds no entry besides "." and "..", or cannot be listed.
bool IsEmptyDir(const std::string& folder);
// True for an existing regular file (links followed); false for a folder, anything
// else, a missing file and the empty name.
bool FileExists(const std::string& path);

// ---- copying -------------------------------------------------------------------------

// Copies source to destination through a temporary file beside it, so a failure keeps
// an existing destination as it was. The destination gets the source's last-write time
// (clamped as SetFileTimeStamp does) and the permission bits given, or the source's when
// permissions is negative. Copying a file onto the same name does nothing; onto the same
// file under another name (another spelling, a link) fails and keeps the file. Throws
// ECopyError with the step's message, the name and the system's text.
void CopyFileTS(const std::string& source, const std::string& destination, int permissions = -1,
                size_t bufferSize = 0x40000);

} // namespace sl
