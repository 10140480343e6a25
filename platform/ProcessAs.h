#pragma once
// Starting a program under another account. The program runs through `su -l USER -c`
// on a pseudo-terminal of its own: the password is typed into that terminal when su asks
// for it and goes nowhere else (no argument, no environment, no log). A marker line
// that the account's shell prints before it starts the program tells a refused logon
// from the program's own exit code.

#include "platform/WinExecute.h"

#include <string>
#include <string_view>

namespace sl {

// Where su is found; tests put a stand-in there.
void SetSuPath(std::string path);
std::string GetSuPath();

// Starts the command line (split by SplitCommandLine) as the user, in the folder when
// one is given; waits only until the logon has succeeded. The domain has no meaning for
// local accounts and is ignored. Each display of the caller that the account can reach
// is handed on: the X11 display when the account may read the authority file or the X
// server's access list names it (SI:localuser:NAME), the Wayland socket when it may
// write it. When the caller has a display and the account reaches none, that is the
// error, and its text names the grant that would help. Raises EProcessError for a
// refused password (EACCES), a missing account (ESRCH), a missing su (ENOENT), an
// unreachable display (EPERM) and any other failure of the logon.
TProcess StartProcessAsUser(const std::string& user, const std::string& domain,
                            const std::string& password, const std::string& currentFolder,
                            std::string_view commandLine);

// The same as a job (TJobKind::jkTerminal) that EndJobs reaches whole: a small watcher of
// the account's own, in the session su made, takes commands from the terminal. "stop"
// sends SIGTERM to the job's process group; "kill", the end of the terminal (the caller
// gone) or the program's end after a stop kill every process of that session.
TProcess StartJobAsUser(const std::string& user, const std::string& domain,
                        const std::string& password, const std::string& currentFolder,
                        std::string_view commandLine);

} // namespace sl
