/*
 * Tells what kind of drive or volume holds a path, and finds drives by label and the device behind
 * them, from the mount table and the block device of the mount found. PresentDrive does the lookup
 * for labels and descriptors; GetDriveKind goes through the same steps itself, which lets it tell
 * an unreadable table from a missing drive. GetVolumeKind reduces its answer to the coarser volume
 * kinds. The table is asked for again at each call, so an index into it may mean another drive
 * once mounts change.
 */
#include "foundation/WinDevUtils.h"

#include "foundation/LangUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"

#include <optional>
#include <sys/stat.h>

namespace sl {

namespace {

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// File systems that live on a local disk even where the table shows no block device
// (an overlay of a container, a pool of disks).
bool IsLocalDiskFsType(std::string_view fsType) {
    static constexpr std::string_view kLocal[] = {"overlay", "zfs",  "btrfs", "xfs",     "ext4",
                                                  "ext3",    "ext2", "f2fs",  "bcachefs"};
    for (const auto t : kLocal)
        if (t == fsType)
            return true;
    return false;
}

bool IsUncPath(std::string_view path) {
    return path.starts_with("\\\\");
}

bool IsVolumeGuidPath(std::string_view path) {
    return path.starts_with("\\\\?\\Volume{");
}

// The drive that holds an absolute path, when its mount point is there.
std::optional<TMountEntry> PresentDrive(std::string_view path) {
    if (!path.starts_with('/'))
        return std::nullopt;
    const auto mounts = ReadMountTable();
    if (!mounts)
        return std::nullopt;
    auto mount = FindMount(*mounts, path);
    // A mount point that cannot be examined or is no folder counts as no drive.
    if (!mount || !IsDirectory(mount->MountPoint))
        return std::nullopt;
    return mount;
}

} // namespace

int GetDriveKind(std::string_view path) {
    // "\\server\share" is remote. The prefixes "\\?\" and "\\.\" name local devices, so they drop
    // to the next test and give dkNoRootDir.
    if (IsUncPath(path) && !path.starts_with("\\\\?\\") && !path.starts_with("\\\\.\\"))
        return dkRemote;
    if (!path.starts_with('/'))
        return dkNoRootDir;
    const auto mounts = ReadMountTable();
    if (!mounts)
        return dkUnknown;
    const auto mount = FindMount(*mounts, path);
    if (!mount || !IsDirectory(mount->MountPoint))
        return dkNoRootDir;
    // Network and memory file systems are settled by type, before a block device is asked for.
    if (IsNetworkFsType(mount->FsType, mount->Source))
        return dkRemote;
    if (IsMemoryFsType(mount->FsType))
        return dkRamDisk;
    if (const auto device = GetBlockDevice(*mount)) {
        // Optical comes first: such drives commonly report removable media or sit on USB, and
        // would otherwise end as dkRemovable.
        if (device->Optical)
            return dkOptical;
        // A hard disk in a USB case is taken out like a stick: backups to it are
        // backups to removable media.
        if (device->Removable || device->Bus == TBusType::Usb)
            return dkRemovable;
        return dkFixed;
    }
    // Without a known block device the type decides: "overlay" gives dkFixed, "proc" dkUnknown.
    return IsLocalDiskFsType(mount->FsType) ? dkFixed : dkUnknown;
}

int GetVolumeKind(std::string_view path) {
    // Tested before the UNC form, because a volume GUID path also starts with two backslashes and
    // would come out as vkNetwork.
    if (IsVolumeGuidPath(path))
        return vkLocal;
    if (IsUncPath(path))
        return vkNetwork;
    if (!path.starts_with('/'))
        return vkNoDrive;
    switch (GetDriveKind(path)) {
    case dkFixed:
    case dkRamDisk:
        return vkLocal;
    case dkRemovable:
    case dkOptical:
        return vkRemovable;
    case dkRemote:
        return vkNetwork;
    default:
        return vkUnknown;
    }
}

bool IsLocalVolume(std::string_view path) {
    const int kind = GetVolumeKind(path);
    return kind == vkLocal || kind == vkRemovable;
}

bool GetVolumeName(std::string_view path, std::string& label) {
    // Set before any lookup, so both failure returns leave this text. Callers need the result to
    // tell it from a real label.
    label = _("not available");
    const auto mount = PresentDrive(path);
    if (!mount)
        return false;
    const auto found = GetMountLabel(*mount);
    if (!found)
        return false;
    label = Trim(*found);
    return true;
}

bool FindVolumeDrive(std::string_view label, size_t firstDrive, std::string& drive) {
    drive.clear();
    if (label.empty())
        return false;
    const auto mounts = ReadMountTable();
    if (!mounts)
        return false;
    // The index counts table entries, hidden ones included; one past the end gives false.
    for (size_t i = firstDrive; i < mounts->size(); ++i) {
        const TMountEntry& m = (*mounts)[i];
        // With entries 0 and 3 both mounted on "/mnt/usb", 0 is passed over and 3 is examined.
        bool hidden = false;
        for (size_t j = i + 1; j < mounts->size() && !hidden; ++j)
            hidden = (*mounts)[j].MountPoint == m.MountPoint;
        if (hidden || !IsDirectory(m.MountPoint))
            continue;
        const auto found = GetMountLabel(m);
        if (found && !found->empty() && SameTextUtf8(Trim(*found), Trim(label))) {
            drive = AddTrailingDelimiter(m.MountPoint);
            return true;
        }
    }
    return false;
}

std::string FindVolumeDrive(std::string_view label, size_t firstDrive) {
    std::string drive;
    FindVolumeDrive(label, firstDrive, drive);
    return drive;
}

bool GetStorageDescriptor(std::string_view path, TStorageDescriptor& descriptor) {
    descriptor = {};
    const auto mount = PresentDrive(path);
    if (!mount)
        return false;
    const auto device = GetBlockDevice(*mount);
    if (!device)
        return false;
    descriptor.BusType = device->Bus;
    // The device's own flag only: a USB hard disk may have false here although GetDriveKind calls
    // it dkRemovable.
    descriptor.RemovableMedia = device->Removable;
    descriptor.DeviceName = device->Name;
    descriptor.VendorId = device->Vendor;
    descriptor.ProductId = device->Model;
    return true;
}

bool IsUsbDrive(std::string_view path) {
    TStorageDescriptor descriptor;
    return GetStorageDescriptor(path, descriptor) && descriptor.BusType == TBusType::Usb;
}

} // namespace sl
