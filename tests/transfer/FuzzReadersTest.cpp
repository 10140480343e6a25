// Damaged and hostile packed files against their readers. Valid files are made in the test
// by the usual tools and by our own code, then changed at random (fixed seeds, a bounded
// number of rounds) and on purpose (length and size fields set to extremes, files cut at
// every length), and fed to the header probes, the unpacking threads and the zip reader.
// Each must end with a result word or one of our exceptions, leave nothing behind beside
// its target or in the temporary folder, allocate no huge block, and never report damaged
// data as success with other content. Inputs that once broke a reader stay in the table of
// the last test.

#include "TransferTestSupport.h"
#include "ZipTestSupport.h"

#include "foundation/AesLib.h"
#include "foundation/FileUtils.h"
#include "support/TestSupport.h"
#include "transfer/FileErrors.h"
#include "transfer/PackedFormats.h"
#include "transfer/UnpackThreads.h"
#include "transfer/ZipFormat.h"
#include "transfer/ZipRead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <zlib.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's hook, declared here: GCC ships no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void*));
// Set only in builds with AddressSanitizer. It switches on the hook functions, the body of the
// watch and the closing check that the hook was called. Without it the watch is an empty object
// and Largest() returns 0, which meets the upper limit trivially.
#define SL_WATCH_ALLOCATIONS 1
#endif

using namespace sl;
using sltest::RawDeflate;
namespace fs = std::filesystem;

