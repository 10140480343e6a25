#pragma once
// "Advanced Schedule Options": expiry, repetition, time limit and the conditions of a
// scheduled task's trigger, edited in a TAdvancedSettings record. Conditions that this
// system keeps with the task but does not act on (waking the computer, stopping on
// battery power, stopping at the end of the repetition) say so in their hints.

#include "services/dialogs/core/AdvancedSettings.h"
#include "ui/BaseDlg.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QPushButton;
class QSpinBox;
class QTimeEdit;
class QWidget;

namespace sl {

class TAdvancedScheduleDialog : public TBaseDialog {
public:
    explicit TAdvancedScheduleDialog(QWidget* parent = nullptr);
    ~TAdvancedScheduleDialog() override;

    // The record changes only on OK.
    bool Execute(TAdvancedSettings& adv);

    QCheckBox* cbEndDate;
    QDateEdit* dpEndDate;
    QTimeEdit* dpEndTime;
    QCheckBox* cbRepeat;
    QWidget* pnRepeat;
    QSpinBox* udInterval;
    QComboBox* cbxInterval;
    QSpinBox* udDuration;
    QComboBox* cbxDuration;
    QCheckBox* cbStopEnd;
    QCheckBox* cbLimit;
    QSpinBox* udLimit;
    QComboBox* cbxLimit;
    QCheckBox* cbReRun;
    QCheckBox* cbPower;
    QCheckBox* cbBattery;
    QCheckBox* cbWakeUp;
    QCheckBox* cbNetwork;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // The fields' values in minutes.
    int IntervalMinutes() const;
    int DurationMinutes() const;
    int LimitMinutes() const;

private:
    void ShowUnit(QSpinBox* field, QComboBox* units, const TUnitValue& value);
    void UpdateEnabled();
};

bool EditAdvancedSettings(TAdvancedSettings& adv, QWidget* parent = nullptr);

// Shows the unit value in a field and its unit list; the unit list's items carry their
// TTimeUnit as data. The field's hint becomes "Number of " and the unit.
void ShowUnitValue(QSpinBox* field, QComboBox* units, const TUnitValue& value);
TUnitValue ReadUnitValue(const QSpinBox* field, const QComboBox* units);
void AddUnitItems(QComboBox* units, std::initializer_list<TTimeUnit> list);

} // namespace sl
