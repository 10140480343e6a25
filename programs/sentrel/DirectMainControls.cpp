// Sentrel's main window: its controls as built, with the task list's entries.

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
#include "ui/QtText.h"
#include "ui/RunState.h"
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

// The core's texts end their lines in CR LF: QLines shows them as Qt expects.
using sl::QLines;
using sl::S;
using sl::Tr;

namespace {

// The picture in the square before an entry: watched, in a pass, or invalid.
QIcon TaskImage(const TMonTask& task) {
    // The first match wins, so faults outrank the run state. A task whose file is missing and
    // whose folder is gone too shows the critical picture, not the warning.
    if (task.MonStatus == TMonTaskStatus::mtInvalid || task.TaskMissing)
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical);
    // The folder went away while monitoring: nothing is watched there until it is back.
    if (task.DirGone)
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    // Reached only by an entry without a fault. The default gives a null icon, and the delegate
    // still keeps the square free for it.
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
    // The form is held by reference because the core's task list is read through it on each paint.
    // The delegate must therefore not be used after the form is gone.
    TTaskDelegate(TfrmSentrel& form, QObject* parent) : QStyledItemDelegate(parent), FForm(form) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // The row is at least 8 pixels higher than the font, while the picture's side is the font
        // height plus 4. With a font height of 16 the row is at least 24 high and the picture 20,
        // which leaves 4 pixels of air.
        size.setHeight(std::max(size.height(), option.fontMetrics.height() + 8));
        return size;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        // The base class fills the whole option from the item, so it has to run first. Called
        // later, it would overwrite the picture settings made below.
        QStyledItemDelegate::initStyleOption(option, index);
        const int side = option->fontMetrics.height() + 4;
        option->decorationSize = QSize(side, side);
        // The items carry no icon of their own, so Qt would reserve no room for one. Setting the
        // feature for every row keeps the texts aligned, also where TaskImage returns a null icon.
        option->features |= QStyleOptionViewItem::HasDecoration;
        // The picture is looked up at paint time and never stored in the item. A changed task
        // state therefore needs only a repaint (RepaintList), but row n of the list must stand for
        // task n of the core.
        const auto& tasks = FForm.Core().Tasks();
        const int row = index.row();
        // The core's list can be shorter than the widget until UpdateDirList has run, for example
        // just after a task was removed. A paint in between then leaves the icon unset instead of
        // reading past the end.
        if (row >= 0 && static_cast<size_t>(row) < tasks.size())
            option->icon = TaskImage(*tasks[static_cast<size_t>(row)]);
    }

private:
    TfrmSentrel& FForm;
};

} // namespace

