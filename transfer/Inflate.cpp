#include "transfer/Inflate.h"

#include "foundation/LangUtils.h"

#include <algorithm>
#include <climits>
#include <vector>
#include <zlib.h>

namespace sl {

struct TInflateState {
    z_stream Z{};
    std::vector<Bytef> Input;
    bool Finished = false;
    int64_t TotalOut = 0;

    explicit TInflateState(size_t bufferSize) : Input(std::max<size_t>(bufferSize, 1)) {
        if (inflateInit2(&Z, -MAX_WBITS) != Z_OK)
            throw Exception(_("Could not set up decompression"));
    }
    ~TInflateState() { inflateEnd(&Z); }
};

TInflateStream::TInflateStream(TStream& source, int64_t inputLength, int64_t maxOutput,
                               bool exactInput, size_t inputBufferSize)
    : FSource(source), FInputLeft(inputLength < 0 ? kUnknown : inputLength),
      FMaxOutput(maxOutput < 0 ? kUnknown : maxOutput), FExactInput(exactInput),
      FState(std::make_unique<TInflateState>(inputBufferSize)) {}

TInflateStream::~TInflateStream() = default;

bool TInflateStream::FillInput() {
    if (FInputLeft == 0)
        return false;
    size_t want = FState->Input.size();
    if (FInputLeft > 0)
        want = static_cast<size_t>(std::min<int64_t>(FInputLeft, static_cast<int64_t>(want)));
    const size_t got = FSource.Read(FState->Input.data(), want);
    if (got == 0)
        return false;
    if (FInputLeft > 0)
        FInputLeft -= static_cast<int64_t>(got);
    FState->Z.next_in = FState->Input.data();
    FState->Z.avail_in = static_cast<uInt>(got);
    return true;
}

size_t TInflateStream::Read(void* buffer, size_t count) {
    TInflateState& st = *FState;
    if (count == 0 || st.Finished)
        return 0;
    // Ask for one byte more than the stated size allows: if it comes, the data are too long.
    size_t room = std::min<size_t>(count, UINT_MAX);
    if (FMaxOutput != kUnknown)
        room = static_cast<size_t>(
            std::min<int64_t>(static_cast<int64_t>(room), FMaxOutput - st.TotalOut + 1));
    z_stream& z = st.Z;
    z.next_out = static_cast<Bytef*>(buffer);
    z.avail_out = static_cast<uInt>(room);
    while (z.avail_out > 0) {
        if (z.avail_in == 0 && !FillInput())
            throw EInflateError(_("The compressed data end too early"));
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            st.Finished = true;
            break;
        }
        if (rc == Z_OK || (rc == Z_BUF_ERROR && z.avail_in == 0))
            continue;
        throw EInflateError(z.msg ? std::string(_("The compressed data are damaged")) + " (" +
                                        z.msg + ")"
                                  : _("The compressed data are damaged"));
    }
    const size_t produced = room - z.avail_out;
    st.TotalOut += static_cast<int64_t>(produced);
    if (FMaxOutput != kUnknown && st.TotalOut > FMaxOutput)
        throw EInflateError(_("The compressed data give more than the stated size"));
    if (st.Finished && FExactInput) {
        bool more = z.avail_in > 0 || FInputLeft > 0;
        if (!more && FInputLeft == kUnknown) {
            uint8_t probe;
            more = FSource.Read(&probe, 1) > 0;
        }
        if (more)
            throw EInflateError(_("The compressed data end before their stated length"));
    }
    return produced;
}

size_t TInflateStream::Write(const void*, size_t) {
    throw EWriteError(_("Decompressed data can only be read"));
}

int64_t TInflateStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (offset == 0 && origin == TSeekOrigin::soCurrent)
        return FState->TotalOut;
    throw EStreamError(_("Decompressed data cannot seek"));
}

int64_t TInflateStream::Size() {
    if (!FState->Finished)
        throw EStreamError(_("The size of decompressed data is known only at their end"));
    return FState->TotalOut;
}

bool TInflateStream::Finished() const {
    return FState->Finished;
}

int64_t TInflateStream::TotalIn() const {
    return static_cast<int64_t>(FState->Z.total_in);
}

int64_t TInflateStream::TotalOut() const {
    return FState->TotalOut;
}

void TInflateStream::RewindUnused() {
    z_stream& z = FState->Z;
    if (z.avail_in == 0)
        return;
    const auto unused = static_cast<int64_t>(z.avail_in);
    FSource.Seek(-unused, TSeekOrigin::soCurrent);
    if (FInputLeft != kUnknown)
        FInputLeft += unused;
    z.avail_in = 0;
}

std::string InflateBytes(std::string_view deflated, int64_t maxOutput) {
    TMemoryStream source(deflated);
    TInflateStream inflater(source, static_cast<int64_t>(deflated.size()), maxOutput, true);
    std::string out;
    char block[0x10000];
    while (size_t got = inflater.Read(block, sizeof block))
        out.append(block, got);
    return out;
}

} // namespace sl
