/*
 * Checks the helpers that carry times, mode bits, extended attributes and access lists from one
 * file to another. Each test works on real files in its own TempDir and reads the outcome back
 * with lstat, getxattr or getfacl instead of relying on the returned code alone. FaultGuard makes
 * a named step fail with a chosen errno, which shows whether that step was reached and whether its
 * error comes back to the caller.
 */
#include "transfer/FilePropUtils.h"

#include "support/TestSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace sl;
using sltest::TempDir;
using sltest::WriteFile;

namespace {

// TFileTime counts seconds from 1601; this is the distance to 1970, 134774 days of 86400 seconds.
constexpr int64_t kUnixEpoch = 11644473600;

TFileTime Unix(int64_t seconds, int32_t nanoseconds = 0) {
    return {seconds + kUnixEpoch, nanoseconds};
}

// Uses lstat so that a link reports its own times, not its target's. A failure is recorded but
// does not end the test, and the zeroed structure is returned.
struct stat Lstat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

} // namespace

TEST(FilePropUtils, CheckedTimeStampsReplaceWhatIsImplausible) {
    const int64_t now = time(nullptr);
    TFileTimestamps stamps;
    stamps.Valid = true;
    stamps.CreationTime = Unix(1000000000);
    stamps.LastAccessTime = Unix(now + 2 * 86400); // two days ahead
    stamps.LastWriteTime = {kUnixEpoch * 400, 0};  // beyond the year 9999
    // With true, a time more than a day ahead is replaced by the present, while the plausible
    // creation time stays. With false, even the time beyond the year 9999 is kept.
    const TFileTimestamps checked = CheckedTimeStamps(stamps, true);
    EXPECT_EQ(checked.CreationTime, stamps.CreationTime);
    EXPECT_NEAR(double(checked.LastAccessTime.Seconds - kUnixEpoch), double(now), 2);
    EXPECT_NEAR(double(checked.LastWriteTime.Seconds - kUnixEpoch), double(now), 2);
    const TFileTimestamps kept = CheckedTimeStamps(stamps, false);
    EXPECT_EQ(kept.LastAccessTime, stamps.LastAccessTime);
    EXPECT_EQ(kept.LastWriteTime, stamps.LastWriteTime);

    // The 60 seconds keep the value inside the limit.
    stamps.LastAccessTime = Unix(now + 86400 - 60); // within the day's grace
    EXPECT_EQ(CheckedTimeStamps(stamps, true).LastAccessTime, stamps.LastAccessTime);

    TFileTimestamps invalid; // not valid: all three become the present moment
    invalid.LastWriteTime = Unix(1000);
    // An invalid record is replaced even with false, and the three equal results show that one
    // reading of the clock serves them all.
    const TFileTimestamps present = CheckedTimeStamps(invalid, false);
    EXPECT_TRUE(present.Valid);
    EXPECT_NEAR(double(present.LastWriteTime.Seconds - kUnixEpoch), double(now), 2);
    EXPECT_EQ(present.CreationTime, present.LastWriteTime);
    EXPECT_EQ(present.LastAccessTime, present.LastWriteTime);
}

TEST(FilePropUtils, SetAllFileTimesOnFilesFoldersAndLinks) {
    TempDir dir;
    WriteFile(dir / "f", "x");
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    ASSERT_EQ(symlink("f", (dir / "link").c_str()), 0);
    TFileTimestamps stamps;
    stamps.Valid = true;
    stamps.LastAccessTime = Unix(1500000000, 7);
    stamps.LastWriteTime = Unix(1600000000, 123456789);

    ASSERT_EQ(SetAllFileTimes(dir / "f", stamps, true, true, true), 0);
    struct stat st = Lstat(dir / "f");
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(st.st_atim.tv_sec, 1500000000);

    ASSERT_EQ(SetAllFileTimes(dir / "d", stamps, true, true, false), 0);
    EXPECT_EQ(Lstat(dir / "d").st_mtim.tv_sec, 1600000000);

    // Without following, the link itself gets the times and its target keeps its own.
    stamps.LastWriteTime = Unix(1400000000);
    // The link now gets a time that differs from the file's 1600000000, so the checks can tell
    // which of the two was changed.
    ASSERT_EQ(SetAllFileTimes(dir / "link", stamps, true, false, false), 0);
    EXPECT_EQ(Lstat(dir / "link").st_mtim.tv_sec, 1400000000);
    EXPECT_EQ(Lstat(dir / "f").st_mtim.tv_sec, 1600000000);
    ASSERT_EQ(SetAllFileTimes(dir / "link", stamps, true, true, false), 0);
    EXPECT_EQ(Lstat(dir / "f").st_mtim.tv_sec, 1400000000);

    EXPECT_EQ(SetAllFileTimes(dir / "none", stamps, true, true, false), ENOENT);
    // Comes last because the guard holds until the end of the test and would make the earlier
    // calls fail too.
    sltest::FaultGuard guard(
        [](std::string_view step, const std::string&) { return step == "settime" ? EROFS : 0; });
    EXPECT_EQ(SetAllFileTimes(dir / "f", stamps, true, true, false), EROFS);
}

