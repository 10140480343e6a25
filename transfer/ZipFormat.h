#pragma once
// The records of a zip archive as the reader meets them: the end record (searched for, so
// archives with a comment read), the Zip64 end locator and record, central-directory
// headers, local headers, data descriptors, and the extra fields the suite uses (Zip64
// sizes, WinZip AES, the suite's encrypted name). Every parser works on bytes it was given
// and checks each length against them: a damaged or hostile archive gives "no", never a
// read beyond the buffer. All integers are little-endian.
//
// Also here: names of split archives' segments, the probes on zip files, the text of
// entry names, and DOS time stamps.

#include "foundation/Streams.h"
#include "transfer/PackedFormats.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace sl {

// ---- signatures, methods, flags ------------------------------------------------------

constexpr uint32_t kZipLocalSig = 0x04034B50;
constexpr uint32_t kZipCentralSig = 0x02014B50;
constexpr uint32_t kZipEndSig = 0x06054B50;
constexpr uint32_t kZip64EndSig = 0x06064B50;
constexpr uint32_t kZip64LocatorSig = 0x07064B50;
// Begins a data descriptor, and the first segment of a split archive.
constexpr uint32_t kZipDescriptorSig = 0x08074B50;

constexpr size_t kZipLocalSize = 30;
constexpr size_t kZipCentralSize = 46;
constexpr size_t kZipEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
// The most an end record can lie before the end: its own size and the longest comment.
constexpr size_t kZipEndSearch = kZipEndSize + 0xFFFF;

constexpr uint16_t kZipStored = 0;
constexpr uint16_t kZipDeflated = 8;
constexpr uint16_t kZipBzip2 = 12;
constexpr uint16_t kZipLzma = 14;
constexpr uint16_t kZipAes = 99;

constexpr uint16_t kZipFlagEncrypted = 0x0001;
constexpr uint16_t kZipFlagDescriptor = 0x0008;
constexpr uint16_t kZipFlagStrongEncryption = 0x0040;
constexpr uint16_t kZipFlagSuite = 0x0080;         // set by the suite's writer on every entry
constexpr uint16_t kZipFlagEncryptedName = 0x0100; // the name is in extra field 0x9909
constexpr uint16_t kZipFlagUtf8 = 0x0800;

constexpr uint16_t kZipExtraZip64 = 0x0001;
constexpr uint16_t kZipExtraAes = 0x9901;
constexpr uint16_t kZipExtraEncName = 0x9909;
constexpr uint16_t kZipExtraNtfs = 0x000a;     // Windows: times as FILETIME, UTC
constexpr uint16_t kZipExtraUnixTime = 0x5455; // Info-ZIP: times as Unix seconds

// Hosts in the high byte of "version made by" whose names are UTF-8 by custom.
constexpr uint8_t kZipHostUnix = 3;
constexpr uint8_t kZipHostMacOSX = 19;

// The low byte of the external attributes on DOS and Windows hosts.
constexpr uint32_t kZipAttrReadOnly = 0x01;
constexpr uint32_t kZipAttrDirectory = 0x10;
constexpr uint32_t kZipAttrArchive = 0x20;

// ---- end records ---------------------------------------------------------------------

struct TZipEndRecord {
    int64_t Position = 0; // where the record starts in the file
    uint16_t DiskNumber = 0;
    uint16_t DirectoryDisk = 0;
    uint16_t EntriesOnDisk = 0;
    uint16_t Entries = 0;
    uint32_t DirectorySize = 0;
    uint32_t DirectoryOffset = 0;
    std::string Comment;

    // Some value does not fit and stands in the Zip64 end record.
    bool NeedsZip64() const;
};

struct TZip64Locator {
    uint32_t EndRecordDisk = 0;
    uint64_t EndRecordOffset = 0;
    uint32_t TotalDisks = 0;
};

struct TZip64EndRecord {
    uint32_t DiskNumber = 0;
    uint32_t DirectoryDisk = 0;
    uint64_t EntriesOnDisk = 0;
    uint64_t Entries = 0;
    uint64_t DirectorySize = 0;
    uint64_t DirectoryOffset = 0;
};

