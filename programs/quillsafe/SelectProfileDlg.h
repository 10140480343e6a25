#pragma once
// "Multiple profiles found": the choice of one of the mail client's profiles.

#include "programs/quillsafe/core/MailProfiles.h"
#include "ui/BaseDlg.h"

#include <QPoint>

#include <string>

class QLabel;
class QListWidget;
class QPushButton;

namespace quillsafe {

class TSelectProfileDialog : public sl::TBaseDialog {
public:
    explicit TSelectProfileDialog(QWidget* parent = nullptr);
    ~TSelectProfileDialog() override;

    // Everything Execute does before the modal loop: the list filled, the profile of
    // the name (the default one when empty) selected, the dialog placed (a negative
    // position centres it on the screen).
    void Prepare(QPoint pos, TProfileList& list, std::string& name);
    // True on OK with the chosen entry's name.
    bool Execute(QPoint pos, TProfileList& list, std::string& name);

    QLabel* lbSelect;
    QListWidget* lbProfiles;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
};

} // namespace quillsafe
