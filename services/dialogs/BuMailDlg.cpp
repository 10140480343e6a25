/*
 * Lets the user edit the mail settings of a task and try them out with a test mail.
 * EditMailSettings creates the dialog, Init loads the input histories, and Execute copies the
 * caller's record into the controls, runs the dialog and writes the record back after OK. Both
 * passwords, the zip choice and the security choice are also held in members, because the controls
 * cannot show or remember them fully. OK and the test both go through CheckSettings and
 * ControlsData, so they judge and read the same input. The test sends through the caller's mailer
 * on a worker thread while this thread keeps handling events. Sender, reply and recipient entries
 * share one address history, which the destructor saves.
 */
#include "services/dialogs/BuMailDlg.h"

#include "foundation/BuConsts.h"
#include "foundation/DateTimeUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/InitProg.h"
#include "foundation/PathUtils.h"
#include "foundation/PlaceHolders.h"
#include "foundation/SlUtils.h"
#include "platform/ExtSysUtils.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"
#include "services/dialogs/MailTestDlg.h"
#include "services/dialogs/RecipientList.h"
#include "services/mMailer10.h"
#include "ui/EditHistListDlg.h"
#include "ui/HListBox.h"
#include "ui/InpText.h"
#include "ui/NewPwdDlg.h"
#include "ui/NumberEd.h"
#include "ui/PhDlg.h"
#include "ui/QtText.h"
#include "ui/ShowMessageDlg.h"
#include "ui/StatWind.h"

#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

namespace sl {

namespace {

// The history sections of Stowline.ini.
constexpr const char* ServerSection = "SmtpServer";
constexpr const char* UserSection = "MailUser";
constexpr const char* SubjectSection = "Subjects";
// Init and the destructor pass this section and the prefix below to the load and save calls; both
// sides must use the same pair or the saved addresses are not found again.
constexpr const char* AddressSection = "MailTo";
constexpr const char* AddressPrefix = "Address";

// The position of a caption is the numeric value of its TSecTransfer: Execute and ControlsData
// cast between the two. Reordering the captions would change the meaning of stored settings.
const std::array<const char*, 4> SecureCaptions = {"None", "If available (explicit)",
                                                   "Require (explicit)", "Always (implicit)"};
// Position of "Always (implicit)" in SecureCaptions. cbSecureCloseUp picks the port by it, so it
// has to move together with that caption.
constexpr int ImplicitIndex = 3;

// One black circle per character of the password.
QString PasswordCircles(const std::string& pwd) {
    // The length is taken from the converted QString, not from the bytes of the std::string, so a
    // character stored in several bytes does not give a circle per byte.
    return QString(Q(pwd).size(), QChar(0x25CF));
}

// Position of the checked button in a group of three. With no button checked the result is 0, so
// callers then act as if the first choice were made.
int CheckedIndex(const std::array<QRadioButton*, 3>& buttons) {
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i]->isChecked())
            return static_cast<int>(i);
    return 0;
}

} // namespace

