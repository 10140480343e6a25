// The zip page of the window: choosing the archive, the tree and list views over the
// model, a restore from the page, opening an entry, the destination browser and the log
// viewer.
#include "../FetchbackTestSupport.h"
#include "WindowSupport.h"
#include "foundation/FileUtils.h"
#include "programs/fetchback/ViewFolder.h"
#include "programs/fetchback/ZipPageView.h"
#include "programs/fetchback/core/ZipPage.h"
#include "ui/DialogDriver.h"
#include "ui/MsgBoxDriver.h"
#include "ui/Pictures.h"
#include "ui/ShellDirDlg.h"
#include "ui/ShowMemo.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

namespace fetchback {
namespace {

class ZipPageWindow : public WindowTest {
protected:
    const std::string Bak = Dir / "bak";
    const std::string Orig = Dir / "orig";
    const std::string Archive = Bak + "/documents.zip";

    // An archive made by zip with two folders and files of three sizes and ages.
    void BuildArchive() {
        for (const std::string& d :
             {Bak, Orig, Orig + "/docs", Orig + "/docs/letters", Orig + "/photos"})
            ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        sltest::WriteFile(Orig + "/readme.txt", "read me\n");
        sltest::WriteFile(Orig + "/docs/budget 2024.ods", sltest::RandomBytes(30000, 1));
        sltest::WriteFile(Orig + "/docs/report.pdf", sltest::RandomBytes(120000, 2));
        sltest::WriteFile(Orig + "/docs/letters/to bank.odt", std::string(9000, 'l'));
        sltest::WriteFile(Orig + "/photos/beach.jpg", sltest::RandomBytes(250000, 3));
        SetStamp(Orig + "/readme.txt", 1600000000);
        SetStamp(Orig + "/docs/budget 2024.ods", 1700000000);
        SetStamp(Orig + "/docs/report.pdf", 1650000000);
        SetStamp(Orig + "/docs/letters/to bank.odt", 1690000000);
        SetStamp(Orig + "/photos/beach.jpg", 1680000000);
        Shell("cd '" + Orig + "' && zip -q -r -X '" + Archive + "' readme.txt docs photos");
    }

    std::vector<std::string> ListedNames(TMainForm& form) {
        std::vector<std::string> names;
        for (int row = 0; row < form.ZipPage().RowCount(); ++row)
            names.push_back(form.ZipPage().FileRow(row).Caption);
        return names;
    }

