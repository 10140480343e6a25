#pragma once
// "Start an application under different user account": a file manager or another
// program started under the shown group's account, so that the user reaches files only
// that account may see. Kept for the program's lifetime; its section of Runbell.ini
// ([Applications]: position, the file manager, the application and its history) is
// written when it is destroyed.

#include "ui/BaseDlg.h"

#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace runbell {

enum TAppMode { amFileMgr, amApp };

// The first word of a command (blank-separated, a part in double quotes kept together,
// the quotes removed).
std::string FirstCommandWord(const std::string& command);

// The program a word names: a path as it stands, a bare name searched in PATH as the
// start does (never in the current folder); empty when there is no such file.
std::string FindProgram(const std::string& word);

// Starts the command under the account (a domain, a backslash and a user name, or a
// user name) with the password, without a current folder and without waiting. Raises
// sl::EProcessError.
void StartApplication(const std::string& account, const std::string& password,
                      const std::string& command);

// The new-password dialog for one call: minimum length 8, no confirmation, no show
// button; true on OK.
bool NewPasswordDlg(const std::string& title, std::string& password);

class TAppDialog : public sl::TBaseDialog {
public:
    explicit TAppDialog(QWidget* parent = nullptr);
    ~TAppDialog() override;

    void LoadFromIni(const std::string& iniName, const std::string& section);
    // Writes the section when LoadFromIni named one; the destructor calls it.
    void SaveToIni();
    bool Execute(std::string& account, std::string& password, std::string& command);

    // Asks for a new password (title, in-out password); the tests replace it.
    std::function<bool(const std::string&, std::string&)> AskNewPassword = NewPasswordDlg;
    // The open-file dialog (title, start folder, filter): empty for Cancel; tests replace it.
    std::function<std::string(const std::string&, const std::string&, const std::string&)>
        ChooseFile;

    TAppMode Mode = amFileMgr;
    QLabel* lbAccount;
    QLineEdit* edAccount;
    QLabel* lbFileMgr;
    QLineEdit* edFileMgr;
    QToolButton* bbSelFileMgr;
    QPushButton* bbStartFileMgr;
    QLabel* lbApp;
    QComboBox* cbApp;
    QToolButton* bbSelApp;
    QPushButton* bbStartApp;
    QPushButton* CloseBtn;

    void bbSelFileMgrClick();
    void bbSelAppClick();

protected:
    void done(int result) override;
    bool FormKeyDown(QKeyEvent* key) override;
    std::string FocusedHint() const override;

private:
    std::string FIniName;
    std::string FSection;
    QPoint FPosition = sl::DefaultPos;
    std::string SelectFile(const std::string& title, const std::string& current);
};

} // namespace runbell
