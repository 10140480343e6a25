/*
 * Carries the bytes of an SMTP conversation over a TCP socket, in clear text or through OpenSSL,
 * with deadlines on reads, writes and the TLS handshake. Connect must come first; StartTls then
 * puts an SSL object on the same socket, and from there RawRead and RawWrite go through it.
 * ReadLine cuts lines out of a buffer that RawRead fills, while Write repeats RawWrite until
 * everything is out. During the handshake VerifyPeer notes a refused certificate in a TPeerCheck,
 * which StartTls turns into an ESmtpCertificateError. TKeptCertificates stores fingerprints by
 * host and port, and one handed in with the TLS settings makes VerifyPeer accept that certificate.
 */
#include "services/SmtpConnection.h"

#include "foundation/FileUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/InitProg.h"
#include "foundation/LangUtils.h"
#include "foundation/PathUtils.h"
#include "platform/Exceptions.h"
#include "platform/StringUtils.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sl {

namespace {

// A server that never ends its line must not make us buffer without limit.
constexpr size_t kMaxLineLength = 64 * 1024;

struct TSslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct TSslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct TAddrInfoFree {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};
struct TX509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct TBioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// Takes the oldest entry of OpenSSL's error queue for this thread and drops the rest, so that a
// later failure does not report leftovers of this one.
std::string SslErrorText() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return _("unknown TLS error");
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

[[noreturn]] void ThrowNoSecure() {
    throw ESmtpError(_("Error creating SSL session."), true);
}

bool WouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK;
}

// OpenSSL writes to the socket with write(), which raises SIGPIPE when the server has
// gone; the signal is held back for the call and a pending one is taken away after it, so
// a closed connection is an error and not the end of the program.
class TSigPipeBlock {
public:
    // Notes whether a SIGPIPE was already pending before it is blocked: such a signal was not
    // raised by the guarded call, so the destructor must leave it for whoever held it back.
    TSigPipeBlock() {
        sigemptyset(&FSet);
        sigaddset(&FSet, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        FWasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &FSet, &FOld);
    }
    ~TSigPipeBlock() {
        if (!FWasPending) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                // A zero time-out takes the pending signal without waiting for one. This must come
                // before the old mask is restored, because unblocking would deliver the signal.
                const timespec zero{};
                while (sigtimedwait(&FSet, nullptr, &zero) == -1 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
    }
    TSigPipeBlock(const TSigPipeBlock&) = delete;
    TSigPipeBlock& operator=(const TSigPipeBlock&) = delete;

private:
    sigset_t FSet{};
    sigset_t FOld{};
    bool FWasPending = false;
};

// Decides how StartTls checks the certificate: against an IP address or against a host name. An
// in6_addr is large enough for both results, and the parsed bytes are not used.
bool IsAddressLiteral(const std::string& host) {
    in6_addr buffer{};
    return inet_pton(AF_INET, host.c_str(), &buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &buffer) == 1;
}

// Waits until the socket is ready for events or the deadline has passed (then throws
// ESmtpTimeout with what). The socket stays non-blocking, so no single call can outlast
// the deadline however slowly the server trickles its bytes.
void WaitReady(int fd, short events, TSmtpDeadline deadline, const std::string& what) {
    for (;;) {
        // Rounds up, so that a remainder of 0.4 ms becomes a wait of 1 ms. Rounding down would
        // give 0 and report the time-out before the deadline has passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw ESmtpTimeout(what);
        pollfd pfd{fd, events, 0};
        // poll takes an int, so the wait is cut to 2^30 ms, about 12 days. When it returns 0 the
        // loop works out the remaining time again, and only the check above decides that time is
        // up.
        const int ready = poll(&pfd, 1, int(std::min<int64_t>(left.count(), 1 << 30)));
        // An error or a hang-up on the socket also counts as ready; the caller's next read or
        // write then reports what happened.
        if (ready > 0)
            return;
        if (ready < 0 && errno != EINTR)
            throw ESmtpError(_("Socket error: ") + std::strerror(errno));
    }
}

// OpenSSL calls this while it loads an encrypted private key; user points to the KeyPassword
// member that CreateContext registered. At most size bytes are copied, without a terminating zero,
// since the returned length tells OpenSSL where the password ends.
int PasswordCallback(char* buffer, int size, int /*rwflag*/, void* user) {
    const auto* ask = static_cast<const std::function<std::string()>*>(user);
    const std::string password = (ask && *ask) ? (*ask)() : std::string();
    const int length = static_cast<int>(std::min<size_t>(password.size(), size_t(size)));
    std::memcpy(buffer, password.data(), size_t(length));
    return length;
}

// "AB:CD:...": the SHA-256 digest of the certificate's DER form, upper-case hexadecimal
// bytes joined by colons, as the openssl tool prints fingerprints.
std::string CertFingerprint(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest gives an empty text. VerifyPeer compares only with a kept fingerprint that
    // is not empty, so this can never count as a match.
    if (X509_digest(cert, EVP_sha256(), digest, &length) != 1)
        return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0)
            text += ':';
        // The high half of the byte comes first: 0x3F gives "3" and then "F". The 32 bytes of a
        // SHA-256 digest make 64 digits and 31 colons, 95 characters.
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

// Prints the subject on one line as UTF-8. Taking out the ESC_MSB flag keeps non-ASCII letters
// readable instead of as backslash escapes. The text belongs to the BIO, so it is copied before
// the BIO is freed.
std::string CertSubject(X509* cert) {
    std::unique_ptr<BIO, TBioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio)
        return {};
    X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0,
                       (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) | ASN1_STRFLGS_UTF8_CONVERT);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, size_t(size)) : std::string();
}

