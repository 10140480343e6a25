/*
 * Lets the user choose a scheduled task that matches a filter and run, stop, enable, disable or
 * delete it on the way. Execute takes the scheduler and the filter, has FillTaskList build the
 * rows, runs the modal loop and turns its outcome into a result code. ShowDetails copies the
 * current row's task index into SelectedTaskIndex, from which SelectedTask finds the task for the
 * button handlers. Rows are filtered and sorted, so a row's position says nothing about the task's
 * index in the folder. While the dialog is open, a timer has UpdateStatus compare the folder with
 * LastStatus and refill the list on a difference.
 */
#include "services/dialogs/SelSchedTaskDlg.h"

#include "foundation/SlUtils.h"
#include "platform/ExtSysUtils.h"
#include "platform/Translate.h"
#include "services/dialogs/core/TaskWizardModel.h"
#include "ui/QtText.h"
#include "ui/ShowMessageDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace sl {

namespace {

// Data kept behind the visible text: DateRole holds the sort value of the two time columns,
// IndexRole, on the name column, the task's index in the folder.
constexpr int DateRole = Qt::UserRole + 1;
constexpr int IndexRole = Qt::UserRole + 2;

// Rows compare names and statuses as text ignoring case, the two time columns by the
// dates kept with the row (a task that never ran counts as the oldest).
class TTaskRow : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override {
        // The tree tells which column is being sorted; a row outside a tree compares by its first
        // column.
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        if (column == TSelectSchedTaskDialog::colLastRun ||
            column == TSelectSchedTaskDialog::colNextRun)
            return data(column, DateRole).toDouble() < other.data(column, DateRole).toDouble();
        return text(column).compare(other.text(column), Qt::CaseInsensitive) < 0;
    }
};

// A long hint broken into lines of about 50 characters.
std::string WrapHint(const std::string& text) {
    // A line breaks at the first blank that has at least 50 characters before it, and the break
    // replaces that blank. Words stay whole, so lines can be longer: a blank after 47 characters
    // stays, one after 53 becomes the break. Line breaks in the text itself restart the count.
    std::string out;
    size_t line = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ' && line >= 50) {
            out += '\n';
            line = 0;
            continue;
        }
        out += text[i];
        line = text[i] == '\n' ? 0 : line + 1;
    }
    return out;
}

// A run that failed: the service's error codes and a program's exit status other than 0.
bool FailedResult(uint32_t result) {
    // Results from 0x00040000 to 0x0004FFFF do not count as failures: 0x00041301 masks to
    // 0x00040000 and passes. An exit status of 1 masks to 0 and 0x80070002 to 0x80070000, so both
    // count as failed.
    return result != 0 && (result & 0xFFFF0000u) != 0x00040000u;
}

} // namespace

