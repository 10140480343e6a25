/*
 * Turns a mailer's properties into a MIME message and either writes it to a file or delivers it
 * over one SMTP session. Send validates the input, has Content gather and check the message, and
 * hands it to Session, which connects, authenticates, names the recipients and streams the data.
 * Exceptions out of Session end as entries of the error list, while bad input throws before that.
 * The error list, the delivered addresses and the refused certificate describe the last Send and
 * are cleared when the next one starts. TrustRefusedCertificate therefore belongs between a failed
 * Send and its repetition.
 */
#include "services/mMailer10.h"

#include "foundation/AtomicFile.h"
#include "foundation/Exceptions.h"
#include "foundation/LangUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/TempDir.h"
#include "platform/StringUtils.h"
#include "services/SmtpClient.h"

#include <cerrno>
#include <ctime>
#include <system_error>

namespace sl {

namespace {

const char* const kUnknownError = "Unknown or other error: Can not determine owner, other "
                                  "error, or the error can not be revealed.";

// An empty name stays empty even with a folder given, so an unset certificate file does not turn
// into the folder's own path.
std::string InFolder(const std::string& path, const std::string& name) {
    if (name.empty())
        return {};
    return path.empty() ? name : AddTrailingDelimiter(path) + name;
}

std::string LogTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    // The text takes 19 characters and the terminator, so 32 bytes are enough.
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

TSmtpSecurity Security(TSecTransfer mode) {
    switch (mode) {
    case TSecTransfer::stExplicit:
        return TSmtpSecurity::StartTlsIfOffered;
    case TSecTransfer::stRequired:
        return TSmtpSecurity::StartTlsRequired;
    case TSecTransfer::stImplicit:
        return TSmtpSecurity::Implicit;
    case TSecTransfer::stNone:
        break;
    }
    return TSmtpSecurity::None;
}

// Drops the bytes below 32, line breaks and tabs included. The cast matters where char is signed:
// the bytes of a UTF-8 character would be negative there and be dropped too.
std::string RemoveControlChars(std::string_view text) {
    std::string out;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 32)
            out += c;
    return out;
}

} // namespace

TmMailer::TmMailer() : TmMailer({}, {}, {}, {}, {}) {}

TmMailer::TmMailer(const std::string& path, const std::string& root, const std::string& cert,
                   const std::string& key, const std::string& pwd)
    : FRootFile(InFolder(path, root)), FCertFile(InFolder(path, cert)),
      FKeyFile(InFolder(path, key)), FCertPwd(pwd) {
    try {
        FLogName = GetTempDir() + "SmtpLog.txt";
    } catch (const EOSError&) {
        // Without a temporary folder the log needs a name from the caller.
    }
}

TmMailer::~TmMailer() = default;

void TmMailer::SetLogname(std::string name) {
    FLogName = std::move(name);
    if (FLogFile.Valid()) {
        // The old handle has to go first, because SetWriteLogFile(true) returns at once while a
        // log is open and would keep writing to the old file.
        FLogFile.Reset();
        SetWriteLogFile(true);
    }
}

void TmMailer::SetWriteLogFile(bool on) {
    if (!on) {
        FLogFile.Reset();
        return;
    }
    if (FLogFile.Valid())
        return;
    TWriteOpen how;
    how.Private = true;
    how.OwnFileOnly = true;
    if (const int err = OpenWriteFile(FLogName, how, FLogFile))
        throw EOSError("Cannot open the log file \"" + FLogName +
                           "\": " + std::system_category().message(err),
                       err);
    LogLine("", "---------- " + LogTime() + " ----------");
}

// Does nothing while the log is off, so callers need not ask. An empty prefix also leaves out the
// time, which suits separators and continuation lines.
void TmMailer::LogLine(std::string_view prefix, std::string_view text) {
    if (!FLogFile.Valid())
        return;
    // Replies and names come from the server and the message: one escaped line each. The
    // log only helps to find a fault: a line it cannot take is no fault of the send.
    const std::string line = prefix.empty()
                                 ? std::string(text)
                                 : LogTime() + " " + std::string(prefix) + std::string(text);
    // The line feed is added after the escaping, so it alone ends the entry.
    WriteAll(FLogFile.Get(), EscapeControlChars(line) + "\n", FLogName);
}

void TmMailer::AddError(TSendErrorType type, const std::string& message) {
    FErrorList.push_back({type, message});
    LogLine("Error: ", message);
}

