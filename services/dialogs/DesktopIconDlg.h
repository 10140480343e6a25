#pragma once
// "Desktop shortcut": the name, description and run options of a desktop shortcut that
// starts backups unattended. The caller passes the current values and gets the option
// text for the main backup program back; writing the shortcut is the caller's business.

#include "services/dialogs/core/ShortcutOptions.h"
#include "ui/BaseDlg.h"

#include <array>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace sl {

class TDesktopIconDialog : public TBaseDialog {
public:
    explicit TDesktopIconDialog(QWidget* parent = nullptr);
    ~TDesktopIconDialog() override;

    // aTasks: blank-separated, items with blanks in double quotes. aAutoTasks: the main
    // program's automatic tasks as a comma text of "n: name" (empty: none offered).
    // runAsStat: -1 hides "Run as administrator" and comes back as passed; 0 or more shows
    // the box unchecked and gives back 1 or 0 for it (the caller carries it into the
    // shortcut).
    // autoTask: -1 none, 0 every task run by request, n the automatic task n. Everything
    // changes only on OK.
    bool Execute(const std::string& aCaption, const std::string& aTasks,
                 const std::string& aAutoTasks, std::string& shortcut, std::string& description,
                 std::string& options, int& runAsStat, int& autoTask);

    // Closing the automatic-task list on the item.
    void ChooseAutoTask(int index);

    QLineEdit* edName;
    QLineEdit* edDesc;
    QLineEdit* edTasks;
    QToolButton* btAutoTask;
    QComboBox* cbAutoTasks;
    QGroupBox* gbStatus;
    std::array<QRadioButton*, 5> rbStatus{};
    QCheckBox* cbNoSplash;
    QCheckBox* cbParallel;
    QCheckBox* cbRunAs;
    QGroupBox* gbAction;
    std::array<QRadioButton*, ShortcutActionCount> rbAction{};
    QCheckBox* cbChangeable;
    QPushButton* btErrAct;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    int AutoTaskNr = -1;
    int ActErr = 0;

protected:
    bool FormKeyDown(QKeyEvent* key) override;
    // A labelled field without a hint of its own tells its label.
    std::string FocusedHint() const override;
    void done(int result) override;

private:
    std::string FTask, FDesc, FOpt, FAct;
    std::vector<std::string> FAutoItems;
    void ActionClick(int action);
    void ErrActClick();
    int CheckedAction() const;
};

bool EditShortcutOptionsEx(const std::string& aCaption, const std::string& aTasks,
                           const std::string& aAutoTasks, std::string& shortcut,
                           std::string& description, std::string& options, int& runAsStat,
                           int& autoTask, QWidget* parent = nullptr);
// Without automatic tasks and without "Run as administrator".
bool EditShortcutOptions(const std::string& aCaption, const std::string& aTasks,
                         std::string& shortcut, std::string& description, std::string& options,
                         QWidget* parent = nullptr);

} // namespace sl
