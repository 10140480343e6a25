/*
 * Lets the user choose a folder from a tree, by typing a path, or from a history, with an optional
 * list of the files in it. FLogic holds the root, the selection, the history and the settings, and
 * the widgets mirror it: GoToDirectory moves FLogic, rebuilds the tree, opens the path in it and
 * ends in ShowSelection, which updates the path box, the volume text, the OK button and the files.
 * FFilling silences the tree's change signal while code alters the tree, and FTyping protects the
 * path box while the user types. Tree levels are read when they are first needed.
 * SelectDirectoryEx creates one shared dialog and reuses it, and Prepare has to run before each
 * showing.
 */
#include "ui/ShellDirDlg.h"

#include "foundation/BuConsts.h"
#include "foundation/ExtSysUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/NumberUtils.h"
#include "ui/InputString.h"
#include "ui/QtText.h"
#include "ui/SelectDlg.h"
#include "ui/ShowMessageDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace sl {

namespace {

// The full path of a tree item. The item's text holds just the name, so commands and selection
// work from this role.
constexpr int PathRole = Qt::UserRole;
// Set once an item's subfolders have been read. Clearing it makes FillChildren read them again.
constexpr int FilledRole = Qt::UserRole + 1;
// The size before settings are loaded. The left width also serves SetFileView while the panels
// have no real widths.
constexpr int DesignClientWidth = 801, DesignClientHeight = 406, DesignLeftWidth = 450;

// The shared dialogs' texts come from their own domain, not the program's as sl::Tr's do.
std::string TrS(std::string_view text) {
    return dgettext("dialogs", text);
}

// A null item gives an empty path, so a tree without a current item turns into an empty selection.
std::string PathOf(const QTreeWidgetItem* item) {
    return item ? item->data(0, PathRole).toString().toStdString() : std::string();
}

// "/usr//" becomes "/usr", while "/" stays as it is because the last remaining character is kept.
std::string NoTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Created by the first SelectDirectoryEx and kept afterwards. FreeShellDirDialog or the end of the
// application destroys it.
std::unique_ptr<TShellDirDialog> SharedDialog;
// Stored for the moment the shared dialog is created. Changing them later has no effect on a
// dialog that already exists.
std::string SharedIniName, SharedSection;
std::shared_ptr<const TArchiveFolderProvider> SharedProvider;

} // namespace

