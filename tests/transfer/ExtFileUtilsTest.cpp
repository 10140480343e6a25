/*
 * Checks helpers for paths, attributes, times, size texts and folder listings, partly against
 * tables of literals and partly against real files. The tests that touch the disk make a TempDir,
 * prepare it with plain calls such as chmod and symlink, and compare a helper's answer with stat
 * or with a second helper. Their steps build on each other, since later checks use the files,
 * modes and records left by earlier ones. TZoneGuard holds TZ, which the whole process shares, for
 * the length of the time test.
 */
#include "transfer/ExtFileUtils.h"
#include "transfer/FilePropUtils.h"

#include "support/TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sl;
using sltest::TempDir;
using sltest::WriteFile;

namespace {

// Runs a test body under a fixed zone and restores the one before.
class TZoneGuard {
public:
    explicit TZoneGuard(const char* zone) {
        // The old value is copied because the setenv below may overwrite the storage getenv points
        // to. FHad tells an unset TZ from one set to empty text, which the destructor must restore
        // differently.
        if (const char* old = std::getenv("TZ"))
            FOld = old, FHad = true;
        setenv("TZ", zone, 1);
        // The C library may keep using the old zone until it is told to reread TZ.
        tzset();
    }
    ~TZoneGuard() {
        if (FHad)
            setenv("TZ", FOld.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string FOld;
    bool FHad = false;
};

} // namespace

TEST(ExtFileUtils, ExtendedPathNames) {
    const std::string longDrive = "C:\\" + std::string(245, 'a'); // 248 characters
    // A drive path gets the prefix from 248 characters on: 3 + 245 = 248 is prefixed, the same
    // text cut to 247 is not. A share path gets the UNC form even when short. A path already
    // prefixed, a relative name, a long Unix path and empty text come back unchanged.
    const struct {
        std::string in, out;
    } cases[] = {
        {"\\\\server\\share\\f.txt", "\\\\?\\UNC\\server\\share\\f.txt"},
        {"\\\\?\\C:\\x", "\\\\?\\C:\\x"},
        {"C:\\short\\path.txt", "C:\\short\\path.txt"},
        {longDrive, "\\\\?\\" + longDrive},
        {longDrive.substr(0, 247), longDrive.substr(0, 247)},
        {"relative\\name", "relative\\name"},
        {"/home/user/" + std::string(300, 'x'), "/home/user/" + std::string(300, 'x')},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtendedPathName(c.in), c.out) << c.in;
}

TEST(ExtFileUtils, ReadFileDataDescribesFilesFoldersAndLinks) {
    TempDir dir;
    WriteFile(dir / ".hidden", "12345");
    ASSERT_EQ(chmod((dir / ".hidden").c_str(), 0444), 0);
    ASSERT_EQ(symlink(".hidden", (dir / "link").c_str()), 0);
    TFileData data;
    data.FullPath = "stale";
    ASSERT_TRUE(ReadFileData(dir / ".hidden", data));
    EXPECT_EQ(data.FileName, ".hidden");
    EXPECT_EQ(data.FullPath, "");
    EXPECT_EQ(data.FileSize, 5);
    EXPECT_EQ(data.FileAttr, faArchive | faReadOnly | faHidden);
    EXPECT_TRUE(data.TimeStamps.Valid);
    EXPECT_FALSE(data.TimeStamps.LastWriteTime.IsZero());

    // Size and read-only flag come from the target: the link's own text, ".hidden", is 7 bytes
    // long, not 5. faHidden goes by the name asked for, and "link" has no leading dot.
    ASSERT_TRUE(ReadFileData(dir / "link", data));
    EXPECT_EQ(data.FileName, "link");
    EXPECT_EQ(data.FileSize, 5);
    EXPECT_EQ(data.FileAttr, faArchive | faReadOnly | faSymLink);
    EXPECT_TRUE(IsReparsePointXL(dir / "link"));
    EXPECT_FALSE(IsReparsePointXL(dir / ".hidden"));

    ASSERT_TRUE(ReadFileData(dir.Path(), data));
    EXPECT_EQ(data.FileAttr & faDirectory, faDirectory);
    EXPECT_EQ(data.FileSize, 0);

    // A failed read still fills in the name and sets the attributes back, so the folder flag from
    // the read before does not linger.
    int err = 0;
    EXPECT_FALSE(ReadFileData(dir / "none", data, &err));
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(data.FileName, "none");
    EXPECT_EQ(data.FileAttr, faArchive); // reset
    EXPECT_FALSE(ReadFileData(dir / std::string(256, 'x'), data, &err));
    EXPECT_EQ(err, ENAMETOOLONG);
}

TEST(ExtFileUtils, AttributesAsModeBits) {
    TempDir dir;
    WriteFile(dir / "f", "x");
    ASSERT_EQ(chmod((dir / "f").c_str(), 0664), 0);
    // Read-only takes away all three write bits: 0664 & ~0222 = 0444.
    EXPECT_EQ(FileSetAttrXL(dir / "f", faReadOnly | faArchive), 0);
    struct stat st {};
    ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(FileGetAttrXL(dir / "f"), int64_t(faArchive | faReadOnly));
    // Here true means clearing the flag. That gives back the owner's write bit alone, 0444 | 0200
    // = 0644, so the group's write bit from 0664 does not survive the round trip.
    EXPECT_EQ(ChangeFileAttrXL(dir / "f", faReadOnly, true), 0);
    ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(ChangeFileAttrXL(dir / "f", faReadOnly, true), 0); // nothing to change
    EXPECT_EQ(ChangeFileAttrXL(dir / "none", faReadOnly, true), ENOENT);
    EXPECT_EQ(FileGetAttrXL(dir / "none"), -1);
    EXPECT_EQ(FileSize64(dir / "f"), 1);
    EXPECT_EQ(FileSize64(dir / "none"), 0);
}

TEST(ExtFileUtils, FoldersAreMadeAndDeleted) {
    TempDir dir;
    ASSERT_TRUE(ForceDirectoriesXL(dir / "a/b/c"));
    EXPECT_TRUE(DirectoryExistsXL(dir / "a/b/c"));
    EXPECT_FALSE(FileExistsXL(dir / "a/b/c"));
    WriteFile(dir / "a/b/c/f.gz", "1");
    WriteFile(dir / "a/g", "2");
    EXPECT_FALSE(ForceDirectoriesXL(dir / "a/g/x")); // a file is in the way
    EXPECT_TRUE(FileTypeExists(dir / "a/b/c", "gz"));
    EXPECT_TRUE(FileTypeExists(dir / "a/b/c", ".gz"));
    EXPECT_FALSE(FileTypeExists(dir / "a/b/c", "zip"));
    // The link points back at the test's own root, so a delete that followed it would empty the
    // whole tree.
    ASSERT_EQ(symlink(dir.Path().c_str(), (dir / "a/b/loop").c_str()), 0);
    // Without write permission on c, an ordinary user cannot unlink f.gz inside it, so
    // DeleteDirectory must lift the mode first. The file's own 0444 does not prevent an unlink.
    ASSERT_EQ(chmod((dir / "a/b/c").c_str(), 0555), 0);
    ASSERT_EQ(chmod((dir / "a/b/c/f.gz").c_str(), 0444), 0);

    EXPECT_TRUE(DeleteDirectory(dir / "a", false));
    EXPECT_TRUE(DirectoryExistsXL(dir / "a")); // the folder itself stays
    EXPECT_FALSE(FileExistsXL(dir / "a/g"));
    EXPECT_FALSE(DirectoryExistsXL(dir / "a/b"));
    EXPECT_TRUE(DirectoryExistsXL(dir.Path())); // the link was not followed
    EXPECT_TRUE(DeleteDirectory(dir / "a", true));
    EXPECT_FALSE(DirectoryExistsXL(dir / "a"));
    EXPECT_FALSE(DeleteDirectory(dir / "a", true));

    ASSERT_TRUE(ForceDirectoriesXL(dir / "e"));
    EXPECT_EQ(DeleteDirXL(dir / "e", true), 0);
    EXPECT_EQ(RemoveDirXL(dir / "e"), ENOENT);
}

TEST(ExtFileUtils, CopyStreamFileKeepsTheTargetOnFailure) {
    TempDir dir;
    // The length is no multiple of 4096 (24 * 4096 = 98304, 1696 left over), so losing a short
    // last block would show.
    WriteFile(dir / "src", std::string(100000, 'q'));
    EXPECT_EQ(CopyStreamFile(dir / "src", dir / "dst", 4096), 0);
    EXPECT_EQ(sltest::ReadFile(dir / "dst"), std::string(100000, 'q'));
    EXPECT_EQ(CopyStreamFile(dir / "src", dir / "src"), 0);
    EXPECT_EQ(CopyStreamFile(dir / "none", dir / "dst"), ENOENT);
    // Known content goes in before the guard, whose handler gets the step's name and returns the
    // errno to fail with, or 0 to let it go on. Failing at "write" shows that dst is neither
    // truncated nor half written.
    WriteFile(dir / "dst", "old");
    sltest::FaultGuard guard(
        [](std::string_view step, const std::string&) { return step == "write" ? ENOSPC : 0; });
    EXPECT_EQ(CopyStreamFile(dir / "src", dir / "dst"), ENOSPC);
    EXPECT_EQ(sltest::ReadFile(dir / "dst"), "old");
}

TEST(ExtFileUtils, TimeConversions) {
    // A rule spelled out in TZ needs no zone database: UTC+1, written -1 because POSIX counts west
    // as positive, with summer time from the last Sunday in March to the last in October.
    TZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // 2021-07-01 12:30:20 as a DOS date-time, local summer time (UTC+2).
    const uint32_t dos = (41u << 25) | (7u << 21) | (1u << 16) | (12u << 11) | (30u << 5) | 10u;
    // This is 10:30:20 UTC. The packed word holds the year since 1980 (41 is 2021) and half the
    // seconds (10 is 20).
    EXPECT_EQ(DosTimeToUnixTime(dos), 1625135420);
    EXPECT_DOUBLE_EQ(DosDateToDateTime(dos), 44378 + (12 * 3600 + 30 * 60 + 20) / 86400.0);
    // An impossible date, 30 February, becomes 1980-01-01 (day 29221), the first the format can
    // hold, while DosTimeToUnixTime answers 0 for month 13.
    EXPECT_DOUBLE_EQ(DosDateToDateTime((41u << 25) | (2u << 21) | (30u << 16)), 29221.0);
    EXPECT_EQ(DosTimeToUnixTime((41u << 25) | (13u << 21) | (1u << 16)), 0);

    // Day 25569 is 1970-01-01 and half a day is 43200 seconds. No zone is applied, or the result
    // would be 39600.
    EXPECT_EQ(DateTimeToUnixTime(25569.5), 43200);
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(43200), 25569.5);
    const TFileTime utc = DateTimeToUtcFileTime(44378.5); // 12:00 local in summer
    EXPECT_EQ(FileTimeToUnixTime(utc), 1625133600);       // 10:00 UTC
    EXPECT_NEAR(FileTimeToLocalDateTime(utc), 44378.5, 1e-9);
    // A winter date is one hour off UTC.
    EXPECT_EQ(FileTimeToUnixTime(DateTimeToUtcFileTime(44197.0)), 1609455600);

