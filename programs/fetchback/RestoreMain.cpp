#include "programs/fetchback/RestoreMain.h"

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

#include <filesystem>

namespace fetchback {

namespace {

namespace fs = std::filesystem;

constexpr int PathRole = Qt::UserRole;
constexpr int LoadedRole = Qt::UserRole + 1;
constexpr int DesignWidth = 1000;
constexpr int DesignHeight = 700;
const QDate DayZero(1899, 12, 30);

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string S(const QString& text) {
    return text.toStdString();
}

std::string Tr(std::string_view text) {
    return sl::_(text);
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The nearest existing folder of path, or the fall-back.
std::string GetExistingDir(std::string path, const std::string& fallBack) {
    path = WithoutTrailingSlash(path);
    std::error_code ec;
    while (!path.empty() && path.front() == '/') {
        if (fs::is_directory(path, ec))
            return path;
        const size_t slash = path.find_last_of('/');
        if (slash == std::string::npos || path == "/")
            break;
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return WithoutTrailingSlash(fallBack);
}

std::string HomeDir() {
    const char* home = std::getenv("HOME");
    return home && *home ? WithoutTrailingSlash(home) : std::string("/");
}

QDate DayToDate(int day) {
    return DayZero.addDays(day);
}

int DateToDay(const QDate& date) {
    return static_cast<int>(DayZero.daysTo(date));
}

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
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem inner(option);
        inner.rect.adjust(0, 0, -8, 0);
        // The row's background is drawn over the whole cell first.
        QStyleOptionViewItem full(option);
        initStyleOption(&full, index);
        full.text.clear();
        full.icon = QIcon();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &full, painter, option.widget);
        QStyledItemDelegate::paint(painter, inner, index);
    }
};

QComboBox* HistoryCombo(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setMaxVisibleItems(sl::DefaultHistoryCount);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(20);
    return combo;
}

void SetItems(QComboBox* combo, const std::vector<std::string>& items) {
    const QString text = combo->currentText();
    combo->clear();
    for (const std::string& item : items)
        combo->addItem(Q(item));
    combo->setEditText(text);
}

std::vector<std::string> Items(const QComboBox* combo) {
    std::vector<std::string> items;
    for (int i = 0; i < combo->count(); ++i)
        items.push_back(S(combo->itemText(i)));
    return items;
}

} // namespace

// ---- the host --------------------------------------------------------------------------

TPasswordAnswer TWindowHost::AskPassword(const std::string& prompt, const std::string&,
                                         bool allowSkip) {
    TPasswordAnswer answer;
    std::string pwd;
    int encMode = 0;
    const int result = FForm.PasswordDialog->ExecuteAnsi(sl::DefaultPos, FForm.Caption(), prompt,
                                                         allowSkip, false, pwd, encMode);
    if (result == sl::mrOk) {
        answer.Result = TPasswordResult::prOk;
        answer.Password = std::move(pwd);
    } else if (result == sl::mrYes && allowSkip) {
        answer.Result = TPasswordResult::prSkip;
    }
    return answer;
}

bool TWindowHost::Confirm(TConfirmKind, const std::string& text) {
    return sl::ConfirmDialogAt(sl::BottomLeftPos(FForm.btRestore), text);
}

void TWindowHost::ShowMessage(TMessageKind kind, const std::string& text) {
    if (kind == TMessageKind::mkError) {
        sl::ErrorDialog(text);
        return;
    }
    const QPoint pos =
        sl::BottomLeftPos(FForm.ZipMode() ? static_cast<QWidget*>(FForm.lvFiles) : FForm.lbUnpack);
    if (kind == TMessageKind::mkWarning)
        sl::MessageDialog(pos, text, 0, sl::mdtWarning, sl::mbOK, sl::dmActiveForm);
    else
        sl::InfoDialogAt(pos, text);
}

void TWindowHost::ShowDetails(const std::string& text, const std::vector<std::string>& details) {
    FForm.DetailInfoDialog->Execute(
        sl::BottomLeftPos(FForm.ZipMode() ? static_cast<QWidget*>(FForm.lvFiles) : FForm.lbUnpack),
        FForm.Caption(), text, TInfoIcon::iiError, details);
}

void TWindowHost::Progress(const TProgressInfo& info) {
    switch (info.Kind) {
    case TProgressInfo::pkFileName:
    case TProgressInfo::pkStatus:
        FForm.lbFile->setText(Q(info.Text));
        break;
    case TProgressInfo::pkPercent:
        FForm.pbProgress->setValue(std::clamp(info.Percent, 0, 100));
        break;
    case TProgressInfo::pkCount:
        FForm.lbCount->setText(Q(info.Text));
        break;
    }
}

void TWindowHost::LogLine(const std::string&) {
    // The core keeps the log and writes it at the end of the run; the window shows it
    // through the log button.
}

