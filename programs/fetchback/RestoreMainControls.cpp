// Fetchback's main window: its controls as built, the two pages and what they share.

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
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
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
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace fetchback {

using namespace mainparts;

namespace {

// The hint is set here as plain, untranslated text. Each caller in this file then calls setToolTip
// again with the Tr text, so the user sees the translated one. A new caller has to do the same.
// The parent owns the button, and its style supplies the icon.
QToolButton* SmallButton(QWidget* parent, QStyle::StandardPixmap icon, const char* hint) {
    auto* button = new QToolButton(parent);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setToolTip(hint);
    button->setAutoRaise(false);
    return button;
}

// A right-aligned column keeps a gap to the column after it.
class TRightGapDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Draws the cell in two passes: the style paints the item over the full rectangle without text
    // or icon, then the base delegate paints the content into a rectangle 8 pixels narrower. In a
    // cell 100 pixels wide, right-aligned text ends at 92 while the selection colour still reaches
    // 100. With the second pass alone the highlight would stop short and leave a stripe between
    // the columns.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem inner(option);
        // Only the right edge moves, so left-aligned content would start where it did before.
        inner.rect.adjust(0, 0, -8, 0);
        // The row's background is drawn over the whole cell first.
        QStyleOptionViewItem full(option);
        // Has to run before the text and icon are cleared: it fills both from the model, and a
        // later call would bring them back and draw the content twice, 8 pixels apart.
        initStyleOption(&full, index);
        full.text.clear();
        full.icon = QIcon();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &full, painter, option.widget);
        // The base paint fills its own copy of the option from the index, so inner only has to
        // carry the narrower rectangle and needs no initStyleOption here.
        QStyledItemDelegate::paint(painter, inner, index);
    }
};

// Builds an editable combo box for a path with a history. The box never adds typed text to its
// list by itself, so the entries are only those that code puts there. The parent owns it.
QComboBox* HistoryCombo(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    // Limits how many rows the popup shows at once, not how many entries the list may hold;
    // trimming the history is up to the code that fills it.
    combo->setMaxVisibleItems(sl::DefaultHistoryCount);
    // The width hint comes from the 20 characters set below and not from the longest entry, so one
    // long path in the history can't force the window wider.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(20);
    return combo;
}

} // namespace

// Builds the switch row, the two pages and the shared panel, and makes them the central widget.
// FTreeModel must exist before the call, because the directory page hands it to its tree. The zip
// page is built before the shared panel although its view reads edDest, which works only as long
// as nothing asks for the destination until this method is done.
void TMainForm::BuildControls() {
    auto* central = new QWidget(this);
    auto* top = new QVBoxLayout(central);
    top->setContentsMargins(8, 6, 8, 6);
    // The page switch.
    auto* pageRow = new QHBoxLayout;
    bbDirMode = new QToolButton(central);
    bbDirMode->setText(Q(Tr("Backup directory")));
    bbDirMode->setToolTip(Q(Tr("Restore files from a backup directory")));
    bbDirMode->setIcon(style()->standardIcon(QStyle::SP_DirIcon));
    bbZipMode = new QToolButton(central);
    bbZipMode->setText(Q(Tr("Zip archive")));
    bbZipMode->setToolTip(Q(Tr("Restore files from zip archives")));
    bbZipMode->setIcon(style()->standardIcon(QStyle::SP_DriveHDIcon));
    // autoExclusive groups checkable buttons that have the same parent, so checking one of the two
    // releases the other without a QButtonGroup. Both must stay children of central for that.
    for (QToolButton* b : {bbDirMode, bbZipMode}) {
        b->setCheckable(true);
        b->setAutoExclusive(true);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setMinimumWidth(160);
        pageRow->addWidget(b);
    }
    // setChecked doesn't emit clicked, so bbDirModeClick doesn't run here. The state still fits
    // the stack below, which shows the first page added to it, tsDirectory.
    bbDirMode->setChecked(true);
    // The handler runs inside Guard because Qt doesn't support an exception passing from a slot
    // through its event loop.
    connect(bbDirMode, &QToolButton::clicked, this,
            [this] { Guard([this] { bbDirModeClick(); }); });
    connect(bbZipMode, &QToolButton::clicked, this,
            [this] { Guard([this] { bbZipModeClick(); }); });
    pageRow->addStretch(1);
    top->addLayout(pageRow);
    pcPages = new QStackedWidget(central);
    tsDirectory = BuildDirectoryPage();
    tsZip = BuildZipPage();
    pcPages->addWidget(tsDirectory);
    pcPages->addWidget(tsZip);
    // The stretch of 1 gives the pages all spare height; the shared panel below has none and keeps
    // its natural height.
    top->addWidget(pcPages, 1);
    top->addWidget(BuildSharedControls());
    setCentralWidget(central);
}