TShellDirDialog::TShellDirDialog(QWidget* parent) : TBaseDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle("Select directory");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Splitter = new QSplitter(Qt::Horizontal, this);
    Splitter->setChildrenCollapsible(false);
    layout->addWidget(Splitter);

    PanelLeft = new QWidget(Splitter);
    auto* left = new QVBoxLayout(PanelLeft);
    left->setContentsMargins(4, 4, 4, 4);
    left->setSpacing(4);
    auto* treeRow = new QHBoxLayout;
    treeRow->setSpacing(2);
    auto* panRoot = new QWidget(PanelLeft);
    auto* rootLayout = new QVBoxLayout(panRoot);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    rootLayout->setSpacing(2);
    // Builds one of the root buttons. They are auto-exclusive, so checking one releases the
    // others, and they take no focus, so a click leaves the keyboard where it was.
    auto makeRoot = [&](const char* text, QStyle::StandardPixmap icon) {
        auto* b = new QToolButton(panRoot);
        b->setText(text);
        b->setIcon(style()->standardIcon(icon));
        b->setIconSize(QSize(24, 24));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setCheckable(true);
        b->setAutoExclusive(true);
        b->setAutoRaise(true);
        b->setMinimumWidth(76);
        b->setFocusPolicy(Qt::NoFocus);
        rootLayout->addWidget(b);
        return b;
    };
    spbDesktop = makeRoot("Desktop", QStyle::SP_DesktopIcon);
    spbMyFiles = makeRoot("Documents", QStyle::SP_DirHomeIcon);
    spbComputer = makeRoot("Computer", QStyle::SP_ComputerIcon);
    spbNetwork = makeRoot("Network", QStyle::SP_DriveNetIcon);
    spbComputer->setChecked(true);
    rootLayout->addStretch(1);
    treeRow->addWidget(panRoot);

    ShellTreeView = new QTreeWidget(PanelLeft);
    ShellTreeView->setHeaderHidden(true);
    ShellTreeView->setColumnCount(1);
    ShellTreeView->setRootIsDecorated(true);
    ShellTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    ShellTreeView->setProperty("notranslate", true);
    treeRow->addWidget(ShellTreeView, 1);
    left->addLayout(treeRow, 1);

    auto* panel1 = new QWidget(PanelLeft);
    auto* grid = new QGridLayout(panel1);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);
    cbxFiles = new QCheckBox("Show files", panel1);
    auto makeTool = [&](QStyle::StandardPixmap icon, const char* hint) {
        auto* b = new QToolButton(panel1);
        b->setIcon(style()->standardIcon(icon));
        b->setToolTip(hint);
        b->setAutoRaise(true);
        return b;
    };
    spbHome = makeTool(QStyle::SP_DirHomeIcon, "Go to default folder");
    spbHome->setProperty("notranslate", true); // its hint names the folder
    spbUp = makeTool(QStyle::SP_FileDialogToParent, "One folder up");
    spbNew = makeTool(QStyle::SP_FileDialogNewFolder, "Create new folder");
    auto* tools = new QHBoxLayout;
    tools->addWidget(cbxFiles);
    tools->addStretch(1);
    tools->addWidget(spbHome);
    tools->addWidget(spbUp);
    tools->addWidget(spbNew);
    grid->addLayout(tools, 0, 0, 1, 2);
    auto* dirLabel = new QLabel("Directory:", panel1);
    cbxSelectedDir = new QComboBox(panel1);
    cbxSelectedDir->setEditable(true);
    // Enter in the box must not add the typed text as an item: the items mirror FLogic's history
    // and are replaced by UpdateHistoryCombo.
    cbxSelectedDir->setInsertPolicy(QComboBox::NoInsert);
    cbxSelectedDir->setMaxVisibleItems(TShellDirLogic::MaxHistory);
    cbxSelectedDir->setToolTip("Directory");
    // The box asks for room for about 20 characters whatever it holds, so a long path in the
    // history cannot widen the dialog.
    cbxSelectedDir->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbxSelectedDir->setMinimumContentsLength(20);
    dirLabel->setBuddy(cbxSelectedDir);
    grid->addWidget(dirLabel, 1, 0);
    grid->addWidget(cbxSelectedDir, 1, 1);
    grid->setColumnStretch(1, 1);
    laVolHint = new QLabel(panel1);
    laVolHint->setProperty("notranslate", true);
    btbOK = new QPushButton("OK", panel1);
    btbOK->setDefault(true);
    btbCancel = new QPushButton("Cancel", panel1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(laVolHint, 1);
    bottom->addWidget(btbOK);
    bottom->addWidget(btbCancel);
    grid->addLayout(bottom, 2, 0, 1, 2);
    left->addWidget(panel1);

    PanelRight = new QWidget(Splitter);
    auto* right = new QVBoxLayout(PanelRight);
    right->setContentsMargins(0, 4, 4, 4);
    ShellListView = new QTreeWidget(PanelRight);
    ShellListView->setRootIsDecorated(false);
    ShellListView->setHeaderLabels({"Name", "Size", "Type", "Modified"});
    ShellListView->setSortingEnabled(false);
    ShellListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ShellListView->setProperty("notranslate", true);
    // Every column as wide as its texts: a narrow list scrolls sideways rather than
    // cutting names to a few letters.
    ShellListView->header()->setStretchLastSection(false);
    for (int column = 0; column < 4; ++column)
        ShellListView->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    SetCellPadding(ShellListView, 6);
    right->addWidget(ShellListView);
    Splitter->addWidget(PanelLeft);
    Splitter->addWidget(PanelRight);
    Splitter->setStretchFactor(0, 1);
    Splitter->setStretchFactor(1, 1);

    PopupMenu = new QMenu(this);
    QAction* createAct = PopupMenu->addAction("Create folder");
    QAction* deleteAct = PopupMenu->addAction("Delete folder");
    PopupMenu->addSeparator();
    QAction* updateAct = PopupMenu->addAction("Update");
    PopupMenu->addAction("Cancel");

    connect(spbDesktop, &QToolButton::clicked, this, [this] { SetRootButton(drDesktop); });
    connect(spbMyFiles, &QToolButton::clicked, this, [this] { SetRootButton(drDocuments); });
    connect(spbComputer, &QToolButton::clicked, this, [this] { SetRootButton(drComputer); });
    connect(spbNetwork, &QToolButton::clicked, this, [this] { SetRootButton(drNetwork); });
    connect(spbUp, &QToolButton::clicked, this, [this] { UpClick(); });
    connect(spbHome, &QToolButton::clicked, this, [this] { HomeClick(); });
    connect(spbNew, &QToolButton::clicked, this, [this] { NewFolderClick(); });
    connect(createAct, &QAction::triggered, this, [this] { NewFolderClick(); });
    connect(deleteAct, &QAction::triggered, this, [this] { DeleteFolderClick(); });
    connect(updateAct, &QAction::triggered, this, [this] { Refresh(); });
    connect(btbOK, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(btbCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(cbxFiles, &QCheckBox::toggled, this, [this](bool on) { SetFileView(on); });
    // Subfolders are read when the user opens an item, which avoids walking the disk in advance.
    connect(ShellTreeView, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item) { FillChildren(item); });
    connect(ShellTreeView, &QTreeWidget::currentItemChanged, this, [this] { TreeChanged(); });
    connect(ShellTreeView, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        // A right click selects the folder under the mouse first.
        if (QTreeWidgetItem* item = ShellTreeView->itemAt(p))
            ShellTreeView->setCurrentItem(item);
        Refresh();
        PopupMenu->popup(ShellTreeView->viewport()->mapToGlobal(p));
    });
    // textEdited reports typing but not text set by code, so ShowSelection and UpdateHistoryCombo
    // can write to the box without starting ComboEdited.
    connect(cbxSelectedDir->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { ComboEdited(text); });
    connect(cbxSelectedDir, &QComboBox::activated, this,
            [this](int index) { GoToDirectory(cbxSelectedDir->itemText(index).toStdString()); });
    resize(DesignClientWidth, DesignClientHeight);
    SetFormPosition(this, ScreenCenterPos);
    TranslateForm();
    // The root buttons as wide as their (translated) names in the dialog's font: the
    // splitter must not squeeze them into "Doc...nts".
    for (QToolButton* b : {spbDesktop, spbMyFiles, spbComputer, spbNetwork})
        b->setMinimumWidth(std::max(76, b->sizeHint().width()));
}

