// The deflate and encryption layers, proved by outside readers: gzip and python3's zlib
// take our raw deflate, and AesLib's own decryption takes the record the layer writes
// while the deflate output streams through it.

#include "transfer/Deflate.h"
#include "transfer/ParallelDeflate.h"

#include "foundation/AesLib.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

using namespace sl;

namespace {

// Builds the same bytes for the same length and seed. Bytes 0 to 4095 cycle through the 23 letters
// from 'a' to 'w', bytes 4096 to 8191 are noise, and so on in turn, so a string of 4096 bytes or
// fewer holds no noise at all.
std::string Pattern(size_t length, unsigned seed = 1) {
    std::string out(length, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. It steps on text
        // bytes too, so a noise byte depends only on the seed and its index.
        x = x * 1103515245u + 12345u;
        // Half text-like, half noise, so the levels make a difference.
        out[i] = (i / 4096) % 2 ? static_cast<char>(x >> 24) : static_cast<char>('a' + i % 23);
    }
    return out;
}

// Deflates data written in pieces of the given size.
std::string Deflate(const std::string& data, int level = TDeflateStream::DefaultLevel,
                    size_t piece = 1000) {
    TMemoryStream out;
    TDeflateStream z(out, level, 4096);
    // The piece must be above 0 or the loop never advances. 2500 bytes in pieces of 1000 go out as
    // 1000, 1000 and 500; empty data makes no Write call, so Finish alone has to produce a valid
    // stream.
    for (size_t i = 0; i < data.size(); i += piece)
        z.Write(data.data() + i, std::min(piece, data.size() - i));
    // Deflate holds output back until the end, so the counters and the target can only be compared
    // after this call.
    z.Finish();
    EXPECT_EQ(z.TotalIn(), data.size());
    EXPECT_EQ(z.TotalOut(), out.Bytes().size());
    return out.Bytes();
}

std::string Inflate(const std::string& raw) {
    z_stream z{};
    // Negative window bits select raw deflate with a 32 KiB window: no zlib head is expected and
    // no checksum follows.
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::string out;
    char buf[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    int rc = Z_OK;
    // Runs until zlib returns something other than Z_OK. A cut stream ends the loop as well,
    // because zlib reports Z_BUF_ERROR once it can make no progress, and the check below then
    // fails.
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        // avail_out is what was left unused, so only the filled part of the buffer is appended.
        out.append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK);
    EXPECT_EQ(rc, Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

// Appends the value with its lowest byte first, as gzip's trailer wants it: 0x12345678 becomes 78
// 56 34 12.
void Put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>(v >> (8 * i) & 0xFF);
}

// The smallest gzip framing around our raw deflate.
std::string GzipOf(const std::string& data, int level) {
    // The length is given because the literal contains zero bytes; without it the string would end
    // at the first of them.
    std::string gz("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10);
    gz += Deflate(data, level);
    // The trailer describes the data before compression: its CRC-32, then its length modulo 2^32.
    // The order is fixed by the format.
    Put32(gz, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                          static_cast<uInt>(data.size()))));
    Put32(gz, static_cast<uint32_t>(data.size()));
    return gz;
}

// A next layer that takes only so many bytes, as a full disk does.
class TLimitedStream : public TMemoryStream {
public:
    explicit TLimitedStream(size_t room) : FRoom(room) {}
    // Takes what still fits and returns the short count without throwing. With room for 1000, a
    // write of 4096 stores 1000 and the next one stores 0, so the layer above has to turn the
    // short count into an error.
    size_t Write(const void* buffer, size_t count) override {
        const size_t n = std::min(count, FRoom);
        FRoom -= n;
        return TMemoryStream::Write(buffer, n);
    }

private:
    // Bytes still accepted; it only goes down.
    size_t FRoom;
};

} // namespace

