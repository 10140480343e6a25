#pragma once
// Quillsafe's mail settings: the [Mail] section of a backup task file, which the main
// backup program reads to mail its report after the backup. The account and zip
// passwords are kept with the suite's stored-password codec, so the main program reads
// what the dialog writes.

#include "foundation/IniFileUtils.h"
#include "services/mMailer10.h"

#include <string>
#include <string_view>
#include <vector>

namespace sl {

// When the mail is sent: never, always (to the recipients as their marks say), or only
// when the run had errors. The same values say when the log file is attached.
enum TMailMode { mmNone, mmAlways, mmError };
// How an attached log file is packed: not, as a plain zip, as an encrypted zip.
enum TZipMode { zmNo, zmYes, zmEncrypt };

struct TMailData {
    std::string SMTP;
    std::string Username;
    std::string Password;
    std::string Sender;
    std::string ReplyTo;
    // Comma list; an address may carry a mark in front (see TRecipientState).
    std::string Recipients;
    std::string Subject;
    // Further files to attach, in order. Kept as a list rather than comma text, so a
    // path with a comma or blank comes back whole.
    std::vector<std::string> Attachments;
    std::string CryptKey; // password of the encrypted zip
    int Port = 25;
    TSecTransfer SecureMode = TSecTransfer::stNone;
    TMailMode LogMode = mmNone;
    TZipMode ZipMode = zmNo;
};

// The task file's format has room for ten attachments.
inline constexpr int MaxMailAttachments = 10;

void ResetMailData(TMailData& data);
// Reads the section over the defaults. A stored password that does not decrypt reads as
// empty; an encrypted zip without its password reads as a plain zip.
void ReadMailData(const TMemIniFile& ini, std::string_view section, TMailData& data);
// Replaces the section: every key is written afresh (the older SendLog key is gone), one
// AttachmentN key for each non-empty attachment, numbered without gaps.
void WriteMailData(TMemIniFile& ini, std::string_view section, const TMailData& data);

// How a recipient of the list is mailed, and its mark in the comma list: a plain address
// always, "#" only when the run had errors, "*" listed but not mailed. In the dialog's
// check list they are the checked, greyed and unchecked items.
enum class TRecipientState { Checked, Greyed, Unchecked };
struct TMailRecipient {
    std::string Address;
    TRecipientState State = TRecipientState::Checked;
};

// The items of the comma list, trimmed, without empty ones.
std::vector<TMailRecipient> SplitRecipients(std::string_view recipients);
// The comma list back: a "," between items, each with its mark.
std::string JoinRecipients(const std::vector<TMailRecipient>& recipients);
// Every address of the list without its mark, whatever its state, as a comma list.
std::string RecipientAddresses(std::string_view recipients);

} // namespace sl
