/*
 * Packs known bytes into raw deflate data and checks that the inflate layer gives them back,
 * whatever the read size. TInflateStream is stacked on a memory or file source and takes the
 * length of the packed data, a limit for the output and a flag that forbids bytes behind the
 * stream; -1 leaves a length open. InflateBytes does the same for data held in a string. Damaged
 * input has to end in EInflateError, and the last test lets zlib itself decide which streams count
 * as damaged.
 */
#include "transfer/Inflate.h"

#include "TransferTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <zlib.h>

using namespace sl;
using sltest::RandomBytes;
using sltest::RawDeflate;

namespace {

// Appends numbered lines until at least n bytes are there, then cuts to exactly n, so the last
// line may be incomplete. The result depends on n alone, and n = 0 gives an empty string.
std::string TextBytes(size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i) + " of some text that repeats a little\n";
    s.resize(n);
    return s;
}

// Reads until Read returns 0, which is taken as the end. Only the got bytes of the block are
// appended, so short reads are fine. step must be above 0, as the block has just that size.
std::string ReadAll(TStream& s, size_t step) {
    std::string out, block(step, '\0');
    while (size_t got = s.Read(block.data(), step))
        out.append(block.data(), got);
    return out;
}

} // namespace

TEST(Inflate, ReadsWhatZlibAndGzipWrite) {
    const std::string random = RandomBytes(300000, 1), text = TextBytes(500000);
    for (const std::string* data : {&random, &text}) {
        const std::string packed = RawDeflate(*data);
        // Any read size gives the same bytes.
        for (size_t step : {size_t(1), size_t(4093), size_t(0x80000)}) {
            // Both inputs are larger than 100000 bytes, so step 1 takes this branch for each of
            // them: 1000 single-byte reads compared with the first 1000 bytes. The stream is left
            // unfinished, which is why Finished and TotalIn are checked in the other branch.
            if (step == 1 && data->size() > 100000) {
                TMemoryStream src(packed);
                TInflateStream inf(src, static_cast<int64_t>(packed.size()), -1, true, 7);
                std::string first(1000, '\0');
                for (size_t i = 0; i < first.size(); ++i)
                    ASSERT_EQ(inf.Read(&first[i], 1), 1u);
                EXPECT_EQ(first, data->substr(0, 1000));
                continue;
            }
            TMemoryStream src(packed);
            TInflateStream inf(src, static_cast<int64_t>(packed.size()),
                               static_cast<int64_t>(data->size()), true);
            EXPECT_EQ(ReadAll(inf, step), *data);
            EXPECT_TRUE(inf.Finished());
            // The whole input must have been used, down to its last byte. A layer that stopped as
            // soon as the data were complete could miss the end of the final block.
            EXPECT_EQ(inf.TotalIn(), static_cast<int64_t>(packed.size()));
            EXPECT_EQ(inf.Size(), static_cast<int64_t>(data->size()));
        }
    }

    // gzip's own deflate: the member without its 10-byte header (-n: no name) and trailer.
    sltest::TempDir dir;
    // gzip replaces t.txt with t.txt.gz, so the expected bytes are compared from memory.
    sltest::WriteFile(dir / "t.txt", text);
    ASSERT_EQ(sltest::Run({"gzip", "-n", "-9", dir / "t.txt"}).ExitCode, 0);
    const std::string gz = sltest::ReadFile(dir / "t.txt.gz");
    // 18 is the 10-byte header plus the 8-byte trailer with CRC and length. A member of 1018 bytes
    // would leave 1000 bytes of deflate data from offset 10. Without -n the header would also hold
    // the name and the offset would be wrong.
    EXPECT_EQ(InflateBytes(std::string_view(gz).substr(10, gz.size() - 18)), text);
}

TEST(Inflate, EmptyDataAreOneShortBlock) {
    // Packing nothing still writes a final block with its end mark, and that inflates to nothing.
    // Input of zero bytes has no final block, so it counts as a cut stream and not as empty data.
    EXPECT_EQ(InflateBytes(RawDeflate("")), "");
    EXPECT_THROW(InflateBytes(""), EInflateError);
}

