// The records of our one-entry zip archives, read back by the zip parsers and, for the
// Zip64 end records that only a directory beyond 4 GiB needs, by unzip and python3 over
// a sparse file.

#include "transfer/ZipWrite.h"

#include "support/TestSupport.h"
#include "transfer/PackedFormats.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace sl;

// Builds the records of a one-entry zip archive and checks them by reading them back.
// MakeZipWriteEntry settles the fields from name, size, compression, key mode, time and
// attributes; BuildZipLocalHeader and BuildZipDirectory turn the entry into bytes, which the
// parsers take apart again. Checksum and sizes are put into the entry later, so the local header
// gets them as patches and the directory is built after them. The last test writes a sparse file
// beyond 4 GiB and has python3 and unzip list it, so it needs both programs.
TEST(ZipWrite, EntryLayoutFollowsSizeCompressionAndKey) {
    struct Case {
        uint64_t size;
        bool compress;
        int keyMode;
        uint16_t version, flags, method, aesVersion, aesMethod;
        bool zip64;
    };
    // A key mode of -1 means no encryption; 1 to 3 give an AES entry, whose version is 51 even
    // when it is Zip64 too. Rows sit on both sides of each limit: 19 bytes expect AES version 2
    // and 20 bytes version 1; kZip64Threshold itself expects no Zip64, one byte more does. An
    // empty entry is stored even if compression is asked for.
    const Case cases[] = {
        {0, true, -1, 20, 0x80, kZipStored, 0, 0, false},
        {1, true, -1, 20, 0x82, kZipDeflated, 0, 0, false},
        {1, false, -1, 20, 0x80, kZipStored, 0, 0, false},
        {0, true, 3, 51, 0x81, kZipAes, 2, kZipStored, false},
        {19, false, 1, 51, 0x81, kZipAes, 2, kZipDeflated, false},
        {20, true, 2, 51, 0x81, kZipAes, 1, kZipDeflated, false},
        {kZip64Threshold, true, -1, 20, 0x82, kZipDeflated, 0, 0, false},
        {kZip64Threshold + 1, true, -1, 45, 0x82, kZipDeflated, 0, 0, true},
        {kZip64Threshold + 1, false, -1, 45, 0x80, kZipStored, 0, 0, true},
        {kZip64Threshold + 1, true, 3, 51, 0x81, kZipAes, 1, kZipDeflated, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.keyMode));
        const TZipWriteEntry e = MakeZipWriteEntry("a.txt", c.size, c.compress, c.keyMode, 0, 0x20);
        EXPECT_EQ(e.Version, c.version);
        EXPECT_EQ(e.Flags, c.flags);
        EXPECT_EQ(e.Method, c.method);
        EXPECT_EQ(e.AesVersion, c.aesVersion);
        EXPECT_EQ(e.AesMethod, c.aesMethod);
        EXPECT_EQ(e.Zip64, c.zip64);

        const std::string local = BuildZipLocalHeader(e);
        TMemoryStream s(local);
        TZipFileInfo info;
        ASSERT_TRUE(ReadZipLocalHeader(s, info));
        EXPECT_EQ(info.Filename, "a.txt");
        EXPECT_EQ(info.Flag, c.flags);
        // The reader reports 0 for an entry without a key, where the writer was given -1.
        EXPECT_EQ(info.KeyMode, c.keyMode > 0 ? c.keyMode : 0);
        EXPECT_EQ(info.AesVersion, c.aesVersion);
        // The parser must account for the whole header, including the extra fields that AES and
        // Zip64 entries add.
        EXPECT_EQ(info.HeaderSize, local.size());
    }
}

TEST(ZipWrite, NamesAndTimes) {
    // Plain ASCII as it is; anything else UTF-8 with bit 11 (also where code page 437
    // had a form); bytes that are no UTF-8 as they are, unmarked.
    const struct {
        const char* name;
        bool utf8;
    } names[] = {{"a.txt", false},
                 {"Gr\xC3\xBC\xC3\x9F.txt", true},
                 {"\xE2\x82\xAC.txt", true},
                 {"caf\xE9.txt", false}};
    // In the last name 0xE9 would open a three-byte UTF-8 sequence, but a full stop follows, so
    // the name is no UTF-8 and stays unmarked.
    for (const auto& n : names) {
        const TZipWriteEntry e = MakeZipWriteEntry(n.name, 1, true, -1, 0, 0);
        EXPECT_EQ(e.NameBytes, n.name);
        EXPECT_EQ((e.Flags & kZipFlagUtf8) != 0, n.utf8) << n.name;
        EXPECT_EQ(e.Host, n.utf8 ? kZipHostNtfs : 0) << n.name;
    }
    // Dates outside the DOS range are clamped to its ends.
    const uint32_t first = (1u << 5 | 1u) << 16;
    // The value is 1 January 1980, 0:00: year 0 counted from 1980, month 1, day 1. Both times lie
    // in or before 1970 and land there.
    EXPECT_EQ(MakeZipWriteEntry("a", 0, true, -1, -5, 0).DosTime, first);
    EXPECT_EQ(MakeZipWriteEntry("a", 0, true, -1, 0, 0).DosTime, first);
    // The top seven bits hold the year, so 127 is 2107, the last one possible. In seconds, 2^35 is
    // around the year 3058, and 2^62 is a year that no longer fits an int.
    EXPECT_EQ(MakeZipWriteEntry("a", 0, true, -1, int64_t(1) << 62, 0).DosTime >> 25, 127u);
    EXPECT_EQ(MakeZipWriteEntry("a", 0, true, -1, int64_t(1) << 35, 0).DosTime >> 25, 127u);
}