TEST(DeflateLayer, GzipAndPythonReadWhatWeDeflate) {
    sltest::TempDir dir;
    std::string names;
    // After -c, sys.argv[0] is "-c" itself, so the file names start at index 1. They are relative,
    // which is why the readers are run in the test's folder.
    std::vector<std::string> pyArgs{"python3", "-c",
                                    "import sys,zlib\n"
                                    "for n in sys.argv[1:]:\n"
                                    "  if zlib.decompress(open(n+'.raw','rb').read(),-15)!="
                                    "open(n,'rb').read(): print(n)"};
    for (const size_t size : {size_t(0), size_t(1), size_t(100000)}) {
        for (const int level : {-1, 0, 1, 9}) {
            // Adding 1 keeps a minus sign out of the name: level -1 gives "0_0" for the empty file
            // and level 9 gives "0_10".
            const std::string name = std::to_string(size) + "_" + std::to_string(level + 1);
            const std::string data = Pattern(size, static_cast<unsigned>(size + 7));
            sltest::WriteFile(dir / name, data);
            sltest::WriteFile(dir / (name + ".gz"), GzipOf(data, level));
            sltest::WriteFile(dir / (name + ".raw"), Deflate(data, level));
            names += " " + name;
            pyArgs.push_back(name);
        }
    }
    // One run of each reader over all files: an exit code other than 0 names the file.
    const auto gz = sltest::Run(
        {"sh", "-c",
         "for f in" + names + "; do gzip -t $f.gz && gzip -dc $f.gz | cmp - $f || echo $f; done"},
        {}, dir.Path());
    // A bad file ends in echo, which succeeds, so a mismatch shows in the output rather than in
    // the exit code. Both are checked for that reason.
    EXPECT_EQ(gz.ExitCode, 0);
    EXPECT_EQ(gz.Output, "");
    const auto py = sltest::Run(pyArgs, {}, dir.Path());
    // Differing data prints the name and still exits with 0, while a stream that zlib can't read
    // raises an exception and gives another exit code.
    EXPECT_EQ(py.ExitCode, 0);
    EXPECT_EQ(py.Output, "");
}

TEST(DeflateLayer, LevelsAndPiecesGiveTheSameData) {
    const std::string data = Pattern(300000);
    const std::string stored = Deflate(data, 0);
    const std::string fast = Deflate(data, 1);
    const std::string best = Deflate(data, 9);
    EXPECT_GT(stored.size(), data.size()); // stored blocks only add their heads
    // The 64 bytes are slack, since a higher level is not guaranteed to give a smaller result on
    // every input.
    EXPECT_LT(best.size(), fast.size() + 64);
    EXPECT_LT(fast.size(), data.size());
    // Single bytes, one byte below 4096, exactly 4096, and 1 MiB, which passes all 300000 bytes in
    // one Write.
    for (const size_t piece : {size_t(1), size_t(4095), size_t(4096), size_t(1) << 20})
        EXPECT_EQ(Inflate(Deflate(data, 6, piece)), data) << piece;
    EXPECT_EQ(Deflate(data, -1), Deflate(data, 6)); // zlib's default is level 6
}

TEST(DeflateLayer, RefusesBadLevelsAndLateWrites) {
    TMemoryStream out;
    // 10 and -2 lie just outside the accepted range of -1 to 9; the constructor itself refuses
    // them.
    EXPECT_THROW(TDeflateStream(out, 10), Exception);
    EXPECT_THROW(TDeflateStream(out, -2), Exception);
    TDeflateStream z(out);
    z.Write("abc", 3);
    z.Finish();
    const size_t size = out.Bytes().size();
    z.Finish(); // twice is once
    EXPECT_EQ(out.Bytes().size(), size);
    EXPECT_THROW(z.Write("d", 1), EWriteError);
    char c;
    EXPECT_THROW(z.Read(&c, 1), EReadError);
    // The position counts the bytes accepted before Finish, so neither the refused write nor the
    // refused read has moved it.
    EXPECT_EQ(z.Position(), 3);
}

