// The mail sender against a real SMTP server on loopback. What arrived is read back by
// Python's email parser, never compared with our own strings.

#include "services/SmtpTestServer.h"

#include "foundation/InitProg.h"
#include "foundation/TempDir.h"
#include "platform/Exceptions.h"
#include "services/mMailer10.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count: its allocator is not the C library's. (GCC installs no
// header for it.)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

using namespace sl;
using sltest::SmtpTestServer;
using sltest::TMailFacts;
using sltest::TSmtpServerOptions;

// No test passes this pair to the server through its options, yet the server accepts it and
// refuses the password "wrong". A change here therefore has to be matched on the server's side.
const std::string kUser = "robot";
const std::string kPassword = "S3cret-pw!";
// The password and the PLAIN response in base64, as Python's base64 module writes them.
const std::string kPasswordBase64 = "UzEqhoZ5QHL1WM==";
// In a PLAIN response the password follows two NUL bytes and the five letters of the user, so it
// begins at byte 7. Base64 works in groups of three bytes and 7 is no multiple of three, so the
// password's own base64 does not turn up inside this one. The log has to be searched for both.
const std::string kPlainBase64 = "AHJvYm90AFMzY3JldC1wdyE=";

// An absent key gives a visible marker instead of an empty string. A test that expects ""
// therefore still fails when the fact was not reported at all, and the marker names the key in the
// failure text.
std::string Fact(const TMailFacts& facts, const std::string& key) {
    const auto found = facts.find(key);
    return found == facts.end() ? "<missing " + key + ">" : found->second;
}

// Removes every newline at the end, not just one, so blank lines closing a text are lost to the
// comparison. Blanks are kept, which the test with a trailing blank needs.
std::string TrimNewlines(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::string Hex(const std::string& data) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // The loop variable has to be unsigned: as a signed char, a byte from 0x80 up would be
    // negative and so would the index taken from it. Byte 0xC3 gives index 12 and then 3, so "c3".
    for (unsigned char c : data) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// Bytes the process has allocated now.
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    // The C library serves large requests by mapping memory directly and counts them in hblkhd,
    // apart from uordblks. Without the second term a buffer the size of a whole attachment could
    // go unnoticed.
    return info.uordblks + info.hblkhd;
#endif
}

// Every test gets a new fixture, and with it two folders of its own and a new server certificate.
// Certificates lie in one folder; logs, attachments and saved messages in the other.
class MailerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Good = sltest::MakeSelfSignedCert(Certs.Path(), "localhost", "DNS:localhost,IP:127.0.0.1");
    }

    // A mailer for the server with one sender, one recipient and a short text; its
    // protocol log goes to our folder.
    void Prepare(TmMailer& mailer, const SmtpTestServer& server) {
        // The server has to be running before this is called, since its port is asked for here.
        // Tests call this first and then override single settings.
        mailer.SetHost("127.0.0.1");
        mailer.SetPort(server.Port());
        mailer.SetHeloName("Stowline");
        mailer.From() = {"Backup Robot", "robot@example.org"};
        mailer.Recipients() = {{"", "admin@example.org"}};
        mailer.SetSubject("Report");
        // Adds to the body instead of setting it, so a test with a text of its own has to call
        // ClearBody before adding lines.
        mailer.AddToBody("All went well.");
        mailer.SetLogname(Dir / "smtp.log");
        // Twenty seconds is generous, so that a slow machine does not fail the ordinary tests. The
        // time-out tests set a shorter value after Prepare.
        mailer.SetReadTimeout(20000);
        mailer.SetConnectTimeout(20000);
    }

    // The mode goes to the server as it is. The challenge test also passes "plain", so that one
    // table can hold cases with and without TLS.
    TSmtpServerOptions Tls(const std::string& mode) {
        TSmtpServerOptions options;
        options.Mode = mode;
        options.Cert = Good.Cert;
        options.Key = Good.Key;
        return options;
    }

    // A mailer that trusts the test certificate as the suite's root file.
    std::unique_ptr<TmMailer> TrustingMailer() {
        // No test creates none.crt or none.key. A client certificate is used only when both of its
        // files exist, so this mailer shows none.
        return std::make_unique<TmMailer>(Certs.Path(), "localhost.pem", "none.crt", "none.key",
                                          "");
    }

    static std::string ErrorText(const TmMailer& mailer) {
        std::string text;
        for (const TSendError& error : mailer.ErrorList())
            text += std::to_string(int(error.ErrType)) + ":" + error.ErrMsg + "\n";
        // One line for each error, with the number of its type in front, meant for the text
        // printed when an assertion fails.
        return text;
    }

    sltest::TempDir Dir;
    sltest::TempDir Certs;
    sltest::TTestCert Good;
};

TEST_F(MailerTest, PlainSendArrivesAsBuilt) {
    SmtpTestServer server({});
    TmMailer mailer;
    Prepare(mailer, server);
    // The dash and the check mark have no Latin-1 form, while the body below fits Latin-1
    // entirely. The subject and the text must therefore choose their character sets independently
    // of each other.
    const std::string subject = "Grüße – Bericht für März ✓ (Sicherung der Dokumente und Bilder)";
    mailer.SetSubject(subject);
    // The comma inside the second name has to be quoted in the header, or a parser would read two
    // addresses there.
    mailer.Recipients() = {{"Jörg Müller", "joerg@example.org"},
                           {"Smith, John", "john@example.org"}};
    mailer.CCList() = {{"", "cc@example.org"}};
    mailer.BCCList() = {{"", "hidden@example.org"}};
    mailer.ClearBody();
    // A line with a single dot ends the data in SMTP, so lines that begin with a dot are sent with
    // one more and the receiver takes it off. The dot lines and the empty line must come back
    // exactly as given.
    for (const char* line : {"first line", ".", "..two dots", "", "Umlaute: äöü ß", "last"})
        mailer.AddToBody(line);
    mailer.AddExtraHeader("User-Agent", "Quillsafe 64 bit 6.1");
    // The same header is given twice with different case. The later value replaces the earlier
    // one, so the message holds one Reply-To, the help address.
    mailer.AddExtraHeader("Reply-To", "old@example.org");
    mailer.AddExtraHeader("reply-to", "help@example.org");
    mailer.SetPriority(TMailPriority::mpHigh);
    int connected = 0, disconnected = 0, ended = 0;
    int64_t size = -1, lastCount = -1;
    mailer.OnConnected = [&](TmMailer&) { ++connected; };
    mailer.OnDisconnected = [&](TmMailer&) { ++disconnected; };
    // The total is announced before the data goes out. At the end it must equal both the last
    // running count and the size the server measured.
    mailer.OnBeginSend = [&](TmMailer&, TWorkMode, int64_t total) { size = total; };
    mailer.OnSending = [&](TmMailer&, TWorkMode, int64_t count) { lastCount = count; };
    mailer.OnEndSend = [&](TmMailer&, TWorkMode) { ++ended; };

    ASSERT_TRUE(mailer.Send()) << ErrorText(mailer);
    ASSERT_EQ(server.MessageCount(), 1u);
    const TMailFacts m = server.Message(1);
    EXPECT_EQ(Fact(m, "envelope.from"), "robot@example.org");
    // The envelope lists recipients, then copies, then blind copies. This is the only place where
    // the blind copy may appear.
    EXPECT_EQ(Fact(m, "envelope.rcpt"),
              "joerg@example.org,john@example.org,cc@example.org,hidden@example.org");
    EXPECT_EQ(Fact(m, "session.tls"), "no");
    EXPECT_EQ(Fact(m, "session.auth"), "");
    EXPECT_EQ(Fact(m, "defects"), "");
    EXPECT_EQ(Fact(m, "header.subject"), subject);
    EXPECT_EQ(Fact(m, "addresses.to"), "joerg@example.org,john@example.org");
    // The server joins names with commas, so the comma inside the second name cannot be told from
    // the separator here. The list of addresses above shows that there are two recipients.
    EXPECT_EQ(Fact(m, "names.to"), "Jörg Müller,Smith, John");
    EXPECT_EQ(Fact(m, "addresses.cc"), "cc@example.org");
    EXPECT_EQ(Fact(m, "names.from"), "Backup Robot");
    EXPECT_EQ(m.count("header.bcc"), 0u) << "a blind copy must not show";
    EXPECT_EQ(Fact(m, "header.reply-to"), "help@example.org");
    EXPECT_EQ(Fact(m, "count.reply-to"), "1");
    EXPECT_EQ(Fact(m, "header.user-agent"), "Quillsafe 64 bit 6.1");
    EXPECT_EQ(Fact(m, "header.x-priority"), "2 (High)");
    EXPECT_NE(Fact(m, "date.parsed"), "invalid");
    // Needed beside the check before it: an absent date would give the missing marker, which also
    // differs from "invalid".
    EXPECT_EQ(m.count("date.parsed"), 1u);
    EXPECT_TRUE(Fact(m, "header.message-id").ends_with("@example.org>"))
        << Fact(m, "header.message-id");
    EXPECT_EQ(Fact(m, "part.0.type"), "text/plain");
    EXPECT_EQ(Fact(m, "part.0.charset"), "iso-8859-1");
    // The parser hands text back as UTF-8 whatever the character set on the way, so it compares
    // directly with the literals here.
    EXPECT_EQ(TrimNewlines(Fact(m, "part.0.text")),
              "first line\n.\n..two dots\n\nUmlaute: äöü ß\nlast");
    // The server offers 8BITMIME, so the Latin-1 text went as 8bit and said so.
    EXPECT_EQ(Fact(m, "part.0.cte"), "8bit");
    EXPECT_EQ(Fact(m, "envelope.options"), "BODY=8BITMIME");

    EXPECT_EQ(connected, 1);
    EXPECT_EQ(disconnected, 1);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(std::to_string(size), Fact(m, "raw.size"));
    EXPECT_EQ(lastCount, size);
}

