// Gadgetsave's main window: the controls of a run's settings (time slot, packing, filter,
// destination) and their reset.

#include "programs/gadgetsave/DeviceMain.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/PlaceHolders.h"
#include "foundation/SlUtils.h"
#include "programs/gadgetsave/DeviceMainShared.h"
#include "transfer/TextFilter.h"
#include "ui/FilterDlg.h"
#include "ui/HListBox.h"
#include "ui/NumberEd.h"
#include "ui/PhDlg.h"
#include "ui/SelectFromListDlg.h"
#include "ui/ShellDirDlg.h"
#include "ui/ShowMessageDlg.h"
#include "ui/WinUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>

namespace gadgetsave {

using namespace mainparts;

namespace {

// Day number 0 of sl::TDateTime, which counts whole days from here and holds the time of day as
// the fraction. The conversions below all rest on it.
const QDate DayZero(1899, 12, 30);

// Drops the time of day: 2.75 is floored to 2, and two days after day zero is 1 January 1900.
QDate ToQDate(sl::TDateTime value) {
    return DayZero.addDays(static_cast<qint64>(std::floor(value)));
}

sl::TDateTime FromQDate(const QDate& date) {
    return static_cast<sl::TDateTime>(DayZero.daysTo(date));
}

// Takes the fraction of the day in whole minutes, so 0.75 gives 1080 minutes, or 18:00. Rounding
// instead of truncating keeps a time that FromQTime stored as an inexact fraction from slipping
// back a minute. The clamp matters just before midnight: 0.9999 rounds to 1440 minutes, which
// addSecs would wrap to 00:00, and so becomes 23:59.
QTime ToQTime(double dayTime) {
    const int minutes = static_cast<int>(std::lround((dayTime - std::floor(dayTime)) * 1440.0));
    return QTime(0, 0).addSecs(std::clamp(minutes, 0, 1439) * 60);
}

// Seconds are ignored, in step with ToQTime: 18:30 is 1110 / 1440.
double FromQTime(const QTime& time) {
    return (time.hour() * 60 + time.minute()) / 1440.0;
}

} // namespace

// ---- the settings controls -------------------------------------------------------------

void TMainForm::Changed() {
    // Filling controls from code can fire the same signals as the user's input. FLoading keeps
    // that from marking the task as changed.
    if (!FLoading)
        SetEditStatus(TEditStatus::esChanged);
}

// Without a task name there is no file to differ from, so the status stays as it is. Saving needs
// both a change and no run in progress.
void TMainForm::SetEditStatus(TEditStatus status) {
    if (FTaskName.empty())
        return;
    FEditStatus = status;
    bbSave->setEnabled(status == TEditStatus::esChanged && !FRun.Running());
}

// Fills the combo box, the end date and the day count from the settings. The from-picker is left
// to ShowTimeSlotControls, since its content depends on the mode.
void TMainForm::ShowTimeSlot() {
    const TTimePeriod& p = FSettings.TimeSlot;
    FLoading = true;
    cbTimeSlot->setCurrentIndex(std::clamp(static_cast<int>(p.Mode), 0, LastDeviceTimeMode));
    ToDate->setDate(ToQDate(p.Dat2));
    reDays->SetValue(p.Days);
    FLoading = false;
    ShowTimeSlotControls();
}

// The mode comes from the combo box but the values come from FSettings, so whatever the controls
// held must have been read into the settings before this is called.
void TMainForm::ShowTimeSlotControls() {
    const auto mode = static_cast<TTimeMode>(cbTimeSlot->currentIndex());
    const bool timeMode = mode == TTimeMode::tmToday;
    const bool from = mode == TTimeMode::tmNewer || mode == TTimeMode::tmSpan || timeMode;
    const bool to = mode == TTimeMode::tmOlder || mode == TTimeMode::tmSpan;
    const bool days = mode == TTimeMode::tmLastDays || mode == TTimeMode::tmPrevDays;
    // The picker keeps only what its format shows (a time format even narrows its dates to
    // one day): it gets its range, the date and the time of day anew after each change.
    const TTimePeriod& p = FSettings.TimeSlot;
    FLoading = true;
    FromDate->setDisplayFormat(
        Q(timeMode ? sl::DateTimeFormats.PickerTime : sl::DateTimeFormats.PickerDate));
    // The old range has to go before the new value is set, or the picker would force the value
    // into it.
    FromDate->clearMinimumDateTime();
    FromDate->clearMaximumDateTime();
    FromDate->setDateTime(QDateTime(ToQDate(p.Dat1), ToQTime(p.DayTime)));
    FLoading = false;
    // Remembers what the picker really shows. ReadTimeSlotControls needs this because the combo
    // box may already have moved on to another mode.
    FFromShowsTime = timeMode;
    FromDate->setCalendarPopup(!timeMode);
    FromDate->setVisible(from);
    ToDate->setVisible(to);
    lbFrom->setVisible(mode == TTimeMode::tmSpan);
    lbTo->setVisible(mode == TTimeMode::tmSpan);
    reDays->setVisible(days);
    udDays->setVisible(days);
    lbDays->setVisible(days);
}

void TMainForm::ReadTimeSlotControls() {
    TTimePeriod& p = FSettings.TimeSlot;
    // A combo box without a selection reports -1, which becomes mode 0 here.
    p.Mode = static_cast<TTimeMode>(std::clamp(cbTimeSlot->currentIndex(), 0, LastDeviceTimeMode));
    // The from-picker holds the time of day or the date, whichever it shows.
    if (FFromShowsTime)
        p.DayTime = FromQTime(FromDate->time());
    else
        p.Dat1 = FromQDate(FromDate->date());
    p.Dat2 = FromQDate(ToDate->date());
    // An entry that is in error or outside 1 to 9999 leaves the last valid day count in the
    // settings.
    const int64_t days = reDays->Value();
    if (!reDays->CheckError() && days >= 1 && days <= 9999)
        p.Days = static_cast<int32_t>(days);
}

void TMainForm::cbTimeSlotChange() {
    // The values of the controls as they were, before they change with the mode.
    const int mode = cbTimeSlot->currentIndex();
    // Must run before ShowTimeSlotControls refills the picker. Going from tmToday at 18:30 to
    // tmNewer, FFromShowsTime is still true, so 18:30 is kept in DayTime and Dat1 stays untouched;
    // only then does the picker switch to showing Dat1.
    ReadTimeSlotControls();
    FSettings.TimeSlot.Mode = static_cast<TTimeMode>(mode);
    ShowTimeSlotControls();
    Changed();
}

void TMainForm::FromDateChange() {
    if (FLoading)
        return;
    // In this mode the picker holds a time, so comparing its date with the end date would mean
    // nothing.
    if (cbTimeSlot->currentIndex() == static_cast<int>(TTimeMode::tmToday)) {
        FSettings.TimeSlot.DayTime = FromQTime(FromDate->time());
    } else if (ToDate->date() < FromDate->date()) {
        // The blocker keeps this correction from calling back into ToDateChange. A start of 10
        // March with an end of 8 March moves the end to 11 March; equal dates are left alone.
        const QSignalBlocker quiet(ToDate);
        ToDate->setDate(FromDate->date().addDays(1));
    }
    Changed();
}

void TMainForm::ToDateChange() {
    if (FLoading)
        return;
    // The counterpart of FromDateChange, but the start moves to the same day as the end: an end of
    // 5 March pulls a start of 9 March to 5 March.
    if (ToDate->date() < FromDate->date()) {
        const QSignalBlocker quiet(FromDate);
        FromDate->setDate(ToDate->date());
    }
    Changed();
}

void TMainForm::ShowCompControls() {
    const bool on = cbComp->isChecked();
    // The zip box is hidden without compression, so it is cleared too and cannot stay checked out
    // of sight.
    if (!on)
        cbZipComp->setChecked(false);
    for (QWidget* w : std::initializer_list<QWidget*>{cbZipComp, lbNoComp, lbxNoComp, bbNoComp})
        w->setVisible(on);
}

void TMainForm::cbCompClick() {
    ShowCompControls();
    Changed();
}

void TMainForm::ShowNoCompList() {
    std::string text;
    for (const std::string& ext : FSettings.NoCompTypes)
        text += (text.empty() ? "" : ", ") + ext;
    // Set as plain text, so the angle brackets of the placeholder for an empty list are shown and
    // not taken for markup.
    lbxNoComp->setPlainText(Q(FSettings.NoCompTypes.empty() ? std::string("<ohne>") : text));
}

void TMainForm::bbNoCompClick() {
    // The dialog edits a copy; the settings change only when it is confirmed.
    std::vector<std::string> list = FSettings.NoCompTypes;
    std::string text;
    if (sl::EditStringList(
            sl::TopRightPos(bbNoComp) + QPoint(20, 0), Tr("File types not to compress"), Tr("Type"),
            "", sl::soEdit | sl::soOrder | sl::soMulti | sl::soNoConfirm, 2,
            sl::TTextChange::tcLower, NoCompTypesText(DefaultNoCompTypes()), list, text)) {
        // The list is rebuilt entry by entry through AddExtension, so the settings get what that
        // function makes of each entry, not the raw text.
        TExtensionList sorted;
        for (const std::string& ext : list)
            AddExtension(sorted, ext);
        FSettings.NoCompTypes = std::move(sorted);
        ShowNoCompList();
    }
    SetEditStatus(TEditStatus::esChanged);
}

void TMainForm::ShowFilterText() {
    edFilter->setText(Q(sl::FilterText(*FFilter)));
    // Shows the beginning of a filter too long for the field.
    edFilter->setCursorPosition(0);
    lbRegEx->setVisible(FFilter->Mode() != sl::TFilterMode::fmOff && FFilter->Regular());
}

void TMainForm::FilterBtnClick() {
    // Made per call: its history is read from the settings file and written back there.
    sl::TFilterDialog dialog(this);
    dialog.LoadFromIni(FStart.IniName, std::string(FileFilterSection));
    // The dialog works on the window's own filter object, the one SaveTask writes, so after
    // confirmation only the display and the status need updating.
    if (dialog.Execute(sl::DefaultPos, Tr("Filter for filenames"), Tr("Backup files"), true, true,
                       *FFilter)) {
        ShowFilterText();
        Changed();
    }
}

void TMainForm::bbPhDirClick() {
    const std::string token =
        sl::SelectPlaceholder(sl::BottomRightPos(bbPhDir), sl::ptPortable, "");
    if (token.empty())
        return;
    QString text = edDestDir->currentText();
    // A caret that is unset (negative) or beyond the text means appending: with 4 characters and a
    // remembered caret of 9, the token goes in at 4.
    const int at = FDestCaret < 0 || FDestCaret > text.size() ? text.size() : FDestCaret;
    text.insert(at, Q(token));
    edDestDir->setEditText(text);
    // setEditText moves the caret, so it is put back right behind the token. The length is taken
    // from the QString, because the UTF-8 string may have more bytes than the field has
    // characters.
    edDestDir->lineEdit()->setCursorPosition(at + static_cast<int>(Q(token).size()));
    // Remembered so that a second placeholder lands behind the first.
    FDestCaret = edDestDir->lineEdit()->cursorPosition();
    edDestDir->setFocus();
    Changed();
}

void TMainForm::AddDestination(const std::string& text) {
    edDestDir->AddItem(text);
    edDestDir->setEditText(Q(text));
}

void TMainForm::bbDestDirClick() {
    const std::string cut = sl::RemovePathVars(S(edDestDir->currentText()));
    std::string dir = sl::GetExistingDir(cut, FStart.UserPath);
    if (!ShellDirDialog->Execute(Tr("Select destination directory"), false, false, false,
                                 FStart.UserPath, dir))
        return;
    // "/data/backup//" becomes "/data/backup", while the root "/" stays because of the length
    // check.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    AddDestination(dir);
    Changed();
}

void TMainForm::bbResetClick() {
    if (!sl::ConfirmDialogAt(sl::TopRightPos(bbReset), Tr("Reset to default configuration") + "?"))
        return;
    // FLoading is a plain flag, not a counter, and ShowTimeSlot lowers it when done. The Show
    // calls therefore come after this block; inside it they would end the protection early.
    FLoading = true;
    rbOlder->setChecked(true);
    cbComp->setChecked(false);
    cbZipComp->setChecked(false);
    FFilter->SetMode(sl::TFilterMode::fmOff);
    // The floor removes the time of day, so the default period is built from today's date alone.
    FSettings.TimeSlot = DefaultTimePeriod(std::floor(sl::Now()));
    tvObjects->clearSelection();
    FLoading = false;
    ShowTimeSlot();
    ShowCompControls();
    ShowFilterText();
    // clearSelection leaves the current item in place, so the file list is rebuilt for that
    // folder.
    ListFiles(tvObjects->currentItem());
    Changed();
}

} // namespace gadgetsave