TMailDialog::TMailDialog(QWidget* parent) : TBaseDialog(parent) {
    setWindowTitle("E-Mail configuration");
    auto* layout = new QVBoxLayout(this);
    lbTask = new QLabel(this);
    // The text comes from the caller in Execute and is data, not a caption of the form, hence the
    // mark against translation. The password field below has the same mark for its circles.
    lbTask->setProperty("notranslate", true);
    layout->addWidget(lbTask);

    auto* columns = new QHBoxLayout();
    auto* left = new QVBoxLayout();
    auto* right = new QVBoxLayout();
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    layout->addLayout(columns);

    gbSend = new QGroupBox("Send mail after action", this);
    auto* sendBox = new QVBoxLayout(gbSend);
    // Execute and ControlsData's caller map these positions by hand: 0 is mmAlways, 1 is mmError,
    // 2 is mmNone. A changed order has to be changed there too.
    const std::array<const char*, 3> sendCaptions = {"As specified in &list of recipients",
                                                     "Only on errors", "Never"};
    for (size_t i = 0; i < rbSend.size(); ++i) {
        rbSend[i] = new QRadioButton(sendCaptions[i], gbSend);
        sendBox->addWidget(rbSend[i]);
    }
    left->addWidget(gbSend);

    auto* server = new QGroupBox("SMTP server", this);
    auto* serverGrid = new QGridLayout(server);
    auto addRow = [](QGridLayout* grid, int row, const char* caption, QWidget* field,
                     QWidget* parentWidget) {
        auto* label = new QLabel(caption, parentWidget);
        // The buddy makes the caption's shortcut key jump to the field; FocusedHint also finds a
        // field's caption through it.
        label->setBuddy(field);
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row, 1);
        return label;
    };
    cbServer = new THistoryCombo(server);
    cbServer->setToolTip("Name or address of the mail server");
    addRow(serverGrid, 0, "&Server:", cbServer, server);
    edPort = new TRangeEdit(server);
    edPort->SetMinValue(0);
    edPort->SetMaxValue(65535);
    edPort->setToolTip("Port of the mail server");
    addRow(serverGrid, 1, "P&ort:", edPort, server);
    cbSecure = new QComboBox(server);
    for (const char* caption : SecureCaptions)
        cbSecure->addItem(caption);
    cbSecure->setToolTip("Secure connection (TLS)");
    addRow(serverGrid, 2, "Securit&y:", cbSecure, server);
    cbUser = new THistoryCombo(server);
    cbUser->setToolTip("Account name on the mail server");
    addRow(serverGrid, 3, "&User name:", cbUser, server);
    auto* pwdRow = new QHBoxLayout();
    edPassword = new QLineEdit(server);
    edPassword->setReadOnly(true);
    edPassword->setFocusPolicy(Qt::NoFocus);
    edPassword->setProperty("notranslate", true);
    bbPassword = new QToolButton(server);
    bbPassword->setText("...");
    bbPassword->setToolTip("Enter the password of the mail account");
    pwdRow->addWidget(edPassword, 1);
    pwdRow->addWidget(bbPassword);
    auto* pwdLabel = new QLabel("&Password:", server);
    // The password field takes no focus, so the label's shortcut leads to the button that opens
    // the password entry.
    pwdLabel->setBuddy(bbPassword);
    serverGrid->addWidget(pwdLabel, 4, 0);
    serverGrid->addLayout(pwdRow, 4, 1);
    left->addWidget(server);

    auto* addresses = new QGroupBox("Addresses", this);
    auto* addressGrid = new QGridLayout(addresses);
    cbSender = new QComboBox(addresses);
    cbSender->setEditable(true);
    cbSender->setToolTip("Name or address of the sender");
    addRow(addressGrid, 0, "Sen&der:", cbSender, addresses);
    cbReply = new QComboBox(addresses);
    cbReply->setEditable(true);
    cbReply->setToolTip("Address for replies");
    addRow(addressGrid, 1, "&Reply to:", cbReply, addresses);
    for (QGridLayout* grid : {serverGrid, addressGrid})
        grid->setColumnStretch(1, 1);
    left->addWidget(addresses);
    left->addStretch(1);

    auto* recipients = new QGroupBox("Recipients", this);
    auto* recBox = new QGridLayout(recipients);
    lbRecipients = new QListWidget(recipients);
    lbRecipients->setToolTip("Mail recipients");
    auto* recLabel = new QLabel("Re&cipients:", recipients);
    recLabel->setBuddy(lbRecipients);
    recBox->addWidget(recLabel, 0, 0, 1, 2);
    recBox->addWidget(lbRecipients, 1, 0, 3, 1);
    btnAddRec = new QPushButton("&Add", recipients);
    btnEditRec = new QPushButton("&Edit", recipients);
    btnRemRec = new QPushButton("Re&move", recipients);
    recBox->addWidget(btnAddRec, 1, 1);
    recBox->addWidget(btnEditRec, 2, 1);
    recBox->addWidget(btnRemRec, 3, 1, Qt::AlignTop);
    lbRecNote =
        new QLabel("The recipients marked with a square will receive a mail only in case of errors",
                   recipients);
    lbRecNote->setWordWrap(true);
    recBox->addWidget(lbRecNote, 4, 0, 1, 2);
    right->addWidget(recipients);

    auto* subjectRow = new QHBoxLayout();
    cbSubject = new THistoryCombo(this);
    cbSubject->setToolTip("Subject of the mail (placeholders allowed)");
    auto* subjectLabel = new QLabel("Su&bject:", this);
    subjectLabel->setBuddy(cbSubject);
    btnPhSubject = new QToolButton(this);
    btnPhSubject->setText("%");
    btnPhSubject->setToolTip("Insert placeholder");
    subjectRow->addWidget(subjectLabel);
    subjectRow->addWidget(cbSubject, 1);
    subjectRow->addWidget(btnPhSubject);
    right->addLayout(subjectRow);

    auto* logRow = new QHBoxLayout();
    gbLog = new QGroupBox("Attach log file", this);
    auto* logBox = new QVBoxLayout(gbLog);
    // The order is read by position: 0 is mmAlways, 1 is mmError, 2 is mmNone, and rbLogClick
    // takes button 2 as "no log".
    const std::array<const char*, 3> logCaptions = {"Al&ways", "Only on errors", "Never"};
    for (size_t i = 0; i < rbLog.size(); ++i) {
        rbLog[i] = new QRadioButton(logCaptions[i], gbLog);
        logBox->addWidget(rbLog[i]);
        connect(rbLog[i], &QRadioButton::clicked, this, [this] { rbLogClick(); });
    }
    gbZip = new QGroupBox("Pack as zip file", this);
    auto* zipBox = new QVBoxLayout(gbZip);
    // The positions equal the TZipMode values: Execute uses the mode as an index and ControlsData
    // casts the index back.
    const std::array<const char*, 3> zipCaptions = {"No", "Plain te&xt", "E&ncrypted"};
    for (size_t i = 0; i < rbZip.size(); ++i) {
        rbZip[i] = new QRadioButton(zipCaptions[i], gbZip);
        zipBox->addWidget(rbZip[i]);
        // The signal is clicked, not toggled, so it answers the user and not a setChecked call.
        // Execute and rgZipClick can therefore set a button without starting the password prompt.
        connect(rbZip[i], &QRadioButton::clicked, this, [this] { rgZipClick(); });
    }
    logRow->addWidget(gbLog);
    logRow->addWidget(gbZip);
    right->addLayout(logRow);

    auto* attachments = new QGroupBox("Attachments", this);
    auto* attBox = new QGridLayout(attachments);
    lbAttachments = new QListWidget(attachments);
    // Several files can be selected for removal. It also means the current item need not be a
    // selected one, which btnEditAttClick has to allow for.
    lbAttachments->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lbAttachments->setToolTip("Further files sent with the mail");
    auto* attLabel = new QLabel("&Files:", attachments);
    attLabel->setBuddy(lbAttachments);
    attBox->addWidget(attLabel, 0, 0, 1, 2);
    attBox->addWidget(lbAttachments, 1, 0, 3, 1);
    btnAddAtt = new QPushButton("Add f&iles", attachments);
    btnEditAtt = new QPushButton("Edit pat&h", attachments);
    btnRemAtt = new QPushButton("Remo&ve files", attachments);
    attBox->addWidget(btnAddAtt, 1, 1);
    attBox->addWidget(btnEditAtt, 2, 1);
    attBox->addWidget(btnRemAtt, 3, 1, Qt::AlignTop);
    right->addWidget(attachments);

    const TButtonRow row = MakeOkCancelRow(this);
    OKBtn = row.OK;
    CancelBtn = row.Cancel;
    btnTest = new QPushButton("&Test", this);
    btnTest->setToolTip("Send a test mail to all recipients");
    btnHelp = new QPushButton("Help", this);
    // Push buttons in a dialog are auto-default unless told otherwise; without this, Enter could
    // start a test mail or the help instead of OK.
    for (QPushButton* button : {btnTest, btnHelp})
        button->setAutoDefault(false);
    // Both go in at position 0, so the one inserted last comes first: Help, Test, then the row's
    // earlier contents.
    row.Layout->insertWidget(0, btnTest);
    row.Layout->insertWidget(0, btnHelp);
    layout->addLayout(row.Layout);

    connect(btnAddRec, &QPushButton::clicked, this, [this] { btnAddRecClick(); });
    connect(btnEditRec, &QPushButton::clicked, this, [this] { btnEditRecClick(); });
    connect(btnRemRec, &QPushButton::clicked, this, [this] { btnRemRecClick(); });
    // The list adds, edits and removes by its keys and a double click too.
    FRecipients = new TRecipientList(lbRecipients, &FAddressList, true);
    // The recipient list works on the same FAddressList as the sender and reply boxes. When it
    // changes the history, the boxes must be refilled or they would offer the old entries.
    FRecipients->OnHistoryChanged = [this] { RefreshAddressBoxes(); };
    connect(btnAddAtt, &QPushButton::clicked, this, [this] { btnAddAttClick(); });
    connect(btnEditAtt, &QPushButton::clicked, this, [this] { btnEditAttClick(); });
    connect(btnRemAtt, &QPushButton::clicked, this, [this] { btnRemAttClick(); });
    connect(bbPassword, &QToolButton::clicked, this, [this] { bbPasswordClick(); });
    // activated comes from a choice by the user, not from setCurrentIndex, so loading a record in
    // Execute does not replace its stored port.
    connect(cbSecure, &QComboBox::activated, this, [this](int index) { cbSecureCloseUp(index); });
    connect(btnPhSubject, &QToolButton::clicked, this, [this] { btnPhSubjectClick(); });
    connect(btnTest, &QPushButton::clicked, this, [this] { btnTestClick(); });
    connect(btnHelp, &QPushButton::clicked, this, [] { ShowHelp("sl-options.html#mail"); });
    // The casts give the braced list a single element type, which the loop needs. pmiEditListClick
    // relies on exactly this set: two address boxes, the rest history combos.
    for (QComboBox* combo : {static_cast<QComboBox*>(cbServer), static_cast<QComboBox*>(cbUser),
                             static_cast<QComboBox*>(cbSubject), cbSender, cbReply})
        AddContextMenu(combo);

    // btnAddAttClick asks for files through this member rather than calling the file dialog
    // itself. A cancelled file dialog returns an empty list, which adds nothing.
    ChooseFiles = [this](const QString& startDir) {
        return QFileDialog::getOpenFileNames(this, Q(_("Select files to be attached")), startDir,
                                             Q(_("All files")) + " (*)");
    };
    cbSecure->setCurrentIndex(0);
    TranslateForm();
}