TShellDirDialog::~TShellDirDialog() = default;

// Passed straight to FLogic. The tree already on view is not rebuilt; the next fill uses the new
// provider.
void TShellDirDialog::SetArchiveProvider(std::shared_ptr<const TArchiveFolderProvider> provider) {
    FLogic.Provider = std::move(provider);
}

// Applies the stored size, panel widths, check box and position. When nothing could be loaded the
// values from the constructor stay.
void TShellDirDialog::LoadFromIni(const std::string& iniName, const std::string& section) {
    if (!FLogic.LoadFromIni(iniName, section))
        return;
    const TShellDirLogic::TDirSettings& s = FLogic.Settings;
    const int h = s.Height > 0 ? s.Height : height();
    resize(width(), h);
    // Either width may be missing. The missing one is taken from the panel as it is, because the
    // splitter has to be given both.
    if (s.DirWidth > 0 || s.FileWidth > 0) {
        const int dirWidth = s.DirWidth > 0 ? s.DirWidth : PanelLeft->width();
        const int fileWidth = s.FileWidth > 0 ? s.FileWidth : PanelRight->width();
        Splitter->setSizes({dirWidth, fileWidth});
    }
    // A change of the box runs SetFileView through its toggled signal, so this comes after the
    // panel widths have been set.
    cbxFiles->setChecked(s.FileView);
    // A top of 0 stands for "centre on the screen", which is why WriteDirSettings stores a real 0
    // as 1. A negative left keeps the current one.
    if (s.Top == 0)
        SetFormPosition(this, ScreenCenterPos);
    else
        SetFormPosition(this, {s.Left >= 0 ? s.Left : x(), s.Top});
}

void TShellDirDialog::ResetPosition() {
    SetFormPosition(this, {50, 50});
}

// Brings the dialog to the state for one call without showing it. The dialog is reused, so
// whatever may differ between calls has to be set again here.
void TShellDirDialog::Prepare(const std::string& title, bool hidden, bool fileView, bool zipAsFiles,
                              const std::string& homeDir, const std::string& dir) {
    setWindowTitle(Q(title));
    // These three go in before GoToDirectory, as that call already reads folders through FLogic.
    FLogic.DefaultDir = homeDir;
    FLogic.Hidden = hidden;
    FLogic.ZipAsFiles = zipAsFiles;
    GoToDirectory(dir);
    // Kept in a field of its own because the check box counts as not visible until the dialog is
    // shown, while the list is filled before that.
    FFileViewOffered = fileView;
    cbxFiles->setVisible(fileView);
    // The tick survives from the previous call, but the file panel opens only if this call offers
    // it.
    SetFileView(fileView && cbxFiles->isChecked());
    spbHome->setVisible(!FLogic.DefaultDir.empty());
    spbHome->setToolTip(Q(TrS("Default: ") + FLogic.DefaultDir));
    UpdateHistoryCombo();
}

// On anything but mrOk the caller's dir is left alone.
bool TShellDirDialog::Execute(const std::string& title, bool hidden, bool fileView, bool zipAsFiles,
                              const std::string& homeDir, std::string& dir) {
    Prepare(title, hidden, fileView, zipAsFiles, homeDir, dir);
    if (exec() != mrOk)
        return false;
    dir = ResultDir();
    return true;
}

// The result comes from the path box rather than from the tree, so it is what the user sees
// written there.
std::string TShellDirDialog::ResultDir() const {
    return DirResult(cbxSelectedDir->currentText().toStdString());
}

