// The list editor: the moves, removing and renaming on the list, and the dialog's OK and
// Cancel with the caller's entries and their objects.

#include "ui/EditHistListDlg.h"
#include "DialogDriver.h"
#include "MsgBoxDriver.h"
#include "Pictures.h"
#include "ui/InpText.h"
#include "ui/ShowMessageDlg.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>
#include <memory>

using namespace sl;
using sltest::WithDialog;

namespace {

// Builds the entries "a", "b", "c" and so on, each with an object holding its starting position. A
// test can then tell after any reordering whether an object still belongs to its text: "d" must
// still carry 3. With n above 26 the texts would no longer be letters.
TStringList Letters(int n) {
    TStringList list;
    for (int i = 0; i < n; ++i)
        list.Add(std::string(1, char('a' + i)), std::make_shared<int>(i));
    return list;
}

// Runs the texts together without a separator. That is unambiguous here because each entry is a
// single letter, so an order can be compared as one string such as "abdce".
std::string Joined(const TStringList& list) {
    std::string s;
    for (int i = 0; i < list.Count(); ++i)
        s += list[i];
    return s;
}

// Sets the selection and the current row separately. NoUpdate moves the current row without
// selecting it, so the selection ends up as exactly the given rows, and the focus may sit on a row
// outside them. The rows must exist, because item(row) is dereferenced unchecked.
void Select(TEditHistListDialog& d, std::initializer_list<int> rows, int current) {
    d.lbxStringList->clearSelection();
    d.lbxStringList->setCurrentRow(current, QItemSelectionModel::NoUpdate);
    for (int row : rows)
        d.lbxStringList->item(row)->setSelected(true);
}

} // namespace

// The last column holds the new rows of the selected entries, in the order they are taken:
// ascending for up, descending for down. For {1, 2} up, "b" passes "a" (bacde), then "c" passes
// "a" (bcade), giving {0, 1}. For {2, 3} down, "d" goes first (abced), then "c" (abecd), giving
// {4, 3}. Going the other way round, the selected neighbours would just swap with each other.
TEST(EditHistList, MovesWithOneTwoAndThreeSelected) {
    const struct {
        std::vector<int> selected;
        bool up;
        const char* order;
        std::vector<int> after;
    } cases[] = {
        {{3}, true, "abdce", {2}},
        {{0}, true, "abcde", {0}}, // the top one stays
        {{1, 2}, true, "bcade", {0, 1}},
        {{0, 1, 3}, true, "abdce", {0, 1, 2}}, // a block at the top stays
        {{3, 0, 1}, true, "abdce", {0, 1, 2}}, // in any order given
        {{1}, false, "acbde", {2}},
        {{4}, false, "abcde", {4}},
        {{2, 3}, false, "abecd", {4, 3}},
        {{1, 3, 4}, false, "acbde", {4, 3, 2}},
    };
    for (const auto& c : cases) {
        TStringList list = Letters(5);
        const std::vector<int> after =
            c.up ? MoveEntriesUp(list, c.selected) : MoveEntriesDown(list, c.selected);
        EXPECT_EQ(Joined(list), c.order) << c.order;
        EXPECT_EQ(after, c.after) << c.order;
        // Objects travel with their texts.
        for (int i = 0; i < list.Count(); ++i)
            EXPECT_EQ(*std::static_pointer_cast<int>(list.Objects(i)), list[i][0] - 'a');
    }
}

TEST(EditHistList, RemoveAndRenameOnTheList) {
    TStringList list = Letters(5), removed;
    // The last argument is the row with the focus, and the result is that row held within the
    // shortened list. Three entries are left after "c" and "e" go, so 4 becomes 2.
    EXPECT_EQ(RemoveEntries(list, removed, {2, 4}, 4), 2);
    EXPECT_EQ(Joined(list), "abd");
    EXPECT_EQ(Joined(removed), "ec"); // from the last to the first
    EXPECT_EQ(*std::static_pointer_cast<int>(removed.Objects(0)), 4);
    // The row number stays while the entry under it changes: row 1 was "b" in "abd" and is "d" in
    // "bd".
    EXPECT_EQ(RemoveEntries(list, removed, {0}, 1), 1);
    // An emptied list has no row to return, hence -1.
    EXPECT_EQ(RemoveEntries(list, removed, {0, 1}, 0), -1);

    list = Letters(3);
    EXPECT_TRUE(CanRenameEntry(list, 1, "B")); // its own text in other letters
    EXPECT_TRUE(CanRenameEntry(list, 1, "x"));
    // Entry 0 is "a", and names are compared without regard to case, so "A" counts as taken. Row 1
    // itself is left out of the comparison, which is why "B" passes above.
    EXPECT_FALSE(CanRenameEntry(list, 1, "A"));
}

