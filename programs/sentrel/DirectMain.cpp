/*
 * Runs the main window of the directory monitor and keeps its controls, the tray icon and the
 * status window in step with the core, which holds the tasks and settings. A one-second timer
 * calls the core's Tick and shows what it returns; ApplyMonitoringState switches the controls when
 * monitoring has gone on or off. The core reaches the window through TWindowHost. Closing goes
 * through FormClose, which reads FGoStandby to choose between the tray and the end of the program,
 * so callers set that flag first. FEditing, FEnding and FPumping hold off actions that must not
 * overlap.
 */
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

// ---- the host -------------------------------------------------------------------------

void TWindowHost::LogLine(const std::string& line) {
    FForm.meLog->appendPlainText(QLines(line));
}

void TWindowHost::ShowWarning(const std::string& text) {
    // Not modal: the tick that found the missing destination goes on.
    FForm.ShowHint->Execute(sl::DefaultPos, htWarning, S(FForm.windowTitle()), text, 0);
}

void TWindowHost::ShowError(const std::string& text) {
    sl::ErrorDialog(text);
}

// Handles events for up to 20 ms and then sleeps briefly, so that a loop calling this does not
// keep a processor busy. FPumping is a count because an event handled here can lead to another
// Pump; tmBackupTimer does nothing until it is back at zero.
void TWindowHost::Pump() {
    ++FForm.FPumping;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --FForm.FPumping;
}

void TWindowHost::Post(std::function<void()> task) {
    // Queued, so the caller returns before the task runs. With the form as context, Qt drops a
    // task still waiting when the form is destroyed. The task may have switched monitoring, hence
    // the call after it.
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
    // The lines keep the order in which ViewFilesList builds them: task by task.
    ChangedFiles->SetSorted(false);
    // Gives an empty string when the dialog is cancelled; bbShowLogClick takes that as nothing
    // chosen.
    ChooseFile = [this](const std::string& title, const std::string& folder,
                        const std::string& filter) {
        return S(QFileDialog::getOpenFileName(this, QLines(title), QLines(folder), QLines(filter)));
    };
    FTray->OnTrigger = [this] { Guard([this] { TrayTrigger(); }); };
    FTray->SetMenu(pmTaskbar);
    tmBackup.setInterval(1000);
    connect(&tmBackup, &QTimer::timeout, this, [this] { Guard([this] { tmBackupTimer(); }); });
    tmStartTimer.setSingleShot(true);
    connect(&tmStartTimer, &QTimer::timeout, this, [this] { StartScreen->close(); });
    FTrayPoll.setInterval(2000);
    connect(&FTrayPoll, &QTimer::timeout, this, [this] { Guard([this] { TrayPollTimer(); }); });
    // Comes last because it uses the core, the controls and the timers set up above.
    Guard([this] { FormCreate(); });
}

TfrmSentrel::~TfrmSentrel() {
    // No tick may reach the core once it is being taken down.
    tmBackup.stop();
    FTrayPoll.stop();
    // The status window has no parent, so Qt would not delete it along with this one.
    if (FInfo)
        delete FInfo.data();
    // The tray port is shared and can outlive the window: the callback holds this, and the menu
    // belongs to the window, so both are taken off.
    FTray->OnTrigger = nullptr;
    FTray->SetMenu(nullptr);
    FTray->Remove();
    // The final pass runs while the window is still whole.
    if (FCore->Monitoring())
        FCore->StopMonitoring();
    // The core writes through FHost into the controls, so it has to go while both still exist.
    FCore.reset();
}

void TfrmSentrel::Guard(const std::function<void()>& body) {
    // The error names folders and files from outside: its log line and its box escape them.
    sl::GuardHandler(
        body,
        [this](const std::string& error) { AddLog("  *** " + sl::EscapeControlChars(error)); },
        sl::TErrorText::Escaped);
}

void TfrmSentrel::AddLog(const std::string& line) {
    FCore->AddLog(line);
}

