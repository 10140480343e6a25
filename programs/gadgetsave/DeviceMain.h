#pragma once
// Gadgetsave's main window: the connected devices, the chosen device's storages and
// folders as a tree in which the folders to back up are selected, the files of the folder
// under the cursor, the settings of a run (destination, time slot, filter, packing,
// overwrite rule, archive bit), the progress log, and the task files with their desktop
// shortcut and unattended start.
//
// The window only wires its controls to the core: the device list, the structure, the
// task files and the run live in programs/gadgetsave/core and report through the
// window's host (TWindowHost). No exception leaves a handler.

#include "programs/gadgetsave/DeviceWindowHost.h"
#include "programs/gadgetsave/core/DeviceCmdLine.h"
#include "programs/gadgetsave/core/DeviceRun.h"
#include "programs/gadgetsave/core/DeviceSession.h"
#include "programs/gadgetsave/core/DeviceSettings.h"
#include "programs/gadgetsave/core/DeviceTask.h"
#include "ui/RunState.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace sl {
class THistoryCombo;
class TNumUpDown;
class TRangeEdit;
class TShellDirDialog;
class TTextFilter;
} // namespace sl

namespace gadgetsave {

class TMainForm;

// What the window starts with.
struct TMainStart {
    std::string IniName;                // Gadgetsave.ini in the settings folder
    std::string UserPath;               // the documents folder
    std::vector<std::string> Arguments; // without the program
    std::string ProgramPath;            // the program the desktop shortcut starts
    std::string IconFile;               // the program's icon ("" none)
    bool Headless = false;              // no display: nobody to ask, the start at once
    sl::TDeviceApiFactory Devices = sl::CreateSystemDeviceApi;
};

enum class TEditStatus { esNew, esChanged, esSaved };

class TMainForm : public QMainWindow {
public:
    explicit TMainForm(TMainStart start, QWidget* parent = nullptr);
    ~TMainForm() override;

    // ---- the handlers (public for the tests) ----
    void FormShow();
    // The start of a program without a display: what the first show does, with no window
    // drawn (nobody could see it, and the offscreen platform has nothing to draw it with).
    void StartWithoutDisplay();
    // SIGTERM, SIGINT or SIGHUP: a run stops as with Stop and says so in its log, an open
    // question is cancelled, no box is shown any more (its text goes to standard error),
    // and the window closes (without asking) once the run returned.
    void StopBySignal();
    void StartTimer();
    void lbDevicesClick(int index);
    void bbRefreshClick();
    void tvObjectsClick();
    void lvFilesColumnClick(int column);
    void cbTimeSlotChange();
    void FromDateChange();
    void ToDateChange();
    void cbCompClick();
    void bbNoCompClick();
    void FilterBtnClick();
    void bbPhDirClick();
    void bbDestDirClick();
    void bbStartClick();
    void bbPauseClick();
    void bbOpenClick();
    void bbSaveClick();
    void bbSaveAsClick();
    void bbShortcutClick();
    void bbResetClick();
    void bbInfoClick();
    void bbHelpClick();
    void bbCopyClick();

    bool LoadTask(const std::string& fileName);
    bool SaveTask(const std::string& fileName);
    bool SaveTaskAs();
    // 0 go on, 1 go on (no task), 2 cancel.
    int AskSave();
    void SetEditStatus(TEditStatus status);
    // Hands the memo the log lines it does not show yet.
    void FlushLog();

    // ---- state, for the tests ----
    bool Running() const { return FRun.Running(); }
    bool RunPaused() const { return FRun.Paused(); }
    TEditStatus EditStatus() const { return FEditStatus; }
    const std::string& TaskName() const { return FTaskName; }
    const std::string& JobDir() const { return FJobDir; }
    const std::vector<std::string>& LogLines() const { return FLogLines; }
    // The content indexes of the selected tree nodes, in selection order.
    std::vector<int> Selection() const;
    // The selected nodes' device paths.
    std::vector<std::string> SelectedPaths() const;
    sl::TTextFilter& FileFilter() { return *FFilter; }
    TDeviceSession& Session() { return *FSession; }
    const TDeviceRunResult& LastRun() const { return FLastRun; }
    // The exit code of the unattended run (ecNoRun when none ran).
    int ExitCode() const { return FExitCode; }
    // The file dialogs of the task files (save?, title, folder, name): the chosen file,
    // empty for Cancel. The tests replace them.
    std::function<std::string(bool, const std::string&, const std::string&, const std::string&)>
        ChooseTaskFile;
    // Called between the files of a run, after the window had its turn; for the tests.
    std::function<void()> OnRunPump;