TSelectSchedTaskDialog::TSelectSchedTaskDialog(QWidget* parent) : TBaseDialog(parent) {
    setWindowTitle("Select Scheduled Task");
    auto* layout = new QVBoxLayout(this);

    lvTasks = new QTreeWidget(this);
    lvTasks->setRootIsDecorated(false);
    lvTasks->setAllColumnsShowFocus(true);
    lvTasks->setUniformRowHeights(true);
    lvTasks->setSelectionMode(QAbstractItemView::SingleSelection);
    lvTasks->setHeaderLabels({"Name", "Status", "Last run time", "Next run time"});
    lvTasks->header()->setSectionsClickable(true);
    lvTasks->header()->setStretchLastSection(false);
    // The name column takes the width that the others leave; resizeEvent gives those their fixed
    // widths.
    lvTasks->header()->setSectionResizeMode(colName, QHeaderView::Stretch);
    lvTasks->setToolTip("Scheduled tasks");
    lvTasks->setMinimumHeight(130);
    layout->addWidget(lvTasks, 1);

    gbDetails = new QGroupBox(this);
    gbDetails->setProperty("notranslate", true);
    auto* details = new QHBoxLayout(gbDetails);
    auto* form = new QFormLayout();
    // Takes the member pointer by reference, so that the new field is stored in the dialog.
    auto field = [&](const char* label, QLineEdit*& edit) {
        edit = new QLineEdit(gbDetails);
        edit->setReadOnly(true);
        // Resizes of the field reach eventFilter, which shortens its text anew. The filter tests
        // for gbDetails as the parent, so these fields must stay its direct children.
        edit->installEventFilter(this);
        auto* caption = new QLabel(label, gbDetails);
        caption->setBuddy(edit);
        form->addRow(caption, edit);
    };
    field("&User account:", edUser);
    field("&Description:", edDescription);
    field("C&reator:", edCreator);
    field("Cr&eated:", edCreated);
    field("&Application:", edApplication);
    field("Command line &parameters:", edParameters);
    field("&Start in (optional):", edWorkDir);
    lbTriggers = new QListWidget(gbDetails);
    lbTriggers->setToolTip("Time schedule");
    lbTriggers->setMaximumHeight(70);
    auto* triggersLabel = new QLabel("&Time schedule:", gbDetails);
    triggersLabel->setBuddy(lbTriggers);
    form->addRow(triggersLabel, lbTriggers);
    details->addLayout(form, 1);

    auto* side = new QVBoxLayout();
    auto* enabledLabel = new QLabel("Ena&bled:", gbDetails);
    swEnabled = new QCheckBox("Yes", gbDetails);
    swEnabled->setProperty("notranslate", true);
    swEnabled->setToolTip("Switches the task on or off");
    enabledLabel->setBuddy(swEnabled);
    side->addWidget(enabledLabel);
    side->addWidget(swEnabled);
    btRunStop = new QPushButton("Ru&n", gbDetails);
    btRunStop->setToolTip("Run task");
    // Keeps Enter from running a task just because this button has the focus; the same holds for
    // the delete button below.
    btRunStop->setAutoDefault(false);
    btDelete = new QPushButton("De&lete task", gbDetails);
    btDelete->setToolTip("Delete task");
    btDelete->setAutoDefault(false);
    side->addWidget(btRunStop);
    side->addWidget(btDelete);
    side->addStretch(1);
    details->addLayout(side);
    layout->addWidget(gbDetails);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btEdit = new QPushButton("Ed&it task", this);
    btEdit->setToolTip("Edit the selected task and schedule");
    btClose = new QPushButton("&Close", this);
    btEdit->setDefault(true);
    btClose->setAutoDefault(false);
    buttons->addWidget(btEdit);
    buttons->addWidget(btClose);
    layout->addLayout(buttons);

    tmUpdate = new QTimer(this);
    // Only sets the pace of one check a second. Execute starts the timer and stops it after the
    // modal loop.
    tmUpdate->setInterval(1000);
    TranslateForm();
    resize(760, 560);

    // FillTaskList blocks this signal while it works and calls ShowDetails itself at its end.
    connect(lvTasks, &QTreeWidget::currentItemChanged, this, [this] { ShowDetails(); });
    connect(lvTasks, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
    connect(lvTasks->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { SortBy(column); });
    // clicked and not toggled: ShowDetails sets the check box from the task's status, and toggled
    // would turn that into a request to switch the task.
    connect(swEnabled, &QCheckBox::clicked, this, [this](bool on) { EnabledClick(on); });
    // No exception may leave a Qt handler: a store that refuses shows its reason.
    auto guarded = [this](void (TSelectSchedTaskDialog::*handler)()) {
        // Copies handler, because the returned lambda is called long after guarded has ended.
        return [this, handler] {
            try {
                (this->*handler)();
            } catch (const std::exception& error) {
                ErrorDialog(error.what());
            }
        };
    };
    connect(btRunStop, &QPushButton::clicked, this, guarded(&TSelectSchedTaskDialog::RunStopClick));
    connect(btDelete, &QPushButton::clicked, this, guarded(&TSelectSchedTaskDialog::DeleteClick));
    connect(btEdit, &QPushButton::clicked, this, [this] { accept(); });
    connect(btClose, &QPushButton::clicked, this, [this] { reject(); });
    connect(tmUpdate, &QTimer::timeout, this, [this] { UpdateStatus(); });
}

TSelectSchedTaskDialog::~TSelectSchedTaskDialog() = default;

// Result 0 has no hint, which leaves the row without a tooltip.
std::string TSelectSchedTaskDialog::ResultHint(uint32_t result) {
    return result == 0 ? std::string() : WrapHint(TaskResultText(result));
}

// Looks the task up by its index on each call. The answer is null without a scheduler or folder,
// without a selection, and when the folder has shrunk below the index.
std::shared_ptr<TWinRegisteredTask> TSelectSchedTaskDialog::SelectedTask() const {
    auto folder = FWinTask ? FWinTask->TaskFolder() : nullptr;
    if (!folder || SelectedTaskIndex < 0 || SelectedTaskIndex >= folder->TaskCount())
        return nullptr;
    return folder->GetTask(SelectedTaskIndex);
}

// Rebuilds the rows and returns how many tasks passed the filter. With refresh the folder is read
// anew first; without it the selected task stays selected if it is still listed.
int TSelectSchedTaskDialog::FillTaskList(bool refresh) {
    auto folder = FWinTask ? FWinTask->TaskFolder() : nullptr;
    int remembered = -1;
    // Must be read before clear, which deletes the rows.
    if (QTreeWidgetItem* current = lvTasks->currentItem())
        remembered = current->data(colName, IndexRole).toInt();
    // Clearing and selecting would otherwise run ShowDetails on a half-filled list. The block
    // lasts to the end of the method, hence the direct call of ShowDetails there.
    const QSignalBlocker block(lvTasks);
    lvTasks->clear();
    if (!folder)
        return 0;
    if (refresh) {
        folder->Refresh();
        // After a refresh the same index can belong to another task, so the first row is selected
        // instead.
        remembered = -1;
    }
    // Has an entry for each task of the folder, filtered out or not, because UpdateStatus compares
    // by folder index.
    LastStatus.assign(static_cast<size_t>(folder->TaskCount()), tsUnknown);
    QTreeWidgetItem* select = nullptr;
    for (int i = 0; i < folder->TaskCount(); ++i) {
        auto task = folder->GetTask(i);
        const TWinTaskStatus status = task->Status();
        // Stored before the filter is applied; a skipped task left at tsUnknown would look changed
        // at the next check.
        LastStatus[static_cast<size_t>(i)] = status;
        if (task->IndexOfApp(FFilter) < 0)
            continue;
        auto* row = new TTaskRow();
        row->setText(colName, Q(task->TaskName()));
        row->setData(colName, IndexRole, i);
        row->setText(colStatus, Q(TaskStatusText(status)));
        const TDateTime lastRun = task->LastRunTime();
        const std::string last = task->LastRunTimeAsString();
        row->setText(colLastRun, Q(last.empty() ? _("Not yet run") : last));
        row->setData(colLastRun, DateRole, last.empty() ? 0.0 : lastRun);
        std::string next = task->NextRunTimeAsString();
        const TDateTime nextRun = next.empty() ? 0.0 : task->NextRunTime();
        auto& definition = task->Definition();
        // A task started by an event or a logon may have no next run time; its first trigger then
        // supplies a text. The sort value stays 0.0, so such a row comes before the dated ones in
        // ascending order.
        if (next.empty() && definition.TriggerCount() > 0) {
            const auto type = definition.GetTrigger(0).TriggerType();
            if (type == ttEvent)
                next = _("on wake up");
            else if (type == ttLogon)
                next = _("on logon");
        }
        row->setText(colNextRun, Q(next));
        row->setData(colNextRun, DateRole, nextRun);
        const uint32_t result = task->LastResult();
        const bool failed = FailedResult(result);
        row->setIcon(colName, style()->standardIcon(failed ? QStyle::SP_MessageBoxCritical
                                                           : QStyle::SP_DialogApplyButton));
        row->setToolTip(colName, Q(ResultHint(result)));
        row->setToolTip(colStatus, Q(ResultHint(result)));
        lvTasks->addTopLevelItem(row);
        if (i == remembered)
            select = row;
    }
    // Comes before the selection, so that row 0 below is the top row as the user sees it.
    ApplySort();
    const int rows = lvTasks->topLevelItemCount();
    if (rows > 0)
        lvTasks->setCurrentItem(select ? select : lvTasks->topLevelItem(0));
    ShowDetails();
    return rows;
}

// The tree does not sort by itself, so this has to run after each filling as well as after a click
// on a header. A negative column means that none was chosen, and the rows stay in folder order.
void TSelectSchedTaskDialog::ApplySort() {
    if (FSortColumn < 0) {
        lvTasks->header()->setSortIndicatorShown(false);
        return;
    }
    const Qt::SortOrder order = FSortDesc ? Qt::DescendingOrder : Qt::AscendingOrder;
    lvTasks->sortItems(FSortColumn, order);
    lvTasks->header()->setSortIndicatorShown(true);
    lvTasks->header()->setSortIndicator(FSortColumn, order);
}

// A second click on the same column turns the order round. A newly chosen column starts ascending
// for names and descending for the rest, which puts the latest run times on top.
void TSelectSchedTaskDialog::SortBy(int column) {
    if (column == FSortColumn)
        FSortDesc = !FSortDesc;
    else {
        FSortColumn = column;
        FSortDesc = column != colName;
    }
    ApplySort();
}

// Answers whether the list was out of date. It compares the status of each task with the one
// stored at the last filling and rebuilds the list at the first difference.
bool TSelectSchedTaskDialog::UpdateStatus() {
    auto folder = FWinTask ? FWinTask->TaskFolder() : nullptr;
    if (!folder)
        return false;
    // A different count is a change in itself. It also keeps the loop below from running, so
    // LastStatus is not indexed past its end.
    bool changed = static_cast<int>(LastStatus.size()) != folder->TaskCount();
    try {
        for (int i = 0; !changed && i < folder->TaskCount(); ++i)
            changed = folder->GetTask(i)->Status() != LastStatus[static_cast<size_t>(i)];
        if (changed)
            FillTaskList(false);
    } catch (const std::exception& error) {
        // A task removed behind the list's back: the next refresh shows the store as it is.
        tmUpdate->stop();
        // The timer is stopped by now, so the message cannot come back every second; the next
        // Execute starts it again.
        ErrorDialog(error.what());
    }
    return changed;
}

// The whole text is kept as a property of the field, because the field itself may show only a
// shortened form. ElideField works from that property each time.
void TSelectSchedTaskDialog::ShowField(QLineEdit* field, const std::string& text) {
    field->setProperty("fulltext", Q(text));
    ElideField(field);
}

void TSelectSchedTaskDialog::ElideField(QLineEdit* field) {
    const QString full = field->property("fulltext").toString();
    // Leaves 10 pixels for the field's borders: a field 200 wide has room for 190. Below, the room
    // is taken as at least 40, so a field not yet laid out still gets some text.
    const int room = field->width() - 10;
    const QString shown =
        field->fontMetrics().elidedText(full, Qt::ElideMiddle, std::max(room, 40));
    field->setText(shown);
    // A text that fits needs no tooltip; an empty one also removes that of the task shown before.
    field->setToolTip(shown == full ? QString() : full);
    // Shows the start of the text, since setText leaves the cursor at the end.
    field->setCursorPosition(0);
}

// One button serves both purposes, and this sets its caption, icon and tooltip to match.
// RunStopClick goes by the task's status at the time of the click, not by the caption.
void TSelectSchedTaskDialog::UpdateRunStop(TWinTaskStatus status) {
    btRunStop->setEnabled(status != tsDisabled);
    const bool running = status == tsRunning;
    btRunStop->setText(Q(running ? _("St&op") : _("Ru&n")));
    btRunStop->setIcon(
        style()->standardIcon(running ? QStyle::SP_MediaStop : QStyle::SP_MediaPlay));
    btRunStop->setToolTip(Q(running ? _("Stop task") : _("Run task")));
}

void TSelectSchedTaskDialog::ShowDetails() {
    QTreeWidgetItem* row = lvTasks->currentItem();
    // Without a current row the index is -1, for which SelectedTask gives null and the details are
    // greyed.
    SelectedTaskIndex = row ? row->data(colName, IndexRole).toInt() : -1;
    auto task = SelectedTask();
    gbDetails->setEnabled(task != nullptr);
    btEdit->setEnabled(task != nullptr);
    lbTriggers->clear();
    if (!task) {
        gbDetails->setTitle(Q(_("Properties of task: ")));
        for (QLineEdit* f :
             {edUser, edDescription, edCreator, edCreated, edApplication, edParameters, edWorkDir})
            f->clear();
        return;
    }
    auto& definition = task->Definition();
    gbDetails->setTitle(Q(_("Properties of task: ") + task->TaskName()));
    ShowField(edUser, definition.UserId());
    ShowField(edDescription, definition.Description());
    ShowField(edCreated, definition.DateAsString());
    ShowField(edCreator, definition.Author());
    // A task can have several actions; the fields show the one that matches the filter, which need
    // not be the first.
    const int action = definition.IndexOfApp(FFilter);
    if (action >= 0) {
        auto& exec = definition.GetAction(action);
        ShowField(edApplication, exec.ProgramPath());
        ShowField(edParameters, exec.Arguments());
        ShowField(edWorkDir, TaskExecPath(exec.WorkingDirectory()));
    }
    const TWinTaskStatus status = task->Status();
    // Only a ready or disabled task can be switched; a running one has to end first.
    swEnabled->setEnabled(status == tsReady || status == tsDisabled);
    const bool on = status != tsDisabled;
    swEnabled->setChecked(on);
    swEnabled->setText(Q(on ? _("Yes") : _("No")));
    QPalette palette = swEnabled->palette();
    palette.setColor(QPalette::WindowText, on ? QColor(0, 150, 0) : QColor(200, 0, 0));
    swEnabled->setPalette(palette);
    UpdateRunStop(status);
    // Numbered from 1 for the reader, but listed in the order of the trigger indexes. Execute
    // returns the selected row as the trigger index, so no trigger may be left out or moved here.
    for (int i = 0; i < definition.TriggerCount(); ++i)
        lbTriggers->addItem(
            Q(std::to_string(i + 1) + ": " + definition.GetTrigger(i).TriggerString()));
}

void TSelectSchedTaskDialog::EnabledClick(bool on) {
    auto task = SelectedTask();
    if (!task)
        return;
    try {
        task->SetEnabled(on);
    } catch (const std::exception& error) {
        ErrorDialog(error.what());
    }
    // Also runs after a refusal: the refill reads the task's real status and sets the check box
    // back to it.
    FillTaskList(false);
}

void TSelectSchedTaskDialog::RunStopClick() {
    auto task = SelectedTask();
    if (!task)
        return;
    // Read once, so that the question asked and the action taken fit together even if the task
    // ends meanwhile.
    const TWinTaskStatus status = task->Status();
    uint32_t code = 0;
    if (status == tsRunning) {
        if (!ConfirmDialog(_("Stop selected task?")))
            return;
        code = task->Stop();
    } else if (status == tsReady) {
        if (!ConfirmDialog(_("Run selected task?")))
            return;
        code = task->Run();
    } else {
        return;
    }
    // The running code is an expected answer here and not reported as an error.
    if (code != 0 && code != TaskCodes::Running)
        ErrorDialog(TaskCodeMessage(code));
    FillTaskList(false);
    // Lets the refreshed rows be painted before the handler returns.
    QApplication::processEvents();
}

void TSelectSchedTaskDialog::DeleteClick() {
    auto task = SelectedTask();
    auto folder = FWinTask ? FWinTask->TaskFolder() : nullptr;
    if (!task || !folder || !ConfirmDialog(_("Delete selected task?")))
        return;
    if (!folder->DeleteTask(task->TaskName())) {
        ErrorDialog(folder->ErrorMessage());
        return;
    }
    // Makes Execute answer 6 however the dialog is closed later, as the folder is no longer the
    // one the caller knew.
    Changed = true;
    // The remaining tasks may have new indexes after a deletion, hence the full refresh. When no
    // task is left to show, the dialog closes with 6, a value distinct from Qt's 0 for rejected
    // and 1 for accepted.
    if (FillTaskList(true) == 0)
        done(6);
}

// The Edit button, a double click and Enter in the list all come here. Yes to the question keeps
// the dialog open; No closes it without a task, which Execute reports as 6.
void TSelectSchedTaskDialog::accept() {
    if (SelectedTaskIndex < 0 && ConfirmDialog(_("No task selected - rectify?")))
        return;
    TBaseDialog::accept();
}

bool TSelectSchedTaskDialog::FormKeyDown(QKeyEvent* key) {
    if (key->key() == Qt::Key_F1) {
        ShowHelp("sl-sched.html#tasks");
        return true;
    }
    // These keys act only while the list has the focus, so that Space and Delete keep their usual
    // meaning in the other fields.
    if (focusWidget() == lvTasks && key->modifiers() == Qt::NoModifier) {
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            accept();
            return true;
        case Qt::Key_Space:
            // click does the same as the mouse, including the clicked signal. With the check box
            // greyed the key is still used up and does not reach the list.
            if (swEnabled->isEnabled())
                swEnabled->click();
            return true;
        case Qt::Key_Delete:
            // click does nothing while the button is disabled, as it is without a selected task.
            btDelete->click();
            return true;
        default:
            break;
        }
    }
    return TBaseDialog::FormKeyDown(key);
}