// Builds the widget tree and connects it to the handlers. Qt parents own what is created here, so
// the class's raw control pointers must not be deleted by hand. FCore is not touched while
// building, only later when a signal or a paint comes in. Handlers run through Guard because an
// exception must not travel through Qt's event loop.
void TfrmSentrel::BuildControls() {
    auto* central = new QWidget(this);
    auto* top = new QVBoxLayout(central);
    top->setContentsMargins(10, 8, 10, 8);
    // The tasks.
    laMonDirs = new QLabel(QLines(Tr("Directories to be monitored")), central);
    top->addWidget(laMonDirs);
    auto* listRow = new QHBoxLayout;
    lbDirs = new QListWidget(central);
    // A view does not take ownership of its delegate. Passing the list as the parent is what gets
    // it deleted.
    lbDirs->setItemDelegate(new TTaskDelegate(*this, lbDirs));
    lbDirs->setSelectionMode(QAbstractItemView::SingleSelection);
    lbDirs->setToolTip(QLines(Tr("Directories whose changed files are backed up")));
    lbDirs->setMinimumHeight(110);
    // currentRowChanged comes for mouse, keyboard and setCurrentRow alike. Code that moves the row
    // and fills the details itself blocks the list's signals to avoid doing it twice, as
    // btnRemoveClick does.
    connect(lbDirs, &QListWidget::currentRowChanged, this,
            [this] { Guard([this] { lbDirsClick(); }); });
    connect(lbDirs, &QListWidget::itemDoubleClicked, this,
            [this] { Guard([this] { lbDirsDblClick(); }); });
    // itemChanged is sent for any change of an item, its text as well as its tick, and also for
    // changes made by code. UpdateDirList and the code that sets a tick back therefore block
    // signals. When the handler runs, the item already shows the new tick.
    connect(lbDirs, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        Guard([this, item] {
            lbDirsClickCheck(lbDirs->row(item), item->checkState() == Qt::Checked);
        });
    });
    listRow->addWidget(lbDirs, 1);
    auto* listButtons = new QVBoxLayout;
    btnAdd = new QPushButton(QLines(Tr("Add ...")), central);
    btnAdd->setToolTip(QLines(Tr("Add a directory from a backup task")));
    btnRemove = new QPushButton(QLines(Tr("Remove")), central);
    btnRemove->setToolTip(QLines(Tr("Remove selected directory from list")));
    bbEdit = new QPushButton(QLines(Tr("Edit task")), central);
    bbEdit->setToolTip(QLines(Tr("Edit the backup task in Stowline")));
    bbFilter = new QPushButton(QLines(Tr("Filter ...")), central);
    bbFilter->setToolTip(QLines(Tr("Show the selection of subdirectories and files")));
    btnAdd->setIcon(style()->standardIcon(QStyle::SP_FileDialogNewFolder));
    btnRemove->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    bbEdit->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    bbFilter->setIcon(style()->standardIcon(QStyle::SP_FileDialogListView));
    for (QPushButton* b : {btnAdd, btnRemove, bbEdit, bbFilter})
        listButtons->addWidget(b);
    listButtons->addStretch(1);
    listRow->addLayout(listButtons);
    // The stretch factors share out spare height: 2 parts for the task list and 3 for the log
    // below. The middle row has none, so with 100 spare pixels the list gets about 40 and the log
    // about 60.
    top->addLayout(listRow, 2);
    connect(btnAdd, &QPushButton::clicked, this, [this] { Guard([this] { btnAddClick(); }); });
    connect(btnRemove, &QPushButton::clicked, this,
            [this] { Guard([this] { btnRemoveClick(); }); });
    connect(bbEdit, &QPushButton::clicked, this, [this] { Guard([this] { bbEditClick(); }); });
    connect(bbFilter, &QPushButton::clicked, this, [this] { Guard([this] { bbFilterClick(); }); });

    // The selected task and the interval, beside the status.
    auto* middle = new QHBoxLayout;
    gbTask = new QGroupBox(QLines(Tr("Backup task")), central);
    auto* task = new QGridLayout(gbTask);
    task->addWidget(new QLabel(QLines(Tr("Task file:")), gbTask), 0, 0);
    edTask = new QLineEdit(gbTask);
    edTask->setReadOnly(true);
    task->addWidget(edTask, 0, 1, 1, 3);
    task->addWidget(new QLabel(QLines(Tr("Destination:")), gbTask), 1, 0);
    edBuDest = new QLineEdit(gbTask);
    edBuDest->setReadOnly(true);
    task->addWidget(edBuDest, 1, 1, 1, 3);
    laBuMethod = new QLabel(gbTask);
    task->addWidget(laBuMethod, 2, 0, 1, 4);
    laCompress = new QLabel(gbTask);
    task->addWidget(laCompress, 3, 0, 1, 2);
    laBakCount = new QLabel(QLines(Tr("Versions:")), gbTask);
    laBakCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    task->addWidget(laBakCount, 3, 2);
    edBakCount = new QSpinBox(gbTask);
    // The spin box clamps what it is given. A task with RetainBak 12 would show 9, while the task
    // itself keeps 12 until the user changes the box, because ShowTaskInfo fills it with signals
    // blocked.
    edBakCount->setRange(0, 9);
    edBakCount->setToolTip(QLines(Tr("Number of previous versions kept of each file")));
    // valueChanged is also sent when code sets the value, and the handler writes into the selected
    // task. Whoever only displays a number must block the box's signals first.
    connect(edBakCount, qOverload<int>(&QSpinBox::valueChanged), this,
            [this] { Guard([this] { edBakCountChange(); }); });
    task->addWidget(edBakCount, 3, 3);
    // The interval.
    auto* interval = new QHBoxLayout;
    cbPeriodic = new QCheckBox(QLines(Tr("Automatic backup every")), gbTask);
    reInterval = new sl::TRangeEdit(gbTask);
    reInterval->setMaximumWidth(70);
    reInterval->setAlignment(Qt::AlignRight);
    udInterval = new sl::TNumUpDown(gbTask);
    udInterval->SetAssociate(reInterval);
    cbIntUnit = new QComboBox(gbTask);
    // The entries carry no data of their own, so the position tells the unit: 0 seconds, 1
    // minutes, 2 hours. Keep the order when adding a unit.
    for (const TIntervalUnit unit : {iuSeconds, iuMinutes, iuHours})
        cbIntUnit->addItem(QLines(UnitText(unit)));
    interval->addWidget(cbPeriodic);
    interval->addWidget(reInterval);
    interval->addWidget(udInterval);
    interval->addWidget(cbIntUnit);
    interval->addStretch(1);
    task->addLayout(interval, 4, 0, 1, 4);
    cbSysTray = new QCheckBox(QLines(Tr("Keep running in background")), gbTask);
    cbSysTray->setToolTip(
        QLines(Tr("Closing the window keeps the monitoring in the notification area")));
    task->addWidget(cbSysTray, 5, 0, 1, 4);
    task->setColumnStretch(1, 1);
    // clicked comes only from the user, unlike toggled. Code can set this box and the one for the
    // background with setChecked without starting their handlers.
    connect(cbPeriodic, &QCheckBox::clicked, this,
            [this] { Guard([this] { cbPeriodicClick(); }); });
    // activated is sent for a choice by the user, even when the same unit is picked again, and not
    // when code sets the index.
    connect(cbIntUnit, qOverload<int>(&QComboBox::activated), this,
            [this] { Guard([this] { cbIntUnitCloseUp(); }); });
    connect(cbSysTray, &QCheckBox::clicked, this, [this] { Guard([this] { cbSysTrayClick(); }); });
    middle->addWidget(gbTask, 1);

    gbStatus = new QGroupBox(QLines(Tr("Status")), central);
    auto* status = new QGridLayout(gbStatus);
    cpWait = new TClkProgress(gbStatus);
    // The clock spans rows 0 and 1, so the countdown and the file count stand one above the other
    // beside it.
    status->addWidget(cpWait, 0, 0, 2, 1, Qt::AlignTop);
    laCount = new QLabel(gbStatus);
    laCount->setToolTip(QLines(Tr("Time to the next backup")));
    status->addWidget(laCount, 0, 1, 1, 2);
    laFiles = new QLabel(gbStatus);
    status->addWidget(laFiles, 1, 1);
    sbViewFiles = new QToolButton(gbStatus);
    sbViewFiles->setText("...");
    sbViewFiles->setToolTip(QLines(Tr("Show files")));
    connect(sbViewFiles, &QToolButton::clicked, this,
            [this] { Guard([this] { sbViewFilesClick(); }); });
    status->addWidget(sbViewFiles, 1, 2);
    laNoSched = new QLabel(QLines(Tr("Monitoring is not active")), gbStatus);
    status->addWidget(laNoSched, 2, 0, 1, 3);
    // What is not watched while monitoring: a folder gone, a task file not found. The
    // lines name the entries; the tip gives the full texts.
    laGone = new QLabel(gbStatus);
    laGone->setObjectName("laGone");
    laGone->setWordWrap(true);
    // The palette is a copy. Only its text colour is changed, to a strong red, and it is set on
    // this label alone, so the other labels keep the style's colours.
    QPalette warning = laGone->palette();
    warning.setColor(QPalette::WindowText, QColor(0xDC, 0x14, 0x3C));
    laGone->setPalette(warning);
    // A hidden widget takes no room in the layout, so the group shows no gap while there is
    // nothing to report.
    laGone->hide();
    status->addWidget(laGone, 3, 0, 1, 3);
    status->setColumnStretch(1, 1);
    // Row 4 holds nothing. It takes up the spare height, which keeps the rows above it together at
    // the top.
    status->setRowStretch(4, 1);
    gbStatus->setMinimumWidth(190);
    // Added without a stretch, so extra window width goes to the task group beside it, where the
    // paths are shown.
    middle->addWidget(gbStatus);
    top->addLayout(middle);

    // The log.
    gbLog = new QGroupBox(QLines(Tr("Log")), central);
    auto* log = new QVBoxLayout(gbLog);
    meLog = new QPlainTextEdit(gbLog);
    meLog->setReadOnly(true);
    // Without wrapping, each log line stays one row however long its path is. Long lines are read
    // by scrolling sideways.
    meLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    meLog->setMinimumHeight(90);
    log->addWidget(meLog, 1);
    auto* logButtons = new QHBoxLayout;
    bbCopy = new QPushButton(QLines(Tr("Copy")), gbLog);
    bbCopy->setToolTip(QLines(Tr("Copy the selected lines, or all, to the clipboard")));
    bbClear = new QPushButton(QLines(Tr("Clear")), gbLog);
    bbShowLog = new QPushButton(QLines(Tr("Show log file ...")), gbLog);
    cbWriteLog = new QCheckBox(QLines(Tr("Write log to file")), gbLog);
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
    // The tick goes straight into the core's settings. FCore is read when the click comes, not
    // when the connection is made, so the core need not exist yet while the controls are built.
    connect(cbWriteLog, &QCheckBox::clicked, this,
            [this] { FCore->Settings().WriteLog = cbWriteLog->isChecked(); });

    // The buttons.
    auto* buttons = new QHBoxLayout;
    bbMenu = new QPushButton(QLines(Tr("Settings")), central);
    bbMenu->setIcon(style()->standardIcon(QStyle::SP_FileDialogInfoView));
    bbStart = new QPushButton(QLines(Tr("Start")), central);
    bbStart->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    bbStop = new QPushButton(QLines(Tr("Stop")), central);
    bbStop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    bbStop->setToolTip(QLines(Tr("Stop monitoring")));
    bbQuit = new QPushButton(QLines(Tr("Quit")), central);
    buttons->addWidget(bbMenu);
    // The stretch pushes Start, Stop and Quit to the right edge and leaves Settings at the left.
    buttons->addStretch(1);
    buttons->addWidget(bbStart);
    buttons->addWidget(bbStop);
    buttons->addWidget(bbQuit);
    top->addLayout(buttons);
    connect(bbMenu, &QPushButton::clicked, this, [this] { Guard([this] { bbMenuClick(); }); });
    connect(bbStart, &QPushButton::clicked, this, [this] { Guard([this] { bbStartClick(); }); });
    connect(bbStop, &QPushButton::clicked, this, [this] { Guard([this] { bbStopClick(); }); });
    connect(bbQuit, &QPushButton::clicked, this, [this] { Guard([this] { bbQuitClick(); }); });
    // The window takes ownership of the central widget, and with it of the controls and layouts
    // below it.
    setCentralWidget(central);

    // The settings menu.
    pmSettings = new QMenu(this);
    pmiStartup = pmSettings->addAction(QLines(Tr("Start monitoring on logon")));
    // Qt flips the tick of a checkable action before it sends triggered, so pmiStartupClick
    // already finds the new state in isChecked. Setting the tick from code sends no triggered.
    pmiStartup->setCheckable(true);
    pmiDefaultSize = pmSettings->addAction(QLines(Tr("Default window size")));
    pmSettings->addSeparator();
    pmiHelp = pmSettings->addAction(style()->standardIcon(QStyle::SP_DialogHelpButton),
                                    QLines(Tr("Help")));
    pmiInfo = pmSettings->addAction(style()->standardIcon(QStyle::SP_MessageBoxInformation),
                                    QLines(Tr("Program information")));
    connect(pmiStartup, &QAction::triggered, this,
            [this] { Guard([this] { pmiStartupClick(); }); });
    connect(pmiDefaultSize, &QAction::triggered, this, [this] { pmiDefaultSizeClick(); });
    connect(pmiHelp, &QAction::triggered, this, [this] { Guard([this] { pmiHelpClick(); }); });
    connect(pmiInfo, &QAction::triggered, this, [this] { Guard([this] { pmiInfoClick(); }); });

    // The tray menu.
    pmTaskbar = new QMenu(this);
    pmiStowline = pmTaskbar->addAction(QIcon(LogoPicture(16)), "Stowline");
    // Starting from the action's own font changes only the weight and keeps the menu's family and
    // size.
    QFont bold = pmiStowline->font();
    bold.setBold(true);
    pmiStowline->setFont(bold);
    pmTaskbar->addSeparator();
    pmiStartImm = pmTaskbar->addAction(QLines(Tr("Start immediate backup")));
    pmiStartStop = pmTaskbar->addAction(QLines(Tr("Start monitoring")));
    pmiProg = pmTaskbar->addAction(QLines(Tr("Edit monitoring")));
    pmTaskbar->addSeparator();
    // SetEditing switches this entry and pmiStartStop off while a task is being edited, since the
    // tray menu could otherwise be used past the window's disabled buttons.
    pmiQuit = pmTaskbar->addAction(QLines(Tr("Quit monitoring")));
    // Has no handler on purpose of its effect: choosing any entry closes the menu, and here
    // nothing more is to happen.
    pmiCancel = pmTaskbar->addAction(QLines(Tr("Cancel")));
    connect(pmiStowline, &QAction::triggered, this,
            [this] { Guard([this] { pmiStowlineClick(); }); });
    connect(pmiStartImm, &QAction::triggered, this,
            [this] { Guard([this] { pmiStartImmClick(); }); });
    connect(pmiStartStop, &QAction::triggered, this,
            [this] { Guard([this] { pmiStartStopClick(); }); });
    connect(pmiProg, &QAction::triggered, this, [this] { Guard([this] { pmiProgClick(); }); });
    connect(pmiQuit, &QAction::triggered, this, [this] { Guard([this] { pmiQuitClick(); }); });
}

} // namespace sentrel