namespace {

// Shared by the encryption helpers, the readers and the 7zz command lines. Those put it between
// single quotes because it contains spaces, so a single quote in it would break the commands.
constexpr char kPassword[] = "Fuzz und Buerste 7";
// No block a reader allocates for these small inputs comes near this; a length field
// taken at its word would.
constexpr size_t kLargestSaneAllocation = size_t(64) << 20;
// A reader that needs longer than this for a file of a few kilobytes hangs.
constexpr auto kHangLimit = std::chrono::seconds(60);

// ---- allocation watch ----------------------------------------------------------------

#ifdef SL_WATCH_ALLOCATIONS
std::atomic<bool> gWatching{false};
// Atomic because the hook runs on whatever thread allocates, and the unpacking threads allocate
// beside the test's own thread.
std::atomic<size_t> gLargest{0};

// Runs inside malloc, so it must not allocate or it would call itself again; it therefore keeps to
// atomic numbers.
void OnMalloc(const volatile void*, size_t size) {
    if (!gWatching.load(std::memory_order_relaxed))
        return;
    // A failed exchange reloads seen, so the loop ends once this size is stored or another thread
    // has stored one at least as large. With size 500 and seen 100, a rival storing 800 first
    // makes seen 800, and 800 stays.
    size_t seen = gLargest.load(std::memory_order_relaxed);
    while (size > seen && !gLargest.compare_exchange_weak(seen, size))
        ;
}
// Empty, but needed: the runtime takes the two hooks as a pair.
void OnFree(const volatile void*) {}
#endif

// Notes the largest single allocation while it lives (under AddressSanitizer only).
class TAllocationWatch {
public:
    // The state behind the watch is global, so two watches alive at once would reset each other.
    // Campaign keeps one for its whole run.
    TAllocationWatch() {
#ifdef SL_WATCH_ALLOCATIONS
        // A function-local static installs the hooks once per process, however many watches
        // follow; a second installation would add another pair. If it fails, gLargest stays 0 and
        // the last check in Campaign reports it.
        [[maybe_unused]] static const bool installed =
            __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
        // Cleared before watching starts, so that a maximum left by an earlier watch doesn't count
        // and no new one is wiped out.
        gLargest = 0;
        gWatching = true;
#endif
    }
    // Stops the recording but leaves the hooks installed; from then on OnMalloc returns at its
    // first test. The last maximum stays in gLargest until the next watch clears it.
    ~TAllocationWatch() {
#ifdef SL_WATCH_ALLOCATIONS
        gWatching = false;
#endif
    }
    // A copy's destructor would switch the recording off while the original still lives.
    TAllocationWatch(const TAllocationWatch&) = delete;
    TAllocationWatch& operator=(const TAllocationWatch&) = delete;
    size_t Largest() const {
#ifdef SL_WATCH_ALLOCATIONS
        return gLargest.load();
#else
        return 0;
#endif
    }
};

// ---- valid files ---------------------------------------------------------------------

std::string Payload(size_t textLength, size_t noiseLength, unsigned seed) {
    // Text that compresses well, followed by noise that doesn't, so that a deflated file has both
    // kinds of data. The line numbers jump about instead of counting up: 0, 7919, then 15838 -
    // 10007 = 5831.
    std::string s;
    for (int i = 0; s.size() < textLength; ++i)
        s += "line " + std::to_string(i * 7919 % 10007) + " of the payload;\n";
    // The loop adds whole lines and can overshoot. For a length of 60 it reaches 23 + 26 + 26 = 75
    // characters, and the cut brings it back to 60.
    s.resize(textLength);
    // The standard fixes the number sequence of mt19937 for a given seed, so the same seed gives
    // the same noise on each run. The cast keeps the low byte of each number.
    std::mt19937 gen(seed);
    for (size_t i = 0; i < noiseLength; ++i)
        s += static_cast<char>(gen());
    return s;
}

// Lowest byte first, as gzip and zip store numbers: Le(16, 2) gives the bytes 10 00. Higher bytes
// that don't fit the width are dropped. The width must not exceed 8, since shifting a 64-bit value
// by 64 is undefined.
std::string Le(uint64_t v, int width) {
    std::string s;
    for (int i = 0; i < width; ++i)
        s += static_cast<char>(v >> (8 * i));
    return s;
}

// The inverse of Le: it starts at the highest byte and shifts the others in below it, so the bytes
// 80 01 give 0x0180. The cast to uint8_t keeps a negative char from setting all the higher bits.
// There is no bounds check; the caller makes sure that at + width lies within the string.
uint64_t GetLe(const std::string& s, size_t at, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
    return v;
}

// Uses EXPECT and not ASSERT because a fatal assertion returns without a value, which a function
// with a result can't do. After a failure the output so far is returned and the test is already
// marked as failed.
std::string Encrypt(std::string_view plain, int keyMode) {
    TEncryption enc(kPassword, keyMode, 0x10000);
    TMemoryStream in{std::string(plain)}, out;
    EXPECT_TRUE(enc.EncryptStream(in, out, false));
    return out.Bytes();
}

// A gzip file as the suite writes it, plain (keyMode -1) or encrypted.
std::string SuiteGzip(std::string_view data, int keyMode) {
    // The header comes first, but its two size fields can be filled in only when the body exists.
    // The data is deflated before it is encrypted, as encrypted bytes no longer compress.
    std::string file = BuildGzHeader("payload.txt", 1600000000, keyMode);
    const std::string body =
        keyMode >= 0 ? Encrypt(RawDeflate(data, 9), keyMode) : RawDeflate(data, 9);
    // Exactly eight bytes replace eight, so the header keeps its length. The compressed size
    // counts the body as stored, after encryption.
    file.replace(kGzCSizeOffset, 8, Le(body.size(), 8));
    file.replace(kGzUSizeOffset, 8, Le(data.size(), 8));
    // An encrypted file carries 0 in the trailer instead of the CRC of its plain data; the
    // trailer's length field still holds the plain length.
    const uint32_t crc = keyMode >= 0 ? 0 : UpdateCrc32(0, data.data(), data.size());
    return file + body + Le(crc, 4) + Le(data.size(), 4);
}

// Every optional part of a gzip header: a foreign sub-field beside the suite's, a name, a
// comment and a header CRC.
std::string FullHeaderGzip(std::string_view data) {
    // The foreign sub-field takes 4 + 3 = 7 bytes and the one with the two sizes 4 + 16 = 20, so
    // the extra part is 27 bytes long. A reader has to step over the first to find the second.
    std::string extra = "AB" + Le(3, 2) + "xyz" + Le(1, 2) + Le(16, 2) +
                        Le(RawDeflate(data, 9).size(), 8) + Le(data.size(), 8);
    // The flag byte 0x1E is 2 + 4 + 8 + 16: header CRC, extra part, name and comment.
    std::string file = {'\x1F', '\x8B', 8, 0x1E};
    // The length is passed explicitly because the literal starts with a zero byte, at which a
    // plain C string would end.
    file += Le(1600000000, 4) + std::string("\0\x03", 2) + Le(extra.size(), 2) + extra;
    // The name takes 8 + 1 bytes and the comment 9 + 1, hence 19 with both closing zeros. The
    // header CRC is a fixed number and not computed from this header, so the undamaged file
    // unpacks only in a reader that doesn't compare it.
    file += std::string("name.txt\0a comment\0", 19) + Le(0xBEEF, 2);
    return file + RawDeflate(data, 9) + Le(UpdateCrc32(0, data.data(), data.size()), 4) +
           Le(data.size(), 4);
}

// The command runs in the temporary folder, so it can name its files without a path. A failed tool
// doesn't end the test here, but it marks it as failed, and Campaign then stops at its first base
// file.
std::string Tool(const sltest::TempDir& dir, const std::string& command,
                 const std::string& output) {
    const auto run = sltest::Run({"sh", "-c", command}, {}, dir.Path());
    EXPECT_EQ(run.ExitCode, 0) << command << "\n" << run.Output;
    return sltest::ReadFile(dir / output);
}

// ---- mutations -----------------------------------------------------------------------

// A field of a format whose value a reader trusts: a length, a size, an offset, a count.
struct TField {
    // Offsets are those of the undamaged file. Earlier changes in the same Mutate call may have
    // shortened the file or shifted its bytes, so the bounds are tested again at each use.
    size_t Offset;
    int Width;
};

// Values on both sides of the points where 8, 16, 32 and 64-bit numbers turn negative or wrap
// around. In a zip, 0xFFFF and 0xFFFFFFFF also mean that the real value stands in a Zip64 record.
constexpr uint64_t kExtremes[] = {0,
                                  1,
                                  2,
                                  0x7F,
                                  0x80,
                                  0xFF,
                                  0x7FFF,
                                  0x8000,
                                  0xFFFE,
                                  0xFFFF,
                                  0x10000,
                                  0x7FFFFFFF,
                                  0x80000000,
                                  0xFFFFFFFE,
                                  0xFFFFFFFF,
                                  uint64_t(1) << 32,
                                  uint64_t(1) << 62,
                                  uint64_t(1) << 63,
                                  ~uint64_t(0)};

// One generator runs through all calls, so the file of round 50 depends on the 49 before it and
// can't be made alone. Adding, removing or reordering draws changes the later inputs as well.
class TMutator {
public:
    explicit TMutator(uint64_t seed) : FRng(seed) {}

