#pragma once
// Writing a whole file so that a reader sees either the old content or the new one,
// never a mix: the data goes to a new file beside the target, is flushed to disk, and
// is renamed over the target. A failure at any step leaves the old file untouched and
// removes the new one.

#include <functional>
#include <string>
#include <string_view>

namespace sl {

// Writes data to path. A symbolic link is followed: the file it points to is replaced
// and the link stays. The new file keeps the old file's permission bits (and owner, where
// permitted); a new file gets the default permissions. Throws EOSError with the system's
// text and errno.
void WriteFileAtomic(const std::string& path, std::string_view data);

// The final file a path names, following symbolic links (also dangling ones).
std::string ResolveLinkChain(const std::string& path);

// Test seam: called before each step ("create", "write", "sync", "rename") with the
// temporary file's path; a non-zero return is taken as that step's errno.
using TAtomicWriteFault = std::function<int(std::string_view step, const std::string& tempPath)>;
void SetAtomicWriteFault(TAtomicWriteFault fault);

} // namespace sl
