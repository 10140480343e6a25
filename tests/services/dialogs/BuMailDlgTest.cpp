// Quillsafe's mail settings dialog driven offscreen as a user would: what it shows for a
// record and what OK gives back, the port rule, the attachment limit, the checks before
// OK, the keyboard alone, and the histories it keeps in Stowline.ini.
#include "services/dialogs/BuMailDlg.h"

#include "MnemonicCheck.h"
#include "foundation/IniFileUtils.h"
#include "foundation/InitProg.h"
#include "services/mMailer10.h"
#include "services/svcdlg/ScriptedBoxes.h"
#include "support/TestSupport.h"
#include "ui/DialogDriver.h"
#include "ui/EditHistListDlg.h"
#include "ui/HListBox.h"
#include "ui/InpText.h"
#include "ui/NewPwdDlg.h"
#include "ui/NumberEd.h"
#include "ui/PhDlg.h"
#include "ui/Pictures.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace sl;
using sltest::WithDialog;

namespace {

// Serves both as the input of a call and as the expected result, so each caller gets a fresh copy
// and changes only the fields its test is about.
TMailData FilledData() {
    TMailData d;
    d.SMTP = "smtp.example.org";
    d.Port = 587;
    d.Username = "backup";
    d.Password = "secret";
    d.Sender = "Backup PC";
    d.ReplyTo = "admin@example.org";
    // The first character carries the mark of a recipient: none is a checked entry, `#` a partly
    // checked one and `*` an unchecked one. The list shows the address without it, and OK puts it
    // back.
    d.Recipients = "a@example.org,#b@example.org,*c@example.org";
    d.Subject = "Backup of %taskname%";
    // The comma in the first path is deliberate: attachments are separate entries and must not be
    // split at commas as the recipients are.
    d.Attachments = {"/home/u/notes, old.txt", "/home/u/list.csv"};
    d.CryptKey = "zip-password";
    d.SecureMode = TSecTransfer::stRequired;
    d.LogMode = mmError;
    d.ZipMode = zmEncrypt;
    return d;
}

// Holds what goes into one dialog call and what comes out. `Data` and `Mode` are changed in place
// when the dialog is accepted, so a test that needs the old values must keep its own copy.
struct TCall {
    TMailData Data;
    TMailMode Mode = mmAlways;
    bool Ok = false;
};

// The dialog over a settings file of a temporary folder, as Quillsafe opens it.
class BuMailDlgTest : public ::testing::Test {
protected:
    sltest::TempDir Dir;
    TmMailer Mailer;
    // Initialised while the fixture is constructed, before `SetUp` redirects the global name, so
    // it still holds the former value for `TearDown`.
    std::string SavedIni = MainIniName;

    // `MainIniName` is global. Pointing it into the temporary folder gives each test its own
    // settings file, so histories saved by one test do not show up in another and the user's own
    // file is left alone.
    void SetUp() override { MainIniName = Dir / "Stowline.ini"; }
    void TearDown() override { MainIniName = SavedIni; }

