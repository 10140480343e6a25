#include "transfer/ParallelDeflate.h"

#include "foundation/ExtSysUtils.h"
#include "foundation/LangUtils.h"
#include "transfer/PackedFormats.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sl {

namespace {

constexpr unsigned kMaxWorkers = 32;
constexpr size_t kDictionarySize = 32 * 1024;
std::atomic<unsigned> gWorkerSetting{0};

unsigned ProcessorsForUs() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return static_cast<unsigned>(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

unsigned DeflateWorkers() {
    const unsigned available = std::min(ProcessorsForUs(), kMaxWorkers);
    const unsigned asked = gWorkerSetting.load();
    return asked == 0 ? available : std::min(asked, available);
}

void SetDeflateWorkers(unsigned count) {
    gWorkerSetting.store(std::min(count, kMaxWorkers));
}

struct TParallelDeflateStream::TBlock {
    std::vector<uint8_t> Input;
    std::vector<uint8_t> Dictionary; // the 32 KiB before the block
    // The deflated block: its first OutputSize bytes. The buffer keeps its size from
    // block to block, so that a reused block's room is not cleared again each time.
    std::vector<uint8_t> Output;
    size_t OutputSize = 0;
    uint32_t Crc = 0;
    bool Last = false;
    bool Done = false;
    std::string Error; // set by the worker when deflate failed

    TBlock() { Input.reserve(kBlockSize); }
};

// The workers and the blocks in flight. The caller's thread owns the order (InFlight);
// the workers take blocks from Waiting and mark them Done.
struct TParallelDeflateStream::TPool {
    std::mutex Lock;
    std::condition_variable WorkCv; // a block waits, or the pool ends
    std::condition_variable DoneCv; // a block is done
    std::deque<std::unique_ptr<TBlock>> InFlight;
    std::deque<TBlock*> Waiting;
    // Blocks passed on, kept for reuse: their buffers stay allocated and touched, so a
    // large file costs no fresh pages per block. Only the caller's thread uses it.
    std::vector<std::unique_ptr<TBlock>> Spare;
    bool Stopping = false;
    int Level;
    size_t MaxInFlight;
    std::vector<std::thread> Threads;

    // Four blocks a worker: with two, a block slower than its neighbours (incompressible
    // data beside repeated blocks) held the others done behind it and left workers idle
    // for a quarter of the time; four leave next to none idle, for about 5 MiB more on
    // eight workers.
    TPool(int level, unsigned workers) : Level(level), MaxInFlight(4 * size_t(workers)) {
        Threads.reserve(workers);
        try {
            for (unsigned i = 0; i < workers; ++i)
                Threads.emplace_back([this] { Work(); });
        } catch (...) {
            Stop();
            throw;
        }
    }
    ~TPool() { Stop(); }

    void Stop() {
        {
            std::lock_guard<std::mutex> guard(Lock);
            Stopping = true;
        }
        WorkCv.notify_all();
        for (std::thread& t : Threads)
            if (t.joinable())
                t.join();
    }

    void Work() {
        z_stream z{};
        const bool ready = deflateInit2(&z, Level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        for (;;) {
            TBlock* block = nullptr;
            {
                std::unique_lock<std::mutex> guard(Lock);
                WorkCv.wait(guard, [this] { return Stopping || !Waiting.empty(); });
                if (Stopping)
                    break;
                block = Waiting.front();
                Waiting.pop_front();
            }
            try {
                if (!ready)
                    throw std::runtime_error(SafeFormat(_("Compression error %d"), Z_MEM_ERROR));
                Deflate(z, *block);
            } catch (const std::exception& e) {
                block->Error = e.what();
            }
            {
                std::lock_guard<std::mutex> guard(Lock);
                block->Done = true;
            }
            DoneCv.notify_all();
        }
        if (ready)
            deflateEnd(&z);
    }

    static void Deflate(z_stream& z, TBlock& block) {
        block.Crc = UpdateCrc32(0, block.Input.data(), block.Input.size());
        int rc = deflateReset(&z);
        if (rc == Z_OK && !block.Dictionary.empty())
            rc = deflateSetDictionary(&z, block.Dictionary.data(),
                                      static_cast<uInt>(block.Dictionary.size()));
        if (rc != Z_OK)
            throw std::runtime_error(SafeFormat(_("Compression error %d"), rc));
        // Room for the worst case and the sync marker; grown should zlib need more.
        const size_t room = deflateBound(&z, static_cast<uLong>(block.Input.size())) + 16;
        if (block.Output.size() < room)
            block.Output.resize(room);
        z.next_in = block.Input.data();
        z.avail_in = static_cast<uInt>(block.Input.size());
        size_t used = 0;
        const int flush = block.Last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            z.next_out = block.Output.data() + used;
            z.avail_out = static_cast<uInt>(block.Output.size() - used);
            rc = deflate(&z, flush);
            used = block.Output.size() - z.avail_out;
            if (rc == Z_STREAM_ERROR)
                throw std::runtime_error(SafeFormat(_("Compression error %d"), rc));
            if (block.Last ? rc == Z_STREAM_END : (z.avail_out > 0 && z.avail_in == 0))
                break;
            block.Output.resize(block.Output.size() * 2);
        }
        block.OutputSize = used;
    }
};

TParallelDeflateStream::TParallelDeflateStream(TStream& next, int level, unsigned workers)
    : TWriteLayer(next) {
    if (level < -1 || level > 9)
        throw Exception(SafeFormat(_("Invalid compression level %d"), level));
    FPool = std::make_unique<TPool>(level, std::clamp(workers, 1u, kMaxWorkers));
    FCurrent = std::make_unique<TBlock>();
}

TParallelDeflateStream::~TParallelDeflateStream() = default;

void TParallelDeflateStream::Take(const uint8_t* data, size_t count) {
    while (count > 0) {
        const size_t n = std::min(count, kBlockSize - FCurrent->Input.size());
        FCurrent->Input.insert(FCurrent->Input.end(), data, data + n);
        data += n;
        count -= n;
        if (FCurrent->Input.size() == kBlockSize)
            Submit(false);
    }
}

void TParallelDeflateStream::Submit(bool last) {
    TPool& pool = *FPool;
    if (pool.InFlight.size() >= pool.MaxInFlight)
        PassOldest();
    std::unique_ptr<TBlock> next;
    if (pool.Spare.empty()) {
        next = std::make_unique<TBlock>();
    } else {
        next = std::move(pool.Spare.back());
        pool.Spare.pop_back();
    }
    const std::vector<uint8_t>& input = FCurrent->Input;
    const size_t keep = std::min(input.size(), kDictionarySize);
    next->Dictionary.assign(input.end() - static_cast<std::ptrdiff_t>(keep), input.end());
    FCurrent->Last = last;
    {
        std::lock_guard<std::mutex> guard(pool.Lock);
        pool.Waiting.push_back(FCurrent.get());
        pool.InFlight.push_back(std::move(FCurrent));
    }
    pool.WorkCv.notify_one();
    FCurrent = std::move(next);
    PassFinished();
}

void TParallelDeflateStream::PassFinished() {
    TPool& pool = *FPool;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(pool.Lock);
            if (pool.InFlight.empty() || !pool.InFlight.front()->Done)
                return;
        }
        PassOldest();
    }
}

void TParallelDeflateStream::PassOldest() {
    TPool& pool = *FPool;
    std::unique_ptr<TBlock> block;
    {
        std::unique_lock<std::mutex> guard(pool.Lock);
        pool.DoneCv.wait(guard, [&pool] { return pool.InFlight.front()->Done; });
        block = std::move(pool.InFlight.front());
        pool.InFlight.pop_front();
    }
    if (!block->Error.empty())
        throw EWriteError(block->Error);
    Pass(block->Output.data(), block->OutputSize);
    FCrc = static_cast<uint32_t>(
        crc32_combine(FCrc, block->Crc, static_cast<z_off_t>(block->Input.size())));
    block->Input.clear();
    block->OutputSize = 0;
    block->Done = false;
    block->Last = false;
    pool.Spare.push_back(std::move(block));
}

void TParallelDeflateStream::End() {
    Submit(true);
    while (!FPool->InFlight.empty())
        PassOldest();
}

} // namespace sl
