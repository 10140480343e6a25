// Fetchback's main window: the zip page's handlers (loading and choosing an archive,
// opening an entry).

#include "programs/fetchback/RestoreMain.h"
#include "programs/fetchback/RestoreMainShared.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/ExtSysUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/InitProg.h"
#include "foundation/LangUtils.h"
#include "foundation/NumberUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/SlUtils.h"
#include "programs/fetchback/Associations.h"
#include "programs/fetchback/DetailInfoDlg.h"
#include "programs/fetchback/PreviewDlg.h"
#include "programs/fetchback/TimeCompareDlg.h"
#include "programs/fetchback/ViewFolder.h"
#include "programs/fetchback/ZipFolderProvider.h"
#include "programs/fetchback/ZipPageView.h"
#include "programs/fetchback/core/FolderContents.h"
#include "programs/fetchback/core/RestoreCmdLine.h"
#include "programs/fetchback/core/RestoreOptions.h"
#include "programs/fetchback/core/ZipPage.h"
#include "transfer/ExtFileUtils.h"
#include "transfer/FileErrors.h"
#include "transfer/TextFilter.h"
#include "transfer/ZipRead.h"
#include "ui/FilterDlg.h"
#include "ui/ListUtils.h"
#include "ui/PwdDlg.h"
#include "ui/ShellDirDlg.h"
#include "ui/ShowMemo.h"
#include "ui/ShowMessageDlg.h"
#include "ui/StatWind.h"
#include "ui/WinUtils.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