void TWindowHost::Pump() {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool TWindowHost::Paused() const {
    return FForm.FRun.Paused();
}

bool TWindowHost::Stopped() const {
    return FForm.FRun.StopRequested();
}

// ---- creation ----------------------------------------------------------------------------

TMainForm::TMainForm(TMainStart start, QWidget* parent)
    : QMainWindow(parent), FStart(std::move(start)), FHost(*this) {
    setObjectName("MainForm");
    FFileFilter = std::make_unique<sl::TTextFilter>(true, true);
    FViewFolder = std::make_unique<TViewFolder>(FStart.ViewRoot);
    FTreeModel = std::make_unique<QStandardItemModel>();
    BuildControls();
    // Nothing that would start a second run or change the inputs of this one.
    FRun.Setup(btRestore, btPause,
               {tsDirectory, tsZip, bbDirMode, bbZipMode, edDest, btDest, rbAlways, rbNever,
                rbOlder, btnTimeSettings, cbReadProtected, cbArchiveBit, btOptions},
               {Q(Tr("Restore")), Q(Tr("Stop")), Q(Tr("Start restore")), Q(Tr("Stop restore"))});
    // The lifetime dialogs, in the order of the program block.
    ShellDirDialog = std::make_unique<sl::TShellDirDialog>(this);
    ShellDirDialog->SetArchiveProvider(std::make_shared<TZipFolderProvider>());
    PasswordDialog = std::make_unique<sl::TPasswordDialog>(this);
    DetailInfoDialog = std::make_unique<TDetailInfoDialog>(this);
    TimeCompareDialog = std::make_unique<TTimeCompareDialog>(this);
    StatusWindow = std::make_unique<sl::TStatusWindow>(this);
    FilterDialog = std::make_unique<sl::TFilterDialog>(this);
    ShowFilePreview = std::make_unique<TShowFilePreview>(this);
    qApp->installEventFilter(this);
    FormCreate();
}

TMainForm::~TMainForm() {
    qApp->removeEventFilter(this);
    // The folder field loses its focus while the window is taken apart: its "editing
    // finished" must not reach a window that is no longer whole.
    edFolder->lineEdit()->disconnect(this);
    FZipView.reset();
}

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
    for (QToolButton* b : {bbDirMode, bbZipMode}) {
        b->setCheckable(true);
        b->setAutoExclusive(true);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setMinimumWidth(160);
        pageRow->addWidget(b);
    }
    bbDirMode->setChecked(true);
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
    top->addWidget(pcPages, 1);
    top->addWidget(BuildSharedControls());
    setCentralWidget(central);
}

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
    connect(edFolder->lineEdit(), &QLineEdit::editingFinished, this,
            [this] { Guard([this] { edFolderExit(); }); });
    connect(edFolder, qOverload<int>(&QComboBox::activated), this,
            [this] { Guard([this] { edFolderExit(); }); });
    connect(edFolder, &QComboBox::editTextChanged, this, [this] { edFolderChange(); });
    leftRows->addWidget(edFolder);
    fShellTreeView = new QTreeView(left);
    fShellTreeView->setModel(FTreeModel.get());
    fShellTreeView->setHeaderHidden(true);
    fShellTreeView->setSelectionMode(QAbstractItemView::SingleSelection);
    fShellTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fShellTreeView->setToolTip(Q(Tr("Select the directory with the backup files")));
    connect(fShellTreeView, &QTreeView::expanded, this,
            [this](const QModelIndex& index) { FillTreeNode(FTreeModel->itemFromIndex(index)); });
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
    connect(rbFiles, &QRadioButton::clicked, this, [this] { Guard([this] { rbFilesClick(); }); });
    connect(rbDirs, &QRadioButton::clicked, this, [this] { Guard([this] { rbDirsClick(); }); });
    connect(rbSched, &QRadioButton::clicked, this, [this] { Guard([this] { rbSchedClick(); }); });
    rightRows->addWidget(kind);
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
    fShellListView->setUniformRowHeights(true);
    fShellListView->setAllColumnsShowFocus(true);
    fShellListView->setToolTip(Q(Tr("Select the files to be restored")));
    fShellListView->setItemDelegateForColumn(1, new TRightGapDelegate(fShellListView));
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
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(Q(Tr("Filter:")), parent));
        edit = new QLineEdit(parent);
        edit->setReadOnly(true);
        row->addWidget(edit, 1);
        regEx = new QLabel(Q(Tr("As regular expression")), parent);
        row->addWidget(regEx);
        button = new QPushButton(Q(Tr("Filter ...")), parent);
        button->setToolTip(Q(Tr("Filter for filenames")));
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
    bak->addLayout(bakModes, 0, 0, 1, 4);
    connect(rbBakIgnore, &QRadioButton::clicked, this, [this] { SetBakMode(0); });
    connect(rbBakExclude, &QRadioButton::clicked, this, [this] { SetBakMode(1); });
    connect(rbBakUse, &QRadioButton::clicked, this, [this] { SetBakMode(2); });
    bak->addWidget(new QLabel(Q(Tr("Suffix:")), gbBakCopies), 1, 0);
    edBakSuffix = new QLineEdit(gbBakCopies);
    edBakSuffix->setToolTip(Q(Tr("Suffix of the security copies (# = number)")));
    bak->addWidget(edBakSuffix, 1, 1);
    bbResetSuffix = SmallButton(gbBakCopies, QStyle::SP_BrowserReload, "Reset to default");
    bbResetSuffix->setToolTip(Q(Tr("Reset to default")));
    connect(bbResetSuffix, &QToolButton::clicked, this, [this] { edBakSuffix->setText("bak-#"); });
    bak->addWidget(bbResetSuffix, 1, 2);
    bak->addWidget(new QLabel(Q(Tr("Newest version on or before:")), gbBakCopies), 2, 0);
    dpBakDate = new QDateEdit(gbBakCopies);
    dpBakDate->setCalendarPopup(true);
    bak->addWidget(dpBakDate, 2, 1);
    bbBakToday = SmallButton(gbBakCopies, QStyle::SP_ArrowBack, "Today");
    bbBakToday->setToolTip(Q(Tr("Today")));
    connect(bbBakToday, &QToolButton::clicked, this,
            [this] { dpBakDate->setDate(QDate::currentDate()); });
    bak->addWidget(bbBakToday, 2, 2);
    bak->setColumnStretch(3, 1);
    dirRows->addWidget(gbBakCopies);
    auto* dirPreview = new QHBoxLayout;
    dirPreview->addStretch(1);
    btDirPreview = new QPushButton(Q(Tr("Preview")), dirs);
    btDirPreview->setToolTip(Q(Tr("Show the files that will be restored")));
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
    connect(ZipUnpackCB, &QCheckBox::clicked, this,
            [this] { Guard([this] { ZipUnpackCBClick(); }); });
    for (QCheckBox* b : {cbGz, ZipUnpackCB, cbEnc, cbCreationTime})
        unpack->addWidget(b);
    unpack->addStretch(1);
    rightRows->addWidget(pnUnpack);
    split->addWidget(left);
    split->addWidget(right);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    connect(split, &QSplitter::splitterMoved, this, [this] { AdjustColumns(); });
    layout->addWidget(split);
    return page;
}

