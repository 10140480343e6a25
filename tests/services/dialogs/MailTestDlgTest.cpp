// The mail dialog's test send against a real mail server on loopback: who gets the mail,
// what the result dialog says, the protocol log it leaves, and the dialog taking no input
// while the mail goes out.
#include "services/dialogs/MailTestDlg.h"

#include "foundation/BuConsts.h"
#include "foundation/IniFileUtils.h"
#include "foundation/InitProg.h"
#include "services/SmtpTestServer.h"
#include "services/dialogs/BuMailDlg.h"
#include "services/mMailer10.h"
#include "services/svcdlg/ScriptedBoxes.h"
#include "support/TestSupport.h"
#include "ui/DialogDriver.h"
#include "ui/Pictures.h"
#include "ui/ShowMemo.h"
#include "ui/StatWind.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

using namespace sl;
using sltest::SmtpTestServer;
using sltest::TSmtpServerOptions;
using sltest::WithDialog;

namespace {

std::string Fact(const sltest::TMailFacts& facts, const std::string& key) {
    const auto it = facts.find(key);
    return it == facts.end() ? std::string("<none>") : it->second;
}

// The ini file name and the log directory are globals of the whole process. The fixture points
// both into a fresh temporary directory and puts them back in TearDown, so a test neither writes
// to the real places nor leaves its paths behind for the next one.
class MailTestDlgTest : public ::testing::Test {
protected:
    sltest::TempDir Dir;
    TmMailer Mailer;
    // Both old values are taken by member initialisers, which run at construction and so before
    // SetUp overwrites the globals.
    std::string SavedIni = MainIniName;
    std::string SavedLogDir = SlSettings.Directories.LogDir;

    void SetUp() override {
        MainIniName = Dir / "Stowline.ini";
        SlSettings.Directories.LogDir = Dir / "logs";
        std::filesystem::create_directories(Dir / "logs");
        Mailer.SetReadTimeout(20000);
        Mailer.SetConnectTimeout(20000);
    }
    void TearDown() override {
        MainIniName = SavedIni;
        SlSettings.Directories.LogDir = SavedLogDir;
    }

    std::string LogFile() const { return Dir / "logs/SlSmtp.log"; }

    // The marks "#" and "*" before two of the recipients belong to the stored setting. The tests
    // expect them in the task file but not in the envelope or in the result text.
    static TMailData Settings(const SmtpTestServer& server) {
        TMailData d;
        d.SMTP = "127.0.0.1";
        d.Port = server.Port();
        d.Username = "robot";
        d.Password = "S3cret-pw!";
        d.Sender = "Backup PC";
        d.ReplyTo = "admin@example.org";
        d.Recipients = "a@example.org,#b@example.org,*c@example.org";
        d.Subject = "Report";
        return d;
    }

    // Opens the settings dialog, presses Test, runs `result` on the result dialog and
    // closes both.
    void TestSend(TMailData data, const std::function<void(TMailDialog&)>& during,
                  const std::function<void(TMailTestDialog&)>& result) {
        TMailMode mode = mmAlways;
        // The last callable of WithDialog opens a dialog and the first one is handed it. The two
        // calls are nested because the result dialog appears while the settings dialog is still
        // open: EditMailSettings opens the outer one, the click on Test the inner one.
        WithDialog<TMailDialog>(
            [&](TMailDialog& d) {
                WithDialog<TMailTestDialog>(
                    [&](TMailTestDialog& r) {
                        // The settings dialog is blocked only for the send itself, so it must take
                        // input again by the time the result is shown.
                        EXPECT_TRUE(d.isEnabled());
                        result(r);
                        r.OKBtn->click();
                    },
                    [&] {
                        // The timer fires only if events are processed during the click on Test,
                        // so `during` running at all shows that the interface stays alive while
                        // sending. It lives until the click returns and can also tick once the
                        // send is over, so `during` has to check for itself what is on screen.
                        QTimer watch;
                        watch.setInterval(10);
                        QObject::connect(&watch, &QTimer::timeout, [&] { during(d); });
                        watch.start();
                        d.btnTest->click();
                        return 0;
                    });
                // Leaving by Cancel comes last, after the result dialog has been closed and the
                // click on Test has returned.
                d.CancelBtn->click();
            },
            [&] { return EditMailSettings(Mailer, "Backup task", data, mode); });
    }
};

} // namespace

