#include "programs/sentrel/core/ForceSocket.h"

#include "foundation/ExtSysUtils.h"
#include "platform/Translate.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sentrel {

namespace {

[[noreturn]] void Fail(const std::string& what, int err) {
    throw ESentrelSocketError(what + ": " + sl::SystemErrorMessage(err), err);
}

bool MakeAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Waits for the descriptor to be ready for events; false on time-out or error.
bool WaitFd(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    int rc;
    do
        rc = ::poll(&p, 1, timeoutMs);
    while (rc < 0 && errno == EINTR);
    return rc > 0;
}

} // namespace

std::string ForceSocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return std::string(runtime) + "/sentrel-force";
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/sentrel-" + std::to_string(::geteuid());
    ::mkdir(folder.c_str(), 0700);
    return folder + "/sentrel-force";
}

bool PrivateFolder(const std::string& folder) {
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

bool SendForceLine(const std::string& path, const std::string& line, int timeoutMs) {
    sockaddr_un address;
    if (!MakeAddress(path, address))
        return false;
    // Only an instance of this user may be told to take over: another account could
    // otherwise make the folder, answer, and so keep this start from watching anything.
    struct stat sock {};
    if (!PrivateFolder(FolderOf(path)) || ::lstat(path.c_str(), &sock) != 0 ||
        !S_ISSOCK(sock.st_mode) || sock.st_uid != ::geteuid())
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = false;
    ucred peer{};
    socklen_t peerSize = sizeof peer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) == 0 &&
        peer.uid == ::geteuid()) {
        const std::string data = line + "\n";
        if (::send(fd, data.data(), data.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(data.size()) &&
            WaitFd(fd, POLLIN, timeoutMs)) {
            char answer[8] = {};
            const ssize_t got = ::recv(fd, answer, sizeof answer - 1, 0);
            ok = got > 0 && answer[0] == '1';
        }
    }
    ::close(fd);
    return ok;
}

TForceServer::TForceServer(std::string path, TLineHandler handler)
    : FPath(std::move(path)), FHandler(std::move(handler)) {
    const std::string folder = FolderOf(FPath);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        Fail(folder, errno);
    if (!PrivateFolder(folder))
        throw ESentrelSocketError(
            sl::SafeFormat(sl::_("The folder \"%s\" is not private to this user"), folder), EPERM);
    sockaddr_un address;
    if (!MakeAddress(FPath, address))
        Fail(FPath, ENAMETOOLONG);
    FListen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListen < 0)
        Fail(FPath, errno);
    auto bindIt = [&] {
        return ::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    };
    if (!bindIt()) {
        const int err = errno;
        struct stat sock {};
        bool replaced = false;
        if (err == EADDRINUSE && ::lstat(FPath.c_str(), &sock) == 0 && S_ISSOCK(sock.st_mode)) {
            // A socket file is left from an instance that ended without removing it, or
            // another instance listens on it.
            const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const bool listening =
                probe >= 0 &&
                ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            if (probe >= 0)
                ::close(probe);
            if (!listening && ::unlink(FPath.c_str()) == 0)
                replaced = bindIt();
        }
        if (!replaced) {
            ::close(FListen);
            Fail(FPath, err);
        }
    }
    if (::chmod(FPath.c_str(), 0600) != 0 || ::listen(FListen, 8) != 0) {
        const int err = errno;
        ::close(FListen);
        ::unlink(FPath.c_str());
        Fail(FPath, err);
    }
    FWake = ::eventfd(0, EFD_CLOEXEC);
    if (FWake < 0) {
        const int err = errno;
        ::close(FListen);
        ::unlink(FPath.c_str());
        Fail(FPath, err);
    }
    FThread = std::thread([this] { Execute(); });
}

TForceServer::~TForceServer() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(FWake, &one, sizeof one);
    if (FThread.joinable())
        FThread.join();
    ::close(FListen);
    ::close(FWake);
    ::unlink(FPath.c_str());
}

void TForceServer::Execute() {
    for (;;) {
        pollfd fds[2] = {{FListen, POLLIN, 0}, {FWake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        Serve(client);
        ::close(client);
    }
}

void TForceServer::Serve(int client) {
    // One short line; a client that sends nothing is given up after a while, so that it
    // cannot hold the others back for long.
    std::string line;
    char buffer[256];
    while (line.size() < 256 && line.find('\n') == std::string::npos) {
        if (!WaitFd(client, POLLIN, 2000))
            return;
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        line.append(buffer, static_cast<size_t>(got));
    }
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    [[maybe_unused]] const ssize_t sent = ::send(client, "1\n", 2, MSG_NOSIGNAL);
    if (FHandler)
        FHandler(line);
}

} // namespace sentrel