    // Puts one to three changes on top of each other in a copy of the base. The result can still
    // equal the base or be a valid file, so the callers can't demand a failure; they compare the
    // content after a success.
    std::string Mutate(const std::string& base, const std::vector<TField>& fields) {
        std::string s = base;
        const unsigned rounds = 1 + Below(3);
        // A cut or a deletion can empty the string, and the changes below index into it.
        for (unsigned r = 0; r < rounds && !s.empty(); ++r) {
            // Without known fields only the first six cases can be drawn. With fields, one change
            // in ten copies a field and three in ten set or shift one.
            switch (Below(fields.empty() ? 6 : 10)) {
            case 0:
            case 1: // a flipped bit
                s[Below(s.size())] ^= static_cast<char>(1 << Below(8));
                break;
            case 2: // a byte of any value
                s[Below(s.size())] = static_cast<char>(Below(256));
                break;
            case 3: // cut off
                s.resize(Below(s.size()));
                break;
            case 4: { // an extreme value anywhere
                // Gives a width of 1, 2, 4 or 8 bytes. Near the end of the file Put writes just
                // the part that fits.
                const int width = 1 << Below(4);
                Put(s, Below(s.size()), width, Extreme(width));
                break;
            }
            case 5: { // bytes inserted or left out
                const size_t at = Below(s.size());
                const size_t count = 1 + Below(8);
                // Both ways shift everything behind this point, so offsets stored in the file no
                // longer match its records. Near the end, erase removes just what is there.
                if (Below(2))
                    s.insert(at, count, static_cast<char>(Below(256)));
                else
                    s.erase(at, count);
                break;
            }
            case 6: { // a field takes another's value: offsets that overlap, sizes swapped
                const TField& to = fields[Below(fields.size())];
                const TField& from = fields[Below(fields.size())];
                // The narrower width counts: from an 8-byte field into a 4-byte one only the low
                // four bytes go. Both draws may hit the same field, which changes nothing.
                const size_t width = static_cast<size_t>(std::min(to.Width, from.Width));
                if (to.Offset + width <= s.size() && from.Offset + width <= s.size())
                    Put(s, to.Offset, static_cast<int>(width),
                        GetLe(s, from.Offset, static_cast<int>(width)));
                break;
            }
            default: { // a length field set to an extreme, or moved by a little
                const TField& f = fields[Below(fields.size())];
                if (f.Offset + static_cast<size_t>(f.Width) > s.size())
                    break;
                uint64_t v = Extreme(f.Width);
                // An extreme is drawn first and in one case of three replaced by the present value
                // moved by -4 to +4, so 100 becomes 96 to 104. Unsigned wrap-around is intended: 2
                // moved by -4 is stored as 0xFFFE in a two-byte field.
                if (Below(3) == 0)
                    v = GetLe(s, f.Offset, f.Width) + Below(9) - 4;
                Put(s, f.Offset, f.Width, v);
                break;
            }
            }
        }
        return s;
    }

private:
    // The plain remainder depends on the generator alone, while the results of the standard
    // distributions differ between libraries. Its slight bias doesn't matter here. Zero for n = 0
    // avoids a division by zero.
    size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(FRng() % n); }
    uint64_t Extreme(int width) {
        const uint64_t v = kExtremes[Below(std::size(kExtremes))];
        // Cuts the value to the field: in two bytes 0x10000 becomes 0 and 0xFFFFFFFE becomes
        // 0xFFFE. Width 8 is taken apart because a shift by 64 bits is undefined.
        return width >= 8 ? v : v & ((uint64_t(1) << (8 * width)) - 1);
    }
    // Overwrites in place and stops at the end of the string, so the file never grows here.
    static void Put(std::string& s, size_t at, int width, uint64_t v) {
        for (int i = 0; i < width && at + static_cast<size_t>(i) < s.size(); ++i)
            s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    }

    std::mt19937_64 FRng;
};

// Expects at least the eight trailer bytes. With several members it lists the header fields of the
// first and the trailer of the last.
std::vector<TField> GzipFields(const std::string& file) {
    std::vector<TField> f = {{3, 1}, {10, 2}, {file.size() - 8, 4}, {file.size() - 4, 4}};
    if (file.size() > 12 && (file[3] & gzfExtra)) {
        const size_t end = std::min(file.size(), 12 + GetLe(file, 10, 2));
        // Walks the sub-fields, each a two-byte id, a two-byte length and its data. In the file of
        // FullHeaderGzip they start at 12 and 12 + 4 + 3 = 19, the two sizes lie at 23 and 31, and
        // the walk ends at 39. Each step is at least 4, so it ends even with zero lengths.
        for (size_t pos = 12; pos + 4 <= end;) {
            f.push_back({pos + 2, 2});
            const size_t len = GetLe(file, pos + 2, 2);
            if (GetLe(file, pos, 2) == 1 && pos + 20 <= end)
                f.insert(f.end(), {{pos + 4, 8}, {pos + 12, 8}});
            if (GetLe(file, pos, 2) == 0x564B && pos + 6 <= end)
                f.push_back({pos + 4, 2});
            pos += 4 + len;
        }
    }
    return f;
}

// Fixed offsets, whatever the content; the last field ends at byte 10, the furthest ProbeHeaders
// lets this header reach. Where a header is shorter, the rest falls into the encrypted data, which
// is a fair place for damage too.
std::vector<TField> EncFields(const std::string&) {
    return {{3, 1}, {4, 4}, {8, 2}};
}

