#pragma once
// The suite's one mail sender: builds a MIME message from plain properties and sends it
// over one SMTP connection with optional TLS and authentication. Send never lets a
// network or protocol failure escape: each becomes an entry of ErrorList, and Send
// answers whether that list stayed empty.

#include "foundation/FileUtils.h"
#include "services/MimeMessage.h"
#include "services/SmtpConnection.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sl {

// How the connection is secured: not at all; STARTTLS when the server offers it;
// STARTTLS required; TLS from the first byte.
enum class TSecTransfer { stNone = 0, stExplicit = 1, stRequired = 2, stImplicit = 3 };

enum class TSendErrorType { seUnknown = 0, seSmtp = 1, seFailedRecipient = 2, seNoSecure = 3 };

struct TSendError {
    TSendErrorType ErrType = TSendErrorType::seUnknown;
    std::string ErrMsg;
};
using TSendErrors = std::vector<TSendError>;

// Asked for the password of the client certificate's key file (in: the stored one).
using TGetPassword = std::function<void(std::string& password)>;

enum class TWorkMode { wmRead, wmWrite };

class TmMailer;
using TMailerNotifyEvent = std::function<void(TmMailer& sender)>;
using TWorkBeginEvent = std::function<void(TmMailer& sender, TWorkMode mode, int64_t size)>;
using TWorkEvent = std::function<void(TmMailer& sender, TWorkMode mode, int64_t count)>;
using TWorkEndEvent = std::function<void(TmMailer& sender, TWorkMode mode)>;

// The files to attach. Each entry is a path, or a path, "|" and a type: a full MIME type
// (it contains "/") or the subtype of an "application/" type. Without a type the type
// follows from the file's name.
class TAttachement {
public:
    std::vector<std::string>& AttachedFiles() { return FAttachedFiles; }
    const std::vector<std::string>& AttachedFiles() const { return FAttachedFiles; }
    void SetAttachedFiles(std::vector<std::string> files) { FAttachedFiles = std::move(files); }

private:
    std::vector<std::string> FAttachedFiles;
};

class TmMailer {
public:
    // Trusts the system's certificate store only and presents no client certificate.
    TmMailer();
    // path: a folder; root, cert and key: file names in it (a root certificate trusted
    // besides the system's store, the client certificate and its key, used when both
    // exist); pwd: the key's password.
    TmMailer(const std::string& path, const std::string& root, const std::string& cert,
             const std::string& key, const std::string& pwd);
    ~TmMailer();
    TmMailer(const TmMailer&) = delete;
    TmMailer& operator=(const TmMailer&) = delete;

    std::vector<std::string>& Body() { return FBody; }
    void SetBody(std::vector<std::string> lines) { FBody = std::move(lines); }
    std::vector<std::string>& HTMLBody() { return FHTMLBody; }
    void SetHTMLBody(std::vector<std::string> lines) { FHTMLBody = std::move(lines); }
    TAttachement& Attachments() { return FAttachments; }
    const std::string& Host() const { return FHost; }
    void SetHost(std::string host) { FHost = std::move(host); }
    // Checked by Send: 1 to 65535.
    int Port() const { return FPort; }
    void SetPort(int port) { FPort = port; }
    const std::string& UserId() const { return FUserId; }
    void SetUserId(std::string userId) { FUserId = std::move(userId); }
    const std::string& Password() const { return FPassword; }
    void SetPassword(std::string password) { FPassword = std::move(password); }
    const std::string& HeloName() const { return FHeloName; }
    void SetHeloName(std::string name) { FHeloName = std::move(name); }
    TMailPriority Priority() const { return FPriority; }
    void SetPriority(TMailPriority priority) { FPriority = priority; }
    TMailAddress& From() { return FFrom; }
    std::vector<TMailAddress>& Recipients() { return FRecipients; }
    std::vector<TMailAddress>& CCList() { return FCC; }
    std::vector<TMailAddress>& BCCList() { return FBCC; }
    const std::string& Subject() const { return FSubject; }
    void SetSubject(std::string subject) { FSubject = std::move(subject); }
    TContentType ContentType() const { return FContentType; }
    void SetContentType(TContentType type) { FContentType = type; }
    void SetSecureTransfer(TSecTransfer mode) { FSecure = mode; }
    bool ContinueOnFailedRecipient() const { return FContinueOnFailedRecipient; }
    void SetContinueOnFailedRecipient(bool on) { FContinueOnFailedRecipient = on; }
    const TSendErrors& ErrorList() const { return FErrorList; }
    // The addresses the last Send delivered the message to: those the server accepted,
    // once it took the message. Empty when the message went to nobody (a refused
    // recipient ends the send before the data, unless ContinueOnFailedRecipient is set).
    const std::vector<std::string>& DeliveredTo() const { return FDeliveredTo; }
    // Time-outs of the connection and of each reply, in milliseconds (30000 each); the
    // answer to the end of the message's data is waited for up to ten minutes (never less
    // than the reply's). The conversation, but for the message's data and that answer, has
    // ten times the reply's.
    void SetConnectTimeout(int ms) { FConnectTimeoutMs = ms; }
    void SetReadTimeout(int ms) { FReadTimeoutMs = ms; }

