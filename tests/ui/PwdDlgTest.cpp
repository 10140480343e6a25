// The password dialog driven as a user would: typing, choosing the key size, pressing
// its buttons and keys.

#include "ui/PwdDlg.h"
#include "MsgBoxDriver.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using namespace sl;

namespace {

// Runs `act` on the password dialog once it is shown, while `call` waits in its modal
// loop; a dialog the action leaves open is cancelled after a minute.
int WithDialog(const std::function<void(TPasswordDialog&)>& act, const std::function<int()>& call) {
    bool done = false;
    QTimer poll;
    poll.setInterval(5);
    // The timer fires from the modal loop that call runs. The connection ends with poll when this
    // function returns, so the references it holds to done and act stay valid for as long as it
    // can fire.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The cast gives null while no modal widget is up or while it is of another type; the poll
        // then simply tries again 5 ms later.
        auto* dialog = dynamic_cast<TPasswordDialog*>(QApplication::activeModalWidget());
        if (done || !dialog || !dialog->isVisible())
            return;
        // Set before act runs, because act can turn the event loop itself, for instance with a
        // message box, and another timeout would then run the action a second time.
        done = true;
        poll.stop();
        // With the dialog as context the call is dropped if the dialog is destroyed first, so the
        // captured pointer is not used after that.
        QTimer::singleShot(60000, dialog, [dialog] { dialog->done(mrCancel); });
        act(*dialog);
    });
    poll.start();
    const int result = call();
    EXPECT_TRUE(done) << "the dialog was not shown";
    return result;
}

} // namespace

TEST(PwdDlg, TypedPasswordAndKeySize) {
    // The old password is not put into the field: the result below is just what was typed, with no
    // "old" in front of it.
    std::string pwd = "old";
    int encMode = emAes256;
    const int result = WithDialog(
        [](TPasswordDialog& d) {
            EXPECT_EQ(d.windowTitle(), "Backup");
            EXPECT_TRUE(d.gbEncrypt->isVisible());
            EXPECT_FALSE(d.btnSkip->isVisible());
            EXPECT_TRUE(d.rbEnc256->isChecked());
            EXPECT_EQ(d.focusWidget(), d.edtPwd);
            EXPECT_EQ(d.edtPwd->echoMode(), QLineEdit::Password);
            QTest::keyClicks(d.edtPwd, "s3cr");
            d.edtPwd->insert("€t"); // the test's keys are ASCII only
            d.rbEncAuto->click();
            d.OKBtn->click();
        },
        [&] {
            return InputPasswordEx(DefaultPos, "Backup", "Password for the file", false, true, pwd,
                                   encMode);
        });
    EXPECT_EQ(result, mrOk);
    // The result is UTF-8, so the euro sign takes three bytes here; the ANSI variants further down
    // give a single byte for it.
    EXPECT_EQ(pwd, "s3cr€t");
    EXPECT_EQ(encMode, emAuto);
}

TEST(PwdDlg, KeySizeChoices) {
    struct TCase {
        // Preset goes in, Preselected must be checked when the dialog opens, Chosen is clicked and
        // Returned must come back. The preset 7 opens on the same button as emAuto.
        int Preset;
        std::function<QRadioButton*(TPasswordDialog&)> Preselected;
        std::function<QRadioButton*(TPasswordDialog&)> Chosen;
        int Returned;
    };
    const std::vector<TCase> cases = {
        {emAes128, [](auto& d) { return d.rbEnc128; }, [](auto& d) { return d.rbEnc256; },
         emAes256},
        {7, [](auto& d) { return d.rbEncAuto; }, [](auto& d) { return d.rbEnc128; }, emAes128},
        {emAuto, [](auto& d) { return d.rbEncAuto; }, [](auto& d) { return d.rbEncAuto; }, emAuto},
    };
    // One dialog serves all cases, so text or a checked button left over from an earlier run would
    // show up in the next.
    TPasswordDialog dialog;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Preset);
        std::string pwd;
        int encMode = c.Preset;
        WithDialog(
            [&](TPasswordDialog& d) {
                EXPECT_TRUE(c.Preselected(d)->isChecked());
                // The field starts empty even when the dialog asked before.
                EXPECT_TRUE(d.edtPwd->text().isEmpty());
                QTest::keyClicks(d.edtPwd, "pw");
                c.Chosen(d)->click();
                // Return in the field accepts the dialog just as OKBtn does; the password and the
                // chosen mode are both handed back.
                QTest::keyClick(d.edtPwd, Qt::Key_Return);
            },
            [&] { return dialog.Execute(DefaultPos, "T", "P", false, true, pwd, encMode); });
        EXPECT_EQ(pwd, "pw");
        EXPECT_EQ(encMode, c.Returned);
    }
}

