#pragma once
// Ending the programs that have windows on the X11 display before an unattended run:
// every titled top-level window's process, never our own, its ancestors, the window
// manager or panels and desktops. SIGTERM first, SIGKILL for those still there after the
// grace time.

#include <string>
#include <vector>

namespace runbell {

struct TTerminateResult {
    std::vector<std::string> Ended;  // the programs ended (executable or window title)
    std::vector<std::string> Errors; // each failure as the log's two lines
};

// With no X11 display (DISPLAY unset or unreachable) one error.
TTerminateResult TerminateX11Programs(int graceMs = 5000);

} // namespace runbell
