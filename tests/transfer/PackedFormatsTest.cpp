/*
 * Checks the readers and builders of gzip and encryption headers, the choice of a name on
 * unpacking, and the code page and CRC helpers. The table tests put the bytes of a case in a
 * memory stream and compare the reader's return value and the fields it fills in. Small
 * little-endian helpers build headers by hand, so that a fault can sit at a chosen byte. The first
 * and the last test also run gzip or python3, which must be installed, and compare with their
 * results.
 */
#include "transfer/PackedFormats.h"

#include "support/TestSupport.h"
#include "transfer/FileErrors.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

using namespace sl;

namespace {

// The low byte goes first, as gzip stores its numbers, whatever the byte order of the host:
// Le32(1000) gives E8 03 00 00.
std::string Le32(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}

std::string Le16(uint16_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8)};
}

// A fixed header with the given flags and OS byte, time 1000.
std::string Fixed(uint8_t flags, uint8_t os = 3) {
    // Ten bytes in all: magic and method (3), flags (1), time (4), a zero byte, OS (1). Optional
    // parts announced by the flags must be appended by the caller, in header order.
    return std::string("\x1F\x8B\x08", 3) + static_cast<char>(flags) + Le32(1000) + '\0' +
           static_cast<char>(os);
}

// Only Read fails; size and position still come from the memory stream, so a reader that looks at
// the size first gets as far as its first read.
class TFailingStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    size_t Read(void*, size_t) override { throw EReadError("medium error", 5); }
};

} // namespace

TEST(PackedFormats, ReadsHeadersOfGzipAndPython) {
    sltest::TempDir dir;
    const std::string data(100000, 'x');
    sltest::WriteFile(dir / "named.txt", data);
    sltest::WriteFile(dir / "anon.txt", data);
    sltest::WriteFile(dir / "py.txt", data);
    struct utimbuf times {
        1600000000, 1600000000
    };
    // gzip stores the modification time of its source, so the time has to be set before gzip runs.
    utime((dir / "named.txt").c_str(), &times);
    ASSERT_EQ(sltest::Run({"gzip", dir / "named.txt"}).ExitCode, 0);
    // With -n gzip stores neither name nor time, hence the empty name and the time 0 expected
    // below.
    ASSERT_EQ(sltest::Run({"gzip", "-n", dir / "anon.txt"}).ExitCode, 0);
    // GzipFile stores the base name of its path without ".gz", so "py.txt.gz" carries "py.txt".
    ASSERT_EQ(sltest::Run({"python3", "-c",
                           "import gzip,sys; d=open(sys.argv[1],'rb').read(); "
                           "f=gzip.GzipFile(sys.argv[1]+'.gz','wb',mtime=7); f.write(d); f.close()",
                           dir / "py.txt"})
                  .ExitCode,
              0);
    const struct {
        std::string file, name;
        uint32_t time;
    } cases[] = {{"named.txt.gz", "named.txt", 1600000000},
                 {"anon.txt.gz", "", 0},
                 {"py.txt.gz", "py.txt", 7}};
    for (const auto& c : cases) {
        TExtFileStream file(dir / c.file, TFileMode::fmOpenRead);
        TGzHeader h;
        ASSERT_EQ(ReadGzHeader(file, h), 0) << c.file;
        EXPECT_EQ(h.Name, c.name);
        EXPECT_EQ(h.UnixTime, c.time);
        EXPECT_EQ(h.KeyMode, -1);
        // These headers state no sizes. The reader takes the unpacked size from the last four
        // bytes of the file, and the packed size is what lies between the header and the 8-byte
        // trailer.
        EXPECT_FALSE(h.CSizeStated || h.USizeStated);
        EXPECT_EQ(h.USize, 100000);
        EXPECT_EQ(h.CSize, file.Size() - h.DataOffset - 8);
        EXPECT_EQ(file.Position(), h.DataOffset);
        TGzFileInfo info;
        ASSERT_TRUE(GetGzFileInfo(dir / c.file, info));
        EXPECT_EQ(info.Count, 1);
        EXPECT_FALSE(info.Encrypted);
        EXPECT_EQ(info.EncMode, -1);
        // The gzip header holds no attributes, yet a call by path has to give something other than
        // 0xFFFF, the value EncHeaders expects where none are stored.
        EXPECT_NE(info.Attr, 0xFFFF);
    }
    TGzFileInfo none;
    // A file that can't be opened raises an exception; false is the answer for a damaged header.
    EXPECT_THROW(GetGzFileInfo(dir / "missing.gz", none), EExtFileStreamError);
}