// What the verification of one handshake saw: the first failure with the server's own
// certificate, and whether that certificate is the kept one.
struct TPeerCheck {
    std::string KeptFingerprint;
    std::unique_ptr<X509, TX509Free> Refused;
    std::string Reason;
};

// OpenSSL calls this during the handshake for the checks of the certificate chain; ok is 1 where a
// check passed. Returning 1 goes on with the verification, 0 ends it and makes SSL_connect fail.
// The TPeerCheck is found through the app data that StartTls set on the SSL object.
int VerifyPeer(int ok, X509_STORE_CTX* store) {
    if (ok == 1)
        return 1;
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* check = ssl ? static_cast<TPeerCheck*>(SSL_get_app_data(ssl)) : nullptr;
    // The server's own certificate, even when the failure concerns another one in the chain,
    // because fingerprints are kept for the server's certificate. The pointer is borrowed.
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (!check || !leaf)
        return 0;
    if (!check->KeptFingerprint.empty() && CertFingerprint(leaf) == check->KeptFingerprint) {
        // The user trusted exactly this certificate for this server, whatever is wrong
        // with it; the failure is not kept as the handshake's result.
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    if (!check->Refused) {
        // StartTls reads the certificate after it has freed the SSL object, so a reference of its
        // own must keep it alive until then.
        X509_up_ref(leaf);
        check->Refused.reset(leaf);
        check->Reason = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
    }
    return 0;
}

} // namespace

// Looks up the section "host:port" with the host in lower case, so "Mail.Example" with port 25 is
// found under "mail.example:25". The result is empty when nothing is kept, which VerifyPeer takes
// as no exception.
std::string TKeptCertificates::Fingerprint(const std::string& host, int port) const {
    try {
        const TMemIniFile file(FFileName);
        return file.ReadString(LowerCaseAscii(host) + ":" + std::to_string(port), "Fingerprint",
                               "");
    } catch (const std::exception& e) {
        // An unreadable file keeps nothing: the certificate is refused and asked about.
        std::fprintf(stderr, "%s\n", e.what());
        return {};
    }
}

// Stores the certificate under the same "host:port" section that Fingerprint reads; the two must
// build that name alike. A certificate kept earlier for this host and port is replaced, so one is
// trusted at a time.
void TKeptCertificates::Keep(const TServerCertificate& certificate) {
    // The settings folder may not be there yet (no program has written its settings):
    // it is made, private to the user, as the start-up would make it.
    const std::string folder = GetParentDir(FFileName);
    if (!folder.empty()) {
        std::error_code ec;
        // True only when a folder was really made, so the permissions of an existing one are left
        // alone. Errors are not reported here: without a folder, opening the file below fails and
        // throws.
        if (std::filesystem::create_directories(folder, ec))
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    }
    // Only the owner may read or change what is trusted; the bits are set before anything
    // is written, and the atomic write keeps them. Another account's link in its place is
    // refused.
    {
        // The inner block ends the handle's life before the file is loaded again below. fchmod
        // sets the bits on the open file itself, also when the file was there before with wider
        // ones.
        TFileHandle file;
        if (OpenWriteFile(FFileName, {.Kind = TWriteKind::wkUpdate, .Mode = 0600}, file) != 0 ||
            ::fchmod(file.Get(), 0600) != 0)
            throw EWriteError(_("Error writing to \"") + FFileName + "\"");
    }
    TMemIniFile file(FFileName);
    const std::string section =
        LowerCaseAscii(certificate.Host) + ":" + std::to_string(certificate.Port);
    // Emptying the section first makes sure that no key of the earlier certificate stays beside
    // the new ones. The changes are made in memory until UpdateFile writes them out.
    file.EraseSection(section);
    file.WriteString(section, "Fingerprint", certificate.Fingerprint);
    file.WriteString(section, "Subject", certificate.Subject);
    file.UpdateFile();
}