// The end record in the tail of a file (tail = the last bytes, tailStart = where they
// begin in the file). The last signature whose comment reaches exactly to the end wins;
// failing that, the last one whose record and comment fit in the tail (a few writers get
// the comment length wrong).
std::optional<TZipEndRecord> FindZipEndRecord(std::string_view tail, int64_t tailStart);
std::optional<TZip64Locator> ParseZip64Locator(std::string_view bytes);
std::optional<TZip64EndRecord> ParseZip64EndRecord(std::string_view bytes);

// What the end records say together: the Zip64 values where a locator lies before the end
// record (the disk numbers of split Zip64 archives are only right there).
struct TZipDirectoryInfo {
    TZipEndRecord End;
    bool Zip64 = false;
    uint32_t DiskNumber = 0;    // the disk that is the ".zip" file
    uint32_t DirectoryDisk = 0; // where the central directory starts
    uint64_t Entries = 0;
    uint64_t DirectorySize = 0;
    uint64_t DirectoryOffset = 0;
};

enum class TZipEndResult {
    zeOk,
    zeNoEndRecord, // no end record, or a Zip64 record that is needed is missing
    zeReadError,   // the stream failed
};

// Reads the end records of an archive file (the ".zip", last file of a split archive). The
// Zip64 end record is read from this stream when it lies on the ".zip" disk; on another
// disk it cannot be read here and the result is zeNoEndRecord.
TZipEndResult ReadZipDirectoryInfo(TStream& stream, TZipDirectoryInfo& info);

// ---- extra fields --------------------------------------------------------------------

// The WinZip AES field (0x9901): vendor version 1 (AE-1: CRC kept) or 2 (AE-2: CRC 0),
// strength 1, 2, 3 (AES-128, -192, -256), the method of the data under the encryption.
struct TZipAesField {
    uint16_t Version = 0;
    uint8_t Strength = 0;
    uint16_t Method = 0;
};

// The Zip64 field (0x0001): each value present only where its 32-bit field is all ones, in
// the order uncompressed size, compressed size, local-header offset, disk.
struct TZip64Needs {
    bool USize = false, CSize = false, Offset = false, Disk = false;
};

// What the extra fields of a header gave. A field whose length overruns the extra data
// ends the walk with Valid false.
struct TZipExtraInfo {
    bool Valid = true;
    bool HasZip64 = false;
    uint64_t USize = 0, CSize = 0, Offset = 0;
    uint32_t Disk = 0;
    bool HasAes = false;
    TZipAesField Aes;
    bool HasEncName = false;
    std::string EncName; // the AES record of the encrypted name
    // The exact last-write time, where a field holds one (NTFS before Unix time): the DOS
    // time beside it is local to the machine that wrote the archive.
    bool HasTime = false;
    int64_t UnixTime = 0;
    int32_t Nanoseconds = 0;
};

TZipExtraInfo ParseZipExtra(std::string_view extra, const TZip64Needs& needs);

// ---- central directory and local headers ---------------------------------------------

// One central-directory header with its Zip64 values applied.
struct TZipCentralHeader {
    uint16_t VersionMadeBy = 0;
    uint16_t VersionNeeded = 0;
    uint16_t Flags = 0;
    uint16_t Method = 0;
    uint32_t TimeStamp = 0; // DOS time (low half) and date (high half), local time
    uint32_t Crc = 0;
    uint64_t CSize = 0;
    uint64_t USize = 0;
    uint32_t DiskStart = 0;
    uint16_t InternalAttr = 0;
    uint32_t ExternalAttr = 0;
    uint64_t Offset = 0; // of the local header, on disk DiskStart
    std::string NameBytes;
    std::string Comment;
    TZipExtraInfo Extra;
    size_t RecordSize = 0; // 46 + name + extra + comment

    uint8_t Host() const { return static_cast<uint8_t>(VersionMadeBy >> 8); }
    bool Zip64() const;
};

// A whole central header (fixed part, name, extra, comment) at the start of bytes; false
// for a wrong signature or a record that does not fit in bytes.
bool ParseZipCentralHeader(std::string_view bytes, TZipCentralHeader& header);