TEST_F(MailerTest, WithoutEightBitTheTextGoesQuotedPrintable) {
    TSmtpServerOptions options;
    options.No8BitMime = true;
    SmtpTestServer server(options);
    TmMailer mailer;
    Prepare(mailer, server);
    // SMTP allows 998 characters in a line, so 1500 have to be broken up in transit.
    // Quoted-printable does this with soft breaks, which the reader removes again, and the line
    // must come back in one piece.
    const std::string longLine(1500, 'x');
    mailer.ClearBody();
    // Each line holds something this encoding treats specially: the equals sign is its escape
    // character, a blank at the end of a line must be encoded to survive, and a lone dot would end
    // the data. The pound sign would fit Latin-1; the euro sign does not.
    for (const std::string& line : {std::string("Preis: 20 € = ca. 17 £"), longLine,
                                    std::string("trailing blank "), std::string(".")})
        mailer.AddToBody(line);

    ASSERT_TRUE(mailer.Send()) << ErrorText(mailer);
    ASSERT_EQ(server.MessageCount(), 1u);
    const TMailFacts m = server.Message(1);
    EXPECT_EQ(Fact(m, "envelope.options"), "");
    EXPECT_EQ(Fact(m, "part.0.cte"), "quoted-printable");
    // "€" has no Latin-1 form: the text says UTF-8 rather than lose it.
    EXPECT_EQ(Fact(m, "part.0.charset"), "utf-8");
    EXPECT_EQ(TrimNewlines(Fact(m, "part.0.text")),
              "Preis: 20 € = ca. 17 £\n" + longLine + "\ntrailing blank \n.");
    EXPECT_EQ(Fact(m, "defects"), "");
}

TEST_F(MailerTest, HtmlWithTextAndAttachmentsByPathAndType) {
    SmtpTestServer server({});
    const std::string zip = sltest::RandomBytes(70000, 7);
    // Holds CRLF line ends, a lone dot and a two-byte UTF-8 letter. It is compared byte by byte in
    // hex further down, so a converted line end would be noticed even though the type is text.
    const std::string notes = "line one\r\n.\r\nUmlaut \xc3\xa4\r\n";
    const std::string pdf = "%PDF-1.4\n" + sltest::RandomBytes(300, 8);
    sltest::WriteFile(Dir / "report.zip", zip);
    sltest::WriteFile(Dir / "notes.txt", notes);
    sltest::WriteFile(Dir / "scan.pdf", pdf);
    sltest::WriteFile(Dir / "Bericht März.bin", "x");
    TmMailer mailer;
    Prepare(mailer, server);
    mailer.SetContentType(TContentType::ctHtml);
    mailer.SetHTMLBody({"<html><body><p>All went <b>well</b>.</p></body></html>"});
    // The type follows the path after a bar. The short form "zip" becomes application/zip, a full
    // type is taken as given even against the file's ending, and scan.pdf, which names none, must
    // come out as application/pdf.
    mailer.Attachments().SetAttachedFiles({Dir / "report.zip|zip", Dir / "notes.txt|text/plain",
                                           Dir / "scan.pdf", Dir / "Bericht März.bin|image/png"});

    ASSERT_TRUE(mailer.Send()) << ErrorText(mailer);
    ASSERT_EQ(server.MessageCount(), 1u);
    const TMailFacts m = server.Message(1);
    EXPECT_EQ(Fact(m, "defects"), "");
    // Parts are numbered from the outside in and from top to bottom: 0 is the mixed container, 1
    // the alternative, 2 and 3 its plain and HTML texts, and 4 to 7 the attachments in the order
    // given. Plain text stands before HTML because readers prefer the last alternative they can
    // show.
    EXPECT_EQ(Fact(m, "part.0.type"), "multipart/mixed");
    EXPECT_EQ(Fact(m, "part.1.type"), "multipart/alternative");
    EXPECT_EQ(Fact(m, "part.2.type"), "text/plain");
    EXPECT_EQ(TrimNewlines(Fact(m, "part.2.text")), "All went well.");
    EXPECT_EQ(Fact(m, "part.3.type"), "text/html");
    EXPECT_EQ(TrimNewlines(Fact(m, "part.3.text")),
              "<html><body><p>All went <b>well</b>.</p></body></html>");
    EXPECT_EQ(Fact(m, "part.4.type"), "application/zip");
    EXPECT_EQ(Fact(m, "part.4.filename"), "report.zip");
    EXPECT_EQ(Fact(m, "part.4.disposition"), "attachment");
    EXPECT_EQ(Fact(m, "part.4.hex"), Hex(zip));
    EXPECT_EQ(Fact(m, "part.5.type"), "text/plain");
    EXPECT_EQ(Fact(m, "part.5.filename"), "notes.txt");
    EXPECT_EQ(Fact(m, "part.5.hex"), Hex(notes));
    EXPECT_EQ(Fact(m, "part.6.type"), "application/pdf");
    EXPECT_EQ(Fact(m, "part.6.hex"), Hex(pdf));
    EXPECT_EQ(Fact(m, "part.7.type"), "image/png");
    EXPECT_EQ(Fact(m, "part.7.filename"), "Bericht März.bin");
    // Index 8 would be the next part, so its absence shows that nothing was added after the four
    // attachments.
    EXPECT_EQ(m.count("part.8.type"), 0u);
}

// Each mechanism offered alone is the one used; the log never shows the password.
TEST_F(MailerTest, EachMechanismAuthenticatesAndTheLogHidesThePassword) {
    for (const std::string mechanism : {"LOGIN", "PLAIN", "CRAM-MD5", "CRAM-SHA1"}) {
        SCOPED_TRACE(mechanism);
        TSmtpServerOptions options;
        // Offering one mechanism alone forces the client to use it, so each of the four is
        // exercised whatever order the client prefers.
        options.Mechanisms = mechanism;
        SmtpTestServer server(options);
        TmMailer mailer;
        Prepare(mailer, server);
        mailer.SetUserId(kUser);
        mailer.SetPassword(kPassword);
        mailer.SetWriteLogFile(true);
        // The result is kept and logging is switched off before it is checked, because a failing
        // assertion leaves the test at once.
        const bool sent = mailer.Send();
        mailer.SetWriteLogFile(false);
        ASSERT_TRUE(sent) << ErrorText(mailer);
        ASSERT_EQ(server.MessageCount(), 1u);
        const TMailFacts m = server.Message(1);
        EXPECT_EQ(Fact(m, "session.mechanism"), mechanism);
        EXPECT_EQ(Fact(m, "session.auth"), kUser);
        const std::string log = sltest::ReadFile(Dir / "smtp.log");
        // Shows that the login step really was logged. Without this, the three searches that must
        // find nothing would also pass on an empty log.
        EXPECT_NE(log.find("AUTH " + mechanism), std::string::npos) << log;
        EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
        EXPECT_EQ(log.find(kPasswordBase64), std::string::npos) << log;
        EXPECT_EQ(log.find(kPlainBase64), std::string::npos) << log;
        // The log is appended to, not started afresh, so without this a later pass would also
        // search the lines of the passes before it.
        std::remove((Dir / "smtp.log").c_str());
    }
}