// Sets the widths again at each resize, and the name column gets the rest: a header 700 wide
// leaves it 700 - 81 - 141 - 141 = 337.
void TSelectSchedTaskDialog::resizeEvent(QResizeEvent* event) {
    TBaseDialog::resizeEvent(event);
    lvTasks->header()->resizeSection(colStatus, 81);
    lvTasks->header()->resizeSection(colLastRun, 141);
    lvTasks->header()->resizeSection(colNextRun, 141);
}

bool TSelectSchedTaskDialog::eventFilter(QObject* watched, QEvent* event) {
    // A field's text is shortened anew to the width the layout gives it.
    if (event->type() == QEvent::Resize)
        if (auto* field = qobject_cast<QLineEdit*>(watched); field && field->parent() == gbDetails)
            ElideField(field);
    return TBaseDialog::eventFilter(watched, event);
}

// Returns 1 when a task was chosen, 2 when the dialog was closed without a choice, 6 when no task
// is selected or one was deleted, and 7 when no task matches the filter. 6 goes before 1 and 2.
// After 7 both indexes are as the caller left them; otherwise taskIndex is set, and trgIndex only
// when the dialog was accepted.
int TSelectSchedTaskDialog::Execute(const std::string& title, TWinTaskScheduler& scheduler,
                                    const std::string& filter, int& taskIndex, int& trgIndex) {
    SetPosition(ScreenCenterPos);
    setWindowTitle(Q(_("Select Scheduled Task") + " (" + title + ")"));
    // Only the address is kept, so the scheduler must live at least as long as the dialog is in
    // use.
    FWinTask = &scheduler;
    FFilter = filter;
    SelectedTaskIndex = -1;
    Changed = false;
    if (FillTaskList(true) == 0)
        return 7;
    lvTasks->setCurrentItem(lvTasks->topLevelItem(0));
    lvTasks->setFocus();
    tmUpdate->start();
    const int modal = exec();
    tmUpdate->stop();
    taskIndex = SelectedTaskIndex;
    if (modal == QDialog::Accepted) {
        const int row = lbTriggers->currentRow();
        // No triggers give -1. With triggers but none selected the first one counts: three
        // triggers and row -1 give 0.
        trgIndex = lbTriggers->count() == 0 ? -1 : (row < 0 ? 0 : row);
    }
    if (SelectedTaskIndex < 0 || Changed || modal == 6)
        return 6;
    return modal == QDialog::Accepted ? 1 : 2;
}

// Here trgIndex comes before taskIndex, while Execute takes them the other way round. Both are int
// references, so the compiler does not notice a mix-up.
int SelectScheduledTask(const std::string& title, TWinTaskScheduler& scheduler,
                        const std::string& filter, int& trgIndex, int& taskIndex, QWidget* parent) {
    TSelectSchedTaskDialog dialog(parent);
    return dialog.Execute(title, scheduler, filter, taskIndex, trgIndex);
}

} // namespace sl
