#include "ui/DisplayStart.h"

#include "platform/DisplayProbe.h"
#include "ui/ShowMessageDlg.h"

#include <cstdlib>

namespace sl {

bool ChooseDisplayBeforeApp() {
    const bool headless = !DisplayReachable();
    if (headless) {
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // A named display that does not answer must not be tried by the toolkit: the xcb
        // plugin aborts the program when it cannot connect.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        SetUnattendedMessages(true);
    }
    return headless;
}

} // namespace sl
