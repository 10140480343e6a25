#pragma once
// The "Scheduled Task Wizard": creates or edits a scheduled task that starts the running
// program (or the main backup program) unattended: its name, its command line (the
// settings page), one trigger with its advanced conditions, and the account, then
// registers it in the task store. It also offers the main windows small services around
// their tasks: whether the store is there, the task of a mail profile, a task's status,
// running and deleting a task.
//
// Tasks run as the store's owner: the account page shows that user and whether tasks
// also run while the user is logged off; a document's own account settings are kept.

#include "services/WinTask.h"
#include "services/dialogs/core/TaskWizardModel.h"
#include "ui/BaseDlg.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTimeEdit;
class QToolButton;

namespace sl {

class TCheckComboBox;

// The message for a failed connection to the task store.
std::string SchedulerErrorMessage(int32_t code);

class TTaskScheduleDialog : public TBaseDialog {
public:
    explicit TTaskScheduleDialog(QWidget* parent = nullptr);
    ~TTaskScheduleDialog() override;

    // ---- services for the main windows ----
    void InitTaskScheduler(TWinTaskScheduler* scheduler) { TaskSchedule = scheduler; }
    bool IsAvailable() const { return TaskSchedule != nullptr; }
    // Names of the tasks whose exec action runs a program ending with the filter, with
    // their 0-based list index.
    std::vector<std::pair<std::string, int>> GetActiveTasks(const std::string& filter);
    // The 1-based index of the task tagged for the kind and user id; 0 when none.
    int GetUserTask(TSlAction kind, const std::string& userId);
    std::string GetStatus(int index);
    void RunTask(int index);
    void DeleteTask(int index);
    // 1 done, 2 failed or refused, 4 refused account.
    int DeleteTrigger(int index, int trgIndex);

    // ---- the wizard ----
    // index -1 a new task, -2 a new task from the XML file named by task, 0 chosen from
    // the task list, n the n-th task of the folder. Results: 1 registered, 2 cancelled or
    // failed, 4 account refused, 6 nothing chosen in the list, 7 no task of the program
    // (for the starter without a box: its caller asks whether to create one).
    int Execute(int index, int trgIndex, TSlAction kind, const std::string& path,
                const std::string& task, const std::string& options, int& taskNr, int& trgNr);
    int Execute(int index, TSlAction kind, const std::string& path, const std::string& task,
                const std::string& options, int& taskNr, int& trgNr) {
        return Execute(index, 0, kind, path, task, options, taskNr, trgNr);
    }
    int Execute(int index, TSlAction kind, const std::string& path, const std::string& task,
                const std::string& options) {
        int taskNr = 0, trgNr = 0;
        return Execute(index, 0, kind, path, task, options, taskNr, trgNr);
    }

    // The program a new task starts and whose tasks are edited: the running executable
    // unless set.
    std::string ProgramPath;
    // Edits the arguments of a starter task chosen for editing (title, the task's name,
    // the groups); false cancels. Unset: the arguments stay as they are.
    std::function<bool(std::string& arguments, const std::string& taskName,
                       const std::string& groups)>
        OnEditStarterArguments;

    // ---- the controls ----
    QLineEdit* edName;
    QLineEdit* edDescription;
    QStackedWidget* pcMain;
    QWidget* tsProgram;
    QWidget* tsSchedule;
    // settings page
    QLabel* lbTasks;
    QLineEdit* edTasks;
    QToolButton* btTaskFile;
    QCheckBox* cbHide;
    QCheckBox* cbParallel;
    QComboBox* cbxPrompt;
    QSpinBox* reWait;
    QPushButton* btErrors;
    QComboBox* cbxPriority;
    QLineEdit* edIniFile;
    QComboBox* cbLog;
    QGroupBox* rgEnd;
    std::array<QRadioButton*, 6> rbEnd{};
    QLineEdit* edOptions;
    QLineEdit* edUserOptions;
    QLineEdit* edWorkDir;
    QToolButton* btWorkDir;
    // schedule page
    QGroupBox* rgCycle;
    std::array<QRadioButton*, 6> rbCycle{};
    QCheckBox* cbEnabled;
    QLabel* lbHeading;
    QStackedWidget* pcTrigger;
    QWidget* tsDaily;
    QWidget* tsWeekly;
    QWidget* tsMonthly;
    QWidget* tsOneTime;
    QWidget* tsEvent;
    QWidget* tsUser;
    std::vector<QDateEdit*> DatePickers;
    std::vector<QTimeEdit*> TimePickers;
    std::vector<QPushButton*> AdvancedButtons;
    QRadioButton* rbEveryDay;
    QRadioButton* rbEveryNDays;
    QSpinBox* udDays;
    QSpinBox* udWeeks;
    std::array<QCheckBox*, 7> cbWeekDays{}; // Monday first
    QRadioButton* rbMonthDays;
    QRadioButton* rbMonthOn;
    TCheckComboBox* cbxDays;
    TCheckComboBox* cbxWeeks;
    TCheckComboBox* cbxWeekdays; // Monday first
    std::array<QCheckBox*, 12> cbMonths{};
    QCheckBox* cbRandomDelay;
    QSpinBox* udRandomDelay;
    QComboBox* cbxRandomUnit;
    QLabel* lbEventTitle;
    QLabel* lbUserText;
    QCheckBox* cbActivate;
    QCheckBox* cbDelay;
    QSpinBox* udDelay;
    QComboBox* cbxDelayUnit;
    QPushButton* btUserEvent;
    QPushButton* btResetEvent;
    QLineEdit* edUserName;
    QLabel* lbLinger;
    // buttons
    QPushButton* btBack;
    QPushButton* btNext;
    QPushButton* btCancel;

    // The controls' state (read from them when the form closes with OK).
    const TTaskWizardState& State() const { return FState; }
    // What the page buttons do.
    void NextClick();
    void BackClick();

protected:
    bool FormKeyDown(QKeyEvent* key) override;

private:
    TWinTaskScheduler* TaskSchedule = nullptr;
    TTaskWizardState FState;
    bool ShowProgPage = true;
    bool FSyncing = false;
    bool FLoading = false;

    QWidget* TriggerPage(int cycle) const;
    void ShowState();
    void ReadState();
    void UpdateOptions();
    void UpdateEnabled();
    void CycleChanged();
    void SetNextCaption(bool done);
    void SyncDates(QDateEdit* source);
    void SyncTimes(QTimeEdit* source);
    void AdvancedClick();
    void ErrorsClick();
    void TaskFileClick();
    void WorkDirClick();
    std::shared_ptr<TWinRegisteredTask> TaskAt(int index) const;
    QWidget* BuildSettingsPage();
    QWidget* BuildSchedulePage();
};

} // namespace sl
