/*
 * Reads and builds the headers of gzip and ".enc" files, works out the names packed files unpack
 * to, and converts zip entry names between code pages. A gzip header goes through a block buffer
 * into TGzHeader; the readers above that parser turn exceptions into result codes, fill in sizes
 * the header leaves at 0, and leave the stream at the first data byte. The builders write what
 * these readers expect, so a change to a field on one side has to be made on the other. No state
 * is kept between calls: all of it lives in the stream and the caller's structures.
 */
#include "transfer/PackedFormats.h"
#include "transfer/WideRegisters.h"

#include "foundation/CharsetUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "transfer/ExtFileUtils.h"
#include "transfer/FileErrors.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <isa-l/crc.h>
#include <sys/stat.h>

namespace sl {

namespace {

// Joins single bytes, so neither the alignment of p nor the byte order of the machine matters; the
// caller guarantees that 2 bytes are readable.
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p) {
    // Each byte is widened before the shift: as a plain int, a top byte of 0x80 or more shifted by
    // 24 would reach the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Le64(const uint8_t* p) {
    return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}
// Low byte first, matching Le16: 0x0102 is appended as 02 01.
void PutLe16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
void PutLe32(std::string& s, uint32_t v) {
    PutLe16(s, static_cast<uint16_t>(v & 0xFFFF));
    PutLe16(s, static_cast<uint16_t>(v >> 16));
}

// Reads a header from a stream in blocks, so that a name or a comment is not read byte
// by byte from the file, and puts the stream back behind what it used.
class THeaderBytes {
public:
    explicit THeaderBytes(TStream& stream) : FStream(stream) {}

    // False when the data end first.
    bool Take(void* out, size_t count) {
        // May span several blocks. On failure the bytes copied so far stay in out and count as
        // used, so callers give up on the header then.
        auto* dest = static_cast<uint8_t*>(out);
        while (count > 0) {
            if (FPos == FBuffer.size() && !Refill())
                return false;
            const size_t n = std::min(count, FBuffer.size() - FPos);
            // Without a destination the bytes are only counted, which is how Skip works.
            if (dest) {
                std::memcpy(dest, FBuffer.data() + FPos, n);
                dest += n;
            }
            FPos += n;
            FUsed += static_cast<int64_t>(n);
            count -= n;
        }
        return true;
    }
    bool Skip(size_t count) { return Take(nullptr, count); }

    // The bytes up to the next 0 byte (which is used up too); false when the data end
    // first or more than limit bytes come before it. out may be none.
    bool TakeString(std::string* out, size_t limit) {
        // Searches block by block, so a string may cross a block border: a block without a 0 byte
        // is taken whole and the search goes on in the next one.
        for (;;) {
            if (FPos == FBuffer.size() && !Refill())
                return false;
            const uint8_t* start = FBuffer.data() + FPos;
            const size_t avail = FBuffer.size() - FPos;
            const auto* zero = static_cast<const uint8_t*>(std::memchr(start, 0, avail));
            const size_t n = zero ? static_cast<size_t>(zero - start) : avail;
            if (out) {
                // The length so far is out's own size, so out must be empty on entry. Checking
                // before the append keeps it from growing past limit. Without out no limit
                // applies.
                if (out->size() + n > limit)
                    return false;
                out->append(reinterpret_cast<const char*>(start), n);
            }
            FPos += n;
            FUsed += static_cast<int64_t>(n);
            if (zero) {
                // The 0 byte is stepped over and counted but not stored; the next field starts
                // right behind it.
                ++FPos;
                ++FUsed;
                return true;
            }
        }
    }

    // Counts the bytes handed out, not those read ahead from the stream, so it gives the true
    // length of the header.
    int64_t Used() const { return FUsed; }
    // The stream stands behind the used bytes.
    void Settle() {
        // The stream is ahead by whatever was buffered but not used: after a 50-byte header out of
        // a 4096-byte block it moves back 4046 bytes.
        const size_t unread = FBuffer.size() - FPos;
        if (unread > 0)
            FStream.Seek(-static_cast<int64_t>(unread), TSeekOrigin::soCurrent);
        FBuffer.clear();
        FPos = 0;
    }

private:
    bool Refill() {
        // Called only when the buffer is used up, so no unread byte is lost. A short read is fine,
        // as the buffer shrinks to what came; only a read of 0 bytes means the end.
        FBuffer.resize(kBlock);
        const size_t got = FStream.Read(FBuffer.data(), kBlock);
        FBuffer.resize(got);
        FPos = 0;
        return got > 0;
    }