TEST_F(MailTestDlgTest, PlainSendReachesEveryListedAddress) {
    TSmtpServerOptions options;
    options.ReplyDelay = 0.2; // time for the window to be looked at while it sends
    SmtpTestServer server(options);
    int disabledWhileSending = 0, enabledWhileSending = 0;
    std::string status;
    TestSend(
        Settings(server),
        [&](TMailDialog& d) {
            // The status window is not handed to the test, so it is looked for among the top-level
            // widgets. Ticks without a visible one are not counted, since the settings dialog may
            // rightly be enabled then.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* s = dynamic_cast<TStatusWindow*>(w); s && s->isVisible()) {
                    status = s->windowTitle().toStdString() + "|" + s->Status();
                    ++(d.isEnabled() ? enabledWhileSending : disabledWhileSending);
                }
        },
        [&](TMailTestDialog& r) {
            EXPECT_EQ(r.windowTitle(), "Mail delivery status");
            // One address per recipient, joined by a comma and a space, with the leading "#" and
            // "*" removed.
            EXPECT_EQ(r.lbText->text().toStdString(),
                      "Mail notifications were sent to:\r\na@example.org, b@example.org, "
                      "c@example.org");
            EXPECT_TRUE(r.imgIcon->isVisible());
            EXPECT_EQ(r.lbLogName->toolTip().toStdString(), LogFile());
            EXPECT_TRUE(r.btbShowLog->isEnabled());
        });
    // The window went on drawing (the timer ran) and took no input while the mail went out.
    EXPECT_GT(disabledWhileSending, 0);
    // A single tick that finds the status window up and the settings dialog enabled fails the
    // test. The check above keeps this one from passing merely because no tick came.
    EXPECT_EQ(enabledWhileSending, 0);
    EXPECT_EQ(status, "Checking mail settings|Sending mail");

    // One message with three envelope recipients, not three messages. The assert stops here on a
    // wrong count, because the lines below read message 1.
    ASSERT_EQ(server.MessageCount(), 1u);
    const auto m = server.Message(1);
    EXPECT_EQ(Fact(m, "envelope.rcpt"), "a@example.org,b@example.org,c@example.org");
    EXPECT_EQ(Fact(m, "session.auth"), "robot");
    // "Backup PC" holds no address, so the reply address becomes the From address and the sender
    // text is left as the display name.
    EXPECT_EQ(Fact(m, "addresses.from"), "admin@example.org");
    EXPECT_EQ(Fact(m, "names.from"), "Backup PC");
    EXPECT_EQ(Fact(m, "header.sender"), "admin@example.org");
    EXPECT_EQ(Fact(m, "header.reply-to"), "admin@example.org");
    // The test send has its own subject; the "Report" from the settings is not what is expected.
    // The text after "on " is left unchecked.
    EXPECT_NE(Fact(m, "header.subject").find("Stowline: Mail delivery test on "),
              std::string::npos);
    EXPECT_NE(Fact(m, "header.user-agent"), "<none>");

    const std::string log = sltest::ReadFile(LogFile());
    // This must hold before the absence checks below mean anything: an empty log would pass those
    // too.
    EXPECT_NE(log.find("RCPT TO"), std::string::npos) << log;
    for (const char* secret : {"S3cret-pw!", "UzEqhoZ5QHL1WM==", "AHMaOk21HMAxV3QgjN2bgwK="})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(MailTestDlgTest, SenderWithAddressIsSentAsStowline) {
    SmtpTestServer server({});
    TMailData data = Settings(server);
    // The opposite of the plain case: the sender is itself an address and there is no reply
    // address.
    data.Sender = "backup@example.org";
    data.ReplyTo = "";
    data.Recipients = "*only@example.org";
    TestSend(
        data, [](TMailDialog&) {}, [](TMailTestDialog&) {});
    ASSERT_EQ(server.MessageCount(), 1u);
    const auto m = server.Message(1);
    EXPECT_EQ(Fact(m, "envelope.rcpt"), "only@example.org");
    EXPECT_EQ(Fact(m, "addresses.from"), "backup@example.org");
    // With the sender text used up as the address, the name falls back to "Stowline". An empty
    // reply address leaves the Reply-To header out altogether.
    EXPECT_EQ(Fact(m, "names.from"), "Stowline");
    EXPECT_EQ(Fact(m, "header.reply-to"), "<none>");
}

