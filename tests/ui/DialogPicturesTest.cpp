// Pictures of the library's dialogs that have no picture test of their own, each with
// the content it shows in use, in the light and the dark style; and the checks that go
// with what the pictures showed wrong: nothing cut off, touching or unreadable.

#include "DialogDriver.h"
#include "Pictures.h"
#include "foundation/BuConsts.h"
#include "support/TestSupport.h"
#include "ui/HListBox.h"
#include "ui/InputString.h"
#include "ui/ListSelectDlg.h"
#include "ui/ListUtils.h"
#include "ui/MemoDlg.h"
#include "ui/PwdDlg.h"
#include "ui/SelectDlg.h"
#include "ui/SelectFromListDlg.h"
#include "ui/ShowFilesDlg.h"
#include "ui/StatWind.h"

#include <QApplication>
#include <QComboBox>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace sl;
using sltest::InBothStylesAndFonts;
using sltest::SavePicture;
using sltest::WithDialog;

// Opens each dialog with lifelike content, saves a picture of it and measures what a picture alone
// would not prove. InBothStylesAndFonts runs each test's body repeatedly and passes on whether the
// style is dark. Modal dialogs go through WithDialog: its second function opens the dialog and
// waits in the modal loop, while its first runs from a timer inside that loop, takes the picture
// and clicks a button so that the call can return. Windows that are not modal are shown and hidden
// directly.
TEST(DialogPictures, InputStringAndMemo) {
    InBothStylesAndFonts([](bool dark) {
        std::string size = "4700";
        WithDialog<TInputStringDialog>(
            [&](TInputStringDialog& d) {
                SavePicture(d, "inputstring", dark);
                // The click ends the modal loop; without it the dialog would stay open until
                // WithDialog rejects it after a minute.
                d.CancelBtn->click();
            },
            [&] {
                return InputStringEx(DefaultPos, "Split archive", "Size of a part:", "MB", size);
            });
        std::string path = "/media/anna/Backup disk/Stowline/Daily backups/Documents and "
                           "settings of the office computer";
        WithDialog<TInputStringDialog>(
            [&](TInputStringDialog& d) {
                // With the cursor at 0 the field shows the start of a path that is too long for
                // it, and not its end.
                EXPECT_EQ(d.TextFeld->cursorPosition(), 0);
                SavePicture(d, "inputstring-long", dark);
                d.CancelBtn->click();
            },
            [&] { return InputSingleString(DefaultPos, "Destination", "Folder:", path); });
        // Short lines with CRLF breaks and one long last line, so the picture shows both given
        // line breaks and how the memo treats a line wider than itself.
        std::string notes = "Exclude the cache folders:\r\n/home/anna/.cache\r\n"
                            "/home/anna/.local/share/Trash\r\n/home/anna/Downloads/Installers "
                            "and disk images that can be fetched again";
        WithDialog<TMemoDialog>(
            [&](TMemoDialog& d) {
                SavePicture(d, "memo", dark);
                d.CancelBtn->click();
            },
            [&] { return InputMemo(DefaultPos, "Notes", "Notes for this task:", notes); });
    });
}

TEST(DialogPictures, PasswordDialogKeepsItsMargins) {
    InBothStylesAndFonts([](bool dark) {
        std::string pwd;
        int encMode = emAes256;
        // Driven as a QDialog: the password dialog keeps its reject() to itself.
        WithDialog<QDialog>(
            [&](QDialog& dialog) {
                // The driver found it as a plain QDialog; a cast to a reference throws if some
                // other dialog is open, so the checks cannot run on the wrong one.
                auto& d = dynamic_cast<TPasswordDialog&>(dialog);
                // The key-size group stands inside the window with the fields' margins.
                const QRect group = d.gbEncrypt->geometry();
                // The edit field's corner is mapped into the dialog first, as its own coordinates
                // start at 0.
                EXPECT_GE(group.left(), d.edtPwd->mapTo(&d, QPoint(0, 0)).x());
                // QRect::right() is the last column inside the rectangle, so in a window 400 wide,
                // with columns 0 to 399, the group may reach column 391 and leaves 8 free.
                EXPECT_LE(group.right(), d.width() - 1 - 8);
                QTest::keyClicks(d.edtPwd, "secret");
                SavePicture(d, "password", dark);
                d.CancelBtn->click();
            },
            [&] {
                return InputPasswordEx(DefaultPos, "Encrypted backup",
                                       "Password for the archive\r\n\"Documents 2024.zip\":", true,
                                       true, pwd, encMode);
            });
    });
}

