// Gadgetsave's main window: its start, show and close, the unattended start, the progress
// log and the run. Its controls, device tree, settings controls and task files are in the
// DeviceMain*.cpp beside it, the host the core reports through in DeviceWindowHost.cpp.

#include "programs/gadgetsave/DeviceMain.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/InitProg.h"
#include "foundation/MainProgram.h"
#include "foundation/SlUtils.h"
#include "foundation/StringUtils.h"
#include "platform/StringUtils.h"
#include "programs/gadgetsave/DeviceMainShared.h"
#include "transfer/TextFilter.h"
#include "ui/HListBox.h"
#include "ui/ShellDirDlg.h"
#include "ui/ShowMessageDlg.h"
#include "ui/StopSignals.h"
#include "ui/WinUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>

namespace gadgetsave {

using namespace mainparts;

namespace {

constexpr int DesignWidth = 1100;
constexpr int DesignHeight = 820;

} // namespace

// ---- creation ----------------------------------------------------------------------------

TMainForm::TMainForm(TMainStart start, QWidget* parent)
    : QMainWindow(parent), FStart(std::move(start)), FHost(*this) {
    setObjectName("MainForm");
    FFilter = std::make_unique<sl::TTextFilter>(true, true);
    sl::OnFirstShow(*this, [this] { Guard([this] { FormShow(); }); });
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
    if (FMessagesUnattended)
        sl::SetUnattendedMessages(false);
    edDestDir->removeEventFilter(this);
    edDestDir->lineEdit()->removeEventFilter(this);
    tvObjects->removeEventFilter(this);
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

void TMainForm::StartWithoutDisplay() {
    Guard([this] { FormShow(); });
}

void TMainForm::StopBySignal() {
    FStopSignalled = true;
    // Nobody answers a question now: it is cancelled, and none is asked on the way out.
    FClosing = true;
    sl::CancelOpenQuestions();
    // Nor does anybody close a box: what is still said (a log or the settings that cannot
    // be written) goes to standard error, as in a run without a display.
    if (!sl::UnattendedMessages()) {
        sl::SetUnattendedMessages(true);
        FMessagesUnattended = true;
    }
    // An unattended run that has not begun yet: its log says it was stopped.
    if (!FStarted && FCmdLine.ForceTask) {
        FStarted = true;
        AppendLog(0, sl::ProgramTitle(4));
        AppendLog(0, "  *** " + FHost.StopText());
        SaveRunLog();
    }
    // A run is asked to stop, and the window closes once it has returned.
    close();
}

bool TMainForm::SaveRunLog(bool tellFailure) {
    if (!FCmdLine.CloseProg || FTaskName.empty())
        return true;
    try {
        SaveUnattendedLog(UnattendedLogName(sl::GetParentDir(FStart.IniName), FTaskName),
                          FLogLines);
        return true;
    } catch (const std::exception& e) {
        if (tellFailure)
            sl::ErrorDialog(e.what());
        return false;
    }
}

void TMainForm::StartTimer() {
    if (FStarted)
        return;
    FStarted = true;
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
        SaveRunLog();
        close();
    }
}

void TMainForm::RunUnattended() {
    ClearLog();
    TDeviceTask task;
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
        FExitCode =
            FSession->RunUnattended(FTaskName, task, *FFilter, [this](const TDeviceTask& loaded) {
                // While the run goes on the window shows the task's device, its box and its
                // tree; the task is unchanged. Without a display nobody would see them.
                if (!FStart.Headless) {
                    ShowTaskDevice(loaded.DeviceName);
                    ApplyTask(loaded);
                    ShowCaption();
                    FlushLog();
                }
                // The log of the last run must not stand for this one should this one be
                // killed: it is replaced now by this run's beginning. A failure is said when
                // the whole log is saved after the run.
                SaveRunLog(false);
            });
    }
    ShowCaption();
    // Without a display nobody could close the window: an unattended start ends here, as
    // it does when the window was closed during the run.
    if (!FCmdLine.CloseProg && !FStart.Headless && !FRun.CloseAfterRun() && !FStopSignalled)
        return;
    if (!SaveRunLog() && FExitCode == ecOk)
        FExitCode = ecErrors;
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
    // A window that was never shown (a run without a display) is no window Qt counts: the
    // program ends with it here.
    if (!isVisible())
        QCoreApplication::exit(0);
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
        AppendLog(0, "  *** " + FHost.StopText());
}

} // namespace gadgetsave
