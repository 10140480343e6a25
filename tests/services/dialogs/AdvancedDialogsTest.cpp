// The advanced schedule options and the error-action dialog, driven offscreen as a user
// would: what they show for a record, what OK gives back, and their pictures.
#include "services/dialogs/AdvancedScheduleDlg.h"
#include "services/dialogs/ErrorActionDlg.h"

#include "foundation/DateTimeUtils.h"
#include "ui/DialogDriver.h"
#include "ui/Pictures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>

using namespace sl;
using sltest::WithDialog;

namespace {

// Reads the unit from the entry's data, not from its index or caption, so the tests hold whatever
// order the entries stand in. With no current entry `toInt()` gives 0.
TTimeUnit UnitOf(const QComboBox* units) {
    return static_cast<TTimeUnit>(units->currentData().toInt());
}

} // namespace

// Each row makes a full round trip: the record is filled, the dialog is checked while open, OK is
// clicked, and the record is checked again. The duration stays at 480 minutes, which must show as
// 8 hours in all four rows.
TEST(AdvancedScheduleDlgTest, FieldsOpenInTheirUnitAndOkGivesMinutesBack) {
    struct Case {
        int Interval, Duration, Limit;
        TTimeUnit IntervalUnit;
        int IntervalValue;
        TTimeUnit LimitUnit;
        int LimitValue;
        int LimitAfterOk;
    };
    // A value shows in the largest unit that suits it. 4320 is 3 * 1440, so 3 days; 90 is not a
    // whole number of hours, so it stays in minutes; 1500 is 25 hours, not whole days, so it stays
    // in hours. 10140 would be 169 hours, above the 167 that the hour range allows, so it falls to
    // 7 days and OK gives back 7 * 1440 = 10080.
    const Case cases[] = {
        {90, 480, 4320, tuMinutes, 90, tuDays, 3, 4320},
        {120, 480, 10140, tuHours, 2, tuDays, 7, 10080}, // 7 days and 1 hour show 7 days
        {60, 480, 90, tuHours, 1, tuMinutes, 90, 90},
        {60, 480, 1500, tuHours, 1, tuHours, 25, 1500},
    };
    for (const auto& c : cases) {
        TAdvancedSettings adv;
        adv.RepeatTask = adv.UseLimit = true;
        adv.MinutesInterval = c.Interval;
        adv.MinutesDuration = c.Duration;
        adv.MinutesLimit = c.Limit;
        // The first callable works on the open dialog, the second opens it and supplies the
        // result. The checks on `adv` have to stand after this call, when OK has written the
        // fields back.
        const bool ok = WithDialog<TAdvancedScheduleDialog>(
            [&](TAdvancedScheduleDialog& d) {
                EXPECT_EQ(UnitOf(d.cbxInterval), c.IntervalUnit);
                EXPECT_EQ(d.udInterval->value(), c.IntervalValue);
                EXPECT_EQ(UnitOf(d.cbxDuration), tuHours);
                EXPECT_EQ(d.udDuration->value(), 8);
                EXPECT_EQ(UnitOf(d.cbxLimit), c.LimitUnit);
                EXPECT_EQ(d.udLimit->value(), c.LimitValue);
                EXPECT_TRUE(d.pnRepeat->isEnabled());
                d.OKBtn->click();
            },
            [&] { return EditAdvancedSettings(adv); });
        EXPECT_TRUE(ok);
        EXPECT_EQ(adv.MinutesInterval, c.Interval);
        EXPECT_EQ(adv.MinutesDuration, 480);
        // The limit is the one value that may come back changed; printing it tells which row
        // failed.
        EXPECT_EQ(adv.MinutesLimit, c.LimitAfterOk) << c.Limit;
    }
}