TEST(DialogPictures, SelectDialogAndSelectFromList) {
    InBothStylesAndFonts([](bool dark) {
        WithDialog<TSelectDialog>(
            [&](TSelectDialog& d) {
                SavePicture(d, "select", dark);
                // The buttons are made from the list of captions, so the test takes the last one
                // from Buttons() instead of a named member.
                d.Buttons().back()->click();
            },
            [] {
                return ExecuteSelectDialog(
                    "Restore", "The file \"report.odt\" exists.\r\nWhat now?", mtConfirmation,
                    fsBold, {"Overwrite", "Keep both", "Skip", "Overwrite all"},
                    "Do this for all files", 0, 0, "Cancel");
            });
        std::vector<std::string> list = {"*.tmp", "*.bak", "~*", "Thumbs.db", "*.part"};
        std::string text;
        WithDialog<TSelectFromListDialog>(
            [&](TSelectFromListDialog& d) {
                SavePicture(d, "selectfromlist", dark);
                d.CancelBtn->click();
            },
            [&] {
                return EditStringList(DefaultPos, "Excluded files",
                                      "Files that are not saved:", "Wildcards * and ? are allowed",
                                      soEdit | soOrder | soDelAll, 0, TTextChange::tcNone, "*.tmp",
                                      list, text);
            });
    });
}

TEST(DialogPictures, FolderFileListShowsEveryColumn) {
    sltest::TempDir tmp;
    std::filesystem::create_directory(tmp / "Holidays 2024");
    // Sizes of 180 KiB, 20 KiB and 5 bytes give the size column texts of different widths. The
    // files are made once and serve every pass below.
    sltest::WriteFile(tmp / "annual report 2024.odt", std::string(184320, 'x'));
    sltest::WriteFile(tmp / "budget.ods", std::string(20480, 'x'));
    sltest::WriteFile(tmp / "notes.txt", "to do");
    InBothStylesAndFonts([&](bool dark) {
        bool acted = false;
        WithDialog<TShowFilesDialog>(
            [&](TShowFilesDialog& d) {
                // QFileSystemModel reads a folder in the background, so the rows arrive after the
                // dialog is shown. Four are expected: the folder and three files.
                EXPECT_TRUE(QTest::qWaitFor(
                    [&] { return d.Model->rowCount(d.lvFiles->rootIndex()) == 4; }, 60000));
                // Lets pending events, such as resizing after the rows came in, run before
                // anything is measured.
                QApplication::processEvents();
                EXPECT_FALSE(d.lvFiles->horizontalScrollBar()->isVisible());
                // Column 0 holds the names; the others must be at least as wide as their contents
                // ask for. The cast is needed because QTreeView makes sizeHintForColumn protected,
                // while its base class has it public.
                for (int col = 1; col < 4; ++col)
                    EXPECT_GE(d.lvFiles->columnWidth(col),
                              static_cast<QAbstractItemView*>(d.lvFiles)->sizeHintForColumn(col))
                        << col;
                SavePicture(d, "showfiles", dark);
                d.OKBtn->click();
            },
            [&] {
                ShowDirectoryFiles("Files of the backup", tmp.Path());
                // WithDialog keeps the result of the call in a variable, so the function has to
                // return something.
                return 0;
            },
            &acted);
        // Given a flag, WithDialog no longer checks by itself that the dialog came up, so the test
        // must do it.
        EXPECT_TRUE(acted);
    });
}

