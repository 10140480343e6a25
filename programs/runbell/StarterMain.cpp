/*
 * Implements the Runbell window, where backup groups are edited, started and turned into scheduled
 * tasks or shortcuts. FSettings holds the groups and the controls hold a working copy of the
 * current one: ShowGroup loads it and StoreGroup writes it back, so StoreGroup must run before the
 * current group changes or is used. FShowing silences the handlers while code fills controls, and
 * FRunning locks the editing controls during a run. FRun carries out the backups and reaches the
 * window through TWindowHost, whose Pump keeps events flowing. Settings reach the disk on start
 * and on close.
 */
#include "programs/runbell/StarterMain.h"

#include "foundation/FileUtils.h"
#include "foundation/InitProg.h"
#include "foundation/MainProgram.h"
#include "foundation/PathUtils.h"
#include "foundation/SlUtils.h"
#include "foundation/WinShell.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"
#include "programs/runbell/AppDlg.h"
#include "programs/runbell/ShortcutDlg.h"
#include "services/DesktopShortcut.h"
#include "services/WinTask.h"
#include "services/dialogs/MailDlg.h"
#include "services/dialogs/TaskSchedDlg.h"
#include "ui/EditHistListDlg.h"
#include "ui/InpText.h"
#include "ui/ListUtils.h"
#include "ui/NewPwdDlg.h"
#include "ui/PwdDlg.h"
#include "ui/QtText.h"
#include "ui/ShellDirDlg.h"
#include "ui/ShowMemo.h"
#include "ui/ShowMessageDlg.h"
#include "ui/StopSignals.h"
#include "ui/WinUtils.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>

