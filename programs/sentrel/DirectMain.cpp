#include "programs/sentrel/DirectMain.h"

#include "foundation/FileUtils.h"
#include "foundation/InitProg.h"
#include "foundation/PathUtils.h"
#include "foundation/SlUtils.h"
#include "foundation/WinExecute.h"
#include "platform/ExtSysUtils.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"
#include "programs/sentrel/ClkProgress.h"
#include "programs/sentrel/InfoDlg.h"
#include "programs/sentrel/SelectListItemDlg.h"
#include "programs/sentrel/ShowFilter.h"
#include "programs/sentrel/ShowHint.h"
#include "programs/sentrel/TrayIcon.h"
#include "programs/sentrel/WdStart.h"
#include "programs/sentrel/core/Autostart.h"
#include "programs/sentrel/core/SentrelUtils.h"
#include "ui/ListSelectDlg.h"
#include "ui/NumberEd.h"
#include "ui/ShowMemo.h"
#include "ui/ShowMessageDlg.h"
#include "ui/WinUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace sentrel {

namespace {

QString Q(const std::string& text) {
    QString q = QString::fromStdString(text);
    q.replace("\r\n", "\n");
    return q;
}

std::string S(const QString& text) {
    return text.toStdString();
}

std::string Tr(std::string_view text) {
    return sl::_(text);
}

constexpr int TaskRole = Qt::UserRole;

// The picture in the square before an entry: watched, in a pass, or invalid.
QIcon TaskImage(const TMonTask& task) {
    if (task.MonStatus == TMonTaskStatus::mtInvalid)
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical);
    // The folder went away while monitoring: nothing is watched there until it is back.
    if (task.DirGone)
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    switch (task.GetRunStatus()) {
    case TRunStatus::rsBackup:
        return TrayIconOf(TTaskBarStatus::tbsRun);
    case TRunStatus::rsWatch:
        return TrayIconOf(TTaskBarStatus::tbsWait);
    default:
        return {};
    }
}

// The entries of the task list: the tick, a square as high as the entry with the task's
// picture, then the text.
class TTaskDelegate : public QStyledItemDelegate {
public:
    TTaskDelegate(TfrmSentrel& form, QObject* parent) : QStyledItemDelegate(parent), FForm(form) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height(), option.fontMetrics.height() + 8));
        return size;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const int side = option->fontMetrics.height() + 4;
        option->decorationSize = QSize(side, side);
        option->features |= QStyleOptionViewItem::HasDecoration;
        const auto& tasks = FForm.Core().Tasks();
        const int row = index.row();
        if (row >= 0 && static_cast<size_t>(row) < tasks.size())
            option->icon = TaskImage(*tasks[static_cast<size_t>(row)]);
    }

private:
    TfrmSentrel& FForm;
};

} // namespace

// ---- the host -------------------------------------------------------------------------

void TWindowHost::LogLine(const std::string& line) {
    FForm.meLog->appendPlainText(Q(line));
}

void TWindowHost::ShowWarning(const std::string& text) {
    // Not modal: the tick that found the missing destination goes on.
    FForm.ShowHint->Execute(sl::DefaultPos, htWarning, S(FForm.windowTitle()), text, 0);
}

void TWindowHost::ShowError(const std::string& text) {
    sl::ErrorDialog(text);
}

void TWindowHost::Pump() {
    ++FForm.FPumping;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --FForm.FPumping;
}

void TWindowHost::Post(std::function<void()> task) {
    QMetaObject::invokeMethod(
        &FForm,
        [form = &FForm, task = std::move(task)] {
            task();
            form->ApplyMonitoringState();
        },
        Qt::QueuedConnection);
}

void TWindowHost::ShowWindow() {
    FForm.ShowMainWindow();
}

// ---- construction ---------------------------------------------------------------------

TfrmSentrel::TfrmSentrel(TWindowStart start, QWidget* parent)
    : QMainWindow(parent), FStart(std::move(start)), FHost(*this) {
    setObjectName("frmSentrel");
    FTray = FStart.Tray ? FStart.Tray : std::make_shared<TQtTrayPort>();
    FCore = std::make_unique<TSentrel>(FHost, FStart.Paths);
    FCore->SetForceLineHandler([this](const std::string& line) { HandleForceLine(line); });
    BuildControls();
    // The lifetime windows, in the order of the program block.
    SelectListItemDialog = std::make_unique<TSelectListItemDialog>(this);
    ShowFilterDialog = std::make_unique<TShowFilterDialog>(this);
    StartScreen = std::make_unique<TStartScreen>();
    ShowHint = std::make_unique<TfrmShowHint>(this);
    ChangedFiles = std::make_unique<sl::TListSelectDialog>(this);
    ChangedFiles->SetSorted(false);
    ChooseFile = [this](const std::string& title, const std::string& folder,
                        const std::string& filter) {
        return S(QFileDialog::getOpenFileName(this, Q(title), Q(folder), Q(filter)));
    };
    FTray->OnTrigger = [this] { Guard([this] { TrayTrigger(); }); };
    FTray->SetMenu(pmTaskbar);
    tmBackup.setInterval(1000);
    connect(&tmBackup, &QTimer::timeout, this, [this] { Guard([this] { tmBackupTimer(); }); });
    tmStartTimer.setSingleShot(true);
    connect(&tmStartTimer, &QTimer::timeout, this, [this] { StartScreen->close(); });
    FTrayPoll.setInterval(2000);
    connect(&FTrayPoll, &QTimer::timeout, this, [this] { Guard([this] { TrayPollTimer(); }); });
    Guard([this] { FormCreate(); });
}

TfrmSentrel::~TfrmSentrel() {
    tmBackup.stop();
    FTrayPoll.stop();
    if (FInfo)
        delete FInfo.data();
    FTray->OnTrigger = nullptr;
    FTray->SetMenu(nullptr);
    FTray->Remove();
    // The final pass runs while the window is still whole.
    if (FCore->Monitoring())
        FCore->StopMonitoring();
    FCore.reset();
}