TEST_F(MailerTest, WrongPasswordIsOneSmtpErrorAndTheNextSendStartsClean) {
    SmtpTestServer server({});
    TmMailer mailer;
    Prepare(mailer, server);
    mailer.SetUserId(kUser);
    mailer.SetPassword("wrong");
    EXPECT_FALSE(mailer.Send());
    // A refused login must give a single entry holding both the mailer's own wording and the
    // server's reply code 535, so that the caller can show one complete message.
    ASSERT_EQ(mailer.ErrorList().size(), 1u) << ErrorText(mailer);
    EXPECT_EQ(mailer.ErrorList()[0].ErrType, TSendErrorType::seSmtp);
    EXPECT_NE(mailer.ErrorList()[0].ErrMsg.find("Authentication Failed"), std::string::npos)
        << ErrorText(mailer);
    EXPECT_NE(mailer.ErrorList()[0].ErrMsg.find("535"), std::string::npos);
    EXPECT_EQ(server.MessageCount(), 0u);

    // The same mailer object is used again on purpose. Neither the failed login nor its error
    // entry may linger: the next Send has to connect anew and leave an empty list.
    mailer.SetPassword(kPassword);
    EXPECT_TRUE(mailer.Send()) << ErrorText(mailer);
    EXPECT_TRUE(mailer.ErrorList().empty());
    EXPECT_EQ(server.MessageCount(), 1u);
}

TEST_F(MailerTest, AMechanismNotSupportedGivesWayToTheNext) {
    TSmtpServerOptions options;
    options.Mechanisms = "LOGIN";
    // The server announces CRAM-SHA1 but can only do LOGIN. On this connection without TLS the
    // challenge mechanism is tried first and turned down, and the client must go on to LOGIN
    // instead of reporting an error.
    options.Announce = "LOGIN CRAM-SHA1";
    SmtpTestServer server(options);
    TmMailer mailer;
    Prepare(mailer, server);
    mailer.SetUserId(kUser);
    mailer.SetPassword(kPassword);
    ASSERT_TRUE(mailer.Send()) << ErrorText(mailer);
    EXPECT_EQ(Fact(server.Message(1), "session.mechanism"), "LOGIN");
}

// Without TLS a mechanism that never shows the password comes first; over TLS the
// usual order stands.
TEST_F(MailerTest, WithoutTlsTheChallengeMechanismsComeFirst) {
    struct TCase {
        const char* Mode;
        std::string Offered;
        std::string Used;
    };
    // The client's order decides, not the server's. Without TLS it is CRAM-SHA1, then CRAM-MD5,
    // then LOGIN ahead of PLAIN; the third row lists PLAIN first and still expects LOGIN. The last
    // row offers the same four as the first but over TLS, and there LOGIN is used.
    for (const TCase& c : {TCase{"plain", "LOGIN PLAIN CRAM-MD5 CRAM-SHA1", "CRAM-SHA1"},
                           TCase{"plain", "LOGIN PLAIN CRAM-MD5", "CRAM-MD5"},
                           TCase{"plain", "PLAIN LOGIN", "LOGIN"},
                           TCase{"starttls", "LOGIN PLAIN CRAM-MD5 CRAM-SHA1", "LOGIN"}}) {
        SCOPED_TRACE(std::string(c.Mode) + ": " + c.Offered);
        TSmtpServerOptions options = Tls(c.Mode);
        options.Mechanisms = c.Offered;
        SmtpTestServer server(options);
        auto mailer = TrustingMailer();
        Prepare(*mailer, server);
        // Takes TLS when the server offers it and goes on without it otherwise, so one setting
        // serves the plain and the STARTTLS rows alike.
        mailer->SetSecureTransfer(TSecTransfer::stExplicit);
        mailer->SetUserId(kUser);
        mailer->SetPassword(kPassword);
        ASSERT_TRUE(mailer->Send()) << ErrorText(*mailer);
        ASSERT_EQ(server.MessageCount(), 1u);
        EXPECT_EQ(Fact(server.Message(1), "session.mechanism"), c.Used);
    }
}

TEST_F(MailerTest, CredentialsWithoutAuthOnTheServerSendNothing) {
    TSmtpServerOptions options;
    // The server announces no way to log in. As the mailer has both a user and a password, it must
    // fail here and not fall back to sending unauthenticated.
    options.Announce = "";
    SmtpTestServer server(options);
    TmMailer mailer;
    Prepare(mailer, server);
    mailer.SetUserId(kUser);
    mailer.SetPassword(kPassword);
    EXPECT_FALSE(mailer.Send());
    ASSERT_EQ(mailer.ErrorList().size(), 1u) << ErrorText(mailer);
    EXPECT_EQ(mailer.ErrorList()[0].ErrType, TSendErrorType::seSmtp);
    EXPECT_EQ(server.MessageCount(), 0u);
}

TEST_F(MailerTest, AUserOrAPasswordAloneSendsWithoutAuthentication) {
    SmtpTestServer server({});
    // The server does offer authentication, but half a pair counts as no credentials. The mail
    // then goes out without a login, unlike in the test before, where a full pair makes the login
    // compulsory.
    for (const auto& [user, password] :
         {std::pair<std::string, std::string>{kUser, ""}, {"", kPassword}}) {
        TmMailer mailer;
        Prepare(mailer, server);
        mailer.SetUserId(user);
        mailer.SetPassword(password);
        ASSERT_TRUE(mailer.Send()) << ErrorText(mailer);
    }
    ASSERT_EQ(server.MessageCount(), 2u);
    EXPECT_EQ(Fact(server.Message(1), "session.auth"), "");
    EXPECT_EQ(Fact(server.Message(2), "session.auth"), "");
}

TEST_F(MailerTest, StartTlsWhenOfferedOrRequired) {
    SmtpTestServer server(Tls("starttls"));
    // Both modes must end up encrypted when the server offers STARTTLS. They differ only when it
    // does not, which the next two tests cover.
    for (TSecTransfer mode : {TSecTransfer::stExplicit, TSecTransfer::stRequired}) {
        auto mailer = TrustingMailer();
        Prepare(*mailer, server);
        mailer->SetSecureTransfer(mode);
        mailer->SetUserId(kUser);
        mailer->SetPassword(kPassword);
        ASSERT_TRUE(mailer->Send()) << ErrorText(*mailer);
    }
    ASSERT_EQ(server.MessageCount(), 2u);
    // Messages are numbered from 1, in the order in which the server received them.
    for (size_t n : {1u, 2u}) {
        const TMailFacts m = server.Message(n);
        EXPECT_EQ(Fact(m, "session.tls"), "yes");
        EXPECT_EQ(Fact(m, "session.auth"), kUser);
    }
}

TEST_F(MailerTest, StartTlsRequiredButNotOfferedSendsNothing) {
    SmtpTestServer server({});
    auto mailer = TrustingMailer();
    Prepare(*mailer, server);
    // With TLS required, a server that does not offer STARTTLS is an error, and one of its own
    // type: seNoSecure and not seSmtp.
    mailer->SetSecureTransfer(TSecTransfer::stRequired);
    mailer->SetUserId(kUser);
    mailer->SetPassword(kPassword);
    mailer->SetWriteLogFile(true);
    EXPECT_FALSE(mailer->Send());
    mailer->SetWriteLogFile(false);
    ASSERT_EQ(mailer->ErrorList().size(), 1u) << ErrorText(*mailer);
    EXPECT_EQ(mailer->ErrorList()[0].ErrType, TSendErrorType::seNoSecure);
    EXPECT_EQ(server.MessageCount(), 0u);
    // The attempt must end before the login, so the log may not hold an AUTH command, although
    // user and password were set.
    EXPECT_EQ(sltest::ReadFile(Dir / "smtp.log").find("S: AUTH"), std::string::npos);
}

