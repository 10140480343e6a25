#pragma once
// Writing a whole file so that a reader sees either the old content or the new one,
// never a mix: the data goes to a new file beside the target, is flushed to disk, and
// is renamed over the target. A failure at any step leaves the old file untouched and
// removes the new one. The streaming form is TAtomicFileStream in FileUtils.

#include "foundation/FileUtils.h"

#include <string>
#include <string_view>

namespace sl {

// Writes data to path. A symbolic link of ours (or root's) is followed: the file it points
// to is replaced and the link stays; one of another account (also further along the chain)
// is not: EOSError with EACCES, and nothing changes. A file whose write permission is off
// (for its owner, or for us) is kept: EOSError with EACCES. The new file keeps the old
// file's permission bits (and owner, where permitted); a new file gets the default
// permissions. With ownerOnly the new file is the owner's alone (0600) whatever the old
// one allowed: the data hold a secret. Throws EOSError with the system's text and errno.
void WriteFileAtomic(const std::string& path, std::string_view data, bool ownerOnly = false);

// The file layer's fault seam (SetFileFault) under the name the settings-file tests
// know; the steps of a write are "create", "write", "sync" and "rename", each given the
// temporary file's path.
using TAtomicWriteFault = TFileFault;
inline void SetAtomicWriteFault(TAtomicWriteFault fault) {
    SetFileFault(std::move(fault));
}

} // namespace sl
