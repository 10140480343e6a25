/*
 * Shows the backup schedules held by Core in a list, edits one of them at a time in the fields
 * below, and makes scheduled tasks and desktop shortcuts that run them. Core.Schedules is the data
 * and a list row only carries an index into it, so a handler changes the vector and then calls
 * FillScheduleList, which rebuilds the rows and loads the fields through ShowSchedule. The fields
 * get back into the vector through Add and Replace, by way of CheckFields and ScheduleFromFields.
 * The settings are saved on closing, and earlier when a task or shortcut is made.
 */
#include "programs/timewright/TimewrightMain.h"

#include "programs/timewright/core/ScheduleShortcut.h"

#include "foundation/FileUtils.h"
#include "foundation/InitProg.h"
#include "foundation/PathUtils.h"
#include "foundation/SlUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/WinShell.h"
#include "platform/ExtSysUtils.h"
#include "platform/Translate.h"
#include "services/DesktopShortcut.h"
#include "services/WinTask.h"
#include "services/dialogs/DesktopIconDlg.h"
#include "services/dialogs/TaskSchedDlg.h"
#include "services/dialogs/core/TaskWizardModel.h"
#include "ui/QtText.h"
#include "ui/RunState.h"
#include "ui/ShowMessageDlg.h"
#include "ui/WinUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>

