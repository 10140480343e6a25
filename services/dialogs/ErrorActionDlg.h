#pragma once
// "Subsequent action": the errors after which an unattended run does not carry out the
// action that follows it (standby, shutdown...), as a mask of five bits.

#include "ui/BaseDlg.h"

#include <array>
#include <string>

class QCheckBox;
class QGroupBox;
class QPushButton;

namespace sl {

class TErrorActionDialog : public TBaseDialog {
public:
    explicit TErrorActionDialog(QWidget* parent = nullptr);
    ~TErrorActionDialog() override;

    // The mask changes only on OK; bits other than the five are dropped then.
    bool Execute(QPoint pos, const std::string& subAction, int& checkMask);

    QGroupBox* gbErrors;
    std::array<QCheckBox*, 5> cbErrors{};
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
};

bool EditErrorActions(QPoint pos, const std::string& subAction, int& checkMask,
                      QWidget* parent = nullptr);

} // namespace sl