// Choosing a unit replaces the number with that unit's own start value instead of converting the
// old one. The record afterwards proves that the new number and unit were used together: 6 hours
// come back as 6 * 60 = 360 minutes.
TEST(AdvancedScheduleDlgTest, ChoosingAUnitSetsItsRangeAndValue) {
    TAdvancedSettings adv;
    WithDialog<TAdvancedScheduleDialog>(
        [&](TAdvancedScheduleDialog& d) {
            d.cbLimit->setChecked(true);
            // `findData` needs the unit as an int, the same form `UnitOf` reads. An unknown unit
            // would give -1 and clear the choice.
            d.cbxLimit->setCurrentIndex(d.cbxLimit->findData(int(tuHours)));
            EXPECT_EQ(d.udLimit->value(), 6);
            // 167 is 7 * 24 - 1, so a full week cannot be entered in hours.
            EXPECT_EQ(d.udLimit->maximum(), 167);
            EXPECT_EQ(d.udLimit->toolTip().toStdString(), "Number of hour(s)");
            d.cbRepeat->setChecked(true);
            d.cbxInterval->setCurrentIndex(d.cbxInterval->findData(int(tuMinutes)));
            EXPECT_EQ(d.udInterval->value(), 30);
            EXPECT_EQ(d.udInterval->singleStep(), 10);
            d.OKBtn->click();
        },
        [&] { return EditAdvancedSettings(adv); });
    EXPECT_TRUE(adv.UseLimit);
    EXPECT_EQ(adv.MinutesLimit, 360);
    EXPECT_EQ(adv.MinutesInterval, 30);
}

TEST(AdvancedScheduleDlgTest, ExpiryIsCutToTheMinuteAndTheBatteryBoxFollowsThePowerBox) {
    TAdvancedSettings adv;
    adv.UseEndDate = true;
    // The 40 seconds tell cutting from rounding: rounding up would carry the expiry over to 1
    // January 2031, cutting leaves 23:59:00 on the same day.
    adv.EndDate = EncodeDateTime(2030, 12, 31, 23, 59, 40);
    WithDialog<TAdvancedScheduleDialog>(
        [&](TAdvancedScheduleDialog& d) {
            EXPECT_TRUE(d.dpEndDate->isEnabled());
            EXPECT_EQ(d.dpEndDate->date(), QDate(2030, 12, 31));
            EXPECT_TRUE(d.cbBattery->isChecked());
            // A default record opens with the power box ticked, so this one click clears it. The
            // battery box must then lose both its tick and its enabled state, and OK must store
            // false for both.
            d.cbPower->click();
            EXPECT_FALSE(d.cbBattery->isChecked());
            EXPECT_FALSE(d.cbBattery->isEnabled());
            d.OKBtn->click();
        },
        [&] { return EditAdvancedSettings(adv); });
    EXPECT_EQ(adv.EndDate, EncodeDateTime(2030, 12, 31, 23, 59, 0));
    EXPECT_FALSE(adv.PowerOnly);
    EXPECT_FALSE(adv.StopBattery);

    // Cancel changes nothing; without an expiry the same day next year is offered.
    TAdvancedSettings none;
    const bool ok = WithDialog<TAdvancedScheduleDialog>(
        [&](TAdvancedScheduleDialog& d) {
            EXPECT_FALSE(d.dpEndDate->isEnabled());
            // The offered date is relative to today, so it is computed here too. `addYears` turns
            // 29 February into 28 February when the next year has no such day.
            EXPECT_EQ(d.dpEndDate->date(), QDate::currentDate().addYears(1));
            EXPECT_EQ(d.dpEndTime->time(), QTime(12, 0));
            // Changes something first, so that Cancel has an edit to discard; otherwise the check
            // on `UseEndDate` would prove nothing.
            d.cbEndDate->setChecked(true);
            d.CancelBtn->click();
        },
        [&] { return EditAdvancedSettings(none); });
    EXPECT_FALSE(ok);
    EXPECT_FALSE(none.UseEndDate);
}

// Conditions kept with the task but not acted on here say so in their hints, and
// promise nothing.
TEST(AdvancedScheduleDlgTest, HintsOfConditionsNotActedOnSayTheyAreOnlyKept) {
    TAdvancedSettings adv;
    WithDialog<TAdvancedScheduleDialog>(
        [&](TAdvancedScheduleDialog& d) {
            for (const QCheckBox* box : {d.cbBattery, d.cbStopEnd, d.cbWakeUp}) {
                const std::string hint = box->toolTip().toStdString();
                // `rfind` with position 0 can match only at the very start, so this is a "starts
                // with" test. The hint may go on freely after the fixed words.
                EXPECT_EQ(hint.rfind("Kept with the task; this system does not", 0), 0u) << hint;
            }
            d.CancelBtn->click();
        },
        [&] { return EditAdvancedSettings(adv); });
}

