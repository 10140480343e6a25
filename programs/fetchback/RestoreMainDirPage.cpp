// Fetchback's main window: the directory page, its source kinds, the folder tree and the
// file list.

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

#include <filesystem>

namespace fetchback {

using namespace mainparts;

namespace {

namespace fs = std::filesystem;

// The nearest existing folder of path, or the fall-back.
std::string GetExistingDir(std::string path, const std::string& fallBack) {
    // Climbs from the path towards the root until a folder exists: with only "/home/ann" present,
    // "/home/ann/x/y" becomes "/home/ann/x" and then "/home/ann". A relative or empty path skips
    // the loop and gives the fall-back, which is not itself tested for existence.
    path = WithoutTrailingSlash(path);
    std::error_code ec;
    while (!path.empty() && path.front() == '/') {
        // The overload with an error code does not throw, so a folder that can't be examined
        // counts as absent and its parent is tried next.
        if (fs::is_directory(path, ec))
            return path;
        const size_t slash = path.find_last_of('/');
        // The parent of "/" would be "/" again, so without this test the loop would not end when
        // even the root fails.
        if (slash == std::string::npos || path == "/")
            break;
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return WithoutTrailingSlash(fallBack);
}

// An unset or empty HOME gives "/", which GoToPath and ShowDirectory take to mean that the tree
// has no separate home node.
std::string HomeDir() {
    const char* home = std::getenv("HOME");
    return home && *home ? WithoutTrailingSlash(home) : std::string("/");
}

} // namespace

// ---- pages and source kinds ----------------------------------------------------------

void TMainForm::bbDirModeClick() {
    pcPages->setCurrentWidget(tsDirectory);
    bbDirMode->setChecked(true);
    // Before the window is first shown, isVisible() is false for its children too. The second term
    // keeps the box visible in that state instead of hiding it by mistake.
    cbCreationTime->setVisible(pnUnpack->isVisible() || !isVisible());
    ShowCaption();
    AdjustColumns();
}

// In this mode the unpack box decides how archives appear: ticked, ShowDirectory gets false and
// they are not opened as folders; unticked, they are.
void TMainForm::rbFilesClick() {
    pcMode->setCurrentIndex(0);
    const bool inZip = IsInZipPath(S(edFolder->currentText()));
    pnUnpack->setVisible(!inZip);
    cbCreationTime->setVisible(!inZip);
    ShowDirectory(S(edFolder->currentText()), !ZipUnpackCB->isChecked(), false);
}

// Archives are shown as folders here whatever the unpack box says.
void TMainForm::rbDirsClick() {
    pcMode->setCurrentIndex(1);
    const bool inZip = IsInZipPath(S(edFolder->currentText()));
    pnUnpack->setVisible(!inZip);
    cbCreationTime->setVisible(!inZip);
    ShowDirectory(S(edFolder->currentText()), true, false);
}

void TMainForm::rbSchedClick() {
    if (IsInZipPath(S(edFolder->currentText()))) {
        // Schedule mode refuses a path inside an archive and falls back to directory mode.
        // setChecked does not emit clicked, so rbDirsClick is called directly to switch the page
        // and refill the tree.
        sl::ErrorDialog(Tr("Zip archives are not supported to restore files from schedule!"));
        rbDirs->setChecked(true);
        rbDirsClick();
        return;
    }
    pcMode->setCurrentIndex(2);
    pnUnpack->setVisible(true);
    cbCreationTime->setVisible(true);
    ShowDirectory(S(edFolder->currentText()), false, false);
}

// The other two modes pass a fixed value for archives when chosen, so the tree needs rereading
// here just for the files mode.
void TMainForm::ZipUnpackCBClick() {
    if (rbFiles->isChecked())
        ShowDirectory(S(edFolder->currentText()), !ZipUnpackCB->isChecked(), false);
}

// Adapts the controls to the text in the box without touching the tree; edFolderExit is what moves
// the tree to that path.
void TMainForm::edFolderChange() {
    const bool inZip = IsInZipPath(S(edFolder->currentText()));
    cbSubDirs->setVisible(!inZip);
    gbBakCopies->setVisible(!inZip);
}

// Takes the path in the box over into the tree. If the tree is already there nothing is reread; if
// the path can't be reached, both box and tree return to the previous folder.
void TMainForm::edFolderExit() {
    const std::string path = S(edFolder->currentText());
    const std::string before = TreePath();
    if (path == before)
        return;
    const bool zipAsFolders = rbDirs->isChecked() || !ZipUnpackCB->isChecked();
    // A typed path that does not exist changes nothing, and says so: a stand-in such as
    // its parent would quietly become the source of the next restore.
    const auto refuse = [&] {
        // The old path goes back first, so the box already agrees with the tree while the dialog
        // is open. The message still names the rejected path, because that is held in a local
        // copy.
        edFolder->setEditText(Q(before));
        sl::ErrorDialog(sl::SafeFormat(Tr("Directory \"%s\" not found!"), path));
    };
    if (!IsBrowsable(path)) {
        refuse();
        return;
    }
    // rbDirsClick reads the path from the box, which still holds the new text, so the archive
    // opens in directory mode.
    if (rbSched->isChecked() && IsInZipPath(path)) {
        rbDirs->setChecked(true);
        rbDirsClick();
        return;
    }
    // IsBrowsable may accept a path whose inner part the tree can't find. By then ShowDirectory
    // has selected the deepest folder it did find and rewritten the box, hence the second call to
    // go back.
    if (!ShowDirectory(path, zipAsFolders, false)) {
        // A place the archive does not hold: back where the tree was.
        if (!before.empty())
            ShowDirectory(before, zipAsFolders, false);
        refuse();
    }
}

// The opposite direction to edFolderExit: the folder selected in the tree sets the box, the unpack
// panel and the file list. With nothing selected, all stay as they are.
void TMainForm::fShellTreeViewClick() {
    const std::string path = TreePath();
    if (path.empty())
        return;
    edFolder->setEditText(Q(path));
    UpdateUnpackPanel();
    ShowFolderFiles(path);
    const bool files = rbFiles->isChecked();
    btOpen->setVisible(files);
    btAllFiles->setVisible(files);
    btNoFiles->setVisible(files);
}

void TMainForm::UpdateUnpackPanel() {
    const std::string path = TreePath();
    const bool inZip = IsInZipPath(path);
    pnUnpack->setVisible(!inZip || rbSched->isChecked());
    if (!inZip) {
        // The two boxes are preset from the file types found in the folder, so moving to another
        // folder overwrites what the user ticked.
        cbGz->setChecked(FileTypeExists(path, {".gz", ".gze"}));
        cbEnc->setChecked(FileTypeExists(path, {".enc"}));
    } else {
        cbGz->setChecked(false);
        cbEnc->setChecked(false);
    }
    // isVisibleTo tells whether the panel would show once the window does, so the answer is also
    // right before the window's first display.
    cbCreationTime->setVisible(pnUnpack->isVisibleTo(this));
}

// ---- the folder tree -------------------------------------------------------------------

QStandardItem* TMainForm::AddTreeNode(QStandardItem* parent, const std::string& name,
                                      const std::string& path) {
    auto* item = new QStandardItem(Q(name));
    item->setEditable(false);
    item->setData(Q(path), PathRole);
    item->setData(false, LoadedRole);
    // True just for the archive itself, whose parent lies outside any zip. Folders further inside
    // have a parent that is in the zip too, and get the plain folder icon.
    const bool archive = IsInZipPath(path) && !IsInZipPath(FolderOf(path));
    item->setIcon(style()->standardIcon(archive ? QStyle::SP_DriveHDIcon : QStyle::SP_DirIcon));
    // A stand-in child until the node is opened, so that it shows it can be.
    if (MayHaveSubFolders(path, FTreeZipFolders))
        item->appendRow(new QStandardItem());
    else
        item->setData(true, LoadedRole);
    parent->appendRow(item);
    return item;
}

// Reads the children of a node on first need. LoadedRole makes repeated calls cheap; setting it
// back to false forces a new read.
void TMainForm::FillTreeNode(QStandardItem* item) {
    if (!item || item->data(LoadedRole).toBool())
        return;
    item->setData(true, LoadedRole);
    item->removeRows(0, item->rowCount());
    const std::string path = S(item->data(PathRole).toString());
    for (const TFolderEntry& entry : SubFolders(path, FTreeZipFolders))
        AddTreeNode(item, entry.Name, path == "/" ? "/" + entry.Name : path + "/" + entry.Name);
}

std::string TMainForm::TreePath() const {
    const QModelIndex index = fShellTreeView->currentIndex();
    return index.isValid() ? S(index.data(PathRole).toString()) : std::string();
}

// Walks down the tree one path part at a time, filling nodes on the way, and selects the last one
// reached. The result is false if a part was missing; the deepest folder found is then selected.
bool TMainForm::GoToPath(const std::string& wanted) {
    const std::string path = WithoutTrailingSlash(wanted);
    const std::string home = HomeDir();
    QStandardItem* root = FTreeModel->invisibleRootItem();
    QStandardItem* node = nullptr;
    std::string rest;
    // Comparing with the added slash keeps "/home/anna" from being taken for a folder under
    // "/home/ann".
    if (home != "/" && (path == home || path.starts_with(home + "/"))) {
        // Relies on the order in which ShowDirectory adds the roots: home first if there is one,
        // "/" last. Changing that order breaks both branches.
        node = root->child(0);
        rest = path.substr(home.size());
    } else {
        node = root->child(root->rowCount() - 1);
        rest = path;
    }
    bool found = true;
    size_t start = 0;
    while (node && start < rest.size()) {
        if (rest[start] == '/') {
            ++start;
            continue;
        }
        const size_t slash = rest.find('/', start);
        // For "/docs/x" the first part runs from 1 to the slash at 5, giving "docs"; the next
        // starts at 6 and finds no slash, so it takes the rest, "x", and start becomes 7, the
        // length.
        const std::string part =
            rest.substr(start, slash == std::string::npos ? slash : slash - start);
        start = slash == std::string::npos ? rest.size() : slash;
        FillTreeNode(node);
        const auto child = [&]() -> QStandardItem* {
            for (int i = 0; i < node->rowCount(); ++i)
                if (S(node->child(i)->text()) == part)
                    return node->child(i);
            return nullptr;
        };
        QStandardItem* next = child();
        if (!next) {
            // The folder may have been made after its parent was read: read it again.
            node->setData(false, LoadedRole);
            FillTreeNode(node);
            next = child();
        }
        if (!next) {
            found = false;
            break;
        }
        fShellTreeView->expand(node->index());
        node = next;
    }
    if (node) {
        fShellTreeView->setCurrentIndex(node->index());
        fShellTreeView->scrollTo(node->index());
    }
    return found;
}

bool TMainForm::ShowDirectory(const std::string& path, bool zipAsFolders, bool forced) {
    // The tree is rebuilt when the way archives are shown changes, since nodes already read
    // reflect the old setting. Otherwise the existing nodes are kept.
    const bool rebuild = forced || zipAsFolders != FTreeZipFolders || FTreeModel->rowCount() == 0 ||
                         !IsBrowsable(path);
    // Must be set before nodes are added: AddTreeNode, FillTreeNode and ShowFolderFiles all read
    // this field.
    FTreeZipFolders = zipAsFolders;
    if (rebuild) {
        FTreeModel->clear();
        const std::string home = HomeDir();
        QStandardItem* root = FTreeModel->invisibleRootItem();
        if (home != "/") {
            QStandardItem* item = AddTreeNode(root, Tr("Home") + " (" + home + ")", home);
            item->setIcon(style()->standardIcon(QStyle::SP_DirHomeIcon));
        }
        QStandardItem* top = AddTreeNode(root, "/", "/");
        top->setIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    } else if (const QModelIndex current = fShellTreeView->currentIndex(); current.isValid()) {
        // The selected folder is read again.
        QStandardItem* item = FTreeModel->itemFromIndex(current);
        item->setData(false, LoadedRole);
    }
    // A path in an archive is no directory on disk, so GetExistingDir would climb out of the
    // archive; it is passed on unchanged. Other paths are reduced to their nearest existing
    // folder.
    const std::string target =
        IsInZipPath(path) ? WithoutTrailingSlash(path)
                          : GetExistingDir(path.empty() ? FStart.UserPath : path, FStart.UserPath);
    // Holds back the selection model's signals until the method returns. The box, the panel and
    // the list are therefore updated explicitly below, once the final folder is known.
    const QSignalBlocker quiet(fShellTreeView->selectionModel());
    fShellTreeView->setCurrentIndex({});
    const bool found = GoToPath(target);
    // Shows where the tree really ended, which may be a parent of the requested path.
    edFolder->setEditText(Q(TreePath()));
    UpdateUnpackPanel();
    ShowFolderFiles(TreePath());
    return found;
}

void TMainForm::ShowFolderFiles(const std::string& path) {
    fShellListView->clear();
    if (path.empty())
        return;
    const QLocale locale;
    for (const TFolderEntry& entry : FolderFiles(path, FTreeZipFolders)) {
        auto* item = new QTreeWidgetItem(fShellListView);
        item->setText(0, Q(entry.Name));
        item->setIcon(0, style()->standardIcon(entry.IsArchive ? QStyle::SP_DriveHDIcon
                                                               : QStyle::SP_FileIcon));
        item->setText(1, Q(sl::FileSizeStr(entry.Size)));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        const std::string name = entry.Name;
        const size_t dot = name.find_last_of('.');
        // A leading dot marks a hidden name, not a type: ".profile" is shown as a plain file,
        // while "a.tar.gz" gives "gz".
        item->setText(2, dot == std::string::npos || dot == 0
                             ? Q(Tr("File"))
                             : Q(sl::SafeFormat(Tr("%s file"), name.substr(dot + 1))));
        item->setText(
            3, locale.toString(QDateTime::fromSecsSinceEpoch(entry.Time), QLocale::ShortFormat));
        item->setData(0, PathRole, Q(path + "/" + entry.Name));
    }
    AdjustColumns();
}

// Returns bare names in list order, without their folder.
std::vector<std::string> TMainForm::SelectedFiles() const {
    std::vector<std::string> names;
    for (int i = 0; i < fShellListView->topLevelItemCount(); ++i)
        if (fShellListView->topLevelItem(i)->isSelected())
            names.push_back(S(fShellListView->topLevelItem(i)->text(0)));
    return names;
}

void TMainForm::SelectAllFiles(bool select) {
    if (ZipMode()) {
        FZipView->SelectAll(select);
        return;
    }
    // A list hidden in a visible window is left alone. Before the window is shown everything
    // counts as hidden, so the second test lets the selection through.
    if (!fShellListView->isVisible() && isVisible())
        return;
    if (select)
        fShellListView->selectAll();
    else
        fShellListView->clearSelection();
}

void TMainForm::AdjustColumns() {
    if (ZipMode()) {
        FZipView->AdjustColumns();
        return;
    }
    // Size, type and date take what their texts need; the name the rest.
    const QFontMetrics metrics(fShellListView->font());
    const int ch = metrics.averageCharWidth();
    // Measures a sample with two-digit day, month and hour, so that long dates fit as well.
    const int date = metrics.horizontalAdvance(QLocale().toString(
                         QDateTime(QDate(2000, 12, 28), QTime(23, 59, 58)), QLocale::ShortFormat)) +
                     2 * ch;
    const int size = std::max(12 * ch, metrics.horizontalAdvance("000.00 MiB") + 2 * ch);
    const int type = 15 * ch;
    const int room = fShellListView->viewport()->width();
    fShellListView->setColumnWidth(1, size);
    fShellListView->setColumnWidth(2, type);
    fShellListView->setColumnWidth(3, date);
    // With 8-pixel characters and columns of 96, 120 and 130, a room of 600 leaves 254 for the
    // name. A room of 400 would leave 54, so the minimum of 128 applies and the columns exceed the
    // view.
    fShellListView->setColumnWidth(0, std::max(room - size - type - date, 16 * ch));
}

} // namespace fetchback
