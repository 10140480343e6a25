/*
 * Reads a zip archive's central directory into a list of entries and unpacks, decrypts or compares
 * single entries from it. ReadDirectory or AdoptListing fills the list; extraction then takes a
 * header, picks a source stream for the entry's bytes and gives it to a worker that runs on a
 * thread or on the caller's own. Cancel and pause state is shared with that worker under a lock.
 * An unsplit archive is read by position through the one open handle, a split one through a stream
 * that walks from segment to segment. Failures leave as EZipError with a severity and a code.
 */
#include "transfer/ZipRead.h"

#include "foundation/ExtSysUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "transfer/ExtFileUtils.h"
#include "transfer/ZipThreads.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sl {

namespace {

// Used when the caller passes a buffer size of 0: 512 KiB.
constexpr size_t kDefaultBuffer = 0x80000;
// Entries up to this size (packed and unpacked) are unpacked on the caller's thread.
constexpr size_t kRunHereSize = 0x10000;
// The central directory is read in pieces of this size, so that a size the end record
// claims never becomes one huge allocation.
constexpr size_t kDirectoryChunk = 0x100000;

// Read ahead at most by the reader of an unsplit archive: a small entry's local header and
// data come in one read.
constexpr size_t kReadAhead = 0x12000;
// Room for the local header's name and extra fields when the read ahead is sized.
constexpr size_t kLocalHeaderRoom = 30 + 0x400;

// An entry's data in an unsplit archive, read from the archive the reader holds open:
// positioned reads need no open of their own per entry and leave the archive's position
// alone, and a block is read ahead, so that many small entries cost few calls.
class TArchiveSlice : public TStream {
public:
    // ahead: the bytes read ahead at a time (the entry's whole size when it is small);
    // name: the archive's, for the file layer's fault seam.
    TArchiveSlice(int handle, const std::string& name, int64_t position, size_t ahead)
        : FHandle(handle), FName(name), FPosition(position), FAhead(ahead) {}

    // Serves the bytes at FPosition from the block in FBuf while they lie inside it, and otherwise
    // reads again. The result is smaller than count only when the archive ends first, because
    // partial reads are continued by the loop.
    size_t Read(void* buffer, size_t count) override {
        auto* out = static_cast<char*>(buffer);
        size_t done = 0;
        while (done < count) {
            // The block covers the positions from FBufStart up to, not including, end. With an
            // empty FBuf both are equal, so the first call cannot match and goes on to read.
            const int64_t end = FBufStart + static_cast<int64_t>(FBuf.size());
            if (FPosition >= FBufStart && FPosition < end) {
                const size_t at = static_cast<size_t>(FPosition - FBufStart);
                const size_t take = std::min(count - done, FBuf.size() - at);
                std::memcpy(out + done, FBuf.data() + at, take);
                done += take;
                FPosition += static_cast<int64_t>(take);
                continue;
            }
            // A request at least as large as the block gains nothing from a second copy. FBuf
            // stays as it is, so a later seek back into its range is still served from memory.
            if (count - done >= FAhead) {
                // Large blocks go straight into the caller's buffer.
                const size_t got = ReadAt(out + done, count - done);
                if (got == 0)
                    break;
                done += got;
                FPosition += static_cast<int64_t>(got);
                continue;
            }
            FBuf.resize(FAhead);
            // Cut down to the bytes that arrived, since the size of FBuf is what marks the end of
            // the valid range. Near the end of the archive this is less than FAhead, and 0 means
            // that nothing is left.
            FBuf.resize(ReadAt(FBuf.data(), FAhead));
            FBufStart = FPosition;
            if (FBuf.empty())
                break;
        }
        return done;
    }
    size_t Write(const void*, size_t) override { throw EWriteError(_("The archive is read only")); }
    // Moves only FPosition. FBuf is kept, so a step back over bytes just read costs no call when
    // they are still in the block. A target past the archive's end is accepted here; the next Read
    // then returns 0.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        int64_t target = offset;
        if (origin == TSeekOrigin::soCurrent)
            target = FPosition + offset;
        else if (origin != TSeekOrigin::soBeginning)
            throw EStreamError(_("The entry's data have no end to seek from"));
        if (target < 0)
            throw EStreamError(_("Seek before the start of the entry"));
        FPosition = target;
        return FPosition;
    }
    int64_t Size() override { throw EStreamError(_("The entry's data have no size of their own")); }

private:
    // One read at FPosition that does not advance it; the caller adds what came. It may return
    // fewer bytes than asked for, with 0 for the end of the file. A signal that interrupts the
    // call only repeats it, any other error is thrown with its errno.
    size_t ReadAt(char* buffer, size_t count) {
        if (const int err = CheckFileFault("read", FName))
            throw EReadError(SystemErrorMessage(err), err);
        for (;;) {
            const ssize_t n = pread(FHandle, buffer, count, FPosition);
            if (n >= 0)
                return static_cast<size_t>(n);
            if (errno != EINTR)
                throw EReadError(SystemErrorMessage(errno), errno);
        }
    }

    // Borrowed from the reader's FStream and not closed here, so a slice must not outlive the
    // reader that made it.
    int FHandle;
    std::string FName;
    int64_t FPosition;
    size_t FAhead;
    std::vector<char> FBuf;
    // Archive position of FBuf's first byte, not an offset within the entry.
    int64_t FBufStart = 0;
};

// Used for messages: "/data/a.txt" gives "a.txt", and a path without a slash comes back whole.
std::string LastComponent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// ---- EZipError -----------------------------------------------------------------------

EZipError::EZipError(const std::string& errString, std::string sysErrMsg, TFileErrorCode errCode,
                     int sysError)
    : Exception(errString), FZipError((errCode & 0x0FFF) | errZip), FSysError(sysError),
      FSysErrorMsg(std::move(sysErrMsg)) {}

// ---- TPkHeader -----------------------------------------------------------------------

bool TPkHeader::Supported() const {
    return FileInfo().Supported();
}

// The high byte of MadeBy names the host system. Unix hosts keep the file mode in the upper half
// of the external attributes: 0x81A40000 gives 0x81A4, octal 100644, a regular file with mode 644.
// For other hosts the result is 0, so that tests for a link or a folder on it come out false.
uint32_t TPkHeader::UnixMode() const {
    if ((MadeBy >> 8) != kZipHostUnix && (MadeBy >> 8) != kZipHostMacOSX)
        return 0;
    return ExternalAttr >> 16;
}

bool TPkHeader::IsSymLink() const {
    return S_ISLNK(UnixMode());
}

