// Gadgetsave's main window: its controls as built and wired to their handlers.

#include "programs/gadgetsave/DeviceMain.h"

#include "programs/gadgetsave/DeviceMainShared.h"
#include "ui/HListBox.h"
#include "ui/NumberEd.h"
#include "ui/ShellDirDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace gadgetsave {

using namespace mainparts;

namespace {

// The button is owned by parent, which deletes it, and the caller keeps a plain pointer. The
// picture comes from the parent's style, so parent must not be null. The hint is taken as already
// translated.
QToolButton* SmallButton(QWidget* parent, QStyle::StandardPixmap icon, const std::string& hint) {
    auto* button = new QToolButton(parent);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setToolTip(Q(hint));
    return button;
}

// Builds a text button owned by parent, with text and hint already translated. Calls that leave
// out the icon, such as those for Save as, Reset and Copy, get a button with text alone.
QPushButton* Button(QWidget* parent, const std::string& text, const std::string& hint,
                    QStyle::StandardPixmap icon = QStyle::SP_CustomBase) {
    auto* button = new QPushButton(Q(text), parent);
    button->setToolTip(Q(hint));
    // SP_CustomBase is where a style's own pixmaps begin and is no standard picture itself, so it
    // can stand for "no icon" here.
    if (icon != QStyle::SP_CustomBase)
        button->setIcon(parent->style()->standardIcon(icon));
    return button;
}

// The modes of the time-slot box, in the order of TTimeMode.
const char* const TimeSlotTexts[] = {"All",        "All since",      "All before", "Time period",
                                     "Today from", "Not older than", "Older than"};

} // namespace

// The constructor calls this before FRun.Setup and FormCreate, because both use the control
// pointers, and most of those have no value until they are set here. The three panel builders
// return widgets that are children of the window at first; adding them to the splitter or the
// layout moves them to their final parent.
void TMainForm::BuildControls() {
    auto* central = new QWidget(this);
    auto* top = new QVBoxLayout(central);
    top->setContentsMargins(8, 6, 8, 6);
    auto* split = new QSplitter(Qt::Vertical, central);
    split->addWidget(BuildDevicePanel());
    // The progress log.
    auto* logBox = new QGroupBox(Q(Tr("Progress")), split);
    auto* logRows = new QVBoxLayout(logBox);
    meProgress = new QPlainTextEdit(logBox);
    // FlushLog replaces the memo's last block when a log line was rewritten, and so relies on that
    // block being the last line it put there. Typing in the memo would break this.
    meProgress->setReadOnly(true);
    meProgress->setLineWrapMode(QPlainTextEdit::NoWrap);
    // AppendLog indents with blanks, and a fixed-width font makes the same indent equally wide on
    // each line.
    meProgress->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    logRows->addWidget(meProgress, 1);
    auto* folderRow = new QHBoxLayout;
    imgWarning = new QLabel(logBox);
    imgWarning->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    imgWarning->setToolTip(Q(Tr("Errors occurred when reading the directory structure")));
    // A hidden widget takes no room in the row, so the folder label starts at the left edge until
    // the warning is shown.
    imgWarning->hide();
    folderRow->addWidget(imgWarning);
    lbLastFolder = new QLabel(logBox);
    // With the width hint ignored, a long folder path cannot force the window wider; the label
    // gets the width the row has left.
    lbLastFolder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lbLastFolder->setProperty("shortened", true);
    folderRow->addWidget(lbLastFolder, 1);
    logRows->addLayout(folderRow);
    split->addWidget(logBox);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    // The proportion counts, not the pixels: 300 of 520 gives the device panel about 58 percent of
    // the height at the start, unless a minimum size asks for more.
    split->setSizes({300, 220});
    // The splitter alone has a stretch here, so a taller window enlarges the panels and the log,
    // while the settings and the buttons keep their height.
    top->addWidget(split, 1);
    top->addWidget(BuildSettingsPanel());
    top->addWidget(BuildButtons());
    setCentralWidget(central);
}