TEST(DeflateLayer, FullNextLayerRaisesDiskFull) {
    const std::string data = Pattern(200000, 3);
    TLimitedStream out(1000);
    bool raised = false;
    try {
        // Level 0 stores the data, so 200000 bytes can't shrink into the 1000 available. The error
        // may surface in Write or in Finish, so both are inside the try.
        TDeflateStream z(out, 0, 4096);
        z.Write(data.data(), data.size());
        z.Finish();
    } catch (const EWriteError& e) {
        raised = true;
        EXPECT_EQ(e.ErrorCode(), ENOSPC);
    }
    // Without the flag the test would also pass if nothing had been thrown.
    EXPECT_TRUE(raised);

    TLimitedStream tiny(5);
    TEncryption crypt("pw", 1, 4096);
    try {
        // Constructing the layer already writes the header, so 5 bytes of room must make the
        // constructor throw.
        TEncryptStream enc(crypt, tiny);
        ADD_FAILURE() << "header written into 5 bytes";
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOSPC);
    }
}

// Deflate output goes straight through the encryption layer into the target; the record
// decrypts with AesLib and inflates to the data, and its length is header + data + 10.
TEST(EncryptLayer, DeflateThroughEncryptionInOnePass) {
    for (const int mode : {1, 2, 3}) {
        for (const size_t size : {size_t(0), size_t(19), size_t(70000)}) {
            SCOPED_TRACE(std::to_string(mode) + "/" + std::to_string(size));
            const std::string data = Pattern(size, static_cast<unsigned>(mode));
            TEncryption crypt("secret", mode, 4096);
            TMemoryStream target;
            uint64_t packed = 0;
            {
                // The encryption layer is declared first so that it is destroyed last: the deflate
                // layer refers to it as its target.
                TEncryptStream enc(crypt, target, 4096);
                TDeflateStream z(enc, 6, 4096);
                for (size_t i = 0; i < data.size(); i += 3000)
                    z.Write(data.data() + i, std::min<size_t>(3000, data.size() - i));
                // The deflate layer has to finish first, because that pushes its last bytes into
                // the encryption layer. Only then may the record be closed.
                z.Finish();
                enc.Finish();
                packed = z.TotalOut();
                EXPECT_EQ(enc.TotalIn(), packed);
                EXPECT_EQ(enc.TotalOut(), crypt.GetHeaderSize() + packed + 10);
            }
            // The same sum is checked on the real bytes once both layers are gone, so their
            // destructors must not have added anything.
            EXPECT_EQ(target.Bytes().size(), crypt.GetHeaderSize() + packed + 10);

            // A fresh object with the same password and mode shows that the record can be read
            // without any state left over from writing.
            TEncryption reader("secret", mode, 4096);
            // Writing left the position at the end, so it has to go back before the record is
            // read.
            target.SetPosition(0);
            TMemoryStream plain;
            EXPECT_EQ(reader.DecryptStreamEx(target, &plain, nullptr, false, target.Size()),
                      TOpResult::orOk);
            EXPECT_EQ(Inflate(plain.Bytes()), data);
        }
    }
}

// The caller's buffer is not touched: the layer encrypts a copy.
TEST(EncryptLayer, LeavesTheCallersBytesAlone) {
    TEncryption crypt("pw", 3, 4096);
    TMemoryStream target;
    TEncryptStream enc(crypt, target, 4096);
    std::string data = Pattern(10000);
    const std::string copy = data;
    enc.Write(data.data(), data.size());
    enc.Finish();
    EXPECT_EQ(data, copy);
    // Comparing the caller's data alone would also pass if nothing were encrypted, so the target
    // must not hold the plain bytes either.
    EXPECT_NE(target.Bytes().substr(18, data.size()), data);
}

// ---- deflate on several workers ------------------------------------------------------

