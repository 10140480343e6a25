/*
 * Edits the account, addresses, recipients and switches of one mail setup in a modal dialog.
 * LoadFromIni comes first and fills the histories, Execute then moves the record into the controls
 * and back on OK, and the destructor saves the address history. FAddresses is shared by the sender
 * box, the reply box and the recipient list, and UpdateAddressBoxes carries its changes into the
 * two boxes. The password lives in FPassword, as its field may show circles only.
 */
#include "services/dialogs/MailDlg.h"

#include "foundation/LangUtils.h"
#include "platform/ExtSysUtils.h"
#include "services/dialogs/RecipientList.h"
#include "ui/HListBox.h"
#include "ui/NewPwdDlg.h"
#include "ui/NumberEd.h"
#include "ui/QtText.h"
#include "ui/ShowMessageDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

namespace sl {

namespace {

// The texts of the shared dialogs come from their own text domain.
std::string Dlg(std::string_view text) {
    return dgettext("dialogs", text);
}

// The order must follow TSecTransfer: Execute casts the mode to the list index and the index back
// to the mode.
const char* const SecureCaptions[] = {"None", "If available (explicit)", "Require (explicit)",
                                      "Always (implicit)"};

// The names under which the histories are stored in the settings file; with another name the
// entries saved so far would no longer be found.
constexpr std::string_view ServerSection = "SmtpServer";
constexpr std::string_view UserSection = "MailUser";
constexpr std::string_view AddressSection = "MailTo";
constexpr std::string_view AddressKey = "Address";

// The port a choice of the connection's security starts with.
int SecurePort(int index) {
    // Implicit TLS encrypts from the first byte and has its own port, 465. The other choices begin
    // as plain SMTP on 25, where the explicit ones switch to TLS after connecting.
    return index == static_cast<int>(TSecTransfer::stImplicit) ? 465 : 25;
}

} // namespace

TStarterMailDialog::TStarterMailDialog(QWidget* parent) : TBaseDialog(parent) {
    setWindowTitle("Mail settings");
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    int row = 0;
    // row is captured by reference, so the label goes into the current row. It has to be called
    // before the row++ that ends the line.
    auto label = [&](const char* text, QWidget* buddy) {
        auto* l = new QLabel(text, this);
        l->setBuddy(buddy);
        grid->addWidget(l, row, 0);
    };

    cbServer = new THistoryCombo(this);
    label("&SMTP server:", cbServer);
    grid->addWidget(cbServer, row, 1);
    auto* portBox = new QHBoxLayout();
    edPort = new TRangeEdit(this);
    edPort->SetMinValue(1);
    edPort->SetMaxValue(32767);
    edPort->SetValue(25);
    edPort->setFixedWidth(fontMetrics().horizontalAdvance("0000000000"));
    udPort = new TNumUpDown(this);
    udPort->SetAssociate(edPort);
    udPort->setFixedSize(18, edPort->sizeHint().height());
    auto* portLabel = new QLabel("P&ort:", this);
    portLabel->setBuddy(edPort);
    portBox->addWidget(portLabel);
    portBox->addWidget(edPort);
    portBox->addWidget(udPort);
    grid->addLayout(portBox, row++, 2);

    cbSecure = new QComboBox(this);
    cbSecure->setProperty("notranslate", true); // the items are translated here
    for (const char* caption : SecureCaptions)
        cbSecure->addItem(Q(Dlg(caption)));
    label("Secure &connection:", cbSecure);
    grid->addWidget(cbSecure, row++, 1);

    cbUser = new THistoryCombo(this);
    label("&User name:", cbUser);
    grid->addWidget(cbUser, row++, 1);

    edPassword = new QLineEdit(this);
    // Read-only because the text may be circles: typing into it would not reach FPassword. Changes
    // go through PasswordClick.
    edPassword->setReadOnly(true);
    label("Pass&word:", edPassword);
    grid->addWidget(edPassword, row, 1);
    auto* pwdBox = new QHBoxLayout();
    btPassword = new QToolButton(this);
    btPassword->setText("...");
    btPassword->setToolTip("Change password");
    pwdBox->addWidget(btPassword);
    cbShowPwd = new QCheckBox("S&how password", this);
    pwdBox->addWidget(cbShowPwd);
    pwdBox->addStretch(1);
    grid->addLayout(pwdBox, row++, 2);

    cbSender = new QComboBox(this);
    cbSender->setEditable(true);
    // Keeps Return from adding typed text to the list, whose entries come from FAddresses alone.
    cbSender->setInsertPolicy(QComboBox::NoInsert);
    cbSender->setToolTip("Name or address of the sender");
    label("Se&nder:", cbSender);
    grid->addWidget(cbSender, row++, 1);
    cbReplyTo = new QComboBox(this);
    cbReplyTo->setEditable(true);
    cbReplyTo->setInsertPolicy(QComboBox::NoInsert);
    label("&Reply address:", cbReplyTo);
    grid->addWidget(cbReplyTo, row++, 1);

    lbRecipients = new QListWidget(this);
    lbRecipients->setProperty("notranslate", true);
    // Room for six addresses; more scroll.
    lbRecipients->setFixedHeight(6 * fontMetrics().lineSpacing() + 2 * lbRecipients->frameWidth() +
                                 4);
    label("Reci&pients:", lbRecipients);
    // Keeps the label beside the first recipient instead of the middle of the tall list; it works
    // only once label() has filled the cell.
    grid->itemAtPosition(row, 0)->setAlignment(Qt::AlignTop);
    grid->addWidget(lbRecipients, row, 1);
    auto* recButtons = new QVBoxLayout();
    btAddRec = new QPushButton("&Add", this);
    btEditRec = new QPushButton("Ed&it", this);
    btRemRec = new QPushButton("Re&move", this);
    for (QPushButton* button : {btAddRec, btEditRec, btRemRec}) {
        // Inside a dialog a push button with the focus would otherwise become the default one and
        // take the Return key from OK.
        button->setAutoDefault(false);
        recButtons->addWidget(button);
    }
    recButtons->addStretch(1);
    grid->addLayout(recButtons, row++, 2);

    edSubject = new QLineEdit(this);
    label("Su&bject:", edSubject);
    grid->addWidget(edSubject, row++, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(1, fontMetrics().horizontalAdvance(QString(40, 'x')));
    layout->addLayout(grid);

    cbWriteLog = new QCheckBox("Write communication &log to file", this);
    cbEnabled = new QCheckBox("&Enable mail delivery", this);
    layout->addWidget(cbWriteLog);
    layout->addWidget(cbEnabled);
    const TButtonRow buttons = MakeOkCancelRow(this);
    OKBtn = buttons.OK;
    CancelBtn = buttons.Cancel;
    layout->addLayout(buttons.Layout);

    // The recipient list works on the dialog's own FAddresses. The two address boxes hold copies
    // of it, hence the callback that refills them after a change.
    FRecipients = new TRecipientList(lbRecipients, &FAddresses, false);
    FRecipients->OnHistoryChanged = [this] { UpdateAddressBoxes(); };
    connect(btAddRec, &QPushButton::clicked, this, [this] { FRecipients->Add(QCursor::pos()); });
    connect(btEditRec, &QPushButton::clicked, this, [this] { FRecipients->Edit(QCursor::pos()); });
    connect(btRemRec, &QPushButton::clicked, this, [this] { FRecipients->Remove(QCursor::pos()); });
    connect(btPassword, &QToolButton::clicked, this, [this] { PasswordClick(); });
    connect(cbShowPwd, &QCheckBox::toggled, this, [this] { ShowPassword(); });
    // activated, unlike currentIndexChanged, ignores the setCurrentIndex in Execute, so loading a
    // record does not replace its stored port.
    connect(cbSecure, &QComboBox::activated, this, [this](int index) { SecureChosen(index); });
    TranslateForm();
}

// Runs after Cancel as well, so addresses the recipient list added to the history are saved either
// way. Without a loaded file there is no place to write to.
TStarterMailDialog::~TStarterMailDialog() {
    // The server and user boxes write their own sections when they go.
    if (FIniName.empty())
        return;
    try {
        SaveHistoryEx(FIniName, AddressSection, AddressKey, false, FAddresses);
    } catch (const std::exception& e) {
        // A destructor cannot hand the failure on; it is not kept quiet either.
        std::fprintf(stderr, "%s\n", e.what());
    }
}

// The first file name that is not empty stays for the life of the dialog. A later call is ignored
// and so cannot replace a history that has grown meanwhile.
void TStarterMailDialog::LoadFromIni(const std::string& iniName) {
    if (!FIniName.empty() || iniName.empty())
        return;
    FIniName = iniName;
    cbServer->LoadFromIni(iniName, ServerSection);
    cbUser->LoadFromIni(iniName, UserSection);
    LoadHistoryEx(iniName, AddressSection, AddressKey, FAddresses);
    UpdateAddressBoxes();
}

// Refilling a combo box can change its edit text, so what the user has typed is saved before and
// put back after.
void TStarterMailDialog::UpdateAddressBoxes() {
    for (QComboBox* box : {cbSender, cbReplyTo}) {
        const QString text = box->currentText();
        SetComboItems(box, FAddresses);
        box->setCurrentText(text);
    }
}

// An empty prompt hides the enable box, and a hidden box still hands data.Enabled back as it came.
// With a prompt, that text becomes its caption.
bool TStarterMailDialog::Execute(const std::string& prompt, bool showPwdBox,
                                 TStarterMailData& data) {
    cbServer->setCurrentText(Q(data.SMTP));
    edPort->SetValue(data.Port);
    // Remembered as the starting point for SecureChosen, which compares the next choice with it.
    FSecIndex = static_cast<int>(data.SecureMode);
    cbSecure->setCurrentIndex(FSecIndex);
    cbUser->setCurrentText(Q(data.Username));
    FPassword = data.Password;
    cbShowPwd->setChecked(false);
    cbShowPwd->setVisible(showPwdBox);
    // Called directly because toggled is not emitted if the box was already unchecked, and the
    // field would keep the text of an earlier call.
    ShowPassword();
    cbSender->setCurrentText(Q(data.Sender));
    cbReplyTo->setCurrentText(Q(data.ReplyTo));
    FRecipients->SetText(data.Recipients);
    edSubject->setText(Q(data.Subject));
    cbWriteLog->setChecked(data.WriteLog);
    cbEnabled->setChecked(data.Enabled);
    cbEnabled->setVisible(!prompt.empty());
    if (!prompt.empty())
        cbEnabled->setText(Q(prompt));
    cbServer->setFocus();
    SetPosition(DefaultPos);

    if (exec() != QDialog::Accepted)
        return false;
    // From here on the dialog was accepted and done has checked the server, the recipients and the
    // sender's address. Surrounding blanks are removed from the typed account and address fields,
    // while password and subject are taken as they are.
    data.SMTP = cbServer->currentText().trimmed().toStdString();
    data.Port = static_cast<int>(edPort->Value());
    data.SecureMode = static_cast<TSecTransfer>(cbSecure->currentIndex());
    data.Username = cbUser->currentText().trimmed().toStdString();
    data.Password = FPassword;
    data.Sender = cbSender->currentText().trimmed().toStdString();
    data.ReplyTo = cbReplyTo->currentText().trimmed().toStdString();
    data.Recipients = FRecipients->Text();
    data.Subject = edSubject->text().toStdString();
    data.WriteLog = cbWriteLog->isChecked();
    data.Enabled = cbEnabled->isChecked();
    cbServer->AddItem(data.SMTP);
    cbUser->AddItem(data.Username);
    AddToHistory(FAddresses, data.ReplyTo);
    // The sender may be a name alone (the address is then the reply address): a name
    // is no entry of the address history, which the recipient lists offer too.
    if (data.Sender.find('@') != std::string::npos)
        AddToHistory(FAddresses, data.Sender);
    // Shows the new entries in both boxes if Execute is called again on the same dialog.
    UpdateAddressBoxes();
    return true;
}

// The checks run in the order of the fields and stop at the first failure, with a message, the
// focus on the field concerned and the dialog still open. Cancel goes straight to the base class.
void TStarterMailDialog::done(int result) {
    if (result == QDialog::Accepted) {
        if (cbServer->currentText().trimmed().isEmpty()) {
            ErrorDialog(Dlg("Please specify an SMTP server!"));
            cbServer->setFocus();
            return;
        }
        if (FRecipients->Count() == 0) {
            ErrorDialog(Dlg("Please specify at least one recipient!"));
            lbRecipients->setFocus();
            return;
        }
        // A sender name alone gives the mail no address to come from: every error mail
        // would be refused, at the first failed backup.
        TStarterMailData data;
        // A temporary record with just the three fields taken for the sender's address, so the
        // caller's record stays untouched. The test asks for an "@" in the resulting address and
        // no more.
        data.Sender = cbSender->currentText().trimmed().toStdString();
        data.ReplyTo = cbReplyTo->currentText().trimmed().toStdString();
        data.Username = cbUser->currentText().trimmed().toStdString();
        if (StarterMailSender(data, {}).Address.find('@') == std::string::npos) {
            ErrorDialog(Dlg("Please specify a valid reply address!"));
            cbReplyTo->setFocus();
            return;
        }
    }
    TBaseDialog::done(result);
}

void TStarterMailDialog::ShowPassword() {
    const QString clear = Q(FPassword);
    // isHidden is true only for a box hidden on purpose. isVisible would also be false while the
    // dialog itself is not yet on screen, as when Execute calls this.
    if (!cbShowPwd->isHidden() && cbShowPwd->isChecked())
        edPassword->setText(clear);
    else
        edPassword->setText(QString(static_cast<int>(clear.toUcs4().size()), QChar(0x25CF)));
}

void TStarterMailDialog::PasswordClick() {
    // The password dialog works on a copy, so FPassword keeps its value when the user cancels.
    std::string pwd = FPassword;
    // No minimum length: the account's password is what the server has, however short.
    if (!NewPasswordEx(btPassword->mapToGlobal(btPassword->rect().bottomLeft()),
                       Dlg("Password of the mail account"), pwd, false, false, 0))
        return;
    FPassword = pwd;
    ShowPassword();
}

// With port 2525 stored under "None", choosing "None" again keeps 2525. Choosing "Always
// (implicit)" sets 465, and going back to "None" then gives 25, because the earlier port is not
// remembered.
void TStarterMailDialog::SecureChosen(int index) {
    // Only a change moves the port: a port typed for the same choice stays.
    if (index != FSecIndex)
        edPort->SetValue(SecurePort(index));
    FSecIndex = index;
}

} // namespace sl
