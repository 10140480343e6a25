// The xfer driver's folder copy and compression level, checked with the standard tools.
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using sltest::ReadFile;
using sltest::TempDir;
using sltest::WriteFile;

namespace {

// Builds the text from whole numbered lines, so a given size and seed give the same bytes on every
// run. The seed steps by one per line: seed 1 writes 7919, seed 2 writes 15838, and from seed 13
// the remainder wraps, 102947 becoming 2944.
std::string Text(size_t size, unsigned seed) {
    std::string data;
    while (data.size() < size)
        data += "record " + std::to_string(seed++ * 7919 % 100003) + " of the backup\n";
    // The loop stops at or past the size, so the last line is cut: Text(10, 3) gives "record 237",
    // without the rest of 23757.
    data.resize(size);
    return data;
}

} // namespace

TEST(XferDriver, CopiesAFolderTreeWithEveryFile) {
    TempDir dir;
    const std::string src = dir / "src";
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((src + "/a").c_str(), 0755), 0);
    // Unlike its parent's 0755, so the mode check further down can tell a copied mode from a
    // common default. The umask applies here: it must leave 0750 whole.
    ASSERT_EQ(mkdir((src + "/a/b").c_str(), 0750), 0);
    ASSERT_EQ(mkdir((src + "/empty").c_str(), 0700), 0);
    WriteFile(src + "/top.txt", Text(3000, 1));
    WriteFile(src + "/zero", "");
    WriteFile(src + "/a/mid.bin", Text(700000, 2)); // more than one buffer
    WriteFile(src + "/a/b/deep.txt", Text(10, 3));
    // chmod ignores the umask, so the source file has exactly this mode before the copy.
    ASSERT_EQ(chmod((src + "/a/b/deep.txt").c_str(), 0640), 0);

    auto run = sltest::Run({XFER_PATH, "copy", src, dir / "dst"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    // diff -r compares names and contents but not modes, which is why stat follows.
    EXPECT_EQ(sltest::Run({"diff", "-r", src, dir / "dst"}).ExitCode, 0);
    struct stat st {};
    ASSERT_EQ(stat((dir / "dst/a/b").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_EQ(stat((dir / "dst/empty").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(stat((dir / "dst/a/b/deep.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Again without -o: every existing file is an error and stays as it was.
    WriteFile(dir / "dst/top.txt", "changed");
    run = sltest::Run({XFER_PATH, "copy", src, dir / "dst"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Output.find("Could not create file"), std::string::npos) << run.Output;
    EXPECT_EQ(ReadFile(dir / "dst/top.txt"), "changed");
    run = sltest::Run({XFER_PATH, "copy", "-o", src, dir / "dst"});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    // Passes only if -o replaced "changed" with the source text again.
    EXPECT_EQ(sltest::Run({"diff", "-r", src, dir / "dst"}).ExitCode, 0);
}

TEST(XferDriver, TreeCopyReportsWhatItLeavesOut) {
    TempDir dir;
    const std::string src = dir / "src";
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    WriteFile(src + "/file", "data");
    // A pipe is neither file nor folder, and a plain open for reading would block, as nothing
    // writes to it.
    ASSERT_EQ(mkfifo((src + "/pipe").c_str(), 0600), 0);
    auto run = sltest::Run({XFER_PATH, "copy", src, dir / "dst"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Output.find("pipe: not copied"), std::string::npos) << run.Output;
    // The skipped pipe makes the exit code 1, yet the regular file beside it must still arrive.
    EXPECT_EQ(ReadFile(dir / "dst/file"), "data");

    // Into itself: refused before anything is made.
    run = sltest::Run({XFER_PATH, "copy", src, src + "/inner"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Output.find("cannot be copied into itself"), std::string::npos) << run.Output;
    struct stat st {};
    EXPECT_NE(stat((src + "/inner").c_str(), &st), 0);
}

// Below the folder named on the command line no folder is reached through a link: one
// planted in a subfolder's place is refused and the folder it leads to stays empty.
TEST(XferDriver, TreeCopyNeverEntersALinkInAFoldersPlace) {
    TempDir dir;
    const std::string src = dir / "src";
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((src + "/sub").c_str(), 0755), 0);
    WriteFile(src + "/top.txt", "top");
    WriteFile(src + "/sub/inner.txt", "inner");
    ASSERT_EQ(mkdir((dir / "dst").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "dst/sub").c_str()), 0);
    // With -o, so that permission to overwrite is shown not to extend to following the link.
    const auto run = sltest::Run({XFER_PATH, "copy", "-o", src, dir / "dst"});
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_NE(run.Output.find("dst/sub"), std::string::npos) << run.Output;
    // Refusing one subfolder must not stop the copying of its siblings.
    EXPECT_EQ(ReadFile(dir / "dst/top.txt"), "top");
    struct stat st {};
    EXPECT_NE(stat((dir / "elsewhere/inner.txt").c_str(), &st), 0);

    // The folder named on the command line may itself be a link: it is the user's word.
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "named").c_str()), 0);
    const auto named = sltest::Run({XFER_PATH, "copy", "-o", src, dir / "named"});
    EXPECT_EQ(named.ExitCode, 0) << named.Output;
    // Here sub is a folder the copy makes itself inside the link's target, so it is entered
    // normally.
    EXPECT_EQ(ReadFile(dir / "elsewhere/sub/inner.txt"), "inner");
}

TEST(XferDriver, PackingLevelReachesTheDeflateLayer) {
    TempDir dir;
    WriteFile(dir / "data", Text(400000, 4));
    // Both levels produce the same file name, so each needs its own folder or the second run would
    // meet the first one's output.
    ASSERT_EQ(mkdir((dir / "l1").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "l9").c_str(), 0755), 0);
    for (const char* command : {"gzip", "zip"}) {
        SCOPED_TRACE(command);
        const std::string ext = std::string(".") + (command[0] == 'g' ? "gz" : "zip");
        for (const char* level : {"1", "9"}) {
            auto run = sltest::Run(
                {XFER_PATH, command, dir / "data", dir / ("l" + std::string(level)), "-l", level});
            ASSERT_EQ(run.ExitCode, 0) << run.Output;
        }
        const std::string fast = dir / ("l1/data" + ext);
        const std::string best = dir / ("l9/data" + ext);
        // Strictly smaller: if the level were dropped on the way, both files would have the same
        // size and this would fail.
        EXPECT_LT(ReadFile(best).size(), ReadFile(fast).size());
        // Both levels read back with the standard tools.
        if (ext == ".gz") {
            // The shell returns the status of cmp, the last command in the pipe, so the byte
            // comparison decides.
            EXPECT_EQ(
                sltest::Run({"sh", "-c", "gzip -dc '" + best + "' | cmp - '" + dir / "data" + "'"})
                    .ExitCode,
                0);
        } else {
            // unzip -t unpacks in memory and checks the CRC without writing files.
            EXPECT_EQ(sltest::Run({"unzip", "-tq", fast}).ExitCode, 0);
        }
        // A level out of range gives 64, distinct from the 1 of a copy that failed while running.
        EXPECT_EQ(sltest::Run({XFER_PATH, command, dir / "data", dir / "l1", "-l", "12"}).ExitCode,
                  64);
    }
    // The password is supplied, so the refusal comes from -l, which encrypt does not accept.
    EXPECT_EQ(sltest::Run({XFER_PATH, "encrypt", dir / "data", dir / "l1", "-p", "pw", "-l", "1"})
                  .ExitCode,
              64);
}
