// The folder file list: a missing folder gives only the error box; subfolders open and Up
// goes back, never above the start folder; the column widths follow the window.

#include "ui/ShowFilesDlg.h"
#include "DialogDriver.h"
#include "support/TestSupport.h"
#include "ui/ShowMessageDlg.h"

#include <QApplication>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <filesystem>

#include <gtest/gtest.h>

using namespace sl;
using sltest::WithDialog;

// Checks the width and path helpers as plain functions, then drives real dialogs through
// ShowDirectoryFiles. Each dialog test hands WithDialog two lambdas: the second makes the blocking
// call, and the first acts on the dialog while that call waits, ending by clicking the button that
// closes it. Results wanted after the call travel out through captured locals. Folders are created
// before the call, in a temporary directory belonging to the test.
TEST(ShowFilesDlg, ColumnWidths) {
    EXPECT_EQ(ShowFilesFirstColumn(475), 32);
    EXPECT_EQ(ShowFilesFirstColumn(950), 107); // (950 - 272.33) * 75 / 475 = 107.0
    EXPECT_EQ(ShowFilesFirstColumn(600), 52);  // 51.74 rounded
    EXPECT_EQ(ShowFilesColumnPixels(75, 96), 475);
    // Widths scale as 475 pixels per 75 units at 96 dpi: 12 * 475 / 75 = 76, and 144 dpi gives 76
    // * 1.5 = 114.
    EXPECT_EQ(ShowFilesColumnPixels(12, 96), 76);
    EXPECT_EQ(ShowFilesColumnPixels(12, 144), 114);
    EXPECT_TRUE(IsRootFolder("/a/b", "/a/b/"));
    EXPECT_FALSE(IsRootFolder("/a/B/", "/a/b/")); // names keep their case
}

TEST(ShowFilesDlg, MissingFolderShowsOnlyTheErrorBox) {
    sltest::TempDir tmp;
    const std::string missing = tmp / "gone";
    QString asked;
    bool listShown = false;
    WithDialog<TShowMsgDialog>(
        [&](TShowMsgDialog& box) {
            asked = box.stInfo->text();
            // Sampled while the error box is still open, since after the call returns a list shown
            // behind it could no longer be seen.
            listShown = sltest::ActiveDialog<TShowFilesDialog>() != nullptr;
            box.btClose->click();
        },
        [&] {
            ShowDirectoryFiles("", missing);
            return 0;
        });
    EXPECT_EQ(asked, QString::fromStdString("Directory not found:\n" + missing + "!"));
    EXPECT_FALSE(listShown);
}

TEST(ShowFilesDlg, OpensSubfoldersAndGoesUpToTheStartOnly) {
    sltest::TempDir tmp;
    std::filesystem::create_directories(tmp / "sub/deeper");
    sltest::WriteFile(tmp / "file.txt", "data");
    sltest::WriteFile(tmp / "sub/inner.txt", "x");
    // Proves that the callback ran; if no dialog appeared, every check inside it would be skipped
    // unnoticed.
    bool acted = false;
    WithDialog<TShowFilesDialog>(
        [&](TShowFilesDialog& dlg) {
            acted = true;
            const QString root = QString::fromStdString(tmp.Path());
            EXPECT_EQ(dlg.windowTitle(), "Show files");
            // RootName and CurrentFolder end in a slash, while the panel and the tooltip show the
            // path without it.
            EXPECT_EQ(dlg.RootName, root + "/");
            EXPECT_EQ(dlg.pnTop->text(), root);
            EXPECT_EQ(dlg.lvFiles->toolTip(), "Directory: " + root);
            EXPECT_EQ(dlg.btnDirUp->toolTip(), "One directory up");
            EXPECT_FALSE(dlg.btnDirUp->isEnabled());
            // Called directly because click() does nothing on a disabled button; this reaches the
            // handler's own stop at the start folder.
            dlg.btnDirUpClick(); // nothing above the start folder
            EXPECT_EQ(dlg.CurrentFolder(), root + "/");

            // A double-click on the subfolder, once the model has read the folder.
            QFileSystemModel* model = dlg.Model;
            const QModelIndex rootIndex = dlg.lvFiles->rootIndex();
            // QFileSystemModel reads folders in the background, so rows arrive later. Two are
            // expected, sub and file.txt; deeper and inner.txt lie a level below.
            ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(rootIndex) == 2; }, 60000));
            const QModelIndex sub = model->index(root + "/sub");
            ASSERT_TRUE(sub.isValid());
            const QRect r = dlg.lvFiles->visualRect(sub);
            // visualRect gives viewport coordinates, so the mouse events go to the viewport, not
            // to the view.
            QTest::mouseClick(dlg.lvFiles->viewport(), Qt::LeftButton, {}, r.center());
            QTest::mouseDClick(dlg.lvFiles->viewport(), Qt::LeftButton, {}, r.center());
            EXPECT_EQ(dlg.CurrentFolder(), root + "/sub/");
            EXPECT_EQ(dlg.pnTop->text(), root + "/sub");
            EXPECT_TRUE(dlg.btnDirUp->isEnabled());

            dlg.OpenFolder(root + "/sub/deeper");
            dlg.btnDirUp->click();
            EXPECT_EQ(dlg.CurrentFolder(), root + "/sub/");
            EXPECT_EQ(dlg.lvFiles->toolTip(), "Directory: " + root + "/sub");
            EXPECT_TRUE(dlg.btnDirUp->isEnabled());
            dlg.btnDirUp->click();
            EXPECT_EQ(dlg.CurrentFolder(), root + "/");
            EXPECT_FALSE(dlg.btnDirUp->isEnabled());

            // The name column takes what the others leave of the list's inner width: no
            // column is cut and no horizontal scroll bar appears, at any width.
            for (const int width : {475, 950}) {
                dlg.resize(width, dlg.height());
                // Delivers the pending resize and layout events, so that the widths read below
                // belong to the new size.
                QApplication::processEvents();
                int sum = 0;
                for (int i = 0; i < 4; ++i)
                    sum += dlg.lvFiles->columnWidth(i);
                EXPECT_EQ(sum, dlg.lvFiles->viewport()->width()) << width;
                EXPECT_FALSE(dlg.lvFiles->horizontalScrollBar()->isVisible()) << width;
                // At least 18 * 475 / 75 = 114 pixels.
                EXPECT_GE(dlg.lvFiles->columnWidth(3), ShowFilesColumnPixels(18, 96));
                // The cast is needed because QTreeView makes sizeHintForColumn protected, while
                // the base class has it public.
                EXPECT_GE(dlg.lvFiles->columnWidth(3),
                          static_cast<QAbstractItemView*>(dlg.lvFiles)->sizeHintForColumn(3));
            }
            dlg.OKBtn->click();
        },
        [&] {
            ShowDirectoryFiles("", tmp.Path());
            return 0;
        });
    EXPECT_TRUE(acted);
}