QWidget* TMainForm::BuildZipPage() {
    auto* page = new QWidget(this);
    auto* rows = new QVBoxLayout(page);
    rows->setContentsMargins(0, 0, 0, 0);
    auto* source = new QGroupBox(Q(Tr("Zip archive")), page);
    auto* grid = new QGridLayout(source);
    rbZipFile = new QRadioButton(Q(Tr("Single zip archive")), source);
    rbZipDir = new QRadioButton(Q(Tr("Zip archives per directory")), source);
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
    buttons->addWidget(lbSelCount, 1);
    buttons->addWidget(btZipOpen);
    rows->addLayout(buttons);
    FZipPage = std::make_unique<TZipPage>(FHost);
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
    connect(bbArchive, &QToolButton::clicked, this,
            [this] { Guard([this] { SelectZipArchive(rbZipDir->isChecked()); }); });
    connect(edZipArchive, qOverload<int>(&QComboBox::activated), this,
            [this] { Guard([this] { LoadZipArchive(S(edZipArchive->currentText())); }); });
    connect(rbZipFile, &QRadioButton::clicked, this,
            [this] { Guard([this] { rbZipFileClick(); }); });
    connect(rbZipDir, &QRadioButton::clicked, this, [this] { Guard([this] { rbZipDirClick(); }); });
    return page;
}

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
    middle->addWidget(dest, 3);
    auto* overwrite = new QGroupBox(Q(Tr("Overwrite existing files")), panel);
    auto* overwriteRow = new QHBoxLayout(overwrite);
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
    lbFile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->addWidget(lbFile, 2);
    pbProgress = new QProgressBar(panel);
    pbProgress->setRange(0, 100);
    pbProgress->setValue(0);
    pbProgress->setTextVisible(false);
    status->addWidget(pbProgress, 2);
    btPause = SmallButton(panel, QStyle::SP_MediaPause, "Pause");
    btPause->setToolTip(Q(Tr("Pause")));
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

void TMainForm::FormCreate() {
    resize(DesignWidth, DesignHeight);
    // Settings, with the machine's defaults for what is missing.
    FSettings = DefaultRestoreSettings(FStart.UserPath);
    FSettings.Top = y();
    FSettings.Left = x();
    FSettings.Width = DesignWidth;
    FSettings.Height = DesignHeight;
    FSettings.PixelsPerInch = sl::FormPPI(this);
    try {
        sl::TUnicodeIniFile ini(FStart.IniName, sl::TUnicodeIniFile::ForRead);
        ReadSettings(ini, FSettings);
    } catch (const std::exception& e) {
        sl::ErrorDialog(e.what());
    }
    LoadFileFilter(FSettings, *FFileFilter);
    FLogName = sl::MakeFileName(sl::GetParentDir(FStart.IniName), "Fetchback", "log");
    // The command line.
    FSource = FSettings.Source;
    FRMode = FSettings.Mode;
    const TRestoreStart start = ParseRestoreCommandLine(FStart.Arguments, FStart.CurrentDir);
    if (start.HasArguments) {
        FRMode = start.RMode >= 0 ? start.RMode : rmSelected;
        FZipMode = start.ZipMode;
        if (!start.Source.empty())
            FSource = start.Source;
        FFileList = start.FileList;
        if (!start.ArchiveField.empty())
            FSettings.LastZipArchive = start.ArchiveField;
        if (start.SingleZip)
            FSettings.ZipDir = false;
    }
    ApplySettings();
    btOpen->setEnabled(FViewFolder->Create());
    ShowCaption();
    SetRunning(false);
}

void TMainForm::ApplySettings() {
    const TRestoreSettings& s = FSettings;
    if (s.PixelsPerInch == sl::FormPPI(this) && s.Width > 0 && s.Height > 0)
        resize(s.Width, s.Height);
    move(s.Left, s.Top);
    if (QGuiApplication::screens().size() == 1)
        setGeometry(sl::KeepRectInWorkArea(screen(), geometry()));
    edFolder->setEditText(Q(FSource));
    SetItems(edFolder, s.SourceHistory);
    edFolder->setEditText(Q(FSource));
    SetItems(edDest, s.DestinationHistory);
    edDest->setEditText(Q(WithoutTrailingSlash(s.Target)));
    SetItems(edZipArchive, s.ZipArchiveHistory);
    edZipArchive->setEditText(Q(s.LastZipArchive));
    (s.ZipDir ? rbZipDir : rbZipFile)->setChecked(true);
    cbReadProtected->setChecked(s.ReadProtected);
    cbArchiveBit->setChecked(s.ArchiveBit);
    cbGz->setChecked(s.Unpack & upGz);
    ZipUnpackCB->setChecked(s.Unpack & upZip);
    cbCreationTime->setChecked(s.Unpack & upCreationTime);
    cbEnc->setChecked(s.Unpack & upEnc);
    cbSubDirs->setChecked(s.SubDirs);
    cbEmptyDirs->setChecked(s.EmptyDirs);
    FDeltaTime = s.Timespan;
    FDstIgnore = s.IgnoreDst;
    edBakSuffix->setText(Q(s.BakSuffix));
    dpBakDate->setDate(DayToDate(s.BakDate));
    dpRestoreDate->setDate(DayToDate(s.RestoreDate));
    edSubDirMask->setText(Q(s.SubDirMask));
    edDriveID->setText(Q(s.DriveID));
    switch (s.Overwrite) {
    case TOverwriteMode::omAlways:
        rbAlways->setChecked(true);
        break;
    case TOverwriteMode::omNever:
        rbNever->setChecked(true);
        break;
    default:
        rbOlder->setChecked(true);
    }
    SetBakMode(s.BakCopies);
}

