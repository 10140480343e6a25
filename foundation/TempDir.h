#pragma once
// The user's private folder for temporary files, used by the engine, the mail sender and
// the programs.

#include <string>

namespace sl {

// The folder "stowline-<uid>" in the system's temporary folder ($TMPDIR when it names a
// folder, else /tmp), with a trailing "/". It is created with mode 0700 when missing and
// used only while it is a real folder (not a link) owned by us with mode 0700. Anything
// else under that name (another account's folder, a link, a folder of ours that others
// could enter and may have planted entries in) is never used: a fresh folder with a
// unique name is made beside it, so the answer is always private. Throws EOSError when
// no folder can be made. Reads the environment at each call.
std::string GetTempDir();

// Removes everything inside the folder folderHandle through handles, never by path: a
// symbolic link is removed as a name and never followed, a subfolder is entered only
// through a handle opened below its parent. The folder itself stays. 0 or the errno value
// of the first failure (what can be removed is removed all the same).
int EmptyFolderAt(int folderHandle);

} // namespace sl
