#pragma once
// Write-side layers that the packing threads stack on their target: raw deflate (no zlib
// or gzip wrapper, window bits -15; the gzip and zip framing is ours) and the AES record
// of AesLib. Each layer hands its output on to the next one as it is produced, so a
// deflated and encrypted entry goes from the source to the target in one pass, with no
// copy of the plain or compressed data kept anywhere.
//
// A layer takes everything it is given or raises: when the next layer takes fewer bytes
// than offered (the medium is full), the layer raises EWriteError with ENOSPC, so the
// caller can tell a full disk from other write failures by the error code.

#include "foundation/AesLib.h"
#include "foundation/Streams.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sl {

// Writes all count bytes to the stream; a short write raises EWriteError with ENOSPC.
void WriteAllOrDiskFull(TStream& dest, const void* buffer, size_t count);

// Raw deflate of everything written, passed on to the next layer. Write-only: Read
// raises, and Seek tells only the position (the bytes taken in so far).
class TDeflateStream : public TStream {
public:
    // zlib's default level.
    static constexpr int DefaultLevel = -1;

    // level: -1 (zlib's default) or 0 to 9; anything else raises Exception. The next
    // layer is not owned and must outlive this one.
    explicit TDeflateStream(TStream& next, int level = DefaultLevel, size_t bufSize = 0x10000);
    ~TDeflateStream() override;
    TDeflateStream(const TDeflateStream&) = delete;
    TDeflateStream& operator=(const TDeflateStream&) = delete;

    size_t Read(void* buffer, size_t count) override;
    // Takes all count bytes or raises.
    size_t Write(const void* buffer, size_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(FTotalIn); }

    // Ends the deflate stream and hands the rest of it on. Writing afterwards raises;
    // finishing twice does nothing. Without Finish the stream stays incomplete.
    void Finish();

    uint64_t TotalIn() const { return FTotalIn; }
    // Bytes handed on to the next layer.
    uint64_t TotalOut() const { return FTotalOut; }

private:
    void Run(int flush);
    void Drain();

    struct TState;
    std::unique_ptr<TState> FState;
    TStream& FNext;
    std::vector<uint8_t> FOut;
    uint64_t FTotalIn = 0;
    uint64_t FTotalOut = 0;
    bool FFinished = false;
};

// One AES record (salt, verifier, encrypted data, code) of everything written, passed
// on to the next layer. The constructor writes the salt and verifier; Finish writes the
// code. The crypt object is lent and keeps the key mode the caller chose.
class TEncryptStream : public TStream {
public:
    // Raises EWriteError when the header cannot be written (ENOSPC for a full medium).
    TEncryptStream(TCrypt& crypt, TStream& next, size_t bufSize = 0x10000);
    ~TEncryptStream() override;
    TEncryptStream(const TEncryptStream&) = delete;
    TEncryptStream& operator=(const TEncryptStream&) = delete;

    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(FTotalIn); }

    // Writes the authentication code; writing afterwards raises; twice does nothing.
    void Finish();

    uint64_t TotalIn() const { return FTotalIn; }
    // Bytes handed on: header, data and, once finished, the code.
    uint64_t TotalOut() const { return FTotalOut; }

private:
    TCrypt& FCrypt;
    TStream& FNext;
    std::vector<uint8_t> FBuf;
    uint64_t FTotalIn = 0;
    uint64_t FTotalOut = 0;
    bool FFinished = false;
};

} // namespace sl
