// The zip page's model: the list a load makes, the folder tree with its counts and
// states, selection, sorting, the row texts, the password questions and the run.
#include "ScriptedHost.h"
#include "ZipPageSupport.h"
#include "foundation/DateTimeUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/NumberUtils.h"
#include "foundation/PathUtils.h"
#include "support/TestSupport.h"
#include "transfer/ExtFileUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

namespace fetchback {
namespace {

namespace fs = std::filesystem;

const std::string kEncNameScript = std::string(FIXTURES_DIR) + "/zip/make_encname_zip.py";

class ZipPageTest : public ::testing::Test {
protected:
    sltest::TempDir Dir;
    TScriptedHost Host;
    TZipPage Page{Host};

    // d1's files are scattered over the archive; d2 holds only a subfolder; d3 is a
    // folder entry with nested empty folders.
    void MakeTreeArchive(const std::string& path) {
        MakeZip(path, {{"top.txt", "top"},
                       {"d1/a.txt", "alpha", "2024,5,10,12,0,0"},
                       {"d1/B.txt", "bravo bravo", "2024,5,12,12,0,0", true},
                       {"d1/sub/x.txt", "x"},
                       {"d2/sub/y.txt", "y"},
                       {"d3/", ""},
                       {"d3/e1/e2/", ""},
                       {"d1/zero.txt", "", "2024,5,11,12,0,0"},
                       {"d1/c.txt", "charlie charlie charlie", "2024,5,9,12,0,0"}});
    }

    // Restores with the page into target; the summary.
    TRunSummary Restore(const std::string& target) {
        TRestoreRun run(Host, "");
        TRestoreOptions options;
        options.Target = target;
        options.Overwrite = TOverwriteMode::omAlways;
        return Page.RunZipFiles(run, options);
    }