TEST(FilePropUtils, ModeBitsOnlyWhenTheyDiffer) {
    // The file type bits (0100000) pass through untouched. Read-only clears 0222, and its absence
    // adds just the owner's 0200 when that is missing, so 0444 becomes 0644. faHidden has no mode
    // bit and changes nothing.
    EXPECT_EQ(AttributesToMode(faReadOnly, 0100664), 0100444u);
    EXPECT_EQ(AttributesToMode(faArchive, 0100444), 0100644u);
    EXPECT_EQ(AttributesToMode(faHidden, 0100600), 0100600u);
    TempDir dir;
    WriteFile(dir / "f", "x");
    ASSERT_EQ(chmod((dir / "f").c_str(), 0640), 0);
    // A file system that refuses changes is not asked when nothing changes.
    sltest::FaultGuard guard(
        [](std::string_view step, const std::string&) { return step == "setattr" ? EPERM : 0; });
    EXPECT_EQ(SetFileMode(dir / "f", 0640), 0);
    EXPECT_EQ(SetFileMode(dir / "f", 0600), EPERM);
}

TEST(FilePropUtils, StreamsAndAclsByPath) {
    TempDir dir;
    WriteFile(dir / "plain", "x");
    WriteFile(dir / "target", "y");
    EXPECT_EQ(CopyAltStreams(dir / "plain", dir / "target"), 0); // nothing to copy
    // A skip leaves the whole test, so the access list checks below are not run either.
    if (setxattr((dir / "plain").c_str(), "user.a", "1", 1, 0) != 0)
        GTEST_SKIP() << "no extended attributes here";
    ASSERT_EQ(setxattr((dir / "plain").c_str(), "user.empty", "", 0, 0), 0);
    EXPECT_EQ(CopyAltStreams(dir / "plain", dir / "target"), 0);
    char value[8] = {};
    EXPECT_EQ(getxattr((dir / "target").c_str(), "user.a", value, sizeof value), 1);
    EXPECT_EQ(value[0], '1');
    // getxattr returns the value's length, so 0 means the empty attribute exists on the target; a
    // missing one would give -1.
    EXPECT_EQ(getxattr((dir / "target").c_str(), "user.empty", value, sizeof value), 0);
    EXPECT_EQ(CopyAltStreams(dir / "none", dir / "target"), ENOENT);

    ASSERT_EQ(mkdir((dir / "src").c_str(), 0750), 0);
    ASSERT_EQ(mkdir((dir / "dst").c_str(), 0700), 0);
    const auto set =
        sltest::Run({"setfacl", "-m", "u:nobody:rx", "-d", "-m", "g:daemon:r", dir / "src"});
    if (set.ExitCode != 0)
        GTEST_SKIP() << set.Output;
    EXPECT_EQ(CopyFileAcl(dir / "src", dir / "dst"), 0);
    // The header names the file and its owner, so it is left out to make the two outputs
    // comparable.
    const auto show = [&](const char* name) {
        return sltest::Run({"getfacl", "--omit-header", "-p", dir / name}).Output;
    };
    EXPECT_EQ(show("dst"), show("src"));
    // Also rules out that the two outputs were equal merely because both were empty.
    EXPECT_NE(show("dst").find("default:group:daemon:r--"), std::string::npos);
    EXPECT_EQ(CopyFileAcl(dir / "none", dir / "dst"), ENOENT);
}
