// Shell file operations: moves within and between file systems, merges, copies, deletes
// and the freedesktop Trash.

#include "foundation/WinShell.h"
#include "platform/Trash.h"
#include "support/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sl;
using sltest::EnvGuard;
using sltest::TempDir;
namespace fs = std::filesystem;

namespace {

// Runs the shell's move, copy and delete calls on small real trees and checks both ends
// afterwards: what arrived, and what is left at the source. MakeTree and ExpectTree form a pair,
// so a change to one needs the same change in the other. Tests that cross file systems get their
// second disk from OtherDisk and skip when it has none. Exists uses lstat, so a link counts as
// present even when its target is gone.
bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// A small tree: a file with an old time stamp, a subfolder with a file, a link.
void MakeTree(const std::string& root) {
    fs::create_directories(root + "/sub");
    sltest::WriteFile(root + "/a.txt", "alpha");
    sltest::WriteFile(root + "/sub/b.txt", "beta");
    // The target is relative, so the link stays valid wherever the tree is moved.
    fs::create_symlink("a.txt", root + "/link");
    const timespec old[2] = {{1000000000, 0}, {1000000000, 500}};
    // Comes after the writes, since writing would set the time anew. The second entry of the pair
    // is the modification time, the one ExpectTree checks.
    utimensat(AT_FDCWD, (root + "/a.txt").c_str(), old, 0);
}

// Looks only for what MakeTree made and ignores extra files, which lets the merge test use it on a
// folder that also holds keep.txt.
void ExpectTree(const std::string& root) {
    EXPECT_EQ(sltest::ReadFile(root + "/a.txt"), "alpha");
    EXPECT_EQ(sltest::ReadFile(root + "/sub/b.txt"), "beta");
    // A link that was copied as a plain file makes read_symlink throw, which fails the test.
    EXPECT_EQ(fs::read_symlink(root + "/link"), "a.txt");
    struct stat st {};
    ASSERT_EQ(stat((root + "/a.txt").c_str(), &st), 0);
    // Whole seconds only; the 500 nanoseconds set by MakeTree are not compared.
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
}

// A private folder on another file system than the temporary folder, if there is one.
class OtherDisk {
public:
    // Leaves the path empty when there is no second disk or no folder can be made on it; the tests
    // take an empty path as the sign to skip.
    OtherDisk() {
        // /dev/shm, when it is a file system of its own (a mount point).
        struct stat tmp {};
        struct stat shm {};
        struct stat dev {};
        // Made only to learn which file system the tests' temporary folders are on.
        TempDir probe;
        // /dev/shm must differ from the temporary folder, or a move would be a plain rename, and
        // from /dev, or it would be just a folder there and no mount point.
        if (stat(probe.Path().c_str(), &tmp) != 0 || stat("/dev/shm", &shm) != 0 ||
            stat("/dev", &dev) != 0 || tmp.st_dev == shm.st_dev || dev.st_dev == shm.st_dev)
            return;
        std::string path = "/dev/shm/sltest.XXXXXX";
        // mkdtemp writes the final name over the X's in the string's own buffer, so the path is
        // taken over only after it succeeds.
        if (mkdtemp(path.data()))
            FPath = path;
    }
    ~OtherDisk() {
        // With an error code remove_all reports a failure instead of throwing, which in a
        // destructor would end the program.
        std::error_code ec;
        if (!FPath.empty())
            fs::remove_all(FPath, ec);
    }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

} // namespace

TEST(WinShellOps, MoveWithinADisk) {
    TempDir dir;
    MakeTree(dir / "src");
    EXPECT_EQ(ShellMoveItem(dir / "src", dir / "dst", true), 0);
    EXPECT_FALSE(Exists(dir / "src"));
    ExpectTree(dir / "dst");

    // Several sources into a folder that does not exist yet.
    sltest::WriteFile(dir / "one", "1");
    sltest::WriteFile(dir / "two", "2");
    // Both missing levels, new and new/folder, are created on the way. ShellMoveItem, in contrast,
    // gives ENOENT for a missing parent folder.
    EXPECT_EQ(ShellMove({dir / "one", dir / "two"}, dir / "new/folder", true), 0);
    EXPECT_EQ(sltest::ReadFile(dir / "new/folder/one"), "1");
    EXPECT_EQ(sltest::ReadFile(dir / "new/folder/two"), "2");
    // One source onto a new name.
    EXPECT_EQ(ShellMove({dir / "new/folder/one"}, dir / "renamed", false), 0);
    EXPECT_EQ(sltest::ReadFile(dir / "renamed"), "1");
}

TEST(WinShellOps, AFolderMovedOntoAnotherIsMerged) {
    TempDir dir;
    MakeTree(dir / "src");
    fs::create_directories(dir / "dst/sub");
    sltest::WriteFile(dir / "dst/keep.txt", "kept");
    // The clash lies one level down, so the merge must go into sub as well and replace the old
    // file there.
    sltest::WriteFile(dir / "dst/sub/b.txt", "old beta");
    EXPECT_EQ(ShellItemOperation(dir / "src", dir / "dst", 0, FO_MOVE), 0);
    ExpectTree(dir / "dst");
    EXPECT_EQ(sltest::ReadFile(dir / "dst/keep.txt"), "kept");
    EXPECT_FALSE(Exists(dir / "src"));
}

TEST(WinShellOps, RefusalsLeaveTheSourceAlone) {
    TempDir dir;
    MakeTree(dir / "src");
    // A folder cannot go into itself: the move would cut the tree off from its parent, and a copy
    // would keep finding its own output.
    EXPECT_EQ(ShellMoveItem(dir / "src", dir / "src/sub/inside", true), EINVAL);
    EXPECT_EQ(ShellItemOperation(dir / "src", dir / "src/copy", 0, FO_COPY), EINVAL);
    EXPECT_FALSE(Exists(dir / "src/copy"));
    EXPECT_EQ(ShellMoveItem(dir / "src/a.txt", dir / "no/such/folder/a.txt", true), ENOENT);
    EXPECT_EQ(ShellMoveItem(dir / "missing", dir / "x", true), ENOENT);
    EXPECT_EQ(ShellFileOperation({}, {dir / "x"}, 0, FO_MOVE), EINVAL);
    // Checked once after all the refusals, so a change made by an earlier one shows here too.
    ExpectTree(dir / "src");
}

TEST(WinShellOps, CopyKeepsTheSource) {
    TempDir dir;
    MakeTree(dir / "src");
    EXPECT_EQ(ShellFileOperation({dir / "src"}, {dir / "copy"}, FOF_SILENT, FO_COPY), 0);
    ExpectTree(dir / "src");
    ExpectTree(dir / "copy");
}

TEST(WinShellOps, MoveToAnotherDiskCopiesThenDeletes) {
    OtherDisk other;
    if (other.Path().empty())
        GTEST_SKIP() << "no second file system (/dev/shm) to move to";
    TempDir dir;
    MakeTree(dir / "src");
    // A rename cannot cross file systems, so the tree has to be copied. ExpectTree then shows that
    // the copy kept the time stamp and the link as a link.
    EXPECT_EQ(ShellMoveItem(dir / "src", other.Path() + "/dst", true), 0);
    EXPECT_FALSE(Exists(dir / "src"));
    ExpectTree(other.Path() + "/dst");
}

TEST(WinShellOps, AFailedMoveToAnotherDiskLosesNothing) {
    OtherDisk other;
    if (other.Path().empty())
        GTEST_SKIP() << "no second file system (/dev/shm) to move to";
    TempDir dir;
    MakeTree(dir / "src");
    {
        // The copy of sub/b.txt cannot be made.
        sltest::FaultGuard fault([](std::string_view step, const std::string& path) {
            // Only the creation of b.txt fails, as if the disk were full; 0 lets the other steps
            // go on.
            return step == "create" && path.find("b.txt") != std::string::npos ? ENOSPC : 0;
        });
        EXPECT_EQ(ShellMoveItem(dir / "src", other.Path() + "/dst", true), ENOSPC);
    }
    // Every file is whole in one place or the other, and the failed one is still here.
    EXPECT_EQ(sltest::ReadFile(dir / "src/sub/b.txt"), "beta");
    // The two sides must differ, so each name is in exactly one place. Which one is left open,
    // because it depends on whether the entry was handled before or after the failing one.
    for (const std::string name : {"/a.txt", "/link"}) {
        EXPECT_NE(Exists(dir / ("src" + std::string(name))), Exists(other.Path() + "/dst" + name))
            << name;
    }
    EXPECT_FALSE(Exists(other.Path() + "/dst/sub/b.txt"));
    // A copy broken off must not leave its temporary file behind either.
    for (const auto& e : fs::recursive_directory_iterator(other.Path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST(WinShellOps, DeleteForGoodAndToTheTrash) {
    TempDir dir;
    // Puts the trash inside the test's folder, away from the user's own.
    EnvGuard data("XDG_DATA_HOME", dir / "data");
    MakeTree(dir / "gone");
    EXPECT_EQ(ShellDeleteDir(dir / "gone", false, true), 0);
    EXPECT_FALSE(Exists(dir / "gone"));

    fs::create_directories(dir / "my files");
    // The blank and the percent sign need encoding in the trash's info file but must stay as they
    // are in the name of the trashed file.
    sltest::WriteFile(dir / "my files/report 100%.txt", "first");
    ASSERT_EQ(ShellDelete({dir / "my files/report 100%.txt"}, true, true), 0);
    sltest::WriteFile(dir / "my files/report 100%.txt", "second");
    ASSERT_EQ(ShellDelete({dir / "my files/report 100%.txt"}, true, true), 0);
    EXPECT_FALSE(Exists(dir / "my files/report 100%.txt"));

    const std::string trash = dir / "data/Trash";
    EXPECT_EQ(sltest::ReadFile(trash + "/files/report 100%.txt"), "first");
    // The first file keeps its name; the second gets a number before the extension, so neither
    // overwrites the other.
    EXPECT_EQ(sltest::ReadFile(trash + "/files/report 100%.2.txt"), "second");
    const std::string info = sltest::ReadFile(trash + "/info/report 100%.txt.trashinfo");
    const std::string head =
        "[Trash Info]\nPath=" + dir.Path() + "/my%20files/report%20100%25.txt\nDeletionDate=";
    ASSERT_EQ(info.substr(0, head.size()), head) << info;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    char end = 0;
    // Six numbers and one character make 7. The character must be the line's end, so nothing such
    // as a zone or a fraction may follow the seconds.
    EXPECT_EQ(std::sscanf(info.c_str() + head.size(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h,
                          &mi, &sec, &end),
              7)
        << info;
    EXPECT_EQ(end, '\n');
    EXPECT_GE(y, 2024);
    EXPECT_TRUE(Exists(trash + "/info/report 100%.2.txt.trashinfo"));
    struct stat st {};
    ASSERT_EQ(stat(trash.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A folder goes whole.
    MakeTree(dir / "tree");
    ASSERT_EQ(ShellDeleteDir(dir / "tree", true, true), 0);
    ExpectTree(trash + "/files/tree");
}

TEST(WinShellOps, WhenNoTrashCanBeMadeTheFileStays) {
    TempDir dir;
    EnvGuard data("XDG_DATA_HOME", dir / "data");
    fs::create_directories(dir / "data/Trash");
    // A plain file where the trash needs a folder makes it unusable. The call must then fail with
    // the file still in place, not fall back to deleting it for good.
    sltest::WriteFile(dir / "data/Trash/files", "not a folder");
    sltest::WriteFile(dir / "precious.txt", "keep me");
    EXPECT_EQ(ShellDelete({dir / "precious.txt"}, true, true), ENOTDIR);
    EXPECT_EQ(sltest::ReadFile(dir / "precious.txt"), "keep me");
    EXPECT_EQ(ShellDelete({dir / "missing"}, true, true), ENOENT);
}

TEST(WinShellOps, AFileOnAnotherDiskGoesToThatDisksTrash) {
    OtherDisk other;
    if (other.Path().empty())
        GTEST_SKIP() << "no second file system (/dev/shm) to trash on";
    TempDir dir;
    EnvGuard data("XDG_DATA_HOME", dir / "data");
    const std::string top = "/dev/shm";
    const std::string trash = top + "/.Trash-" + std::to_string(getuid());
    // Asked before the move, which may create the folder; the cleanup at the end depends on the
    // answer.
    const bool trashExisted = Exists(trash);
    const std::string file = other.Path() + "/on other disk.txt";
    sltest::WriteFile(file, "elsewhere");
    // The final path is asked for because the trash may already hold that name and number the new
    // entry.
    std::string trashedAs;
    ASSERT_EQ(MoveToTrash(file, &trashedAs), 0);
    // 7 is the length of "/files/"; what follows it is the entry's name, which the info file
    // shares.
    EXPECT_EQ(trashedAs.substr(0, trash.size() + 7), trash + "/files/");
    EXPECT_EQ(sltest::ReadFile(trashedAs), "elsewhere");
    const std::string entry = trashedAs.substr(trash.size() + 7);
    const std::string info = sltest::ReadFile(trash + "/info/" + entry + ".trashinfo");
    // Relative to the disk's mount point.
    EXPECT_NE(
        info.find("\nPath=" + other.Path().substr(top.size() + 1) + "/on%20other%20disk.txt\n"),
        std::string::npos)
        << info;
    // Our entry goes; the trash folders only when nothing else is in them (rmdir).
    std::error_code ec;
    fs::remove(trashedAs, ec);
    fs::remove(trash + "/info/" + entry + ".trashinfo", ec);
    if (!trashExisted) {
        // The inner folders go first, since rmdir removes only empty ones.
        rmdir((trash + "/files").c_str());
        rmdir((trash + "/info").c_str());
        rmdir(trash.c_str());
    }
}