namespace runbell {

namespace {

namespace fs = std::filesystem;
namespace MP = sl::MainProgram;

// Kept untranslated here and passed through Tr at each use, in the window title and the
// information box.
const char* const CaptionText = "Start Stowline under different user account";
// Upper limit in seconds, shared by the range of edDelay and the clamp in ShowGroup, so that a
// larger value from the settings is cut to 3600.
constexpr int StartDelayMax = 3600;

using sl::Q;
using sl::S;
using sl::Tr;

// The error_code overload keeps an unreadable or missing path from throwing; such a path counts as
// no directory, as does an empty one.
bool IsDir(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

// Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so a bare name comes back
// whole. "/jobs/daily.buj" gives "daily.buj".
std::string FileNameOf(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

// "Backup tasks|*.buj|all|*.*" as the file dialog writes its filters.
QString QtFilter(const std::string& filter) {
    // The parts alternate between description and pattern. The example above becomes "Backup tasks
    // (*.buj);;all (*.*)".
    const QStringList parts = Q(filter).split('|');
    QStringList filters;
    // Testing i + 1 drops a last description that has no pattern. Several patterns joined by
    // semicolons are separated by spaces instead, as Qt expects inside the brackets.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    return filters.join(";;");
}

// The hint is set untranslated. BuildControls translates the tooltips of all children of the
// central widget at its end, so a button made here must be created before that loop and under that
// widget.
QToolButton* IconButton(QWidget* parent, QStyle::StandardPixmap icon, const char* hint) {
    auto* button = new QToolButton(parent);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setToolTip(hint);
    return button;
}

// Text for the State column of a finished task. 0, 7 and 8 have wordings of their own here; any
// other code is left to GetTaskStatusText.
std::string ResultText(int result) {
    if (result == 0)
        return Tr("Done");
    if (result == 7)
        return Tr("Not started");
    if (result == 8)
        return Tr("Result not readable");
    return sl::GetTaskStatusText(result);
}

} // namespace

// ---- the host --------------------------------------------------------------------------

TPasswordAnswer TWindowHost::AskPassword(const std::string& prompt, std::string& password) {
    // Once a stop signal has come no new question may open, since nobody may be there to answer
    // it. Cancel lets the caller wind down as if the user had declined.
    if (FForm.FStopSignalled)
        return TPasswordAnswer::paCancel;
    int encMode = 0;
    // The dialog works on a local string, so the caller's password stays untouched unless the
    // answer is OK. The encryption mode is required by the call but not used afterwards.
    std::string pwd;
    const int result = FForm.PasswordDialog->Execute(sl::DefaultPos, FForm.Caption(), prompt, false,
                                                     false, pwd, encMode);
    if (result != sl::mrOk)
        return TPasswordAnswer::paCancel;
    password = std::move(pwd);
    return TPasswordAnswer::paOk;
}

TEndAnswer TWindowHost::AskEndAction(const std::string&) {
    // Only the unattended run asks this; the window never runs one.
    return {};
}

void TWindowHost::ErrorBox(const std::string& text) {
    sl::ErrorDialog(text);
}

void TWindowHost::LogLine(const std::string&) {
    // A run from the window keeps no log of its own; its status display shows each file.
}

// Refreshes the elapsed time, then handles pending events for at most about 20 ms. Clicks, close
// requests and other handlers can therefore run in the middle of a backup run, which is why they
// depend on FRunning and on disabled controls.
void TWindowHost::Pump() {
    FForm.ShowRunTime();
    QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool TWindowHost::Stopped() {
    return FForm.FStopSignalled;
}

// The index is the position in the group's task list, not the row in the display, because
// bbStartClick leaves unchecked tasks out. With tasks 0, 1 and 2 and task 1 unchecked, index 2 is
// found in row 1 through its stored UserRole value. An index without a row changes nothing.
void TWindowHost::TaskState(int index, TTaskState state, int result) {
    QTreeWidget* view = FForm.tvRun;
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = view->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toInt() != index)
            continue;
        switch (state) {
        case TTaskState::tsWaiting:
            item->setText(1, Q(Tr("Waiting")));
            break;
        case TTaskState::tsRunning:
            item->setText(1, Q(Tr("Running")));
            break;
        case TTaskState::tsEnded:
            item->setText(1, Q(ResultText(result)));
            // Success takes the text colour of the palette, so it stays readable in light and dark
            // themes; other results are shown in red.
            item->setForeground(1, result == 0 ? view->palette().text()
                                               : QBrush(QColor(0xD0, 0x30, 0x30)));
            break;
        }
    }
}

// ---- creation ----------------------------------------------------------------------------

TMainForm::TMainForm(TMainStart start, QWidget* parent)
    : QMainWindow(parent), FStart(std::move(start)), FHost(*this) {
    // The order matters: the controls come first, then the dialogs and the replaceable function
    // members, and FormCreate last, because it fills controls and sets up TaskScheduleDialog. The
    // groups are shown only in FormShow, at the first show of the window.
    setObjectName("MainForm");
    BuildControls();
    sl::OnFirstShow(*this, [this] { Guard([this] { FormShow(); }); });
    // The lifetime dialogs, in the order of the program block.
    PasswordDialog = std::make_unique<sl::TPasswordDialog>(this);
    ShortcutDialog = std::make_unique<TShortcutDialog>(this);
    AppDialog = std::make_unique<TAppDialog>(this);
    TaskScheduleDialog = std::make_unique<sl::TTaskScheduleDialog>(this);
    MailDialog = std::make_unique<sl::TStarterMailDialog>(this);
    // The file choosers, the log viewer, the directory chooser and the application starter are
    // callable members that hold these defaults. The click handlers go through them, so another
    // implementation can be put in without touching the handlers.
    ChooseTaskFiles = [this](const std::string& title, const std::string& folder,
                             const std::string& filter) {
        std::vector<std::string> files;
        // A cancelled dialog returns an empty list, which bbAddTaskClick treats as nothing to add.
        for (const QString& file :
             QFileDialog::getOpenFileNames(this, Q(title), Q(folder), QtFilter(filter)))
            files.push_back(S(file));
        return files;
    };
    ChooseLogFile = [this](const std::string& title, const std::string& folder,
                           const std::string& filter) {
        return S(QFileDialog::getOpenFileName(this, Q(title), Q(folder), QtFilter(filter)));
    };
    ShowLog = [](const std::string& title, const std::string& file, const std::string& section) {
        sl::TPrinterSettings printer;
        printer.Init();
        sl::ShowTextFileEx(title, file, Tr("Previous section"), Tr("Next section"), section,
                           Tr("Previous error"), Tr("Next error"), "  *** ",
                           sl::SafeFormat(Tr("Log files|*.%s|all|*.*"), "log"), sl::DefaultPos, 1,
                           sl::stShow,
                           sl::sbOpen | sl::sbPrint | sl::sbSearch | sl::sbSection | sl::sbError |
                               sl::sbFont | sl::sbCodepage,
                           printer);
    };
    // The same string is passed as the start folder and as the result, so dir must hold a usable
    // start folder on entry.
    ChooseDirectory = [](const std::string& title, std::string& dir) {
        return sl::SelectDirectory(title, false, false, dir, dir);
    };
    StartApplicationAs = StartApplication;
    if (sl::FileExists(FStart.IconFile))
        setWindowIcon(QIcon(Q(FStart.IconFile)));
    // The filter sits on the application, so it sees the events of every widget, including those
    // of dialogs. eventFilter has to sort out the ones that belong to this window.
    qApp->installEventFilter(this);
    FormCreate();
}

TMainForm::~TMainForm() {
    // Taken off first, so that no event reaches eventFilter while the members it uses are being
    // destroyed.
    qApp->removeEventFilter(this);
}

// Creates the controls in English, translates them in one pass near the end, and connects the
// signals last. A new text control needs to be added before the translation loop.
void TMainForm::BuildControls() {
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* rows = new QVBoxLayout(central);
    auto* columns = new QHBoxLayout;
    rows->addLayout(columns, 1);

    // Left: the group and its task files, the status display of a run.
    auto* left = new QVBoxLayout;
    columns->addLayout(left, 3);
    auto* groupRow = new QHBoxLayout;
    lbGroup = new QLabel("Backup &group:", central);
    cbTasks = new QComboBox(central);
    cbTasks->setToolTip("Select the backup group");
    cbTasks->setMinimumContentsLength(20);
    cbTasks->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    lbGroup->setBuddy(cbTasks);
    bbNewGroup = new QPushButton("&New group", central);
    bbNewGroup->setToolTip("Add a new backup group");
    bbEditGroups = new QPushButton("Ed&it groups", central);
    bbEditGroups->setToolTip("Rename, delete or reorder the backup groups");
    groupRow->addWidget(lbGroup);
    groupRow->addWidget(cbTasks, 1);
    groupRow->addWidget(bbNewGroup);
    groupRow->addWidget(bbEditGroups);
    left->addLayout(groupRow);

    lbTaskList = new QLabel("Bac&kup tasks (only the checked ones are started):", central);
    left->addWidget(lbTaskList);
    auto* taskRow = new QHBoxLayout;
    lbTasks = new QListWidget(central);
    lbTasks->setToolTip("Space checks or unchecks the selected task, Enter edits it");
    lbTasks->setMinimumSize(360, 160);
    lbTaskList->setBuddy(lbTasks);
    taskRow->addWidget(lbTasks, 1);
    auto* taskButtons = new QVBoxLayout;
    bbAddTask = new QPushButton("&Add", central);
    bbAddTask->setToolTip("Add backup tasks to the group");
    bbRemTask = new QPushButton("Remo&ve", central);
    bbRemTask->setToolTip("Remove the selected backup task from the group");
    UpBtn = IconButton(central, QStyle::SP_ArrowUp, "Move the selected task up");
    DownBtn = IconButton(central, QStyle::SP_ArrowDown, "Move the selected task down");
    bbEditTask = new QPushButton("&Edit task", central);
    bbEditTask->setToolTip("Edit the selected backup task");
    bbShowSlLog = new QPushButton("Backup log &file", central);
    bbShowSlLog->setToolTip("Show the log file of the selected backup task");
    taskButtons->addWidget(bbAddTask);
    taskButtons->addWidget(bbRemTask);
    auto* moveRow = new QHBoxLayout;
    moveRow->addWidget(UpBtn);
    moveRow->addWidget(DownBtn);
    moveRow->addStretch(1);
    taskButtons->addLayout(moveRow);
    taskButtons->addWidget(bbEditTask);
    taskButtons->addWidget(bbShowSlLog);
    taskButtons->addStretch(1);
    taskRow->addLayout(taskButtons);
    left->addLayout(taskRow, 1);

    gbStatus = new QGroupBox("Run", central);
    auto* statusRows = new QVBoxLayout(gbStatus);
    lbRunGroup = new QLabel(gbStatus);
    // Labels with this property get their text at run time, such as a group name or a clock, and
    // the translation loop must not look that up as a program text.
    lbRunGroup->setProperty("notranslate", true);
    statusRows->addWidget(lbRunGroup);
    tvRun = new QTreeWidget(gbStatus);
    tvRun->setColumnCount(2);
    tvRun->setHeaderLabels({"Backup task", "State"});
    tvRun->setRootIsDecorated(false);
    tvRun->setFocusPolicy(Qt::NoFocus);
    tvRun->setSelectionMode(QAbstractItemView::NoSelection);
    tvRun->header()->setStretchLastSection(false);
    tvRun->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tvRun->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    tvRun->setMinimumHeight(90);
    statusRows->addWidget(tvRun);
    lbRunTime = new QLabel(gbStatus);
    lbRunTime->setProperty("notranslate", true);
    statusRows->addWidget(lbRunTime);
    // Hidden until bbStartClick shows it. It stays visible after the run with the results, until
    // ShowGroup loads a group.
    gbStatus->setVisible(false);
    left->addWidget(gbStatus);

    // Right: the account and the run options of the group.
    auto* right = new QVBoxLayout;
    columns->addLayout(right, 2);
    auto* account = new QGroupBox("User account", central);
    auto* accountGrid = new QGridLayout(account);
    lbAccount = new QLabel("&User name:", account);
    edAccount = new QLineEdit(account);
    edAccount->setToolTip("User name, or domain\\user name (empty: your own account)");
    lbAccount->setBuddy(edAccount);
    accountGrid->addWidget(lbAccount, 0, 0, 1, 2);
    accountGrid->addWidget(edAccount, 1, 0, 1, 2);
    rbPwdPrompt = new QRadioButton("Prompt for pass&word", account);
    rbPwdPrompt->setToolTip("Ask for the password before each start");
    rbPwdFixed = new QRadioButton("Use fi&xed password", account);
    rbPwdFixed->setToolTip("Store the password with the group");
    btnUserPwd = new QToolButton(account);
    btnUserPwd->setText("...");
    btnUserPwd->setToolTip("Change the stored password");
    accountGrid->addWidget(rbPwdPrompt, 2, 0, 1, 2);
    accountGrid->addWidget(rbPwdFixed, 3, 0);
    accountGrid->addWidget(btnUserPwd, 3, 1);
    accountGrid->setColumnStretch(0, 1);
    right->addWidget(account);

    auto* logRow = new QGridLayout;
    lbLogDir = new QLabel("Log director&y:", central);
    edLogDir = new QLineEdit(central);
    edLogDir->setToolTip("Folder for the log files of the backups (empty: the usual one)");
    lbLogDir->setBuddy(edLogDir);
    bbLogDir = IconButton(central, QStyle::SP_DirOpenIcon, "Select log directory");
    logRow->addWidget(lbLogDir, 0, 0, 1, 2);
    logRow->addWidget(edLogDir, 1, 0);
    logRow->addWidget(bbLogDir, 1, 1);
    right->addLayout(logRow);

    rgStatus = new QGroupBox("Status window", central);
    auto* statusBox = new QVBoxLayout(rgStatus);
    StatusButtons = new QButtonGroup(this);
    const char* modes[] = {"None", "Close automatically", "Always wait for prompt",
                           "Wait for prompt only on errors", "Show only on errors"};
    // The button id is the Status value of a group. ShowGroup uses that value as an index into
    // rbStatus and StoreGroup reads it back with checkedId, so the order of the modes must not
    // change without converting stored settings.
    for (int i = 0; i < 5; ++i) {
        auto* button = new QRadioButton(modes[i], rgStatus);
        StatusButtons->addButton(button, i);
        rbStatus.push_back(button);
        statusBox->addWidget(button);
    }
    pnWait = new QWidget(rgStatus);
    auto* waitRow = new QHBoxLayout(pnWait);
    waitRow->setContentsMargins(0, 0, 0, 0);
    lbWait = new QLabel("Status display &time:", pnWait);
    edWait = new QSpinBox(pnWait);
    // The same limits as the clamp on Delay in ShowGroup.
    edWait->setRange(1, 99);
    edWait->setSuffix(" s");
    edWait->setToolTip("Seconds the status window stays open");
    lbWait->setBuddy(edWait);
    waitRow->addWidget(lbWait);
    waitRow->addWidget(edWait);
    waitRow->addStretch(1);
    statusBox->addWidget(pnWait);
    right->addWidget(rgStatus);

    auto* options = new QGroupBox("Options", central);
    auto* optionRows = new QGridLayout(options);
    cbNoSplash = new QCheckBox("No splas&h screen", options);
    cbSound = new QCheckBox("Play s&ound", options);
    cbRunAs = new QCheckBox("&Run as administrator", options);
    cbParallel = new QCheckBox("Para&llel processing of tasks", options);
    cbParallel->setToolTip("Start one backup program for each task, all at once");
    cbDelay = new QCheckBox("Delay &between tasks:", options);
    cbDelay->setToolTip("Seconds between the starts of parallel tasks");
    edDelay = new QSpinBox(options);
    edDelay->setRange(0, StartDelayMax);
    edDelay->setSuffix(" s");
    edDelay->setToolTip("Seconds between the starts of parallel tasks");
    optionRows->addWidget(cbNoSplash, 0, 0, 1, 2);
    optionRows->addWidget(cbSound, 1, 0, 1, 2);
    optionRows->addWidget(cbRunAs, 2, 0, 1, 2);
    optionRows->addWidget(cbParallel, 3, 0, 1, 2);
    optionRows->addWidget(cbDelay, 4, 0);
    optionRows->addWidget(edDelay, 4, 1);
    optionRows->setColumnStretch(2, 1);
    right->addWidget(options);

    auto* mailRow = new QHBoxLayout;
    cbMail = new QCheckBox("Send &mail on errors", central);
    cbMail->setToolTip("Mail the log after unattended runs with errors");
    MailBtn = IconButton(central, QStyle::SP_FileDialogDetailedView, "Mail settings");
    mailRow->addWidget(cbMail);
    mailRow->addWidget(MailBtn);
    mailRow->addStretch(1);
    right->addLayout(mailRow);
    right->addStretch(1);

    // The commands.
    auto* buttons = new QHBoxLayout;
    bbStart = new QPushButton("&Start", central);
    bbStart->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    bbStart->setToolTip("Start the checked backup tasks of the group");
    bbWinTask = new QPushButton("S&cheduled task", central);
    bbWinTask->setToolTip("Create or edit a scheduled task that starts backup groups");
    auto* taskMenu = new QMenu(bbWinTask);
    // Menu texts are translated right here, because the loop below visits widgets and a menu entry
    // is an action, not a widget.
    taskMenu->addAction(Q(Tr("&New scheduled task")), this,
                        [this] { Guard([this] { bbNewWinTaskClick(); }); });
    taskMenu->addAction(Q(Tr("&Edit scheduled task")), this,
                        [this] { Guard([this] { bbEditWinTaskClick(); }); });
    bbWinTask->setMenu(taskMenu);
    bbDesktop = new QPushButton("&Desktop shortcut", central);
    bbDesktop->setToolTip("Create a desktop shortcut that starts backup groups");
    bbStartApp = new QPushButton("A&pplication...", central);
    bbStartApp->setToolTip("Start an application under the group's user account");
    bbShowLog = IconButton(central, QStyle::SP_FileDialogContentsView, "Show Runbell's log");
    bbInfo = IconButton(central, QStyle::SP_MessageBoxInformation, "Program information");
    bbHelp = new QToolButton(central);
    bbHelp->setText("?");
    bbHelp->setToolTip("Help (F1)");
    bbQuit = new QPushButton("&Quit", central);
    bbQuit->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    buttons->addWidget(bbStart);
    buttons->addWidget(bbWinTask);
    buttons->addWidget(bbDesktop);
    buttons->addWidget(bbStartApp);
    buttons->addStretch(1);
    buttons->addWidget(bbShowLog);
    buttons->addWidget(bbInfo);
    buttons->addWidget(bbHelp);
    buttons->addWidget(bbQuit);
    rows->addLayout(buttons);
    lbVersion = new QLabel(central);
    lbVersion->setProperty("notranslate", true);
    lbVersion->setEnabled(false);
    rows->addWidget(lbVersion);

    // Translated once: every text above is the program's own.
    for (QWidget* w : central->findChildren<QWidget*>()) {
        if (w->property("notranslate").toBool())
            continue;
        if (auto* label = qobject_cast<QLabel*>(w))
            label->setText(Q(Tr(S(label->text()))));
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            button->setText(Q(Tr(S(button->text()))));
        else if (auto* box = qobject_cast<QGroupBox*>(w))
            box->setTitle(Q(Tr(S(box->title()))));
        if (!w->toolTip().isEmpty())
            w->setToolTip(Q(Tr(S(w->toolTip()))));
    }
    // Header captions belong to items of the tree and are not reached by the loop, so they are set
    // again in translated form.
    tvRun->setHeaderLabels({Q(Tr("Backup task")), Q(Tr("State"))});

    // Connects a signal to a handler without arguments; what the signal carries is dropped. The
    // handler is skipped while FShowing is set and otherwise runs inside Guard. The check is made
    // when the signal arrives, not when it is connected.
    const auto on = [this](auto* sender, auto signal, void (TMainForm::*handler)()) {
        connect(sender, signal, this, [this, handler] {
            if (!FShowing)
                Guard([this, handler] { (this->*handler)(); });
        });
    };
    on(bbNewGroup, &QPushButton::clicked, &TMainForm::bbNewGroupClick);
    // The buttons use clicked, which Qt sends for user actions but not for setChecked, so the
    // handlers can set check marks and radio buttons without calling each other.
    on(bbEditGroups, &QPushButton::clicked, &TMainForm::bbEditGroupsClick);
    on(bbAddTask, &QPushButton::clicked, &TMainForm::bbAddTaskClick);
    on(bbRemTask, &QPushButton::clicked, &TMainForm::bbRemTaskClick);
    on(UpBtn, &QToolButton::clicked, &TMainForm::UpBtnClick);
    on(DownBtn, &QToolButton::clicked, &TMainForm::DownBtnClick);
    on(bbEditTask, &QPushButton::clicked, &TMainForm::lbTasksDblClick);
    on(bbShowSlLog, &QPushButton::clicked, &TMainForm::bbShowSlLogClick);
    on(lbTasks, &QListWidget::itemDoubleClicked, &TMainForm::lbTasksDblClick);
    on(btnUserPwd, &QToolButton::clicked, &TMainForm::btnUserPwdClick);
    on(rbPwdFixed, &QRadioButton::clicked, &TMainForm::rbPwdFixedClick);
    on(rbPwdPrompt, &QRadioButton::clicked, &TMainForm::rbPwdPromptClick);
    on(bbLogDir, &QToolButton::clicked, &TMainForm::bbLogDirClick);
    on(StatusButtons, &QButtonGroup::idClicked, &TMainForm::rgStatusClick);
    on(cbParallel, &QCheckBox::clicked, &TMainForm::cbParallelClick);
    on(cbDelay, &QCheckBox::clicked, &TMainForm::cbDelayClick);
    on(cbMail, &QCheckBox::clicked, &TMainForm::cbMailClick);
    on(MailBtn, &QToolButton::clicked, &TMainForm::MailBtnClick);
    on(bbStart, &QPushButton::clicked, &TMainForm::bbStartClick);
    on(bbDesktop, &QPushButton::clicked, &TMainForm::bbDesktopClick);
    on(bbStartApp, &QPushButton::clicked, &TMainForm::bbStartAppClick);
    on(bbShowLog, &QToolButton::clicked, &TMainForm::bbShowLogClick);
    on(bbInfo, &QToolButton::clicked, &TMainForm::bbInfoClick);
    on(bbHelp, &QToolButton::clicked, &TMainForm::bbHelpClick);
    // Quit goes through close and so through closeEvent, which stores the settings and refuses
    // during a run.
    connect(bbQuit, &QPushButton::clicked, this, &QWidget::close);
    // Connected by hand because the handler needs the index. The activated signal comes only from
    // the user, not from setCurrentIndex, and also when the entry already shown is picked again.
    connect(cbTasks, &QComboBox::activated, this, [this](int index) {
        if (!FShowing)
            Guard([this, index] { cbTasksCloseUp(index); });
    });
    // Not held back by FShowing, because enabling the buttons only reads the state of the list and
    // changes no setting.
    connect(lbTasks, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
    // Typing 0 seconds means no delay, so the check mark goes too. FShowing keeps this from acting
    // while code sets the value.
    connect(edDelay, &QSpinBox::valueChanged, this, [this](int value) {
        if (!FShowing && value == 0 && cbDelay->isChecked())
            cbDelay->setChecked(false);
    });
}

// Reads the command line and the settings and prepares the run, without filling the group controls
// yet. FSettings and FOptions must be read before FRun is built, since it is constructed with
// them.
void TMainForm::FormCreate() {
    setWindowTitle(Q(Tr(CaptionText)));
    FJobDir = sl::AddTrailingDelimiter(sl::AddPath(FStart.UserPath, "Stowline"));
    FOptions = ParseStarterCommandLine(FStart.Arguments);
    FSettings = ReadStarterSettings(FStart.IniName);
    move(FSettings.Left, FSettings.Top);
    // A group named on the command line wins over the last one shown.
    if (!FOptions.Groups.empty())
        FSettings.LastTask = FOptions.Groups.front();
    FRun = std::make_unique<TStarterRun>(FHost, FSettings, FOptions);
    FRun->SlPath = FStart.SlPath;
    FRun->AIniPath = FStart.IniPath;
    FRun->LogName =
        sl::AddPath(sl::GetParentDir(FStart.IniName), std::string(ProgramName) + ".log");
    FRun->ProgVersName = sl::ProgramTitle(3);
    FRun->ProgramFolder = sl::PrgPath;
    cbMail->setChecked(FSettings.Mail.Enabled);
    // Without a group of that name the first one is taken. -1 stands for no groups at all, and
    // lasts until FormShow adds one.
    FTaskIndex = FSettings.FindGroup(FSettings.LastTask);
    if (FTaskIndex < 0)
        FTaskIndex = FSettings.Groups.empty() ? -1 : 0;
    // The status is kept because the scheduled task commands use it later for their error message;
    // a failed connection does not keep the window from opening.
    FSchedulerStatus = sl::ConnectTaskScheduler(FScheduler, FStart.TaskRoot);
    TaskScheduleDialog->ProgramPath = FStart.ProgramPath;
    // Lets the scheduling dialog open the shortcut dialog for the arguments of a task without
    // knowing this window.
    TaskScheduleDialog->OnEditStarterArguments =
        [this](std::string& arguments, const std::string& taskName, const std::string& groups) {
            return EditStarterArguments(arguments, taskName, groups);
        };
    // The preferred size of the controls, but at least 900 by 560, so longer translations can
    // widen the window.
    resize(sizeHint().expandedTo(QSize(900, 560)));
}

void TMainForm::FormShow() {
    // The mail dialog's histories live in the main program's settings file.
    if (!sl::SettingsDir.empty())
        MailDialog->LoadFromIni(sl::AddPath(sl::SettingsDir, MP::IniName));
    if (FSchedulerStatus == 0 && FScheduler)
        TaskScheduleDialog->InitTaskScheduler(FScheduler.get());
    lbVersion->setText(
        Q(sl::PrgName + sl::PlatformSuffix() + " (" + sl::GetProgVersion(3, "0.0.0.0") + ")"));
    AppDialog->LoadFromIni(FStart.IniName, "Applications");
    // The rest of the window expects a current group, so an empty settings file gets one new
    // group. It is written to disk with the next save.
    if (FSettings.Groups.empty()) {
        FSettings.Groups.emplace_back(Tr("New group"));
        FTaskIndex = 0;
    }
    // The combo box must hold its entries before ShowGroup can select one.
    FillGroupCombo();
    UpdateDelayControls();
    ShowGroup(FTaskIndex);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (FRunning) {
        // The results of the run would be lost, and the started programs orphaned.
        sl::ErrorDialog(Tr("Backups are running: the window cannot be closed before they end!"));
        event->ignore();
        return;
    }
    Guard([this] {
        // Store first, then save: SaveToIni writes FSettings and does not look at the group
        // controls.
        StoreGroup();
        SaveToIni();
    });
    event->accept();
}

std::string TMainForm::Caption() const {
    return S(windowTitle());
}

// ---- groups ------------------------------------------------------------------------------

TTaskProperties* TMainForm::Group() {
    if (FTaskIndex < 0 || FTaskIndex >= static_cast<int>(FSettings.Groups.size()))
        return nullptr;
    return &FSettings.Groups[static_cast<size_t>(FTaskIndex)];
}

// Rebuilds the combo box and renumbers the groups, so Index matches the position again after
// adding, deleting or reordering. Filling selects the first entry by itself, and FShowing ends up
// false, so callers follow with ShowGroup to set the right selection.
void TMainForm::FillGroupCombo() {
    FShowing = true;
    cbTasks->clear();
    for (size_t i = 0; i < FSettings.Groups.size(); ++i) {
        FSettings.Groups[i].Index = static_cast<int>(i);
        cbTasks->addItem(Q(FSettings.Groups[i].Desc));
    }
    FShowing = false;
}

// Item text is the full path, since StoreGroup reads the tasks back from the list. A missing file
// stays in the list and is only marked in its tooltip.
void TMainForm::FillTaskList(const TTaskProperties& group, int selected) {
    // Saved and restored rather than cleared, because ShowGroup calls this in the middle of its
    // own filling and still needs the flag afterwards.
    const bool showing = FShowing;
    FShowing = true;
    lbTasks->clear();
    for (const TTaskFile& task : group.Tasks) {
        auto* item = new QListWidgetItem(Q(task.FileName), lbTasks);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(task.Checked ? Qt::Checked : Qt::Unchecked);
        item->setToolTip(sl::FileExists(task.FileName)
                             ? Q(task.FileName)
                             : Q(task.FileName + " - " + Tr("Task file not found")));
    }
    // Keeps the wanted row inside the list: row 5 of a list with 3 entries becomes row 2. With an
    // empty list there is no valid range, hence the count check.
    if (lbTasks->count() > 0)
        lbTasks->setCurrentRow(std::clamp(selected, 0, lbTasks->count() - 1));
    FShowing = showing;
    UpdateButtons();
}

// Loads a group into the controls and makes it current. What the controls held before is
// overwritten, so edits to the old group must have gone through StoreGroup. An index out of range
// leaves everything as it is.
void TMainForm::ShowGroup(int index) {
    if (index < 0 || index >= static_cast<int>(FSettings.Groups.size()))
        return;
    FShowing = true;
    FTaskIndex = index;
    TTaskProperties& group = FSettings.Groups[static_cast<size_t>(index)];
    // Remembered by name rather than by position, so the same group is found at the next start
    // even after the list was reordered.
    FSettings.LastTask = group.Desc;
    cbTasks->setCurrentIndex(index);
    edLogDir->setText(Q(group.AltLogDir));
    bbShowSlLog->setEnabled(true);
    edAccount->setText(Q(group.User));
    // The password has no edit field; FUserPwd holds the working copy until StoreGroup.
    FUserPwd = group.Pwd;
    // A fixed password that is empty makes no sense, so such a group is switched to prompting, in
    // the settings as well as on screen.
    if (group.Pwd.empty())
        group.PwdPrompt = true;
    (group.PwdPrompt ? rbPwdPrompt : rbPwdFixed)->setChecked(true);
    // Values from the settings can lie outside the choices offered. The clamp keeps the index
    // within the five buttons; a stored 9 selects the last one.
    const int status = std::clamp(group.Status, 0, 4);
    rbStatus[static_cast<size_t>(status)]->setChecked(true);
    cbNoSplash->setChecked(group.NoSplash);
    cbSound->setChecked(group.PlaySound);
    cbParallel->setChecked(group.ParProc);
    cbRunAs->setChecked(group.RunAs);
    edDelay->setValue(std::clamp(group.StartDelay, 0, StartDelayMax));
    edWait->setValue(std::clamp(group.Delay, 1, 99));
    FillTaskList(group, 0);
    UpdateWaitPanel();
    // Must come after edDelay and cbParallel are set, because the delay check box is derived from
    // their values.
    UpdateDelayControls();
    // The display belongs to the last run, perhaps of another group. During a run it has to stay.
    if (!FRunning)
        gbStatus->setVisible(false);
    FShowing = false;
    UpdateButtons();
}

// Writes the controls back into the current group in memory; nothing goes to disk here. It
// rebuilds the task list, so references to single tasks taken earlier are no longer valid.
void TMainForm::StoreGroup() {
    TTaskProperties* group = Group();
    if (!group)
        return;
    FSettings.LastTask = group->Desc;
    group->AltLogDir = sl::Trim(S(edLogDir->text()));
    group->User = sl::Trim(S(edAccount->text()));
    group->Pwd = FUserPwd;
    // The same rule as in ShowGroup: without a stored password the group always prompts.
    group->PwdPrompt = rbPwdPrompt->isChecked() || group->Pwd.empty();
    // checkedId gives -1 when no button is checked, which becomes mode 0.
    group->Status = std::max(0, StatusButtons->checkedId());
    group->NoSplash = cbNoSplash->isChecked();
    group->PlaySound = cbSound->isChecked();
    group->ParProc = cbParallel->isChecked();
    group->RunAs = cbRunAs->isChecked();
    // The settings have no separate switch for the delay: 0 means off. With the box unchecked, 0
    // is stored whatever the number field shows.
    group->StartDelay = cbDelay->isChecked() ? edDelay->value() : 0;
    group->Delay = edWait->value();
    // Names, order and check marks are taken from the list widget, which alone knows about tasks
    // added, removed or moved since the last store.
    group->Tasks.clear();
    for (int i = 0; i < lbTasks->count(); ++i)
        group->AddTask(S(lbTasks->item(i)->text()), lbTasks->item(i)->checkState() == Qt::Checked);
}

// The position is that of the window, the size that of the central widget. A write error is shown
// and not passed on, so starting a backup or closing the window goes on.
void TMainForm::SaveToIni() {
    FSettings.Top = y();
    FSettings.Left = x();
    FSettings.Height = centralWidget()->height();
    FSettings.Width = centralWidget()->width();
    try {
        SaveStarterSettings(FStart.IniName, FSettings);
    } catch (const sl::EWriteError& e) {
        sl::ErrorDialog(e.what());
    }
}

// The display time matters in two of the five modes only; the others hide the field.
void TMainForm::UpdateWaitPanel() {
    const int mode = StatusButtons->checkedId();
    pnWait->setVisible(mode == stDelay || mode == stError);
}

void TMainForm::UpdateDelayControls() {
    const bool parallel = cbParallel->isChecked();
    cbDelay->setEnabled(parallel && !FRunning);
    edDelay->setEnabled(parallel && !FRunning);
    const bool showing = FShowing;
    FShowing = true;
    // The check mark follows the number: 20 seconds show it checked, 0 unchecked. FShowing is put
    // back to its former value, because ShowGroup calls this while it is still filling.
    cbDelay->setChecked(edDelay->value() > 0);
    FShowing = showing;
}

// Works out afresh what can be used, from FRunning, the selected row and the parallel option. Call
// it after any change to one of these.
void TMainForm::UpdateButtons() {
    const bool idle = !FRunning;
    const bool selected = lbTasks->currentRow() >= 0;
    for (QWidget* w : std::initializer_list<QWidget*>{
             cbTasks, bbNewGroup, bbEditGroups, bbAddTask, edAccount, rbPwdPrompt, rbPwdFixed,
             btnUserPwd, edLogDir, bbLogDir, rgStatus, cbNoSplash, cbSound, cbParallel, cbRunAs,
             bbStart, bbWinTask, bbDesktop, bbQuit})
        w->setEnabled(idle);
    lbTasks->setEnabled(idle);
    bbRemTask->setEnabled(idle && selected);
    // The first row cannot go up and the last cannot go down. With three tasks, Up needs row 1 or
    // 2 and Down row 0 or 1; row -1, no selection, disables both.
    UpBtn->setEnabled(idle && lbTasks->currentRow() > 0);
    DownBtn->setEnabled(idle && selected && lbTasks->currentRow() < lbTasks->count() - 1);
    // A selection is not needed, because lbTasksDblClick falls back to the first task.
    bbEditTask->setEnabled(idle && lbTasks->count() > 0);
    cbDelay->setEnabled(idle && cbParallel->isChecked());
    edDelay->setEnabled(idle && cbParallel->isChecked());
}

void TMainForm::rgStatusClick() {
    UpdateWaitPanel();
}

void TMainForm::cbParallelClick() {
    UpdateDelayControls();
}

// Brings the number in line with the check mark: checking the box over a 0 suggests 20 seconds,
// and unchecking it sets 0. FShowing keeps the change of the number from acting on the box in
// turn.
void TMainForm::cbDelayClick() {
    if (cbDelay->isChecked() && edDelay->value() == 0) {
        FShowing = true;
        edDelay->setValue(20);
        FShowing = false;
    } else if (!cbDelay->isChecked()) {
        FShowing = true;
        edDelay->setValue(0);
        FShowing = false;
    }
}

void TMainForm::cbTasksCloseUp(int index) {
    // Picking the shown group again would otherwise reload it and move the selection back to the
    // first task.
    if (index == FTaskIndex)
        return;
    StoreGroup();
    ShowGroup(index);
}

void TMainForm::bbNewGroupClick() {
    std::string name;
    if (!sl::InputText(sl::BottomLeftPos(bbNewGroup), Tr("Add new group"), Tr("Name:"), false,
                       name))
        return;
    name = sl::Trim(name);
    if (name.empty())
        return;
    // Done before the list grows and before another group is shown, while FTaskIndex still points
    // to the group in the controls.
    StoreGroup();
    const int found = FSettings.FindGroup(name);
    // Names must stay unique, since LastTask and the command line refer to groups by name. A name
    // already in use leads to the existing group if the user agrees, and to no change otherwise.
    if (found >= 0) {
        if (sl::ConfirmDialogAt(sl::BottomLeftPos(bbNewGroup),
                                sl::SafeFormat(Tr("Group \"%s\" already exists - Edit?"), name)))
            ShowGroup(found);
        return;
    }
    FSettings.Groups.emplace_back(name);
    FillGroupCombo();
    ShowGroup(static_cast<int>(FSettings.Groups.size()) - 1);
}

void TMainForm::bbEditGroupsClick() {
    StoreGroup();
    sl::TStringList list;
    // Each row carries the old position of its group, so its settings can be found again after
    // rows were renamed or moved.
    for (size_t i = 0; i < FSettings.Groups.size(); ++i)
        list.Add(FSettings.Groups[i].Desc, std::make_shared<size_t>(i));
    int index = FTaskIndex;
    if (!sl::EditHistList(sl::BottomLeftPos(bbEditGroups), Tr("Edit group list"),
                          Tr("Backup groups"), list, true, true, index))
        return;
    // Each group takes the name at its position; the editor refused names twice over.
    std::vector<TTaskProperties> groups;
    for (int i = 0; i < list.Count(); ++i) {
        // Rows added in the editor have no old position and get a default group. If A, B, C become
        // C, A, the rows carry 2 and 0, and the new list holds the settings of C and A in that
        // order.
        const auto original = std::static_pointer_cast<size_t>(list.Objects(i));
        // Copied into a separate list, since FSettings.Groups must stay intact until the last row
        // has looked up its original.
        TTaskProperties group = original ? FSettings.Groups[*original] : TTaskProperties();
        group.Desc = list[i];
        groups.push_back(std::move(group));
    }
    FSettings.Groups = std::move(groups);
    // Deleting all groups still leaves one, as the window needs a current group.
    if (FSettings.Groups.empty())
        FSettings.Groups.emplace_back(Tr("New group"));
    // ShowGroup ignores an index out of range, so the one from the editor is fitted to the new
    // list first.
    FTaskIndex = std::clamp(index, 0, static_cast<int>(FSettings.Groups.size()) - 1);
    FillGroupCombo();
    ShowGroup(FTaskIndex);
}

// ---- task files --------------------------------------------------------------------------

void TMainForm::bbAddTaskClick() {
    // A task folder that does not exist yet leaves the documents folder to start in.
    const std::string folder = IsDir(FSettings.LastDir) ? FSettings.LastDir
                               : IsDir(FJobDir)         ? FJobDir
                                                        : FStart.UserPath;
    const std::vector<std::string> files = ChooseTaskFiles(
        Tr("Select backup task"), folder, sl::SafeFormat(Tr("Backup tasks|*.%s|all|*.*"), "buj"));
    // New tasks go to the end of the list, checked, and the last one becomes the selected one. The
    // group itself takes them over at the next StoreGroup; only LastDir is set at once, for the
    // next file dialog.
    for (const std::string& file : files) {
        auto* item = new QListWidgetItem(Q(file), lbTasks);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        item->setToolTip(Q(file));
        lbTasks->setCurrentItem(item);
        FSettings.LastDir = sl::GetParentDir(file);
    }
    UpdateButtons();
}

void TMainForm::bbRemTaskClick() {
    const int row = lbTasks->currentRow();
    if (row < 0)
        return;
    // takeItem hands the item over to the caller, so it has to be deleted here. The task file on
    // disk is not touched.
    delete lbTasks->takeItem(row);
    // The selection stays at the same row, now the following task, or moves to the new last row:
    // removing row 2 of 3 selects row 1.
    if (lbTasks->count() > 0)
        lbTasks->setCurrentRow(std::min(row, lbTasks->count() - 1));
    UpdateButtons();
}

void TMainForm::UpBtnClick() {
    const int row = lbTasks->currentRow();
    if (row <= 0)
        return;
    // Taken out and put back as the same item, so path, check mark and tooltip move with it.
    // Between the two calls this method owns the item.
    QListWidgetItem* item = lbTasks->takeItem(row);
    lbTasks->insertItem(row - 1, item);
    lbTasks->setCurrentRow(row - 1);
}

void TMainForm::DownBtnClick() {
    const int row = lbTasks->currentRow();
    if (row < 0 || row >= lbTasks->count() - 1)
        return;
    QListWidgetItem* item = lbTasks->takeItem(row);
    // The target row counts after the removal. Moving A in A, B, C leaves B, C, and inserting at
    // row 1 gives B, A, C.
    lbTasks->insertItem(row + 1, item);
    lbTasks->setCurrentRow(row + 1);
}

// ---- account, log folder, mail -----------------------------------------------------------

void TMainForm::btnUserPwdClick() {
    // Editing works on a copy, so cancelling keeps the old password.
    std::string pwd = FUserPwd;
    if (!sl::NewPasswordEx(sl::BottomLeftPos(btnUserPwd),
                           Tr("User name: ") + sl::Trim(S(edAccount->text())), pwd, true, false, 2))
        return;
    // The radio buttons follow the result: an empty password means prompting. The group gets the
    // change at the next StoreGroup.
    FUserPwd = pwd;
    (FUserPwd.empty() ? rbPwdPrompt : rbPwdFixed)->setChecked(true);
}

// A fixed password needs a value, so choosing it without one asks at once. When none is entered,
// the choice goes back to prompting.
void TMainForm::rbPwdFixedClick() {
    if (!FUserPwd.empty())
        return;
    btnUserPwdClick();
    if (FUserPwd.empty())
        rbPwdPrompt->setChecked(true);
}

// Choosing the prompt drops the password held here, and the next StoreGroup removes it from the
// group. Going back to the fixed password then asks for it again.
void TMainForm::rbPwdPromptClick() {
    FUserPwd.clear();
}

void TMainForm::bbLogDirClick() {
    // Only an absolute path is used as the starting point; an empty or relative entry starts in
    // the settings folder.
    const std::string field = sl::Trim(S(edLogDir->text()));
    std::string dir =
        field.starts_with('/') ? sl::GetExistingDir(field, sl::SettingsDir) : sl::SettingsDir;
    if (!ChooseDirectory(Tr("Select log directory"), dir))
        return;
    // Removes trailing slashes but leaves the root alone: "/var/log/" becomes "/var/log", and "/"
    // stays.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    edLogDir->setText(Q(dir));
    bbShowSlLog->setEnabled(true);
}

void TMainForm::cbMailClick() {
    if (cbMail->isChecked() && !FSettings.Mail.Enabled) {
        // Switching mail on asks for the settings it needs.
        const bool ok = MailDialog->Execute(Tr("Send mail on errors"), true, FSettings.Mail);
        // The box stays checked only if the dialog was confirmed and mail is enabled in the
        // settings; cancelling takes the check mark back. setChecked sends no clicked signal, so
        // this handler is not entered again.
        cbMail->setChecked(ok && FSettings.Mail.Enabled);
        return;
    }
    // Switching off needs no dialog and keeps the other mail settings for later.
    FSettings.Mail.Enabled = cbMail->isChecked();
}

void TMainForm::MailBtnClick() {
    if (MailDialog->Execute("", true, FSettings.Mail))
        cbMail->setChecked(FSettings.Mail.Enabled);
}

// ---- logs, info, help --------------------------------------------------------------------

void TMainForm::bbShowLogClick() {
    if (!sl::FileExists(FRun->LogName)) {
        sl::ErrorDialogAt(sl::TopLeftPos(bbShowLog), Tr("Log file not found: ") + FRun->LogName);
        return;
    }
    ShowLog(Caption(), FRun->LogName, ProgramName);
}

void TMainForm::bbShowSlLogClick() {
    if (lbTasks->count() == 0) {
        sl::ErrorDialog(Tr("Log not available"));
        return;
    }
    // Without a selection the first task is meant. The list is known to have an entry at this
    // point.
    const int row = std::max(0, lbTasks->currentRow());
    // The log folder is read from the field, so a folder just typed counts even before the group
    // is stored.
    std::string file = GetTaskLogFile(S(lbTasks->item(row)->text()), sl::Trim(S(edLogDir->text())));
    if (file.empty()) {
        sl::ErrorDialog(Tr("Log not available"));
        return;
    }
    // When the expected log does not exist, the user picks one, starting in the folder where it
    // should be, or in the settings folder if that is missing too. Cancelling ends the command
    // without a message.
    if (!sl::FileExists(file)) {
        std::string folder = sl::GetParentDir(file);
        if (!IsDir(folder))
            folder = sl::SettingsDir;
        file = ChooseLogFile(Tr("Select log file"), folder,
                             sl::SafeFormat(Tr("Log files|*.%s|all|*.*"), "log"));
        if (file.empty())
            return;
    }
    ShowLog(Caption(), file, "Stowline -");
}

void TMainForm::bbInfoClick() {
    sl::InfoDialogAt(sl::TopLeftPos(bbInfo) + QPoint(30, 0),
                     sl::ProgramInfo(FStart.SlPath, Tr(CaptionText), 3));
}

void TMainForm::bbHelpClick() {
    sl::ShowHelp("sl-runbell.html");
}

// Finds a help text for the widget with the focus: its own tooltip first, then the label that
// belongs to it, then the tooltips of its parents up to this window. Empty if none of them has
// one.
std::string TMainForm::FocusedHint() const {
    const QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return {};
    // A radio button of the status group tells the group's caption.
    if (focus->parentWidget() == rgStatus)
        return S(rgStatus->title());
    std::string hint = S(focus->toolTip());
    if (hint.empty()) {
        // Covers fields without a tooltip. The ampersand marking the shortcut key is removed from
        // the label text.
        for (const QLabel* label : findChildren<QLabel*>())
            if (label->buddy() == focus)
                hint = S(label->text().remove('&'));
    }
    for (const QWidget* w = focus->parentWidget(); hint.empty() && w && w != this;
         w = w->parentWidget())
        hint = S(w->toolTip());
    return hint;
}

void TMainForm::ShowFocusedHint() {
    const std::string hint = FocusedHint();
    if (!hint.empty())
        sl::MessageDialog(sl::CursorPos(), hint, 0, sl::mdtCustom, sl::mbOK, sl::dmActiveForm);
}

// ---- the run -----------------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> TMainForm::StatusRows() const {
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 0; i < tvRun->topLevelItemCount(); ++i)
        rows.emplace_back(S(tvRun->topLevelItem(i)->text(0)), S(tvRun->topLevelItem(i)->text(1)));
    return rows;
}

void TMainForm::SetRunning(bool running) {
    // Set first, because both update methods read it to decide what is enabled.
    FRunning = running;
    UpdateButtons();
    UpdateDelayControls();
    // Closed once the run has returned to the event loop, not from inside it.
    if (!running && FStopSignalled)
        QTimer::singleShot(0, this, [this] { close(); });
}

void TMainForm::StopBySignal() {
    // Set before the open questions are cancelled, so a run that continues afterwards finds
    // Stopped true and gets Cancel for any further password.
    FStopSignalled = true;
    // A question open (the password of a run, any dialog) is answered as Cancel: the
    // run then ends what it started, and nothing waits for a person.
    sl::CancelOpenQuestions();
    // During a run closeEvent would refuse; SetRunning closes the window once the run is over.
    if (!FRunning)
        close();
}

void TMainForm::ShowRunTime() {
    // The clock is valid only from bbStartClick to the end of its run. Editing a task also sets
    // FRunning but starts no clock, so Pump changes no time then.
    if (!FRunClock.isValid())
        return;
    const qint64 seconds = FRunClock.elapsed() / 1000;
    char time[32];
    // Minutes and two-digit seconds, without hours: 125 seconds give 2:05 and 3725 give 62:05.
    std::snprintf(time, sizeof time, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    lbRunTime->setText(
        Q((FRunning ? Tr("Running for ") : Tr("Finished after ")) + std::string(time)));
}

// Stores and saves the group, builds a display row for each checked task, then lets FRun work
// through the group. The call returns only after RunGroup does, with Pump handling events
// meanwhile.
void TMainForm::bbStartClick() {
    if (FRunning)
        return;
    StoreGroup();
    SaveToIni();
    TTaskProperties* group = Group();
    if (!group)
        return;
    if (FStart.SlPath.empty()) {
        sl::ErrorDialog(sl::MainProgramNotFoundText());
        return;
    }
    tvRun->clear();
    for (size_t i = 0; i < group->Tasks.size(); ++i) {
        if (!group->Tasks[i].Checked)
            continue;
        auto* item = new QTreeWidgetItem(tvRun);
        item->setText(0, Q(FileNameOf(group->Tasks[i].FileName)));
        item->setToolTip(0, Q(group->Tasks[i].FileName));
        item->setText(1, Q(Tr("Waiting")));
        // Keeps the position in the task list, by which TWindowHost::TaskState finds the row
        // again.
        item->setData(0, Qt::UserRole, static_cast<int>(i));
    }
    lbRunGroup->setText(Q(Tr("Backup group:") + " " + group->Desc));
    gbStatus->setVisible(!group->Tasks.empty());
    // Started before SetRunning and ShowRunTime, so the first time shown is 0:00.
    FRunClock.start();
    SetRunning(true);
    ShowRunTime();
    // A destructor ends the run, so the controls come back even if RunGroup throws. FRunning is
    // cleared first, which turns the text into "Finished after"; the clock is invalidated last,
    // because ShowRunTime shows nothing without it and later calls must leave the final time
    // standing.
    struct TEnd {
        TMainForm& Form;
        ~TEnd() {
            Form.SetRunning(false);
            Form.ShowRunTime();
            Form.FRunClock.invalidate();
        }
    } end{*this};
    FRun->RunGroup(FTaskIndex, true);
}

void TMainForm::lbTasksDblClick() {
    // The task is read from the group below, so the list must be stored first; otherwise a file
    // just added would be missing.
    StoreGroup();
    TTaskProperties* group = Group();
    if (!group)
        return;
    if (group->Tasks.empty()) {
        sl::ErrorDialog(Tr("No backup tasks specified!"));
        return;
    }
    const int row = std::max(0, lbTasks->currentRow());
    // A copy, since the task list is rebuilt by each StoreGroup while the name is needed further
    // on.
    const std::string file = group->Tasks[static_cast<size_t>(row)].FileName;
    if (FStart.SlPath.empty()) {
        sl::ErrorDialog(sl::MainProgramNotFoundText());
        return;
    }
    // Builds the command line from the quoted program path, the options, the quoted task file and
    // the edit option. The option helpers supply their own leading separator; the file name needs
    // one added.
    std::string line = sl::QuoteArgument(FStart.SlPath);
    line += sl::MakeValueOption(MP::Option::StartApp, MP::StartApp::Runbell);
    if (!group->AltLogDir.empty())
        line += sl::MakeValueOption(MP::Option::LogDir, group->AltLogDir);
    line += " " + sl::QuoteArgument(file);
    line += sl::MakeOption(MP::Option::Edit);
    std::string password = group->Pwd;
    // Asks only when no password is stored and the group runs under an account other than the
    // caller's. Cancelling ends the command before anything is started or locked.
    if (password.empty() && !ResolveAccount(group->User).Caller) {
        const std::string prompt = sl::SafeFormat(
            Tr("Enter the password for user \"%s\"\r\nto start the backup task \"%s\""),
            group->User, FileNameOf(file));
        if (FHost.AskPassword(prompt, password) != TPasswordAnswer::paOk)
            return;
    }
    SetRunning(true);
    std::string text;
    int result = 0;
    {
        // The inner block ends the running state before the error box below opens, so the window
        // is usable again by then, also when RunBackup throws.
        struct TEnd {
            TMainForm& Form;
            ~TEnd() { Form.SetRunning(false); }
        } end{*this};
        result = FRun->RunBackup(group->User, password, line, text);
    }
    // Ended by a signal: nobody waits for a box.
    if (result != 0 && !FStopSignalled)
        sl::ErrorDialog(text);
}

// ---- scheduled task, desktop shortcut, application ---------------------------------------

std::string TMainForm::GroupNames() const {
    std::vector<std::string> names;
    for (const TTaskProperties& group : FSettings.Groups)
        names.push_back(group.Desc);
    return JoinGroupList(names);
}

std::string TMainForm::ShortcutOptionText() const {
    std::string text;
    // The option text starts with a separator for appending to a command line. It comes first
    // here, so substr(1) cuts that off. Without an own ini path the result is just "/logmode:1".
    if (!FStart.IniPath.empty())
        text = sl::MakeValueOption("ini", FStart.IniPath).substr(1) + " ";
    return text + "/logmode:1";
}

// Called from the scheduling dialog. The task name is passed as a copy, so a change to it is not
// handed back; only the arguments are. An empty group list stands for all groups.
bool TMainForm::EditStarterArguments(std::string& arguments, const std::string& taskName,
                                     const std::string& groups) {
    std::string name = taskName;
    return ShortcutDialog->Execute(Tr("Create Windows Scheduled Task"), Tr("Name of task:"),
                                   Tr("Next"), arguments, name,
                                   groups.empty() ? GroupNames() : groups, false);
}

void TMainForm::bbNewWinTaskClick() {
    if (!TaskScheduleDialog->IsAvailable()) {
        sl::ErrorDialog(sl::SchedulerErrorMessage(FSchedulerStatus));
        return;
    }
    StoreGroup();
    // Both strings are filled by the shortcut dialog and then handed to the scheduling dialog;
    // cancelling the first one ends the command.
    std::string options = ShortcutOptionText();
    std::string name;
    if (!ShortcutDialog->Execute(Tr("Create Windows Scheduled Task"), Tr("Name of task:"),
                                 Tr("Next"), options, name, GroupNames(), false))
        return;
    int result = 0;
    // Result 4 opens the scheduling dialog once more; any other result ends the loop.
    do {
        result = TaskScheduleDialog->Execute(-1, sl::paStarter, FJobDir, name, options);
    } while (result == 4);
}

void TMainForm::bbEditWinTaskClick() {
    if (!TaskScheduleDialog->IsAvailable()) {
        sl::ErrorDialog(sl::SchedulerErrorMessage(FSchedulerStatus));
        return;
    }
    StoreGroup();
    int result = 0;
    do {
        result = TaskScheduleDialog->Execute(0, sl::paStarter, FJobDir, "", GroupNames());
    } while (result == 4);
    // Here 7 is a result of the dialog, saying that no matching task exists, and has nothing to do
    // with the 7 in ResultText. Agreeing goes on with creating a new task.
    if (result == 7 && sl::ConfirmDialog(sl::SafeFormat(
                           Tr("No scheduled tasks using %s found!\r\nCreate new task?"),
                           std::string(ProgramName))))
        bbNewWinTaskClick();
}

void TMainForm::bbDesktopClick() {
    StoreGroup();
    // Declared outside the loop, so that a failed attempt keeps name and options for the next one.
    std::string options = ShortcutOptionText();
    std::string name;
    const std::string icon = sl::FileExists(FStart.IconFile) ? FStart.IconFile : std::string();
    // A shortcut that cannot be written brings the dialog back with what was typed.
    for (;;) {
        if (!ShortcutDialog->Execute(Tr("Create Desktop shortcut"), Tr("Name of shortcut:"),
                                     Tr("OK"), options, name, GroupNames(), true))
            return;
        // Declining to replace the shortcut ends the whole command; it does not return to the
        // dialog.
        if (sl::DesktopShortcutExists(name) &&
            !sl::ConfirmDialog(
                sl::SafeFormat(Tr("Replace existing desktop shortcut \"%s\"?"), name)))
            return;
        try {
            sl::WriteDesktopShortcut(StarterShortcut(FStart.ProgramPath, icon, name, options));
            return;
        } catch (const sl::Exception& e) {
            sl::ErrorDialog(Tr("Error creating desktop shortcut!") + "\r\n" + e.what());
        }
    }
}

void TMainForm::bbStartAppClick() {
    StoreGroup();
    TTaskProperties* group = Group();
    if (!group)
        return;
    // Copies, so what the dialog changes applies to this start only and the group keeps its
    // account and password.
    std::string account = group->User, password = group->Pwd, command;
    if (!AppDialog->Execute(account, password, command))
        return;
    // Only a failed start is reported with this text; other exceptions pass on to the Guard around
    // the handler.
    try {
        StartApplicationAs(account, password, command);
    } catch (const sl::EProcessError& e) {
        sl::ErrorDialog(
            sl::SafeFormat(Tr("Error starting application: %s"), std::string(e.what())));
    }
}

// ---- keys --------------------------------------------------------------------------------

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    // Only keys meant for this window, not for its dialogs.
    auto* key = sl::WindowKeyPress(*this, watched, event);
    if (!key)
        return QMainWindow::eventFilter(watched, event);
    const auto* widget = static_cast<QWidget*>(watched);
    if (key->modifiers() == Qt::NoModifier && key->key() == Qt::Key_F1) {
        Guard([this] { bbHelpClick(); });
        return true;
    }
    if (key->modifiers() == Qt::NoModifier && key->key() == Qt::Key_F11) {
        Guard([this] { ShowFocusedHint(); });
        return true;
    }
    // The modifiers are not tested, because Enter on the keypad arrives with KeypadModifier and
    // would fail a test for none.
    if (widget == lbTasks && !FRunning &&
        (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
        Guard([this] { lbTasksDblClick(); });
        return true;
    }
    // The list would toggle a checkable item on Space by itself. Consuming the key here keeps the
    // check mark from being switched twice.
    if (widget == lbTasks && !FRunning && key->key() == Qt::Key_Space &&
        key->modifiers() == Qt::NoModifier) {
        if (QListWidgetItem* item = lbTasks->currentItem())
            item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace runbell