// Both checks run before the list is touched, so a rejected header leaves the earlier value in
// place. A replaced header keeps its position and the spelling of its first name.
void TmMailer::AddExtraHeader(const std::string& fId, const std::string& fContents) {
    CheckHeaderName(fId);
    if (fContents.find_first_of("\r\n") != std::string::npos ||
        fContents.find('\0') != std::string::npos)
        throw EMailError("A line break in the header \"" + fId + "\" is not allowed");
    for (auto& [name, value] : FExtraHeaders)
        if (SameText(name, fId)) {
            value = fContents;
            return;
        }
    FExtraHeaders.emplace_back(fId, fContents);
}

// The BCC list is deliberately not copied: Session names those addresses to the server only, and
// the message does not show them.
TMailContent TmMailer::Content() const {
    TMailContent content;
    content.From = FFrom;
    content.To = FRecipients;
    content.Cc = FCC;
    content.Subject = FSubject;
    content.ExtraHeaders = FExtraHeaders;
    content.Priority = FPriority;
    content.ContentType = FContentType;
    content.Body = FBody;
    content.HtmlBody = FHTMLBody;
    for (const std::string& entry : FAttachments.AttachedFiles()) {
        // The first bar splits the entry. "/tmp/a.bin|pdf" gives the path "/tmp/a.bin", the file
        // name "a.bin" and the type "application/pdf"; "/tmp/a.bin|image/png" keeps its type as
        // written.
        const size_t bar = entry.find('|');
        const std::string path = entry.substr(0, bar);
        const std::string type = bar == std::string::npos ? std::string() : entry.substr(bar + 1);
        TMailAttachment attachment;
        const size_t slash = path.rfind('/');
        attachment.FileName = slash == std::string::npos ? path : path.substr(slash + 1);
        if (type.empty())
            attachment.ContentType = MimeTypeOfFile(path);
        else if (type.find('/') != std::string::npos)
            attachment.ContentType = type;
        else
            attachment.ContentType = "application/" + type;
        attachment.Path = path;
        content.Attachments.push_back(std::move(attachment));
    }
    CheckMailContent(content);
    return content;
}

