#pragma once
// The tolerance of the time comparison in seconds and whether a difference of exactly
// one hour (daylight-saving time) counts as equal; the full form also edits how a backup
// compares its files.

#include "ui/BaseDlg.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace sl {
class TRangeEdit;
class TNumUpDown;
} // namespace sl

namespace fetchback {

class TTimeCompareDialog : public sl::TBaseDialog {
public:
    explicit TTimeCompareDialog(QWidget* parent = nullptr);

    // pos with a negative coordinate centres the dialog on the screen.
    bool Execute(QPoint pos, int& diff, bool& dstIgnore);
    bool Execute(QPoint pos, bool bottomPos, bool isBackup, bool noSzComp, int& mode, int& diff,
                 bool& dstIgnore);

    QGroupBox* gbMode;
    QRadioButton* rbMode[4];
    QLabel* lbTimeDiff;
    sl::TRangeEdit* reTimeDiff;
    sl::TNumUpDown* udTimeDiff;
    QCheckBox* cbDstIgnore;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
};

} // namespace fetchback
