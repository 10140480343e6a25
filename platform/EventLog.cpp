/*
 * Turns an event into one syslog line and sends it as a single datagram to a local socket.
 * WriteEventLog picks the body, EventLogLine builds the header and has OneLine flatten the text,
 * and SendDatagram hands it over and reports an errno value. The line is built before sending, so
 * standard error gets exactly what the log refused.
 */
#include "platform/EventLog.h"

#include "platform/StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sl {

namespace {

constexpr int FacilityUser = 1;

// Syslog severities: 3 error, 4 warning, 6 informational. A type outside the enumeration counts as
// informational.
int Severity(int eventType) {
    switch (eventType) {
    case etError:
        return 3;
    case etWarning:
        return 4;
    default:
        return 6;
    }
}

// The text on one line: its own line breaks become "; ", while those inside the values
// (the insertion strings where they stand in the text: a name, a path) are control
// characters like any other, shown as "\x0A", so a value cannot pass for lines of the
// entry.
std::string OneLine(std::string_view text, const std::vector<std::string>& values = {}) {
    std::vector<bool> inValue(text.size(), false);
    for (const std::string& value : values) {
        // Only line breaks look at the marks, so other values need none. This also skips empty
        // values, for which the search below would never advance.
        if (value.find_first_of("\r\n") == std::string::npos)
            continue;
        for (size_t at = text.find(value); at != std::string_view::npos;
             at = text.find(value, at + value.size()))
            std::fill(inValue.begin() + static_cast<std::ptrdiff_t>(at),
                      inValue.begin() + static_cast<std::ptrdiff_t>(at + value.size()), true);
    }
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((text[i] == '\r' || text[i] == '\n') && !inValue[i]) {
            // A CR LF pair gives one "; ", not two.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' && !inValue[i + 1])
                ++i;
            line += "; ";
        } else {
            line += text[i];
        }
    }
    // Must come after the loop: the breaks kept from inside values are turned into visible escapes
    // here.
    return EscapeControlChars(line);
}

int SendDatagram(const std::string& path, const std::string& line) {
    sockaddr_un address{};
    // The closing null has to fit too, as it is copied with the path.
    if (path.size() >= sizeof address.sun_path)
        return ENAMETOOLONG;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    int error = 0;
    // The error is saved before close, which may change errno.
    if (sendto(fd, line.data(), line.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
               sizeof address) < 0)
        error = errno;
    close(fd);
    return error;
}

} // namespace

std::string EventLogSocket() {
    const char* path = std::getenv("STOWLINE_SYSLOG_SOCKET");
    return path && *path ? path : "/dev/log";
}

// Looks at the socket's node only, so a later send can still fail.
bool EventSourceExists(std::string_view) {
    struct stat st {};
    return stat(EventLogSocket().c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string EventLogLine(std::string_view source, int eventType, uint32_t eventId,
                         std::string_view text, time_t when, pid_t pid,
                         const std::vector<std::string>& values) {
    // Own month names, since strftime would follow the locale.
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    tm local{};
    localtime_r(&when, &local);
    char head[96];
    // The priority is facility * 8 + severity, so an error gives 1 * 8 + 3 = 11. The day is padded
    // with a blank: "<11>Jan  5 09:03:07 ".
    std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d ",
                  FacilityUser * 8 + Severity(eventType), months[local.tm_mon % 12], local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    char id[24];
    std::snprintf(id, sizeof id, "[0x%08X] ", eventId);
    return head + OneLine(source) + "[" + std::to_string(pid) + "]: " + id + OneLine(text, values);
}

int WriteEventLog(std::string_view source, int eventType, int /*category*/,
                  const std::vector<std::string>& strings, uint32_t eventId,
                  std::string_view text) {
    std::string body(text);
    // {"a", "b"} gives "a; b"; empty strings at the front add no separator.
    if (body.empty())
        for (const std::string& s : strings)
            body += (body.empty() ? "" : "; ") + s;
    const std::string line =
        EventLogLine(source, eventType, eventId, body, time(nullptr), getpid(), strings);
    const int error = SendDatagram(EventLogSocket(), line);
    if (error != 0)
        std::cerr << line << std::endl;
    return error;
}

} // namespace sl
