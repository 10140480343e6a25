#pragma once
// "E-Mail configuration": Quillsafe's mail settings of a backup task (server, account,
// addresses, recipients with their marks, log and zip choices, subject, attachments)
// with a test send. The history lists of its fields live in the main program's settings
// file Stowline.ini.

#include "services/dialogs/core/MailData.h"
#include "ui/BaseDlg.h"
#include "ui/ListUtils.h"

#include <QStringList>

#include <array>
#include <functional>
#include <string>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace sl {

class THistoryCombo;
class TRecipientList;
class TRangeEdit;
class TmMailer;

class TMailDialog : public TBaseDialog {
public:
    explicit TMailDialog(QWidget* parent = nullptr);
    // Writes the address history back to the settings file given to Init.
    ~TMailDialog() override;

    // Once per dialog: remembers the settings file and loads the histories from it.
    void Init(const std::string& iniName);
    // True on OK with the record and the mode changed; Cancel changes nothing.
    bool Execute(TmMailer& mailer, const std::string& taskCaption, TMailMode& mailMode,
                 TMailData& mailData);

    // The handlers, as the controls call them.
    void btnAddRecClick();
    void btnEditRecClick();
    void btnRemRecClick();
    void btnAddAttClick();
    void btnEditAttClick();
    void btnRemAttClick();
    void bbPasswordClick();
    void cbSecureCloseUp(int index);
    void rbLogClick();
    void rgZipClick();
    void btnPhSubjectClick();
    // "Edit list ..." on a history box; the sender and reply boxes share one list.
    void pmiEditListClick(QComboBox* combo);
    void btnTestClick();
    // The checks before OK and before a test send, each with its box and the focus on its
    // field; false when one failed.
    bool CheckSettings();

    // Adds files as the file choice does: as many as fit below the limit, then the box.
    void AddAttachments(const QStringList& files);

    // The file choice of the attachments (start folder in, files out); tests replace it.
    std::function<QStringList(const QString& startDir)> ChooseFiles;

    QLabel* lbTask;
    QGroupBox* gbSend;
    std::array<QRadioButton*, 3> rbSend{}; // as listed, on errors, never
    THistoryCombo* cbServer;
    TRangeEdit* edPort;
    QComboBox* cbSecure;
    THistoryCombo* cbUser;
    QLineEdit* edPassword;
    QToolButton* bbPassword;
    QComboBox* cbSender;
    QComboBox* cbReply;
    QListWidget* lbRecipients;
    QPushButton* btnAddRec;
    QPushButton* btnEditRec;
    QPushButton* btnRemRec;
    QLabel* lbRecNote;
    THistoryCombo* cbSubject;
    QToolButton* btnPhSubject;
    QGroupBox* gbLog;
    std::array<QRadioButton*, 3> rbLog{}; // always, on errors, never
    QGroupBox* gbZip;
    std::array<QRadioButton*, 3> rbZip{}; // no, plain, encrypted
    QListWidget* lbAttachments;
    QPushButton* btnAddAtt;
    QPushButton* btnEditAtt;
    QPushButton* btnRemAtt;
    QPushButton* btnTest;
    QPushButton* btnHelp;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // The passwords as entered (the field shows circles only).
    const std::string& Password() const { return FPassword; }
    const std::string& ZipPassword() const { return FCryptKey; }
    // The recipients and attachments as the lists hold them now.
    std::string RecipientsText() const;
    std::vector<std::string> AttachmentList() const;
    // The record as the controls give it now (what OK returns).
    TMailData ControlsData();

protected:
    bool FormKeyDown(QKeyEvent* key) override;
    std::string FocusedHint() const override;
    // OK closes only when the checks pass.
    void done(int result) override;

private:
    std::string FIniName;
    TStringList FAddressList;
    TmMailer* FMailer = nullptr;
    TRecipientList* FRecipients = nullptr; // belongs to its list
    std::string FAction;
    std::string FPassword;
    std::string FCryptKey;
    int FSecureIndex = 0;
    int FZipIndex = 0;

    void SetPasswordField();
    void RefreshAddressBoxes();
    bool AttachmentsFull() const;
    void AddContextMenu(QComboBox* combo);
};

// Opens the dialog over the histories of the main program's settings file, edits the
// record and the mode, and frees the dialog; true on OK.
bool EditMailSettings(TmMailer& mailer, const std::string& taskCaption, TMailData& mailData,
                      TMailMode& mailMode, QWidget* parent = nullptr);

} // namespace sl
