#include "programs/gadgetsave/DeviceMain.h"

#include "foundation/BuConsts.h"
#include "foundation/DateTimeUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/InitProg.h"
#include "foundation/LangUtils.h"
#include "foundation/MainProgram.h"
#include "foundation/NumberUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/PlaceHolders.h"
#include "foundation/SlUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/WinShell.h"
#include "platform/ExtSysUtils.h"
#include "platform/StringUtils.h"
#include "transfer/ExtFileUtils.h"
#include "transfer/TextFilter.h"
#include "ui/FilterDlg.h"
#include "ui/HListBox.h"
#include "ui/NumberEd.h"
#include "ui/PhDlg.h"
#include "ui/QtText.h"
#include "ui/SelectFromListDlg.h"
#include "ui/ShellDirDlg.h"
#include "ui/ShowMessageDlg.h"
#include "ui/WinUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace gadgetsave {

namespace {

constexpr int IndexRole = Qt::UserRole;
constexpr int FilledRole = Qt::UserRole + 1;
constexpr int SortRole = Qt::UserRole + 2;
constexpr int DesignWidth = 1100;
constexpr int DesignHeight = 820;
// The log is handed to the memo in slices: a run of many small files writes lines
// faster than a text field can take them one by one.
constexpr qint64 LogSliceMs = 100;
constexpr qint64 PumpIntervalMs = 10;
const QDate DayZero(1899, 12, 30);
const char* const Title = "Backup files from a portable device";

using sl::Q;
using sl::S;
using sl::Tr;

QDate ToQDate(sl::TDateTime value) {
    return DayZero.addDays(static_cast<qint64>(std::floor(value)));
}

sl::TDateTime FromQDate(const QDate& date) {
    return static_cast<sl::TDateTime>(DayZero.daysTo(date));
}

QTime ToQTime(double dayTime) {
    const int minutes = static_cast<int>(std::lround((dayTime - std::floor(dayTime)) * 1440.0));
    return QTime(0, 0).addSecs(std::clamp(minutes, 0, 1439) * 60);
}

double FromQTime(const QTime& time) {
    return (time.hour() * 60 + time.minute()) / 1440.0;
}

QToolButton* SmallButton(QWidget* parent, QStyle::StandardPixmap icon, const std::string& hint) {
    auto* button = new QToolButton(parent);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setToolTip(Q(hint));
    return button;
}

QPushButton* Button(QWidget* parent, const std::string& text, const std::string& hint,
                    QStyle::StandardPixmap icon = QStyle::SP_CustomBase) {
    auto* button = new QPushButton(Q(text), parent);
    button->setToolTip(Q(hint));
    if (icon != QStyle::SP_CustomBase)
        button->setIcon(parent->style()->standardIcon(icon));
    return button;
}

std::string TaskBase(const std::string& taskName) {
    return sl::DelExt(std::filesystem::path(taskName).filename().string());
}

// The modes of the time-slot box, in the order of TTimeMode.
const char* const TimeSlotTexts[] = {"All",        "All since",      "All before", "Time period",
                                     "Today from", "Not older than", "Older than"};

} // namespace

// ---- the host --------------------------------------------------------------------------

void TWindowHost::LogLine(int indent, const std::string& text) {
    FForm.AppendLog(indent, text);
}

void TWindowHost::RewriteLastLine(int indent, const std::string& text) {
    FForm.RewriteLog(indent, text);
}

bool TWindowHost::Confirm(const std::string& text) {
    FForm.FlushLog();
    return sl::ConfirmDialogAt(sl::TopRightPos(FForm.bbOpen), text);
}

void TWindowHost::ShowMessage(TMessageKind kind, const std::string& text) {
    FForm.FlushLog();
    if (kind == TMessageKind::mkError)
        sl::ErrorDialog(text);
    else
        sl::InfoDialog(text);
}

void TWindowHost::Progress(const std::string& folder) {
    // An unattended run without a display has nobody to show the folder to, as it has
    // nobody for the memo: a new text would only have the window drawn again at every
    // turn of the run, which costs a run of many small folders a tenth of its time.
    if (FForm.FStart.Headless && FForm.FCmdLine.ForceTask)
        return;
    FForm.lbLastFolder->setText(Q(folder));
}

void TWindowHost::Pump() {
    // The window gets its turn about every 10 ms: a turn per file would cost a run of
    // many small files more than their copies.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (FForm.FRun.Paused() || now - FForm.FLastPump >= PumpIntervalMs) {
        FForm.FLastPump = now;
        if (now - FForm.FLastFlush >= LogSliceMs)
            FForm.FlushLog();
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (FForm.OnRunPump && FForm.FRun.Running())
        FForm.OnRunPump();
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
    FFilter = std::make_unique<sl::TTextFilter>(true, true);
    BuildControls();
    // Nothing that rereads the device, changes the run's inputs or starts another run.
    FRun.Setup(bbStart, bbPause,
               {lbDevices, bbRefresh, tvObjects, edDestDir, bbPhDir, bbDestDir, gbTimeSlot,
                gbProcessing, rgOverwrite, cbArchive, bbOpen, bbSaveAs, bbShortcut, bbReset},
               {Q(Tr("Start")), Q(Tr("Stop")), Q(Tr("Start the backup")), Q(Tr("Stop the backup"))},
               true);
    ShellDirDialog = std::make_unique<sl::TShellDirDialog>(this);
    if (!FStart.IconFile.empty() && sl::FileExists(FStart.IconFile))
        setWindowIcon(QIcon(Q(FStart.IconFile)));
    FormCreate();
}