// The bridge from the directory's record to the structure the workers and the shared checks use.
// The AES fields are set only when the entry has the AES extra field; otherwise they keep their
// defaults.
TZipFileInfo TPkHeader::FileInfo() const {
    TZipFileInfo info;
    info.Filename = Name;
    info.Flag = GpFlag;
    info.Method = CompMethod;
    info.TimeStamp = TimeStamp;
    info.Crc = CRC;
    info.CSize = CSize;
    info.USize = USize;
    if (HasAes) {
        info.KeyMode = EncMode;
        info.AesVersion = EncVers;
        info.AesMethod = EncMeth;
    }
    info.HasExactTime = HasExactTime;
    info.ExactTime = ExactTime;
    info.ExactNanoseconds = ExactNanoseconds;
    return info;
}

int64_t TPkHeader::UnixTime() const {
    return FileInfo().UnixTime();
}

// Prefers the exact time and falls back to the DOS time stamp, both when the entry has no exact
// time and when converting it yields 0.
TDateTime TPkHeader::LocalDateTime() const {
    if (!HasExactTime)
        return DosDateToDateTime(TimeStamp);
    const TDateTime local = FileTimeToLocalDateTime(TimespecToFileTime(
        timespec{static_cast<time_t>(ExactTime), static_cast<long>(ExactNanoseconds)}));
    return local != 0 ? local : DosDateToDateTime(TimeStamp);
}

// ---- TZipSpanStream ------------------------------------------------------------------

TZipSpanStream::TZipSpanStream(std::string archiveName, uint32_t lastDisk, uint32_t disk,
                               uint64_t offset)
    : FArchive(std::move(archiveName)), FLastDisk(lastDisk), FDisk(disk),
      FPosition(static_cast<int64_t>(offset)) {
    // Tested before the segment is opened: positions are signed here, and a larger offset would
    // turn negative.
    if (offset > static_cast<uint64_t>(INT64_MAX))
        throw EReadError(_("Invalid zip format"));
    Open(disk, offset);
    // A span holds the disk, the position where reading in it began, and the position that
    // corresponds to the segment's byte 0. For the first span, positions are offsets in the
    // segment itself, so the base is 0. Starting at 900 in a segment of 1000 bytes records 900 and
    // 0; the next segment records 1000 and 1000, and position 1040 is its byte 40.
    FSpans.push_back({disk, FPosition, 0});
}

// The last disk is the archive file itself, the earlier ones are files whose names are built from
// its name and the disk number. FSegmentMissing is set before each segment error. FDisk changes
// only after the open has succeeded, so it keeps naming the segment in FSegment.
void TZipSpanStream::Open(uint32_t disk, uint64_t offset) {
    if (disk > FLastDisk) {
        FSegmentMissing = true;
        throw EZipSegmentError(_("Error reading next zip segment"), ENOENT);
    }
    // A disk number beyond what a segment's name can count names no segment.
    if (disk != FLastDisk && disk > static_cast<uint32_t>(INT_MAX)) {
        FSegmentMissing = true;
        throw EZipSegmentError(_("Error reading next zip segment"), ENOENT);
    }
    const std::string name = disk == FLastDisk ? FArchive : ZipSegmentName(FArchive, int(disk));
    try {
        FSegment = std::make_unique<TExtFileStream>(name, TFileMode::fmOpenReadFile);
    } catch (const EExtFileStreamError& e) {
        FSegmentMissing = true;
        throw EZipSegmentError(e.what(), e.ErrorCode());
    }
    FDisk = disk;
    // A freshly opened segment already stands at 0.
    if (offset > 0)
        FSegment->SetPosition(static_cast<int64_t>(offset));
}

// Joins the segments into one run of bytes, so a header or an entry's data may cross from one into
// the next unnoticed by the caller. The result is short only at the end of the last segment; a
// following segment that cannot be opened throws instead.
size_t TZipSpanStream::Read(void* buffer, size_t count) {
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const size_t got = FSegment->Read(out + done, count - done);
        done += got;
        FPosition += static_cast<int64_t>(got);
        if (got > 0)
            continue;
        // The segment has ended: the data go on at the start of the next one.
        if (FDisk >= FLastDisk)
            break;
        Open(FDisk + 1, 0);
        // Recorded after Open, which has set FDisk to the new segment. Seek needs this start to
        // find its way back.
        FSpans.push_back({FDisk, FPosition, FPosition});
    }
    return done;
}

size_t TZipSpanStream::Write(const void*, size_t) {
    throw EWriteError(_("The archive is read only"));
}

// Positions count on from the starting offset through all segments read so far. Going back uses
// the recorded spans; going forward has to read, because the lengths of segments not yet reached
// are unknown.
int64_t TZipSpanStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t target = offset;
    if (origin == TSeekOrigin::soCurrent)
        target = FPosition + offset;
    else if (origin != TSeekOrigin::soBeginning)
        throw EStreamError(_("The segments of an archive have no end to seek from"));
    if (target == FPosition)
        return FPosition;
    // Nothing before the first span is recorded, so no earlier position can be mapped to a
    // segment.
    if (target < FSpans.front().Start)
        throw EStreamError(_("Seek before the start of the entry"));
    // Back into a segment passed: open it again there; forward: read on.
    size_t span = FSpans.size() - 1;
    // Stops at the first span at the latest, since the target is known not to lie before its
    // start.
    while (FSpans[span].Start > target)
        --span;
    if (target < FPosition) {
        if (span != FSpans.size() - 1) {
            Open(FSpans[span].Disk, 0);
            // The spans after the reopened one are dropped, as reading on will cross into those
            // segments again and record them anew. Keeping them would leave duplicates and make
            // the last span differ from the open segment.
            FSpans.resize(span + 1);
        }
        // With spans of 900 and 1000 as starts, a target of 950 lies in the first one, whose base
        // is 0, and becomes byte 950 of it. A target of 1010 becomes byte 10 of the second.
        FSegment->SetPosition(target - FSpans[span].Base);
        FPosition = target;
        return FPosition;
    }
    char skip[4096];
    // Reads and discards up to 4096 bytes at a time. At the end of the archive it stops early, so
    // the position returned can be smaller than the one asked for.
    while (FPosition < target) {
        const size_t take = static_cast<size_t>(std::min<int64_t>(target - FPosition, sizeof skip));
        if (Read(skip, take) == 0)
            break;
    }
    return FPosition;
}

int64_t TZipSpanStream::Size() {
    throw EStreamError(_("The segments of an archive have no size of their own"));
}

// ---- TZip ----------------------------------------------------------------------------

