#pragma once
// The user's folders as the freedesktop base-directory and user-directory conventions
// name them: the configuration and data homes and the folders listed in
// $XDG_CONFIG_HOME/user-dirs.dirs (desktop, documents, downloads, music, pictures,
// videos, templates, public share). Read from the environment at each call, so a
// changed HOME or XDG variable takes effect at once.

#include <string>
#include <string_view>
#include <vector>

namespace sl {

// $HOME, else the account's home folder; never with a trailing "/".
std::string HomeDir();
// $XDG_CONFIG_HOME, else ~/.config (a relative value is ignored, as the convention says).
std::string XdgConfigHome();
// $XDG_DATA_HOME, else ~/.local/share.
std::string XdgDataHome();
// $XDG_CONFIG_DIRS, else /etc/xdg.
std::vector<std::string> XdgConfigDirs();

// A folder of user-dirs.dirs by its key without the XDG_ and _DIR parts ("DESKTOP",
// "DOCUMENTS", "PUBLICSHARE"...). When the file does not name it: ~/Desktop for the
// desktop and the home folder for the others, as the convention's tools answer.
std::string XdgUserDir(std::string_view key);

} // namespace sl