void TShellDirDialog::FormShow() {
    // The final size before the dialog is placed, so that centring sees it.
    resize(size().expandedTo(minimumSizeHint()));
    UpdateHistoryCombo();
    const std::string text = cbxSelectedDir->currentText().toStdString();
    // The text may name another folder than the selection. The tree then follows the text, so that
    // both agree when the dialog appears.
    if (TShellDirLogic::IsFolder(text) && text != FLogic.Selected())
        GoToDirectory(text);
}

// Clearing and refilling an editable box changes its text, since the first item added becomes
// current. The text is therefore saved and put back, with the box's signals blocked meanwhile.
void TShellDirDialog::UpdateHistoryCombo() {
    const QString text = cbxSelectedDir->currentText();
    cbxSelectedDir->blockSignals(true);
    cbxSelectedDir->clear();
    for (const std::string& entry : FLogic.History)
        cbxSelectedDir->addItem(Q(entry));
    cbxSelectedDir->setEditText(text);
    cbxSelectedDir->blockSignals(false);
}

// ---- the tree ----

void TShellDirDialog::FillTree() {
    // Clearing the tree changes the current item. Without the flag TreeChanged would pass that on
    // to FLogic as a choice of the user.
    FFilling = true;
    ShellTreeView->clear();
    for (const TDirItem& top : FLogic.TopLevel()) {
        auto* item = new QTreeWidgetItem(ShellTreeView, {Q(top.Name)});
        item->setData(0, PathRole, Q(top.Path));
        item->setToolTip(0, Q(top.Path));
        QStyle::StandardPixmap icon = QStyle::SP_DirIcon;
        if (top.Path == "/")
            icon = QStyle::SP_DriveHDIcon;
        else if (FLogic.Root() == drNetwork)
            icon = QStyle::SP_DriveNetIcon;
        else if (FLogic.Root() == drDesktop)
            icon = QStyle::SP_DesktopIcon;
        item->setIcon(0, style()->standardIcon(icon));
        // The folder has not been read yet, so the sign is shown on trust; FillChildren takes it
        // away if nothing is found.
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    // Cleared outright, not restored. A caller that needs the flag has to set it after the tree
    // has been filled, as GoToDirectory does.
    FFilling = false;
}

// Reads the subfolders of one item, one level deep. An item that is already filled returns at
// once, so callers can use it freely.
void TShellDirDialog::FillChildren(QTreeWidgetItem* item) {
    if (!item || item->data(0, FilledRole).toBool())
        return;
    // SelectInTree and Refresh call this with the flag already set. Restoring the earlier value
    // keeps their protection alive after the return.
    const bool filling = FFilling;
    FFilling = true;
    item->setData(0, FilledRole, true);
    // takeChildren hands the old items over, so they are deleted here. Pointers to items below
    // this one are invalid afterwards.
    qDeleteAll(item->takeChildren());
    for (const TDirItem& sub : FLogic.SubFolders(PathOf(item))) {
        auto* child = new QTreeWidgetItem(item, {Q(sub.Name)});
        child->setData(0, PathRole, Q(sub.Path));
        QStyle::StandardPixmap icon = QStyle::SP_DirIcon;
        // A link gets the link icon even when it leads to an archive. The file icon is left for
        // archives that are not folders as well.
        if (sub.IsLink)
            icon = QStyle::SP_DirLinkIcon;
        else if (sub.IsArchive && !TShellDirLogic::IsFolder(sub.Path))
            icon = QStyle::SP_FileIcon;
        child->setIcon(0, style()->standardIcon(icon));
        // An archive is opened only when the user opens its item; a folder shows the sign
        // only when it has subfolders.
        child->setChildIndicatorPolicy(sub.IsArchive || FLogic.HasSubFolders(sub.Path)
                                           ? QTreeWidgetItem::ShowIndicator
                                           : QTreeWidgetItem::DontShowIndicator);
    }
    if (item->childCount() == 0)
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    FFilling = filling;
}

// Finds the item of a path, reading and opening the levels on the way, and returns null when no
// top-level item holds it. Callers set FFilling first, because new items and a changed current
// item would otherwise look like user actions.
QTreeWidgetItem* TShellDirDialog::SelectInTree(const std::string& path) {
    // The top-level item whose folder holds the path most closely, then down by names.
    QTreeWidgetItem* best = nullptr;
    // The longest match wins. With "/" and "/home/u" at the top, "/home/u/docs" is held by both,
    // the lengths 1 and 7 pick the second, and "/docs" remains to be walked.
    size_t bestLength = 0;
    for (int i = 0; i < ShellTreeView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = ShellTreeView->topLevelItem(i);
        const std::string p = NoTrailingSlash(PathOf(top));
        // The added slash keeps "/home/an" from holding "/home/anna". The root needs its own case,
        // because it would otherwise look for "//".
        const bool holds =
            path == p || (p == "/" ? path.starts_with("/") : path.starts_with(p + "/"));
        if (holds && (best == nullptr || p.size() > bestLength)) {
            best = top;
            bestLength = p.size();
        }
    }
    if (!best)
        return nullptr;
    QTreeWidgetItem* item = best;
    std::string rest = path.substr(std::min(path.size(), bestLength));
    while (!rest.empty()) {
        // Drops the separators before the next name, so doubled or trailing slashes do not produce
        // empty names.
        while (!rest.empty() && rest.front() == '/')
            rest.erase(0, 1);
        if (rest.empty())
            break;
        const size_t slash = rest.find('/');
        const std::string name = rest.substr(0, slash);
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
        // The level has to be read before the name can be looked up. It also marks the item as
        // filled, so an item added below for an unlisted folder is not wiped when the parent is
        // expanded.
        FillChildren(item);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < item->childCount() && !next; ++i)
            if (item->child(i)->text(0).toStdString() == name)
                next = item->child(i);
        if (!next) {
            // A folder the tree does not list (hidden ones while they are not shown): it
            // gets an item of its own so that the selection is what the user asked for.
            next = new QTreeWidgetItem(item, {Q(name)});
            // The root already ends in a slash: "/" and "x" give "/x", while "/home" and "x" give
            // "/home/x".
            next->setData(
                0, PathRole,
                Q(NoTrailingSlash(PathOf(item)) + (PathOf(item) == "/" ? "" : "/") + name));
            next->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
            next->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        }
        item->setExpanded(true);
        item = next;
    }
    return item;
}