    TFileTimestamps stamps;
    stamps.SetTimeStamps(44197.0, 44378.5);
    EXPECT_TRUE(stamps.Valid);
    EXPECT_EQ(FileTimeToUnixTime(stamps.CreationTime), 1609455600);
    EXPECT_EQ(stamps.LastWriteTime, utc);
    EXPECT_EQ(stamps.LastAccessTime, utc);

    TempDir dir;
    WriteFile(dir / "f", "x");
    ASSERT_EQ(SetFileDosTime(dir / "f", dos), 0);
    EXPECT_EQ(GetFileTimeStamp(dir / "f").Seconds - 11644473600, 1625135420);
    EXPECT_NEAR(GetFileTimeStampXL(dir / "f"), DosDateToDateTime(dos), 1e-8);
    EXPECT_EQ(SetFileDosTime(dir / "f", 0), EINVAL);
    // The day number is taken without a zone shift, whereas GetFileTimeStampXL above returned
    // local time, so the two are not inverses.
    ASSERT_EQ(SetFileWriteTime(dir / "f", 25569.5), 0);
    EXPECT_EQ(GetFileTimeStamp(dir / "f").Seconds - 11644473600, 43200);
    EXPECT_EQ(GetFileDate(dir / "none"), 0);
    TDateTime folderTime = 0;
    EXPECT_TRUE(GetDirDate(dir.Path(), folderTime));
    EXPECT_GT(folderTime, 40000);
    EXPECT_FALSE(GetDirDate(dir / "f", folderTime));
    EXPECT_EQ(GetDirTimeStampXL(dir / "f"), 0);
}

TEST(ExtFileUtils, SizeTexts) {
    // Plain units count in thousands and those with an "i" in 1024s, in either letter case: "3 kB"
    // is 3000, "1.5 KiB" is 1536. Blank text is accepted as 0, but a unit without a number, a
    // minus sign or the wrong decimal separator is refused. Fractions of a byte are rounded:
    // "1.0005K" is 1000.5 and gives 1001.
    const struct {
        const char* text;
        char separator;
        bool ok;
        int64_t bytes;
    } cases[] = {
        {"1.5 KiB", '.', true, 1536},
        {"2M", '.', true, 2000000},
        {"10", '.', true, 10},
        {"5X", '.', false, 0},
        {"", '.', true, 0},
        {"  ", '.', true, 0},
        {"3 kB", '.', true, 3000},
        {"1,5 KiB", ',', true, 1536},
        {"1,5K", '.', false, 0},
        {"1Gi", '.', true, 1 << 30},
        {"2t", '.', true, 2000000000000},
        {"7b", '.', true, 7},
        {"B", '.', false, 0},
        {"-1K", '.', false, 0},
        {"0.4", '.', true, 0},
        {"1.0005K", '.', true, 1001},
        {"abc K", '.', false, 0},
    };
    for (const auto& c : cases) {
        // No case expects -7, so a call that returned true without storing a result would be
        // noticed.
        int64_t bytes = -7;
        EXPECT_EQ(TryStrToSize(c.text, bytes, c.separator), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

TEST(ExtFileUtils, SmallHelpers) {
    EXPECT_EQ(PasswordKeyMode(""), 0);
    EXPECT_EQ(PasswordKeyMode(std::string(15, 'p')), 1);
    EXPECT_EQ(PasswordKeyMode(std::string(16, 'p')), 3);
    EXPECT_EQ(PasswordKeyMode("ääääääääääääääää"), 3); // characters, not bytes
    // In UTF-8 each letter takes two bytes, so this is 16 bytes or more and still counts as short.
    EXPECT_EQ(PasswordKeyMode("äääääääää"), 1);

    EXPECT_EQ(FormatCount("no files", "one file", "%u files", true, 0), "no files");
    EXPECT_EQ(FormatCount("", "one file", "%u files", true, 0), "0 files");
    EXPECT_EQ(FormatCount("none", "one file", "%u files", true, 1), "one file");
    // Four digits stay ungrouped although the flag is on; 12345 further down becomes 12,345.
    EXPECT_EQ(FormatCount("none", "one", "%u files", true, 9999), "9999 files");
    EXPECT_EQ(FormatCount("none", "one", "%u files", true, 1234567), "1,234,567 files");
    EXPECT_EQ(FormatCount("none", "one", "%u files", false, 1234567), "1234567 files");
    EXPECT_EQ(FormatCountStr("", "one file in %s", "%u files in %s", true, 1, "x"),
              "one file in x");
    EXPECT_EQ(FormatCountStr("", "one", "%u files in %s", true, 12345, "x"), "12,345 files in x");
    EXPECT_EQ(FormatCount("", "", "%s files", false, 2), "Format error: %s files");

    EXPECT_EQ(GetCommonPath("/a/b/c/f.txt", "/a/b/d/g.txt"), "/a/b/");
    // Whole path parts are compared, so the shared letter "b" does not count and the result ends
    // at the last common slash.
    EXPECT_EQ(GetCommonPath("/a/bc", "/a/bd"), "/a/");
    EXPECT_EQ(GetCommonPath("/a/b/", "/a/b"), "/a/b/");
    EXPECT_EQ(GetCommonPath("/x", "/y"), "/");
    EXPECT_EQ(GetCommonPath("a/b", "c/b"), "");
    EXPECT_EQ(GetCommonPath("/Data/x", "/data/x"), "/"); // names compare exactly
    EXPECT_EQ(GetCommonPath("", "/a"), "");

    EXPECT_EQ(StripDrive("C:\\dir\\f.txt"), "\\dir\\f.txt");
    EXPECT_EQ(StripDrive("\\\\server\\share\\dir\\f"), "\\dir\\f");
    EXPECT_EQ(StripDrive("\\\\server\\share"), "");
    EXPECT_EQ(StripDrive("/home/u/f"), "/home/u/f");
    EXPECT_EQ(StripDrive("rel/f"), "rel/f");

    EXPECT_EQ(MakeCanonicalPath("/a/b", "../c/./d"), "/a/c/d");
    EXPECT_EQ(MakeCanonicalPath("/a/b", "/x/y"), "/x/y");
}

TEST(ExtFileUtils, FolderListingsAndRestoringFolderTimes) {
    TempDir dir;
    WriteFile(dir / "a.TXT", "1");
    WriteFile(dir / "b.txt", "22");
    WriteFile(dir / ".c.txt", "333");
    WriteFile(dir / "d.log", "4");
    ASSERT_EQ(mkdir((dir / "e.txt").c_str(), 0755), 0);
    const auto list = [&](const std::string& mask, uint32_t attr) {
        std::vector<std::string> names;
        TSearchRec rec;
        for (int err = FindFirstXL(dir / mask, attr, rec); err == 0; err = FindNextXL(rec))
            names.push_back(rec.Name);
        FindCloseXL(rec);
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(list("*.txt", 0), (std::vector<std::string>{"a.TXT", "b.txt"}));
    EXPECT_EQ(list("*.txt", faHidden | faDirectory),
              (std::vector<std::string>{".c.txt", "a.TXT", "b.txt", "e.txt"}));
    // These are a.TXT, b.txt, d.log and e.txt; .c.txt is left out without faHidden, and so are "."
    // and "..".
    EXPECT_EQ(list("*", faDirectory).size(), 4u);
    TSearchRec rec;
    EXPECT_EQ(FindFirstXL(dir / "*.none", 0, rec), ENOENT);
    EXPECT_EQ(FindFirstXL(dir / "missing/*", 0, rec), ENOENT);
    EXPECT_EQ(FindFirstXL(dir / "[", 0, rec), EINVAL);

    // A folder gets the listed time and attributes of another.
    ASSERT_EQ(mkdir((dir / "restored").c_str(), 0755), 0);
    SetAllFileTimes(dir / "e.txt", {true, {}, {}, {11644473600 + 1500000000, 42}}, false, true,
                    false);
    ASSERT_EQ(chmod((dir / "e.txt").c_str(), 0555), 0);
    ASSERT_EQ(FindFirstXL(dir / "e.txt", faDirectory, rec), 0);
    EXPECT_EQ(rec.Attr, faDirectory | faReadOnly);
    // The record found for e.txt carries both properties over: the write time down to its 42
    // nanoseconds, and faReadOnly, which turns 0755 into 0555.
    EXPECT_EQ(SetFileTimeAttrXL(dir / "restored", rec), 0);
    struct stat st {};
    ASSERT_EQ(stat((dir / "restored").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 42);
    EXPECT_EQ(st.st_mode & 0777, 0555u);
    EXPECT_EQ(SetFileTimeAttr(dir / "gone", rec), ENOENT);
}