    // `act` runs while `EditMailSettings` has the dialog open and must end by closing it through
    // OK, Cancel or a key. Results in `c` are to be read after `Open` returns.
    void Open(TCall& c, const std::function<void(TMailDialog&)>& act) {
        c.Ok = WithDialog<TMailDialog>(
            act, [&] { return EditMailSettings(Mailer, "Backup task: Daily", c.Data, c.Mode); });
    }
};

// Runs `act` on the next text-input dialog that a call of the test opens, while it is
// in scope.
class OnNextInput {
public:
    // Must be created before the click that opens the input, because that click returns only when
    // the input is closed again. The timer fires from the event loop that the input runs
    // meanwhile. It is stopped before `FAct`, since `FAct` may run events itself and would
    // otherwise be entered twice. The connection ends with `FPoll`, so the captured `this` cannot
    // outlive the object.
    explicit OnNextInput(std::function<void(TInputTextDialog&)> act) : FAct(std::move(act)) {
        FPoll.setInterval(5);
        QObject::connect(&FPoll, &QTimer::timeout, [this] {
            if (auto* d = sltest::ActiveDialog<TInputTextDialog>()) {
                FPoll.stop();
                FAct(*d);
            }
        });
        FPoll.start();
    }

private:
    std::function<void(TInputTextDialog&)> FAct;
    QTimer FPoll;
};

// Lets the events run until the condition holds (at most ten seconds).
void WaitUntil(const std::function<bool()>& condition) {
    // Running out of time is not reported: the loop just ends after 1000 waits of 10 ms. Callers
    // therefore check the awaited state themselves afterwards.
    for (int i = 0; i < 1000 && !condition(); ++i)
        QTest::qWait(10);
}

// An editable combo box hands the focus to the line edit inside it, so a focused child counts as
// well. Without an active window the application reports no focus widget; then the one the
// control's own window remembers is used.
bool HasFocus(QWidget* control) {
    const QWidget* focus = QApplication::focusWidget();
    if (!focus && control->window())
        focus = control->window()->focusWidget();
    return focus && (focus == control || control->isAncestorOf(focus));
}

} // namespace

// The record is opened and accepted without an edit, so a field that differs afterwards was lost
// or altered by showing it. The fields are compared one by one so that a failure names the field.
TEST_F(BuMailDlgTest, RecordShowsAndComesBackUnchanged) {
    TCall c;
    c.Data = FilledData();
    c.Mode = mmError;
    Open(c, [](TMailDialog& d) {
        EXPECT_EQ(d.windowTitle(), "E-Mail configuration");
        EXPECT_EQ(d.lbTask->text(), "Backup task: Daily");
        // The send and log buttons share one order: 0 is `mmAlways`, 1 `mmError`, 2 `mmNone`. For
        // the zip buttons, 1 is `zmYes` and 2 `zmEncrypt`.
        EXPECT_TRUE(d.rbSend[1]->isChecked());
        EXPECT_EQ(d.cbServer->currentText(), "smtp.example.org");
        EXPECT_EQ(d.edPort->text(), "587");
        EXPECT_EQ(d.cbSecure->currentText(), "Require (explicit)");
        // The password is never shown: one circle per character.
        EXPECT_EQ(d.edPassword->text(), QString(6, QChar(0x25CF)));
        // Stops the callback on a wrong count, because `item()` gives null for a row that does not
        // exist and the next lines use its result.
        ASSERT_EQ(d.lbRecipients->count(), 3);
        EXPECT_EQ(d.lbRecipients->item(0)->checkState(), Qt::Checked);
        EXPECT_EQ(d.lbRecipients->item(1)->checkState(), Qt::PartiallyChecked);
        EXPECT_EQ(d.lbRecipients->item(2)->checkState(), Qt::Unchecked);
        EXPECT_EQ(d.lbRecipients->item(1)->text(), "b@example.org");
        EXPECT_TRUE(d.rbLog[1]->isChecked());
        EXPECT_TRUE(d.rbZip[2]->isChecked());
        EXPECT_TRUE(d.gbZip->isEnabled());
        EXPECT_EQ(d.lbAttachments->count(), 2);
        d.OKBtn->click();
    });
    ASSERT_TRUE(c.Ok);
    const TMailData want = FilledData();
    EXPECT_EQ(c.Mode, mmError);
    EXPECT_EQ(c.Data.SMTP, want.SMTP);
    EXPECT_EQ(c.Data.Port, want.Port);
    EXPECT_EQ(c.Data.Username, want.Username);
    EXPECT_EQ(c.Data.Password, want.Password);
    EXPECT_EQ(c.Data.Sender, want.Sender);
    EXPECT_EQ(c.Data.ReplyTo, want.ReplyTo);
    EXPECT_EQ(c.Data.Recipients, want.Recipients);
    EXPECT_EQ(c.Data.Subject, want.Subject);
    EXPECT_EQ(c.Data.Attachments, want.Attachments);
    EXPECT_EQ(c.Data.CryptKey, want.CryptKey);
    EXPECT_EQ(c.Data.SecureMode, want.SecureMode);
    EXPECT_EQ(c.Data.LogMode, want.LogMode);
    EXPECT_EQ(c.Data.ZipMode, want.ZipMode);
}

