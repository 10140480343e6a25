// The list dialog: the layout of its right panel, selections returned, editing with and
// without questions, entry checks, conversion, and the overloads around Execute.

#include "ui/SelectFromListDlg.h"
#include "DialogDriver.h"
#include "ui/InputString.h"
#include "ui/ShowMessageDlg.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace sl;
using sltest::PressKey;
using sltest::WithDialog;
using List = std::vector<std::string>;

// Each expected number is built from the geometry set here, so a changed field shows which sums
// depend on it. The gap Dist is 5; a 10 in the sums is two gaps.
TEST(SelectFromListDlg, RightPanelLayout) {
    TSelectListGeometry g;
    g.Dist = 5;
    g.EditTop = 8;
    g.ChangeBottom = 105;
    g.DefaultBottom = 135;
    g.ButtonHeight = 25;
    g.MoveHeight = 55;
    g.HintHeight = 60;
    g.PromptHeight = 25;
    g.OKHeight = 25;
    g.DelAll = true;
    // Without a default text "Remove all" stands under "Change".
    TSelectListLayout l = SelectListLayout(g);
    // ChangeBottom 105 plus one gap of 5.
    EXPECT_EQ(l.DelAllTop, 110);
    // The edit box ends two gaps below its last button: 110 + 25 + 10 = 145.
    EXPECT_EQ(l.EditHeight, 145);
    EXPECT_EQ(l.MoveTop, 8 + 145 + 5);
    EXPECT_EQ(l.HintTop, l.MoveTop); // no "Move item"
    // From the top: 8 + 145, two gaps, the hint of 60, twice the OK height for 50, and two gaps
    // again, 283 in all. Prompt and "Move item" add nothing while they are not visible.
    EXPECT_EQ(l.ClientHeight, 8 + 145 + 10 + 60 + 50 + 10);
    // With it, under "Default"; "Move item", the hint below it, and Prompt.
    g.HasDefault = true;
    g.MoveVisible = true;
    g.PromptVisible = true;
    l = SelectListLayout(g);
    // Now the button hangs on DefaultBottom: 135 + 5 = 140, and the edit box grows by the same 30
    // to 175.
    EXPECT_EQ(l.DelAllTop, 140);
    EXPECT_EQ(l.EditHeight, 175);
    EXPECT_EQ(l.HintTop, l.MoveTop + 55 + 10);
    // Against the first sum the move box adds 55 and two gaps, Prompt adds 25 and two gaps, and
    // the edit box 30: 283 + 65 + 35 + 30 = 413.
    EXPECT_EQ(l.ClientHeight, 8 + 175 + 10 + 10 + 55 + 60 + 10 + 25 + 50 + 10);
    g.DelAll = false;
    // -1 stands for "no such button", so it must not be used as a position. The edit box then ends
    // one gap below "Default": 135 + 5 = 140.
    EXPECT_EQ(SelectListLayout(g).DelAllTop, -1);
    EXPECT_EQ(SelectListLayout(g).EditHeight, 140);
}

// RowAfterRemove takes the removed row and the number of entries left after the removal. The row
// stays unless it lies past the new end, and an empty list gives -1.
TEST(SelectFromListDlg, SelectionAfterRemovalAndJoinedSelections) {
    EXPECT_EQ(RowAfterRemove(1, 3), 1); // the entry that moved into its place
    EXPECT_EQ(RowAfterRemove(3, 3), 2); // the last went: the new last
    EXPECT_EQ(RowAfterRemove(0, 0), -1);
    // The flags run parallel to the entries, one for each. Only the marked entries are joined,
    // with "|" between them and none at the ends.
    EXPECT_EQ(JoinSelected({"a", "b", "c", "d"}, {true, false, true, true}), "a|c|d");
    EXPECT_EQ(JoinSelected({"a", "b"}, {false, false}), "");
}