    // Files and folders below dir, relative, sorted.
    static std::string Listing(const std::string& dir) {
        return sltest::Run({"sh", "-c", "find . | LC_ALL=C sort"}, {}, dir).Output;
    }
};

TEST_F(ZipPageTest, OneArchiveShowsItsFoldersWithCountsAndAllSelected) {
    MakeTreeArchive(Dir / "t.zip");
    ASSERT_TRUE(Page.LoadZipArchive(Dir / "t.zip", false));
    EXPECT_EQ(Page.LoadResult(), TZipLoadResult::lrLoaded);
    EXPECT_TRUE(Host.Errors.empty());
    EXPECT_TRUE(Page.ShowCounts());
    EXPECT_TRUE(Page.EmptyDirs());
    // A folder's files stay together however the archive scatters them; a folder without
    // files of its own counts 0; empty folders are folders of their own.
    EXPECT_EQ(TreeText(Page), "1 t.zip (1+6)\n"
                              "1   d1 (4+1)\n"
                              "1     sub (1)\n"
                              "1   d2 (0+1)\n"
                              "1     sub (1)\n"
                              "1   d3 (0+0)\n"
                              "1     e1 (0+0)\n"
                              "1       e2 (0)\n");
    ASSERT_EQ(Page.SelectedNode(), Page.RootNode());
    EXPECT_TRUE(Page.RootNode()->Expanded);
    EXPECT_EQ(Rows(Page), "top.txt");
    EXPECT_EQ(Page.SelectCountText(),
              "7 files selected (" + sl::FileSizeStr(3 + 5 + 11 + 1 + 1 + 23) + ")");

    Page.ShowFolderFiles(NodeOf(Page, "d1"));
    // By name ignoring case; the empty file is a file.
    EXPECT_EQ(Rows(Page), "a.txt B.txt c.txt zero.txt");
    EXPECT_EQ(Page.RestoreHint(1, "/restore/here"), "Restore to: /restore/here/d1/B.txt");
    EXPECT_EQ(Page.FileStateText(0), "File: a.txt - Selected!");
    EXPECT_EQ(Page.FolderStateText(NodeOf(Page, "d2")),
              "Subdirectory: d2 (0+1) - All files selected!");
    const TZipFileRow row = Page.FileRow(1);
    EXPECT_EQ(row.SizeText, sl::FileSizeStr(11));
    sl::TDateTime day = 0;
    ASSERT_TRUE(sl::TryEncodeDate(2024, 5, 12, day));
    EXPECT_EQ(row.DateText, DateTimeText(day + 0.5));
    EXPECT_EQ(row.Image, riCompressed + 1);
    EXPECT_EQ(Page.FileRow(0).Image, riPlain + 1);
}

TEST_F(ZipPageTest, SelectionStatesFollowTheRules) {
    MakeTreeArchive(Dir / "t.zip");
    ASSERT_TRUE(Page.LoadZipArchive(Dir / "t.zip", false));
    TFolderNode* d1 = NodeOf(Page, "d1");
    TFolderNode* d3 = NodeOf(Page, "d3");
    ASSERT_TRUE(d1 && d3);
    const auto row = [&](const std::string& caption) {
        for (int r = 0; r < Page.RowCount(); ++r)
            if (Page.FileRow(r).Caption == caption)
                return r;
        ADD_FAILURE() << caption;
        return -1;
    };
    const auto toggleFile = [&](TFolderNode* node, const std::string& caption) {
        Page.ShowFolderFiles(node);
        Page.ToggleFileSelection(row(caption));
    };
    struct TStep {
        std::function<void()> Action;
        std::string Tree; // states of root, d1, d1/sub, d2, d2/sub, d3, e1, e2
        std::string Count;
    };
    const std::vector<TStep> steps = {
        // One file of a folder deselected: the folder and every folder above it partly.
        {[&] { toggleFile(d1, "c.txt"); }, "2 2 1 1 1 1 1 1", "6 files selected"},
        {[&] { toggleFile(d1, "c.txt"); }, "1 1 1 1 1 1 1 1", "7 files selected"},
        // A folder toggled: itself and everything below; the root is partly selected
        // (it is still restored itself).
        {[&] { Page.ToggleFolderSelection(d1); }, "2 0 0 1 1 1 1 1", "2 files selected"},
        {[&] { Page.ToggleFolderSelection(d1); }, "1 1 1 1 1 1 1 1", "7 files selected"},
        // Every file of a folder deselected one by one: the folder is still restored
        // (empty folders take part), so partly, not nothing.
        {[&] {
             for (const char* name : {"a.txt", "B.txt", "c.txt", "zero.txt"})
                 toggleFile(d1, name);
         },
         "2 2 1 1 1 1 1 1", "3 files selected"},
        {[&] { Page.ToggleFolderSelection(d3); }, "2 2 1 1 1 0 0 0", "3 files selected"},
        {[&] { Page.SelectAllZipFiles(false); }, "0 0 0 0 0 0 0 0", "No files selected!"},
        // The only file of a leaf selected: the leaf is complete, its ancestors partly.
        {[&] { toggleFile(NodeOf(Page, "d2/sub"), "y.txt"); }, "2 0 0 1 1 0 0 0",
         "1 file selected"},
        {[&] { Page.SelectAllZipFiles(true); }, "1 1 1 1 1 1 1 1", "7 files selected"},
        // A folder whose own files are all selected is complete only when its subfolders
        // are: ticking its last file does not claim the unselected subfolder.
        {[&] { Page.ToggleFolderSelection(NodeOf(Page, "d1/sub")); }, "2 2 0 1 1 1 1 1",
         "6 files selected"},
        {[&] { toggleFile(d1, "a.txt"); }, "2 2 0 1 1 1 1 1", "5 files selected"},
        {[&] { toggleFile(d1, "a.txt"); }, "2 2 0 1 1 1 1 1", "6 files selected"},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i].Action();
        std::string states;
        for (const TFolderNode* node : Page.AllNodes())
            states += (states.empty() ? "" : " ") + std::to_string(node->State);
        EXPECT_EQ(states, steps[i].Tree) << "step " << i;
        EXPECT_TRUE(Page.ShowSelectCount().starts_with(steps[i].Count))
            << "step " << i << ": " << Page.SelectCountText();
        // A folder's item is restored exactly when its node is not in state 0.
        for (const TFolderNode* node : Page.AllNodes()) {
            if (node->Data > 0) {
                EXPECT_EQ(Page.ZipFileList().Selected(node->FolderItem()), node->State != fsNone)
                    << "step " << i << " " << node->Text;
            }
        }
    }
    EXPECT_EQ(Page.FolderStateText(d3), "Subdirectory: d3 (0+0) - All files selected!");
    Page.ToggleFolderSelection(d3);
    EXPECT_EQ(Page.FolderStateText(d3), "Subdirectory: d3 (0+0) - No files selected!");
    Page.ShowFolderFiles(d1);
    Page.ToggleFileSelection(0);
    EXPECT_EQ(Page.FileStateText(0), "File: a.txt - Not selected!");
    EXPECT_EQ(Page.FileRow(0).Image, riPlain);
}

TEST_F(ZipPageTest, ColumnClicksSortAndReverse) {
    MakeZip(Dir / "s.zip", {{"b.txt", "12345", "2024,1,2,0,0,0"},
                            {"A.txt", "1", "2024,1,3,0,0,0"},
                            {"c.txt", "123", "2024,1,1,0,0,0"},
                            {"D.txt", "1234567", "2024,1,4,0,0,0"}});
    ASSERT_TRUE(Page.LoadZipArchive(Dir / "s.zip", false));
    struct TClick {
        int Column;
        std::string Rows;
        bool Reversed;
    };
    const std::vector<TClick> clicks = {
        {zcName, "D.txt c.txt b.txt A.txt", true},  // the shown column again: reversed
        {zcDate, "D.txt A.txt b.txt c.txt", false}, // another column: newest first
        {zcDate, "c.txt b.txt A.txt D.txt", true},  // twice: oldest first
        {zcSize, "D.txt b.txt c.txt A.txt", false}, // largest first
        {zcSize, "A.txt c.txt b.txt D.txt", true},  {zcName, "A.txt b.txt c.txt D.txt", false},
    };
    EXPECT_EQ(Rows(Page), "A.txt b.txt c.txt D.txt");
    for (const TClick& click : clicks) {
        Page.ColumnClick(click.Column);
        EXPECT_EQ(Rows(Page), click.Rows) << click.Column;
        EXPECT_EQ(Page.SortColumn(), click.Column);
        EXPECT_EQ(Page.SortReversed(), click.Reversed);
    }
    // Another folder starts by name again.
    Page.ColumnClick(zcDate);
    Page.ShowFolderFiles(Page.RootNode());
    EXPECT_EQ(Rows(Page), "A.txt b.txt c.txt D.txt");
    EXPECT_EQ(Page.SortColumn(), zcName);
    EXPECT_FALSE(Page.SortReversed());
    // The row under the mouse: the hint comes on the second move over the same row.
    EXPECT_FALSE(Page.HoverRow(1));
    EXPECT_TRUE(Page.HoverRow(1));
    EXPECT_FALSE(Page.HoverRow(2));
    Page.LeaveRows();
    EXPECT_FALSE(Page.HoverRow(2));
}

TEST_F(ZipPageTest, RowImagesTellCompressionAndEncryption) {
    MakeZip(Dir / "m.zip", {{"plain.txt", "plain"},
                            {"packed.txt", "packed packed packed", "2024,1,1,0,0,0", true}});
    sltest::WriteFile(Dir / "aes.txt", std::string(200, 'a'));
    sltest::WriteFile(Dir / "aes0.txt", "stored under AES");
    Shell("cd '" + Dir.Path() +
          "' && 7zz a -tzip -mem=AES256 -psecret m.zip aes.txt >/dev/null && "
          "7zz a -tzip -mem=AES256 -mx0 -psecret m.zip aes0.txt >/dev/null");
    // 7-Zip sorts the entries: the first is encrypted, so the load asks.
    Host.AnswerPasswords({"secret"});
    ASSERT_TRUE(Page.LoadZipArchive(Dir / "m.zip", false));
    EXPECT_EQ(Host.Prompts.size(), 1u);
    std::map<std::string, int> images;
    for (int r = 0; r < Page.RowCount(); ++r)
        images[Page.FileRow(r).Caption] = Page.FileRow(r).Image;
    EXPECT_EQ(images, (std::map<std::string, int>{{"aes.txt", riCompressedEncrypted + 1},
                                                  {"aes0.txt", riEncrypted + 1},
                                                  {"packed.txt", riCompressed + 1},
                                                  {"plain.txt", riPlain + 1}}));
}

TEST_F(ZipPageTest, PerFolderTakesTheNewestCopyAndListsPastUnreadableArchives) {
    const std::string root = Dir / "backup";
    fs::create_directories(root + "/sub/deeper");
    fs::create_directories(root + "/nothing");
    MakeZip(root + "/1.zip", {{"a.txt", "old a", "2024,5,1,0,0,0"},
                              {"b.txt", "b", "2024,5,1,0,0,0"},
                              {"inner/skipped.txt", "not a top-level file"}});
    MakeZip(root + "/2.zip", {{"a.txt", "new a", "2024,5,2,0,0,0"}, {"A.txt", "other case"}});
    sltest::WriteFile(root + "/3.zip", "this is no zip archive");
    MakeZip(root + "/4.zip", {{"z.txt", "", "2024,5,1,0,0,0"}}); // an empty file is a file
    MakeZip(root + "/sub/s.zip", {{"a.txt", "sub a"}});
    MakeZip(root + "/sub/deeper/d.zip", {{"folder/", ""}});

    ASSERT_TRUE(Page.LoadZipArchive(root + "/*.zip", true));
    EXPECT_EQ(Page.UnreadableArchives(), 1);
    ASSERT_EQ(Host.Details.size(), 2u);
    EXPECT_EQ(Host.Details[0], "1 zip archive could not be read");
    EXPECT_NE(Host.Details[1].find("3.zip"), std::string::npos) << Host.Details[1];
    EXPECT_EQ(TreeText(Page), "2 " + sl::ShortenPath(root, 50) +
                                  " (5+1)\n"
                                  "1   nothing (0)\n"
                                  "1   sub (1+0)\n"
                                  "1     deeper (0)\n");
    Page.ShowFolderFiles(Page.RootNode());
    std::string selected;
    for (int r = 0; r < Page.RowCount(); ++r) {
        const TZipFileRow row = Page.FileRow(r);
        selected += row.Caption + (row.Selected ? "+ " : "- ") +
                    Page.ZipFileList().FileTransferInfo(row.Index).FSource + "|";
    }
    // Of the two a.txt only the newer; names differing in case are different files.
    EXPECT_EQ(selected, "a.txt- a.txt|a.txt+ a.txt|A.txt+ A.txt|b.txt+ b.txt|z.txt+ z.txt|");
    EXPECT_EQ(Page.RestoreHint(0, "/r"), "Restore to: /r/a.txt");
    Page.ShowFolderFiles(NodeOf(Page, "sub"));
    EXPECT_EQ(Page.RestoreHint(0, "/r"), "Restore to: /r/sub/a.txt");

    const std::string target = Dir / "out";
    const TRunSummary summary = Restore(target);
    // The archive that could not be read is the run's one error; the others restore.
    EXPECT_EQ(summary.Errors, 1) << ::testing::PrintToString(Host.Lines);
    EXPECT_EQ(summary.Restored, 5);
    EXPECT_EQ(sltest::ReadFile(target + "/a.txt"), "new a");
    EXPECT_EQ(sltest::ReadFile(target + "/A.txt"), "other case");
    EXPECT_EQ(sltest::ReadFile(target + "/sub/a.txt"), "sub a");
    EXPECT_EQ(Listing(target), ".\n./A.txt\n./a.txt\n./b.txt\n./nothing\n./sub\n./sub/a.txt\n"
                               "./sub/deeper\n./z.txt\n");
}

// A status window that records what it shows and answers Cancel when told.
struct TRecordingStatus : IScanStatus {
    std::vector<std::string> Shown;
    bool CancelNow = false;
    void Open(const std::string& title) override { Shown.push_back("open " + title); }
    void SetText(const std::string& text) override { Shown.push_back(text); }
    void SetInfo(const std::string& text) override {
        if (text.starts_with("Found: "))
            Shown.push_back(text);
    }
    bool Cancelled() override { return CancelNow; }
    void Close() override { Shown.push_back("close"); }
};

TEST_F(ZipPageTest, TheStatusWindowShowsTheScanAndCancelsIt) {
    const std::string root = Dir / "backup";
    fs::create_directories(root + "/sub");
    MakeZip(root + "/a.zip", {{"a.txt", "a"}, {"b.txt", "b"}});
    MakeZip(root + "/sub/s.zip", {{"s.txt", "s"}});
    TRecordingStatus status;
    ASSERT_TRUE(Page.LoadZipArchive(root + "/*.zip", true, &status));
    EXPECT_EQ(status.Shown, (std::vector<std::string>{
                                "open Scanning zip archive", "Directory: " + root, "Found: 2 files",
                                "Directory: " + root + "/sub", "Found: 3 files", "close"}));

    status.Shown.clear();
    status.CancelNow = true;
    EXPECT_FALSE(Page.LoadZipArchive(root + "/*.zip", true, &status));
    EXPECT_EQ(Page.LoadResult(), TZipLoadResult::lrCancelled);
    EXPECT_EQ(Host.Errors, (std::vector<std::string>{"Canceled by user"}));
    EXPECT_EQ(status.Shown.back(), "close");
    EXPECT_EQ(Page.ZipFileList().Count(), 0);
    EXPECT_EQ(Page.RootNode(), nullptr);
    EXPECT_EQ(Page.RowCount(), 0);
}

TEST_F(ZipPageTest, EncryptedNamesAskBeforeTheListing) {
    const auto made = sltest::Run({Python(), kEncNameScript, Dir / "e.zip", "pass word", "3",
                                   "docs/report.txt=the report", "Übersicht.txt=overview"});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;

    // Cancel: no load, no message, no exception.
    EXPECT_FALSE(Page.LoadZipArchive(Dir / "e.zip", false));
    EXPECT_EQ(Page.LoadResult(), TZipLoadResult::lrCancelled);
    ASSERT_EQ(Host.Prompts.size(), 1u);
    EXPECT_EQ(Host.Prompts[0], "The zip archive \"e.zip\" \nhas encrypted filenames and\n"
                               "requires a password to read the directory!");
    EXPECT_TRUE(Host.Errors.empty());
    EXPECT_EQ(Page.RootNode(), nullptr);
    EXPECT_EQ(Page.ZipFileList().Count(), 0);

    // A wrong password, then Cancel of the question that follows.
    Host.Prompts.clear();
    Host.AnswerPasswords({"wrong"});
    EXPECT_FALSE(Page.LoadZipArchive(Dir / "e.zip", false));
    EXPECT_EQ(Page.LoadResult(), TZipLoadResult::lrCancelled);
    ASSERT_EQ(Host.Prompts.size(), 2u);
    EXPECT_EQ(Host.Prompts[1], "The password entered for\ne.zip\nis invalid! Please try again!");
    EXPECT_TRUE(Host.Errors.empty());

    // A wrong password, then the right one: the real names.
    Host.Prompts.clear();
    Host.AnswerPasswords({"wrong", "pass word"});
    ASSERT_TRUE(Page.LoadZipArchive(Dir / "e.zip", false));
    EXPECT_EQ(Host.Prompts.size(), 2u);
    EXPECT_EQ(Page.KeyMode(), 3);
    EXPECT_EQ(TreeText(Page), "1 e.zip (1+1)\n1   docs (1)\n");
    EXPECT_EQ(Rows(Page), "Übersicht.txt");
    EXPECT_EQ(Page.FileRow(0).Image, riEncrypted + 1);
    // The password stays known: the run asks nothing.
    const TRunSummary summary = Restore(Dir / "out");
    EXPECT_EQ(summary.Restored, 2);
    EXPECT_EQ(Host.Prompts.size(), 2u);
    EXPECT_EQ(sltest::ReadFile(Dir / "out/docs/report.txt"), "the report");
    EXPECT_EQ(sltest::ReadFile(Dir / "out/Übersicht.txt"), "overview");
}

TEST_F(ZipPageTest, NoMatchingArchiveIsAnError) {
    EXPECT_FALSE(Page.LoadZipArchive(Dir / "*.zip", false));
    EXPECT_EQ(Page.LoadResult(), TZipLoadResult::lrNotFound);
    ASSERT_EQ(Host.Errors.size(), 1u);
    EXPECT_EQ(Host.Errors[0], "No matching zip archive found in\n" + Dir.Path());
    // A single archive that cannot be read: the error, and a tree without folders.
    Host.Errors.clear();
    sltest::WriteFile(Dir / "bad.zip", "no archive at all");
    EXPECT_TRUE(Page.LoadZipArchive(Dir / "bad.zip", false));
    ASSERT_EQ(Host.Errors.size(), 1u);
    EXPECT_NE(Host.Errors[0].find(":\n" + Dir / "bad.zip"), std::string::npos) << Host.Errors[0];
    EXPECT_EQ(TreeText(Page), "1 bad.zip (0)\n");
    EXPECT_EQ(Page.SelectCountText(), "No files selected!");
}

TEST_F(ZipPageTest, TooManyFoldersLeaveOutCountsAndBranchSelection) {
    std::vector<TZipSpec> entries;
    for (int i = 0; i < kMaxCountedFolders; ++i)
        entries.push_back({"f" + std::to_string(i) + "/", ""});
    entries.push_back({"f0/inner/", ""});
    entries.push_back({"f0/inner/x.txt", "x"});
    MakeZip(Dir / "many.zip", entries);
    ASSERT_TRUE(Page.LoadZipArchive(Dir / "many.zip", false));
    EXPECT_FALSE(Page.ShowCounts());
    TFolderNode* f0 = NodeOf(Page, "f0");
    ASSERT_TRUE(f0);
    EXPECT_EQ(f0->Text, "f0");
    EXPECT_FALSE(Page.ToggleFolderSelection(f0));
    ASSERT_EQ(Host.Infos.size(), 1u);
    EXPECT_EQ(Host.Infos[0],
              "Since there are too many subdirectories\nonly selection of the lowest branch is "
              "possible!");
    EXPECT_EQ(f0->State, fsAll);
    // The lowest branch can still be chosen.
    EXPECT_TRUE(Page.ToggleFolderSelection(NodeOf(Page, "f0/inner")));
    EXPECT_EQ(NodeOf(Page, "f0/inner")->State, fsNone);
    EXPECT_EQ(f0->State, fsPart);
    EXPECT_EQ(Page.ShowSelectCount(), "No files selected!");
}

TEST_F(ZipPageTest, AStoppedRunSaysSoAndHowFarItGot) {
    std::vector<TZipSpec> files;
    for (int i = 0; i < 10; ++i)
        files.push_back({"f" + std::to_string(i) + ".txt", std::string(1000, 'a' + char(i))});
    MakeZip(Dir / "m.zip", files);
    ASSERT_TRUE(Page.LoadZipArchive(Dir / "m.zip", false));
    Host.OnPump = [](TScriptedHost& host, int pumps) {
        if (pumps == 3)
            host.StopFlag = true;
    };
    const TRunSummary summary = Restore(Dir / "out");
    EXPECT_TRUE(summary.Stopped);
    EXPECT_LT(summary.Restored, 10);
    const std::string stopped = "Restore stopped by user: " + std::to_string(summary.Restored) +
                                " of 10 files restored (No errors)";
    EXPECT_EQ(Host.Warnings, std::vector<std::string>{stopped});
    EXPECT_TRUE(Host.Infos.empty()) << Host.Infos.front();
    ASSERT_FALSE(Host.Lines.empty());
    EXPECT_EQ(Host.Lines.back(), stopped);
}

TEST_F(ZipPageTest, RunAsksWithSkipAndCancel) {
    sltest::WriteFile(Dir / "a.txt", "plain a");
    sltest::WriteFile(Dir / "b.txt", "secret b");
    sltest::WriteFile(Dir / "c.txt", "secret c");
    Shell("cd '" + Dir.Path() +
          "' && zip -q m.zip a.txt && 7zz a -tzip -mem=AES256 -psecret "
          "m.zip b.txt c.txt >/dev/null");
    ASSERT_TRUE(Page.LoadZipArchive(Dir / "m.zip", false));
    EXPECT_TRUE(Host.Prompts.empty());

    // Skip leaves b.txt out; a wrong password asks again; then c.txt.
    Host.Passwords.push_back({TPasswordResult::prSkip, {}});
    Host.AnswerPasswords({"wrong", "secret"});
    TRunSummary summary = Restore(Dir / "out1");
    EXPECT_EQ(summary.Restored, 2);
    EXPECT_EQ(summary.Errors, 0);
    EXPECT_FALSE(summary.Cancelled);
    EXPECT_EQ(Host.Prompts, (std::vector<std::string>{
                                "To restore encrypted file:\nb.txt\nrequires a password!",
                                "To restore encrypted file:\nc.txt\nrequires a password!",
                                "The password entered for\nc.txt\nis invalid! Please try again!"}));
    EXPECT_EQ(Listing(Dir / "out1"), ".\n./a.txt\n./c.txt\n");
    EXPECT_EQ(sltest::ReadFile(Dir / "out1/c.txt"), "secret c");
    EXPECT_EQ(Host.Infos, (std::vector<std::string>{"2 files copied"}));

    // The password stays known until the next load.
    Host.Prompts.clear();
    summary = Restore(Dir / "out2");
    EXPECT_EQ(summary.Restored, 3);
    EXPECT_TRUE(Host.Prompts.empty());

    // After a load: Cancel ends the run, with its summary.
    ASSERT_TRUE(Page.LoadZipArchive(Dir / "m.zip", false));
    Host.Infos.clear();
    summary = Restore(Dir / "out3");
    EXPECT_TRUE(summary.Cancelled);
    EXPECT_EQ(summary.Restored, 1);
    EXPECT_EQ(Host.Prompts.size(), 1u);
    EXPECT_EQ(Listing(Dir / "out3"), ".\n./a.txt\n");
    EXPECT_EQ(Host.Infos, (std::vector<std::string>{"1 file copied"}));
}

TEST_F(ZipPageTest, EntriesThatWouldLeaveTheTargetAreRefused) {
    fs::create_directories(Dir / "work/target");
    const std::string outside = Dir / "work/outside.txt";
    MakeZip(Dir / "evil.zip",
            {{"../evil.txt", "evil"}, {outside, "evil"}, {"fine/ok.txt", "fine"}});
    ASSERT_TRUE(Page.LoadZipArchive(Dir / "evil.zip", false));
    const TRunSummary summary = Restore(Dir / "work/target");
    EXPECT_EQ(summary.Errors, 2);
    EXPECT_EQ(summary.Restored, 1);
    EXPECT_EQ(Page.ErrorList().size(), 2u);
    int errorLines = 0;
    for (const std::string& line : Host.Lines)
        errorLines += line.starts_with("  *** ");
    EXPECT_EQ(errorLines, 2);
    EXPECT_EQ(Listing(Dir / "work"), ".\n./target\n./target/fine\n./target/fine/ok.txt\n");
    ASSERT_EQ(Host.Details.size(), 3u);
    EXPECT_EQ(Host.Details[0], "1 files copied - 2 errors");
}

TEST_F(ZipPageTest, AnArchiveThatCannotBeReadEndsTheRunInOrder) {
    MakeZip(Dir / "t.zip", {{"a.txt", "a"}});
    ASSERT_TRUE(Page.LoadZipArchive(Dir / "t.zip", false));
    sltest::WriteFile(Dir / "t.zip", "gone bad");
    TRunSummary summary;
    EXPECT_NO_THROW(summary = Restore(Dir / "out"));
    EXPECT_EQ(summary.Errors, 1);
    EXPECT_EQ(summary.Restored, 0);
    ASSERT_FALSE(Host.Details.empty());
    EXPECT_EQ(Host.Details[0], "0 files copied - 1 errors");

    // An archive replaced by another one: its entry is not restored from the wrong place.
    MakeZip(Dir / "t.zip", {{"a.txt", "a"}});
    ASSERT_TRUE(Page.LoadZipArchive(Dir / "t.zip", false));
    MakeZip(Dir / "t.zip", {{"other.txt", "other"}, {"a.txt", "a"}});
    summary = Restore(Dir / "out2");
    EXPECT_EQ(summary.Errors, 1);
    EXPECT_FALSE(fs::exists(Dir / "out2/other.txt"));

    // The run takes the directory the load read only from the very file it was read from:
    // one rewritten in place to the same size, its time set back, is read again.
    MakeZip(Dir / "t.zip", {{"a.txt", "a"}});
    ASSERT_TRUE(Page.LoadZipArchive(Dir / "t.zip", false));
    Shell("cp -p '" + Dir / "t.zip" + "' '" + Dir / "old.zip" + "'");
    MakeZip(Dir / "new.zip", {{"b.txt", "b"}});
    ASSERT_EQ(fs::file_size(Dir / "new.zip"), fs::file_size(Dir / "t.zip"));
    Shell("cat '" + Dir / "new.zip" + "' > '" + Dir / "t.zip" + "' && touch -r '" +
          Dir / "old.zip" + "' '" + Dir / "t.zip" + "'");
    summary = Restore(Dir / "out3");
    EXPECT_EQ(summary.Errors, 1);
    EXPECT_EQ(summary.Restored, 0);
    EXPECT_FALSE(fs::exists(Dir / "out3/a.txt"));
    // Unchanged, the same archive restores twice from one load.
    ASSERT_TRUE(Page.LoadZipArchive(Dir / "t.zip", false));
    EXPECT_EQ(Restore(Dir / "out4").Restored, 1);
    EXPECT_EQ(Restore(Dir / "out5").Restored, 1);
    EXPECT_EQ(sltest::ReadFile(Dir / "out5/b.txt"), "b");
}

} // namespace
} // namespace fetchback
