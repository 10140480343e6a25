// Copies of one backup pass: packing, versions, and what a failed step leaves.
#include "SentrelTestSupport.h"

#include "foundation/PathUtils.h"
#include "programs/sentrel/core/BackupThread.h"
#include "transfer/ExtFileUtils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

namespace sentreltest {
namespace {

using namespace sentrel;

class BackupCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        sl::ForceDirectoriesXL(Src);
        Job.Id = 3;
        Job.Dest = Dst + "/";
        Job.Base = Src;
        Job.Drv = "";
    }
    // Writes the source, copies it and gives the report.
    TBackupReport Change(const std::string& content, const std::string& name = "report.doc") {
        sltest::WriteFile(Src + "/" + name, content);
        return CopyOne(Job, name);
    }
    std::string Target(const std::string& name = "report.doc") const {
        return TargetName(Job, Src + "/" + name);
    }
    // The plain text of a copy (gzip and zip undone by their own tools).
    static std::string Content(const std::string& path) {
        const bool gzip = path.ends_with(".gz");
        if (!gzip && !path.ends_with(".zip"))
            return sltest::ReadFile(path);
        const auto r =
            gzip ? sltest::Run({"gzip", "-dc", path}) : sltest::Run({"unzip", "-p", path});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        return r.Output;
    }
    std::vector<std::string> TargetFolder() const {
        return sltest::FolderEntries(sl::GetParentDir(Target()));
    }

    sltest::TempDir Dir;
    const std::string Src = Dir / "src";
    const std::string Dst = Dir / "dst";
    TBackupJob Job;
};

TEST_F(BackupCopyTest, VersionsRotateUpToTheNumberKept) {
    Job.Compress = 1;
    Job.Retain = 3;
    const TBackupReport first = Change("v1");
    ASSERT_TRUE(first.Ok) << first.Line;
    EXPECT_EQ(TargetFolder(), std::vector<std::string>{"report.doc.gz"});
    EXPECT_EQ(first.Line.find(" (+"), std::string::npos);
    TBackupReport last;
    for (int v = 2; v <= 5; ++v)
        last = Change("v" + std::to_string(v));
    ASSERT_TRUE(last.Ok) << last.Line;
    EXPECT_EQ(last.Line.substr(last.Line.size() - 5), " (+3)");
    EXPECT_NE(last.Line.find(" - 03: " + Src + "/report.doc => " + Dst + "/"), std::string::npos)
        << last.Line;
    EXPECT_EQ(TargetFolder(),
              (std::vector<std::string>{"report.bak-1.doc.gz", "report.bak-2.doc.gz",
                                        "report.bak-3.doc.gz", "report.doc.gz"}));
    EXPECT_EQ(Content(Target() + ".gz"), "v5");
    EXPECT_EQ(Content(VersionName(Target(), ".gz", 1)), "v4");
    EXPECT_EQ(Content(VersionName(Target(), ".gz", 3)), "v2");
}

TEST_F(BackupCopyTest, WithoutVersionsTheCopyIsReplacedWhole) {
    ASSERT_TRUE(Change("old").Ok);
    const TBackupReport second = Change("new");
    ASSERT_TRUE(second.Ok) << second.Line;
    EXPECT_EQ(TargetFolder(), std::vector<std::string>{"report.doc"});
    EXPECT_EQ(Content(Target()), "new");
    // A dot file and a name without extension get the version at their end.
    Job.Retain = 1;
    ASSERT_TRUE(Change("a", ".bashrc").Ok);
    ASSERT_TRUE(Change("b", ".bashrc").Ok);
    EXPECT_EQ(Content(Target(".bashrc.bak-1")), "a");
}

