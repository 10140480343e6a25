// Quillsafe's mail settings in a task file without a window: reading older and damaged
// sections, the stored passwords, the attachments and the recipients' marks.
#include "services/dialogs/core/MailData.h"

#include "foundation/Crypt.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace sl;

namespace {

TMailData ReadSection(std::string_view text) {
    TMemIniFile ini("");
    ini.SetText(text);
    TMailData data;
    data.SMTP = "left over";
    ReadMailData(ini, "Mail", data);
    return data;
}

std::string Stored(std::string_view pwd) {
    return EncryptString(StoredPasswordKey(), pwd, CryptFixedLength, false);
}

} // namespace

TEST(MailData, ReadsSectionsAsTheMainProgramWroteThem) {
    struct Case {
        std::string Text;
        TMailMode LogMode;
        TZipMode ZipMode;
        std::string CryptKey;
    };
    const std::string key = Stored("zip-secret");
    const Case cases[] = {
        // An older file says only that the log goes with the mail.
        {"[Mail]\nSendLog=1\n", mmAlways, zmNo, ""},
        // The newer key wins over the older one.
        {"[Mail]\nSendLog=1\nAttachLog=2\n", mmError, zmNo, ""},
        {"[Mail]\nSendLog=0\n", mmNone, zmNo, ""},
        // An encrypted zip without its password is a plain zip.
        {"[Mail]\nAttachLog=1\nAsZip=2\n", mmAlways, zmYes, ""},
        {"[Mail]\nAttachLog=1\nAsZip=2\nEncrypt=" + key + "\n", mmAlways, zmEncrypt, "zip-secret"},
        // A damaged password is no password, so the zip is plain too.
        {"[Mail]\nAsZip=2\nEncrypt=" + key.substr(0, key.size() - 3) + "zzz\n", mmNone, zmYes, ""},
        // Values out of range read as the first choice.
        {"[Mail]\nAttachLog=7\nAsZip=-1\n", mmNone, zmNo, ""},
    };
    for (const Case& c : cases) {
        const TMailData d = ReadSection(c.Text);
        EXPECT_EQ(d.LogMode, c.LogMode) << c.Text;
        EXPECT_EQ(d.ZipMode, c.ZipMode) << c.Text;
        EXPECT_EQ(d.CryptKey, c.CryptKey) << c.Text;
    }

    // A missing section gives the defaults, whatever the record held.
    const TMailData d = ReadSection("[Other]\nSMTP=x\n");
    EXPECT_EQ(d.SMTP, "");
    EXPECT_EQ(d.Port, 25);
    EXPECT_EQ(d.SecureMode, TSecTransfer::stNone);
    EXPECT_EQ(ReadSection("[Mail]\nUseTLS=3\n").SecureMode, TSecTransfer::stImplicit);
    EXPECT_EQ(ReadSection("[Mail]\nUseTLS=9\n").SecureMode, TSecTransfer::stNone);

    // An account password changed in one character reads as none.
    std::string damaged = Stored("account-pwd");
    EXPECT_EQ(ReadSection("[Mail]\nPassword=" + damaged + "\n").Password, "account-pwd");
    damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
    EXPECT_EQ(ReadSection("[Mail]\nPassword=" + damaged + "\n").Password, "");
}

TEST(MailData, OlderLogKeyIsReplacedOnWriting) {
    TMemIniFile ini("");
    ini.SetText("[Mail]\nSendLog=1\nSMTP=mail.example.org\n");
    TMailData d;
    ReadMailData(ini, "Mail", d);
    WriteMailData(ini, "Mail", d);
    EXPECT_FALSE(ini.ValueExists("Mail", "SendLog"));
    EXPECT_EQ(ini.ReadInteger("Mail", "AttachLog", -1), 1);
    EXPECT_EQ(ini.ReadString("Mail", "SMTP", ""), "mail.example.org");
}

TEST(MailData, PasswordsOfAnyLengthRoundTripAndAreNotPlain) {
    for (const std::string& pwd :
         {std::string("secret"), std::string(63, 'p'), std::string(64, 'q'),
          std::string("Zebra-") + std::string(64, 'x'), std::string("pässwört €")}) {
        TMemIniFile ini("");
        TMailData d;
        d.Password = pwd;
        d.ZipMode = zmEncrypt;
        d.CryptKey = pwd + "!";
        WriteMailData(ini, "Mail", d);
        const std::string stored = ini.ReadString("Mail", "Password", "");
        EXPECT_EQ(stored.find(pwd.substr(0, 5)), std::string::npos) << pwd;
        // Padded to the fixed length: a short password does not show its length.
        if (pwd.size() < 63) {
            EXPECT_EQ(stored.size(), Stored("x").size()) << pwd;
        }

        TMailData back;
        ReadMailData(ini, "Mail", back);
        EXPECT_EQ(back.Password, pwd) << pwd.size();
        EXPECT_EQ(back.CryptKey, pwd + "!") << pwd.size();
        EXPECT_EQ(back.ZipMode, zmEncrypt);
    }
}

