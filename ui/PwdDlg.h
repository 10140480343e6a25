#pragma once
// The dialog that asks for an existing password: a bold prompt of one or more lines, a
// masked field with a button that pastes the clipboard, an optional Skip button and an
// optional choice of the AES key size.
//
// The password leaves the dialog only through the caller's variable, and only on OK;
// the field is emptied as soon as the dialog closes, whatever the answer, and the
// dialog's own copies are overwritten before they are freed. Nothing here logs it.

#include "ui/BaseDlg.h"
#include "ui/ShowMessageDlg.h"

#include <string>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace sl {

// Key sizes of the password-based encryption.
enum TEncMode : int { emAuto = 0, emAes128 = 1, emAes256 = 3 };

class TPasswordDialog : public TBaseDialog {
public:
    explicit TPasswordDialog(QWidget* parent = nullptr);
    ~TPasswordDialog() override;

    // Shows the dialog and gives mrOk, mrCancel or mrYes (Skip). Pwd is set only on OK,
    // as UTF-8; EncMode presets the key-size choice and is set on OK when enc is set.
    int Execute(QPoint pos, const std::string& title, const std::string& prompt, bool skip,
                bool enc, std::string& pwd, int& encMode);
    // The same without key-size choice (enc is ignored); on OK, Pwd receives the bytes
    // the password is used with: Windows-1252 when every character has a form there,
    // else UTF-8 (no character is ever replaced).
    int ExecuteAnsi(QPoint pos, const std::string& title, const std::string& prompt, bool skip,
                    bool enc, std::string& pwd, int& encMode);
    int ExecuteAnsi(QPoint pos, const std::string& title, const std::string& prompt,
                    std::string& pwd);
    int ExecuteAnsi(const std::string& title, const std::string& prompt, std::string& pwd);

    QWidget* pnTop;
    QLabel* lblPrompt;
    QWidget* pnInput;
    QLabel* lblPwd;
    QLineEdit* edtPwd;
    QToolButton* bbPaste;
    QGroupBox* gbEncrypt;
    QRadioButton* rbEncAuto;
    QRadioButton* rbEnc128;
    QRadioButton* rbEnc256;
    QWidget* pnBottom;
    QPushButton* btnSkip;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

protected:
    // The focused edit's placeholder text when it has one, else the control's hint.
    std::string FocusedHint() const override;
    void reject() override;

private:
    // Runs the dialog; on OK the field's text as UTF-8 goes to pwd.
    int Run(QPoint pos, const std::string& title, const std::string& prompt, bool skip, bool enc,
            std::string& pwd, int& encMode);
    void PastePassword();
    // Drops the line breaks that a paste left just before the cursor.
    void DropPastedLineBreaks();
    // Empties the field so that the password stays no longer than the dialog is shown.
    void ClearField();
};

// Each creates the dialog for one call, runs it and frees it.
int InputPasswordEx(QPoint pos, const std::string& title, const std::string& prompt, bool skip,
                    bool enc, std::string& pwd, int& encMode);
// Without key-size choice, whatever enc says; Pwd as ExecuteAnsi gives it.
int InputAnsiPasswordEx(QPoint pos, const std::string& title, const std::string& prompt, bool skip,
                        bool enc, std::string& pwd, int& encMode);
int InputPassword(const std::string& title, const std::string& prompt, bool skip, std::string& pwd);

} // namespace sl
