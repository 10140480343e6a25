#pragma once
// "Open": one backed-up file restored into a private folder for viewing, unpacked and
// decrypted on the way, beside the restore runs so that the window, the driver and the
// tests reach the same code. The window hands the file written to the desktop.

#include "programs/fetchback/core/RestoreRun.h"

#include <string>

namespace fetchback {

// An archive opened as a whole that holds other than one entry: nothing is restored.
inline constexpr int rsNotOneEntry = -5;
// Nothing to open (an entry the archive no longer holds, a row without an archive).
inline constexpr int rsNothing = -6;

struct TOpenResult {
    // rsRestored; rsCancelled (the password question); rsNotOneEntry; rsNothing; above 0
    // a result word of the engine.
    int Result = rsNothing;
    std::string Target; // the file written
    int Entries = 0;    // with rsNotOneEntry: how many the archive holds
};

// "Open" on the directory page: path (a file, an archive, or a file inside one,
// "/b/set.zip/docs/a.txt") restored into folder with the run's options, unpacked and
// decrypted as they say, without the overwrite rule. An archive is opened only when it
// holds one entry. The run's password question and its retries; the password stays
// known to the run. An archive that cannot be read gives its result word.
TOpenResult RestoreForViewing(TRestoreRun& run, const std::string& path, const std::string& folder);

} // namespace fetchback