TEST_F(MailTestDlgTest, RefusedRecipientAndDeadServerAreErrors) {
    TSmtpServerOptions options;
    options.Refuse = {"b@example.org"};
    SmtpTestServer server(options);
    TestSend(
        Settings(server), [](TMailDialog&) {},
        [&](TMailTestDialog& r) {
            const std::string text = r.lbText->text().toStdString();
            // rfind with position 0 can match only at the very start, so comparing with 0 means
            // "begins with". The message names the server and port, then starts the list of
            // reasons with " - ".
            EXPECT_EQ(text.rfind("Error during mail delivery (SMTP: 127.0.0.1:" +
                                     std::to_string(server.Port()) + ")\r\n - ",
                                 0),
                      0u)
                << text;
            EXPECT_NE(text.find(" - Could not deliver mail to b@example.org!"), std::string::npos)
                << text;
            // The refusal stopped the send for all: the result says so, not only which
            // address was refused.
            EXPECT_NE(text.find("\r\nThe mail was sent to nobody: a refused address stops the "
                                "send for all."),
                      std::string::npos)
                << text;
            EXPECT_TRUE(r.imgIcon->isVisible());
        });
    // Addresses a and c were not refused, yet no message may arrive for them either.
    EXPECT_EQ(server.MessageCount(), 0u);

    // Nothing listens on the port of a stopped server.
    TMailData gone = Settings(server);
    {
        // `server` still holds its port here, so this one gets a different port. It is stopped at
        // the end of the block, before the send below tries that port.
        SmtpTestServer other({});
        gone.Port = other.Port();
    }
    TestSend(
        gone, [](TMailDialog&) {},
        [&](TMailTestDialog& r) {
            const std::string text = r.lbText->text().toStdString();
            EXPECT_NE(text.find("Error during mail delivery (SMTP: 127.0.0.1:"), std::string::npos)
                << text;
            // This rules out the success text and also the sentence "The mail was sent to nobody",
            // which contains the same words and belongs to a refused address, not to a server that
            // cannot be reached.
            EXPECT_EQ(text.find("sent to"), std::string::npos) << text;
        });
}

TEST_F(MailTestDlgTest, LogIsDeletedAfterTheQuestion) {
    SmtpTestServer server({});
    // The answers are used in order, one for each question box: the first click on Delete gets
    // "no", the second "yes".
    TScriptedBoxes boxes({"no", "yes"});
    TestSend(
        Settings(server), [](TMailDialog&) {},
        [&](TMailTestDialog& r) {
            // A failing assert leaves only this lambda. TestSend still presses OK afterwards, so
            // the dialogs close and the test does not hang.
            ASSERT_TRUE(FileExists(LogFile()));
            // Show opens the log in the text viewer.
            WithDialog<TShowTextDialog>(
                [](TShowTextDialog& v) {
                    EXPECT_NE(v.Memo->toPlainText().indexOf("RCPT TO"), -1);
                    // The viewer has to be closed here so that the click on Show below can return.
                    v.reject();
                },
                [&] {
                    r.btbShowLog->click();
                    return 0;
                });
            r.btbDelLog->click();
            EXPECT_TRUE(FileExists(LogFile()));
            r.btbDelLog->click();
            EXPECT_FALSE(FileExists(LogFile()));
            // With the file gone there is nothing left to show or delete, so both buttons go grey.
            EXPECT_FALSE(r.btbDelLog->isEnabled());
            EXPECT_FALSE(r.btbShowLog->isEnabled());
        });
    ASSERT_EQ(boxes.Texts.size(), 2u);
    EXPECT_NE(boxes.Texts[0].find("Delete log file \"" + LogFile() + "\"?"), std::string::npos)
        << boxes.Texts[0];
    // The result dialog is made once and kept.
    EXPECT_NE(MailTestDialog(), nullptr);
}

