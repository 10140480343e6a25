// The main window on the offscreen platform: the command line, the source kinds, the
// settings of a close read by the next start, Restore and Stop, and a restore through the
// window compared with fetchback-restore's for the same selection.
#include "../FetchbackTestSupport.h"
#include "WindowSupport.h"
#include "foundation/AesLib.h"
#include "foundation/FileUtils.h"
#include "foundation/IniFileUtils.h"
#include "programs/fetchback/PreviewDlg.h"
#include "programs/fetchback/ViewFolder.h"
#include "programs/fetchback/core/RestoreSettings.h"
#include "programs/fetchback/core/ZipPage.h"
#include "transfer/TextFilter.h"
#include "transfer/WinCopyThread.h"
#include "ui/DialogDriver.h"
#include "ui/MsgBoxDriver.h"
#include "ui/Pictures.h"
#include "ui/PwdDlg.h"
#include "ui/ShowMessageDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

namespace fetchback {
namespace {

constexpr time_t kStamp = 1700000000;
const std::string kPassword = "right";

void EnginePack(const std::string& source, const std::string& target, sl::TCopyOptions options,
                bool encrypt) {
    sl::TEncryption crypt(kPassword, 0, 0x80000);
    options += sl::coTimeStamp;
    sl::TWinCopyThread thread(source, target, encrypt ? &crypt : nullptr, options);
    thread.Start();
    thread.WaitFor();
    ASSERT_EQ(thread.ErrorCode(), 0u) << target;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

class MainWindow : public WindowTest {
protected:
    const std::string Bak = Dir / "bak";
    const std::string Orig = Dir / "orig";

    void BuildBackup() {
        for (const std::string& d : {Bak, Orig})
            ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        sltest::WriteFile(Orig + "/a.txt", "first file\n");
        sltest::WriteFile(Orig + "/b.txt", std::string(3000, 'b'));
        sltest::WriteFile(Orig + "/report.pdf", sltest::RandomBytes(20000, 3));
        sltest::WriteFile(Orig + "/notes.txt", "plain copy\n");
        for (const char* name : {"a.txt", "b.txt", "report.pdf", "notes.txt"})
            SetStamp(Orig + "/" + name, kStamp);
        Shell("cd '" + Orig + "' && gzip -k -c a.txt > '" + Bak +
              "/a.txt.gz' && gzip -k -c b.txt > '" + Bak + "/b.txt.gz' && cp -p notes.txt '" + Bak +
              "/'");
        EnginePack(Orig + "/report.pdf", Bak + "/report.pdf.gze", {sl::coCompress}, true);
        Shell("cd '" + Orig + "' && zip -q -X '" + Bak + "/set.zip' a.txt b.txt notes.txt");
        for (const char* name : {"a.txt.gz", "b.txt.gz", "set.zip"})
            SetStamp(Bak + "/" + name, kStamp);
    }
};

TEST_F(MainWindow, CommandLineFilesOpenTheirFolderPreselected) {
    BuildBackup();
    sltest::MessageLog boxes;
    // The first file with its folder, the second by name only.
    {
        auto form = Open({Bak + "/a.txt.gz", "b.txt.gz"});
        EXPECT_EQ(form->TreePath(), Bak);
        EXPECT_EQ(form->SelectedFiles(), (std::vector<std::string>{"a.txt.gz", "b.txt.gz"}));
        EXPECT_TRUE(form->rbFiles->isChecked());
        EXPECT_FALSE(form->ZipMode());
        // The folder holds ".gz" and ".gze" files: "gz/gze" is switched on.
        EXPECT_TRUE(form->cbGz->isChecked());
        EXPECT_FALSE(form->cbEnc->isChecked());
        form->close();
    }
    // path: as the base of bare names; the saved "whole directory" does not apply.
    {
        auto form = Open({"-path:" + Bak, "a.txt.gz", "b.txt.gz"});
        EXPECT_EQ(form->TreePath(), Bak);
        EXPECT_EQ(form->SelectedFiles(), (std::vector<std::string>{"a.txt.gz", "b.txt.gz"}));
        EXPECT_EQ(form->RMode(), rmSelected);
        form->close();
    }
}

TEST_F(MainWindow, EachSourceKindShowsItsControls) {
    BuildBackup();
    sltest::MessageLog boxes;
    auto form = Open({"-path:" + Bak});
    ASSERT_EQ(form->TreePath(), Bak);
    struct Case {
        QRadioButton* Button;
        int Sheet;
        bool FileButtons;
    };
    for (const Case& c : {Case{form->rbDirs, 1, false}, Case{form->rbSched, 2, false},
                          Case{form->rbFiles, 0, true}}) {
        QTest::mouseClick(c.Button, Qt::LeftButton);
        EXPECT_EQ(form->pcMode->currentIndex(), c.Sheet);
        EXPECT_EQ(form->btOpen->isVisible(), c.FileButtons);
        EXPECT_EQ(form->btAllFiles->isVisible(), c.FileButtons);
        EXPECT_TRUE(form->pnUnpack->isVisible());
        EXPECT_EQ(form->TreePath(), Bak);
    }
    // With zip unpacking off the archive is a folder of the tree, and its files are listed.
    form->ZipUnpackCB->setChecked(false);
    form->ZipUnpackCBClick();
    form->ShowDirectory(Bak + "/set.zip", true, false);
    EXPECT_EQ(form->TreePath(), Bak + "/set.zip");
    EXPECT_FALSE(form->pnUnpack->isVisible());
    std::vector<std::string> listed;
    for (int i = 0; i < form->fShellListView->topLevelItemCount(); ++i)
        listed.push_back(form->fShellListView->topLevelItem(i)->text(0).toStdString());
    EXPECT_EQ(listed, (std::vector<std::string>{"a.txt", "b.txt", "notes.txt"}));
    // The schedule cannot read archives: an error and "whole directory" instead.
    QTest::mouseClick(form->rbSched, Qt::LeftButton);
    EXPECT_TRUE(form->rbDirs->isChecked());
    ASSERT_FALSE(boxes.Lines.empty());
    EXPECT_NE(
        boxes.Lines.back().find("Zip archives are not supported to restore files from schedule!"),
        std::string::npos);
    // Ctrl+A and Ctrl+N on the file list.
    form->rbFiles->setChecked(true);
    form->rbFilesClick();
    form->fShellListView->setFocus();
    QTest::keyClick(form->fShellListView, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(form->SelectedFiles().size(), 3u);
    QTest::keyClick(form->fShellListView, Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(form->SelectedFiles().empty());
    form->close();
}

// A typed path acts on Enter: a folder made after its parent was read is found, and a
// place that does not exist is refused with a message, never replaced by its parent.
TEST_F(MainWindow, ATypedPathIsShownOrRefused) {
    BuildBackup();
    sltest::MessageLog boxes;
    auto form = Open({"-path:" + Bak});
    ASSERT_EQ(form->TreePath(), Bak);
    const auto type = [&](const std::string& path) {
        form->edFolder->setFocus();
        form->edFolder->setEditText(QString::fromStdString(path));
        QTest::keyClick(form->edFolder, Qt::Key_Return);
    };
    const auto listed = [&] {
        std::vector<std::string> names;
        for (int i = 0; i < form->fShellListView->topLevelItemCount(); ++i)
            names.push_back(form->fShellListView->topLevelItem(i)->text(0).toStdString());
        return names;
    };
    const std::string later = Dir / "later";
    ASSERT_EQ(mkdir(later.c_str(), 0700), 0);
    sltest::WriteFile(later + "/new.txt", "new");
    type(later);
    EXPECT_EQ(form->TreePath(), later);
    EXPECT_EQ(listed(), std::vector<std::string>{"new.txt"});

    form->ZipUnpackCB->setChecked(false);
    form->ZipUnpackCBClick();
    for (const std::string& missing :
         {Dir / "missing", later + "/missing/deeper", Bak + "/set.zip/not-inside"}) {
        SCOPED_TRACE(missing);
        boxes.Lines.clear();
        type(missing);
        ASSERT_EQ(boxes.Lines.size(), 1u);
        EXPECT_NE(boxes.Lines[0].find("Directory \"" + missing + "\" not found!"),
                  std::string::npos)
            << boxes.Lines[0];
        EXPECT_EQ(form->TreePath(), later);
        EXPECT_EQ(form->edFolder->currentText().toStdString(), later);
        EXPECT_EQ(listed(), std::vector<std::string>{"new.txt"});
    }
    form->close();
}

// Keys typed into a path field belong to it: Ctrl+A selects its text and leaves the files
// of either page as they were selected.
TEST_F(MainWindow, CtrlAInAPathFieldSelectsItsText) {
    BuildBackup();
    sltest::MessageLog boxes;
    auto form = Open({Bak + "/a.txt.gz"});
    ASSERT_EQ(form->SelectedFiles(), std::vector<std::string>{"a.txt.gz"});
    form->edDest->setEditText(QString::fromStdString(Dir / "out"));
    const auto ctrlA = [](QComboBox* field) {
        field->setFocus();
        field->lineEdit()->deselect();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        EXPECT_FALSE(field->currentText().isEmpty());
        EXPECT_EQ(field->lineEdit()->selectedText(), field->currentText());
    };
    for (QComboBox* field : {form->edFolder, form->edDest}) {
        SCOPED_TRACE(field->toolTip().toStdString());
        ctrlA(field);
        EXPECT_EQ(form->SelectedFiles(), std::vector<std::string>{"a.txt.gz"});
    }
    Chosen = Bak + "/set.zip";
    form->bbZipModeClick();
    ASSERT_EQ(form->ZipPage().LoadResult(), TZipLoadResult::lrLoaded);
    form->SelectAllFiles(false);
    ASSERT_EQ(form->ZipPage().SelectCount(), 0);
    for (QComboBox* field : {form->edZipArchive, form->edDest}) {
        SCOPED_TRACE(field->toolTip().toStdString());
        ctrlA(field);
        EXPECT_EQ(form->ZipPage().SelectCount(), 0);
    }
    // In the file list it selects every file.
    form->lvFiles->setFocus();
    QTest::keyClick(form->lvFiles, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(form->ZipPage().SelectCount(), 3);
    form->close();
}

TEST_F(MainWindow, EverySettingSurvivesACloseAndANewStart) {
    BuildBackup();
    sltest::MessageLog boxes;
    {
        auto form = Open();
        form->ShowDirectory(Bak, true, false);
        form->rbSched->setChecked(true);
        form->rbSchedClick();
        form->edDest->setEditText(QString::fromStdString(Dir / "out"));
        form->rbNever->setChecked(true);
        form->cbReadProtected->setChecked(false);
        form->cbArchiveBit->setChecked(true);
        form->cbGz->setChecked(true);
        form->ZipUnpackCB->setChecked(true);
        // "gz/gze" and "enc files" follow what the folder holds: ".gze", no ".enc".
        form->cbEnc->setChecked(false);
        form->cbCreationTime->setChecked(true);
        form->cbSubDirs->setChecked(false);
        form->cbEmptyDirs->setChecked(true);
        form->SetBakMode(2);
        form->edBakSuffix->setText("old-#");
        form->dpBakDate->setDate(QDate(2024, 2, 29));
        form->dpRestoreDate->setDate(QDate(2023, 12, 31));
        form->edSubDirMask->setText("2023*");
        form->edDriveID->setText("USB-7");
        form->FileFilter().SetRegular(true);
        form->FileFilter().SetFilter("^a.*\\.gz$");
        form->FileFilter().SetMode(sl::TFilterMode::fmExclude);
        form->rbZipDir->setChecked(true);
        form->edZipArchive->setEditText(QString::fromStdString(Bak + "/set.zip"));
        form->resize(1111, 777);
        form->move(40, 30);
        form->bbZipModeClick();
        QApplication::processEvents();
        const QList<int> sizes = form->VSplitter->sizes();
        form->VSplitter->setSizes({sizes[0] + sizes[1] - 600, 600});
        form->bbDirModeClick();
        form->close();
    }
    TRestoreSettings saved;
    {
        sl::TUnicodeIniFile ini(Cfg + "/Fetchback.ini", sl::TUnicodeIniFile::ForRead);
        ReadSettings(ini, saved);
        EXPECT_EQ(ini.ReadString("Unicode", "Program", ""), "Fetchback");
    }
    EXPECT_EQ(saved.Source, Bak);
    EXPECT_EQ(saved.Target, Dir / "out");
    EXPECT_EQ(saved.Mode, rmSchedule);
    EXPECT_EQ(saved.Overwrite, TOverwriteMode::omNever);
    EXPECT_FALSE(saved.ReadProtected);
    EXPECT_TRUE(saved.ArchiveBit);
    EXPECT_EQ(saved.Unpack, upGz | upZip | upCreationTime);
    EXPECT_FALSE(saved.SubDirs);
    EXPECT_TRUE(saved.EmptyDirs);
    EXPECT_EQ(saved.BakCopies, 2);
    EXPECT_EQ(saved.BakSuffix, "old-#");
    EXPECT_EQ(saved.SubDirMask, "2023*");
    EXPECT_EQ(saved.DriveID, "USB-7");
    EXPECT_EQ(saved.FilterMode, 2 + 8);
    EXPECT_EQ(saved.Filter, "^a.*\\.gz$");
    EXPECT_TRUE(saved.ZipDir);
    EXPECT_EQ(saved.LastZipArchive, Bak + "/set.zip");
    EXPECT_EQ(saved.Width, 1111);
    EXPECT_EQ(saved.Height, 777);
    EXPECT_TRUE(saved.Split.ends_with("\u2030")) << saved.Split;
    // The next start shows all of it, and closing again (after the start has put the
    // destination into its history) writes the same file.
    {
        auto form = Open();
        EXPECT_TRUE(form->rbSched->isChecked());
        EXPECT_EQ(form->TreePath(), Bak);
        EXPECT_EQ(form->edDest->currentText().toStdString(), Dir / "out");
        EXPECT_TRUE(form->rbNever->isChecked());
        EXPECT_EQ(form->dpBakDate->date(), QDate(2024, 2, 29));
        EXPECT_EQ(form->dpRestoreDate->date(), QDate(2023, 12, 31));
        EXPECT_TRUE(form->edBakSuffix->isEnabled());
        EXPECT_TRUE(form->dpBakDate->isEnabled());
        EXPECT_EQ(form->FileFilter().Mode(), sl::TFilterMode::fmExclude);
        EXPECT_TRUE(form->FileFilter().Regular());
        EXPECT_EQ(form->edSchedFilter->text().toStdString(), "all except ^a.*\\.gz$");
        EXPECT_TRUE(form->rbZipDir->isChecked());
        EXPECT_EQ(form->width(), 1111);
        form->bbZipModeClick();
        QApplication::processEvents();
        EXPECT_NEAR(form->VSplitter->sizes()[1], 600, 2);
        EXPECT_EQ(form->edDest->itemText(0).toStdString(), Dir / "out");
        form->close();
    }
    const std::string second = sltest::ReadFile(Cfg + "/Fetchback.ini");
    Open()->close();
    EXPECT_EQ(sltest::ReadFile(Cfg + "/Fetchback.ini"), second);
}

// The same selection restored by the window (the password typed into its dialog) and by
// fetchback-restore (the password from a file) gives the same files and the same log.
TEST_F(MainWindow, RestoreThroughTheWindowEqualsTheDriver) {
    BuildBackup();
    const std::vector<std::string> files = {"a.txt.gz", "notes.txt", "report.pdf.gze"};
    // The driver.
    ASSERT_EQ(mkdir((Dir / "drv").c_str(), 0700), 0);
    sltest::WriteFile(Dir / "passwords", kPassword + "\n");
    std::vector<std::string> args = {
        "--source", Bak,           "--target", Dir / "out-driver", "--unpack",
        "gz,enc",   "--read-only", "--yes",    "--password-file",  Dir / "passwords"};
    for (const std::string& f : files) {
        args.push_back("--file");
        args.push_back(f);
    }
    sltest::TempDir drvDir;
    const sltest::TRunResult driver = RunDriver(drvDir, "selected", args);
    ASSERT_EQ(driver.ExitCode, 0) << driver.Output;
    // The window.
    ASSERT_EQ(mkdir((Dir / "out-window").c_str(), 0700), 0);
    sltest::MessageLog boxes;
    auto form = Open({Bak + "/a.txt.gz", "notes.txt", "report.pdf.gze"});
    ASSERT_EQ(form->SelectedFiles(), files);
    form->edDest->setEditText(QString::fromStdString(Dir / "out-window"));
    form->cbGz->setChecked(true);
    form->cbEnc->setChecked(true);
    form->cbReadProtected->setChecked(true);
    bool runningSeen = false;
    sltest::WithDialog<QDialog>(
        [&](QDialog& shown) {
            auto& dialog = dynamic_cast<sl::TPasswordDialog&>(shown);
            // While the run waits: Stop is offered, nothing else that starts a run.
            runningSeen = form->Restoring() && form->btRestore->text() == "Stop" &&
                          form->btPause->isEnabled() && !form->btOpen->isEnabled() &&
                          !form->tsDirectory->isEnabled() && !form->edDest->isEnabled();
            sltest::InBothStyles(
                [&](bool dark) { sltest::SavePicture(*form, "fetchback-running", dark); });
            EXPECT_FALSE(dialog.btnSkip->isVisible());
            dialog.edtPwd->setText(QString::fromStdString(kPassword));
            dialog.OKBtn->click();
        },
        [&] {
            form->btRestoreClick();
            return 0;
        });
    EXPECT_TRUE(runningSeen);
    EXPECT_FALSE(form->Restoring());
    EXPECT_EQ(form->btRestore->text().toStdString(), "Restore");
    EXPECT_EQ(form->LastSummary().Restored, 3);
    EXPECT_EQ(form->edFolder->itemText(0).toStdString(), Bak); // the source's history
    EXPECT_EQ(form->LastSummary().Errors, 0);
    const std::vector<std::string> restored = sltest::FolderEntries(Dir / "out-window");
    EXPECT_EQ(restored, sltest::FolderEntries(Dir / "out-driver"));
    EXPECT_EQ(restored, (std::vector<std::string>{"a.txt", "notes.txt", "report.pdf"}));
    for (const std::string& name : restored)
        EXPECT_EQ(sltest::ReadFile(Dir / "out-window/" + name), sltest::ReadFile(Orig + "/" + name))
            << name;
    // The logs: the same lines after the title and the start time, but for the target.
    std::vector<std::string> windowLog = Lines(sltest::ReadFile(form->LogName()));
    std::vector<std::string> driverLog =
        Lines(sltest::ReadFile(drvDir / "cfg/Stowline6/Fetchback.log"));
    ASSERT_GT(windowLog.size(), 2u);
    ASSERT_EQ(windowLog.size(), driverLog.size());
    for (size_t i = 2; i < windowLog.size(); ++i) {
        std::string expected = driverLog[i];
        for (size_t at; (at = expected.find("out-driver")) != std::string::npos;)
            expected.replace(at, 10, "out-window");
        EXPECT_EQ(windowLog[i], expected) << i;
    }
    // The summary came as the information box.
    ASSERT_FALSE(boxes.Lines.empty());
    EXPECT_NE(boxes.Lines.back().find("3 of 3 files restored"), std::string::npos)
        << boxes.Lines.back();
    form->close();
}

// Stop is a request: the button stays disabled until the stopped run has returned, so
// that no second run can start on top of it.
TEST_F(MainWindow, RestoreStaysDisabledUntilAStoppedRunHasReturned) {
    BuildBackup();
    sltest::MessageLog boxes;
    auto form = Open({Bak + "/report.pdf.gze"});
    ASSERT_EQ(mkdir((Dir / "out").c_str(), 0700), 0);
    form->edDest->setEditText(QString::fromStdString(Dir / "out"));
    form->cbGz->setChecked(true);
    bool disabledWhileWaiting = false;
    bool keptSelection = false;
    sltest::WithDialog<QDialog>(
        [&](QDialog& shown) {
            auto& dialog = dynamic_cast<sl::TPasswordDialog&>(shown);
            form->btRestoreClick(); // Stop
            disabledWhileWaiting = !form->btRestore->isEnabled() && form->RunActive();
            form->btRestoreClick(); // a second click must not start anything
            // Nor do the keys change the selection of the running restore.
            QTest::keyClick(form->fShellListView, Qt::Key_N, Qt::ControlModifier);
            keptSelection = form->SelectedFiles().size() == 1;
            dialog.edtPwd->setText(QString::fromStdString(kPassword));
            dialog.OKBtn->click();
        },
        [&] {
            form->btRestoreClick();
            return 0;
        });
    EXPECT_TRUE(disabledWhileWaiting);
    EXPECT_TRUE(keptSelection);
    EXPECT_FALSE(form->RunActive());
    EXPECT_TRUE(form->btRestore->isEnabled());
    EXPECT_EQ(form->btRestore->text().toStdString(), "Restore");
    EXPECT_TRUE(form->LastSummary().Stopped);
    // The box warns that the run was stopped, and how far it got.
    ASSERT_FALSE(boxes.Lines.empty());
    EXPECT_EQ(boxes.Lines.back(),
              "Warning: Restore stopped by user: " + std::to_string(form->LastSummary().Restored) +
                  " of 1 files restored (No errors)");
    form->close();
}

TEST_F(MainWindow, OpenRestoresIntoThePrivateFolderAndHandsItToTheDesktop) {
    BuildBackup();
    sltest::MessageLog boxes;
    auto form = Open({Bak + "/a.txt.gz"});
    std::string opened;
    form->OpenWithDesktop = [&](const std::string& file) {
        opened = file;
        return true;
    };
    form->cbGz->setChecked(true);
    form->btOpenClick();
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened, form->ViewFolder().Path() + "a.txt");
    EXPECT_EQ(sltest::ReadFile(opened), "first file\n");
    struct stat st {};
    ASSERT_EQ(stat(opened.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(form->ViewFolder().Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // An archive of three entries is not opened: its count is shown.
    form->ZipUnpackCB->setChecked(true);
    form->ZipUnpackCBClick();
    form->fShellListView->clearSelection();
    for (int i = 0; i < form->fShellListView->topLevelItemCount(); ++i)
        if (form->fShellListView->topLevelItem(i)->text(0) == "set.zip")
            form->fShellListView->topLevelItem(i)->setSelected(true);
    opened.clear();
    form->btOpenClick();
    EXPECT_TRUE(opened.empty());
    ASSERT_FALSE(boxes.Lines.empty());
    EXPECT_NE(boxes.Lines.back().find("set.zip: 3 files"), std::string::npos) << boxes.Lines.back();
    // A failing desktop is reported.
    form->OpenWithDesktop = [](const std::string&) { return false; };
    form->fShellListView->clearSelection();
    form->fShellListView->topLevelItem(0)->setSelected(true);
    form->btOpenClick();
    EXPECT_NE(boxes.Lines.back().find("File name association not found or invalid!"),
              std::string::npos);
    // Closing empties this instance's folder and leaves another instance's alone.
    const std::string other = Dir / "view/999999999";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    sltest::WriteFile(other + "/kept.txt", "other instance");
    const std::string mine = form->ViewFolder().Path();
    form->close();
    EXPECT_TRUE(sltest::FolderEntries(mine).empty());
    EXPECT_EQ(sltest::ReadFile(other + "/kept.txt"), "other instance");
    form.reset();
    EXPECT_FALSE(sl::DirectoryExistsXL(mine));
}

// The whole folder: the preview shows what the run would restore, and the run's password
// question offers Skip, which leaves that file out and goes on.
TEST_F(MainWindow, WholeDirectoryPreviewAndSkip) {
    BuildBackup();
    sltest::MessageLog boxes;
    auto form = Open({"-dir", "-path:" + Bak});
    ASSERT_TRUE(form->rbDirs->isChecked());
    ASSERT_EQ(mkdir((Dir / "out").c_str(), 0700), 0);
    form->edDest->setEditText(QString::fromStdString(Dir / "out"));
    form->ZipUnpackCB->setChecked(false);
    int shown = 0;
    std::string base;
    sltest::WithDialog<TShowFilePreview>(
        [&](TShowFilePreview& dialog) {
            shown = dialog.ShownRows();
            base = dialog.lblBase->toolTip().toStdString();
            dialog.OKBtn->click();
        },
        [&] {
            form->btPreviewClick();
            return 0;
        });
    EXPECT_EQ(shown, 6); // the folder and its five files
    EXPECT_EQ(base, Bak);
    bool skipOffered = false;
    sltest::WithDialog<QDialog>(
        [&](QDialog& shownDialog) {
            auto& dialog = dynamic_cast<sl::TPasswordDialog&>(shownDialog);
            skipOffered = dialog.btnSkip->isVisible();
            dialog.btnSkip->click();
        },
        [&] {
            form->btRestoreClick();
            return 0;
        });
    EXPECT_TRUE(skipOffered);
    EXPECT_EQ(sltest::FolderEntries(Dir / "out"),
              (std::vector<std::string>{"a.txt", "b.txt", "notes.txt", "set.zip"}));
    form->close();
}

// The association button: Yes writes our files below the user's XDG folders, No takes
// them away, and a folder that cannot be written is reported in a box.
TEST_F(MainWindow, TheAssociationButtonWritesAndRemovesAndReportsFailures) {
    const std::string data = Dir / "xdg-data";
    const std::string config = Dir / "xdg-config";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    auto form = Open();
    const auto answer = [&](bool yes) {
        sltest::WithBox(
            [yes](sl::TShowMsgDialog& box) { (yes ? box.btLeft : box.btCenter)->click(); },
            [&] {
                form->btOptionsClick();
                return 0;
            });
    };
    answer(true);
    EXPECT_TRUE(sl::FileExists(data + "/applications/fetchback.desktop"));
    EXPECT_NE(
        sltest::ReadFile(data + "/applications/fetchback.desktop").find("/opt/stow line/fetchback"),
        std::string::npos);
    EXPECT_NE(sltest::ReadFile(config + "/mimeapps.list").find("fetchback.desktop"),
              std::string::npos);
    answer(false);
    EXPECT_FALSE(sl::FileExists(data + "/applications/fetchback.desktop"));
    EXPECT_EQ(sltest::ReadFile(config + "/mimeapps.list").find("fetchback.desktop"),
              std::string::npos);
    // The data folder is a file: every write below it fails, and the box says so.
    const std::string blocked = Dir / "blocked";
    sltest::WriteFile(blocked, "a file, not a folder");
    setenv("XDG_DATA_HOME", blocked.c_str(), 1);
    // The question answered Yes, then the error box read and closed.
    std::string error;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        sl::TShowMsgDialog* box = sl::ShowMsgDialog();
        if (!box || !box->isVisible())
            return;
        const std::string text = box->stInfo->text().toStdString();
        if (text.find("Associate") != std::string::npos) {
            box->btLeft->click();
        } else {
            error = text;
            box->done(sl::mrOk);
            poll.stop();
        }
    });
    poll.start();
    form->btOptionsClick();
    poll.stop();
    EXPECT_NE(error.find("fetchback.desktop"), std::string::npos) << error;
    EXPECT_NE(error.find("stowline-fetchback.xml"), std::string::npos) << error;
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    form->close();
}

TEST_F(MainWindow, Pictures) {
    BuildBackup();
    sltest::MessageLog boxes;
    // The tree starts at a home folder that holds the backup.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", Dir.Path().c_str(), 1);
    sltest::InBothStyles([&](bool dark) {
        auto form = Open({Bak + "/a.txt.gz", "report.pdf.gze"});
        form->edDest->setEditText(QString::fromStdString(Dir / "restored"));
        QApplication::processEvents();
        sltest::SavePicture(*form, "fetchback-dir-files", dark);
        form->rbDirs->setChecked(true);
        form->rbDirsClick();
        form->SetBakMode(2);
        QApplication::processEvents();
        sltest::SavePicture(*form, "fetchback-dir-whole", dark);
        form->rbSched->setChecked(true);
        form->rbSchedClick();
        QApplication::processEvents();
        sltest::SavePicture(*form, "fetchback-dir-schedule", dark);
        form->close();
        // During a run: the run waits for the password of its third file.
        mkdir((Dir / "restored").c_str(), 0700);
        auto running = Open({Bak + "/a.txt.gz", "notes.txt", "report.pdf.gze"});
        running->edDest->setEditText(QString::fromStdString(Dir / "restored"));
        sltest::WithDialog<QDialog>(
            [&](QDialog& dialog) {
                sltest::SavePicture(*running, "fetchback-running", dark);
                // The prompt names the whole path of the file it asks for.
                sltest::SavePicture(dialog, "fetchback-password", dark);
                dialog.reject();
            },
            [&] {
                running->btRestoreClick();
                return 0;
            });
        running->close();
    });
    setenv("HOME", home.c_str(), 1);
}

} // namespace
} // namespace fetchback
