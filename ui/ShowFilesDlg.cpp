/*
 * Runs a modal, read-only list of one folder in which the user can step into subfolders and back
 * as far as the start folder. Show checks the folder, fixes it as RootName and blocks until the
 * dialog closes; double-clicks and the up button then lead to ShowFolder, which alone changes
 * FCurrent. Both names end in "/", so that comparing them tells whether the up button may act. The
 * model loads in the background, so its signals and resize events keep returning to FitColumns and
 * WidenForNames to lay out the columns again.
 */
#include "ui/ShowFilesDlg.h"

#include "foundation/ExtSysUtils.h"
#include "foundation/LangUtils.h"
#include "ui/ShowMessageDlg.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace sl {

namespace {

constexpr int DesignWidth = 475, DesignUnits = 75;

// The shared dialogs' texts come from their own domain, not the program's as sl::QTr's do.
QString Tr(std::string_view text) {
    return QString::fromStdString(dgettext("dialogs", text));
}

// An empty string becomes "/"; a name that already ends in "/" is unchanged.
QString WithSlash(QString folder) {
    if (!folder.endsWith('/'))
        folder += '/';
    return folder;
}

} // namespace

// One unit is 475 / 75 = 6.33 pixels at 96 ppi, so 12 units give 76 pixels there and 114 at 144
// ppi.
int ShowFilesColumnPixels(int units, int ppi) {
    return int(std::lround(double(units) * DesignWidth / DesignUnits * ppi / 96.0));
}

int ShowFilesFirstColumn(int clientWidth96) {
    // The fixed columns take 43 units, 272.33 pixels at the design width.
    const double fixed =
        double(ShowFilesColumnUnits[1] + ShowFilesColumnUnits[2] + ShowFilesColumnUnits[3]) *
        DesignWidth / DesignUnits;
    // At 475 the rest is 202.67 pixels, which gives the 32 units of the name column. A width well
    // below the fixed 272.33 gives a negative count: 200 yields -11.
    return int(std::lround((clientWidth96 - fixed) * DesignUnits / DesignWidth));
}

bool IsRootFolder(const QString& folder, const QString& rootName) {
    // File names keep their case here: two folders that differ only in case are two.
    return WithSlash(folder) == WithSlash(rootName);
}

TShowFilesDialog::TShowFilesDialog(QWidget* parent) : TBaseDialog(parent) {
    setWindowTitle("Show files");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pnTop = new QLabel(this);
    pnTop->setFrameShape(QFrame::Panel);
    pnTop->setFrameShadow(QFrame::Sunken);
    pnTop->setMargin(3);
    pnTop->setProperty("notranslate", true);
    layout->addWidget(pnTop);
    Model = new QFileSystemModel(this);
    // Without QDir::Hidden in the filter, hidden entries stay out of the list.
    Model->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot);
    Model->setReadOnly(true);
    lvFiles = new QTreeView(this);
    lvFiles->setModel(Model);
    // Folders do not expand in place; the double-click handler below makes them the root of the
    // view instead.
    lvFiles->setRootIsDecorated(false);
    lvFiles->setItemsExpandable(false);
    lvFiles->setSortingEnabled(true);
    lvFiles->sortByColumn(0, Qt::AscendingOrder);
    lvFiles->setProperty("notranslate", true);
    layout->addWidget(lvFiles, 1);
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(5, 5, 5, 5);
    btnDirUp = new QToolButton(this);
    btnDirUp->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
    btnDirUp->setToolTip("One directory up");
    btnDirUp->setEnabled(false);
    bottom->addWidget(btnDirUp);
    bottom->addStretch(1);
    OKBtn = new QPushButton("Close", this);
    OKBtn->setDefault(true);
    bottom->addWidget(OKBtn);
    layout->addLayout(bottom);
    connect(btnDirUp, &QToolButton::clicked, this, [this] { btnDirUpClick(); });
    connect(OKBtn, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(lvFiles, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        if (Model->isDir(index))
            OpenFolder(Model->filePath(index));
    });
    // A stretched last section would take the spare width for the date column, which FitColumns
    // means for the names.
    lvFiles->header()->setStretchLastSection(false);
    // The viewport also changes width when a vertical scroll bar comes or goes, and the dialog
    // gets no resize event for that.
    lvFiles->viewport()->installEventFilter(this);
    // Names arrive from the model's own thread, some time after the folder is set.
    connect(Model, &QFileSystemModel::rowsInserted, this,
            [this] { QTimer::singleShot(0, this, [this] { WidenForNames(); }); });
    connect(Model, &QFileSystemModel::directoryLoaded, this, [this] { FitColumns(); });
    resize(475, 280);
    TranslateForm();
}

