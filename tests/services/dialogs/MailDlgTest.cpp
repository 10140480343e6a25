// Runbell's mail dialog driven offscreen as a user would: what it shows for a record and
// what OK gives back, the port's range and the security's port rule, "Show password",
// the checks on OK with the focus, the recipients, and the histories of Stowline.ini.
#include "services/dialogs/MailDlg.h"

#include "foundation/IniFileUtils.h"
#include "services/svcdlg/ScriptedBoxes.h"
#include "support/TestSupport.h"
#include "ui/DialogDriver.h"
#include "ui/HListBox.h"
#include "ui/InpText.h"
#include "ui/NewPwdDlg.h"
#include "ui/NumberEd.h"
#include "ui/Pictures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>

using namespace sl;
using sltest::WithDialog;

namespace {

// Shows the mail dialog for a TStarterMailData record, works its controls as a user would and
// compares the record afterwards. Filled supplies a record that passes the checks on OK, so a test
// changes just what it is about; tests of empty fields start from a default record. Open runs one
// showing and tells whether it ended in OK. The dialog object belongs to the test, so it can be
// shown again and its histories read after it has closed. TScriptedBoxes has to exist before the
// click that raises a message, and input dialogs opened from the mail dialog are driven by a
// nested WithDialog.
TStarterMailData Filled() {
    TStarterMailData data;
    data.SMTP = "mail.example.org";
    data.Port = 587;
    data.SecureMode = TSecTransfer::stRequired;
    data.Username = "runner";
    // Three characters but four bytes in UTF-8, so a count of bytes in the masked field would be
    // noticed.
    data.Password = "sé5";
    // A name and not an address; the mail's address then has to come from ReplyTo.
    data.Sender = "Runbell";
    data.ReplyTo = "admin@example.org";
    // The second recipient has a comma inside its quotes: splitting at every comma would give
    // three entries instead of two.
    data.Recipients = "a@example.org,\"Doe, Jane\" <jane@example.org>";
    data.Subject = "Runbell error report";
    data.WriteLog = true;
    data.Enabled = true;
    return data;
}

// An empty prompt hides the enabling check box, any other text becomes its label; showPwd offers
// the "Show password" box. data is shown on opening and overwritten on OK only.
bool Open(TStarterMailDialog& dialog, TStarterMailData& data,
          const std::function<void(TStarterMailDialog&)>& act, const std::string& prompt = {},
          bool showPwd = false) {
    return WithDialog<TStarterMailDialog>(act,
                                          [&] { return dialog.Execute(prompt, showPwd, data); });
}

QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->item(i)->text();
    return items;
}

// Answers the text input that the action opens with text (empty: Cancel).
void AnswerInput(const std::function<void()>& open, const QString& text,
                 QString* shownTitle = nullptr) {
    // Opening the input dialog blocks until it is closed, so the answer is given from the first
    // function, which runs while the dialog stands.
    WithDialog<TInputTextDialog>(
        [&](TInputTextDialog& input) {
            // Read before either button is clicked, while the dialog is still open.
            if (shownTitle)
                *shownTitle = input.windowTitle();
            if (text.isEmpty()) {
                input.CancelBtn->click();
                return;
            }
            input.TextFeld->setCurrentText(text);
            input.OKBtn->click();
        },
        [&] {
            // Does not return before the answer above has closed the input. The 0 merely serves as
            // the result that WithDialog passes on; it is not used here.
            open();
            return 0;
        });
}

} // namespace