// Builds the source side with folder field and tree, and the restore side with three sheets and
// the unpack panel, in a splitter. It sets no start values for the radio buttons, check boxes and
// dates, so these have to be filled in before they are read.
QWidget* TMainForm::BuildDirectoryPage() {
    auto* page = new QWidget(this);
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, page);
    // The source: the field with its history and the folder tree.
    auto* left = new QGroupBox(Q(Tr("Source directory")), split);
    auto* leftRows = new QVBoxLayout(left);
    edFolder = HistoryCombo(left);
    edFolder->setToolTip(Q(Tr("Directory with the backup files")));
    // editingFinished covers Enter and loss of focus, activated covers a pick from the list. Enter
    // on a text that is already in the list can raise both, so edFolderExit has to cope with
    // running twice for one entry.
    connect(edFolder->lineEdit(), &QLineEdit::editingFinished, this,
            [this] { Guard([this] { edFolderExit(); }); });
    connect(edFolder, qOverload<int>(&QComboBox::activated), this,
            [this] { Guard([this] { edFolderExit(); }); });
    // Unlike the two signals above, this one comes with every change of the text, also when code
    // sets it, so edFolderChange runs for each typed character.
    connect(edFolder, &QComboBox::editTextChanged, this, [this] { edFolderChange(); });
    leftRows->addWidget(edFolder);
    fShellTreeView = new QTreeView(left);
    // The window keeps ownership of the model; the view only refers to it. setModel also gives the
    // tree a new selection model, so it must come before the currentChanged connection below, and
    // setting another model later would lose that connection.
    fShellTreeView->setModel(FTreeModel.get());
    fShellTreeView->setHeaderHidden(true);
    fShellTreeView->setSelectionMode(QAbstractItemView::SingleSelection);
    fShellTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fShellTreeView->setToolTip(Q(Tr("Select the directory with the backup files")));
    // A node is filled when it opens, which saves reading the whole folder tree in advance. The
    // signal also comes when code expands a node.
    connect(fShellTreeView, &QTreeView::expanded, this,
            [this](const QModelIndex& index) { FillTreeNode(FTreeModel->itemFromIndex(index)); });
    // Tied to the current item and not to a mouse click, so moving with the arrow keys and a
    // setCurrentIndex from code run fShellTreeViewClick too.
    connect(fShellTreeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { Guard([this] { fShellTreeViewClick(); }); });
    leftRows->addWidget(fShellTreeView, 1);
    // What to restore.
    auto* right = new QWidget(split);
    auto* rightRows = new QVBoxLayout(right);
    rightRows->setContentsMargins(0, 0, 0, 0);
    auto* kind = new QGroupBox(Q(Tr("Restore")), right);
    auto* kindRow = new QHBoxLayout(kind);
    rbFiles = new QRadioButton(Q(Tr("Selected files")), kind);
    rbDirs = new QRadioButton(Q(Tr("Whole directory")), kind);
    rbSched = new QRadioButton(Q(Tr("Files from schedule")), kind);
    for (QRadioButton* b : {rbFiles, rbDirs, rbSched})
        kindRow->addWidget(b);
    kindRow->addStretch(1);
    // clicked comes only from the user or from click(), not from setChecked. Code that checks one
    // of these buttons must therefore switch the sheet and update the controls itself.
    connect(rbFiles, &QRadioButton::clicked, this, [this] { Guard([this] { rbFilesClick(); }); });
    connect(rbDirs, &QRadioButton::clicked, this, [this] { Guard([this] { rbDirsClick(); }); });
    connect(rbSched, &QRadioButton::clicked, this, [this] { Guard([this] { rbSchedClick(); }); });
    rightRows->addWidget(kind);
    // The sheets are added in the order of the radio buttons: 0 for selected files, 1 for the
    // whole directory, 2 for the schedule. The indexes follow from the addWidget calls, so a new
    // sheet belongs at the end.
    pcMode = new QStackedWidget(right);
    // Sheet 0: the file list.
    auto* files = new QWidget(pcMode);
    auto* fileRows = new QVBoxLayout(files);
    fileRows->setContentsMargins(0, 0, 0, 0);
    fShellListView = new QTreeWidget(files);
    fShellListView->setRootIsDecorated(false);
    fShellListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    fShellListView->setHeaderLabels(
        {Q(Tr("Name")), Q(Tr("Size")), Q(Tr("Type")), Q(Tr("Modified"))});
    fShellListView->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    // Lets the view measure one row and use its height for all, which keeps long folders fast. It
    // holds only while no row needs to be taller than the others.
    fShellListView->setUniformRowHeights(true);
    fShellListView->setAllColumnsShowFocus(true);
    fShellListView->setToolTip(Q(Tr("Select the files to be restored")));
    // Column 1 is the size, whose right-aligned header and numbers would otherwise touch the type
    // column. The view doesn't take ownership of a column delegate, so the list is passed as its
    // parent to have it deleted.
    fShellListView->setItemDelegateForColumn(1, new TRightGapDelegate(fShellListView));
    // A double click does the same as the Open button. The clicked item isn't passed on, so
    // btOpenClick has to find its file from the state of the list.
    connect(fShellListView, &QTreeWidget::itemDoubleClicked, this,
            [this] { Guard([this] { btOpenClick(); }); });
    fileRows->addWidget(fShellListView, 1);
    auto* fileButtons = new QHBoxLayout;
    btAllFiles = new QPushButton(Q(Tr("Select all")), files);
    btNoFiles = new QPushButton(Q(Tr("Select none")), files);
    btOpen = new QPushButton(Q(Tr("Open")), files);
    btAllFiles->setToolTip(Q(Tr("Select all files (Ctrl+A)")));
    btNoFiles->setToolTip(Q(Tr("Deselect all files (Ctrl+N)")));
    btOpen->setToolTip(Q(Tr("Restore the selected file to a temporary folder and open it")));
    connect(btAllFiles, &QPushButton::clicked, this, [this] { SelectAllFiles(true); });
    connect(btNoFiles, &QPushButton::clicked, this, [this] { SelectAllFiles(false); });
    connect(btOpen, &QPushButton::clicked, this, [this] { Guard([this] { btOpenClick(); }); });
    fileButtons->addWidget(btAllFiles);
    fileButtons->addWidget(btNoFiles);
    fileButtons->addStretch(1);
    fileButtons->addWidget(btOpen);
    fileRows->addLayout(fileButtons);
    pcMode->addWidget(files);
    // The filter row of the two other sheets.
    const auto filterRow = [this](QWidget* parent, QLineEdit*& edit, QLabel*& regEx,
                                  QPushButton*& button) {
        // The reference parameters store the new widgets in the members of the sheet being built,
        // so each sheet has its own field, label and button. The row has no parent yet; the
        // caller's addLayout takes it over.
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(Q(Tr("Filter:")), parent));
        edit = new QLineEdit(parent);
        // The field only displays the filter. Changes go through the button, so the text can't
        // drift from the filter that is really applied.
        edit->setReadOnly(true);
        row->addWidget(edit, 1);
        regEx = new QLabel(Q(Tr("As regular expression")), parent);
        row->addWidget(regEx);
        button = new QPushButton(Q(Tr("Filter ...")), parent);
        button->setToolTip(Q(Tr("Filter for filenames")));
        // Both sheets connect to the same handler, which isn't told which button was pressed. The
        // window has one file filter, shared by both.
        connect(button, &QPushButton::clicked, this,
                [this] { Guard([this] { bbFilterClick(); }); });
        row->addWidget(button);
        return row;
    };
    // Sheet 1: the whole folder.
    auto* dirs = new QWidget(pcMode);
    auto* dirRows = new QVBoxLayout(dirs);
    dirRows->setContentsMargins(0, 0, 0, 0);
    cbSubDirs = new QCheckBox(Q(Tr("Include subdirectories")), dirs);
    cbEmptyDirs = new QCheckBox(Q(Tr("Restore empty subdirectories")), dirs);
    dirRows->addWidget(cbSubDirs);
    dirRows->addWidget(cbEmptyDirs);
    dirRows->addLayout(filterRow(dirs, edDirFilter, lbDirRegEx, bbDirFilter));
    gbBakCopies = new QGroupBox(Q(Tr("Security copies")), dirs);
    auto* bak = new QGridLayout(gbBakCopies);
    rbBakIgnore = new QRadioButton(Q(Tr("Ignore")), gbBakCopies);
    rbBakExclude = new QRadioButton(Q(Tr("Exclude")), gbBakCopies);
    rbBakUse = new QRadioButton(Q(Tr("Include")), gbBakCopies);
    auto* bakModes = new QHBoxLayout;
    bakModes->addWidget(rbBakIgnore);
    bakModes->addWidget(rbBakExclude);
    bakModes->addWidget(rbBakUse);
    bakModes->addStretch(1);
    // The grid's columns are label, field, small button and an empty one. The mode row spans all
    // four, so its three buttons don't widen the label column; the empty column takes the spare
    // width and keeps the fields to the left.
    bak->addLayout(bakModes, 0, 0, 1, 4);
    // The numbers are the values SetBakMode expects: 0 ignore, 1 exclude, 2 include. No button is
    // checked here, and checking one from code wouldn't call SetBakMode, so the start state has to
    // come from elsewhere.
    connect(rbBakIgnore, &QRadioButton::clicked, this, [this] { SetBakMode(0); });
    connect(rbBakExclude, &QRadioButton::clicked, this, [this] { SetBakMode(1); });
    connect(rbBakUse, &QRadioButton::clicked, this, [this] { SetBakMode(2); });
    bak->addWidget(new QLabel(Q(Tr("Suffix:")), gbBakCopies), 1, 0);
    edBakSuffix = new QLineEdit(gbBakCopies);
    edBakSuffix->setToolTip(Q(Tr("Suffix of the security copies (# = number)")));
    bak->addWidget(edBakSuffix, 1, 1);
    bbResetSuffix = SmallButton(gbBakCopies, QStyle::SP_BrowserReload, "Reset to default");
    bbResetSuffix->setToolTip(Q(Tr("Reset to default")));
    // Changes only the text of the field; nothing is saved or scanned at this point.
    connect(bbResetSuffix, &QToolButton::clicked, this, [this] { edBakSuffix->setText("bak-#"); });
    bak->addWidget(bbResetSuffix, 1, 2);
    bak->addWidget(new QLabel(Q(Tr("Newest version on or before:")), gbBakCopies), 2, 0);
    // A new QDateEdit shows 1 January 2000, not today. Until a date is set, a run reading this
    // field would look for versions from before that day.
    dpBakDate = new QDateEdit(gbBakCopies);
    dpBakDate->setCalendarPopup(true);
    bak->addWidget(dpBakDate, 2, 1);
    bbBakToday = SmallButton(gbBakCopies, QStyle::SP_ArrowBack, "Today");
    bbBakToday->setToolTip(Q(Tr("Today")));
    // The date is taken at the click, so a window left open past midnight still gets the right
    // day.
    connect(bbBakToday, &QToolButton::clicked, this,
            [this] { dpBakDate->setDate(QDate::currentDate()); });
    bak->addWidget(bbBakToday, 2, 2);
    bak->setColumnStretch(3, 1);
    dirRows->addWidget(gbBakCopies);
    auto* dirPreview = new QHBoxLayout;
    dirPreview->addStretch(1);
    btDirPreview = new QPushButton(Q(Tr("Preview")), dirs);
    btDirPreview->setToolTip(Q(Tr("Show the files that will be restored")));
    // The schedule sheet's Preview button is connected to the same handler, so btPreviewClick has
    // to tell from the chosen mode which files to list.
    connect(btDirPreview, &QPushButton::clicked, this,
            [this] { Guard([this] { btPreviewClick(); }); });
    dirPreview->addWidget(btDirPreview);
    dirRows->addLayout(dirPreview);
    dirRows->addStretch(1);
    pcMode->addWidget(dirs);
    // Sheet 2: the schedule.
    auto* sched = new QWidget(pcMode);
    auto* schedRows = new QGridLayout(sched);
    schedRows->setContentsMargins(0, 0, 0, 0);
    schedRows->addWidget(new QLabel(Q(Tr("Restore files as of:")), sched), 0, 0);
    dpRestoreDate = new QDateEdit(sched);
    dpRestoreDate->setCalendarPopup(true);
    dpRestoreDate->setToolTip(Q(Tr("The newest version written up to this day is restored")));
    schedRows->addWidget(dpRestoreDate, 0, 1);
    bbToday = SmallButton(sched, QStyle::SP_ArrowBack, "Today");
    bbToday->setToolTip(Q(Tr("Today")));
    connect(bbToday, &QToolButton::clicked, this,
            [this] { dpRestoreDate->setDate(QDate::currentDate()); });
    schedRows->addWidget(bbToday, 0, 2);
    schedRows->addWidget(new QLabel(Q(Tr("Scan only matching subdirectories:")), sched), 1, 0);
    edSubDirMask = new QLineEdit(sched);
    // Spans the field and button columns, so the text fields end level with the Today button of
    // the date row above.
    schedRows->addWidget(edSubDirMask, 1, 1, 1, 2);
    schedRows->addWidget(new QLabel(Q(Tr("Only for this drive identifier:")), sched), 2, 0);
    edDriveID = new QLineEdit(sched);
    schedRows->addWidget(edDriveID, 2, 1, 1, 2);
    schedRows->addLayout(filterRow(sched, edSchedFilter, lbSchedRegEx, bbSchedFilter), 3, 0, 1, 4);
    btSchedPreview = new QPushButton(Q(Tr("Preview")), sched);
    btSchedPreview->setToolTip(Q(Tr("Show the files that will be restored")));
    connect(btSchedPreview, &QPushButton::clicked, this,
            [this] { Guard([this] { btPreviewClick(); }); });
    schedRows->addWidget(btSchedPreview, 4, 3, Qt::AlignRight);
    schedRows->setColumnStretch(3, 1);
    // Row 5 holds nothing and takes all spare height; without it the rows above would spread over
    // the whole sheet.
    schedRows->setRowStretch(5, 1);
    pcMode->addWidget(sched);
    rightRows->addWidget(pcMode, 1);
    // Unpacking.
    pnUnpack = new QGroupBox(right);
    auto* unpack = new QHBoxLayout(pnUnpack);
    lbUnpack = new QLabel(Q(Tr("Uncompress:")), pnUnpack);
    unpack->addWidget(lbUnpack);
    cbGz = new QCheckBox(Q(Tr("gz/gze")), pnUnpack);
    ZipUnpackCB = new QCheckBox(Q(Tr("zip files")), pnUnpack);
    cbEnc = new QCheckBox(Q(Tr("enc files")), pnUnpack);
    cbCreationTime = new QCheckBox(Q(Tr("Restore creation time")), pnUnpack);
    ZipUnpackCB->setToolTip(Q(Tr("Unpack zip archives holding one file")));
    // Of the four boxes only this one acts at once when clicked. The others have no connection
    // here and count only when the controls are read.
    connect(ZipUnpackCB, &QCheckBox::clicked, this,
            [this] { Guard([this] { ZipUnpackCBClick(); }); });
    for (QCheckBox* b : {cbGz, ZipUnpackCB, cbEnc, cbCreationTime})
        unpack->addWidget(b);
    unpack->addStretch(1);
    rightRows->addWidget(pnUnpack);
    split->addWidget(left);
    split->addWidget(right);
    // The restore side gets the larger share when the window grows. QSplitter weighs these factors
    // with the initial sizes, so 2 and 3 aren't an exact ratio of the widths.
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    // Comes when the handle is dragged, not when the window is resized; the columns need a
    // separate call for that case.
    connect(split, &QSplitter::splitterMoved, this, [this] { AdjustColumns(); });
    layout->addWidget(split);
    return page;
}