TMailDialog::~TMailDialog() {
    // Without an ini name nothing was loaded, and nothing is saved. With one, the address history
    // is written whether the dialog ended with OK or Cancel, so edits to the history outlive a
    // cancelled dialog.
    if (FIniName.empty())
        return;
    try {
        SaveHistoryEx(FIniName, AddressSection, AddressPrefix, true, FAddressList);
    } catch (const std::exception& e) {
        // A destructor may not throw; the history is lost, the settings are not.
        std::cerr << "Mail address history not saved: " << e.what() << '\n';
    }
}

void TMailDialog::Init(const std::string& iniName) {
    // Must run before Execute, which fills the address boxes from FAddressList. The name is kept
    // for the destructor; an empty one turns off loading and saving alike.
    FIniName = iniName;
    if (iniName.empty())
        return;
    cbServer->LoadFromIni(iniName, ServerSection);
    cbUser->LoadFromIni(iniName, UserSection);
    cbSubject->LoadFromIni(iniName, SubjectSection);
    LoadHistoryEx(iniName, AddressSection, AddressPrefix, FAddressList);
}

void TMailDialog::AddContextMenu(QComboBox* combo) {
    auto open = [this, combo](QWidget* source, const QPoint& at) {
        QMenu menu(source);
        QAction* edit = menu.addAction(Q(_("Edit list ...")));
        // exec returns null when the menu is closed without a choice. That differs from the
        // action, so nothing opens.
        if (menu.exec(source->mapToGlobal(at)) == edit)
            pmiEditListClick(combo);
    };
    combo->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(combo, &QWidget::customContextMenuRequested, this,
            [combo, open](const QPoint& at) { open(combo, at); });
    // An editable combo box has an inner edit field with a context menu of its own, and a right
    // click on the text goes there. Both need the custom policy, or the history could be edited
    // only from the box's border or arrow. A combo that is not editable has no such field.
    if (QLineEdit* edit = combo->lineEdit()) {
        edit->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(edit, &QWidget::customContextMenuRequested, this,
                [edit, open](const QPoint& at) { open(edit, at); });
    }
}