TEST(MailDlgTest, ShowsTheRecordAndOkGivesTheFieldsBack) {
    TStarterMailDialog dialog;
    TStarterMailData data = Filled();
    EXPECT_TRUE(Open(dialog, data, [](TStarterMailDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Mail settings");
        EXPECT_EQ(d.cbServer->currentText(), "mail.example.org");
        EXPECT_EQ(d.edPort->text(), "587");
        // The list position follows the security mode: stRequired is entry 2, as stExplicit is 1
        // in the port test below.
        EXPECT_EQ(d.cbSecure->currentIndex(), 2);
        EXPECT_EQ(d.cbSecure->currentText(), "Require (explicit)");
        EXPECT_EQ(d.cbUser->currentText(), "runner");
        // One circle per character, not per byte.
        EXPECT_EQ(d.edPassword->text(), QString(3, QChar(0x25CF)));
        EXPECT_EQ(d.cbSender->currentText(), "Runbell");
        EXPECT_EQ(d.cbReplyTo->currentText(), "admin@example.org");
        EXPECT_EQ(Items(d.lbRecipients),
                  (QStringList{"a@example.org", "\"Doe, Jane\" <jane@example.org>"}));
        // The rows are plain text without a check mark, so a recipient is either in the list or
        // not.
        EXPECT_FALSE(d.lbRecipients->item(0)->flags() & Qt::ItemIsUserCheckable);
        EXPECT_TRUE(d.cbWriteLog->isChecked());
        EXPECT_FALSE(d.cbEnabled->isVisibleTo(&d)); // no prompt
        EXPECT_FALSE(d.cbShowPwd->isVisibleTo(&d));
        // The keyboard test relies on this start: it types into whatever has the focus and expects
        // the server to change.
        EXPECT_EQ(d.focusWidget(), d.cbServer);
        // The blanks around the name are there to be trimmed; both the record and the history must
        // get the bare name.
        d.cbServer->setCurrentText(" smtp.example.net ");
        d.cbUser->setCurrentText("other");
        d.edSubject->setText("Errors");
        d.cbWriteLog->setChecked(false);
        d.OKBtn->click();
    }));
    TStarterMailData want = Filled();
    want.SMTP = "smtp.example.net";
    want.Username = "other";
    want.Subject = "Errors";
    want.WriteLog = false;
    // Comparing the whole record also covers the fields nobody touched. The password field showed
    // circles, yet "sé5" must come back.
    EXPECT_EQ(data, want);
    EXPECT_EQ(dialog.cbServer->HistoryList().Strings(0), "smtp.example.net");
    // The sender "Runbell" is a name, no address.
    EXPECT_EQ(dialog.AddressHistory().Texts(), (std::vector<std::string>{"admin@example.org"}));

    // Cancel leaves the record as it was, however much was changed.
    EXPECT_FALSE(Open(dialog, data, [](TStarterMailDialog& d) {
        d.cbServer->setCurrentText("changed");
        // Also changes the security, which can move the port, so Cancel has to discard a follow-up
        // change as well.
        d.cbSecure->setCurrentIndex(0);
        d.CancelBtn->click();
    }));
    EXPECT_EQ(data, want);
}