void TfrmSentrel::BuildControls() {
    auto* central = new QWidget(this);
    auto* top = new QVBoxLayout(central);
    top->setContentsMargins(10, 8, 10, 8);
    // The tasks.
    laMonDirs = new QLabel(Q(Tr("Directories to be monitored")), central);
    top->addWidget(laMonDirs);
    auto* listRow = new QHBoxLayout;
    lbDirs = new QListWidget(central);
    lbDirs->setItemDelegate(new TTaskDelegate(*this, lbDirs));
    lbDirs->setSelectionMode(QAbstractItemView::SingleSelection);
    lbDirs->setToolTip(Q(Tr("Directories whose changed files are backed up")));
    lbDirs->setMinimumHeight(110);
    connect(lbDirs, &QListWidget::currentRowChanged, this,
            [this] { Guard([this] { lbDirsClick(); }); });
    connect(lbDirs, &QListWidget::itemDoubleClicked, this,
            [this] { Guard([this] { lbDirsDblClick(); }); });
    connect(lbDirs, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        Guard([this, item] {
            lbDirsClickCheck(lbDirs->row(item), item->checkState() == Qt::Checked);
        });
    });
    listRow->addWidget(lbDirs, 1);
    auto* listButtons = new QVBoxLayout;
    btnAdd = new QPushButton(Q(Tr("Add ...")), central);
    btnAdd->setToolTip(Q(Tr("Add a directory from a backup task")));
    btnRemove = new QPushButton(Q(Tr("Remove")), central);
    btnRemove->setToolTip(Q(Tr("Remove selected directory from list")));
    bbEdit = new QPushButton(Q(Tr("Edit task")), central);
    bbEdit->setToolTip(Q(Tr("Edit the backup task in Stowline")));
    bbFilter = new QPushButton(Q(Tr("Filter ...")), central);
    bbFilter->setToolTip(Q(Tr("Show the selection of subdirectories and files")));
    btnAdd->setIcon(style()->standardIcon(QStyle::SP_FileDialogNewFolder));
    btnRemove->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    bbEdit->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    bbFilter->setIcon(style()->standardIcon(QStyle::SP_FileDialogListView));
    for (QPushButton* b : {btnAdd, btnRemove, bbEdit, bbFilter})
        listButtons->addWidget(b);
    listButtons->addStretch(1);
    listRow->addLayout(listButtons);
    top->addLayout(listRow, 2);
    connect(btnAdd, &QPushButton::clicked, this, [this] { Guard([this] { btnAddClick(); }); });
    connect(btnRemove, &QPushButton::clicked, this,
            [this] { Guard([this] { btnRemoveClick(); }); });
    connect(bbEdit, &QPushButton::clicked, this, [this] { Guard([this] { bbEditClick(); }); });
    connect(bbFilter, &QPushButton::clicked, this, [this] { Guard([this] { bbFilterClick(); }); });

    // The selected task and the interval, beside the status.
    auto* middle = new QHBoxLayout;
    gbTask = new QGroupBox(Q(Tr("Backup task")), central);
    auto* task = new QGridLayout(gbTask);
    task->addWidget(new QLabel(Q(Tr("Task file:")), gbTask), 0, 0);
    edTask = new QLineEdit(gbTask);
    edTask->setReadOnly(true);
    task->addWidget(edTask, 0, 1, 1, 3);
    task->addWidget(new QLabel(Q(Tr("Destination:")), gbTask), 1, 0);
    edBuDest = new QLineEdit(gbTask);
    edBuDest->setReadOnly(true);
    task->addWidget(edBuDest, 1, 1, 1, 3);
    laBuMethod = new QLabel(gbTask);
    task->addWidget(laBuMethod, 2, 0, 1, 4);
    laCompress = new QLabel(gbTask);
    task->addWidget(laCompress, 3, 0, 1, 2);
    laBakCount = new QLabel(Q(Tr("Versions:")), gbTask);
    laBakCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    task->addWidget(laBakCount, 3, 2);
    edBakCount = new QSpinBox(gbTask);
    edBakCount->setRange(0, 9);
    edBakCount->setToolTip(Q(Tr("Number of previous versions kept of each file")));
    connect(edBakCount, qOverload<int>(&QSpinBox::valueChanged), this,
            [this] { Guard([this] { edBakCountChange(); }); });
    task->addWidget(edBakCount, 3, 3);
    // The interval.
    auto* interval = new QHBoxLayout;
    cbPeriodic = new QCheckBox(Q(Tr("Automatic backup every")), gbTask);
    reInterval = new sl::TRangeEdit(gbTask);
    reInterval->setMaximumWidth(70);
    reInterval->setAlignment(Qt::AlignRight);
    udInterval = new sl::TNumUpDown(gbTask);
    udInterval->SetAssociate(reInterval);
    cbIntUnit = new QComboBox(gbTask);
    for (const TIntervalUnit unit : {iuSeconds, iuMinutes, iuHours})
        cbIntUnit->addItem(Q(UnitText(unit)));
    interval->addWidget(cbPeriodic);
    interval->addWidget(reInterval);
    interval->addWidget(udInterval);
    interval->addWidget(cbIntUnit);
    interval->addStretch(1);
    task->addLayout(interval, 4, 0, 1, 4);
    cbSysTray = new QCheckBox(Q(Tr("Keep running in background")), gbTask);
    cbSysTray->setToolTip(
        Q(Tr("Closing the window keeps the monitoring in the notification area")));
    task->addWidget(cbSysTray, 5, 0, 1, 4);
    task->setColumnStretch(1, 1);
    connect(cbPeriodic, &QCheckBox::clicked, this,
            [this] { Guard([this] { cbPeriodicClick(); }); });
    connect(cbIntUnit, qOverload<int>(&QComboBox::activated), this,
            [this] { Guard([this] { cbIntUnitCloseUp(); }); });
    connect(cbSysTray, &QCheckBox::clicked, this, [this] { Guard([this] { cbSysTrayClick(); }); });
    middle->addWidget(gbTask, 1);

    gbStatus = new QGroupBox(Q(Tr("Status")), central);
    auto* status = new QGridLayout(gbStatus);
    cpWait = new TClkProgress(gbStatus);
    status->addWidget(cpWait, 0, 0, 2, 1, Qt::AlignTop);
    laCount = new QLabel(gbStatus);
    laCount->setToolTip(Q(Tr("Time to the next backup")));
    status->addWidget(laCount, 0, 1, 1, 2);
    laFiles = new QLabel(gbStatus);
    status->addWidget(laFiles, 1, 1);
    sbViewFiles = new QToolButton(gbStatus);
    sbViewFiles->setText("...");
    sbViewFiles->setToolTip(Q(Tr("Show files")));
    connect(sbViewFiles, &QToolButton::clicked, this,
            [this] { Guard([this] { sbViewFilesClick(); }); });
    status->addWidget(sbViewFiles, 1, 2);
    laNoSched = new QLabel(Q(Tr("Monitoring is not active")), gbStatus);
    status->addWidget(laNoSched, 2, 0, 1, 3);
    status->setColumnStretch(1, 1);
    status->setRowStretch(3, 1);
    gbStatus->setMinimumWidth(190);
    middle->addWidget(gbStatus);
    top->addLayout(middle);

    // The log.
    gbLog = new QGroupBox(Q(Tr("Log")), central);
    auto* log = new QVBoxLayout(gbLog);
    meLog = new QPlainTextEdit(gbLog);
    meLog->setReadOnly(true);
    meLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    meLog->setMinimumHeight(90);
    log->addWidget(meLog, 1);
    auto* logButtons = new QHBoxLayout;
    bbCopy = new QPushButton(Q(Tr("Copy")), gbLog);
    bbCopy->setToolTip(Q(Tr("Copy the selected lines, or all, to the clipboard")));
    bbClear = new QPushButton(Q(Tr("Clear")), gbLog);
    bbShowLog = new QPushButton(Q(Tr("Show log file ...")), gbLog);
    cbWriteLog = new QCheckBox(Q(Tr("Write log to file")), gbLog);
    bbCopy->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    bbClear->setIcon(style()->standardIcon(QStyle::SP_DialogResetButton));
    bbShowLog->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    logButtons->addWidget(bbCopy);
    logButtons->addWidget(bbClear);
    logButtons->addWidget(bbShowLog);
    logButtons->addStretch(1);
    logButtons->addWidget(cbWriteLog);
    log->addLayout(logButtons);
    top->addWidget(gbLog, 3);
    connect(bbCopy, &QPushButton::clicked, this, [this] { Guard([this] { bbCopyClick(); }); });
    connect(bbClear, &QPushButton::clicked, this, [this] { Guard([this] { bbClearClick(); }); });
    connect(bbShowLog, &QPushButton::clicked, this,
            [this] { Guard([this] { bbShowLogClick(); }); });
    connect(cbWriteLog, &QCheckBox::clicked, this,
            [this] { FCore->Settings().WriteLog = cbWriteLog->isChecked(); });

    // The buttons.
    auto* buttons = new QHBoxLayout;
    bbMenu = new QPushButton(Q(Tr("Settings")), central);
    bbMenu->setIcon(style()->standardIcon(QStyle::SP_FileDialogInfoView));
    bbStart = new QPushButton(Q(Tr("Start")), central);
    bbStart->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    bbStop = new QPushButton(Q(Tr("Stop")), central);
    bbStop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    bbStop->setToolTip(Q(Tr("Stop monitoring")));
    bbQuit = new QPushButton(Q(Tr("Quit")), central);
    buttons->addWidget(bbMenu);
    buttons->addStretch(1);
    buttons->addWidget(bbStart);
    buttons->addWidget(bbStop);
    buttons->addWidget(bbQuit);
    top->addLayout(buttons);
    connect(bbMenu, &QPushButton::clicked, this, [this] { Guard([this] { bbMenuClick(); }); });
    connect(bbStart, &QPushButton::clicked, this, [this] { Guard([this] { bbStartClick(); }); });
    connect(bbStop, &QPushButton::clicked, this, [this] { Guard([this] { bbStopClick(); }); });
    connect(bbQuit, &QPushButton::clicked, this, [this] { Guard([this] { bbQuitClick(); }); });
    setCentralWidget(central);

    // The settings menu.
    pmSettings = new QMenu(this);
    pmiStartup = pmSettings->addAction(Q(Tr("Start monitoring on logon")));
    pmiStartup->setCheckable(true);
    pmiDefaultSize = pmSettings->addAction(Q(Tr("Default window size")));
    pmSettings->addSeparator();
    pmiHelp =
        pmSettings->addAction(style()->standardIcon(QStyle::SP_DialogHelpButton), Q(Tr("Help")));
    pmiInfo = pmSettings->addAction(style()->standardIcon(QStyle::SP_MessageBoxInformation),
                                    Q(Tr("Program information")));
    connect(pmiStartup, &QAction::triggered, this,
            [this] { Guard([this] { pmiStartupClick(); }); });
    connect(pmiDefaultSize, &QAction::triggered, this, [this] { pmiDefaultSizeClick(); });
    connect(pmiHelp, &QAction::triggered, this, [this] { Guard([this] { pmiHelpClick(); }); });
    connect(pmiInfo, &QAction::triggered, this, [this] { Guard([this] { pmiInfoClick(); }); });

    // The tray menu.
    pmTaskbar = new QMenu(this);
    pmiStowline = pmTaskbar->addAction(QIcon(LogoPicture(16)), "Stowline");
    QFont bold = pmiStowline->font();
    bold.setBold(true);
    pmiStowline->setFont(bold);
    pmTaskbar->addSeparator();
    pmiStartImm = pmTaskbar->addAction(Q(Tr("Start immediate backup")));
    pmiStartStop = pmTaskbar->addAction(Q(Tr("Start monitoring")));
    pmiProg = pmTaskbar->addAction(Q(Tr("Edit monitoring")));
    pmTaskbar->addSeparator();
    pmiQuit = pmTaskbar->addAction(Q(Tr("Quit monitoring")));
    pmiCancel = pmTaskbar->addAction(Q(Tr("Cancel")));
    connect(pmiStowline, &QAction::triggered, this,
            [this] { Guard([this] { pmiStowlineClick(); }); });
    connect(pmiStartImm, &QAction::triggered, this,
            [this] { Guard([this] { pmiStartImmClick(); }); });
    connect(pmiStartStop, &QAction::triggered, this,
            [this] { Guard([this] { pmiStartStopClick(); }); });
    connect(pmiProg, &QAction::triggered, this, [this] { Guard([this] { pmiProgClick(); }); });
    connect(pmiQuit, &QAction::triggered, this, [this] { Guard([this] { pmiQuitClick(); }); });
}