TEST_F(MailerTest, StartTlsIfAvailableGoesOutPlainWithoutIt) {
    SmtpTestServer server({});
    auto mailer = TrustingMailer();
    Prepare(*mailer, server);
    // The counterpart of the test before: against the same kind of server, the milder mode sends
    // the mail unencrypted and reports success.
    mailer->SetSecureTransfer(TSecTransfer::stExplicit);
    ASSERT_TRUE(mailer->Send()) << ErrorText(*mailer);
    ASSERT_EQ(server.MessageCount(), 1u);
    EXPECT_EQ(Fact(server.Message(1), "session.tls"), "no");
}

TEST_F(MailerTest, AServerWithoutEhloIsGreetedWithHelo) {
    TSmtpServerOptions options;
    options.NoEhlo = true;
    SmtpTestServer server(options);
    TmMailer mailer;
    Prepare(mailer, server);
    mailer.ClearBody();
    // The text has umlauts so that the fallback matters: pure ASCII would not show whether it was
    // encoded for a 7-bit path.
    mailer.AddToBody("Grüße");
    ASSERT_TRUE(mailer.Send()) << ErrorText(mailer);
    ASSERT_EQ(server.MessageCount(), 1u);
    const TMailFacts m = server.Message(1);
    // Without service extensions there is no 8BITMIME: the text must be 7-bit clean.
    EXPECT_EQ(Fact(m, "part.0.cte"), "quoted-printable");
    EXPECT_EQ(TrimNewlines(Fact(m, "part.0.text")), "Grüße");
    EXPECT_EQ(Fact(m, "envelope.options"), "");
}

// The client certificate and its encrypted key are used when both files exist; the key's
// password comes from the owner's event or the stored one, and a wrong one fails the send
// before any connection.
TEST_F(MailerTest, TheClientCertificateIsShownWithItsKeyPassword) {
    // The last argument encrypts the key file. The label "client" again decides the names
    // client.pem and client.key, which are handed to the mailer below.
    const sltest::TTestCert client =
        sltest::MakeSelfSignedCert(Certs.Path(), "client", "DNS:client.test", "key-pw");
    TSmtpServerOptions options = Tls("implicit");
    // The certificate is self-signed and so its own issuer; the server can check it against
    // itself.
    options.ClientCa = client.Cert;
    SmtpTestServer server(options);
    struct TCase {
        const char* Name;
        std::string Stored;
        std::string Asked; // empty: no event
        bool Sent;
    };
    // In the first row the stored password opens the key. In the second the stored one is wrong
    // and the event supplies the right one. In the third it is wrong and there is no event, so the
    // key cannot be opened.
    for (const TCase& c :
         {TCase{"stored", "key-pw", "", true}, TCase{"asked", "wrong", "key-pw", true},
          TCase{"wrong", "wrong", "", false}}) {
        SCOPED_TRACE(c.Name);
        TmMailer mailer(Certs.Path(), "localhost.pem", "client.pem", "client.key", c.Stored);
        Prepare(mailer, server);
        mailer.SetSecureTransfer(TSecTransfer::stImplicit);
        std::string offered;
        if (!c.Asked.empty())
            mailer.OnSSLPassword = [&](std::string& password) {
                // The event receives the stored password in the same string it answers through. It
                // is recorded before being overwritten, so that the test can check what was
                // offered.
                offered = password;
                password = c.Asked;
            };
        int connected = 0;
        mailer.OnConnected = [&](TmMailer&) { ++connected; };
        EXPECT_EQ(mailer.Send(), c.Sent) << ErrorText(mailer);
        if (!c.Asked.empty()) {
            EXPECT_EQ(offered, c.Stored);
        }
        if (!c.Sent) {
            ASSERT_EQ(mailer.ErrorList().size(), 1u) << ErrorText(mailer);
            // A key that does not open counts as a missing secure connection, not as an SMTP
            // error, and the connect count of zero shows that the server was never reached.
            EXPECT_EQ(mailer.ErrorList()[0].ErrType, TSendErrorType::seNoSecure);
            EXPECT_EQ(mailer.ErrorList()[0].ErrMsg, "Error creating SSL session.");
            EXPECT_EQ(connected, 0);
        }
    }
    // Two messages from three cases: the wrong password must not lead to a mail sent without the
    // client certificate.
    ASSERT_EQ(server.MessageCount(), 2u);
    EXPECT_EQ(Fact(server.Message(1), "session.client"), "client");
    EXPECT_EQ(Fact(server.Message(2), "session.client"), "client");
}

TEST_F(MailerTest, ImplicitTls) {
    SmtpTestServer server(Tls("implicit"));
    auto mailer = TrustingMailer();
    Prepare(*mailer, server);
    // Here TLS starts with the connection itself, before the greeting, so the server has to be in
    // the matching mode. With STARTTLS the conversation begins in the clear.
    mailer->SetSecureTransfer(TSecTransfer::stImplicit);
    mailer->SetUserId(kUser);
    mailer->SetPassword(kPassword);
    ASSERT_TRUE(mailer->Send()) << ErrorText(*mailer);
    ASSERT_EQ(server.MessageCount(), 1u);
    EXPECT_EQ(Fact(server.Message(1), "session.tls"), "yes");
    EXPECT_EQ(Fact(server.Message(1), "session.auth"), kUser);
}

// A certificate that is not trusted, or made out for another name, stops the send
// before any credentials leave.
TEST_F(MailerTest, ACertificateThatDoesNotVerifyFailsTheSend) {
    const sltest::TTestCert other =
        sltest::MakeSelfSignedCert(Certs.Path(), "other", "DNS:mail.invalid");
    struct TCase {
        const char* Name;
        std::string Mode;
        TSecTransfer Secure;
        bool OtherName;
    };
    for (const TCase& c :
         {TCase{"untrusted, STARTTLS", "starttls", TSecTransfer::stExplicit, false},
          TCase{"untrusted, implicit", "implicit", TSecTransfer::stImplicit, false},
          TCase{"wrong name", "starttls", TSecTransfer::stRequired, true}}) {
        SCOPED_TRACE(c.Name);
        TSmtpServerOptions options = Tls(c.Mode);
        // The server shows the other certificate, and the mailer below takes that same one as its
        // root. The trust check then passes and only the name is wrong, so this row tests the name
        // check alone. In the other two rows the name fits and the trust is missing.
        if (c.OtherName) {
            options.Cert = other.Cert;
            options.Key = other.Key;
        }
        SmtpTestServer server(options);
        // The wrong-name case trusts the other certificate as its root file.
        TmMailer mailer =
            c.OtherName ? TmMailer(Certs.Path(), "other.pem", "", "", "") : TmMailer();
        Prepare(mailer, server);
        mailer.SetSecureTransfer(c.Secure);
        mailer.SetUserId(kUser);
        mailer.SetPassword(kPassword);
        mailer.SetWriteLogFile(true);
        EXPECT_FALSE(mailer.Send());
        mailer.SetWriteLogFile(false);
        ASSERT_EQ(mailer.ErrorList().size(), 1u) << ErrorText(mailer);
        // A certificate that fails the check is reported as an SMTP error with the word
        // "certificate" in its text, unlike a server that offers no TLS at all, which gives
        // seNoSecure.
        EXPECT_EQ(mailer.ErrorList()[0].ErrType, TSendErrorType::seSmtp);
        EXPECT_NE(mailer.ErrorList()[0].ErrMsg.find("certificate"), std::string::npos)
            << ErrorText(mailer);
        EXPECT_EQ(server.MessageCount(), 0u);
        const std::string log = sltest::ReadFile(Dir / "smtp.log");
        // User and password were set, so a missing AUTH command means that the send stopped during
        // the TLS setup and not after the login.
        EXPECT_EQ(log.find("S: AUTH"), std::string::npos) << log;
        std::remove((Dir / "smtp.log").c_str());
    }
}