TEST(Inflate, CorruptStreamsRaise) {
    const std::string data = TextBytes(200000);
    const std::string packed = RawDeflate(data);
    // Each row damages the stream or misstates one of its limits. The rows with bytes behind the
    // stream set exact, as without it such bytes belong to whoever reads the source next. The size
    // row allows 199999 bytes for data of 200000. The literal with a zero byte needs its explicit
    // length, or the string would end before that byte.
    const struct {
        const char* what;
        std::string bytes;
        int64_t inputLength;
        int64_t maxOutput;
        bool exact;
    } cases[] = {
        {"cut short", packed.substr(0, packed.size() / 2), -1, -1, false},
        {"cut by one byte", packed.substr(0, packed.size() - 1), -1, -1, false},
        {"stated length too short", packed, static_cast<int64_t>(packed.size()) - 5, -1, false},
        {"bytes behind the stream", packed + "xy", static_cast<int64_t>(packed.size()) + 2, -1,
         true},
        {"bytes behind, length unknown", packed + "z", -1, -1, true},
        {"more than the stated size", packed, -1, static_cast<int64_t>(data.size()) - 1, false},
        {"invalid block type", std::string("\x07\x00", 2), -1, -1, false},
        {"not deflate at all", RandomBytes(5000, 9), -1, -1, false},
    };
    for (const auto& c : cases) {
        TMemoryStream src(c.bytes);
        // The constructor stands outside EXPECT_THROW, so it has to accept damaged data; the error
        // must come while reading.
        TInflateStream inf(src, c.inputLength, c.maxOutput, c.exact);
        EXPECT_THROW(ReadAll(inf, 0x10000), EInflateError) << c.what;
    }
}

TEST(Inflate, FlippedBytesNeverRunPastTheStatedSize) {
    // A flipped byte either breaks the stream or changes the data; the layer must end,
    // never run on. (The CRC of the callers catches a changed result.)
    const std::string data = TextBytes(50000);
    const std::string packed = RawDeflate(data);
    // The fixed seed gives the same 40 flips on every run, so a failure can be repeated.
    std::mt19937 gen(3);
    for (int i = 0; i < 40; ++i) {
        std::string bad = packed;
        bad[gen() % bad.size()] ^= static_cast<char>(1 << (gen() % 8));
        // Both outcomes pass: an EInflateError, or output within the stated size. Another
        // exception type leaves the loop and fails the test.
        try {
            const std::string out = InflateBytes(bad, static_cast<int64_t>(data.size()));
            EXPECT_LE(out.size(), data.size());
        } catch (const EInflateError&) {
        }
    }
}

TEST(Inflate, BombStopsAtTheStatedSize) {
    // 64 MiB of zeros pack into about 64 KiB; stated as 1000 bytes, the layer must stop
    // right there instead of giving all of it.
    const std::string zeros(64 << 20, '\0');
    const std::string packed = RawDeflate(zeros, 9);
    TMemoryStream src(packed);
    TInflateStream inf(src, -1, 1000);
    std::string block(0x80000, '\0');
    // One call asks for 512 KiB, far beyond the 1000 bytes stated, so the error has to come out of
    // this very call.
    EXPECT_THROW(inf.Read(block.data(), block.size()), EInflateError);
    // One byte more than stated is tolerated, since producing byte 1001 is a way to notice that
    // the stream goes on.
    EXPECT_LE(inf.TotalOut(), 1001);
}

TEST(Inflate, RewindLeavesTheSourceBehindTheStream) {
    const std::string data = TextBytes(100000);
    const std::string bytes = RawDeflate(data) + "TRAILER!" + RawDeflate("second");
    TMemoryStream src(bytes);
    {
        TInflateStream inf(src);
        EXPECT_EQ(ReadAll(inf, 0x8000), data);
        // The layer may have taken more from the source than the stream needed. Rewinding gives
        // that surplus back; without it the trailer below could be read from too far on. The
        // source began at 0, so its position must now equal TotalIn.
        inf.RewindUnused();
        EXPECT_EQ(src.Position(), inf.TotalIn());
    }
    char trailer[8];
    src.ReadBuffer(trailer, 8);
    EXPECT_EQ(std::string(trailer, 8), "TRAILER!");
    // The second layer starts where the trailer ended. It may be exact, because nothing follows
    // the second stream.
    TInflateStream next(src, -1, -1, true);
    EXPECT_EQ(ReadAll(next, 100), "second");
}

