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

} // namespace

void WriteAllOrDiskFull(TStream& dest, const void* buffer, size_t count) {
    if (count > 0 && dest.Write(buffer, count) != count)
        RaiseDiskFull();
}

// ---- TWriteLayer ---------------------------------------------------------------------

size_t TWriteLayer::Read(void*, size_t) {
    throw EReadError(_("The stream can only be written"));
}

int64_t TWriteLayer::Seek(int64_t offset, TSeekOrigin origin) {
    if (offset != 0 || origin == TSeekOrigin::soBeginning)
        throw EStreamError(_("Invalid stream position"));
    return static_cast<int64_t>(FTotalIn);
}

size_t TWriteLayer::Write(const void* buffer, size_t count) {
    if (FFinished)
        throw EWriteError(_("Stream write error"));
    if (count > 0)
        Take(static_cast<const uint8_t*>(buffer), count);
    FTotalIn += count;
    return count;
}

void TWriteLayer::Finish() {
    if (FFinished)
        return;
    End();
    FFinished = true;
}

void TWriteLayer::Pass(const void* data, size_t count) {
    WriteAllOrDiskFull(FNext, data, count);
    FTotalOut += count;
}

// ---- TDeflateStream ------------------------------------------------------------------

struct TDeflateStream::TState {
    z_stream Z{};
};

TDeflateStream::TDeflateStream(TStream& next, int level, size_t bufSize)
    : TWriteLayer(next), FState(std::make_unique<TState>()), FOut(std::max<size_t>(bufSize, 4096)) {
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

// Hands the output gathered so far on to the next layer and empties the buffer.
void TDeflateStream::Drain() {
    z_stream& z = FState->Z;
    Pass(FOut.data(), FOut.size() - z.avail_out);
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

void TDeflateStream::Take(const uint8_t* data, size_t count) {
    z_stream& z = FState->Z;
    while (count > 0) {
        // avail_in is 32 bits wide: feed larger blocks in pieces.
        const size_t piece = std::min<size_t>(count, 0x40000000);
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(piece);
        Run(Z_NO_FLUSH);
        data += piece;
        count -= piece;
    }
    z.next_in = nullptr;
}

void TDeflateStream::End() {
    FState->Z.next_in = nullptr;
    FState->Z.avail_in = 0;
    Run(Z_FINISH);
    Drain();
}

// ---- TEncryptStream ------------------------------------------------------------------

TEncryptStream::TEncryptStream(TCrypt& crypt, TStream& next, size_t bufSize)
    : TWriteLayer(next), FCrypt(crypt), FBuf(std::max<size_t>(bufSize, 4096)) {
    // The header goes through a memory stream so that a full medium is told apart from
    // other failures.
    TMemoryStream header;
    if (!FCrypt.WriteHeader(header))
        throw EWriteError(_("Stream write error"));
    Pass(header.Bytes().data(), header.Bytes().size());
}

TEncryptStream::~TEncryptStream() {
    OPENSSL_cleanse(FBuf.data(), FBuf.size());
}

void TEncryptStream::Take(const uint8_t* data, size_t count) {
    while (count > 0) {
        // The caller's bytes stay as they are: encrypt a copy.
        const size_t n = std::min(count, FBuf.size());
        std::memcpy(FBuf.data(), data, n);
        FCrypt.EncryptBlock(FBuf.data(), n);
        Pass(FBuf.data(), n);
        data += n;
        count -= n;
    }
}

void TEncryptStream::End() {
    TMemoryStream trailer;
    if (!FCrypt.WriteTrailer(trailer))
        throw EWriteError(_("Stream write error"));
    Pass(trailer.Bytes().data(), trailer.Bytes().size());
}

} // namespace sl
