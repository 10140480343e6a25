#include "foundation/TempDir.h"

#include "support/TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using sltest::EnvGuard;
using sltest::TempDir;

// The answer is a real folder of ours that only we can enter.
void ExpectPrivateFolder(const std::string& folder) {
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    struct stat st {};
    ASSERT_EQ(lstat(folder.substr(0, folder.size() - 1).c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
}

std::string OurName() {
    return "stowline-" + std::to_string(geteuid());
}

TEST(GetTempDir, IsAPrivateFolderInTheSystemTemporaryFolder) {
    TempDir base;
    EnvGuard tmp("TMPDIR", base.Path());
    const std::string folder = sl::GetTempDir();
    EXPECT_EQ(folder, base.Path() + "/" + OurName() + "/");
    ExpectPrivateFolder(folder);
    EXPECT_EQ(sl::GetTempDir(), folder);
}

// A folder of ours that was open to others may hold what they planted there (a link
// where a program makes its subfolder): it is left as it is and a fresh one is made.
TEST(GetTempDir, AFolderOfOursThatOthersCouldEnterIsNotUsed) {
    for (mode_t mode : {0777u, 01777u, 0770u, 0755u}) {
        SCOPED_TRACE(mode);
        TempDir base;
        TempDir elsewhere;
        EnvGuard tmp("TMPDIR", base.Path());
        const std::string open = base / OurName();
        ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
        ASSERT_EQ(chmod(open.c_str(), mode), 0);
        ASSERT_EQ(symlink(elsewhere.Path().c_str(), (open + "/SlRest").c_str()), 0);
        const std::string folder = sl::GetTempDir();
        EXPECT_EQ(folder.rfind(open + "-", 0), 0u) << folder;
        ExpectPrivateFolder(folder);
        EXPECT_TRUE(sltest::FolderEntries(folder).empty());
        struct stat st {};
        ASSERT_EQ(lstat(open.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
}

// Emptying goes through handles: links inside are removed as names, never followed, and
// subfolders are emptied and removed.
TEST(EmptyFolderAt, RemovesEverythingInsideAndFollowsNoLink) {
    TempDir dir;
    TempDir elsewhere;
    sltest::WriteFile(elsewhere / "kept.txt", "not ours");
    const std::string folder = dir / "view";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "/sub/deeper").c_str(), 0700), 0);
    sltest::WriteFile(folder + "/a.txt", "a");
    sltest::WriteFile(folder + "/sub/deeper/b.txt", "b");
    ASSERT_EQ(symlink(elsewhere.Path().c_str(), (folder + "/link").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.Path().c_str(), (folder + "/sub/link").c_str()), 0);
    ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);
    const int handle = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(sl::EmptyFolderAt(handle), 0);
    close(handle);
    EXPECT_TRUE(sltest::FolderEntries(folder).empty());
    EXPECT_EQ(sltest::ReadFile(elsewhere / "kept.txt"), "not ours");
}

// A link or a file planted under our name must not become our temporary folder.
TEST(GetTempDir, ANameTakenByAnotherEntryGivesAFolderOfItsOwn) {
    enum TPlanted { pLink, pFile, pForeignFolder };
    for (TPlanted planted : {pLink, pFile, pForeignFolder}) {
        SCOPED_TRACE(int(planted));
        TempDir base;
        TempDir elsewhere;
        EnvGuard tmp("TMPDIR", base.Path());
        if (planted == pLink) {
            ASSERT_EQ(symlink(elsewhere.Path().c_str(), (base / OurName()).c_str()), 0);
        } else if (planted == pFile) {
            sltest::WriteFile(base / OurName(), "x");
        } else {
            // Only root can give a folder away; others have no such case to meet.
            if (geteuid() != 0)
                continue;
            ASSERT_EQ(mkdir((base / OurName()).c_str(), 0700), 0);
            ASSERT_EQ(chown((base / OurName()).c_str(), 65534, 65534), 0);
        }
        const std::string folder = sl::GetTempDir();
        EXPECT_EQ(folder.rfind(base.Path() + "/" + OurName() + "-", 0), 0u) << folder;
        ExpectPrivateFolder(folder);
        EXPECT_TRUE(sltest::FolderEntries(elsewhere.Path()).empty());
    }
}

TEST(GetTempDir, AMissingSystemFolderFallsBackToTmp) {
    EnvGuard tmp("TMPDIR", "/nonexistent/stowline-test");
    const std::string folder = sl::GetTempDir();
    EXPECT_EQ(folder.rfind("/tmp/" + OurName(), 0), 0u) << folder;
    ExpectPrivateFolder(folder);
}

} // namespace
