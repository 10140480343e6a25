// End to end: archives made by zip, python3's zipfile and 7-Zip, loaded and restored by
// fetchback-restore zip, and compared with the tree they were made from.
#include "FetchbackTestSupport.h"
#include "ZipPageSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

namespace fetchback {
namespace {

namespace fs = std::filesystem;

const std::string kEncNameScript = std::string(FIXTURES_DIR) + "/zip/make_encname_zip.py";

// GoogleTest builds a new fixture object for each test, so the tests share no folder, archive or
// settings and can run in any order.
class ZipPageDriver : public ::testing::Test {
protected:
    // Dir must stay declared before Src, because members are initialised in order of declaration
    // and Src is built from it.
    sltest::TempDir Dir;
    const std::string Src = Dir / "src";

    // As the tests below expect it, the exit code is 0 for success, 1 when an archive could not be
    // read, and 2 when the command was refused or the load cancelled.
    sltest::TRunResult Zip(std::vector<std::string> args) { return RunDriver(Dir, "zip", args); }

    // Non-ASCII names, an empty file, nested empty folders, a file of some size.
    void MakeTree() {
        fs::create_directories(Src + "/docs/Übersicht");
        fs::create_directories(Src + "/nest/e1/e2");
        fs::create_directories(Src + "/nest/also empty");
        sltest::WriteFile(Src + "/a.txt", "alpha\n");
        sltest::WriteFile(Src + "/docs/Übersicht/Grüße ñ.txt", "grüße\n");
        sltest::WriteFile(Src + "/docs/empty.txt", "");
        // Random bytes hardly shrink and the run of 'z' shrinks to almost nothing, so one file of
        // 500000 bytes covers both kinds of data.
        sltest::WriteFile(Src + "/docs/big.bin",
                          sltest::RandomBytes(300000, 7) + std::string(200000, 'z'));
    }

    // The restored tree equals the source, byte for byte, empty folders included.
    void ExpectSameTree(const std::string& out) {
        // diff returns 0 when the trees match; a file or folder present on one side alone also
        // counts as a difference. Its output names the culprit in the failure message.
        const auto diff = sltest::Run({"diff", "-r", Src, out});
        EXPECT_EQ(diff.ExitCode, 0) << diff.Output;
    }

