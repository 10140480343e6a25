/*
 * Turns paths, open handles and time values into the attribute bits, sizes and stamps a copy works
 * with, and writes them back through the mode and time calls of the system. Most path routines
 * return 0 or an errno value. ReadFileData is the common reader: attribute queries and folder
 * listings both go through it, so they agree on how links, folders and hidden names look. Local
 * times pass through LocalDateTimeToUtc or mktime on the way in and FileTimeToLocalDateTime on the
 * way out. A listing keeps its state in the search record, so FindFirstXL has to succeed before
 * FindNextXL gives entries. The remaining routines format counts, parse sizes and take path texts
 * apart without touching the disk.
 */
#include "transfer/ExtFileUtils.h"

#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "platform/CivilDate.h"
#include "transfer/FileMask.h"
#include "transfer/FilePropUtils.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sl {

namespace {

constexpr int64_t kUnixEpoch = 11644473600; // 1970-01-01 in seconds since 1601

std::string_view NamePart(std::string_view path) {
    // Trailing slashes go first, so "/data/sub//" gives "sub" and not an empty name. The size test
    // keeps a lone "/" from being emptied here; its name part then comes out empty.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A local date-time as a UTC file time; zero when it does not convert.
TFileTime LocalDateTimeToUtc(TDateTime local) {
    // This step reads the local calendar values as if they were UTC. gmtime_r then takes the same
    // values apart again, and mktime reads them as local time, which is where the zone offset
    // comes in.
    TFileTime t = DateTimeToFileTime(local);
    if (t.IsZero())
        return t;
    const time_t calendar = static_cast<time_t>(t.Seconds - kUnixEpoch);
    tm parts{};
    if (gmtime_r(&calendar, &parts) == nullptr)
        return {};
    // A negative value lets mktime find out whether daylight saving applied on that date; the 0
    // that gmtime_r leaves would mean standard time and shift summer dates by an hour.
    parts.tm_isdst = -1;
    // -1 is also the valid result for the last second of 1969 in UTC, so only a fresh errno tells
    // a failure from that date.
    errno = 0;
    const time_t utc = mktime(&parts);
    if (utc == static_cast<time_t>(-1) && errno != 0)
        return {};
    // Only the seconds are replaced; the nanoseconds from DateTimeToFileTime stay in t.
    t.Seconds = static_cast<int64_t>(utc) + kUnixEpoch;
    return t;
}

} // namespace

// Valid becomes true whatever the conversions give. A date that does not convert leaves a zero
// time in its field, so that has to be tested with IsZero.
void TFileTimestamps::SetTimeStamps(TDateTime cTime, TDateTime mTime) {
    Valid = true;
    CreationTime = LocalDateTimeToUtc(cTime);
    LastWriteTime = LocalDateTimeToUtc(mTime);
    LastAccessTime = LastWriteTime;
}

// Builds the bits from the mode and the name alone, without a disk access. A regular file
// ".profile" with mode 0444 gives faArchive, faReadOnly and faHidden, 0x23. A folder gets
// faDirectory in place of faArchive.
uint32_t ModeToAttributes(uint32_t mode, std::string_view name) {
    uint32_t attr = S_ISDIR(mode) ? faDirectory : faArchive;
    if ((mode & S_IWUSR) == 0)
        attr |= faReadOnly;
    name = NamePart(name);
    if (name.starts_with('.') && name != "." && name != "..")
        attr |= faHidden;
    return attr;
}

// Reads the entry itself first and, for a link, its target second. The error value comes from the
// first read only, so a link whose target is missing still counts as found. On failure data holds
// just the name, since everything else was reset.
bool ReadFileData(const std::string& path, TFileData& data, int* error) {
    data.Reset();
    data.FileName = std::string(NamePart(path));
    TFileAttributeData own;
    int err = path.empty() ? ENOENT : GetFileInfo(path, own, false);
    if (error)
        *error = err;
    if (err != 0)
        return false;
    TFileAttributeData info = own;
    if (S_ISLNK(own.Mode))
        GetFileInfo(path, info, true);
    data.FileMode = info.Mode;
    // The size the system reports for a folder is that of its own entry table, not of its content,
    // so it is not passed on.
    data.FileSize = S_ISDIR(info.Mode) ? 0 : info.Size;
    data.FileAttr = ModeToAttributes(info.Mode, data.FileName);
    // Added last because the attributes were built from the target's mode, which no longer shows
    // that path is a link. A link to a folder thus carries both faDirectory and faSymLink.
    if (S_ISLNK(own.Mode))
        data.FileAttr |= faSymLink;
    data.TimeStamps.Valid = true;
    data.TimeStamps.CreationTime = info.CreationTime;
    data.TimeStamps.LastAccessTime = info.LastAccessTime;
    data.TimeStamps.LastWriteTime = info.LastWriteTime;
    return true;
}

// ---- paths ---------------------------------------------------------------------------

std::string ExtendedPathName(std::string_view path) {
    if (path.starts_with("\\\\")) {
        // A path that already has the prefix also begins with two backslashes, so it must be
        // caught before the share form, which would prefix it a second time.
        if (path.starts_with("\\\\?\\"))
            return std::string(path);
        return "\\\\?\\UNC\\" + std::string(path.substr(2));
    }
    const bool drive =
        path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
    if (drive && Utf8Length(path) >= 248)
        return "\\\\?\\" + std::string(path);
    return std::string(path);
}

// Climbs through the parents until one exists, then makes the missing folders on the way back
// down. An existing path ends the climb at once, and a file in that place makes the whole call
// fail.
bool ForceDirectoriesXL(const std::string& path) {
    if (path.empty())
        return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const std::string parent = GetParentDir(path);
    // The comparison with path stops the recursion where a path is its own parent. An empty parent
    // means a relative name, which is made in the current folder.
    if (parent != path && !parent.empty() && !ForceDirectoriesXL(parent))
        return false;
    // Another process may make the folder between stat and mkdir. EEXIST then counts as success,
    // but only after checking that it is a folder and not a file of that name.
    return mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && DirectoryExistsXL(path));
}

