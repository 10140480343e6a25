#pragma once
// Moving a profile's folder as one piece. On one file system the folder is renamed.
// Between file systems it is copied whole, the copy is compared with the folder, and
// only then is the folder removed; a copy that fails half-way (a full disk) is removed
// again, so the profile is always whole in one place and never split between two.

#include <string>

namespace quillsafe {

struct TProfileMoveResult {
    int Error = 0;           // 0, or the errno value of the step that failed
    bool SourceLeft = false; // moved, but parts of the old folder could not be removed
};

// Moves the folder source to destination: a name that does not exist in an existing
// folder, or an empty folder. On an error the source is as it was and the destination
// as it was before the call (an empty folder that was there stays).
TProfileMoveResult MoveProfileFolder(const std::string& source, const std::string& destination);

} // namespace quillsafe
