// The zip page's transfer list: item creation, out-of-range reads, updates and lookups.
#include "programs/fetchback/core/SlFileList.h"

#include <gtest/gtest.h>

namespace fetchback {
namespace {

// An item added as ftZipFile is kept as ftFile with FromZip set, so code that looks for files
// needs no separate zip case.
TEST(TransferList, ZipFileItemsReadBackAsFilesFromZip) {
    TFileTransferList list;
    const int i = list.AddItem("a.txt", TFileType::ftZipFile, "set.zip", "docs/a.txt", 45000.5, 0,
                               7, 100, 40, true, false, false, true);
    const TFileTransferInfo& item = list.FileTransferInfo(i);
    EXPECT_EQ(item.FType, TFileType::ftFile);
    EXPECT_TRUE(item.FromZip);
    EXPECT_EQ(item.FName, "a.txt");
    EXPECT_EQ(item.DirIndex, 7);
    EXPECT_TRUE(list.Selected(i));
    EXPECT_TRUE(IsFileItem(list.FileType(i)));

    // A folder does not get FromZip, although its source is an archive, and it starts unselected
    // when the last arguments are left out.
    const int d = list.AddItem("docs", TFileType::ftDir, "set.zip", "docs", 45000.0, 0x10);
    EXPECT_FALSE(list.FileTransferInfo(d).FromZip);
    EXPECT_FALSE(list.Selected(d));
    // The second argument decides whether ftEmpty counts as a folder.
    EXPECT_TRUE(IsDirItem(TFileType::ftEmpty, true));
    EXPECT_FALSE(IsDirItem(TFileType::ftEmpty, false));
}

TEST(TransferList, OutOfRangeGivesTheNoItem) {
    TFileTransferList list;
    list.AddItem("a", TFileType::ftFile, "a", "a", 1.0, 0);
    // Addresses are compared, because an index out of range must give the one shared no-item and
    // not a copy.
    EXPECT_EQ(&list.FileTransferInfo(-1), &list.NoItem());
    EXPECT_EQ(list.FileTransferInfo(-1).FType, TFileType::ftNone);
    EXPECT_EQ(list.FileType(1), TFileType::ftNone);
    EXPECT_FALSE(list.Selected(5));
    list.SetSelected(5, true); // nothing to change, and nothing breaks
    list.SetFileType(-1, TFileType::ftDir);
    // Writes out of range must not reach the shared no-item, or later reads out of range would
    // return the changed type.
    EXPECT_EQ(list.NoItem().FType, TFileType::ftNone);
    list.RemoveEntry(3);
    EXPECT_EQ(list.Count(), 1);
}

TEST(TransferList, UpdateItemTakesOnlyNewerTimeStamps) {
    TFileTransferList list;
    const int i = list.AddItem("a", TFileType::ftFile, "old", "a", 100.0, 0);
    // An equal time stamp is not newer, so 100.0 against 100.0 changes nothing.
    list.UpdateItem(i, "same", 100.0, 1, 2, 3, 4, true, true, true);
    list.UpdateItem(i, "older", 99.0, 1, 2, 3, 4, true, true, true);
    EXPECT_EQ(list.FileTransferInfo(i).FSource, "old");
    EXPECT_FALSE(list.FileTransferInfo(i).Encrypted);
    // The numbers all differ, so a swapped argument shows: DirIndex takes 2, USize 3 and FSize 4.
    list.UpdateItem(i, "newer", 101.0, 1, 2, 3, 4, true, false, true);
    const TFileTransferInfo& item = list.FileTransferInfo(i);
    EXPECT_EQ(item.FSource, "newer");
    EXPECT_EQ(item.DirIndex, 2);
    EXPECT_EQ(item.USize, 3);
    EXPECT_EQ(item.FSize, 4);
    EXPECT_TRUE(item.Compressed);
    EXPECT_TRUE(item.Encrypted);
    list.UpdateItem(7, "x", 500.0, 0, 0, 0, 0, false, false, false); // out of range: ignored
}

TEST(TransferList, LookupsIgnoreCaseAndHonourTheLimit) {
    TFileTransferList list;
    list.AddItem("a", TFileType::ftFile, "One.txt", "Dir/One.txt", 1.0, 0);
    list.AddItem("b", TFileType::ftFile, "two.txt", "dir/two.txt", 2.0, 0);
    list.AddItem("c", TFileType::ftFile, "three.txt", "dir/three.txt", 3.0, 0);
    EXPECT_EQ(list.IndexOfDestFile("DIR/TWO.TXT"), 1);
    EXPECT_EQ(list.IndexOfDestFile("dir/four.txt"), -1);
    // A limit of -1 searches the whole list. A limit of 2 looks at indexes 0 and 1, so "three.txt"
    // at index 2 is not found.
    EXPECT_EQ(list.IndexOfSourceFile("THREE.txt", -1), 2);
    EXPECT_EQ(list.IndexOfSourceFile("three.txt", 2), -1);
    EXPECT_EQ(list.IndexOfSourceFile("one.TXT", 2), 0);
    EXPECT_EQ(list.IndexOf("B"), 1);
}

TEST(TransferList, SortsAndErrors) {
    TFileTransferList list;
    list.AddItem("old", TFileType::ftFile, "s", 10.0, 300, 0);
    list.AddItem("new", TFileType::ftFile, "s", 30.0, 100, 0);
    list.AddItem("mid", TFileType::ftFile, "s", 20.0, 200, 0);
    // Dates sort newest first and sizes smallest first. The sizes run against the dates, so both
    // sorts give new, mid, old.
    list.SortByDate();
    EXPECT_EQ(list.Strings(0), "new");
    EXPECT_EQ(list.Strings(2), "old");
    list.SortBySize();
    EXPECT_EQ(list.Strings(0), "new");
    EXPECT_EQ(list.Strings(2), "old");
    // The message replaces the text of "mid", which keeps its place at index 1.
    list.SetError(1, "cannot read");
    EXPECT_EQ(list.FileType(1), TFileType::ftError);
    EXPECT_EQ(list.Strings(1), "cannot read");
    const int e = list.AddError("bad archive");
    EXPECT_EQ(list.FileType(e), TFileType::ftError);
    // Removing "new" from the four entries moves the failed one up to index 0.
    list.RemoveEntry(0);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Strings(0), "cannot read");
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

} // namespace
} // namespace fetchback
