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

// A server certificate that did not verify, as the user is asked about it.
struct TServerCertificate {
    std::string Host; // the server as entered, and its port
    int Port = 0;
    std::string Subject;     // one line: "CN = mail.example.org, O = ..."
    std::string Fingerprint; // SHA-256 as `openssl x509 -fingerprint -sha256` shows it
    std::string Reason;      // why it did not verify
};

// The handshake stopped at a server certificate that does not verify (and is not the one
// kept for the server): the send fails with the message, and the certificate is there
// for the question whether to trust it. Host and Port are the caller's to fill.
class ESmtpCertificateError : public ESmtpError {
public:
    ESmtpCertificateError(const std::string& message, TServerCertificate certificate)
        : ESmtpError(message), FCertificate(std::move(certificate)) {}
    const TServerCertificate& Certificate() const noexcept { return FCertificate; }

private:
    TServerCertificate FCertificate;
};

// The server certificates the user chose to trust although they do not verify: one per
// host (any case) and port, in a settings file of their own, readable by the owner alone.
// Every sender of the suite reads the same file (KeptCertificatesFile) when it connects.
class TKeptCertificates {
public:
    explicit TKeptCertificates(std::string fileName) : FFileName(std::move(fileName)) {}
    const std::string& FileName() const { return FFileName; }
    // The fingerprint kept for the server, empty when there is none (or no readable file).
    std::string Fingerprint(const std::string& host, int port) const;
    // Keeps the certificate for its host and port in place of one kept before. The file
    // is written whole, atomically, mode 0600; throws EWriteError when that fails.
    void Keep(const TServerCertificate& certificate);

private:
    std::string FFileName;
};

// "MailCertificates.ini" in the settings folder (SettingsDir once a program has chosen
// it, else the user's default settings folder).
std::string KeptCertificatesFile();

// Certificate files for TLS. The root file (when it exists) is trusted beside the
// system's store; the client certificate and key are presented only when both exist.
struct TSmtpTlsFiles {
    std::string RootFile;
    std::string CertFile;
    std::string KeyFile;
    // Asked for the password of the key file.
    std::function<std::string()> KeyPassword;
    // The fingerprint (as TServerCertificate has it) of a certificate kept for this server:
    // the server may show it although it does not verify. Any other that does not verify
    // is refused with ESmtpCertificateError.
    std::string KeptFingerprint;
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
    // certificate must verify for host (a name or an address) against the trusted roots,
    // or be the kept one (ESmtpCertificateError when it is neither).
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
