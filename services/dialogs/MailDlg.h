#pragma once
// "Mail settings": Runbell's error-mail settings. The dialog lives as long as the
// program's window and is shown for each edit; the server, account and address
// histories come from the main program's settings file once and go back to it when the
// dialog goes.

#include "services/dialogs/core/StarterMailData.h"
#include "ui/BaseDlg.h"
#include "ui/ListUtils.h"

#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;

namespace sl {

class THistoryCombo;
class TNumUpDown;
class TRangeEdit;
class TRecipientList;

class TStarterMailDialog : public TBaseDialog {
public:
    explicit TStarterMailDialog(QWidget* parent = nullptr);
    // Writes the histories back to the file LoadFromIni was given.
    ~TStarterMailDialog() override;

    // Reads the histories of [SmtpServer], [MailUser] and [MailTo] once, on the first call
    // with a file name; later calls do nothing.
    void LoadFromIni(const std::string& iniName);
    static void DefaultValues(TStarterMailData& data) { data = TStarterMailData(); }

    // prompt: the caption of "Enable mail delivery", which is shown only with a prompt.
    // showPwdBox: offer "Show password". The record changes only on OK.
    bool Execute(const std::string& prompt, bool showPwdBox, TStarterMailData& data);

    THistoryCombo* cbServer;
    TRangeEdit* edPort;
    TNumUpDown* udPort;
    QComboBox* cbSecure;
    THistoryCombo* cbUser;
    QLineEdit* edPassword;
    QToolButton* btPassword;
    QCheckBox* cbShowPwd;
    QComboBox* cbSender;
    QComboBox* cbReplyTo;
    QListWidget* lbRecipients;
    QPushButton* btAddRec;
    QPushButton* btEditRec;
    QPushButton* btRemRec;
    QLineEdit* edSubject;
    QCheckBox* cbWriteLog;
    QCheckBox* cbEnabled;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // The password being edited (UTF-8).
    const std::string& Password() const { return FPassword; }
    const TStringList& AddressHistory() const { return FAddresses; }

protected:
    // The checks on OK, each with its message and the focus on its field.
    void done(int result) override;

private:
    std::string FIniName;
    std::string FPassword;
    TStringList FAddresses;
    TRecipientList* FRecipients; // belongs to the list
    int FSecIndex = 0;
    void ShowPassword();
    void PasswordClick();
    void SecureChosen(int index);
    // Sender and reply boxes offer the address history; their texts stay.
    void UpdateAddressBoxes();
};

} // namespace sl