std::string KeptCertificatesFile() {
    const std::string folder =
        SettingsDir.empty() ? GetIniPath(DefaultSettingsSubDir) : SettingsDir;
    return AddTrailingDelimiter(folder) + "MailCertificates.ini";
}

// The state of one connection. Fd is -1 while there is none; Ssl is set only from StartTls until
// Close, and its presence switches RawRead and RawWrite to TLS. Ctx, KeyPassword and
// KeptFingerprint are set up once and serve later connections too. Buffer holds received bytes
// that ReadLine has not yet given out.
struct TSmtpConnection::TImpl {
    int Fd = -1;
    int ConnectTimeoutMs = 30000;
    std::unique_ptr<SSL_CTX, TSslCtxFree> Ctx;
    std::unique_ptr<SSL, TSslFree> Ssl;
    std::function<std::string()> KeyPassword;
    std::string KeptFingerprint;
    std::string Buffer;

    void CreateContext(const TSmtpTlsFiles& files);
    // Bytes read into buffer; 0 when the server closed the connection.
    size_t RawRead(char* buffer, size_t size, TSmtpDeadline deadline);
    // Returns the number of bytes taken, which may be fewer than size; Write goes on with the
    // rest.
    size_t RawWrite(const char* data, size_t size, TSmtpDeadline deadline);
};

void TSmtpConnection::TImpl::CreateContext(const TSmtpTlsFiles& files) {
    ERR_clear_error();
    Ctx.reset(SSL_CTX_new(TLS_client_method()));
    if (!Ctx)
        ThrowNoSecure();
    SSL_CTX_set_min_proto_version(Ctx.get(), TLS1_2_VERSION);
    // With SSL_VERIFY_PEER a refused certificate ends the handshake, and VerifyPeer has the last
    // word on each failure.
    SSL_CTX_set_verify(Ctx.get(), SSL_VERIFY_PEER, VerifyPeer);
    KeptFingerprint = files.KeptFingerprint;
    SSL_CTX_set_mode(Ctx.get(), SSL_MODE_AUTO_RETRY);
    // The system's trust store; a missing one leaves only the suite's root file.
    SSL_CTX_set_default_verify_paths(Ctx.get());
    // Loading the default paths may leave entries in the error queue although its failure is
    // accepted; they must not turn up in a later message.
    ERR_clear_error();
    // A root file that is not there is skipped, but one that exists and cannot be loaded is an
    // error. Its certificates are added to those of the system's store.
    if (!files.RootFile.empty() && FileExists(files.RootFile) &&
        SSL_CTX_load_verify_locations(Ctx.get(), files.RootFile.c_str(), nullptr) != 1)
        ThrowNoSecure();
    // The client certificate is used only when both it and its key are named and present;
    // otherwise the connection goes on without one.
    if (!files.CertFile.empty() && !files.KeyFile.empty() && FileExists(files.CertFile) &&
        FileExists(files.KeyFile)) {
        KeyPassword = files.KeyPassword;
        SSL_CTX_set_default_passwd_cb(Ctx.get(), PasswordCallback);
        // OpenSSL keeps this pointer, so it must point to the member and not to the files
        // parameter, which may be gone when the context is still in use.
        SSL_CTX_set_default_passwd_cb_userdata(Ctx.get(), &KeyPassword);
        // The certificate is loaded before the key, and the last call checks that the two belong
        // together.
        if (SSL_CTX_use_certificate_chain_file(Ctx.get(), files.CertFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(Ctx.get(), files.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(Ctx.get()) != 1)
            ThrowNoSecure();
    }
}

// Tries the read first and waits only when the socket has nothing to give, then tries again. The
// deadline is fixed by the caller, so repeated waits do not extend it.
size_t TSmtpConnection::TImpl::RawRead(char* buffer, size_t size, TSmtpDeadline deadline) {
    const std::string timedOut = _("Read timed out.");
    for (;;) {
        if (Ssl) {
            ERR_clear_error();
            // Cleared so that SSL_ERROR_SYSCALL with errno still 0 can be told from a real socket
            // error: it means that the server closed without a TLS goodbye. Both ways of closing
            // return 0.
            errno = 0;
            const int n = SSL_read(Ssl.get(), buffer, int(size));
            if (n > 0)
                return size_t(n);
            const int err = SSL_get_error(Ssl.get(), n);
            const int sysErr = errno;
            if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && sysErr == 0))
                return 0;
            // TLS may need the opposite direction: a read can have to send protocol data first, so
            // the wait follows what OpenSSL asks for and not the kind of call.
            if (err == SSL_ERROR_WANT_READ || (err == SSL_ERROR_SYSCALL && WouldBlock(sysErr)))
                WaitReady(Fd, POLLIN, deadline, timedOut);
            else if (err == SSL_ERROR_WANT_WRITE)
                WaitReady(Fd, POLLOUT, deadline, timedOut);
            else if (err == SSL_ERROR_SYSCALL && sysErr == EINTR)
                continue;
            else if (err == SSL_ERROR_SYSCALL)
                throw ESmtpError(_("Socket error: ") + std::strerror(sysErr));
            else
                throw ESmtpError(_("TLS error: ") + SslErrorText());
            continue;
        }
        const ssize_t n = recv(Fd, buffer, size, 0);
        if (n >= 0)
            return size_t(n);
        if (errno == EINTR)
            continue;
        if (!WouldBlock(errno))
            throw ESmtpError(_("Socket error: ") + std::strerror(errno));
        WaitReady(Fd, POLLIN, deadline, timedOut);
    }
}

