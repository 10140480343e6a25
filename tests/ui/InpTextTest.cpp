// The text input with its history and character table, and the character table itself.

#include "ui/InpText.h"
#include "DialogDriver.h"
#include "Pictures.h"
#include "platform/StringUtils.h"
#include "ui/CharTableDlg.h"
#include "ui/ListUtils.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <memory>

using namespace sl;
using sltest::WithDialog;

// Columns and rows count from 1, with 16 cells to a row, so the code is (row - 1) * 16 + column -
// 1. Column 2 of row 5 gives 64 + 1 = 0x41, and the last cell, 16 and 16, gives 0xFF.
TEST(CharTable, CellsAndHexadecimalKeys) {
    EXPECT_EQ(CellCode(1, 1), 0);
    EXPECT_EQ(CellCode(2, 5), 0x41); // column 2 of row 5: "A"
    EXPECT_EQ(CellCode(16, 16), 0xFF);
    // One or two hexadecimal digits in either case are accepted. Everything else gives -1: an
    // empty text, a sign, a space, a prefix or a value above FF. As 0 is a valid code, it could
    // not mark a failure.
    const struct {
        const char* text;
        int code;
    } keys[] = {{"41", 0x41}, {"0", 0},    {"ff", 0xFF}, {"FF", 0xFF}, {"G", -1},
                {"", -1},     {"100", -1}, {"-1", -1},   {"4 1", -1},  {"$41", -1}};
    for (const auto& k : keys)
        EXPECT_EQ(HexCellCode(k.text), k.code) << k.text;
    EXPECT_EQ(HeaderText(0), "00");
    EXPECT_EQ(HeaderText(15), "0F");
    // The control codes form two ranges, 00 to 1F and 7F to 9F. The values tested include the
    // neighbours just outside them: 20, 7E and A0.
    for (int code : {0x00, 0x1F, 0x7F, 0x80, 0x9F})
        EXPECT_TRUE(IsControlCode(code)) << code;
    for (int code : {0x20, 0x41, 0x7E, 0xA0, 0xFF})
        EXPECT_FALSE(IsControlCode(code)) << code;
}

TEST(CharTable, DoubleClickTypingAndCancel) {
    EXPECT_EQ(WithDialog<TCharTableDialog>(
                  [](TCharTableDialog& d) {
                      EXPECT_EQ(d.windowTitle(), "Character table");
                      // The double click both picks the cell and closes the dialog, so no OK is
                      // needed. The position comes from the grid itself and does not depend on
                      // font or style.
                      QTest::mouseDClick(d.CharGrid, Qt::LeftButton, {},
                                         d.CharGrid->CellRect(2, 5).center());
                  },
                  [] { return SelectCharacter(DefaultPos, ""); }),
              U'A');
    EXPECT_EQ(WithDialog<TCharTableDialog>(
                  [](TCharTableDialog& d) {
                      QTest::keyClicks(d.leValue, "41");
                      EXPECT_EQ(d.CharGrid->Col(), 2);
                      EXPECT_EQ(d.CharGrid->Row(), 5);
                      // Cleared before each new entry, as the keys would otherwise be added to the
                      // old text: "41" and "G" would make "41G". The emptied field is no number
                      // either, so the cell stays at 0x41.
                      d.leValue->clear();
                      QTest::keyClicks(d.leValue, "G"); // no number: the cell stays
                      EXPECT_EQ(d.CharGrid->CurrentCode(), 0x41);
                      d.leValue->clear();
                      QTest::keyClicks(d.leValue, "e9");
                      d.OKBtn->click();
                  },
                  [] { return SelectCharacter(DefaultPos, "DejaVu Sans"); }),
              U'\u00E9');
    EXPECT_EQ(WithDialog<TCharTableDialog>(
                  [](TCharTableDialog& d) {
                      // A cell is chosen first, to show that Cancel gives 0 even then. The caller
                      // gets the same value as for the cell of code 0.
                      QTest::keyClicks(d.leValue, "41");
                      d.CancelBtn->click();
                  },
                  [] { return SelectCharacter(DefaultPos, ""); }),
              U'\0');
    // Where a line of text is edited, a control character gives nothing.
    EXPECT_EQ(WithDialog<TCharTableDialog>(
                  [](TCharTableDialog& d) {
                      // Code 9 is the tab, a control character. With the last argument false, OK
                      // returns 0 for it just as if nothing had been chosen.
                      QTest::keyClicks(d.leValue, "9");
                      d.OKBtn->click();
                  },
                  [] { return SelectCharacter(DefaultPos, "", false); }),
              U'\0');
}

