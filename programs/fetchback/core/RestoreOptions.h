#pragma once
// The controls of the restore window as a run reads them: the window keeps them in its
// settings record, and a run's options are made from that record, in one place.

#include "programs/fetchback/core/RestoreRun.h"
#include "programs/fetchback/core/RestoreSettings.h"

namespace fetchback {

// The options of a run from the settings record. Source is the record's; the window puts
// in the folder the source kind takes, and the selected files.
TRestoreOptions OptionsFromSettings(const TRestoreSettings& settings);

} // namespace fetchback
