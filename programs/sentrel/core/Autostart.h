#pragma once
// Start on logon: Sentrel's entry in the desktop's autostart folder,
// $XDG_CONFIG_HOME/autostart/sentrel.desktop, starting the running program with /hide
// /force. The entry counts as on when the file exists and neither hides it (Hidden=true)
// nor switches it off (X-GNOME-Autostart-enabled=false); a user's own keys are kept.

#include <string>

namespace sentrel {

std::string AutostartPath();

// Whether the entry at path starts Sentrel on logon.
bool AutostartEnabled(const std::string& path);
// What every start does: an existing entry gets the running program (exe) in Exec and
// the title in Comment; every other key stays, so a user's Hidden=true stays too.
// Nothing happens without the file. False when it could not be written.
bool RefreshAutostart(const std::string& path, const std::string& exe, const std::string& comment);
// Ticking the menu item: writes the entry (creating its folder) and takes back whatever
// switched it off. Throws sl::EOSError when the file cannot be written.
void EnableAutostart(const std::string& path, const std::string& exe, const std::string& comment);
// Unticking: removes the file. False (with errno's text in *error) when it stays.
bool DisableAutostart(const std::string& path, std::string* error = nullptr);

} // namespace sentrel
