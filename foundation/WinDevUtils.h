#pragma once
// Drives and volumes. A "drive" is the mount point that holds a path; its kind comes from
// the file system and the block device behind it, its label from udev's label links or
// the file system's header. platform/Mounts reads them, from roots that tests can move.

#include "platform/Mounts.h"

#include <string>
#include <string_view>

namespace sl {

// Kinds of drive (GetDriveKind).
enum : int {
    dkUnknown = 0,   // the mount table cannot be read, or a kernel file system
    dkNoRootDir = 1, // no drive: a relative path, or a mount point that is gone
    dkRemovable = 2, // removable media and every disk on the USB bus
    dkFixed = 3,
    dkRemote = 4, // nfs, cifs/smb3, network file systems through FUSE
    dkOptical = 5,
    dkRamDisk = 6, // tmpfs, ramfs
};

// Kinds of volume (GetVolumeKind).
enum : int {
    vkUnknown = 0,   // drive kinds 0 and 1
    vkLocal = 1,     // fixed disk, RAM disk, or a volume GUID path
    vkNoDrive = 2,   // no drive in the path
    vkRemovable = 3, // removable or optical
    vkNetwork = 4,   // network drive or UNC path
};

int GetDriveKind(std::string_view path);
int GetVolumeKind(std::string_view path);
// Volume kind 1 or 3.
bool IsLocalVolume(std::string_view path);

// The label of the path's drive, trimmed (empty for a drive without one). On failure
// false and the text "not available".
bool GetVolumeName(std::string_view path, std::string& label);

// The first drive in the mount table from the index on (0 = the first) whose label
// equals the given one ignoring case, as its mount point with a trailing "/"; false and
// an empty text when none. Drives hidden under a later mount are passed over.
bool FindVolumeDrive(std::string_view label, size_t firstDrive, std::string& drive);
std::string FindVolumeDrive(std::string_view label, size_t firstDrive = 0);

struct TStorageDescriptor {
    TBusType BusType = TBusType::Unknown;
    bool RemovableMedia = false;
    std::string DeviceName;
    std::string VendorId;
    std::string ProductId;
};

// The storage device behind the path's drive; false when it has no block device (network
// and memory file systems) or the device is not known.
bool GetStorageDescriptor(std::string_view path, TStorageDescriptor& descriptor);
// The path's drive is a disk on the USB bus.
bool IsUsbDrive(std::string_view path);

} // namespace sl
