#include "services/SmtpClient.h"

#include "foundation/LangUtils.h"
#include "foundation/StringUtils.h"
#include "services/MailCoding.h"

#include <algorithm>
#include <cctype>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace sl {

namespace {

// The mechanisms in the order they are tried over TLS, and without it, where LOGIN and
// PLAIN would show the password to anyone on the way.
const char* const kMechanisms[] = {"LOGIN", "PLAIN", "CRAM-MD5", "CRAM-SHA1"};
const char* const kMechanismsInClear[] = {"CRAM-SHA1", "CRAM-MD5", "LOGIN", "PLAIN"};

constexpr std::string_view kMasked = "****";

std::string CramResponse(const std::string& mechanism, const std::string& user,
                         const std::string& password, const std::string& challenge) {
    const EVP_MD* md = mechanism == "CRAM-MD5" ? EVP_md5() : EVP_sha1();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(md, password.data(), int(password.size()),
              reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size(), digest,
              &length))
        throw ESmtpError(_("Authentication Failed"));
    return user + " " + HexText(std::string_view(reinterpret_cast<const char*>(digest), length));
}

} // namespace

std::string TSmtpReply::Text() const {
    std::string text = std::to_string(Code);
    for (const std::string& line : Lines)
        if (!line.empty())
            text += " " + line;
    return text;
}