namespace {

// A double-click as the list sees it: the first click selects, the second opens.
void DoubleClick(QListWidget* list, int row) {
    // visualItemRect is in viewport coordinates, so the clicks have to go to the viewport and not
    // to the list widget itself. The row must exist, as item() gives null for others.
    const QRect r = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
}

// Runs Execute with fixed captions while `act` plays the user, and returns the dialog's result.
// `list` and `text` go in as the start values and come out as the dialog leaves them, so the tests
// compare both after the call.
int RunList(TSelectFromListDialog& dlg, const std::function<void(TSelectFromListDialog&)>& act,
            TSelectOptions options, List& list, std::string& text, const std::string& defaults = {},
            TTextChange convert = TTextChange::tcNone, TCheckEntry check = nullptr) {
    return WithDialog<TSelectFromListDialog>(act, [&] {
        return dlg.Execute(QPoint(300, 200), "Pick", "Entries", "Some hint", options, 0, convert,
                           defaults, list, text, true, check);
    });
}

// Answers the question that `call` raises with `yes`; returns the question's text.
QString Answer(bool yes, const std::function<void()>& call) {
    // Stays empty when no question comes up, so comparing the returned text also proves that one
    // was asked.
    QString asked;
    WithDialog<TShowMsgDialog>(
        [&](TShowMsgDialog& box) {
            // The text is taken while the box is still open; the click after it answers the
            // question and ends the box.
            asked = box.stInfo->text();
            (yes ? box.btCenter : box.btClose)->click();
        },
        [&] {
            call();
            return 0;
        });
    return asked;
}

// Replaces the selection, and an empty list of rows just clears it. The current row is a separate
// state in Qt and is not moved by this. Each row must exist, since the item is used without a null
// check.
void SelectRows(QListWidget* list, std::initializer_list<int> rows) {
    list->clearSelection();
    for (int row : rows)
        list->item(row)->setSelected(true);
}

} // namespace

