#pragma once
// Runbell's main window: the groups of task files with their account and run options,
// the run of the shown group with a status display of each task file, and the commands
// around it (scheduled task, desktop shortcut, an application under the group's account,
// the logs).
//
// The window only wires its controls to the core: the groups live in TStarterSettings,
// a run goes through TStarterRun with the window as its host (TWindowHost). While a run
// goes on, nothing that changes its group or starts another run is enabled and the
// window does not close. No exception leaves a handler.

#include "programs/runbell/core/StarterRun.h"
#include "programs/runbell/core/StarterSettings.h"
#include "ui/RunState.h"

#include <QElapsedTimer>
#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QToolButton;
class QTreeWidget;
class QWidget;

namespace sl {
class TPasswordDialog;
class TStarterMailDialog;
class TTaskScheduleDialog;
class TWinTaskScheduler;
} // namespace sl

namespace runbell {

class TAppDialog;
class TMainForm;
class TShortcutDialog;

// What the window starts with: where its settings are, the folders, the command line.
struct TMainStart {
    std::string IniName;                // Runbell.ini
    std::string IniPath;                // the folder /ini: named, else empty
    std::string AppPath;                // the default settings folder
    std::string UserPath;               // the documents folder
    std::string SlPath;                 // the main program, empty when not found
    std::string ProgramPath;            // Runbell's own executable (shortcuts, tasks)
    std::string IconFile;               // the program's icon (window, shortcuts)
    std::vector<std::string> Arguments; // without the program
    std::string TaskRoot;               // root of the task store ("" the default one)
};

// The window as the core's host: its dialogs, the status display and the event loop.
class TWindowHost final : public IStarterHost {
public:
    explicit TWindowHost(TMainForm& form) : FForm(form) {}
    TPasswordAnswer AskPassword(const std::string& prompt, std::string& password) override;
    TEndAnswer AskEndAction(const std::string& text) override;
    void ErrorBox(const std::string& text) override;
    void LogLine(const std::string& line) override;
    void Pump() override;
    void TaskState(int index, TTaskState state, int result) override;
    bool Stopped() override;

private:
    TMainForm& FForm;
};

class TMainForm : public QMainWindow {
public:
    explicit TMainForm(TMainStart start, QWidget* parent = nullptr);
    ~TMainForm() override;

    // ---- the handlers (public for the tests) ----
    void FormShow();
    void ShowGroup(int index);
    void StoreGroup();
    void SaveToIni();
    void UpdateDelayControls();
    void bbAddTaskClick();
    void bbRemTaskClick();
    void UpBtnClick();
    void DownBtnClick();
    void rgStatusClick();
    void cbParallelClick();
    void cbDelayClick();
    void bbNewGroupClick();
    void bbEditGroupsClick();
    void cbTasksCloseUp(int index);
    void btnUserPwdClick();
    void rbPwdFixedClick();
    void rbPwdPromptClick();
    void bbLogDirClick();
    void cbMailClick();
    void MailBtnClick();
    void bbShowLogClick();
    void bbInfoClick();
    void bbHelpClick();
    void bbStartClick();
    void lbTasksDblClick();
    void bbNewWinTaskClick();
    void bbEditWinTaskClick();
    void bbDesktopClick();
    void bbShowSlLogClick();
    void bbStartAppClick();
    // F11: the focused control's hint in the self-closing box.
    void ShowFocusedHint();
    // A signal asked the program to end: a run ends what it started and returns, then
    // the window closes as on Quit.
    void StopBySignal();
    std::string FocusedHint() const;

    // ---- state, for the tests ----
    std::string Caption() const;
    bool Running() const { return FRunning; }
    int TaskIndex() const { return FTaskIndex; }
    const TStarterSettings& Settings() const { return FSettings; }
    const std::string& IniName() const { return FStart.IniName; }
    const std::string& UserPwd() const { return FUserPwd; }
    const std::string& JobDir() const { return FJobDir; }
    sl::TWinTaskScheduler* Scheduler() const { return FScheduler.get(); }
    // The text of each row of the status display: file name, state.
    std::vector<std::pair<std::string, std::string>> StatusRows() const;