// The length, size, count and offset fields of every zip record the file holds, found by
// their signatures, with those of the extra fields behind the local and central headers.
std::vector<TField> ZipFields(const std::string& file) {
    std::vector<TField> f;
    const auto extras = [&](size_t at, size_t length) {
        // Clamped to the file, since the length comes from the file itself and GetLe doesn't check
        // bounds.
        const size_t end = std::min(file.size(), at + length);
        for (size_t pos = at; pos + 4 <= end;) {
            f.push_back({pos + 2, 2});
            const size_t len = GetLe(file, pos + 2, 2);
            // Sub-field 1 is the Zip64 one; its data is taken as a row of 8-byte values, and a
            // shorter rest at the end is left out.
            if (GetLe(file, pos, 2) == 1)
                for (size_t v = pos + 4; v + 8 <= std::min(end, pos + 4 + len); v += 8)
                    f.push_back({v, 8});
            pos += 4 + len;
        }
    };
    // Tries each position instead of following the directory, so it needs no working reader. A
    // signature that turns up by chance in packed data merely adds more places to damage.
    for (size_t pos = 0; pos + 4 <= file.size(); ++pos) {
        if (file[pos] != 'P' || file[pos + 1] != 'K')
            continue;
        const auto sig = static_cast<uint32_t>(GetLe(file, pos, 4));
        if (sig == kZipLocalSig && pos + kZipLocalSize <= file.size()) {
            // The flags at 6 and the method at 8 are listed beside the sizes and lengths because
            // they decide how a reader treats the data that follows.
            f.insert(f.end(), {{pos + 6, 2},
                               {pos + 8, 2},
                               {pos + 18, 4},
                               {pos + 22, 4},
                               {pos + 26, 2},
                               {pos + 28, 2}});
            // The extra fields start behind the name: for a header at 0 and a five-letter name
            // that is 30 + 5 = 35.
            extras(pos + kZipLocalSize + GetLe(file, pos + 26, 2), GetLe(file, pos + 28, 2));
        } else if (sig == kZipCentralSig && pos + kZipCentralSize <= file.size()) {
            f.insert(f.end(), {{pos + 8, 2},
                               {pos + 10, 2},
                               {pos + 20, 4},
                               {pos + 24, 4},
                               {pos + 28, 2},
                               {pos + 30, 2},
                               {pos + 32, 2},
                               {pos + 34, 2},
                               {pos + 42, 4}});
            extras(pos + kZipCentralSize + GetLe(file, pos + 28, 2), GetLe(file, pos + 30, 2));
        } else if (sig == kZipEndSig && pos + kZipEndSize <= file.size()) {
            f.insert(f.end(), {{pos + 4, 2},
                               {pos + 6, 2},
                               {pos + 8, 2},
                               {pos + 10, 2},
                               {pos + 12, 4},
                               {pos + 16, 4},
                               {pos + 20, 2}});
        } else if (sig == kZip64LocatorSig && pos + kZip64LocatorSize <= file.size()) {
            f.insert(f.end(), {{pos + 4, 4}, {pos + 8, 8}, {pos + 16, 4}});
        } else if (sig == kZip64EndSig && pos + kZip64EndSize <= file.size()) {
            f.insert(f.end(), {{pos + 4, 8},
                               {pos + 16, 4},
                               {pos + 20, 4},
                               {pos + 24, 8},
                               {pos + 32, 8},
                               {pos + 40, 8},
                               {pos + 48, 8}});
        }
    }
    return f;
}

// ---- the sandbox ---------------------------------------------------------------------

// in/ holds the input, out/ the target, tmp/ the readers' temporary folder; after every
// run nothing else may exist anywhere below the root.
class TSandbox {
public:
    // The readers get out/ and tmp/ as existing folders, and Strays() counts on these three names.
    TSandbox() {
        for (const char* d : {"in", "out", "tmp"})
            fs::create_directory(FRoot / d);
    }
    std::string In(const std::string& name) const { return FRoot / ("in/" + name); }
    std::string Out() const { return FRoot / "out"; }
    std::string Tmp() const { return FRoot / "tmp"; }

    // Everything below the root but the input; folders end with "/".
    std::vector<std::string> Strays(const std::string& input) const {
        // Compares paths as text, so the input must be the very string that In() returned. Files
        // left in out/ count as strays too, so a wanted target has to be removed before the call.
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(FRoot.Path())) {
            const std::string path = e.path().string();
            const bool own =
                path == input || path == Out() || path == Tmp() || path == FRoot / "in";
            if (!own)
                found.push_back(path.substr(FRoot.Path().size()) + (e.is_directory() ? "/" : ""));
        }
        return found;
    }
    // Empties the folder but keeps it, as the next run writes into it.
    void ClearOut() const {
        for (const auto& e : fs::directory_iterator(Out()))
            fs::remove_all(e.path());
    }

private:
    sltest::TempDir FRoot;
};

std::string Describe(const std::string& label, uint64_t round) {
    return label + " #" + std::to_string(round);
}

// Shows the first 96 bytes at most, to keep the log readable. The casts matter: a negative char
// would give a negative index.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < std::min<size_t>(bytes.size(), 96); ++i) {
        s += digits[static_cast<uint8_t>(bytes[i]) >> 4];
        s += digits[static_cast<uint8_t>(bytes[i]) & 15];
    }
    return s + (bytes.size() > 96 ? "..." : "");
}

// ---- probes --------------------------------------------------------------------------

void ProbeHeaders(const std::string& bytes, const std::string& path) {
    // Checks the same bytes in memory and as a file, so the caller must have written them to path
    // beforehand. Any verdict on damaged bytes is allowed as long as its values agree with each
    // other and with the file's size.
    const auto size = static_cast<int64_t>(bytes.size());
    {
        TMemoryStream s(bytes);
        TGzHeader h;
        const int rc = ReadGzHeader(s, h);
        EXPECT_TRUE(rc == 0 || rc == static_cast<int>(errHeader)) << rc;
        if (rc == 0) {
            // An accepted header must leave room for the trailer, and the stream must stand at the
            // first byte of packed data, where unpacking goes on.
            EXPECT_LE(h.DataOffset + static_cast<int64_t>(kGzTrailerSize), size);
            EXPECT_EQ(s.Position(), h.DataOffset);
            EXPECT_GE(h.CSize, 0);
            EXPECT_GE(h.USize, 0);
            EXPECT_LE(h.Name.size(), 3 * kGzMaxName);
            EXPECT_GE(h.KeyMode, -1);
            EXPECT_LE(h.KeyMode, 3);
        }
        TMemoryStream s2(bytes);
        TGzFileInfo info;
        // The two gzip probes must agree on whether this is a gzip file. The second gets a fresh
        // stream, as the first one has been moved.
        EXPECT_EQ(ReadGzFileInfo(s2, info), rc == 0);
    }
    {
        TMemoryStream s(bytes);
        int keyMode = -1;
        TEncHeader h;
        // Must succeed for any bytes, even none, because an encrypted file may come without a
        // header. The key mode starts at -1, so the range check also proves that the call has set
        // it.
        EXPECT_TRUE(ReadEncHeader(s, keyMode, h));
        EXPECT_TRUE(keyMode >= 0 && keyMode <= 3) << keyMode;
        EXPECT_LE(s.Position(), 10);
    }
    {
        TMemoryStream s(bytes);
        TZipFileInfo info;
        if (ReadZipLocalHeader(s, info)) {
            EXPECT_EQ(static_cast<uint64_t>(s.Position()), info.HeaderSize);
            EXPECT_LE(s.Position(), size);
        }
        TMemoryStream s2(bytes);
        TZipDirectoryInfo dir;
        const TZipEndResult end = ReadZipDirectoryInfo(s2, dir);
        // The bytes lie in memory, so damaged content must be reported as such and not as a failed
        // read.
        EXPECT_NE(end, TZipEndResult::zeReadError);
        TMemoryStream s3(bytes);
        const int64_t count = GetZipEntryCount(s3);
        EXPECT_GE(count, -1);
        // Counting the entries has to put the stream back to where it was.
        EXPECT_EQ(s3.Position(), 0);
    }
    // The probes that open the file themselves must answer with a result; an exception from any of
    // them is a failure here.
    try {
        TGzFileInfo info;
        GetGzFileInfo(path, info);
        const int rc = GetZipFileInfo(path, info);
        EXPECT_TRUE(rc >= 0 && rc <= 2) << rc;
        int keyMode = 0;
        GetZipEncryption(path, keyMode);
        EXPECT_GE(GetZipDiskNumber(path), 0);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "a probe raised: " << e.what();
    }
}

