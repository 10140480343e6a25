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

// What the write layers share: the next layer, the counts and the end. Write-only: Read
// raises, and Seek tells only the position (the bytes taken in so far). Write takes all
// bytes or raises; after Finish it raises, and Finish twice does nothing.
class TWriteLayer : public TStream {
public:
    TWriteLayer(const TWriteLayer&) = delete;
    TWriteLayer& operator=(const TWriteLayer&) = delete;

    size_t Read(void* buffer, size_t count) override;
    size_t Write(const void* buffer, size_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(FTotalIn); }
    void Finish();

    uint64_t TotalIn() const { return FTotalIn; }
    // Bytes handed on to the next layer.
    uint64_t TotalOut() const { return FTotalOut; }

protected:
    // The next layer is not owned and must outlive this one.
    explicit TWriteLayer(TStream& next) : FNext(next) {}
    // Takes the bytes (all of them, or raises).
    virtual void Take(const uint8_t* data, size_t count) = 0;
    virtual void End() = 0;
    // Hands bytes on to the next layer.
    void Pass(const void* data, size_t count);

private:
    TStream& FNext;
    uint64_t FTotalIn = 0;
    uint64_t FTotalOut = 0;
    bool FFinished = false;
};

// Raw deflate of everything written, passed on to the next layer. Without Finish the
// deflate stream stays incomplete.
class TDeflateStream : public TWriteLayer {
public:
    // zlib's default level.
    static constexpr int DefaultLevel = -1;

    // level: -1 (zlib's default) or 0 to 9; anything else raises Exception.
    explicit TDeflateStream(TStream& next, int level = DefaultLevel, size_t bufSize = 0x10000);
    ~TDeflateStream() override;

protected:
    void Take(const uint8_t* data, size_t count) override;
    // Ends the deflate stream and hands the rest of it on.
    void End() override;

private:
    void Run(int flush);
    void Drain();

    struct TState;
    std::unique_ptr<TState> FState;
    std::vector<uint8_t> FOut;
};

// One AES record (salt, verifier, encrypted data, code) of everything written, passed
// on to the next layer. The constructor writes the salt and verifier; Finish writes the
// code. The crypt object is lent and keeps the key mode the caller chose. TotalOut
// counts header, data and, once finished, the code.
class TEncryptStream : public TWriteLayer {
public:
    // Raises EWriteError when the header cannot be written (ENOSPC for a full medium).
    TEncryptStream(TCrypt& crypt, TStream& next, size_t bufSize = 0x10000);
    ~TEncryptStream() override;

protected:
    void Take(const uint8_t* data, size_t count) override;
    void End() override;

private:
    TCrypt& FCrypt;
    std::vector<uint8_t> FBuf;
};

} // namespace sl