// Builds three columns that are used from left to right: a click on a device goes to
// lbDevicesClick, opening a tree node goes to FillNode, and a click in the tree goes to
// tvObjectsClick. The file list at the right reports clicks on its header.
QWidget* TMainForm::BuildDevicePanel() {
    auto* split = new QSplitter(Qt::Horizontal, this);
    // The devices and the chosen one's description.
    auto* left = new QWidget(split);
    auto* leftRows = new QVBoxLayout(left);
    leftRows->setContentsMargins(0, 0, 0, 0);
    auto* devices = new QGroupBox(Q(Tr("Portable devices")), left);
    auto* deviceRows = new QVBoxLayout(devices);
    lbDevices = new QListWidget(devices);
    lbDevices->setToolTip(Q(Tr("Select the device to back up")));
    // itemClicked is sent for a mouse click, not when code makes a row current, so choosing a
    // device from the program does not come back through this handler. The handler takes a row
    // number, hence the lookup.
    connect(lbDevices, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        Guard([this, item] { lbDevicesClick(lbDevices->row(item)); });
    });
    deviceRows->addWidget(lbDevices, 1);
    bbRefresh =
        Button(devices, Tr("Refresh"), Tr("Reload the list of devices"), QStyle::SP_BrowserReload);
    connect(bbRefresh, &QPushButton::clicked, this,
            [this] { Guard([this] { bbRefreshClick(); }); });
    deviceRows->addWidget(bbRefresh, 0, Qt::AlignLeft);
    leftRows->addWidget(devices, 1);
    gbDevice = new QGroupBox(Q(Tr("Device")), left);
    auto* info = new QGridLayout(gbDevice);
    // Adds one line of caption and value and returns the empty value label, so that the caller can
    // keep it as a member. The colon is added after the translation and is not part of the
    // translated text.
    const auto infoRow = [this, info](int row, const std::string& caption) {
        auto* name = new QLabel(Q(caption + ":"), gbDevice);
        auto* value = new QLabel(gbDevice);
        // A long description must not widen the column, so the label's own width hint is ignored.
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        value->setProperty("shortened", true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        info->addWidget(name, row, 0);
        info->addWidget(value, row, 1);
        return value;
    };
    lbManufacturer = infoRow(0, Tr("Manufacturer"));
    lbType = infoRow(1, Tr("Type"));
    lbDescription = infoRow(2, Tr("Description"));
    lbPower = infoRow(3, Tr("Power"));
    lbFirmware = infoRow(4, Tr("Firmware"));
    // The value labels ask for no width, so this stretch gives their column what the captions
    // leave.
    info->setColumnStretch(1, 1);
    leftRows->addWidget(gbDevice);
    split->addWidget(left);
    // The storages and folders.
    auto* folders = new QGroupBox(Q(Tr("Directories to back up")), split);
    auto* folderRows = new QVBoxLayout(folders);
    tvObjects = new QTreeWidget(folders);
    tvObjects->setHeaderHidden(true);
    // The selection itself is the set of folders to back up: RunBackup passes Selection() to the
    // run. Several nodes must therefore be selectable at once.
    tvObjects->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tvObjects->setToolTip(Q(Tr("Select the directories to back up (Ctrl+click adds a directory)")));
    // The filter takes a plain Space key before the tree sees it and treats it like a click. From
    // here on eventFilter can be called while edDestDir is still null, as the settings panel is
    // built later; that is why it tests the pointer.
    tvObjects->installEventFilter(this);
    // The signal is also sent when code opens a node, so FillNode runs then too.
    connect(tvObjects, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item) { Guard([this, item] { FillNode(item); }); });
    connect(tvObjects, &QTreeWidget::itemClicked, this,
            [this] { Guard([this] { tvObjectsClick(); }); });
    // This signal comes for selections made by code as well as by the user. FLoading keeps the
    // former from counting as an edit of the task.
    connect(tvObjects, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!FLoading)
            Changed();
    });
    folderRows->addWidget(tvObjects);
    split->addWidget(folders);
    // The files of the folder under the cursor.
    auto* files = new QGroupBox(Q(Tr("Files")), split);
    auto* fileRows = new QVBoxLayout(files);
    lvFiles = new QTreeWidget(files);
    lvFiles->setRootIsDecorated(false);
    // Equal row heights spare the view from measuring each row, which matters in folders with
    // thousands of files.
    lvFiles->setUniformRowHeights(true);
    lvFiles->setAllColumnsShowFocus(true);
    lvFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    lvFiles->setHeaderLabels({Q(Tr("Filename")), Q(Tr("Date")), Q(Tr("Size"))});
    lvFiles->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    lvFiles->header()->setSectionsClickable(true);
    lvFiles->header()->setSortIndicatorShown(true);
    // The arrow matches the starting values of FSortColumn (0) and FSortDescending (false). The
    // widget's own sorting is not turned on here; a header click is just passed to
    // lvFilesColumnClick.
    lvFiles->header()->setSortIndicator(0, Qt::AscendingOrder);
    // AdjustColumns sets all three widths itself, and a stretching last column would override the
    // size column's. With a viewport of 500, a date column of 140 and a size column of 90, the
    // name gets 270; with a viewport of 300 it would get 70 and is held at 120.
    lvFiles->header()->setStretchLastSection(false);
    connect(lvFiles->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { Guard([this, column] { lvFilesColumnClick(column); }); });
    fileRows->addWidget(lvFiles);
    split->addWidget(files);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    split->setStretchFactor(2, 4);
    split->setSizes({260, 320, 500});
    return split;
}