TEST(Inflate, StacksOnAFileAndReadsOnlyItsLength) {
    sltest::TempDir dir;
    const std::string data = RandomBytes(70000, 5), packed = RawDeflate(data);
    sltest::WriteFile(dir / "f", "HEAD" + packed + "rest of the file");
    TExtFileStream file(dir / "f", TFileMode::fmOpenRead);
    file.SetPosition(4);
    // The layer starts at the file's current position, behind "HEAD". The stated length ends its
    // input before the rest of the file, so those bytes do not break the exact flag, and the file
    // must stand at 4 plus the packed size afterwards.
    TInflateStream inf(file, static_cast<int64_t>(packed.size()), -1, true, 1000);
    EXPECT_EQ(ReadAll(inf, 3000), data);
    EXPECT_EQ(file.Position(), 4 + static_cast<int64_t>(packed.size()));
    EXPECT_THROW(inf.Write("x", 1), EWriteError);
    EXPECT_THROW(inf.Seek(1, TSeekOrigin::soBeginning), EStreamError);
}

namespace {

// zlib's verdict on a raw deflate stream held in memory: the bytes, or nothing where zlib
// finds the stream damaged or unfinished.
std::optional<std::string> ZlibInflate(const std::string& packed) {
    // The zeroed struct leaves the allocator fields null, which makes zlib use its own, and gives
    // next_in a defined value before inflateInit2 looks at it.
    z_stream z{};
    // Negative window bits tell zlib to expect raw deflate data, without a zlib header or
    // checksum.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    std::string out;
    std::string block(0x10000, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    int rc = Z_OK;
    // Goes on while zlib is content and either input is left or the block came back full, as a
    // full block may mean that more output is waiting. A cut stream uses up its input and leaves
    // the loop with Z_OK, not Z_STREAM_END.
    do {
        z.next_out = reinterpret_cast<Bytef*>(block.data());
        z.avail_out = static_cast<uInt>(block.size());
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(block.data(), block.size() - z.avail_out);
    } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    // Leftover input counts as damage too, which is what the "a byte behind" cases rely on.
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? std::optional<std::string>(out) : std::nullopt;
}

} // namespace

TEST(Inflate, DamagedStreamsGetZlibsVerdict) {
    // Whatever inflates the data, a damaged stream must be judged as zlib judges it:
    // refused where zlib refuses it, the same bytes where zlib reads it.
    const std::string text = TextBytes(60000), random = RandomBytes(20000, 5);
    std::vector<std::pair<std::string, std::string>> cases;
    for (int level : {1, 6, 9}) {
        const std::string packed = RawDeflate(text, level);
        cases.emplace_back("cut short", packed.substr(0, packed.size() * 2 / 3));
        cases.emplace_back("one byte short", packed.substr(0, packed.size() - 1));
        cases.emplace_back("a byte behind", packed + "x");
        std::mt19937 gen(static_cast<unsigned>(level));
        // Odd rounds flip a bit within the first 300 bytes, even rounds anywhere. Seeding with the
        // level keeps the positions the same from run to run.
        for (int i = 0; i < 120; ++i) {
            std::string bad = packed;
            // Most damage where the block headers and code tables are.
            const size_t at =
                i % 2 ? gen() % std::min<size_t>(bad.size(), 300) : gen() % bad.size();
            bad[at] ^= static_cast<char>(1 << (gen() % 8));
            cases.emplace_back("flipped bit at " + std::to_string(at), bad);
        }
    }
    // Level 0 gives stored blocks: byte 0 carries the block header bits, bytes 1 and 2 LEN, bytes
    // 3 and 4 its complement NLEN. Byte 3 is therefore the low byte of NLEN.
    const std::string stored = RawDeflate(random, 0);
    std::string badLength = stored;
    badLength[3] ^= 1; // LEN no longer matches NLEN
    cases.emplace_back("stored block with a broken length", badLength);
    cases.emplace_back("distance before the start", std::string("\x63\x00\x42\x00\x00", 5));
    cases.emplace_back("reserved block type", std::string("\x07\x00", 2));
    cases.emplace_back("random bytes", RandomBytes(3000, 11));

    for (const auto& [what, bytes] : cases) {
        const std::optional<std::string> expected = ZlibInflate(bytes);
        std::optional<std::string> ours;
        try {
            ours = InflateBytes(bytes);
        } catch (const EInflateError&) {
        }
        // First both must agree on whether the stream is readable at all; the bytes are compared
        // only where both gave some. EXPECT_TRUE keeps a 60000-byte text out of the failure
        // message.
        EXPECT_EQ(ours.has_value(), expected.has_value()) << what;
        if (ours && expected) {
            EXPECT_TRUE(*ours == *expected) << what;
        }
    }
}