// Follows the check marks back into the text form. Entry 0 goes from checked to unchecked and
// gains `*`, entry 1 is left alone and keeps `#`, and entry 2 goes from unchecked to partly
// checked, so its `*` becomes `#`.
TEST_F(BuMailDlgTest, ChangedMarksLogAndZipComeBack) {
    TCall c;
    c.Data = FilledData();
    Open(c, [](TMailDialog& d) {
        d.lbRecipients->item(0)->setCheckState(Qt::Unchecked);
        d.lbRecipients->item(2)->setCheckState(Qt::PartiallyChecked);
        d.rbSend[2]->click();
        // "Never" for the log disables the zip choice; the zip password goes with "Plain text".
        d.rbLog[2]->click();
        EXPECT_FALSE(d.gbZip->isEnabled());
        // The zip buttons can be used again only once the log is to be attached, so this click has
        // to come before the one on `rbZip[1]`.
        d.rbLog[0]->click();
        EXPECT_TRUE(d.gbZip->isEnabled());
        d.rbZip[1]->click();
        d.OKBtn->click();
    });
    ASSERT_TRUE(c.Ok);
    EXPECT_EQ(c.Mode, mmNone);
    EXPECT_EQ(c.Data.Recipients, "*a@example.org,#b@example.org,#c@example.org");
    EXPECT_EQ(c.Data.LogMode, mmAlways);
    EXPECT_EQ(c.Data.ZipMode, zmYes);
    EXPECT_EQ(c.Data.CryptKey, "");
}

// A choice that differs from the last one sets the port, 465 for choice 3 and 25 for the others,
// even over a typed number. Choosing the same entry again leaves the port alone. So 2525 typed
// under choice 0 survives choosing 0 again, but becomes 25 on the change to 1.
TEST_F(BuMailDlgTest, PortFollowsAChangedSecurityChoiceOnly) {
    TCall c;
    c.Data = FilledData();
    c.Data.SecureMode = TSecTransfer::stNone;
    c.Data.Port = 25;
    Open(c, [](TMailDialog& d) {
        struct Step {
            int Choice;
            const char* Typed; // typed into the port field before the choice, or null
            const char* Port;
        };
        const Step steps[] = {
            {3, nullptr, "465"}, {0, nullptr, "25"},  {0, "2525", "2525"}, {1, nullptr, "25"},
            {1, "587", "587"},   {3, nullptr, "465"}, {3, "4650", "4650"}, {2, nullptr, "25"},
        };
        for (const Step& s : steps) {
            if (s.Typed) {
                // The field is emptied first because typed keys are inserted at the caret and
                // would mix with the old number.
                d.edPort->clear();
                QTest::keyClicks(d.edPort, s.Typed);
            }
            d.cbSecure->setCurrentIndex(s.Choice);
            // `setCurrentIndex` does not send `activated`; Qt sends it only for a choice by the
            // user, and then also when the same entry is picked again. It is sent by hand here,
            // after the index has changed, as it would be for a user.
            emit d.cbSecure->activated(s.Choice);
            EXPECT_EQ(d.edPort->text(), s.Port) << s.Choice << " " << (s.Typed ? s.Typed : "");
        }
        d.edPort->clear();
        // Typed after the last choice, so nothing resets it and 2465 has to come back together
        // with choice 2, which is `stRequired`.
        QTest::keyClicks(d.edPort, "2465");
        d.OKBtn->click();
    });
    ASSERT_TRUE(c.Ok);
    EXPECT_EQ(c.Data.Port, 2465);
    EXPECT_EQ(c.Data.SecureMode, TSecTransfer::stRequired);
}

