// The sample task file of the repository, made ready the way the README shows (sed puts
// the home folder in), reads as the backup task the programs are tried with.
#include "foundation/SlUtils.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST(SampleTask, ReadsAsABackupTaskOfOneFolder) {
    sltest::TempDir home;
    const std::string task = home / "first.buj";
    const sltest::TRunResult r = sltest::Run(
        {"sh", "-c",
         "sed \"s|@HOME@|$HOME|g\" '" FIXTURES_DIR "/tasks/first.buj' > '" + task + "'"},
        {"HOME=" + home.Path()});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    sl::TSlTask t;
    ASSERT_TRUE(sl::ReadTaskFile(task, t));
    EXPECT_EQ(t.Destination, home / "stowline-first/backup/");
    EXPECT_EQ(t.Note, "First backup task");
    EXPECT_FALSE(t.Compress);
    EXPECT_EQ(t.Encrypt, 0);
    EXPECT_EQ(t.LogName, home / "stowline-first/%taskname%.log");
    ASSERT_EQ(t.Dirs.size(), 1u);
    EXPECT_EQ(t.Dirs[0].Source, home / "stowline-first/source/");
    EXPECT_TRUE(t.Dirs[0].IncludeDirs);
    EXPECT_EQ(sltest::ReadFile(task).find("@HOME@"), std::string::npos);
}