    static constexpr size_t kBlock = 4096;
    TStream& FStream;
    std::vector<uint8_t> FBuffer;
    size_t FPos = 0;
    int64_t FUsed = 0;
};

// Sizes beyond this are not sizes but damage (they would overflow the arithmetic).
constexpr uint64_t kMaxSize = uint64_t(1) << 62;

// Takes the optional fields in the order gzip fixes: extra field, name, comment, header CRC.
// Leaving one out would shift all that follow. On failure Settle is not reached, so the stream may
// stand anywhere up to a block further on.
int ParseMember(TStream& stream, TGzHeader& header) {
    header = TGzHeader{};
    // The member need not begin at the stream's start, so its position is kept to make DataOffset
    // absolute.
    const int64_t start = stream.Position();
    THeaderBytes in(stream);
    uint8_t fixed[kGzFixedHeader];
    if (!in.Take(fixed, sizeof fixed) || fixed[0] != 0x1F || fixed[1] != 0x8B)
        return errHeader;
    header.Flags = fixed[3];
    header.UnixTime = Le32(fixed + 4);
    header.Os = fixed[9];
    bool hasKeyMode = false;
    int keyMode = 0;
    if (header.Flags & gzfExtra) {
        uint8_t xlen[2];
        if (!in.Take(xlen, 2))
            return errHeader;
        std::vector<uint8_t> extra(Le16(xlen));
        if (!in.Take(extra.data(), extra.size()))
            return errHeader;
        // Sub-fields: ID, length, data. One whose length overruns the field ends the walk.
        size_t pos = 0;
        // pos never passes the end, because len is checked against the rest before it is added;
        // the unsigned subtraction therefore cannot wrap.
        while (extra.size() - pos >= 4) {
            const uint16_t id = Le16(&extra[pos]);
            const size_t len = Le16(&extra[pos + 2]);
            pos += 4;
            if (len > extra.size() - pos)
                break;
            // A longer sub-field is accepted and only its first 16 bytes are read; a shorter one
            // is passed over like an unknown ID.
            if (id == 0x0001 && len >= 16) {
                const uint64_t cSize = Le64(&extra[pos]), uSize = Le64(&extra[pos + 8]);
                if (cSize > kMaxSize || uSize > kMaxSize)
                    return errHeader;
                header.CSize = static_cast<int64_t>(cSize);
                header.USize = static_cast<int64_t>(uSize);
                // A stored 0 means unknown, so it does not count as stated, even for an empty
                // source.
                header.CSizeStated = cSize != 0;
                header.USizeStated = uSize != 0;
            } else if (id == 0x564B && len >= 2) { // "KV"
                keyMode = Le16(&extra[pos]);
                if (keyMode > 3)
                    return errHeader;
                hasKeyMode = true;
            }
            pos += len;
        }
    }
    if (header.Flags & gzfName) {
        std::string raw;
        if (!in.TakeString(&raw, kGzMaxName))
            return errHeader;
        // Text that is not valid UTF-8 is read as Windows-1252 whatever the OS byte says, so Name
        // is converted rather than passed on broken.
        if (header.Os == kGzOsAnsi || !IsValidUtf8(raw))
            header.Name = Cp1252ToUtf8(raw);
        else
            header.Name = std::move(raw);
    }
    // No output is given, so the limit of 0 has no effect and a comment of any length is passed
    // over.
    if ((header.Flags & gzfComment) && !in.TakeString(nullptr, 0))
        return errHeader;
    if ((header.Flags & gzfHeaderCrc) && !in.Skip(2))
        return errHeader;
    // The flag decides, not the sub-field: "KV" without the flag gives -1, and the flag without
    // "KV" gives 0, the mode chosen by the password.
    header.KeyMode = (header.Flags & gzfEncrypted) ? (hasKeyMode ? keyMode : 0) : -1;
    header.DataOffset = start + in.Used();
    in.Settle();
    return 0;
}

// Runs a reader and turns whatever standard exception it raises into errRead, so callers of the
// gzip readers have only result codes to handle.
template <typename F> int Guarded(F&& body) {
    try {
        return body();
    } catch (const std::exception&) {
        return errRead;
    }
}

std::string BaseName(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The length test comes first, since a name shorter than ext would make the subtraction wrap. A
// name that is nothing but the extension matches too.
bool HasExt(std::string_view fileName, std::string_view ext) {
    return fileName.size() >= ext.size() &&
           SameText(fileName.substr(fileName.size() - ext.size()), ext);
}

// Code page 437 from 0x80 to ISO 8859-1; 0xD7 where there is no such character.
constexpr std::array<uint8_t, 128> kOemToAnsi = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0xD7, 0xD7,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xD7, 0xD7, 0xBF, 0xD7, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0xD7, 0xD7, 0xD7, 0xA6, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7,
    0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7,
    0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7,
    0xD7, 0xDF, 0xD7, 0xD7, 0xD7, 0xD7, 0xB5, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7,
    0xD7, 0xB1, 0xD7, 0xD7, 0xB6, 0xA7, 0xF7, 0xD7, 0xB0, 0xD7, 0xB7, 0xD7, 0xD7, 0xB2, 0xD7, 0xA0,
};

// ISO 8859-1 from 0x80 to code page 437; 0x20 where there is no OEM form.
constexpr std::array<uint8_t, 128> kAnsiToOem = {
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0xAD, 0x9B, 0x9C, 0x20, 0x9D, 0x20, 0x15, 0x20, 0x20, 0x20, 0xAE, 0xAA, 0x20, 0x20, 0x20,
    0xF8, 0xF1, 0xFD, 0x20, 0x20, 0xE6, 0x14, 0x20, 0x20, 0x20, 0x20, 0xAF, 0xAC, 0xAB, 0x20, 0xA8,
    0x20, 0x20, 0x20, 0x20, 0x8E, 0x8F, 0x92, 0x80, 0x20, 0x90, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0xA5, 0x20, 0x20, 0x20, 0x20, 0x99, 0x20, 0x20, 0x20, 0x20, 0x20, 0x9A, 0x20, 0x20, 0xE1,
    0x85, 0x20, 0x83, 0x20, 0x84, 0x86, 0x91, 0x87, 0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B,
    0x20, 0xA4, 0x95, 0xA2, 0x93, 0x20, 0x94, 0xF6, 0x20, 0x97, 0xA3, 0x96, 0x81, 0x20, 0x20, 0x98,
};

// The code points of a UTF-8 name, or false when one is 256 or above (or invalid).
bool Latin1Bytes(std::string_view name, std::string& bytes) {
    // On failure bytes holds only the characters before the one that did not fit.
    bytes.clear();
    for (size_t pos = 0; pos < name.size();) {
        bool valid = true;
        const char32_t c = NextUtf8CodePoint(name, pos, valid);
        if (!valid || c > 0xFF)
            return false;
        bytes += static_cast<char>(c);
    }
    return true;
}

} // namespace

