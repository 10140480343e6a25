/*
 * Gives the packing tests their input and an independent way to read the result. Pattern makes
 * repeatable data, and TDeviceStream with DeviceSource presents such data as a source that can
 * only be read forward. The readers parse a packed file's header, decrypt the record if there is
 * one, inflate it and compare sizes and checksums on the way. They throw where a header or record
 * cannot be read and record a test failure where a value is wrong, so a caller still has to
 * compare the returned bytes.
 */
#pragma once
// Helpers of the packing tests: sources, device-like streams, and our own readers of
// the packed files, built from the format parsers, the inflate layer and AesLib.

#include "foundation/AesLib.h"
#include "foundation/FileUtils.h"
#include "transfer/ExtFileTools.h"
#include "transfer/Inflate.h"
#include "transfer/PackedFormats.h"
#include "transfer/ZipFormat.h"

#include "TransferTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace packtest {

// Data that compresses somewhat: runs of text between runs of noise.
inline std::string Pattern(size_t length, unsigned seed = 1) {
    std::string out(length, '\0');
    // Unsigned arithmetic wraps by definition, so a seed gives the same bytes on each platform.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345u;
        // The kind changes every 4096 bytes: block 0 is noise, blocks 1 and 2 are text, block 3 is
        // noise again. At i = 4096 the text byte is 'a' + 11 = 'l'. The noise takes the top byte
        // of x, as the low bits of such a generator repeat quickly.
        out[i] = (i >> 12) % 3 == 0 ? static_cast<char>(x >> 24) : static_cast<char>('a' + i % 19);
    }
    return out;
}

// A device stream: size bytes (a repeated byte or the given data), given in pieces of at
// most piece bytes, as a device's Read may return less than asked before its end.
class TDeviceStream : public sl::TStream {
public:
    TDeviceStream(uint64_t size, size_t piece, char fill = 0)
        : FSize(size), FPiece(piece), FFill(fill) {}
    explicit TDeviceStream(std::string data, size_t piece)
        : FSize(data.size()), FPiece(piece), FData(std::move(data)) {}

    size_t Read(void* buffer, size_t count) override {
        // With 300001 bytes in pieces of 777, 386 reads are full, the next gives 79 bytes and the
        // one after it 0. FPos cannot pass FSize, so the subtraction does not wrap.
        const size_t n = static_cast<size_t>(std::min<uint64_t>({count, FPiece, FSize - FPos}));
        // Empty data selects the fill byte. A stream built from an empty string lands here as
        // well, but its size is 0 and nothing is written.
        if (FData.empty())
            std::fill_n(static_cast<char*>(buffer), n, FFill);
        else
            std::copy_n(FData.data() + FPos, n, static_cast<char*>(buffer));
        FPos += n;
        ++FReads;
        return n;
    }
    size_t Write(const void*, size_t) override { throw sl::EWriteError("read only"); }
    // Answers just the question for the current position. Any other seek throws, so a thread that
    // tries to move within a device source fails its test.
    int64_t Seek(int64_t offset, sl::TSeekOrigin origin) override {
        if (offset == 0 && origin == sl::TSeekOrigin::soCurrent)
            return static_cast<int64_t>(FPos);
        throw sl::EStreamError("no seeking");
    }
    uint64_t Reads() const { return FReads; }

private:
    // Must stay declared before FData: members are initialised in this order, and the second
    // constructor takes data.size() before the string is moved away.
    uint64_t FSize;
    size_t FPiece;
    char FFill = 0;
    std::string FData;
    uint64_t FPos = 0;
    uint64_t FReads = 0;
};

// size is what the source announces and need not match what the stream holds; a test for short
// sources depends on that.
inline sl::TFileData DeviceSource(std::shared_ptr<sl::TStream> stream, const std::string& name,
                                  int64_t size, int bufferSize) {
    sl::TFileData d;
    d.FileName = name;
    d.FullPath = "/device/" + name;
    d.FileSize = size;
    d.StreamData.FileStream = std::move(stream);
    d.StreamData.BufferSize = bufferSize;
    d.FileAttr = sl::faArchive;
    d.TimeStamps.Valid = true;
    // Seconds counts from 1601; 11644473600 is the distance to 1970. The Unix time is thus
    // 1700000000, which a test expects on the target.
    d.TimeStamps.LastWriteTime.Seconds = 11644473600 + 1700000000;
    d.TimeStamps.LastAccessTime = d.TimeStamps.LastWriteTime;
    return d;
}

using sltest::RunToEnd;

// Whether the file holds exactly the data; reads in blocks, so large files stay cheap.
inline bool FileEquals(const std::string& path, const std::string& data) {
    sl::TExtFileStream in(path, sl::TFileMode::fmOpenRead);
    std::string block(1 << 20, '\0');
    size_t pos = 0;
    while (const size_t n = in.ReadFull(block.data(), block.size())) {
        // The length is checked first, since compare throws if pos lies behind the end of data. It
        // also catches a file that is longer than expected.
        if (pos + n > data.size() || data.compare(pos, n, block, 0, n) != 0)
            return false;
        pos += n;
    }
    // A file that is a mere prefix of the data passes the loop and is caught here.
    return pos == data.size();
}