void TfrmSentrel::Guard(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        AddLog("  *** " + sl::EscapeControlChars(e.what()));
        sl::ErrorDialog(sl::EscapeControlChars(e.what()));
    } catch (...) {
        sl::ErrorDialog(Tr("Unknown error"));
    }
}

void TfrmSentrel::AddLog(const std::string& line) {
    FCore->AddLog(line);
}

void TfrmSentrel::FormCreate() {
    FCaption = Tr("File change monitoring with direct backup") + " (" + std::string("Sentrel") +
               sl::PlatformSuffix() + " " + sl::GetProgVersion(3, "0.0.0.0") + ")";
    setWindowTitle(Q(FCaption));
    // The design's place and size for what the settings file lacks.
    TSentrelSettings& s = FCore->Settings();
    s.Width = DWidth;
    s.Height = DHeight;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QPoint at = sl::CenterOver(screen->availableGeometry(), QSize(DWidth, DHeight));
        s.Left = at.x();
        s.Top = at.y();
    }
    s.JobDir = FStart.UserPath + "Stowline/";
    FCore->Load(DHeight);
    FCmd = ParseSentrelCommandLine(FStart.Arguments);
    if (FCmd.Hide)
        s.SysTray = true;
    resize(std::max(s.Width, 200), std::max(s.Height, DHeight));
    move(s.Left, s.Top);
    const QRect kept = sl::KeepRectInWorkArea(screen(), frameGeometry());
    if (kept.topLeft() != frameGeometry().topLeft())
        move(kept.topLeft());
    cbSysTray->setChecked(s.SysTray);
    cbWriteLog->setChecked(s.WriteLog);
    // Start on logon: an entry that exists gets the running program.
    if (!FStart.AutostartPath.empty()) {
        RefreshAutostart(FStart.AutostartPath, FStart.ProgramPath, FStart.Paths.ProgVersName);
        pmiStartup->setChecked(AutostartEnabled(FStart.AutostartPath));
    }
    // The interval controls.
    const TIntervalControls c = IntervalControls(s.Interval);
    cbPeriodic->setChecked(c.Periodic);
    ApplyIntervalControls(c.Value, c.Unit, c.Min, c.Max, c.Step, c.Hint);
    EnableInterval();
    laFiles->clear();
    laCount->clear();
    sbViewFiles->hide();
    cpWait->hide();
    pmiStartImm->setEnabled(false);
    UpdateQuitButton();
    ApplyMonitoringState();
    UpdateDirList();
    FCreated = true;
}