// ---- gzip ----------------------------------------------------------------------------

int ReadGzMemberHeader(TStream& stream, TGzHeader& header) {
    return Guarded([&] { return ParseMember(stream, header); });
}

// Builds on ParseMember and needs the stream's size, so the data must reach to the end of the
// stream with the trailer as its last 8 bytes.
int ReadGzHeader(TStream& stream, TGzHeader& header) {
    return Guarded([&] {
        if (const int rc = ParseMember(stream, header))
            return rc;
        const int64_t size = stream.Size();
        // A file of 1000 bytes whose data start at 50 has 1000 - 50 - 8 = 942 bytes of data. A
        // negative result means the trailer does not fit; refusing it also keeps the seek to size
        // - 4 below within the file.
        const int64_t dataLength = size - header.DataOffset - static_cast<int64_t>(kGzTrailerSize);
        if (dataLength < 0)
            return static_cast<int>(errHeader);
        if (header.CSize == 0)
            header.CSize = dataLength;
        // ISIZE holds 32 bits only: a source of 5 GiB comes out as 1 GiB here. USizeStated stays
        // false, which tells callers not to rely on the value as exact.
        if (header.USize == 0) {
            uint8_t isize[4];
            stream.SetPosition(size - 4);
            stream.ReadBuffer(isize, 4);
            header.USize = Le32(isize);
        }
        // Reading ISIZE moved the stream to its end, so it is put back at the data for the caller.
        stream.SetPosition(header.DataOffset);
        return 0;
    });
}

int ReadGzHeader(TStream& stream, std::string& name, uint32_t& unixTime, int64_t& uSize,
                 int64_t& cSize, int& keyMode) {
    TGzHeader header;
    const int rc = ReadGzHeader(stream, header);
    // The results are copied on failure too and then hold whatever was parsed before it, so rc has
    // to be checked first.
    name = header.Name;
    unixTime = header.UnixTime;
    uSize = header.USize;
    cSize = header.CSize;
    keyMode = header.KeyMode;
    return rc;
}