// Moves FLogic, the root buttons and the tree to a path and shows the result. The steps depend on
// their order, since SetRootButton replaces the tree items.
void TShellDirDialog::GoToDirectory(const std::string& path) {
    FLogic.GoToDirectory(path);
    // SetRootButton goes through FLogic.SetRoot, so the selection is copied first and selected
    // again afterwards.
    const std::string selected = FLogic.Selected();
    SetRootButton(FLogic.Root());
    FLogic.Select(selected);
    // Set after SetRootButton, because FillTree inside it ends by clearing the flag.
    FFilling = true;
    QTreeWidgetItem* item = selected.empty() ? nullptr : SelectInTree(selected);
    // A null item leaves the tree without a current item, which is the right state when nothing is
    // selected or no top-level item holds the path.
    ShellTreeView->setCurrentItem(item);
    if (item) {
        FillChildren(item);
        item->setExpanded(true);
        ShellTreeView->scrollToItem(item);
    } else
        ShellTreeView->clearSelection();
    FFilling = false;
    ShowSelection(true);
}

// Switches the root and rebuilds the tree. It serves both the buttons' clicks and GoToDirectory.
void TShellDirDialog::SetRootButton(TDirRoot root) {
    // Indexed by the value of TDirRoot, so the order here has to match that enumeration.
    QToolButton* buttons[] = {spbDesktop, spbMyFiles, spbComputer, spbNetwork};
    // Checking a button by code does not emit clicked, so this does not call itself again.
    buttons[root]->setChecked(true);
    FLogic.SetRoot(root);
    FillTree();
    // While the user types a folder, the box keeps what is typed.
    ShowSelection(!FTyping);
}

// Handles moves the user makes in the tree by mouse or keyboard; changes made by code are held off
// by FFilling.
void TShellDirDialog::TreeChanged() {
    if (FFilling)
        return;
    FLogic.Select(PathOf(ShellTreeView->currentItem()));
    ShowSelection(true);
}

// Brings everything beside the tree in line with FLogic's selection. With setText false the path
// box keeps its text, which typing and Refresh need.
void TShellDirDialog::ShowSelection(bool setText) {
    const std::string path = FLogic.Selected();
    if (setText)
        cbxSelectedDir->setEditText(Q(path));
    laVolHint->setText(Q(GetVolumeSpace(path)));
    btbOK->setEnabled(FLogic.OkEnabled());
    // isHidden asks about the panel itself. isVisible would be false before the dialog is shown,
    // and the first fill would be missed.
    if (!PanelRight->isHidden())
        FillFileList();
}