TEST(MailDlgTest, PortRangeAndThePortRuleOfTheSecurity) {
    struct Case {
        const char* Typed;
        bool Closes;
        int Port;
    };
    // The values on both sides of each limit: 0 and 32768 are just outside, 1 and 32767 just
    // inside.
    for (const Case c : {Case{"0", false, 0}, Case{"32768", false, 0}, Case{"1", true, 1},
                         Case{"32767", true, 32767}}) {
        TStarterMailDialog dialog;
        TStarterMailData data = Filled();
        TScriptedBoxes boxes;
        bool closed = Open(dialog, data, [&](TStarterMailDialog& d) {
            d.edPort->setFocus();
            // The typed digits must replace 587; without the selection they would be added to it.
            d.edPort->selectAll();
            QTest::keyClicks(d.edPort, c.Typed);
            sltest::PressKey(d, Qt::Key_Return);
            // Time for the dialog to close or for the refusal to put the focus back before either
            // is looked at.
            QTest::qWait(50);
            // An accepted port has closed the dialog already, so there is nothing left to cancel.
            if (!d.isVisible())
                return;
            // A refusal leads the user back to the field at fault.
            EXPECT_EQ(d.focusWidget(), d.edPort) << c.Typed;
            d.CancelBtn->click();
        });
        EXPECT_EQ(closed, c.Closes) << c.Typed;
        if (c.Closes) {
            EXPECT_EQ(data.Port, c.Port);
            EXPECT_TRUE(boxes.Texts.empty()) << boxes.Last();
        } else {
            // The message names the allowed range, not just that the value is wrong.
            EXPECT_NE(boxes.Last().find("1 .. 32767"), std::string::npos) << boxes.Last();
        }
    }

    // Implicit TLS starts at 465, any other choice at 25; choosing the same again keeps a
    // typed port.
    TStarterMailDialog dialog;
    // A default record, so the steps below begin without a port typed by anyone; the fields OK
    // insists on are filled in just before the click.
    TStarterMailData data;
    EXPECT_TRUE(Open(dialog, data, [](TStarterMailDialog& d) {
        // Qt sends activated only when a user picks an entry, not for setCurrentIndex, so the
        // signal is sent by hand to trigger the port rule.
        auto choose = [&](int index) {
            d.cbSecure->setCurrentIndex(index);
            emit d.cbSecure->activated(index);
        };
        choose(3);
        EXPECT_EQ(d.edPort->text(), "465");
        choose(0);
        EXPECT_EQ(d.edPort->text(), "25");
        d.edPort->setText("2525");
        // Entry 0 is already chosen, so this is no change and 2525 stays.
        choose(0);
        EXPECT_EQ(d.edPort->text(), "2525");
        // From 0 to 1 is a real change: the typed 2525 gives way to 25, although both choices have
        // the same default.
        choose(1);
        EXPECT_EQ(d.edPort->text(), "25");
        // Server, recipient and an address to send from are all required, or OK would be refused
        // and the port never given back.
        d.cbServer->setCurrentText("mx");
        // Put straight into the list, without the input dialog, since adding recipients is not the
        // subject here.
        d.lbRecipients->addItem("x@example.org");
        d.cbReplyTo->setCurrentText("rb@example.org");
        d.OKBtn->click();
    }));
    EXPECT_EQ(data.Port, 25);
    EXPECT_EQ(data.SecureMode, TSecTransfer::stExplicit);
}

TEST(MailDlgTest, ShowPasswordAndTheAccountPassword) {
    TStarterMailDialog dialog;
    TStarterMailData data = Filled();
    EXPECT_TRUE(Open(
        dialog, data,
        [](TStarterMailDialog& d) {
            ASSERT_TRUE(d.cbShowPwd->isVisible());
            EXPECT_FALSE(d.cbShowPwd->isChecked());
            EXPECT_EQ(d.edPassword->text(), QString(3, QChar(0x25CF)));
            d.cbShowPwd->click();
            EXPECT_EQ(d.edPassword->text(), "sé5");
            // A short password is taken: the server's account may have one.
            WithDialog<TNewPwdDialog>(
                [](TNewPwdDialog& p) {
                    // The password is asked for once, without a field to repeat it.
                    EXPECT_FALSE(p.paConfirm->isVisible());
                    p.edtPwd->setText("ab");
                    p.OKBtn->click();
                },
                [&] {
                    // Blocks until the nested password dialog has closed, so the field can be
                    // checked right after.
                    d.btPassword->click();
                    return 0;
                });
            // "Show password" is still ticked, so the new password appears in plain text at once.
            EXPECT_EQ(d.edPassword->text(), "ab");
            d.cbShowPwd->click();
            // Hiding it again follows the new password: two circles, not the earlier three.
            EXPECT_EQ(d.edPassword->text(), QString(2, QChar(0x25CF)));
            d.OKBtn->click();
        },
        {}, true));
    EXPECT_EQ(data.Password, "ab");

    // Shown again, the box starts unchecked.
    Open(
        dialog, data,
        [](TStarterMailDialog& d) {
            EXPECT_FALSE(d.cbShowPwd->isChecked());
            EXPECT_EQ(d.edPassword->text(), QString(2, QChar(0x25CF)));
            d.CancelBtn->click();
        },
        {}, true);
}