int RemoveDirXL(const std::string& path) {
    return rmdir(path.c_str()) == 0 ? 0 : errno;
}

int DeleteDirXL(const std::string& path, bool clearReadOnly) {
    if (clearReadOnly)
        if (const int err = ChangeFileAttr(path, faReadOnly, true))
            return err;
    return RemoveDirXL(path);
}

bool DirectoryExistsXL(const std::string& path, bool followLink) {
    struct stat st {};
    const int done = followLink ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
    return done == 0 && S_ISDIR(st.st_mode);
}

// Everything that is not a folder counts, devices and pipes included. With followLink false a link
// counts as a file even when it points to a folder or to nothing.
bool FileExistsXL(const std::string& path, bool followLink) {
    struct stat st {};
    const int done = followLink ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
    return done == 0 && !S_ISDIR(st.st_mode);
}

// The result is wider than the 32 attribute bits, so -1 cannot be mistaken for a set of
// attributes.
int64_t FileGetAttrXL(const std::string& path, bool followLink) {
    TFileData data;
    if (!ReadFileData(path, data))
        return -1;
    if (!followLink && (data.FileAttr & faSymLink)) {
        // The link itself: no mode of its own worth reporting beyond the link bit.
        return faSymLink | faArchive | (data.FileAttr & faHidden);
    }
    return data.FileAttr;
}

int FileSetAttrXL(const std::string& path, uint32_t attr, bool followLink) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return errno;
    // Success without a change, so a caller that walks over links need not treat them specially.
    if (S_ISLNK(st.st_mode) && !followLink)
        return 0;
    // Reads the mode again through the link, because the new mode is derived from the target's
    // present one. The mask then drops faDirectory and faSymLink, which describe the entry and
    // cannot be set.
    if (stat(path.c_str(), &st) != 0)
        return errno;
    return SetFileMode(path, AttributesToMode(attr & faSettable, st.st_mode));
}