// One attachment is there and twelve are chosen, so nine more fit: `file0` to `file8`, the last
// one in row 9. The other three are dropped with a message. Two more attempts on the full list
// bring the messages to three.
TEST_F(BuMailDlgTest, AttachmentsStopAtTen) {
    sl::TScriptedBoxes boxes;
    TCall c;
    c.Data = FilledData();
    c.Data.Attachments = {"/data/first.txt"};
    Open(c, [&](TMailDialog& d) {
        int choices = 0;
        QString startedIn;
        // Stands in for the file chooser. It counts its calls and notes the start folder in locals
        // of this callback, so the dialog must be finished with it before the callback ends; the
        // OK click comes last for that reason.
        d.ChooseFiles = [&](const QString& start) {
            ++choices;
            startedIn = start;
            QStringList files;
            for (int i = 0; i < 12; ++i)
                files << QString("/data/file%1.txt").arg(i);
            return files;
        };
        // The folder of the selected attachment is where the choice would start. As that folder is
        // missing, the home folder is expected instead.
        d.lbAttachments->setCurrentRow(0);
        d.btnAddAtt->click();
        EXPECT_EQ(choices, 1);
        EXPECT_EQ(startedIn, QDir::homePath()); // "/data" does not exist here
        EXPECT_EQ(d.lbAttachments->count(), 10);
        EXPECT_EQ(d.lbAttachments->item(9)->text(), "/data/file8.txt");
        // Full: neither way adds, the file choice does not even open.
        d.btnAddAtt->click();
        // With nothing selected the edit button means "add", so this tries the second way past the
        // limit.
        d.lbAttachments->clearSelection();
        d.btnEditAtt->click();
        EXPECT_EQ(choices, 1);
        EXPECT_EQ(d.lbAttachments->count(), 10);
        d.OKBtn->click();
    });
    ASSERT_TRUE(c.Ok);
    ASSERT_EQ(c.Data.Attachments.size(), 10u);
    EXPECT_EQ(c.Data.Attachments.front(), "/data/first.txt");
    ASSERT_EQ(boxes.Texts.size(), 3u);
    for (const std::string& text : boxes.Texts)
        EXPECT_NE(text.find("The maximum number of attachments is 10!"), std::string::npos) << text;
}

// The list starts as notes and list.csv, grows by the report, has row 0 renamed, and loses row 1,
// the csv file. The renamed file and the report remain, in that order. The one scripted "yes" is
// for the question before the removal.
TEST_F(BuMailDlgTest, AttachmentsAddedEditedAndRemovedByText) {
    sl::TScriptedBoxes boxes({"yes"});
    TCall c;
    c.Data = FilledData();
    Open(c, [&](TMailDialog& d) {
        // Nothing selected: the text input adds a path.
        d.lbAttachments->clearSelection();
        const OnNextInput input([](TInputTextDialog& in) {
            EXPECT_EQ(in.windowTitle(), "Add attachment");
            in.TextFeld->setEditText("/srv/report one.pdf");
            in.OKBtn->click();
        });
        d.btnEditAtt->click();
        ASSERT_EQ(d.lbAttachments->count(), 3);
        // The selected one is edited.
        d.lbAttachments->setCurrentRow(0);
        // The first helper is still in scope here, but its timer stopped when it served its input,
        // so only this one answers the second.
        const OnNextInput edit([](TInputTextDialog& in) {
            EXPECT_EQ(in.windowTitle(), "Edit attachment");
            EXPECT_EQ(in.TextFeld->currentText(), "/home/u/notes, old.txt");
            in.TextFeld->setEditText("/home/u/notes.txt");
            in.OKBtn->click();
        });
        d.btnEditAtt->click();
        // Delete in the list removes the selection after the question.
        d.lbAttachments->setCurrentRow(1);
        d.lbAttachments->setFocus();
        QTest::keyClick(d.lbAttachments, Qt::Key_Delete);
        d.OKBtn->click();
    });
    ASSERT_TRUE(c.Ok);
    EXPECT_EQ(c.Data.Attachments,
              (std::vector<std::string>{"/home/u/notes.txt", "/srv/report one.pdf"}));
    ASSERT_EQ(boxes.Texts.size(), 1u);
    EXPECT_NE(boxes.Texts[0].find("Remove selected attachments?"), std::string::npos);
}