void TMainForm::CollectSettings() {
    TRestoreSettings& s = FSettings;
    s.Top = y();
    s.Left = x();
    s.Height = height();
    s.Width = width();
    s.PixelsPerInch = sl::FormPPI(this);
    // The list's share of the zip page, once that page has been laid out.
    const QList<int> sizes = VSplitter->sizes();
    const int panel = VSplitter->width();
    if (FSplitApplied && sizes.size() == 2 && panel > 0 && sizes[1] > 0)
        s.Split = PixelsToSplit(sizes[1], panel);
    const std::string tree = TreePath();
    s.Source = tree.empty() ? S(edFolder->currentText()) : tree;
    s.Target = S(edDest->currentText());
    s.Mode = RMode();
    s.ReadProtected = cbReadProtected->isChecked();
    s.ArchiveBit = cbArchiveBit->isChecked();
    s.Unpack = (cbGz->isChecked() ? upGz : 0) | (ZipUnpackCB->isChecked() ? upZip : 0) |
               (cbCreationTime->isChecked() ? upCreationTime : 0) |
               (cbEnc->isChecked() ? upEnc : 0);
    s.SubDirs = cbSubDirs->isChecked();
    s.EmptyDirs = cbEmptyDirs->isChecked();
    s.Timespan = FDeltaTime;
    s.IgnoreDst = FDstIgnore;
    s.BakCopies = FBakMode;
    s.BakSuffix = S(edBakSuffix->text());
    s.BakDate = DateToDay(dpBakDate->date());
    s.RestoreDate = DateToDay(dpRestoreDate->date());
    s.SubDirMask = S(edSubDirMask->text());
    s.DriveID = S(edDriveID->text());
    StoreFileFilter(*FFileFilter, s);
    s.ZipDir = rbZipDir->isChecked();
    s.LastZipArchive = S(edZipArchive->currentText());
    s.Overwrite = rbAlways->isChecked()  ? TOverwriteMode::omAlways
                  : rbNever->isChecked() ? TOverwriteMode::omNever
                                         : TOverwriteMode::omOlder;
    s.SourceHistory = Items(edFolder);
    s.DestinationHistory = Items(edDest);
    s.ZipArchiveHistory = Items(edZipArchive);
}

void TMainForm::SaveSettings() {
    CollectSettings();
    try {
        sl::TUnicodeIniFile ini(FStart.IniName, sl::TUnicodeIniFile::ForWrite);
        WriteSettings(ini, FSettings, "Fetchback", sl::ProgramVersion.Version);
        ini.Save();
    } catch (const std::exception& e) {
        sl::ErrorDialog(e.what());
    }
}

// ---- show and close ----------------------------------------------------------------------

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!FShown) {
        FShown = true;
        Guard([this] { FormShow(); });
    }
}

void TMainForm::FormShow() {
    FilterDialog->LoadFromIni(FStart.IniName, std::string(FileFilterSection));
    ShowFilterText();
    sl::AddToComboHistory(edDest, WithoutTrailingSlash(FSettings.Target));
    edDest->setEditText(Q(WithoutTrailingSlash(FSettings.Target)));
    ShellDirDialog->LoadFromIni(FStart.IniName, std::string(DirDialogSection));
    edFolder->setEditText(Q(FSource.empty() ? FStart.UserPath : FSource));
    if (FRMode == rmDirectory || (FRMode == rmSchedule && IsInZipPath(FSource))) {
        rbDirs->setChecked(true);
        rbDirsClick();
    } else if (FRMode == rmSchedule) {
        rbSched->setChecked(true);
        rbSchedClick();
    } else {
        rbFiles->setChecked(true);
        rbFilesClick();
    }
    // The files of the command line preselected; the last one found in view.
    QTreeWidgetItem* last = nullptr;
    for (int i = 0; i < fShellListView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = fShellListView->topLevelItem(i);
        for (const std::string& name : FFileList)
            if (S(item->text(0)) == name) {
                item->setSelected(true);
                last = item;
            }
    }
    if (last)
        fShellListView->scrollToItem(last);
    if (FZipMode)
        bbZipModeClick();
    else
        bbDirModeClick();
    ShowCaption();
    activateWindow();
    raise();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (FRun.HoldClose(event))
        return;
    SaveSettings();
    FViewFolder->Clear();
    event->accept();
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    AdjustColumns();
}

std::string TMainForm::Caption() const {
    return S(windowTitle());
}

void TMainForm::ShowCaption() {
    const std::string text =
        ZipMode() ? Tr("Restore files from zip archive") : Tr("Restore files from backup");
    setWindowTitle(Q(text + sl::PlatformSuffix() + " (" + sl::GetProgVersion(3, "0.0.0.0") + ")"));
}