void TfrmSentrel::ApplyIntervalControls(int value, int unit, int min, int max, int step,
                                        const std::string& hint) {
    cbIntUnit->setCurrentIndex(unit);
    reInterval->SetMinValue(min);
    reInterval->SetMaxValue(max);
    reInterval->SetValue(value);
    udInterval->SetIncrement(step);
    reInterval->setToolTip(Q(hint));
}

void TfrmSentrel::EnableInterval() {
    const bool on = cbPeriodic->isChecked() && !FCore->Monitoring();
    reInterval->setEnabled(on);
    udInterval->setEnabled(on);
    cbIntUnit->setEnabled(on);
}

int TfrmSentrel::GetInterval() const {
    return sentrel::GetInterval(cbPeriodic->isChecked(), static_cast<int>(reInterval->Value()),
                                static_cast<TIntervalUnit>(cbIntUnit->currentIndex()));
}

// ---- show, close, end -----------------------------------------------------------------

void TfrmSentrel::CheckForce() {
    if (!FCmd.Force) {
        show();
        return;
    }
    if (!StartMonitoring()) {
        show();
        return;
    }
    FGoStandby = cbSysTray->isChecked();
    if (!FGoStandby) {
        show();
        return;
    }
    StartScreen->ShowMsg(sl::GetProgVersion(3, "0.0.0.0"));
    tmStartTimer.start(StartScreenMs);
    QApplication::processEvents();
    if (!FormClose())
        show();
}

void TfrmSentrel::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        Guard([this] { FormShow(); });
}

void TfrmSentrel::FormShow() {
    FInTray = false;
    FCore->ValidateTasks();
    UpdateDirList();
    if (lbDirs->count() > 0) {
        lbDirs->setCurrentRow(0);
        ShowTaskInfo(0);
    } else {
        ClearTaskInfo();
    }
    meLog->verticalScrollBar()->setValue(meLog->verticalScrollBar()->maximum());
}

void TfrmSentrel::closeEvent(QCloseEvent* event) {
    // A close from the window manager is the quit button's.
    if (event->spontaneous() && !FEnding)
        FGoStandby = cbSysTray->isChecked();
    bool hide = false;
    Guard([this, &hide] { hide = FormClose(); });
    if (hide)
        event->accept();
    else
        event->ignore();
}