TMainForm::~TMainForm() {
    edDestDir->removeEventFilter(this);
    edDestDir->lineEdit()->removeEventFilter(this);
    tvObjects->removeEventFilter(this);
}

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
    meProgress->setReadOnly(true);
    meProgress->setLineWrapMode(QPlainTextEdit::NoWrap);
    meProgress->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    logRows->addWidget(meProgress, 1);
    auto* folderRow = new QHBoxLayout;
    imgWarning = new QLabel(logBox);
    imgWarning->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    imgWarning->setToolTip(Q(Tr("Errors occurred when reading the directory structure")));
    imgWarning->hide();
    folderRow->addWidget(imgWarning);
    lbLastFolder = new QLabel(logBox);
    lbLastFolder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lbLastFolder->setProperty("shortened", true);
    folderRow->addWidget(lbLastFolder, 1);
    logRows->addLayout(folderRow);
    split->addWidget(logBox);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    split->setSizes({300, 220});
    top->addWidget(split, 1);
    top->addWidget(BuildSettingsPanel());
    top->addWidget(BuildButtons());
    setCentralWidget(central);
}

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
    const auto infoRow = [this, info](int row, const std::string& caption) {
        auto* name = new QLabel(Q(caption + ":"), gbDevice);
        auto* value = new QLabel(gbDevice);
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
    info->setColumnStretch(1, 1);
    leftRows->addWidget(gbDevice);
    split->addWidget(left);
    // The storages and folders.
    auto* folders = new QGroupBox(Q(Tr("Directories to back up")), split);
    auto* folderRows = new QVBoxLayout(folders);
    tvObjects = new QTreeWidget(folders);
    tvObjects->setHeaderHidden(true);
    tvObjects->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tvObjects->setToolTip(Q(Tr("Select the directories to back up (Ctrl+click adds a directory)")));
    tvObjects->installEventFilter(this);
    connect(tvObjects, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item) { Guard([this, item] { FillNode(item); }); });
    connect(tvObjects, &QTreeWidget::itemClicked, this,
            [this] { Guard([this] { tvObjectsClick(); }); });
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
    lvFiles->setUniformRowHeights(true);
    lvFiles->setAllColumnsShowFocus(true);
    lvFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    lvFiles->setHeaderLabels({Q(Tr("Filename")), Q(Tr("Date")), Q(Tr("Size"))});
    lvFiles->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    lvFiles->header()->setSectionsClickable(true);
    lvFiles->header()->setSortIndicatorShown(true);
    lvFiles->header()->setSortIndicator(0, Qt::AscendingOrder);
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
    edDestDir->SetMaxItems(MaxDestinationHistory);
    edDestDir->setMaxVisibleItems(MaxDestinationHistory);
    edDestDir->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    edDestDir->setMinimumContentsLength(30);
    edDestDir->setToolTip(Q(Tr("Destination directory (may contain placeholders)")));
    edDestDir->installEventFilter(this);
    edDestDir->lineEdit()->installEventFilter(this);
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
    for (const char* text : TimeSlotTexts)
        cbTimeSlot->addItem(Q(" " + Tr(text)));
    cbTimeSlot->setToolTip(Q(Tr("Back up only files of this time slot")));
    connect(cbTimeSlot, qOverload<int>(&QComboBox::activated), this,
            [this] { Guard([this] { cbTimeSlotChange(); }); });
    slot->addWidget(cbTimeSlot, 0, 0, 1, 3);
    lbFrom = new QLabel(Q(Tr("from:")), gbTimeSlot);
    FromDate = new QDateTimeEdit(gbTimeSlot);
    FromDate->setCalendarPopup(true);
    lbTo = new QLabel(Q(Tr("to:")), gbTimeSlot);
    ToDate = new QDateEdit(gbTimeSlot);
    ToDate->setCalendarPopup(true);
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
    reDays->SetValue(7);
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
    slot->setRowStretch(4, 1);
    slot->setColumnStretch(2, 1);
    settings->addWidget(gbTimeSlot, 2);

    // File processing.
    gbProcessing = new QGroupBox(Q(Tr("File processing")), panel);
    auto* proc = new QGridLayout(gbProcessing);
    auto* filterRow = new QHBoxLayout;
    edFilter = new QLineEdit(gbProcessing);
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
    connect(cbComp, &QCheckBox::clicked, this, [this] { Guard([this] { cbCompClick(); }); });
    connect(cbZipComp, &QCheckBox::clicked, this, [this] { Guard([this] { cbCompClick(); }); });
    proc->addWidget(cbComp, 2, 0);
    proc->addWidget(cbZipComp, 2, 1);
    lbNoComp = new QLabel(Q(Tr("File types not to compress:")), gbProcessing);
    proc->addWidget(lbNoComp, 3, 0, 1, 2);
    lbxNoComp = new QPlainTextEdit(gbProcessing);
    lbxNoComp->setReadOnly(true);
    lbxNoComp->setFocusPolicy(Qt::NoFocus);
    lbxNoComp->setWordWrapMode(QTextOption::WordWrap);
    lbxNoComp->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }
    settings->addWidget(gbProcessing, 3);

    // The overwrite rule and the archive bit.
    auto* right = new QVBoxLayout;
    rgOverwrite = new QGroupBox(Q(Tr("Overwrite")), panel);
    auto* overwrite = new QVBoxLayout(rgOverwrite);
    rbOlder = new QRadioButton(Q(Tr("existing files when older")), rgOverwrite);
    rbAll = new QRadioButton(Q(Tr("all existing files")), rgOverwrite);
    rbNone = new QRadioButton(Q(Tr("no existing files")), rgOverwrite);
    for (QRadioButton* b : {rbOlder, rbAll, rbNone}) {
        overwrite->addWidget(b);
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

QWidget* TMainForm::BuildButtons() {
    auto* panel = new QWidget(this);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 4, 0, 0);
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
    connect(bbQuit, &QPushButton::clicked, this, &QWidget::close);
    row->addWidget(bbStart);
    row->addWidget(bbPause);
    row->addSpacing(12);
    for (QPushButton* b : {bbOpen, bbSave, bbSaveAs, bbShortcut, bbReset, bbCopy})
        row->addWidget(b);
    row->addStretch(1);
    for (QPushButton* b : {bbHelp, bbInfo, bbQuit})
        row->addWidget(b);
    return panel;
}

void TMainForm::FormCreate() {
    resize(DesignWidth, DesignHeight);
    FSession = std::make_unique<TDeviceSession>(FHost, FStart.Devices);
    const std::string settingsDir = sl::GetParentDir(FStart.IniName);
    FJobDir = FindJobDir(settingsDir, FStart.UserPath);
    FCmdLine = ParseCommandLine(FStart.Arguments, FJobDir);
    FTaskName = FCmdLine.TaskName;
    ReadSettingsFile();
    FromDate->setDisplayFormat(Q(sl::DateTimeFormats.PickerDate));
    ToDate->setDisplayFormat(Q(sl::DateTimeFormats.PickerDate));
    ShowCaption();
    SetRunning(false);
}