bool TMainForm::ZipMode() const {
    return pcPages->currentWidget() == tsZip;
}

int TMainForm::RMode() const {
    return rbFiles->isChecked() ? rmSelected : rbDirs->isChecked() ? rmDirectory : rmSchedule;
}

// ---- pages and source kinds ----------------------------------------------------------

void TMainForm::bbDirModeClick() {
    pcPages->setCurrentWidget(tsDirectory);
    bbDirMode->setChecked(true);
    cbCreationTime->setVisible(pnUnpack->isVisible() || !isVisible());
    ShowCaption();
    AdjustColumns();
}

void TMainForm::bbZipModeClick() {
    pcPages->setCurrentWidget(tsZip);
    bbZipMode->setChecked(true);
    if (!FSplitApplied && isVisible()) {
        // The saved width of the file list, now that the page has its size.
        tsZip->layout()->activate();
        const int panel = VSplitter->width();
        if (panel > 0) {
            const int list = SplitToPixels(FSettings.Split, panel, width());
            VSplitter->setSizes({panel - list - VSplitter->handleWidth(), list});
            FSplitApplied = true;
        }
    }
    ShowCaption();
    AdjustColumns();
    if (!isVisible())
        return;
    // The archive of the field, unless it is loaded already; the archive selection when
    // there is none or it cannot be loaded.
    const std::string field = S(edZipArchive->currentText());
    if (field == FLoadedArchive && FZipPage->LoadResult() == TZipLoadResult::lrLoaded)
        return;
    if ((rbZipFile->isChecked() && !(sl::FileExists(field) && !sl::DirectoryExistsXL(field))) ||
        !LoadZipArchive(field))
        SelectZipArchive(rbZipDir->isChecked());
}

void TMainForm::rbFilesClick() {
    pcMode->setCurrentIndex(0);
    const bool inZip = IsInZipPath(S(edFolder->currentText()));
    pnUnpack->setVisible(!inZip);
    cbCreationTime->setVisible(!inZip);
    ShowDirectory(S(edFolder->currentText()), !ZipUnpackCB->isChecked(), false);
}

void TMainForm::rbDirsClick() {
    pcMode->setCurrentIndex(1);
    const bool inZip = IsInZipPath(S(edFolder->currentText()));
    pnUnpack->setVisible(!inZip);
    cbCreationTime->setVisible(!inZip);
    ShowDirectory(S(edFolder->currentText()), true, false);
}

void TMainForm::rbSchedClick() {
    if (IsInZipPath(S(edFolder->currentText()))) {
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

void TMainForm::ZipUnpackCBClick() {
    if (rbFiles->isChecked())
        ShowDirectory(S(edFolder->currentText()), !ZipUnpackCB->isChecked(), false);
}

void TMainForm::edFolderChange() {
    const bool inZip = IsInZipPath(S(edFolder->currentText()));
    cbSubDirs->setVisible(!inZip);
    gbBakCopies->setVisible(!inZip);
}

void TMainForm::edFolderExit() {
    const std::string path = S(edFolder->currentText());
    const std::string before = TreePath();
    if (path == before)
        return;
    const bool zipAsFolders = rbDirs->isChecked() || !ZipUnpackCB->isChecked();
    // A typed path that does not exist changes nothing, and says so: a stand-in such as
    // its parent would quietly become the source of the next restore.
    const auto refuse = [&] {
        edFolder->setEditText(Q(before));
        sl::ErrorDialog(sl::SafeFormat(Tr("Directory \"%s\" not found!"), path));
    };
    if (!IsBrowsable(path)) {
        refuse();
        return;
    }
    if (rbSched->isChecked() && IsInZipPath(path)) {
        rbDirs->setChecked(true);
        rbDirsClick();
        return;
    }
    if (!ShowDirectory(path, zipAsFolders, false)) {
        // A place the archive does not hold: back where the tree was.
        if (!before.empty())
            ShowDirectory(before, zipAsFolders, false);
        refuse();
    }
}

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
        cbGz->setChecked(FileTypeExists(path, {".gz", ".gze"}));
        cbEnc->setChecked(FileTypeExists(path, {".enc"}));
    } else {
        cbGz->setChecked(false);
        cbEnc->setChecked(false);
    }
    cbCreationTime->setVisible(pnUnpack->isVisibleTo(this));
}

// ---- the folder tree -------------------------------------------------------------------

QStandardItem* TMainForm::AddTreeNode(QStandardItem* parent, const std::string& name,
                                      const std::string& path) {
    auto* item = new QStandardItem(Q(name));
    item->setEditable(false);
    item->setData(Q(path), PathRole);
    item->setData(false, LoadedRole);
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

bool TMainForm::GoToPath(const std::string& wanted) {
    const std::string path = WithoutTrailingSlash(wanted);
    const std::string home = HomeDir();
    QStandardItem* root = FTreeModel->invisibleRootItem();
    QStandardItem* node = nullptr;
    std::string rest;
    if (home != "/" && (path == home || path.starts_with(home + "/"))) {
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
    const bool rebuild = forced || zipAsFolders != FTreeZipFolders || FTreeModel->rowCount() == 0 ||
                         !IsBrowsable(path);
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
    const std::string target =
        IsInZipPath(path) ? WithoutTrailingSlash(path)
                          : GetExistingDir(path.empty() ? FStart.UserPath : path, FStart.UserPath);
    const QSignalBlocker quiet(fShellTreeView->selectionModel());
    fShellTreeView->setCurrentIndex({});
    const bool found = GoToPath(target);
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
        item->setText(2, dot == std::string::npos || dot == 0
                             ? Q(Tr("File"))
                             : Q(sl::SafeFormat(Tr("%s file"), name.substr(dot + 1))));
        item->setText(
            3, locale.toString(QDateTime::fromSecsSinceEpoch(entry.Time), QLocale::ShortFormat));
        item->setData(0, PathRole, Q(path + "/" + entry.Name));
    }
    AdjustColumns();
}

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
    const int date = metrics.horizontalAdvance(QLocale().toString(
                         QDateTime(QDate(2000, 12, 28), QTime(23, 59, 58)), QLocale::ShortFormat)) +
                     2 * ch;
    const int size = std::max(12 * ch, metrics.horizontalAdvance("000.00 MiB") + 2 * ch);
    const int type = 15 * ch;
    const int room = fShellListView->viewport()->width();
    fShellListView->setColumnWidth(1, size);
    fShellListView->setColumnWidth(2, type);
    fShellListView->setColumnWidth(3, date);
    fShellListView->setColumnWidth(0, std::max(room - size - type - date, 16 * ch));
}

