#pragma once
// A syslog socket of the test's own: a datagram socket bound in a private folder, named
// to the programs by STOWLINE_SYSLOG_SOCKET, that hands back the datagrams it got.
#include "support/TestSupport.h"

#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace sltest {

class SyslogTestSocket {
public:
    SyslogTestSocket() : FPath(FDir / "log") {
        FFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, FPath.c_str(), sizeof address.sun_path - 1);
        FBound = FFd >= 0 && bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~SyslogTestSocket() {
        if (FFd >= 0)
            close(FFd);
    }
    SyslogTestSocket(const SyslogTestSocket&) = delete;
    SyslogTestSocket& operator=(const SyslogTestSocket&) = delete;

    bool Bound() const { return FBound; }
    const std::string& Path() const { return FPath; }
    // "STOWLINE_SYSLOG_SOCKET=<path>" for a program's environment.
    std::string Env() const { return "STOWLINE_SYSLOG_SOCKET=" + FPath; }

    // Every datagram that has arrived, waiting up to waitMs for the first one.
    std::vector<std::string> Take(int waitMs = 0) {
        std::vector<std::string> lines;
        for (;;) {
            pollfd p{FFd, POLLIN, 0};
            if (poll(&p, 1, lines.empty() ? waitMs : 0) <= 0)
                return lines;
            char buffer[65536];
            const ssize_t n = recv(FFd, buffer, sizeof buffer, 0);
            if (n < 0)
                return lines;
            lines.emplace_back(buffer, static_cast<size_t>(n));
        }
    }
    // Stops listening; the socket file stays, as a log that has gone away leaves it.
    void Close() {
        close(FFd);
        FFd = -1;
    }

private:
    TempDir FDir;
    std::string FPath;
    int FFd = -1;
    bool FBound = false;
};

} // namespace sltest
