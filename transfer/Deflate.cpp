#include "transfer/Deflate.h"

#include "foundation/ExtSysUtils.h"
#include "foundation/LangUtils.h"

#include <openssl/crypto.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sl {

namespace {

[[noreturn]] void RaiseDiskFull() {
    throw EWriteError(SafeFormat(_("Stream write error: %s"), SystemErrorMessage(ENOSPC)), ENOSPC);
}

[[noreturn]] void RaiseWriteOnly() {
    throw EReadError(_("The stream can only be written"));
}

} // namespace

void WriteAllOrDiskFull(TStream& dest, const void* buffer, size_t count) {
    if (count > 0 && dest.Write(buffer, count) != count)
        RaiseDiskFull();
}

// ---- TDeflateStream ------------------------------------------------------------------

struct TDeflateStream::TState {
    z_stream Z{};
};

TDeflateStream::TDeflateStream(TStream& next, int level, size_t bufSize)
    : FState(std::make_unique<TState>()), FNext(next), FOut(std::max<size_t>(bufSize, 4096)) {
    if (level < -1 || level > 9)
        throw Exception(SafeFormat(_("Invalid compression level %d"), level));
    // Raw deflate: negative window bits leave out the zlib wrapper; 32 KiB window.
    const int rc = deflateInit2(&FState->Z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) {
        FState.reset();
        throw Exception(SafeFormat(_("Compression error %d"), rc));
    }
    FState->Z.next_out = FOut.data();
    FState->Z.avail_out = static_cast<uInt>(FOut.size());
}

TDeflateStream::~TDeflateStream() {
    if (FState)
        deflateEnd(&FState->Z);
}

size_t TDeflateStream::Read(void*, size_t) {
    RaiseWriteOnly();
}

int64_t TDeflateStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (offset != 0 || origin == TSeekOrigin::soBeginning)
        throw EStreamError(_("Invalid stream position"));
    return static_cast<int64_t>(FTotalIn);
}

// Hands the output gathered so far on to the next layer and empties the buffer.
void TDeflateStream::Drain() {
    z_stream& z = FState->Z;
    const size_t have = FOut.size() - z.avail_out;
    if (have > 0) {
        WriteAllOrDiskFull(FNext, FOut.data(), have);
        FTotalOut += have;
    }
    z.next_out = FOut.data();
    z.avail_out = static_cast<uInt>(FOut.size());
}

void TDeflateStream::Run(int flush) {
    z_stream& z = FState->Z;
    for (;;) {
        const int rc = deflate(&z, flush);
        if (rc == Z_STREAM_ERROR)
            throw EWriteError(SafeFormat(_("Compression error %d"), rc));
        if (flush == Z_FINISH && rc == Z_STREAM_END)
            return;
        if (z.avail_out == 0) {
            Drain();
            continue;
        }
        // Output space left over means deflate has taken all the input.
        if (flush != Z_FINISH)
            return;
        // Finishing with room to spare must end the stream.
        throw EWriteError(SafeFormat(_("Compression error %d"), rc));
    }
}

size_t TDeflateStream::Write(const void* buffer, size_t count) {
    if (FFinished)
        throw EWriteError(_("Stream write error"));
    z_stream& z = FState->Z;
    const auto* p = static_cast<const uint8_t*>(buffer);
    size_t left = count;
    while (left > 0) {
        // avail_in is 32 bits wide: feed larger blocks in pieces.
        const size_t piece = std::min<size_t>(left, 0x40000000);
        z.next_in = const_cast<Bytef*>(p);
        z.avail_in = static_cast<uInt>(piece);
        Run(Z_NO_FLUSH);
        p += piece;
        left -= piece;
    }
    z.next_in = nullptr;
    FTotalIn += count;
    return count;
}

void TDeflateStream::Finish() {
    if (FFinished)
        return;
    FState->Z.next_in = nullptr;
    FState->Z.avail_in = 0;
    Run(Z_FINISH);
    Drain();
    FFinished = true;
}

// ---- TEncryptStream ------------------------------------------------------------------

TEncryptStream::TEncryptStream(TCrypt& crypt, TStream& next, size_t bufSize)
    : FCrypt(crypt), FNext(next), FBuf(std::max<size_t>(bufSize, 4096)) {
    // The header goes through a memory stream so that a full medium is told apart from
    // other failures.
    TMemoryStream header;
    if (!FCrypt.WriteHeader(header))
        throw EWriteError(_("Stream write error"));
    WriteAllOrDiskFull(FNext, header.Bytes().data(), header.Bytes().size());
    FTotalOut += header.Bytes().size();
}

TEncryptStream::~TEncryptStream() {
    OPENSSL_cleanse(FBuf.data(), FBuf.size());
}

size_t TEncryptStream::Read(void*, size_t) {
    RaiseWriteOnly();
}

int64_t TEncryptStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (offset != 0 || origin == TSeekOrigin::soBeginning)
        throw EStreamError(_("Invalid stream position"));
    return static_cast<int64_t>(FTotalIn);
}

size_t TEncryptStream::Write(const void* buffer, size_t count) {
    if (FFinished)
        throw EWriteError(_("Stream write error"));
    const auto* p = static_cast<const uint8_t*>(buffer);
    size_t left = count;
    while (left > 0) {
        // The caller's bytes stay as they are: encrypt a copy.
        const size_t n = std::min(left, FBuf.size());
        std::memcpy(FBuf.data(), p, n);
        FCrypt.EncryptBlock(FBuf.data(), n);
        WriteAllOrDiskFull(FNext, FBuf.data(), n);
        FTotalOut += n;
        FTotalIn += n;
        p += n;
        left -= n;
    }
    return count;
}

void TEncryptStream::Finish() {
    if (FFinished)
        return;
    TMemoryStream trailer;
    if (!FCrypt.WriteTrailer(trailer))
        throw EWriteError(_("Stream write error"));
    WriteAllOrDiskFull(FNext, trailer.Bytes().data(), trailer.Bytes().size());
    FTotalOut += trailer.Bytes().size();
    FFinished = true;
}

} // namespace sl