    // ---- seams the tests replace ----
    // The open-file dialog for task files (title, start folder, filter): the chosen files,
    // none for Cancel.
    std::function<std::vector<std::string>(const std::string&, const std::string&,
                                           const std::string&)>
        ChooseTaskFiles;
    // The open-file dialog for a log file (title, start folder, filter): empty for Cancel.
    std::function<std::string(const std::string&, const std::string&, const std::string&)>
        ChooseLogFile;
    // Shows a log in the viewer (title, file, section start text).
    std::function<void(const std::string&, const std::string&, const std::string&)> ShowLog;
    // The directory browser (title, start folder): false for Cancel.
    std::function<bool(const std::string&, std::string&)> ChooseDirectory;
    // Starts a program under an account without waiting (account, password, command line).
    std::function<void(const std::string&, const std::string&, const std::string&)>
        StartApplicationAs;

    // ---- the lifetime dialogs ----
    std::unique_ptr<sl::TPasswordDialog> PasswordDialog;
    std::unique_ptr<TShortcutDialog> ShortcutDialog;
    std::unique_ptr<TAppDialog> AppDialog;
    std::unique_ptr<sl::TTaskScheduleDialog> TaskScheduleDialog;
    std::unique_ptr<sl::TStarterMailDialog> MailDialog;

    // ---- the controls ----
    QLabel* lbGroup;
    QComboBox* cbTasks;
    QPushButton* bbNewGroup;
    QPushButton* bbEditGroups;
    QLabel* lbTaskList;
    QListWidget* lbTasks;
    QPushButton* bbAddTask;
    QPushButton* bbRemTask;
    QToolButton* UpBtn;
    QToolButton* DownBtn;
    QPushButton* bbEditTask;
    QPushButton* bbShowSlLog;
    QGroupBox* gbStatus;
    QLabel* lbRunGroup;
    QTreeWidget* tvRun;
    QLabel* lbRunTime;
    QLabel* lbAccount;
    QLineEdit* edAccount;
    QRadioButton* rbPwdPrompt;
    QRadioButton* rbPwdFixed;
    QToolButton* btnUserPwd;
    QLabel* lbLogDir;
    QLineEdit* edLogDir;
    QToolButton* bbLogDir;
    QGroupBox* rgStatus;
    std::vector<QRadioButton*> rbStatus;
    QButtonGroup* StatusButtons;
    QWidget* pnWait;
    QLabel* lbWait;
    QSpinBox* edWait;
    QCheckBox* cbNoSplash;
    QCheckBox* cbSound;
    QCheckBox* cbParallel;
    QCheckBox* cbRunAs;
    QCheckBox* cbDelay;
    QSpinBox* edDelay;
    QCheckBox* cbMail;
    QToolButton* MailBtn;
    QPushButton* bbStart;
    QPushButton* bbWinTask;
    QPushButton* bbDesktop;
    QPushButton* bbStartApp;
    QToolButton* bbShowLog;
    QToolButton* bbInfo;
    QToolButton* bbHelp;
    QPushButton* bbQuit;
    QLabel* lbVersion;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TWindowHost;
    TMainStart FStart;
    TWindowHost FHost;
    TStarterOptions FOptions;
    TStarterSettings FSettings;
    std::unique_ptr<TStarterRun> FRun;
    std::unique_ptr<sl::TWinTaskScheduler> FScheduler;
    int32_t FSchedulerStatus = 0;
    std::string FJobDir;
    std::string FUserPwd;
    int FTaskIndex = -1;
    bool FRunning = false;
    bool FStopSignalled = false;
    bool FShowing = false; // ShowGroup fills the controls: their handlers stay quiet
    QElapsedTimer FRunClock;

    void BuildControls();
    void FormCreate();
    // Wraps a handler: no exception leaves it.
    static void Guard(const std::function<void()>& body) { sl::GuardHandler(body); }
    void FillTaskList(const TTaskProperties& group, int selected);
    void FillGroupCombo();
    void UpdateWaitPanel();
    void UpdateButtons();
    void SetRunning(bool running);
    void ShowRunTime();
    std::string ShortcutOptionText() const;
    bool EditStarterArguments(std::string& arguments, const std::string& taskName,
                              const std::string& groups);
    std::string GroupNames() const;
    TTaskProperties* Group();
};

} // namespace runbell