TEST(PwdDlg, WithoutKeySizeChoiceEncModeStays) {
    std::string pwd = "old";
    int encMode = emAes128;
    const int result = WithDialog(
        [](TPasswordDialog& d) {
            // The second flag of the call is false here, which hides the key size box; encMode
            // then keeps the value the caller passed in.
            EXPECT_FALSE(d.gbEncrypt->isVisible());
            d.OKBtn->click(); // an empty password is an answer too
        },
        [&] { return InputPasswordEx(DefaultPos, "T", "P", false, false, pwd, encMode); });
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(pwd, "");
    EXPECT_EQ(encMode, emAes128);
}

TEST(PwdDlg, SkipAndCancelLeaveThePassword) {
    struct TCase {
        const char* Name;
        std::function<void(TPasswordDialog&)> Answer;
        int Result;
    };
    const std::vector<TCase> cases = {
        {"skip", [](TPasswordDialog& d) { d.btnSkip->click(); }, mrYes},
        {"cancel", [](TPasswordDialog& d) { d.CancelBtn->click(); }, mrCancel},
        {"escape", [](TPasswordDialog& d) { QTest::keyClick(d.edtPwd, Qt::Key_Escape); }, mrCancel},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string pwd = "old";
        int encMode = emAes256;
        // Only compared with null afterwards. The dialog is local to the call below, so the
        // pointer must not be followed once WithDialog has returned.
        TPasswordDialog* shown = nullptr;
        const int result = WithDialog(
            [&](TPasswordDialog& d) {
                shown = &d;
                EXPECT_TRUE(d.btnSkip->isVisible());
                // Text and key size are both changed before the dialog is left, so that a value
                // written back in spite of skip or cancel would show in the checks below.
                QTest::keyClicks(d.edtPwd, "typed");
                d.rbEnc128->click();
                c.Answer(d);
            },
            [&] {
                // A dialog of the test's own instead of InputPasswordEx, because its field has to
                // be read after Execute has returned.
                TPasswordDialog dialog;
                const int r = dialog.Execute(DefaultPos, "T", "P", true, true, pwd, encMode);
                // The typed text is gone from the field once the dialog closes.
                EXPECT_TRUE(dialog.edtPwd->text().isEmpty());
                return r;
            });
        EXPECT_NE(shown, nullptr);
        EXPECT_EQ(result, c.Result);
        EXPECT_EQ(pwd, "old");
        EXPECT_EQ(encMode, emAes256);
    }
}

TEST(PwdDlg, AnsiVariantsGiveTheEncryptionBytes) {
    struct TCase {
        const char* Typed;
        // The expected result byte by byte: é becomes E9 and the euro sign 80, so "café€" takes 5
        // bytes, where UTF-8 would need 8.
        std::string Bytes;
    };
    const std::vector<TCase> cases = {
        {"plain", "plain"},
        {"café€", "caf\xE9\x80"}, // every character has a Windows-1252 form
        {"пароль", "пароль"},     // none has: UTF-8, nothing replaced
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Typed);
        std::string pwd;
        int encMode = emAes256;
        const int result = WithDialog(
            [&](TPasswordDialog& d) {
                // The key size box stays hidden although the call passes true for the flag that
                // shows it in InputPasswordEx; encMode therefore comes back as it went in.
                EXPECT_FALSE(d.gbEncrypt->isVisible());
                d.edtPwd->setText(QString::fromUtf8(c.Typed));
                d.OKBtn->click();
            },
            [&] { return InputAnsiPasswordEx(DefaultPos, "T", "P", false, true, pwd, encMode); });
        EXPECT_EQ(result, mrOk);
        EXPECT_EQ(pwd, c.Bytes);
        EXPECT_EQ(encMode, emAes256);
    }
    std::string pwd = "old";
    const int skip = WithDialog(
        [](TPasswordDialog& d) {
            EXPECT_TRUE(d.btnSkip->isVisible());
            EXPECT_FALSE(d.gbEncrypt->isVisible());
            d.btnSkip->click();
        },
        [&] { return InputPassword("T", "P", true, pwd); });
    EXPECT_EQ(skip, mrYes);
    EXPECT_EQ(pwd, "old");
    TPasswordDialog dialog;
    const int ok = WithDialog(
        [](TPasswordDialog& d) {
            // ExecuteAnsi takes no flag for skipping, and the button is hidden.
            EXPECT_FALSE(d.btnSkip->isVisible());
            QTest::keyClicks(d.edtPwd, "x");
            d.OKBtn->click();
        },
        [&] { return dialog.ExecuteAnsi("T", "P", pwd); });
    EXPECT_EQ(ok, mrOk);
    EXPECT_EQ(pwd, "x");
}