TEST(EditHistList, RemoveThenCancelOrOk) {
    TStringList list = Letters(5);
    // Weak pointers watch the objects without keeping them alive. A shared pointer held here would
    // stop them from expiring and make the checks at the end meaningless.
    std::weak_ptr<void> c = list.Objects(2), e = list.Objects(4);
    int index = 4;
    EXPECT_FALSE(WithDialog<TEditHistListDialog>(
        [](TEditHistListDialog& d) {
            EXPECT_TRUE(d.btnDelete->isVisible());
            EXPECT_TRUE(d.btnEdit->isVisible());
            Select(d, {2, 4}, 4);
            d.btnDelete->click();
            EXPECT_EQ(d.lbxStringList->count(), 3);
            // The focus was on row 4. With three rows left it lands on the last one, which is also
            // selected, so another click on the button would have something to act on.
            EXPECT_EQ(d.lbxStringList->currentRow(), 2);
            EXPECT_TRUE(d.lbxStringList->item(2)->isSelected());
            d.CancelBtn->click();
        },
        [&] {
            return EditHistList(DefaultPos, "Servers", "Edit the list", list, true, true, index);
        }));
    // Nothing the dialog did reaches the caller before OK: the texts, the index and the object of
    // "c" are as they were. The second run therefore starts from the same five entries.
    EXPECT_EQ(Joined(list), "abcde");
    EXPECT_EQ(index, 4);
    EXPECT_FALSE(c.expired());

    EXPECT_TRUE(WithDialog<TEditHistListDialog>(
        [](TEditHistListDialog& d) {
            Select(d, {2, 4}, 4);
            d.btnDelete->click();
            d.OKBtn->click();
        },
        [&] {
            return EditHistList(DefaultPos, "Servers", "Edit the list", list, true, true, index);
        }));
    EXPECT_EQ(Joined(list), "abd");
    EXPECT_EQ(index, 2);      // the entry with the focus
    EXPECT_TRUE(c.expired()); // the removed entries' objects are gone
    EXPECT_TRUE(e.expired());
}

// Renaming is switched off here by the second flag, and the index that comes back belongs to the
// entry it named at the start, not to the row with the focus as in the test before. "b" begins at
// 1 and moves up to 0, so 0 is returned.
TEST(EditHistList, IndexFollowsTheRememberedEntry) {
    TStringList list = Letters(3);
    int index = 1;
    EXPECT_TRUE(WithDialog<TEditHistListDialog>(
        [](TEditHistListDialog& d) {
            EXPECT_FALSE(d.btnEdit->isVisible());
            EXPECT_TRUE(d.lbxStringList->item(1)->isSelected());
            d.UpBtn->click();
            d.OKBtn->click();
        },
        [&] { return EditHistList(DefaultPos, "", "", list, true, false, index); }));
    EXPECT_EQ(Joined(list), "bac");
    EXPECT_EQ(index, 0);

    // In "bac", row 1 is now "a". It is selected when the dialog opens, so the delete button
    // removes it without any further selection, and the index of an entry that is gone comes back
    // as -1.
    index = 1;
    EXPECT_TRUE(WithDialog<TEditHistListDialog>(
        [](TEditHistListDialog& d) {
            d.btnDelete->click();
            d.OKBtn->click();
        },
        [&] { return EditHistList(DefaultPos, "", "", list, true, false, index); }));
    EXPECT_EQ(Joined(list), "bc");
    EXPECT_EQ(index, -1);

    // With nothing selected, the moves do nothing.
    EXPECT_TRUE(WithDialog<TEditHistListDialog>(
        [](TEditHistListDialog& d) {
            EXPECT_EQ(d.windowTitle(), "Edit list entries");
            d.UpBtn->click();
            d.DownBtn->click();
            d.OKBtn->click();
        },
        [&] { return DeleteFromHistList(DefaultPos, "", "", list); }));
    EXPECT_EQ(Joined(list), "bc");
}

TEST(EditHistList, RenameIsRefusedForADuplicate) {
    // Has to exist before the dialogs run, since the error appears while they are open. It is read
    // at the end.
    sltest::MessageLog messages;
    TStringList list;
    list.SetTexts({"Backup", "Photos", "Music"});
    int index = 1;
    EXPECT_TRUE(WithDialog<TEditHistListDialog>(
        [](TEditHistListDialog& d) {
            // Through the button and the text input.
            WithDialog<TInputTextDialog>(
                [](TInputTextDialog& t) {
                    EXPECT_EQ(t.windowTitle(), "Edit item");
                    EXPECT_EQ(t.TextFeld->currentText(), "Photos");
                    t.TextFeld->setEditText("MUSIC");
                    t.OKBtn->click();
                },
                [&] {
                    // The click does not return until the text input has closed, so it has to be
                    // the call that the inner WithDialog runs while its first function drives the
                    // input. The 0 merely gives that call a result.
                    d.btnEdit->click();
                    return 0;
                });
            // The refused name closes the input but not the list editor, and row 1 keeps its old
            // text.
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(d.lbxStringList->item(1)->text(), "Photos");
            EXPECT_TRUE(d.RenameEntry(1, "PHOTOS")); // its own text in other letters
            EXPECT_EQ(d.lbxStringList->item(1)->text(), "PHOTOS");
            EXPECT_TRUE(d.RenameEntry(1, "Pictures"));
            d.OKBtn->click();
        },
        [&] { return EditHistList(DefaultPos, "", "Folders", list, true, true, index); }));
    EXPECT_EQ(list.Texts(), (std::vector<std::string>{"Backup", "Pictures", "Music"}));
    EXPECT_EQ(index, 1);
    // Exactly one line: the two accepted renames reported nothing.
    EXPECT_EQ(messages.Lines, std::vector<std::string>{"Error: Item \"MUSIC\" already exists!"});
}

// Saves pictures for looking at and checks nothing itself. The list is built anew in each round,
// and Cancel discards the dialog's state, so the rounds do not influence each other.
TEST(EditHistList, Pictures) {
    sltest::InBothStylesAndFonts([](bool dark) {
        TStringList list;
        list.SetTexts({"/media/anna/Backup disk/Documents", "/home/anna/Pictures/Holidays 2024",
                       "smb://nas.local/backup/daily", "/mnt/archive/music", "/srv/projects"});
        int index = 2;
        WithDialog<TEditHistListDialog>(
            [&](TEditHistListDialog& d) {
                sltest::SavePicture(d, "edithistlist", dark);
                d.CancelBtn->click();
            },
            [&] {
                return EditHistList(DefaultPos, "Destinations",
                                    "Remove, rename or reorder the destinations:", list, true, true,
                                    index);
            });
    });
}