bool TfrmSentrel::FormClose() {
    if (FEditing)
        return false;
    if (FEnding)
        return true;
    SaveSettings();
    if (!FGoStandby) {
        EndProgram();
        return true;
    }
    if (!FTray->Available()) {
        // Without a tray the program must stay reachable: on the taskbar, minimised.
        AddLog(Tr("No notification area: the window stays on the taskbar, minimised"));
        showMinimized();
        FTrayPoll.start();
        return false;
    }
    FTray->Remove();
    FTray->Add(FCore->TbStatus(), FStart.Paths.ProgVersName);
    FTray->ShowBalloon(
        FStart.Paths.ProgVersName,
        Tr("monitors selected directories and backs up changed files automatically!"));
    FInTray = true;
    return true;
}

void TfrmSentrel::TrayPollTimer() {
    // The panel came after us (autostart may run first): now the window goes into the
    // tray as it was asked to; a window the user brought back stays.
    if (!FGoStandby || !isMinimized()) {
        FTrayPoll.stop();
    } else if (FTray->Available()) {
        FTrayPoll.stop();
        GoIntoTray();
    }
}

void TfrmSentrel::GoIntoTray() {
    FTray->Remove();
    FTray->Add(FCore->TbStatus(), FStart.Paths.ProgVersName);
    FInTray = true;
    hide();
}

void TfrmSentrel::EndProgram() {
    if (FEnding)
        return;
    FEnding = true;
    if (FCore->Monitoring())
        StopMonitoring();
    SaveSettings();
    FTray->Remove();
    if (FInfo)
        FInfo->close();
    ShowHint->close();
    if (OnEnd)
        OnEnd();
}

void TfrmSentrel::TerminateRequested() {
    if (FEnding)
        return;
    FGoStandby = false;
    SaveSettings();
    EndProgram();
    hide();
}

void TfrmSentrel::SyncSettings() {
    TSentrelSettings& s = FCore->Settings();
    if (!isMinimized() && !isMaximized() && (isVisible() || !FCreated)) {
        s.Left = x();
        s.Top = y();
        s.Width = width();
        s.Height = height();
    }
    s.SysTray = cbSysTray->isChecked();
    s.WriteLog = cbWriteLog->isChecked();
    if (!FCore->Monitoring())
        FCore->SetBuInterval(GetInterval());
}

void TfrmSentrel::SaveSettings() {
    SyncSettings();
    FCore->Save();
}

void TfrmSentrel::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (FCreated && isVisible() && !isMinimized() && !isMaximized()) {
        FCore->Settings().Left = x();
        FCore->Settings().Top = y();
    }
}

void TfrmSentrel::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (FCreated && isVisible() && !isMinimized() && !isMaximized()) {
        FCore->Settings().Width = width();
        FCore->Settings().Height = height();
    }
}

void TfrmSentrel::ShowMainWindow() {
    if (isMinimized())
        showNormal();
    else if (!isVisible())
        show();
    raise();
    activateWindow();
}

// ---- the task list --------------------------------------------------------------------

int TfrmSentrel::SelectedIndex() const {
    const int row = lbDirs->currentRow();
    return row >= 0 && static_cast<size_t>(row) < FCore->Tasks().size() ? row : -1;
}

void TfrmSentrel::UpdateDirList() {
    const QSignalBlocker block(lbDirs);
    const int current = lbDirs->currentRow();
    const auto& tasks = FCore->Tasks();
    while (lbDirs->count() > static_cast<int>(tasks.size()))
        delete lbDirs->takeItem(lbDirs->count() - 1);
    for (size_t i = 0; i < tasks.size(); ++i) {
        const int row = static_cast<int>(i);
        QListWidgetItem* item = lbDirs->item(row);
        if (!item) {
            item = new QListWidgetItem(lbDirs);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        }
        item->setText(Q(sl::ZeroPad(2, row + 1) + ": " + sl::EscapeControlChars(tasks[i]->Dir)));
        item->setCheckState(tasks[i]->MonStatus == TMonTaskStatus::mtEnabled ? Qt::Checked
                                                                             : Qt::Unchecked);
    }
    if (current >= 0 && current < lbDirs->count())
        lbDirs->setCurrentRow(current);
    RepaintList();
}

void TfrmSentrel::RepaintList() {
    lbDirs->viewport()->update();
}

void TfrmSentrel::ShowTaskInfo(int index) {
    if (index < 0 || static_cast<size_t>(index) >= FCore->Tasks().size()) {
        ClearTaskInfo();
        return;
    }
    const TMonTask& task = *FCore->Tasks()[static_cast<size_t>(index)];
    edTask->setText(Q(task.BuTask));
    sl::ShowFromStart(edTask);
    bbEdit->setEnabled(task.GetRunStatus() == TRunStatus::rsOff && !FEditing);
    bbFilter->setEnabled(true);
    btnRemove->setEnabled(!FCore->Monitoring() && !FEditing);
    edBuDest->setText(Q(task.DestDir));
    laBuMethod->setText(Q(Tr("Method:") + " " + DestModeText(task.DestMode)));
    std::string compress = Tr("No compression");
    if (task.Compress == 1)
        compress = Tr("Compress files") + " " + Tr("as gz");
    else if (task.Compress == 2)
        compress = Tr("Compress files") + " " + Tr("as zip");
    laCompress->setText(Q(compress));
    const QSignalBlocker block(edBakCount);
    edBakCount->setValue(task.RetainBak);
}

void TfrmSentrel::ClearTaskInfo() {
    edTask->clear();
    edBuDest->clear();
    laBuMethod->clear();
    laCompress->clear();
    bbEdit->setEnabled(false);
    bbFilter->setEnabled(false);
    btnRemove->setEnabled(false);
    const QSignalBlocker block(edBakCount);
    edBakCount->setValue(0);
}

void TfrmSentrel::lbDirsClick() {
    ShowTaskInfo(SelectedIndex());
}

void TfrmSentrel::lbDirsDblClick() {
    const int index = SelectedIndex();
    if (index < 0)
        return;
    ShowTaskInfo(index);
    if (FCore->Tasks()[static_cast<size_t>(index)]->GetRunStatus() == TRunStatus::rsOff)
        bbEditClick();
}