void TfrmSentrel::FormCreate() {
    FCaption = Tr("File change monitoring with direct backup") + " (" + std::string("Sentrel") +
               sl::PlatformSuffix() + " " + sl::GetProgVersion(3, "0.0.0.0") + ")";
    setWindowTitle(QLines(FCaption));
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
    // Read after Load, so /hide wins over the stored value. It also sets the check box below, from
    // which SyncSettings takes the value to be saved.
    if (FCmd.Hide)
        s.SysTray = true;
    // A stored size has a lower limit: a width of 150 opens as 200, and a height below DHeight
    // opens as DHeight.
    resize(std::max(s.Width, 200), std::max(s.Height, DHeight));
    move(s.Left, s.Top);
    // Only the corner is taken from the result, so a window left outside the work area is moved
    // but not resized.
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
    // Until this is set, moveEvent and resizeEvent leave the settings alone, and
    // ApplyMonitoringState sets up the controls even though the state has not changed.
    FCreated = true;
}

void TfrmSentrel::ApplyIntervalControls(int value, int unit, int min, int max, int step,
                                        const std::string& hint) {
    cbIntUnit->setCurrentIndex(unit);
    // The limits come before the value, which belongs to the range of the new unit and not to that
    // of the one before.
    reInterval->SetMinValue(min);
    reInterval->SetMaxValue(max);
    reInterval->SetValue(value);
    udInterval->SetIncrement(step);
    reInterval->setToolTip(QLines(hint));
}

void TfrmSentrel::EnableInterval() {
    // The interval is fixed while monitoring runs; SyncSettings likewise leaves it alone then.
    const bool on = cbPeriodic->isChecked() && !FCore->Monitoring();
    reInterval->setEnabled(on);
    udInterval->setEnabled(on);
    cbIntUnit->setEnabled(on);
}

int TfrmSentrel::GetInterval() const {
    // The namespace is needed: without it the name would mean this method, which takes no
    // arguments.
    return sentrel::GetInterval(cbPeriodic->isChecked(), static_cast<int>(reInterval->Value()),
                                static_cast<TIntervalUnit>(cbIntUnit->currentIndex()));
}

// ---- show, close, end -----------------------------------------------------------------

void TfrmSentrel::CheckForce() {
    // The window has not been shown yet. Without /force it simply opens; with it, monitoring
    // starts first, and the window stays hidden only if the program gets into the tray.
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
    // Lets the start screen paint itself before FormClose goes on.
    QApplication::processEvents();
    // A false result means the program did not get into the tray, so the window has to be there to
    // reach it.
    if (!FormClose())
        show();
}

void TfrmSentrel::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. FormShow would then move the selection back to the first task.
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
    // Brings the newest log line into view, as lines may have been added while the window was
    // hidden.
    meLog->verticalScrollBar()->setValue(meLog->verticalScrollBar()->maximum());
}

void TfrmSentrel::closeEvent(QCloseEvent* event) {
    // A close from the window manager is the quit button's.
    if (event->spontaneous() && !FEnding)
        FGoStandby = cbSysTray->isChecked();
    // Stays false when FormClose fails with an exception, so the window then remains open.
    bool hide = false;
    Guard([this, &hide] { hide = FormClose(); });
    if (hide)
        event->accept();
    else
        event->ignore();
}

