#pragma once
// Sentrel's main window: the list of monitor tasks with the selected task's backup
// settings, the interval, the options, Start, Stop and Quit, the log, and the status
// group with its clock. It also keeps the tray icon with its menu, the status window and
// the program's small windows for the program's lifetime.
//
// The window only wires its controls to the core (TSentrel) and is the core's host. No
// exception leaves a handler: errors become message boxes and log lines.

#include "programs/sentrel/core/Sentrel.h"
#include "programs/sentrel/core/SentrelHost.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace sl {
class TListSelectDialog;
class TNumUpDown;
class TRangeEdit;
} // namespace sl

namespace sentrel {

class ITrayPort;
class TClkProgress;
class TfrmSentrel;
class TfrmShowHint;
class TSelectListItemDialog;
class TShowFilterDialog;
class TShowInfoDialog;
class TStartScreen;

// What the window starts with.
struct TWindowStart {
    TSentrelPaths Paths;
    std::string UserPath;               // the documents folder, with a trailing "/"
    std::string SlPath;                 // the main program ("" when not found)
    std::string ProgramPath;            // the running program, for start on logon
    std::string AutostartPath;          // the start-on-logon entry
    std::vector<std::string> Arguments; // without the program
    std::shared_ptr<ITrayPort> Tray;    // null: Qt's tray icon
};

// The window as the core's host.
class TWindowHost final : public ISentrelHost {
public:
    explicit TWindowHost(TfrmSentrel& form) : FForm(form) {}
    void LogLine(const std::string& line) override;
    void ShowWarning(const std::string& text) override;
    void ShowError(const std::string& text) override;
    void Pump() override;
    void Post(std::function<void()> task) override;
    void ShowWindow() override;

private:
    TfrmSentrel& FForm;
};

class TfrmSentrel : public QMainWindow {
    friend class TWindowHost;

public:
    explicit TfrmSentrel(TWindowStart start, QWidget* parent = nullptr);
    ~TfrmSentrel() override;

    // The design's client size.
    static constexpr int DWidth = 700;
    static constexpr int DHeight = 600;

    // ---- start-up and the window's life ----
    // Shows the window, or with /force starts monitoring and goes into the tray.
    void CheckForce();
    void FormShow();
    // What closing does: into the tray while GoStandby is set (false when the window
    // must stay: no tray, or the main program is editing), else the program ends.
    bool FormClose();
    void SaveSettings();
    // SIGTERM and the end of the session: the settings are written and the program ends.
    void TerminateRequested();
    // Called when the program is to end (main quits its event loop; the tests record).
    std::function<void()> OnEnd;

    // ---- handlers (public for the tests) ----
    void btnAddClick();
    void btnRemoveClick();
    void bbEditClick();
    void lbDirsClick();
    void lbDirsDblClick();
    void lbDirsClickCheck(int row, bool ticked);
    void edBakCountChange();
    void bbFilterClick();
    void cbPeriodicClick();
    void cbIntUnitCloseUp();
    void cbSysTrayClick();
    void bbStartClick();
    void bbStopClick();
    void bbQuitClick();
    void bbMenuClick();
    void pmiStartupClick();
    void pmiDefaultSizeClick();
    void pmiHelpClick();
    void pmiInfoClick();
    void bbCopyClick();
    void bbClearClick();
    void bbShowLogClick();
    void sbViewFilesClick();
    void tmBackupTimer();
    // The status box's lines of what is not watched (empty: none).
    void ShowGone(const std::string& goneText);
    // The tray icon and its menu.
    void TrayTrigger();
    // While the window waits minimised for a tray: whether one has come.
    void TrayPollTimer();
    void ShowInfoWindow();
    void pmiStowlineClick();
    void pmiStartImmClick();
    void pmiStartStopClick();
    void pmiProgClick();
    void pmiQuitClick();

    bool StartMonitoring();
    void StopMonitoring();
    void ShowTaskInfo(int index);
    void ClearTaskInfo();
    void UpdateDirList();
    int GetInterval() const;
    // The list of sbViewFiles: the pending names of the enabled tasks, or "No files".
    std::vector<std::string> ViewFilesList() const;