void TfrmSentrel::lbDirsClickCheck(int row, bool ticked) {
    if (row < 0 || static_cast<size_t>(row) >= FCore->Tasks().size())
        return;
    if (FCore->Monitoring() || FEditing) {
        // The ticks are frozen while the folders are watched.
        const QSignalBlocker block(lbDirs);
        lbDirs->item(row)->setCheckState(ticked ? Qt::Unchecked : Qt::Checked);
        return;
    }
    FCore->SetTaskEnabled(static_cast<size_t>(row), ticked);
    RepaintList();
}

void TfrmSentrel::edBakCountChange() {
    const int index = SelectedIndex();
    if (index >= 0)
        FCore->Tasks()[static_cast<size_t>(index)]->RetainBak = edBakCount->value();
}

void TfrmSentrel::btnAddClick() {
    if (FEditing)
        return;
    std::string folder = FCore->Settings().JobDir;
    if (const int index = SelectedIndex(); index >= 0)
        folder = sl::GetParentDir(FCore->Tasks()[static_cast<size_t>(index)]->BuTask);
    const std::string file =
        ChooseFile(Tr("Select a backup task with the settings to be used"), folder,
                   sl::SafeFormat(Tr("Backup tasks (*.%s);;all (*)"), "buj"));
    if (file.empty())
        return;
    std::vector<TTaskSource> sources;
    std::string dir;
    if (CheckTask(file, &sources) == ctUsable && sources.size() > 1) {
        std::vector<std::string> names;
        for (const TTaskSource& source : sources)
            names.push_back(source.Source);
        const int chosen = SelectListItemDialog->Execute(
            sl::BottomLeftPos(btnAdd), Tr("Select directory to be monitored"),
            sl::SafeFormat(Tr("Source directories found in the backup task \"%s\""),
                           std::filesystem::path(file).filename().string()),
            names);
        if (chosen < 0)
            return;
        dir = sources[static_cast<size_t>(chosen)].Source;
    }
    // The core checks the file again and gives the add action's messages.
    if (!FCore->AddTask(file, dir, edBakCount->value()))
        return;
    UpdateDirList();
    const int last = lbDirs->count() - 1;
    lbDirs->setCurrentRow(last);
    ShowTaskInfo(last);
}

void TfrmSentrel::btnRemoveClick() {
    const int index = SelectedIndex();
    if (index < 0 || FCore->Monitoring() || FEditing)
        return;
    if (!sl::ConfirmDialogAt(sl::BottomLeftPos(btnRemove),
                             Tr("Remove selected directory from list?")))
        return;
    if (!FCore->RemoveTask(static_cast<size_t>(index)))
        return;
    UpdateDirList();
    const int count = lbDirs->count();
    if (count == 0) {
        ClearTaskInfo();
        return;
    }
    const int keep = std::min(index, count - 1);
    const QSignalBlocker block(lbDirs);
    lbDirs->setCurrentRow(keep);
    ShowTaskInfo(keep);
}

void TfrmSentrel::SetEditing(bool editing) {
    FEditing = editing;
    for (QWidget* w : {static_cast<QWidget*>(btnAdd), static_cast<QWidget*>(btnRemove),
                       static_cast<QWidget*>(bbEdit), static_cast<QWidget*>(bbQuit),
                       static_cast<QWidget*>(bbStart)})
        w->setEnabled(!editing);
    pmiStartStop->setEnabled(!editing);
    pmiQuit->setEnabled(!editing);
    if (!editing)
        ApplyMonitoringState();
}

void TfrmSentrel::bbEditClick() {
    const int index = SelectedIndex();
    if (index < 0 || FEditing)
        return;
    const std::string taskFile = FCore->Tasks()[static_cast<size_t>(index)]->BuTask;
    if (!sl::FileExists(taskFile)) {
        sl::ErrorDialog(Tr("Task not found") + ": " + sl::EscapeControlChars(taskFile));
        return;
    }
    SetEditing(true);
    uint32_t result = 0;
    try {
        const std::string command = sl::QuoteArgument(FStart.SlPath) + " " +
                                    sl::QuoteArgument(taskFile) + sl::MakeOption("edit");
        sl::TProcess process = sl::StartProcess(command);
        result = sl::WaitForProcess(
            process, 0, true, [this] { QApplication::processEvents(QEventLoop::AllEvents, 50); });
    } catch (const std::exception& e) {
        SetEditing(false);
        ShowTaskInfo(SelectedIndex());
        sl::ErrorDialog(e.what());
        return;
    }
    if (result != 0) {
        const std::string text = (result & sl::ExitCodeFlag)
                                     ? sl::GetTaskStatusText(int(result & ~sl::ExitCodeFlag))
                                     : std::string(std::strerror(int(result)));
        sl::ErrorDialog(sl::SafeFormat(Tr("Error on executing Stowline: %s"), text));
    }
    // The editor may have saved before it failed: the task is read again either way.
    FCore->RecheckTask(static_cast<size_t>(index));
    SetEditing(false);
    UpdateDirList();
    ShowTaskInfo(SelectedIndex());
    // A second start that came meanwhile.
    std::vector<std::string> held;
    held.swap(FHeldForceLines);
    for (const std::string& line : held)
        HandleForceLine(line);
}

void TfrmSentrel::bbFilterClick() {
    const int index = SelectedIndex();
    if (index < 0)
        return;
    ShowFilterDialog->Execute(FCore->Tasks()[static_cast<size_t>(index)]->MonFilter);
}

// ---- interval and options -------------------------------------------------------------

void TfrmSentrel::cbPeriodicClick() {
    FCore->SetBuInterval(GetInterval());
    EnableInterval();
}

void TfrmSentrel::cbIntUnitCloseUp() {
    const TIntervalControls c = UnitControls(static_cast<TIntervalUnit>(cbIntUnit->currentIndex()));
    ApplyIntervalControls(c.Value, c.Unit, c.Min, c.Max, c.Step, c.Hint);
}