// Builds the destination row and, below it, three groups side by side. The saved values come
// later, from ReadSettingsFile and FormShow, and CollectSettings reads the controls back for a
// run. FLoading is still false while this runs, so a value set after its change signal is
// connected would count as an edit.
QWidget* TMainForm::BuildSettingsPanel() {
    auto* panel = new QWidget(this);
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(0, 4, 0, 0);
    // The destination.
    auto* dest = new QGroupBox(Q(Tr("Destination directory")), panel);
    auto* destRow = new QHBoxLayout(dest);
    edDestDir = new sl::THistoryCombo(dest);
    // The history takes a destination when a run starts, the browser chooses one or the
    // window closes, not each time the field is left.
    edDestDir->SetAutoUpdate(false);
    // SaveSettings writes at most the same number of entries, so the list in the field and the one
    // in the settings file have one limit.
    edDestDir->SetMaxItems(MaxDestinationHistory);
    edDestDir->setMaxVisibleItems(MaxDestinationHistory);
    // The width follows the 30 characters set below instead of the longest path in the history,
    // which could otherwise push the window wider.
    edDestDir->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    edDestDir->setMinimumContentsLength(30);
    edDestDir->setToolTip(Q(Tr("Destination directory (may contain placeholders)")));
    // Both the combo box and its inner line edit are watched, since keys and focus reach the inner
    // field while the pointer can leave either. eventFilter stores the caret position then, so it
    // is still known after the user has moved on to a button.
    edDestDir->installEventFilter(this);
    edDestDir->lineEdit()->installEventFilter(this);
    // Text set by code sends this signal too. ReadSettingsFile and FormShow therefore fill the
    // field under FLoading, and RunBackup blocks the combo's signals while it adds the destination
    // to the history.
    connect(edDestDir, &QComboBox::editTextChanged, this, [this] {
        if (!FLoading)
            Changed();
    });
    destRow->addWidget(edDestDir, 1);
    bbPhDir = SmallButton(dest, QStyle::SP_FileDialogDetailedView, Tr("Insert placeholder"));
    connect(bbPhDir, &QToolButton::clicked, this, [this] { Guard([this] { bbPhDirClick(); }); });
    destRow->addWidget(bbPhDir);
    bbDestDir = SmallButton(dest, QStyle::SP_DirOpenIcon, Tr("Select destination directory"));
    connect(bbDestDir, &QToolButton::clicked, this,
            [this] { Guard([this] { bbDestDirClick(); }); });
    destRow->addWidget(bbDestDir);
    rows->addWidget(dest);

    auto* settings = new QHBoxLayout;
    // The time slot.
    gbTimeSlot = new QGroupBox(Q(Tr("Time slot")), panel);
    auto* slot = new QGridLayout(gbTimeSlot);
    cbTimeSlot = new QComboBox(gbTimeSlot);
    // The leading blank is added after the translation, so it does not belong to the text that is
    // looked up.
    for (const char* text : TimeSlotTexts)
        cbTimeSlot->addItem(Q(" " + Tr(text)));
    cbTimeSlot->setToolTip(Q(Tr("Back up only files of this time slot")));
    // activated is sent when the user picks an entry, even the current one again, but not when
    // code sets the index, so no FLoading test is needed here. The box has overloads of this
    // signal in Qt 5, hence qOverload.
    connect(cbTimeSlot, qOverload<int>(&QComboBox::activated), this,
            [this] { Guard([this] { cbTimeSlotChange(); }); });
    slot->addWidget(cbTimeSlot, 0, 0, 1, 3);
    lbFrom = new QLabel(Q(Tr("from:")), gbTimeSlot);
    // This picker can hold a time of day as well as a date, which FFromShowsTime keeps track of;
    // the second picker holds a date alone. FormCreate sets the display format of both.
    FromDate = new QDateTimeEdit(gbTimeSlot);
    FromDate->setCalendarPopup(true);
    lbTo = new QLabel(Q(Tr("to:")), gbTimeSlot);
    ToDate = new QDateEdit(gbTimeSlot);
    ToDate->setCalendarPopup(true);
    // Unlike activated above, the change signals of both pickers are also sent when code sets a
    // different value, so these handlers run then too.
    connect(FromDate, &QDateTimeEdit::dateTimeChanged, this,
            [this] { Guard([this] { FromDateChange(); }); });
    connect(ToDate, &QDateEdit::dateChanged, this, [this] { Guard([this] { ToDateChange(); }); });
    slot->addWidget(lbFrom, 1, 0);
    slot->addWidget(FromDate, 1, 1, 1, 2);
    slot->addWidget(lbTo, 2, 0);
    slot->addWidget(ToDate, 2, 1, 1, 2);
    auto* days = new QHBoxLayout;
    days->setSpacing(2);
    reDays = new sl::TRangeEdit(gbTimeSlot);
    reDays->SetMinValue(1);
    reDays->SetMaxValue(9999);
    // The start value is set before textChanged is connected below. The other way round it would
    // call Changed() while the window is still being built.
    reDays->SetValue(7);
    // The range allows four digits at most; the width has room for six in the current font plus 12
    // pixels.
    reDays->setFixedWidth(reDays->fontMetrics().horizontalAdvance("000000") + 12);
    udDays = new sl::TNumUpDown(gbTimeSlot);
    udDays->SetAssociate(reDays);
    udDays->setFixedSize(18, reDays->sizeHint().height());
    lbDays = new QLabel(Q(Tr("days")), gbTimeSlot);
    connect(reDays, &QLineEdit::textChanged, this, [this] {
        if (!FLoading)
            Changed();
    });
    days->addWidget(reDays);
    days->addWidget(udDays);
    days->addSpacing(4);
    days->addWidget(lbDays);
    days->addStretch(1);
    slot->addLayout(days, 3, 0, 1, 3);
    // The empty row 4 takes the spare height, so the controls above stay together at the top when
    // a neighbouring group is taller.
    slot->setRowStretch(4, 1);
    slot->setColumnStretch(2, 1);
    // The three groups share the width 2:3:2. Of 700 pixels they get 200, 300 and 200, apart from
    // spacing and minimum widths.
    settings->addWidget(gbTimeSlot, 2);

    // File processing.
    gbProcessing = new QGroupBox(Q(Tr("File processing")), panel);
    auto* proc = new QGridLayout(gbProcessing);
    auto* filterRow = new QHBoxLayout;
    edFilter = new QLineEdit(gbProcessing);
    // The field just displays the filter. A run takes the filter from FFilter, not from this text,
    // so typing here would have no effect; changes go through the button beside it.
    edFilter->setReadOnly(true);
    edFilter->setToolTip(Q(Tr("Filter for filenames")));
    FilterBtn = SmallButton(gbProcessing, QStyle::SP_FileDialogContentsView,
                            Tr("Edit the filter for filenames"));
    connect(FilterBtn, &QToolButton::clicked, this,
            [this] { Guard([this] { FilterBtnClick(); }); });
    lbRegEx = new QLabel(Q(Tr("As regular expression")), gbProcessing);
    filterRow->addWidget(edFilter, 1);
    filterRow->addWidget(FilterBtn);
    proc->addLayout(filterRow, 0, 0, 1, 3);
    proc->addWidget(lbRegEx, 1, 0, 1, 3);
    cbComp = new QCheckBox(Q(Tr("Compress files")), gbProcessing);
    cbComp->setToolTip(Q(Tr("Pack the copies as gzip or zip files")));
    cbZipComp = new QCheckBox(Q(Tr("as zip")), gbProcessing);
    cbZipComp->setToolTip(Q(Tr("Pack each file into a zip file instead of a gzip file")));
    // clicked is not sent by setChecked, so loading the settings does not run the handler, and
    // FormShow calls ShowCompControls itself. Both boxes share the handler because they depend on
    // each other: CollectSettings counts "as zip" only when compression is ticked.
    connect(cbComp, &QCheckBox::clicked, this, [this] { Guard([this] { cbCompClick(); }); });
    connect(cbZipComp, &QCheckBox::clicked, this, [this] { Guard([this] { cbCompClick(); }); });
    proc->addWidget(cbComp, 2, 0);
    proc->addWidget(cbZipComp, 2, 1);
    lbNoComp = new QLabel(Q(Tr("File types not to compress:")), gbProcessing);
    proc->addWidget(lbNoComp, 3, 0, 1, 2);
    lbxNoComp = new QPlainTextEdit(gbProcessing);
    lbxNoComp->setReadOnly(true);
    // Without focus the list is skipped by the Tab key; its content is changed through the button
    // beside it.
    lbxNoComp->setFocusPolicy(Qt::NoFocus);
    lbxNoComp->setWordWrapMode(QTextOption::WordWrap);
    lbxNoComp->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Room for three lines of text, the frame above and below, and 10 pixels to spare. With a line
    // spacing of 17 and a frame of 1 that is 51 + 2 + 10 = 63 pixels.
    lbxNoComp->setFixedHeight(lbxNoComp->fontMetrics().lineSpacing() * 3 +
                              2 * lbxNoComp->frameWidth() + 10);
    lbxNoComp->setToolTip(Q(Tr("File types not to compress")));
    proc->addWidget(lbxNoComp, 4, 0, 1, 2);
    bbNoComp = SmallButton(gbProcessing, QStyle::SP_FileDialogListView,
                           Tr("Edit the file types not to compress"));
    connect(bbNoComp, &QToolButton::clicked, this, [this] { Guard([this] { bbNoCompClick(); }); });
    proc->addWidget(bbNoComp, 4, 2, Qt::AlignTop);
    proc->setColumnStretch(1, 1);
    proc->setRowStretch(5, 1);
    // The window keeps its size when the compression controls come and go.
    for (QWidget* w : std::initializer_list<QWidget*>{cbZipComp, lbNoComp, lbxNoComp, bbNoComp}) {
        // sizePolicy() returns a copy, so the changed policy has to be set again to take effect.
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }
    settings->addWidget(gbProcessing, 3);

    // The overwrite rule and the archive bit.
    auto* right = new QVBoxLayout;
    rgOverwrite = new QGroupBox(Q(Tr("Overwrite")), panel);
    auto* overwrite = new QVBoxLayout(rgOverwrite);
    // The three buttons exclude each other because they have the same parent. CollectSettings
    // tests "all" and "none" and takes anything else as "when older", the same fallback
    // ReadSettingsFile uses.
    rbOlder = new QRadioButton(Q(Tr("existing files when older")), rgOverwrite);
    rbAll = new QRadioButton(Q(Tr("all existing files")), rgOverwrite);
    rbNone = new QRadioButton(Q(Tr("no existing files")), rgOverwrite);
    for (QRadioButton* b : {rbOlder, rbAll, rbNone}) {
        overwrite->addWidget(b);
        // clicked gives one call for each choice of the user. toggled would come twice, for the
        // button going off and the one going on, and also when the settings are loaded.
        connect(b, &QRadioButton::clicked, this, [this] { Changed(); });
    }
    right->addWidget(rgOverwrite);
    cbArchive = new QCheckBox(Q(Tr("Set archive bit")), panel);
    cbArchive->setToolTip(Q(Tr("Leave the copies writable for their owner")));
    connect(cbArchive, &QCheckBox::clicked, this, [this] { Changed(); });
    right->addWidget(cbArchive);
    right->addStretch(1);
    settings->addLayout(right, 2);
    rows->addLayout(settings);
    return panel;
}

