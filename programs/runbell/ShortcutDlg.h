#pragma once
// "Create Desktop shortcut" / the run options of a scheduled task: which groups Runbell
// runs unattended and with which options, edited as Runbell's command line. The
// conversion lives in the core (TShortcutOptions); the dialog shows it in its controls.

#include "programs/runbell/core/ShortcutOptions.h"
#include "ui/BaseDlg.h"

#include <array>
#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace runbell {

class TShortcutDialog : public sl::TBaseDialog {
public:
    explicit TShortcutDialog(QWidget* parent = nullptr);
    ~TShortcutDialog() override;

    // groups: every group name, as JoinGroupList joins them; commandLine and name change
    // only on OK.
    bool Execute(const std::string& title, const std::string& nameLabel,
                 const std::string& okCaption, std::string& commandLine, std::string& name,
                 const std::string& groups, bool showLockScreen);

    // The controls as they stand, as the model.
    TShortcutOptions Options() const;

    QLabel* lbHeading;
    QLabel* lbConfigsLabel;
    QListWidget* lbConfigs;
    QGroupBox* rgAction;
    std::array<QRadioButton*, 7> rbAction{};
    QCheckBox* cbTerm;
    QLabel* lbName;
    QLineEdit* edName;
    QCheckBox* cbWritelog;
    QCheckBox* cbLockScreen;
    QLabel* lbIniPathLabel;
    QLabel* lbIniPath;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // The terminate box follows the action.
    void rgActionClick();

protected:
    void done(int result) override;
    bool FormKeyDown(QKeyEvent* key) override;
    std::string FocusedHint() const override;
    void FormShow() override;

private:
    TShortcutOptions FOptions;
    void ShowOptions();
    void ShowIniPath();
};

} // namespace runbell
