#pragma once
// The records of the one-entry zip archives the packing threads write: a local header
// whose CRC and sizes are patched in after the data, the central directory header, the
// Zip64 end records when the directory ends at 4 GiB or later, and the end record. No
// comments, no data descriptor, never split; bit 7 marks the archive as one of ours.
//
//   local header | name | [Zip64 extra, 16 bytes of sizes] | [AES extra] | data
//   | central header | name | [Zip64 extra of the sizes that do not fit] | [AES extra]
//   | [Zip64 end record | Zip64 end locator] | end record

#include "transfer/ZipFormat.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace sl {

// A source above this size gets the Zip64 layout: deflate can expand data a little, and
// the AES record adds its header and code, so a source up to here always fits 32 bits.
constexpr uint64_t kZip64Threshold = 0xFF000000;
// Below this size an AES entry is AE-2 (no CRC, which would give small files away).
constexpr uint64_t kZipAe2Below = 20;

// What goes into the headers of the entry.
struct TZipWriteEntry {
    std::string NameBytes; // OEM or UTF-8 (then flag bit 11)
    uint16_t Version = 20; // made by = needed: 20, 45 (Zip64) or 51 (AES)
    // The host of "version made by": 0 (DOS), or NTFS for a UTF-8 name (see
    // MakeZipWriteEntry). The external attributes are DOS attributes on both.
    uint8_t Host = 0;
    uint16_t Flags = 0;
    uint16_t Method = kZipStored;
    uint32_t DosTime = 0; // DOS date (high half) and time, local time
    uint32_t ExternalAttr = 0;
    bool Zip64 = false;
    int KeyMode = -1; // 1 to 3 with AES encryption, -1 without
    uint16_t AesVersion = 0;
    uint16_t AesMethod = 0; // method of the data under the encryption
    // Known after the data.
    uint32_t Crc = 0;
    uint64_t CSize = 0;
    uint64_t USize = 0;

    bool Encrypted() const { return KeyMode > 0; }
    // The method the data are written with (under any encryption).
    uint16_t DataMethod() const { return Encrypted() ? AesMethod : Method; }
    // The CRC as the headers carry it: 0 for AE-2.
    uint32_t StoredCrc() const { return AesVersion == 2 ? 0 : Crc; }
};

// The entry of a source: name (UTF-8), size, whether non-empty data are deflated (always
// with encryption), key mode (1 to 3, or -1 without encryption), the last-write time
// (Unix seconds, local DOS time in the archive, clamped to 1980-2107) and the attributes.
TZipWriteEntry MakeZipWriteEntry(std::string_view name, uint64_t size, bool compress, int keyMode,
                                 int64_t unixTime, uint32_t attributes);

// The local header with name and extra fields, CRC and sizes still 0 (0xFFFFFFFF in the
// Zip64 case).
std::string BuildZipLocalHeader(const TZipWriteEntry& entry);

// Where the CRC and sizes are patched in the local header, and their bytes.
struct TZipLocalPatch {
    int64_t Offset;
    std::string Bytes;
};
// The CRC at offset 14, then the 64-bit sizes in the Zip64 extra (uncompressed first) or
// the 32-bit sizes at 18 and 22.
TZipLocalPatch ZipCrcPatch(const TZipWriteEntry& entry);
TZipLocalPatch ZipSizesPatch(const TZipWriteEntry& entry);

// The central directory of the one entry (its local header at offset 0), starting at
// directoryOffset, with the Zip64 end records where needed and the end record.
std::string BuildZipDirectory(const TZipWriteEntry& entry, uint64_t directoryOffset);

} // namespace sl