TEST(MailDlgTest, ChecksOnOkInOrderWithTheFocus) {
    TStarterMailDialog dialog;
    // Everything is empty, so each click on OK reaches the first check that still fails: server,
    // then recipients, then the sender's address.
    TStarterMailData data;
    TScriptedBoxes boxes;
    EXPECT_TRUE(Open(
        dialog, data,
        [&](TStarterMailDialog& d) {
            EXPECT_EQ(d.cbEnabled->text(), "Send mail on errors");
            EXPECT_TRUE(d.cbEnabled->isVisible());
            // Starts unticked for a default record; the one click is what the final check of
            // data.Enabled looks for.
            d.cbEnabled->click();
            d.OKBtn->click();
            QTest::qWait(50);
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(d.focusWidget(), d.cbServer);
            // Blanks alone count as no server and bring the same message a second time.
            d.cbServer->setCurrentText("   ");
            d.OKBtn->click();
            QTest::qWait(50);
            EXPECT_EQ(d.focusWidget(), d.cbServer);
            d.cbServer->setCurrentText("mail.example.org");
            d.OKBtn->click();
            QTest::qWait(50);
            EXPECT_TRUE(d.isVisible());
            // The server passes now, so the focus moves on to the next field that lacks something.
            EXPECT_EQ(d.focusWidget(), d.lbRecipients);
            AnswerInput([&] { d.btAddRec->click(); }, "ops@example.org");
            // A sender name without an address anywhere: no mail could go out.
            d.cbSender->setCurrentText("Night runs");
            d.OKBtn->click();
            QTest::qWait(50);
            EXPECT_TRUE(d.isVisible());
            // The sender may remain a mere name, so it is the reply address that the user is sent
            // to.
            EXPECT_EQ(d.focusWidget(), d.cbReplyTo);
            d.cbReplyTo->setCurrentText("rb@example.org");
            d.OKBtn->click();
        },
        "Send mail on errors"));
    EXPECT_EQ(boxes.Texts.size(), 4u);
    // Guards the indexing below: a missing message must end the test here and not read past the
    // end of the list.
    ASSERT_GE(boxes.Texts.size(), 4u);
    EXPECT_NE(boxes.Texts[0].find("Please specify an SMTP server!"), std::string::npos);
    EXPECT_NE(boxes.Texts[1].find("Please specify an SMTP server!"), std::string::npos);
    EXPECT_NE(boxes.Texts[2].find("Please specify at least one recipient!"), std::string::npos);
    EXPECT_NE(boxes.Texts[3].find("Please specify a valid reply address!"), std::string::npos);
    EXPECT_TRUE(data.Enabled);
    EXPECT_EQ(data.Recipients, "ops@example.org");
    EXPECT_EQ(data.Sender, "Night runs");
    EXPECT_EQ(data.ReplyTo, "rb@example.org");
}