    // ---- controls ----
    QListWidget* lbDevices;
    QPushButton* bbRefresh;
    QGroupBox* gbDevice;
    QLabel* lbManufacturer;
    QLabel* lbType;
    QLabel* lbDescription;
    QLabel* lbPower;
    QLabel* lbFirmware;
    QLabel* imgWarning;
    QTreeWidget* tvObjects = nullptr;
    QTreeWidget* lvFiles;
    sl::THistoryCombo* edDestDir = nullptr;
    QToolButton* bbPhDir;
    QToolButton* bbDestDir;
    QGroupBox* gbTimeSlot;
    QComboBox* cbTimeSlot;
    QLabel* lbFrom;
    QDateTimeEdit* FromDate;
    QLabel* lbTo;
    QDateEdit* ToDate;
    sl::TRangeEdit* reDays;
    sl::TNumUpDown* udDays;
    QLabel* lbDays;
    QGroupBox* gbProcessing;
    QCheckBox* cbComp;
    QCheckBox* cbZipComp;
    QLabel* lbNoComp;
    QPlainTextEdit* lbxNoComp;
    QToolButton* bbNoComp;
    QLineEdit* edFilter;
    QLabel* lbRegEx;
    QToolButton* FilterBtn;
    QGroupBox* rgOverwrite;
    QRadioButton* rbOlder;
    QRadioButton* rbAll;
    QRadioButton* rbNone;
    QCheckBox* cbArchive;
    QPlainTextEdit* meProgress;
    QLabel* lbLastFolder;
    QPushButton* bbStart;
    QPushButton* bbPause;
    QPushButton* bbOpen;
    QPushButton* bbSave;
    QPushButton* bbSaveAs;
    QPushButton* bbShortcut;
    QPushButton* bbReset;
    QPushButton* bbCopy;
    QPushButton* bbHelp;
    QPushButton* bbInfo;
    QPushButton* bbQuit;

    std::unique_ptr<sl::TShellDirDialog> ShellDirDialog;

protected:
    // Space in the tree ticks a folder; the destination field's caret is remembered.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class TWindowHost;
    TMainStart FStart;
    TWindowHost FHost;
    std::unique_ptr<TDeviceSession> FSession;
    std::unique_ptr<sl::TTextFilter> FFilter;
    TDeviceSettings FSettings;
    TDeviceCmdLine FCmdLine;
    std::string FJobDir;
    std::string FTaskName;
    TEditStatus FEditStatus = TEditStatus::esNew;
    // The progress log: every line, and how many of them the memo shows already.
    std::vector<std::string> FLogLines;
    size_t FShownLines = 0;
    bool FLastLineShown = true; // false: the memo's last line was rewritten since
    qint64 FLastFlush = 0;
    qint64 FLastPump = 0;
    int FDestCaret = -1;
    bool FFromShowsTime = false; // the from-picker shows a time of day
    int FSortColumn = 0;
    bool FSortDescending = false;
    // The run's life: running, paused, asked to stop, closing after it.
    sl::TRunState FRun;
    bool FClosing = false;
    bool FLoading = false; // controls set by the program: no change of the edit state
    bool FStopSignalled = false;
    bool FMessagesUnattended = false; // boxes turned off by a stop signal, on again at the end
    bool FStarted = false;            // the start sequence has begun
    int FExitCode = ecNoRun;
    TDeviceRunResult FLastRun;

    void BuildControls();
    QWidget* BuildDevicePanel();
    QWidget* BuildSettingsPanel();
    QWidget* BuildButtons();
    void FormCreate();
    void ReadSettingsFile();
    void SaveSettings();
    // The controls as the run settings.
    TDeviceSettings CollectSettings();
    void ReadTimeSlotControls();
    void ShowTimeSlot();
    void ShowTimeSlotControls();
    void ShowCompControls();
    void ShowNoCompList();
    void ShowFilterText();
    void ShowCaption();
    void ShowDeviceInfo();
    void ApplyTask(const TDeviceTask& task);
    // The device list with the task's device chosen, its box and its tree (not read again).
    void ShowTaskDevice(const std::string& deviceName);
    // The log of an unattended run with "/close", as far as it goes; false when it could
    // not be written (the error is shown where tellFailure).
    bool SaveRunLog(bool tellFailure = true);
    // Puts a destination at the top of the history and into the field.
    void AddDestination(const std::string& text);
    void Changed();
    // The device list anew, with the first line when one is given.
    void LoadDeviceList(const std::string& firstLine = {});
    // The tree of the open device (reading its structure first when asked).
    void BuildTree(bool read);
    void SelectStorages();
    void FillNode(QTreeWidgetItem* item);
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, int index);
    // The node of an object, its ancestors' nodes made on the way; none when the object
    // is not below the device.
    QTreeWidgetItem* NodeOf(int index);
    void ListFiles(QTreeWidgetItem* item);
    void SortFiles();
    // Starts or ends a run in the window: the run's controls, and Save and Shortcut.
    void SetRunning(bool running);
    void RunBackup();
    void RunUnattended();
    void AppendLog(int indent, const std::string& text);
    void RewriteLog(int indent, const std::string& text);
    void ClearLog();
    void AdjustColumns();
    // A handler's body: a library exception becomes an error box, after the log lines
    // written so far.
    void Guard(const std::function<void()>& body) {
        sl::GuardHandler(body, [this](const std::string&) { FlushLog(); });
    }
    std::string ChooseFile(bool save);
};

} // namespace gadgetsave