// Starts from an empty record and mends one field at a time. Each OK stops at the first failing
// check, shows one message and leaves the dialog open, so the order of the collected texts is the
// order of the checks: server, user, recipient, reply address.
TEST_F(BuMailDlgTest, ChecksComeInOrderWithTheFocusOnTheField) {
    sl::TScriptedBoxes boxes;
    TCall c;
    Open(c, [&](TMailDialog& d) {
        d.OKBtn->click();
        EXPECT_TRUE(HasFocus(d.cbServer));
        d.cbServer->setEditText("mail.example.org");
        d.OKBtn->click();
        EXPECT_TRUE(HasFocus(d.cbUser));
        d.cbUser->setEditText("me");
        // No recipient: the box, then the input for a new one.
        const OnNextInput input([](TInputTextDialog& in) {
            EXPECT_EQ(in.windowTitle(), "New mail recipient");
            in.TextFeld->setEditText("first@example.org");
            in.OKBtn->click();
        });
        // This OK does not go on to accept the dialog once the recipient has been entered. The new
        // entry is checked, which is why it comes back without a mark, and another OK is needed
        // for the next check.
        d.OKBtn->click();
        ASSERT_EQ(d.lbRecipients->count(), 1);
        EXPECT_EQ(d.lbRecipients->item(0)->checkState(), Qt::Checked);
        d.cbSender->setEditText("Backup");
        d.OKBtn->click();
        EXPECT_TRUE(HasFocus(d.cbReply));
        EXPECT_TRUE(d.isVisible());
        // The test button checks the same way and keeps the dialog open.
        d.cbServer->setEditText("");
        // The server was emptied just before, so the test button stops at the first check and adds
        // the fifth message.
        d.btnTest->click();
        EXPECT_TRUE(HasFocus(d.cbServer));
        d.cbServer->setEditText("mail.example.org");
        d.cbReply->setEditText("me@example.org");
        d.OKBtn->click();
    });
    ASSERT_TRUE(c.Ok);
    EXPECT_EQ(c.Data.Recipients, "first@example.org");
    EXPECT_EQ(c.Data.ReplyTo, "me@example.org");
    const std::vector<std::string> want = {
        "Error: Please specify an SMTP server!", "Error: Please specify a user name!",
        "Error: Please specify at least one recipient!",
        "Error: Please specify a valid reply address!", "Error: Please specify an SMTP server!"};
    // Compares the whole list, so an extra, missing or misplaced message fails as well.
    EXPECT_EQ(boxes.Texts, want);
}

// Sender and reply address share the `MailTo` history. After OK the reply address is first, the
// sender second, and the old entry has moved down to `Address2`. The other boxes have a section
// each, and there too the used value goes before the old one.
TEST_F(BuMailDlgTest, HistoriesAreKeptInTheSettingsFile) {
    sltest::WriteFile(MainIniName, "[MailTo]\nAddress0=old@example.org\n"
                                   "[SmtpServer]\nHistory0=old.example.org\n");
    TCall c;
    c.Data = FilledData();
    Open(c, [](TMailDialog& d) {
        EXPECT_EQ(d.cbServer->itemText(0), "old.example.org");
        EXPECT_EQ(d.cbReply->itemText(0), "old@example.org");
        // The history only fills the list to choose from; the text in the box is still the
        // record's.
        EXPECT_EQ(d.cbReply->currentText(), "admin@example.org");
        d.OKBtn->click();
    });
    ASSERT_TRUE(c.Ok);
    // Opened after the dialog has closed, so the test sees what reached the file and not what the
    // dialog held.
    TMemIniFile ini(MainIniName);
    EXPECT_EQ(ini.ReadString("MailTo", "Address0", ""), "admin@example.org");
    EXPECT_EQ(ini.ReadString("MailTo", "Address1", ""), "Backup PC");
    EXPECT_EQ(ini.ReadString("MailTo", "Address2", ""), "old@example.org");
    EXPECT_EQ(ini.ReadString("SmtpServer", "History0", ""), "smtp.example.org");
    EXPECT_EQ(ini.ReadString("SmtpServer", "History1", ""), "old.example.org");
    EXPECT_EQ(ini.ReadString("MailUser", "History0", ""), "backup");
    EXPECT_EQ(ini.ReadString("Subjects", "History0", ""), "Backup of %taskname%");
}

