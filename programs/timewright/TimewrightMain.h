#pragma once
// Timewright's main window ("Configure backup schedules", THauptForm): the list of
// schedules, the fields of one schedule, and the scheduled tasks and desktop shortcuts
// that start them. The window wires its controls to the core (TTimewright) and is its
// host for boxes; no exception leaves a handler.

#include "programs/timewright/core/Timewright.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QToolButton;
class QTreeWidget;

namespace sl {
class TTaskScheduleDialog;
class TWinTaskScheduler;
} // namespace sl

namespace timewright {

class THauptForm : public QMainWindow, public ITimewrightHost {
public:
    // FormCreate: the core reads the command line and the settings; isBatch: nobody can
    // see the window (no display answers).
    explicit THauptForm(const std::vector<std::string>& arguments, bool isBatch = false);
    ~THauptForm() override;

    // ITimewrightHost
    void InfoBox(const std::string& text, int seconds) override;
    void ErrorBox(const std::string& text) override;
    bool Confirm(const std::string& text) override;
    void Pump() override;

    // Whether the command line asked for a run (then the window is never shown).
    bool CheckSchedule() { return Core.CheckSchedule(); }

    TTimewright Core;
    std::vector<std::string> ActiveTasks;
    std::unique_ptr<sl::TWinTaskScheduler> TaskScheduler;
    int32_t TaskSchedStatus = 0;
    std::unique_ptr<sl::TTaskScheduleDialog> TaskDialog;
    // The program the scheduled tasks and shortcuts start: the running one.
    std::string ProgramPath;
    // Yes/No questions of the window and the core; tests answer them.
    std::function<bool(const std::string& text)> AskYesNo;
    // The task file dialog; tests answer it.
    std::function<std::string(const std::string& title, const std::string& folder)> ChooseTaskFile;

    // Columns of the list.
    enum { colName, colTask, colActive, colCycles, colSteps, colStart, colType };

    QTreeWidget* lvSchedules;
    QLineEdit* leName;
    QLineEdit* leTask;
    QToolButton* btnSelTask;
    QSpinBox* edCycles;
    QSpinBox* edSteps;
    QComboBox* cbWeekDay;
    QGroupBox* rgMode;
    QRadioButton* rbDiff;
    QRadioButton* rbIncr;
    QCheckBox* cbSilent;
    QPushButton* btnAdd;
    QPushButton* btnReplace;
    QPushButton* btnRemove;
    QPushButton* btnReset;
    QPushButton* bbEdit;
    QPushButton* btnStart;
    QPushButton* btnCreateTask;
    QPushButton* btnShowTasks;
    QPushButton* btnShortcut;
    QPushButton* btInfo;
    QPushButton* bbHelp;
    QPushButton* btnQuit;

    // Handlers, as the controls call them.
    void btnAddClick();
    void btnReplaceClick();
    void btnRemoveClick();
    void btnResetClick() { ResetInput(); }
    void btnSelTaskClick();
    void lvSchedulesClick();
    void lvSchedulesDblClick();
    void edStepsChange();
    void cbWeekDayCloseUp(int index);
    void btInfoClick();
    void bbHelpClick();
    void btnQuitClick() { close(); }
    void btnStartClick();
    void btnCreateTaskClick();
    void btnShowTasksClick();
    void btnShortcutClick();
    // Writes the schedules when a task or shortcut was made for one.
    void SaveForUnattendedRuns();

    void FillScheduleList(int index);
    void ShowSchedule(int index);
    void ResetInput();
    int SelectedIndex() const;
    // The scheduled tasks that start this program, and the schedules' Active flags.
    void UpdateActiveTasks();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // What the first showing sets up: the task store, or the message that it is missing.
    void FormShow();
    void AddScheduleItem(int index);
    TSchedTask ScheduleFromFields() const;
    // CheckInput with the focus on the field in error; true when the input can be used.
    bool CheckFields(int index);
};

// The locale's short day name for 1 = Monday to 7 = Sunday, empty for 0.
std::string WeekdayName(int row);

} // namespace timewright
