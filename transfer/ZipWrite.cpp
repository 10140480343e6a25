#include "transfer/ZipWrite.h"

#include "foundation/CharsetUtils.h"
#include "transfer/PackedFormats.h"

#include <algorithm>

namespace sl {

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFF;

void Put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8 & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
void Put64(std::string& s, uint64_t v) {
    Put32(s, static_cast<uint32_t>(v));
    Put32(s, static_cast<uint32_t>(v >> 32));
}

bool Fits32(uint64_t v) {
    return v < kAllOnes;
}

std::string AesExtra(const TZipWriteEntry& e) {
    std::string x;
    Put16(x, kZipExtraAes);
    Put16(x, 7);
    Put16(x, e.AesVersion);
    x += "AE";
    x += static_cast<char>(e.KeyMode);
    Put16(x, e.AesMethod);
    return x;
}

// The local Zip64 extra always holds both sizes; it is patched after the data.
constexpr size_t kLocalZip64Extra = 20;
constexpr size_t kAesExtra = 11;

} // namespace

TZipWriteEntry MakeZipWriteEntry(std::string_view name, uint64_t size, bool compress, int keyMode,
                                 int64_t unixTime, uint32_t attributes) {
    TZipWriteEntry e;
    // A name in code page 437 reads as garbage in every tool that takes the host's code
    // page instead: anything beyond ASCII goes as UTF-8, marked by flag bit 11, which
    // every current reader honours. A name that is no UTF-8 at all (bytes of a foreign
    // file system) keeps its bytes, unmarked.
    e.NameBytes = std::string(name);
    const bool utf8 = !IsPlainAscii(name) && IsValidUtf8(name);
    // unzip converts the names of DOS-made entries from code page 437 whatever bit 11
    // says; it takes them as they are from NTFS, which keeps DOS attributes.
    if (utf8)
        e.Host = kZipHostNtfs;
    e.Zip64 = size > kZip64Threshold;
    e.KeyMode = keyMode >= 1 && keyMode <= 3 ? keyMode : -1;
    const bool deflate = size > 0 && (compress || e.Encrypted());
    e.Flags = kZipFlagSuite;
    if (utf8)
        e.Flags |= kZipFlagUtf8;
    if (e.Encrypted()) {
        e.Version = 51;
        e.Flags |= kZipFlagEncrypted;
        e.Method = kZipAes;
        e.AesVersion = size < kZipAe2Below ? 2 : 1;
        e.AesMethod = deflate ? kZipDeflated : kZipStored;
    } else {
        e.Version = e.Zip64 ? 45 : 20;
        e.Method = deflate ? kZipDeflated : kZipStored;
        if (deflate)
            e.Flags |= 0x0002;
    }
    // The conversion clamps to the DOS range (1980-2107); keep far times within what
    // the calendar routines take, so they clamp to the nearer end.
    const auto t = static_cast<time_t>(std::clamp<int64_t>(unixTime, 0, int64_t(1) << 40));
    e.DosTime = UnixToDosDateTime(t);
    e.ExternalAttr = attributes;
    return e;
}

std::string BuildZipLocalHeader(const TZipWriteEntry& e) {
    std::string h;
    Put32(h, kZipLocalSig);
    Put16(h, e.Version);
    Put16(h, e.Flags);
    Put16(h, e.Method);
    Put32(h, e.DosTime);
    Put32(h, 0);
    Put32(h, e.Zip64 ? kAllOnes : 0);
    Put32(h, e.Zip64 ? kAllOnes : 0);
    Put16(h, static_cast<uint32_t>(e.NameBytes.size()));
    Put16(h, static_cast<uint32_t>((e.Zip64 ? kLocalZip64Extra : 0) +
                                   (e.Encrypted() ? kAesExtra : 0)));
    h += e.NameBytes;
    if (e.Zip64) {
        Put16(h, kZipExtraZip64);
        Put16(h, 16);
        h.append(16, '\0');
    }
    if (e.Encrypted())
        h += AesExtra(e);
    return h;
}

TZipLocalPatch ZipCrcPatch(const TZipWriteEntry& e) {
    TZipLocalPatch p{14, {}};
    Put32(p.Bytes, e.StoredCrc());
    return p;
}

TZipLocalPatch ZipSizesPatch(const TZipWriteEntry& e) {
    TZipLocalPatch p{0, {}};
    if (e.Zip64) {
        p.Offset = static_cast<int64_t>(kZipLocalSize + e.NameBytes.size() + 4);
        Put64(p.Bytes, e.USize);
        Put64(p.Bytes, e.CSize);
    } else {
        p.Offset = 18;
        Put32(p.Bytes, static_cast<uint32_t>(e.CSize));
        Put32(p.Bytes, static_cast<uint32_t>(e.USize));
    }
    return p;
}

std::string BuildZipDirectory(const TZipWriteEntry& e, uint64_t directoryOffset) {
    std::string zip64;
    if (e.Zip64) {
        std::string data;
        if (!Fits32(e.USize))
            Put64(data, e.USize);
        if (!Fits32(e.CSize))
            Put64(data, e.CSize);
        Put16(zip64, kZipExtraZip64);
        Put16(zip64, static_cast<uint32_t>(data.size()));
        zip64 += data;
    }
    const std::string aes = e.Encrypted() ? AesExtra(e) : std::string();

    std::string d;
    Put32(d, kZipCentralSig);
    Put16(d, static_cast<uint32_t>(e.Host) << 8 | e.Version);
    Put16(d, e.Version);
    Put16(d, e.Flags);
    Put16(d, e.Method);
    Put32(d, e.DosTime);
    Put32(d, e.StoredCrc());
    Put32(d, Fits32(e.CSize) ? static_cast<uint32_t>(e.CSize) : kAllOnes);
    Put32(d, Fits32(e.USize) ? static_cast<uint32_t>(e.USize) : kAllOnes);
    Put16(d, static_cast<uint32_t>(e.NameBytes.size()));
    Put16(d, static_cast<uint32_t>(zip64.size() + aes.size()));
    Put16(d, 0); // comment
    Put16(d, 0); // disk
    Put16(d, 0); // internal attributes
    Put32(d, e.ExternalAttr);
    Put32(d, 0); // the local header is the first record
    d += e.NameBytes;
    d += zip64;
    d += aes;

    const uint64_t directorySize = d.size();
    const uint64_t directoryEnd = directoryOffset + directorySize;
    const bool zip64End = directoryEnd >= (uint64_t(1) << 32);
    if (zip64End) {
        Put32(d, kZip64EndSig);
        Put64(d, kZip64EndSize - 12);
        Put16(d, 45);
        Put16(d, 45);
        Put32(d, 0);
        Put32(d, 0);
        Put64(d, 1);
        Put64(d, 1);
        Put64(d, directorySize);
        Put64(d, directoryOffset);
        Put32(d, kZip64LocatorSig);
        Put32(d, 0);
        Put64(d, directoryEnd);
        Put32(d, 1);
    }
    Put32(d, kZipEndSig);
    Put16(d, 0);
    Put16(d, 0);
    Put16(d, 1);
    Put16(d, 1);
    Put32(d, static_cast<uint32_t>(directorySize));
    Put32(d, zip64End ? kAllOnes : static_cast<uint32_t>(directoryOffset));
    Put16(d, 0);
    return d;
}

} // namespace sl