TZip::TZip(const std::string& zipName, const std::string& password, int keyMode, size_t bufSize)
    : FBufferSize(bufSize > 0 ? bufSize : kDefaultBuffer), ZName(zipName) {
    InitEncryption(password, keyMode);
    SetTempDir({});
}

TZip::~TZip() = default;

// An empty password leaves FEncryption null, and that null is how the reader knows that it cannot
// decrypt. The progress handler set earlier is passed on, because a new object does not have it.
void TZip::InitEncryption(const std::string& password, int keyMode) {
    FEncryption.reset();
    FKeyMode = keyMode;
    if (!password.empty()) {
        FEncryption = std::make_unique<TEncryption>(password, keyMode, FBufferSize);
        FEncryption->SetOnProgress(FOnProgress);
    }
}

// Keeps the handler for workers and later encryption objects, and updates the encryption object
// that exists now.
void TZip::SetOnProgress(TFileProgressEvent handler) {
    FOnProgress = std::move(handler);
    if (FEncryption)
        FEncryption->SetOnProgress(FOnProgress);
}

// A folder that is empty, missing or no folder is not an error: the system's temporary folder
// takes its place. The calls take an error code, so that a failing lookup does not throw, and
// "/tmp/" is the last resort.
void TZip::SetTempDir(const std::string& folder) {
    std::error_code ec;
    if (!folder.empty() && std::filesystem::is_directory(folder, ec)) {
        fZipTmpDir = AddTrailingDelimiter(folder);
        return;
    }
    fZipTmpDir = AddTrailingDelimiter(std::filesystem::temp_directory_path(ec).string());
    if (fZipTmpDir.empty())
        fZipTmpDir = "/tmp/";
}

// ---- TZipRead ------------------------------------------------------------------------

TZipRead::TZipRead(const std::string& zipName, const std::string& password, int keyMode,
                   size_t bufSize)
    : TZip(zipName, password, keyMode, bufSize) {
    // This handle stays open for the reader's whole life. Slices read through it, and the listing
    // checks compare its file status, so both refer to the file opened here even if the name is
    // later given to another file.
    try {
        // Opened without waiting: a pipe named like an archive must not hold the reader.
        FStream = std::make_unique<TExtFileStream>(zipName, TFileMode::fmOpenReadFile);
    } catch (const EExtFileStreamError& e) {
        throw EZipError(SafeFormat(_("Error opening \"%s\""), zipName), e.what(),
                        errError | errOpen, e.ErrorCode());
    }
}

TZipRead::~TZipRead() = default;

// Null for an index out of range, which includes the -1 from IndexOf. The pointer leads into
// FileList and is no longer valid once the directory is read again or the listing is taken or
// replaced.
const TPkHeader* TZipRead::Header(int index) const {
    if (index < 0 || index >= Count())
        return nullptr;
    return &FileList[static_cast<size_t>(index)];
}

// Tries the exact name first, then the other spelling of a folder: "docs" also finds "docs/", and
// "docs/" also finds "docs". The result is -1 when neither is there.
int TZipRead::IndexOf(const std::string& name) const {
    auto it = FIndex.find(name);
    if (it == FIndex.end() && !name.empty() && name.back() != '/')
        it = FIndex.find(name + "/");
    if (it == FIndex.end() && !name.empty() && name.back() == '/')
        it = FIndex.find(name.substr(0, name.size() - 1));
    return it == FIndex.end() ? -1 : it->second;
}

std::string TZipRead::Filename(int index) const {
    const TPkHeader* header = Header(index);
    return header ? header->Name : std::string();
}

bool TZipRead::IsEncrypted(int index) const {
    const TPkHeader* header = Header(index);
    return header && header->Encrypted();
}

// Decrypts a stored name record with the reader's password. The name is written only on success,
// so that on false the caller can keep what it has.
bool TZipRead::DecryptName(const std::string& record, int keyMode, std::string& name) {
    if (!FEncryption)
        return false;
    // The record's own key strength counts when it is one of the three valid modes, otherwise the
    // one given to the reader. This changes the mode of the shared encryption object.
    if (keyMode >= 1 && keyMode <= 3)
        FEncryption->SetKeyMode(keyMode);
    else
        FEncryption->SetKeyMode(FKeyMode);
    TMemoryStream source(record);
    TMemoryStream plain;
    const TOpResult result = FEncryption->DecryptStreamEx(source, &plain, nullptr, false,
                                                          static_cast<int64_t>(record.size()));
    if (result != TOpResult::orOk)
        return false;
    const std::string& bytes = plain.Bytes();
    if (bytes.size() < 2)
        return false;
    // The plain record begins with the name's length, low byte first, followed by the name;
    // further bytes are ignored. The bytes 05 00 and then "a.txt" give a length of 5. A length
    // larger than what follows is refused.
    const size_t length = static_cast<uint8_t>(bytes[0]) | size_t(static_cast<uint8_t>(bytes[1]))
                                                               << 8;
    if (length > bytes.size() - 2)
        return false;
    name = bytes.substr(2, length);
    // The name has to be copied before this, because bytes refers to the memory stream's own
    // buffer.
    plain.Wipe();
    return true;
}