TEST(InpText, CaptionWidthAndEnter) {
    std::string text = "Daily backup";
    EXPECT_TRUE(WithDialog<TInputTextDialog>(
        [](TInputTextDialog& d) {
            EXPECT_EQ(d.windowTitle(), "Edit text"); // an empty title keeps the caption
            EXPECT_EQ(d.Descriptor->text(), "Name of the task:");
            EXPECT_EQ(d.TextFeld->toolTip(), "Name of the task:");
            EXPECT_EQ(d.width(), d.DefWidth()); // a short text leaves the width
            EXPECT_FALSE(d.CharTabBtn->isVisible());
            EXPECT_EQ(ComboStyle(d.TextFeld), csSimple); // no entries: no drop-down
            // End puts the cursor behind the text and drops any selection, so the typed " 2" is
            // added and does not replace or precede what is there.
            QTest::keyClick(d.TextFeld->lineEdit(), Qt::Key_End);
            QTest::keyClicks(d.TextFeld->lineEdit(), " 2");
            // Enter acts as OK: the call returns true and the edited text goes back into the
            // caller's string.
            sltest::PressKey(d, Qt::Key_Return);
        },
        [&] { return InputText(DefaultPos, "", "Name of the task:", false, text); }));
    EXPECT_EQ(text, "Daily backup 2");

    // A text 600 pixels wide: the client width is 620 at 96 pixels per inch, plus what
    // stands beside the text (margins, frame, button), and the whole text shows.
    std::string wide;
    // The length is found by measuring, not by a fixed number of letters, so the text reaches 600
    // pixels with whatever font the application uses.
    while (QFontMetrics(QApplication::font()).horizontalAdvance(QString::fromStdString(wide)) < 600)
        wide += "m";
    WithDialog<TInputTextDialog>(
        [&](TInputTextDialog& d) {
            // Measured again with the font of the field, which may differ from the application's.
            // The checks compare with this width and not with the 600 above.
            const int w = d.TextFeld->fontMetrics().horizontalAdvance(QString::fromStdString(wide));
            EXPECT_GT(d.width(), w + 20);
            EXPECT_GE(d.TextFeld->lineEdit()->width(), w + 4);
            EXPECT_EQ(d.windowTitle(), "Subject");
            // The cursor stands at the start, so that the beginning of a long text is what shows.
            EXPECT_EQ(d.TextFeld->lineEdit()->cursorPosition(), 0);
            sltest::PressKey(d, Qt::Key_Escape);
        },
        [&] { return InputText(DefaultPos, "Subject", "D", false, wide); });
}