// An empty record is enough, since the captions are being tested and not the values.
TEST_F(BuMailDlgTest, EachMnemonicAndEachButtonTextIsItsOwn) {
    TCall c;
    Open(c, [](TMailDialog& d) {
        sltest::ExpectOwnMnemonics(d, "mail settings");
        // The two lists' buttons say which list they act on.
        EXPECT_NE(d.btnRemRec->text(), d.btnRemAtt->text());
        d.CancelBtn->click();
    });
}

// Goes through the dialog with the window active, because shortcuts depend on that, and moves by
// mnemonics instead of setting the focus. It starts with `mmNone`, so that the `mmAlways` at the
// end can only come from the keys.
TEST_F(BuMailDlgTest, KeyboardAloneFillsTheDialog) {
    sl::TScriptedBoxes boxes({"yes"});
    TCall c;
    c.Mode = mmNone;
    Open(c, [&](TMailDialog& d) {
        d.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d, 60000));
        auto mnemonic = [&](Qt::Key key) {
            // Back from a dialog of its own, the window is made active again.
            if (!d.isActiveWindow()) {
                d.activateWindow();
                EXPECT_TRUE(QTest::qWaitForWindowActive(&d, 60000));
            }
            // The key goes to the focused control, as a real one would, or to the dialog when
            // nothing has the focus.
            QTest::keyClick(d.focusWidget() ? d.focusWidget() : &d, key, Qt::AltModifier);
        };
        EXPECT_TRUE(HasFocus(d.cbServer));
        QTest::keyClicks(d.focusWidget(), "smtp.example.org");
        mnemonic(Qt::Key_U);
        EXPECT_TRUE(HasFocus(d.cbUser));
        QTest::keyClicks(d.focusWidget(), "backup");
        mnemonic(Qt::Key_R);
        EXPECT_TRUE(HasFocus(d.cbReply));
        QTest::keyClicks(d.focusWidget(), "admin@example.org");
        // Two recipients through the add button's mnemonic.
        for (const char* address : {"one@example.org", "two@example.org"}) {
            // A new helper for each address, because one helper answers a single input. The
            // address is captured by value, so the callback keeps its own pointer to the text.
            const OnNextInput input([address](TInputTextDialog& in) {
                QTest::keyClicks(in.TextFeld->lineEdit(), address);
                QTest::keyClick(in.TextFeld->lineEdit(), Qt::Key_Return);
            });
            const int before = d.lbRecipients->count();
            // A button's mnemonic clicks it as a short animation: wait for the click.
            mnemonic(Qt::Key_A);
            WaitUntil([&] { return d.lbRecipients->count() > before; });
        }
        ASSERT_EQ(d.lbRecipients->count(), 2);
        // Delete in the list removes the current one after the question.
        mnemonic(Qt::Key_C);
        // Compared with the list itself, not through `HasFocus`, because the next keys are sent
        // straight to it.
        EXPECT_EQ(d.focusWidget(), d.lbRecipients);
        QTest::keyClick(d.lbRecipients, Qt::Key_Home);
        QTest::keyClick(d.lbRecipients, Qt::Key_Delete);
        ASSERT_EQ(d.lbRecipients->count(), 1);
        // The password label's mnemonic presses the button beside it; the password
        // dialog by keys.
        WithDialog<TNewPwdDialog>(
            [](TNewPwdDialog& p) {
                QTest::keyClicks(p.edtPwd, "abc");
                sltest::PressKey(p, Qt::Key_Return);
            },
            [&] {
                mnemonic(Qt::Key_P);
                // The opening call must not return before the password has been taken over: the
                // button is clicked with a delay, so the password dialog is not yet open when
                // `mnemonic` returns. The 0 is only there because `WithDialog` hands a result on.
                WaitUntil([&] { return !d.Password().empty(); });
                return 0;
            });
        EXPECT_EQ(d.Password(), "abc");
        // The send choice by its mnemonic, then Enter is OK.
        mnemonic(Qt::Key_L);
        WaitUntil([&] { return d.rbSend[0]->isChecked(); });
        EXPECT_TRUE(d.rbSend[0]->isChecked());
        sltest::PressKey(d, Qt::Key_Return);
    });
    // Prints the messages on failure, since a refused OK has left its reason there.
    ASSERT_TRUE(c.Ok) << ::testing::PrintToString(boxes.Texts);
    EXPECT_EQ(c.Mode, mmAlways);
    EXPECT_EQ(c.Data.SMTP, "smtp.example.org");
    EXPECT_EQ(c.Data.Username, "backup");
    EXPECT_EQ(c.Data.Password, "abc");
    EXPECT_EQ(c.Data.ReplyTo, "admin@example.org");
    EXPECT_EQ(c.Data.Recipients, "two@example.org");
    ASSERT_EQ(boxes.Texts.size(), 1u);
    EXPECT_NE(boxes.Texts[0].find("Remove recipient:"), std::string::npos) << boxes.Texts[0];
    EXPECT_NE(boxes.Texts[0].find("one@example.org"), std::string::npos) << boxes.Texts[0];

    // Escape leaves the caller's record alone.
    TCall cancelled;
    cancelled.Data = FilledData();
    Open(cancelled, [](TMailDialog& d) {
        // The focus is in the server field when the dialog opens, so the typing changes `SMTP` on
        // screen; Escape has to leave the record's value standing.
        QTest::keyClicks(d.focusWidget(), "changed");
        sltest::PressKey(d, Qt::Key_Escape);
    });
    EXPECT_FALSE(cancelled.Ok);
    EXPECT_EQ(cancelled.Data.SMTP, "smtp.example.org");
}

