#pragma once
// One TCP connection to a mail server, optionally secured with TLS: a connect time-out,
// whole lines in and out, each read and write bounded by a deadline of the caller's. Used
// by the SMTP client only.

#include "foundation/Exceptions.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sl {

// What went wrong on the wire or in the dialogue with the server: the send fails with the
// message. NoSecure marks a connection that could not be secured as asked.
class ESmtpError : public Exception {
public:
    explicit ESmtpError(const std::string& message, bool noSecure = false)
        : Exception(message), FNoSecure(noSecure) {}
    bool NoSecure() const noexcept { return FNoSecure; }

private:
    bool FNoSecure;
};

// A deadline passed before the server answered or took what was written.
class ESmtpTimeout : public ESmtpError {
public:
    using ESmtpError::ESmtpError;
};

using TSmtpDeadline = std::chrono::steady_clock::time_point;

// Certificate files for TLS. The root file (when it exists) is trusted beside the
// system's store; the client certificate and key are presented only when both exist.
struct TSmtpTlsFiles {
    std::string RootFile;
    std::string CertFile;
    std::string KeyFile;
    // Asked for the password of the key file.
    std::function<std::string()> KeyPassword;
};

class TSmtpConnection {
public:
    // Creates the TLS context now (throws ESmtpError with NoSecure when that fails) when
    // withTls is set; a plain-only connection needs none.
    TSmtpConnection(bool withTls, const TSmtpTlsFiles& files, int connectTimeoutMs);
    ~TSmtpConnection();
    TSmtpConnection(const TSmtpConnection&) = delete;
    TSmtpConnection& operator=(const TSmtpConnection&) = delete;

    // Opens the TCP connection (each address of the host in turn).
    void Connect(const std::string& host, int port);
    // TLS handshake over the open connection, done by the deadline; the server's
    // certificate must verify for host (a name or an address) against the trusted roots.
    void StartTls(const std::string& host, TSmtpDeadline deadline);
    bool Secured() const;
    // Protocol and cipher of the TLS session, for the log.
    std::string TlsDescription() const;

    // One line without its line end, complete by the deadline however slowly its bytes
    // come; throws ESmtpTimeout after it, ESmtpError on close or an overlong line.
    std::string ReadLine(TSmtpDeadline deadline);
    // All of data taken by the server by the deadline, else ESmtpTimeout.
    void Write(std::string_view data, TSmtpDeadline deadline);
    // Closes at once (no goodbye): safe to call twice.
    void Close() noexcept;
    bool Connected() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace sl