size_t TSmtpConnection::TImpl::RawWrite(const char* data, size_t size, TSmtpDeadline deadline) {
    const std::string timedOut = _("Write timed out.");
    for (;;) {
        if (Ssl) {
            // Declared outside the block so that the signal mask is restored before any wait or
            // throw. errno is copied inside it, because the system calls in the guard's destructor
            // could change it.
            int n;
            int err;
            int sysErr;
            {
                TSigPipeBlock block;
                ERR_clear_error();
                errno = 0;
                // SSL_write takes an int, so one call gets at most 1 MiB. After a wait OpenSSL
                // expects the same buffer and length again, which holds here because data and size
                // do not change within the loop.
                n = SSL_write(Ssl.get(), data, int(std::min<size_t>(size, 1 << 20)));
                err = n > 0 ? SSL_ERROR_NONE : SSL_get_error(Ssl.get(), n);
                sysErr = errno;
            }
            if (n > 0)
                return size_t(n);
            // Unlike in RawRead, a system call failure with errno 0 is an error here and is
            // reported as a connection reset, since the data could not be delivered.
            if (err == SSL_ERROR_WANT_WRITE || (err == SSL_ERROR_SYSCALL && WouldBlock(sysErr)))
                WaitReady(Fd, POLLOUT, deadline, timedOut);
            else if (err == SSL_ERROR_WANT_READ)
                WaitReady(Fd, POLLIN, deadline, timedOut);
            else if (err == SSL_ERROR_SYSCALL && sysErr == EINTR)
                continue;
            else if (err == SSL_ERROR_SYSCALL)
                throw ESmtpError(_("Socket error: ") + std::strerror(sysErr ? sysErr : ECONNRESET));
            else
                throw ESmtpError(_("TLS error: ") + SslErrorText());
            continue;
        }
        // MSG_NOSIGNAL does for the plain socket what TSigPipeBlock does for OpenSSL's writes: a
        // closed connection gives EPIPE instead of a signal.
        const ssize_t n = send(Fd, data, size, MSG_NOSIGNAL);
        if (n >= 0)
            return size_t(n);
        if (errno == EINTR)
            continue;
        if (!WouldBlock(errno))
            throw ESmtpError(_("Socket error: ") + std::strerror(errno));
        WaitReady(Fd, POLLOUT, deadline, timedOut);
    }
}

// The TLS context is built here, before any network traffic, so an unusable root, certificate or
// key file fails at construction. Without withTls there is no context and StartTls throws.
TSmtpConnection::TSmtpConnection(bool withTls, const TSmtpTlsFiles& files, int connectTimeoutMs)
    : FImpl(std::make_unique<TImpl>()) {
    FImpl->ConnectTimeoutMs = connectTimeoutMs;
    if (withTls)
        FImpl->CreateContext(files);
}

TSmtpConnection::~TSmtpConnection() {
    Close();
}