// Who the error mail comes from, as the dialog checks it on OK and Runbell sends it: a
// sender name alone, or an address without "@", leaves the mail without a sender.
TEST(StarterMailSender, TheAddressTheErrorMailComesFrom) {
    // A sender that is an address wins over the reply address. For a mere name the reply address
    // is taken, and without one the account. "admin" as reply address is handed back as it is,
    // without an "@", whereas the account "runner" gives an empty address; a caller therefore has
    // to test for more than emptiness.
    struct Case {
        const char* Sender;
        const char* ReplyTo;
        const char* Username;
        const char* Name;
        const char* Address;
    };
    const Case cases[] = {
        {"rb@example.org", "admin@example.org", "", "Runbell", "rb@example.org"},
        {"Night runs", "admin@example.org", "", "Night runs", "admin@example.org"},
        {"Night runs", "", "", "Night runs", ""},
        {"Night runs", "", "runner", "Night runs", ""},
        // The account stands in where it is an address.
        {"Night runs", "", "runner@example.org", "Night runs", "runner@example.org"},
        {"", "", "", "", ""},
        {"Night runs", "admin", "", "Night runs", "admin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Sender) + "|" + c.ReplyTo + "|" + c.Username);
        TStarterMailData data;
        data.Sender = c.Sender;
        data.ReplyTo = c.ReplyTo;
        data.Username = c.Username;
        // "Runbell" is the name used when the sender field holds an address. With all three fields
        // empty the name stays empty too.
        const TMailAddress from = StarterMailSender(data, "Runbell");
        EXPECT_EQ(from.Name, c.Name);
        EXPECT_EQ(from.Address, c.Address);
    }
}

// OK is refused while the mail would have no address to come from, whichever field
// lacks it; a name with a reply address or an account that is an address is accepted.
TEST(MailDlgTest, OkRefusesASenderWithoutAddress) {
    struct Case {
        QString Sender, ReplyTo, User;
        bool Accepted;
    };
    // In the second row the reply address is filled but has no "@", so it counts as little as the
    // empty one in the first. The last three rows each have exactly one usable address, in a
    // different field.
    const Case cases[] = {
        {"Runbell", "", "runner", false},
        {"Runbell", "admin", "runner", false},
        {"", "", "", false},
        {"Runbell", "admin@example.org", "runner", true},
        {"rb@example.org", "", "runner", true},
        {"Runbell", "", "runner@example.org", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.Sender + "|" + c.ReplyTo + "|" + c.User).toStdString());
        // A new dialog for each case, so no history or leftover text from the one before takes
        // part.
        TStarterMailDialog dialog;
        TStarterMailData data = Filled();
        TScriptedBoxes boxes;
        bool refused = false;
        const bool ok = Open(dialog, data, [&](TStarterMailDialog& d) {
            d.cbSender->setCurrentText(c.Sender);
            d.cbReplyTo->setCurrentText(c.ReplyTo);
            d.cbUser->setCurrentText(c.User);
            d.OKBtn->click();
            QTest::qWait(50);
            // Noted while the dialog may still be open: after Cancel a refusal could no longer be
            // told from a plain cancelled dialog.
            refused = d.isVisible();
            if (refused)
                d.CancelBtn->click();
        });
        EXPECT_EQ(ok, c.Accepted);
        EXPECT_EQ(refused, !c.Accepted);
        // One message for a refusal even where several fields lack an address, and none on
        // success.
        EXPECT_EQ(boxes.Texts.size(), c.Accepted ? 0u : 1u);
    }
}

TEST(MailDlgTest, RecipientsAddedEditedAndRemoved) {
    TStarterMailDialog dialog;
    TStarterMailData data = Filled();
    // Answers in the order the questions come: "no" goes to the Delete key, "yes" to the remove
    // button.
    TScriptedBoxes boxes({"no", "yes"});
    EXPECT_TRUE(Open(dialog, data, [&](TStarterMailDialog& d) {
        QString title;
        // The blanks are trimmed before the address enters the list and the history.
        AnswerInput([&] { d.btAddRec->click(); }, " new@example.org ", &title);
        EXPECT_EQ(title, "New mail recipient");
        // Added behind the two existing entries, at row 2, and selected there.
        EXPECT_EQ(d.lbRecipients->currentRow(), 2);
        // The address joins the history that the sender and reply boxes offer.
        EXPECT_NE(d.cbSender->findText("new@example.org"), -1);
        // Refilling the choices of an editable box must not disturb the text already in it.
        EXPECT_EQ(d.cbSender->currentText(), "Runbell");
        AnswerInput([&] { d.btAddRec->click(); }, ""); // cancelled: nothing added
        EXPECT_EQ(d.lbRecipients->count(), 3);

        // Edit works on the current row, which is still the added one at this point.
        d.lbRecipients->setCurrentRow(0);
        AnswerInput([&] { d.btEditRec->click(); }, "first@example.org", &title);
        EXPECT_EQ(title, "Edit mail recipient");

        // Delete asks first: No keeps the recipient, Yes removes it.
        d.lbRecipients->setFocus();
        // Row 1 is the recipient with the quoted name; it stays selected after the "no", so the
        // button below asks about the same one.
        d.lbRecipients->setCurrentRow(1);
        QTest::keyClick(d.lbRecipients, Qt::Key_Delete);
        EXPECT_EQ(d.lbRecipients->count(), 3);
        d.btRemRec->click();
        EXPECT_EQ(Items(d.lbRecipients), (QStringList{"first@example.org", "new@example.org"}));
        // Row 1 is now the entry that followed the removed one, so the selection does not jump to
        // the start.
        EXPECT_EQ(d.lbRecipients->currentRow(), 1);
        d.OKBtn->click();
    }));
    ASSERT_EQ(boxes.Texts.size(), 2u);
    EXPECT_NE(boxes.Texts[0].find("Remove recipient: \"Doe, Jane\" <jane@example.org> from list?"),
              std::string::npos)
        << boxes.Texts[0];
    // Joined with a bare comma, in the order of the list.
    EXPECT_EQ(data.Recipients, "first@example.org,new@example.org");
}