// OK puts the answer on top of the caller's list, which grows from three entries to four because
// the text was not in it. The drop-down shows the entries in the order given unless sorting is
// asked for.
TEST(InpText, HistoryListGetsTheNewTextFirst) {
    TStringList hist;
    hist.SetTexts({"backup.example.org", "Nas.local", "mail.example.org"});
    std::string text = "files.example.org";
    EXPECT_TRUE(WithDialog<TInputTextDialog>(
        [](TInputTextDialog& d) {
            EXPECT_EQ(ComboStyle(d.TextFeld), csDropDown);
            EXPECT_EQ(d.TextFeld->count(), 3);
            EXPECT_EQ(d.TextFeld->itemText(0), "backup.example.org"); // unsorted
            EXPECT_EQ(d.TextFeld->currentText(), "files.example.org");
            d.OKBtn->click();
        },
        [&] {
            return InputTextEx(DefaultPos, "Server", "Server:", false, "", &hist, false, text);
        }));
    EXPECT_EQ(hist.Texts(), (std::vector<std::string>{"files.example.org", "backup.example.org",
                                                      "Nas.local", "mail.example.org"}));
    // Sorted entries; Cancel leaves the list and the text.
    EXPECT_FALSE(WithDialog<TInputTextDialog>(
        [](TInputTextDialog& d) {
            EXPECT_EQ(d.TextFeld->itemText(0), "backup.example.org");
            EXPECT_EQ(d.TextFeld->itemText(1), "files.example.org");
            EXPECT_EQ(d.TextFeld->itemText(2), "mail.example.org"); // letter case aside
            // Comparing plain character codes would put "Nas.local" first, since capitals come
            // before small letters.
            EXPECT_EQ(d.TextFeld->itemText(3), "Nas.local");
            d.TextFeld->setEditText("other");
            d.CancelBtn->click();
        },
        [&] {
            return InputTextEx(DefaultPos, "Server", "Server:", false, "", &hist, true, text);
        }));
    // Cancel drops the typed "other": the caller's text stays, and so does the number of entries.
    EXPECT_EQ(text, "files.example.org");
    EXPECT_EQ(hist.Count(), 4);
}

// A caller keeps data with its history entries (an account with each server name); the
// entries come back in their new order with that data, sorted or not. The text as typed is
// the answer even where an entry differs from it only in case, whether the field loses
// focus to OK or takes Enter.
TEST(InpText, HistoryEntriesKeepTheirObjects) {
    // Runs all four combinations, and the trace names the one that failed. List and text are made
    // anew each time, as an accepted dialog changes both.
    for (bool sorted : {false, true}) {
        for (bool enter : {false, true}) {
            SCOPED_TRACE(std::string(sorted ? "sorted" : "unsorted") +
                         (enter ? ", Enter" : ", OK"));
            TStringList hist;
            const std::vector<std::string> names = {"backup.example.org", "Nas.local",
                                                    "mail.example.org"};
            for (const std::string& name : names)
                hist.Add(name, std::make_shared<std::string>("account of " + name));
            // Differs from the entry "Nas.local" only in case. A field that replaced the text by
            // its matching entry would give that spelling back and fail the comparison below.
            std::string text = "NAS.local";
            EXPECT_TRUE(WithDialog<TInputTextDialog>(
                [enter](TInputTextDialog& d) {
                    QLineEdit* field = d.TextFeld->lineEdit();
                    if (enter) {
                        QTest::keyClick(field, Qt::Key_Return);
                    } else {
                        // Calling click() on a button does not move the focus, so the event of
                        // leaving the field is sent by hand before OK. With Enter the field keeps
                        // the focus, which is the other path.
                        QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
                        QApplication::sendEvent(field, &leave);
                        d.OKBtn->click();
                    }
                },
                [&] {
                    return InputTextEx(DefaultPos, "Server", "Server:", false, "", &hist, sorted,
                                       text);
                }));
            EXPECT_EQ(text, "NAS.local");
            // Still three: the typed text takes the place of the entry it matches and does not
            // become a fourth.
            ASSERT_EQ(hist.Count(), 3);
            EXPECT_EQ(hist[0], "NAS.local");
            for (int i = 0; i < hist.Count(); ++i) {
                const auto account = std::static_pointer_cast<std::string>(hist.Objects(i));
                // Stops the test at an entry that lost its object, before the pointer is followed
                // in the next line.
                ASSERT_NE(account, nullptr) << hist[i];
                // Compared without regard to case, because the first entry is now spelled
                // "NAS.local" while its object was made for "Nas.local".
                EXPECT_TRUE(SameTextUtf8(*account, "account of " + hist[i])) << *account;
            }
        }
    }
}