std::string BuildGzHeader(std::string_view name, uint32_t unixTime, int keyMode) {
    // A name in the Windows code page reads as garbage wherever that code page is not the
    // system's (every Linux tool): anything beyond ASCII goes as UTF-8, marked by OS 11.
    std::string stored(name.substr(0, name.find('\0')));
    const bool ascii = IsPlainAscii(stored);
    uint8_t flags = gzfExtra;
    if (!stored.empty())
        flags |= gzfName;
    if (keyMode >= 0)
        flags |= gzfEncrypted;
    std::string h = {'\x1F', '\x8B', 8, static_cast<char>(flags)};
    PutLe32(h, unixTime);
    h += '\0';
    h += static_cast<char>(ascii ? kGzOsAnsi : kGzOsUtf8);
    // The extra field's length: 4 bytes of ID and length plus 16 of sizes make 20; "KV" adds 4 +
    // 2, giving 26. A further sub-field has to be added here.
    PutLe16(h, keyMode >= 0 ? 26 : 20);
    // The sizes' sub-field has to come first: 10 fixed bytes, 2 of length and 4 of ID and length
    // put the sizes at 16 and 24, where kGzCSizeOffset and kGzUSizeOffset say they are patched.
    PutLe16(h, 0x0001);
    PutLe16(h, 16);
    h.append(16, '\0');
    if (keyMode >= 0) {
        h += "KV";
        PutLe16(h, 2);
        PutLe16(h, static_cast<uint16_t>(keyMode));
    }
    if (!stored.empty()) {
        h += stored;
        h += '\0';
    }
    return h;
}

bool ReadGzFileInfo(TStream& stream, TGzFileInfo& info) {
    info = TGzFileInfo{};
    // Set before the header is read, so Count is 1 even when the result is false.
    info.Count = 1;
    TGzHeader header;
    if (ReadGzHeader(stream, header) != 0)
        return false;
    info.Filename = header.Name;
    info.UnixTime = header.UnixTime;
    info.CSize = header.CSize;
    info.USize = header.USize;
    info.EncMode = header.KeyMode;
    info.Encrypted = header.KeyMode >= 0;
    return true;
}

bool GetGzFileInfo(const std::string& fileName, TGzFileInfo& info) {
    TExtFileStream file(fileName, TFileMode::fmOpenReadFile);
    if (!ReadGzFileInfo(file, info))
        return false;
    struct stat st {};
    // 0x20 is always set, 0x01 when the owner may not write, 0x02 when the name begins with a dot:
    // ".a.gz" with mode 0444 gives 0x23. If fstat fails, Attr stays 0xFFFF and the call still
    // succeeds.
    if (fstat(file.Handle(), &st) == 0)
        info.Attr = static_cast<uint16_t>(((st.st_mode & S_IWUSR) ? 0 : 0x01) |
                                          (BaseName(fileName).starts_with('.') ? 0x02 : 0) | 0x20);
    return true;
}

std::string SafeStoredName(std::string_view storedName) {
    // Both separators count on every system: "a/b\c" gives "c", and "dir/" gives "" because
    // nothing follows the last one.
    const size_t cut = storedName.find_last_of("/\\");
    const std::string_view last =
        cut == std::string_view::npos ? storedName : storedName.substr(cut + 1);
    if (last.empty() || last == "." || last == "..")
        return {};
    return std::string(last);
}

std::string UnpackedName(std::string_view packedFile, std::string_view storedName) {
    std::string name = SafeStoredName(storedName);
    if (!name.empty())
        return name;
    name = BaseName(packedFile);
    // "data.tar.gz" becomes "data.tar", as only one extension goes. A file called just ".gz" keeps
    // its name, since cutting would leave nothing; so does one with another extension.
    for (std::string_view ext : {".gz", ".gze", ".enc"})
        if (HasExt(name, ext) && name.size() > ext.size())
            return name.substr(0, name.size() - ext.size());
    return name;
}

// ---- ".enc" --------------------------------------------------------------------------

bool ReadEncHeader(TStream& stream, int& keyMode, TEncHeader& header) {
    header = TEncHeader{};
    try {
        const int64_t start = stream.Position();
        uint8_t b[10];
        const size_t got = stream.ReadFull(b, sizeof b);
        // The mask leaves out bit 0 (time and attributes follow) and bits 3 and 4 (the key mode);
        // the other bits must be exactly 0x42. Fewer than 4 bytes, or another start, count as no
        // header and not as an error.
        if (got >= 4 && b[0] == 'K' && b[1] == 'V' && b[2] == 'E' && (b[3] & ~0x19) == 0x42) {
            header.KeyMode = (b[3] >> 3) & 3;
            header.Size = 4;
            if (b[3] & 1) {
                header.Size = 10;
                // When the data end inside the time or attributes, both keep their defaults.
                if (got == 10) {
                    header.UnixTime = Le32(b + 4);
                    header.Attr = Le16(b + 8);
                }
            }
        }
        // Up to 10 bytes were read whatever the header's size, so the stream goes back to just
        // behind the header, or to the start when there is none. The minimum keeps it from passing
        // the end of short data.
        stream.SetPosition(start + std::min<int64_t>(header.Size, static_cast<int64_t>(got)));
    } catch (const std::exception&) {
        return false;
    }
    keyMode = header.KeyMode;
    return true;
}

