// The new-password dialog: the confirmation rules, the quality bar, the show button and
// the refusal of a password that the byte form cannot hold.

#include "ui/NewPwdDlg.h"
#include "DialogDriver.h"
#include "MsgBoxDriver.h"
#include "Pictures.h"
#include "ui/PasswordStrength.h"
#include "ui/PwdDlg.h"
#include "ui/ShowMessageDlg.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace sl;
using sltest::WithDialog;

// Checks the dialog for a new password, first through the bare rule function CheckNewPassword and
// then by running the dialog itself. WithDialog takes one function that acts on the open dialog
// and one that opens it and returns its result. A confirmed dialog fills the caller's string,
// while a cancelled one leaves it unchanged. A refused OK keeps the dialog open, moves the focus
// to the field to correct and reports a message; MessageLog collects these as lines and must exist
// before the dialog runs.
TEST(NewPwdDlg, ConfirmationRules) {
    // An empty first field is exempt from the length rule, which is why "" against "x" is a
    // mismatch and not too short.
    const struct {
        const char *pwd, *rep;
        int minLen;
        TNewPwdCheck check;
    } cases[] = {
        {"", "", 8, npOk},                 // two empty fields: no password
        {"abcde", "abcde", 8, npTooShort}, // equal but short
        {"abcdefgh", "abcdefgh", 8, npOk},
        {"abcdefgh", "abcdefgX", 8, npMismatch},
        {"abc", "abd", 8, npTooShort}, // the length is told first
        {"", "x", 8, npMismatch},
        // Characters, not bytes: eight letters of two bytes each are eight.
        {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4",
         "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", 8, npOk},
        {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", 8, npTooShort},
    };
    // The texts are decoded before the check, so the last case has four characters in eight bytes.
    // It would pass a minimum of 8 if bytes were counted.
    for (const auto& c : cases)
        EXPECT_EQ(CheckNewPassword(QString::fromUtf8(c.pwd), QString::fromUtf8(c.rep), c.minLen),
                  c.check)
            << c.pwd << " / " << c.rep;
}

TEST(NewPwdDlg, ShortPasswordIsRefusedWithTheFocusOnTheField) {
    sltest::MessageLog messages;
    std::string pwd = "unchanged";
    TNewPwdDialog dialog;
    EXPECT_TRUE(WithDialog<TNewPwdDialog>(
        [](TNewPwdDialog& d) {
            EXPECT_EQ(d.windowTitle(), "Mail account");
            EXPECT_TRUE(d.edtPwd->text().isEmpty()); // without Show the fields start empty
            EXPECT_TRUE(d.paConfirm->isVisible());
            EXPECT_FALSE(d.btnShow->isVisible());
            QTest::keyClicks(d.edtPwd, "abcde");
            QTest::keyClicks(d.edtRepPwd, "abcde");
            d.OKBtn->click();
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(d.focusWidget(), d.edtPwd);
            // The keys are added to the "abcde" still in the field, so a refusal must neither
            // clear nor select the text. The first field now has eight characters and the second
            // five, so the next OK passes the length rule and fails on the comparison.
            QTest::keyClicks(d.edtPwd, "fgh");
            d.OKBtn->click();
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(d.focusWidget(), d.edtRepPwd);
            QTest::keyClicks(d.edtRepPwd, "fgh");
            d.OKBtn->click();
        },
        [&] { return dialog.Execute("Mail account", pwd, true, false, 8); }));
    EXPECT_EQ(pwd, "abcdefgh");
    EXPECT_EQ(messages.Lines,
              (std::vector<std::string>{"Error: Minimum length of password is 8 characters",
                                        "Error: Passwords do not match!"}));
}

TEST(NewPwdDlg, WithoutConfirmationAnyLengthCloses) {
    std::string pwd;
    EXPECT_TRUE(WithDialog<TNewPwdDialog>(
        [](TNewPwdDialog& d) {
            EXPECT_FALSE(d.paConfirm->isVisible());
            QTest::keyClicks(d.edtPwd, "abc");
            EXPECT_EQ(d.BarQuality(), 0); // shorter than the minimum: 0 %
            // Without the confirmation field the minimum lowers the bar but does not stop OK.
            d.OKBtn->click();
        },
        [&] { return NewPassword(DefaultPos, "Encryption", pwd); }));
    EXPECT_EQ(pwd, "abc");
}

TEST(NewPwdDlg, ShowButtonBarAndCancel) {
    std::string pwd = "Start123";
    EXPECT_FALSE(WithDialog<TNewPwdDialog>(
        [](TNewPwdDialog& d) {
            EXPECT_EQ(d.edtPwd->text(), "Start123");
            EXPECT_EQ(d.edtRepPwd->text(), "Start123");
            // The bar already rates the password the dialog was opened with, before anything is
            // typed.
            EXPECT_EQ(d.BarQuality(), PasswordQuality("Start123"));
            d.btnShow->click();
            EXPECT_EQ(d.edtPwd->echoMode(), QLineEdit::Normal);
            EXPECT_EQ(d.edtRepPwd->echoMode(), QLineEdit::Normal);
            d.btnShow->click();
            EXPECT_EQ(d.edtPwd->echoMode(), QLineEdit::Password);
            // The bar follows the first field alone; the second still holds "Start123".
            d.edtPwd->setText("qwmvkzjx");
            EXPECT_EQ(d.BarQuality(), 9);
            d.CancelBtn->click();
        },
        [&] { return NewPasswordEx(DefaultPos, "Encryption", pwd, true, true, 8); }));
    EXPECT_EQ(pwd, "Start123");
}

TEST(NewPwdDlg, ByteFormRefusesWhatItCannotHold) {
    sltest::MessageLog messages;
    std::string pwd = "caf\xE9"; // Windows-1252 bytes in
    TNewPwdDialog dialog;
    EXPECT_TRUE(WithDialog<TNewPwdDialog>(
        [](TNewPwdDialog& d) {
            EXPECT_EQ(d.edtPwd->text(), QString::fromUtf8("caf\xC3\xA9"));
            d.edtPwd->setText(QString::fromUtf8("\xE2\x82\xAC-\xD0\x96")); // euro and Zhe
            // Both fields get the same text and the minimum is 0, so neither a mismatch nor the
            // length can be the reason for the refusal.
            d.edtRepPwd->setText(d.edtPwd->text());
            d.OKBtn->click();
            EXPECT_TRUE(d.isVisible()); // the Cyrillic letter has no byte there
            EXPECT_EQ(d.focusWidget(), d.edtPwd);
            // The euro sign has a place in Windows-1252, so without the Cyrillic letter the text
            // is accepted.
            d.edtPwd->setText(QString::fromUtf8("\xE2\x82\xAC-caf\xC3\xA9"));
            d.edtRepPwd->setText(d.edtPwd->text());
            d.OKBtn->click();
        },
        [&] { return dialog.ExecuteAnsi(DefaultPos, "Key", pwd, true, true, 0); }));
    // The result is again one byte per character: the euro sign is 80 and the accented e is E9.
    EXPECT_EQ(pwd, "\x80-caf\xE9");
    ASSERT_EQ(messages.Lines.size(), 1u);
    EXPECT_NE(messages.Lines[0].find("cannot be used"), std::string::npos);
}

// "Paste" of the password prompt and "Show password" do different things, so they look
// different, in either style; and each shows something.
TEST(NewPwdDlg, PasteAndShowHaveTheirOwnIcons) {
    SetDarkStyleName(WindowsDarkStyle);
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        // The style is chosen before the dialogs are built, so their icons are made for it.
        SelectStyle(dark);
        TPasswordDialog ask;
        TNewPwdDialog set;
        const QImage paste = ask.bbPaste->icon().pixmap(16, 16).toImage();
        const QImage show = set.btnShow->icon().pixmap(16, 16).toImage();
        ASSERT_FALSE(paste.isNull());
        ASSERT_FALSE(show.isNull());
        // Both images are brought to one format first, because a difference in format alone could
        // make them compare as unequal.
        EXPECT_NE(paste.convertToFormat(QImage::Format_ARGB32),
                  show.convertToFormat(QImage::Format_ARGB32));
    }
    // The style is shared by the whole program, so it is set back for the tests that follow.
    SelectStyle(false);
}

