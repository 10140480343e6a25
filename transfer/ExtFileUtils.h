#pragma once
// What the transfer engine knows about a source before it copies it (name, size,
// attributes, time stamps, or a stream handed over by a device layer), and the path
// routines the engine calls. Attributes keep the classic bit values that packed files and
// settings carry; on this system read-only is the owner's missing write bit and hidden is
// a name that begins with a dot.

#include "foundation/ExtSysUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/Streams.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace sl {

// ---- attributes ----------------------------------------------------------------------

enum : uint32_t {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faDirectory = 0x10,
    faArchive = 0x20,
    faNormal = 0x80,
    faTemporary = 0x100,
    faSymLink = 0x400, // a reparse point: a symbolic link here
    faOffline = 0x1000,
    faNotIndexed = 0x2000,
};

// The bits that can be set on a file (read-only, hidden, system, archive, normal,
// temporary, offline, not content-indexed).
inline constexpr uint32_t faSettable = 0x31A7;

// ---- source records ------------------------------------------------------------------

// Time stamps of a source in UTC with nanoseconds; Valid says whether they were read.
struct TFileTimestamps {
    bool Valid = false;
    TFileTime CreationTime;
    TFileTime LastAccessTime;
    TFileTime LastWriteTime;

    void Reset() { *this = TFileTimestamps{}; }
    // From local date-times: the creation time from cTime, access and write time from
    // mTime, each converted to UTC.
    void SetTimeStamps(TDateTime cTime, TDateTime mTime);
};

// A source that is a stream rather than a file (an object of a portable device), and
// the transfer size its device prefers. The stream is shared with the device layer.
struct TFileStreamData {
    std::shared_ptr<TStream> FileStream;
    int BufferSize = 0;

    void Reset() { *this = TFileStreamData{}; }
};

// A stream source whose data are a regular file here (a folder device's file): a plain
// copy may have the kernel move them into the target from the file's present offset
// instead of reading them through the stream.
class TFileBackedSource {
public:
    virtual ~TFileBackedSource() = default;
    // The file, read from its present offset; -1 when the data are not to be moved so.
    virtual int DataHandle() const = 0;
    // The kernel moved the data up to position (counted from the stream's start); raises
    // as the stream's Read does when that leaves the data other than announced.
    virtual void MovedTo(int64_t position) = 0;
};

// The description of a transfer source.
struct TFileData {
    std::string FileName; // the name without its folder
    std::string FullPath; // left empty by ReadFileData
    TFileStreamData StreamData;
    int64_t FileSize = 0;
    uint32_t FileAttr = faArchive;
    // The file type and permission bits (st_mode); 0 when the source is no file here
    // (a device object, an entry of a packed file).
    uint32_t FileMode = 0;
    TFileTimestamps TimeStamps;

    void Reset() { *this = TFileData{}; }
};

// The attributes of a file of the given mode and name.
uint32_t ModeToAttributes(uint32_t mode, std::string_view name);

// Fills data from the file or folder at path (a symbolic link gives its target's data and
// faSymLink); false when it cannot be found, with the errno value in *error when given.
bool ReadFileData(const std::string& path, TFileData& data, int* error = nullptr);

// ---- paths ---------------------------------------------------------------------------

// The extended-length form of a Windows path, as text: "\\server\share\f" becomes
// "\\?\UNC\server\share\f", a drive path of 248 characters or more gets "\\?\" in
// front, anything else (native paths among them) stays as it is. Native paths have no
// length limit of that kind, so the routines named "XL" take paths as they are.
std::string ExtendedPathName(std::string_view path);

// True when the folder exists or was made, with all its parents.
bool ForceDirectoriesXL(const std::string& path);
// Removes an empty folder: 0 or the errno value. With clearReadOnly the folder first
// gets the owner's write bit back and is removed only when that worked.
int RemoveDirXL(const std::string& path);
int DeleteDirXL(const std::string& path, bool clearReadOnly);
bool DirectoryExistsXL(const std::string& path, bool followLink = true);
bool FileExistsXL(const std::string& path, bool followLink = true);
// The attributes (see ModeToAttributes), -1 when the path cannot be read.
int64_t FileGetAttrXL(const std::string& path, bool followLink = true);
// Sets the attributes masked with faSettable as far as the mode carries them (read-only);
// 0 or the errno value. A link itself has no mode of its own to set.
int FileSetAttrXL(const std::string& path, uint32_t attr, bool followLink = true);
// The present attributes with bits cleared (clear) or added: 0 when nothing changes,
// ENOENT for a missing file, else the result of setting them.
int ChangeFileAttr(const std::string& path, uint32_t bits, bool clear, bool followLink = true);
// True for a symbolic link (a reparse point); false when the path does not exist.
bool IsReparsePoint(const std::string& path);
// The size of a file, 0 on error.
int64_t FileSize64(const std::string& path);

// ---- times ---------------------------------------------------------------------------

// Date-times here are local unless named UTC; 0 stands for "none" where a routine fails.
TDateTime FileTimeToLocalDateTime(const TFileTime& utc);
// Zero when the date-time is outside the years 1601 to 9999.
TFileTime DateTimeToUtcFileTime(TDateTime local);
// Whole seconds since 1970-01-01 (rounded), without a zone conversion, and back.
int64_t DateTimeToUnixTime(TDateTime dateTime);
TDateTime UnixTimeToDateTime(int64_t unixTime);
int64_t FileTimeToUnixTime(const TFileTime& utc);
// A DOS date-time (date in the high word) is local time: UTC seconds since 1970, 0 when
// it does not convert.
int64_t DosTimeToUnixTime(uint32_t dosTime);
// The date-time of a DOS date-time; an invalid one gives 1980-01-01.
TDateTime DosDateToDateTime(uint32_t dosTime);

