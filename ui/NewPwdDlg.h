#pragma once
// The dialog that asks for a new password: a masked field, optionally a confirmation
// field and a button that shows the typed characters, and a bar that rates the password
// while it is typed.

#include "ui/BaseDlg.h"

#include <QImage>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace sl {

// The quality bar: red to yellow to green over the width, covered with `back` right of
// quality percent, a black frame, and "quality %" centred in `textColor`.
QImage QualityBarImage(QSize size, int quality, const QColor& back, const QColor& textColor);

// Why OK may not close a confirming dialog: an empty text when it may.
enum TNewPwdCheck { npOk, npTooShort, npMismatch };
// Lengths are counted in characters (code points), not bytes.
TNewPwdCheck CheckNewPassword(const QString& pwd, const QString& repeated, int minLen);

class TNewPwdDialog : public TBaseDialog {
public:
    explicit TNewPwdDialog(QWidget* parent = nullptr);
    ~TNewPwdDialog() override;

    // True on OK, with Pwd set (UTF-8).
    bool Execute(QPoint pos, const std::string& title, std::string& pwd, bool confirm, bool show,
                 int minLen);
    bool Execute(const std::string& title, std::string& pwd, bool confirm, bool show, int minLen);
    // Pwd as Windows-1252 bytes in and out; a password with a character that has no form
    // there is refused with a message instead of being changed.
    bool ExecuteAnsi(QPoint pos, const std::string& title, std::string& pwd, bool confirm,
                     bool show, int minLen);

    QWidget* paPwd;
    QLabel* lblPwd;
    QLineEdit* edtPwd;
    QToolButton* btnShow;
    QWidget* paConfirm;
    QLabel* lblRepPwd;
    QLineEdit* edtRepPwd;
    QWidget* paBottom;
    QLabel* lblQuality;
    QLabel* imgBar;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // The quality the bar shows now.
    int BarQuality() const { return FBarQuality; }

protected:
    std::string FocusedHint() const override;
    void done(int result) override;

private:
    bool FConf = false;
    bool FAnsi = false;
    int FMinLen = 0;
    int hgt = 0;
    int FBarQuality = 0;
    void ShowQuality();
    void ShowPassword(bool show);
};

bool NewPasswordEx(QPoint pos, const std::string& title, std::string& pwd, bool confirm, bool show,
                   int minLen);
// Without confirmation and without the show button, minimum length 8.
bool NewPassword(QPoint pos, const std::string& title, std::string& pwd);

} // namespace sl