// The list is emptied before the tests, so it holds no old files after the view is switched off or
// is no longer offered.
void TShellDirDialog::FillFileList() {
    ShellListView->clear();
    if (!cbxFiles->isChecked() || !FFileViewOffered)
        return;
    const QLocale locale;
    for (const TDirItem& file : FLogic.Files(FLogic.Selected())) {
        auto* item = new QTreeWidgetItem(ShellListView);
        item->setText(0, Q(file.Name));
        item->setText(1, Q(FileSizeStr(file.Size)));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        // The type is what follows the last dot, so "a.tar.gz" shows "GZ".
        const QString suffix = QFileInfo(Q(file.Name)).suffix();
        item->setText(2, suffix.isEmpty() ? QString() : suffix.toUpper());
        // A time of 0 or less leaves the column empty instead of showing a date around 1970.
        if (file.ModTime > 0)
            item->setText(3, locale.toString(QDateTime::fromSecsSinceEpoch(file.ModTime),
                                             QLocale::ShortFormat));
        item->setIcon(
            0, style()->standardIcon(file.IsLink ? QStyle::SP_FileLinkIcon : QStyle::SP_FileIcon));
    }
    FitFileColumns();
}

// Widens the file panel until its columns fit, first at the tree's cost and then by enlarging the
// window. If 120 pixels are missing and the tree can spare 70, those are taken and the window
// grows by up to 50. It needs real widths, so it does nothing before the dialog is visible.
void TShellDirDialog::FitFileColumns() {
    if (!isVisible() || PanelRight->isHidden() || ShellListView->topLevelItemCount() == 0)
        return;
    // Each column as wide as its texts (the widths the header gives them once laid out).
    const auto* view = static_cast<const QAbstractItemView*>(ShellListView);
    int columns = 0;
    for (int column = 0; column < ShellListView->columnCount(); ++column)
        columns += std::max(view->sizeHintForColumn(column),
                            ShellListView->header()->sectionSizeHint(column));
    // The list's frame and vertical scroll bar around the columns.
    const int around = ShellListView->width() - ShellListView->viewport()->width();
    int missing = columns + around - ShellListView->width();
    if (missing <= 0)
        return;
    // The room comes first from the tree, as long as its folder names stay in view,
    // then from the screen.
    const int treeKeeps =
        PanelLeft->width() - ShellTreeView->viewport()->width() +
        static_cast<const QAbstractItemView*>(ShellTreeView)->sizeHintForColumn(0);
    // The left panel keeps at least its minimum size, even when the folder names would need less.
    const int leftKeeps = std::max(treeKeeps, PanelLeft->minimumSizeHint().width());
    // A left panel already narrower than it should be makes the difference negative; clamp turns
    // that into 0, so the tree is not squeezed further.
    const int fromLeft = std::clamp(PanelLeft->width() - leftKeeps, 0, missing);
    missing -= fromLeft;
    int grow = 0;
    if (missing > 0 && screen())
        grow =
            std::clamp(screen()->availableGeometry().width() - frameGeometry().width(), 0, missing);
    if (fromLeft == 0 && grow == 0)
        return; // the list scrolls sideways
    const int left = PanelLeft->width() - fromLeft;
    const int right = PanelRight->width() + fromLeft + grow;
    // The window grows before the splitter is divided, so that the new sizes have the room they
    // add up to.
    if (grow > 0)
        resize(width() + grow, height());
    Splitter->setSizes({left, right});
}

// Opens or closes the file panel and changes the window's width with it, so that the tree keeps
// its own. Opening from a width of 450 gives a window of 900, divided 450 and 450; closing shrinks
// the window to the left part.
void TShellDirDialog::SetFileView(bool show) {
    // Before the first show the panels have no real widths yet.
    const int leftWidth = PanelRight->isHidden()         ? width()
                          : isVisible()                  ? PanelLeft->width()
                          : FLogic.Settings.DirWidth > 0 ? FLogic.Settings.DirWidth
                                                         : DesignLeftWidth;
    if (show && PanelRight->isHidden()) {
        PanelRight->setVisible(true);
        resize(std::max(width(), leftWidth * 2), height());
        Splitter->setSizes({leftWidth, std::max(leftWidth, width() - leftWidth)});
    } else if (!show && !PanelRight->isHidden()) {
        PanelRight->setVisible(false);
        resize(leftWidth, height());
    }
    // The box may hold a folder that is not yet selected. When the files are shown that folder is
    // opened, so that the list matches the text.
    const std::string text = cbxSelectedDir->currentText().toStdString();
    if (show && TShellDirLogic::IsFolder(text) && text != FLogic.Selected())
        GoToDirectory(text);
    else
        ShowSelection(true);
    // ShowSelection skips a hidden panel. This call empties the list after the view has been
    // switched off.
    FillFileList();
}

