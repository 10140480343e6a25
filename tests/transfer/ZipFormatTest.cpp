// The zip records as other tools write them, and as damaged or hostile archives bring them.

#include "ZipTestSupport.h"

#include "foundation/FileUtils.h"
#include "support/TestSupport.h"
#include "transfer/ExtFileUtils.h"
#include "transfer/ZipFormat.h"

#include <gtest/gtest.h>

using namespace sl;
using namespace ziptest;

namespace {

std::optional<TZipEndRecord> EndOf(const std::string& zip) {
    const size_t take = std::min(zip.size(), kZipEndSearch);
    return FindZipEndRecord(std::string_view(zip).substr(zip.size() - take),
                            static_cast<int64_t>(zip.size() - take));
}

TEntry Stored(const std::string& name, const std::string& data) {
    TEntry e;
    e.Name = name;
    e.Data = data;
    e.USize = data.size();
    return e;
}

} // namespace

TEST(ZipFormat, EndRecordIsSearchedForPastComments) {
    const std::string plain = BuildZip({Stored("a.txt", "hello")});
    auto end = EndOf(plain);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->Position, int64_t(plain.size() - 22));
    EXPECT_EQ(end->Entries, 1);

    // A comment that itself holds an end-record signature: the record whose comment
    // reaches exactly to the end of the file is the real one.
    const std::string fake = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    const std::string commented = BuildZip({Stored("a.txt", "hello")}, "note " + fake + " end");
    end = EndOf(commented);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->Entries, 1);
    EXPECT_EQ(end->Comment, "note " + fake + " end");

    // A comment length that overshoots the file: no record.
    std::string broken = plain;
    broken[broken.size() - 2] = 9;
    EXPECT_FALSE(EndOf(broken));
    // A comment length that falls short (a writer's slip) still finds the record.
    std::string shortened = commented;
    shortened[plain.size() - 2] = 2;
    EXPECT_TRUE(EndOf(shortened));

    EXPECT_FALSE(EndOf(""));
    EXPECT_FALSE(EndOf(std::string(21, 'x')));
}

TEST(ZipFormat, CentralHeadersRefuseEveryTruncation) {
    TEntry e = Stored("dir/name.txt", "data");
    e.Extra = AesExtra(2, 3, 8) + ExtraField(0x5455, "\x01\x00\x00\x00\x00");
    e.Comment = "entry comment";
    const std::string zip = BuildZip({e});
    const size_t central = zip.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    const std::string_view record = std::string_view(zip).substr(central);

    TZipCentralHeader header;
    ASSERT_TRUE(ParseZipCentralHeader(record, header));
    EXPECT_EQ(header.NameBytes, "dir/name.txt");
    EXPECT_EQ(header.Comment, "entry comment");
    EXPECT_EQ(header.RecordSize, 46 + e.Name.size() + e.Extra.size() + e.Comment.size());
    EXPECT_TRUE(header.Extra.HasAes);
    EXPECT_EQ(header.Extra.Aes.Version, 2);
    EXPECT_EQ(header.Extra.Aes.Strength, 3);
    EXPECT_EQ(header.Extra.Aes.Method, 8);
    EXPECT_EQ(header.Host(), kZipHostUnix);

    for (size_t n = 0; n < header.RecordSize; ++n)
        EXPECT_FALSE(ParseZipCentralHeader(record.substr(0, n), header)) << n;
}

