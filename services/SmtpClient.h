#pragma once
// The SMTP dialogue over one connection: greeting, EHLO (HELO when refused), STARTTLS,
// SASL authentication (LOGIN, PLAIN, CRAM-MD5, CRAM-SHA1), the envelope and the data.
// Every line that crosses the wire goes to the log sink; credentials are masked there.

#include "services/SmtpConnection.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sl {

enum class TSmtpSecurity { None, StartTlsIfOffered, StartTlsRequired, Implicit };

struct TSmtpReply {
    int Code = 0;
    std::vector<std::string> Lines; // texts after the code
    // The code and the lines, one blank between them.
    std::string Text() const;
};

// Adds one line of a reply (lines "ddd-text", the last "ddd text" or "ddd") to reply and
// answers whether it was the last. Throws ESmtpError for a line that is not a reply line
// or whose code differs from the lines before.
bool ParseReplyLine(std::string_view line, TSmtpReply& reply);

enum class TSmtpLogKind { Sent, Received, Status };
using TSmtpLogSink = std::function<void(TSmtpLogKind, std::string_view)>;

struct TSmtpSettings {
    std::string Host;
    int Port = 25;
    std::string HeloName = "localhost";
    TSmtpSecurity Security = TSmtpSecurity::None;
    std::string UserId;
    std::string Password;
    int ConnectTimeoutMs = 30000;
    // The longest wait for one whole reply (but the answer to the end of the data); the
    // conversation, apart from the time the message's data take to go out and that answer
    // takes, is given ten times this.
    int ReadTimeoutMs = 30000;
    // The longest wait for the answer to the end of a message's data: a server may scan
    // a large message before it answers, and mail servers allow each other ten minutes
    // for that. Never shorter than ReadTimeoutMs.
    int DataEndTimeoutMs = 10 * 60 * 1000;
    TSmtpTlsFiles Tls;
};

class TSmtpClient {
public:
    TSmtpClient(TSmtpSettings settings, TSmtpLogSink log);
    ~TSmtpClient();
    TSmtpClient(const TSmtpClient&) = delete;
    TSmtpClient& operator=(const TSmtpClient&) = delete;

    // Connects, secures the connection as the settings ask and greets the server.
    void Connect();
    // A service extension the server announced (upper-case keyword) and its parameters.
    bool Offers(std::string_view keyword, std::string* parameters = nullptr) const;
    // With an account name and a password: the first of LOGIN, PLAIN, CRAM-MD5 and
    // CRAM-SHA1 that the server offers over TLS, of CRAM-SHA1, CRAM-MD5, LOGIN and PLAIN
    // without it; one it answers "not supported" (504) gives way to the next. Fails when the server
    // offers none, refuses the credentials, or nothing worked. Without both it does nothing.
    void Authenticate();
    // The mechanism that authenticated, empty when none did.
    const std::string& Mechanism() const { return FMechanism; }

    void MailFrom(const std::string& address, bool eightBit);
    // The server's answer to one recipient; 250 and 251 accept it.
    TSmtpReply Recipient(const std::string& address);
    // What gives the message's data, block by block, to put.
    using TDataSource = std::function<void(const std::function<void(std::string_view)>& put)>;
    // Sends the message (CR LF lines, size bytes) with dot-stuffing as the source gives
    // it; progress gets the bytes sent. A source that throws leaves the data unfinished,
    // so the server drops the message.
    void Data(int64_t size, const TDataSource& source,
              const std::function<void(int64_t)>& progress);
    void Reset();
    // Says goodbye when still connected and closes; never throws.
    void Quit() noexcept;
    bool Connected() const { return FConnection.Connected(); }

private:
    void Write(std::string_view data, bool messageData = false);
    void Send(std::string_view line, std::string_view logged = {});
    TSmtpReply ReadReply();
    // One reply waited for until the deadline, which the conversation's end does not cut.
    TSmtpReply ReadReply(TSmtpDeadline deadline);
    TSmtpReply Command(std::string_view line, std::string_view logged = {});
    void Expect(const TSmtpReply& reply, std::initializer_list<int> codes);
    // Now plus the read time-out, but never beyond the end of the conversation.
    TSmtpDeadline ReplyDeadline() const;
    void Hello();
    TSmtpReply RunMechanism(const std::string& mechanism);
    void Log(TSmtpLogKind kind, std::string_view text) const;

    TSmtpSettings FSettings;
    TSmtpLogSink FLog;
    TSmtpConnection FConnection;
    std::map<std::string, std::string> FExtensions;
    std::string FMechanism;
    TSmtpDeadline FSessionEnd{};
    bool FBroken = false; // a failure on the wire: no goodbye is waited for
};

} // namespace sl
