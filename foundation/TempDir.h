#pragma once
// The user's private folder for temporary files, used by the engine, the mail sender and
// the programs.

#include <string>

namespace sl {

// The folder "stowline-<uid>" in the system's temporary folder ($TMPDIR when it names a
// folder, else /tmp), with a trailing "/". It is created with mode 0700 when missing and
// used only while it is a real folder (not a link) owned by us; its mode is then narrowed
// to 0700. When another account holds that name, a fresh folder with a unique name is
// made instead, so the answer is always private. Throws EOSError when no folder can be
// made. Reads the environment at each call.
std::string GetTempDir();

} // namespace sl
