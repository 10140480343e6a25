/*
 * Decodes the records of zip archives and answers questions about an archive as a whole. The
 * parsers take their fields in order through TByteReader and test the size beforehand or Failed
 * afterwards, so a record cut short is refused. ReadZipDirectoryInfo goes from the file's tail to
 * the end record and, if a locator stands before it, on to the Zip64 end record.
 * ReadZipLocalHeader and ParseZipCentralHeader pass their extra data to ParseZipExtra and tell it
 * which values they lack. Stream exceptions become result values, at the latest in the functions
 * that open a file by name.
 */
#include "transfer/ZipFormat.h"

#include "foundation/CharsetUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/PathUtils.h"
#include "transfer/ExtFileUtils.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace sl {

namespace {

// Reads little-endian values from a byte range; every read checks the length, and a read
// past the end sets Failed and gives 0 from then on.
class TByteReader {
public:
    explicit TByteReader(std::string_view bytes) : FBytes(bytes) {}

    bool Failed() const { return FFailed; }
    size_t Pos() const { return FPos; }
    // Gives 0 after a failure, so loops that run while enough bytes are left come to an end.
    size_t Left() const { return FFailed ? 0 : FBytes.size() - FPos; }

    // The lowest byte comes first: 50 4B 03 04 read with width 4 gives 0x04034B50. width may be 8
    // at most. A failed read does not move the position.
    uint64_t Get(size_t width) {
        if (FFailed || Left() < width) {
            FFailed = true;
            return 0;
        }
        uint64_t value = 0;
        // The cast to uint8_t comes first because char may be signed: 0x80 would otherwise be
        // widened with ones in its upper bits.
        for (size_t i = 0; i < width; ++i)
            value |= uint64_t(static_cast<uint8_t>(FBytes[FPos + i])) << (8 * i);
        FPos += width;
        return value;
    }
    uint16_t U16() { return static_cast<uint16_t>(Get(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Get(4)); }
    uint64_t U64() { return Get(8); }
    // The view points into the bytes given to the constructor, which must outlive it. When too few
    // are left nothing is taken, not even the part that is there.
    std::string_view Bytes(size_t count) {
        if (FFailed || Left() < count) {
            FFailed = true;
            return {};
        }
        const std::string_view part = FBytes.substr(FPos, count);
        FPos += count;
        return part;
    }
    void Skip(size_t count) { Bytes(count); }

private:
    std::string_view FBytes;
    size_t FPos = 0;
    bool FFailed = false;
};

// A path without a slash is returned whole; one that ends in a slash gives an empty name.
std::string LastName(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The four bytes at pos as a number, or 0 when fewer are left. Zip signatures begin with "PK", so
// 0 matches none of them and callers need no length check of their own.
uint32_t Sig(std::string_view bytes, size_t pos) {
    if (pos + 4 > bytes.size())
        return 0;
    TByteReader reader(bytes.substr(pos, 4));
    return reader.U32();
}

// Code page 437 from 0x80 on.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// The tail of a file, at most count bytes; false when the stream fails.
bool ReadTail(TStream& stream, size_t count, std::string& tail, int64_t& tailStart) {
    try {
        const int64_t size = stream.Size();
        // A file shorter than count is taken whole, with tailStart 0. For 100000 bytes and a count
        // of 66000 the tail starts at 34000, which turns a position in the tail into one in the
        // file.
        const int64_t take = std::min<int64_t>(size, static_cast<int64_t>(count));
        tailStart = size - take;
        tail.assign(static_cast<size_t>(take), '\0');
        stream.SetPosition(tailStart);
        return stream.ReadFull(tail.data(), tail.size()) == tail.size();
    } catch (const Exception&) {
        return false;
    }
}

// The length of the variable part of a central header whose fixed 46 bytes are given;
// false without the signature.
bool ZipCentralTailSize(std::string_view fixed, size_t& tailSize) {
    if (fixed.size() < kZipCentralSize || Sig(fixed, 0) != kZipCentralSig)
        return false;
    // The three lengths stand at offset 28, after the signature, four 16-bit and four 32-bit
    // fields. Their sum is at most 3 * 65535 = 196605.
    TByteReader reader(fixed.substr(28));
    const size_t name = reader.U16();
    const size_t extra = reader.U16();
    const size_t comment = reader.U16();
    tailSize = name + extra + comment;
    return true;
}

} // namespace

// ---- end records ---------------------------------------------------------------------

bool TZipEndRecord::NeedsZip64() const {
    // A field with all bits set is the marker that its real value is in the Zip64 record; one such
    // field is enough.
    return DirectoryOffset == 0xFFFFFFFF || DirectorySize == 0xFFFFFFFF || Entries == 0xFFFF ||
           EntriesOnDisk == 0xFFFF || DiskNumber == 0xFFFF || DirectoryDisk == 0xFFFF;
}

std::optional<TZipEndRecord> FindZipEndRecord(std::string_view tail, int64_t tailStart) {
    if (tail.size() < kZipEndSize)
        return std::nullopt;
    std::optional<TZipEndRecord> fallback;
    // Searches backwards, since the record ends the file apart from its comment. With a tail of
    // 100 bytes and a record of 22, the first position tried is 78; the decrement in the condition
    // lets position 0 be tried and ends the loop before the unsigned value wraps.
    for (size_t pos = tail.size() - kZipEndSize + 1; pos-- > 0;) {
        if (Sig(tail, pos) != kZipEndSig)
            continue;
        TByteReader reader(tail.substr(pos));
        TZipEndRecord end;
        end.Position = tailStart + static_cast<int64_t>(pos);
        reader.Skip(4);
        end.DiskNumber = reader.U16();
        end.DirectoryDisk = reader.U16();
        end.EntriesOnDisk = reader.U16();
        end.Entries = reader.U16();
        end.DirectorySize = reader.U32();
        end.DirectoryOffset = reader.U32();
        const uint16_t commentLength = reader.U16();
        const size_t left = reader.Left();
        // A comment longer than the rest of the file shows that these bytes are no end record, or
        // a cut one; the search goes on.
        if (commentLength > left)
            continue;
        end.Comment.assign(reader.Bytes(commentLength));
        // A comment that ends exactly with the file settles it. Otherwise the signature may just
        // be bytes inside a comment, so the match nearest to the end is kept and returned only if
        // no exact one turns up.
        if (commentLength == left)
            return end;
        if (!fallback)
            fallback = std::move(end);
    }
    return fallback;
}

std::optional<TZip64Locator> ParseZip64Locator(std::string_view bytes) {
    if (bytes.size() < kZip64LocatorSize || Sig(bytes, 0) != kZip64LocatorSig)
        return std::nullopt;
    TByteReader reader(bytes);
    reader.Skip(4);
    TZip64Locator locator;
    locator.EndRecordDisk = reader.U32();
    locator.EndRecordOffset = reader.U64();
    locator.TotalDisks = reader.U32();
    return locator;
}

// Reads the fixed part, which is enough to find the directory; data behind it are left alone.
std::optional<TZip64EndRecord> ParseZip64EndRecord(std::string_view bytes) {
    if (bytes.size() < kZip64EndSize || Sig(bytes, 0) != kZip64EndSig)
        return std::nullopt;
    TByteReader reader(bytes);
    reader.Skip(4 + 8 + 2 + 2); // signature, record size, versions
    TZip64EndRecord record;
    record.DiskNumber = reader.U32();
    record.DirectoryDisk = reader.U32();
    record.EntriesOnDisk = reader.U64();
    record.Entries = reader.U64();
    record.DirectorySize = reader.U64();
    record.DirectoryOffset = reader.U64();
    return record;
}

// Finds the central directory's place and size. info is filled from the classic record first and
// overwritten if valid Zip64 records are found. It is meaningful only with zeOk: later failures
// leave it partly filled, and earlier ones leave it untouched.
TZipEndResult ReadZipDirectoryInfo(TStream& stream, TZipDirectoryInfo& info) {
    std::string tail;
    int64_t tailStart = 0;
    // The locator stands directly before the end record. Its size is added to the search length so
    // that it is in the tail even when the end record lies as far forward as the search allows.
    if (!ReadTail(stream, kZipEndSearch + kZip64LocatorSize, tail, tailStart))
        return TZipEndResult::zeReadError;
    const auto end = FindZipEndRecord(tail, tailStart);
    if (!end)
        return TZipEndResult::zeNoEndRecord;
    info = {};
    info.End = *end;
    info.DiskNumber = end->DiskNumber;
    info.DirectoryDisk = end->DirectoryDisk;
    info.Entries = end->Entries;
    info.DirectorySize = end->DirectorySize;
    info.DirectoryOffset = end->DirectoryOffset;

    const int64_t locatorPos = end->Position - static_cast<int64_t>(kZip64LocatorSize);
    std::optional<TZip64Locator> locator;
    // In a small file there may be no room for a locator before the end record; locatorPos then
    // lies before the tail, and substr must not be called with it.
    if (locatorPos >= tailStart)
        locator = ParseZip64Locator(
            std::string_view(tail).substr(static_cast<size_t>(locatorPos - tailStart)));
    if (!locator) {
        // Without the Zip64 records a field at its limit is its own value where it can
        // be: exactly 65,535 entries are written so (the directory's place then checks
        // the record). An offset or size at the limit, or that many disks, cannot be.
        const bool unreadable = end->DirectoryOffset == 0xFFFFFFFF ||
                                end->DirectorySize == 0xFFFFFFFF || end->DiskNumber == 0xFFFF ||
                                end->DirectoryDisk == 0xFFFF;
        return unreadable ? TZipEndResult::zeNoEndRecord : TZipEndResult::zeOk;
    }

    // The Zip64 end record lies on the last disk, which is this file.
    if (locator->TotalDisks == 0 || locator->EndRecordDisk + 1 != locator->TotalDisks ||
        locator->EndRecordOffset > static_cast<uint64_t>(locatorPos))
        return TZipEndResult::zeNoEndRecord;
    std::string record(kZip64EndSize, '\0');
    try {
        stream.SetPosition(static_cast<int64_t>(locator->EndRecordOffset));
        // The offset was checked to lie no later than the locator, which also keeps the cast to a
        // signed position from overflowing. A short read here means a wrong offset, not a failing
        // medium.
        if (stream.ReadFull(record.data(), record.size()) != record.size())
            return TZipEndResult::zeNoEndRecord;
    } catch (const Exception&) {
        return TZipEndResult::zeReadError;
    }
    const auto zip64 = ParseZip64EndRecord(record);
    if (!zip64)
        return TZipEndResult::zeNoEndRecord;
    // The Zip64 values replace the classic ones as a whole, not just those at their limit. The
    // last disk's number comes from the locator: 3 disks in total give number 2.
    info.Zip64 = true;
    info.DiskNumber = locator->TotalDisks - 1;
    info.DirectoryDisk = zip64->DirectoryDisk;
    info.Entries = zip64->Entries;
    info.DirectorySize = zip64->DirectorySize;
    info.DirectoryOffset = zip64->DirectoryOffset;
    return TZipEndResult::zeOk;
}

// ---- extra fields --------------------------------------------------------------------

TZipExtraInfo ParseZipExtra(std::string_view extra, const TZip64Needs& needs) {
    // needs names the header fields that hold their marker. The Zip64 field does not say which
    // values it contains, so this must be known beforehand to read it.
    TZipExtraInfo info;
    TByteReader reader(extra);
    // Some writers pad the extra data with fewer than four bytes: those are no field.
    while (reader.Left() >= 4) {
        const uint16_t id = reader.U16();
        const uint16_t length = reader.U16();
        // A field that claims more than is left makes the lengths unusable; where the next field
        // would begin is unknown, so parsing stops.
        if (length > reader.Left()) {
            info.Valid = false;
            break;
        }
        // The field gets a reader of its own. Reading past its end fails there and cannot run into
        // the next field, while the outer reader already stands behind it; unknown fields are
        // passed over that way too.
        TByteReader field(reader.Bytes(length));
        switch (id) {
        case kZipExtraZip64:
            info.HasZip64 = true;
            // The order is fixed and values that are not needed are absent: if only the offset
            // overflowed, it is in the first 8 bytes. Reading another value first would shift the
            // rest.
            if (needs.USize)
                info.USize = field.U64();
            if (needs.CSize)
                info.CSize = field.U64();
            if (needs.Offset)
                info.Offset = field.U64();
            if (needs.Disk)
                info.Disk = field.U32();
            if (field.Failed())
                info.Valid = false;
            break;
        case kZipExtraAes:
            info.HasAes = true;
            info.Aes.Version = field.U16();
            field.Skip(2); // vendor "AE"
            info.Aes.Strength = static_cast<uint8_t>(field.Get(1));
            info.Aes.Method = field.U16();
            // Version, vendor, strength and method take 7 bytes together; a shorter field makes
            // the extra data invalid, since the entry could not be decrypted without them.
            if (field.Failed())
                info.Valid = false;
            break;
        case kZipExtraEncName:
            info.HasEncName = true;
            info.EncName.assign(field.Bytes(length));
            break;
        case kZipExtraNtfs: {
            // Reserved, then tagged attributes; tag 1 holds write, access and creation time.
            field.Skip(4);
            while (!field.Failed() && field.Left() >= 4) {
                const uint16_t tag = field.U16();
                const uint16_t size = field.U16();
                // A broken attribute ends just this field. A time is not needed to unpack the
                // entry, so Valid stays as it is.
                if (size > field.Left())
                    break;
                TByteReader attribute(field.Bytes(size));
                const uint64_t ticks = attribute.U64(); // 100 ns since 1601, UTC
                if (tag == 1 && size >= 24 && !attribute.Failed() && ticks != 0) {
                    constexpr uint64_t kTicks = 10000000;
                    info.HasTime = true;
                    // 11644473600 is the number of seconds from 1601 to 1970: 116444736000000005
                    // ticks give 11644473600 whole seconds, so UnixTime 0, and a rest of 5 ticks,
                    // which is 500 ns. HasTime is not asked here, so this time also replaces one
                    // from an earlier Unix field.
                    info.UnixTime = static_cast<int64_t>(ticks / kTicks) - 11644473600;
                    info.Nanoseconds = static_cast<int32_t>(ticks % kTicks * 100);
                }
            }
            break;
        }
        case kZipExtraUnixTime: {
            // Flags, then the times they name, write time first; the central copy of the
            // field keeps only that one. A time found in an NTFS field counts first.
            const uint8_t flags = static_cast<uint8_t>(field.Get(1));
            const uint32_t mtime = field.U32();
            // Bit 0 of the flags says that the write time is there; without it the four bytes read
            // would be another time. The value is signed: 0xFFFFFFFF is -1, one second before
            // 1970.
            if ((flags & 1) && !field.Failed() && !info.HasTime) {
                info.HasTime = true;
                info.UnixTime = static_cast<int32_t>(mtime);
                info.Nanoseconds = 0;
            }
            break;
        }
        default:
            break;
        }
        if (!info.Valid)
            break;
    }
    return info;
}

// ---- central directory and local headers ---------------------------------------------

bool TZipCentralHeader::Zip64() const {
    // The comparison includes 0xFFFFFFFF itself: in a 32-bit field that value is the marker and
    // cannot stand for a real size or offset.
    return Offset >= 0xFFFFFFFFull || CSize >= 0xFFFFFFFFull || USize >= 0xFFFFFFFFull;
}

// Reads one central header from the start of bytes, which may hold more behind it. On false,
// header may be partly filled and is not to be used.
bool ParseZipCentralHeader(std::string_view bytes, TZipCentralHeader& header) {
    size_t tail = 0;
    // The size is subtracted only after ZipCentralTailSize has found the fixed part complete, so
    // the unsigned difference cannot wrap.
    if (!ZipCentralTailSize(bytes, tail) || bytes.size() - kZipCentralSize < tail)
        return false;
    TByteReader reader(bytes);
    reader.Skip(4);
    header = {};
    header.VersionMadeBy = reader.U16();
    header.VersionNeeded = reader.U16();
    header.Flags = reader.U16();
    header.Method = reader.U16();
    header.TimeStamp = reader.U32();
    header.Crc = reader.U32();
    const uint32_t csize = reader.U32();
    const uint32_t usize = reader.U32();
    const uint16_t nameLength = reader.U16();
    const uint16_t extraLength = reader.U16();
    const uint16_t commentLength = reader.U16();
    const uint16_t disk = reader.U16();
    header.InternalAttr = reader.U16();
    header.ExternalAttr = reader.U32();
    const uint32_t offset = reader.U32();
    header.NameBytes.assign(reader.Bytes(nameLength));
    const std::string_view extra = reader.Bytes(extraLength);
    header.Comment.assign(reader.Bytes(commentLength));
    if (reader.Failed())
        return false;
    // The length of the whole record, variable part included: the next header of the directory
    // begins this many bytes further on.
    header.RecordSize = reader.Pos();

    TZip64Needs needs;
    needs.USize = usize == 0xFFFFFFFF;
    needs.CSize = csize == 0xFFFFFFFF;
    needs.Offset = offset == 0xFFFFFFFF;
    needs.Disk = disk == 0xFFFF;
    header.Extra = ParseZipExtra(extra, needs);
    if (!header.Extra.Valid)
        return false;
    const bool z = header.Extra.HasZip64;
    if ((needs.USize || needs.CSize || needs.Offset || needs.Disk) && !z) {
        // All ones without the Zip64 field: the value is what the field says.
        header.CSize = csize;
        header.USize = usize;
        header.Offset = offset;
        header.DiskStart = disk;
        return true;
    }
    // Each value comes from the Zip64 field only where its own header field held the marker. With
    // a size of 500 and an offset of 0xFFFFFFFF, the 500 stays and the offset is taken from the
    // extra data.
    header.USize = needs.USize ? header.Extra.USize : usize;
    header.CSize = needs.CSize ? header.Extra.CSize : csize;
    header.Offset = needs.Offset ? header.Extra.Offset : offset;
    header.DiskStart = needs.Disk ? header.Extra.Disk : disk;
    return true;
}

bool TZipFileInfo::Supported() const {
    if (Flag & kZipFlagStrongEncryption)
        return false;
    if (Encrypted() && (Method != kZipAes || KeyMode < 1 || KeyMode > 3))
        return false;
    // DataMethod is asked and not Method: an encrypted entry that gets here has kZipAes as its
    // Method, which does not say how the data inside are packed.
    return DataMethod() == kZipStored || DataMethod() == kZipDeflated;
}

// Tests in the same order as Supported and is meant for entries it refuses; for a supported one
// the last text would come out.
std::string TZipFileInfo::UnsupportedText() const {
    if (Flag & kZipFlagStrongEncryption)
        return _("The entry is encrypted with a method that is not supported");
    if (Encrypted() && Method != kZipAes)
        return _("The entry is encrypted with the old zip method, which is not supported");
    if (Encrypted() && (KeyMode < 1 || KeyMode > 3))
        return _("The entry is encrypted with a method that is not supported");
    return _("The entry is packed by a method that cannot be unpacked");
}

int64_t TZipFileInfo::UnixTime() const {
    // DOS stamps have steps of two seconds and no time zone, so a time from the extra data is
    // preferred.
    return HasExactTime ? ExactTime : DosTimeToUnixTime(TimeStamp);
}

// Reads the fixed part, then name and extra data in full, so on success the stream stands at the
// first byte of the entry's data, where UnpackZipData expects it. False covers a wrong signature,
// a cut header, unusable extra data and stream errors alike.
bool ReadZipLocalHeader(TStream& stream, TZipFileInfo& info) {
    try {
        char fixed[kZipLocalSize];
        if (stream.ReadFull(fixed, sizeof fixed) != sizeof fixed)
            return false;
        TByteReader reader(std::string_view(fixed, sizeof fixed));
        if (reader.U32() != kZipLocalSig)
            return false;
        info = {};
        reader.Skip(2); // version needed
        info.Flag = reader.U16();
        info.Method = reader.U16();
        info.TimeStamp = reader.U32();
        info.Crc = reader.U32();
        const uint32_t csize = reader.U32();
        const uint32_t usize = reader.U32();
        const uint16_t nameLength = reader.U16();
        const uint16_t extraLength = reader.U16();
        std::string variable(size_t(nameLength) + extraLength, '\0');
        if (stream.ReadFull(variable.data(), variable.size()) != variable.size())
            return false;
        const std::string_view name = std::string_view(variable).substr(0, nameLength);
        // A local Zip64 field holds both sizes, whichever of them overflowed; a few
        // writers put in only the one that did.
        const std::string_view extraBytes = std::string_view(variable).substr(nameLength);
        TZip64Needs needs;
        needs.USize = usize == 0xFFFFFFFF;
        needs.CSize = csize == 0xFFFFFFFF;
        TZipExtraInfo extra;
        if (needs.USize || needs.CSize) {
            TZip64Needs both;
            // Tried first as if both sizes were there. Suppose only the compressed size
            // overflowed: a field with both has it in its second 8 bytes, and reading by needs
            // alone would take the uncompressed size for it.
            both.USize = both.CSize = true;
            extra = ParseZipExtra(extraBytes, both);
            if (!needs.USize)
                extra.USize = usize;
            if (!needs.CSize)
                extra.CSize = csize;
        }
        // A Zip64 field with a single size is too short for the first try, which then comes back
        // invalid; the second reads just what is needed. Headers without an overflow are parsed
        // here for the first time.
        if (!extra.Valid || !(needs.USize || needs.CSize))
            extra = ParseZipExtra(extraBytes, needs);
        if (!extra.Valid)
            return false;
        // If the marker is there but no Zip64 field, the header's own value is kept, as in
        // ParseZipCentralHeader.
        info.CSize = needs.CSize && extra.HasZip64 ? extra.CSize : csize;
        info.USize = needs.USize && extra.HasZip64 ? extra.USize : usize;
        if (extra.HasAes) {
            info.KeyMode = extra.Aes.Strength;
            info.AesVersion = extra.Aes.Version;
            info.AesMethod = extra.Aes.Method;
        }
        info.HasExactTime = extra.HasTime;
        info.ExactTime = extra.UnixTime;
        info.ExactNanoseconds = extra.Nanoseconds;
        // A local header does not say which system made the entry, so host is 0 and the UTF-8 flag
        // decides.
        info.Filename = ZipNameToText(name, info.Flag, 0);
        // The distance from the start of the header to the data: with a fixed part of 30 bytes, a
        // name of 8 and extra data of 20 it is 58.
        info.HeaderSize = kZipLocalSize + variable.size();
        return true;
    } catch (const Exception&) {
        return false;
    }
}

bool ParseZipDataDescriptor(std::string_view bytes, bool zip64, TZipDataDescriptor& descriptor) {
    TByteReader reader(bytes);
    // The signature is optional and skipped if present. Three 32-bit values follow, or a 32-bit
    // CRC and two 64-bit sizes with zip64; the caller has to know which, as the descriptor does
    // not tell.
    if (Sig(bytes, 0) == kZipDescriptorSig)
        reader.Skip(4);
    descriptor.Crc = reader.U32();
    descriptor.CSize = zip64 ? reader.U64() : reader.U32();
    descriptor.USize = zip64 ? reader.U64() : reader.U32();
    return !reader.Failed();
}

// ---- entry names ---------------------------------------------------------------------

std::string Cp437ToUtf8(std::string_view bytes) {
    std::u16string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        // Bytes below 0x80 are taken as ASCII; the table starts at 0x80, so 0x81 is read at index
        // 1 and gives 0x00FC. The cast above keeps a signed char from becoming a negative index.
        text += b < 0x80 ? char16_t(b) : kCp437High[b - 0x80];
    }
    return Utf16ToUtf8(text);
}

std::string ZipNameToText(std::string_view bytes, uint16_t flags, uint8_t host) {
    std::string text;
    const bool utf8 = IsValidUtf8(bytes);
    // Valid UTF-8 alone is not enough, as CP437 text can happen to look like it: the flag or a
    // Unix or macOS host has to agree. Bytes that are not valid UTF-8 are read as CP437 even with
    // the flag set.
    if (utf8 && ((flags & kZipFlagUtf8) || host == kZipHostUnix || host == kZipHostMacOSX))
        text.assign(bytes);
    else
        text = Cp437ToUtf8(bytes);
    // Backslashes become slashes here, before IsSafeZipEntryName splits a name at slashes; a name
    // has to pass through this function first for its parts to be seen.
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

bool IsSafeZipEntryName(std::string_view name) {
    // An absolute path is refused, and so is a NUL byte, at which C functions for files would end
    // the name early.
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos)
        return false;
    // One slash at the end marks a directory and is allowed: "a/" is tested as "a". "a//" still
    // has an empty last part and is refused.
    if (name.back() == '/')
        name.remove_suffix(1);
    // A drive ("C:") in front, or a colon anywhere: on the disks backups go to it would
    // name a drive or a stream.
    if (name.find(':') != std::string_view::npos)
        return false;
    size_t start = 0;
    while (true) {
        const size_t slash = name.find('/', start);
        // At the last part slash is npos, and the difference is large enough for substr to run to
        // the end. "a/../b" gives the parts "a" and ".." and is refused at the second.
        const std::string_view part = name.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

// ---- DOS time stamps -----------------------------------------------------------------

uint32_t UnixToDosDateTime(time_t unixTime) {
    std::tm tm{};
    // The format begins with 1980, and tm_year counts from 1900. Earlier times, and those
    // localtime_r cannot convert, become the first day the format can hold.
    if (!localtime_r(&unixTime, &tm) || tm.tm_year < 80)
        return (1u << 5 | 1u) << 16; // 1980-01-01 00:00
    // Seven bits hold the year, so 1980 + 127 = 2107 is the last one; later times are set to its
    // final two-second step.
    if (tm.tm_year > 80 + 127)
        tm = {.tm_sec = 58,
              .tm_min = 59,
              .tm_hour = 23,
              .tm_mday = 31,
              .tm_mon = 11,
              .tm_year = 80 + 127};
    // Year from 1980, month from 1 and day are packed into 7, 4 and 5 bits: 2024-03-15 is 44 << 9
    // | 3 << 5 | 15 = 0x586F.
    const uint32_t date =
        uint32_t(tm.tm_year - 80) << 9 | uint32_t(tm.tm_mon + 1) << 5 | uint32_t(tm.tm_mday);
    // Hours, minutes and half the seconds: 12:34:56 is 12 << 11 | 34 << 5 | 28 = 0x645C. An odd
    // second is rounded down.
    const uint32_t time =
        uint32_t(tm.tm_hour) << 11 | uint32_t(tm.tm_min) << 5 | uint32_t(tm.tm_sec / 2);
    return date << 16 | time;
}

// ---- segments and probes -------------------------------------------------------------

std::string ZipSegmentName(std::string_view archiveName, int segment) {
    // Disk numbers come from the archive: the last one an int holds must not overflow.
    std::string number = std::to_string(static_cast<int64_t>(segment) + 1);
    // Segments count from 0 but names from 1, with at least two digits: segment 0 has the
    // extension z01, segment 9 z10 and segment 99 z100.
    if (number.size() < 2)
        number.insert(0, "0");
    return NewExt(archiveName, "z" + number);
}

int64_t GetZipEntryCount(TStream& stream) {
    TZipDirectoryInfo info;
    const TZipEndResult result = ReadZipDirectoryInfo(stream, info);
    try {
        // The stream goes back to its start before the result is looked at, so that holds for an
        // unreadable directory too. A failure to do so also gives -1.
        stream.SetPosition(0);
    } catch (const Exception&) {
        return -1;
    }
    if (result != TZipEndResult::zeOk)
        return -1;
    return static_cast<int64_t>(std::min<uint64_t>(info.Entries, INT64_MAX));
}

// The number of the last disk, counted from 0. A result of 0 means a single file, but also one
// that could not be opened or has no usable end record.
int GetZipDiskNumber(const std::string& fileName) {
    try {
        TExtFileStream stream(fileName, TFileMode::fmOpenReadFile);
        TZipDirectoryInfo info;
        if (ReadZipDirectoryInfo(stream, info) != TZipEndResult::zeOk)
            return 0;
        // Limited to what an int can hold, since the number comes from the archive.
        return static_cast<int>(std::min<uint32_t>(info.DiskNumber, 0x7FFFFFFF));
    } catch (const Exception&) {
        return 0;
    }
}

namespace {

// The first local header of an archive: in the first segment of a split archive, behind
// the segment signature that may begin it.
bool ReadFirstLocalHeader(const std::string& fileName, TZipFileInfo& info) {
    // The last segment has the archive's own name and holds the directory; the first entry is in
    // segment 0.
    const std::string first =
        GetZipDiskNumber(fileName) > 0 ? ZipSegmentName(fileName, 0) : fileName;
    TExtFileStream stream(first, TFileMode::fmOpenReadFile);
    char sig[4];
    if (stream.ReadFull(sig, 4) != 4)
        return false;
    // The mark at the start of a split archive has the same four bytes as the signature of a data
    // descriptor. If it is there, the stream stays behind it; other bytes are already part of the
    // header and are read again.
    if (Sig(std::string_view(sig, 4), 0) != kZipDescriptorSig)
        stream.SetPosition(0);
    return ReadZipLocalHeader(stream, info);
}

} // namespace

// False stands for a plain first entry and for an unreadable file; keyMode tells them apart only
// in that it stays -1 if no header was read.
bool GetZipEncryption(const std::string& fileName, int& keyMode) {
    keyMode = -1;
    try {
        TZipFileInfo info;
        if (!ReadFirstLocalHeader(fileName, info))
            return false;
        keyMode = info.KeyMode;
        return info.Encrypted();
    } catch (const Exception&) {
        return false;
    }
}

// Returns 0 for an archive with a single entry that carries the suite's flag, 1 for other readable
// archives and 2 on failure. Apart from the count and the attributes, info describes the first
// entry.
int GetZipFileInfo(const std::string& fileName, TGzFileInfo& info) {
    try {
        int64_t count = 0;
        struct stat st {};
        {
            TExtFileStream stream(fileName, TFileMode::fmOpenReadFile);
            count = GetZipEntryCount(stream);
            // Taken from the open handle, so the mode belongs to the very file whose entries were
            // counted, even if the name is given to another file meanwhile.
            if (fstat(stream.Handle(), &st) != 0)
                return 2;
        }
        TZipFileInfo entry;
        if (count < 0 || !ReadFirstLocalHeader(fileName, entry))
            return 2;
        info = {};
        info.Filename = entry.Filename;
        info.UnixTime = static_cast<uint32_t>(entry.UnixTime());
        info.Encrypted = entry.Encrypted();
        info.EncMode = info.Encrypted ? entry.KeyMode : -1;
        // The sizes are limited before the cast, so a value above INT64_MAX from a damaged header
        // does not show up as negative.
        info.CSize = static_cast<int64_t>(std::min<uint64_t>(entry.CSize, INT64_MAX));
        info.USize = static_cast<int64_t>(std::min<uint64_t>(entry.USize, INT64_MAX));
        info.Count = count;
        info.Attr = static_cast<uint16_t>(ModeToAttributes(st.st_mode, LastName(fileName)));
        return count == 1 && (entry.Flag & kZipFlagSuite) ? 0 : 1;
    } catch (const Exception&) {
        return 2;
    }
}

} // namespace sl