// Locates the directory through the end record, loads it whole and turns each record into a
// TPkHeader. The old list is dropped at the start, so after an exception the reader holds an empty
// or partial list and FListed is false.
void TZipRead::ReadDirectory(const TReadDirStatus& callback, const TCancelQuery& cancel) {
    // Throws on every call, so the code after a call to it is not reached.
    const auto fail = [this](TFileErrorCode code, const std::string& sysText) {
        throw EZipError(SafeFormat(_("Error reading from \"%s\""), ZName), sysText,
                        errError | ErrorCodePart(code));
    };
    FCancel.Reset();
    FileList.clear();
    FIndex.clear();
    FComment.clear();
    FListed = false;
    FRecordHead.reset();
    FFailedName.clear();

    TZipDirectoryInfo info;
    switch (ReadZipDirectoryInfo(*FStream, info)) {
    case TZipEndResult::zeOk:
        break;
    case TZipEndResult::zeNoEndRecord:
        fail(errZipSignature, {});
        break;
    case TZipEndResult::zeReadError:
        fail(errRead, {});
        break;
    }
    // The number of the last disk, so 0 means an unsplit archive. EntrySource and CanExtractBeside
    // choose their way of reading by it.
    FNumSeg = info.DiskNumber;
    FComment = info.End.Comment;
    FDirectoryOffset = static_cast<int64_t>(info.DirectoryOffset);
    // Without Zip64 the directory of an unsplit archive ends where the end record begins.
    if (!info.Zip64 && info.DirectoryDisk == info.DiskNumber &&
        info.DirectoryOffset + info.DirectorySize != static_cast<uint64_t>(info.End.Position))
        fail(errZipFormat, {});
    if (info.DirectoryDisk > info.DiskNumber)
        fail(errZipFormat, {});

    // The directory may begin on an earlier segment and run on into the ".zip".
    std::string directory;
    try {
        TZipSpanStream source(ZName, info.DiskNumber, info.DirectoryDisk, info.DirectoryOffset);
        // A directory of 2.5 MiB comes in three pieces of 1, 1 and 0.5 MiB. A size claimed beyond
        // the archive's end fails at the first short piece, with at most one piece allocated in
        // excess.
        while (directory.size() < info.DirectorySize) {
            const size_t take = static_cast<size_t>(
                std::min<uint64_t>(kDirectoryChunk, info.DirectorySize - directory.size()));
            const size_t at = directory.size();
            directory.resize(at + take);
            const size_t got = source.Read(directory.data() + at, take);
            directory.resize(at + got);
            if (got < take)
                fail(errRead, {});
            if (FCancel.Cancelled() || (cancel && cancel()))
                fail(errUserBreak, {});
        }
    } catch (const EZipSegmentError& e) {
        // A missing segment keeps a code of its own, so that it can be told from a plain read
        // error. The EZipError branch passes on what fail threw inside the block; otherwise a
        // cancel would turn into a read error.
        fail(errNextSegment, e.what());
    } catch (const EZipError&) {
        throw;
    } catch (const Exception& e) {
        fail(errRead, e.what());
    }

    bool nameFailed = false;
    size_t pos = 0;
    // A central header has 46 fixed bytes, so a directory of 4600 bytes cannot hold more than 100
    // entries. This bounds the reservation when the end record claims more.
    FileList.reserve(static_cast<size_t>(std::min<uint64_t>(info.Entries, directory.size() / 46)));
    // The entry count of the end record rules the loop: too few records in the directory make the
    // parse fail, and bytes after the last counted record are not looked at.
    for (uint64_t i = 0; i < info.Entries; ++i) {
        if (FCancel.Cancelled() || (cancel && cancel()))
            fail(errUserBreak, {});
        TZipCentralHeader central;
        const std::string_view rest = std::string_view(directory).substr(pos);
        if (!ParseZipCentralHeader(rest, central)) {
            // A header that begins right but does not fit is cut off; anything else is no
            // header at all.
            const bool begins =
                rest.size() < 4 || rest.starts_with(std::string_view("PK\x01\x02", 4));
            fail(begins ? errRead : errZipSignature, {});
        }
        // RecordSize covers the name, extra fields and comment, so this leads to the next header.
        pos += central.RecordSize;

        TPkHeader header;
        // The bytes as stored. Their length is also used to size the read ahead, while Name below
        // holds the text form.
        header.FName = central.NameBytes;
        header.TimeStamp = central.TimeStamp;
        header.CRC = central.Crc;
        header.PkVersion = central.VersionNeeded;
        header.MadeBy = central.VersionMadeBy;
        header.GpFlag = central.Flags;
        header.ExternalAttr = central.ExternalAttr;
        header.Attr = static_cast<uint16_t>(central.ExternalAttr & 0xFFFF);
        header.CompMethod = central.Method;
        // Length of the record without its comment.
        header.DirLength = static_cast<int>(central.RecordSize - central.Comment.size());
        header.Segment = central.DiskStart;
        header.HasAes = central.Extra.HasAes;
        header.EncMode = central.Extra.Aes.Strength;
        header.EncVers = central.Extra.Aes.Version;
        header.EncMeth = central.Extra.Aes.Method;
        header.Offset = central.Offset;
        header.CSize = central.CSize;
        header.USize = central.USize;
        header.Zip64 = central.Zip64();
        header.HasExactTime = central.Extra.HasTime;
        header.ExactTime = central.Extra.UnixTime;
        header.ExactNanoseconds = central.Extra.Nanoseconds;
        uint16_t nameFlags = central.Flags;
        // Only a reader with a password tries the encrypted name. The first record that fails is
        // kept for WrongNamePassword, which can test further passwords on it without reading the
        // archive again.
        if ((central.Flags & kZipFlagEncryptedName) && central.Extra.HasEncName && FEncryption) {
            std::string plain;
            if (DecryptName(central.Extra.EncName, header.EncMode, plain)) {
                header.FName = plain;
            } else if (!nameFailed) {
                nameFailed = true;
                FFailedName = central.Extra.EncName;
                FFailedNameMode = header.EncMode;
            }
        }
        header.Name = ZipNameToText(header.FName, nameFlags, central.Host());
        // A folder: a name ending in a separator, or the folder attribute. An empty file is
        // a file.
        header.IsDir = (!header.Name.empty() && header.Name.back() == '/') ||
                       (header.Attr & kZipAttrDirectory) != 0 || S_ISDIR(header.UnixMode());
        // The callbacks run before the entry is stored, so during them neither FileList nor FIndex
        // knows this index.
        const int index = static_cast<int>(FileList.size());
        if (FOnReadDirStatus)
            FOnReadDirStatus(index, header.Name);
        if (callback)
            callback(index, header.Name);
        // The index takes its copy of the name before the header is moved away. emplace does not
        // replace what is already there, so a second entry of the same name leaves the first one's
        // index in place; it still gets its own slot in FileList.
        FIndex.emplace(header.Name, index);
        FileList.push_back(std::move(header));
    }
    // Raised only after the loop, so the list is complete when the caller learns that a name could
    // not be decrypted. FListed is still false then, which keeps such a list from being handed to
    // another reader.
    if (nameFailed)
        fail(errDecrypt, {});
    // Names read without a password are the same for every reader of the archive.
    FListed = !FEncryption;
}

