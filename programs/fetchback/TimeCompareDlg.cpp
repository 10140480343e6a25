/*
 * Builds the comparison settings dialog once and lets Execute fill, place and run it. The short
 * Execute hides the mode group and passes on to the full one, which shows only the choices the
 * caller permits. Values travel through the reference parameters: tolerance and daylight-saving
 * flag are written back only when the dialog is accepted.
 */
#include "programs/fetchback/TimeCompareDlg.h"

#include "ui/NumberEd.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

namespace fetchback {

TTimeCompareDialog::TTimeCompareDialog(QWidget* parent) : sl::TBaseDialog(parent) {
    setWindowTitle("Settings for file comparison");
    auto* top = new QVBoxLayout(this);
    gbMode = new QGroupBox("Compare mode", this);
    auto* modes = new QVBoxLayout(gbMode);
    const char* texts[4] = {"Backup only files with newer timestamps",
                            "Backup all files with differing timestamps",
                            "Backup all files with differing timestamps or differing sizes",
                            "Backup all files with differing sizes, ignore timsteamps"};
    // The index of a button is the mode number that Execute takes and returns, so the order of the
    // texts must not change.
    for (int i = 0; i < 4; ++i) {
        rbMode[i] = new QRadioButton(texts[i], gbMode);
        modes->addWidget(rbMode[i]);
    }
    top->addWidget(gbMode);
    auto* tolerance = new QHBoxLayout;
    lbTimeDiff = new QLabel("Time comparison tolerance in s:", this);
    tolerance->addWidget(lbTimeDiff);
    reTimeDiff = new sl::TRangeEdit(this);
    // The tolerance runs from 1 second to 7200, two hours; the 2 set below only stands until
    // Execute puts in the caller's value.
    reTimeDiff->SetMinValue(1);
    reTimeDiff->SetMaxValue(7200);
    reTimeDiff->SetValue(2);
    reTimeDiff->setToolTip("Number of seconds");
    reTimeDiff->setFixedWidth(fontMetrics().horizontalAdvance("00000000"));
    lbTimeDiff->setBuddy(reTimeDiff);
    tolerance->addWidget(reTimeDiff);
    udTimeDiff = new sl::TNumUpDown(this);
    udTimeDiff->SetAssociate(reTimeDiff);
    udTimeDiff->setFixedSize(18, reTimeDiff->sizeHint().height());
    tolerance->addWidget(udTimeDiff);
    tolerance->addStretch(1);
    top->addLayout(tolerance);
    cbDstIgnore = new QCheckBox("Ignore 1 hour winter/summer time difference", this);
    top->addWidget(cbDstIgnore);
    top->addStretch(1);
    const sl::TButtonRow buttons = sl::MakeOkCancelRow(this);
    OKBtn = buttons.OK;
    CancelBtn = buttons.Cancel;
    top->addLayout(buttons.Layout);
    // The dialog follows its size hint, so it shrinks when Execute hides the mode group or single
    // buttons.
    top->setSizeConstraint(QLayout::SetFixedSize);
    TranslateForm();
}

// The mode is a throwaway here, since the group that edits it stays hidden.
bool TTimeCompareDialog::Execute(QPoint pos, int& diff, bool& dstIgnore) {
    int mode = 0;
    return Execute(pos, false, false, false, mode, diff, dstIgnore);
}

bool TTimeCompareDialog::Execute(QPoint pos, bool bottomPos, bool isBackup, bool noSzComp,
                                 int& mode, int& diff, bool& dstIgnore) {
    reTimeDiff->SetValue(diff);
    cbDstIgnore->setChecked(dstIgnore);
    gbMode->setVisible(isBackup);
    rbMode[2]->setVisible(!noSzComp);
    rbMode[3]->setVisible(!noSzComp);
    // Without the mode group the caller's mode becomes 0 at once, before the dialog runs, and so
    // also when it is cancelled.
    if (!isBackup)
        mode = 0;
    // A hidden button must not be the checked one: with noSzComp a mode of 3 selects button 1, and
    // without it a mode of 7 selects button 3.
    const int shown = noSzComp ? std::min(mode, 1) : std::clamp(mode, 0, 3);
    rbMode[shown]->setChecked(true);
    // Recomputes the layout after the visibility changes, so that sizeHint() below gives the
    // height now needed for placing the dialog above the point.
    layout()->activate();
    if (pos.x() < 0 || pos.y() < 0) {
        SetPosition(sl::ScreenCenterPos);
    } else {
        // Placed at the point, above it when asked; the base keeps it in the work area.
        SetPosition(bottomPos ? QPoint(pos.x(), pos.y() - sizeHint().height()) : pos);
    }
    if (exec() != QDialog::Accepted)
        return false;
    diff = static_cast<int>(reTimeDiff->Value());
    dstIgnore = cbDstIgnore->isChecked();
    if (isBackup)
        for (int i = 0; i < 4; ++i)
            if (rbMode[i]->isChecked())
                mode = i;
    return true;
}

} // namespace fetchback