TEST(PwdDlg, PromptSizesTheDialog) {
    TPasswordDialog dialog;
    // Measured with the label's own font, which is bold; the sums below hold only for the font the
    // prompt is drawn in.
    const QFontMetrics metrics(dialog.lblPrompt->font());
    EXPECT_TRUE(dialog.lblPrompt->font().bold());
    const int m = 2; // at 96 pixels per inch
    std::string pwd;
    int encMode = 0;
    int narrowWidth = 0;
    WithDialog(
        [&](TPasswordDialog& d) {
            EXPECT_EQ(d.lblPrompt->text(), "One\nTwo\nThree");
            // Each of the three lines takes the font's height plus m, with m to spare above and
            // below. For a font 15 pixels high that is 3 * 17 + 4 = 55, and pnTop comes to 59.
            EXPECT_EQ(d.lblPrompt->height(), 3 * (metrics.height() + m) + 2 * m);
            EXPECT_EQ(d.pnTop->height(), d.lblPrompt->height() + 2 * m);
            // The panels are stacked without gaps, so the height is their exact sum. The key size
            // box counts only while it is shown: the next run hides it and leaves it out.
            EXPECT_EQ(d.height(), d.pnTop->height() + d.pnInput->height() + d.pnBottom->height() +
                                      d.gbEncrypt->height());
            // Kept as the yardstick for the two later runs of the same dialog.
            narrowWidth = d.width();
            d.CancelBtn->click();
        },
        [&] {
            return dialog.Execute(DefaultPos, "T", "One\r\nTwo\r\nThree", false, true, pwd,
                                  encMode);
        });
    const std::string wide(200, 'W');
    WithDialog(
        [&](TPasswordDialog& d) {
            // The longest line decides the width. It is the second one here, so a dialog that
            // measured only the first line, "short", would fail.
            const int w = metrics.horizontalAdvance(QString::fromStdString(wide));
            EXPECT_GT(w, narrowWidth);
            EXPECT_GE(d.width(), w + 20);
            EXPECT_GE(d.lblPrompt->width(), w);
            EXPECT_EQ(d.height(), d.pnTop->height() + d.pnInput->height() + d.pnBottom->height());
            d.CancelBtn->click();
        },
        [&] {
            return dialog.Execute(DefaultPos, "T", "short\r\n" + wide, false, false, pwd, encMode);
        });
    // A short prompt later does not narrow it.
    WithDialog(
        [&](TPasswordDialog& d) {
            EXPECT_GT(d.width(), narrowWidth);
            d.CancelBtn->click();
        },
        [&] { return dialog.Execute(DefaultPos, "T", "P", false, false, pwd, encMode); });
}

TEST(PwdDlg, PasteReplacesTheField) {
    // The clipboard is shared by the whole process, so it is filled before the dialog opens and
    // cleared at the end; otherwise later tests would find this text in it.
    QApplication::clipboard()->setText("from-clipboard");
    std::string pwd;
    int encMode = 0;
    WithDialog(
        [](TPasswordDialog& d) {
            // Typed first to show that the paste button replaces the whole field: nothing of this
            // text is left in the result.
            QTest::keyClicks(d.edtPwd, "typed");
            d.bbPaste->click();
            EXPECT_EQ(d.edtPwd->text(), "from-clipboard");
            d.OKBtn->click();
        },
        [&] { return InputPasswordEx(DefaultPos, "T", "P", false, false, pwd, encMode); });
    EXPECT_EQ(pwd, "from-clipboard");
    QApplication::clipboard()->clear();
}