// ---- the zip page ----------------------------------------------------------------------

namespace {

// The scan of a load shown in the status window, with its Cancel.
class TScanStatus final : public IScanStatus {
public:
    explicit TScanStatus(sl::TStatusWindow& window) : FWindow(window) {}
    void Open(const std::string& title) override {
        FWindow.ShowStatus(sl::DefaultPos, title, "", true, 0);
    }
    void SetText(const std::string& text) override { FWindow.SetStatus(text); }
    void SetInfo(const std::string& text) override { FWindow.SetInfo(text); }
    bool Cancelled() override { return FWindow.Stopped; }
    void Close() override { FWindow.hide(); }

private:
    sl::TStatusWindow& FWindow;
};

} // namespace

// The schedule's scan: the status window with its Stop, Restore and Pause disabled and
// the progress bar running without an end until the scan is over.
class TMainForm::TScheduleScan final : public IScanStatus {
public:
    explicit TScheduleScan(TMainForm& form) : FForm(form) {}
    void Open(const std::string& title) override {
        FRestoreWasEnabled = FForm.btRestore->isEnabled();
        FPauseWasEnabled = FForm.btPause->isEnabled();
        FForm.btRestore->setEnabled(false);
        FForm.btPause->setEnabled(false);
        FForm.pbProgress->setRange(0, 0);
        FForm.StatusWindow->ShowStatus(sl::DefaultPos, title, "", true, 0);
    }
    void SetText(const std::string& text) override { FForm.StatusWindow->SetStatus(text); }
    void SetInfo(const std::string& text) override { FForm.StatusWindow->SetInfo(text); }
    bool Cancelled() override { return FForm.StatusWindow->Stopped; }
    void Close() override {
        FForm.StatusWindow->hide();
        FForm.pbProgress->setRange(0, 100);
        FForm.btRestore->setEnabled(FRestoreWasEnabled);
        FForm.btPause->setEnabled(FPauseWasEnabled);
    }

private:
    TMainForm& FForm;
    bool FRestoreWasEnabled = true;
    bool FPauseWasEnabled = false;
};

bool TMainForm::LoadZipArchive(const std::string& path) {
    TScanStatus status(*StatusWindow);
    FLoadedArchive = path;
    const bool loaded = FZipPage->LoadZipArchive(path, rbZipDir->isChecked(), &status);
    StatusWindow->hide();
    FZipView->Rebuild();
    return loaded;
}

bool TMainForm::SelectZipArchive(bool perFolder) {
    const std::string field = S(edZipArchive->currentText());
    std::string folder;
    std::string name;
    if (!field.empty()) {
        folder = sl::DirectoryExistsXL(field) ? field : FolderOf(field);
        name = sl::DirectoryExistsXL(field) ? std::string() : FileNameOf(field);
        if (name.find_first_of("*?") != std::string::npos)
            name.clear();
    } else {
        folder = FSource.empty() ? FStart.UserPath : FSource;
    }
    const std::string title = Tr(perFolder ? "Select zip archive in root folder for restore"
                                           : "Select zip archive for restore");
    std::string chosen;
    if (ChooseZipArchive) {
        chosen = ChooseZipArchive(title, folder, name);
    } else {
        chosen = S(QFileDialog::getOpenFileName(
            this, Q(title), Q(name.empty() ? folder : folder + "/" + name),
            Q(Tr("Zip archives")) + " (*.zip);;" + Q(Tr("all")) + " (*)"));
    }
    if (chosen.empty()) {
        edZipArchive->setEditText(Q(folder));
        return false;
    }
    sl::AddToComboHistory(edZipArchive, chosen);
    edZipArchive->setEditText(Q(chosen));
    (perFolder ? rbZipDir : rbZipFile)->setChecked(true);
    FSettings.ZipDir = perFolder;
    LoadZipArchive(chosen);
    return true;
}

void TMainForm::rbZipFileClick() {
    if (isVisible() && FSettings.ZipDir && !SelectZipArchive(false))
        rbZipDir->setChecked(true);
    FSettings.ZipDir = rbZipDir->isChecked();
}

void TMainForm::rbZipDirClick() {
    if (isVisible() && !FSettings.ZipDir && !SelectZipArchive(true))
        rbZipFile->setChecked(true);
    FSettings.ZipDir = rbZipDir->isChecked();
}

void TMainForm::btReloadClick() {
    LoadZipArchive(S(edZipArchive->currentText()));
}