// Returns true when the window may go away and false when it must stay. It does not hide the
// window itself: closeEvent accepts the event, and bbQuitClick hides it.
bool TfrmSentrel::FormClose() {
    if (FEditing)
        return false;
    // The end is already under way, so a further close just goes through without a second save or
    // stop.
    if (FEnding)
        return true;
    // Saved while the window is still visible, because SyncSettings reads the place and size only
    // then.
    SaveSettings();
    if (!FGoStandby) {
        EndProgram();
        return true;
    }
    if (!FTray->Available()) {
        // Without a tray the program must stay reachable: on the taskbar, minimised.
        AddLog(Tr("No notification area: the window stays on the taskbar, minimised"));
        showMinimized();
        // Looks every two seconds for a tray that appears later; see TrayPollTimer.
        FTrayPoll.start();
        return false;
    }
    // FormShow does not take the icon away, so one from an earlier trip into the background can
    // still be there.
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

// Does the tray part of FormClose without the balloon, and hides the window itself because no
// close event is involved here.
void TfrmSentrel::GoIntoTray() {
    FTray->Remove();
    FTray->Add(FCore->TbStatus(), FStart.Paths.ProgVersName);
    FInTray = true;
    hide();
}

void TfrmSentrel::EndProgram() {
    if (FEnding)
        return;
    // Set before the final pass, which lets events through: a second request to quit then returns
    // at once instead of starting another stop.
    FEnding = true;
    if (FCore->Monitoring())
        StopMonitoring();
    // Saves again although FormClose has just done so: SyncSettings takes the interval from the
    // controls only when monitoring is off, which is certain only from here on.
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
    // Written before EndProgram and its final pass, so the settings are already saved if the
    // process is ended during that pass.
    SaveSettings();
    EndProgram();
    hide();
}

void TfrmSentrel::SyncSettings() {
    TSentrelSettings& s = FCore->Settings();
    // A minimised or maximised window does not have the size to come back to, and a hidden one
    // keeps what moveEvent and resizeEvent last stored.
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
    // Keeps the last normal position in the settings, for a save made while the window is hidden
    // or minimised.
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
    // Qt counts a minimised window as visible, so this has to be tested first.
    if (isMinimized())
        showNormal();
    else if (!isVisible())
        show();
    raise();
    activateWindow();
}

// ---- interval and options -------------------------------------------------------------

void TfrmSentrel::cbPeriodicClick() {
    FCore->SetBuInterval(GetInterval());
    EnableInterval();
}

void TfrmSentrel::cbIntUnitCloseUp() {
    // The unit alone decides the new value: what was entered is replaced, not converted. The core
    // learns of it at the next StartMonitoring or SyncSettings.
    const TIntervalControls c = UnitControls(static_cast<TIntervalUnit>(cbIntUnit->currentIndex()));
    ApplyIntervalControls(c.Value, c.Unit, c.Min, c.Max, c.Step, c.Hint);
}

void TfrmSentrel::cbSysTrayClick() {
    FCore->Settings().SysTray = cbSysTray->isChecked();
    UpdateQuitButton();
}

void TfrmSentrel::UpdateQuitButton() {
    // Reads the same check box as bbQuitClick, so the picture and the hint tell what a click will
    // do.
    if (cbSysTray->isChecked()) {
        bbQuit->setIcon(QIcon(TrayPicture(TTaskBarStatus::tbsWait, 16, devicePixelRatioF())));
        bbQuit->setToolTip(QLines(Tr("Move program to background")));
    } else {
        bbQuit->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
        bbQuit->setToolTip(QLines(Tr("Quit program and save settings")));
    }
}

// ---- monitoring -----------------------------------------------------------------------

bool TfrmSentrel::StartMonitoring() {
    // Set before the start because ApplyMonitoringState takes the clock's lap and the countdown
    // text from the core's interval.
    FCore->SetBuInterval(GetInterval());
    const bool started = FCore->StartMonitoring();
    UpdateDirList();
    ApplyMonitoringState();
    return started;
}

void TfrmSentrel::StopMonitoring() {
    // With monitoring off this does nothing, so bbQuitClick and pmiQuitClick call it without a
    // test of their own.
    if (!FCore->Monitoring())
        return;
    // The final pass lets the window breathe: nothing may start anything meanwhile.
    centralWidget()->setEnabled(false);
    pmTaskbar->setEnabled(false);
    try {
        FCore->StopMonitoring();
    } catch (...) {
        // A failed pass must not leave the window and the tray menu disabled. The exception then
        // goes on to the caller.
        centralWidget()->setEnabled(true);
        pmTaskbar->setEnabled(true);
        throw;
    }
    centralWidget()->setEnabled(true);
    pmTaskbar->setEnabled(true);
    ApplyMonitoringState();
}

void TfrmSentrel::ApplyMonitoringState() {
    // The core is null while the constructor is still making it and after the destructor has reset
    // it.
    if (!FCore)
        return;
    const bool on = FCore->Monitoring();
    // This is called on every tick, so it returns at once unless monitoring has changed. During
    // FormCreate it always goes on, to set up the first state.
    if (on == FShownMonitoring && FCreated)
        return;
    FShownMonitoring = on;
    if (on) {
        laFiles->setText(QLines(CountText(FCore->FileCount())));
        laNoSched->hide();
        sbViewFiles->hide();
        btnRemove->setEnabled(false);
        cbPeriodic->setEnabled(false);
        bbStop->setEnabled(true);
        bbStart->setToolTip(QLines(Tr("Start immediate backup")));
        pmiStartStop->setText(QLines(Tr("Stop monitoring")));
        tmBackup.start();
        const int interval = FCore->BuInterval();
        // Without an interval there is nothing to count down: SetLapLength turns 0 into a lap of
        // 1, and the clock stays hidden.
        cpWait->SetLapLength(interval);
        cpWait->Reset();
        cpWait->SetProgressStatus(sl::psNudge);
        cpWait->setVisible(interval > 0);
        laCount->setText(QLines(CountdownText(interval, FCore->TimeCount())));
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
        // An empty text skips the loop over the tasks, which clears and hides the label.
        ShowGone({});
        sbViewFiles->hide();
        cpWait->SetProgressStatus(sl::psOff);
        cpWait->hide();
        cpWait->Reset();
        pmiStartStop->setText(QLines(Tr("Start monitoring")));
        pmiStartImm->setEnabled(false);
        bbStart->setToolTip(QLines(Tr("Start monitoring the selected directories")));
        if (lbDirs->count() > 0 && lbDirs->currentRow() < 0)
            lbDirs->setCurrentRow(0);
    }
    EnableInterval();
    // During FormCreate the task details are left alone; FormShow fills them in when the window
    // appears.
    if (FCreated)
        ShowTaskInfo(SelectedIndex());
    RepaintList();
}

void TfrmSentrel::ShowGone(const std::string& goneText) {
    std::string lines;
    const auto& tasks = FCore->Tasks();
    for (size_t i = 0; i < tasks.size() && !goneText.empty(); ++i) {
        const TMonTask& task = *tasks[i];
        if (!task.DirGone && !task.WaitsForTaskFile())
            continue;
        if (!lines.empty())
            lines += "\n";
        // The number is the task's place in the list counted from one, so index 2 is shown as 3. A
        // missing directory takes precedence when both conditions hold.
        lines += sl::ZeroPad(2, static_cast<int>(i + 1)) + ": " +
                 (task.DirGone ? Tr("Directory is missing") : Tr("Task not found"));
    }
    laGone->setText(QLines(lines));
    laGone->setToolTip(QLines(goneText));
    laGone->setVisible(!lines.empty());
}

void TfrmSentrel::bbStartClick() {
    if (FEditing)
        return;
    if (FCore->Monitoring()) {
        // Only a request, which the core acts on later. The button stays off until a tick reports
        // StartEnabled again, so that one click does not become several.
        FCore->SetInstantBackup(true);
        bbStart->setEnabled(false);
        return;
    }
    if (!StartMonitoring())
        return;
    ShowTaskInfo(SelectedIndex());
    // Set before close(), whose event is not spontaneous, so closeEvent leaves the flag as it is
    // here.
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
    // Read before Tick, which moves the countdown on; the clock's reset below needs the old value.
    const int before = FCore->TimeCount();
    const TTickView v = FCore->Tick();
    cpWait->SetBackColor(QColor::fromRgb(v.ClockBack));
    cpWait->SetBarColor(QColor::fromRgb(v.ClockFore));
    bbStart->setEnabled(v.StartEnabled && !FEditing);
    pmiStartImm->setEnabled(v.StartEnabled);
    laFiles->setText(QLines(v.FilesText));
    sbViewFiles->setVisible(v.ViewFilesVisible && !v.PassStarted);
    laCount->setText(QLines(v.CountdownText));
    ShowGone(v.GoneText);
    FTray->SetTip(v.Tip);
    if (FInfo)
        FInfo->ShowStatus(v.StatusTime, v.StatusFiles);
    if (cpWait->isVisible())
        cpWait->SetPosition(v.ClockPosition);
    // Only a pass that came with the countdown at its end restarts the clock. If 40 were left
    // before the tick, as can happen with an immediate backup, the clock runs on.
    if (v.PassStarted && before <= 1 && FCore->BuInterval() > 0)
        cpWait->Reset();
    if (v.IconChanged)
        FTray->SetIcon(v.Status);
    // Catches monitoring that was switched on or off during the tick.
    ApplyMonitoringState();
    RepaintList();
}

// ---- the log --------------------------------------------------------------------------

void TfrmSentrel::bbCopyClick() {
    const QTextCursor cursor = meLog->textCursor();
    QString text = cursor.hasSelection() ? cursor.selectedText() : meLog->toPlainText();
    // Qt separates the lines of a selection with U+2029 instead of a line feed, which other
    // programs would not show as a line break.
    text.replace(QChar::ParagraphSeparator, '\n');
    QApplication::clipboard()->setText(text);
}

void TfrmSentrel::bbClearClick() {
    meLog->clear();
}

void TfrmSentrel::bbShowLogClick() {
    const std::string file =
        ChooseFile(Tr("Select log file"), FCore->MainDefaults().LogDir + "Sentrel*.log",
                   sl::SafeFormat(Tr("Watchdog logs (*.%s);;all (*)"), "log"));
    if (file.empty())
        return;
    sl::TPrinterSettings printer;
    printer.Init();
    sl::LoadPrinterSettings(FStart.Paths.MainIni, "Printer", printer);
    // The error mark is the same "  *** " that Guard puts before its log lines, so the error
    // buttons lead to those entries.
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
        // Tasks that are not enabled are left out but still counted, so the numbers match those in
        // ShowGone.
        if (tasks[i]->MonStatus != TMonTaskStatus::mtEnabled)
            continue;
        for (const std::string& name : tasks[i]->FileList)
            list.push_back(sl::ZeroPad(2, static_cast<int>(i + 1)) + ": " + name);
    }
    // The list is never empty, so the pop-up always has a line to show.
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
    // The check mark is read as the state the user wants. If the change fails, it is put back to
    // match what is still in place.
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
    // An open window is brought to the front; with the window hidden, the small status window
    // appears instead.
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
    // Takes the screen under the mouse pointer, then the primary one. With neither, an area of 800
    // by 600 and an edge of -1 stand in.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    const int edge = screen ? PanelEdge(screen->geometry(), area) : -1;
    auto* info = new TShowInfoDialog(nullptr);
    // Qt must not delete the dialog on closing, because the handler of finished below does that.
    info->setAttribute(Qt::WA_DeleteOnClose, false);
    FInfo = info;
    info->Prepare(FStart.Paths.ProgVersName, InfoWindowText(FCore->Tasks()), Tr("Edit monitoring"),
                  InfoWindowPoint(edge, area), true, true, true,
                  [this] { return FCore->GetChangedFiles(); });
    connect(info, &QDialog::finished, this, [this, info](int result) {
        // One status window at a time: the next click opens a new one.
        FInfo = nullptr;
        // The dialog is still sending its signal here, so it is deleted only once control is back
        // in the event loop.
        QTimer::singleShot(0, info, [info] { delete info; });
        Guard([this, result] { InfoResult(result); });
    });
    info->setWindowModality(Qt::NonModal);
    info->show();
}

void TfrmSentrel::InfoResult(int result) {
    // The start result asks for an immediate backup and also brings up the main window; Cancel
    // does neither.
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
    // Quoted because the path becomes part of a command line and may contain spaces.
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
    // ApplyMonitoringState sets the icon only when monitoring goes off, so after a start it is set
    // here without waiting for a tick.
    FTray->SetIcon(FCore->TbStatus());
}

void TfrmSentrel::pmiProgClick() {
    ShowMainWindow();
}

void TfrmSentrel::pmiQuitClick() {
    if (FEditing)
        return;
    StopMonitoring();
    // Set after the stop, since a close from the window manager handled during the final pass can
    // set the flag again.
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
    // The line may have changed the tasks or started monitoring, so both the list and the controls
    // are brought up to date.
    UpdateDirList();
    ApplyMonitoringState();
}

} // namespace sentrel