// Follows the typing with every edit. A text that names a folder moves the tree there without
// touching the box; any other text disables OK and leaves the tree where it is.
void TShellDirDialog::ComboEdited(const QString& text) {
    const std::string path = text.toStdString();
    // Read by SetRootButton, which would otherwise replace the user's text with the selection.
    FTyping = true;
    if (TShellDirLogic::IsFolder(path)) {
        FLogic.GoToDirectory(path);
        // The same order as in GoToDirectory: the selection is saved across the change of root,
        // and FFilling is set after the tree has been rebuilt.
        const std::string selected = FLogic.Selected();
        SetRootButton(FLogic.Root());
        FLogic.Select(selected);
        FFilling = true;
        QTreeWidgetItem* item = SelectInTree(selected);
        ShellTreeView->setCurrentItem(item);
        if (item)
            ShellTreeView->scrollToItem(item);
        FFilling = false;
        ShowSelection(false);
    } else {
        // FLogic takes over the unfinished path as well. OK is disabled directly, since
        // ShowSelection is not called on this branch.
        FLogic.Select(path);
        btbOK->setEnabled(false);
        laVolHint->clear();
    }
    FTyping = false;
}

// ---- commands ----

void TShellDirDialog::UpClick() {
    // Going up may change the root rather than the folder, so the root is compared as well. If
    // neither moved, the tree is not rebuilt.
    const TDirRoot before = FLogic.Root();
    if (FLogic.Up() || FLogic.Root() != before)
        GoToDirectory(FLogic.Selected());
    ShellTreeView->setFocus();
}

void TShellDirDialog::HomeClick() {
    // An empty string means success. On an error the dialog stays in its folder and the history
    // box is filled again from FLogic.
    if (const std::string error = FLogic.Home(); !error.empty()) {
        ErrorDialog(error);
        UpdateHistoryCombo();
        return;
    }
    GoToDirectory(FLogic.Selected());
}

// The input box carries the current folder as its title, so the user sees where the new one will
// be made. Afterwards the tree is rebuilt, as the level on view was read before the folder
// existed.
void TShellDirDialog::NewFolderClick() {
    std::string name;
    if (!InputSingleString(DefaultPos, FLogic.Selected(), TrS("New subdirectory:"), name))
        return;
    if (const std::string error = FLogic.NewFolder(name); !error.empty()) {
        ErrorDialog(error);
        return;
    }
    GoToDirectory(FLogic.Selected());
}

void TShellDirDialog::DeleteFolderClick() {
    const std::string path = FLogic.Selected();
    if (path.empty())
        return;
    // The result is the index of the button: 0 for "Definitely", 1 for the recycle bin, below 0
    // when cancelled. No check box is passed, so 256 is not added.
    const int choice =
        ExecuteSelectDialog(TrS("Delete directory"), SafeFormat(TrS("Delete \"%s\""), path),
                            mtConfirmation, fsBold, {TrS("Definitely"), TrS("To recycle bin")});
    if (choice < 0)
        return;
    // Depends on the order of the two captions above; both have to be changed together.
    DeleteFolder(choice == 1 ? TShellDirLogic::dlToTrash : TShellDirLogic::dlDefinitely);
}

// A failure without a message is passed over in silence. Either way the dialog then goes to
// whatever FLogic has selected after the attempt.
void TShellDirDialog::DeleteFolder(TShellDirLogic::TDeleteMode mode) {
    const TShellDirLogic::TDeleteResult result = FLogic.DeleteSelected(mode);
    if (result.Ok)
        InfoDialog(result.Message);
    else if (!result.Message.empty())
        ErrorDialog(result.Message);
    GoToDirectory(FLogic.Selected());
    Refresh();
}

// Reads the current item's subfolders again and keeps it open or closed as it was. Other parts of
// the tree are left alone, and so is the text in the path box.
void TShellDirDialog::Refresh() {
    QTreeWidgetItem* item = ShellTreeView->currentItem();
    if (item) {
        const bool expanded = item->isExpanded();
        // Without this FillChildren would take the item for filled and return at once.
        item->setData(0, FilledRole, false);
        FFilling = true;
        FillChildren(item);
        item->setExpanded(expanded);
        FFilling = false;
    }
    ShowSelection(false);
}

void TShellDirDialog::OkClick() {
    // FormKeyDown calls this for Enter without going through the button, so the disabled state has
    // to be tested here.
    if (!btbOK->isEnabled())
        return;
    // Goes into the history before done, which writes the settings.
    FLogic.AddToDirHistory(cbxSelectedDir->currentText().toStdString());
    UpdateHistoryCombo();
    done(mrOk);
}

