#pragma once
// Runbell's error-mail settings: the record its mail dialog edits and its settings file
// keeps. Without Qt, so that the program's core reads and writes it.

#include "services/mMailer10.h"

#include <string>

namespace sl {

// The member defaults are the dialog's defaults: port 25, no TLS, every text empty, both
// flags off.
struct TStarterMailData {
    std::string SMTP;
    std::string Username;
    std::string Password;
    std::string Sender;
    std::string ReplyTo;
    std::string Recipients; // comma list, no marks
    std::string Subject;
    int Port = 25;
    TSecTransfer SecureMode = TSecTransfer::stNone;
    bool WriteLog = false; // SMTP protocol log; kept in memory only
    bool Enabled = false;  // mail after unattended runs with errors
    bool operator==(const TStarterMailData&) const = default;
};

// Who the error mail comes from: a sender with "@" is the address, under the program's
// name; otherwise the sender is the name and the reply address the address. Where that
// leaves no address the account name stands in when it is one. The dialog refuses
// settings whose address has no "@": every error mail would be refused by the server.
inline TMailAddress StarterMailSender(const TStarterMailData& data, const std::string& program) {
    TMailAddress from = data.Sender.find('@') == std::string::npos
                            ? TMailAddress{data.Sender, data.ReplyTo}
                            : TMailAddress{program, data.Sender};
    if (from.Address.empty() && data.Username.find('@') != std::string::npos)
        from.Address = data.Username;
    return from;
}

} // namespace sl