TEST(DialogPictures, StatusWindowAndCodePageList) {
    InBothStylesAndFonts([](bool dark) {
        TStatusWindow window;
        // The status window runs no modal loop: the call returns at once and the test can go on to
        // set text and progress.
        window.ShowStatus(DefaultPos, "Copying", "Copying files to the backup disk", true, -1);
        window.SetInfo("/home/anna/Documents/Projects/2024/Stowline/annual report 2024.odt");
        window.SetProgress(42);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
        SavePicture(window, "statuswindow", dark);
        window.hide();

        TListSelectDialog popup;
        for (const char* page :
             {"Western European (Windows) - (1252)", "Unicode (UTF-8) - (65001)",
              "Central European (Windows) - (1250)", "Cyrillic (Windows) - (1251)",
              "Greek (Windows) - (1253)", "DOS Latin 1 - (850)"})
            popup.Add(page);
        popup.ShowList(QPoint(200, 200), 0);
        ASSERT_TRUE(popup.isVisible());
        // Row 1 is made current so that row 3, which is measured below, is drawn without the
        // selection's colours.
        popup.lbSelect->setCurrentRow(1);
        // The text is readable on the list in either style: dark on light, light on dark.
        const QImage picture = popup.grab().toImage();
        const QRect row = popup.lbSelect->visualItemRect(popup.lbSelect->item(3));
        // The background is taken near the right end of the row, past the end of its text.
        const QColor back = picture.pixelColor(row.right() - 2, row.center().y());
        // Keeps the largest difference in lightness between the background and any pixel in the
        // first 60 columns of the row. Lightness runs from 0 to 255: text at 20 on a ground at 240
        // gives 220 and passes, grey at 150 on the same ground gives 90 and fails. The absolute
        // value makes it work for light text on dark as well.
        int contrast = 0;
        for (int x = row.left(); x < row.left() + 60; ++x)
            for (int y = row.top(); y <= row.bottom(); ++y) {
                const QColor c = picture.pixelColor(x, y);
                contrast = std::max(contrast, std::abs(c.lightness() - back.lightness()));
            }
        EXPECT_GT(contrast, 120) << (dark ? "dark" : "light");
        SavePicture(popup, "codepage-list", dark);
        popup.hide();
    });
}

TEST(DialogPictures, HistoryCombosSimpleAndDropDown) {
    InBothStylesAndFonts([](bool dark) {
        QWidget form;
        form.setWindowTitle("Mail server");
        auto* layout = new QFormLayout(&form);
        auto* simple = new QComboBox(&form);
        SetComboStyle(simple, csSimple);
        simple->setEditText("smtp.example.org");
        auto* drop = new QComboBox(&form);
        SetComboStyle(drop, csDropDown);
        drop->addItems({"anna@example.org", "backup@example.org"});
        layout->addRow("Server:", simple);
        layout->addRow("Sender:", drop);
        form.resize(340, form.sizeHint().height());
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
        // The simple box's edit field takes the whole box: no blank button beside it.
        QStyleOptionComboBox opt;
        opt.initFrom(simple);
        // initFrom fills in only what all widgets share, so the combo's own field is set here; the
        // style places the arrow by it.
        opt.editable = true;
        const QRect arrow = simple->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                            QStyle::SC_ComboBoxArrow, simple);
        EXPECT_LE(arrow.width(), 0);
        // Eight pixels are allowed for the frame on both sides together.
        EXPECT_GE(simple->lineEdit()->width(), simple->width() - 8);
        // A click where the button would be opens no list.
        QTest::mouseClick(simple, Qt::LeftButton, {},
                          QPoint(simple->width() - 6, simple->height() / 2));
        EXPECT_FALSE(simple->view()->isVisible());
        simple->setFocus();
        // F4 and Alt+Down are the keys that open the list of an ordinary combo box; here neither
        // may do so.
        QTest::keyClick(simple->lineEdit(), Qt::Key_F4);
        QTest::keyClick(simple->lineEdit(), Qt::Key_Down, Qt::AltModifier);
        EXPECT_FALSE(simple->view()->isVisible());
        // The field still takes clicks and keys.
        QTest::mouseClick(simple->lineEdit(), Qt::LeftButton, {}, QPoint(4, 4));
        // The click near the left edge puts the cursor at the front of the text, so End is needed
        // for ":587" to land behind the server's name.
        QTest::keyClick(simple->lineEdit(), Qt::Key_End);
        QTest::keyClicks(simple->lineEdit(), ":587");
        EXPECT_EQ(simple->currentText(), "smtp.example.org:587");
        // Puts the first text back so that the picture does not show what the key test typed.
        simple->setEditText("smtp.example.org");
        // A drop-down box opens its list with F4.
        drop->setFocus();
        QTest::keyClick(drop->lineEdit(), Qt::Key_F4);
        EXPECT_TRUE(drop->view()->isVisible());
        // The list is closed before the picture is taken, which shows the form with both boxes at
        // rest.
        drop->hidePopup();
        SavePicture(form, "historycombo", dark);
    });
}