// ---- the threads ---------------------------------------------------------------------

enum class TReader { GUnZip, Decrypt, UnZip };

// What zlib itself makes of a gzip file: every member in turn (it checks each one's CRC
// and size), zero bytes after the last one allowed; nothing when it refuses the file.
std::optional<std::string> ZlibGunzip(const std::string& file) {
    std::string out;
    size_t at = 0;
    while (at < file.size()) {
        // Zero padding counts only behind a complete member; a file that starts with zeros goes to
        // inflate and is refused.
        if (at > 0 && file.find_first_not_of('\0', at) == std::string::npos)
            break;
        // Zeroed because inflateInit2 reads the allocator pointers and the input fields; null
        // pointers select zlib's own allocator.
        z_stream z{};
        // Adding 16 to the window bits makes zlib accept the gzip wrapper only and check its
        // trailer.
        if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
            return std::nullopt;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data() + at));
        z.avail_in = static_cast<uInt>(file.size() - at);
        char block[16384];
        int rc = Z_OK;
        // Runs until the member ends or an error comes up. When a cut file has no input left,
        // inflate can make no progress and returns Z_BUF_ERROR, so the loop can't spin. The output
        // is appended before rc is examined, as the last block arrives together with Z_STREAM_END.
        while (rc == Z_OK) {
            z.next_out = reinterpret_cast<Bytef*>(block);
            z.avail_out = sizeof block;
            rc = inflate(&z, Z_NO_FLUSH);
            out.append(block, sizeof block - z.avail_out);
        }
        // What inflate left unread belongs to the next member: with 200 of 500 bytes left, it
        // starts at 300.
        at = file.size() - z.avail_in;
        inflateEnd(&z);
        if (rc != Z_STREAM_END)
            return std::nullopt;
    }
    return out;
}

// Runs the thread on the input; a success must give exactly the expected data (or, for a
// plain gzip file that a change left valid, such as one cut after its first member, what
// zlib reads from it), a failure no target; nothing else may be left.
void RunThread(TReader kind, const TSandbox& box, const std::string& input,
               const std::string& expected, bool withPassword, const std::string& label) {
    const std::string target = box.Out() + "/target";
    // Declared before the thread and so destroyed after it, because the thread holds only the bare
    // pointer. It is made with key mode 0 for files of any mode, so the right mode has to come
    // from the file's header.
    std::unique_ptr<TEncryption> crypt;
    if (withPassword)
        crypt = std::make_unique<TEncryption>(kPassword, 0, 0x4000);
    std::unique_ptr<TUnpackThread> thread;
    switch (kind) {
    case TReader::GUnZip:
        thread = std::make_unique<TGUnZipThread>(input, target, crypt.get(), 0x4000);
        break;
    case TReader::Decrypt:
        thread = std::make_unique<TDecryptThread>(input, target, crypt.get(), 0x4000);
        break;
    case TReader::UnZip:
        thread = std::make_unique<TUnZipThread>(input, target, crypt.get(), 0x4000);
        break;
    }
    // The options are set before Start(), while nothing else uses the object.
    thread->Overwrite = true;
    thread->SetTempDir(box.Tmp());
    thread->Start();
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    // The wait doubles from 20 microseconds up to 2 milliseconds. Most files take little time and
    // there are many of them, so a fixed long wait would dominate the run.
    auto step = std::chrono::microseconds(20);
    while (!thread->Done() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(step);
        step = std::min<std::chrono::microseconds>(step * 2, std::chrono::milliseconds(2));
    }
    // A hanging thread is recorded as a failure and then cancelled, since WaitFor() below would
    // otherwise wait for it without end.
    if (!thread->Done()) {
        ADD_FAILURE() << label << ": the thread hangs";
        thread->CancelThread();
    }
    thread->WaitFor();
    const TFileErrorCode code = thread->ErrorCode();
    if (code == 0) {
        EXPECT_TRUE(fs::exists(target)) << label;
        if (fs::exists(target)) {
            const std::string got = sltest::ReadFile(target);
            // Changes to parts such as the stored name leave the data intact, hence the plain
            // comparison first. An empty result of ZlibGunzip equals no string, so a file that
            // zlib refuses can't pass through the second half.
            const bool valid = got == expected || (kind == TReader::GUnZip && !withPassword &&
                                                   ZlibGunzip(sltest::ReadFile(input)) == got);
            EXPECT_TRUE(valid) << label << ": damaged data reported as success";
        }
    } else {
        EXPECT_FALSE(fs::exists(target)) << label << ": " << FormatFileError(code);
        // The low byte is compared with the user's cancellation. Nobody cancels a thread that
        // finishes in time, so damage must not be reported that way.
        EXPECT_NE(code & 0xFF, errUserBreak) << label;
    }
    std::error_code ec;
    // The target goes before the search for strays, or it would count as one. The error code form
    // keeps a missing target from raising an exception.
    fs::remove(target, ec);
    EXPECT_EQ(box.Strays(input), std::vector<std::string>{}) << label;
    // Clears what the check above may have found, so that one leftover isn't reported again for
    // the next input.
    box.ClearOut();
}