// The last-write time as a local date-time, 0 on error.
TDateTime GetFileDate(const std::string& path, bool followLink = true);
// The local last-write time of a folder; false when the path is no folder.
bool GetDirDate(const std::string& path, TDateTime& dateTime);
// Sets only the last-write time: from a UTC date-time, a local file time or a DOS
// date-time. 0 or the errno value.
int SetFileWriteTime(const std::string& path, TDateTime utc);
int SetFileLocalTime(const std::string& path, const TFileTime& local, bool followLink = true);
int SetFileDosTime(const std::string& path, uint32_t dosTime, bool followLink = true);

// The names the callers use for long paths.
inline int ChangeFileAttrXL(const std::string& path, uint32_t bits, bool clear,
                            bool followLink = true) {
    return ChangeFileAttr(path, bits, clear, followLink);
}
inline TDateTime GetFileTimeStampXL(const std::string& path, bool followLink = true) {
    return GetFileDate(path, followLink);
}
inline int SetFileDosTimeXL(const std::string& path, uint32_t dosTime, bool followLink = true) {
    return SetFileDosTime(path, dosTime, followLink);
}
// The local last-write time of a folder, 0 when the path is no folder.
inline TDateTime GetDirTimeStampXL(const std::string& path) {
    TDateTime dateTime = 0;
    return GetDirDate(path, dateTime) ? dateTime : 0;
}
inline bool IsReparsePointXL(const std::string& path) {
    return IsReparsePoint(path);
}

// ---- folder listings -----------------------------------------------------------------

// One entry of a folder listing, as FindFirstXL and FindNextXL give them.
struct TSearchRec {
    std::string Name;
    int64_t Size = 0;
    uint32_t Attr = 0;
    TDateTime Time = 0;      // the last-write time, local
    TFileTime LastWriteTime; // the same in UTC with nanoseconds
    uint32_t Mode = 0;       // type and permission bits

    // The listing in progress; FindCloseXL (or the record's end) closes it.
    std::shared_ptr<struct TSearchState> State;
};

// Lists the entries of a folder whose names match the mask of the last part of path
// ("/data/*.txt"; case is ignored, as the name filter does). Folders, hidden files and
// links are listed only when attr asks for them (faDirectory, faHidden, faSymLink); "."
// and ".." are never listed. 0 with the first entry, ENOENT when there is none, or the
// errno value of opening the folder (EINVAL for a mask that cannot be read).
int FindFirstXL(const std::string& path, uint32_t attr, TSearchRec& rec);
// The next entry: 0, or ENOENT at the end.
int FindNextXL(TSearchRec& rec);
void FindCloseXL(TSearchRec& rec);

// Sets the last-write time of path to the record's and then adds the record's
// attributes: 0, the errno value of the time step, or the negated result of the
// attribute step.
int SetFileTimeAttr(const std::string& path, const TSearchRec& rec);
inline int SetFileTimeAttrXL(const std::string& path, const TSearchRec& rec) {
    return SetFileTimeAttr(path, rec);
}
// The same on a folder or file held open (name only for the fault seam): nothing is
// looked up by path, so a link swapped into its place meanwhile is never followed.
int SetFileTimeAttr(int handle, const std::string& name, const TSearchRec& rec);
// The last-write time from a DOS date-time, then the attributes set (not added), on a
// folder or file held open: 0, the errno value of the time step, or the negated errno
// value of the attribute step.
int SetFileDosTimeAttr(int handle, const std::string& name, uint32_t dosTime, uint32_t attr);

// ---- folders -------------------------------------------------------------------------

// Deletes the folder's content, its subfolders (a link to a folder is removed, not
// followed) and, when deleteSelf, the folder itself; true when nothing failed.
bool DeleteDirectory(const std::string& folder, bool deleteSelf);
// At least one file with the extension (with or without its dot) is in the folder.
bool FileTypeExists(const std::string& folder, std::string_view extension);
// Copies one file through a temporary file beside the target in blocks of blockSize;
// equal names do nothing. 0, the errno value of the failing step, or ENOSPC for a short
// write.
int CopyStreamFile(const std::string& source, const std::string& target,
                   size_t blockSize = 0x40000);

// ---- small helpers -------------------------------------------------------------------

// n = 1: oneText; n = 0 and a zeroText: zeroText; grouping and n above 9999: the pattern
// with "%u" read as "%.0n" (thousands grouped); else the pattern formatted with n.
std::string FormatCount(std::string_view zeroText, std::string_view oneText,
                        std::string_view pattern, bool grouping, int64_t n);
// The same with s as the next argument of oneText and of the pattern.
std::string FormatCountStr(std::string_view zeroText, std::string_view oneText,
                           std::string_view pattern, bool grouping, int64_t n, std::string_view s);
// An absolute path unchanged; else base and path joined with "." and ".." resolved.
std::string MakeCanonicalPath(std::string_view base, std::string_view path);
// The longest leading folder both paths share, compared by whole parts and with a
// trailing "/"; empty when they share none. Names compare exactly, as files do here.
std::string GetCommonPath(std::string_view path1, std::string_view path2);
// The path without its drive ("X:") or share ("\\server\share") part; a path without
// one (every native path) stays as it is.
std::string StripDrive(std::string_view path);
// A size text ("10", "2M", "1.5 KiB", "3 kB") in bytes: a final "i" makes K, M, G, T
// powers of 1024, else of 1000. decimalSeparator '\0' takes the locale's. False for a
// text that is no size.
bool TryStrToSize(std::string_view text, int64_t& bytes, char decimalSeparator = '\0');
// The key mode for a password: 0 none, 1 (AES-128) up to 15 characters, else 3 (AES-256).
int PasswordKeyMode(std::string_view password);

} // namespace sl
