#pragma once
// Raw inflate (deflate data without zlib or gzip wrapper, 32 KiB window) as a stream
// layer: it reads compressed bytes from the stream beneath and gives the inflated data
// through Read, so it stacks on a file, on a decrypted temporary stream or on a zip
// entry. The layer is bounded on both sides: it reads no more compressed bytes than the
// stream is said to occupy, and it gives no more data than the stated size. Damaged
// data, a stream cut short, a stream that runs past its stated length and data beyond
// the stated size all raise EInflateError: the file is corrupt, which a caller tells
// from a failed read of the medium (EReadError of the stream beneath).

#include "foundation/Exceptions.h"
#include "foundation/Streams.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace sl {

// The compressed data are damaged: the file is corrupt.
class EInflateError : public EReadError {
public:
    explicit EInflateError(const std::string& message) : EReadError(message, 0) {}
};

struct TInflateState;

class TInflateStream : public TStream {
public:
    static constexpr int64_t kUnknown = -1;

    // source: positioned at the first compressed byte; it must outlive the layer.
    // inputLength: the compressed bytes the deflate stream occupies from there, or
    //   kUnknown: up to the end of the source (what follows the stream is left unread
    //   where RewindUnused can give it back).
    // maxOutput: the most bytes the stream may give (the stated size), or kUnknown.
    // exactInput: the stream must end exactly at inputLength (or at the source's end);
    //   bytes left behind it are corrupt data.
    explicit TInflateStream(TStream& source, int64_t inputLength = kUnknown,
                            int64_t maxOutput = kUnknown, bool exactInput = false,
                            size_t inputBufferSize = 0x10000);
    ~TInflateStream() override;
    TInflateStream(const TInflateStream&) = delete;
    TInflateStream& operator=(const TInflateStream&) = delete;

    // Fills the buffer unless the deflate stream ends first; 0 once it has ended.
    // Raises EInflateError for corrupt data, the stream beneath's errors as they are.
    size_t Read(void* buffer, size_t count) override;
    // The layer only reads: EWriteError.
    size_t Write(const void* buffer, size_t count) override;
    // Only the position can be asked (offset 0 from the current position): the count of
    // bytes given so far. Anything else raises EStreamError.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    // Unknown before the end: EStreamError.
    int64_t Size() override;

    // True once the end of the deflate stream was read.
    bool Finished() const;
    // Compressed bytes used by the deflate stream so far, and data bytes given.
    int64_t TotalIn() const;
    int64_t TotalOut() const;
    // After the end: moves the source back over the bytes read ahead, so that it stands
    // right behind the deflate stream (at a gzip trailer, say). The source must seek.
    void RewindUnused();

private:
    bool FillInput();

    TStream& FSource;
    int64_t FInputLeft;
    int64_t FMaxOutput;
    bool FExactInput;
    std::unique_ptr<TInflateState> FState;
};

// Inflates the whole of a raw deflate stream held in memory; the stream must fill the
// bytes exactly and give at most maxOutput bytes. Raises EInflateError.
std::string InflateBytes(std::string_view deflated, int64_t maxOutput = TInflateStream::kUnknown);

} // namespace sl