TShowFilesDialog::~TShowFilesDialog() = default;

void TShowFilesDialog::resizeEvent(QResizeEvent* event) {
    TBaseDialog::resizeEvent(event);
    FitColumns();
}

bool TShowFilesDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lvFiles->viewport() && event->type() == QEvent::Resize)
        FitColumns();
    return TBaseDialog::eventFilter(watched, event);
}

void TShowFilesDialog::WidenForNames() {
    // The window grows (never shrinks) until the names show in full, as far as two
    // thirds of the screen allow.
    const int names = static_cast<QAbstractItemView*>(lvFiles)->sizeHintForColumn(0) + 8;
    // With 100 pixels lacking, a 475 pixel window on a 1920 pixel screen grows to 575; with 1000
    // lacking it stops at 1280.
    const int lacking = names - lvFiles->columnWidth(0);
    const QScreen* screen = ScreenNearest(geometry().center());
    const int most = screen ? screen->availableGeometry().width() * 2 / 3 : 1024;
    if (lacking > 0 && width() < most)
        resize(std::min(width() + lacking, most), height());
    // Needed even when the window keeps its size, since no resize event then refits the columns.
    FitColumns();
}

void TShowFilesDialog::FitColumns() {
    // Size, type and date keep their design width, or what their texts need when that is
    // more; the name takes the rest of the list's inner width, so that no column is cut
    // and no horizontal scroll bar appears.
    const int ppi = FormPPI(this);
    int fixed = 0;
    for (int i = 1; i < 4; ++i) {
        // The cast is needed because QTreeView makes sizeHintForColumn protected; the call is
        // virtual and still reaches the tree's version.
        const int w = std::max({ShowFilesColumnPixels(ShowFilesColumnUnits[i], ppi),
                                static_cast<QAbstractItemView*>(lvFiles)->sizeHintForColumn(i),
                                lvFiles->header()->sectionSizeHint(i)});
        lvFiles->setColumnWidth(i, w);
        fixed += w;
    }
    // At 96 ppi the design widths add up to 76 + 82 + 114 = 272, so a 475 pixel viewport leaves
    // 203 for the names. The floor of 16 units, 101 pixels, keeps names visible in a narrow
    // window, where the columns together may exceed the viewport.
    lvFiles->setColumnWidth(
        0, std::max(lvFiles->viewport()->width() - fixed, ShowFilesColumnPixels(16, ppi)));
}

// RootName must be set before this runs, as the state of the up button depends on it.
void TShowFilesDialog::ShowFolder(const QString& folder) {
    FCurrent = WithSlash(folder);
    // setRootPath starts the loading and returns the folder's index; without setRootIndex the view
    // would stay on its former folder.
    lvFiles->setRootIndex(Model->setRootPath(FCurrent));
    pnTop->setText(folder);
    lvFiles->setToolTip(Tr("Directory:") + " " + folder);
    btnDirUp->setEnabled(!IsRootFolder(FCurrent, RootName));
}

bool TShowFilesDialog::Show(const std::string& title, const std::string& dir) {
    setWindowTitle(title.empty() ? Tr("Show files") : QString::fromStdString(title));
    std::error_code ec;
    // The error_code overload does not throw, so a path that cannot be examined is reported like a
    // missing one.
    if (dir.empty() || !std::filesystem::is_directory(dir, ec)) {
        ErrorDialog(SafeFormat(dgettext("dialogs", "Directory not found:\r\n%s!"), dir));
        return false;
    }
    const QString qdir = QString::fromStdString(dir);
    RootName = WithSlash(qdir);
    ShowFolder(qdir);
    btnDirUp->setEnabled(false);
    SetFormPosition(this, ScreenCenterPos, false);
    exec();
    return true;
}

void TShowFilesDialog::OpenFolder(const QString& folder) {
    ShowFolder(folder);
}

void TShowFilesDialog::btnDirUpClick() {
    // The check is repeated here because this public method can be called without the button,
    // whose disabled state would not stop it.
    if (IsRootFolder(FCurrent, RootName))
        return;
    // The trailing "/" has to go first: "/a/b" gives "/a", while "/a/b/" would give "/a/b", the
    // same folder again.
    QString parent = QFileInfo(FCurrent.chopped(1)).absolutePath();
    ShowFolder(parent);
}

// The result can be dropped, because Show has already told the user about a missing folder.
void ShowDirectoryFiles(const std::string& title, const std::string& dir) {
    TShowFilesDialog dialog;
    dialog.Show(title, dir);
}

} // namespace sl