TEST(ZipFormat, ExtraFields) {
    // Zip64: only the values whose 32-bit fields overflowed, in their fixed order.
    std::string data;
    Put64(data, 5'000'000'000ull); // compressed size
    Put64(data, 7'000'000'000ull); // offset
    TZip64Needs needs;
    needs.CSize = needs.Offset = true;
    TZipExtraInfo info = ParseZipExtra(ExtraField(1, data), needs);
    EXPECT_TRUE(info.Valid);
    EXPECT_EQ(info.CSize, 5'000'000'000ull);
    EXPECT_EQ(info.Offset, 7'000'000'000ull);
    EXPECT_EQ(info.USize, 0u);

    // A Zip64 field too short for what it must hold, and a field longer than the extra data.
    needs.USize = true;
    EXPECT_FALSE(ParseZipExtra(ExtraField(1, data), needs).Valid);
    std::string overrun = ExtraField(0x7875, "abc");
    overrun[2] = 40;
    EXPECT_FALSE(ParseZipExtra(overrun, {}).Valid);
    EXPECT_FALSE(ParseZipExtra(AesExtra(1, 1, 8).substr(0, 9) + "", {}).Valid);
    // Up to three bytes of padding behind the last field are no field.
    info = ParseZipExtra(AesExtra(1, 2, 0) + "\0\0", {});
    EXPECT_TRUE(info.Valid);
    EXPECT_EQ(info.Aes.Strength, 2);

    // The encrypted name comes back as the bytes of its record.
    info = ParseZipExtra(ExtraField(0x9909, "record bytes"), {});
    EXPECT_TRUE(info.HasEncName);
    EXPECT_EQ(info.EncName, "record bytes");
}

TEST(ZipFormat, LocalHeaderAndDescriptor) {
    TEntry e = Stored("x.bin", "0123456789");
    e.Flags = kZipFlagEncrypted;
    e.Method = kZipAes;
    e.Extra = AesExtra(1, 2, 0);
    const std::string zip = BuildZip({e});
    for (size_t n = 0; n < 30 + 5 + 11; ++n) {
        TMemoryStream stream(std::string_view(zip).substr(0, n));
        TZipFileInfo info;
        EXPECT_FALSE(ReadZipLocalHeader(stream, info)) << n;
    }
    TMemoryStream stream(zip);
    TZipFileInfo info;
    ASSERT_TRUE(ReadZipLocalHeader(stream, info));
    EXPECT_EQ(info.Filename, "x.bin");
    EXPECT_TRUE(info.Encrypted());
    EXPECT_EQ(info.KeyMode, 2);
    EXPECT_EQ(info.DataMethod(), kZipStored);
    EXPECT_EQ(info.CSize, 10u);
    EXPECT_EQ(info.HeaderSize, 30u + 5 + 11);
    EXPECT_EQ(stream.Position(), 30 + 5 + 11);

    std::string d("PK\x07\x08", 4);
    Put32(d, 0xDEADBEEF);
    Put64(d, 10);
    Put64(d, 20);
    TZipDataDescriptor descriptor;
    ASSERT_TRUE(ParseZipDataDescriptor(d, true, descriptor));
    EXPECT_EQ(descriptor.Crc, 0xDEADBEEFu);
    EXPECT_EQ(descriptor.USize, 20u);
    ASSERT_TRUE(ParseZipDataDescriptor(d.substr(4, 12), false, descriptor));
    EXPECT_EQ(descriptor.CSize, 10u);
    EXPECT_FALSE(ParseZipDataDescriptor(d.substr(0, 15), true, descriptor));
}

TEST(ZipFormat, NamesAsText) {
    // Code page 437 in full: box drawing and Greek letters stay apart, nothing collapses.
    EXPECT_EQ(ZipNameToText("\x84\x94\x81.txt", 0, 0), "äöü.txt");
    EXPECT_EQ(ZipNameToText("\xC9\xCD\xBB\xE0\xE1", 0, 0), "╔═╗αß");
    EXPECT_NE(ZipNameToText("\xB3", 0, 0), ZipNameToText("\xB4", 0, 0));
    // UTF-8 by flag, and valid UTF-8 from a Unix host; not from a DOS host.
    EXPECT_EQ(ZipNameToText("äö", kZipFlagUtf8, 0), "äö");
    EXPECT_EQ(ZipNameToText("äö", 0, kZipHostUnix), "äö");
    EXPECT_EQ(ZipNameToText("\xC3\xA4", 0, 0), "├ñ");
    // Invalid UTF-8 despite the flag: read byte by byte rather than lost.
    EXPECT_EQ(ZipNameToText("\x84x", kZipFlagUtf8, kZipHostUnix), "äx");
    EXPECT_EQ(ZipNameToText("a\\b\\c.txt", 0, 0), "a/b/c.txt");
}

TEST(ZipFormat, SafeEntryNames) {
    struct {
        const char* name;
        bool safe;
    } const cases[] = {
        {"a.txt", true},   {"dir/", true},  {"dir/sub/file", true}, {"..x/x..", true},
        {"...", true},     {"../x", false}, {"a/../../x", false},   {"a/..", false},
        {"/etc/x", false}, {"C:/x", false}, {"C:x", false},         {"a//b", false},
        {"./a", false},    {"", false},     {"/", false},           {"dir//", false},
        {"a/./b", false},  {"..", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSafeZipEntryName(c.name), c.safe) << c.name;
}

TEST(ZipFormat, DosTimesAndSegmentNames) {
    const uint32_t dos = UnixToDosDateTime(1700000000); // 2023-11-14, an even second
    EXPECT_EQ(DosTimeToUnixTime(dos), 1700000000 / 2 * 2);
    EXPECT_EQ(DosTimeToUnixTime(0), 0); // month 0
    // A day the month lacks is no date, never the first days of the next month.
    EXPECT_EQ(DosTimeToUnixTime((43u << 25) | (2u << 21) | (30u << 16)), 0); // 2023-02-30
    EXPECT_EQ(UnixToDosDateTime(0) >> 16, 0x21u);

    EXPECT_EQ(ZipSegmentName("/b/backup.zip", 0), "/b/backup.z01");
    EXPECT_EQ(ZipSegmentName("/b/backup.zip", 9), "/b/backup.z10");
    EXPECT_EQ(ZipSegmentName("/b/backup.ZIP", 99), "/b/backup.z100");
}

// Archives from other tools: comments, Zip64 records, splits, encryption.
TEST(ZipFormat, ProbesOnArchivesFromTools) {
    sltest::TempDir dir;
    sltest::WriteFile(dir / "a.txt", std::string(100000, 'a'));
    std::string random(150000, '\0');
    for (size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<char>((i * 2654435761u) >> 13);
    sltest::WriteFile(dir / "r.bin", random);

    // An archive comment (zip -z reads it from standard input).
    auto run =
        sltest::Run({"sh", "-c", "echo 'the comment' | zip -q -z c.zip a.txt"}, {}, dir.Path());
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    {
        TExtFileStream stream(dir / "c.zip", TFileMode::fmOpenRead);
        TZipDirectoryInfo info;
        ASSERT_EQ(ReadZipDirectoryInfo(stream, info), TZipEndResult::zeOk);
        EXPECT_EQ(info.Entries, 1u);
        EXPECT_EQ(info.End.Comment.substr(0, 11), "the comment");
        EXPECT_EQ(GetZipEntryCount(stream), 1);
        EXPECT_EQ(stream.Position(), 0);
    }

    // Zip64 fields in the local header, as python writes them when told to.
    run = sltest::Run({"python3", "-c",
                       "import zipfile,sys\n"
                       "z=zipfile.ZipFile(sys.argv[1],'w',allowZip64=True)\n"
                       "with z.open('big.txt','w',force_zip64=True) as f: f.write(b'x'*1000)\n"
                       "z.writestr('small.txt','s')\n"
                       "z.close()\n",
                       dir / "z64.zip"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    {
        TExtFileStream stream(dir / "z64.zip", TFileMode::fmOpenRead);
        TMemoryStream copy(sltest::ReadFile(dir / "z64.zip"));
        TZipFileInfo info;
        ASSERT_TRUE(ReadZipLocalHeader(copy, info));
        EXPECT_EQ(info.Filename, "big.txt");
        EXPECT_EQ(info.USize, 1000u);
        EXPECT_EQ(GetZipEntryCount(stream), 2);
    }

    // A split archive: the disk number, and the first segment for the encryption probe.
    run = sltest::Run({"zip", "-q", "-s", "64k", "-0", "s.zip", "r.bin"}, {}, dir.Path());
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(GetZipDiskNumber(dir / "s.zip"), 2);
    // The same with Zip64 end records: the disk numbers come from there.
    run = sltest::Run({"zip", "-q", "-fz", "-s", "64k", "-0", "s64.zip", "r.bin"}, {}, dir.Path());
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(GetZipDiskNumber(dir / "s64.zip"), 2);
    {
        TExtFileStream stream(dir / "s64.zip", TFileMode::fmOpenRead);
        TZipDirectoryInfo info;
        ASSERT_EQ(ReadZipDirectoryInfo(stream, info), TZipEndResult::zeOk);
        EXPECT_TRUE(info.Zip64);
        EXPECT_EQ(info.DiskNumber, 2u);
        EXPECT_EQ(info.Entries, 1u);
    }
    int keyMode = 99;
    EXPECT_FALSE(GetZipEncryption(dir / "s.zip", keyMode));
    EXPECT_EQ(keyMode, 0);
    EXPECT_EQ(GetZipDiskNumber(dir / "c.zip"), 0);
    EXPECT_EQ(GetZipDiskNumber(dir / "missing.zip"), 0);

    run = sltest::Run({"7zz", "a", "-tzip", "-mem=AES192", "-pkey", dir / "e.zip", dir / "a.txt"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(GetZipEncryption(dir / "e.zip", keyMode));
    EXPECT_EQ(keyMode, 2);
    EXPECT_FALSE(GetZipEncryption(dir / "missing.zip", keyMode));
    EXPECT_EQ(keyMode, -1);
}

TEST(ZipFormat, ZipFileInfoTellsOneFileZips) {
    sltest::TempDir dir;
    // The suite's one-file zip sets flag bit 7; a second entry, or a zip of another tool,
    // is a zip of its own kind.
    TEntry e = Stored("only.txt", "content");
    e.Flags = kZipFlagSuite;
    e.DosTime = UnixToDosDateTime(1700000000);
    sltest::WriteFile(dir / "one.zip", BuildZip({e}));
    sltest::WriteFile(dir / "two.zip", BuildZip({e, e}));
    TGzFileInfo info;
    EXPECT_EQ(GetZipFileInfo(dir / "one.zip", info), 0);
    EXPECT_EQ(info.Filename, "only.txt");
    EXPECT_EQ(info.Count, 1);
    EXPECT_EQ(info.USize, 7);
    EXPECT_EQ(info.UnixTime, 1700000000u);
    EXPECT_FALSE(info.Encrypted);
    EXPECT_EQ(info.EncMode, -1);
    EXPECT_EQ(info.Attr & 0x01, 0); // writable: not read-only
    EXPECT_EQ(GetZipFileInfo(dir / "two.zip", info), 1);
    EXPECT_EQ(info.Count, 2);
    EXPECT_EQ(GetZipFileInfo(dir / "missing.zip", info), 2);
    sltest::WriteFile(dir / "junk.zip", "no zip");
    EXPECT_EQ(GetZipFileInfo(dir / "junk.zip", info), 2);
}

// A split Zip64 archive whose end record leaves the disk numbers to the Zip64 records.
TEST(ZipFormat, Zip64RecordsGiveTheDiskNumbers) {
    std::string tail = "central directory bytes";
    const auto zip64At = static_cast<uint64_t>(tail.size());
    tail += std::string("PK\x06\x06", 4);
    Put64(tail, 44);
    Put16(tail, 45);
    Put16(tail, 45);
    Put32(tail, 2);     // this disk
    Put32(tail, 1);     // the directory's disk
    Put64(tail, 70000); // entries on this disk
    Put64(tail, 70001); // entries
    Put64(tail, 23);    // directory size
    Put64(tail, 5000);  // directory offset
    tail += std::string("PK\x06\x07", 4);
    Put32(tail, 2);
    Put64(tail, zip64At);
    Put32(tail, 3); // disks
    tail += std::string("PK\x05\x06", 4);
    Put16(tail, 0xFFFF);
    Put16(tail, 0xFFFF);
    Put16(tail, 0xFFFF);
    Put16(tail, 0xFFFF);
    Put32(tail, 0xFFFFFFFF);
    Put32(tail, 0xFFFFFFFF);
    Put16(tail, 0);
    TMemoryStream stream(tail);
    TZipDirectoryInfo info;
    ASSERT_EQ(ReadZipDirectoryInfo(stream, info), TZipEndResult::zeOk);
    EXPECT_TRUE(info.Zip64);
    EXPECT_EQ(info.DiskNumber, 2u);
    EXPECT_EQ(info.DirectoryDisk, 1u);
    EXPECT_EQ(info.Entries, 70001u);
    EXPECT_EQ(info.DirectoryOffset, 5000u);

    // Without the Zip64 records the values that do not fit cannot be read.
    TMemoryStream cut(tail.substr(tail.size() - 22));
    EXPECT_EQ(ReadZipDirectoryInfo(cut, info), TZipEndResult::zeNoEndRecord);
}