    // ---- state, for the tests ----
    TSentrel& Core() { return *FCore; }
    ITrayPort& Tray() { return *FTray; }
    bool GoStandby() const { return FGoStandby; }
    bool Editing() const { return FEditing; }
    bool InTray() const { return FInTray; }
    bool WaitingForTray() const { return FTrayPoll.isActive(); }
    TShowInfoDialog* InfoWindow() const;
    int SelectedIndex() const;
    // The file dialog (title, start folder, filter as Qt writes it): the chosen file,
    // empty for Cancel. The tests replace it.
    std::function<std::string(const std::string&, const std::string&, const std::string&)>
        ChooseFile;
    // How often the start timer and the tray poll wait (the tests shorten them).
    int StartScreenMs = 3000;

    // ---- controls ----
    QLabel* laMonDirs;
    QListWidget* lbDirs;
    QPushButton* btnAdd;
    QPushButton* btnRemove;
    QPushButton* bbEdit;
    QPushButton* bbFilter;
    QGroupBox* gbTask;
    QLineEdit* edTask;
    QLineEdit* edBuDest;
    QLabel* laBuMethod;
    QLabel* laCompress;
    QLabel* laBakCount;
    QSpinBox* edBakCount;
    QCheckBox* cbPeriodic;
    sl::TRangeEdit* reInterval;
    sl::TNumUpDown* udInterval;
    QComboBox* cbIntUnit;
    QCheckBox* cbSysTray;
    QGroupBox* gbStatus;
    TClkProgress* cpWait;
    QLabel* laCount;
    QLabel* laFiles;
    QLabel* laNoSched;
    QLabel* laGone;
    QToolButton* sbViewFiles;
    QGroupBox* gbLog;
    QPlainTextEdit* meLog;
    QPushButton* bbCopy;
    QPushButton* bbClear;
    QPushButton* bbShowLog;
    QCheckBox* cbWriteLog;
    QPushButton* bbMenu;
    QPushButton* bbStart;
    QPushButton* bbStop;
    QPushButton* bbQuit;
    QMenu* pmSettings;
    QAction* pmiStartup;
    QAction* pmiDefaultSize;
    QAction* pmiHelp;
    QAction* pmiInfo;
    QMenu* pmTaskbar;
    QAction* pmiStowline;
    QAction* pmiStartImm;
    QAction* pmiStartStop;
    QAction* pmiProg;
    QAction* pmiQuit;
    QAction* pmiCancel;
    QTimer tmBackup;
    QTimer tmStartTimer;

    // The lifetime windows.
    std::unique_ptr<TSelectListItemDialog> SelectListItemDialog;
    std::unique_ptr<TShowFilterDialog> ShowFilterDialog;
    std::unique_ptr<TStartScreen> StartScreen;
    std::unique_ptr<TfrmShowHint> ShowHint;
    std::unique_ptr<sl::TListSelectDialog> ChangedFiles;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildControls();
    void FormCreate();
    void Guard(const std::function<void()>& body);
    void AddLog(const std::string& line);
    void ApplyMonitoringState();
    void SetEditing(bool editing);
    void UpdateQuitButton();
    void ApplyIntervalControls(int value, int unit, int min, int max, int step,
                               const std::string& hint);
    void EnableInterval();
    void ShowMainWindow();
    void GoIntoTray();
    void EndProgram();
    void InfoResult(int result);
    void HandleForceLine(const std::string& line);
    void SyncSettings();
    void RepaintList();

    TWindowStart FStart;
    TWindowHost FHost;
    std::unique_ptr<TSentrel> FCore;
    std::shared_ptr<ITrayPort> FTray;
    TSentrelStart FCmd;
    std::string FCaption;
    bool FGoStandby = false;
    bool FEditing = false;
    bool FInTray = false;
    bool FEnding = false;
    bool FCreated = false;
    bool FShownMonitoring = false;
    int FPumping = 0;
    std::vector<std::string> FHeldForceLines;
    QPointer<TShowInfoDialog> FInfo;
    QTimer FTrayPoll;
};

} // namespace sentrel
