#include "programs/sentrel/core/ForceSocket.h"

#include "foundation/ExtSysUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace sentrel {

namespace {

constexpr const char* kSocketName = "force";
// Held by a start while it binds the socket, so that two starts that both find a socket
// file left by a killed instance cannot each take it for their own.
constexpr const char* kLockName = "lock";
constexpr auto kLockWait = std::chrono::seconds(5);

[[noreturn]] void Fail(const std::string& what, int err) {
    throw ESentrelSocketError(what + ": " + sl::SystemErrorMessage(err), err);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The socket's address: its path, or, where that is longer than an address holds, the
// same name reached through the open folder.
bool MakeAddress(const std::string& path, int folder, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::string name = path;
    if (name.size() >= sizeof address.sun_path)
        name = "/proc/self/fd/" + std::to_string(folder) + "/" + NameOf(path);
    if (name.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    return true;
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

// Whether it is a folder of this user that nobody else may enter.
bool IsPrivate(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The socket's folder, opened without following a link in its place; -1 when it is not
// there.
int OpenSocketFolder(const std::string& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

std::string ForceSocketPath(const std::string& settingsDir) {
    return sl::AddTrailingDelimiter(settingsDir) + "Sentrel.run/" + kSocketName;
}

std::string NotAloneText(const std::string& path, bool otherInstance) {
    const std::string shown = sl::EscapeControlChars(path);
    return otherInstance
               ? sl::SafeFormat(sl::_("Sentrel runs already (\"%s\") but does not answer: this "
                                      "start ends without monitoring"),
                                shown)
               : sl::SafeFormat(sl::_("Sentrel cannot make sure that it runs only once "
                                      "(\"%s\"): this start ends without monitoring"),
                                shown);
}

bool SendForceLine(const std::string& path, const std::string& line, int timeoutMs) {
    // Only an instance of this user may be told to take over: another account could
    // otherwise make the folder, answer, and so keep this start from watching anything.
    const sl::TFileHandle folder(OpenSocketFolder(FolderOf(path)));
    struct stat st {};
    struct stat sock {};
    if (!folder.Valid() || ::fstat(folder.Get(), &st) != 0 || !IsPrivate(st) ||
        ::fstatat(folder.Get(), NameOf(path).c_str(), &sock, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISSOCK(sock.st_mode) || sock.st_uid != ::geteuid())
        return false;
    sockaddr_un address;
    if (!MakeAddress(path, folder.Get(), address))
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
    : FPath(std::move(path)), FName(NameOf(FPath)), FHandler(std::move(handler)) {
    const std::string folder = FolderOf(FPath);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        Fail(folder, errno);
    sl::TFileHandle held(OpenSocketFolder(folder));
    struct stat st {};
    if (!held.Valid() || ::fstat(held.Get(), &st) != 0) {
        const int err = errno;
        struct stat link {};
        if (::lstat(folder.c_str(), &link) != 0 || S_ISDIR(link.st_mode))
            Fail(folder, err);
        st = link; // a link or a file in the folder's place
    }
    if (!IsPrivate(st))
        throw ESentrelSocketError(
            sl::SafeFormat(sl::_("The folder \"%s\" is not private to this user"), folder), EPERM);
    sockaddr_un address;
    if (!MakeAddress(FPath, held.Get(), address))
        Fail(FPath, ENAMETOOLONG);

    // Two starts at once: one binds, the other finds it listening. The lock is held only
    // while the socket is bound, and waited for within a bound.
    sl::TWriteOpen how;
    how.Kind = sl::TWriteKind::wkUpdate;
    how.Links = sl::TWriteLinks::wlNoLink;
    how.Private = true;
    how.OwnFileOnly = true;
    sl::TFileHandle lock;
    if (const int err = sl::OpenWriteFile(folder + "/" + kLockName, how, lock))
        Fail(folder + "/" + kLockName, err);
    const auto lockEnd = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > lockEnd)
            Fail(folder + "/" + kLockName, errno == EINTR ? EWOULDBLOCK : errno);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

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
        if (err == EADDRINUSE &&
            ::fstatat(held.Get(), FName.c_str(), &sock, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISSOCK(sock.st_mode)) {
            // A socket file is left from an instance that ended without removing it, or
            // another instance listens on it.
            const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const bool listening =
                probe >= 0 &&
                ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            if (probe >= 0)
                ::close(probe);
            if (!listening && ::unlinkat(held.Get(), FName.c_str(), 0) == 0)
                replaced = bindIt();
        }
        if (!replaced) {
            ::close(FListen);
            FListen = -1;
            Fail(FPath, err);
        }
    }
    if (::fchmodat(held.Get(), FName.c_str(), 0600, 0) != 0 || ::listen(FListen, 8) != 0) {
        const int err = errno;
        ::close(FListen);
        FListen = -1;
        ::unlinkat(held.Get(), FName.c_str(), 0);
        Fail(FPath, err);
    }
    FWake = ::eventfd(0, EFD_CLOEXEC);
    if (FWake < 0) {
        const int err = errno;
        ::close(FListen);
        FListen = -1;
        ::unlinkat(held.Get(), FName.c_str(), 0);
        Fail(FPath, err);
    }
    FFolder = held.Release();
    FThread = std::thread([this] { Execute(); });
}

TForceServer::~TForceServer() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(FWake, &one, sizeof one);
    if (FThread.joinable())
        FThread.join();
    ::close(FListen);
    ::close(FWake);
    ::unlinkat(FFolder, FName.c_str(), 0);
    ::close(FFolder);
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
