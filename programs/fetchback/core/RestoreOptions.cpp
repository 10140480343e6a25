/*
 * Copies the settings record field by field into a fresh options record; Files is not assigned
 * here, so it stays empty until the caller adds the selection.
 */
#include "programs/fetchback/core/RestoreOptions.h"

namespace fetchback {

TRestoreOptions OptionsFromSettings(const TRestoreSettings& s) {
    TRestoreOptions o;
    o.Source = s.Source;
    o.Target = s.Target;
    o.Overwrite = s.Overwrite;
    // Timespan becomes the tolerance, in seconds, of the only-older rule.
    o.DeltaTime = s.Timespan;
    o.DstIgnore = s.IgnoreDst;
    o.Unpack = s.Unpack;
    o.ReadProtected = s.ReadProtected;
    o.ArchiveBit = s.ArchiveBit;
    o.SubDirs = s.SubDirs;
    o.EmptyDirs = s.EmptyDirs;
    o.BakMode = s.BakCopies;
    o.BakSuffix = s.BakSuffix;
    o.BakDate = s.BakDate;
    o.RestoreDate = s.RestoreDate;
    o.SubDirMask = s.SubDirMask;
    o.DriveID = s.DriveID;
    o.FilterMode = s.FilterMode;
    o.Filter = s.Filter;
    return o;
}

} // namespace fetchback
