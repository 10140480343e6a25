#include "foundation/SystemInfo.h"

#include "foundation/Exceptions.h"
#include "foundation/WinExecute.h"

namespace sl {

bool IsScreenReaderActive() {
    // One property read on the session bus; the reply names the value's type and the
    // value ("boolean true"). A bus that does not answer within two seconds counts as no.
    static constexpr const char* kQuery =
        "sh -c \"dbus-send --session --print-reply=literal --reply-timeout=2000 "
        "--dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Get "
        "string:org.a11y.Status string:ScreenReaderEnabled 2>/dev/null "
        "| grep -q 'boolean true'\"";
    try {
        TProcess query = StartProcess(kQuery);
        return WaitForProcess(query, 3000, true) == 0;
    } catch (const Exception&) {
        return false;
    }
}

} // namespace sl