std::string BuildEncHeader(int keyMode, bool withTime, uint32_t unixTime, uint16_t attr) {
    std::string h = "KVE";
    // Key mode 2 with time gives 0x42 | 0x10 | 0x01 = 0x53, from which ReadEncHeader gets back
    // (0x53 >> 3) & 3 = 2.
    h += static_cast<char>(0x42 | ((keyMode & 3) << 3) | (withTime ? 1 : 0));
    if (withTime) {
        PutLe32(h, unixTime);
        PutLe16(h, attr);
    }
    return h;
}

// ---- names ---------------------------------------------------------------------------

bool IsGzFile(std::string_view fileName) {
    return HasExt(fileName, ".gz");
}
bool IsGzeFile(std::string_view fileName) {
    return HasExt(fileName, ".gze");
}
bool IsEncFile(std::string_view fileName) {
    return HasExt(fileName, ".enc");
}
bool IsZipFile(std::string_view fileName) {
    return HasExt(fileName, ".zip");
}

// One byte in, one byte out, so the length stays the same. Below 0x80 only 0x14 and 0x15 change,
// to the paragraph and section signs.
std::string OemToAnsiName(std::string_view oemBytes) {
    std::string out(oemBytes);
    for (char& c : out) {
        const auto b = static_cast<uint8_t>(c);
        if (b >= 0x80)
            c = static_cast<char>(kOemToAnsi[b - 0x80]);
        else if (b == 0x14)
            c = static_cast<char>(0xB6);
        else if (b == 0x15)
            c = static_cast<char>(0xA7);
    }
    return out;
}

// Characters without an OEM form become spaces and cannot be recovered; IsOemName tells beforehand
// whether a name would lose any.
std::string AnsiToOemName(std::string_view ansiBytes) {
    std::string out(ansiBytes);
    for (char& c : out) {
        const auto b = static_cast<uint8_t>(c);
        if (b >= 0x80)
            c = static_cast<char>(kAnsiToOem[b - 0x80]);
    }
    return out;
}

bool IsOemName(std::string_view name) {
    std::string bytes;
    if (!Latin1Bytes(name, bytes))
        return false;
    return std::all_of(bytes.begin(), bytes.end(), [](char c) {
        const auto b = static_cast<uint8_t>(c);
        // The table's filler 0x20 lies below the limit, so a single character without an OEM form
        // rules the name out. An empty name passes.
        return b < 0x80 || kAnsiToOem[b - 0x80] >= 0x21;
    });
}

bool IsAnsiText(std::string_view name) {
    return Utf8ToCp1252(name).has_value();
}

bool IsPlainAscii(std::string_view name) {
    // The cast is needed because char may be signed, which would make bytes from 0x80 on negative
    // and so below the limit. An empty name counts as ASCII, so BuildGzHeader writes OS 0 for it.
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

std::string OemNameToUtf8(std::string_view oemBytes) {
    std::string out;
    for (char c : OemToAnsiName(oemBytes)) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x80) {
            out += c;
        } else {
            // ISO 8859-1 values equal their code points, so two UTF-8 bytes are enough: 0xE9 gives
            // 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

std::string Utf8ToOemName(std::string_view name) {
    std::string bytes;
    // The result is not checked because the caller has to make sure that IsOemName holds; other
    // names would end at the first character above 0xFF.
    Latin1Bytes(name, bytes);
    return AnsiToOemName(bytes);
}

uint32_t UpdateCrc32(uint32_t crc, const void* buffer, size_t length) {
    // ISA-L's folding CRC: the same reflected CRC-32 as zlib's, several times faster.
    const uint32_t result = crc32_gzip_refl(crc, static_cast<const unsigned char*>(buffer), length);
    // The CRC is kept in a local so that this step comes after the calculation and before the
    // return. Since the value is zlib's, the parallel deflate can start each block at 0 and join
    // the results with crc32_combine.
    ClearWideRegisters();
    return result;
}

} // namespace sl