void TfrmSentrel::cbSysTrayClick() {
    FCore->Settings().SysTray = cbSysTray->isChecked();
    UpdateQuitButton();
}

void TfrmSentrel::UpdateQuitButton() {
    if (cbSysTray->isChecked()) {
        bbQuit->setIcon(QIcon(TrayPicture(TTaskBarStatus::tbsWait, 16, devicePixelRatioF())));
        bbQuit->setToolTip(Q(Tr("Move program to background")));
    } else {
        bbQuit->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
        bbQuit->setToolTip(Q(Tr("Quit program and save settings")));
    }
}

// ---- monitoring -----------------------------------------------------------------------

bool TfrmSentrel::StartMonitoring() {
    FCore->SetBuInterval(GetInterval());
    const bool started = FCore->StartMonitoring();
    UpdateDirList();
    ApplyMonitoringState();
    return started;
}

void TfrmSentrel::StopMonitoring() {
    if (!FCore->Monitoring())
        return;
    // The final pass lets the window breathe: nothing may start anything meanwhile.
    centralWidget()->setEnabled(false);
    pmTaskbar->setEnabled(false);
    try {
        FCore->StopMonitoring();
    } catch (...) {
        centralWidget()->setEnabled(true);
        pmTaskbar->setEnabled(true);
        throw;
    }
    centralWidget()->setEnabled(true);
    pmTaskbar->setEnabled(true);
    ApplyMonitoringState();
}

void TfrmSentrel::ApplyMonitoringState() {
    if (!FCore)
        return;
    const bool on = FCore->Monitoring();
    if (on == FShownMonitoring && FCreated)
        return;
    FShownMonitoring = on;
    if (on) {
        laFiles->setText(Q(CountText(FCore->FileCount())));
        laNoSched->hide();
        sbViewFiles->hide();
        btnRemove->setEnabled(false);
        cbPeriodic->setEnabled(false);
        bbStop->setEnabled(true);
        bbStart->setToolTip(Q(Tr("Start immediate backup")));
        pmiStartStop->setText(Q(Tr("Stop monitoring")));
        tmBackup.start();
        const int interval = FCore->BuInterval();
        cpWait->SetLapLength(interval);
        cpWait->Reset();
        cpWait->SetProgressStatus(sl::psNudge);
        cpWait->setVisible(interval > 0);
        laCount->setText(Q(CountdownText(interval, FCore->TimeCount())));
    } else {
        tmBackup.stop();
        laFiles->clear();
        laCount->clear();
        bbStart->setEnabled(!FEditing);
        btnRemove->setEnabled(!FEditing);
        cbPeriodic->setEnabled(true);
        bbStop->setEnabled(false);
        FTray->SetIcon(TTaskBarStatus::tbsOff);
        FTray->SetTip(FStart.Paths.ProgVersName);
        laNoSched->show();
        sbViewFiles->hide();
        cpWait->SetProgressStatus(sl::psOff);
        cpWait->hide();
        cpWait->Reset();
        pmiStartStop->setText(Q(Tr("Start monitoring")));
        pmiStartImm->setEnabled(false);
        bbStart->setToolTip(Q(Tr("Start monitoring the selected directories")));
        if (lbDirs->count() > 0 && lbDirs->currentRow() < 0)
            lbDirs->setCurrentRow(0);
    }
    EnableInterval();
    if (FCreated)
        ShowTaskInfo(SelectedIndex());
    RepaintList();
}

void TfrmSentrel::bbStartClick() {
    if (FEditing)
        return;
    if (FCore->Monitoring()) {
        FCore->SetInstantBackup(true);
        bbStart->setEnabled(false);
        return;
    }
    if (!StartMonitoring())
        return;
    ShowTaskInfo(SelectedIndex());
    FGoStandby = cbSysTray->isChecked();
    if (FGoStandby)
        close();
}

void TfrmSentrel::bbStopClick() {
    StopMonitoring();
}

void TfrmSentrel::bbQuitClick() {
    if (FEditing)
        return;
    FGoStandby = cbSysTray->isChecked();
    if (!FGoStandby)
        StopMonitoring();
    if (!isVisible()) {
        if (FormClose())
            hide();
        return;
    }
    close();
}

void TfrmSentrel::tmBackupTimer() {
    // The final pass of a stop lets events through; the tick waits for it.
    if (FPumping > 0 || !FCore->Monitoring())
        return;
    const int before = FCore->TimeCount();
    const TTickView v = FCore->Tick();
    cpWait->SetBackColor(QColor::fromRgb(v.ClockBack));
    cpWait->SetBarColor(QColor::fromRgb(v.ClockFore));
    bbStart->setEnabled(v.StartEnabled && !FEditing);
    pmiStartImm->setEnabled(v.StartEnabled);
    laFiles->setText(Q(v.FilesText));
    sbViewFiles->setVisible(v.ViewFilesVisible && !v.PassStarted);
    laCount->setText(Q(v.CountdownText));
    FTray->SetTip(v.Tip);
    if (FInfo)
        FInfo->ShowStatus(v.StatusTime, v.StatusFiles);
    if (cpWait->isVisible())
        cpWait->SetPosition(v.ClockPosition);
    if (v.PassStarted && before <= 1 && FCore->BuInterval() > 0)
        cpWait->Reset();
    if (v.IconChanged)
        FTray->SetIcon(v.Status);
    ApplyMonitoringState();
    RepaintList();
}

// ---- the log --------------------------------------------------------------------------

void TfrmSentrel::bbCopyClick() {
    const QTextCursor cursor = meLog->textCursor();
    QString text = cursor.hasSelection() ? cursor.selectedText() : meLog->toPlainText();
    text.replace(QChar::ParagraphSeparator, '\n');
    QApplication::clipboard()->setText(text);
}

void TfrmSentrel::bbClearClick() {
    meLog->clear();
}