TEST_F(MailerTest, ARefusedRecipient) {
    TSmtpServerOptions options;
    options.Refuse = {"bad@example.org"};
    SmtpTestServer server(options);
    for (bool goOn : {false, true}) {
        SCOPED_TRACE(goOn ? "continue" : "stop");
        TmMailer mailer;
        Prepare(mailer, server);
        mailer.Recipients() = {{"", "good@example.org"}, {"", "bad@example.org"}};
        mailer.CCList() = {{"", "copy@example.org"}};
        mailer.SetContinueOnFailedRecipient(goOn);
        // False in both cases, even when the mail went out to some recipients. A caller that wants
        // to send again has to look at DeliveredTo first, or the others would receive the mail
        // twice.
        EXPECT_FALSE(mailer.Send());
        const TSendErrors& errors = mailer.ErrorList();
        ASSERT_EQ(errors.size(), goOn ? 1u : 2u) << ErrorText(mailer);
        EXPECT_EQ(errors[0].ErrType, TSendErrorType::seFailedRecipient);
        EXPECT_EQ(errors[0].ErrMsg, "bad@example.org");
        if (!goOn) {
            EXPECT_EQ(errors[1].ErrType, TSendErrorType::seSmtp);
            EXPECT_NE(errors[1].ErrMsg.find("550"), std::string::npos);
        }
        const std::vector<std::string> delivered =
            goOn ? std::vector<std::string>{"good@example.org", "copy@example.org"}
                 : std::vector<std::string>{};
        EXPECT_EQ(mailer.DeliveredTo(), delivered);
    }
    // Only the send that went on reached the server, for the two good addresses.
    ASSERT_EQ(server.MessageCount(), 1u);
    EXPECT_EQ(Fact(server.Message(1), "envelope.rcpt"), "good@example.org,copy@example.org");
}

// Nothing to deliver to is a failure, not a quiet success.
TEST_F(MailerTest, NoRecipientOrOnlyRefusedOnesSendNothing) {
    TSmtpServerOptions options;
    options.Refuse = {"bad@example.org", "worse@example.org"};
    SmtpTestServer server(options);
    TmMailer mailer;
    Prepare(mailer, server);
    mailer.Recipients().clear();
    EXPECT_FALSE(mailer.Send());
    ASSERT_EQ(mailer.ErrorList().size(), 1u) << ErrorText(mailer);
    // An empty list of recipients gives an ordinary error entry and not an exception, so it
    // reaches the caller the same way as trouble with the server.
    EXPECT_EQ(mailer.ErrorList()[0].ErrType, TSendErrorType::seSmtp);

    mailer.Recipients() = {{"", "bad@example.org"}};
    mailer.BCCList() = {{"", "worse@example.org"}};
    // Going on past refused addresses may still not end in a mail to nobody. Each refused address
    // gives one entry, from the recipients and the blind copies alike, and no message is sent.
    mailer.SetContinueOnFailedRecipient(true);
    EXPECT_FALSE(mailer.Send());
    ASSERT_EQ(mailer.ErrorList().size(), 2u) << ErrorText(mailer);
    EXPECT_EQ(mailer.ErrorList()[0].ErrMsg, "bad@example.org");
    EXPECT_EQ(mailer.ErrorList()[1].ErrMsg, "worse@example.org");
    EXPECT_EQ(server.MessageCount(), 0u);
}

TEST_F(MailerTest, ASilentServerTimesOut) {
    TSmtpServerOptions options;
    options.Mode = "silent";
    SmtpTestServer server(options);
    TmMailer mailer;
    Prepare(mailer, server);
    // Replaces the twenty seconds from Prepare; half a second is enough, since this server never
    // answers.
    mailer.SetReadTimeout(500);
    EXPECT_FALSE(mailer.Send());
    ASSERT_EQ(mailer.ErrorList().size(), 1u) << ErrorText(mailer);
    EXPECT_EQ(mailer.ErrorList()[0].ErrType, TSendErrorType::seSmtp);
    EXPECT_NE(mailer.ErrorList()[0].ErrMsg.find("timed out"), std::string::npos)
        << ErrorText(mailer);
}

// Each read alone comes in time, yet the greeting never ends: the reply as a whole has
// the read time-out. (The server closes after 20 s, which must not be what ends the send.)
TEST_F(MailerTest, AServerThatTricklesItsReplyTimesOut) {
    TSmtpServerOptions options;
    options.Mode = "drip";
    SmtpTestServer server(options);
    TmMailer mailer;
    Prepare(mailer, server);
    mailer.SetReadTimeout(1000);
    EXPECT_FALSE(mailer.Send());
    ASSERT_EQ(mailer.ErrorList().size(), 1u) << ErrorText(mailer);
    EXPECT_EQ(mailer.ErrorList()[0].ErrType, TSendErrorType::seSmtp);
    // The text tells the two possible endings apart: the mailer's own time-out after one second,
    // or the server closing the connection much later.
    EXPECT_NE(mailer.ErrorList()[0].ErrMsg.find("timed out"), std::string::npos)
        << ErrorText(mailer);
}

// Every answer comes well within the read time-out, but sixty of them take longer than ten
// times it: the conversation is given up, and nothing is delivered.
TEST_F(MailerTest, TheWholeConversationHasATimeLimit) {
    TSmtpServerOptions options;
    // Sixty recipients at 0.4 seconds each take 24 seconds, more than ten times the read time-out
    // of 2 seconds set below. No single answer comes near those 2 seconds, so only the limit on
    // the whole conversation can end the send.
    options.ReplyDelay = 0.4;
    SmtpTestServer server(options);
    TmMailer mailer;
    Prepare(mailer, server);
    mailer.SetReadTimeout(2000);
    mailer.Recipients().clear();
    for (int i = 0; i < 60; ++i)
        mailer.Recipients().push_back({"", "user" + std::to_string(i) + "@example.org"});
    EXPECT_FALSE(mailer.Send());
    ASSERT_EQ(mailer.ErrorList().size(), 1u) << ErrorText(mailer);
    EXPECT_EQ(mailer.ErrorList()[0].ErrType, TSendErrorType::seSmtp);
    EXPECT_NE(mailer.ErrorList()[0].ErrMsg.find("took too long"), std::string::npos)
        << ErrorText(mailer);
    EXPECT_EQ(server.MessageCount(), 0u);
}

// A large attachment is read and encoded while it goes out: what the sender holds
// stays far below the file's size, and the file arrives whole.
TEST_F(MailerTest, ALargeAttachmentIsNeverHeldWhole) {
    // 24 shifted left by 20 bits is 25,165,824 bytes, or 24 MiB. In base64 the same content takes
    // about a third more.
    constexpr size_t kSize = 24 << 20;
    sltest::WriteFile(Dir / "large.bin", sltest::RandomBytes(kSize, 11));
    // The checksum is taken by a separate tool and compared with what the server worked out from
    // the received part. The first 64 characters of the output are the hash; the file name
    // follows.
    const sltest::TRunResult sum = sltest::Run({"sha256sum", Dir / "large.bin"});
    ASSERT_EQ(sum.ExitCode, 0) << sum.Output;
    SmtpTestServer server({});
    TmMailer mailer;
    Prepare(mailer, server);
    mailer.Attachments().SetAttachedFiles({Dir / "large.bin|octet-stream"});
    // Measured after the mailer has been set up, so that only what the sending itself allocates is
    // counted.
    const size_t before = HeapInUse();
    size_t peak = 0;
    mailer.OnSending = [&](TmMailer&, TWorkMode, int64_t) {
        const size_t now = HeapInUse();
        // The sizes are unsigned, so a plain difference would wrap to a huge number whenever less
        // is allocated now than at the start. Such a moment counts as zero.
        peak = std::max(peak, now > before ? now - before : 0);
    };
    ASSERT_TRUE(mailer.Send()) << ErrorText(mailer);
    // The limit of 16 MiB lies below the size of the file, so holding the file whole, raw or
    // encoded, would break it, while ordinary buffers have plenty of room.
    EXPECT_LT(peak, size_t(16) << 20) << "bytes held beyond the start: " << peak;
    ASSERT_EQ(server.MessageCount(), 1u);
    const TMailFacts m = server.Message(1);
    EXPECT_EQ(Fact(m, "part.2.type"), "application/octet-stream");
    EXPECT_EQ(Fact(m, "part.2.sha256"), sum.Output.substr(0, 64));
}