void TMainForm::btZipOpenClick() {
    if (!FViewFolder->Ready() || FRun.Running())
        return;
    const TOpenResult opened =
        FZipPage->ExtractForViewing(FZipView->CurrentRow(), FViewFolder->Path());
    // Any outcome but a cancel or nothing to open: the file is opened when it is there.
    if (opened.Result != rsCancelled && opened.Result != rsNothing)
        OpenRestoredFile(opened.Target);
}

// ---- the small handlers ------------------------------------------------------------------

void TMainForm::SetBakMode(int mode) {
    FBakMode = mode >= 0 && mode <= 2 ? mode : 0;
    (FBakMode == 1 ? rbBakExclude : FBakMode == 2 ? rbBakUse : rbBakIgnore)->setChecked(true);
    edBakSuffix->setEnabled(FBakMode > 0);
    bbResetSuffix->setEnabled(FBakMode > 0);
    dpBakDate->setEnabled(FBakMode == 2);
    bbBakToday->setEnabled(FBakMode == 2);
}

void TMainForm::ShowFilterText() {
    const std::string text = sl::FilterText(*FFileFilter);
    edDirFilter->setText(Q(text));
    edSchedFilter->setText(Q(text));
    const bool regular = FFileFilter->Mode() != sl::TFilterMode::fmOff && FFileFilter->Regular();
    lbDirRegEx->setVisible(regular);
    lbSchedRegEx->setVisible(regular);
}

void TMainForm::bbFilterClick() {
    if (FilterDialog->Execute(sl::DefaultPos, Tr("Filter for filenames"), Tr("Restore files"), true,
                              true, *FFileFilter))
        ShowFilterText();
}

void TMainForm::btnTimeSettingsClick() {
    TimeCompareDialog->Execute(sl::TopRightPos(btnTimeSettings), FDeltaTime, FDstIgnore);
}

void TMainForm::btPauseClick() {
    FRun.TogglePause();
}

void TMainForm::btDestClick() {
    std::string target = S(edDest->currentText());
    if (!ShellDirDialog->Execute(Tr("Select destination directory"), false, false, true,
                                 FStart.UserPath, target))
        return;
    target = WithoutTrailingSlash(target);
    sl::AddToComboHistory(edDest, target);
    edDest->setEditText(Q(target));
}

void TMainForm::btLogClick() {
    if (!sl::FileExists(FLogName)) {
        sl::ErrorDialogAt(sl::TopLeftPos(btLog), Tr("Log file not found: ") + FLogName);
        return;
    }
    sl::TPrinterSettings printer;
    printer.Init();
    sl::ShowTextFileEx(Caption(), FLogName, Tr("Previous section"), Tr("Next section"), "Fetchback",
                       Tr("Previous error"), Tr("Next error"), "  *** ",
                       sl::SafeFormat(Tr("Log files|*.%s|all|*.*"), "log"), sl::DefaultPos, 1,
                       sl::stShow,
                       sl::sbOpen | sl::sbPrint | sl::sbSearch | sl::sbSection | sl::sbError |
                           sl::sbFont | sl::sbCodepage,
                       printer);
}

void TMainForm::btInfoClick() {
    sl::InfoDialogAt(sl::TopLeftPos(btInfo) + QPoint(30, 0),
                     sl::ProgramInfo(sl::GetMainProgram(), Tr("Restore files from backup"), 3));
}

void TMainForm::bbHelpClick() {
    sl::ShowHelp(ZipMode() ? "sl-fetchback.html#zip" : "sl-fetchback.html#slrest");
}

void TMainForm::btOptionsClick() {
    const int answer = sl::YesNoCancelDialogAt(
        sl::BottomLeftPos(btOptions),
        Tr("Associate this program with the gz, gze and enc file extensions\r\nto open packed "
           "and encrypted files created by Stowline by double-click?"));
    if (answer != sl::mrYes && answer != sl::mrNo)
        return;
    TAssociations associations(TXdgDirs::FromEnvironment(), FStart.ProgramPath);
    const std::vector<std::string> errors =
        answer == sl::mrYes ? associations.Register() : associations.Unregister();
    if (errors.empty())
        return;
    std::string text = Tr("The file associations could not be changed completely:");
    for (const std::string& error : errors)
        text += "\r\n" + error;
    sl::ErrorDialog(text);
}

// ---- Restore and Stop -----------------------------------------------------------------

TRestoreOptions TMainForm::ReadOptions() {
    CollectSettings();
    TRestoreOptions o = OptionsFromSettings(FSettings);
    o.Source = rbFiles->isChecked() ? TreePath() : S(edFolder->currentText());
    o.Files = SelectedFiles();
    return o;
}

void TMainForm::SetRunning(bool running) {
    FRun.SetRunning(running);
    btOpen->setEnabled(!running && FViewFolder->Ready());
}

void TMainForm::btRestoreClick() {
    if (FRun.Running()) {
        FRun.RequestStop();
        return;
    }
    RunRestore();
}