    // The protocol log: "SmtpLog.txt" in the temporary folder unless named otherwise.
    // Switching it on opens (appends to) the file and throws EOSError when that fails;
    // a new name while it is on goes to the new file. The log may hold the conversation
    // with the server and often lies in a folder others share: it is the user's own and
    // private (made 0600, an existing one narrowed), and another account's file or link
    // in its place is refused, never written to.
    const std::string& Logname() const { return FLogName; }
    void SetLogname(std::string name);
    void SetWriteLogFile(bool on);

    void ClearBody() { FBody.clear(); }
    void AddToBody(std::string line) { FBody.push_back(std::move(line)); }
    void ClearExtraHeaders() { FExtraHeaders.clear(); }
    // Sets a header line, replacing one of the same name (any case). Throws EMailError
    // for a name that is no header name, one the message sets itself (MIME-Version,
    // Content-...), and for a line break in the contents.
    void AddExtraHeader(const std::string& fId, const std::string& fContents);

    // Builds the message and writes it to the file; false when anything fails.
    bool SaveToFile(const std::string& fileName);
    // Builds and sends the message; true when ErrorList stayed empty. Input that cannot
    // go into a mail (a line break in a header or address, a port outside 1 to 65535)
    // throws EMailError before any connection.
    bool Send();

    // ---- server certificates that do not verify ----
    // A server whose certificate does not verify is refused, and the send fails with
    // that reason (seSmtp). The refused certificate (subject, SHA-256 fingerprint, reason;
    // Host and Port as set here) stays here until the next Send, for the caller's question
    // whether to trust it for this server: on Yes TrustRefusedCertificate keeps it and the
    // caller sends again. A kept certificate is accepted on later connections to the same
    // host and port, by every sender of the suite; another one there is refused and can
    // be asked about again.
    const std::optional<TServerCertificate>& RefusedCertificate() const {
        return FRefusedCertificate;
    }
    // Keeps the refused certificate for Host:Port in the kept-certificates file (EWriteError
    // when that cannot be written); false, with nothing kept, when the last Send refused none.
    bool TrustRefusedCertificate();
    // The file of kept certificates: KeptCertificatesFile() at the time of use unless set
    // (a test's own).
    std::string KeptCertificatesFileName() const {
        return FKeptFile.empty() ? KeptCertificatesFile() : FKeptFile;
    }
    void SetKeptCertificatesFileName(std::string fileName) { FKeptFile = std::move(fileName); }

    TMailerNotifyEvent OnConnected;
    TMailerNotifyEvent OnDisconnected;
    // The whole message's size before its data go out, the bytes sent so far, the end.
    TWorkBeginEvent OnBeginSend;
    TWorkEvent OnSending;
    TWorkEndEvent OnEndSend;
    TGetPassword OnSSLPassword;

private:
    TMailContent Content() const;
    void Session(TMailContent& content);
    void AddError(TSendErrorType type, const std::string& message);
    void LogLine(std::string_view prefix, std::string_view text);

    std::string FHost;
    int FPort = 25;
    std::string FUserId;
    TMailAddress FFrom;
    std::vector<TMailAddress> FRecipients;
    std::vector<TMailAddress> FCC;
    std::vector<TMailAddress> FBCC;
    std::vector<std::string> FBody;
    std::vector<std::string> FHTMLBody;
    std::string FSubject;
    std::vector<std::pair<std::string, std::string>> FExtraHeaders;
    std::string FRootFile;
    std::string FCertFile;
    std::string FKeyFile;
    std::string FCertPwd;
    std::string FPassword;
    std::string FHeloName = "Test";
    TContentType FContentType = TContentType::ctAscii;
    TMailPriority FPriority = TMailPriority::mpNormal;
    TAttachement FAttachments;
    std::vector<std::string> FDeliveredTo;
    TSecTransfer FSecure = TSecTransfer::stNone;
    bool FContinueOnFailedRecipient = false;
    TSendErrors FErrorList;
    int FConnectTimeoutMs = 30000;
    int FReadTimeoutMs = 30000;
    std::string FLogName;
    TFileHandle FLogFile;
    std::string FKeptFile;
    std::optional<TServerCertificate> FRefusedCertificate;
};

} // namespace sl
