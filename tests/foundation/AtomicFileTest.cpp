// Whole-file writes through a symbolic link: a user's own link to a settings file is
// followed, one that another account planted in a folder it may write to is not.

#include "foundation/AtomicFile.h"
#include "foundation/Exceptions.h"
#include "support/TestSupport.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sl;
using sltest::ReadFile;
using sltest::TempDir;
using sltest::WriteFile;

namespace {

constexpr uid_t kOtherAccount = 65534; // nobody

bool IsLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

TEST(AtomicFile, OnlyLinksOfOurOwnAreFollowed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a link to another account needs root";
    TempDir dir;
    // A folder everybody may write to, as /tmp or a shared settings folder is.
    const std::string shared = dir / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string victim = dir / "victim";
    const struct {
        const char* Name;
        bool OthersLink;  // the link in the shared folder belongs to another account
        bool OthersChain; // our link leads through another account's link
        bool Followed;
    } cases[] = {
        {"our own link", false, false, true},
        {"another account's link", true, false, false},
        {"our link through another's", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(victim, "victim's data");
        const std::string link = shared + "/Prog.ini";
        const std::string middle = shared + "/middle";
        unlink(link.c_str());
        unlink(middle.c_str());
        if (c.OthersChain) {
            ASSERT_EQ(symlink(victim.c_str(), middle.c_str()), 0);
            ASSERT_EQ(lchown(middle.c_str(), kOtherAccount, kOtherAccount), 0);
            ASSERT_EQ(symlink(middle.c_str(), link.c_str()), 0);
        } else {
            ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
            if (c.OthersLink) {
                ASSERT_EQ(lchown(link.c_str(), kOtherAccount, kOtherAccount), 0);
            }
        }
        if (c.Followed) {
            WriteFileAtomic(link, "settings");
            EXPECT_EQ(ReadFile(victim), "settings");
        } else {
            try {
                WriteFileAtomic(link, "settings");
                ADD_FAILURE() << "written through";
            } catch (const EOSError& e) {
                EXPECT_EQ(e.ErrorCode(), EACCES);
                EXPECT_NE(std::string(e.what()).find(link), std::string::npos) << e.what();
            }
            EXPECT_EQ(ReadFile(victim), "victim's data");
        }
        EXPECT_TRUE(IsLink(link));
    }
}
