/*
 * Shows the advanced schedule settings in a modal dialog and hands them back when the user
 * accepts. The constructor builds the widgets, fills the unit lists and connects the signals;
 * Execute loads the settings, runs the dialog and writes them back only after it was accepted.
 * Each length is a spin box paired with a unit box, filled from a number of minutes and read back
 * as minutes. EditAdvancedSettings wraps one such round for callers.
 */
#include "services/dialogs/AdvancedScheduleDlg.h"

#include "foundation/DateTimeUtils.h"
#include "platform/Translate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cmath>

namespace sl {

namespace {

QDate ToQDate(TDateTime value) {
    const TDateParts p = DecodeDateTime(value);
    return QDate(p.Year, p.Month, p.Day);
}

QTime ToQTime(TDateTime value) {
    const TDateParts p = DecodeDateTime(value);
    return QTime(p.Hour, p.Minute, p.Second);
}

} // namespace

// The unit itself is stored as item data, so the functions below find it by value and not by its
// position, and the lists may hold different units.
void AddUnitItems(QComboBox* units, std::initializer_list<TTimeUnit> list) {
    units->clear();
    for (const TTimeUnit unit : list)
        units->addItem(" " + QString::fromStdString(_(TimeUnitText(unit))), int(unit));
}

void ShowUnitValue(QSpinBox* field, QComboBox* units, const TUnitValue& value) {
    // Without the blocker, setCurrentIndex would fire the handler connected in the constructor,
    // which calls this function again with its own value for the unit.
    const QSignalBlocker block(units);
    // The unit must be one that AddUnitItems put into this box; otherwise findData gives -1 and
    // nothing is selected.
    units->setCurrentIndex(units->findData(int(value.Unit)));
    // The range comes before the value, because a spin box clips a value to the range in force:
    // with an old maximum of 24, a value of 30 would end up as 24.
    field->setRange(1, value.Max);
    field->setSingleStep(value.Step);
    field->setValue(value.Value);
    field->setToolTip(QString::fromStdString(_("Number of ") + _(TimeUnitText(value.Unit))));
}

// The counterpart of ShowUnitValue: range and step are read as well, so the result describes the
// pair completely.
TUnitValue ReadUnitValue(const QSpinBox* field, const QComboBox* units) {
    TUnitValue value;
    value.Unit = static_cast<TTimeUnit>(units->currentData().toInt());
    value.Value = field->value();
    value.Max = field->maximum();
    value.Step = field->singleStep();
    return value;
}

TAdvancedScheduleDialog::TAdvancedScheduleDialog(QWidget* parent) : TBaseDialog(parent) {
    setWindowTitle("Advanced Schedule Options");
    auto* layout = new QVBoxLayout(this);

    auto* expire = new QHBoxLayout();
    cbEndDate = new QCheckBox("&Expire:", this);
    cbEndDate->setToolTip("The schedule ends at this date and time");
    dpEndDate = new QDateEdit(this);
    dpEndDate->setCalendarPopup(true);
    dpEndDate->setToolTip("Expiry date");
    dpEndTime = new QTimeEdit(this);
    dpEndTime->setDisplayFormat("HH:mm");
    dpEndTime->setToolTip("Expiry time");
    expire->addWidget(cbEndDate);
    expire->addWidget(dpEndDate, 1);
    expire->addWidget(dpEndTime);
    layout->addLayout(expire);

    auto* repeat = new QGroupBox(this);
    auto* repeatLayout = new QVBoxLayout(repeat);
    cbRepeat = new QCheckBox("&Repeat task:", repeat);
    cbRepeat->setToolTip("Start the task again and again after it was triggered");
    repeatLayout->addWidget(cbRepeat);
    // The repetition fields share this parent, so UpdateEnabled can switch them all, the stop box
    // included, through one widget.
    pnRepeat = new QWidget(repeat);
    auto* grid = new QGridLayout(pnRepeat);
    grid->setContentsMargins(20, 0, 0, 0);
    auto* lbEvery = new QLabel("E&very:", pnRepeat);
    udInterval = new QSpinBox(pnRepeat);
    cbxInterval = new QComboBox(pnRepeat);
    cbxInterval->setToolTip("Unit of the interval");
    // Being the buddy, the spin box gets the focus when the label's shortcut is pressed.
    lbEvery->setBuddy(udInterval);
    auto* lbDuration = new QLabel("for a &duration of:", pnRepeat);
    udDuration = new QSpinBox(pnRepeat);
    cbxDuration = new QComboBox(pnRepeat);
    cbxDuration->setToolTip("Unit of the duration");
    lbDuration->setBuddy(udDuration);
    grid->addWidget(lbEvery, 0, 0);
    grid->addWidget(udInterval, 0, 1);
    grid->addWidget(cbxInterval, 0, 2);
    grid->addWidget(lbDuration, 1, 0);
    grid->addWidget(udDuration, 1, 1);
    grid->addWidget(cbxDuration, 1, 2);
    cbStopEnd = new QCheckBox("&Stop all running tasks at end of repetition duration", pnRepeat);
    cbStopEnd->setToolTip(
        "Kept with the task; this system does not end running instances when the duration is "
        "over");
    grid->addWidget(cbStopEnd, 2, 0, 1, 3);
    grid->setColumnStretch(3, 1);
    repeatLayout->addWidget(pnRepeat);
    layout->addWidget(repeat);

    auto* limit = new QHBoxLayout();
    cbLimit = new QCheckBox("Stop task if it runs &longer than:", this);
    cbLimit->setToolTip("The task is ended when it runs longer than this");
    udLimit = new QSpinBox(this);
    cbxLimit = new QComboBox(this);
    cbxLimit->setToolTip("Unit of the time limit");
    limit->addWidget(cbLimit);
    limit->addWidget(udLimit);
    limit->addWidget(cbxLimit);
    limit->addStretch(1);
    layout->addLayout(limit);

    cbReRun =
        new QCheckBox("R&un task as soon as possible after a scheduled start is missed", this);
    cbReRun->setToolTip("A start missed while the computer was off is made up for");
    cbPower = new QCheckBox("Start the task only if the computer is on &AC power", this);
    cbPower->setToolTip("No start while the computer runs on its battery");
    cbBattery = new QCheckBox("Stop if the computer switches to &battery power", this);
    cbBattery->setToolTip("Kept with the task; this system does not stop a running task for it");
    auto* battery = new QHBoxLayout();
    battery->setContentsMargins(20, 0, 0, 0);
    battery->addWidget(cbBattery);
    // A user's timer cannot wake the machine: the wish is stored with the task, for a
    // system (or the task's other home) that can.
    cbWakeUp = new QCheckBox("&Wake the computer to run this task", this);
    cbWakeUp->setToolTip("Kept with the task; this system does not wake the computer for it");
    cbNetwork = new QCheckBox("Start the task only if a &network connection is available", this);
    cbNetwork->setToolTip("No start without a network connection");
    layout->addWidget(cbReRun);
    layout->addWidget(cbPower);
    layout->addLayout(battery);
    layout->addWidget(cbWakeUp);
    layout->addWidget(cbNetwork);

    const TButtonRow row = MakeOkCancelRow(this);
    OKBtn = row.OK;
    CancelBtn = row.Cancel;
    layout->addLayout(row.Layout);

    // Runs once the widgets exist. The unit lists are filled after it, with texts that
    // AddUnitItems has already translated.
    TranslateForm();
    // The units have to be in the boxes before ShowUnitValue looks them up below.
    AddUnitItems(cbxInterval, {tuMinutes, tuHours});
    AddUnitItems(cbxDuration, {tuMinutes, tuHours});
    AddUnitItems(cbxLimit, {tuMinutes, tuHours, tuDays});
    // Starting values only; Execute replaces them with the caller's settings before the dialog is
    // shown.
    dpEndDate->setDate(QDate::currentDate());
    dpEndTime->setTime(QTime(12, 0));
    ShowUnitValue(udInterval, cbxInterval, RepetitionUnitChosen(tuHours));
    ShowUnitValue(udDuration, cbxDuration, RepetitionUnitChosen(tuHours));
    ShowUnitValue(udLimit, cbxLimit, LimitUnitChosen(tuDays));

    // These three boxes each govern other fields, and one shared handler refreshes them all.
    for (QCheckBox* box : {cbEndDate, cbRepeat, cbLimit})
        connect(box, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
    // When the user turns AC power on, the battery box becomes available and ticked; turning it
    // off clears and disables it.
    connect(cbPower, &QCheckBox::toggled, this, [this](bool on) {
        cbBattery->setEnabled(on);
        cbBattery->setChecked(on);
    });
    auto unitChange = [this](QSpinBox* field, QComboBox* units, bool isLimit) {
        // Captures by copy, because the parameters of the outer lambda are gone by the time the
        // signal fires. Only the new unit is passed on, so the number entered for the old unit is
        // not carried over.
        connect(units, &QComboBox::currentIndexChanged, this, [=] {
            const auto unit = static_cast<TTimeUnit>(units->currentData().toInt());
            ShowUnitValue(field, units,
                          isLimit ? LimitUnitChosen(unit) : RepetitionUnitChosen(unit));
        });
    };
    unitChange(udInterval, cbxInterval, false);
    unitChange(udDuration, cbxDuration, false);
    unitChange(udLimit, cbxLimit, true);
}

TAdvancedScheduleDialog::~TAdvancedScheduleDialog() = default;

// Follows the expiry, repeat and limit boxes. The battery box is left out, as the handler of the
// power box and Execute take care of it.
void TAdvancedScheduleDialog::UpdateEnabled() {
    dpEndDate->setEnabled(cbEndDate->isChecked());
    dpEndTime->setEnabled(cbEndDate->isChecked());
    pnRepeat->setEnabled(cbRepeat->isChecked());
    udLimit->setEnabled(cbLimit->isChecked());
    cbxLimit->setEnabled(cbLimit->isChecked());
}

// The unit is taken into account, so 2 with hours selected gives 120.
int TAdvancedScheduleDialog::IntervalMinutes() const {
    return static_cast<int>(ReadUnitValue(udInterval, cbxInterval).Minutes());
}
int TAdvancedScheduleDialog::DurationMinutes() const {
    return static_cast<int>(ReadUnitValue(udDuration, cbxDuration).Minutes());
}
int TAdvancedScheduleDialog::LimitMinutes() const {
    return static_cast<int>(ReadUnitValue(udLimit, cbxLimit).Minutes());
}

// The settings are both input and result: they fill the form first and are changed only when the
// dialog is accepted, which the return value reports.
bool TAdvancedScheduleDialog::Execute(TAdvancedSettings& adv) {
    SetPosition(DefaultPos);
    cbEndDate->setChecked(adv.UseEndDate);
    // Without a stored end date the pickers still get a proposal based on the current time, ready
    // for when the user ticks the box.
    const TDateTime end = adv.UseEndDate ? adv.EndDate : DefaultExpiry(Now());
    dpEndDate->setDate(ToQDate(end));
    dpEndTime->setTime(ToQTime(end));
    cbRepeat->setChecked(adv.RepeatTask);
    ShowUnitValue(udInterval, cbxInterval, RepetitionUnit(adv.MinutesInterval));
    ShowUnitValue(udDuration, cbxDuration, RepetitionUnit(adv.MinutesDuration));
    cbStopEnd->setChecked(adv.StopEndDuration);
    cbLimit->setChecked(adv.UseLimit);
    ShowUnitValue(udLimit, cbxLimit, LimitUnit(adv.MinutesLimit));
    cbReRun->setChecked(adv.ReRun);
    {
        // Keeps the handler meant for a user's click from running while the form is loaded; the
        // battery box is set from the stored values right after this block.
        const QSignalBlocker block(cbPower);
        cbPower->setChecked(adv.PowerOnly);
    }
    cbBattery->setEnabled(adv.PowerOnly);
    // A stored battery option without AC power is shown unticked, and so comes back as false
    // unless the user turns AC power on.
    cbBattery->setChecked(adv.PowerOnly && adv.StopBattery);
    cbWakeUp->setChecked(adv.WakeUp);
    cbNetwork->setChecked(adv.NetworkOnly);
    // Must be called directly, since setChecked emits toggled only when the state changes: a box
    // that was off and stays off would leave its fields enabled.
    UpdateEnabled();
    cbEndDate->setFocus();
    if (exec() != QDialog::Accepted)
        return false;
    adv.UseEndDate = cbEndDate->isChecked();
    // With the expiry off, EndDate keeps the value it came with.
    if (adv.UseEndDate) {
        const QDate d = dpEndDate->date();
        const QTime t = dpEndTime->time();
        adv.EndDate = ExpiryFromPickers(EncodeDate(d.year(), d.month(), d.day()),
                                        EncodeTime(t.hour(), t.minute(), t.second(), 0));
    }
    // The three lengths are stored even while their boxes are off, so the numbers are still there
    // when an option is turned on again.
    adv.MinutesInterval = IntervalMinutes();
    adv.RepeatTask = cbRepeat->isChecked();
    adv.MinutesDuration = DurationMinutes();
    adv.StopEndDuration = cbStopEnd->isChecked();
    adv.MinutesLimit = LimitMinutes();
    adv.UseLimit = cbLimit->isChecked();
    adv.ReRun = cbReRun->isChecked();
    adv.PowerOnly = cbPower->isChecked();
    adv.StopBattery = cbBattery->isChecked();
    adv.WakeUp = cbWakeUp->isChecked();
    adv.NetworkOnly = cbNetwork->isChecked();
    return true;
}

// Builds a new dialog for each call, so nothing carries over between calls except through the
// settings.
bool EditAdvancedSettings(TAdvancedSettings& adv, QWidget* parent) {
    TAdvancedScheduleDialog dialog(parent);
    return dialog.Execute(adv);
}

} // namespace sl