// Lists the archive and extracts every entry it lists; a success must give the content
// of one of the original entries.
void RunZipReader(const TSandbox& box, const std::string& input,
                  const std::set<std::string>& contents, const std::string& label) {
    try {
        TZipRead zip(input, kPassword);
        zip.SetTempDir(box.Tmp());
        try {
            // A refused directory doesn't end the run: the entries that Count() still reports are
            // tried as well.
            zip.ReadDirectory();
        } catch (const EZipError&) {
        }
        // The limit keeps a damaged archive with a long list of entries from taking up the run.
        for (int i = 0; i < std::min(zip.Count(), 32); ++i) {
            const TPkHeader* h = zip.Header(i);
            if (!h || h->IsDir || !h->Supported())
                continue;
            std::string path;
            try {
                path = ZipEntryTargetPath(box.Out(), h->Name);
            } catch (const EZipError&) {
                continue;
            }
            // Compares including the slash, so that a neighbouring folder whose name merely begins
            // like the target folder doesn't pass.
            EXPECT_EQ(path.compare(0, box.Out().size() + 1, box.Out() + "/"), 0)
                << label << ": " << path;
            if (fs::exists(path))
                continue; // a name the damage made twice
            try {
                zip.ExtractToFile(i, path);
                // Any of the original contents will do, not just that of the entry's own name, as
                // a changed name or offset can lead to another intact entry.
                EXPECT_TRUE(fs::exists(path) && contents.count(sltest::ReadFile(path)))
                    << label << ": damaged entry " << h->Name << " reported as success";
            } catch (const EZipError&) {
                EXPECT_FALSE(fs::exists(path)) << label << ": " << h->Name;
            }
            // Folders are allowed, because names such as sub/b.txt need them; they stay until
            // ClearOut() after the loop. The temporary folder is checked at the very end.
            for (const auto& e : fs::recursive_directory_iterator(box.Out()))
                EXPECT_TRUE(e.is_directory() || e.path() == path)
                    << label << ": left behind " << e.path();
            std::error_code ec;
            fs::remove(path, ec);
        }
    } catch (const EZipError&) {
    } catch (const std::exception& e) {
        ADD_FAILURE() << label << ": the zip reader raised " << e.what();
    }
    box.ClearOut(); // the folders of entry names
    EXPECT_EQ(box.Strays(input), std::vector<std::string>{}) << label;
}

// ---- the campaign --------------------------------------------------------------------

struct TBase {
    // Identifies the base in each label; together with the cut or the round number it says which
    // input failed.
    std::string Name;
    std::string Bytes;
    std::string Expected; // what the thread should unpack
    // Offsets into Bytes as built. If empty, the mutator keeps to its general changes.
    std::vector<TField> Fields;
    unsigned Rounds;
    bool EveryCut; // also cut at every length
};

// The rounds per base file are multiplied by SL_FUZZ_SCALE when it is set, and
// SL_FUZZ_SEED changes the seeds, for a longer or another search by hand; the suite runs
// the bounded default.
unsigned Scaled(unsigned rounds) {
    // Text that isn't a number reads as 0 and is raised to 1, as are negative values; 5000 is
    // lowered to 1000. With a scale of 20, a base of 50 rounds gets 1000.
    const char* scale = std::getenv("SL_FUZZ_SCALE");
    const long factor = scale ? std::strtol(scale, nullptr, 10) : 1;
    return rounds * static_cast<unsigned>(std::clamp(factor, 1L, 1000L));
}

// The multiplier is odd, so different values give different seeds, and even small ones change high
// bits. A value of 0 gives the default seeds.
uint64_t Seeded(uint64_t seed) {
    const char* other = std::getenv("SL_FUZZ_SEED");
    return other ? seed ^ (std::strtoull(other, nullptr, 10) * 0x9E3779B97F4A7C15ull) : seed;
}

// Every base file as it is, cut, and changed at random; each result through the probes
// and the reader.
template <typename Run>
void Campaign(const std::vector<TBase>& bases, const std::string& ext, uint64_t seed,
              const Run& run) {
    TSandbox box;
    const std::string input = box.In("input" + ext);
    TAllocationWatch watch;
    for (const TBase& base : bases) {
        SCOPED_TRACE(base.Name);
        // Each base starts a new generator from the same seed, so adding, removing or reordering
        // bases leaves the inputs of the others as they were.
        TMutator mutator(Seeded(seed));
        const auto one = [&](const std::string& bytes, const std::string& label) {
            // Written first, since both the probes and the reader open this path.
            sltest::WriteFile(input, bytes);
            ProbeHeaders(bytes, input);
            run(box, input, base, label);
            if (::testing::Test::HasFailure() && !base.Bytes.empty())
                std::cerr << label << " input: " << Hex(bytes) << "\n";
        };
        one(base.Bytes, Describe(base.Name, 0));
        // Ends the campaign, because failures on damaged copies mean little when the intact file
        // fails. It looks at the whole test, so an earlier failure, such as that of a tool, stops
        // it as well.
        ASSERT_FALSE(::testing::Test::HasFailure()) << "the valid file already fails";
        // For larger files about 16 cuts: 5000 bytes give a step of 312 and 17 cuts, from 0 to
        // 4992. The lower bound of 1 matters for files under 16 bytes, where a step of 0 would
        // loop forever.
        const size_t cutStep = base.EveryCut ? 1 : std::max<size_t>(1, base.Bytes.size() / 16);
        for (size_t cut = 0; cut < base.Bytes.size(); cut += cutStep)
            one(base.Bytes.substr(0, cut), base.Name + " cut at " + std::to_string(cut));
        for (unsigned round = 1, rounds = Scaled(base.Rounds); round <= rounds; ++round) {
            one(mutator.Mutate(base.Bytes, base.Fields), Describe(base.Name, round));
            if (::testing::Test::HasFailure())
                return; // one input at a time: the first is the one to look at
        }
    }
    EXPECT_LE(watch.Largest(), kLargestSaneAllocation);
#ifdef SL_WATCH_ALLOCATIONS
    // Without this, a hook that is never called would leave 0 and pass the limit above unnoticed.
    EXPECT_GT(watch.Largest(), 0u) << "the allocation hook is not called";
#endif
}

} // namespace