    // Collects the lines that carry a prefix, without that prefix. Indentation after it is kept,
    // since it shows the depth in the tree: "1   docs (2+1)" gives "  docs (2+1)". A set makes the
    // order of the lines irrelevant.
    static std::set<std::string> Lines(const std::string& text, const std::string& prefix) {
        std::set<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(prefix))
                lines.insert(line.substr(prefix.size()));
        return lines;
    }
};

TEST_F(ZipPageDriver, ArchivesOfOtherToolsRestoreByteIdentical) {
    MakeTree();
    // Changing into the source first makes the stored names relative to it. The archive goes one
    // level up, so it does not pack itself.
    Shell("cd '" + Src + "' && zip -qr ../zip.zip .");
    Shell("cd '" + Src + "' && 7zz a -tzip -mem=AES256 -p'Pass word' ../aes.zip . >/dev/null");
    // With -mx0 the data is stored without compression, so decryption is also checked without a
    // decompressor behind it.
    Shell("cd '" + Src +
          "' && 7zz a -tzip -mem=AES256 -mx0 -p'Pass word' ../aes0.zip . >/dev/null");
    // Folders are written as entries of their own, or the empty ones would be missing from the
    // archive. The [2:] cuts the leading "./" from the names. Paths are passed as arguments, which
    // avoids quoting them inside the script.
    const auto made =
        sltest::Run({Python(), "-c",
                     "import os, sys, zipfile\n"
                     "os.chdir(sys.argv[1])\n"
                     "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                     "    for top, dirs, files in os.walk('.'):\n"
                     "        for d in dirs: z.write(os.path.join(top, d)[2:])\n"
                     "        for f in files: z.write(os.path.join(top, f)[2:])\n",
                     Src, Dir / "py.zip"});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    // The wrong password comes first, so the encrypted archives must ask again and take the second
    // line. The plain ones are given the same file and must restore all the same.
    sltest::WriteFile(Dir / "pw", "wrong\nPass word\n");

    for (const std::string name : {"zip", "py", "aes", "aes0"}) {
        SCOPED_TRACE(name);
        const std::string out = Dir / ("out-" + name);
        const auto run = Zip(
            {"--archive", Dir / (name + ".zip"), "--target", out, "--password-file", Dir / "pw"});
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        ExpectSameTree(out);
    }

    // The listing: the tree with its counts, every file selected.
    const auto list = Zip({"--archive", Dir / "zip.zip", "--target", Dir / "x", "--list"});
    EXPECT_EQ(list.ExitCode, 0) << list.Output;
    // The leading digit is the selection state of a node: 1 for fully selected, 2 for partly, 0
    // for not at all.
    const std::set<std::string> tree = Lines(list.Output, "1 ");
    // The counts are files directly in the folder plus files further down: the root holds a.txt
    // and has three below it, docs holds two and has one in Übersicht. A folder without subfolders
    // shows a single number.
    for (const char* node : {"zip.zip (1+3)", "  docs (2+1)", "    Übersicht (1)", "  nest (0+0)",
                             "    e1 (0+0)", "      e2 (0)", "    also empty (0)"})
        EXPECT_TRUE(tree.count(node)) << node << "\n" << list.Output;
    EXPECT_EQ(Lines(list.Output, "+ "),
              (std::set<std::string>{"a.txt", "docs/big.bin", "docs/empty.txt",
                                     "docs/Übersicht/Grüße ñ.txt"}));
    EXPECT_NE(list.Output.find("4 files selected ("), std::string::npos) << list.Output;
    // Listing must leave the disk alone, so not even the target folder is created.
    EXPECT_FALSE(fs::exists(Dir / "x"));
}

TEST_F(ZipPageDriver, SelectedFilesOnly) {
    MakeTree();
    Shell("cd '" + Src + "' && zip -qr ../zip.zip .");
    const std::string out = Dir / "out";
    // A folder entry with its slash selects the files at any depth below it.
    const auto list =
        Zip({"--archive", Dir / "zip.zip", "--target", out, "--entry", "docs/", "--list"});
    EXPECT_EQ(list.ExitCode, 0) << list.Output;
    EXPECT_EQ(Lines(list.Output, "+ "), (std::set<std::string>{"docs/big.bin", "docs/empty.txt",
                                                               "docs/Übersicht/Grüße ñ.txt"}));
    // Three of the four files are selected, so the root is marked 2, while its counts still cover
    // the whole archive. The nest folder has nothing selected and is marked 0.
    EXPECT_TRUE(Lines(list.Output, "2 ").count("zip.zip (1+3)")) << list.Output;
    EXPECT_TRUE(Lines(list.Output, "0 ").count("  nest (0+0)")) << list.Output;

    const auto run = Zip({"--archive", Dir / "zip.zip", "--target", out, "--entry", "docs/big.bin",
                          "--entry", "docs/Übersicht/Grüße ñ.txt"});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_FALSE(fs::exists(out + "/a.txt"));
    // When entries are named, the empty folders are not restored along with them, unlike in a run
    // over the whole archive.
    EXPECT_FALSE(fs::exists(out + "/nest"));
    EXPECT_EQ(sltest::Run({"cmp", Src + "/docs/big.bin", out + "/docs/big.bin"}).ExitCode, 0);
    EXPECT_EQ(sltest::ReadFile(out + "/docs/Übersicht/Grüße ñ.txt"), "grüße\n");
    EXPECT_FALSE(fs::exists(out + "/docs/empty.txt"));

    // Names compare as file names do here; an entry the archive lacks is refused.
    const auto none =
        Zip({"--archive", Dir / "zip.zip", "--target", out, "--entry", "DOCS/", "--list"});
    // The archive holds "docs/", so "DOCS/" has no match, and the command is refused with 2 before
    // anything is listed.
    EXPECT_EQ(none.ExitCode, 2) << none.Output;
    EXPECT_NE(none.Output.find("no entry DOCS/"), std::string::npos) << none.Output;
    // One source, of one kind.
    EXPECT_EQ(Zip({"--archive", Dir / "zip.zip", "--folder", Dir / "", "--target", out}).ExitCode,
              2);
    // Leaving out the source altogether is refused just like naming two.
    EXPECT_EQ(Zip({"--target", out}).ExitCode, 2);

    // A listing needs no target; a run does, and the message names what is missing.
    const auto listOnly = Zip({"--archive", Dir / "zip.zip", "--list"});
    EXPECT_EQ(listOnly.ExitCode, 0) << listOnly.Output;
    EXPECT_EQ(Lines(listOnly.Output, "+ ").size(), 4u) << listOnly.Output;
    for (const std::string kind : {"--archive", "--folder"}) {
        // The same path is given for both kinds of source, since the check for the target must
        // answer before the source matters.
        const auto noTarget = Zip({kind, Dir / "zip.zip"});
        EXPECT_EQ(noTarget.ExitCode, 2) << noTarget.Output;
        // The message has to be the first line of the output, so the text is cut at the first line
        // break and whatever follows is ignored.
        EXPECT_EQ(noTarget.Output.substr(0, noTarget.Output.find('\n')),
                  "fetchback-restore: --target is needed")
            << noTarget.Output;
    }
}

TEST_F(ZipPageDriver, PerFolderRestoresTheNewestCopy) {
    const std::string root = Dir / "backup";
    fs::create_directories(root + "/sub");
    // Both archives hold a.txt; the stamp of May 2 in second.zip beats May 1 in first.zip. The
    // file b.txt exists once and must survive the choice.
    MakeZip(root + "/first.zip", {{"a.txt", "older a", "2024,5,1,10,0,0"}, {"b.txt", "b"}});
    MakeZip(root + "/second.zip", {{"a.txt", "newer a", "2024,5,2,10,0,0"}});
    // The file starts with the letters of a zip signature, so it fails on its contents and not on
    // its name.
    sltest::WriteFile(root + "/broken.zip", "PK but nothing more");
    MakeZip(root + "/sub/s.zip", {{"a.txt", "sub a"}});

    const auto list = Zip({"--folder", root, "--target", Dir / "out", "--list"});
    // The unreadable archive is reported; the others still load.
    EXPECT_EQ(list.ExitCode, 1) << list.Output;
    EXPECT_NE(list.Output.find("1 zip archive could not be read"), std::string::npos)
        << list.Output;
    EXPECT_NE(list.Output.find("broken.zip"), std::string::npos) << list.Output;
    // The text is cut at the first selected file, because the counts in the tree above, such as
    // "(1+3)", also contain a plus sign. Three remain: a.txt, b.txt and the a.txt of the
    // subfolder.
    const std::string selected = list.Output.substr(list.Output.find("\n+ "));
    EXPECT_EQ(std::count(selected.begin(), selected.end(), '+'), 3) << list.Output;

    const auto run = Zip({"--folder", root, "--target", Dir / "out"});
    // The unreadable archive still decides the exit code, although the files of the others are
    // restored.
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_EQ(sltest::ReadFile(Dir / "out/a.txt"), "newer a");
    EXPECT_EQ(sltest::ReadFile(Dir / "out/b.txt"), "b");
    // The newest copy is chosen per folder: sub/s.zip restores below "sub", so its a.txt does not
    // compete with the one from the root.
    EXPECT_EQ(sltest::ReadFile(Dir / "out/sub/a.txt"), "sub a");
}

// An archive that cannot be read is an error of the run, never "nothing to do": a
// truncated zip, the first volume of 7-Zip's split format, and a file that only carries
// the name.
TEST_F(ZipPageDriver, AnArchiveThatCannotBeLoadedFailsTheRun) {
    MakeTree();
    // A zip keeps its directory at the end. The first 2000 bytes of an archive with 300000 random
    // bytes in it therefore hold no directory.
    Shell("cd '" + Src + "' && zip -qr ../whole.zip . && head -c 2000 ../whole.zip > ../cut.zip");
    // The filler pushes the packed size above the volume size of 1m, so that 7-Zip has to split.
    // It is written after whole.zip was made and does not affect that archive.
    sltest::WriteFile(Src + "/filler.bin", sltest::RandomBytes(1500000, 3));
    Shell("cd '" + Src + "' && 7zz a -tzip -v1m ../split.zip . >/dev/null");
    // Without a first volume the loop below would test a missing file, so the test stops here.
    ASSERT_TRUE(fs::exists(Dir / "split.zip.001"));
    sltest::WriteFile(Dir / "named.zip", "no archive at all");
    for (const std::string name : {"cut.zip", "split.zip.001", "named.zip"}) {
        SCOPED_TRACE(name);
        const std::string out = Dir / ("out-" + name);
        const auto run = Zip({"--archive", Dir / name, "--target", out});
        EXPECT_EQ(run.ExitCode, 1) << run.Output;
        EXPECT_NE(run.Output.find("  *** "), std::string::npos) << run.Output;
        // The failed archive counts as one error even though no file was reached. Checking for the
        // absence of "No files copied" makes sure that the run does not also report itself as
        // idle.
        EXPECT_NE(run.Output.find("0 files copied - 1 errors"), std::string::npos) << run.Output;
        EXPECT_EQ(run.Output.find("No files copied"), std::string::npos) << run.Output;
        const std::string log = sltest::ReadFile(Dir / "cfg/Stowline6/Fetchback.log");
        // The log must name the archive too, so the cause can be found after the output is gone.
        EXPECT_NE(log.find(name), std::string::npos) << log;
        const auto list = Zip({"--archive", Dir / name, "--target", out, "--list"});
        EXPECT_EQ(list.ExitCode, 1) << list.Output;
    }
}

TEST_F(ZipPageDriver, EncryptedNamesNeedThePassword) {
    const auto made = sltest::Run({Python(), kEncNameScript, Dir / "e.zip", "pass word", "2",
                                   "docs/report.txt=the report", "Übersicht.txt=overview"});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    // Without an answer the load is cancelled.
    auto run = Zip({"--archive", Dir / "e.zip", "--target", Dir / "out"});
    // A cancelled load gives 2 and not 1, and it ends before the target folder is created.
    EXPECT_EQ(run.ExitCode, 2) << run.Output;
    EXPECT_FALSE(fs::exists(Dir / "out"));

    // The names themselves are encrypted, so the password is needed to load the archive, before
    // any file can be chosen. The wrong first line checks that the question is repeated at that
    // point.
    sltest::WriteFile(Dir / "pw", "wrong\npass word\n");
    run = Zip({"--archive", Dir / "e.zip", "--target", Dir / "out", "--password-file", Dir / "pw"});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(sltest::ReadFile(Dir / "out/docs/report.txt"), "the report");
    EXPECT_EQ(sltest::ReadFile(Dir / "out/Übersicht.txt"), "overview");
}

} // namespace
} // namespace fetchback
