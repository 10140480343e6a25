/*
 * Moves mail settings between one section of an ini file and a TMailData record, and takes the
 * recipient text apart and puts it together again. Reading starts from a reset record, so nothing
 * of an earlier load remains; writing rebuilds the section from the record alone. Recipients stay
 * one marked comma text inside the record: SplitRecipients turns it into addresses with states,
 * and JoinRecipients and RecipientAddresses build text from such items with and without the marks.
 */
#include "services/dialogs/core/MailData.h"

#include "platform/StringUtils.h"
#include "services/MimeMessage.h"

namespace sl {

namespace {

// An ordinal out of range (a file edited by hand, a newer version) reads as the first value.
int Ordinal(int value, int count) {
    // With a count of 3 a stored 2 stays 2, while 3 and -1 both become 0. The callers cast the
    // result to an enum, so their count has to grow when the enum does.
    return value >= 0 && value < count ? value : 0;
}

std::string AttachmentKey(int index) {
    return "Attachment" + std::to_string(index);
}

} // namespace

void ResetMailData(TMailData& data) {
    // The defaults come from the member initialisers in the struct, so a new field needs no line
    // here.
    data = TMailData{};
}

void ReadMailData(const TMemIniFile& ini, std::string_view section, TMailData& data) {
    ResetMailData(data);
    data.SMTP = ini.ReadString(section, "SMTP", "");
    data.Port = ini.ReadInteger(section, "Port", 25);
    data.Username = ini.ReadString(section, "Username", "");
    data.Password = ini.ReadStoredPassword(section, "Password");
    data.Sender = ini.ReadString(section, "Sender", "");
    data.ReplyTo = ini.ReadString(section, "ReplyTo", "");
    data.Recipients = ini.ReadString(section, "Recipients", "");
    data.Subject = ini.ReadString(section, "Subject", "");
    data.SecureMode = static_cast<TSecTransfer>(Ordinal(ini.ReadInteger(section, "UseTLS", 0), 4));
    data.LogMode = static_cast<TMailMode>(Ordinal(ini.ReadInteger(section, "AttachLog", 0), 3));
    // Files of older versions only say whether the log goes with the mail.
    if (data.LogMode == mmNone && ini.ReadBool(section, "SendLog", false))
        data.LogMode = mmAlways;
    data.ZipMode = static_cast<TZipMode>(Ordinal(ini.ReadInteger(section, "AsZip", 0), 3));
    data.CryptKey = ini.ReadStoredPassword(section, "Encrypt");
    // Tests the two values together, so it has to follow the reading of both ZipMode and CryptKey.
    if (data.ZipMode == zmEncrypt && data.CryptKey.empty())
        data.ZipMode = zmYes;
    for (int i = 0; i < MaxMailAttachments; ++i) {
        // Gaps are allowed: Attachment0 and Attachment2 without Attachment1 give a list of two
        // files.
        const std::string file = ini.ReadString(section, AttachmentKey(i), "");
        if (!file.empty())
            data.Attachments.push_back(file);
    }
}

void WriteMailData(TMemIniFile& ini, std::string_view section, const TMailData& data) {
    ini.EraseSection(section);
    ini.WriteString(section, "SMTP", data.SMTP);
    ini.WriteInteger(section, "Port", data.Port);
    ini.WriteString(section, "Username", data.Username);
    ini.WriteStoredPassword(section, "Password", data.Password);
    ini.WriteString(section, "Sender", data.Sender);
    ini.WriteString(section, "ReplyTo", data.ReplyTo);
    ini.WriteString(section, "Recipients", data.Recipients);
    ini.WriteString(section, "Subject", data.Subject);
    ini.WriteInteger(section, "UseTLS", static_cast<int>(data.SecureMode));
    ini.WriteInteger(section, "AttachLog", data.LogMode);
    ini.WriteInteger(section, "AsZip", data.ZipMode);
    ini.WriteStoredPassword(section, "Encrypt", data.CryptKey);
    int n = 0;
    for (const std::string& file : data.Attachments) {
        const std::string path = Trim(file);
        // The number moves on only when a path is written: "a", " ", "b" become Attachment0 and
        // Attachment1.
        if (!path.empty())
            ini.WriteString(section, AttachmentKey(n++), path);
    }
}

std::vector<TMailRecipient> SplitRecipients(std::string_view recipients) {
    std::vector<TMailRecipient> list;
    // As the recipient list reads it: a comma in quotes or angle brackets does not separate.
    for (std::string item : SplitAddressItems(recipients)) {
        TRecipientState state = TRecipientState::Checked;
        // The mark must be the first character. "#a" gives the address "a" as Greyed; a lone "*"
        // leaves an empty address and is dropped below.
        if (item[0] == '#' || item[0] == '*') {
            state = item[0] == '#' ? TRecipientState::Greyed : TRecipientState::Unchecked;
            item = Trim(item.substr(1));
        }
        if (!item.empty())
            list.push_back({std::move(item), state});
    }
    return list;
}

std::string JoinRecipients(const std::vector<TMailRecipient>& recipients) {
    std::string text;
    for (const TMailRecipient& r : recipients) {
        // Testing the text so far keeps a comma away from the front. The mark goes after the
        // comma, where SplitRecipients looks for it.
        if (!text.empty())
            text += ',';
        if (r.State == TRecipientState::Greyed)
            text += '#';
        else if (r.State == TRecipientState::Unchecked)
            text += '*';
        text += r.Address;
    }
    return text;
}

std::string RecipientAddresses(std::string_view recipients) {
    std::string text;
    // "#a,*b,c" gives "a,b,c".
    for (const TMailRecipient& r : SplitRecipients(recipients)) {
        if (!text.empty())
            text += ',';
        text += r.Address;
    }
    return text;
}

} // namespace sl
