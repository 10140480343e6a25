#pragma once
// A tree of plain files and links that stands for the kernel's view of drives: a mount
// table, the block devices in sysfs and the label links of udev. While it lives, the
// mount layer reads it instead of /proc, /sys and /dev.

#include "platform/Mounts.h"
#include "support/TestSupport.h"

#include <string>
#include <string_view>

namespace sltest {

class FakeMountTree {
public:
    FakeMountTree();
    ~FakeMountTree();
    FakeMountTree(const FakeMountTree&) = delete;
    FakeMountTree& operator=(const FakeMountTree&) = delete;

    // The folder mount points are made in (no links on its way).
    const std::string& Base() const { return FBase; }
    std::string operator/(std::string_view name) const { return FBase + "/" + std::string(name); }

    // A disk (partition empty) or a partition of one, at a sysfs device path below
    // "devices/" such as "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0".
    void AddBlockDevice(std::string_view busPath, std::string_view disk, std::string_view partition,
                        bool removable, unsigned major, unsigned minor);
    // The device file of a kernel name (an empty file until a test writes an image).
    std::string DevicePath(std::string_view name) const {
        return FRoots.Dev + "/" + std::string(name);
    }
    // A label link for a device name.
    void AddLabel(std::string_view label, std::string_view deviceName);
    // A line of the mount table; the mount point is made as a folder unless makeFolder is
    // false.
    void Mount(const std::string& mountPoint, std::string_view fsType, std::string_view source,
               unsigned major = 0, unsigned minor = 0, bool makeFolder = true);
    // Takes the label links away, as in a container without udev.
    void RemoveLabelDatabase();
    // Points the proc root at a folder without a mount table.
    void RemoveMountTable();

private:
    TempDir FDir;
    std::string FBase;
    sl::TSystemRoots FRoots;
    int FNextId = 100;
};

} // namespace sltest