namespace fetchback {

using namespace mainparts;

namespace {

// The scan of a load shown in the status window, with its Cancel.
class TScanStatus final : public IScanStatus {
public:
    // The window is borrowed by reference and must outlive this object; LoadZipArchive makes one
    // on its stack for each load.
    explicit TScanStatus(sl::TStatusWindow& window) : FWindow(window) {}
    void Open(const std::string& title) override {
        FWindow.ShowStatus(sl::DefaultPos, title, "", true, 0);
    }
    void SetText(const std::string& text) override { FWindow.SetStatus(text); }
    void SetInfo(const std::string& text) override { FWindow.SetInfo(text); }
    // A press of Cancel only sets the window's flag, so a scan stops no sooner than the next time
    // it asks here.
    bool Cancelled() override { return FWindow.Stopped; }
    void Close() override { FWindow.hide(); }

private:
    sl::TStatusWindow& FWindow;
};

} // namespace

// Shows the zip page, then makes sure it has an archive: it keeps the loaded one, loads the one
// named in the field, or falls back to SelectZipArchive.
void TMainForm::bbZipModeClick() {
    pcPages->setCurrentWidget(tsZip);
    bbZipMode->setChecked(true);
    // Done once, and only with a visible window, because the splitter has no usable width before
    // that. If the width is still 0, FSplitApplied stays false and the next click tries again.
    if (!FSplitApplied && isVisible()) {
        // The saved width of the file list, now that the page has its size.
        tsZip->layout()->activate();
        const int panel = VSplitter->width();
        if (panel > 0) {
            const int list = SplitToPixels(FSettings.Split, panel, width());
            // The list pane gets its saved width and the other pane what remains after the handle:
            // with a panel of 600, a list of 350 and a handle of 5, that is 245.
            VSplitter->setSizes({panel - list - VSplitter->handleWidth(), list});
            FSplitApplied = true;
        }
    }
    ShowCaption();
    AdjustColumns();
    // A window not yet shown gets its page, caption and columns only; no scan or file dialog may
    // start before it is visible.
    if (!isVisible())
        return;
    // The archive of the field, unless it is loaded already; the archive selection when
    // there is none or it cannot be loaded.
    const std::string field = S(edZipArchive->currentText());
    // The name alone does not prove a load, since LoadZipArchive records it before it tries; after
    // a failed or cancelled load the result differs and the archive is tried again.
    if (field == FLoadedArchive && FZipPage->LoadResult() == TZipLoadResult::lrLoaded)
        return;
    // In file mode a field that is empty, missing or a folder goes straight to the selection
    // without a scan. In folder mode that test is skipped and the load itself decides.
    if ((rbZipFile->isChecked() && !(sl::FileExists(field) && !sl::DirectoryExistsXL(field))) ||
        !LoadZipArchive(field))
        SelectZipArchive(rbZipDir->isChecked());
}

// Loads path in the mode of the radio buttons and rebuilds the view whatever the outcome, because
// the tree items hold pointers to the page's nodes and must match its present state.
bool TMainForm::LoadZipArchive(const std::string& path) {
    TScanStatus status(*StatusWindow);
    FLoadedArchive = path;
    const bool loaded = FZipPage->LoadZipArchive(path, rbZipDir->isChecked(), &status);
    // Hidden here as well, so the window does not depend on the page calling Close on each way
    // out.
    StatusWindow->hide();
    FZipView->Rebuild();
    return loaded;
}

// Returns false only when the choice is cancelled. Once an archive is chosen the result is true,
// even if loading it fails.
bool TMainForm::SelectZipArchive(bool perFolder) {
    const std::string field = S(edZipArchive->currentText());
    std::string folder;
    std::string name;
    // The dialog starts where the field points: "/data/x.zip" gives the folder of x.zip with that
    // name proposed, an existing folder gives itself without a name, and an empty field gives
    // FSource or else the user's path.
    if (!field.empty()) {
        folder = sl::DirectoryExistsXL(field) ? field : FolderOf(field);
        name = sl::DirectoryExistsXL(field) ? std::string() : FileNameOf(field);
        // A pattern such as "*.zip" is no file name to propose, so only its folder is kept.
        if (name.find_first_of("*?") != std::string::npos)
            name.clear();
    } else {
        folder = FSource.empty() ? FStart.UserPath : FSource;
    }
    const std::string title = Tr(perFolder ? "Select zip archive in root folder for restore"
                                           : "Select zip archive for restore");
    std::string chosen;
    // When this callback is set it answers in place of the file dialog, with the same title,
    // folder and name.
    if (ChooseZipArchive) {
        chosen = ChooseZipArchive(title, folder, name);
    } else {
        chosen = S(QFileDialog::getOpenFileName(
            this, Q(title), Q(name.empty() ? folder : folder + "/" + name),
            Q(Tr("Zip archives")) + " (*.zip);;" + Q(Tr("all")) + " (*)"));
    }
    if (chosen.empty()) {
        // After a cancel the field holds the folder where the search began, not the former archive
        // path.
        edZipArchive->setEditText(Q(folder));
        return false;
    }
    sl::AddToComboHistory(edZipArchive, chosen);
    edZipArchive->setEditText(Q(chosen));
    (perFolder ? rbZipDir : rbZipFile)->setChecked(true);
    // The button and the setting change only after a choice, and before the load, which reads its
    // mode from rbZipDir.
    FSettings.ZipDir = perFolder;
    LoadZipArchive(chosen);
    return true;
}

// FSettings.ZipDir still holds the mode before the click, so clicking the mode already active asks
// nothing. A cancelled choice checks the other button again, and the setting is then taken from
// the buttons.
void TMainForm::rbZipFileClick() {
    if (isVisible() && FSettings.ZipDir && !SelectZipArchive(false))
        rbZipDir->setChecked(true);
    FSettings.ZipDir = rbZipDir->isChecked();
}

// The mirror of rbZipFileClick: it asks only when coming from file mode, and a cancel goes back to
// it.
void TMainForm::rbZipDirClick() {
    if (isVisible() && !FSettings.ZipDir && !SelectZipArchive(true))
        rbZipFile->setChecked(true);
    FSettings.ZipDir = rbZipDir->isChecked();
}

// Loads without comparing with FLoadedArchive, so an archive that changed on disk is read again.
void TMainForm::btReloadClick() {
    LoadZipArchive(S(edZipArchive->currentText()));
}

void TMainForm::btZipOpenClick() {
    // Needs the private view folder to extract into, and no run in progress.
    if (!FViewFolder->Ready() || FRun.Running())
        return;
    const TOpenResult opened =
        FZipPage->ExtractForViewing(FZipView->CurrentRow(), FViewFolder->Path());
    // Any outcome but a cancel or nothing to open: the file is opened when it is there.
    if (opened.Result != rsCancelled && opened.Result != rsNothing)
        OpenRestoredFile(opened.Target);
}

} // namespace fetchback
