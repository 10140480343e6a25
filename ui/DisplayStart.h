#pragma once
// The choice every program makes before its application object exists: with no display
// that answers, Qt draws offscreen and no message box waits for a click.

namespace sl {

// Call first thing in main(), before QApplication is built. Returns true for a run
// without a display: QT_QPA_PLATFORM is then set to "offscreen" (unless the caller's
// environment already chose a platform) and message boxes are answered at once, as an
// unattended run needs. A DISPLAY or WAYLAND_DISPLAY that names no live server counts as
// none.
bool ChooseDisplayBeforeApp();

} // namespace sl