namespace {

// Works as Deflate does, but through the parallel layer. The checksum is read after Finish, when
// all data has been handed over, and only if the caller passes a pointer.
std::string DeflateParallel(const std::string& data, int level, unsigned workers, size_t piece,
                            uint32_t* crc = nullptr) {
    TMemoryStream out;
    TParallelDeflateStream z(out, level, workers);
    for (size_t i = 0; i < data.size(); i += piece)
        z.Write(data.data() + i, std::min(piece, data.size() - i));
    z.Finish();
    EXPECT_EQ(z.TotalIn(), data.size());
    EXPECT_EQ(z.TotalOut(), out.Bytes().size());
    if (crc)
        *crc = z.Crc32();
    return out.Bytes();
}

} // namespace

TEST(ParallelDeflate, BlocksJoinIntoOneStreamWithTheWholesCrc) {
    const size_t block = TParallelDeflateStream::kBlockSize;
    // The sizes sit on the block borders: nothing, one byte, exactly one block, one byte less, one
    // byte more than two, and three blocks in a single Write. The last two rows differ in piece
    // size and in workers, 8 against 1.
    const struct {
        size_t size;
        size_t piece;
        unsigned workers;
    } cases[] = {
        {0, 1000, 4},
        {1, 1, 2},
        {block, 4096, 3},
        {block - 1, 7, 2},
        {2 * block + 1, 65536, 8},
        {3 * block, 3 * block, 8},
        {5 * 1024 * 1024 + 17, 1 << 20, 8},
        {5 * 1024 * 1024 + 17, 0x10000, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes in pieces of " + std::to_string(c.piece) +
                     " on " + std::to_string(c.workers));
        const std::string data = Pattern(c.size, static_cast<unsigned>(c.size % 97));
        uint32_t crc = 0;
        const std::string packed = DeflateParallel(data, 6, c.workers, c.piece, &crc);
        // zlib's inflate, the reader every other tool uses, takes it as one stream.
        EXPECT_TRUE(Inflate(packed) == data);
        // The layer's checksum has to cover the whole data, not just its last block.
        EXPECT_EQ(crc, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                                   static_cast<uInt>(data.size()))));
    }
}

TEST(ParallelDeflate, OneWorkerOrEightGiveTheSameStreamAboutOneThreadsSize) {
    // Priming each block with the 32 KiB before it keeps the size within a few bytes a
    // block of one-thread deflate at every level.
    const std::string data = Pattern(6 << 20, 5);
    for (const int level : {1, 6, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const std::string one = DeflateParallel(data, level, 1, 0x10000);
        const std::string eight = DeflateParallel(data, level, 8, 0x10000);
        // Where the data is cut must not depend on the number of workers. Comparing inside
        // EXPECT_TRUE keeps a failure from printing megabytes of bytes.
        EXPECT_TRUE(one == eight);
        EXPECT_TRUE(Inflate(eight) == data);
        const double single = static_cast<double>(Deflate(data, level, 0x10000).size());
        // Allows half a percent either way: for a single-thread size of 3,000,000 the difference
        // must stay below 15,000 bytes.
        EXPECT_LT(std::abs(static_cast<double>(eight.size()) - single) / single, 0.005);
    }
}

TEST(ParallelDeflate, FullNextLayerRaisesAndAnUnfinishedLayerEndsItsWorkers) {
    const std::string data = Pattern(4 << 20, 3);
    TLimitedStream out(100000);
    try {
        TParallelDeflateStream z(out, 0, 4);
        z.Write(data.data(), data.size());
        z.Finish();
        ADD_FAILURE() << "4 MiB stored into 100,000 bytes";
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOSPC);
    }
    // Dropped with blocks still in flight (a stop): the workers end, nothing is passed on.
    TMemoryStream dropped;
    {
        // The block ends without Finish, so the destructor has to end the workers by itself; if it
        // waited for more data, the test would hang here.
        TParallelDeflateStream z(dropped, 9, 8);
        z.Write(data.data(), 2 << 20);
    }
    EXPECT_LT(dropped.Bytes().size(), size_t(2) << 20);
    EXPECT_THROW(TParallelDeflateStream(dropped, 10, 2), Exception);
}