void TMainForm::ReadSettingsFile() {
    const sl::TDateTime today = std::floor(sl::Now());
    FSettings = TDeviceSettings{};
    FSettings.TimeSlot = DefaultTimePeriod(today);
    FSettings.Top = y();
    FSettings.Left = x();
    if (sl::FileExists(FStart.IniName)) {
        try {
            sl::TUnicodeIniFile ini(FStart.IniName, sl::TUnicodeIniFile::ForRead);
            ReadSettings(ini, FSettings, *FFilter);
        } catch (const std::exception& e) {
            sl::ErrorDialog(e.what());
        }
    }
    move(FSettings.Left, FSettings.Top);
    if (QGuiApplication::screens().size() == 1)
        setGeometry(sl::KeepRectInWorkArea(screen(), geometry()));
    FLoading = true;
    edDestDir->HistoryList().ClearAll();
    for (auto it = FSettings.DestinationHistory.rbegin(); it != FSettings.DestinationHistory.rend();
         ++it)
        edDestDir->AddItem(*it);
    (FSettings.Overwrite == owAll    ? rbAll
     : FSettings.Overwrite == owNone ? rbNone
                                     : rbOlder)
        ->setChecked(true);
    cbArchive->setChecked(FSettings.ArchBit);
    cbComp->setChecked(FSettings.Compress);
    cbZipComp->setChecked(FSettings.Compress && FSettings.CompressAsZip);
    FLoading = false;
    ShowNoCompList();
}

void TMainForm::SaveSettings() {
    const TDeviceSettings run = CollectSettings();
    TDeviceSettings s = FSettings;
    s.Overwrite = run.Overwrite;
    s.ArchBit = run.ArchBit;
    s.Compress = run.Compress;
    s.CompressAsZip = run.CompressAsZip;
    s.TimeSlot = run.TimeSlot;
    s.Top = y();
    s.Left = x();
    AddDestination(S(edDestDir->currentText()));
    s.DestinationHistory.clear();
    for (int i = 0; i < edDestDir->count() && i < MaxDestinationHistory; ++i)
        s.DestinationHistory.push_back(S(edDestDir->itemText(i)));
    try {
        sl::TUnicodeIniFile ini(FStart.IniName, sl::TUnicodeIniFile::ForWrite);
        WriteSettings(ini, s, *FFilter, sl::ProgramVersion.Version);
        ini.Save();
    } catch (const std::exception& e) {
        sl::ErrorDialog(e.what());
    }
}

TDeviceSettings TMainForm::CollectSettings() {
    ReadTimeSlotControls();
    TDeviceSettings s = FSettings;
    s.Overwrite = rbAll->isChecked() ? owAll : rbNone->isChecked() ? owNone : owOlder;
    s.ArchBit = cbArchive->isChecked();
    s.Compress = cbComp->isChecked();
    s.CompressAsZip = s.Compress && cbZipComp->isChecked();
    return s;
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
    FLoading = true;
    if (edDestDir->count() > 0)
        edDestDir->setCurrentIndex(0);
    FLoading = false;
    ShowTimeSlot();
    ShowFilterText();
    ShowCompControls();
    bbSave->setEnabled(false);
    bbShortcut->setEnabled(false);
    FEditStatus = TEditStatus::esNew;
    AdjustColumns();
    // The window is painted before the devices are read; without a display there is
    // nothing to paint and nobody to wait for.
    QTimer::singleShot(FStart.Headless ? 0 : 1000, this,
                       [this] { Guard([this] { StartTimer(); }); });
}

void TMainForm::StartTimer() {
    const bool unattended = FCmdLine.ForceTask && FCmdLine.CloseProg;
    const bool haveTask = !FTaskName.empty() && sl::FileExists(FTaskName);
    if (FCmdLine.ForceTask && haveTask) {
        RunUnattended();
        return;
    }
    LoadDeviceList(unattended ? sl::ProgramTitle(4) : std::string());
    if (haveTask) {
        if (LoadTask(FTaskName))
            ShowCaption();
    } else if (!FTaskName.empty()) {
        AppendLog(0, "  *** " + sl::SafeFormat(Tr("Task file \"%s\" not found"), FTaskName));
    }
    FlushLog();
    // Without a display nobody could close the window: an unattended start ends here.
    if (FCmdLine.ForceTask && FStart.Headless) {
        FExitCode = ecNoRun;
        if (FCmdLine.CloseProg && !FTaskName.empty()) {
            try {
                SaveUnattendedLog(UnattendedLogName(sl::GetParentDir(FStart.IniName), FTaskName),
                                  FLogLines);
            } catch (const std::exception& e) {
                sl::ErrorDialog(e.what());
            }
        }
        close();
    }
}

void TMainForm::RunUnattended() {
    ClearLog();
    TDeviceTask task;
    task.Settings = CollectSettings();
    task.Destination = S(edDestDir->currentText());
    SetRunning(true);
    {
        // The window is itself again however the run ends.
        struct TFinish {
            TMainForm& Form;
            ~TFinish() {
                Form.SetRunning(false);
                Form.FlushLog();
            }
        } finish{*this};
        FExitCode = FSession->RunUnattended(FTaskName, task, *FFilter);
    }
    // The window shows what ran; the task is unchanged.
    if (FSession->Device()) {
        FLoading = true;
        lbDevices->clear();
        const sl::TDeviceList& list = FSession->Manager().Devices();
        for (int i = 0; i < list.Count(); ++i)
            lbDevices->addItem(Q(list.Objects(i).FriendlyName));
        for (int i = 0; i < lbDevices->count(); ++i)
            if (sl::SameTextUtf8(S(lbDevices->item(i)->text()), task.DeviceName))
                lbDevices->setCurrentRow(i);
        FLoading = false;
        ShowDeviceInfo();
        BuildTree(false);
        ApplyTask(task);
    }
    ShowCaption();
    // Without a display nobody could close the window: an unattended start ends here, as
    // it does when the window was closed during the run.
    if (!FCmdLine.CloseProg && !FStart.Headless && !FRun.CloseAfterRun())
        return;
    if (FCmdLine.CloseProg) {
        try {
            SaveUnattendedLog(UnattendedLogName(sl::GetParentDir(FStart.IniName), FTaskName),
                              FLogLines);
        } catch (const std::exception& e) {
            sl::ErrorDialog(e.what());
            if (FExitCode == ecOk)
                FExitCode = ecErrors;
        }
    }
    FEditStatus = TEditStatus::esSaved;
    close();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // The run is asked to stop; the window closes once it has returned.
    if (FRun.HoldClose(event))
        return;
    if (!FClosing && AskSave() == 2) {
        event->ignore();
        return;
    }
    FClosing = true;
    SaveSettings();
    event->accept();
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    AdjustColumns();
}