TEST(PackedFormats, SuiteHeaderRoundTrip) {
    const struct {
        std::string name;
        int keyMode;
        uint8_t os;
    } cases[] = {{"plain.txt", -1, 0},
                 {"Grüße.txt", -1, 11},
                 {"日本.txt", 3, 11},
                 {"", 0, 0},
                 {"a€.txt", 2, 11}};
    for (const auto& c : cases) {
        std::string bytes = BuildGzHeader(c.name, 12345, c.keyMode);
        // Taken before data and trailer are appended. The patches below replace 8 bytes by 8, so
        // the header keeps this length.
        const auto dataOffset = static_cast<int64_t>(bytes.size());
        // The sizes as the writer patches them, then data and trailer.
        bytes.replace(kGzCSizeOffset, 8, Le32(3) + Le32(0));
        // Low half first: 0x2345 + 1 * 2^32 = 0x100002345. The trailer has room for 0x2345 only,
        // so the full value shows that the stated size wins over the trailer.
        bytes.replace(kGzUSizeOffset, 8, Le32(0x2345) + Le32(1));
        // Neither deflate data nor a matching CRC is needed, since reading the header doesn't
        // unpack anything.
        bytes += "abc" + Le32(0) + Le32(0x2345);
        TMemoryStream s(bytes);
        TGzHeader h;
        ASSERT_EQ(ReadGzHeader(s, h), 0) << c.name;
        EXPECT_EQ(h.Name, c.name);
        EXPECT_EQ(h.Os, c.os) << c.name;
        EXPECT_EQ(h.UnixTime, 12345u);
        EXPECT_EQ(h.KeyMode, c.keyMode);
        EXPECT_TRUE(h.CSizeStated && h.USizeStated);
        EXPECT_EQ(h.CSize, 3);
        EXPECT_EQ(h.USize, 0x100002345);
        EXPECT_EQ(h.DataOffset, dataOffset);
        EXPECT_EQ(s.Position(), dataOffset);
    }
}

TEST(PackedFormats, OptionalHeaderParts) {
    // Encrypted without "KV": the key mode comes from the password. Unknown sub-fields
    // are skipped; a comment and a header CRC are passed over; an OS 0 name is
    // Windows-1252.
    const std::string extra = Le16(0x4141) + Le16(3) + "xyz" + Le16(0x0001) + Le16(16) + Le32(5) +
                              Le32(0) + Le32(9) + Le32(0) + "ab";
    // The extra field has 7 + 20 + 2 bytes; the closing "ab" is too short for another sub-field's
    // 4-byte head. The packed size 5 comes before the unpacked size 9, and they differ so that a
    // swap would show.
    const std::string bytes =
        Fixed(gzfExtra | gzfEncrypted | gzfName | gzfComment | gzfHeaderCrc, 0) +
        Le16(static_cast<uint16_t>(extra.size())) + extra + "caf\xE9" + '\0' + "a comment" + '\0' +
        "CC" + "DATA!" + Le32(0) + Le32(9);
    TMemoryStream s(bytes);
    TGzHeader h;
    ASSERT_EQ(ReadGzHeader(s, h), 0);
    EXPECT_EQ(h.KeyMode, 0);
    EXPECT_EQ(h.Name, "café");
    EXPECT_EQ(h.CSize, 5);
    EXPECT_EQ(h.USize, 9);
    char data[5];
    // Reading goes on from where the header reader left the stream, which must be the first data
    // byte.
    s.ReadBuffer(data, 5);
    EXPECT_EQ(std::string(data, 5), "DATA!");

    // A sub-field longer than the rest of the field ends the walk, not the file.
    const std::string overrun = Le16(0x0001) + Le16(40) + std::string(16, '\0');
    // The field itself fits (20 bytes), but its sub-field claims 40 where 16 are left. h still
    // holds the first header's result, which must not show through here.
    TMemoryStream s2(Fixed(gzfExtra) + Le16(static_cast<uint16_t>(overrun.size())) + overrun + "D" +
                     Le32(0) + Le32(1));
    EXPECT_EQ(ReadGzHeader(s2, h), 0);
    EXPECT_FALSE(h.CSizeStated);
}