// One local header. The name is the text form (see ZipNameToText). Sizes and CRC are
// as the local header holds them: with a data descriptor (flag bit 3) they are 0 and the
// central directory has them.
struct TZipFileInfo {
    std::string Filename;
    uint16_t Flag = 0;
    uint16_t Method = 0;
    uint32_t TimeStamp = 0;
    uint32_t Crc = 0;
    uint64_t CSize = 0;
    uint64_t USize = 0;
    int KeyMode = 0; // AES strength, 0 without the AES field
    // The AES field's version and method under the encryption (0 without the field).
    uint16_t AesVersion = 0;
    uint16_t AesMethod = 0;
    uint64_t HeaderSize = 0; // 30 + name + extra: the data begins this far behind the header
    // The exact last-write time from an extra field (see TZipExtraInfo).
    bool HasExactTime = false;
    int64_t ExactTime = 0; // seconds since 1970, UTC
    int32_t ExactNanoseconds = 0;

    // The last-write time in seconds since 1970 (UTC): the exact one where the entry has
    // it, else the DOS time read as local time; 0 when neither converts.
    int64_t UnixTime() const;

    bool Encrypted() const { return (Flag & kZipFlagEncrypted) != 0; }
    // The method of the data after any decryption: the AES field's for AES entries.
    uint16_t DataMethod() const { return Method == kZipAes ? AesMethod : Method; }
    // Stored or deflated, plain or under WinZip AES (strength 1 to 3). bzip2, LZMA,
    // classic ZipCrypto and strong encryption cannot be unpacked.
    bool Supported() const;
    // Why an entry that is not Supported() cannot be unpacked, as the user reads it.
    std::string UnsupportedText() const;
};

// Reads a local header at the stream's position with its name and extra fields and leaves
// the stream at the first data byte; false when the signature differs, a length does not
// fit or reading fails (no exception leaves it).
bool ReadZipLocalHeader(TStream& stream, TZipFileInfo& info);

// The data descriptor behind an entry's data (with or without its signature); false when
// the bytes do not hold one. Zip64 descriptors have 64-bit sizes.
struct TZipDataDescriptor {
    uint32_t Crc = 0;
    uint64_t CSize = 0;
    uint64_t USize = 0;
};
bool ParseZipDataDescriptor(std::string_view bytes, bool zip64, TZipDataDescriptor& descriptor);

// ---- entry names ---------------------------------------------------------------------

// The code-page-437 bytes as UTF-8: each byte has its own character, so different names
// stay different.
std::string Cp437ToUtf8(std::string_view bytes);

// The name as text: UTF-8 with flag bit 11; without it valid UTF-8 from a Unix or macOS
// host stays UTF-8, and anything else is code page 437. Backslashes (separators of
// writers on Windows) become "/".
std::string ZipNameToText(std::string_view bytes, uint16_t flags, uint8_t host);

// Whether an entry name may be placed below a target folder: relative, no drive, and no
// part that is empty, "." or "..". One trailing "/" (a folder) is allowed.
bool IsSafeZipEntryName(std::string_view name);

// ---- DOS time stamps -----------------------------------------------------------------

// The way back is ExtFileUtils' DosTimeToUnixTime.
// Unix seconds as a DOS date-time in local time; times before 1980 give 1980-01-01.
uint32_t UnixToDosDateTime(time_t unixTime);

// ---- segments and probes -------------------------------------------------------------

// Segment k (from 0) of a split archive: the extension becomes "z" and k + 1 in at least
// two digits ("backup.zip", 0 -> "backup.z01").
std::string ZipSegmentName(std::string_view archiveName, int segment);

// The number of entries from the end records, -1 without an end record; leaves the stream
// at position 0.
int64_t GetZipEntryCount(TStream& stream);

// The disk number of the end record: 0 for an unsplit archive, for Zip64 the locator's
// number of disks less one; 0 when there is no end record or the file cannot be read.
int GetZipDiskNumber(const std::string& fileName);

// What the list of a backup folder shows of a zip file: the first entry's name, time (Unix
// seconds), sizes and encryption, the number of entries, and the zip file's attributes.
// 0 for a one-file zip of the suite (exactly one entry, flag bit 7), 1 for another zip,
// 2 when the file is missing or cannot be read as a zip.
int GetZipFileInfo(const std::string& fileName, TGzFileInfo& info);

// Whether the first entry is encrypted, reading the first segment of a split archive. The
// key mode is the AES strength (0 without the field), -1 when nothing could be read.
bool GetZipEncryption(const std::string& fileName, int& keyMode);

} // namespace sl