int ChangeFileAttr(const std::string& path, uint32_t bits, bool clear, bool followLink) {
    const int64_t present = FileGetAttrXL(path, followLink);
    // FileGetAttrXL does not say why it failed, so every unreadable path is reported as ENOENT.
    if (present < 0)
        return ENOENT;
    // Present 0x21 with bits 0x01 gives 0x20 when clearing; adding the same bit leaves 0x21, and
    // the next test then returns without touching the file.
    const uint32_t wanted = clear ? uint32_t(present) & ~bits : uint32_t(present) | bits;
    if (wanted == uint32_t(present))
        return 0;
    return FileSetAttrXL(path, wanted, followLink);
}

bool IsReparsePoint(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Follows links. A result of 0 can mean an empty file as well as a path that cannot be read.
int64_t FileSize64(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// ---- times ---------------------------------------------------------------------------

namespace {

struct TDosParts {
    int Year;
    unsigned Month, Day, Hour, Minute, Second;
    // The bit fields can hold values no calendar has: month 0 or 13 to 15, day 0, hour 24 to 31,
    // minute 60 to 63, second 60 or 62. A DOS value of 0 fails as well, with month and day 0. Test
    // this before converting.
    bool Valid() const {
        return ValidCivilDate(Year, int(Month), int(Day)) && Hour < 24 && Minute < 60 && Second < 60;
    }
};

// Years cover 1980 to 2107 and seconds come in steps of two. For example 0x586F73CA splits into
// 2024-03-15 14:30:20: year field 44, month 3, day 15, hour 14, minute 30, second field 10.
TDosParts SplitDosTime(uint32_t dos) {
    return {1980 + int(dos >> 25), (dos >> 21) & 15, (dos >> 16) & 31,
            (dos >> 11) & 31,      (dos >> 5) & 63,  (dos & 31) * 2};
}

// The calendar values of a DOS date-time as a file time (no zone conversion).
TFileTime DosCalendar(const TDosParts& p) {
    const int64_t days = DaysFromCivil(p.Year, int(p.Month), int(p.Day));
    return {kUnixEpoch + days * 86400 + p.Hour * 3600 + p.Minute * 60 + p.Second, 0};
}

constexpr TDateTime kUnixDateTime = 25569; // 1970-01-01 as a date-time

} // namespace

TDateTime FileTimeToLocalDateTime(const TFileTime& utc) {
    const time_t seconds = static_cast<time_t>(utc.Seconds - kUnixEpoch);
    tm parts{};
    if (localtime_r(&seconds, &parts) == nullptr)
        return 0;
    TFileTime local = utc;
    // tm_gmtoff is the offset in force at that moment, daylight saving included. 12:00 UTC in a
    // zone two hours ahead adds 7200 seconds and gives 14:00; the nanoseconds are carried along in
    // the copy.
    local.Seconds += parts.tm_gmtoff;
    TDateTime dateTime = 0;
    return TryFileTimeToDateTime(local, dateTime) ? dateTime : 0;
}

TFileTime DateTimeToUtcFileTime(TDateTime local) {
    return LocalDateTimeToUtc(local);
}

int64_t DateTimeToUnixTime(TDateTime dateTime) {
    // Date-times count days, so 25569.5 gives 43200. Rounding matters because most times of day
    // have no exact binary fraction, and cutting off could lose a second.
    return std::llround((dateTime - kUnixDateTime) * 86400.0);
}

TDateTime UnixTimeToDateTime(int64_t unixTime) {
    return static_cast<double>(unixTime) / 86400.0 + kUnixDateTime;
}

int64_t FileTimeToUnixTime(const TFileTime& utc) {
    return utc.Seconds - kUnixEpoch;
}

int64_t DosTimeToUnixTime(uint32_t dosTime) {
    const TDosParts p = SplitDosTime(dosTime);
    if (!p.Valid())
        return 0;
    tm parts{};
    parts.tm_year = p.Year - 1900;
    parts.tm_mon = int(p.Month) - 1;
    parts.tm_mday = int(p.Day);
    parts.tm_hour = int(p.Hour);
    parts.tm_min = int(p.Minute);
    parts.tm_sec = int(p.Second);
    parts.tm_isdst = -1;
    const time_t t = mktime(&parts);
    // No errno test is needed here: valid DOS dates start in 1980, so neither -1 nor 0 can be the
    // result of one.
    return t == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

TDateTime DosDateToDateTime(uint32_t dosTime) {
    const TDosParts p = SplitDosTime(dosTime);
    // Stays in place as the result when the value is invalid. A valid one is converted without a
    // zone step, as both forms are local time.
    TDateTime dateTime = 29221; // 1980-01-01
    if (p.Valid())
        TryFileTimeToDateTime(DosCalendar(p), dateTime);
    return dateTime;
}

TDateTime GetFileDate(const std::string& path, bool followLink) {
    TFileAttributeData data;
    if (GetFileInfo(path, data, followLink) != 0)
        return 0;
    return FileTimeToLocalDateTime(data.LastWriteTime);
}

bool GetDirDate(const std::string& path, TDateTime& dateTime) {
    TFileAttributeData data;
    // Looks through a link, so a link to a folder is accepted. dateTime is left untouched when the
    // result is false.
    if (GetFileInfo(path, data, true) != 0 || !S_ISDIR(data.Mode))
        return false;
    dateTime = FileTimeToLocalDateTime(data.LastWriteTime);
    return true;
}

namespace {

int SetWriteTimeOnly(const std::string& path, const TFileTime& utc, bool followLink) {
    // Zero is what a failed conversion gives, so it is refused here for all callers and not
    // written as a date.
    if (utc.IsZero())
        return EINVAL;
    TFileTimestamps stamps;
    stamps.Valid = true;
    stamps.LastWriteTime = utc;
    return SetAllFileTimes(path, stamps, false, followLink, false);
}

} // namespace

int SetFileWriteTime(const std::string& path, TDateTime utc) {
    // The one setter here that takes UTC, so it skips LocalDateTimeToUtc; sending it through there
    // would shift the time by the zone offset.
    return SetWriteTimeOnly(path, DateTimeToFileTime(utc), true);
}

int SetFileLocalTime(const std::string& path, const TFileTime& local, bool followLink) {
    TDateTime dateTime = 0;
    if (!TryFileTimeToDateTime(local, dateTime))
        return EINVAL;
    TFileTime utc = LocalDateTimeToUtc(dateTime);
    // A date-time is a fraction of a day and too coarse for nanoseconds, so they are taken from
    // the input again.
    utc.Nanoseconds = local.Nanoseconds;
    return SetWriteTimeOnly(path, utc, followLink);
}

int SetFileDosTime(const std::string& path, uint32_t dosTime, bool followLink) {
    // Must come first: DosTimeToUnixTime answers 0 for an invalid value, which would otherwise be
    // written as 1970-01-01.
    if (!SplitDosTime(dosTime).Valid())
        return EINVAL;
    return SetWriteTimeOnly(path, {DosTimeToUnixTime(dosTime) + kUnixEpoch, 0}, followLink);
}

// ---- folder listings -----------------------------------------------------------------

struct TSearchState {
    std::string Folder;
    std::unique_ptr<TFileMask> Mask;
    uint32_t Wanted = 0;
    // Closes the folder when the state goes. Copies of a search record share this state, so they
    // also share the read position, and the folder stays open until the last copy lets go.
    std::unique_ptr<DIR, int (*)(DIR*)> Dir{nullptr, closedir};
};

int FindFirstXL(const std::string& path, uint32_t attr, TSearchRec& rec) {
    // Lets a record be reused without closing it first. The new state is stored only once the
    // folder is open, so after a failure FindNextXL finds none and gives ENOENT.
    FindCloseXL(rec);
    auto state = std::make_shared<TSearchState>();
    const size_t slash = path.find_last_of('/');
    state->Folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    try {
        state->Mask =
            std::make_unique<TFileMask>(slash == std::string::npos ? path : path.substr(slash + 1));
    } catch (const Exception&) {
        return EINVAL;
    }
    state->Wanted = attr;
    state->Dir.reset(opendir(state->Folder.c_str()));
    if (!state->Dir)
        return errno;
    rec.State = std::move(state);
    return FindNextXL(rec);
}

int FindNextXL(TSearchRec& rec) {
    TSearchState* state = rec.State.get();
    if (!state || !state->Dir)
        return ENOENT;
    // Goes on reading until an entry passes all filters. The name tests come first, since they are
    // cheap and spare the disk access of ReadFileData for names that do not match.
    while (const dirent* entry = readdir(state->Dir.get())) {
        const std::string name = entry->d_name;
        if (!IsRealDir(name) || !state->Mask->Matches(name))
            continue;
        TFileData data;
        if (!ReadFileData(AddPath(state->Folder, name), data))
            continue; // gone meanwhile
        const uint32_t special = data.FileAttr & (faDirectory | faHidden | faSymLink);
        // Skips an entry that has a special bit the caller did not ask for. A hidden folder (0x12)
        // with only faDirectory (0x10) wanted leaves 0x02 and is skipped. Plain files have none of
        // these bits and are always listed, and a link to a folder needs both faDirectory and
        // faSymLink.
        if ((special & ~state->Wanted) != 0)
            continue;
        rec.Name = name;
        rec.Size = data.FileSize;
        rec.Attr = data.FileAttr;
        rec.Mode = data.FileMode;
        rec.LastWriteTime = data.TimeStamps.LastWriteTime;
        rec.Time = FileTimeToLocalDateTime(rec.LastWriteTime);
        return 0;
    }
    return ENOENT;
}

void FindCloseXL(TSearchRec& rec) {
    rec.State.reset();
}

int SetFileTimeAttr(const std::string& path, const TSearchRec& rec) {
    // The exact time where the listing gave one; a local time is ambiguous once a year.
    const TFileTime utc =
        rec.LastWriteTime.IsZero() ? LocalDateTimeToUtc(rec.Time) : rec.LastWriteTime;
    if (const int err = SetWriteTimeOnly(path, utc, true))
        return err;
    // The sign tells the steps apart: a positive result comes from the time, a negative one from
    // the attributes. Bits are only added, so a target that is already read-only stays so.
    return -ChangeFileAttr(path, rec.Attr, false);
}

namespace {

// The attributes of a file held open set (add: added to its present ones).
int SetHandleAttr(int handle, const std::string& name, uint32_t attr, bool add) {
    struct stat st {};
    if (fstat(handle, &st) != 0)
        return errno;
    // The name serves only to find the hidden bit; the mode comes from the open handle.
    const uint32_t present = ModeToAttributes(st.st_mode, name);
    const uint32_t wanted = add ? present | attr : attr;
    if (add && wanted == present)
        return 0;
    return SetFileMode(handle, name, AttributesToMode(wanted & faSettable, st.st_mode));
}

int SetHandleWriteTime(int handle, const std::string& name, const TFileTime& utc) {
    // Refuses a failed conversion, as SetWriteTimeOnly does for paths.
    if (utc.IsZero())
        return EINVAL;
    TFileTimestamps stamps;
    stamps.Valid = true;
    stamps.LastWriteTime = utc;
    return SetAllFileTimes(handle, name, stamps, false, false);
}

} // namespace

int SetFileTimeAttr(int handle, const std::string& name, const TSearchRec& rec) {
    const TFileTime utc =
        rec.LastWriteTime.IsZero() ? LocalDateTimeToUtc(rec.Time) : rec.LastWriteTime;
    if (const int err = SetHandleWriteTime(handle, name, utc))
        return err;
    return -SetHandleAttr(handle, name, rec.Attr, true);
}

int SetFileDosTimeAttr(int handle, const std::string& name, uint32_t dosTime, uint32_t attr) {
    if (!SplitDosTime(dosTime).Valid())
        return EINVAL;
    if (const int err =
            SetHandleWriteTime(handle, name, {DosTimeToUnixTime(dosTime) + kUnixEpoch, 0}))
        return err;
    // Replaces the attributes, unlike SetFileTimeAttr: without faReadOnly in attr, a read-only
    // file becomes writable again.
    return -SetHandleAttr(handle, name, attr, false);
}

// ---- folders -------------------------------------------------------------------------

namespace {

using TDir = std::unique_ptr<DIR, int (*)(DIR*)>;

// Collects all names before returning, so DeleteTree does not remove entries from a folder that is
// still being read, nor hold one open handle for each level. listed tells an empty folder from one
// that could not be opened.
std::vector<std::string> ListNames(const std::string& folder, bool& listed) {
    std::vector<std::string> names;
    TDir dir(opendir(folder.c_str()), closedir);
    listed = dir != nullptr;
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir.get()))
        if (IsRealDir(entry->d_name))
            names.emplace_back(entry->d_name);
    return names;
}

// Works depth first: files and links are unlinked, subfolders emptied by recursion, and then the
// folder itself is removed. failures runs through all levels, while fileFailures belongs to this
// folder alone. The top folder goes only with deleteSelf, subfolders in any case.
void DeleteTree(const std::string& folder, bool deleteSelf, bool isSubfolder, int& failures) {
    // Entries of a folder without the owner's write bit cannot be removed.
    struct stat st {};
    // Listing needs the read bit, removing entries the write and search bits. Mode 0555 becomes
    // 0755; the mask strips the file type, which chmod does not take.
    if (lstat(folder.c_str(), &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
        chmod(folder.c_str(), (st.st_mode | S_IRWXU) & 07777);
    bool listed = false;
    const std::vector<std::string> names = ListNames(folder, listed);
    if (!listed) {
        ++failures;
        return;
    }
    int fileFailures = 0;
    for (const std::string& name : names) {
        const std::string path = AddPath(folder, name);
        // lstat shows a link as a link, so one that points to a folder is unlinked below and the
        // folder behind it is not entered.
        if (lstat(path.c_str(), &st) != 0)
            continue; // gone meanwhile
        if (S_ISDIR(st.st_mode))
            DeleteTree(path, true, true, failures);
        else if (unlink(path.c_str()) != 0)
            ++fileFailures;
    }
    failures += fileFailures;
    // With a file left over rmdir could only fail, so it is not tried and that failure is not
    // counted twice.
    if (fileFailures == 0 && (isSubfolder || deleteSelf) && rmdir(folder.c_str()) != 0)
        ++failures;
}

} // namespace

bool DeleteDirectory(const std::string& folder, bool deleteSelf) {
    int failures = 0;
    // A folder that cannot be opened, a missing one included, counts as a failure and gives false.
    DeleteTree(folder, deleteSelf, false, failures);
    return failures == 0;
}

bool FileTypeExists(const std::string& folder, std::string_view extension) {
    std::string ext(extension);
    if (!ext.empty() && ext[0] != '.')
        ext.insert(0, 1, '.');
    bool listed = false;
    // The name must be longer than the extension, so a file called just ".txt" does not match
    // "txt". Case matters, and a folder named "x.txt" is ruled out by FileExistsXL.
    for (const std::string& name : ListNames(folder, listed))
        if (name.size() > ext.size() && name.ends_with(ext) && FileExistsXL(AddPath(folder, name)))
            return true;
    return false;
}

int CopyStreamFile(const std::string& source, const std::string& target, size_t blockSize) {
    if (source == target)
        return 0;
    try {
        TExtFileStream in(source, TFileMode::fmOpenRead);
        TAtomicFileStream out(target);
        // A block size of 0 needs the fallback: with an empty buffer the short-read test below
        // could never be true and the loop would not end.
        std::vector<char> buffer(blockSize > 0 ? blockSize : 0x40000);
        for (;;) {
            size_t got = 0;
            if (const int err = in.Read(buffer.data(), buffer.size(), got))
                return err;
            size_t written = 0;
            if (const int err = out.Write(buffer.data(), got, written))
                return err;
            // A short block marks the end of the source. A file of exactly two blocks takes a
            // third pass, which reads and writes 0 bytes.
            if (got < buffer.size())
                break;
        }
        // Reached only after the last block was written; every error return above leaves without
        // Commit.
        return out.Commit();
    } catch (const EStreamError& e) {
        // An exception without a code must not come back as 0, which means success.
        return e.ErrorCode() != 0 ? e.ErrorCode() : EIO;
    }
}

// ---- small helpers -------------------------------------------------------------------

namespace {

// The count's "%u" becomes "%.0n": the same number with thousands separators.
std::string GroupedPattern(std::string_view pattern) {
    std::string grouped(pattern);
    // The search goes on 4 characters further, just past the inserted "%.0n".
    for (size_t at = grouped.find("%u"); at != std::string::npos; at = grouped.find("%u", at + 4))
        grouped.replace(at, 2, "%.0n");
    return grouped;
}

} // namespace

std::string FormatCount(std::string_view zeroText, std::string_view oneText,
                        std::string_view pattern, bool grouping, int64_t n) {
    if (n == 1)
        return std::string(oneText);
    if (n == 0 && !zeroText.empty())
        return std::string(zeroText);
    // 9999 is still printed plainly and 10000 is the first grouped number. The cast is needed
    // because "%.0n" formats a floating-point value.
    if (grouping && n > 9999)
        return SafeFormat(GroupedPattern(pattern), static_cast<double>(n));
    return SafeFormat(pattern, n);
}

std::string FormatCountStr(std::string_view zeroText, std::string_view oneText,
                           std::string_view pattern, bool grouping, int64_t n, std::string_view s) {
    // Here oneText is itself a pattern that receives s, while zeroText is returned as it stands
    // and s is dropped.
    if (n == 1)
        return SafeFormat(oneText, s);
    if (n == 0 && !zeroText.empty())
        return std::string(zeroText);
    if (grouping && n > 9999)
        return SafeFormat(GroupedPattern(pattern), static_cast<double>(n), s);
    return SafeFormat(pattern, n, s);
}

std::string MakeCanonicalPath(std::string_view base, std::string_view path) {
    if (IsAbsolutePath(path))
        return std::string(path);
    // Resolved as text only: "/a/b" with "../c" gives "/a/c", whether or not these exist and
    // without following links.
    return std::filesystem::path(AddPath(base, path)).lexically_normal().string();
}

std::string GetCommonPath(std::string_view path1, std::string_view path2) {
    const auto split = [](std::string_view path) {
        std::vector<std::string_view> parts;
        // Trailing delimiters would add empty parts. "/" shrinks to an empty text, which still
        // yields one empty part.
        while (!path.empty() && path.back() == kPathDelimiter)
            path.remove_suffix(1);
        for (size_t at = 0;;) {
            const size_t next = path.find(kPathDelimiter, at);
            parts.push_back(path.substr(at, next == std::string_view::npos ? next : next - at));
            if (next == std::string_view::npos)
                break;
            at = next + 1;
        }
        return parts;
    };
    if (path1.empty() || path2.empty())
        return {};
    const auto a = split(path1);
    const auto b = split(path2);
    std::string common;
    // The leading "/" makes the first part empty, and that part adds the first "/" to the result.
    // "/data/abc" and "/data/abd" share "" and "data", which gives "/data/"; comparing by
    // characters would have split a name.
    for (size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i)
        common += std::string(a[i]) + kPathDelimiter;
    return common;
}

std::string StripDrive(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        return std::string(path.substr(2));
    const auto isDelimiter = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() > 2 && isDelimiter(path[0]) && isDelimiter(path[1])) {
        // "\\server\share" is the drive part of a share path.
        size_t at = 2;
        for (int part = 0; part < 2 && at <= path.size(); ++part) {
            while (at < path.size() && !isDelimiter(path[at]))
                ++at;
            // Steps over the delimiter between server and share. The one after the share stays, so
            // "\\server\share\dir" gives "\dir".
            if (part == 0)
                ++at;
        }
        // For "\\server" alone at ends up one past the end, where substr would throw; the test
        // gives an empty text instead.
        return at >= path.size() ? std::string() : std::string(path.substr(at));
    }
    return std::string(path);
}

// Takes the text apart from its end: "B", then "i", then the unit letter, and what is left must be
// a number. "1.5 KiB" leaves 1.5 with factor 1024 and power 1, so 1536; "2M" gives 2000000. An
// empty text counts as 0. bytes is written only on success.
bool TryStrToSize(std::string_view text, int64_t& bytes, char decimalSeparator) {
    std::string t = Trim(text);
    if (t.empty())
        t = "0";
    if (t.back() == 'B' || t.back() == 'b')
        t.pop_back();
    int64_t factor = 1000;
    if (!t.empty() && (t.back() == 'i' || t.back() == 'I')) {
        t.pop_back();
        factor = 1024;
    }
    // "10 B" has a blank at its end once the "B" is gone, and the last character decides about the
    // unit.
    t = Trim(t);
    if (t.empty())
        return false;
    int power = 0;
    std::string number = t;
    const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(t.back())));
    if (const size_t unit = std::string_view("KMGT").find(last); unit != std::string_view::npos) {
        power = int(unit) + 1;
        const size_t blank = t.find(' ');
        number = blank != std::string::npos ? t.substr(0, blank) : t.substr(0, t.size() - 1);
    } else if (!std::isdigit(static_cast<unsigned char>(last))) {
        return false;
    }
    if (decimalSeparator == '\0') {
        const lconv* locale = std::localeconv();
        decimalSeparator = locale && locale->decimal_point && locale->decimal_point[0]
                               ? locale->decimal_point[0]
                               : '.';
    }
    // from_chars knows only "." whatever the locale. With "," as separator "1,5" becomes "1.5",
    // while "1.5" becomes "1,5", where parsing stops early and the text is refused.
    for (char& c : number)
        if (c == decimalSeparator)
            c = '.';
        else if (c == '.')
            c = ','; // another separator is no part of a number here
    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The whole text has to be used up. from_chars also accepts words such as "inf", which "inf K"
    // would bring here, hence the test for a finite value.
    if (ec != std::errc() || end != number.data() + number.size() || value < 0 ||
        !std::isfinite(value))
        return false;
    double scaled = value;
    for (int i = 0; i < power; ++i)
        scaled *= static_cast<double>(factor);
    // Just below the largest int64_t, about 9.22e18, so llround cannot overflow.
    if (scaled >= 9.2e18)
        return false;
    bytes = std::llround(scaled);
    return true;
}

int PasswordKeyMode(std::string_view password) {
    if (password.empty())
        return 0;
    // Counts characters, not bytes: 15 letters of two bytes each are 30 bytes and still give 1.
    return Utf8Length(password) > 15 ? 3 : 1;
}

} // namespace sl