TEST(SelectFromListDlg, MultiSelectionJoinedInListOrder) {
    TSelectFromListDialog dlg;
    List list{"one", "two", "three", "four"};
    std::string text;
    EXPECT_EQ(RunList(
                  dlg,
                  [](TSelectFromListDialog& d) {
                      EXPECT_EQ(d.lbxStringList->selectionMode(),
                                QAbstractItemView::ExtendedSelection);
                      // Picked out of order on purpose of the check below: the result follows the
                      // list, not the order of the clicks.
                      SelectRows(d.lbxStringList, {3, 0, 2});
                      d.OKBtn->click();
                  },
                  soMulti, list, text),
              mrOk);
    EXPECT_EQ(text, "one|three|four");
    RunList(
        dlg,
        [](TSelectFromListDialog& d) {
            // The same dialog object is shown again with the text of the first run, which may
            // select entries anew; clearing them makes sure that OK is pressed with nothing
            // selected.
            d.lbxStringList->clearSelection();
            d.OKBtn->click();
        },
        soMulti, list, text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(list, (List{"one", "two", "three", "four"})); // no editing: the list stays
}

TEST(SelectFromListDlg, RemoveAsksAndSelectsTheNeighbour) {
    TSelectFromListDialog dlg;
    List list{"a", "b", "c", "d"};
    std::string text = "B"; // found ignoring case
    RunList(
        dlg,
        [](TSelectFromListDialog& d) {
            EXPECT_TRUE(d.gbxEdit->isVisible());
            EXPECT_FALSE(d.btnDefault->isVisible());
            EXPECT_FALSE(d.btnDelAll->isVisible());
            // The start text "B" selects row 1, although the entry is written "b".
            EXPECT_EQ(d.lbxStringList->currentRow(), 1);
            // No: nothing happens.
            EXPECT_EQ(Answer(false, [&] { d.btnDelete->click(); }), "Remove item: \"b\"?");
            EXPECT_EQ(d.lbxStringList->count(), 4);
            Answer(true, [&] { d.btnDelete->click(); });
            EXPECT_EQ(d.Entries(), (List{"a", "c", "d"}));
            // Row 1 of four was removed and three are left, so row 1 stays selected and now holds
            // "c", as RowAfterRemove(1, 3) gives it.
            EXPECT_EQ(d.lbxStringList->selectedItems().value(0)->text(), "c");
            SelectRows(d.lbxStringList, {});
            d.lbxStringList->setCurrentRow(2);
            // This time the last entry "d" goes: row 2 with two entries left falls back to row 1,
            // which is "c" again.
            Answer(true, [&] { d.btnDelete->click(); });
            EXPECT_EQ(d.Entries(), (List{"a", "c"}));
            EXPECT_EQ(d.lbxStringList->selectedItems().value(0)->text(), "c");
            d.OKBtn->click();
        },
        soEdit, list, text);
    EXPECT_EQ(list, (List{"a", "c"}));
    // The text returned is the entry selected when OK is pressed, not the "B" passed in.
    EXPECT_EQ(text, "c");
}

TEST(SelectFromListDlg, NoConfirmActsWithoutQuestions) {
    TSelectFromListDialog dlg;
    List list{"x", "y", "z"};
    std::string text = "y";
    RunList(
        dlg,
        [](TSelectFromListDialog& d) {
            EXPECT_TRUE(d.btnDefault->isVisible());
            EXPECT_TRUE(d.btnDelAll->isVisible());
            EXPECT_GT(d.btnDelAll->y(), d.btnDefault->y());
            bool asked = false;
            // The driver is here only to catch a question that should not come. It would close the
            // box, so that the test goes on instead of hanging, and `asked` would tell that it had
            // appeared.
            WithDialog<TShowMsgDialog>([](TShowMsgDialog& box) { box.btClose->click(); },
                                       [&] {
                                           d.btnDelete->click();
                                           EXPECT_EQ(d.Entries(), (List{"x", "z"}));
                                           d.btnDelAll->click();
                                           EXPECT_EQ(d.Entries(), List{});
                                           d.btnDefault->click();
                                           // The defaults are one comma-separated string; double
                                           // quotes hold an entry with a blank together and are
                                           // not part of the entry.
                                           EXPECT_EQ(d.Entries(), (List{"first one", "second"}));
                                           return 0;
                                       },
                                       &asked);
            EXPECT_FALSE(asked);
            d.OKBtn->click();
        },
        soEdit | soDelAll | soNoConfirm, list, text, "\"first one\",second");
    EXPECT_EQ(list, (List{"first one", "second"}));
    // The old selection "y" went with its entry and the reset selects nothing, so OK returns an
    // empty text.
    EXPECT_EQ(text, "");
}

TEST(SelectFromListDlg, RemoveAllAndDefaultAskFirst) {
    TSelectFromListDialog dlg;
    List list{"x", "y"};
    std::string text;
    RunList(
        dlg,
        [](TSelectFromListDialog& d) {
            EXPECT_EQ(Answer(false, [&] { d.btnDelAll->click(); }), "Clear whole list?");
            EXPECT_EQ(d.lbxStringList->count(), 2);
            // "No" to the question before kept both entries, so this reset replaces a filled list
            // and does not just fill an empty one.
            EXPECT_EQ(Answer(true, [&] { d.btnDefault->click(); }), "Reset to default values?");
            EXPECT_EQ(d.Entries(), (List{"d1", "d2"}));
            SelectRows(d.lbxStringList, {0, 1});
            // With more than one entry selected the question is about all of them and names none,
            // unlike the question for a single entry.
            EXPECT_EQ(Answer(true, [&] { d.btnDelete->click(); }), "Remove all selected items?");
            EXPECT_EQ(d.lbxStringList->count(), 0);
            d.CancelBtn->click();
        },
        soEdit | soDelAll | soMulti, list, text, "d1,d2");
    // The dialog works on its own entries: they were all removed above, yet the caller's list is
    // untouched because only OK hands them over.
    EXPECT_EQ(list, (List{"x", "y"})); // cancelled
}

TEST(SelectFromListDlg, AddAndChangeCheckTheEntry) {
    TSelectFromListDialog dlg;
    List list{"alpha"};
    std::string text;
    // The check returns true for an entry that may be taken.
    const TCheckEntry noBlanks = [](const std::string& s) {
        return s.find(' ') == std::string::npos;
    };
    // Builds the handler that checks the input box, types `value` and presses OK. Value and title
    // are captured by copy because the handler runs after this call has returned. The label
    // "Entries" is the list's own caption from RunList.
    const auto typeIn = [](const std::string& value, const QString& title) {
        return [value, title](TInputStringDialog& input) {
            EXPECT_EQ(input.windowTitle(), title);
            EXPECT_EQ(input.Descriptor->text(), "Entries");
            input.TextFeld->setText(QString::fromStdString(value));
            input.OKBtn->click();
        };
    };
    RunList(
        dlg,
        [&](TSelectFromListDialog& d) {
            WithDialog<TInputStringDialog>(typeIn("beta", "Add item"), [&] {
                d.btnInsert->click();
                return 0;
            });
            EXPECT_EQ(d.Entries(), (List{"alpha", "beta"}));
            // The added entry becomes the current one, so the clicks on "Edit" below work on
            // "beta" without selecting it first.
            EXPECT_EQ(d.lbxStringList->currentRow(), 1);
            // Refused: an error box names the text, the list stays.
            QString error;
            // Two drivers are nested because two boxes follow each other within one click: the
            // input box is confirmed, the check refuses the text, and the error box opens before
            // click() returns. Its driver therefore has to be waiting already.
            WithDialog<TShowMsgDialog>(
                [&](TShowMsgDialog& box) {
                    error = box.stInfo->text();
                    box.btClose->click();
                },
                [&] {
                    return WithDialog<TInputStringDialog>(typeIn("two words", "Edit item"), [&] {
                        d.btnEdit->click();
                        return 0;
                    });
                });
            EXPECT_EQ(error, "Invalid entry: \"two words\"");
            EXPECT_EQ(d.Entries(), (List{"alpha", "beta"}));
            // The refused text left "beta" in place and current, so the same button now turns that
            // entry into "gamma".
            WithDialog<TInputStringDialog>(typeIn("gamma", "Edit item"), [&] {
                d.btnEdit->click();
                return 0;
            });
            // A double-click edits too, with the same check.
            d.lbxStringList->setCurrentRow(0);
            WithDialog<TInputStringDialog>(typeIn("first", "Edit item"), [&] {
                DoubleClick(d.lbxStringList, 0);
                return 0;
            });
            d.OKBtn->click();
        },
        soEdit, list, text, {}, TTextChange::tcNone, noBlanks);
    EXPECT_EQ(list, (List{"first", "gamma"}));
    // Row 0 is still selected after the edit by double-click, so the result is its new text.
    EXPECT_EQ(text, "first");
}

TEST(SelectFromListDlg, MoveStaysSelectedAndStopsAtTheEnds) {
    TSelectFromListDialog dlg;
    List list{"a", "b", "c"};
    std::string text = "a";
    RunList(
        dlg,
        [](TSelectFromListDialog& d) {
            EXPECT_TRUE(d.gbxMove->isVisible());
            EXPECT_FALSE(d.gbxEdit->isVisible());
            // "a" is already at the top, so this click must change nothing.
            d.UpBtn->click();
            EXPECT_EQ(d.Entries(), (List{"a", "b", "c"}));
            // The first two clicks take "a" from row 0 over row 1 to row 2; the third finds it at
            // the end and must do nothing.
            d.DownBtn->click();
            d.DownBtn->click();
            d.DownBtn->click();
            EXPECT_EQ(d.Entries(), (List{"b", "c", "a"}));
            EXPECT_EQ(d.lbxStringList->selectedItems().value(0)->text(), "a");
            d.UpBtn->click();
            EXPECT_EQ(d.Entries(), (List{"b", "a", "c"}));
            d.OKBtn->click();
        },
        soOrder, list, text);
    EXPECT_EQ(list, (List{"a", "b", "c"})); // ordering without editing leaves the list
    EXPECT_EQ(text, "a");
}

// The function returns true for OK and false for Cancel. The conversion to lower case reaches the
// caller's list and text only in the first case.
TEST(SelectFromListDlg, EditStringListConvertsOnOkOnly) {
    List list{"Alpha", "BETA"};
    std::string text = "beta";
    EXPECT_TRUE(WithDialog<TSelectFromListDialog>(
        [](TSelectFromListDialog& d) { d.OKBtn->click(); },
        [&] {
            return EditStringList(DefaultPos, "T", "D", "", soEdit, 0, TTextChange::tcLower, {},
                                  list, text);
        }));
    // Both entries are converted, not only the selected one.
    EXPECT_EQ(list, (List{"alpha", "beta"}));
    EXPECT_EQ(text, "beta");
    list = {"Alpha"};
    text = "x";
    EXPECT_FALSE(WithDialog<TSelectFromListDialog>(
        [](TSelectFromListDialog& d) { d.CancelBtn->click(); },
        [&] {
            return EditStringList(DefaultPos, "T", "D", "", soEdit, 0, TTextChange::tcLower, {},
                                  list, text);
        }));
    EXPECT_EQ(list, List{"Alpha"});
    EXPECT_EQ(text, "x");
}

TEST(SelectFromListDlg, Overloads) {
    TSelectFromListDialog dlg;
    // Delimited text comes back sorted, even when cancelled.
    std::string listText = "pear;apple;'big fig';Apple";
    EXPECT_FALSE(WithDialog<TSelectFromListDialog>(
        [](TSelectFromListDialog& d) {
            // Four entries come in and three are left: "Apple" equals "apple" when case is
            // ignored, and the first of them is kept. The quotes around 'big fig' are taken off.
            EXPECT_EQ(d.Entries(), (List{"apple", "big fig", "pear"}));
            EXPECT_FALSE(d.gbxEdit->isVisible());
            PressKey(d, Qt::Key_Escape);
        },
        [&] {
            return dlg.Select(DefaultPos, "T", "D", "", 0, TTextChange::tcNone, {}, listText, ';',
                              '\'');
        }));
    // On the way back only the entry with a blank gets its quotes again.
    EXPECT_EQ(listText, "apple;'big fig';pear");

    // Prompt ends with mrYes; a double-click without editing with mrOk.
    List list{"one", "two"};
    std::string text;
    EXPECT_EQ(WithDialog<TSelectFromListDialog>(
                  [](TSelectFromListDialog& d) {
                      EXPECT_TRUE(d.btnPrompt->isVisible());
                      d.btnPrompt->click();
                  },
                  [&] { return dlg.Select(DefaultPos, "T", "D", "", true, list, text); }),
              mrYes);
    EXPECT_EQ(WithDialog<TSelectFromListDialog>(
                  [](TSelectFromListDialog& d) {
                      EXPECT_FALSE(d.btnPrompt->isVisible());
                      // There is no edit option in this overload, so a double-click chooses the
                      // entry and closes the dialog, where the test with soEdit opened the input
                      // box.
                      DoubleClick(d.lbxStringList, 1);
                  },
                  [&] { return dlg.Select(DefaultPos, "T", "D", "", false, list, text); }),
              mrOk);
    EXPECT_EQ(text, "two");

    // Show: no Cancel button, the hint is not a tab stop without text.
    bool shown = false;
    WithDialog<TSelectFromListDialog>(
        [&](TSelectFromListDialog& d) {
            // The checks stand inside the handler and would be skipped without a word if the
            // dialog did not open; the flag is tested afterwards for that reason.
            shown = true;
            EXPECT_FALSE(d.CancelBtn->isVisible());
            EXPECT_EQ(d.lbHint->focusPolicy(), Qt::NoFocus);
            EXPECT_EQ(d.windowTitle(), "Shown");
            d.OKBtn->click();
        },
        [&] {
            dlg.Show(DefaultPos, "Shown", "D", "", 2, list);
            return 0;
        });
    EXPECT_TRUE(shown);
}