TEST(MailDlgTest, HistoriesComeFromStowlineIniOnceAndGoBackWithTheDialog) {
    sltest::TempDir dir;
    const std::string ini = dir / "Stowline.ini";
    {
        // Nothing calls Save, so the end of this block has to write the file before the dialog
        // loads it.
        TUnicodeIniFile file(ini, TUnicodeIniFile::ForWrite);
        file.WriteString("SmtpServer", "History0", "old.example.org");
        file.WriteString("MailUser", "History0", "olduser");
        file.WriteString("MailTo", "Address0", "known@example.org");
        file.WriteString("Other", "Keep", "1");
    }
    TStarterMailData data = Filled();
    {
        // The block ends the dialog's life before the file is read again, because the histories
        // are written back along with it.
        TStarterMailDialog dialog;
        dialog.LoadFromIni(ini);
        dialog.LoadFromIni(dir / "another.ini"); // only the first file counts
        EXPECT_TRUE(Open(dialog, data, [](TStarterMailDialog& d) {
            EXPECT_NE(d.cbServer->findText("old.example.org"), -1);
            EXPECT_NE(d.cbUser->findText("olduser"), -1);
            EXPECT_NE(d.cbReplyTo->findText("known@example.org"), -1);
            d.OKBtn->click();
        }));
    }
    const TMemIniFile file(ini);
    // OK puts the record's server in front and moves the loaded one down: History0 is
    // mail.example.org, History1 is old.example.org.
    EXPECT_EQ(file.ReadString("SmtpServer", "History0", ""), "mail.example.org");
    EXPECT_EQ(file.ReadString("SmtpServer", "History1", ""), "old.example.org");
    EXPECT_EQ(file.ReadString("MailUser", "History0", ""), "runner");
    // The sender "Runbell" is a name: no address of the history.
    EXPECT_EQ(file.ReadString("MailTo", "Address0", ""), "admin@example.org");
    EXPECT_EQ(file.ReadString("MailTo", "Address1", ""), "known@example.org");
    // Exactly two addresses: the reply address and the loaded one, without a third for the sender.
    EXPECT_EQ(file.ReadString("MailTo", "Address2", ""), "");
    // Writing the histories must leave foreign sections of the file alone.
    EXPECT_EQ(file.ReadString("Other", "Keep", ""), "1");
    // The second LoadFromIni must neither redirect the writing nor create its file.
    EXPECT_FALSE(std::filesystem::exists(dir / "another.ini"));
}