// The thread gets no password here, so RunThread also accepts what zlib reads from a changed file.
// Cutting at every length is kept to the small files, as the number of runs grows with the file's
// size.
TEST(FuzzReaders, GzipFilesThroughProbesAndTheGunzipThread) {
    sltest::TempDir dir;
    const std::string data = Payload(6000, 800, 1), small = Payload(60, 0, 2);
    sltest::WriteFile(dir / "data.txt", data);
    sltest::WriteFile(dir / "small.txt", small);
    std::vector<TBase> bases;
    const auto add = [&](std::string name, std::string bytes, const std::string& expected,
                         unsigned rounds, bool everyCut = false) {
        // Taken before the push_back, whose braces are evaluated from left to right: there bytes
        // would already have been moved away.
        std::vector<TField> fields = GzipFields(bytes);
        bases.push_back(
            {std::move(name), std::move(bytes), expected, std::move(fields), rounds, everyCut});
    };
    add("gzip", Tool(dir, "gzip -c data.txt > a.gz", "a.gz"), data, 50);
    add("gzip small", Tool(dir, "gzip -n -c small.txt > s.gz", "s.gz"), small, 30, true);
    add("pigz", Tool(dir, "pigz -c -b 128 -p 2 data.txt > p.gz", "p.gz"), data, 30);
    add("python",
        Tool(dir,
             "python3 -c \"import gzip; gzip.GzipFile('data.txt', 'wb', 9, open('y.gz', 'wb'), "
             "1500000000).write(open('data.txt', 'rb').read())\"",
             "y.gz"),
        data, 30);
    // A gzip file may consist of several members, and the reader must deliver the contents of
    // both, one after the other.
    add("two members", Tool(dir, "gzip -c small.txt > m.gz && gzip -c data.txt >> m.gz", "m.gz"),
        small + data, 40);
    add("suite", SuiteGzip(data, -1), data, 60);
    add("suite small", SuiteGzip(small, -1), small, 30, true);
    add("all header parts", FullHeaderGzip(data), data, 50);
    Campaign(bases, ".gz", 0x675A,
             [](const TSandbox& box, const std::string& input, const TBase& base,
                const std::string& label) {
                 RunThread(TReader::GUnZip, box, input, base.Expected, false, label);
             });
}

TEST(FuzzReaders, EncryptedGzipAndEncFiles) {
    const std::string data = Payload(3000, 500, 3), small = Payload(40, 0, 4);
    std::vector<TBase> gze, enc;
    // Mode 2 is missing here but occurs in the enc files below, so the test covers modes 0 to 3.
    // Mode 1 takes the small text, which makes cutting at every length affordable.
    for (int keyMode : {0, 1, 3}) {
        const std::string file = SuiteGzip(keyMode == 1 ? small : data, keyMode);
        gze.push_back({"gze mode " + std::to_string(keyMode), file, keyMode == 1 ? small : data,
                       GzipFields(file), 30, keyMode == 1});
    }
    const std::string withTime = BuildEncHeader(2, true, 1600000000, 0x20) + Encrypt(data, 2);
    const std::string plainHeader = BuildEncHeader(1, false) + Encrypt(small, 1);
    // Without a header nothing tells the mode, so this one uses 0, the mode that RunThread gives
    // its encryption object.
    const std::string bare = Encrypt(data, 0);
    enc.push_back({"enc with time", withTime, data, EncFields(withTime), 40, false});
    enc.push_back({"enc short header", plainHeader, small, EncFields(plainHeader), 25, true});
    enc.push_back({"enc without header", bare, data, {}, 25, false});
    Campaign(gze, ".gze", 0x67A5,
             [](const TSandbox& box, const std::string& input, const TBase& base,
                const std::string& label) {
                 RunThread(TReader::GUnZip, box, input, base.Expected, true, label);
             });
    Campaign(enc, ".enc", 0xE4C,
             [](const TSandbox& box, const std::string& input, const TBase& base,
                const std::string& label) {
                 RunThread(TReader::Decrypt, box, input, base.Expected, true, label);
             });
}

// Each archive holds one file, and a success must give exactly its content, since the comparison
// with zlib applies to gzip alone. The password is also given for the plain archives and must not
// disturb them.
TEST(FuzzReaders, OneEntryZipsThroughTheUnzipThread) {
    sltest::TempDir dir;
    const std::string data = Payload(5000, 700, 5), small = Payload(50, 0, 6);
    sltest::WriteFile(dir / "data.txt", data);
    sltest::WriteFile(dir / "small.txt", small);
    std::vector<TBase> bases;
    const auto add = [&](std::string name, std::string bytes, const std::string& expected,
                         unsigned rounds, bool everyCut = false) {
        std::vector<TField> fields = ZipFields(bytes);
        bases.push_back(
            {std::move(name), std::move(bytes), expected, std::move(fields), rounds, everyCut});
    };
    add("zip", Tool(dir, "zip -qX a.zip data.txt", "a.zip"), data, 50);
    // Stored without compression, so a changed content byte upsets no inflater and shows only in
    // the CRC.
    add("zip stored small", Tool(dir, "zip -qX0 s.zip small.txt", "s.zip"), small, 40, true);
    add("python",
        Tool(dir,
             "python3 -c \"import zipfile; zipfile.ZipFile('p.zip', 'w', 8)"
             ".write('data.txt')\"",
             "p.zip"),
        data, 40);
    add("7-Zip AES-256",
        Tool(dir, std::string("7zz a -tzip -mem=AES256 '-p") + kPassword + "' e.zip data.txt",
             "e.zip"),
        data, 30);
    add("7-Zip AES-128 small",
        Tool(dir, std::string("7zz a -tzip -mem=AES128 '-p") + kPassword + "' f.zip small.txt",
             "f.zip"),
        small, 25);
    Campaign(bases, ".zip", 0x21B,
             [](const TSandbox& box, const std::string& input, const TBase& base,
                const std::string& label) {
                 RunThread(TReader::UnZip, box, input, base.Expected, true, label);
             });
}

