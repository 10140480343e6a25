#pragma once
// Desktop shortcuts that start backups unattended. Each shortcut is written twice as a
// freedesktop entry: "<name>.desktop" in the user's desktop folder (user-dirs.dirs), and
// "stowline-<name>.desktop" in $XDG_DATA_HOME/applications, so it is in the menu where
// the desktop shows no icons; the prefix keeps it from hiding another program's entry.

#include "platform/Exceptions.h"

#include <string>
#include <string_view>

namespace sl {

// A shortcut that could not be written: an invalid name, or the system's error.
class EDesktopShortcutError : public Exception {
public:
    using Exception::Exception;
};

struct TDesktopShortcut {
    std::string Name;        // the shortcut's name, also its file name
    std::string Description; // the entry's comment
    std::string Program;
    std::string Arguments; // a command line kept as one string (SplitCommandLine's rule)
    // The folder the program starts in ("Path="): made when missing; left out of the
    // entry when it cannot be made, since launchers refuse an entry whose folder is absent.
    std::string WorkingFolder;
    std::string Icon; // an icon name or file ("Icon="); none when empty
};

// Whether a shortcut name can be a file name in the desktop folder: not empty, no "/",
// no control character and no leading ".", which would hide the file.
bool IsValidShortcutName(std::string_view name);

// Where the two files of a named shortcut go.
std::string DesktopShortcutFile(std::string_view name);
std::string MenuShortcutFile(std::string_view name);

// Whether a shortcut of that name is there (either file): the caller asks before it
// replaces one.
bool DesktopShortcutExists(std::string_view name);

// Writes both files, mode 0755, replacing earlier ones whole; the desktop folder is
// created when missing. A link standing in place of a file is replaced itself and the
// file it points to is left alone. Where gio is installed the desktop copy is marked
// trusted, so the desktop starts it without asking; that step failing is no error.
// Raises EDesktopShortcutError for a name IsValidShortcutName refuses (nothing is
// written) and when a file cannot be written.
void WriteDesktopShortcut(const TDesktopShortcut& shortcut);

} // namespace sl