TEST(MailDlgTest, KeyboardEnterIsOkAndEscapeCancels) {
    for (const auto key : {Qt::Key_Return, Qt::Key_Escape}) {
        TStarterMailDialog dialog;
        TStarterMailData data = Filled();
        const bool ok = Open(dialog, data, [&](TStarterMailDialog& d) {
            // End sets the cursor behind the server's name, so the x is appended and gives
            // mail.example.orgx.
            QTest::keyClick(d.focusWidget(), Qt::Key_End);
            QTest::keyClicks(d.focusWidget(), "x");
            sltest::PressKey(d, key);
        });
        EXPECT_EQ(ok, key == Qt::Key_Return);
        EXPECT_EQ(data.SMTP, key == Qt::Key_Return ? "mail.example.orgx" : "mail.example.org");
    }
}

TEST(MailDlgTest, EachMnemonicIsOnceAndReachesItsField) {
    TStarterMailDialog dialog;
    TStarterMailData data = Filled();
    Open(
        dialog, data,
        [](TStarterMailDialog& d) {
            // Maps each letter to the text that claimed it first, so a clash can name both texts.
            std::map<QChar, QString> seen;
            auto note = [&](const QString& text) {
                const qsizetype amp = text.indexOf('&');
                // A text without "&", or with one as its last character, has no letter to claim.
                if (amp < 0 || amp + 1 >= text.size())
                    return;
                // Alt with a letter works alike for both cases, so "P" and "p" would clash.
                const QChar key = text[amp + 1].toLower();
                EXPECT_FALSE(seen.count(key))
                    << text.toStdString() << " and " << seen[key].toStdString();
                seen[key] = text;
            };
            // Hidden controls are skipped. The prompt and the true passed below make both optional
            // check boxes visible, so their letters are included.
            for (const QLabel* label : d.findChildren<QLabel*>())
                if (label->isVisibleTo(&d))
                    note(label->text());
            for (const QAbstractButton* button : d.findChildren<QAbstractButton*>())
                if (button->isVisibleTo(&d))
                    note(button->text());
            // Keeps the test from passing on an empty map, should the search stop finding the
            // labels and buttons.
            EXPECT_GE(seen.size(), 14u);
            // Mnemonics go to the active window only; a loaded machine may activate late.
            d.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&d, 60000));
            // Being unique is not enough: the letter must also lead to the right field.
            QTest::keyClick(&d, Qt::Key_P, Qt::AltModifier);
            EXPECT_EQ(d.focusWidget(), d.lbRecipients);
            QTest::keyClick(&d, Qt::Key_B, Qt::AltModifier);
            EXPECT_EQ(d.focusWidget(), d.edSubject);
            d.CancelBtn->click();
        },
        "&Enable mail delivery", true);
}

TEST(MailDlgPictures, BothStyles) {
    sltest::InBothStylesAndFonts([](bool dark) {
        TStarterMailDialog dialog;
        TStarterMailData data = Filled();
        Open(
            dialog, data,
            [&](TStarterMailDialog& d) {
                // Taken before Cancel, while the dialog is still shown; nothing is compared here.
                sltest::SavePicture(d, "MailDlg-filled", dark);
                d.CancelBtn->click();
            },
            "Send mail on errors");
    });
}

// Only a sender that is an address joins the address history; a name does not.
TEST(MailDlgTest, SenderNameIsNoAddressOfTheHistory) {
    struct Case {
        QString Sender;
        // Newest first: a sender that is an address stands before the reply address.
        std::vector<std::string> History;
    };
    const Case cases[] = {
        {"Night runs", {"admin@example.org"}},
        {"rb@example.org", {"rb@example.org", "admin@example.org"}},
    };
    for (const Case& c : cases) {
        TStarterMailDialog dialog;
        TStarterMailData data = Filled();
        EXPECT_TRUE(Open(dialog, data, [&](TStarterMailDialog& d) {
            d.cbSender->setCurrentText(c.Sender);
            d.OKBtn->click();
        }));
        // The name is still stored as the sender; it is merely left out of the history.
        EXPECT_EQ(data.Sender, c.Sender.toStdString());
        // Readable after closing because the dialog object outlives its showing.
        EXPECT_EQ(dialog.AddressHistory().Texts(), c.History) << c.Sender.toStdString();
    }
}
