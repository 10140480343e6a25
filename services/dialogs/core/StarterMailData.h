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

} // namespace sl
