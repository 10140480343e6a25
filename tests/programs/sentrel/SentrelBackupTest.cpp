// Copies of one backup pass: packing, versions, and what a failed step leaves.
#include "SentrelTestSupport.h"

#include "foundation/PathUtils.h"
#include "programs/sentrel/core/BackupThread.h"
#include "transfer/ExtFileUtils.h"

#include <gtest/gtest.h>

#include <cerrno>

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
    // The plain text of a copy (gzip undone by gzip itself).
    static std::string Content(const std::string& path) {
        if (path.size() > 3 && path.substr(path.size() - 3) == ".gz") {
            const auto r = sltest::Run({"gzip", "-dc", path});
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
            return r.Output;
        }
        return sltest::ReadFile(path);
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

TEST_F(BackupCopyTest, ASourceThatWentIsNotTriedAgain) {
    const TBackupReport report = CopyOne(Job, "never-there.txt");
    EXPECT_FALSE(report.Ok);
    EXPECT_TRUE(report.SourceGone);
}

} // namespace
} // namespace sentreltest