// Typing the start of an entry completes it in place; Enter takes the completed entry.
TEST(InpText, EnterTakesAnInlineCompletion) {
    TStringList hist;
    hist.SetTexts({"backup.example.org", "Nas.local", "mail.example.org"});
    std::string text;
    EXPECT_TRUE(WithDialog<TInputTextDialog>(
        [](TInputTextDialog& d) {
            // Just one of the three entries starts with "ma", so the completion is certain. Enter
            // is pressed with the completed part still in the field, and the whole entry must come
            // back, not the two letters typed.
            QTest::keyClicks(d.TextFeld->lineEdit(), "ma");
            QTest::keyClick(d.TextFeld->lineEdit(), Qt::Key_Return);
        },
        [&] {
            return InputTextEx(DefaultPos, "Server", "Server:", false, "", &hist, false, text);
        }));
    EXPECT_EQ(text, "mail.example.org");
}

TEST(InpText, CharacterTableAppendsAtTheEnd) {
    std::string text = "Caf";
    EXPECT_TRUE(WithDialog<TInputTextDialog>(
        [](TInputTextDialog& d) {
            EXPECT_TRUE(d.CharTabBtn->isVisible());
            // The cursor is moved to the start on purpose: a character inserted at the cursor
            // would give a different text, so the check below proves that it goes to the end.
            d.TextFeld->lineEdit()->setCursorPosition(0);
            WithDialog<TCharTableDialog>(
                [](TCharTableDialog& t) {
                    QTest::keyClicks(t.leValue, "e9");
                    t.OKBtn->click();
                },
                [&] {
                    // Opens the character table and waits there until it is closed, so it has to
                    // run inside the inner WithDialog, whose first function types the code and
                    // accepts it.
                    d.CharTabBtn->click();
                    return 0;
                });
            EXPECT_EQ(d.TextFeld->currentText(), QString::fromUtf8("Caf\xC3\xA9"));
            // The new character is two bytes in UTF-8 but one in the field, so behind it the
            // cursor stands at 4.
            EXPECT_EQ(d.TextFeld->lineEdit()->cursorPosition(), 4);
            // The cell of code 0 appends nothing.
            WithDialog<TCharTableDialog>(
                [](TCharTableDialog& t) {
                    // OK on this cell returns 0, which is also what a cancelled table returns, so
                    // the field treats both as no character.
                    QTest::keyClicks(t.leValue, "0");
                    t.OKBtn->click();
                },
                [&] {
                    d.CharTabBtn->click();
                    return 0;
                });
            EXPECT_EQ(d.TextFeld->currentText(), QString::fromUtf8("Caf\xC3\xA9"));
            d.OKBtn->click();
        },
        [&] { return InputText(DefaultPos, "Title", "Text:", true, text); }));
    EXPECT_EQ(text, "Caf\xC3\xA9");
}

// Saves pictures of both dialogs and checks nothing itself. Both are left with Cancel, so no
// answer is used.
TEST(InpText, Pictures) {
    sltest::InBothStylesAndFonts([](bool dark) {
        TStringList hist;
        hist.SetTexts({"Weekly report for %username%", "Backup of %computername% finished"});
        std::string text = "Backup of the photo archive on %date% finished with status %status%";
        WithDialog<TInputTextDialog>(
            [&](TInputTextDialog& d) {
                sltest::SavePicture(d, "inptext", dark);
                d.CancelBtn->click();
            },
            [&] {
                return InputTextEx(DefaultPos, "Mail subject", "Subject of the status mail:", true,
                                   "", &hist, false, text);
            });
        WithDialog<TCharTableDialog>(
            [&](TCharTableDialog& d) {
                // Moves to a cell away from the start, so the picture shows a filled value field
                // together with the chosen cell.
                QTest::keyClicks(d.leValue, "e9");
                sltest::SavePicture(d, "chartable", dark);
                d.CancelBtn->click();
            },
            [] { return SelectCharacter(DefaultPos, ""); });
    });
}