// Tries the resolved addresses in their order and keeps the first that answers. The time-out
// counts for each address: with 30000 ms and three silent addresses the attempts can take 90
// seconds. If all fail, the error of the last one is reported.
void TSmtpConnection::Connect(const std::string& host, int port) {
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0)
        throw ESmtpError(_("Cannot resolve the host ") + "\"" + host + "\": " + gai_strerror(rc));
    std::unique_ptr<addrinfo, TAddrInfoFree> list(found);
    std::string lastError = _("no address");
    for (addrinfo* item = list.get(); item; item = item->ai_next) {
        // Non-blocking from the start, so connect returns at once with EINPROGRESS and poll can
        // bound the wait. SOCK_CLOEXEC keeps programs started meanwhile from inheriting the
        // socket.
        const int fd = socket(item->ai_family, item->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                              item->ai_protocol);
        if (fd < 0) {
            lastError = std::strerror(errno);
            continue;
        }
        int err = 0;
        if (connect(fd, item->ai_addr, item->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                pollfd pfd{fd, POLLOUT, 0};
                int ready;
                while ((ready = poll(&pfd, 1, FImpl->ConnectTimeoutMs)) < 0 && errno == EINTR) {
                }
                if (ready == 0) {
                    err = ETIMEDOUT;
                } else {
                    // Ready for writing means only that the attempt has ended. SO_ERROR tells how,
                    // and overwrites the EINPROGRESS in err: 0 for a connection, or for example
                    // ECONNREFUSED.
                    socklen_t length = sizeof err;
                    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0)
                        err = errno;
                }
            }
        }
        if (err != 0) {
            lastError = err == ETIMEDOUT ? _("Connect timed out.") : std::strerror(err);
            close(fd);
            continue;
        }
        const int one = 1;
        // Sends short commands at once instead of holding them back to be joined with later data.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        FImpl->Fd = fd;
        return;
    }
    throw ESmtpError(_("Cannot connect to ") + host + ":" + std::to_string(port) + ": " +
                     lastError);
}

