#pragma once
// The freedesktop Trash: a trashed file goes to the "files" folder of a trash on its own
// file system, with a ".trashinfo" file in "info" that holds its original path and the
// time of deletion, so that the desktop's trash can show and restore it.
//   home trash   $XDG_DATA_HOME/Trash (files on the same file system as it)
//   other disks  <mount point>/.Trash/<uid> when ".Trash" is a sticky folder (not a
//                link), else <mount point>/.Trash-<uid>
// A file is never copied into a trash on another file system: when no trash can be made
// on its own, it stays and the error is given.

#include <string>

namespace sl {

// $XDG_DATA_HOME/Trash.
std::string HomeTrashDir();

// Moves the file, folder or link (not what a link points to) into the Trash; 0 or the
// errno value of the failing step (the file then stays where it was). trashedAs, when
// given, receives the path the file has in the trash's "files" folder.
int MoveToTrash(const std::string& path, std::string* trashedAs = nullptr);

} // namespace sl