TEST(MailData, AttachmentsWithoutGapsAndAtMostTenRead) {
    TMemIniFile ini("");
    TMailData d;
    d.Attachments = {"/home/u/a, b.txt", "", "  ", "/home/u/c d.log"};
    WriteMailData(ini, "Mail", d);
    EXPECT_EQ(ini.ReadString("Mail", "Attachment0", ""), "/home/u/a, b.txt");
    EXPECT_EQ(ini.ReadString("Mail", "Attachment1", ""), "/home/u/c d.log");
    EXPECT_FALSE(ini.ValueExists("Mail", "Attachment2"));
    TMailData back;
    ReadMailData(ini, "Mail", back);
    EXPECT_EQ(back.Attachments, (std::vector<std::string>{"/home/u/a, b.txt", "/home/u/c d.log"}));

    // Written by hand with a gap and more than ten: the format holds Attachment0 to 9.
    std::string text = "[Mail]\nAttachment0=/f0\nAttachment2=/f2\n";
    for (int i = 3; i < 12; ++i)
        text += "Attachment" + std::to_string(i) + "=/f" + std::to_string(i) + "\n";
    const TMailData many = ReadSection(text);
    ASSERT_EQ(many.Attachments.size(), 9u);
    EXPECT_EQ(many.Attachments.front(), "/f0");
    EXPECT_EQ(many.Attachments.back(), "/f9");
}

TEST(MailData, WriteThenReadIsStableInTheTaskFile) {
    sltest::TempDir dir;
    const std::string file = dir / "task.buj";
    TMailData d;
    d.SMTP = "smtp.example.org";
    d.Port = 587;
    d.Username = "backup";
    d.Password = "sixsix";
    d.Sender = "Backup PC";
    d.ReplyTo = "admin@example.org";
    d.Recipients = "a@example.org,#b@example.org,*c@example.org";
    d.Subject = "%taskname% on %date%";
    d.Attachments = {"/data/one.txt", "/data/two.txt"};
    d.CryptKey = std::string(70, 'k');
    d.SecureMode = TSecTransfer::stRequired;
    d.LogMode = mmError;
    d.ZipMode = zmEncrypt;
    {
        TUnicodeIniFile ini(file, TUnicodeIniFile::ForWrite);
        ini.WriteString("Global", "Note", "kept");
        WriteMailData(ini, "Mail", d);
        ini.Save();
    }
    // The task file is UTF-16LE with its byte-order mark.
    EXPECT_EQ(sltest::ReadFile(file).substr(0, 2), "\xFF\xFE");

    TMailData first;
    std::string firstText;
    {
        TUnicodeIniFile ini(file, TUnicodeIniFile::ForRead);
        ReadMailData(ini, "Mail", first);
        EXPECT_EQ(ini.ReadString("Global", "Note", ""), "kept");
    }
    EXPECT_EQ(first.SMTP, d.SMTP);
    EXPECT_EQ(first.Port, 587);
    EXPECT_EQ(first.Username, d.Username);
    EXPECT_EQ(first.Password, d.Password);
    EXPECT_EQ(first.Sender, d.Sender);
    EXPECT_EQ(first.ReplyTo, d.ReplyTo);
    EXPECT_EQ(first.Recipients, d.Recipients);
    EXPECT_EQ(first.Subject, d.Subject);
    EXPECT_EQ(first.Attachments, d.Attachments);
    EXPECT_EQ(first.CryptKey, d.CryptKey);
    EXPECT_EQ(first.SecureMode, d.SecureMode);
    EXPECT_EQ(first.LogMode, d.LogMode);
    EXPECT_EQ(first.ZipMode, d.ZipMode);

    // Writing what was read and reading it again changes nothing but the random filler.
    TMemIniFile again("");
    WriteMailData(again, "Mail", first);
    TMailData second;
    ReadMailData(again, "Mail", second);
    WriteMailData(again, "Mail", second);
    EXPECT_EQ(again.ReadSection("Mail"),
              (std::vector<std::string>{"SMTP", "Port", "Username", "Password", "Sender", "ReplyTo",
                                        "Recipients", "Subject", "UseTLS", "AttachLog", "AsZip",
                                        "Encrypt", "Attachment0", "Attachment1"}));
    EXPECT_EQ(second.Password, first.Password);
    EXPECT_EQ(second.CryptKey, first.CryptKey);
    EXPECT_EQ(second.Attachments, first.Attachments);
    EXPECT_EQ(second.Recipients, first.Recipients);
}

TEST(MailData, RecipientMarks) {
    struct Case {
        const char* In;
        std::vector<std::pair<std::string, TRecipientState>> Items;
        const char* Out;
        const char* Addresses;
    };
    using S = TRecipientState;
    const Case cases[] = {
        {"a@x.org,#b@x.org,*c@x.org",
         {{"a@x.org", S::Checked}, {"b@x.org", S::Greyed}, {"c@x.org", S::Unchecked}},
         "a@x.org,#b@x.org,*c@x.org",
         "a@x.org,b@x.org,c@x.org"},
        // Blanks around items and marks, empty items and a lone mark are dropped.
        {" a@x.org , # b@x.org,,*,  ",
         {{"a@x.org", S::Checked}, {"b@x.org", S::Greyed}},
         "a@x.org,#b@x.org",
         "a@x.org,b@x.org"},
        {"", {}, "", ""},
    };
    for (const Case& c : cases) {
        const auto list = SplitRecipients(c.In);
        ASSERT_EQ(list.size(), c.Items.size()) << c.In;
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].Address, c.Items[i].first) << c.In;
            EXPECT_EQ(list[i].State, c.Items[i].second) << c.In;
        }
        EXPECT_EQ(JoinRecipients(list), c.Out) << c.In;
        EXPECT_EQ(RecipientAddresses(c.In), c.Addresses) << c.In;
    }
}