// Every step of a copy over an existing one failed in turn: the copies that were there
// stay (only the version beyond the number kept may go), no ".tmp" is left, and the
// report has the error.
TEST_F(BackupCopyTest, AFailedStepLosesNoCopy) {
    struct Case {
        const char* Name;
        int Retain;
        std::function<int(std::string_view, const std::string&)> Fault;
        // Expected contents of current, version 1, version 2 after the failed change.
        std::vector<std::string> After;
    };
    const std::string src = Src + "/report.doc";
    const std::string cur = Target();
    const std::string v1 = VersionName(cur, "", 1);
    const std::string tmp = cur + ".tmp";
    const Case cases[] = {
        {"copy",
         2,
         [&](std::string_view step, const std::string& p) {
             return step == "open" && p == src ? EIO : 0;
         },
         {"c", "b", "a"}},
        {"version 1 to 2",
         2,
         [&](std::string_view step, const std::string& p) {
             return step == "rename" && p == v1 ? EXDEV : 0;
         },
         {"c", "b", "a"}},
        {"current to version 1",
         2,
         [&](std::string_view step, const std::string& p) {
             return step == "rename" && p == cur ? EXDEV : 0;
         },
         {"c", "", "b"}}, // version 1 moved on to 2 first: the old 2 was the one beyond
        {"temporary to current",
         2,
         [&](std::string_view step, const std::string& p) {
             return step == "rename" && p == tmp ? EXDEV : 0;
         },
         {"c", "", "b"}}, // the old copy put back; version 1 moved on to 2
        {"temporary to current, no versions",
         0,
         [&](std::string_view step, const std::string& p) {
             return step == "rename" && p == tmp ? EXDEV : 0;
         },
         {"c", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Job.Retain = c.Retain;
        sl::ForceDirectoriesXL(Dst);
        ASSERT_TRUE(Change("a").Ok);
        ASSERT_TRUE(Change("b").Ok);
        ASSERT_TRUE(Change("c").Ok);
        TBackupReport report;
        {
            sltest::FaultGuard guard(c.Fault);
            report = Change("d");
        }
        EXPECT_FALSE(report.Ok);
        EXPECT_FALSE(report.SourceGone);
        EXPECT_NE(report.Line.find("\r\n  *** "), std::string::npos) << report.Line;
        EXPECT_FALSE(sl::FileExistsXL(tmp));
        EXPECT_EQ(Content(cur), c.After[0]);
        EXPECT_EQ(sl::FileExistsXL(v1) ? Content(v1) : "", c.After[1]);
        const std::string v2 = VersionName(cur, "", 2);
        EXPECT_EQ(sl::FileExistsXL(v2) ? Content(v2) : "", c.After[2]);
        // The next attempt, without the fault, copies the change.
        const TBackupReport again = CopyOne(Job, "report.doc");
        EXPECT_TRUE(again.Ok) << again.Line;
        EXPECT_EQ(Content(cur), "d");
        sltest::Run({"rm", "-rf", Dst});
    }
}

// Sets the file's modification time to so many seconds before now.
void Age(const std::string& path, int seconds) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[1]);
    times[1].tv_sec -= seconds;
    times[0] = times[1];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A name queued again (a folder renamed and back) whose copy holds the file's size and
// time is not copied and moves no version, plain, in gzip and in zip; a change of the
// time or of the size is copied.
TEST_F(BackupCopyTest, AFileWhoseCopyHoldsItIsNotCopiedAgain) {
    const std::string src = Src + "/report.doc";
    for (const int compress : {0, 1, 2}) {
        SCOPED_TRACE(compress);
        sltest::Run({"rm", "-rf", Dst});
        Job.Compress = compress;
        Job.Retain = 3;
        const std::string suffix = PackSuffix(Job, src);
        const std::string cur = Target() + suffix;
        const auto version = [&](int k) { return VersionName(Target(), suffix, k); };
        sltest::WriteFile(src, "one");
        Age(src, 7200);
        ASSERT_TRUE(CopyOne(Job, "report.doc").Ok);
        sltest::WriteFile(src, "two");
        Age(src, 3600);
        ASSERT_TRUE(CopyOne(Job, "report.doc").Ok);
        ASSERT_EQ(Content(version(1)), "one");

        const TBackupReport same = CopyOne(Job, "report.doc");
        EXPECT_TRUE(same.Ok) << same.Line;
        EXPECT_TRUE(same.Unchanged) << same.Line;
        EXPECT_NE(same.Line.find("unchanged since its last copy"), std::string::npos) << same.Line;
        EXPECT_EQ(Content(cur), "two");
        EXPECT_EQ(Content(version(1)), "one");
        EXPECT_FALSE(sl::FileExistsXL(version(2)));

        // Another time, the same content: copied, as the time says it changed.
        Age(src, 1800);
        const TBackupReport touched = CopyOne(Job, "report.doc");
        EXPECT_FALSE(touched.Unchanged);
        EXPECT_NE(touched.Line.find(" (+2)"), std::string::npos) << touched.Line;
        EXPECT_EQ(Content(version(2)), "one");
        // Another size under the time the copy has: copied.
        struct stat before {};
        ASSERT_EQ(::stat(src.c_str(), &before), 0);
        sltest::WriteFile(src, "three");
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
        EXPECT_FALSE(CopyOne(Job, "report.doc").Unchanged);
        EXPECT_EQ(Content(cur), "three");
        // A copy made right after the change may have missed a write in the same tick of
        // the clock: it is made again.
        sltest::WriteFile(src, "four");
        ASSERT_TRUE(CopyOne(Job, "report.doc").Ok);
        EXPECT_FALSE(CopyOne(Job, "report.doc").Unchanged);
    }
}

// A file still being written while it is packed (it grows under the copy) is a note, not
// an error of the run; its name waits for the next pass, which copies it whole.
TEST_F(BackupCopyTest, AFileThatGrowsWhileItIsCopiedIsANoteAndCopiedNextTime) {
    for (const int compress : {1, 2}) {
        SCOPED_TRACE(compress);
        sltest::Run({"rm", "-rf", Dst});
        Job.Compress = compress;
        const std::string src = Src + "/report.doc";
        sltest::WriteFile(src, std::string(200000, 'a'));
        bool grown = false;
        TBackupReport report;
        {
            sltest::FaultGuard guard([&](std::string_view step, const std::string& path) {
                if (step == "read" && path == src && !grown) {
                    grown = true;
                    std::ofstream(src, std::ios::app) << std::string(5000, 'b');
                }
                return 0;
            });
            report = CopyOne(Job, "report.doc");
        }
        ASSERT_TRUE(grown);
        EXPECT_FALSE(report.Ok);
        EXPECT_FALSE(report.SourceGone);
        EXPECT_EQ(report.Line.find("***"), std::string::npos) << report.Line;
        EXPECT_NE(report.Line.find("copied again at the next pass"), std::string::npos)
            << report.Line;
        const TBackupReport next = CopyOne(Job, "report.doc");
        EXPECT_TRUE(next.Ok) << next.Line;
        EXPECT_EQ(Content(Target() + PackSuffix(Job, src)), sltest::ReadFile(src));
    }
}

TEST_F(BackupCopyTest, ASourceThatWentIsNotTriedAgain) {
    const TBackupReport report = CopyOne(Job, "never-there.txt");
    EXPECT_FALSE(report.Ok);
    EXPECT_TRUE(report.SourceGone);
}

} // namespace
} // namespace sentreltest