    QTreeWidgetItem* FindNode(TMainForm& form, const std::string& prefix) {
        QTreeWidgetItemIterator it(form.tvFiles);
        for (; *it; ++it)
            if ((*it)->text(0).toStdString().starts_with(prefix))
                return *it;
        return nullptr;
    }
};

TEST_F(ZipPageWindow, ZipAndAFolderWithoutArchivesOpenTheArchiveSelection) {
    ASSERT_EQ(mkdir(Bak.c_str(), 0700), 0);
    sltest::MessageLog boxes;
    auto form = Open({"-zip", "-path:" + Bak});
    EXPECT_TRUE(form->ZipMode());
    EXPECT_TRUE(form->rbZipFile->isChecked());
    ASSERT_EQ(ArchiveQuestions.size(), 1u);
    EXPECT_EQ(ArchiveQuestions[0], "Select zip archive for restore|" + Bak);
    // Cancel leaves the folder in the field.
    EXPECT_EQ(form->edZipArchive->currentText().toStdString(), Bak);
    EXPECT_EQ(form->windowTitle().toStdString().rfind("Restore files from zip archive", 0), 0u);
    form->close();
}

TEST_F(ZipPageWindow, AnArchiveOnTheCommandLineIsLoadedIntoTreeAndList) {
    BuildArchive();
    sltest::MessageLog boxes;
    auto form = Open({Archive});
    ASSERT_TRUE(form->ZipMode());
    EXPECT_TRUE(ArchiveQuestions.empty());
    ASSERT_EQ(form->ZipPage().LoadResult(), TZipLoadResult::lrLoaded);
    // The tree: the archive with its folders and counts; all selected.
    ASSERT_NE(FindNode(*form, "docs"), nullptr);
    EXPECT_EQ(FindNode(*form, "docs")->text(0).toStdString(), "docs (2+1)");
    EXPECT_NE(FindNode(*form, "letters"), nullptr);
    EXPECT_NE(FindNode(*form, "photos"), nullptr);
    EXPECT_EQ(form->lbSelCount->text().toStdString().rfind("5 files selected", 0), 0u)
        << form->lbSelCount->text().toStdString();
    // The folder docs: its two files, sorted by name; by date twice gives the oldest first.
    form->tvFiles->setCurrentItem(FindNode(*form, "docs"));
    EXPECT_EQ(ListedNames(*form), (std::vector<std::string>{"budget 2024.ods", "report.pdf"}));
    form->lvFiles->header()->sectionClicked(1);
    EXPECT_EQ(ListedNames(*form), (std::vector<std::string>{"budget 2024.ods", "report.pdf"}));
    form->lvFiles->header()->sectionClicked(1);
    EXPECT_EQ(ListedNames(*form), (std::vector<std::string>{"report.pdf", "budget 2024.ods"}));
    // A check box off: the folder and its parents are partly selected.
    const QModelIndex first = form->lvFiles->model()->index(0, 0);
    form->lvFiles->model()->setData(first, Qt::Unchecked, Qt::CheckStateRole);
    EXPECT_EQ(form->ZipPage().FileRow(0).Selected, false);
    EXPECT_EQ(form->ZipPage().SelectedNode()->State, fsPart);
    EXPECT_EQ(form->ZipPage().RootNode()->State, fsPart);
    EXPECT_EQ(form->lbSelCount->text().toStdString().rfind("4 files selected", 0), 0u);
    // The hint names where the file goes.
    form->edDest->setEditText(QString::fromStdString(Dir / "out"));
    EXPECT_EQ(form->lvFiles->model()->data(first, Qt::ToolTipRole).toString().toStdString(),
              "Restore to: " + Dir / "out/docs/report.pdf");
    // Ctrl+N and Ctrl+A work on the page.
    form->lvFiles->setFocus();
    QTest::keyClick(form->lvFiles, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(form->lbSelCount->text().toStdString(), "No files selected!");
    QTest::keyClick(form->lvFiles, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(form->ZipPage().RootNode()->State, fsAll);
    // Space on a folder of the tree deselects it with everything below.
    form->tvFiles->setFocus();
    form->tvFiles->setCurrentItem(FindNode(*form, "docs"));
    QTest::keyClick(form->tvFiles, Qt::Key_Space);
    EXPECT_EQ(form->lbSelCount->text().toStdString().rfind("2 files selected", 0), 0u)
        << form->lbSelCount->text().toStdString();
    form->close();
}

// Enter in the archive field loads the archive typed there, once.
TEST_F(ZipPageWindow, EnterInTheArchiveFieldLoadsIt) {
    BuildArchive();
    sltest::MessageLog boxes;
    auto form = Open({"-zip", "-path:" + Orig});
    ASSERT_TRUE(form->ZipMode());
    EXPECT_NE(form->ZipPage().LoadResult(), TZipLoadResult::lrLoaded);
    const auto enter = [&] {
        form->edZipArchive->setFocus();
        form->edZipArchive->setEditText(QString::fromStdString(Archive));
        QTest::keyClick(form->edZipArchive, Qt::Key_Return);
    };
    enter();
    ASSERT_EQ(form->ZipPage().LoadResult(), TZipLoadResult::lrLoaded);
    EXPECT_EQ(ListedNames(*form), std::vector<std::string>{"readme.txt"});
    EXPECT_NE(FindNode(*form, "docs"), nullptr);
    // Typed as it stands in the field's history: one load all the same, as Reload does.
    int resets = 0;
    QObject::connect(form->lvFiles->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    form->btReloadClick();
    const int perLoad = resets;
    ASSERT_GT(perLoad, 0);
    form->edZipArchive->addItem(QString::fromStdString(Archive));
    resets = 0;
    enter();
    EXPECT_EQ(resets, perLoad);
    form->close();
}

TEST_F(ZipPageWindow, RestoreFromThePageAndOpenAnEntry) {
    BuildArchive();
    sltest::MessageLog boxes;
    auto form = Open({Archive});
    ASSERT_EQ(mkdir((Dir / "out").c_str(), 0700), 0);
    form->edDest->setEditText(QString::fromStdString(Dir / "out"));
    form->tvFiles->setCurrentItem(FindNode(*form, "photos"));
    form->tvFiles->setFocus();
    QTest::keyClick(form->tvFiles, Qt::Key_Space); // photos not restored
    // The tree's check boxes as drawn before the run; a run changes no state.
    const auto checkBoxes = [&] {
        std::vector<QImage> images;
        for (QTreeWidgetItemIterator it(form->tvFiles); *it; ++it)
            images.push_back((*it)->icon(0).pixmap(form->tvFiles->iconSize()).toImage());
        return images;
    };
    const std::vector<QImage> before = checkBoxes();
    form->btRestoreClick();
    EXPECT_EQ(form->LastSummary().Restored, 4);
    EXPECT_EQ(form->LastSummary().Errors, 0);
    EXPECT_TRUE(checkBoxes() == before) << "the check boxes are drawn otherwise after the run";
    for (const char* name :
         {"readme.txt", "docs/budget 2024.ods", "docs/report.pdf", "docs/letters/to bank.odt"})
        EXPECT_EQ(sltest::ReadFile(Dir / "out/" + std::string(name)),
                  sltest::ReadFile(Orig + "/" + name))
            << name;
    EXPECT_FALSE(sl::FileExists(Dir / "out/photos/beach.jpg"));
    // The log viewer shows the run's log.
    form->btLogClick();
    ASSERT_NE(sl::ShowTextDialog(), nullptr);
    sl::FreeShowTextDialog();
    // Open: the entry extracted into the private folder and handed to the desktop.
    std::string opened;
    form->OpenWithDesktop = [&](const std::string& file) {
        opened = file;
        return true;
    };
    form->tvFiles->setCurrentItem(FindNode(*form, "photos"));
    form->lvFiles->setCurrentIndex(form->lvFiles->model()->index(0, 0));
    form->btZipOpenClick();
    EXPECT_EQ(opened, form->ViewFolder().Path() + "beach.jpg");
    EXPECT_EQ(sltest::ReadFile(opened), sltest::ReadFile(Orig + "/photos/beach.jpg"));
    form->close();
}

TEST_F(ZipPageWindow, TheDestinationComesFromTheDirectoryBrowser) {
    sltest::MessageLog boxes;
    ASSERT_EQ(mkdir((Dir / "target").c_str(), 0700), 0);
    auto form = Open();
    bool shown = false;
    sltest::WithDialog<sl::TShellDirDialog>(
        [&](sl::TShellDirDialog& dialog) {
            shown = dialog.windowTitle() == "Select destination directory";
            dialog.GoToDirectory(Dir / "target");
            dialog.OkClick();
        },
        [&] {
            form->btDestClick();
            return 0;
        });
    EXPECT_TRUE(shown);
    EXPECT_EQ(form->edDest->currentText().toStdString(), Dir / "target");
    EXPECT_EQ(form->edDest->itemText(0).toStdString(), Dir / "target");
    form->close();
}

// "Zip archives per directory": the radio button asks for the root folder's archive and
// loads the archives of the tree; Cancel there chooses the single archive again.
TEST_F(ZipPageWindow, ArchivesPerDirectoryFromTheRadioButton) {
    BuildArchive();
    const std::string root = Dir / "perdir";
    for (const std::string& d : {root, root + "/sub"})
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    Shell("cd '" + Orig + "' && zip -q -X '" + root +
          "/perdir.zip' readme.txt && cd docs && zip -q -X '" + root +
          "/sub/perdir.zip' report.pdf");
    sltest::MessageLog boxes;
    auto form = Open({Archive});
    ASSERT_TRUE(form->rbZipFile->isChecked());
    Chosen.clear();
    form->rbZipDir->click();
    ASSERT_EQ(ArchiveQuestions.size(), 1u);
    EXPECT_EQ(ArchiveQuestions[0].rfind("Select zip archive in root folder for restore|", 0), 0u);
    EXPECT_TRUE(form->rbZipFile->isChecked());
    Chosen = root + "/perdir.zip";
    form->rbZipDir->click();
    EXPECT_TRUE(form->rbZipDir->isChecked());
    ASSERT_EQ(form->ZipPage().LoadResult(), TZipLoadResult::lrLoaded);
    ASSERT_NE(FindNode(*form, "sub"), nullptr);
    EXPECT_EQ(FindNode(*form, "sub")->text(0).toStdString(), "sub (1)");
    EXPECT_EQ(form->lbSelCount->text().toStdString().rfind("2 files selected", 0), 0u)
        << form->lbSelCount->text().toStdString();
    EXPECT_EQ(form->edZipArchive->itemText(0).toStdString(), root + "/perdir.zip");
    form->close();
}

TEST_F(ZipPageWindow, Pictures) {
    BuildArchive();
    sltest::MessageLog boxes;
    sltest::InBothStyles([&](bool dark) {
        auto form = Open({Archive});
        form->edDest->setEditText(QString::fromStdString(Dir / "restored"));
        form->ZipView().ExpandAll();
        form->tvFiles->setCurrentItem(FindNode(*form, "docs"));
        form->lvFiles->model()->setData(form->lvFiles->model()->index(1, 0), Qt::Unchecked,
                                        Qt::CheckStateRole);
        QApplication::processEvents();
        sltest::SavePicture(*form, "fetchback-zip", dark);
        form->close();
    });
}

} // namespace
} // namespace fetchback