TEST(ZipWrite, PatchesAndDirectoryParse) {
    TZipWriteEntry e = MakeZipWriteEntry("big", kZip64Threshold + 1, true, -1, 0, 0x21);
    e.Crc = 0x12345678;
    e.USize = 0x100000001;
    e.CSize = 1000;
    std::string local = BuildZipLocalHeader(e);
    // Each patch overwrites as many bytes as it brings, so the header keeps its length. The
    // patches are made after the entry got its final values; earlier ones would carry the old
    // values.
    for (const TZipLocalPatch& p : {ZipCrcPatch(e), ZipSizesPatch(e)})
        local.replace(static_cast<size_t>(p.Offset), p.Bytes.size(), p.Bytes);
    TMemoryStream s(local);
    TZipFileInfo info;
    ASSERT_TRUE(ReadZipLocalHeader(s, info));
    EXPECT_EQ(info.Crc, 0x12345678u);
    EXPECT_EQ(info.USize, 0x100000001u);
    EXPECT_EQ(info.CSize, 1000u);

    const std::string dir = BuildZipDirectory(e, 5000);
    TZipCentralHeader c;
    ASSERT_TRUE(ParseZipCentralHeader(dir, c));
    EXPECT_EQ(c.USize, 0x100000001u);
    EXPECT_EQ(c.CSize, 1000u);
    EXPECT_EQ(c.ExternalAttr, 0x21u);
    EXPECT_EQ(c.Extra.HasZip64, true);
    const auto end = FindZipEndRecord(dir, 5000);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->DirectoryOffset, 5000u);
    EXPECT_EQ(end->Entries, 1);
    // The entry needs Zip64 for its size, but offset 5000 and one entry fit the plain end record.
    EXPECT_FALSE(end->NeedsZip64());
}

// A directory that ends beyond 4 GiB needs the Zip64 end records; the data before it is
// a hole in a sparse file, which listing never reads.
TEST(ZipWrite, Zip64EndRecordsBeyondFourGiB) {
    sltest::TempDir dir;
    const std::string path = dir / "far.zip";
    TZipWriteEntry e = MakeZipWriteEntry("far.bin", 0x100000000, false, -1, 0, 0x20);
    e.USize = e.CSize = 0x100000000;
    std::string local = BuildZipLocalHeader(e);
    const TZipLocalPatch sizes = ZipSizesPatch(e);
    local.replace(static_cast<size_t>(sizes.Offset), sizes.Bytes.size(), sizes.Bytes);
    // The data of a stored entry follows the local header directly, so the directory starts at 4
    // GiB plus the header's length, more than 32 bits can hold.
    const uint64_t directoryOffset = local.size() + e.CSize;
    const std::string directory = BuildZipDirectory(e, directoryOffset);
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, local.data(), local.size(), 0), static_cast<ssize_t>(local.size()));
        ASSERT_EQ(
            ::pwrite(fd, directory.data(), directory.size(), static_cast<off_t>(directoryOffset)),
            static_cast<ssize_t>(directory.size()));
        ::close(fd);
    }
    TExtFileStream f(path, TFileMode::fmOpenRead);
    TZipDirectoryInfo info;
    ASSERT_EQ(ReadZipDirectoryInfo(f, info), TZipEndResult::zeOk);
    EXPECT_TRUE(info.Zip64);
    EXPECT_EQ(info.DirectoryOffset, directoryOffset);
    EXPECT_EQ(info.Entries, 1u);

    const auto py = sltest::Run({"python3", "-c",
                                 "import sys,zipfile;i=zipfile.ZipFile(sys.argv[1]).infolist()[0];"
                                 "print(i.filename,i.file_size,i.compress_size)",
                                 path});
    EXPECT_EQ(py.Output, "far.bin 4294967296 4294967296\n");
    const auto unzip = sltest::Run({"unzip", "-l", path});
    EXPECT_EQ(unzip.ExitCode, 0) << unzip.Output;
    EXPECT_NE(unzip.Output.find("4294967296"), std::string::npos) << unzip.Output;
}