void TMainForm::RunRestore() {
    TRestoreOptions options = ReadOptions();
    sl::AddToComboHistory(edDest, WithoutTrailingSlash(options.Target));
    if (!ZipMode() && !options.Source.empty()) {
        const QSignalBlocker quiet(edFolder);
        sl::AddToComboHistory(edFolder, options.Source);
        edFolder->setEditText(Q(options.Source));
    }
    edDest->setEditText(Q(WithoutTrailingSlash(options.Target)));
    SetRunning(true);
    lbCount->clear();
    pbProgress->setValue(0);
    const auto finish = [this] {
        FOpenRun.reset(); // the password of "Open" is forgotten with the run
        SetRunning(false);
        lbFile->clear();
        pbProgress->setValue(0);
    };
    try {
        TRestoreRun run(FHost, FLogName);
        if (ZipMode()) {
            FLastSummary = FZipPage->RunZipFiles(run, options);
            FZipView->RefreshStates();
        } else
            switch (RMode()) {
            case rmSelected:
                FLastSummary = run.RunSelectedFiles(options);
                break;
            case rmDirectory:
                FLastSummary = run.RestoreWholeDirectory(options);
                break;
            default:
                TScheduleScan scan(*this);
                run.SetScanStatus(&scan);
                FLastSummary = run.RestoreSchedule(options);
            }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    if (FRun.CloseAfterRun())
        close();
}

void TMainForm::btPreviewClick() {
    if (FRun.Running())
        return;
    TRestoreOptions options = ReadOptions();
    TRestoreRun run(FHost, "");
    const bool schedule = rbSched->isChecked();
    TScheduleScan scan(*this);
    if (schedule)
        run.SetScanStatus(&scan);
    const TPreview preview =
        schedule ? run.PreviewSchedule(options) : run.PreviewWholeDirectory(options);
    if (run.Summary().Cancelled)
        return;
    ShowFilePreview->Execute(Tr("Restore preview"), options.Source, preview.CountText,
                             TPreviewOptions(poNotEmpty) |
                                 (options.BakMode == 1 ? TPreviewOptions(poExclude) : 0u),
                             preview.Lines);
}

// ---- opening a file ------------------------------------------------------------------

void TMainForm::OpenRestoredFile(const std::string& target) {
    if (!sl::FileExists(target)) {
        sl::ErrorDialog(sl::SafeFormat(Tr("File\r\n\"%s\"\r\nnot found!"), target));
        return;
    }
    if (!OpenFile(target))
        sl::ErrorDialog(Tr("File name association not found or invalid!"));
}

bool TMainForm::OpenFile(const std::string& file) {
    FViewFolder->Protect(file);
    FLastOpened = file;
    if (OpenWithDesktop)
        return OpenWithDesktop(file);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(file)));
}

void TMainForm::btOpenClick() {
    if (!FViewFolder->Ready() || FRun.Running())
        return;
    const QList<QTreeWidgetItem*> selected = fShellListView->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem* item =
        fShellListView->currentItem() && fShellListView->currentItem()->isSelected()
            ? fShellListView->currentItem()
            : selected.front();
    const std::string path = S(item->data(0, PathRole).toString());
    if (!FOpenRun)
        FOpenRun = std::make_unique<TRestoreRun>(FHost, "");
    TRestoreRun& run = *FOpenRun;
    run.Options() = ReadOptions();
    run.Options().Target = FViewFolder->Path();
    const TOpenResult opened = RestoreForViewing(run, path, FViewFolder->Path());
    if (opened.Result == rsNotOneEntry) {
        sl::InfoDialog(path + ": " +
                       sl::FormatCount(Tr("No files"), Tr("1 file"), Tr("%u files"), true,
                                       static_cast<int64_t>(opened.Entries)));
        return;
    }
    if (opened.Result < 0)
        return;
    if (opened.Result > 0) {
        sl::ErrorDialog(sl::FormatFileError(static_cast<sl::TFileErrorCode>(opened.Result)));
        return;
    }
    OpenRestoredFile(opened.Target);
}

// ---- keys ----------------------------------------------------------------------------------

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this)
        return QMainWindow::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool ctrl = key->modifiers() == Qt::ControlModifier;
    // Ctrl+A selects all files only in a file list; in a text field (also the one of a box
    // with history, which gets the key before its field) it selects the field's text.
    const bool inFileList = widget == fShellListView || fShellListView->isAncestorOf(widget) ||
                            widget == lvFiles || lvFiles->isAncestorOf(widget);
    const bool selectsAll = ctrl && key->key() == Qt::Key_A && inFileList;
    // While a run goes on, the keys that change its inputs do nothing.
    const bool changesInputs = selectsAll || (ctrl && key->key() == Qt::Key_N) ||
                               (key->key() == Qt::Key_F5 && key->modifiers() == Qt::NoModifier);
    if (FRun.Running() && changesInputs)
        return true;
    // Enter in the archive field loads the archive typed there. Taken here, before the
    // field's box would also take it as a choice from its history and load it again.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        (widget == edZipArchive || widget == edZipArchive->lineEdit())) {
        if (!FRun.Running())
            Guard([this] { LoadZipArchive(S(edZipArchive->currentText())); });
        return true;
    }
    if (selectsAll) {
        SelectAllFiles(true);
        return true;
    }
    if (ctrl && key->key() == Qt::Key_N) {
        SelectAllFiles(false);
        return true;
    }
    if (key->key() == Qt::Key_F5 && key->modifiers() == Qt::NoModifier) {
        Guard([this] {
            if (ZipMode())
                btReloadClick();
            else
                ShowDirectory(S(edFolder->currentText()),
                              rbDirs->isChecked() || !ZipUnpackCB->isChecked(), true);
        });
        return true;
    }
    if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier) {
        Guard([this] { bbHelpClick(); });
        return true;
    }
    if (key->key() == Qt::Key_F11 && key->modifiers() == Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        std::string hint = FZipView->StateText(focus);
        for (QWidget* w = focus; w && hint.empty() && w != this; w = w->parentWidget())
            hint = S(w->toolTip());
        if (!hint.empty())
            sl::MessageDialog(sl::CursorPos(), hint, 0, sl::mdtCustom, sl::mbOK, sl::dmActiveForm);
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace fetchback
