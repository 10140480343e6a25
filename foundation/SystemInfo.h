#pragma once
// Whether the user works with a screen reader, so that windows can avoid what gets in
// its way (self-closing messages, animations).

namespace sl {

// The desktop's accessibility bus reports a screen reader (the ScreenReaderEnabled
// status that GNOME, KDE and the screen readers themselves set). False when there is no
// session bus or no accessibility service on it.
bool IsScreenReaderActive();

} // namespace sl