// A password copied from a file or a terminal often ends with its line break; the break
// is no part of the password, however it was pasted. Typed text around it stays.
TEST(PwdDlg, PasteDropsTrailingLineBreaks) {
    struct TCase {
        const char* Clipboard;
        // How the text gets in: the dialog's button, Ctrl+V or Shift+Insert.
        std::function<void(TPasswordDialog&)> Paste;
        std::string Expected;
    };
    // Any number of breaks at the end is dropped, as the two in the second row show, while a break
    // inside the text stays, as between "line one" and "line two" in the last row.
    const std::vector<TCase> cases = {
        {"s3cret\r\n", [](TPasswordDialog& d) { d.bbPaste->click(); }, "s3cret"},
        {"s3cret\n\n", [](TPasswordDialog& d) { d.bbPaste->click(); }, "s3cret"},
        {"s3cret\r\n",
         [](TPasswordDialog& d) {
             QTest::keyClicks(d.edtPwd, "ab");
             // Unlike the button, the key inserts at the cursor: "ab" stays and the pasted text
             // follows it.
             QTest::keyClick(d.edtPwd, Qt::Key_V, Qt::ControlModifier);
         },
         "abs3cret"},
        {"mid\n",
         [](TPasswordDialog& d) {
             QTest::keyClicks(d.edtPwd, "ab");
             // Moves the cursor between a and b, so that "mid" lands in the middle and gives
             // "amidb". The dropped break is the end of the pasted text here, not the end of the
             // field.
             QTest::keyClick(d.edtPwd, Qt::Key_Left);
             QTest::keyClick(d.edtPwd, Qt::Key_Insert, Qt::ShiftModifier);
         },
         "amidb"},
        {"line one\nline two\r\n", [](TPasswordDialog& d) { d.bbPaste->click(); },
         "line one\nline two"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Clipboard);
        QApplication::clipboard()->setText(c.Clipboard);
        std::string pwd;
        int encMode = 0;
        WithDialog(
            [&](TPasswordDialog& d) {
                c.Paste(d);
                d.OKBtn->click();
            },
            [&] { return InputPasswordEx(DefaultPos, "T", "P", false, false, pwd, encMode); });
        EXPECT_EQ(pwd, c.Expected);
    }
    QApplication::clipboard()->clear();
}

// Tab goes round the controls that take an answer: after Cancel it comes back to the field,
// not to the prompt above it.
TEST(PwdDlg, TabOrderFollowsTheDialogFromTopToBottom) {
    std::string pwd;
    int encMode = 0;
    // These lists outlive the dialog that InputPasswordEx shows, so after the call their pointers
    // are only compared, not followed.
    std::vector<QWidget*> order;
    std::vector<QWidget*> answers;
    QWidget* prompt = nullptr;
    WithDialog(
        [&](TPasswordDialog& d) {
            // One radio button is enough for the key size: Tab stops only at the checked button of
            // a group, and the arrow keys move within it.
            answers = {d.edtPwd, d.bbPaste, d.rbEncAuto, d.btnSkip, d.OKBtn, d.CancelBtn};
            prompt = d.lblPrompt;
            order.push_back(d.focusWidget());
            // Twelve presses are a ceiling: an order that never comes back to the field ends the
            // loop and fails the checks below instead of hanging the test.
            for (int i = 0; i < 12; ++i) {
                // The key goes to whichever control has the focus at that moment, as a user's key
                // press would, so each press starts where the last one ended.
                QTest::keyClick(d.focusWidget(), Qt::Key_Tab);
                order.push_back(d.focusWidget());
                if (d.focusWidget() == d.edtPwd)
                    break;
            }
            d.CancelBtn->click();
        },
        [&] { return InputPasswordEx(DefaultPos, "T", "P", true, true, pwd, encMode); });
    // Stops the test here if the list is too short: with fewer than two entries, size() - 2 below
    // would wrap round and index far outside the list.
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order.front(), answers.front());
    EXPECT_EQ(order.back(), answers.front());
    EXPECT_EQ(order[order.size() - 2], answers.back());
    EXPECT_EQ(std::count(order.begin(), order.end(), prompt), 0);
    // A full round meets the field twice, at the start and at the end, and each other control
    // once; a skipped control would count 0.
    for (QWidget* w : answers)
        EXPECT_EQ(std::count(order.begin(), order.end(), w), w == answers.front() ? 2 : 1);
}

TEST(PwdDlg, F11ShowsThePlaceholder) {
    std::string pwd;
    int encMode = 0;
    WithDialog(
        [](TPasswordDialog& d) {
            // A second modal loop inside the first: F11 opens a box on top of the dialog, and
            // WithBox checks and closes it before the action goes on.
            sltest::WithBox(
                [](TShowMsgDialog& box) {
                    EXPECT_EQ(box.stInfo->text(), "Password");
                    box.close();
                },
                [&] {
                    QTest::keyClick(d.edtPwd, Qt::Key_F11);
                    return 0;
                });
            // The focus moves before the key is pressed, and the box then shows the text of the
            // button instead of that of the field.
            d.bbPaste->setFocus();
            sltest::WithBox(
                [](TShowMsgDialog& box) {
                    EXPECT_EQ(box.stInfo->text(), "Paste from clipboard");
                    box.close();
                },
                [&] {
                    QTest::keyClick(d.bbPaste, Qt::Key_F11);
                    return 0;
                });
            d.CancelBtn->click();
        },
        [&] { return InputPasswordEx(DefaultPos, "T", "P", false, false, pwd, encMode); });
}