// Runs the handshake on the connected socket, either straight after Connect or after the server
// accepted STARTTLS. On success Ssl stays set; on any failure in the handshake loop the connection
// is closed before the exception goes out, so the caller cannot carry on in clear text.
void TSmtpConnection::StartTls(const std::string& host, TSmtpDeadline deadline) {
    if (!FImpl->Ctx)
        ThrowNoSecure();
    // Anything the server sent ahead of the handshake would be read as if it were secured.
    if (!FImpl->Buffer.empty())
        throw ESmtpError(_("The server sent data before the TLS handshake."));
    ERR_clear_error();
    FImpl->Ssl.reset(SSL_new(FImpl->Ctx.get()));
    if (!FImpl->Ssl || SSL_set_fd(FImpl->Ssl.get(), FImpl->Fd) != 1)
        ThrowNoSecure();
    SSL* ssl = FImpl->Ssl.get();
    TPeerCheck check;
    check.KeptFingerprint = FImpl->KeptFingerprint;
    // VerifyPeer gets a pointer to this local variable, so it must be taken back before the
    // function returns with the SSL object still alive.
    SSL_set_app_data(ssl, &check);
    // An address is compared with the IP addresses in the certificate. A name is also sent to the
    // server, which may choose its certificate by it, and is then checked against the names in the
    // certificate; server name indication does not allow addresses.
    if (IsAddressLiteral(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        SSL_set1_host(ssl, host.c_str());
    }
    std::string message;
    bool timedOut = false;
    for (;;) {
        int rc;
        int sysErr;
        {
            TSigPipeBlock block;
            ERR_clear_error();
            errno = 0;
            rc = SSL_connect(ssl);
            sysErr = errno;
        }
        if (rc == 1) {
            // The check lives only for the handshake.
            SSL_set_app_data(ssl, nullptr);
            return;
        }
        // Looked at before any wait, so that a refused certificate ends the loop instead of
        // waiting for more data. For a kept certificate VerifyPeer has set the result back to
        // X509_V_OK.
        const long verify = SSL_get_verify_result(ssl);
        const int err = SSL_get_error(ssl, rc);
        try {
            if (verify == X509_V_OK &&
                (err == SSL_ERROR_WANT_READ || (err == SSL_ERROR_SYSCALL && WouldBlock(sysErr)))) {
                WaitReady(FImpl->Fd, POLLIN, deadline, _("The TLS handshake timed out."));
                continue;
            }
            if (verify == X509_V_OK && err == SSL_ERROR_WANT_WRITE) {
                WaitReady(FImpl->Fd, POLLOUT, deadline, _("The TLS handshake timed out."));
                continue;
            }
            if (err == SSL_ERROR_SYSCALL && sysErr == EINTR)
                continue;
        } catch (const ESmtpTimeout& e) {
            // Only noted here and thrown again after the clean-up below, with its type kept,
            // because callers tell a time-out from other failures.
            message = e.what();
            timedOut = true;
            break;
        } catch (const ESmtpError& e) {
            message = e.what();
            break;
        }
        if (verify != X509_V_OK)
            message = _("The server's certificate could not be verified: ") +
                      X509_verify_cert_error_string(verify);
        else
            message = _("The TLS handshake failed: ") + SslErrorText();
        break;
    }
    // Nothing more may cross this connection.
    FImpl->Ssl.reset();
    // The SSL object is already gone, so Close sends no TLS shutdown for a handshake that never
    // finished and just closes the socket.
    Close();
    if (timedOut)
        throw ESmtpTimeout(message);
    // Thrown as a type of its own with subject, fingerprint and reason, the details needed to keep
    // the certificate. Host and port are not filled in here.
    if (check.Refused) {
        TServerCertificate refused;
        refused.Subject = CertSubject(check.Refused.get());
        refused.Fingerprint = CertFingerprint(check.Refused.get());
        refused.Reason = check.Reason;
        throw ESmtpCertificateError(message, std::move(refused));
    }
    throw ESmtpError(message);
}

// Ssl outlives StartTls only when the handshake succeeded, so this never answers true for a failed
// one. The order in which Authenticate tries its mechanisms depends on it.
bool TSmtpConnection::Secured() const {
    return FImpl->Ssl != nullptr;
}

std::string TSmtpConnection::TlsDescription() const {
    if (!FImpl->Ssl)
        return {};
    return std::string(SSL_get_version(FImpl->Ssl.get())) + ", " +
           SSL_get_cipher_name(FImpl->Ssl.get());
}

// Gives one line without its line end; a bare LF is accepted as well as CR LF. If "250-A" and "250
// B" arrive in one read, the first call returns "250-A" and the second takes "250 B" from the
// buffer without touching the socket.
std::string TSmtpConnection::ReadLine(TSmtpDeadline deadline) {
    if (FImpl->Fd < 0)
        throw ESmtpError(_("Not connected."));
    std::string& buffer = FImpl->Buffer;
    for (;;) {
        const size_t end = buffer.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        // Reached only when the buffer holds no line end. As one read adds at most 4096 bytes, the
        // buffer never grows beyond 65536 + 4096 = 69632 bytes.
        if (buffer.size() > kMaxLineLength)
            throw ESmtpError(_("The server sent an overlong line."));
        char chunk[4096];
        const size_t n = FImpl->RawRead(chunk, sizeof chunk, deadline);
        // A line cut off by the end of the connection is not returned: a partial reply must not
        // pass for a whole one.
        if (n == 0)
            throw ESmtpError(_("Connection closed by the server."));
        buffer.append(chunk, n);
    }
}

// Returns only when all data have been handed over. The one deadline covers all the partial writes
// together.
void TSmtpConnection::Write(std::string_view data, TSmtpDeadline deadline) {
    if (FImpl->Fd < 0)
        throw ESmtpError(_("Not connected."));
    while (!data.empty())
        data.remove_prefix(FImpl->RawWrite(data.data(), data.size(), deadline));
}

// May be called at any time and repeatedly: what is already gone is skipped. The SSL object goes
// before the descriptor it uses, and freeing it does not close the socket, so that is done
// separately.
void TSmtpConnection::Close() noexcept {
    if (FImpl->Ssl) {
        TSigPipeBlock block;
        // Sends the TLS goodbye without waiting for the server's. This can write to a connection
        // that has gone, hence the SIGPIPE guard, and its outcome is ignored.
        SSL_shutdown(FImpl->Ssl.get());
        FImpl->Ssl.reset();
        ERR_clear_error();
    }
    if (FImpl->Fd >= 0) {
        close(FImpl->Fd);
        FImpl->Fd = -1;
    }
    // Bytes left from this connection must not be read as replies on the next one, and StartTls
    // would refuse to start with them there.
    FImpl->Buffer.clear();
}

// Tells whether a socket is open on this side. A server that has gone is noticed only by the next
// read or write.
bool TSmtpConnection::Connected() const {
    return FImpl->Fd >= 0;
}

} // namespace sl
