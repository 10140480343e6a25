#pragma once
// Whether a graphical display can be reached before any window library is started. A
// display that is named but does not answer (a stale DISPLAY in a scheduled run, a
// closed session's Wayland socket) counts as none, so unattended runs go on without a
// window instead of aborting in the toolkit.

#include <string>

namespace sl {

// True when the X server named by `display` (":1", ":1.0", "unix:1", "host:1") accepts a
// connection on its socket. Only the socket is tried: no authority is read.
bool XDisplayAnswers(const std::string& display);
// True when the Wayland compositor socket named by `name` (relative to $XDG_RUNTIME_DIR,
// or an absolute path) accepts a connection.
bool WaylandDisplayAnswers(const std::string& name);
// True when $WAYLAND_DISPLAY or $DISPLAY names a display that answers.
bool DisplayReachable();

} // namespace sl
