#pragma once
// Mounted file systems and the block devices behind them, as the kernel and udev show
// them: the mount table (<proc>/self/mountinfo), the device tree in sysfs (<sys>/class
// and <sys>/dev/block), the label links (<dev>/disk/by-label) and the devices themselves
// (<dev>/<name>, read by libblkid where there are no label links). The three roots can be
// moved, so that a tree of plain files and links stands for any set of drives.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sl {

struct TSystemRoots {
    std::string Proc = "/proc";
    std::string Sys = "/sys";
    std::string Dev = "/dev";
};

// Empty fields take the real roots. Meant for tests; not for use while other threads
// read the mount table.
void SetSystemRoots(TSystemRoots roots);
TSystemRoots GetSystemRoots();

// One line of the mount table, escapes decoded.
struct TMountEntry {
    std::string MountPoint;
    std::string FsType;
    std::string Source; // the device or share, as mounted ("/dev/sdb1", "//server/share")
    unsigned Major = 0;
    unsigned Minor = 0;
};

// The mount table in the kernel's order; nothing when it cannot be read.
std::optional<std::vector<TMountEntry>> ReadMountTable();

// The entry whose mount point holds the absolute path (the deepest one; of several at
// the same point the last, which hides the others). Links in the path are resolved as
// far as it exists. Nothing for a relative path.
std::optional<TMountEntry> FindMount(const std::vector<TMountEntry>& mounts, std::string_view path);

// The path made absolute with its existing part resolved (links, "." and ".."); the
// part that does not exist is kept as written.
std::string CanonicalExistingPath(std::string_view path);

// Buses a block device hangs on; the numbers are those the storage descriptors of the
// Windows versions of the suite used, so stored or compared values keep their meaning.
enum class TBusType : int {
    Unknown = 0,
    Scsi = 1,
    Ata = 3,
    Usb = 7,
    Sata = 11,
    Sd = 12,
    Mmc = 13,
    Virtual = 14,
    FileBackedVirtual = 15,
    Nvme = 17,
};

struct TBlockDevice {
    std::string Name; // kernel name, such as "sdb1"
    TBusType Bus = TBusType::Unknown;
    bool Removable = false; // the medium can be taken out (the kernel's flag)
    bool Optical = false;
    std::string Vendor;
    std::string Model;
};

// The block device a mount lives on; nothing for file systems without one (network,
// memory and kernel file systems) or when sysfs does not know the device.
std::optional<TBlockDevice> GetBlockDevice(const TMountEntry& mount);

// The label of the mount's device from the label links, or, where there are none, from
// the file system's header (libblkid). Nothing when neither can be read; an empty text
// when the device has no label.
std::optional<std::string> GetMountLabel(const TMountEntry& mount);

// File-system families that decide the kind of a drive.
bool IsNetworkFsType(std::string_view fsType, std::string_view source);
bool IsMemoryFsType(std::string_view fsType);

} // namespace sl