TEST(FuzzReaders, ZipArchivesThroughTheReader) {
    sltest::TempDir dir;
    fs::create_directories(dir / "src/sub");
    // Paired by position with the names below; both lists must keep the same order and length.
    const std::vector<std::string> contents = {Payload(3000, 400, 7), Payload(20, 0, 8), "",
                                               Payload(0, 700, 9)};
    const char* names[] = {"a.txt", "sub/b.txt", "sub/empty", "c.bin"};
    for (size_t i = 0; i < contents.size(); ++i)
        sltest::WriteFile(dir / ("src/" + std::string(names[i])), contents[i]);
    const std::set<std::string> expected(contents.begin(), contents.end());
    std::vector<TBase> bases;
    const auto add = [&](std::string name, const std::string& command, unsigned rounds) {
        // The old archive is deleted first because zip and 7zz add to an existing one instead of
        // replacing it.
        std::string bytes = Tool(dir, "rm -f x.zip && cd src && " + command, "x.zip");
        std::vector<TField> fields = ZipFields(bytes);
        bases.push_back({std::move(name), std::move(bytes), {}, std::move(fields), rounds, false});
    };
    add("zip -r", "zip -qrX ../x.zip .", 40);
    add("zip -fz", "zip -qrXfz ../x.zip .", 25); // with the Zip64 end records
    add("zip with comment", "echo remark | zip -qrXz ../x.zip .", 20);
    // Python allows no for statement behind a semicolon, so the program contains real line breaks,
    // which the shell passes on inside double quotes.
    add("python zip64",
        "python3 -c \"import zipfile; z = zipfile.ZipFile('../x.zip', 'w', 8)\n"
        "for n in ['a.txt', 'sub/b.txt', 'c.bin']:\n"
        "    z.open(n, 'w', force_zip64=True).write(open(n, 'rb').read())\n"
        "z.close()\"",
        25);
    add("7-Zip AES",
        std::string("7zz a -tzip -mem=AES256 '-p") + kPassword + "' ../x.zip . >/dev/null", 20);
    Campaign(bases, ".zip", 0x2EAD,
             [&](const TSandbox& box, const std::string& input, const TBase&,
                 const std::string& label) { RunZipReader(box, input, expected, label); });
}

// Inputs that broke a reader once, each built from a small valid file. Every one goes
// through the probes and its reader like the random ones.
TEST(FuzzReaders, KeptInputs) {
    using namespace ziptest;
    const std::string data = Payload(100, 0, 11);
    TEntry entry;
    entry.Name = "a.txt";
    entry.Data = data;
    entry.Crc = UpdateCrc32(0, data.data(), data.size());
    entry.USize = data.size();
    const std::string plainZip = BuildZip({entry});

    // The end record sends the reader to the Zip64 records, whose disk numbers are set.
    const auto zip64Disks = [&](uint32_t totalDisks, uint32_t directoryDisk) {
        // Drops the plain end record, which must be the last thing in the file, to put the Zip64
        // records in front of a new one.
        std::string zip = plainZip.substr(0, plainZip.size() - kZipEndSize);
        // One local header, the name and the data lie before the directory: 100 + 30 + 5 = 135.
        // The Zip64 record starts where the directory ends, so record - directory is the
        // directory's size.
        const size_t directory = data.size() + kZipLocalSize + entry.Name.size();
        const size_t record = zip.size();
        zip += std::string("PK\x06\x06", 4);
        // The record's size field leaves out the signature and itself: 56 - 12 = 44.
        Put64(zip, 44);
        Put16(zip, 45);
        Put16(zip, 45);
        // Disks count from zero, so this file claims to be the last one: with 0x80000001 disks it
        // is number 0x80000000.
        Put32(zip, totalDisks - 1);
        Put32(zip, directoryDisk);
        Put64(zip, 1);
        Put64(zip, 1);
        Put64(zip, record - directory);
        Put64(zip, directory);
        zip += std::string("PK\x06\x07", 4);
        Put32(zip, totalDisks - 1);
        Put64(zip, record);
        Put32(zip, totalDisks);
        zip += std::string("PK\x05\x06", 4);
        // Fills both 16-bit disk numbers at once. This and the following maximum values send the
        // reader to the Zip64 record for the real ones.
        Put32(zip, 0xFFFFFFFF);
        Put16(zip, 0xFFFF);
        Put16(zip, 0xFFFF);
        Put32(zip, 0xFFFFFFFF);
        Put32(zip, 0xFFFFFFFF);
        Put16(zip, 0);
        return zip;
    };

    struct TCase {
        const char* Name;
        std::string Bytes;
    };
    const TCase cases[] = {
        // The directory on disk 2^31 - 1 of 2^31 + 1: its segment number overflowed
        // while the segment's name was made.
        {"Zip64 directory on the last disk an int can count", zip64Disks(0x80000001, 0x7FFFFFFF)},
        {"Zip64 with 2^32 - 1 disks", zip64Disks(0xFFFFFFFF, 0xFFFFFFFD)},
        {"Zip64 directory on a disk above 2^31", zip64Disks(0xFFFFFFFF, 0x80000000)},
    };
    TSandbox box;
    const std::string input = box.In("kept.zip");
    // Refusing the archive and extracting the right data are both accepted. The cases share one
    // sandbox, as both runs clear the target folder behind them.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        sltest::WriteFile(input, c.Bytes);
        ProbeHeaders(c.Bytes, input);
        RunZipReader(box, input, {data}, c.Name);
        RunThread(TReader::UnZip, box, input, data, false, c.Name);
    }
}