// FRun.Setup is given Start, Pause and the buttons that must not be used during a run: Open, Save
// as, Shortcut and Reset. Save is switched by SetRunning, while Copy, Help, Info and Quit are left
// out of that list.
QWidget* TMainForm::BuildButtons() {
    auto* panel = new QWidget(this);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 4, 0, 0);
    // The same button stops a run: FRun holds both texts, and bbStartClick asks FRun.Running() to
    // decide between starting and requesting a stop.
    bbStart = Button(panel, Tr("Start"), Tr("Start the backup"), QStyle::SP_MediaPlay);
    bbStart->setDefault(true);
    connect(bbStart, &QPushButton::clicked, this, [this] { Guard([this] { bbStartClick(); }); });
    bbPause = Button(panel, Tr("Pause"), Tr("Pause the backup"), QStyle::SP_MediaPause);
    bbPause->setVisible(false);
    connect(bbPause, &QPushButton::clicked, this, [this] { bbPauseClick(); });
    bbOpen =
        Button(panel, Tr("Open"), Tr("Load backup configuration"), QStyle::SP_DialogOpenButton);
    connect(bbOpen, &QPushButton::clicked, this, [this] { Guard([this] { bbOpenClick(); }); });
    bbSave =
        Button(panel, Tr("Save"), Tr("Save backup configuration"), QStyle::SP_DialogSaveButton);
    connect(bbSave, &QPushButton::clicked, this, [this] { Guard([this] { bbSaveClick(); }); });
    bbSaveAs = Button(panel, Tr("Save as"), Tr("Save backup configuration as"));
    connect(bbSaveAs, &QPushButton::clicked, this, [this] { Guard([this] { bbSaveAsClick(); }); });
    bbShortcut = Button(panel, Tr("Shortcut"), Tr("Create desktop shortcut for this task"),
                        QStyle::SP_DesktopIcon);
    connect(bbShortcut, &QPushButton::clicked, this,
            [this] { Guard([this] { bbShortcutClick(); }); });
    bbReset = Button(panel, Tr("Reset"), Tr("Reset to default configuration"));
    connect(bbReset, &QPushButton::clicked, this, [this] { Guard([this] { bbResetClick(); }); });
    bbCopy = Button(panel, Tr("Copy"), Tr("Copy the log to the clipboard"));
    connect(bbCopy, &QPushButton::clicked, this, [this] { Guard([this] { bbCopyClick(); }); });
    bbHelp = Button(panel, Tr("Help"), Tr("Show help"), QStyle::SP_DialogHelpButton);
    connect(bbHelp, &QPushButton::clicked, this, [this] { Guard([this] { bbHelpClick(); }); });
    bbInfo = Button(panel, Tr("Info"), Tr("Program information"), QStyle::SP_MessageBoxInformation);
    connect(bbInfo, &QPushButton::clicked, this, [this] { Guard([this] { bbInfoClick(); }); });
    bbQuit = Button(panel, Tr("Quit"), Tr("Quit the program"), QStyle::SP_DialogCloseButton);
    // Quit takes the same way as the window's close button, through closeEvent: a run is asked to
    // stop first, unsaved changes are asked about, and the settings are written.
    connect(bbQuit, &QPushButton::clicked, this, &QWidget::close);
    row->addWidget(bbStart);
    row->addWidget(bbPause);
    row->addSpacing(12);
    for (QPushButton* b : {bbOpen, bbSave, bbSaveAs, bbShortcut, bbReset, bbCopy})
        row->addWidget(b);
    // The stretch separates the groups: the run and task buttons stay at the left, Help, Info and
    // Quit at the right edge.
    row->addStretch(1);
    for (QPushButton* b : {bbHelp, bbInfo, bbQuit})
        row->addWidget(b);
    return panel;
}

} // namespace gadgetsave
