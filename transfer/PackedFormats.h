#pragma once
// The packed single files of the backup folders: gzip files with the suite's sub-fields
// (".gz"), encrypted gzip files (".gze") and encrypted files (".enc"), as the main
// program and our packers write them, and the name code pages the packed formats use.
//
// gzip member (little-endian):
//   1F 8B | CM 8 | FLG | MTIME (4) | XFL | OS | [XLEN (2) | extra field] | [name 0]
//   | [comment 0] | [header CRC (2)] | raw deflate data | CRC-32 (4) | ISIZE (4)
// The suite's extra field holds the sub-field 0x0001 (16 bytes: the compressed size
// between header and trailer and the uncompressed size, 64 bits each, 0 when unknown)
// and, in an encrypted file (FLG bit 0x20), the sub-field "KV" (2 bytes: the key mode).
// An encrypted file wraps the whole deflate stream in one AES record (AesLib); its
// trailer CRC is 0, the record's code guards the data.
//
// ".enc": "KVE" | flag byte 0x42 + 8 * key mode (+1 when time and attributes follow)
//   | [Unix time (4) | attributes (2)] | AES record of the file's content.
// A file that does not begin so is one AES record from its first byte.

#include "foundation/Streams.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace sl {

// ---- gzip ----------------------------------------------------------------------------

enum : uint8_t {
    gzfText = 0x01,
    gzfHeaderCrc = 0x02,
    gzfExtra = 0x04,
    gzfName = 0x08,
    gzfComment = 0x10,
    gzfEncrypted = 0x20,
};

// OS byte: 0 = the name is in the Windows code page (read as Windows-1252), anything
// else UTF-8. The suite writes 0 for plain ASCII names and 11 (UTF-8) for all others,
// which Linux tools (gzip -dN) restore byte for byte.
constexpr uint8_t kGzOsAnsi = 0;
constexpr uint8_t kGzOsUtf8 = 11;

constexpr size_t kGzFixedHeader = 10;
constexpr size_t kGzTrailerSize = 8;
// Where the writer patches the two 64-bit sizes of its sub-field 0x0001.
constexpr int64_t kGzCSizeOffset = 16;
constexpr int64_t kGzUSizeOffset = 24;
// The longest stored name read; a longer one is a damaged header.
constexpr size_t kGzMaxName = 0x10000;

// What one member header says.
struct TGzHeader {
    uint8_t Flags = 0;
    uint8_t Os = 0;
    uint32_t UnixTime = 0;
    std::string Name; // UTF-8; as stored, so untrusted (see SafeStoredName)
    // The sizes of the suite's sub-field 0x0001, 0 when unknown (ReadGzHeader fills in
    // what the file gives); stated says the sub-field gave the size, so it is exact.
    int64_t CSize = 0;
    int64_t USize = 0;
    bool CSizeStated = false;
    bool USizeStated = false;
    int KeyMode = -1;       // -1 not encrypted, 0 by the password, 1 to 3 AES-128/192/256
    int64_t DataOffset = 0; // the first data byte, from the stream's start
};

// Result codes of the header readers: 0, errHeader (8: no gzip header, or one that is
// damaged or runs past the data) or errRead (4: the stream failed).
// Reads one member header at the stream's position, every length checked against the
// data, and leaves the stream at the first data byte (the stream must seek).
int ReadGzMemberHeader(TStream& stream, TGzHeader& header);

// The first member's header with the sizes the way the file's readers use them: a
// compressed size of 0 becomes the file size less header and trailer, an uncompressed
// size of 0 the trailer's ISIZE (the size modulo 2^32). Leaves the stream at the first
// data byte. The key mode is -1 when the file is not encrypted.
int ReadGzHeader(TStream& stream, std::string& name, uint32_t& unixTime, int64_t& uSize,
                 int64_t& cSize, int& keyMode);
int ReadGzHeader(TStream& stream, TGzHeader& header);

// The header the suite writes: FLG 0x04, + 0x08 with a name, + 0x20 when encrypted
// (keyMode 0 to 3; -1 for none); OS 0 for a plain ASCII name, else the name as UTF-8
// with OS 11;
// sizes 0, to be patched at kGzCSizeOffset and kGzUSizeOffset.
std::string BuildGzHeader(std::string_view name, uint32_t unixTime, int keyMode = -1);

// Information on a packed file, for lists and restore decisions.
struct TGzFileInfo {
    std::string Filename; // stored name
    uint32_t UnixTime = 0;
    uint16_t Attr = 0xFFFF; // attributes of the packed file; 0xFFFF when not read
    int64_t Count = 0;      // entries
    int64_t CSize = 0;
    int64_t USize = 0;
    bool Encrypted = false;
    int EncMode = -1;
};

bool ReadGzFileInfo(TStream& stream, TGzFileInfo& info);
// Opens the file and reads its header; Attr comes from the file. Raises
// EExtFileStreamError when the file cannot be opened.
bool GetGzFileInfo(const std::string& fileName, TGzFileInfo& info);

// The last component of a stored name ("/" and "\" both separate), or "" when nothing
// usable is left ("", ".", ".."): a name from inside a file never leaves its folder.
std::string SafeStoredName(std::string_view storedName);
// The name a packed file unpacks to: the stored name's last component, else the packed
// file's own name without its extension (".gz", ".gze", ".enc").
std::string UnpackedName(std::string_view packedFile, std::string_view storedName);

// ---- ".enc" --------------------------------------------------------------------------

struct TEncHeader {
    int KeyMode = 0;        // 0: chosen by the password
    uint32_t UnixTime = 0;  // 0 when the header has none
    uint16_t Attr = 0xFFFF; // 0xFFFF when the header has none
    int64_t Size = 0;       // bytes before the AES record: 0, 4 or 10
};

// Reads the header at the stream's position and leaves the stream at the AES record;
// false only when reading fails.
bool ReadEncHeader(TStream& stream, int& keyMode, TEncHeader& header);
// withTime adds the time and the attributes.
std::string BuildEncHeader(int keyMode, bool withTime, uint32_t unixTime = 0, uint16_t attr = 0);

// ---- names ---------------------------------------------------------------------------

// The extension, compared without regard to case.
bool IsGzFile(std::string_view fileName);
bool IsGzeFile(std::string_view fileName);
bool IsEncFile(std::string_view fileName);
bool IsZipFile(std::string_view fileName);

// Code page 437 bytes (OEM) to ISO 8859-1 bytes, and back, by the tables the main
// program uses for zip entry names.
std::string OemToAnsiName(std::string_view oemBytes);
std::string AnsiToOemName(std::string_view ansiBytes);
// A name (UTF-8) that can be stored in code page 437.
bool IsOemName(std::string_view name);
// A name (UTF-8) that can be stored in the Windows code page.
bool IsAnsiText(std::string_view name);
// Every byte below 0x80: the same in every code page and in UTF-8.
bool IsPlainAscii(std::string_view name);
// Text of an OEM name, and the OEM bytes of a name for which IsOemName holds.
std::string OemNameToUtf8(std::string_view oemBytes);
std::string Utf8ToOemName(std::string_view name);

// The zlib CRC-32, continued from crc.
uint32_t UpdateCrc32(uint32_t crc, const void* buffer, size_t length);

} // namespace sl