void TMailDialog::RefreshAddressBoxes() {
    for (QComboBox* combo : {cbSender, cbReply}) {
        // Refilling the items may disturb the typed text, so it is saved first and put back
        // afterwards. This keeps an unsaved entry when the history changes while the dialog is
        // open.
        const QString text = combo->currentText();
        SetComboItems(combo, FAddressList);
        combo->setEditText(text);
    }
}

// Returns true after OK with mailMode and mailData replaced, and false after Cancel with both
// untouched. The mailer is kept by pointer for the test button, so it must live as long as the
// dialog is in use.
bool TMailDialog::Execute(TmMailer& mailer, const std::string& taskCaption, TMailMode& mailMode,
                          TMailData& mailData) {
    SetPosition(ScreenCenterPos);
    lbTask->setText(Q(taskCaption));
    FAction = ReadFirstStr(taskCaption, ':');
    FMailer = &mailer;

    rbSend[mailMode == mmAlways ? 0 : mailMode == mmError ? 1 : 2]->setChecked(true);
    cbServer->setEditText(Q(mailData.SMTP));
    cbUser->setEditText(Q(mailData.Username));
    FPassword = mailData.Password;
    SetPasswordField();
    RefreshAddressBoxes();
    cbSender->setEditText(Q(mailData.Sender));
    cbReply->setEditText(Q(mailData.ReplyTo));
    // Setting the text leaves the cursor at its end; moving it to the front shows the start of a
    // long address.
    for (QComboBox* combo : {cbSender, cbReply})
        combo->lineEdit()->setCursorPosition(0);
    FRecipients->SetText(mailData.Recipients);
    FSecureIndex = static_cast<int>(mailData.SecureMode);
    // A stored mode with no entry in the list falls back to 0, "None". FSecureIndex is set along
    // with the box because cbSecureCloseUp compares a new choice with it.
    if (FSecureIndex < 0 || FSecureIndex >= cbSecure->count())
        FSecureIndex = 0;
    cbSecure->setCurrentIndex(FSecureIndex);
    edPort->SetValue(mailData.Port);
    rbLog[mailData.LogMode == mmAlways ? 0 : mailData.LogMode == mmError ? 1 : 2]->setChecked(true);
    FZipIndex = mailData.ZipMode;
    rbZip[static_cast<size_t>(FZipIndex)]->setChecked(true);
    FCryptKey = mailData.CryptKey;
    // setChecked above does not emit clicked, so the handler is called by hand to match the zip
    // group to the loaded log mode.
    rbLogClick();
    cbSubject->setEditText(Q(mailData.Subject));
    lbAttachments->clear();
    for (const std::string& file : mailData.Attachments)
        lbAttachments->addItem(Q(file));
    cbServer->setFocus();

    if (exec() != QDialog::Accepted)
        return false;
    const int send = CheckedIndex(rbSend);
    mailMode = send == 0 ? mmAlways : send == 1 ? mmError : mmNone;
    // The whole record is replaced, not merged. A field added to TMailData must also be filled in
    // ControlsData, or OK resets it to its default. The validity checks have already run in done.
    mailData = ControlsData();
    for (const std::string& address : {mailData.Sender, mailData.ReplyTo})
        AddToHistory(FAddressList, address);
    RefreshAddressBoxes();
    cbServer->AddItem(mailData.SMTP);
    cbUser->AddItem(mailData.Username);
    cbSubject->AddItem(mailData.Subject);
    return true;
}

