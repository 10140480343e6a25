// The folder "Open" restores into, against what another account may have put in its
// way: a planted link is never entered, and closing removes only what we made.
#include "programs/fetchback/ViewFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace fetchback {
namespace {

std::string OurBaseName() {
    return "stowline-" + std::to_string(geteuid());
}

// Under a temporary base folder of ours that others could write, somebody planted the
// link "SlRest" to a folder of their choosing: nothing lands there, and closing takes
// nothing from it.
TEST(ViewFolder, APlantedLinkInAnOpenBaseFolderIsNeverEntered) {
    sltest::TempDir tmp;
    sltest::TempDir elsewhere;
    sltest::WriteFile(elsewhere / "theirs.txt", "not ours");
    sltest::EnvGuard env("TMPDIR", tmp.Path());
    const std::string base = tmp / OurBaseName();
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(chmod(base.c_str(), 0777), 0);
    ASSERT_EQ(symlink(elsewhere.Path().c_str(), (base + "/SlRest").c_str()), 0);
    std::string path;
    {
        TViewFolder view;
        ASSERT_TRUE(view.Create());
        path = view.Path();
        EXPECT_EQ(path.rfind(base + "-", 0), 0u) << path;
        EXPECT_EQ(path.rfind(elsewhere.Path(), 0), std::string::npos) << path;
        sltest::WriteFile(path + "shown.txt", "restored");
        EXPECT_TRUE(view.Protect(path + "shown.txt"));
    }
    EXPECT_EQ(sltest::FolderEntries(elsewhere.Path()), std::vector<std::string>{"theirs.txt"});
    EXPECT_NE(access(path.c_str(), F_OK), 0) << path;
}

// The folders are held open: a link swapped in for this instance's folder while the
// window is open leads nowhere when it closes, and a link in the root's place is refused.
TEST(ViewFolder, ClosingRemovesOnlyWhatItMade) {
    sltest::TempDir dir;
    sltest::TempDir elsewhere;
    sltest::WriteFile(elsewhere / "theirs.txt", "not ours");
    std::string moved;
    {
        TViewFolder view(dir / "view");
        ASSERT_TRUE(view.Create());
        sltest::WriteFile(view.Path() + "shown.txt", "restored");
        std::string own = view.Path();
        own.pop_back();
        moved = dir / "moved";
        ASSERT_EQ(rename(own.c_str(), moved.c_str()), 0);
        ASSERT_EQ(symlink(elsewhere.Path().c_str(), own.c_str()), 0);
        EXPECT_FALSE(view.Protect(view.Path() + "theirs.txt"));
        view.Clear();
        EXPECT_TRUE(sltest::FolderEntries(moved).empty());
    }
    EXPECT_EQ(sltest::FolderEntries(elsewhere.Path()), std::vector<std::string>{"theirs.txt"});

    ASSERT_EQ(symlink(elsewhere.Path().c_str(), (dir / "linked").c_str()), 0);
    TViewFolder linked(dir / "linked");
    EXPECT_FALSE(linked.Create());
    EXPECT_FALSE(linked.Ready());
    EXPECT_EQ(sltest::FolderEntries(elsewhere.Path()), std::vector<std::string>{"theirs.txt"});
}

} // namespace
} // namespace fetchback