TEST(NewPwdDlg, QualityBarImage) {
    const QImage bar = QualityBarImage(QSize(100, 10), 50, Qt::white, Qt::black);
    EXPECT_EQ(bar.pixelColor(0, 0), QColor(Qt::black));  // the frame
    EXPECT_EQ(bar.pixelColor(1, 1), QColor(255, 5, 0));  // red, first step to yellow
    EXPECT_EQ(bar.pixelColor(90, 1), QColor(Qt::white)); // right of 50 %: covered
    const QImage full = QualityBarImage(QSize(100, 10), 100, Qt::white, Qt::black);
    // At 100 % nothing is covered. Column 98 is the last one inside the frame, which takes column
    // 99.
    EXPECT_EQ(full.pixelColor(98, 1), QColor(10, 133, 0)); // nearly green
}

TEST(NewPwdDlg, Pictures) {
    sltest::InBothStylesAndFonts([](bool dark) {
        std::string pwd = "Summer-Backup-2024";
        TNewPwdDialog dialog;
        WithDialog<TNewPwdDialog>(
            [&](TNewPwdDialog& d) {
                // Saves a picture of the form with the confirmation field; the dark flag is passed
                // along with the name. Cancel then ends the modal loop, and nothing is asserted
                // about the look.
                sltest::SavePicture(d, "newpwd-confirm", dark);
                d.CancelBtn->click();
            },
            [&] { return dialog.Execute("New password for the backup", pwd, true, true, 8); });
        std::string empty;
        WithDialog<TNewPwdDialog>(
            [&](TNewPwdDialog& d) {
                // Three letters are typed so that the picture of the form with a single field does
                // not show it empty.
                QTest::keyClicks(d.edtPwd, "abc");
                sltest::SavePicture(d, "newpwd-single", dark);
                d.CancelBtn->click();
            },
            [&] { return NewPassword(DefaultPos, "Mail account password", empty); });
    });
}