void TMainForm::AdjustColumns() {
    const int date = lvFiles->fontMetrics().horizontalAdvance("0000-00-00 00:00") + 24;
    const int size = lvFiles->fontMetrics().horizontalAdvance("000.0 MiB") + 24;
    const int rest = lvFiles->viewport()->width() - date - size;
    lvFiles->setColumnWidth(0, std::max(rest, 120));
    lvFiles->setColumnWidth(1, date);
    lvFiles->setColumnWidth(2, size);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tvObjects && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            Guard([this] { tvObjectsClick(); });
            return true;
        }
    }
    if (edDestDir && (watched == edDestDir || watched == edDestDir->lineEdit()) &&
        (event->type() == QEvent::FocusOut || event->type() == QEvent::KeyRelease ||
         event->type() == QEvent::Leave))
        FDestCaret = edDestDir->lineEdit()->cursorPosition();
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::ShowCaption() {
    setWindowTitle(
        Q(sl::MakeCaption(Tr(Title), FTaskName.empty() ? std::string() : TaskBase(FTaskName))));
}

// ---- the log -------------------------------------------------------------------------

void TMainForm::AppendLog(int indent, const std::string& text) {
    FLogLines.push_back(std::string(size_t(std::max(indent, 0)), ' ') + text);
}

void TMainForm::RewriteLog(int indent, const std::string& text) {
    if (FLogLines.empty()) {
        AppendLog(indent, text);
        return;
    }
    FLogLines.back() = std::string(size_t(std::max(indent, 0)), ' ') + text;
    if (FShownLines == FLogLines.size())
        FLastLineShown = false;
}

void TMainForm::FlushLog() {
    FLastFlush = QDateTime::currentMSecsSinceEpoch();
    // An unattended run without a display has nobody to show the memo to: its lines go
    // to the log file only, and laying them out would cost the run time.
    if (FStart.Headless && FCmdLine.ForceTask)
        return;
    if (!FLastLineShown && FShownLines > 0) {
        // The memo's last line was rewritten (a count that keeps growing).
        QTextCursor cursor(meProgress->document());
        cursor.movePosition(QTextCursor::End);
        cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        cursor.insertText(Q(FLogLines[FShownLines - 1]));
    }
    FLastLineShown = true;
    if (FShownLines >= FLogLines.size())
        return;
    QString slice;
    for (size_t i = FShownLines; i < FLogLines.size(); ++i) {
        if (i > FShownLines)
            slice += '\n';
        slice += Q(FLogLines[i]);
    }
    FShownLines = FLogLines.size();
    meProgress->appendPlainText(slice);
    meProgress->verticalScrollBar()->setValue(meProgress->verticalScrollBar()->maximum());
}

void TMainForm::ClearLog() {
    FLogLines.clear();
    FShownLines = 0;
    FLastLineShown = true;
    meProgress->clear();
    lbLastFolder->clear();
}

// ---- devices and the tree --------------------------------------------------------------

void TMainForm::LoadDeviceList(const std::string& firstLine) {
    imgWarning->hide();
    ClearLog();
    FLoading = true;
    lbDevices->clear();
    tvObjects->clear();
    lvFiles->clear();
    FLoading = false;
    ShowDeviceInfo();
    FSession->LoadDeviceList(firstLine);
    const sl::TDeviceList& list = FSession->Manager().Devices();
    for (int i = 0; i < list.Count(); ++i)
        lbDevices->addItem(Q(list.Objects(i).FriendlyName));
    FlushLog();
}

void TMainForm::bbRefreshClick() {
    if (FRun.Running())
        return;
    LoadDeviceList();
}

void TMainForm::lbDevicesClick(int index) {
    if (FRun.Running() || index < 0)
        return;
    lbDevices->setCurrentRow(index);
    FSession->SelectDevice(index);
    ShowDeviceInfo();
    imgWarning->hide();
    sl::TPortableDevice* device = FSession->Device();
    if (!device)
        return;
    AppendLog(2, Tr("Selected: ") + device->DeviceName());
    BuildTree(true);
    SelectStorages();
    Changed();
}

void TMainForm::ShowDeviceInfo() {
    sl::TPortableDevice* device = FSession ? FSession->Device() : nullptr;
    if (!device || lbDevices->currentRow() < 0) {
        gbDevice->setTitle(Q(Tr("Device")));
        for (QLabel* l : {lbManufacturer, lbType, lbDescription, lbPower, lbFirmware})
            l->clear();
        return;
    }
    gbDevice->setTitle(Q(device->DeviceName()));
    lbManufacturer->setText(Q(device->Manufacturer()));
    lbType->setText(Q(device->DeviceTypeAsString()));
    lbDescription->setText(Q(device->Description()));
    lbPower->setText(
        Q(device->PowerSourceAsString() + " (" + std::to_string(device->PowerLevel()) + "%)"));
    lbFirmware->setText(Q(device->Firmware()));
}

void TMainForm::BuildTree(bool read) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct TRestore {
        ~TRestore() { QApplication::restoreOverrideCursor(); }
    } restore;
    FLoading = true;
    tvObjects->clear();
    lvFiles->clear();
    FLoading = false;
    sl::TPortableDevice* device = FSession->Device();
    if (!device)
        return;
    if (read) {
        FSession->ReadStructure();
        if (device->Content().ErrorObjects().Count() > 0)
            imgWarning->show();
        FlushLog();
    }
    sl::TPortableDeviceObject* deviceObject = device->Content().DeviceObject();
    if (!deviceObject)
        return;
    FLoading = true;
    auto* root = new QTreeWidgetItem(tvObjects, {Q(deviceObject->DisplayName())});
    root->setData(0, IndexRole, deviceObject->Index());
    root->setFlags(Qt::ItemIsEnabled);
    root->setIcon(0, style()->standardIcon(QStyle::SP_DriveHDIcon));
    FillNode(root);
    root->setExpanded(true);
    FLoading = false;
}