namespace {

// Device and inode tell that it is the same file, size and the two times that it has not been
// written since. The change time is compared too, because a program can set the modification time
// back.
bool SameFileUnchanged(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace

// Moves the list out together with the file status of the open archive, so that another reader of
// the same archive can skip reading the directory. The result is null, with nothing moved, when no
// complete list read without a password is present.
std::unique_ptr<TZipListing> TZipRead::TakeListing() {
    auto listing = std::make_unique<TZipListing>();
    if (!FListed || fstat(FStream->Handle(), &listing->Archive) != 0)
        return nullptr;
    listing->Name = ZName;
    listing->Entries = std::move(FileList);
    listing->Index = std::move(FIndex);
    listing->DirectoryOffset = FDirectoryOffset;
    listing->Comment = std::move(FComment);
    listing->NumSeg = FNumSeg;
    // Moved-from containers are valid but may hold anything, so they are emptied explicitly. With
    // FListed false, a second call returns null.
    FileList.clear();
    FIndex.clear();
    FComment.clear();
    FListed = false;
    return listing;
}

// Takes over a list from TakeListing if it belongs to the same name and the unchanged file. All
// checks come before the first move: on false the caller still owns an intact listing, on true its
// pointer is null.
bool TZipRead::AdoptListing(std::unique_ptr<TZipListing>& listing) {
    struct stat now {};
    if (!listing || listing->Name != ZName || fstat(FStream->Handle(), &now) != 0 ||
        !SameFileUnchanged(now, listing->Archive))
        return false;
    FRecordHead.reset();
    FFailedName.clear();
    FileList = std::move(listing->Entries);
    FIndex = std::move(listing->Index);
    FDirectoryOffset = listing->DirectoryOffset;
    FComment = std::move(listing->Comment);
    FNumSeg = listing->NumSeg;
    // As after ReadDirectory, a reader with a password does not pass its list on.
    FListed = !FEncryption;
    listing.reset();
    return true;
}

// ---- extraction ----------------------------------------------------------------------

bool TZipRead::WrongPassword(const TPkHeader& header, std::string_view password) {
    // The result true means that the password was tested and refused. False also covers entries
    // where this test does not apply and archives that cannot be read, so it is no proof that the
    // password fits.
    if (!header.Encrypted() || !header.HasAes || !header.Supported())
        return false;
    // Only the key is of use here: a block buffer of one byte.
    TCrypt crypt(password, header.EncMode, 1);
    const size_t size = crypt.GetHeaderSize();
    // The start of the record is kept per entry, identified by segment and offset. Trying ten
    // passwords on one entry therefore reads the archive once.
    if (!FRecordHead || FRecordHead->Segment != header.Segment ||
        FRecordHead->Offset != header.Offset) {
        FRecordHead.reset();
        // The data must at least hold the encryption header and trailer; a shorter record has
        // nothing to test.
        if (header.CSize < size + crypt.GetTrailerSize())
            return false;
        try {
            const std::unique_ptr<TStream> source = EntrySource(header, {});
            TZipFileInfo local;
            std::string head(size, '\0');
            // Reading the local header leaves the source at the entry's data, which begin with the
            // encryption header. Its size comes from the entry's key mode, not from the password,
            // so the bytes kept fit every later try.
            if (!ReadZipLocalHeader(*source, local) || source->ReadFull(head.data(), size) != size)
                return false;
            FRecordHead = TRecordHead{header.Segment, header.Offset, std::move(head)};
        } catch (const std::exception&) {
            return false;
        }
    }
    TMemoryStream head(FRecordHead->Bytes);
    return !crypt.ReadHeader(head);
}

// The same test on the name record that ReadDirectory could not decrypt. False also when no name
// has failed.
bool TZipRead::WrongNamePassword(std::string_view password, int keyMode) const {
    if (FFailedName.empty())
        return false;
    // A recorded mode from 1 to 3 wins over the caller's: a failed name with mode 3 is tested with
    // 3 whatever keyMode says.
    TCrypt crypt(password, FFailedNameMode >= 1 && FFailedNameMode <= 3 ? FFailedNameMode : keyMode,
                 1);
    TMemoryStream record(FFailedName);
    return !crypt.ReadHeader(record);
}

// Run before a source or a target is opened, so that a refused entry leaves nothing behind. The
// format comes first: an entry of an unsupported kind is reported as such even when a password is
// missing too. Whether the password is right shows only later.
void TZipRead::CheckExtractable(const TPkHeader& header, const std::string& errString) {
    if (!header.Supported())
        throw EZipError(errString, header.FileInfo().UnsupportedText(), errError | errFormat);
    if (header.Encrypted() && !FEncryption)
        throw EZipError(errString, {}, errError | errDecrypt);
}

// Gives a stream standing at the entry's local header. For a packed size of 500 and a name of 20
// bytes, an unsplit archive is read 500 + 20 + 1054 = 1574 bytes at a time; for large entries the
// block is limited to 73728. The slice borrows the reader's handle, while the span stream opens
// files of its own.
std::unique_ptr<TStream> TZipRead::EntrySource(const TPkHeader& header,
                                               const std::string& errString) {
    if (FNumSeg == 0 && header.Segment == 0 && header.Offset <= static_cast<uint64_t>(INT64_MAX))
        return std::make_unique<TArchiveSlice>(
            FStream->Handle(), ZName, static_cast<int64_t>(header.Offset),
            static_cast<size_t>(std::min<uint64_t>(kReadAhead, header.CSize + header.FName.size() +
                                                                   kLocalHeaderRoom)));
    // Stream errors become EZipError here, with the system's error number kept and a missing
    // segment told apart from other read failures.
    try {
        return std::make_unique<TZipSpanStream>(ZName, FNumSeg, header.Segment, header.Offset);
    } catch (const EZipSegmentError& e) {
        throw EZipError(errString, e.what(), errError | errNextSegment, e.ErrorCode());
    } catch (const EStreamError& e) {
        throw EZipError(errString, e.what(), errError | errRead, e.ErrorCode());
    }
}

// Registers the worker so that Cancel and SetPaused can reach it from other threads, runs it to
// its end and returns its code, 0 for success. The worker belongs to the caller and has to live
// until this returns.
TFileErrorCode TZipRead::RunWorker(TZipReadThread& worker, const TCancelQuery& cancel,
                                   std::string& sysErrMsg, bool here) {
    // A small entry never spills into a temporary file.
    if (!here)
        worker.SetTempDir(fZipTmpDir);
    {
        // The worker is registered and the flags are read under one lock, the same one Cancel and
        // SetPaused take. A cancel therefore either finds the worker registered or has set the
        // flag before it is read here; without the lock it could slip in between and be lost.
        std::lock_guard lock(FWorkerLock);
        ZipThread = &worker;
        FWorkerHere = here;
        if (FCancel.Cancelled())
            worker.CancelThread();
        else if (Paused() && !here)
            worker.SetPaused(true);
    }
    if (here) {
        // The caller's turn comes before the entry: Pause and Stop act between small
        // entries, which take less time than a thread's start would.
        if (cancel && cancel())
            worker.CancelThread();
        worker.RunHere();
    } else {
        worker.Start();
        // Short steps first, so that short entries do not each wait a whole step.
        auto step = std::chrono::microseconds(50);
        // The waits double from 50 microseconds: 100, 200 and so on up to 6400, then stay at
        // 10000. A cancel does not leave the loop at once; it only tells the worker, which still
        // has to finish before its data may be released.
        while (!worker.Done()) {
            if (cancel && cancel())
                worker.CancelThread();
            std::this_thread::sleep_for(step);
            step = std::min<std::chrono::microseconds>(step * 2, std::chrono::milliseconds(10));
        }
        worker.WaitFor();
    }
    {
        // Removed under the lock before the caller destroys the worker, so that a late Cancel
        // cannot use a dead object.
        std::lock_guard lock(FWorkerLock);
        ZipThread = nullptr;
        FWorkerHere = false;
    }
    sysErrMsg = worker.SysErrorMsg();
    return worker.ErrorCode() & 0x0FFF;
}

// May come from another thread. The flag stops a directory being read, and the call stops a
// running worker. Each extraction resets the flag when it begins, so a cancel given between two
// entries does not carry over to the next.
void TZipRead::Cancel() {
    std::lock_guard lock(FWorkerLock);
    FCancel.Cancel();
    if (ZipThread)
        ZipThread->CancelThread();
}

void TZipRead::SetPaused(bool value) {
    std::lock_guard lock(FWorkerLock);
    // Setting the value it already has does nothing. The state outlasts a worker: RunWorker
    // applies it to the next one that gets a thread.
    if (FPaused.exchange(value, std::memory_order_acq_rel) == value)
        return;
    // A worker on the caller's own thread would wait for a release nobody can give.
    if (ZipThread && !FWorkerHere)
        ZipThread->SetPaused(value);
}

void TZipRead::ExtractToFile(int index, const std::string& destFilename, bool resetArchiveBit,
                             const TCancelQuery& cancel) {
    const TPkHeader* header = Header(index);
    if (!header)
        throw EZipError(SafeFormat(_("Error reading from \"%s\""), ZName), {}, errError | errRead);
    ExtractToFile(*header, destFilename, resetArchiveBit, cancel);
}

// Finds the open folder and the last name for a destination, so that the file can be made relative
// to the folder's handle. For "/out/a/b.txt" and the entry "a/b.txt" the root is "/out", the
// folders walked are "a" and the name is "b.txt".
void TZipRead::TargetFolder(const TPkHeader& header, const std::string& destFilename,
                            const std::string& errString, TFileHandle& folder, std::string& name) {
    const auto fail = [&](int err) {
        throw EZipError(errString,
                        err == ELOOP || err == ENOTDIR ? _("A part of the path is no folder")
                                                       : SystemErrorMessage(err),
                        errError | errCreate, err);
    };
    // Folder entries may end in slashes, which would leave an empty last name. A lone "/" is kept.
    std::string dest = destFilename;
    while (dest.size() > 1 && dest.back() == '/')
        dest.pop_back();
    std::string entry = header.Name;
    while (!entry.empty() && entry.back() == '/')
        entry.pop_back();
    const size_t slash = dest.find_last_of('/');
    name = slash == std::string::npos ? dest : dest.substr(slash + 1);
    // The path ZipEntryTargetPath made for the entry below a folder: the folders of the
    // entry's name are walked from that folder without following a link, so that a folder
    // swapped for a link since the path was made cannot lead the data elsewhere.
    if (!entry.empty() && IsSafeZipEntryName(header.Name) && dest.size() > entry.size() &&
        dest.ends_with(entry) && dest[dest.size() - entry.size() - 1] == '/') {
        // The entry's name and the slash before it are cut off. When the destination is the entry
        // directly below the root folder, as "/a/b.txt" for "a/b.txt", nothing remains, and "/" is
        // meant.
        std::string root = dest.substr(0, dest.size() - entry.size() - 1);
        if (root.empty())
            root = "/";
        // The root is the caller's own choice, so links in its path are followed; only the part
        // that comes from the archive is walked without them.
        TFileHandle top(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!top.Valid())
            fail(errno);
        const size_t inner = entry.find_last_of('/');
        const std::string_view folders = inner == std::string::npos
                                             ? std::string_view()
                                             : std::string_view(entry).substr(0, inner);
        if (const int err = OpenFolderBeneath(top.Get(), folders, true, folder))
            fail(err);
        return;
    }
    const std::string parent = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : dest.substr(0, slash);
    // Reached when the destination does not end in the entry's name, for example when the file is
    // unpacked under another name. The parent must exist: "x.txt" uses the current folder,
    // "/x.txt" the root. It is not created here.
    folder.Reset(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid())
        fail(errno);
}

// Collects device and inode of the archive and its segments once; MakeWorker gives them to each
// worker. Has to run before MakeWorker, which only reads the list.
void TZipRead::NoteSourceFiles() {
    if (FSourcesKnown)
        return;
    // Set before the lookup, so a failed one is not repeated for later entries.
    FSourcesKnown = true;
    struct stat st {};
    if (fstat(FStream->Handle(), &st) == 0) {
        FSources.emplace_back(st.st_dev, st.st_ino);
        FArchiveStat = st;
    }
    // Every segment of a split archive is read too.
    for (uint32_t disk = 0; disk < FNumSeg && disk < 10000; ++disk)
        if (stat(ZipSegmentName(ZName, int(disk)).c_str(), &st) == 0)
            FSources.emplace_back(st.st_dev, st.st_ino);
}

// Checks the entry before TargetFolder, which can create folders on the way, so a refused file
// entry does not leave empty ones. Folder entries skip the check, as they have no data to unpack.
void TZipRead::ExtractToFile(const TPkHeader& header, const std::string& destFilename,
                             bool resetArchiveBit, const TCancelQuery& cancel) {
    FCancel.Reset();
    const std::string errString = SafeFormat(_("Error reading from \"%s\""), ZName);
    TFileHandle folder;
    std::string name;
    if (header.IsDir) {
        TargetFolder(header, destFilename, errString, folder, name);
        // A folder entry makes a folder; its time is of no use once files arrive in it.
        if (mkdirat(folder.Get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
            // Saved at once, because building the message may change errno.
            const int err = errno;
            throw EZipError(errString, SystemErrorMessage(err), errError | errCreate, err);
        }
        return;
    }
    CheckExtractable(header, errString);
    TargetFolder(header, destFilename, errString, folder, name);
    Extract(header, std::move(folder), name, destFilename, resetArchiveBit, cancel);
}

// Like ExtractToFile, for a caller that already holds the target folder open, so no path is
// resolved again; destFilename is passed along beside the handle and name.
void TZipRead::ExtractToFolder(const TPkHeader& header, int folderHandle, const std::string& name,
                               const std::string& destFilename, bool resetArchiveBit,
                               const TCancelQuery& cancel) {
    FCancel.Reset();
    const std::string errString = SafeFormat(_("Error reading from \"%s\""), ZName);
    // The worker takes ownership of its folder handle and the caller keeps its own, hence a
    // duplicate. It is closed in child processes on exec.
    TFileHandle folder(fcntl(folderHandle, F_DUPFD_CLOEXEC, 0));
    if (!folder.Valid()) {
        const int err = errno;
        throw EZipError(errString, SystemErrorMessage(err), errError | errCreate, err);
    }
    if (header.IsDir) {
        if (mkdirat(folder.Get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
            const int err = errno;
            throw EZipError(errString, SystemErrorMessage(err), errError | errCreate, err);
        }
        return;
    }
    CheckExtractable(header, errString);
    Extract(header, std::move(folder), name, destFilename, resetArchiveBit, cancel);
}

// Builds the worker for unpacking to a file and changes nothing in the reader, so ExtractBeside
// can use it too. Encryption and progress are parameters for the same reason: that path passes
// none.
std::unique_ptr<TZipReadThread>
TZipRead::MakeWorker(const TPkHeader& header, std::unique_ptr<TStream> source, TFileHandle folder,
                     const std::string& name, const std::string& destFilename, bool resetArchiveBit,
                     bool small, TEncryption* encryption, TFileProgressEvent onProgress) const {
    uint32_t attr = header.Attr;
    if (resetArchiveBit)
        attr &= ~kZipAttrArchive;
    // Unix permission bits where the entry has them; never set-user-ID and the like. A
    // link entry is written as a plain file, with an ordinary file's mode.
    const uint32_t mode = header.IsSymLink() ? 0 : header.UnixMode() & 0777;
    // Room for the whole entry, so that it is written in one step.
    const size_t smallBuffer =
        std::min<size_t>(FBufferSize, (std::max<size_t>(header.USize, header.CSize) | 0xFFF) + 1);
    // The small buffer is rounded up past the larger of the two sizes to a multiple of 4096: 5000
    // gives 8192, 4096 gives 8192 as well, and an empty entry 4096. It does not exceed the
    // reader's buffer size.
    auto worker = std::make_unique<TZipReadThread>(
        std::move(source), destFilename, encryption, header.FileInfo(), attr, mode,
        small ? smallBuffer : FBufferSize, std::move(onProgress));
    // The worker receives the open folder and the name within it, in addition to the path.
    worker->SetTargetFolder(std::move(folder), name);
    for (const auto& [device, inode] : FSources)
        worker->AddSourceFile(device, inode);
    if (!FSources.empty())
        worker->SetSourceIdentity(FArchiveStat.st_uid, FArchiveStat.st_gid, FArchiveStat.st_mode);
    worker->Overwrite = true;
    return worker;
}

// Turns a worker's code into an exception; 0 returns quietly.
void TZipRead::RaiseFor(TFileErrorCode code, const std::string& sysErrMsg,
                        const std::string& destFilename) const {
    if (code == 0)
        return;
    // A warning is about the file's time or attributes. It is thrown as well, but its code is kept
    // unchanged, so the caller can tell it from a failed extraction.
    if (SeverityPart(code) == errWarning) {
        const std::string pattern = ErrorCodePart(code) == errTimeStamp
                                        ? _("Error setting timestamps of \"%s\"")
                                        : _("Error setting attributes of \"%s\"");
        throw EZipError(SafeFormat(pattern, destFilename), sysErrMsg, code);
    }
    // Raised as errors, a cancel too ("Terminated by user").
    throw EZipError(SafeFormat(_("Error reading from \"%s\""), ZName), sysErrMsg,
                    SeverityPart(code) ? code : errError | code);
}

// The common path of the extractions to a file: open the source, choose thread or no thread, run,
// then raise. The small path needs both sizes to be at most 65536, so a packed size of 100 that
// unpacks to 1 MiB gets a thread.
void TZipRead::Extract(const TPkHeader& header, TFileHandle folder, const std::string& name,
                       const std::string& destFilename, bool resetArchiveBit,
                       const TCancelQuery& cancel) {
    const std::string errString = SafeFormat(_("Error reading from \"%s\""), ZName);
    std::unique_ptr<TStream> source = EntrySource(header, errString);
    // A small entry is unpacked on this thread with a buffer of its size: a thread and a
    // buffer of the archive's size per entry cost more than the data of many small ones.
    const bool small = header.USize <= kRunHereSize && header.CSize <= kRunHereSize;
    NoteSourceFiles();
    const std::unique_ptr<TZipReadThread> worker =
        MakeWorker(header, std::move(source), std::move(folder), name, destFilename,
                   resetArchiveBit, small, FEncryption.get(), FOnProgress);
    std::string sysErrMsg;
    const TFileErrorCode code = RunWorker(*worker, cancel, sysErrMsg, small);
    // Set before RaiseFor can throw: it tells the caller that the target side failed, by a write
    // error or a full disk, rather than the archive.
    FErrorFlag = ErrorCodePart(code) == errWrite || ErrorCodePart(code) == errDiskFull;
    RaiseFor(code, sysErrMsg, destFilename);
}

// The limits follow from running several at once: positioned reads need the one unsplit file, the
// encryption object is shared and changes its state, and only small entries are unpacked without a
// thread of their own. Folders have no data to unpack.
bool TZipRead::CanExtractBeside(const TPkHeader& header) const {
    return FNumSeg == 0 && header.Segment == 0 &&
           header.Offset <= static_cast<uint64_t>(INT64_MAX) && !header.IsDir &&
           !header.Encrypted() && header.Supported() && header.USize <= kRunHereSize &&
           header.CSize <= kRunHereSize;
}

// To be called once before helpers start. ExtractBeside is const and does not collect the source
// files itself, so the list must be ready and no longer change while several threads read it.
void TZipRead::PrepareBeside() {
    NoteSourceFiles();
}

// Unpacks one small entry on the calling thread, while others may do the same with other entries.
// It does not register its worker, as there is room for one only; Cancel and SetPaused do not
// reach it, and the caller has to stop between entries.
void TZipRead::ExtractBeside(const TPkHeader& header, TFileHandle folder, const std::string& name,
                             const std::string& destFilename, bool resetArchiveBit) const {
    // The conditions are tested again, since an encrypted entry would run here without an
    // encryption object.
    if (!CanExtractBeside(header) || !folder.Valid())
        throw EZipError(SafeFormat(_("Error reading from \"%s\""), ZName), {},
                        errError | errFormat);
    // Positioned reads of the archive's handle: helpers beside each other share it.
    auto source = std::make_unique<TArchiveSlice>(
        FStream->Handle(), ZName, static_cast<int64_t>(header.Offset),
        static_cast<size_t>(
            std::min<uint64_t>(kReadAhead, header.CSize + header.FName.size() + kLocalHeaderRoom)));
    const std::unique_ptr<TZipReadThread> worker =
        MakeWorker(header, std::move(source), std::move(folder), name, destFilename,
                   resetArchiveBit, true, nullptr, {});
    worker->RunHere();
    RaiseFor(worker->ErrorCode() & 0x0FFF, worker->SysErrorMsg(), destFilename);
}

// False only for an index out of range; other failures throw. A folder entry counts as done and
// leaves the destination untouched.
bool TZipRead::ExtractToStream(int index, TStream& dest, const TCancelQuery& cancel) {
    const TPkHeader* header = Header(index);
    if (!header)
        return false;
    FCancel.Reset();
    const std::string errString = SafeFormat(_("Error extracting from \"%s\""), ZName);
    if (header->IsDir)
        return true;
    CheckExtractable(*header, errString);
    std::unique_ptr<TStream> source = EntrySource(*header, errString);
    TZipReadThread worker(std::move(source), dest, FEncryption.get(), header->FileInfo(),
                          FBufferSize, FOnProgress);
    std::string sysErrMsg;
    const TFileErrorCode code = RunWorker(worker, cancel, sysErrMsg);
    // The severity is replaced by an error, so a warning from the worker is raised as an error
    // too.
    if (code)
        throw EZipError(errString, sysErrMsg, errError | ErrorCodePart(code));
    // Rewound so that the caller can read the data from the start, which requires a destination
    // that can seek.
    dest.SetPosition(0);
    return true;
}

// A name that is not found becomes -1 and so returns false.
bool TZipRead::ExtractToStream(const std::string& name, TStream& dest, const TCancelQuery& cancel) {
    return ExtractToStream(IndexOf(name), dest, cancel);
}

void TZipRead::CompareToFile(int index, const std::string& refFilename,
                             const TCancelQuery& cancel) {
    const TPkHeader* header = Header(index);
    if (!header)
        throw EZipError(SafeFormat(_("Error comparing file from \"%s\" to \"%s\""), ZName,
                                   LastComponent(refFilename)),
                        {}, errError | errRead);
    CompareToFile(*header, refFilename, cancel);
}

// Unpacks through a worker that checks the data against the reference file instead of writing
// them. Any code other than 0 is thrown, so a normal return is the positive answer.
void TZipRead::CompareToFile(const TPkHeader& header, const std::string& refFilename,
                             const TCancelQuery& cancel) {
    FCancel.Reset();
    const std::string errString = SafeFormat(_("Error comparing file from \"%s\" to \"%s\""), ZName,
                                             LastComponent(refFilename));
    CheckExtractable(header, errString);
    std::unique_ptr<TStream> source = EntrySource(header, errString);
    TZipCompareThread worker(std::move(source), refFilename, FEncryption.get(), header.FileInfo(),
                             FBufferSize, FOnProgress);
    std::string sysErrMsg;
    const TFileErrorCode code = RunWorker(worker, cancel, sysErrMsg);
    if (code)
        throw EZipError(errString, sysErrMsg, SeverityPart(code) ? code : errError | code);
}

// ---- entry paths ---------------------------------------------------------------------

std::string ZipEntryTargetPath(const std::string& targetDir, const std::string& entryName,
                               TFileHandle* folder) {
    // The name comes from the archive and may hold control characters, so it is escaped for the
    // message.
    const auto fail = [&](const std::string& text, int err) {
        throw EZipError(SafeFormat(_("Error creating \"%s\""), EscapeControlChars(entryName)), text,
                        errError | errCreate, err);
    };
    // Tested before the target folder is opened, so a refused name creates nothing.
    if (!IsSafeZipEntryName(entryName))
        fail(_("The name would leave the target folder"), EPERM);
    std::string path = targetDir;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // The target folder has to exist already; only the folders of the entry's name are made below
    // it.
    TFileHandle top(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.Valid())
        fail(SystemErrorMessage(errno), errno);
    // Stands in when the caller wants only the path; the handle is then closed on return.
    TFileHandle made;
    return ZipEntryTargetPath(top.Get(), path, entryName, folder ? *folder : made);
}

// Makes the folders an entry needs, hands back the innermost one open, and returns the path as
// text. Going through the handle afterwards avoids resolving that path a second time.
std::string ZipEntryTargetPath(int topHandle, const std::string& targetDir,
                               const std::string& entryName, TFileHandle& folder) {
    const auto fail = [&](const std::string& text, int err) {
        throw EZipError(SafeFormat(_("Error creating \"%s\""), EscapeControlChars(entryName)), text,
                        errError | errCreate, err);
    };
    if (!IsSafeZipEntryName(entryName))
        fail(_("The name would leave the target folder"), EPERM);
    std::string path = targetDir;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    std::string_view rest = entryName;
    // A trailing slash marks a folder entry, whose whole name is made: "a/b/" gives the folders
    // "a/b". For "a/b/c.txt" they are "a/b" too, with "c.txt" left as the file, and for "c.txt"
    // there are none.
    const bool isFolder = rest.back() == '/';
    if (isFolder)
        rest.remove_suffix(1);
    // The folders on the way are made and entered one by one from the target folder,
    // never through a link: checked and used in the same step.
    const size_t last = rest.find_last_of('/');
    const std::string_view folders = isFolder                         ? rest
                                     : last == std::string_view::npos ? std::string_view()
                                                                      : rest.substr(0, last);
    // A link, a file or another obstacle in a folder's place gets one common text. EEXIST is
    // passed on as ENOTDIR, because "already exists" would mislead where a folder was wanted.
    if (const int err = OpenFolderBeneath(topHandle, folders, true, folder))
        fail(err == ELOOP || err == ENOTDIR || err == EEXIST ? _("A part of the path is no folder")
                                                             : SystemErrorMessage(err),
             err == EEXIST ? ENOTDIR : err);
    // The result has no trailing slash, even for a folder entry.
    path += '/';
    path += rest;
    if (!isFolder) {
        // An existing link in the file's place would lead the data elsewhere.
        const std::string name(last == std::string_view::npos ? rest : rest.substr(last + 1));
        // Looks at the name itself without following it. If nothing is there the call fails, which
        // is the usual case and no error. An existing regular file is accepted; only a link is
        // refused.
        struct stat st {};
        if (fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            fail(_("The name is a symbolic link"), ELOOP);
    }
    return path;
}

} // namespace sl