// ---- our readers ---------------------------------------------------------------------

inline std::string Decrypt(sl::TStream& in, const std::string& password, int keyMode,
                           int64_t length) {
    sl::TEncryption crypt(password, keyMode, 0x10000);
    sl::TMemoryStream plain;
    if (crypt.DecryptStreamEx(in, &plain, nullptr, false, length) != sl::TOpResult::orOk)
        throw sl::Exception("record does not decrypt");
    return plain.Bytes();
}

inline uint32_t Crc(const std::string& data) {
    return sl::UpdateCrc32(0, data.data(), data.size());
}

inline uint32_t Le32(const std::string& s, size_t pos) {
    uint32_t v = 0;
    // Starts at the highest byte, so 01 02 00 00 gives 0x0201 = 513. The cast stops a byte from
    // 0x80 on from being sign-extended. The caller must have four bytes from pos on, as nothing is
    // checked here.
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(s[pos + i]);
    return v;
}

// A ".gz" or ".gze": the data, with the trailer, sizes and stored name checked.
inline std::string ReadGz(const std::string& path, const std::string& password = {},
                          std::string* storedName = nullptr) {
    sl::TExtFileStream in(path, sl::TFileMode::fmOpenRead);
    sl::TGzHeader h;
    if (sl::ReadGzHeader(in, h) != 0)
        throw sl::Exception("no gzip header");
    if (storedName)
        *storedName = h.Name;
    const int64_t fileSize = in.Size();
    // What lies between the header and the 8-byte trailer is the packed data or, with a key, the
    // encrypted record.
    EXPECT_EQ(h.CSize, fileSize - h.DataOffset - 8);
    std::string data;
    // A key mode of 0 or more marks an encrypted file. Its record is decrypted as a whole before
    // it is inflated. Both branches read on from where the header reader left the file.
    if (h.KeyMode >= 0) {
        data = sl::InflateBytes(Decrypt(in, password, h.KeyMode, h.CSize), h.USize);
    } else {
        sl::TInflateStream z(in, h.CSize, h.USize, true);
        std::string buf(0x10000, '\0');
        while (const size_t n = z.ReadFull(buf.data(), buf.size()))
            data.append(buf, 0, n);
    }
    EXPECT_EQ(static_cast<int64_t>(data.size()), h.USize);
    std::string trailer(8, '\0');
    in.SetPosition(fileSize - 8);
    in.ReadBuffer(trailer.data(), 8);
    // An encrypted file keeps 0 in place of the CRC, so the checksum of the plain data is not
    // given away.
    EXPECT_EQ(Le32(trailer, 0), h.KeyMode >= 0 ? 0u : Crc(data));
    EXPECT_EQ(Le32(trailer, 4), static_cast<uint32_t>(data.size()));
    return data;
}

inline std::string ReadEnc(const std::string& path, const std::string& password) {
    sl::TExtFileStream in(path, sl::TFileMode::fmOpenRead);
    int keyMode = 0;
    sl::TEncHeader h;
    if (!sl::ReadEncHeader(in, keyMode, h))
        throw sl::Exception("no header");
    EXPECT_EQ(h.Size, 10);
    // Everything behind the 10-byte header is the record.
    return Decrypt(in, password, keyMode, in.Size() - h.Size);
}

// The one entry of one of our zip files, its CRC (unless AE-2) and sizes checked.
inline std::string ReadZip(const std::string& path, const std::string& password = {},
                           sl::TZipFileInfo* entry = nullptr) {
    sl::TExtFileStream in(path, sl::TFileMode::fmOpenRead);
    sl::TZipFileInfo info;
    if (!sl::ReadZipLocalHeader(in, info))
        throw sl::Exception("no local header");
    if (entry)
        *entry = info;
    std::string packed(info.CSize, '\0');
    in.ReadBuffer(packed.data(), packed.size());
    if (info.Encrypted()) {
        // The record is read into memory in full first, so the decryption cannot run on into the
        // zip directory.
        sl::TMemoryStream record(packed);
        packed = Decrypt(record, password, info.KeyMode, static_cast<int64_t>(info.CSize));
    }
    // DataMethod is asked instead of Method, because an AES entry has kZipAes there and keeps the
    // real method apart.
    const std::string data = info.DataMethod() == sl::kZipDeflated
                                 ? sl::InflateBytes(packed, int64_t(info.USize))
                                 : packed;
    EXPECT_EQ(data.size(), info.USize);
    if (info.AesVersion != 2) {
        EXPECT_EQ(info.Crc, Crc(data));
    }
    sl::TZipDirectoryInfo dir;
    EXPECT_EQ(sl::ReadZipDirectoryInfo(in, dir), sl::TZipEndResult::zeOk);
    EXPECT_EQ(dir.Entries, 1u);
    return data;
}

} // namespace packtest