TEST(PackedFormats, DamagedHeadersTable) {
    const std::string tail = "DATA" + Le32(0) + Le32(4);
    const struct {
        const char* what;
        std::string bytes;
        int code;
    } cases[] = {
        {"empty", "", errHeader},
        {"short", "\x1F\x8B\x08", errHeader},
        {"wrong magic", "\x1F\x8C" + Fixed(0).substr(2) + tail, errHeader},
        {"not gzip at all", "PK\x03\x04 some zip data here", errHeader},
        {"extra length cut", Fixed(gzfExtra) + "\x14", errHeader},
        {"extra longer than the file", Fixed(gzfExtra) + Le16(60000) + "abc", errHeader},
        {"name without its end", Fixed(gzfName) + "name.txt", errHeader},
        {"name of 70000 bytes", Fixed(gzfName) + std::string(70000, 'n') + '\0' + tail, errHeader},
        {"comment without its end", Fixed(gzfComment) + "comment", errHeader},
        {"header CRC cut", Fixed(gzfHeaderCrc) + "C", errHeader},
        {"no room for the trailer", Fixed(0) + "abc", errHeader},
        {"size beyond reason",
         Fixed(gzfExtra) + Le16(20) + Le16(1) + Le16(16) + std::string(15, '\xFF') + '\x7F' +
             std::string(8, '\0') + tail,
         errHeader},
        {"key mode 7", Fixed(gzfExtra | gzfEncrypted) + Le16(6) + "KV" + Le16(2) + Le16(7) + tail,
         errHeader},
    };
    for (const auto& c : cases) {
        // Reading moves the position, so the three readers get a stream of their own and must
        // agree on the refusal.
        TMemoryStream s(c.bytes);
        TGzHeader h;
        EXPECT_EQ(ReadGzHeader(s, h), c.code) << c.what;
        std::string name;
        uint32_t time;
        int64_t u, cs;
        int mode;
        TMemoryStream s2(c.bytes);
        EXPECT_EQ(ReadGzHeader(s2, name, time, u, cs, mode), c.code) << c.what;
        TGzFileInfo info;
        TMemoryStream s3(c.bytes);
        EXPECT_FALSE(ReadGzFileInfo(s3, info)) << c.what;
    }
    // The exception must not leave the reader: it becomes errRead, distinct from the errHeader of
    // damaged bytes.
    TFailingStream failing(Fixed(0) + tail);
    TGzHeader h;
    EXPECT_EQ(ReadGzHeader(failing, h), errRead);
}

TEST(PackedFormats, EncHeaders) {
    const std::string record = "RECORD-BYTES";
    const struct {
        const char* what;
        std::string bytes;
        int keyMode;
        uint32_t time;
        uint16_t attr;
        int64_t size;
    } cases[] = {
        {"with time", BuildEncHeader(3, true, 1700000000, 0x21) + record, 3, 1700000000, 0x21, 10},
        {"without time", BuildEncHeader(1, false) + record, 1, 0, 0xFFFF, 4},
        {"mode by password", BuildEncHeader(0, true, 5, 0) + record, 0, 5, 0, 10},
        {"no header", record, 0, 0, 0xFFFF, 0},
        {"KVE with another flag byte", "KVE\x44" + record, 0, 0, 0xFFFF, 0},
        {"tiny file", "KV", 0, 0, 0xFFFF, 0},
    };
    for (const auto& c : cases) {
        TMemoryStream s(c.bytes);
        // A value no case expects, so a reader that leaves the mode unset is noticed. Without a
        // header the call still succeeds, with mode 0 and the position back at 0, where the data
        // begins.
        int mode = -5;
        TEncHeader h;
        ASSERT_TRUE(ReadEncHeader(s, mode, h)) << c.what;
        EXPECT_EQ(mode, c.keyMode) << c.what;
        EXPECT_EQ(h.UnixTime, c.time) << c.what;
        EXPECT_EQ(h.Attr, c.attr) << c.what;
        EXPECT_EQ(h.Size, c.size) << c.what;
        EXPECT_EQ(s.Position(), c.size) << c.what;
    }
    EXPECT_EQ(static_cast<uint8_t>(BuildEncHeader(2, true)[3]), 0x43 + 16);
    TFailingStream failing(std::string("KVE\x43"));
    int mode;
    TEncHeader h;
    EXPECT_FALSE(ReadEncHeader(failing, mode, h));
}