// "Wake the computer to run this task" shows the record's wish and gives back what the
// user left; Cancel keeps the record as it was.
TEST(AdvancedScheduleDlgTest, TheWakeBoxShowsAndChangesTheWish) {
    // Both start values are run because a box that ignored the record, or stored a constant, would
    // still pass one of them.
    for (const bool wake : {false, true}) {
        SCOPED_TRACE(wake ? "set" : "not set");
        TAdvancedSettings adv;
        adv.WakeUp = wake;
        // A bystander: it is not touched in the dialog and must survive OK.
        adv.NetworkOnly = true;
        bool ok = WithDialog<TAdvancedScheduleDialog>(
            [&](TAdvancedScheduleDialog& d) {
                EXPECT_EQ(d.cbWakeUp->text().toStdString(), "&Wake the computer to run this task");
                // `isVisibleTo` asks whether the box itself is hidden inside the dialog, whether
                // or not the dialog is on screen.
                EXPECT_TRUE(d.cbWakeUp->isVisibleTo(&d));
                EXPECT_TRUE(d.cbWakeUp->isEnabled());
                EXPECT_EQ(d.cbWakeUp->isChecked(), wake);
                d.cbWakeUp->click();
                d.OKBtn->click();
            },
            [&] { return EditAdvancedSettings(adv); });
        EXPECT_TRUE(ok);
        EXPECT_EQ(adv.WakeUp, !wake);
        EXPECT_TRUE(adv.NetworkOnly);
        // Opens on the record as the first OK left it. The click flips the box again, so a Cancel
        // that stored it would bring back the original value and be noticed.
        ok = WithDialog<TAdvancedScheduleDialog>(
            [&](TAdvancedScheduleDialog& d) {
                d.cbWakeUp->click();
                d.CancelBtn->click();
            },
            [&] { return EditAdvancedSettings(adv); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(adv.WakeUp, !wake);
    }
}

// Box i stands for bit i of the mask, and OK rebuilds the mask from the five boxes alone. 37 ticks
// boxes 0 and 2; 32 is bit 5, which has no box, so 4 + 1 = 5 comes back.
TEST(ErrorActionDlgTest, TheMaskShowsAsBoxesAndLosesUnknownBitsOnOk) {
    int mask = 37; // 32 + 4 + 1
    WithDialog<TErrorActionDialog>(
        [&](TErrorActionDialog& d) {
            EXPECT_EQ(d.gbErrors->title().toStdString(), "No Shutdown on these errors");
            const bool expected[5] = {true, false, true, false, false};
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(d.cbErrors[i]->isChecked(), expected[i]) << i;
            d.OKBtn->click();
        },
        [&] { return EditErrorActions(DefaultPos, "Shutdown", mask); });
    EXPECT_EQ(mask, 5);
    // Keyboard: Space checks the focused box, Tab moves on, Escape cancels.
    WithDialog<TErrorActionDialog>(
        [&](TErrorActionDialog& d) {
            // The focus starts on box 0, so one Tab reaches box 1, which is clear in mask 5. Had
            // Escape stored the tick, the mask would be 7.
            sltest::PressKey(d, Qt::Key_Tab);
            sltest::PressKey(d, Qt::Key_Space);
            EXPECT_TRUE(d.cbErrors[1]->isChecked());
            sltest::PressKey(d, Qt::Key_Escape);
        },
        [&] { return EditErrorActions(DefaultPos, "Standby", mask); });
    EXPECT_EQ(mask, 5);
}

// Makes pictures and checks no values. Both dialogs are cancelled because only their look matters
// here.
TEST(AdvancedDialogsPictures, BothStyles) {
    sltest::InBothStylesAndFonts([](bool dark) {
        TAdvancedSettings adv;
        adv.UseEndDate = adv.RepeatTask = adv.UseLimit = adv.ReRun = adv.WakeUp = true;
        // A fixed date keeps the picture the same from day to day; the expiry offered by default
        // moves with the calendar.
        adv.EndDate = EncodeDateTime(2027, 3, 31, 18, 0, 0);
        adv.MinutesInterval = 90;
        WithDialog<TAdvancedScheduleDialog>(
            [&](TAdvancedScheduleDialog& d) {
                sltest::SavePicture(d, "AdvancedScheduleDlg", dark);
                d.CancelBtn->click();
            },
            [&] { return EditAdvancedSettings(adv); });
        // 6 is 4 + 2, so the picture shows boxes 1 and 2 ticked beside clear ones.
        int mask = 6;
        WithDialog<TErrorActionDialog>(
            [&](TErrorActionDialog& d) {
                sltest::SavePicture(d, "ErrorActionDlg", dark);
                d.CancelBtn->click();
            },
            [&] { return EditErrorActions(DefaultPos, "Hibernate", mask); });
    });
}