bool ParseReplyLine(std::string_view line, TSmtpReply& reply) {
    const bool digits = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                        std::isdigit(static_cast<unsigned char>(line[1])) &&
                        std::isdigit(static_cast<unsigned char>(line[2]));
    if (!digits || line[0] < '2' || line[0] > '5' ||
        (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
        throw ESmtpError(_("Invalid reply from the server: ") + std::string(line.substr(0, 200)));
    const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    if (!reply.Lines.empty() && code != reply.Code)
        throw ESmtpError(_("Invalid reply from the server: ") + std::string(line.substr(0, 200)));
    reply.Code = code;
    reply.Lines.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view());
    return line.size() == 3 || line[3] == ' ';
}

TSmtpClient::TSmtpClient(TSmtpSettings settings, TSmtpLogSink log)
    : FSettings(std::move(settings)), FLog(std::move(log)),
      FConnection(FSettings.Security != TSmtpSecurity::None, FSettings.Tls,
                  FSettings.ConnectTimeoutMs) {}

TSmtpClient::~TSmtpClient() {
    FConnection.Close();
}

void TSmtpClient::Log(TSmtpLogKind kind, std::string_view text) const {
    if (FLog)
        FLog(kind, text);
}

TSmtpDeadline TSmtpClient::ReplyDeadline() const {
    return std::min(std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(FSettings.ReadTimeoutMs),
                    FSessionEnd);
}

void TSmtpClient::Write(std::string_view data, bool messageData) {
    // The message's data may take long on a slow line: each block has the read time-out,
    // and the conversation's limit leaves them out.
    const TSmtpDeadline deadline =
        messageData
            ? std::chrono::steady_clock::now() + std::chrono::milliseconds(FSettings.ReadTimeoutMs)
            : ReplyDeadline();
    try {
        FConnection.Write(data, deadline);
    } catch (...) {
        FBroken = true;
        throw;
    }
}

void TSmtpClient::Send(std::string_view line, std::string_view logged) {
    Log(TSmtpLogKind::Sent, logged.empty() ? line : logged);
    std::string data(line);
    data += "\r\n";
    Write(data);
}

TSmtpReply TSmtpClient::ReadReply() {
    return ReadReply(ReplyDeadline());
}

TSmtpReply TSmtpClient::ReadReply(TSmtpDeadline deadline) {
    TSmtpReply reply;
    // The whole reply must come within the time: a server that sends a byte now and then
    // cannot hold the sender for ever.
    try {
        // A reply of thousands of lines is no reply.
        for (int count = 0; count < 1000; ++count) {
            const std::string line = FConnection.ReadLine(deadline);
            Log(TSmtpLogKind::Received, line);
            if (ParseReplyLine(line, reply))
                return reply;
        }
        throw ESmtpError(_("Invalid reply from the server: too many lines"));
    } catch (const ESmtpTimeout&) {
        FBroken = true;
        if (deadline == FSessionEnd)
            throw ESmtpTimeout(_("The server took too long: the send was given up after ") +
                               std::to_string(int64_t(FSettings.ReadTimeoutMs) * 10 / 1000) +
                               _(" seconds."));
        throw;
    } catch (...) {
        // Out of step with the server or cut off: no further command may be sent.
        FBroken = true;
        throw;
    }
}

TSmtpReply TSmtpClient::Command(std::string_view line, std::string_view logged) {
    Send(line, logged);
    return ReadReply();
}

void TSmtpClient::Expect(const TSmtpReply& reply, std::initializer_list<int> codes) {
    for (int code : codes)
        if (reply.Code == code)
            return;
    throw ESmtpError(reply.Text());
}

void TSmtpClient::Hello() {
    FExtensions.clear();
    const TSmtpReply ehlo = Command("EHLO " + FSettings.HeloName);
    if (ehlo.Code != 250) {
        Expect(Command("HELO " + FSettings.HeloName), {250});
        return;
    }
    for (size_t i = 1; i < ehlo.Lines.size(); ++i) {
        std::string params = Trim(ehlo.Lines[i]);
        std::string keyword = UpperCaseAscii(ReadNxtStr(params, ' '));
        // Old servers announce "AUTH=LOGIN PLAIN" beside or instead of "AUTH LOGIN PLAIN".
        if (keyword.starts_with("AUTH=")) {
            params = keyword.substr(5) + " " + params;
            keyword = "AUTH";
        }
        std::string& known = FExtensions[keyword];
        known = Trim(known + " " + params);
    }
}

void TSmtpClient::Connect() {
    FMechanism.clear();
    FBroken = false;
    FConnection.Connect(FSettings.Host, FSettings.Port);
    FSessionEnd = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(int64_t(FSettings.ReadTimeoutMs) * 10);
    Log(TSmtpLogKind::Status,
        "Connected to " + FSettings.Host + ":" + std::to_string(FSettings.Port));
    if (FSettings.Security == TSmtpSecurity::Implicit) {
        FConnection.StartTls(FSettings.Host, ReplyDeadline());
        Log(TSmtpLogKind::Status, "TLS: " + FConnection.TlsDescription());
    }
    Expect(ReadReply(), {220});
    Hello();
    const bool wantTls = FSettings.Security == TSmtpSecurity::StartTlsIfOffered ||
                         FSettings.Security == TSmtpSecurity::StartTlsRequired;
    if (!wantTls)
        return;
    if (!Offers("STARTTLS")) {
        if (FSettings.Security == TSmtpSecurity::StartTlsRequired)
            throw ESmtpError(_("The server does not offer STARTTLS, but a secure connection "
                               "is required."),
                             true);
        return;
    }
    Expect(Command("STARTTLS"), {220});
    FConnection.StartTls(FSettings.Host, ReplyDeadline());
    Log(TSmtpLogKind::Status, "TLS: " + FConnection.TlsDescription());
    // What the server said before the handshake is void: ask again.
    Hello();
}

bool TSmtpClient::Offers(std::string_view keyword, std::string* parameters) const {
    const auto found = FExtensions.find(UpperCaseAscii(keyword));
    if (found == FExtensions.end())
        return false;
    if (parameters)
        *parameters = found->second;
    return true;
}

TSmtpReply TSmtpClient::RunMechanism(const std::string& mechanism) {
    const std::string& user = FSettings.UserId;
    const std::string& password = FSettings.Password;
    if (mechanism == "PLAIN") {
        const std::string response = Base64Encode(std::string(1, '\0') + user + '\0' + password);
        return Command("AUTH PLAIN " + response, "AUTH PLAIN " + std::string(kMasked));
    }
    TSmtpReply reply = Command("AUTH " + mechanism);
    if (mechanism == "LOGIN") {
        if (reply.Code != 334)
            return reply;
        reply = Command(Base64Encode(user), kMasked);
        if (reply.Code != 334)
            return reply;
        return Command(Base64Encode(password), kMasked);
    }
    if (reply.Code != 334)
        return reply;
    std::string challenge;
    try {
        challenge = Base64Decode(reply.Lines.empty() ? std::string() : reply.Lines[0]);
    } catch (const EConvertError&) {
        // Cancels the exchange; the server answers with an error.
        return Command("*");
    }
    return Command(Base64Encode(CramResponse(mechanism, user, password, challenge)), kMasked);
}

void TSmtpClient::Authenticate() {
    FMechanism.clear();
    if (FSettings.UserId.empty() || FSettings.Password.empty())
        return;
    std::string offered;
    // Going on without would send the mail unauthenticated, which the user did not ask for.
    if (!Offers("AUTH", &offered))
        throw ESmtpError(_("Authentication Failed: the server offers no authentication."));
    std::vector<std::string> names;
    while (!offered.empty())
        names.push_back(UpperCaseAscii(ReadNxtStr(offered, ' ')));
    for (const char* mechanism : FConnection.Secured() ? kMechanisms : kMechanismsInClear) {
        if (std::find(names.begin(), names.end(), mechanism) == names.end())
            continue;
        TSmtpReply reply = RunMechanism(mechanism);
        if (reply.Code == 334)
            reply = Command("*");
        if (reply.Code == 235) {
            FMechanism = mechanism;
            return;
        }
        if (reply.Code == 504)
            continue;
        throw ESmtpError(_("Authentication Failed") + ": " + reply.Text());
    }
    throw ESmtpError(_("Authentication Failed"));
}

void TSmtpClient::MailFrom(const std::string& address, bool eightBit) {
    std::string line = "MAIL FROM:<" + address + ">";
    if (eightBit && Offers("8BITMIME"))
        line += " BODY=8BITMIME";
    Expect(Command(line), {250});
}

TSmtpReply TSmtpClient::Recipient(const std::string& address) {
    return Command("RCPT TO:<" + address + ">");
}

void TSmtpClient::Data(int64_t size, const TDataSource& source,
                       const std::function<void(int64_t)>& progress) {
    Expect(Command("DATA"), {354});
    Log(TSmtpLogKind::Sent, "<message of " + std::to_string(size) + " bytes>");
    // Dot-stuffing: a line that begins with "." gets one more, so that a line "." in the
    // text does not end the data. Lines may run across the source's blocks.
    constexpr size_t kChunk = 64 * 1024;
    std::string chunk;
    int64_t sent = 0;
    bool lineStart = true;
    bool afterCr = false;
    const auto dataStart = std::chrono::steady_clock::now();
    const auto flush = [&] {
        Write(chunk, true);
        chunk.clear();
        if (progress)
            progress(sent);
    };
    const auto put = [&](std::string_view data) {
        size_t start = 0;
        for (size_t i = 0; i < data.size(); ++i) {
            const char c = data[i];
            if (lineStart && c == '.') {
                chunk.append(data.substr(start, i - start)).append(1, '.');
                start = i;
            }
            lineStart = c == '\n' && afterCr;
            afterCr = c == '\r';
        }
        chunk.append(data.substr(start));
        sent += int64_t(data.size());
        if (chunk.size() >= kChunk)
            flush();
    };
    try {
        source(put);
    } catch (...) {
        // The data are unfinished: nothing more may be said on this connection.
        FBroken = true;
        throw;
    }
    if (sent > 0 && !lineStart)
        chunk += "\r\n";
    if (!chunk.empty())
        flush();
    FSessionEnd += std::chrono::steady_clock::now() - dataStart;
    // The server may check the whole message (a virus scan of a large attachment) before
    // it answers the end of the data: that wait has a bound of its own, and the time it
    // takes is left out of the conversation's limit too.
    Send(".");
    const auto waitStart = std::chrono::steady_clock::now();
    const TSmtpReply end =
        ReadReply(waitStart + std::chrono::milliseconds(
                                  std::max(FSettings.DataEndTimeoutMs, FSettings.ReadTimeoutMs)));
    FSessionEnd += std::chrono::steady_clock::now() - waitStart;
    Expect(end, {250});
}

void TSmtpClient::Reset() {
    Expect(Command("RSET"), {250});
}

void TSmtpClient::Quit() noexcept {
    if (FConnection.Connected() && !FBroken) {
        try {
            Command("QUIT");
        } catch (const std::exception&) {
            // The server has gone already: nothing is lost.
        }
    }
    FConnection.Close();
    Log(TSmtpLogKind::Status, "Disconnected");
}

} // namespace sl
