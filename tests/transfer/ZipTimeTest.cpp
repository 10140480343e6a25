// Times of zip entries written in another time zone. The DOS time of an entry is local to
// the machine that wrote it; Info-ZIP (field 0x5455) and Windows (NTFS field 0x000a) store
// the exact time beside it, and that is the time a restored file gets, as unzip gives it.
#include "TransferTestSupport.h"
#include "support/TestSupport.h"
#include "transfer/ZipFormat.h"
#include "transfer/ZipRead.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <sys/stat.h>

using namespace sl;

namespace {

namespace fs = std::filesystem;

constexpr int64_t kExact = 1705322096; // 2024-01-15 12:34:56 UTC

timespec MTime(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

// Sets the time zone of this process (and of the tools it starts) for one scope.
class TZoneGuard {
public:
    explicit TZoneGuard(const char* zone) : FEnv("TZ", zone) { tzset(); }
    ~TZoneGuard() { tzset(); }

private:
    sltest::EnvGuard FEnv;
};

TEST(ZipTimes, ExactTimesOfOtherZonesWin) {
    sltest::TempDir dir;
    fs::create_directories(dir / "src");
    sltest::WriteFile(dir / "src/a.txt", "written in New York\n");
    ASSERT_EQ(
        sltest::Run({"touch", "-d", "@" + std::to_string(kExact), dir / "src/a.txt"}).ExitCode, 0);
    // Info-ZIP in New York: a local DOS time and the Unix time field.
    const auto iz = sltest::Run(
        {"sh", "-c", "cd src && TZ=America/New_York zip -q ../infozip.zip a.txt"}, {}, dir.Path());
    ASSERT_EQ(iz.ExitCode, 0) << iz.Output;
    // Windows in California: a local DOS time and the NTFS field with 100 ns steps.
    const auto nt = sltest::Run({"python3", "-c",
                                 "import sys, struct, zipfile\n"
                                 "ticks = (int(sys.argv[2]) + 11644473600) * 10000000 + 5000000\n"
                                 "ntfs = struct.pack('<IHH3Q', 0, 1, 24, ticks, ticks, ticks)\n"
                                 "info = zipfile.ZipInfo('a.txt', (2024, 1, 15, 4, 34, 56))\n"
                                 "info.extra = struct.pack('<HH', 10, len(ntfs)) + ntfs\n"
                                 "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                 "    z.writestr(info, 'written in California\\n')\n",
                                 dir / "windows.zip", std::to_string(kExact)});
    ASSERT_EQ(nt.ExitCode, 0) << nt.Output;

    const TZoneGuard berlin("Europe/Berlin");
    // unzip restores the Info-ZIP time exactly (it does not read the NTFS field).
    const auto ref = sltest::Run({"unzip", "-o", "-q", dir / "infozip.zip", "-d", dir / "unzip"});
    ASSERT_EQ(ref.ExitCode, 0) << ref.Output;
    EXPECT_EQ(MTime(dir / "unzip/a.txt").tv_sec, kExact);

    struct TCase {
        const char* Archive;
        long Nanoseconds;
    };
    for (const TCase& c : {TCase{"infozip.zip", 0}, TCase{"windows.zip", 500000000}}) {
        SCOPED_TRACE(c.Archive);
        const std::string archive = dir / c.Archive;
        TZipRead zip(archive);
        zip.ReadDirectory();
        ASSERT_EQ(zip.Count(), 1);
        EXPECT_EQ(zip.Header(0)->UnixTime(), kExact);
        const std::string restored = dir / (std::string(c.Archive) + ".txt");
        zip.ExtractToFile(0, restored);
        EXPECT_EQ(MTime(restored).tv_sec, kExact);
        EXPECT_EQ(MTime(restored).tv_nsec, c.Nanoseconds);
        // A one-file zip of the directory page: the time its list shows and its overwrite
        // rule compares.
        TGzFileInfo info;
        GetZipFileInfo(archive, info);
        EXPECT_EQ(info.UnixTime, kExact);
    }
    // Without an exact time the DOS time is local time.
    TZipFileInfo plain;
    plain.TimeStamp =
        (uint32_t((2024 - 1980) << 9 | 1 << 5 | 15) << 16) | (13 << 11 | 34 << 5 | 28);
    EXPECT_EQ(plain.UnixTime(), kExact);
}

} // namespace