// A server may check the whole message before it answers the end of its data (a scan of a
// large attachment): that answer is waited for far longer than the other replies, whose
// time-out is made short here so that the test stays quick.
TEST_F(MailerTest, TheAnswerToTheEndOfTheDataMayTakeLongerThanTheOtherReplies) {
    TSmtpServerOptions options;
    // Twelve seconds is three times the read time-out of 4 seconds set below. A sender that
    // applied that time-out to this answer too would report a failure for a mail the server was
    // about to accept.
    options.DataReplyDelay = 12;
    SmtpTestServer server(options);
    TmMailer mailer;
    Prepare(mailer, server);
    mailer.SetReadTimeout(4000);
    EXPECT_TRUE(mailer.Send()) << ErrorText(mailer);
    EXPECT_TRUE(mailer.ErrorList().empty()) << ErrorText(mailer);
    EXPECT_EQ(server.MessageCount(), 1u);
}

TEST_F(MailerTest, AnUnreadableAttachmentFailsBeforeTheServerIsBothered) {
    SmtpTestServer server({});
    TmMailer mailer;
    Prepare(mailer, server);
    int connected = 0;
    mailer.OnConnected = [&](TmMailer&) { ++connected; };
    // A missing file, and a folder, which opens like a file but has nothing to read.
    for (const std::string& path : {Dir / "missing.zip", Dir.Path()}) {
        // No type is given after the path; what must fail is reading the file itself.
        mailer.Attachments().SetAttachedFiles({path});
        EXPECT_FALSE(mailer.Send());
        ASSERT_EQ(mailer.ErrorList().size(), 1u) << ErrorText(mailer);
        EXPECT_EQ(mailer.ErrorList()[0].ErrType, TSendErrorType::seUnknown);
        // Saving goes through the same attachments and reports the failure by its return value, as
        // Send does.
        EXPECT_FALSE(mailer.SaveToFile(Dir / "out.eml"));
    }
    // The counter runs over both passes: the attachments are tried before the connection is
    // opened, so neither attempt reaches the server.
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(server.MessageCount(), 0u);
}