namespace timewright {

namespace {

using sl::Q;
using sl::QTr;

// A handler's failure becomes its message: no exception may leave an event handler.
void Guarded(const std::function<void()>& handler) {
    sl::GuardHandler(handler);
}

std::string FileNameOnly(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

} // namespace

// Row 7 wraps to index 0 of the day names, while rows 1 to 6 keep their number. Row 0, passed for
// a schedule without a start day, gives an empty text.
std::string WeekdayName(int row) {
    if (row < 1 || row > 7)
        return {};
    return sl::UserFormatSettings().ShortDayNames[static_cast<size_t>(row % 7)];
}

// Builds the widgets, connects them, then sets up Core and the scheduler. The list is filled in
// FormShow, where a scheduler that could not be reached is also reported.
THauptForm::THauptForm(const std::vector<std::string>& arguments, bool isBatch)
    : QMainWindow(nullptr), Core(*this) {
    setObjectName("HauptForm");
    sl::OnFirstShow(*this, [this] { FormShow(); });
    ProgramPath = sl::RunningProgramFile(sl::PrgPath + "timewright");

    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* top = new QVBoxLayout(central);

    lvSchedules = new QTreeWidget(central);
    lvSchedules->setObjectName("lvSchedules");
    lvSchedules->setRootIsDecorated(false);
    lvSchedules->setAllColumnsShowFocus(true);
    lvSchedules->setHeaderLabels(
        {QTr("Name"), QTr("Task"), "", QTr("Cycles"), QTr("Steps"), QTr("Start"), QTr("Type")});
    lvSchedules->setToolTip(QTr("Backup schedules"));
    lvSchedules->setMinimumHeight(160);
    top->addWidget(lvSchedules, 1);

    auto* fields = new QGroupBox(QTr("Backup schedule"), central);
    auto* form = new QFormLayout(fields);
    leName = new QLineEdit(fields);
    leName->setObjectName("leName");
    leName->setToolTip(QTr("Name of this backup schedule"));
    form->addRow(QTr("Name:"), leName);
    auto* taskRow = new QHBoxLayout;
    leTask = new QLineEdit(fields);
    leTask->setObjectName("leTask");
    leTask->setToolTip(QTr("Backup task run by this schedule"));
    btnSelTask = new QToolButton(fields);
    btnSelTask->setText("...");
    btnSelTask->setToolTip(QTr("Select backup task"));
    taskRow->addWidget(leTask, 1);
    taskRow->addWidget(btnSelTask);
    form->addRow(QTr("Backup task:"), taskRow);

    auto* numbers = new QHBoxLayout;
    edCycles = new QSpinBox(fields);
    // The range comes before the value, because a spin box forces each value into the range it has
    // at that moment.
    edCycles->setRange(MinCycles, MaxCycles);
    edCycles->setValue(2);
    edCycles->setToolTip(QTr("Number of cycles in the rotation"));
    edSteps = new QSpinBox(fields);
    edSteps->setRange(MinSteps, MaxSteps);
    edSteps->setValue(7);
    edSteps->setToolTip(QTr("Steps per cycle (7: one step per weekday)"));
    cbWeekDay = new QComboBox(fields);
    // The blank entry at index 0 is shown when the schedule has no start day. It also puts the
    // weekdays at 1 to 7, so the index of the box can serve as FirstDay directly.
    cbWeekDay->addItem(" ");
    for (int d = 1; d <= 7; ++d)
        cbWeekDay->addItem(
            Q(" " + sl::UserFormatSettings().LongDayNames[static_cast<size_t>(d % 7)]));
    cbWeekDay->setToolTip(QTr("Weekday of the full backup"));
    auto* cyclesLabel = new QLabel(QTr("Cycles:"), fields);
    cyclesLabel->setBuddy(edCycles);
    auto* stepsLabel = new QLabel(QTr("Steps:"), fields);
    stepsLabel->setBuddy(edSteps);
    auto* dayLabel = new QLabel(QTr("Full backup on:"), fields);
    dayLabel->setBuddy(cbWeekDay);
    numbers->addWidget(cyclesLabel);
    numbers->addWidget(edCycles);
    numbers->addSpacing(12);
    numbers->addWidget(stepsLabel);
    numbers->addWidget(edSteps);
    numbers->addSpacing(12);
    numbers->addWidget(dayLabel);
    numbers->addWidget(cbWeekDay);
    numbers->addStretch(1);
    form->addRow(numbers);

    auto* modeRow = new QHBoxLayout;
    rgMode = new QGroupBox(QTr("Full backup and"), fields);
    auto* modeLayout = new QHBoxLayout(rgMode);
    // Both buttons have rgMode as their parent, and Qt lets only one radio button of a parent be
    // checked, so reading rbDiff alone tells the mode.
    rbDiff = new QRadioButton(QTr("differential"), rgMode);
    rbIncr = new QRadioButton(QTr("incremental"), rgMode);
    modeLayout->addWidget(rbDiff);
    modeLayout->addWidget(rbIncr);
    modeLayout->addStretch(1);
    cbSilent = new QCheckBox(QTr("Silent operation"), fields);
    cbSilent->setToolTip(QTr("Report to the system log instead of message boxes"));
    modeRow->addWidget(rgMode, 1);
    modeRow->addWidget(cbSilent);
    form->addRow(modeRow);
    top->addWidget(fields);

    const auto button = [&](const char* text, const char* name, QWidget* parent) {
        auto* b = new QPushButton(QTr(text), parent);
        b->setObjectName(name);
        return b;
    };
    auto* edit = new QHBoxLayout;
    btnAdd = button("Add", "btnAdd", central);
    btnAdd->setToolTip(QTr("Add a new schedule from the fields"));
    btnReplace = button("Replace", "btnReplace", central);
    btnReplace->setToolTip(QTr("Replace the selected schedule and start its rotation anew"));
    btnRemove = button("Remove", "btnRemove", central);
    btnReset = button("New", "btnReset", central);
    btnReset->setToolTip(QTr("Clear the fields"));
    bbEdit = button("Edit task", "bbEdit", central);
    bbEdit->setToolTip(QTr("Edit the backup task in Stowline"));
    btnStart = button("Start backup", "btnStart", central);
    btnStart->setVisible(false);
    for (QPushButton* b : {btnAdd, btnReplace, btnRemove, btnReset, bbEdit, btnStart})
        edit->addWidget(b);
    edit->addStretch(1);
    top->addLayout(edit);

    auto* bottom = new QHBoxLayout;
    btnCreateTask = button("Create scheduled task", "btnCreateTask", central);
    btnShowTasks = button("Edit scheduled task", "btnShowTasks", central);
    btnShortcut = button("Desktop shortcut", "btnShortcut", central);
    btnShortcut->setToolTip(QTr("Create a desktop shortcut that runs the schedule"));
    btInfo = button("Info", "btInfo", central);
    bbHelp = button("Help", "bbHelp", central);
    btnQuit = button("Quit", "btnQuit", central);
    for (QPushButton* b : {btnCreateTask, btnShowTasks, btnShortcut})
        bottom->addWidget(b);
    bottom->addStretch(1);
    for (QPushButton* b : {btInfo, bbHelp, btnQuit})
        bottom->addWidget(b);
    top->addLayout(bottom);

    connect(btnAdd, &QPushButton::clicked, this, [this] { Guarded([this] { btnAddClick(); }); });
    connect(btnReplace, &QPushButton::clicked, this,
            [this] { Guarded([this] { btnReplaceClick(); }); });
    connect(btnRemove, &QPushButton::clicked, this,
            [this] { Guarded([this] { btnRemoveClick(); }); });
    connect(btnReset, &QPushButton::clicked, this,
            [this] { Guarded([this] { btnResetClick(); }); });
    connect(btnSelTask, &QToolButton::clicked, this,
            [this] { Guarded([this] { btnSelTaskClick(); }); });
    // The button does what a double click does: it opens the task stored in the selected schedule,
    // not the one typed in the field.
    connect(bbEdit, &QPushButton::clicked, this,
            [this] { Guarded([this] { lvSchedulesDblClick(); }); });
    connect(btnStart, &QPushButton::clicked, this,
            [this] { Guarded([this] { btnStartClick(); }); });
    connect(btnCreateTask, &QPushButton::clicked, this,
            [this] { Guarded([this] { btnCreateTaskClick(); }); });
    connect(btnShowTasks, &QPushButton::clicked, this,
            [this] { Guarded([this] { btnShowTasksClick(); }); });
    connect(btnShortcut, &QPushButton::clicked, this,
            [this] { Guarded([this] { btnShortcutClick(); }); });
    connect(btInfo, &QPushButton::clicked, this, [this] { Guarded([this] { btInfoClick(); }); });
    connect(bbHelp, &QPushButton::clicked, this, [this] { Guarded([this] { bbHelpClick(); }); });
    connect(btnQuit, &QPushButton::clicked, this, [this] { Guarded([this] { btnQuitClick(); }); });
    connect(lvSchedules, &QTreeWidget::itemClicked, this,
            [this] { Guarded([this] { lvSchedulesClick(); }); });
    // Enter loads the fields as a click does. Moving through the list with the arrow keys fires
    // neither signal and leaves the fields as they are.
    connect(lvSchedules, &QTreeWidget::itemActivated, this,
            [this] { Guarded([this] { lvSchedulesClick(); }); });
    connect(lvSchedules, &QTreeWidget::itemDoubleClicked, this,
            [this] { Guarded([this] { lvSchedulesDblClick(); }); });
    // Connected after the first values were set, so building the window does not run
    // edStepsChange, which works with Core.LastWd.
    connect(edSteps, &QSpinBox::valueChanged, this,
            [this] { Guarded([this] { edStepsChange(); }); });
    // activated fires for a choice by the user but not for setCurrentIndex, so code that sets the
    // box does not overwrite Core.LastWd.
    connect(cbWeekDay, &QComboBox::activated, this,
            [this](int index) { Guarded([this, index] { cbWeekDayCloseUp(index); }); });

    // FormCreate.
    Core.IsBatch = isBatch;
    Core.Version = sl::ProgramVersion.Version.empty() ? "6.0" : sl::ProgramVersion.Version;
    Core.Create(arguments);
    setWindowTitle(QTr("Configure backup schedules") + Q(sl::PlatformSuffix()) + " (" +
                   Q(sl::GetProgVersion(3, "6.0.0")) + ")");
    // Takes the larger value in each direction: a hint of 800 by 400 gives a window of 800 by 460.
    resize(sizeHint().expandedTo(QSize(720, 460)));
    // closeEvent puts the position back into these two before it saves.
    move(Core.Left, Core.Top);
    // With a single screen the window is pulled into its work area. With several, a position
    // outside the primary screen may well lie on another one, so it is left alone.
    if (QGuiApplication::screens().size() == 1)
        setGeometry(sl::KeepRectInWorkArea(QGuiApplication::primaryScreen(), geometry()));
    // The status is only kept here; FormShow tests it and closes the window if it is negative.
    TaskSchedStatus = sl::ConnectTaskScheduler(TaskScheduler);
    TaskDialog = std::make_unique<sl::TTaskScheduleDialog>(this);
    TaskDialog->ProgramPath = ProgramPath;
    // Held in a member, so the file dialog can be exchanged for another source of names. A
    // cancelled dialog returns an empty string, which btnSelTaskClick takes as no choice.
    ChooseTaskFile = [this](const std::string& title, const std::string& folder) {
        return QFileDialog::getOpenFileName(this, Q(title), Q(folder),
                                            QTr("Backup tasks") + " (*.buj);;" + QTr("all") +
                                                " (*)")
            .toStdString();
    };
}

THauptForm::~THauptForm() = default;

// ---- host ------------------------------------------------------------------------------

void THauptForm::InfoBox(const std::string& text, int seconds) {
    sl::InfoDialog(text, seconds);
}

void THauptForm::ErrorBox(const std::string& text) {
    sl::ErrorDialog(text);
}

bool THauptForm::Confirm(const std::string& text) {
    // When AskYesNo is set it answers in place of the dialog, so no one has to click.
    return AskYesNo ? AskYesNo(text) : sl::ConfirmDialog(text);
}

void THauptForm::Pump() {
    // Waiting events are handled in here, so another handler of this window may run, and change
    // the schedules, before the caller goes on.
    QApplication::processEvents();
}

// ---- the list and the fields ------------------------------------------------------------

int THauptForm::SelectedIndex() const {
    const QTreeWidgetItem* item = lvSchedules->currentItem();
    // Qt keeps the current item and the selected one apart; a row that is current but not selected
    // counts as no selection.
    if (!item || !item->isSelected())
        return -1;
    // The range test covers a row whose index no longer fits because Core.Schedules has become
    // shorter since the list was filled.
    const int index = item->data(colName, Qt::UserRole).toInt();
    return index >= 0 && index < static_cast<int>(Core.Schedules.size()) ? index : -1;
}

void THauptForm::AddScheduleItem(int index) {
    const TSchedTask& s = Core.Schedules[static_cast<size_t>(index)];
    auto* item = new QTreeWidgetItem(lvSchedules);
    item->setText(colName, Q(s.SName));
    // SelectedIndex reads this back. Erasing a schedule shifts the indexes behind it, which is why
    // the whole list is rebuilt after a change.
    item->setData(colName, Qt::UserRole, index);
    item->setText(colTask, Q(FileNameOnly(s.Task)));
    item->setToolTip(colTask, Q(s.Task));
    // Shows the flag as UpdateActiveTasks last set it, so that method has to run before the list
    // is filled to show the present state.
    item->setText(colActive, s.Active ? "A" : " ");
    item->setText(colCycles, QString::number(s.Cycles));
    item->setText(colSteps, QString::number(s.Steps));
    // Only a schedule of WeekSteps steps is tied to weekdays; the others pass 0 and leave the
    // column empty.
    item->setText(colStart, Q(WeekdayName(s.Steps == WeekSteps ? s.FirstDay : 0)));
    item->setText(colType, s.Diff ? "Diff" : "Incr");
    for (int c : {colActive, colCycles, colSteps})
        item->setTextAlignment(c, Qt::AlignCenter);
}

void THauptForm::FillScheduleList(int index) {
    // This drops the selection too, so the caller has to pass the row to select afterwards.
    lvSchedules->clear();
    for (int i = 0; i < static_cast<int>(Core.Schedules.size()); ++i)
        AddScheduleItem(i);
    for (int c = 0; c < lvSchedules->columnCount(); ++c)
        lvSchedules->resizeColumnToContents(c);
    // Has to be settled before the clamp below, whose upper bound would be -1 with no schedules.
    if (Core.Schedules.empty()) {
        ResetInput();
        return;
    }
    // After a removal the index may point past the end: with three schedules and index 2 removed,
    // two are left and 2 becomes 1. The -1 of a missing selection becomes 0, the first row.
    index = std::clamp(index, 0, static_cast<int>(Core.Schedules.size()) - 1);
    QTreeWidgetItem* item = lvSchedules->topLevelItem(index);
    lvSchedules->setCurrentItem(item);
    // Set explicitly because SelectedIndex needs the row to be both current and selected.
    item->setSelected(true);
    lvSchedules->scrollToItem(item);
    // Selecting a row from code does not fire itemClicked, so the fields are loaded here.
    ShowSchedule(index);
}

void THauptForm::ShowSchedule(int index) {
    // An index of -1, from a click without a selection, leaves the fields as they are.
    if (index < 0 || index >= static_cast<int>(Core.Schedules.size()))
        return;
    const TSchedTask& s = Core.Schedules[static_cast<size_t>(index)];
    leName->setText(Q(s.SName));
    leTask->setText(Q(s.Task));
    edCycles->setValue(s.Cycles);
    // A changed number runs edStepsChange at once, which fills the day box from the old
    // Core.LastWd. The lines that set the day must therefore follow this one.
    edSteps->setValue(s.Steps);
    (s.Diff ? rbDiff : rbIncr)->setChecked(true);
    cbSilent->setChecked(s.Silent);
    const bool week = s.Steps == WeekSteps;
    cbWeekDay->setEnabled(week);
    // A stored day outside 1 to 7 is pulled in, so 0 becomes 1 and 9 becomes 7; the blank entry
    // never stands for a weekly schedule.
    cbWeekDay->setCurrentIndex(week ? std::clamp(s.FirstDay, 1, 7) : 0);
    // A schedule without weekdays keeps the remembered day, which edStepsChange offers again when
    // the steps return to WeekSteps.
    Core.LastWd = week ? std::clamp(s.FirstDay, 1, 7) : Core.LastWd;
}

// Clears the fields only. A selected row stays selected, so Replace would still act on it.
void THauptForm::ResetInput() {
    leName->clear();
    leTask->clear();
    edCycles->setValue(2);
    edSteps->setValue(7);
    // edStepsChange cannot be relied on for the day: it does not run when the steps already stood
    // at 7, and when it runs it still sees the old LastWd. Both the memory and the box are set
    // here.
    Core.LastWd = 1;
    cbWeekDay->setEnabled(true);
    cbWeekDay->setCurrentIndex(1);
    cbSilent->setChecked(false);
    rbIncr->setChecked(true);
    leName->setFocus();
}

TSchedTask THauptForm::ScheduleFromFields() const {
    TSchedTask s;
    s.SName = sl::Trim(leName->text().toStdString());
    s.Task = leTask->text().toStdString();
    s.Cycles = edCycles->value();
    s.Steps = edSteps->value();
    // max keeps the blank entry, index 0, from being stored as the day of a weekly schedule; 0 is
    // kept for schedules without a day.
    s.FirstDay = s.Steps == WeekSteps ? std::max(1, cbWeekDay->currentIndex()) : 0;
    s.Diff = rbDiff->isChecked();
    s.Silent = cbSilent->isChecked();
    // Add and Replace both build their schedule here, so a replaced one starts its rotation anew
    // just as a new one does.
    s.Reset = true;
    return s;
}

// index is the schedule about to be replaced, or -1 for a new one. A failed check shows the
// message and leads the user to the field concerned.
bool THauptForm::CheckFields(int index) {
    std::string message;
    const TSchedTask s = ScheduleFromFields();
    // The result is 0 when the input is accepted, otherwise a number that picks the field in the
    // switch below.
    const int result = Core.CheckInput(index, s.SName, s.Task, s.Cycles, s.Steps, message);
    if (result == 0)
        return true;
    sl::ErrorDialog(message);
    switch (result) {
    case 1:
        leName->setFocus();
        break;
    case 2:
        // Opens the file choice at once instead of only setting the focus. The check still counts
        // as failed, so the user has to press Add or Replace again after choosing.
        btnSelTaskClick();
        break;
    case 3:
        edCycles->setFocus();
        break;
    default:
        edSteps->setFocus();
        break;
    }
    return false;
}

void THauptForm::btnAddClick() {
    if (!CheckFields(-1))
        return;
    Core.Schedules.push_back(ScheduleFromFields());
    // A schedule made from the fields does not carry the Active flag, so the flags are worked out
    // before the list shows them. btnReplaceClick needs the same order.
    UpdateActiveTasks();
    FillScheduleList(static_cast<int>(Core.Schedules.size()) - 1);
}

void THauptForm::btnReplaceClick() {
    const int index = SelectedIndex();
    if (index < 0 || !CheckFields(index))
        return;
    // The question names the stored schedule; the name field may already hold a new name for it.
    const std::string name = Core.Schedules[static_cast<size_t>(index)].SName;
    if (!Confirm(sl::SafeFormat(sl::_("Replace and reset selected backup schedule \"%s\"?"), name)))
        return;
    Core.Schedules[static_cast<size_t>(index)] = ScheduleFromFields();
    UpdateActiveTasks();
    FillScheduleList(index);
}

void THauptForm::btnRemoveClick() {
    const int index = SelectedIndex();
    if (index < 0)
        return;
    const std::string name = Core.Schedules[static_cast<size_t>(index)].SName;
    if (!Confirm(sl::SafeFormat(sl::_("Remove selected backup schedule \"%s\" from list?"), name)))
        return;
    // Only the entry in the list goes. A scheduled task or desktop shortcut made for it is not
    // touched here.
    Core.Schedules.erase(Core.Schedules.begin() + index);
    // The same index now selects the schedule that moved up, or the last one if the end of the
    // list was removed.
    FillScheduleList(index);
}

void THauptForm::btnSelTaskClick() {
    const std::string task = leTask->text().toStdString();
    // An empty field starts the choice in Core.JobDir; otherwise the folder of the entered task is
    // asked for, with Core.JobDir as the second choice.
    const std::string folder =
        task.empty() ? Core.JobDir : sl::GetExistingDir(sl::GetParentDir(task), Core.JobDir);
    const std::string chosen = ChooseTaskFile(sl::_("Select backup task"), folder);
    if (!chosen.empty())
        leTask->setText(Q(chosen));
}

void THauptForm::lvSchedulesClick() {
    ShowSchedule(SelectedIndex());
}

void THauptForm::lvSchedulesDblClick() {
    const int index = SelectedIndex();
    if (index >= 0)
        Core.EditTask(Core.Schedules[static_cast<size_t>(index)]);
}

// Also runs when ShowSchedule or ResetInput changes the number, not only when the user does.
void THauptForm::edStepsChange() {
    if (edSteps->value() == WeekSteps) {
        cbWeekDay->setEnabled(true);
        cbWeekDay->setCurrentIndex(std::clamp(Core.LastWd, 1, 7));
    } else {
        cbWeekDay->setEnabled(false);
        // Only the box goes blank; Core.LastWd is left alone, so a detour away from WeekSteps and
        // back shows the same day again.
        cbWeekDay->setCurrentIndex(0);
    }
}

void THauptForm::cbWeekDayCloseUp(int index) {
    // Blank is no valid choice while the box is enabled, so it turns into the first weekday.
    if (index == 0)
        cbWeekDay->setCurrentIndex(1);
    // Read from the box and not from index, which would still be 0 after the correction above.
    Core.LastWd = cbWeekDay->currentIndex();
}

void THauptForm::btInfoClick() {
    sl::InfoDialogAt(sl::TopLeftPos(rgMode),
                     sl::ProgramInfo(Core.SlPath, sl::_("Configure backup schedules"), 3));
}

void THauptForm::bbHelpClick() {
    // The F1 key calls this without Guarded, so a failure has to be caught here.
    try {
        sl::ShowHelp("sl-timewright.html");
    } catch (const std::exception& e) {
        sl::ErrorDialog(e.what());
    }
}

void THauptForm::btnStartClick() {
    const int index = SelectedIndex();
    if (index >= 0)
        Core.RunSchedule(index, Core.DefOptions);
}

// ---- scheduled tasks and shortcuts -----------------------------------------------------

void THauptForm::UpdateActiveTasks() {
    ActiveTasks.clear();
    // Without the scheduler ActiveTasks stays empty, and the loop below then marks each schedule
    // as not active.
    if (TaskDialog->IsAvailable()) {
        TaskScheduler->Refresh();
        for (const auto& [name, index] : TaskDialog->GetActiveTasks(FileNameOnly(ProgramPath))) {
            // The marker is 9 characters long, so "Schedule-Daily" gives "Daily", and text before
            // the marker is cut off as well. A name without it is compared whole.
            const size_t at = name.find("Schedule-");
            ActiveTasks.push_back(at == std::string::npos ? name : name.substr(at + 9));
        }
    }
    // The flags are worked out from nothing each time, so a schedule whose task was deleted loses
    // its mark.
    for (TSchedTask& s : Core.Schedules) {
        s.Active = false;
        for (const std::string& task : ActiveTasks)
            if (sl::SameTextUtf8(task, s.SName))
                s.Active = true;
    }
}

void THauptForm::btnCreateTaskClick() {
    // The task is made for the name in the field, which need not be that of the selected row.
    const std::string name = sl::Trim(leName->text().toStdString());
    if (name.empty()) {
        sl::ErrorDialog(sl::_("Please specify a name for this schedule!"));
        leName->setFocus();
        return;
    }
    // The name becomes part of a task name in the scheduler, so it is checked before the dialog
    // opens.
    if (!sl::IsValidFileName(name)) {
        // The title travels before the first "|"; the list of characters holds one too.
        sl::ErrorDialog(sl::_("Task Scheduler") + "|" +
                        sl::SafeFormat(sl::_("\"%s\" contains invalid characters (%s)!"), name,
                                       sl::InvalidTaskNameChars));
        return;
    }
    if (TaskDialog->Execute(-1, sl::paSchedule, Core.JobDir, name, Core.DefOptions) == 1)
        SaveForUnattendedRuns();
    UpdateActiveTasks();
    // SelectedIndex is evaluated before the list is cleared. Filling the list also loads the
    // selected schedule into the fields, in place of what was typed there.
    FillScheduleList(SelectedIndex());
}

void THauptForm::SaveForUnattendedRuns() {
    // A task or shortcut made from the open window runs the schedule at once: the
    // schedules must be in the file by then, not only when the window closes.
    try {
        // Runs after the task or shortcut was made; a failed save is reported but does not take
        // that back.
        Core.SaveSettings();
    } catch (const std::exception& e) {
        sl::ErrorDialog(e.what());
    }
}

void THauptForm::btnShowTasksClick() {
    const std::string name = sl::Trim(leName->text().toStdString());
    // A result of 4 opens the dialog again; any other result ends the loop. Unlike in
    // btnCreateTaskClick, an empty name is accepted.
    while (TaskDialog->Execute(0, sl::paSchedule, Core.JobDir, name, Core.DefOptions) == 4) {
    }
    UpdateActiveTasks();
    FillScheduleList(SelectedIndex());
}

void THauptForm::btnShortcutClick() {
    const std::string name = sl::Trim(leName->text().toStdString());
    if (name.empty())
        return;
    std::string shortcut = ShortcutName(name);
    // substr throws when the text is shorter than 8 characters, so ShortcutName has to return at
    // least that many.
    std::string description = shortcut.substr(8);
    std::string options = Core.DefOptions;
    // "Run as administrator" is offered, off; no automatic tasks.
    int runAs = 0, autoTask = -1;
    // The dialog starts with these values and hands the edited ones back in the same variables.
    // When it returns false, nothing is created.
    if (!sl::EditShortcutOptionsEx(sl::_("Create desktop shortcut for alternating backup"),
                                   sl::MakeQuotedStr(name, " "), {}, shortcut, description, options,
                                   runAs, autoTask, this))
        return;
    options = RunAsOptions(options, runAs == 1);
    // Asked only now, because the name of the shortcut may have been changed in the dialog.
    if (sl::DesktopShortcutExists(shortcut) &&
        !Confirm(sl::SafeFormat(sl::_("Replace existing desktop shortcut: %s?"), shortcut)))
        return;
    try {
        MakeScheduleShortcut(shortcut, ProgramPath, name, options, Core.JobDir, description);
    } catch (const sl::Exception& e) {
        sl::ErrorDialog(sl::_("Error creating desktop shortcut!") + "\r\n" + e.what());
        // Leaves before the shell is told and the settings are saved, since there is no new
        // shortcut that would need either.
        return;
    }
    sl::NotifyShellChanges();
    SaveForUnattendedRuns();
}

// ---- form events -----------------------------------------------------------------------

void THauptForm::FormShow() {
    // The window is of no use without a scheduler object, so it closes right after the message.
    // close() goes through closeEvent, which saves the settings in this case too.
    if (TaskSchedStatus < 0 || !TaskScheduler) {
        sl::ErrorDialog(std::string(ProgramName) + sl::PlatformSuffix() + " (" +
                        sl::GetProgVersion(3, "6.0.0") + ")\r\n" +
                        sl::SchedulerErrorMessage(TaskSchedStatus));
        close();
        return;
    }
    // The dialog gets a plain pointer; TaskScheduler stays the owner and must live as long as the
    // dialog uses it.
    TaskDialog->InitTaskScheduler(TaskScheduler.get());
    // If the dialog finds the scheduler unavailable, only these two buttons are disabled; the
    // schedules can still be edited.
    btnCreateTask->setEnabled(TaskDialog->IsAvailable());
    btnShowTasks->setEnabled(TaskDialog->IsAvailable());
    // This runs from the first show and not from a wrapped button handler, so it needs its own
    // guard.
    Guarded([this] {
        UpdateActiveTasks();
        FillScheduleList(0);
    });
}

void THauptForm::closeEvent(QCloseEvent* event) {
    // Taken before the save below, so the next start can open the window at the same place.
    Core.Top = y();
    Core.Left = x();
    try {
        Core.SaveSettings();
    } catch (const std::exception& e) {
        // The failure is shown, but the window closes all the same.
        sl::ErrorDialog(e.what());
    }
    QMainWindow::closeEvent(event);
}

void THauptForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F11) {
        const QWidget* w = focusWidget();
        // F11 shows the tooltip of the focused field as a message, so the hints can be read
        // without a mouse.
        std::string hint = w ? w->toolTip().toStdString() : std::string();
        // A field without a tooltip borrows the text of the label that has it as its buddy. With
        // no focused widget the hint stays empty.
        if (hint.empty() && w)
            for (const QLabel* label : findChildren<QLabel*>())
                if (label->buddy() == w)
                    hint = label->text().toStdString();
        sl::ShowTypedMessage(hint, sl::mdtCustom);
        return;
    }
    if (event->key() == Qt::Key_F1) {
        bbHelpClick();
        return;
    }
    // Other keys must go on to the base class, or the window would swallow them.
    QMainWindow::keyPressEvent(event);
}

} // namespace timewright