// Builds a record from the current state of the dialog without changing anything the caller owns,
// so the test can use unsaved input. Server, user, sender and reply are trimmed; the subject is
// taken as typed.
TMailData TMailDialog::ControlsData() {
    TMailData d;
    d.SMTP = Trim(S(cbServer->currentText()));
    // The stored value is the fallback, and the typed one replaces it if the field reports no
    // error and the number lies in 0 to 65535. With 587 typed the port is 587; with 70000 typed
    // the stored port stays.
    d.Port = static_cast<int>(edPort->StoredValue());
    if (const int64_t typed = edPort->Value();
        !edPort->CheckError() && typed >= 0 && typed <= 65535)
        d.Port = static_cast<int>(typed);
    d.Username = Trim(S(cbUser->currentText()));
    d.Password = FPassword;
    d.Sender = Trim(S(cbSender->currentText()));
    d.ReplyTo = Trim(S(cbReply->currentText()));
    d.Recipients = RecipientsText();
    d.SecureMode = static_cast<TSecTransfer>(cbSecure->currentIndex());
    const int log = CheckedIndex(rbLog);
    d.LogMode = log == 0 ? mmAlways : log == 1 ? mmError : mmNone;
    d.ZipMode = static_cast<TZipMode>(CheckedIndex(rbZip));
    // The key is passed on just for an encrypted zip. FCryptKey itself stays, so going back to
    // encryption in the same dialog still offers the earlier password.
    d.CryptKey = d.ZipMode == zmEncrypt ? FCryptKey : std::string();
    d.Subject = S(cbSubject->currentText());
    d.Attachments = AttachmentList();
    return d;
}

std::string TMailDialog::RecipientsText() const {
    return FRecipients->Text();
}

std::vector<std::string> TMailDialog::AttachmentList() const {
    std::vector<std::string> files;
    for (int i = 0; i < lbAttachments->count(); ++i)
        files.push_back(S(lbAttachments->item(i)->text()));
    return files;
}

void TMailDialog::SetPasswordField() {
    // The field holds circles and not the password, which lives in FPassword. Each change of
    // FPassword has to be followed by this call, or the circles show the old length.
    edPassword->setText(PasswordCircles(FPassword));
}

// ---- recipients ---------------------------------------------------------------------------

void TMailDialog::btnAddRecClick() {
    FRecipients->Add(CursorPos());
}

void TMailDialog::btnEditRecClick() {
    FRecipients->Edit(CursorPos());
}

void TMailDialog::btnRemRecClick() {
    FRecipients->Remove(CursorPos());
}

// ---- attachments --------------------------------------------------------------------------

bool TMailDialog::AttachmentsFull() const {
    // Below the limit this answers false without a sound; at the limit it shows the message and
    // answers true. Callers can simply return and need no message of their own.
    if (lbAttachments->count() < MaxMailAttachments)
        return false;
    ErrorDialogAt(CursorPos(),
                  SafeFormat(_("The maximum number of attachments is %u!"), MaxMailAttachments));
    return true;
}

void TMailDialog::AddAttachments(const QStringList& files) {
    for (const QString& file : files) {
        // The limit is tested before each file. With room for two and five files chosen, the first
        // two are added, the message appears once and the other three are dropped.
        if (lbAttachments->count() >= MaxMailAttachments) {
            AttachmentsFull();
            break;
        }
        lbAttachments->addItem(file);
    }
}

void TMailDialog::btnAddAttClick() {
    if (AttachmentsFull())
        return;
    QString start;
    // The chooser opens in the folder of the current attachment. With no current item, or when
    // that folder no longer exists, it starts in the home folder.
    if (const QListWidgetItem* item = lbAttachments->currentItem())
        start = Q(GetParentDir(S(item->text())));
    if (start.isEmpty() || !QDir(start).exists())
        start = QDir::homePath();
    AddAttachments(ChooseFiles(start));
}

void TMailDialog::btnEditAttClick() {
    // Edits the current item if it is selected; otherwise the same button adds a new path. In an
    // extended selection the current item can be unselected, for example after a Ctrl click on it,
    // and must then not be changed.
    QListWidgetItem* item =
        lbAttachments->selectedItems().isEmpty() ? nullptr : lbAttachments->currentItem();
    if (item && !item->isSelected())
        item = nullptr;
    // Editing replaces an entry, so the limit matters just when a new one would be added.
    if (!item && AttachmentsFull())
        return;
    std::string path = item ? S(item->text()) : std::string();
    if (!InputText(CursorPos(), item ? _("Edit attachment") : _("Add attachment"), _("File path:"),
                   false, path))
        return;
    // A path of blanks counts as empty and leaves the list as it was, also when an existing entry
    // was being edited.
    path = Trim(path);
    if (path.empty())
        return;
    if (item)
        item->setText(Q(path));
    else
        lbAttachments->addItem(Q(path));
}

