#include "services/mMailer10.h"

#include "foundation/AtomicFile.h"
#include "foundation/Exceptions.h"
#include "foundation/LangUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/TempDir.h"
#include "services/SmtpClient.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sl {

namespace {

const char* const kUnknownError = "Unknown or other error: Can not determine owner, other "
                                  "error, or the error can not be revealed.";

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

std::string ReadAttachment(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int err = fd < 0 ? errno : 0;
    std::string data;
    struct stat st {};
    // A folder opens like a file: it must not go out as an empty attachment.
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)))
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    char buffer[64 * 1024];
    while (fd >= 0 && err == 0) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            data.append(buffer, size_t(n));
        else if (n == 0)
            break;
        else if (errno != EINTR)
            err = errno;
    }
    if (fd >= 0)
        close(fd);
    if (err != 0)
        throw EReadError("Cannot read the attachment \"" + path +
                             "\": " + std::system_category().message(err),
                         err);
    return data;
}

std::string RemoveControlChars(std::string_view text) {
    std::string out;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 32)
            out += c;
    return out;
}

bool HasEightBit(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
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
    if (FLogFile.is_open()) {
        FLogFile.close();
        SetWriteLogFile(true);
    }
}

void TmMailer::SetWriteLogFile(bool on) {
    if (!on) {
        FLogFile.close();
        return;
    }
    if (FLogFile.is_open())
        return;
    FLogFile.clear();
    FLogFile.open(FLogName, std::ios::out | std::ios::app | std::ios::binary);
    if (!FLogFile) {
        const int err = errno;
        FLogFile.close();
        throw EOSError("Cannot open the log file \"" + FLogName +
                           "\": " + std::system_category().message(err),
                       err);
    }
    LogLine("", "---------- " + LogTime() + " ----------");
}

void TmMailer::LogLine(std::string_view prefix, std::string_view text) {
    if (!FLogFile.is_open())
        return;
    if (prefix.empty())
        FLogFile << text << "\n";
    else
        FLogFile << LogTime() << " " << prefix << text << "\n";
    FLogFile.flush();
}

void TmMailer::AddError(TSendErrorType type, const std::string& message) {
    FErrorList.push_back({type, message});
    LogLine("Error: ", message);
}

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

TMailContent TmMailer::Content(std::vector<std::string>& attachmentPaths) const {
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
    attachmentPaths.clear();
    for (const std::string& entry : FAttachments.AttachedFiles()) {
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
        content.Attachments.push_back(std::move(attachment));
        attachmentPaths.push_back(path);
    }
    CheckMailContent(content);
    return content;
}

bool TmMailer::SaveToFile(const std::string& fileName) {
    try {
        std::vector<std::string> paths;
        TMailContent content = Content(paths);
        for (size_t i = 0; i < paths.size(); ++i)
            content.Attachments[i].Data = ReadAttachment(paths[i]);
        const std::string message = BuildMimeMessage(content, true, std::time(nullptr));
        WriteFileAtomic(fileName, message);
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
    settings.Tls.KeyPassword = [this] {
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
    end.Connected = true;
    if (OnConnected)
        OnConnected(*this);
    client.Authenticate();

    const std::string message =
        BuildMimeMessage(content, client.Offers("8BITMIME"), std::time(nullptr));
    client.MailFrom(FFrom.Address, HasEightBit(message));
    int accepted = 0;
    for (const auto* list : {&FRecipients, &FCC, &FBCC}) {
        for (const TMailAddress& address : *list) {
            const TSmtpReply reply = client.Recipient(address.Address);
            if (reply.Code == 250 || reply.Code == 251) {
                ++accepted;
                continue;
            }
            AddError(TSendErrorType::seFailedRecipient,
                     address.Address.empty() ? RemoveControlChars(reply.Text()) : address.Address);
            if (!FContinueOnFailedRecipient)
                throw ESmtpError(reply.Text());
        }
    }
    if (accepted == 0) {
        if (FRecipients.empty() && FCC.empty() && FBCC.empty())
            throw ESmtpError(_("The mail has no recipients."));
        // Every recipient was refused, and each is in the error list already.
        client.Reset();
        return;
    }
    const auto size = int64_t(message.size());
    if (OnBeginSend)
        OnBeginSend(*this, TWorkMode::wmWrite, size);
    client.Data(message, [this](int64_t count) {
        if (OnSending)
            OnSending(*this, TWorkMode::wmWrite, count);
    });
    if (OnEndSend)
        OnEndSend(*this, TWorkMode::wmWrite);
}

bool TmMailer::Send() {
    FErrorList.clear();
    if (FPort < 1 || FPort > 65535)
        throw EMailError("Invalid port: " + std::to_string(FPort));
    for (char c : FHeloName)
        if (static_cast<unsigned char>(c) <= 32 || c == 127)
            throw EMailError("Invalid name for the greeting: \"" + RemoveChars(FHeloName, "\r\n") +
                             "\"");
    std::vector<std::string> paths;
    TMailContent content = Content(paths);
    for (const TMailAddress& address : FBCC)
        CheckMailContent(TMailContent{.From = address});
    try {
        for (size_t i = 0; i < paths.size(); ++i)
            content.Attachments[i].Data = ReadAttachment(paths[i]);
        Session(content);
    } catch (const ESmtpError& e) {
        AddError(e.NoSecure() ? TSendErrorType::seNoSecure : TSendErrorType::seSmtp, e.what());
    } catch (const std::exception& e) {
        LogLine("Error: ", e.what());
        AddError(TSendErrorType::seUnknown, kUnknownError);
    }
    return FErrorList.empty();
}

} // namespace sl