void TfrmSentrel::bbShowLogClick() {
    const std::string file =
        ChooseFile(Tr("Select log file"), FStart.Paths.SettingsDir + "Sentrel*.log",
                   sl::SafeFormat(Tr("Watchdog logs (*.%s);;all (*)"), "log"));
    if (file.empty())
        return;
    sl::TPrinterSettings printer;
    printer.Init();
    sl::LoadPrinterSettings(FStart.Paths.MainIni, "Printer", printer);
    sl::ShowTextFileEx(FStart.Paths.ProgVersName, file, Tr("Previous section"), Tr("Next section"),
                       "Stowline -", Tr("Previous error"), Tr("Next error"), "  *** ",
                       sl::SafeFormat(Tr("Watchdog logs|*.%s|all|*.*"), "log"), sl::DefaultPos, 1,
                       sl::stShow,
                       sl::sbOpen | sl::sbPrint | sl::sbSearch | sl::sbSection | sl::sbError |
                           sl::sbFont | sl::sbCodepage,
                       printer);
}

std::vector<std::string> TfrmSentrel::ViewFilesList() const {
    std::vector<std::string> list;
    const auto& tasks = FCore->Tasks();
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (tasks[i]->MonStatus != TMonTaskStatus::mtEnabled)
            continue;
        for (const std::string& name : tasks[i]->FileList)
            list.push_back(sl::ZeroPad(2, static_cast<int>(i + 1)) + ": " + name);
    }
    if (list.empty())
        list.push_back(Tr("No files"));
    return list;
}

void TfrmSentrel::sbViewFilesClick() {
    ChangedFiles->SetBakColor(palette().color(QPalette::ToolTipBase));
    ChangedFiles->Clear();
    for (const std::string& line : ViewFilesList())
        ChangedFiles->Add(line);
    ChangedFiles->ShowList(sl::BottomLeftPos(sbViewFiles), 0);
}

// ---- the settings menu ----------------------------------------------------------------

void TfrmSentrel::bbMenuClick() {
    pmSettings->popup(QCursor::pos());
}

void TfrmSentrel::pmiStartupClick() {
    if (!isVisible() || FStart.AutostartPath.empty())
        return;
    if (!pmiStartup->isChecked()) {
        std::string error;
        if (!DisableAutostart(FStart.AutostartPath, &error)) {
            pmiStartup->setChecked(true);
            sl::ErrorDialog(FStart.AutostartPath + ": " + error);
        }
        return;
    }
    try {
        EnableAutostart(FStart.AutostartPath, FStart.ProgramPath, FStart.Paths.ProgVersName);
    } catch (const std::exception& e) {
        pmiStartup->setChecked(false);
        sl::ErrorDialog(Tr("Error creating desktop shortcut!") + "\r\n" + e.what());
    }
}

void TfrmSentrel::pmiDefaultSizeClick() {
    resize(DWidth, DHeight);
}

void TfrmSentrel::pmiHelpClick() {
    sl::ShowHelp("sl-sentrel.html");
}

void TfrmSentrel::pmiInfoClick() {
    sl::InfoDialogAt(
        sl::TopLeftPos(bbMenu),
        sl::ProgramInfo(FStart.SlPath, Tr("Monitors folders and backs up changed files"), 3));
}

// ---- the tray -------------------------------------------------------------------------

void TfrmSentrel::TrayTrigger() {
    if (isVisible()) {
        ShowMainWindow();
        return;
    }
    ShowInfoWindow();
}

TShowInfoDialog* TfrmSentrel::InfoWindow() const {
    return FInfo.data();
}

void TfrmSentrel::ShowInfoWindow() {
    if (FInfo) {
        FInfo->raise();
        FInfo->activateWindow();
        return;
    }
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    const int edge = screen ? PanelEdge(screen->geometry(), area) : -1;
    auto* info = new TShowInfoDialog(nullptr);
    info->setAttribute(Qt::WA_DeleteOnClose, false);
    FInfo = info;
    info->Prepare(FStart.Paths.ProgVersName, InfoWindowText(FCore->Tasks()), Tr("Edit monitoring"),
                  InfoWindowPoint(edge, area), true, true, true,
                  [this] { return FCore->GetChangedFiles(); });
    connect(info, &QDialog::finished, this, [this, info](int result) {
        // One status window at a time: the next click opens a new one.
        FInfo = nullptr;
        QTimer::singleShot(0, info, [info] { delete info; });
        Guard([this, result] { InfoResult(result); });
    });
    info->setWindowModality(Qt::NonModal);
    info->show();
}

void TfrmSentrel::InfoResult(int result) {
    if (result == InfoStartResult)
        FCore->SetInstantBackup(true);
    if (result != sl::mrCancel)
        ShowMainWindow();
}

void TfrmSentrel::pmiStowlineClick() {
    if (FStart.SlPath.empty()) {
        sl::ErrorDialog(sl::MainProgramNotFoundText());
        return;
    }
    sl::TProcess process = sl::StartProcess(sl::QuoteArgument(FStart.SlPath));
    process.Close();
}

void TfrmSentrel::pmiStartImmClick() {
    FCore->SetInstantBackup(true);
}

void TfrmSentrel::pmiStartStopClick() {
    if (FEditing)
        return;
    if (FCore->Monitoring())
        StopMonitoring();
    else
        StartMonitoring();
    FTray->SetIcon(FCore->TbStatus());
}

void TfrmSentrel::pmiProgClick() {
    ShowMainWindow();
}

void TfrmSentrel::pmiQuitClick() {
    if (FEditing)
        return;
    StopMonitoring();
    FGoStandby = false;
    if (isVisible())
        close();
    else
        FormClose();
}

void TfrmSentrel::HandleForceLine(const std::string& line) {
    if (FEditing) {
        // Nothing starts while the main program edits a task; the line waits for it.
        FHeldForceLines.push_back(line);
        return;
    }
    FCore->HandleForceLine(line);
    UpdateDirList();
    ApplyMonitoringState();
}

} // namespace sentrel