void TMailDialog::btnRemAttClick() {
    const QList<QListWidgetItem*> selected = lbAttachments->selectedItems();
    if (selected.isEmpty() || !ConfirmDialogAt(CursorPos(), _("Remove selected attachments?")))
        return;
    // takeItem hands the item over to the caller, so it has to be deleted here. The row is looked
    // up for each item anew, because every removal shifts the rows below it.
    for (QListWidgetItem* item : selected)
        delete lbAttachments->takeItem(lbAttachments->row(item));
}

// ---- security, passwords, log and zip -----------------------------------------------------

void TMailDialog::cbSecureCloseUp(int index) {
    // The usual port follows a changed choice; reopening the list keeps a typed port.
    if (index == FSecureIndex)
        return;
    FSecureIndex = index;
    edPort->SetValue(index == ImplicitIndex ? 465 : 25);
}

void TMailDialog::bbPasswordClick() {
    // The prompt works on a copy, so a cancelled entry leaves FPassword as it was.
    std::string pwd = FPassword;
    // No minimum length: an existing account's shorter password must be accepted.
    if (NewPasswordEx(BottomLeftPos(bbPassword), _("Password of the mail account"), pwd, false,
                      true, 0)) {
        FPassword = pwd;
        SetPasswordField();
    }
}

void TMailDialog::rbLogClick() {
    // Without a log file there is nothing to pack, so "Never" disables the zip group. Its choice
    // is kept and still ends up in the record.
    gbZip->setEnabled(!rbLog[2]->isChecked());
}

void TMailDialog::rgZipClick() {
    const int index = CheckedIndex(rbZip);
    // FZipIndex still holds the previous choice here, which the fallback below needs. The prompt
    // is tied to a visible window, so a click made while the dialog is hidden just records the
    // choice.
    if (index == zmEncrypt && isVisible()) {
        std::string pwd = FCryptKey;
        // Three outcomes: a new password replaces the key; a cancelled prompt with an earlier key
        // keeps that key and the encryption; a cancelled prompt with no key goes back to the
        // previous choice. If that previous choice was itself encryption, plain zip is checked
        // instead.
        if (NewPasswordEx(BottomLeftPos(rbZip[2]), _("File encryption"), pwd, true, false,
                          SlSettings.OtherSettings.MinPwdLength) &&
            !pwd.empty())
            FCryptKey = pwd;
        else if (FCryptKey.empty()) {
            // An encrypted zip without a password would be read back as a plain one.
            rbZip[static_cast<size_t>(FZipIndex == zmEncrypt ? zmYes : FZipIndex)]->setChecked(
                true);
            return;
        }
    }
    FZipIndex = index;
}

void TMailDialog::btnPhSubjectClick() {
    // FAction, taken from the task caption in Execute, goes along with the mail type to the
    // placeholder selection. An empty token means nothing was chosen and leaves the subject alone.
    const std::string token = SelectPlaceholder(BottomLeftPos(btnPhSubject), ptMail, FAction);
    if (token.empty())
        return;
    // insert puts the token at the cursor and replaces selected text, as typing would.
    if (QLineEdit* edit = cbSubject->lineEdit())
        edit->insert(Q(token));
    cbSubject->setFocus();
}

void TMailDialog::pmiEditListClick(QComboBox* combo) {
    int index = 0;
    // These two boxes have no list of their own but show FAddressList, so an accepted edit
    // refreshes both of them.
    if (combo == cbSender || combo == cbReply) {
        if (EditHistList(CursorPos(), _("Edit list"), _("Mail addresses"), FAddressList, true, true,
                         index))
            RefreshAddressBoxes();
        return;
    }
    // The cast holds because the remaining boxes given to AddContextMenu are history combos. A
    // plain combo box added there must be handled in the branch above.
    auto* history = static_cast<THistoryCombo*>(combo);
    TStringList list = history->HistoryList();
    if (EditHistList(CursorPos(), _("Edit list"), S(combo->toolTip()), list, true, true, index)) {
        const QString text = combo->currentText();
        history->AssignList(list);
        combo->setEditText(text);
    }
}

// ---- checks, test, keys -------------------------------------------------------------------

bool TMailDialog::CheckSettings() {
    // The checks stop at the first failure, show its message and move the focus to the field
    // concerned. done and btnTestClick both depend on the result.
    if (Trim(S(cbServer->currentText())).empty()) {
        ErrorDialog(_("Please specify an SMTP server!"));
        cbServer->setFocus();
        return false;
    }
    if (Trim(S(cbUser->currentText())).empty()) {
        ErrorDialog(_("Please specify a user name!"));
        cbUser->setFocus();
        return false;
    }
    if (lbRecipients->count() == 0) {
        ErrorDialog(_("Please specify at least one recipient!"));
        lbRecipients->setFocus();
        // Opens the entry for a recipient at once, yet the check still fails: even if one is added
        // now, the user presses OK or Test again.
        btnAddRecClick();
        return false;
    }
    // One of the two fields must hold an address. A plain name such as Backup as sender is
    // accepted when the reply field has an address; btnTestClick then sends from the reply address
    // under that name.
    if (!cbSender->currentText().contains('@') && !cbReply->currentText().contains('@')) {
        ErrorDialog(_("Please specify a valid reply address!"));
        cbReply->setFocus();
        return false;
    }
    return true;
}