// F11 asks for the hint of the focused control, so the focus is set before each press. Two presses
// must give exactly two messages, in the order of the loop. The second control is a radio button,
// which shows that the hints are not limited to entry fields.
TEST_F(BuMailDlgTest, F11TellsTheFieldsHint) {
    sl::TScriptedBoxes boxes;
    TCall c;
    c.Data = FilledData();
    Open(c, [&](TMailDialog& d) {
        // The casts give both controls one pointer type; a braced list of different types could
        // not be looped over.
        for (QWidget* w : {static_cast<QWidget*>(d.cbServer), static_cast<QWidget*>(d.rbLog[0])}) {
            w->setFocus();
            sltest::PressKey(d, Qt::Key_F11);
            QTest::qWait(50);
        }
        d.CancelBtn->click();
    });
    ASSERT_EQ(boxes.Texts.size(), 2u);
    EXPECT_NE(boxes.Texts[0].find("Name or address of the mail server"), std::string::npos)
        << boxes.Texts[0];
    EXPECT_NE(boxes.Texts[1].find("Attach log file"), std::string::npos) << boxes.Texts[1];
}

// The record is filled anew for each style, so each picture starts from the same data. No values
// are checked.
TEST_F(BuMailDlgTest, Pictures) {
    sltest::InBothStylesAndFonts([&](bool dark) {
        TCall c;
        c.Data = FilledData();
        Open(c, [&](TMailDialog& d) {
            sltest::SavePicture(d, "BuMailDlg-filled", dark);
            d.CancelBtn->click();
        });
    });
}

