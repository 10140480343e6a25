/*
 * Runs a wizard that creates or edits one scheduled task together with one of its triggers.
 * Execute finds or makes the task, loads it into FState, and ShowState copies that to the widgets;
 * the page handlers read it back with ReadState, and after Done the state is written into the task
 * definition and registered in the task folder. The way leads from the settings page, which some
 * kinds of action skip, over a trigger page to the account page. FLoading mutes handlers while the
 * widgets are filled. The service functions before Execute work on the same folder without showing
 * the wizard.
 */
#include "services/dialogs/TaskSchedDlg.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/SlUtils.h"
#include "platform/ExtSysUtils.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"
#include "services/dialogs/AdvancedScheduleDlg.h"
#include "services/dialogs/ErrorActionDlg.h"
#include "services/dialogs/SelSchedTaskDlg.h"
#include "ui/CheckBoxes.h"
#include "ui/InputString.h"
#include "ui/QtText.h"
#include "ui/ShellDirDlg.h"
#include "ui/ShowMessageDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <fstream>
#include <sstream>

namespace sl {

namespace {

// Adds the day part and the fraction of a day into one date-time value; milliseconds are zero, so
// a value read back from the pickers is exact to the second.
TDateTime FromPickers(const QDate& d, const QTime& t) {
    return EncodeDate(d.year(), d.month(), d.day()) +
           EncodeTime(t.hour(), t.minute(), t.second(), 0);
}

// The position in this list is the value kept in Page.Prompt, and UpdateEnabled compares it with
// piDelay and piError, so the order must not change.
const char* const PromptItems[] = {"Wait for prompt", "Close automatically", "Not visible",
                                   "Wait only on errors", "Not visible except on errors"};
// Page.Priority holds the index into this list, so new entries belong at the end.
const char* const PriorityItems[] = {"Normal", "Low", "High"};
// Page.LogMode is the index here; ShowState clamps it to 0..3, a bound that has to grow with the
// list.
const char* const LogItems[] = {"As in task", "Short", "Long", "Verbose"};
// Indexed like the cy constants: button i of rbCycle gets text i, and ReadState stores i as the
// cycle. Reordering the texts alone would label the wrong trigger.
const char* const CycleItems[] = {"&Daily",         "&Weekly",   "&Monthly",
                                  "&One time only", "On &logon", "On waking up the computer"};
// Monday comes first for display, while the stored mask starts with Sunday; WeekBoxBit translates
// between the two.
const char* const WeekDayItems[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                    "Friday", "Saturday", "Sunday"};
// Entry i belongs to bit i of the Months mask, so Jan is bit 0 and Dec is bit 11.
const char* const MonthItems[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const WeekItems[] = {"First", "Second", "Third", "Fourth", "Last"};

// What the dispatcher never fires: shown, kept, but not offered for new schedules.
const char* const NeverFiresHint =
    "Tasks are not started on waking up the computer or on events on this system";

// The scheduler's day bits (Sunday first) of the weekly boxes, which are Monday first.
constexpr uint32_t WeekBoxBit(int box) {
    // Box 0 (Monday) gives 1 << 1 = 2, box 5 (Saturday) gives 1 << 6 = 64, and box 6 (Sunday)
    // wraps round to 1 << 0 = 1.
    return 1u << ((box + 1) % 7);
}

} // namespace

std::string SchedulerErrorMessage(int32_t code) {
    // The code arrives signed, but the message lookup takes it unsigned; the cast keeps the bits,
    // so a negative code is looked up by its unsigned form.
    return SafeFormat(_("Error on connecting to the task scheduler:\r\n%s"),
                      TaskCodeMessage(static_cast<uint32_t>(code)));
}

// The order matters: both pages are built first so that TranslateForm finds their widgets, the
// lists are filled next, and the signals are connected last, so filling the lists sets off no
// handler on a half-built dialog.
TTaskScheduleDialog::TTaskScheduleDialog(QWidget* parent) : TBaseDialog(parent) {
    // The path of the running program serves three purposes: its file name filters the task list,
    // its folder is the default working folder, and the full path goes into the tasks written
    // here.
    ProgramPath = S(QCoreApplication::applicationFilePath());
    setWindowTitle("Scheduled Task Wizard");
    auto* layout = new QVBoxLayout(this);

    auto* top = new QFormLayout();
    edName = new QLineEdit(this);
    edName->setReadOnly(true);
    edName->setToolTip("Name of the scheduled task");
    auto* lbName = new QLabel("Name of scheduled &task:", this);
    lbName->setBuddy(edName);
    top->addRow(lbName, edName);
    edDescription = new QLineEdit(this);
    edDescription->setToolTip("Description of the scheduled task");
    auto* lbDescription = new QLabel("Descri&ption:", this);
    lbDescription->setBuddy(edDescription);
    top->addRow(lbDescription, edDescription);
    layout->addLayout(top);

    pcMain = new QStackedWidget(this);
    tsProgram = BuildSettingsPage();
    tsSchedule = BuildSchedulePage();
    pcMain->addWidget(tsProgram);
    pcMain->addWidget(tsSchedule);
    layout->addWidget(pcMain, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btBack = new QPushButton("< &Back", this);
    btNext = new QPushButton("Ne&xt >", this);
    btCancel = new QPushButton("Cancel", this);
    // Without this a push button in a dialog becomes the default one as soon as it has the focus,
    // and Next would lose that role.
    btBack->setAutoDefault(false);
    btCancel->setAutoDefault(false);
    btNext->setDefault(true);
    buttons->addWidget(btBack);
    buttons->addWidget(btNext);
    buttons->addWidget(btCancel);
    layout->addLayout(buttons);

    TranslateForm();
    // The items added from here on come after TranslateForm, so each text is passed through _() by
    // hand.
    for (const char* item : PromptItems)
        cbxPrompt->addItem(" " + Q(_(item)));
    for (const char* item : PriorityItems)
        cbxPriority->addItem(" " + Q(_(item)));
    for (const char* item : LogItems)
        cbLog->addItem(" " + Q(_(item)));
    // The unit is kept as the data of each item, which the handler for a changed unit reads back;
    // the position in the list carries no meaning.
    AddUnitItems(cbxRandomUnit, {tuHours, tuMinutes, tuSeconds});
    AddUnitItems(cbxDelayUnit, {tuHours, tuMinutes, tuSeconds});
    // Day n becomes item n - 1, and "Last" follows the 31st as item 31. The selection is exchanged
    // with FState.MonthDays as a whole.
    for (int day = 1; day <= 31; ++day)
        cbxDays->AddChecked(std::to_string(day), false);
    cbxDays->AddChecked(_("Last"), false);
    for (const char* week : WeekItems)
        cbxWeeks->AddChecked(_(week), false);
    cbxWeeks->SetDefaultIndex(0);
    for (const char* day : WeekDayItems)
        cbxWeekdays->AddChecked(_(day), false);
    cbxWeekdays->SetDefaultIndex(0);

    connect(btNext, &QPushButton::clicked, this, [this] { NextClick(); });
    connect(btBack, &QPushButton::clicked, this, [this] { BackClick(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(btErrors, &QPushButton::clicked, this, [this] { ErrorsClick(); });
    connect(btTaskFile, &QToolButton::clicked, this, [this] { TaskFileClick(); });
    connect(btWorkDir, &QToolButton::clicked, this, [this] { WorkDirClick(); });
    for (QPushButton* advanced : AdvancedButtons)
        connect(advanced, &QPushButton::clicked, this, [this] { AdvancedClick(); });
    auto changed = [this] {
        // While ShowState fills the widgets, UpdateOptions must not run: it calls ReadState, which
        // would overwrite FState with the values of widgets not yet filled, and ShowState is still
        // reading from that same FState.
        if (!FLoading) {
            UpdateEnabled();
            UpdateOptions();
        }
    };
    for (QCheckBox* box : {cbHide, cbParallel})
        connect(box, &QCheckBox::toggled, this, changed);
    for (QComboBox* box : {cbxPrompt, cbxPriority, cbLog})
        connect(box, &QComboBox::currentIndexChanged, this, changed);
    connect(reWait, &QSpinBox::valueChanged, this, changed);
    for (QRadioButton* radio : rbEnd)
        connect(radio, &QRadioButton::toggled, this, changed);
    for (QRadioButton* radio : rbCycle)
        connect(radio, &QRadioButton::toggled, this, [this](bool on) {
            // A change of radio button sends two signals, one for the button going off and one for
            // the button going on. Only the second is handled, so the page switches once per
            // choice.
            if (on && !FLoading)
                CycleChanged();
        });
    // This handler needs no FLoading test, because UpdateEnabled looks only at widgets and leaves
    // FState alone.
    for (QRadioButton* radio : {rbEveryDay, rbEveryNDays, rbMonthDays, rbMonthOn})
        connect(radio, &QRadioButton::toggled, this, [this] { UpdateEnabled(); });
    for (QCheckBox* box : {cbRandomDelay, cbDelay, cbActivate})
        connect(box, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
    // Each trigger page has its own start row, but there is only one start; a change on one page
    // is carried to all the others.
    for (QDateEdit* picker : DatePickers)
        connect(picker, &QDateEdit::dateChanged, this, [this, picker] { SyncDates(picker); });
    for (QTimeEdit* picker : TimePickers)
        connect(picker, &QTimeEdit::timeChanged, this, [this, picker] { SyncTimes(picker); });
    for (QCheckBox* month : cbMonths)
        connect(month, &QCheckBox::toggled, this, [this] {
            bool any = false;
            for (QCheckBox* m : cbMonths)
                any = any || m->isChecked();
            if (!any)
                cbMonths[0]->setChecked(true);
        });
    for (QCheckBox* day : cbWeekDays)
        connect(day, &QCheckBox::toggled, this, [this] {
            bool any = false;
            for (QCheckBox* d : cbWeekDays)
                any = any || d->isChecked();
            // Clearing the last ticked day ticks Monday again, so the user cannot leave a weekly
            // trigger without a day. The visibility test keeps this out of the way while ShowState
            // fills the boxes before the dialog opens: going from Monday only to Wednesday only
            // passes through an empty set.
            if (!any && isVisible())
                cbWeekDays[0]->setChecked(true);
        });
    // The inner lambda copies the two pointers, since the parameters are gone by the time the
    // signal arrives.
    auto delayUnit = [this](QSpinBox* field, QComboBox* units) {
        connect(units, &QComboBox::currentIndexChanged, this, [=] {
            // The number in the field is not converted. A newly chosen unit brings its own value
            // from DelayUnitChosen, which is given nothing but the unit.
            ShowUnitValue(field, units,
                          DelayUnitChosen(static_cast<TTimeUnit>(units->currentData().toInt())));
        });
    };
    delayUnit(udRandomDelay, cbxRandomUnit);
    delayUnit(udDelay, cbxDelayUnit);
    // This query has no widget, so it is set in FState directly; ReadState does not touch Wut and
    // the reset lasts until the task is written.
    connect(btResetEvent, &QPushButton::clicked, this, [this] { FState.Wut = DefaultWakeQuery; });
}

TTaskScheduleDialog::~TTaskScheduleDialog() = default;

// Creates the widgets of the first page and hands them to the layout; no state is shown yet. The
// page owns them through Qt's parent chain, so the member pointers are never deleted by hand.
QWidget* TTaskScheduleDialog::BuildSettingsPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* tasks = new QHBoxLayout();
    lbTasks = new QLabel(page);
    // Execute sets this label from a text that is already translated and has the action's name put
    // in, so the form's translation has to leave it alone.
    lbTasks->setProperty("notranslate", true);
    edTasks = new QLineEdit(page);
    edTasks->setToolTip("Task files, separated by commas");
    lbTasks->setBuddy(edTasks);
    btTaskFile = new QToolButton(page);
    btTaskFile->setText("...");
    btTaskFile->setToolTip("Select tasks to be executed");
    // Lets a mouse click move the focus here as well as the Tab key.
    btTaskFile->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(lbTasks);
    tasks->addWidget(edTasks, 1);
    tasks->addWidget(btTaskFile);
    layout->addLayout(tasks);

    auto* grid = new QGridLayout();
    cbHide = new QCheckBox("No &splash screen", page);
    cbHide->setToolTip("The main program starts without its splash screen");
    cbParallel = new QCheckBox("P&arallel processing of tasks", page);
    cbParallel->setToolTip("The tasks run side by side");
    grid->addWidget(cbHide, 0, 0);
    grid->addWidget(cbParallel, 0, 1, 1, 2);

    auto* lbPrompt = new QLabel("Status &window:", page);
    cbxPrompt = new QComboBox(page);
    cbxPrompt->setToolTip("How the main program's status window behaves");
    lbPrompt->setBuddy(cbxPrompt);
    auto* lbWait = new QLabel("Close a&fter:", page);
    reWait = new QSpinBox(page);
    // The spin box forces a loaded value into this range: a stored wait of 0 is shown as 1, and
    // the next ReadState puts 1 into FState.
    reWait->setRange(1, 99);
    reWait->setSuffix(" s");
    reWait->setToolTip("Seconds until the status window closes");
    lbWait->setBuddy(reWait);
    grid->addWidget(lbPrompt, 1, 0);
    grid->addWidget(cbxPrompt, 1, 1);
    grid->addWidget(lbWait, 1, 2);
    grid->addWidget(reWait, 1, 3);

    auto* lbPriority = new QLabel("Process p&riority:", page);
    cbxPriority = new QComboBox(page);
    cbxPriority->setToolTip("Priority of the main program's process");
    lbPriority->setBuddy(cbxPriority);
    auto* lbLog = new QLabel("Lo&g mode:", page);
    cbLog = new QComboBox(page);
    cbLog->setToolTip("How much the main program writes to its log");
    lbLog->setBuddy(cbLog);
    grid->addWidget(lbPriority, 2, 0);
    grid->addWidget(cbxPriority, 2, 1);
    grid->addWidget(lbLog, 2, 2);
    grid->addWidget(cbLog, 2, 3);

    auto* lbIni = new QLabel("&Ini file:", page);
    edIniFile = new QLineEdit(page);
    edIniFile->setToolTip("Settings file of the main program (empty: the usual one)");
    lbIni->setBuddy(edIniFile);
    grid->addWidget(lbIni, 3, 0);
    grid->addWidget(edIniFile, 3, 1, 1, 3);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    rgEnd = new QGroupBox("Subsequent action", page);
    auto* end = new QGridLayout(rgEnd);
    const char* const endItems[] = {"None",   "Standby",  "Hibernate",
                                    "Logoff", "Shutdown", "Restart"};
    // The index of the button is the value of Page.SubAction. Three buttons fill a row, so i = 4
    // (Shutdown) lands in row 1, column 1.
    for (int i = 0; i < 6; ++i) {
        rbEnd[i] = new QRadioButton(endItems[i], rgEnd);
        end->addWidget(rbEnd[i], i / 3, i % 3);
    }
    btErrors = new QPushButton("&Error handling", rgEnd);
    btErrors->setAutoDefault(false);
    // Spans both rows of radio buttons in the column to their right.
    end->addWidget(btErrors, 0, 3, 2, 1);
    layout->addWidget(rgEnd);

    auto* form = new QFormLayout();
    edOptions = new QLineEdit(page);
    edOptions->setReadOnly(true);
    edOptions->setToolTip("The options the task passes to the main program");
    auto* lbOptions = new QLabel("Command line parameters:", page);
    lbOptions->setBuddy(edOptions);
    form->addRow(lbOptions, edOptions);
    edUserOptions = new QLineEdit(page);
    edUserOptions->setToolTip("Further options, appended as they are");
    auto* lbUser = new QLabel("Further &options:", page);
    lbUser->setBuddy(edUserOptions);
    form->addRow(lbUser, edUserOptions);
    auto* work = new QHBoxLayout();
    edWorkDir = new QLineEdit(page);
    btWorkDir = new QToolButton(page);
    btWorkDir->setText("...");
    btWorkDir->setToolTip("Select the working folder");
    btWorkDir->setFocusPolicy(Qt::StrongFocus);
    work->addWidget(edWorkDir, 1);
    work->addWidget(btWorkDir);
    auto* lbWork = new QLabel("Start in (optiona&l):", page);
    lbWork->setBuddy(edWorkDir);
    form->addRow(lbWork, work);
    layout->addLayout(form);
    layout->addStretch(1);
    return page;
}

// Builds the cycle choice on the left and a stack of pages on the right. The five trigger pages
// and the account page share that stack; six cycles need only five trigger pages because logon and
// waking up use the same one.
QWidget* TTaskScheduleDialog::BuildSchedulePage() {
    auto* page = new QWidget(this);
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* left = new QVBoxLayout();
    rgCycle = new QGroupBox("Perform this task:", page);
    auto* cycle = new QVBoxLayout(rgCycle);
    for (int i = 0; i < 6; ++i) {
        rbCycle[i] = new QRadioButton(CycleItems[i], rgCycle);
        cycle->addWidget(rbCycle[i]);
    }
    // Disabling stops the user from choosing this cycle, but ShowState can still tick it by code
    // when a stored task has such a trigger.
    rbCycle[cyWake]->setEnabled(false);
    rbCycle[cyWake]->setToolTip(NeverFiresHint);
    left->addWidget(rgCycle);
    cbEnabled = new QCheckBox("Schedule &enabled", page);
    cbEnabled->setToolTip("The trigger starts the task");
    left->addWidget(cbEnabled);
    left->addStretch(1);
    layout->addLayout(left);

    auto* right = new QVBoxLayout();
    lbHeading = new QLabel(page);
    // The heading comes from FState, filled when a task is loaded, and not from a fixed caption of
    // the form.
    lbHeading->setProperty("notranslate", true);
    QFont bold = lbHeading->font();
    bold.setBold(true);
    lbHeading->setFont(bold);
    right->addWidget(lbHeading);
    pcTrigger = new QStackedWidget(page);
    right->addWidget(pcTrigger, 1);
    layout->addLayout(right, 1);

    // A start date and time row and the advanced button, shared by the trigger pages.
    auto startRow = [this](QWidget* parent, QGridLayout* grid, int row, QCheckBox* check) {
        // The time comes first in the row, and so in the tab order.
        auto* time = new QTimeEdit(parent);
        time->setDisplayFormat("HH:mm");
        time->setToolTip("Start time");
        auto* date = new QDateEdit(parent);
        date->setCalendarPopup(true);
        date->setToolTip("Start date");
        // With a check box given, it takes the place of the label and decides whether the date and
        // time can be edited; UpdateEnabled does the switching.
        if (check) {
            grid->addWidget(check, row, 0);
        } else {
            auto* label = new QLabel("Start t&ime:", parent);
            label->setBuddy(time);
            grid->addWidget(label, row, 0);
        }
        grid->addWidget(time, row, 1);
        grid->addWidget(date, row, 2);
        // The order of these lists is relied on: ReadState takes the first entry, and
        // UpdateEnabled treats the last as the one belonging to the event page. That page must
        // therefore remain the last to call startRow.
        DatePickers.push_back(date);
        TimePickers.push_back(time);
    };
    auto advancedButton = [this](QWidget* parent, QGridLayout* grid, int row) {
        auto* button = new QPushButton("Ad&vanced settings ...", parent);
        button->setAutoDefault(false);
        button->setToolTip("Expiry, repetition, time limit and conditions");
        // Two rows are used: the given one stretches and pushes the button to the bottom, and the
        // button sits in the next. On the daily page that is row 3 for the gap and row 4 for the
        // button.
        grid->setRowStretch(row, 1);
        grid->addWidget(button, row + 1, 0, 1, 3, Qt::AlignLeft);
        AdvancedButtons.push_back(button);
    };
    // Takes the member pointer by reference, so tsDaily and the others are set before the calls
    // that follow use them as parents. Column 3 takes the spare width and keeps the fields
    // together on the left.
    auto newPage = [this](QWidget*& pageWidget) {
        pageWidget = new QWidget(pcTrigger);
        pcTrigger->addWidget(pageWidget);
        auto* grid = new QGridLayout(pageWidget);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setColumnStretch(3, 1);
        return grid;
    };

    { // daily
        QGridLayout* grid = newPage(tsDaily);
        startRow(tsDaily, grid, 0, nullptr);
        rbEveryDay = new QRadioButton("Every da&y", tsDaily);
        rbEveryNDays = new QRadioButton("Eve&ry", tsDaily);
        udDays = new QSpinBox(tsDaily);
        // Starts at 2 because an interval of one day is what "Every day" stands for. A stored
        // interval of 1 is therefore shown as 2 here, with the radio buttons telling which of the
        // two counts.
        udDays->setRange(2, 365);
        udDays->setSuffix(Q(" " + _("days")));
        udDays->setToolTip("Number of days between the starts");
        grid->addWidget(rbEveryDay, 1, 0);
        grid->addWidget(rbEveryNDays, 2, 0);
        grid->addWidget(udDays, 2, 1);
        advancedButton(tsDaily, grid, 3);
    }
    { // weekly
        QGridLayout* grid = newPage(tsWeekly);
        startRow(tsWeekly, grid, 0, nullptr);
        auto* lbEvery = new QLabel("Every", tsWeekly);
        udWeeks = new QSpinBox(tsWeekly);
        udWeeks->setRange(1, 52);
        udWeeks->setSuffix(Q(" " + _("week(s) on:")));
        udWeeks->setToolTip("Number of weeks between the starts");
        lbEvery->setBuddy(udWeeks);
        grid->addWidget(lbEvery, 1, 0);
        grid->addWidget(udWeeks, 1, 1, 1, 2);
        auto* days = new QGridLayout();
        for (int i = 0; i < 7; ++i) {
            cbWeekDays[i] = new QCheckBox(WeekDayItems[i], tsWeekly);
            // Monday to Thursday fill the first row, Friday to Sunday the second.
            days->addWidget(cbWeekDays[i], i / 4, i % 4);
        }
        grid->addLayout(days, 2, 0, 1, 4);
        advancedButton(tsWeekly, grid, 3);
    }
    { // monthly
        QGridLayout* grid = newPage(tsMonthly);
        startRow(tsMonthly, grid, 0, nullptr);
        rbMonthDays = new QRadioButton("Da&ys:", tsMonthly);
        cbxDays = new TCheckComboBox(tsMonthly);
        cbxDays->setToolTip("Days of the month");
        rbMonthOn = new QRadioButton("O&n:", tsMonthly);
        cbxWeeks = new TCheckComboBox(tsMonthly);
        cbxWeeks->setToolTip("Weeks of the month");
        cbxWeeks->setMinimumWidth(150);
        cbxWeekdays = new TCheckComboBox(tsMonthly);
        cbxWeekdays->setToolTip("Days of the week");
        grid->addWidget(rbMonthDays, 1, 0);
        grid->addWidget(cbxDays, 1, 1, 1, 2);
        grid->addWidget(rbMonthOn, 2, 0);
        grid->addWidget(cbxWeeks, 2, 1);
        grid->addWidget(cbxWeekdays, 2, 2);
        auto* months = new QGroupBox("Of the months:", tsMonthly);
        auto* monthGrid = new QGridLayout(months);
        for (int i = 0; i < 12; ++i) {
            cbMonths[i] = new QCheckBox(MonthItems[i], months);
            // Two rows of six: Jul has i = 6 and opens the second row.
            monthGrid->addWidget(cbMonths[i], i / 6, i % 6);
        }
        grid->addWidget(months, 3, 0, 1, 4);
        advancedButton(tsMonthly, grid, 4);
    }
    { // one time
        QGridLayout* grid = newPage(tsOneTime);
        startRow(tsOneTime, grid, 0, nullptr);
        cbRandomDelay = new QCheckBox("Delay task for up to (random dela&y):", tsOneTime);
        cbRandomDelay->setToolTip("The start is put off by a random time up to this");
        udRandomDelay = new QSpinBox(tsOneTime);
        cbxRandomUnit = new QComboBox(tsOneTime);
        cbxRandomUnit->setToolTip("Unit of the delay");
        grid->addWidget(cbRandomDelay, 1, 0, 1, 3);
        grid->addWidget(udRandomDelay, 2, 1);
        grid->addWidget(cbxRandomUnit, 2, 2);
        advancedButton(tsOneTime, grid, 3);
    }
    { // on logon, on waking up
        // Shared by two cycles; CycleChanged sets the title and shows either the user's name or
        // the event buttons.
        QGridLayout* grid = newPage(tsEvent);
        lbEventTitle = new QLabel(tsEvent);
        lbEventTitle->setProperty("notranslate", true);
        lbUserText = new QLabel(tsEvent);
        lbUserText->setProperty("notranslate", true);
        grid->addWidget(lbEventTitle, 0, 0, 1, 3);
        grid->addWidget(lbUserText, 1, 0, 1, 3);
        cbActivate = new QCheckBox("&Activate:", tsEvent);
        cbActivate->setToolTip("The trigger is active from this date and time on");
        startRow(tsEvent, grid, 2, cbActivate);
        cbDelay = new QCheckBox("Delay task &for:", tsEvent);
        cbDelay->setToolTip("The start waits this long after the logon");
        udDelay = new QSpinBox(tsEvent);
        cbxDelayUnit = new QComboBox(tsEvent);
        cbxDelayUnit->setToolTip("Unit of the delay");
        grid->addWidget(cbDelay, 3, 0);
        grid->addWidget(udDelay, 3, 1);
        grid->addWidget(cbxDelayUnit, 3, 2);
        btUserEvent = new QPushButton("User defined event", tsEvent);
        btUserEvent->setEnabled(false);
        btUserEvent->setToolTip(NeverFiresHint);
        btResetEvent = new QPushButton("Reset to default event", tsEvent);
        btResetEvent->setAutoDefault(false);
        btUserEvent->setAutoDefault(false);
        grid->addWidget(btUserEvent, 4, 0);
        grid->addWidget(btResetEvent, 4, 1, 1, 2);
        advancedButton(tsEvent, grid, 5);
    }
    { // account
        // The account page lives in the trigger stack and not in pcMain, so the cycle choice stays
        // visible beside it. NextClick and BackClick recognise the last step by tsUser being the
        // current page of pcTrigger.
        tsUser = new QWidget(pcTrigger);
        pcTrigger->addWidget(tsUser);
        auto* form = new QVBoxLayout(tsUser);
        form->setContentsMargins(0, 0, 0, 0);
        auto* lbUser = new QLabel("The task runs as the &user:", tsUser);
        edUserName = new QLineEdit(tsUser);
        edUserName->setReadOnly(true);
        edUserName->setToolTip("Tasks run as the user whose task store holds them");
        lbUser->setBuddy(edUserName);
        lbLinger = new QLabel(tsUser);
        lbLinger->setWordWrap(true);
        lbLinger->setProperty("notranslate", true);
        form->addWidget(lbUser);
        form->addWidget(edUserName);
        form->addWidget(lbLinger);
        form->addStretch(1);
    }
    return page;
}

QWidget* TTaskScheduleDialog::TriggerPage(int cycle) const {
    // Logon and waking up share the event page, and a value outside the known cycles falls back to
    // the daily page.
    switch (cycle) {
    case cyWeekly:
        return tsWeekly;
    case cyMonthly:
        return tsMonthly;
    case cyOneTime:
        return tsOneTime;
    case cyLogon:
    case cyWake:
        return tsEvent;
    default:
        return tsDaily;
    }
}

void TTaskScheduleDialog::SyncDates(QDateEdit* source) {
    // Setting the other pickers makes them send dateChanged too, which leads back here; the flag
    // ends those nested calls at once. As all pickers agree afterwards, ReadState may take any of
    // them.
    if (FSyncing)
        return;
    FSyncing = true;
    for (QDateEdit* picker : DatePickers)
        if (picker != source)
            picker->setDate(source->date());
    FSyncing = false;
}

void TTaskScheduleDialog::SyncTimes(QTimeEdit* source) {
    // Works like SyncDates and shares its flag, so the dates and the times are never spread at the
    // same moment.
    if (FSyncing)
        return;
    FSyncing = true;
    for (QTimeEdit* picker : TimePickers)
        if (picker != source)
            picker->setTime(source->time());
    FSyncing = false;
}

void TTaskScheduleDialog::UpdateEnabled() {
    // The number of seconds matters only for the two window modes that close after a wait.
    reWait->setEnabled(cbxPrompt->currentIndex() == piDelay ||
                       cbxPrompt->currentIndex() == piError);
    // The action is taken from the radio buttons and not from FState, which may lag behind them
    // until the next ReadState. With no action chosen there is nothing to disable on errors, so
    // the button is off and its hint empty.
    int sub = saNone;
    for (int i = 0; i < 6; ++i)
        if (rbEnd[i]->isChecked())
            sub = i;
    btErrors->setEnabled(sub != saNone);
    btErrors->setToolTip(sub == saNone
                             ? QString()
                             : Q(SafeFormat(_("Disable %s on errors"), _(SubActionCaption(sub)))));
    udDays->setEnabled(rbEveryNDays->isChecked());
    cbxDays->setEnabled(rbMonthDays->isChecked());
    cbxWeeks->setEnabled(rbMonthOn->isChecked());
    cbxWeekdays->setEnabled(rbMonthOn->isChecked());
    udRandomDelay->setEnabled(cbRandomDelay->isChecked());
    cbxRandomUnit->setEnabled(cbRandomDelay->isChecked());
    udDelay->setEnabled(cbDelay->isChecked());
    cbxDelayUnit->setEnabled(cbDelay->isChecked());
    // The last pair of pickers belongs to the event page; on the other pages the start is always
    // editable.
    DatePickers.back()->setEnabled(cbActivate->isChecked());
    TimePickers.back()->setEnabled(cbActivate->isChecked());
}

void TTaskScheduleDialog::UpdateOptions() {
    // The options line is built from FState, so the widgets are read first. Callers get an
    // up-to-date FState as a side effect.
    ReadState();
    edOptions->setText(Q(TrimLeft(BuildTaskOptions(FState.Kind, FState.Page, false))));
    // Puts the start of a long line in view, where setText would leave the end.
    edOptions->setCursorPosition(0);
}

void TTaskScheduleDialog::ShowState() {
    // Mutes the handlers that would read the widgets back, until all of them hold the values of
    // this task.
    FLoading = true;
    const TTaskWizardState& s = FState;
    edName->setText(Q(s.Name));
    edDescription->setText(Q(s.Description));
    edTasks->setText(Q(s.Page.Tasks));
    cbHide->setChecked(s.Page.Hide);
    cbParallel->setChecked(s.Page.Parallel);
    cbxPrompt->setCurrentIndex(s.Page.Prompt);
    reWait->setValue(s.Page.Wait);
    cbxPriority->setCurrentIndex(s.Page.Priority);
    edIniFile->setText(Q(s.Page.IniFile));
    // A stored value outside the list goes to the nearest end: -1 is shown as "As in task" and 7
    // as "Verbose".
    cbLog->setCurrentIndex(std::clamp(s.Page.LogMode, 0, 3));
    // The clamp keeps the array index valid; a value of 9 would tick button 5, "Restart".
    rbEnd[static_cast<size_t>(std::clamp(s.Page.SubAction, 0, 5))]->setChecked(true);
    edUserOptions->setText(Q(s.Page.UserOptions));
    edWorkDir->setText(Q(s.WorkDir));
    edWorkDir->setToolTip(Q(s.WorkDir));

    // Used as an array index without a clamp, so the loaded state has to carry a cycle from 0 to
    // 5.
    rbCycle[static_cast<size_t>(s.Cycle)]->setChecked(true);
    cbEnabled->setChecked(s.ScheduleEnabled);
    lbHeading->setText(Q(s.Heading));
    const TDateParts p = DecodeDateTime(s.Start);
    for (QDateEdit* picker : DatePickers)
        picker->setDate(QDate(p.Year, p.Month, p.Day));
    for (QTimeEdit* picker : TimePickers)
        picker->setTime(QTime(p.Hour, p.Minute, p.Second));
    // Both buttons are set because a ticked radio button cannot be unticked by itself; it goes off
    // when its partner is ticked.
    rbEveryDay->setChecked(s.EveryDay);
    rbEveryNDays->setChecked(!s.EveryDay);
    udDays->setValue(s.DaysInterval);
    udWeeks->setValue(static_cast<int>(s.WeeksInterval));
    for (int i = 0; i < 7; ++i)
        cbWeekDays[i]->setChecked(s.WeekDays & WeekBoxBit(i));
    rbMonthDays->setChecked(!s.MonthlyOnWeekdays);
    rbMonthOn->setChecked(s.MonthlyOnWeekdays);
    cbxDays->SetSelected(s.MonthDays);
    cbxWeeks->SetSelected(s.Weeks);
    cbxWeekdays->SetSelected(s.ListWeekdays);
    for (int i = 0; i < 12; ++i)
        cbMonths[i]->setChecked(s.Months & (1u << i));
    cbRandomDelay->setChecked(s.RandomDelayOn);
    // FState holds delays in seconds; DelayUnit splits them into a number and a unit for the two
    // fields, and ReadState goes the other way.
    ShowUnitValue(udRandomDelay, cbxRandomUnit, DelayUnit(s.RandomDelay));
    cbDelay->setChecked(s.DelayOn);
    ShowUnitValue(udDelay, cbxDelayUnit, DelayUnit(s.Delay));
    cbActivate->setChecked(s.Activate);
    // A trigger without a user of its own is shown with the name the task runs as.
    lbUserText->setText(Q(s.LogonUser.empty() ? s.UserName : s.LogonUser));
    edUserName->setText(Q(s.UserName));
    // Lingering is the systemd setting that keeps a user's services running without a session. The
    // text tells which case applies and names the command that turns it on.
    lbLinger->setText(Q(UserLingers(s.UserName)
                            ? _("Tasks also run while you are logged off.")
                            : _("Tasks run only while you are logged in. To have them run also "
                                "while you are logged off, run: loginctl enable-linger")));
    // Must come after the last widget is set, since UpdateOptions reads all of them back into
    // FState.
    FLoading = false;
    UpdateEnabled();
    UpdateOptions();
}

// Overwrites only what has a widget on the pages. Name, Adv, Wut, Page.ActErr and LogonUser are
// left as they are, because they are set elsewhere and would be lost if FState were built anew
// here.
void TTaskScheduleDialog::ReadState() {
    TTaskWizardState& s = FState;
    s.Description = S(edDescription->text());
    s.Page.Tasks = S(edTasks->text());
    s.Page.Hide = cbHide->isChecked();
    s.Page.Parallel = cbParallel->isChecked();
    s.Page.Prompt = cbxPrompt->currentIndex();
    s.Page.Wait = reWait->value();
    s.Page.Priority = cbxPriority->currentIndex();
    s.Page.IniFile = S(edIniFile->text());
    s.Page.LogMode = cbLog->currentIndex();
    // If no button is ticked, the old value stays.
    for (int i = 0; i < 6; ++i)
        if (rbEnd[i]->isChecked())
            s.Page.SubAction = i;
    s.Page.UserOptions = Trim(S(edUserOptions->text()));
    s.WorkDir = S(edWorkDir->text());
    for (int i = 0; i < 6; ++i)
        if (rbCycle[i]->isChecked())
            s.Cycle = i;
    s.ScheduleEnabled = cbEnabled->isChecked();
    // The first picker of each list stands for all, as SyncDates and SyncTimes keep them equal.
    s.Start = FromPickers(DatePickers.front()->date(), TimePickers.front()->time());
    s.EveryDay = rbEveryDay->isChecked();
    // Read even while "Every day" is ticked, so it can be 2 for a daily task; EveryDay has to be
    // looked at first.
    s.DaysInterval = udDays->value();
    s.WeeksInterval = udWeeks->value();
    // The mask starts from zero so that cleared boxes lose their bits. Monday and Sunday ticked
    // give 2 | 1 = 3.
    s.WeekDays = 0;
    for (int i = 0; i < 7; ++i)
        if (cbWeekDays[i]->isChecked())
            s.WeekDays |= WeekBoxBit(i);
    s.MonthlyOnWeekdays = rbMonthOn->isChecked();
    s.MonthDays = cbxDays->Selected();
    s.Weeks = cbxWeeks->Selected();
    s.ListWeekdays = cbxWeekdays->Selected();
    // Built the same way, but without a shift of the order: Jan and Dec give 1 | 2048 = 2049.
    s.Months = 0;
    for (int i = 0; i < 12; ++i)
        if (cbMonths[i]->isChecked())
            s.Months |= 1u << i;
    s.RandomDelayOn = cbRandomDelay->isChecked();
    // The delays are stored whether or not their check boxes are ticked; the flags beside them
    // decide if they apply.
    s.RandomDelay = ReadUnitValue(udRandomDelay, cbxRandomUnit).Seconds();
    s.DelayOn = cbDelay->isChecked();
    s.Delay = ReadUnitValue(udDelay, cbxDelayUnit).Seconds();
    s.Activate = cbActivate->isChecked();
}

void TTaskScheduleDialog::SetNextCaption(bool done) {
    btNext->setText(Q(done ? _("Do&ne") : _("Ne&xt >")));
}

// Brings the right-hand side in line with the chosen cycle. Execute and NextClick also call it
// directly, because the radio buttons' handler is silent while FLoading is set.
void TTaskScheduleDialog::CycleChanged() {
    int cycle = cyDaily;
    for (int i = 0; i < 6; ++i)
        if (rbCycle[i]->isChecked())
            cycle = i;
    // During the settings page the trigger stack is left alone; NextClick sets it when the
    // schedule page comes up.
    if (pcMain->currentWidget() == tsSchedule)
        pcTrigger->setCurrentWidget(TriggerPage(cycle));
    const std::string heading =
        cycle == cyWake ? _("On waking up the computer:") : _("On logon of:");
    lbEventTitle->setText(Q(heading));
    lbUserText->setVisible(cycle == cyLogon);
    btUserEvent->setVisible(cycle == cyWake);
    btResetEvent->setVisible(cycle == cyWake);
    // The cycle can also be changed while the account page is showing. That leads back to a
    // trigger page, so the button must say Next again and not Done.
    SetNextCaption(false);
}

// Moves one step on: settings page, trigger page, account page, then accept. The step is worked
// out from the visible pages, and no counter is kept.
void TTaskScheduleDialog::NextClick() {
    if (pcMain->currentWidget() == tsProgram) {
        ReadState();
        // An invalid task field keeps the user on the settings page with the focus in that field.
        const std::string error = CheckTaskField(FState.Kind, FState.Path, FState.Page.Tasks);
        if (!error.empty()) {
            ErrorDialog(error);
            edTasks->setFocus();
            return;
        }
        // pcMain has to switch before CycleChanged is called, which changes the trigger page only
        // while the schedule page is in front.
        pcMain->setCurrentWidget(tsSchedule);
        pcTrigger->setCurrentWidget(TriggerPage(FState.Cycle));
        CycleChanged();
        btBack->setEnabled(true);
        rbCycle[static_cast<size_t>(FState.Cycle)]->setFocus();
        return;
    }
    if (pcTrigger->currentWidget() != tsUser) {
        pcTrigger->setCurrentWidget(tsUser);
        SetNextCaption(true);
        btBack->setEnabled(true);
        btNext->setFocus();
        return;
    }
    // On Done the logon trigger is bound to the user the task runs as. ReadState follows because
    // fields such as the description stay editable up to this last step.
    FState.LogonUser = FState.UserName;
    ReadState();
    accept();
}

void TTaskScheduleDialog::BackClick() {
    if (pcMain->currentWidget() == tsSchedule && pcTrigger->currentWidget() != tsUser) {
        // From a trigger page there is a way back only if this kind of action has a settings page;
        // otherwise the trigger page is the first step.
        if (ShowProgPage) {
            pcMain->setCurrentWidget(tsProgram);
            btBack->setEnabled(false);
            edTasks->setFocus();
        }
    } else {
        // Coming from the account page, the current cycle is read first so that its own page
        // appears and not the one of an older state.
        ReadState();
        pcTrigger->setCurrentWidget(TriggerPage(FState.Cycle));
        btBack->setEnabled(ShowProgPage);
    }
    SetNextCaption(false);
}

bool TTaskScheduleDialog::FormKeyDown(QKeyEvent* key) {
    if (key->key() == Qt::Key_F1) {
        ShowHelp("sl-sched.html");
        return true;
    }
    // Enter is Next (or Done) wherever the focus is, as the default button.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        key->modifiers() == Qt::NoModifier && !qobject_cast<QPushButton*>(focusWidget())) {
        // A focused push button is left out of this, so Enter there does not turn into Next. The
        // "..." buttons are tool buttons and not push buttons, so for them Enter does mean Next.
        NextClick();
        return true;
    }
    return TBaseDialog::FormKeyDown(key);
}

void TTaskScheduleDialog::AdvancedClick() {
    // Edits the settings in FState directly; as ReadState leaves Adv alone, they survive further
    // page changes.
    EditAdvancedSettings(FState.Adv, this);
}

void TTaskScheduleDialog::ErrorsClick() {
    // The chosen action must be current in FState, since the small dialog shows its caption.
    ReadState();
    const QPoint corner = btErrors->mapToGlobal(QPoint(btErrors->width(), btErrors->height()));
    // A copy is edited, so a cancelled dialog leaves the stored mask unchanged.
    int mask = FState.Page.ActErr;
    if (EditErrorActions(corner, _(SubActionCaption(FState.Page.SubAction)), mask, this)) {
        FState.Page.ActErr = mask;
        UpdateOptions();
    }
}

void TTaskScheduleDialog::TaskFileClick() {
    const auto& info = SlActionInfo(FState.Kind);
    const char* filter = FState.Kind == paRestore   ? "Restore tasks"
                         : FState.Kind == paCleanup ? "Cleanup tasks"
                         : FState.Kind == paVerify  ? "Verify tasks"
                                                    : "Backup tasks";
    const auto items = TaskFieldItems(S(edTasks->text()));
    // Starts in the folder of the first listed task when that has an absolute path, otherwise in
    // the task folder. A relative name gives no folder to start from.
    const std::string start =
        !items.empty() && IsAbsolutePath(items[0]) ? GetParentDir(items[0]) : FState.Path;
    const QStringList files =
        QFileDialog::getOpenFileNames(this, Q(_("Select tasks to be executed")), Q(start),
                                      Q(_(filter)) + " (*" + Q(std::string(info.Extension)) + ")");
    std::string tasks = S(edTasks->text());
    // Chosen files are added to what the field already holds, and a comma is put in only when
    // something stands before it. A cancelled dialog returns no files and leaves the text as it
    // was.
    for (const QString& file : files)
        tasks += (Trim(tasks).empty() ? "" : ",") + TaskFieldItem(FState.Path, S(file));
    edTasks->setText(Q(tasks));
}

void TTaskScheduleDialog::WorkDirClick() {
    std::string dir = S(edWorkDir->text());
    // An empty field starts the selection in the program's own folder; the field itself changes
    // only when the selection is confirmed.
    if (dir.empty())
        dir = GetParentDir(ProgramPath);
    if (SelectDirectory(_("Select backup directory"), false, false, "", dir)) {
        edWorkDir->setText(Q(dir));
        edWorkDir->setToolTip(Q(dir));
    }
}

// ---- services ----------------------------------------------------------------------------

std::shared_ptr<TWinRegisteredTask> TTaskScheduleDialog::TaskAt(int index) const {
    // Takes a 1-based index: 1 is the folder's task 0, and TaskCount() is still valid. Zero,
    // negative and larger values give null, as does a scheduler without a folder, so callers need
    // only test the pointer.
    auto folder = TaskSchedule ? TaskSchedule->TaskFolder() : nullptr;
    if (!folder || index < 1 || index > folder->TaskCount())
        return nullptr;
    return folder->GetTask(index - 1);
}

std::vector<std::pair<std::string, int>>
TTaskScheduleDialog::GetActiveTasks(const std::string& filter) {
    // Pairs each matching name with its 0-based place in the folder. TaskAt and the functions
    // built on it count from 1, so add one before passing the number on to them.
    std::vector<std::pair<std::string, int>> list;
    auto folder = TaskSchedule ? TaskSchedule->TaskFolder() : nullptr;
    if (!folder)
        return list;
    for (int i = 0; i < folder->TaskCount(); ++i)
        if (folder->GetTask(i)->IndexOfApp(filter) >= 0)
            list.emplace_back(folder->GetTask(i)->TaskName(), i);
    return list;
}

int TTaskScheduleDialog::GetUserTask(TSlAction kind, const std::string& userId) {
    auto folder = TaskSchedule ? TaskSchedule->TaskFolder() : nullptr;
    if (!folder)
        return 0;
    // A task is recognised by the text in its user data, the action's tag and the user id joined
    // by a hyphen, and not by its name. The first match wins; the result is 1-based, with 0 for
    // none.
    const std::string tag = std::string(SlActionInfo(kind).Tag) + "-" + userId;
    for (int i = 0; i < folder->TaskCount(); ++i)
        if (SameTextUtf8(folder->GetTask(i)->Definition().UserData(), tag))
            return i + 1;
    return 0;
}

std::string TTaskScheduleDialog::GetStatus(int index) {
    // An index without a task gives an empty text and no message.
    auto task = TaskAt(index);
    if (!task)
        return {};
    return _("Status") + ": " + task->StatusAsString() + "\r\n" + _("Last run time") + ": " +
           task->LastRunTimeAsString() + "\r\n" + _("Next run time") + ": " +
           task->NextRunTimeAsString();
}

void TTaskScheduleDialog::RunTask(int index) {
    if (auto task = TaskAt(index)) {
        const uint32_t code = task->Run();
        // Running is no failure here: the task has been started and is still at work, so only
        // other codes are reported.
        if (code != 0 && code != TaskCodes::Running)
            ErrorDialog(TaskCodeMessage(code));
    }
}

void TTaskScheduleDialog::DeleteTask(int index) {
    auto task = TaskAt(index);
    // The task is tested first; if TaskAt found one, the scheduler and its folder exist as well.
    if (task && !TaskSchedule->TaskFolder()->DeleteTask(task->TaskName()))
        ErrorDialog(TaskSchedule->TaskFolder()->ErrorMessage());
}

// Takes a 1-based task but a 0-based trigger. Returns 1 when the changed task was saved, 2 when
// there was nothing to delete or the deletion failed, and the value of RegistrationFailureResult
// when saving failed.
int TTaskScheduleDialog::DeleteTrigger(int index, int trgIndex) {
    auto task = TaskAt(index);
    if (!task)
        return 2;
    auto folder = TaskSchedule->TaskFolder();
    auto definition = task->DefinitionPtr();
    if (trgIndex < 0 || trgIndex >= definition->TriggerCount() ||
        !definition->DeleteTrigger(trgIndex)) {
        ErrorDialog(SafeFormat(_("Error deleting schedule %u"), trgIndex + 1));
        return 2;
    }
    // Deleting changes only the definition in memory; registering it again under the same name
    // stores the change.
    if (folder->RegisterTask(task->TaskName(), *definition, "", "") >= 0)
        return 1;
    // The code is fetched before the refresh, which works on the same folder and could replace it.
    const int32_t code = folder->ErrorCode();
    ErrorDialog(TaskCodeMessage(static_cast<uint32_t>(code)) + " - \"" + folder->ErrorMessage() +
                "\"");
    // The trigger is already gone from the definition although saving failed, so the folder is
    // read again to match what is stored.
    folder->Refresh();
    return RegistrationFailureResult(code);
}

// ---- the wizard --------------------------------------------------------------------------

int TTaskScheduleDialog::Execute(int index, int trgIndex, TSlAction kind, const std::string& path,
                                 const std::string& taskText, const std::string& options,
                                 int& taskNr, int& trgNr) {
    // The index picks the task: above 0 it is a 1-based place in the folder, 0 opens the selection
    // dialog, and below 0 a new task is made, with -2 reading it from the file named by taskText.
    // Returns 1 when saved and 2 when cancelled or failed; 6 and 7 are handed on from the
    // selection. The task number given back is 0-based.
    SetPosition(DefaultPos);
    taskNr = 0;
    if (!TaskSchedule || !TaskSchedule->TaskFolder()) {
        ErrorDialog(_("Scheduled tasks are not available on this computer!"));
        return 2;
    }
    auto folder = TaskSchedule->TaskFolder();
    const auto& info = SlActionInfo(kind);
    // Starts from a fresh state, so nothing entered in an earlier run reaches this task.
    FState = TTaskWizardState();
    FState.Kind = kind;
    FState.Path = AddTrailingDelimiter(path);
    FState.Subject =
        (kind == paSchedule || kind == paStarter || kind == paQuillsafe) ? taskText : "";
    ShowProgPage = info.SettingsPage;
    btBack->setEnabled(false);
    // An earlier run may have ended on the account page, which NextClick would take for the last
    // step.
    pcTrigger->setCurrentWidget(tsDaily);
    pcMain->setCurrentWidget(ShowProgPage ? tsProgram : tsSchedule);
    const std::string actionText = _(info.ActionText);
    lbTasks->setText(Q(SafeFormat(_(info.TaskLabel), actionText)));
    lbTasks->setVisible(!info.TaskLabel.empty());
    setWindowTitle(Q(_("Scheduled Task Wizard") + " (" + actionText + ")"));
    btErrors->setVisible(kind == paBackup);
    btTaskFile->setVisible(info.TaskFileButton);
    // Where no files can be picked, the field only shows the tasks.
    edTasks->setReadOnly(!info.TaskFileButton);

    std::shared_ptr<TWinTask> task;
    std::string name;
    bool isNew = false;
    int trigger = -1;
    auto editExisting = [&](int listIndex, int wantedTrigger) {
        auto registered = folder->GetTask(listIndex);
        task = registered->DefinitionPtr();
        name = registered->TaskName();
        // Brings the wanted trigger into range: with 3 triggers a wish of 7 becomes 2 and -1
        // becomes 0. A task without triggers gives -1.
        trigger =
            task->TriggerCount() > 0 ? std::clamp(wantedTrigger, 0, task->TriggerCount() - 1) : -1;
    };

    bool wantNew = index < 0;
    if (index > 0) {
        // The index is checked against the folder as it is stored now, not as it was last read.
        folder->Refresh();
        if (index > folder->TaskCount()) {
            ErrorDialog(SafeFormat(_("Scheduled task %u not found!"), index));
            return 2;
        }
        editExisting(index - 1, trgIndex);
    } else if (index == 0) {
        int chosenTask = -1, chosenTrigger = 0;
        // Takes the part after the last slash. Without a slash find_last_of returns npos, and
        // adding 1 gives 0, so the whole text is kept.
        const std::string program = ProgramPath.substr(ProgramPath.find_last_of('/') + 1);
        // The trigger comes before the task in this call, the reverse of the selection dialog's
        // own Execute. Both are int references, so the compiler would not notice a swap.
        const int chosen = SelectScheduledTask(actionText, *TaskSchedule, program, chosenTrigger,
                                               chosenTask, this);
        // The selection dialog works on the same scheduler and can refresh the folder or delete
        // tasks, so the folder is fetched again.
        folder = TaskSchedule->TaskFolder();
        if (chosen == 7) {
            // The starter says so itself, in the question whether to create one: a box
            // here would tell the same twice.
            if (kind == paStarter)
                return 7;
            const char* owner = kind == paSchedule    ? "Timewright"
                                : kind == paQuillsafe ? "Quillsafe"
                                                      : "Stowline";
            if (!ConfirmDialog(
                    SafeFormat(_("No scheduled tasks using %s found!\r\nCreate new task?"), owner)))
                return 2;
            wantNew = true;
        } else if (chosen == 6) {
            return 6;
        } else if (chosen != 1) {
            // The selection was closed without "Edit task"; the caller still learns which row was
            // chosen.
            taskNr = chosenTask;
            trgNr = 0;
            return 2;
        } else {
            editExisting(chosenTask, chosenTrigger);
            if (kind == paStarter && task->IndexOfNextExecAction(0) >= 0) {
                auto& action = task->GetAction(task->SelectedAction());
                // The callback works on a copy of the arguments, and returning false ends the
                // wizard with nothing changed. Without a callback the stored arguments are used as
                // they are.
                std::string arguments = action.Arguments();
                if (OnEditStarterArguments && !OnEditStarterArguments(arguments, name, options)) {
                    taskNr = trgNr = 0;
                    return 2;
                }
                FState.Arguments = arguments;
            }
        }
    }

    if (wantNew) {
        TNewTaskPlan plan = PlanNewTask(kind, FState.Path, taskText, options);
        // An imported task is named after its file: "/tmp/Daily.xml" gives the prefix followed by
        // "Daily".
        if (index == -2)
            plan.Name = std::string(info.NamePrefix) +
                        DelExt(taskText.substr(taskText.find_last_of('/') + 1));
        // Read again before the search, so that a task stored in the meantime is offered for
        // editing and not planned a second time.
        folder->Refresh();
        const int found = folder->IndexOfTask(plan.Name);
        if (found < 0) {
            name = plan.Name;
            // These three kinds take the planned name without asking; for the others it is only a
            // suggestion.
            if (kind != paStarter && kind != paSchedule && kind != paQuillsafe) {
                // Asks until the name is usable or the user cancels. A rejected name stays in the
                // field for correction, and one made only of blanks counts as invalid.
                for (;;) {
                    if (!InputSingleString(DefaultPos, actionText, _("Name of new scheduled task:"),
                                           name))
                        return 2;
                    if (IsValidFileName(name) && !Trim(name).empty())
                        break;
                    // The title travels before the first "|"; the list of characters holds one too.
                    ErrorDialog(_("Task Scheduler") + "|" +
                                SafeFormat(_("\"%s\" contains invalid characters (%s)!"), name,
                                           InvalidTaskNameChars));
                }
            }
            // Failures to create the task, read the file or take over its XML all end in the same
            // message. Nothing has been registered by then, so there is nothing to undo.
            try {
                task = TaskSchedule->NewTask();
                if (index == -2) {
                    // Binary mode hands the bytes to the XML reader as they are in the file.
                    std::ifstream file(taskText, std::ios::binary);
                    if (!file)
                        throw ETaskServiceError(TaskCodes::FileNotFound, taskText);
                    std::stringstream text;
                    text << file.rdbuf();
                    task->SetXmlText(text.str());
                    trigger = task->TriggerCount() > 0 ? 0 : -1;
                } else {
                    InitNewTask(*task, ProgramPath, plan.Arguments, Now());
                }
            } catch (const std::exception& error) {
                ErrorDialog(_("Error creating new scheduled task!") + "\r\n- " + error.what());
                return 2;
            }
            isNew = true;
            // Without a settings page there are no fields to build a command line from, so the
            // planned arguments are carried in FState.
            if (!info.SettingsPage && FState.Arguments.empty())
                FState.Arguments = plan.Arguments;
        } else {
            if (!ConfirmDialog(SafeFormat(_("Task \"%s\" already exists - edit?"), plan.Name)))
                return 2;
            editExisting(found, 0);
        }
    }

    FState.TriggerIndex = trigger;
    const bool editable = LoadTaskState(FState, *task, name, Now());
    // A new task has no place in the folder yet and is reported as -1 until it has been
    // registered.
    taskNr = isNew ? -1 : folder->IndexOfTask(name);
    // Taken from FState and not from the local variable, since loading works on that state and may
    // settle on another trigger.
    trgNr = FState.TriggerIndex;
    if (!editable) {
        const auto type = task->GetTrigger(FState.TriggerIndex).TriggerType();
        ErrorDialog(SafeFormat(_("The trigger mode \"%s\" is not supported by Stowline.\r\n"
                                 "\"slsched show\" shows the task as it is stored."),
                               TaskTriggerTypeText(type)));
        return 2;
    }
    ShowState();
    // Ticking the cycle in ShowState went unnoticed because of FLoading, so the page and the
    // captions are brought up to date here.
    CycleChanged();
    if (FState.Cycle == cyWake)
        InfoDialog(_(NeverFiresHint));
    SetNextCaption(false);
    if (ShowProgPage)
        edTasks->setFocus();
    else
        rbCycle[static_cast<size_t>(FState.Cycle)]->setFocus();
    if (!ShowProgPage)
        pcTrigger->setCurrentWidget(TriggerPage(FState.Cycle));

    if (exec() != QDialog::Accepted) {
        // A new task was never put into the folder; only for an existing one is the stored form
        // read back.
        if (!isNew)
            folder->Refresh();
        return 2;
    }
    std::string error;
    // Returns the index of the written trigger, which replaces the one reported before. An error
    // text is shown, but the registration below still goes ahead.
    trgNr = WriteTaskState(FState, *task, ProgramPath, error);
    if (!error.empty())
        ErrorDialog(error);
    const int registered = folder->RegisterTask(name, *task, "", "");
    if (registered < 0) {
        // The code is kept before the refresh, as the result returned afterwards depends on it.
        const int32_t code = folder->ErrorCode();
        ErrorDialog(_("Could not create or modify scheduled task!") + "\r\n" +
                    TaskCodeMessage(static_cast<uint32_t>(code)) + " - " + folder->ErrorMessage());
        folder->Refresh();
        return RegistrationFailureResult(code);
    }
    // Registering returns the task's place in the folder, so a new task gets its real number here
    // in place of -1.
    taskNr = registered;
    // The task is stored, yet the folder can still report that nothing will start it. That is a
    // warning only, and the result stays 1.
    if (static_cast<uint32_t>(folder->ErrorCode()) == TaskCodes::NotScheduled) {
        // The reasons may begin with what the warning says already: it is said once.
        std::string why = folder->ErrorMessage();
        constexpr std::string_view said = "nothing will start the tasks: ";
        // Cuts the opening only when the text really begins with it: "nothing will start the
        // tasks: X" becomes "X", and other reasons are shown whole.
        if (why.starts_with(said))
            why.erase(0, said.size());
        ShowTypedMessage(_("The task was saved, but nothing will start it:") + "\r\n" + why,
                         mdtWarning);
    }
    return 1;
}

} // namespace sl