namespace {

// The test mail's outcome as the result dialog shows it.
std::string MailTestResult(bool sent, TmMailer& mailer, const std::string& failure) {
    // Success needs both: a true result from Send and no failure text. The addresses then come
    // from the mailer's recipient list.
    if (sent && failure.empty()) {
        std::string addresses;
        for (const TMailAddress& a : mailer.Recipients())
            addresses += (addresses.empty() ? "" : ", ") + a.Address;
        return ReplaceTextNoCase(SafeFormat(_("Mail notifications were sent to: %s"), addresses),
                                 ": ", ":\r\n");
    }
    std::string text =
        SafeFormat(_("Error during mail delivery (SMTP: %s:%u)"), mailer.Host(), mailer.Port());
    // For a refused recipient ErrMsg is the address, so it gets a sentence around it; for other
    // error types it is the message itself.
    for (const TSendError& e : mailer.ErrorList())
        text += "\r\n - " + (e.ErrType == TSendErrorType::seFailedRecipient
                                 ? SafeFormat(_("Could not deliver mail to %s!"), e.ErrMsg)
                                 : e.ErrMsg);
    if (!failure.empty())
        text += "\r\n - " + failure;
    // A refused address stops the whole send: without this, the lines above read as if
    // the other addresses had the mail.
    std::string delivered;
    for (const std::string& address : mailer.DeliveredTo())
        delivered += (delivered.empty() ? "" : ", ") + address;
    if (!delivered.empty())
        text += "\r\n" + SafeFormat(_("The mail was sent to: %s"), delivered);
    else if (std::any_of(mailer.ErrorList().begin(), mailer.ErrorList().end(),
                         [](const TSendError& e) {
                             return e.ErrType == TSendErrorType::seFailedRecipient;
                         }))
        text += "\r\n" + std::string(_("The mail was sent to nobody: a refused address stops "
                                       "the send for all."));
    return text;
}

// Runs Send on a worker thread while the window's events go on; any exception becomes
// the failure text.
bool SendOnWorker(TmMailer& mailer, std::string& failure) {
    // The worker writes sent and failure, and this thread reads them after the join, so they need
    // no lock. An exception in Send leaves sent false.
    bool sent = false;
    failure.clear();
    QEventLoop wait;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            sent = mailer.Send();
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = _("Unknown error");
        }
        // The flag is set before quit is posted. If the worker is finished before the test below,
        // the loop is not entered at all; if it finishes later, the posted quit waits in this
        // thread's queue until exec handles it. A direct call to quit before exec would be lost
        // and the wait would not end.
        done = true;
        QMetaObject::invokeMethod(
            &wait, [&wait] { wait.quit(); }, Qt::QueuedConnection);
    });
    if (!done)
        wait.exec();
    // The worker refers to the local variables above, so it must have ended before they go.
    // Destroying a thread that is not joined would also terminate the program.
    worker.join();
    return sent;
}

std::string CertificateQuestion(const TServerCertificate& c) {
    return SafeFormat(_("The certificate of the mail server %s:%u could not be verified:"), c.Host,
                      c.Port) +
           "\r\n" + c.Reason + "\r\n\r\n" + SafeFormat(_("Subject: %s"), c.Subject) + "\r\n" +
           SafeFormat(_("SHA-256 fingerprint: %s"), c.Fingerprint) + "\r\n\r\n" +
           _("Trust this certificate for this server?");
}

} // namespace