// Choosing encryption opens the password dialog at once. Cancelling it puts the choice back on
// plain zip, so `zmEncrypt` is not left standing with an empty key; only a confirmed password lets
// the choice stay.
TEST_F(BuMailDlgTest, EncryptedZipNeedsItsPassword) {
    TCall c;
    c.Data = FilledData();
    c.Data.ZipMode = zmYes;
    c.Data.CryptKey.clear();
    Open(c, [](TMailDialog& d) {
        // Cancelled without a password: the zip stays plain, as it would be read back.
        WithDialog<TNewPwdDialog>([](TNewPwdDialog& p) { p.CancelBtn->click(); },
                                  [&] {
                                      d.rbZip[2]->click();
                                      return 0;
                                  });
        EXPECT_TRUE(d.rbZip[1]->isChecked());
        // With a password, confirmed: encrypted.
        WithDialog<TNewPwdDialog>(
            [](TNewPwdDialog& p) {
                EXPECT_EQ(p.windowTitle(), "File encryption");
                // This password is asked for twice, and both fields get the same text before OK.
                // The account password in the keyboard test is accepted from one field.
                EXPECT_TRUE(p.edtRepPwd->isVisibleTo(&p));
                p.edtPwd->setText("zip-secret-1");
                p.edtRepPwd->setText("zip-secret-1");
                p.OKBtn->click();
            },
            [&] {
                d.rbZip[2]->click();
                return 0;
            });
        EXPECT_TRUE(d.rbZip[2]->isChecked());
        d.OKBtn->click();
    });
    ASSERT_TRUE(c.Ok);
    EXPECT_EQ(c.Data.ZipMode, zmEncrypt);
    EXPECT_EQ(c.Data.CryptKey, "zip-secret-1");
}

// Covers two helpers of the dialog: the placeholder chooser, which writes into the subject, and
// the list editor, which changes the address history. Cancel at the end shows that neither of them
// accepts the dialog itself.
TEST_F(BuMailDlgTest, SubjectPlaceholderAndAddressListEditor) {
    sltest::WriteFile(MainIniName,
                      "[MailTo]\nAddress0=old@example.org\nAddress1=keep@example.org\n");
    TCall c;
    c.Data = FilledData();
    c.Data.Subject = "Backup ";
    Open(c, [](TMailDialog& d) {
        // The placeholder goes in at the caret of the subject.
        d.cbSubject->lineEdit()->setCursorPosition(7);
        std::string token;
        WithDialog<TPlaceHolderDialog>(
            [&](TPlaceHolderDialog& p) {
                EXPECT_EQ(p.ActivePage(), tsMail);
                p.ChooseItem(0);
                // The expected text is taken from the chooser itself, so the test does not depend
                // on which placeholder comes first in the list.
                token = p.Token();
                p.OKBtn->click();
            },
            [&] {
                d.btnPhSubject->click();
                return 0;
            });
        // With an empty token the comparison below would pass although nothing had been inserted.
        ASSERT_FALSE(token.empty());
        EXPECT_EQ(d.cbSubject->currentText().toStdString(), "Backup " + token);

        // The sender's list editor edits the one address history of both boxes.
        WithDialog<TEditHistListDialog>(
            [](TEditHistListDialog& e) {
                e.lbxStringList->setCurrentRow(0);
                e.lbxStringList->item(0)->setSelected(true);
                e.RemoveSelected();
                e.OKBtn->click();
            },
            [&] {
                d.pmiEditListClick(d.cbSender);
                return 0;
            });
        for (QComboBox* box : {d.cbSender, d.cbReply}) {
            ASSERT_EQ(box->count(), 1);
            EXPECT_EQ(box->itemText(0), "keep@example.org");
        }
        // Only the list to choose from has changed; the address already in the field stays.
        EXPECT_EQ(d.cbReply->currentText(), "admin@example.org");
        d.CancelBtn->click();
    });
    EXPECT_FALSE(c.Ok);
}
