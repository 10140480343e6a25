/*
 * Finds out whether a graphical display answers by opening and at once closing a stream connection
 * to it. DisplayReachable takes the names from the environment, and the Wayland and X functions
 * turn them into a socket path or a host and port. TSocket closes the descriptor on each way out,
 * so a probe leaves nothing open.
 */
#include "platform/DisplayProbe.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace sl {
namespace {

class TSocket {
public:
    explicit TSocket(int fd) : FFd(fd) {}
    ~TSocket() {
        if (FFd >= 0)
            ::close(FFd);
    }
    // A copy would close the same descriptor twice.
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    int Fd() const { return FFd; }

private:
    int FFd;
};

// Connects to a local socket; `abstractName` uses Linux's abstract namespace, where X
// servers also listen.
bool UnixSocketAnswers(const std::string& path, bool abstractName) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t offset = abstractName ? 1 : 0;
    // Leaves room for one byte beyond the name: the leading null of an abstract name or the
    // closing null of a path.
    if (path.empty() || path.size() + offset >= sizeof(addr.sun_path))
        return false;
    std::memcpy(addr.sun_path + offset, path.data(), path.size());
    // An abstract name is compared by its full length, so no closing null is counted.
    // "/tmp/.X11-unix/X1" has 17 characters and takes 18 bytes of sun_path either way.
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                                 path.size() + (abstractName ? 0 : 1));
    TSocket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.Fd() < 0)
        return false;
    return ::connect(s.Fd(), reinterpret_cast<const sockaddr*>(&addr), len) == 0;
}

bool TcpAnswers(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    bool ok = false;
    // A host may have several addresses; the first that accepts ends the loop.
    for (addrinfo* a = found; a && !ok; a = a->ai_next) {
        TSocket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        ok = s.Fd() >= 0 && ::connect(s.Fd(), a->ai_addr, a->ai_addrlen) == 0;
    }
    ::freeaddrinfo(found);
    return ok;
}

} // namespace

bool XDisplayAnswers(const std::string& display) {
    // The last colon separates the number, so a host may hold colons itself: "::1:0" gives host
    // "::1" and number "0".
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::string host = display.substr(0, colon);
    std::string number = display.substr(colon + 1);
    // Drops the screen: "1.0" becomes "1".
    number = number.substr(0, number.find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
        number.size() > 5)
        return false;
    const int n = std::atoi(number.c_str());
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + number;
        return UnixSocketAnswers(path, true) || UnixSocketAnswers(path, false);
    }
    if (host.size() > 1 && host.back() == ':') // DECnet "host::n" is not served here
        return false;
    // Display n listens on TCP port 6000 + n, so "host:1" is tried on 6001.
    return TcpAnswers(host, 6000 + n);
}

bool WaylandDisplayAnswers(const std::string& name) {
    if (name.empty())
        return false;
    if (name.front() == '/')
        return UnixSocketAnswers(name, false);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    return UnixSocketAnswers(std::string(runtime) + "/" + name, false);
}

bool DisplayReachable() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A Wayland name that does not answer still leaves X to be tried.
    if (wayland && *wayland && WaylandDisplayAnswers(wayland))
        return true;
    const char* x = std::getenv("DISPLAY");
    return x && *x && XDisplayAnswers(x);
}

} // namespace sl