void TMailDialog::btnTestClick() {
    // FMailer is set by Execute; without it there is nothing to send with.
    if (!CheckSettings() || !FMailer)
        return;
    const TMailData d = ControlsData();
    // This is the caller's mailer, not a copy. What the test sets here is not put back afterwards,
    // not even on Cancel, so a later send has to make its own settings.
    TmMailer& mailer = *FMailer;
    // The dialog takes no input while the mail goes out, but keeps drawing itself.
    setEnabled(false);
    TStatusWindow status;
    status.ShowStatus(CenterOver(frameGeometry(), QSize(300, 100)), _("Checking mail settings"),
                      _("Sending mail"), false, 100);
    bool sent = false;
    std::string failure;
    try {
        mailer.ClearBody();
        mailer.SetSubject("Stowline: " + _("Mail delivery test on ") + DateTimeText(Now()));
        mailer.AddToBody(SafeFormat(_("This is a test mail from %s (%s)"),
                                    ProgramVersion.InternalName, GetProgVersion(3, "0.0.0")));
        // Every listed address gets the test, whatever its mark.
        mailer.Recipients() = ParseAddressList(RecipientAddresses(d.Recipients));
        // Copies left in the mailer from an earlier mail would otherwise get the test too.
        mailer.CCList().clear();
        mailer.BCCList().clear();
        mailer.SetHost(d.SMTP);
        mailer.SetPort(d.Port);
        mailer.SetUserId(d.Username);
        mailer.SetPassword(d.Password);
        mailer.SetSecureTransfer(d.SecureMode);
        mailer.SetHeloName("Stowline");
        mailer.SetLogname(GetLogDir() + "SlSmtp.log");
        // Without an '@' the sender is a display name and the reply field supplies the address;
        // CheckSettings has made sure that one of them has an '@'. A sender with an '@' is used as
        // the address, under the name Stowline.
        if (d.Sender.find('@') == std::string::npos)
            mailer.From() = {d.Sender, d.ReplyTo};
        else
            mailer.From() = {"Stowline", d.Sender};
        // The test goes out without files, whatever the attachment list in the dialog holds.
        mailer.Attachments().AttachedFiles().clear();
        mailer.ClearExtraHeaders();
        mailer.AddExtraHeader("User-Agent", ProgramTitle(3));
        // Reads the address from From, so it has to come after the choice above.
        mailer.AddExtraHeader("Sender", mailer.From().Address);
        if (!d.ReplyTo.empty())
            mailer.AddExtraHeader("Reply-To", d.ReplyTo);
        // The protocol log helps to find a fault; not having one is none. Its folder is
        // made when missing.
        std::error_code ignored;
        std::filesystem::create_directories(GetLogDir(), ignored);
        try {
            mailer.SetWriteLogFile(true);
        } catch (const std::exception& e) {
            std::cerr << "Test mail sent without protocol log: " << e.what() << '\n';
        }

        for (;;) {
            // Events are handled during this call while the worker uses the mailer. The disabled
            // dialog keeps a second click on Test, or a closing of the dialog, from reaching the
            // same mailer meanwhile.
            sent = SendOnWorker(mailer, failure);
            if (sent && failure.empty())
                break;
            // A server certificate that does not verify: the user may trust it for this
            // server, and the mail goes out again.
            const std::optional<TServerCertificate>& refused = mailer.RefusedCertificate();
            // The loop ends on success, on a failure without a refused certificate, or when the
            // user says no. After a yes the same mail is sent again, and SendOnWorker clears the
            // old failure text first.
            if (!refused || !ConfirmDialog(CertificateQuestion(*refused)))
                break;
            mailer.TrustRefusedCertificate();
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // Stands outside the block above so that the log is switched off after a failed send as well,
    // before its name goes to the result window.
    try {
        mailer.SetWriteLogFile(false);
    } catch (const std::exception& e) {
        std::cerr << "Mail log not closed: " << e.what() << '\n';
    }
    status.close();
    setEnabled(true);
    const bool ok = sent && failure.empty();
    ShowMailResult(MailTestResult(sent, mailer, failure), mailer.Logname(),
                   ok ? mdtInformation : mdtError);
}

void TMailDialog::done(int result) {
    // Accepting a dialog ends in done, so a failed check here keeps the dialog open with the input
    // intact. Cancel passes unchecked.
    if (result == QDialog::Accepted && !CheckSettings())
        return;
    TBaseDialog::done(result);
}

bool TMailDialog::FormKeyDown(QKeyEvent* key) {
    if (key->key() == Qt::Key_F1) {
        ShowHelp("sl-options.html#mail");
        return true;
    }
    // Delete acts here just for the attachment list; in other fields it goes on to the base class,
    // so it still deletes text there.
    if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
        if (focusWidget() == lbAttachments) {
            btnRemAttClick();
            return true;
        }
    }
    return TBaseDialog::FormKeyDown(key);
}

std::string TMailDialog::FocusedHint() const {
    // The sources are tried in order: the base class's hint, the tip of the surrounding combo box,
    // the caption of the buddy label, and for a radio button the title of its group. A focused
    // button under "Attach log file" thus gives that title.
    std::string hint = TBaseDialog::FocusedHint();
    QWidget* focus = focusWidget();
    if (!hint.empty() || !focus)
        return hint;
    // The edit field inside a combo box tells the box's hint.
    if (auto* combo = qobject_cast<QComboBox*>(focus->parentWidget()))
        return S(combo->toolTip());
    for (const QLabel* label : findChildren<QLabel*>())
        if (label->buddy() == focus)
            return S(label->text().remove('&'));
    for (const QGroupBox* group : findChildren<QGroupBox*>())
        if (qobject_cast<QRadioButton*>(focus) && focus->parentWidget() == group)
            return S(group->title());
    return hint;
}

bool EditMailSettings(TmMailer& mailer, const std::string& taskCaption, TMailData& mailData,
                      TMailMode& mailMode, QWidget* parent) {
    // The dialog lives just for this call; its destructor saves the address history on return.
    // Note that mailData and mailMode come in the opposite order in Execute.
    TMailDialog dialog(parent);
    dialog.Init(MainIniName);
    return dialog.Execute(mailer, taskCaption, mailMode, mailData);
}

} // namespace sl