// Builds the controls first, then the page's core and its view, and last the connections, since
// several of them call FZipView. The view gets the two trees and the count label by pointer, so
// these must exist before it is made.
QWidget* TMainForm::BuildZipPage() {
    auto* page = new QWidget(this);
    auto* rows = new QVBoxLayout(page);
    rows->setContentsMargins(0, 0, 0, 0);
    auto* source = new QGroupBox(Q(Tr("Zip archive")), page);
    auto* grid = new QGridLayout(source);
    rbZipFile = new QRadioButton(Q(Tr("Single zip archive")), source);
    rbZipDir = new QRadioButton(Q(Tr("Zip archives per directory")), source);
    // Gives the page a valid choice from the start. It doesn't emit clicked, so rbZipFileClick
    // doesn't run and nothing is loaded.
    rbZipFile->setChecked(true);
    auto* kinds = new QHBoxLayout;
    kinds->addWidget(rbZipFile);
    kinds->addWidget(rbZipDir);
    kinds->addStretch(1);
    grid->addLayout(kinds, 0, 0, 1, 3);
    edZipArchive = HistoryCombo(source);
    edZipArchive->setToolTip(Q(Tr("Zip archive with the files to be restored")));
    grid->addWidget(edZipArchive, 1, 0);
    bbArchive = SmallButton(source, QStyle::SP_DialogOpenButton, "Select zip archive");
    bbArchive->setToolTip(Q(Tr("Select zip archive")));
    grid->addWidget(bbArchive, 1, 1);
    btReload = new QPushButton(Q(Tr("Reload")), source);
    btReload->setToolTip(Q(Tr("Load the zip archive again (F5)")));
    grid->addWidget(btReload, 1, 2);
    grid->setColumnStretch(0, 1);
    rows->addWidget(source);
    VSplitter = new QSplitter(Qt::Horizontal, page);
    tvFiles = new QTreeWidget(VSplitter);
    tvFiles->setToolTip(Q(Tr("Click on the box or press Space to select a folder")));
    lvFiles = new QTreeView(VSplitter);
    VSplitter->addWidget(tvFiles);
    VSplitter->addWidget(lvFiles);
    // The folder tree gets the small share of extra width and the file list the large one, as the
    // list has the columns to show.
    VSplitter->setStretchFactor(0, 1);
    VSplitter->setStretchFactor(1, 4);
    connect(VSplitter, &QSplitter::splitterMoved, this, [this] { AdjustColumns(); });
    rows->addWidget(VSplitter, 1);
    auto* buttons = new QHBoxLayout;
    bbExpand = SmallButton(page, QStyle::SP_ArrowDown, "Expand all");
    bbExpand->setToolTip(Q(Tr("Expand all")));
    bbCollaps = SmallButton(page, QStyle::SP_ArrowUp, "Collapse all");
    bbCollaps->setToolTip(Q(Tr("Collapse all")));
    btSelNone = new QPushButton(Q(Tr("Select none")), page);
    btSelNone->setToolTip(Q(Tr("Deselect all files (Ctrl+N)")));
    btSelAll = new QPushButton(Q(Tr("Select all")), page);
    btSelAll->setToolTip(Q(Tr("Select all files (Ctrl+A)")));
    btZipOpen = new QPushButton(Q(Tr("Open")), page);
    btZipOpen->setToolTip(Q(Tr("Extract the selected file to a temporary folder and open it")));
    lbSelCount = new QLabel(page);
    buttons->addWidget(bbExpand);
    buttons->addWidget(bbCollaps);
    buttons->addSpacing(12);
    buttons->addWidget(btSelAll);
    buttons->addWidget(btSelNone);
    buttons->addSpacing(12);
    // The stretch lets the count label take the free width, which pushes Open to the right edge
    // and keeps the buttons in place when the text changes.
    buttons->addWidget(lbSelCount, 1);
    buttons->addWidget(btZipOpen);
    rows->addLayout(buttons);
    // The view holds on to the page, so the page is made first. Members are destroyed in reverse
    // order of declaration, so the view goes before the page, and the page before FHost, which it
    // was given. Moving these members in the class would break that.
    FZipPage = std::make_unique<TZipPage>(FHost);
    // The destination is passed as a function that reads the field at each call, so the view sees
    // what is typed later. edDest is created only in BuildSharedControls, after this page, so the
    // function must not be called before then.
    FZipView = std::make_unique<TZipPageView>(*FZipPage, tvFiles, lvFiles, lbSelCount,
                                              [this] { return S(edDest->currentText()); });
    connect(bbExpand, &QToolButton::clicked, this, [this] { FZipView->ExpandAll(); });
    connect(bbCollaps, &QToolButton::clicked, this, [this] { FZipView->CollapseAll(); });
    connect(btSelAll, &QPushButton::clicked, this, [this] { FZipView->SelectAll(true); });
    connect(btSelNone, &QPushButton::clicked, this, [this] { FZipView->SelectAll(false); });
    connect(btZipOpen, &QPushButton::clicked, this,
            [this] { Guard([this] { btZipOpenClick(); }); });
    connect(lvFiles, &QTreeView::doubleClicked, this,
            [this] { Guard([this] { btZipOpenClick(); }); });
    connect(btReload, &QPushButton::clicked, this, [this] { Guard([this] { btReloadClick(); }); });
    // The kind is read at the click, so the dialog follows the radio button as it is then, not as
    // it was when the page was built.
    connect(bbArchive, &QToolButton::clicked, this,
            [this] { Guard([this] { SelectZipArchive(rbZipDir->isChecked()); }); });
    // Picking an entry from the list loads the archive at once. Typing alone doesn't emit
    // activated, so a half-typed path isn't tried.
    connect(edZipArchive, qOverload<int>(&QComboBox::activated), this,
            [this] { Guard([this] { LoadZipArchive(S(edZipArchive->currentText())); }); });
    connect(rbZipFile, &QRadioButton::clicked, this,
            [this] { Guard([this] { rbZipFileClick(); }); });
    connect(rbZipDir, &QRadioButton::clicked, this, [this] { Guard([this] { rbZipDirClick(); }); });
    return page;
}

