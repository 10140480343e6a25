#include "transfer/Inflate.h"

#include "foundation/LangUtils.h"
#include "transfer/WideRegisters.h"

#include <algorithm>
#include <climits>
#include <isa-l/igzip_lib.h>
#include <memory>

namespace sl {

// ISA-L's streaming inflate: about twice as fast as zlib's on the same data, for the
// same raw deflate format. zlib stays for packing.
struct TInflateState {
    // Left as it comes: isal_inflate_init sets every field the inflater reads before it
    // writes it, and zeroing its ~100 KiB of tables and buffers would cost a small zip
    // entry more than its data.
    inflate_state Z;
    // Filled before it is read, so not zeroed either.
    size_t InputSize;
    std::unique_ptr<uint8_t[]> Input;
    bool Finished = false;
    int64_t TotalIn = 0; // compressed bytes handed to the inflater, less what it gave back
    int64_t TotalOut = 0;

    explicit TInflateState(size_t bufferSize)
        : InputSize(std::max<size_t>(bufferSize, 1)),
          Input(std::make_unique_for_overwrite<uint8_t[]>(InputSize)) {
        isal_inflate_init(&Z);
        Z.crc_flag = ISAL_DEFLATE;
    }

    // Bytes handed in but not used: the unread input and whole bytes in the bit buffer.
    int64_t Unused() const {
        return static_cast<int64_t>(Z.avail_in) + (Finished ? Z.read_in_length / 8 : 0);
    }
};

namespace {

std::string DamageText(int rc) {
    const char* why = nullptr;
    switch (rc) {
    case ISAL_INVALID_BLOCK:
        why = "invalid block";
        break;
    case ISAL_INVALID_SYMBOL:
        why = "invalid code";
        break;
    case ISAL_INVALID_LOOKBACK:
        why = "invalid distance too far back";
        break;
    default:
        break;
    }
    std::string text = _("The compressed data are damaged");
    if (why)
        text += std::string(" (") + why + ")";
    return text;
}

} // namespace

TInflateStream::TInflateStream(TStream& source, int64_t inputLength, int64_t maxOutput,
                               bool exactInput, size_t inputBufferSize)
    : FSource(source), FInputLeft(inputLength < 0 ? kUnknown : inputLength),
      FMaxOutput(maxOutput < 0 ? kUnknown : maxOutput), FExactInput(exactInput),
      // A short stream of known length needs no more input room than its length.
      FState(std::make_unique<TInflateState>(
          inputLength > 0 ? static_cast<size_t>(std::min<int64_t>(
                                inputLength, static_cast<int64_t>(inputBufferSize)))
                          : inputBufferSize)) {}

TInflateStream::~TInflateStream() = default;

bool TInflateStream::FillInput() {
    if (FInputLeft == 0)
        return false;
    size_t want = FState->InputSize;
    if (FInputLeft > 0)
        want = static_cast<size_t>(std::min<int64_t>(FInputLeft, static_cast<int64_t>(want)));
    const size_t got = FSource.Read(FState->Input.get(), want);
    if (got == 0)
        return false;
    if (FInputLeft > 0)
        FInputLeft -= static_cast<int64_t>(got);
    FState->Z.next_in = FState->Input.get();
    FState->Z.avail_in = static_cast<uint32_t>(got);
    FState->TotalIn += static_cast<int64_t>(got);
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
    inflate_state& z = st.Z;
    z.next_out = static_cast<uint8_t*>(buffer);
    z.avail_out = static_cast<uint32_t>(room);
    while (z.avail_out > 0) {
        if (z.avail_in == 0 && !FillInput()) {
            // The inflater may still hold decoded bytes it could not hand out yet.
            const uint32_t before = z.avail_out;
            const int rc = isal_inflate(&z);
            ClearWideRegisters();
            if (rc < 0)
                throw EInflateError(DamageText(rc));
            if (z.block_state == ISAL_BLOCK_FINISH) {
                st.Finished = true;
                break;
            }
            if (z.avail_out != before)
                continue;
            throw EInflateError(_("The compressed data end too early"));
        }
        const int rc = isal_inflate(&z);
        ClearWideRegisters();
        if (rc < 0)
            throw EInflateError(DamageText(rc));
        if (z.block_state == ISAL_BLOCK_FINISH) {
            st.Finished = true;
            break;
        }
    }
    const size_t produced = room - z.avail_out;
    st.TotalOut += static_cast<int64_t>(produced);
    if (FMaxOutput != kUnknown && st.TotalOut > FMaxOutput)
        throw EInflateError(_("The compressed data give more than the stated size"));
    if (st.Finished && FExactInput) {
        bool more = st.Unused() > 0 || FInputLeft > 0;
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
    return FState->TotalIn - FState->Unused();
}

int64_t TInflateStream::TotalOut() const {
    return FState->TotalOut;
}

void TInflateStream::RewindUnused() {
    TInflateState& st = *FState;
    const int64_t unused = st.Unused();
    if (unused == 0)
        return;
    FSource.Seek(-unused, TSeekOrigin::soCurrent);
    if (FInputLeft != kUnknown)
        FInputLeft += unused;
    st.TotalIn -= unused;
    st.Z.avail_in = 0;
    if (st.Finished)
        st.Z.read_in_length %= 8;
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
