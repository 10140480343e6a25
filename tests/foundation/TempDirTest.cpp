#include "foundation/TempDir.h"

#include "support/TestSupport.h"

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

TEST(GetTempDir, NarrowsAFolderOfOursThatOthersCouldEnter) {
    TempDir base;
    EnvGuard tmp("TMPDIR", base.Path());
    ASSERT_EQ(mkdir((base / OurName()).c_str(), 0777), 0);
    ASSERT_EQ(chmod((base / OurName()).c_str(), 0777), 0);
    ExpectPrivateFolder(sl::GetTempDir());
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