// Collects the whole message in memory before writing, so a failure while building it leaves the
// target file untouched. Unlike in Send, input that Content rejects gives false here, not an
// exception.
bool TmMailer::SaveToFile(const std::string& fileName) {
    try {
        const TMimeMessage message = BuildMimeMessage(Content(), true, std::time(nullptr));
        std::string text;
        message.WriteTo([&text](std::string_view data) { text.append(data); });
        WriteFileAtomic(fileName, text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TmMailer::Session(TMailContent& content) {
    TSmtpSettings settings;
    settings.Host = FHost;
    settings.Port = FPort;
    settings.HeloName = FHeloName.empty() ? "localhost" : FHeloName;
    settings.Security = Security(FSecure);
    settings.UserId = FUserId;
    settings.Password = FPassword;
    settings.ConnectTimeoutMs = FConnectTimeoutMs;
    settings.ReadTimeoutMs = FReadTimeoutMs;
    settings.Tls.RootFile = FRootFile;
    settings.Tls.CertFile = FCertFile;
    settings.Tls.KeyFile = FKeyFile;
    // The lookup uses the same host and port that Send enters into a refused certificate, which is
    // how a kept one is found again. An unencrypted session needs no lookup.
    if (settings.Security != TSmtpSecurity::None)
        settings.Tls.KeptFingerprint =
            TKeptCertificates(KeptCertificatesFileName()).Fingerprint(FHost, FPort);
    settings.Tls.KeyPassword = [this] {
        // The callback changes a copy, so its answer serves this request and the stored password
        // stays as it was.
        std::string password = FCertPwd;
        if (OnSSLPassword)
            OnSSLPassword(password);
        return password;
    };
    TSmtpClient client(settings, [this](TSmtpLogKind kind, std::string_view text) {
        LogLine(kind == TSmtpLogKind::Sent       ? "S: "
                : kind == TSmtpLogKind::Received ? "R: "
                                                 : "   ",
                text);
    });

    // Says goodbye and tells the owner on every way out of the session.
    struct TSessionEnd {
        TmMailer& Mailer;
        TSmtpClient& Client;
        bool Connected = false;
        ~TSessionEnd() {
            Client.Quit();
            if (Connected && Mailer.OnDisconnected)
                Mailer.OnDisconnected(Mailer);
        }
    } end{*this, client};

    client.Connect();
    // Set only once Connect has returned, so OnDisconnected is not called for a connection that
    // never came about.
    end.Connected = true;
    if (OnConnected)
        OnConnected(*this);
    client.Authenticate();

    // Built only now because the encoding depends on whether the connected server offers 8BITMIME;
    // MailFrom then announces what the message really uses.
    const TMimeMessage message =
        BuildMimeMessage(content, client.Offers("8BITMIME"), std::time(nullptr));
    client.MailFrom(FFrom.Address, message.EightBit());
    std::vector<std::string> accepted;
    for (const auto* list : {&FRecipients, &FCC, &FBCC}) {
        for (const TMailAddress& address : *list) {
            const TSmtpReply reply = client.Recipient(address.Address);
            // 250 accepts the address and 251 accepts it for forwarding; other replies count as a
            // refusal.
            if (reply.Code == 250 || reply.Code == 251) {
                accepted.push_back(address.Address);
                continue;
            }
            AddError(TSendErrorType::seFailedRecipient,
                     address.Address.empty() ? RemoveControlChars(reply.Text()) : address.Address);
            // Send catches this and adds a second entry, so one refused address leaves both
            // seFailedRecipient and the server's reply in the list.
            if (!FContinueOnFailedRecipient)
                throw ESmtpError(reply.Text());
        }
    }
    if (accepted.empty()) {
        if (FRecipients.empty() && FCC.empty() && FBCC.empty())
            throw ESmtpError(_("The mail has no recipients."));
        // Every recipient was refused, and each is in the error list already.
        client.Reset();
        return;
    }
    const int64_t size = message.Size();
    if (OnBeginSend)
        OnBeginSend(*this, TWorkMode::wmWrite, size);
    // The attachments are read and encoded while the data go out, never held whole.
    client.Data(
        size, [&message](const auto& put) { message.WriteTo(put); },
        [this](int64_t count) {
            if (OnSending)
                OnSending(*this, TWorkMode::wmWrite, count);
        });
    // Assigned only after Data has returned: an accepted recipient has received nothing if the
    // transfer fails.
    FDeliveredTo = std::move(accepted);
    if (OnEndSend)
        OnEndSend(*this, TWorkMode::wmWrite);
}

bool TmMailer::TrustRefusedCertificate() {
    if (!FRefusedCertificate)
        return false;
    TKeptCertificates(KeptCertificatesFileName()).Keep(*FRefusedCertificate);
    LogLine("", "Certificate kept for " + FRefusedCertificate->Host + ":" +
                    std::to_string(FRefusedCertificate->Port) + ": " +
                    FRefusedCertificate->Fingerprint);
    // Cleared last, since the log line still reads it. If Keep throws, the certificate stays and
    // the call can be repeated; after a success a second call gives false.
    FRefusedCertificate.reset();
    return true;
}

bool TmMailer::Send() {
    FErrorList.clear();
    FDeliveredTo.clear();
    FRefusedCertificate.reset();
    if (FPort < 1 || FPort > 65535)
        throw EMailError("Invalid port: " + std::to_string(FPort));
    // Spaces and control characters would break up the greeting command, so they are refused;
    // bytes above 127 pass.
    for (char c : FHeloName)
        if (static_cast<unsigned char>(c) <= 32 || c == 127)
            throw EMailError("Invalid name for the greeting: \"" + RemoveChars(FHeloName, "\r\n") +
                             "\"");
    TMailContent content = Content();
    // Content does not cover the BCC addresses, so each is put through the same check as the
    // sender of an otherwise empty message.
    for (const TMailAddress& address : FBCC)
        CheckMailContent(TMailContent{.From = address});
    try {
        // An attachment that cannot be read fails the send before the server is bothered.
        for (const TMailAttachment& attachment : content.Attachments)
            AttachmentFileSize(attachment.Path);
        Session(content);
    } catch (const ESmtpCertificateError& e) {
        FRefusedCertificate = e.Certificate();
        // Host and port are taken from the properties, so that a later Keep files the certificate
        // under the key Session looks up.
        FRefusedCertificate->Host = FHost;
        FRefusedCertificate->Port = FPort;
        AddError(TSendErrorType::seSmtp, e.what());
        LogLine("", "Certificate: " + FRefusedCertificate->Subject + ", SHA-256 " +
                        FRefusedCertificate->Fingerprint);
    } catch (const ESmtpError& e) {
        AddError(e.NoSecure() ? TSendErrorType::seNoSecure : TSendErrorType::seSmtp, e.what());
    } catch (const std::exception& e) {
        // The real reason goes to the log only; the error list gets the general text.
        LogLine("Error: ", e.what());
        AddError(TSendErrorType::seUnknown, kUnknownError);
    }
    return FErrorList.empty();
}

} // namespace sl