QTreeWidgetItem* TMainForm::AddNode(QTreeWidgetItem* parent, int index) {
    sl::TPortableDeviceObject* object = FSession->Device()->Content().GetObject(index);
    std::string name = object->DisplayName();
    if (name.empty()) {
        const std::string& id = object->ObjectID();
        const size_t slash = id.find_last_of("/\\");
        name = slash == std::string::npos ? id : id.substr(slash + 1);
    }
    auto* item = new QTreeWidgetItem(parent, {Q(name)});
    item->setData(0, IndexRole, index);
    item->setIcon(0,
                  style()->standardIcon(object->ObjectType() == sl::otRoot ? QStyle::SP_DriveFDIcon
                                                                           : QStyle::SP_DirIcon));
    // An empty child, so that the node can be expanded before its children are read.
    new QTreeWidgetItem(item);
    return item;
}

void TMainForm::FillNode(QTreeWidgetItem* item) {
    if (!item || item->data(0, FilledRole).toBool() || !FSession->Device())
        return;
    sl::TPortableDeviceObject* object =
        FSession->Device()->Content().GetObject(item->data(0, IndexRole).toInt());
    if (!object)
        return;
    const bool loading = FLoading;
    FLoading = true;
    for (QTreeWidgetItem* child : item->takeChildren())
        delete child;
    for (int i = 0; i < object->ChildCount(); ++i) {
        sl::TPortableDeviceObject* child = object->Children(i);
        if (child && (child->ObjectType() == sl::otRoot || child->ObjectType() == sl::otFolder))
            AddNode(item, child->Index());
    }
    item->sortChildren(0, Qt::AscendingOrder);
    item->setData(0, FilledRole, true);
    FLoading = loading;
}

QTreeWidgetItem* TMainForm::NodeOf(int index) {
    if (!FSession->Device() || tvObjects->topLevelItemCount() == 0)
        return nullptr;
    sl::TPortableDeviceContent& content = FSession->Device()->Content();
    // The chain of ancestors up to the device object.
    std::vector<int> chain;
    for (sl::TPortableDeviceObject* object = content.GetObject(index); object;
         object = content.GetObject(object->ParentIndex())) {
        chain.push_back(object->Index());
        if (object->ParentIndex() < 0 || chain.size() > 1000)
            break;
    }
    QTreeWidgetItem* node = tvObjects->topLevelItem(0);
    if (chain.empty() || chain.back() != node->data(0, IndexRole).toInt())
        return nullptr;
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
        FillNode(node);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < node->childCount() && !next; ++i)
            if (node->child(i)->data(0, IndexRole).toInt() == *it)
                next = node->child(i);
        if (!next)
            return nullptr;
        node = next;
    }
    return node;
}

void TMainForm::SelectStorages() {
    QTreeWidgetItem* root = tvObjects->topLevelItem(0);
    if (!root)
        return;
    const bool loading = FLoading;
    FLoading = true;
    for (int i = 0; i < root->childCount(); ++i)
        root->child(i)->setSelected(true);
    FLoading = loading;
}

std::vector<int> TMainForm::Selection() const {
    std::vector<int> list;
    for (QTreeWidgetItem* item : tvObjects->selectedItems())
        list.push_back(item->data(0, IndexRole).toInt());
    return list;
}

std::vector<std::string> TMainForm::SelectedPaths() const {
    std::vector<std::string> paths;
    if (!FSession->Device())
        return paths;
    for (const int index : Selection())
        if (sl::TPortableDeviceObject* object = FSession->Device()->Content().GetObject(index))
            paths.push_back(object->Path());
    return paths;
}

void TMainForm::tvObjectsClick() {
    ListFiles(tvObjects->currentItem());
}

void TMainForm::ListFiles(QTreeWidgetItem* item) {
    lvFiles->clear();
    if (!item || !FSession->Device())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct TRestore {
        ~TRestore() { QApplication::restoreOverrideCursor(); }
    } restore;
    sl::TPortableDeviceContent& content = FSession->Device()->Content();
    sl::TPortableDeviceObject* object = content.GetObject(item->data(0, IndexRole).toInt());
    if (!object)
        return;
    const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < object->ChildCount(); ++i) {
        sl::TPortableDeviceObject* child = object->Children(i);
        if (!child || child->ObjectType() != sl::otFile)
            continue;
        const sl::TDateTime time = child->LastWriteTime();
        const int64_t size = static_cast<int64_t>(child->Size());
        auto* row = new QTreeWidgetItem;
        row->setText(0, Q(child->DisplayName()));
        row->setIcon(0, fileIcon);
        row->setText(
            1, Q(sl::FormatDateTime(
                   sl::DateTimeFormats.TextDate + " " + sl::DateTimeFormats.ShortTime, time)));
        row->setText(2, Q(sl::FileSizeStr(size)));
        row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        row->setData(0, IndexRole, child->Index());
        row->setData(0, SortRole, row->text(0).toLower());
        row->setData(1, SortRole, time);
        row->setData(2, SortRole, static_cast<qlonglong>(size));
        rows.push_back(row);
    }
    lvFiles->addTopLevelItems(rows);
    SortFiles();
}

void TMainForm::lvFilesColumnClick(int column) {
    if (column == FSortColumn) {
        FSortDescending = !FSortDescending;
    } else {
        FSortColumn = column;
        // Names first A to Z; dates and sizes first the newest and largest.
        FSortDescending = column != 0;
    }
    SortFiles();
}

