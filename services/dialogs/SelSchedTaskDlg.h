#pragma once
// "Select Scheduled Task": the scheduled tasks that start a program, with the details,
// the triggers and the live status of the selected one. Tasks can be run or stopped,
// enabled or disabled and deleted here; "Edit task" hands the chosen task and trigger to
// the wizard.

#include "services/WinTask.h"
#include "ui/BaseDlg.h"

#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace sl {

class TSelectSchedTaskDialog : public TBaseDialog {
public:
    explicit TSelectSchedTaskDialog(QWidget* parent = nullptr);
    ~TSelectSchedTaskDialog() override;

    // 1 "Edit task", 2 closed, 6 nothing chosen or a task was deleted, 7 no task of the
    // program exists (the list is then not shown). taskIndex is the 0-based index in the
    // folder; trgIndex -1 without triggers, 0 when no trigger line is selected.
    int Execute(const std::string& title, TWinTaskScheduler& scheduler, const std::string& filter,
                int& taskIndex, int& trgIndex);

    // Columns of the list.
    enum { colName, colStatus, colLastRun, colNextRun };

    QTreeWidget* lvTasks;
    QGroupBox* gbDetails;
    QLineEdit* edUser;
    QLineEdit* edDescription;
    QLineEdit* edCreator;
    QLineEdit* edCreated;
    QLineEdit* edApplication;
    QLineEdit* edParameters;
    QLineEdit* edWorkDir;
    QListWidget* lbTriggers;
    QCheckBox* swEnabled;
    QPushButton* btRunStop;
    QPushButton* btDelete;
    QPushButton* btEdit;
    QPushButton* btClose;
    QTimer* tmUpdate;

    int SelectedTaskIndex = -1;
    bool Changed = false;
    std::vector<TWinTaskStatus> LastStatus;

    // Fills the list (after a refresh of the folder with refresh); the number of rows.
    int FillTaskList(bool refresh);
    // A click on a column's header: the same column turns round, another is sorted
    // (names ascending, the others descending).
    void SortBy(int column);
    int SortColumn() const { return FSortColumn; }
    bool SortDescending() const { return FSortDesc; }
    // The one-second look at the statuses: true when the list was filled again.
    bool UpdateStatus();
    // The result hint of a row (empty when the last result was 0).
    static std::string ResultHint(uint32_t result);

    void accept() override;

protected:
    bool FormKeyDown(QKeyEvent* key) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TWinTaskScheduler* FWinTask = nullptr;
    std::string FFilter;
    int FSortColumn = -1;
    bool FSortDesc = false;
    std::shared_ptr<TWinRegisteredTask> SelectedTask() const;
    void ShowDetails();
    void ShowField(QLineEdit* field, const std::string& text);
    void ElideField(QLineEdit* field);
    void ApplySort();
    void EnabledClick(bool on);
    void RunStopClick();
    void DeleteClick();
    void UpdateRunStop(TWinTaskStatus status);
};

int SelectScheduledTask(const std::string& title, TWinTaskScheduler& scheduler,
                        const std::string& filter, int& trgIndex, int& taskIndex,
                        QWidget* parent = nullptr);

} // namespace sl