// No mail is sent here: ShowMailResult is called directly with ready-made texts, so the pictures
// need no server and none of the fixture's redirected settings.
TEST(MailTestDlgPictures, SuccessAndFailure) {
    sltest::TempDir dir;
    sltest::WriteFile(dir / "SlSmtp.log", "220 ready\n");
    // A log deep in a tree: its path is longer than any dialog is wide.
    const std::string deep = (std::filesystem::path(dir.Path()) /
                              "Settings of the office computer" / "Mail notifications" /
                              "Protocols of every test mail sent from this computer" / "SlSmtp.log")
                                 .string();
    std::filesystem::create_directories(std::filesystem::path(deep).parent_path());
    sltest::WriteFile(deep, "220 ready\n");
    sltest::InBothStylesAndFonts([&](bool dark) {
        struct Shot {
            const char* Name;
            const char* Text;
            TMsgDialogType Type;
            std::string Log;
        };
        const Shot shots[] = {
            {"MailTestDlg-success",
             "Mail notifications were sent to:\r\nadmin@example.org, team@example.org",
             mdtInformation, dir / "SlSmtp.log"},
            {"MailTestDlg-failure",
             "Error during mail delivery (SMTP: smtp.example.org:587)\r\n - Could not deliver "
             "mail to b@example.org!\r\n - 550 No such user",
             mdtError, dir / "SlSmtp.log"},
            {"MailTestDlg-longpath", "Mail notifications were sent to:\r\nadmin@example.org",
             mdtInformation, deep},
        };
        for (const Shot& s : shots)
            WithDialog<TMailTestDialog>(
                [&](TMailTestDialog& r) {
                    sltest::SavePicture(r, s.Name, dark);
                    // The log's path fits its room, shortened if need be, with its name;
                    // the whole path is in the tooltip.
                    const QString shown = r.lbLogName->text();
                    EXPECT_TRUE(shown.endsWith("/SlSmtp.log")) << shown.toStdString();
                    // Measured with the label's own font metrics, so the limit is right for each
                    // font the pictures are made in.
                    EXPECT_LE(r.lbLogName->fontMetrics().horizontalAdvance(shown),
                              r.lbLogName->contentsRect().width())
                        << shown.toStdString();
                    EXPECT_EQ(r.lbLogName->toolTip().toStdString(), s.Log);
                    // Only the deep path is certain to need shortening. Whether the others do
                    // depends on how long the temporary directory's path is, so nothing is
                    // asserted for them.
                    if (s.Log == deep) {
                        EXPECT_TRUE(shown.contains("...")) << shown.toStdString();
                    }
                    r.OKBtn->click();
                },
                [&] {
                    ShowMailResult(s.Text, s.Log, s.Type);
                    return 0;
                });
    });
}

