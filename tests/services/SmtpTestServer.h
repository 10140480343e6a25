#pragma once
// A real mail server on loopback for the mail sender's tests (the fixture script
// tests/fixtures/smtp/smtp_server.py under the system's python3), and the facts that
// Python's email parser reads from a message.

#include "support/TestSupport.h"

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sltest {

// What Python's email parser found in one message: "header.subject", "part.0.type", ...
using TMailFacts = std::map<std::string, std::string>;

struct TSmtpServerOptions {
    std::string Mode = "plain"; // plain, starttls, implicit, silent or drip (a greeting
                                // that comes a byte every 0.2 s for 20 s)
    std::string Cert;           // certificate and key for the TLS modes
    std::string Key;
    std::string Mechanisms = "LOGIN PLAIN CRAM-MD5 CRAM-SHA1"; // carried out
    std::optional<std::string> Announce; // announced AUTH line in place of the real one
    std::string User = "robot";
    std::string Password = "S3cret-pw!";
    std::vector<std::string> Refuse; // recipients answered with 550
    bool No8BitMime = false;
    bool NoEhlo = false;       // EHLO answered with 502
    std::string ClientCa;      // asks for a client certificate signed by this one
    double ReplyDelay = 0;     // seconds before each answer to RCPT
    double DataReplyDelay = 0; // seconds before the answer to the end of the data
};

class SmtpTestServer {
public:
    // Starts the server and waits for its ready line; throws when it does not come.
    explicit SmtpTestServer(const TSmtpServerOptions& options);
    ~SmtpTestServer();
    SmtpTestServer(const SmtpTestServer&) = delete;
    SmtpTestServer& operator=(const SmtpTestServer&) = delete;

    int Port() const { return FPort; }
    // Messages accepted so far, and the facts of the n-th (from 1).
    size_t MessageCount() const;
    TMailFacts Message(size_t n) const;

private:
    void Stop();

    TempDir FOut;
    pid_t FPid = -1;
    int FInput = -1;
    int FPort = 0;
};

// The facts of a message file, read by the same parser.
TMailFacts InspectMessage(const std::string& file);

// A self-signed certificate and its key (EC P-256) for the subject alternative names
// given ("DNS:localhost,IP:127.0.0.1"), made with the openssl tool; with a password
// the key is encrypted.
struct TTestCert {
    std::string Cert;
    std::string Key;
};
TTestCert MakeSelfSignedCert(const std::string& folder, const std::string& name,
                             const std::string& altNames, const std::string& keyPassword = {});

} // namespace sltest