// Builds what both pages use: destination, overwrite rule, status line and buttons. The panel
// stays outside pcPages, so its content and a running restore's progress remain visible when the
// page is switched. This is also where edDest is created, which the zip page's view reads.
QWidget* TMainForm::BuildSharedControls() {
    auto* panel = new QWidget(this);
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(0, 4, 0, 0);
    auto* middle = new QHBoxLayout;
    auto* dest = new QGroupBox(Q(Tr("Restore to")), panel);
    auto* destRow = new QHBoxLayout(dest);
    edDest = HistoryCombo(dest);
    edDest->setToolTip(Q(Tr("Destination directory")));
    destRow->addWidget(edDest, 1);
    btDest = SmallButton(dest, QStyle::SP_DirOpenIcon, "Select destination directory");
    btDest->setToolTip(Q(Tr("Select destination directory")));
    connect(btDest, &QToolButton::clicked, this, [this] { Guard([this] { btDestClick(); }); });
    destRow->addWidget(btDest);
    // With 3 against 0 for the overwrite box, all spare width goes to the destination, where long
    // paths need it.
    middle->addWidget(dest, 3);
    auto* overwrite = new QGroupBox(Q(Tr("Overwrite existing files")), panel);
    auto* overwriteRow = new QHBoxLayout(overwrite);
    // The three buttons exclude each other through their common parent. None is checked here, so a
    // rule has to be set before the options of a run are read.
    rbAlways = new QRadioButton(Q(Tr("Always")), overwrite);
    rbNever = new QRadioButton(Q(Tr("Never")), overwrite);
    rbOlder = new QRadioButton(Q(Tr("Only older")), overwrite);
    btnTimeSettings =
        SmallButton(overwrite, QStyle::SP_FileDialogDetailedView, "Settings for file comparison");
    btnTimeSettings->setToolTip(Q(Tr("Settings for file comparison")));
    connect(btnTimeSettings, &QToolButton::clicked, this,
            [this] { Guard([this] { btnTimeSettingsClick(); }); });
    overwriteRow->addWidget(rbAlways);
    overwriteRow->addWidget(rbNever);
    overwriteRow->addWidget(rbOlder);
    overwriteRow->addWidget(btnTimeSettings);
    middle->addWidget(overwrite, 0);
    rows->addLayout(middle);
    auto* options = new QHBoxLayout;
    cbReadProtected = new QCheckBox(Q(Tr("Overwrite write-protected files")), panel);
    cbArchiveBit = new QCheckBox(Q(Tr("Reset archive bit")), panel);
    options->addWidget(cbReadProtected);
    options->addWidget(cbArchiveBit);
    options->addStretch(1);
    rows->addLayout(options);
    // The status line.
    auto* status = new QHBoxLayout;
    lbFile = new QLabel(panel);
    lbFile->setMinimumWidth(200);
    // The label's size hint is ignored, so a long file path is cut off and can't widen the window
    // or make the layout jump during a restore. The minimum of 200 keeps it from shrinking to
    // nothing.
    lbFile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->addWidget(lbFile, 2);
    pbProgress = new QProgressBar(panel);
    // Progress has to be given as a percentage. QProgressBar ignores a value outside its range, so
    // setting 250 would leave the bar where it was.
    pbProgress->setRange(0, 100);
    pbProgress->setValue(0);
    pbProgress->setTextVisible(false);
    status->addWidget(pbProgress, 2);
    btPause = SmallButton(panel, QStyle::SP_MediaPause, "Pause");
    btPause->setToolTip(Q(Tr("Pause")));
    // There is nothing to pause until a restore runs, so the button has to be enabled for the time
    // of a run.
    btPause->setEnabled(false);
    connect(btPause, &QToolButton::clicked, this, [this] { btPauseClick(); });
    status->addWidget(btPause);
    lbCount = new QLabel(panel);
    lbCount->setMinimumWidth(120);
    status->addWidget(lbCount, 1);
    rows->addLayout(status);
    // The buttons.
    auto* buttons = new QHBoxLayout;
    btRestore = new QPushButton(Q(Tr("Restore")), panel);
    btRestore->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    btRestore->setToolTip(Q(Tr("Start restore")));
    btRestore->setDefault(true);
    connect(btRestore, &QPushButton::clicked, this,
            [this] { Guard([this] { btRestoreClick(); }); });
    btLog = new QPushButton(Q(Tr("Log")), panel);
    btLog->setToolTip(Q(Tr("Show the log of the last restore")));
    connect(btLog, &QPushButton::clicked, this, [this] { Guard([this] { btLogClick(); }); });
    btOptions = new QPushButton(Q(Tr("Associations")), panel);
    btOptions->setToolTip(Q(Tr("Open gz, gze and enc files with this program")));
    connect(btOptions, &QPushButton::clicked, this,
            [this] { Guard([this] { btOptionsClick(); }); });
    bbHelp = new QPushButton(Q(Tr("Help")), panel);
    connect(bbHelp, &QPushButton::clicked, this, [this] { Guard([this] { bbHelpClick(); }); });
    btInfo = new QPushButton(Q(Tr("Info")), panel);
    connect(btInfo, &QPushButton::clicked, this, [this] { Guard([this] { btInfoClick(); }); });
    btQuit = new QPushButton(Q(Tr("Quit")), panel);
    // Goes through close() and doesn't end the application directly, so closeEvent runs just as it
    // does for the title bar's close button and can still refuse.
    connect(btQuit, &QPushButton::clicked, this, &QWidget::close);
    buttons->addWidget(btRestore);
    buttons->addWidget(btLog);
    buttons->addStretch(1);
    buttons->addWidget(btOptions);
    buttons->addWidget(bbHelp);
    buttons->addWidget(btInfo);
    buttons->addWidget(btQuit);
    rows->addLayout(buttons);
    return panel;
}

} // namespace fetchback
