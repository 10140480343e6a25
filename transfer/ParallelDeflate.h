#pragma once
// Raw deflate on several processors, for large files. The data are cut into blocks of
// 128 KiB; each block is deflated on a worker with the 32 KiB before it as dictionary and
// ends on a byte boundary (a sync flush, so the blocks join into one deflate stream; the
// last block ends the stream), and the blocks are handed on to the next layer in order.
// The result is one ordinary deflate stream that every reader takes, a few bytes a block
// larger than one-thread deflate at the same level. The CRC-32 of everything written is
// combined from the blocks' own.
//
// Memory stays bounded: at most four blocks per worker are in flight; when that many are,
// Write waits for the oldest and passes it on. Blocks done in order are passed on after
// every block handed out, so the room in flight holds work waiting for the workers, not
// blocks waiting behind a slow one: a worker that finds nothing to do idles while the
// caller reads or writes. A caller that stops writing (pause, stop)
// leaves the workers idle after the blocks in flight; destroying the layer unfinished
// drops what was in flight.

#include "transfer/Deflate.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sl {

// The workers a parallel deflate uses: the processors this process may run on (at most
// 32), or fewer where SetDeflateWorkers asked for fewer.
unsigned DeflateWorkers();
// 0: as many as DeflateWorkers finds; 1: packing stays on the caller's thread.
void SetDeflateWorkers(unsigned count);

// Files below this size are packed by one thread: workers would not pay for themselves.
inline constexpr int64_t kParallelDeflateMinSize = 1 << 20;

class TParallelDeflateStream : public TWriteLayer {
public:
    static constexpr size_t kBlockSize = 128 * 1024;

    // level: -1 (zlib's default) or 0 to 9; anything else raises Exception.
    TParallelDeflateStream(TStream& next, int level, unsigned workers);
    ~TParallelDeflateStream() override;

    // The CRC-32 of everything written; complete after Finish.
    uint32_t Crc32() const { return FCrc; }

protected:
    void Take(const uint8_t* data, size_t count) override;
    // Deflates the last block, ends the stream and hands every block on.
    void End() override;

private:
    struct TBlock;
    struct TPool;
    void Submit(bool last);
    void PassOldest();
    // Passes on the oldest blocks as long as they are done, without waiting.
    void PassFinished();

    std::unique_ptr<TPool> FPool;
    std::unique_ptr<TBlock> FCurrent;
    uint32_t FCrc = 0;
};

} // namespace sl