void TMainForm::SortFiles() {
    QList<QTreeWidgetItem*> rows;
    while (lvFiles->topLevelItemCount() > 0)
        rows.push_back(lvFiles->takeTopLevelItem(0));
    const int column = FSortColumn;
    const bool descending = FSortDescending;
    std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        const QVariant x = a->data(column, SortRole);
        const QVariant y = b->data(column, SortRole);
        const QPartialOrdering order = QVariant::compare(x, y);
        return descending ? order == QPartialOrdering::Greater : order == QPartialOrdering::Less;
    });
    lvFiles->addTopLevelItems(rows);
    lvFiles->header()->setSortIndicator(column,
                                        descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// ---- the settings controls -------------------------------------------------------------

void TMainForm::Changed() {
    if (!FLoading)
        SetEditStatus(TEditStatus::esChanged);
}

void TMainForm::SetEditStatus(TEditStatus status) {
    if (FTaskName.empty())
        return;
    FEditStatus = status;
    bbSave->setEnabled(status == TEditStatus::esChanged && !FRun.Running());
}

void TMainForm::ShowTimeSlot() {
    const TTimePeriod& p = FSettings.TimeSlot;
    FLoading = true;
    cbTimeSlot->setCurrentIndex(std::clamp(static_cast<int>(p.Mode), 0, LastDeviceTimeMode));
    ToDate->setDate(ToQDate(p.Dat2));
    reDays->SetValue(p.Days);
    FLoading = false;
    ShowTimeSlotControls();
}

void TMainForm::ShowTimeSlotControls() {
    const auto mode = static_cast<TTimeMode>(cbTimeSlot->currentIndex());
    const bool timeMode = mode == TTimeMode::tmToday;
    const bool from = mode == TTimeMode::tmNewer || mode == TTimeMode::tmSpan || timeMode;
    const bool to = mode == TTimeMode::tmOlder || mode == TTimeMode::tmSpan;
    const bool days = mode == TTimeMode::tmLastDays || mode == TTimeMode::tmPrevDays;
    // The picker keeps only what its format shows (a time format even narrows its dates to
    // one day): it gets its range, the date and the time of day anew after each change.
    const TTimePeriod& p = FSettings.TimeSlot;
    FLoading = true;
    FromDate->setDisplayFormat(
        Q(timeMode ? sl::DateTimeFormats.PickerTime : sl::DateTimeFormats.PickerDate));
    FromDate->clearMinimumDateTime();
    FromDate->clearMaximumDateTime();
    FromDate->setDateTime(QDateTime(ToQDate(p.Dat1), ToQTime(p.DayTime)));
    FLoading = false;
    FFromShowsTime = timeMode;
    FromDate->setCalendarPopup(!timeMode);
    FromDate->setVisible(from);
    ToDate->setVisible(to);
    lbFrom->setVisible(mode == TTimeMode::tmSpan);
    lbTo->setVisible(mode == TTimeMode::tmSpan);
    reDays->setVisible(days);
    udDays->setVisible(days);
    lbDays->setVisible(days);
}

void TMainForm::ReadTimeSlotControls() {
    TTimePeriod& p = FSettings.TimeSlot;
    p.Mode = static_cast<TTimeMode>(std::clamp(cbTimeSlot->currentIndex(), 0, LastDeviceTimeMode));
    // The from-picker holds the time of day or the date, whichever it shows.
    if (FFromShowsTime)
        p.DayTime = FromQTime(FromDate->time());
    else
        p.Dat1 = FromQDate(FromDate->date());
    p.Dat2 = FromQDate(ToDate->date());
    const int64_t days = reDays->Value();
    if (!reDays->CheckError() && days >= 1 && days <= 9999)
        p.Days = static_cast<int32_t>(days);
}

void TMainForm::cbTimeSlotChange() {
    // The values of the controls as they were, before they change with the mode.
    const int mode = cbTimeSlot->currentIndex();
    ReadTimeSlotControls();
    FSettings.TimeSlot.Mode = static_cast<TTimeMode>(mode);
    ShowTimeSlotControls();
    Changed();
}

void TMainForm::FromDateChange() {
    if (FLoading)
        return;
    if (cbTimeSlot->currentIndex() == static_cast<int>(TTimeMode::tmToday)) {
        FSettings.TimeSlot.DayTime = FromQTime(FromDate->time());
    } else if (ToDate->date() < FromDate->date()) {
        const QSignalBlocker quiet(ToDate);
        ToDate->setDate(FromDate->date().addDays(1));
    }
    Changed();
}

void TMainForm::ToDateChange() {
    if (FLoading)
        return;
    if (ToDate->date() < FromDate->date()) {
        const QSignalBlocker quiet(FromDate);
        FromDate->setDate(ToDate->date());
    }
    Changed();
}

void TMainForm::ShowCompControls() {
    const bool on = cbComp->isChecked();
    if (!on)
        cbZipComp->setChecked(false);
    for (QWidget* w : std::initializer_list<QWidget*>{cbZipComp, lbNoComp, lbxNoComp, bbNoComp})
        w->setVisible(on);
}

void TMainForm::cbCompClick() {
    ShowCompControls();
    Changed();
}

void TMainForm::ShowNoCompList() {
    std::string text;
    for (const std::string& ext : FSettings.NoCompTypes)
        text += (text.empty() ? "" : ", ") + ext;
    lbxNoComp->setPlainText(Q(FSettings.NoCompTypes.empty() ? std::string("<ohne>") : text));
}

void TMainForm::bbNoCompClick() {
    std::vector<std::string> list = FSettings.NoCompTypes;
    std::string text;
    if (sl::EditStringList(
            sl::TopRightPos(bbNoComp) + QPoint(20, 0), Tr("File types not to compress"), Tr("Type"),
            "", sl::soEdit | sl::soOrder | sl::soMulti | sl::soNoConfirm, 2,
            sl::TTextChange::tcLower, NoCompTypesText(DefaultNoCompTypes()), list, text)) {
        TExtensionList sorted;
        for (const std::string& ext : list)
            AddExtension(sorted, ext);
        FSettings.NoCompTypes = std::move(sorted);
        ShowNoCompList();
    }
    SetEditStatus(TEditStatus::esChanged);
}

void TMainForm::ShowFilterText() {
    edFilter->setText(Q(sl::FilterText(*FFilter)));
    edFilter->setCursorPosition(0);
    lbRegEx->setVisible(FFilter->Mode() != sl::TFilterMode::fmOff && FFilter->Regular());
}

void TMainForm::FilterBtnClick() {
    // Made per call: its history is read from the settings file and written back there.
    sl::TFilterDialog dialog(this);
    dialog.LoadFromIni(FStart.IniName, std::string(FileFilterSection));
    if (dialog.Execute(sl::DefaultPos, Tr("Filter for filenames"), Tr("Backup files"), true, true,
                       *FFilter)) {
        ShowFilterText();
        Changed();
    }
}

void TMainForm::bbPhDirClick() {
    const std::string token =
        sl::SelectPlaceholder(sl::BottomRightPos(bbPhDir), sl::ptPortable, "");
    if (token.empty())
        return;
    QString text = edDestDir->currentText();
    const int at = FDestCaret < 0 || FDestCaret > text.size() ? text.size() : FDestCaret;
    text.insert(at, Q(token));
    edDestDir->setEditText(text);
    edDestDir->lineEdit()->setCursorPosition(at + static_cast<int>(Q(token).size()));
    FDestCaret = edDestDir->lineEdit()->cursorPosition();
    edDestDir->setFocus();
    Changed();
}

void TMainForm::AddDestination(const std::string& text) {
    edDestDir->AddItem(text);
    edDestDir->setEditText(Q(text));
}

void TMainForm::bbDestDirClick() {
    const std::string cut = sl::RemovePathVars(S(edDestDir->currentText()));
    std::string dir = sl::GetExistingDir(cut, FStart.UserPath);
    if (!ShellDirDialog->Execute(Tr("Select destination directory"), false, false, false,
                                 FStart.UserPath, dir))
        return;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    AddDestination(dir);
    Changed();
}

void TMainForm::bbResetClick() {
    if (!sl::ConfirmDialogAt(sl::TopRightPos(bbReset), Tr("Reset to default configuration") + "?"))
        return;
    FLoading = true;
    rbOlder->setChecked(true);
    cbComp->setChecked(false);
    cbZipComp->setChecked(false);
    FFilter->SetMode(sl::TFilterMode::fmOff);
    FSettings.TimeSlot = DefaultTimePeriod(std::floor(sl::Now()));
    tvObjects->clearSelection();
    FLoading = false;
    ShowTimeSlot();
    ShowCompControls();
    ShowFilterText();
    ListFiles(tvObjects->currentItem());
    Changed();
}

void TMainForm::bbInfoClick() {
    sl::InfoDialog(sl::ProgramInfo(sl::GetMainProgram(), Tr(Title), 3));
}

void TMainForm::bbHelpClick() {
    sl::ShowHelp("sl-gadgetsave.html");
}

void TMainForm::bbCopyClick() {
    FlushLog();
    QTextCursor cursor = meProgress->textCursor();
    const QString text =
        cursor.hasSelection() ? cursor.selection().toPlainText() : meProgress->toPlainText();
    QApplication::clipboard()->setText(text);
    cursor.clearSelection();
    meProgress->setTextCursor(cursor);
}

// ---- the run -----------------------------------------------------------------------------

void TMainForm::SetRunning(bool running) {
    FRun.SetRunning(running);
    // Pause keeps the hint of the backup, paused or not.
    bbPause->setToolTip(Q(Tr("Pause the backup")));
    bbSave->setEnabled(!running && FEditStatus == TEditStatus::esChanged && !FTaskName.empty());
    if (!running)
        bbShortcut->setEnabled(!FTaskName.empty());
}

void TMainForm::bbPauseClick() {
    FRun.TogglePause();
    bbPause->setToolTip(Q(Tr("Pause the backup")));
}

void TMainForm::bbStartClick() {
    if (FRun.Running()) {
        FRun.RequestStop();
        return;
    }
    ClearLog();
    RunBackup();
}

void TMainForm::RunBackup() {
    const TDeviceSettings settings = CollectSettings();
    const std::string destination = S(edDestDir->currentText());
    sl::TPortableDevice* device = FSession->Device();
    if (!device) {
        AppendLog(0, Tr("No directory selected"));
        FlushLog();
        return;
    }
    if (!sl::Trim(destination).empty()) {
        const QSignalBlocker quiet(edDestDir);
        AddDestination(destination);
    }
    SetRunning(true);
    struct TFinish {
        TMainForm& Form;
        ~TFinish() {
            Form.SetRunning(false);
            Form.FlushLog();
            if (Form.FRun.CloseAfterRun())
                QTimer::singleShot(0, &Form, [form = &Form] { form->close(); });
        }
    } finish{*this};
    TDeviceRun run(FHost, device->Content(), device->DeviceName(), settings, *FFilter);
    FLastRun = run.Run(Selection(), destination);
    if (FLastRun.Stopped)
        AppendLog(0, "  *** " + Tr("Stopped by user"));
}

// ---- task files --------------------------------------------------------------------------

std::string TMainForm::ChooseFile(bool save) {
    const std::string title = save ? Tr("Save backup configuration for portable device")
                                   : Tr("Load backup configuration for portable device");
    if (ChooseTaskFile)
        return ChooseTaskFile(save, title, FJobDir, FTaskName);
    const QString filter =
        Q(sl::SafeFormat(Tr("Backup tasks (*.%s)"), TaskExtension) + ";;" + Tr("all") + " (*)");
    // The task folder is where tasks go: the dialog opens in it, made when missing, and
    // never offers a file named after the missing folder.
    if (FTaskName.empty())
        sl::ForceDirectoriesXL(FJobDir);
    const QString start = Q(FTaskName.empty() ? FJobDir + "/" : FTaskName);
    QString file;
    if (save) {
        QFileDialog dialog(this, Q(title), start, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(Q(std::string(TaskExtension)));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            file = dialog.selectedFiles().front();
    } else {
        file = QFileDialog::getOpenFileName(this, Q(title), start, filter);
    }
    return S(file);
}

bool TMainForm::LoadTask(const std::string& fileName) {
    TDeviceTask task;
    task.Settings = CollectSettings();
    task.Destination = S(edDestDir->currentText());
    std::vector<int> selection;
    int notFound = 0;
    FTaskName = fileName;
    sl::TTextFilter filter(true, true);
    filter.Assign(*FFilter);
    const bool loaded = FSession->LoadTask(fileName, task, filter, selection, notFound);
    FLoading = true;
    lbDevices->clear();
    const sl::TDeviceList& list = FSession->Manager().Devices();
    for (int i = 0; i < list.Count(); ++i)
        lbDevices->addItem(Q(list.Objects(i).FriendlyName));
    FLoading = false;
    if (!loaded) {
        FlushLog();
        ShowDeviceInfo();
        return false;
    }
    FFilter->Assign(filter);
    for (int i = 0; i < lbDevices->count(); ++i)
        if (sl::SameTextUtf8(S(lbDevices->item(i)->text()), task.DeviceName)) {
            lbDevices->setCurrentRow(i);
            break;
        }
    if (FSession->Device() && FSession->Device()->Content().ErrorObjects().Count() > 0)
        imgWarning->show();
    ShowDeviceInfo();
    BuildTree(false);
    ApplyTask(task);
    FlushLog();
    bbShortcut->setEnabled(true);
    FEditStatus = TEditStatus::esSaved;
    bbSave->setEnabled(false);
    return true;
}

void TMainForm::ApplyTask(const TDeviceTask& task) {
    FLoading = true;
    edDestDir->setEditText(Q(task.Destination));
    FSettings.Overwrite = task.Settings.Overwrite;
    FSettings.ArchBit = task.Settings.ArchBit;
    FSettings.Compress = task.Settings.Compress;
    FSettings.CompressAsZip = task.Settings.CompressAsZip;
    FSettings.NoCompTypes = task.Settings.NoCompTypes;
    FSettings.TimeSlot = task.Settings.TimeSlot;
    (task.Settings.Overwrite == owAll    ? rbAll
     : task.Settings.Overwrite == owNone ? rbNone
                                         : rbOlder)
        ->setChecked(true);
    cbArchive->setChecked(task.Settings.ArchBit);
    cbComp->setChecked(task.Settings.Compress);
    cbZipComp->setChecked(task.Settings.Compress && task.Settings.CompressAsZip);
    // The saved folders at any depth: their nodes are made on the way.
    tvObjects->clearSelection();
    if (FSession->Device()) {
        sl::TPortableDeviceContent& content = FSession->Device()->Content();
        for (const std::string& path : task.Dirs) {
            const int index = content.GetObjectIndexByPath(path);
            if (QTreeWidgetItem* node = index >= 0 ? NodeOf(index) : nullptr) {
                node->setSelected(true);
                for (QTreeWidgetItem* up = node->parent(); up; up = up->parent())
                    up->setExpanded(true);
            }
        }
    }
    FLoading = false;
    ShowTimeSlot();
    ShowFilterText();
    ShowCompControls();
    ShowNoCompList();
}

bool TMainForm::SaveTask(const std::string& fileName) {
    TDeviceTask task;
    task.Settings = CollectSettings();
    task.Destination = S(edDestDir->currentText());
    task.DeviceName = FSession->Device() ? FSession->Device()->DeviceName() : std::string();
    task.Dirs = SelectedPaths();
    try {
        SaveTaskFile(fileName, task, *FFilter, sl::ProgramVersion.Version);
    } catch (const std::exception& e) {
        // The task stays changed: what is on the disk is not what the window shows.
        sl::ErrorDialog(e.what());
        return false;
    }
    FTaskName = fileName;
    FEditStatus = TEditStatus::esSaved;
    bbSave->setEnabled(false);
    return true;
}

bool TMainForm::SaveTaskAs() {
    std::string file = ChooseFile(true);
    if (file.empty())
        return false;
    file = sl::AddExt(file, TaskExtension, 0);
    if (!SaveTask(file))
        return false;
    ShowCaption();
    bbShortcut->setEnabled(true);
    return true;
}

int TMainForm::AskSave() {
    if (FEditStatus != TEditStatus::esChanged)
        return 0;
    const int answer = sl::YesNoCancelDialogAt(
        sl::TopLeftPos(bbOpen),
        sl::SafeFormat(Tr("Save changed task to \"%s\"?"),
                       std::filesystem::path(FTaskName).filename().string()));
    if (answer == sl::mrYes) {
        const bool saved = FTaskName.empty() ? SaveTaskAs() : SaveTask(FTaskName);
        return saved ? 0 : 2;
    }
    if (answer == sl::mrNo) {
        if (FTaskName.empty())
            return 1;
        FEditStatus = TEditStatus::esSaved;
        return 0;
    }
    return 2;
}

void TMainForm::bbOpenClick() {
    if (AskSave() >= 2)
        return;
    const std::string file = ChooseFile(false);
    if (file.empty())
        return;
    ClearLog();
    QApplication::processEvents();
    const std::string previous = FTaskName;
    if (LoadTask(file)) {
        ShowCaption();
    } else {
        // A failed load leaves the task that was open.
        FTaskName = previous;
    }
}

void TMainForm::bbSaveClick() {
    if (FTaskName.empty())
        SaveTaskAs();
    else
        SaveTask(FTaskName);
}

void TMainForm::bbSaveAsClick() {
    SaveTaskAs();
}

void TMainForm::bbShortcutClick() {
    if (FTaskName.empty())
        return;
    const std::string name = TaskBase(FTaskName);
    const std::string desktop = FStart.DesktopDir.empty()
                                    ? sl::GetShellFolder(sl::CSIDL_DESKTOPDIRECTORY)
                                    : FStart.DesktopDir;
    const std::string link = TaskShortcutName(desktop, FTaskName);
    const bool exists = sl::FileExists(link);
    const std::string question =
        Tr(Title) + "\r\n" +
        (exists
             ? sl::SafeFormat(Tr("Replace existing desktop shortcut \"%s\"?"), "Sl-Gadsv-" + name)
             : sl::SafeFormat(Tr("Create desktop shortcut for \"%s\"?"), name));
    if (!sl::ConfirmDialogAt(exists ? sl::TopLeftPos(bbShortcut) : sl::BottomLeftPos(bbShortcut),
                             question))
        return;
    sl::ForceDirectoriesXL(desktop);
    const int error =
        MakeTaskShortcut(link, FStart.ProgramPath, FTaskName, FJobDir, FStart.IconFile);
    if (error != 0) {
        sl::ErrorDialogAt(sl::BottomLeftPos(bbShortcut), Tr("Error creating desktop shortcut!") +
                                                             "\r\n" +
                                                             sl::SystemErrorMessage(error));
        return;
    }
    sl::NotifyShellChanges();
}

} // namespace gadgetsave