// Only the part after the last slash or backslash counts. If that is empty, "." or "..", the
// packed file's name without its extension is used: "dir/" leaves nothing, so "/b/x.gz" gives "x".
// For ".gz" alone the extension stays, as the name would otherwise be empty.
TEST(PackedFormats, StoredNamesStayInTheTargetFolder) {
    const struct {
        const char* packed;
        const char* stored;
        const char* result;
    } cases[] = {
        {"/b/x.gz", "report.txt", "report.txt"},
        {"/b/x.gz", "../../etc/passwd", "passwd"},
        {"/b/x.gz", "/abs/name", "name"},
        {"/b/x.gz", "C:\\data\\win.doc", "win.doc"},
        {"/b/x.gz", "..", "x"},
        {"/b/x.gz", "dir/", "x"},
        {"/b/x.gz", "", "x"},
        {"/b/Report.TXT.GZ", "", "Report.TXT"},
        {"/b/y.gze", ".", "y"},
        {"/b/z.enc", "", "z"},
        {"/b/.gz", "", ".gz"},
        {"/b/plain", "", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnpackedName(c.packed, c.stored), c.result) << c.stored;
    EXPECT_TRUE(IsGzFile("a.GZ"));
    EXPECT_FALSE(IsGzFile("a.gze"));
    EXPECT_TRUE(IsGzeFile("/x/a.Gze"));
    EXPECT_TRUE(IsEncFile("a.enc"));
    EXPECT_TRUE(IsZipFile("a.ZIP"));
    EXPECT_FALSE(IsZipFile("zip"));
}

TEST(PackedFormats, CodePages) {
    // The literal is split because a hex escape takes all hex digits that follow, and "be" would
    // become part of \x81.
    EXPECT_EQ(OemNameToUtf8("\x81"
                            "ber \x14\x15 \xB3 \xA6 \xE1"),
              "über ¶§ ¦ × ß");
    // Characters without an OEM form become one space apiece, here E1 and 80, so the length stays
    // the same.
    EXPECT_EQ(AnsiToOemName("\xFC\xE1\xA7\xB6\x80"), "\x81 \x15\x14 ");
    EXPECT_EQ(Utf8ToOemName("Müller"), "M\x81ller");
    EXPECT_TRUE(IsOemName("Müller Straße.txt"));
    EXPECT_FALSE(IsOemName("á.txt")); // no OEM form in the main program's table
    EXPECT_FALSE(IsOemName("€"));
    EXPECT_FALSE(IsOemName("日本"));
    EXPECT_TRUE(IsAnsiText("a€.txt"));
    EXPECT_FALSE(IsAnsiText("日本"));

    // Where code page 437 has a character of ISO 8859-1, the reader gives that character,
    // as Python's codec says (except the few the main program's table maps otherwise).
    const auto run =
        sltest::Run({"python3", "-c",
                     "import sys; sys.stdout.buffer.write(bytes(range(128,256)).decode('cp437')"
                     ".encode('utf-32-le'))"});
    ASSERT_EQ(run.ExitCode, 0);
    ASSERT_EQ(run.Output.size(), 128u * 4);
    // Four bytes per character, in code order: b = 0x81 reads at offset 4 and gives 0xFC. The
    // memcpy relies on a little-endian host.
    for (int b = 0x80; b < 0x100; ++b) {
        uint32_t u;
        std::memcpy(&u, run.Output.data() + (b - 0x80) * 4, 4);
        if (u > 0xFF || b == 0xA6 || b == 0xA7)
            continue;
        // The result is Windows-1252, which equals ISO 8859-1 from 0xA0 up, so its byte can be
        // compared with the code point directly.
        const std::string ansi = OemToAnsiName(std::string(1, static_cast<char>(b)));
        EXPECT_EQ(static_cast<uint8_t>(ansi[0]), u) << std::hex << b;
    }
    EXPECT_EQ(UpdateCrc32(0, "123456789", 9), 0xCBF43926u);
    // The result of one call is the start value of the next, so data may be fed in pieces of any
    // length.
    EXPECT_EQ(UpdateCrc32(UpdateCrc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
}
