#pragma once
// What a device backup run needs from whoever drives it: the window, the unattended
// start or a test. The run calls these on the thread that started it, so a host needs
// no locking of its own.

#include "foundation/LangUtils.h"

#include <string>

namespace gadgetsave {

enum class TMessageKind { mkInformation, mkError };

class IDeviceHost {
public:
    virtual ~IDeviceHost() = default;
    // A line of the progress log, after indent blanks.
    virtual void LogLine(int indent, const std::string& text) = 0;
    // Replaces the last line of the log (a count that keeps growing).
    virtual void RewriteLastLine(int indent, const std::string& text) = 0;
    // A yes/no question; an unattended host without a person answers no.
    virtual bool Confirm(const std::string& text) = 0;
    virtual void ShowMessage(TMessageKind kind, const std::string& text) = 0;
    // The folder now copied, for the window's last-folder field.
    virtual void Progress(const std::string& folder) = 0;
    // Called between files and while a copy is running: a window processes its events.
    virtual void Pump() = 0;
    virtual bool Paused() const = 0;
    virtual bool Stopped() const = 0;
    // The line a stopped run ends with: who stopped it, where the host knows.
    virtual std::string StopText() const { return sl::_("Stopped by user"); }
};

} // namespace gadgetsave