// Runs the dialog driver as a separate program three times on one task file: OK writes the
// section, a test send followed by Cancel leaves it alone, and a refused OK ends in Cancel. Each
// run builds on what the one before left in the file.
TEST_F(MailTestDlgTest, DriverEntersThePasswordTestsAndWritesTheSection) {
    SmtpTestServer server({});
    const std::string task = Dir / "Mail task.buj";
    {
        TUnicodeIniFile ini(task, TUnicodeIniFile::ForWrite);
        TMailData d = Settings(server);
        // With no password in the file, the one read back later can only have come from the
        // password file.
        d.Password.clear();
        d.Port = 2525; // a changed security choice puts the usual port in its place
        d.SecureMode = TSecTransfer::stExplicit;
        WriteMailData(ini, "Mail", d);
        ini.WriteInteger("Global", "SendMail", 2);
        ini.Save();
    }
    // Only the first line is the password, without its line break; the second line is there to
    // show that it is ignored.
    sltest::WriteFile(Dir / "pw.txt", "S3cret-pw!\nsecond line\n");
    auto svcdlg = [&](std::vector<std::string> args) {
        // The fixed arguments go in front, so {"--ok"} becomes the program, "mail", "--file", the
        // task file and then "--ok".
        args.insert(args.begin(), {SVCDLG_PATH, "mail", "--file", task});
        // The fixture's globals do not reach another process. The child is steered by its
        // environment instead, which is why its log is looked for under "config" further down.
        return sltest::Run(args, {"HOME=" + Dir.Path(), "XDG_CONFIG_HOME=" + (Dir / "config"),
                                  "ASAN_OPTIONS=detect_leaks=0"});
    };
    // "explicit" read from the file, "none" chosen: the choice changed, so port 25.
    auto r = svcdlg({"--password-file", Dir / "pw.txt", "--security", "none", "--ok"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find("result ok"), std::string::npos) << r.Output;
    TMailData back;
    {
        TUnicodeIniFile ini(task, TUnicodeIniFile::ForRead);
        ReadMailData(ini, "Mail", back);
        // The default of -1 makes a lost key show up: writing the mail section must leave other
        // sections as they were.
        EXPECT_EQ(ini.ReadInteger("Global", "SendMail", -1), 2);
    }
    EXPECT_EQ(back.Password, "S3cret-pw!");
    EXPECT_EQ(back.Port, 25);
    EXPECT_EQ(back.SecureMode, TSecTransfer::stNone);
    EXPECT_EQ(back.Recipients, "a@example.org,#b@example.org,*c@example.org");

    // Now the server's port, and a test send before Cancel: the file stays as it is.
    {
        TUnicodeIniFile ini(task, TUnicodeIniFile::ForWrite);
        // The first run left port 25 in the file, where the test server is not listening. The
        // password it stored stays, so the next run needs no password file.
        ini.WriteInteger("Mail", "Port", server.Port());
        ini.Save();
    }
    const std::string before = sltest::ReadFile(task);
    r = svcdlg({"--test"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // The driver prints a box on one line: the "\r\n" after "sent to:" appears here as two spaces.
    EXPECT_NE(r.Output.find("box: Mail delivery status: Mail notifications were sent to:  "
                            "a@example.org, b@example.org, c@example.org"),
              std::string::npos)
        << r.Output;
    EXPECT_NE(r.Output.find("result cancel"), std::string::npos) << r.Output;
    EXPECT_EQ(sltest::ReadFile(task), before);
    // The count covers both runs so far, so the earlier OK sent nothing.
    ASSERT_EQ(server.MessageCount(), 1u);
    EXPECT_EQ(Fact(server.Message(1), "session.auth"), "robot");
    const std::string log = sltest::ReadFile(Dir / "config/SlSmtp.log");
    EXPECT_NE(log.find("RCPT TO"), std::string::npos) << log;
    EXPECT_EQ(log.find("S3cret-pw!"), std::string::npos);

    // A refused OK ends in Cancel, with the box printed.
    {
        TUnicodeIniFile ini(task, TUnicodeIniFile::ForWrite);
        ini.WriteString("Mail", "SMTP", "");
        ini.Save();
    }
    r = svcdlg({"--ok"});
    EXPECT_NE(r.Output.find("box: Error: Please specify an SMTP server!"), std::string::npos)
        << r.Output;
    EXPECT_NE(r.Output.find("result cancel"), std::string::npos) << r.Output;
}

TEST_F(MailTestDlgTest, UnverifiedCertificateIsAskedAboutAndKept) {
    const sltest::TTestCert cert =
        sltest::MakeSelfSignedCert(Dir.Path(), "localhost", "DNS:localhost,IP:127.0.0.1");
    // The fingerprint as the openssl tool prints it.
    const auto printed =
        sltest::Run({"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", cert.Cert});
    ASSERT_EQ(printed.ExitCode, 0) << printed.Output;
    // The tool prints a label, "=" and the fingerprint. 32 bytes give 64 hex digits and 31 colons,
    // 95 characters in all, which also cuts off the line break.
    const std::string fingerprint =
        printed.Output.substr(printed.Output.find('=') + 1, 95); // 32 bytes as "AB:" pairs
    const std::string kept = Dir / "MailCertificates.ini";
    Mailer.SetKeptCertificatesFileName(kept);

    struct Case {
        const char* Mode;
        TSecTransfer Security;
    };
    for (const Case c :
         {Case{"starttls", TSecTransfer::stRequired}, Case{"implicit", TSecTransfer::stImplicit}}) {
        SCOPED_TRACE(c.Mode);
        TSmtpServerOptions options;
        options.Mode = c.Mode;
        options.Cert = cert.Cert;
        options.Key = cert.Key;
        SmtpTestServer server(options);
        TMailData data = Settings(server);
        data.SecureMode = c.Security;
        const std::string section = "127.0.0.1:" + std::to_string(server.Port());
        // Each call scripts its own boxes and returns the texts that were asked, so the size of
        // the result is the number of questions. An empty list of answers stands for a send that
        // should ask nothing.
        auto send = [&](const std::vector<std::string>& answers, bool wantSent) {
            TScriptedBoxes boxes(answers);
            TestSend(
                data, [](TMailDialog&) {},
                [&](TMailTestDialog& r) {
                    const std::string text = r.lbText->text().toStdString();
                    EXPECT_EQ(text.find("Mail notifications were sent to:") == 0, wantSent) << text;
                });
            return boxes.Texts;
        };

        // No: the error, nothing sent and nothing kept.
        auto asked = send({"no"}, false);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_NE(asked[0].find("The certificate of the mail server " + section +
                                " could not be verified:"),
                  std::string::npos)
            << asked[0];
        EXPECT_NE(asked[0].find("SHA-256 fingerprint: " + fingerprint), std::string::npos)
            << asked[0] << "\n"
            << fingerprint;
        EXPECT_NE(asked[0].find("Subject: CN = localhost"), std::string::npos) << asked[0];
        EXPECT_EQ(server.MessageCount(), 0u);
        // Read afresh from disk, so this checks what was written, not what the mailer holds in
        // memory.
        EXPECT_FALSE(TMemIniFile(kept).SectionExists(section));

        // Yes: kept for the owner alone, and the mail goes out.
        asked = send({"yes"}, true);
        EXPECT_EQ(asked.size(), 1u);
        EXPECT_EQ(server.MessageCount(), 1u);
        EXPECT_EQ(TMemIniFile(kept).ReadString(section, "Fingerprint", ""), fingerprint);
        struct stat st {};
        ASSERT_EQ(stat(kept.c_str(), &st), 0);
        // The mask drops the file type bits; 0600 is read and write for the owner and nothing for
        // group or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        // Remembered: no question the next time.
        asked = send({}, true);
        // The message part is evaluated only on failure, when there is at least one text, so
        // asked[0] is not read from an empty list.
        EXPECT_TRUE(asked.empty()) << asked[0];
        EXPECT_EQ(server.MessageCount(), 2u);

        // Another certificate kept for this server: the server's own is asked about again.
        {
            TMemIniFile file(kept);
            // As long as a real fingerprint but without colons, so it cannot equal the server's
            // own.
            file.WriteString(section, "Fingerprint", std::string(95, '0'));
            file.UpdateFile();
        }
        asked = send({"no"}, false);
        EXPECT_EQ(asked.size(), 1u);
        // The count runs on through all sends to this server: 0 after the first "no", 1 after
        // "yes", 2 once remembered, and still 2 after this refusal.
        EXPECT_EQ(server.MessageCount(), 2u);
    }
}
