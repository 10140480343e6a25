#pragma once
// The event log: entries go to the system log as RFC 3164 datagrams on the local syslog
// socket, facility "user", with the source as the tag and the event id before the text:
//   <PRI>Mmm dd hh:mm:ss Source[pid]: [0x40000017] text
// The socket is STOWLINE_SYSLOG_SOCKET when set (tests), else /dev/log. Where no log
// takes the datagram the same line goes to standard error, so a report is never lost.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace sl {

// Types of entries, with the event log's numbers.
enum TEventType : int { etError = 1, etWarning = 2, etInformation = 4 };

// The socket entries are sent to.
std::string EventLogSocket();

// Whether entries of the source can reach a log: the socket is there. Nothing is ever
// registered; the source only names the entries.
bool EventSourceExists(std::string_view source);

// The datagram of an entry at the local time `when` from process `pid`. Line breaks in
// the text become "; " and other control characters are shown as "\xHH", so one entry
// stays one line; a line break inside one of the values where it stands in the text (a
// name given by the user) is such a control character too.
std::string EventLogLine(std::string_view source, int eventType, uint32_t eventId,
                         std::string_view text, time_t when, pid_t pid,
                         const std::vector<std::string>& values = {});

// Writes an entry: the text when given, else the insertion strings joined by "; "; the
// line breaks of the strings are shown as "\x0A" wherever they stand. The category has no
// counterpart in the system log and is not sent. 0 when the log took it; otherwise the
// errno value of the failure, and the line went to standard error.
int WriteEventLog(std::string_view source, int eventType, int category,
                  const std::vector<std::string>& strings, uint32_t eventId,
                  std::string_view text = {});

} // namespace sl