// Line breaks in a header or an address would let a caller's text add headers or SMTP
// commands; they are refused, as is a port that does not exist. Nothing connects: the
// port given would answer with an error entry instead of the exception.
TEST_F(MailerTest, LineBreaksAndBadPortsAreRefused) {
    struct TCase {
        const char* Name;
        bool InMessage; // also refused when the message is only saved
        // Each case starts from a mailer in good order and spoils one thing, so the exception can
        // only come from that.
        std::function<void(TmMailer&)> Spoil;
    };
    const std::vector<TCase> cases{
        {"subject", true, [](TmMailer& m) { m.SetSubject("Hi\r\nBcc: victim@example.org"); }},
        {"sender name", true, [](TmMailer& m) { m.From().Name = "Robot\nX-Evil: 1"; }},
        {"recipient", true,
         [](TmMailer& m) { m.Recipients()[0].Address = "a@b.org>\r\nRCPT TO:<c@d.org"; }},
        {"blind copy", false,
         [](TmMailer& m) {
             m.BCCList() = {{"", "x@y.org\r\nDATA"}};
         }},
        {"greeting", false, [](TmMailer& m) { m.SetHeloName("host\r\nMAIL FROM:<>"); }},
        {"attachment type", true,
         [](TmMailer& m) {
             // The path is an ordinary system file, so that it is the type text that gets refused.
             // An unreadable attachment would lead to an error entry and not to the exception
             // expected below.
             m.Attachments().SetAttachedFiles({"/etc/hostname|text/plain\r\nX-Evil: 1"});
         }},
        {"port 0", false, [](TmMailer& m) { m.SetPort(0); }},
        {"port 65536", false, [](TmMailer& m) { m.SetPort(65536); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TmMailer mailer;
        mailer.SetHost("127.0.0.1");
        // Replaced in the two port cases. In the others the port is a valid number, so the refusal
        // must come from the text.
        mailer.SetPort(9);
        mailer.From() = {"Robot", "robot@example.org"};
        mailer.Recipients() = {{"", "admin@example.org"}};
        c.Spoil(mailer);
        // The setters above accept the bad value without complaint; it is checked when sending.
        // Bad input from the caller arrives as an exception and leaves the error list empty,
        // whereas trouble with a server arrives as entries in that list.
        EXPECT_THROW(mailer.Send(), EMailError);
        EXPECT_TRUE(mailer.ErrorList().empty());
        // Saving refuses the same input by returning false, without an exception. The blind copy,
        // the greeting and the ports are not part of a saved message, so those cases are left out
        // here.
        if (c.InMessage) {
            EXPECT_FALSE(mailer.SaveToFile(Dir / "out.eml"));
        }
    }
    TmMailer mailer;
    // Extra headers are checked at once when they are added, unlike the values above. A blank is
    // not allowed in a header name, and Content-Type belongs to the mailer, which writes it to fit
    // the parts.
    EXPECT_THROW(mailer.AddExtraHeader("Reply-To", "a@b.org\r\nBcc: c@d.org"), EMailError);
    EXPECT_THROW(mailer.AddExtraHeader("Bad Name", "x"), EMailError);
    EXPECT_THROW(mailer.AddExtraHeader("Content-Type", "text/html"), EMailError);
}

TEST_F(MailerTest, TextKindsAsSaved) {
    struct TCase {
        TContentType Type;
        bool WithBody;
        std::vector<std::string> Types;
        std::string Charset;
    };
    for (const TCase& c : {TCase{TContentType::ctAscii, true, {"text/plain"}, "iso-8859-1"},
                           TCase{TContentType::ctUtf8, true, {"text/plain"}, "utf-8"},
                           TCase{TContentType::ctHtml, false, {"text/html"}, "iso-8859-1"},
                           TCase{TContentType::ctHtml,
                                 true,
                                 {"multipart/alternative", "text/plain", "text/html"},
                                 "iso-8859-1"}}) {
        SCOPED_TRACE(int(c.Type) * 10 + c.WithBody);
        TmMailer mailer;
        mailer.From() = {"", "robot@example.org"};
        mailer.Recipients() = {{"", "admin@example.org"}};
        mailer.SetSubject("Kinds");
        mailer.SetContentType(c.Type);
        if (c.WithBody)
            mailer.AddToBody("Grüße");
        // The HTML text is set in all four cases. The two plain types must leave it out, and HTML
        // without a plain body must become a single part without a container.
        mailer.SetHTMLBody({"<p>Grüße</p>"});
        ASSERT_TRUE(mailer.SaveToFile(Dir / "kind.eml"));
        const TMailFacts m = sltest::InspectMessage(Dir / "kind.eml");
        EXPECT_EQ(Fact(m, "defects"), "");
        for (size_t i = 0; i < c.Types.size(); ++i)
            EXPECT_EQ(Fact(m, "part." + std::to_string(i) + ".type"), c.Types[i]);
        // The index one past the expected list must be absent, so an extra part fails the test as
        // well as a wrong one.
        EXPECT_EQ(m.count("part." + std::to_string(c.Types.size()) + ".type"), 0u);
        // The text to check is in the last part: index 0 when there is only one, index 2 when a
        // container and a plain version stand before the HTML.
        const size_t last = c.Types.size() - 1;
        EXPECT_EQ(Fact(m, "part." + std::to_string(last) + ".charset"), c.Charset);
        EXPECT_NE(Fact(m, "part." + std::to_string(last) + ".text").find("Grüße"),
                  std::string::npos);
    }
}

// Words separated by single blanks up to about length characters.
std::string Words(size_t length, const std::string& word) {
    std::string text;
    // The length is tested before a word is added, so the result is at least that long and usually
    // somewhat longer. For length 10 and "report", the first word gives 6 characters and the
    // second 13, where it stops. The length counts bytes, so an umlaut counts as two.
    while (text.size() < length)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// A long subject went out as one line of over a thousand octets, which servers refuse.
TEST_F(MailerTest, ALongSubjectIsFoldedAndArrives) {
    SmtpTestServer server({});
    TmMailer mailer;
    Prepare(mailer, server);
    // Nine letters and a blank for each word give 131 words and 1309 characters, well over the 998
    // that SMTP allows in one line.
    const std::string subject = Words(1300, "Sicherung");
    mailer.SetSubject(subject);
    ASSERT_TRUE(mailer.Send()) << ErrorText(mailer);
    ASSERT_EQ(server.MessageCount(), 1u);
    const TMailFacts m = server.Message(1);
    EXPECT_EQ(Fact(m, "header.subject"), subject);
    EXPECT_LE(std::stoi(Fact(m, "headers.longest-line")), 78);
}

// Every header line, the parts' included, stays within 78 characters, and each text
// reads back as it was given: plain text, a word longer than a line, text in encoded
// words, ASCII that only looks like an encoded word, names and file names.
TEST_F(MailerTest, HeaderLinesAreFoldedAndReadBackUnchanged) {
    struct TCase {
        const char* Name;
        std::string Subject;
        std::string ToName;
        std::string Agent;
        std::string FileName;
    };
    const std::string umlauts = "Grüße – Bericht für März ✓ (Sicherung der Bilder)";
    // The rows differ in what makes folding hard. Plain words can be folded at blanks; a run of
    // 300 letters offers no blank and must be split another way. Text with umlauts has to be split
    // without cutting a character in two, and the last row would be decoded by the reader if it
    // were sent as it stands.
    const std::vector<TCase> cases{
        {"ascii", Words(1300, "Sicherung"), Words(100, "Jo") + ", Jr.", Words(300, "Agent/6.1"),
         Words(100, "report") + ".zip"},
        {"unbroken", std::string(300, 'x') + " tail", std::string(70, 'n') + " n",
         std::string(200, 'a'), std::string(150, 'f') + ".zip"},
        {"encoded", "Re: " + Words(400, umlauts) + " " + std::string(100, 'y'),
         "Jörg Müller-Lüdenscheidt, Prüfstelle", Words(200, "Prüfer"),
         Words(60, "Bericht März") + ".zip"},
        {"look-alike", "Invoice =?UTF-8?B?SGk=?= and =?iso-8859-1?q?x?= attached",
         "=?UTF-8?B?SGk=?=", "x=?utf-8?q?y?=", "=?UTF-8?B?SGk=?=.zip"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The file is really created under this name, so a name must stay within the 255 bytes
        // common file systems allow. The longest is 154, from 150 letters and the ending.
        sltest::WriteFile(Dir / c.FileName, "content");
        TmMailer mailer;
        mailer.From() = {"Backup Robot", "robot@example.org"};
        mailer.Recipients() = {{c.ToName, "admin@example.org"}, {"", "other@example.org"}};
        mailer.SetSubject(c.Subject);
        mailer.AddExtraHeader("User-Agent", c.Agent);
        mailer.AddToBody("Text");
        mailer.Attachments().SetAttachedFiles({Dir / c.FileName});
        ASSERT_TRUE(mailer.SaveToFile(Dir / "folded.eml"));
        const TMailFacts m = sltest::InspectMessage(Dir / "folded.eml");
        EXPECT_EQ(Fact(m, "defects"), "");
        EXPECT_LE(std::stoi(Fact(m, "headers.longest-line")), 78);
        EXPECT_EQ(Fact(m, "header.subject"), c.Subject);
        // The second recipient has no name, so the joined list ends in a comma with nothing after
        // it.
        EXPECT_EQ(Fact(m, "names.to"), c.ToName + ",");
        EXPECT_EQ(Fact(m, "addresses.to"), "admin@example.org,other@example.org");
        EXPECT_EQ(Fact(m, "header.user-agent"), c.Agent);
        // Part 0 is the container and part 1 the text, so the attachment is part 2.
        EXPECT_EQ(Fact(m, "part.2.filename"), c.FileName);
    }
}

TEST_F(MailerTest, TheProtocolLogLivesInThePrivateTemporaryFolderByDefault) {
    TmMailer mailer;
    // The folder's name is joined without a separator, so GetTempDir has to end in a slash.
    EXPECT_EQ(mailer.Logname(), GetTempDir() + "SmtpLog.txt");
}

TEST(MailAddressList, CommaTextSplitsOnlyBetweenAddresses) {
    const std::vector<TMailAddress> list =
        ParseAddressList(" a@b.org, \"Smith, John\" <john@x.org>,<c@d.org> ,, Ann <ann@e.org>");
    // Four addresses come out of five stretches between commas. The comma inside the quoted name
    // does not split, the blank stretch between the two commas is dropped, and blanks around an
    // address are trimmed.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].Address, "a@b.org");
    EXPECT_EQ(list[1].Name, "Smith, John");
    EXPECT_EQ(list[1].Address, "john@x.org");
    EXPECT_EQ(list[2].Name, "");
    EXPECT_EQ(list[2].Address, "c@d.org");
    EXPECT_EQ(list[3].Name, "Ann");
    EXPECT_EQ(list[3].Address, "ann@e.org");
}

} // namespace

namespace {

// What the openssl tool prints after "label=" for the certificate file.
std::string OpensslField(const std::string& certFile, const std::string& option) {
    // The option picks the field to print, and -sha256 sets the digest for the fingerprint. The
    // mailer's view of a certificate is thus compared with that of a separate tool.
    const auto r = sltest::Run({"openssl", "x509", "-noout", option, "-sha256", "-in", certFile});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    const size_t eq = r.Output.find('=');
    // Cuts at the first equals sign only. A subject has more of them, as in "subject=CN = x", and
    // those belong to the value.
    return eq == std::string::npos ? r.Output : TrimNewlines(r.Output.substr(eq + 1));
}

} // namespace

// A certificate that does not verify is refused and handed to the caller's question; kept,
// it is accepted for its host and port by every sender, and nowhere else; another
// certificate there is refused and asked about again.
TEST_F(MailerTest, ARefusedCertificateIsKeptForItsServerOnRequest) {
    const sltest::TTestCert other =
        sltest::MakeSelfSignedCert(Certs.Path(), "other", "DNS:mail.invalid");
    struct TCase {
        const char* Name;
        std::string Mode;
        TSecTransfer Secure;
        // Points to a certificate that outlives the loop, either the fixture's or the one made
        // above. The address is compared later to pick the other of the two.
        const sltest::TTestCert* Cert;
    };
    for (const TCase& c :
         {TCase{"self-signed, STARTTLS", "starttls", TSecTransfer::stRequired, &Good},
          TCase{"self-signed for another name, implicit", "implicit", TSecTransfer::stImplicit,
                &other}}) {
        SCOPED_TRACE(c.Name);
        const std::string kept = Dir / "kept.ini";
        // Both cases use the same file name, so a certificate kept in the first must not be there
        // for the second.
        std::remove(kept.c_str());
        TSmtpServerOptions options = Tls(c.Mode);
        options.Cert = c.Cert->Cert;
        options.Key = c.Cert->Key;
        SmtpTestServer server(options);
        auto sender = [&] {
            // Made without a root file, so neither certificate is trusted from the start. All
            // senders share the same file of kept certificates, which is the only thing that can
            // let them through.
            auto mailer = std::make_unique<TmMailer>();
            Prepare(*mailer, server);
            mailer->SetSecureTransfer(c.Secure);
            mailer->SetUserId(kUser);
            mailer->SetPassword(kPassword);
            mailer->SetKeptCertificatesFileName(kept);
            return mailer;
        };

        // Refused, and asked about; without an answer nothing is kept and the next send
        // is refused the same way.
        auto first = sender();
        // Before any send there is no refused certificate, so there is nothing to trust and the
        // answer is false.
        EXPECT_FALSE(first->TrustRefusedCertificate());
        for (int round = 0; round < 2; ++round) {
            EXPECT_FALSE(first->Send());
            ASSERT_EQ(first->ErrorList().size(), 1u) << ErrorText(*first);
            EXPECT_EQ(first->ErrorList()[0].ErrType, TSendErrorType::seSmtp);
            EXPECT_NE(first->ErrorList()[0].ErrMsg.find("certificate could not be verified"),
                      std::string::npos)
                << ErrorText(*first);
            ASSERT_TRUE(first->RefusedCertificate().has_value());
        }
        // Copied because trusting the certificate clears the sender's own record, as checked
        // below, and the fingerprint is needed again at the end.
        const TServerCertificate refused = *first->RefusedCertificate();
        EXPECT_EQ(refused.Host, "127.0.0.1");
        EXPECT_EQ(refused.Port, server.Port());
        EXPECT_EQ(refused.Fingerprint, OpensslField(c.Cert->Cert, "-fingerprint"));
        EXPECT_EQ(refused.Subject, OpensslField(c.Cert->Cert, "-subject"));
        EXPECT_NE(refused.Reason.find("self-signed"), std::string::npos) << refused.Reason;
        EXPECT_FALSE(std::filesystem::exists(kept));
        EXPECT_EQ(server.MessageCount(), 0u);

        // Yes: kept in a file of the owner's alone; this sender and a new one get through.
        EXPECT_TRUE(first->TrustRefusedCertificate());
        EXPECT_FALSE(first->RefusedCertificate().has_value());
        EXPECT_EQ(std::filesystem::status(kept).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_TRUE(first->Send()) << ErrorText(*first);
        // A new sender knows nothing of the first one's decision except through the file, so its
        // success shows that the certificate was stored and not just remembered.
        auto second = sender();
        EXPECT_TRUE(second->Send()) << ErrorText(*second);
        EXPECT_FALSE(second->RefusedCertificate().has_value());
        ASSERT_EQ(server.MessageCount(), 2u);
        EXPECT_EQ(Fact(server.Message(2), "session.tls"), "yes");
        EXPECT_EQ(Fact(server.Message(2), "session.auth"), kUser);

        // The same certificate on another port of the host is not trusted there.
        SmtpTestServer otherPort(options);
        auto third = sender();
        third->SetPort(otherPort.Port());
        EXPECT_FALSE(third->Send());
        ASSERT_TRUE(third->RefusedCertificate().has_value());
        EXPECT_EQ(third->RefusedCertificate()->Port, otherPort.Port());

        // Another certificate kept for this server: the one it shows is refused and asked
        // about again; trusting it replaces the old one.
        const sltest::TTestCert shown = c.Cert == &Good ? other : Good;
        // Overwrites the entry for this host and port in the file, as if the server had once had a
        // different certificate. The right fingerprint is then no longer on record.
        TKeptCertificates(kept).Keep({"127.0.0.1", server.Port(), "CN = x",
                                      OpensslField(shown.Cert, "-fingerprint"), "test"});
        auto fourth = sender();
        EXPECT_FALSE(fourth->Send());
        ASSERT_TRUE(fourth->RefusedCertificate().has_value());
        // The caller must be asked about the certificate the server shows now, not about the one
        // on file.
        EXPECT_EQ(fourth->RefusedCertificate()->Fingerprint, refused.Fingerprint);
        EXPECT_TRUE(fourth->TrustRefusedCertificate());
        EXPECT_EQ(TKeptCertificates(kept).Fingerprint("127.0.0.1", server.Port()),
                  refused.Fingerprint);
        EXPECT_TRUE(fourth->Send()) << ErrorText(*fourth);
        // Three messages: from the first, the second and the fourth sender. The refused attempts,
        // including the one at the other port, add none.
        EXPECT_EQ(server.MessageCount(), 3u);
    }
}

TEST(KeptCertificates, HostsAnyCasePortsApartAndAFileThatCannotBeWritten) {
    sltest::TempDir dir;
    TKeptCertificates kept(dir / "kept.ini");
    // The file does not exist yet. Looking up a server is then no error and gives an empty string,
    // the same answer as for a server that is not listed.
    EXPECT_EQ(kept.Fingerprint("mail.example.org", 465), "");
    kept.Keep({"Mail.Example.org", 465, "CN = a", "AA:BB", "self-signed certificate"});
    kept.Keep({"mail.example.org", 587, "CN = b", "CC:DD", "self-signed certificate"});
    // Stored under mixed case and asked for in another: host names compare without regard to case.
    // The entry for port 587 has its own fingerprint and must not have replaced this one.
    EXPECT_EQ(kept.Fingerprint("MAIL.example.ORG", 465), "AA:BB");
    EXPECT_EQ(kept.Fingerprint("mail.example.org", 587), "CC:DD");
    EXPECT_EQ(kept.Fingerprint("mail.example.org", 25), "");
    EXPECT_EQ(kept.Fingerprint("other.example.org", 465), "");

    // Every sender without a file of its own uses the one in the settings folder in force.
    const std::string before = SettingsDir;
    SettingsDir = dir.Path() + "/";
    EXPECT_EQ(KeptCertificatesFile(), dir / "MailCertificates.ini");
    EXPECT_EQ(TmMailer().KeptCertificatesFileName(), dir / "MailCertificates.ini");
    SettingsDir = before;

    // A settings folder that is not there yet is made, for the owner alone.
    TKeptCertificates fresh(dir / "missing/folder/kept.ini");
    // Two levels are missing here, "missing" and "folder", so the parent has to be made as well.
    fresh.Keep({"h", 1, "", "AA", ""});
    EXPECT_EQ(fresh.Fingerprint("h", 1), "AA");
    struct stat st {};
    ASSERT_EQ(stat((dir / "missing/folder").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // One that cannot be: a file stands where the folder would be.
    sltest::WriteFile(dir / "a file", "");
    TKeptCertificates nowhere(dir / "a file/kept.ini");
    // Keeping a certificate has to report that it could not be stored, while looking one up in the
    // same impossible place just finds nothing.
    EXPECT_THROW(nowhere.Keep({"h", 1, "", "AA", ""}), EWriteError);
    EXPECT_EQ(nowhere.Fingerprint("h", 1), "");
}

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    // Gives 0 for a file that cannot be examined, so a missing file fails every comparison with a
    // real mode. The set-user, set-group and sticky bits are included, and links are followed.
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

// The protocol log may hold the conversation with the server and often lies in a folder
// others share: it is private to its owner, and another account's link or file in its
// place is refused before anything is written.
TEST_F(MailerTest, ProtocolLogIsPrivateAndNeverAnotherAccounts) {
    const std::string log = Dir / "SlSmtp.log";
    TmMailer mailer;
    mailer.SetLogname(log);
    // Switching the log on and off again is enough to create the file; no mail has to be sent for
    // this test.
    mailer.SetWriteLogFile(true);
    mailer.SetWriteLogFile(false);
    EXPECT_EQ(ModeOf(log), 0600u);
    // An earlier log of ours that others could read is narrowed, then appended to.
    ASSERT_EQ(chmod(log.c_str(), 0644), 0);
    const std::string before = sltest::ReadFile(log);
    mailer.SetWriteLogFile(true);
    mailer.SetWriteLogFile(false);
    EXPECT_EQ(ModeOf(log), 0600u);
    // The old content must still stand at the start and the file must have grown, which together
    // show that the log was appended to and not begun again.
    EXPECT_TRUE(sltest::ReadFile(log).starts_with(before));
    EXPECT_GT(sltest::ReadFile(log).size(), before.size());

    // Skipping ends the test here, so what follows runs only as root. The checks above have been
    // made by then and count either way.
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another account needs root";
    constexpr uid_t kOther = 65534; // nobody
    // A log folder a group shares: without the sticky bit, where the kernel's own guard
    // against links of others does not reach.
    const std::string shared = Dir / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    // The mode passed to mkdir is cut down by the umask, so the full permissions have to be set
    // explicitly.
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    const std::string notes = Dir / "notes.txt";
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "another account's link" : "another account's file");
        sltest::WriteFile(notes, "my notes\n");
        const std::string planted = shared + "/SlSmtp.log";
        // Removes what the previous pass left. For a symbolic link this takes away the link itself
        // and leaves the notes it points to.
        std::filesystem::remove(planted);
        if (link) {
            ASSERT_EQ(symlink(notes.c_str(), planted.c_str()), 0);
            // Changes the owner of the link and not of its target; chown would follow the link and
            // give the notes away. The notes must stay ours, so that only the link's foreign owner
            // can be the reason for the refusal.
            ASSERT_EQ(lchown(planted.c_str(), kOther, kOther), 0);
        } else {
            sltest::WriteFile(planted, "their conversation\n");
            ASSERT_EQ(chmod(planted.c_str(), 0644), 0);
            ASSERT_EQ(chown(planted.c_str(), kOther, kOther), 0);
        }
        TmMailer other;
        other.SetLogname(planted);
        // The name alone is accepted; the refusal comes when the log is switched on, which is when
        // the file would be opened.
        EXPECT_THROW(other.SetWriteLogFile(true), EOSError);
        EXPECT_EQ(sltest::ReadFile(notes), "my notes\n");
        if (!link) {
            // A log of our own is narrowed to 0600 and appended to, as shown above. A file of
            // another account must keep both its content and its mode, even though root would be
            // able to change them.
            EXPECT_EQ(sltest::ReadFile(planted), "their conversation\n");
            EXPECT_EQ(ModeOf(planted), 0644u);
        }
    }
}