// Handles the dialog's shortcuts and returns true for a key it has used. The rest goes to the base
// class.
bool TShellDirDialog::FormKeyDown(QKeyEvent* key) {
    // The Enter key of the number pad arrives with the keypad modifier, and without this mask it
    // would not count as unmodified.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() == Qt::Key_F5 && mods == Qt::NoModifier) {
        Refresh();
        return true;
    }
    if (mods == Qt::ControlModifier) {
        switch (key->key()) {
        case Qt::Key_C:
            spbComputer->click();
            return true;
        case Qt::Key_D:
            spbMyFiles->click();
            return true;
        case Qt::Key_H:
            // The button is hidden when there is no default folder. The key then does nothing but
            // still counts as used.
            if (spbHome->isVisible())
                HomeClick();
            return true;
        case Qt::Key_N:
            NewFolderClick();
            return true;
        case Qt::Key_T:
            spbDesktop->click();
            return true;
        case Qt::Key_U:
            UpClick();
            return true;
        case Qt::Key_W:
            spbNetwork->click();
            return true;
        default:
            break;
        }
    }
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
        // Enter is OK, and like OK it never returns a folder that does not exist.
        OkClick();
        return true;
    }
    return TBaseDialog::FormKeyDown(key);
}

// Copies the position and sizes into FLogic's settings and has them written. The panels are
// measured as they stand, so the dialog should still be on the screen.
void TShellDirDialog::WriteDirSettings() {
    TShellDirLogic::TDirSettings& s = FLogic.Settings;
    s.Top = y() == 0 ? 1 : y(); // 0 would centre it next time
    s.Left = x();
    s.Height = height();
    const QList<int> sizes = Splitter->sizes();
    s.DirWidth = PanelLeft->width();
    // A visible file panel is measured by the splitter. A hidden one gets no share there, so its
    // own last width is stored instead.
    s.FileWidth = PanelRight->isVisible() && sizes.size() > 1 ? sizes[1] : PanelRight->width();
    s.FileView = cbxFiles->isChecked();
    FLogic.WriteDirSettings();
}

// The settings are written before the base class hides the dialog, because the file panel would
// then no longer count as visible. This happens on Cancel as well as on OK.
void TShellDirDialog::done(int result) {
    WriteDirSettings();
    TBaseDialog::done(result);
}

// The column fit is put off with a zero timer: it runs once control is back in the event loop,
// when the panels have been laid out.
void TShellDirDialog::showEvent(QShowEvent* event) {
    TBaseDialog::showEvent(event);
    // The tree takes the keys, with its selection in view.
    if (QTreeWidgetItem* item = ShellTreeView->currentItem())
        ShellTreeView->scrollToItem(item);
    ShellTreeView->setFocus();
    // The list was filled before the panels had their widths.
    QTimer::singleShot(0, this, [this] { FitFileColumns(); });
}

void TShellDirDialog::closeEvent(QCloseEvent* event) {
    TBaseDialog::closeEvent(event);
}

// ---- the shared dialog ----

void InitDirectoryDialog(const std::string& iniName, const std::string& section) {
    SharedIniName = iniName;
    SharedSection = section;
}

// Kept for a dialog created later and handed at once to one that exists, so the order of this call
// and the first selection does not matter.
void SetDirectoryArchiveProvider(std::shared_ptr<const TArchiveFolderProvider> provider) {
    SharedProvider = std::move(provider);
    if (SharedDialog)
        SharedDialog->SetArchiveProvider(SharedProvider);
}

// Null before the first selection and after the dialog has been freed. The dialog stays owned
// here, so callers must not delete it.
TShellDirDialog* ShellDirDialog() {
    return SharedDialog.get();
}

// The next SelectDirectoryEx creates a new dialog and loads the stored settings again.
void FreeShellDirDialog() {
    SharedDialog.reset();
}

// Creates the shared dialog on first use and runs it. Because it is kept, the history, size and
// tick of the file view carry over to the next call.
bool SelectDirectoryEx(const std::string& title, bool hidden, bool fileView, bool zipAsFiles,
                       const std::string& homeDir, std::string& dir) {
    if (!SharedDialog) {
        SharedDialog = std::make_unique<TShellDirDialog>();
        // A window must go before the application does, not among the static objects.
        static const bool hooked = [] {
            // The static guard makes this connection once, even if the dialog is freed and created
            // again. The handler resets whichever dialog exists at that time, and resetting an
            // empty pointer does no harm.
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp,
                             [] { SharedDialog.reset(); });
            return true;
        }();
        (void)hooked;
        // The provider goes in before the settings are loaded, since restoring the file view can
        // already make FLogic read folders and files.
        SharedDialog->SetArchiveProvider(SharedProvider);
        SharedDialog->LoadFromIni(SharedIniName, SharedSection);
    }
    return SharedDialog->Execute(title, hidden, fileView, zipAsFiles, homeDir, dir);
}

// The plain form of SelectDirectoryEx, with zipAsFiles set.
bool SelectDirectory(const std::string& title, bool hidden, bool fileView,
                     const std::string& homeDir, std::string& dir) {
    return SelectDirectoryEx(title, hidden, fileView, true, homeDir, dir);
}

} // namespace sl
