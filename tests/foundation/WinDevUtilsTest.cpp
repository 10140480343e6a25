// Drive and volume kinds, labels and USB detection, over a fake tree of mounts, sysfs
// devices and label links.

#include "foundation/WinDevUtils.h"
#include "support/FakeMountTree.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace sl;
using sltest::FakeMountTree;

namespace {

// The path follows sysfs: controller, bus, port, host, target and unit. The usb2 step marks a USB
// disk even where the device itself is not flagged as removable.
constexpr const char* kUsbBus =
    "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
constexpr const char* kSataBus = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
constexpr const char* kStickBus =
    "pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/host7/target7:0:0/7:0:0:0";
constexpr const char* kCdBus = "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0";

// The test framework makes a new fixture for each test, so a test may remove the mount table or
// the labels without affecting the next one.
class DriveTree : public ::testing::Test {
protected:
    void SetUp() override {
        // The last two numbers are the device's major and minor. SCSI disks use major 8 with 16
        // minors per disk, so sda2 is 2, sdb1 is 16 + 1 = 17 and sdc is 32. They must agree with
        // the numbers given to Mount below.
        tree.AddBlockDevice(kSataBus, "sda", "sda2", false, 8, 2);
        // This disk is not flagged as removable, like sda, yet is expected to count as removable
        // because of its bus.
        tree.AddBlockDevice(kUsbBus, "sdb", "sdb1", false, 8, 17);
        tree.AddBlockDevice(kStickBus, "sdc", "", true, 8, 32);
        tree.AddBlockDevice(kCdBus, "sr0", "", true, 11, 0);
        tree.AddLabel("Backup Disk", "sdb1");
        tree.AddLabel("STICK", "sdc");
        tree.AddLabel("Système", "sda2");
        // The order of the mounts matters to the label search, which counts them from zero: "/" is
        // 0, data 1, usb disk 2 and stick 3. "/" and data share sda2 and therefore one label.
        tree.Mount("/", "ext4", "/dev/sda2", 8, 2, false);
        tree.Mount(tree / "data", "ext4", "/dev/sda2", 8, 2);
        tree.Mount(tree / "usb disk", "ext4", "/dev/sdb1", 8, 17);
        tree.Mount(tree / "stick", "vfat", "/dev/sdc", 8, 32);
        tree.Mount(tree / "cd", "iso9660", "/dev/sr0", 11, 0);
        // Major 0 belongs to mounts without a block device, such as network and memory file
        // systems, so their kind has to come from the file system type.
        tree.Mount(tree / "nfs", "nfs4", "server:/export", 0, 51);
        tree.Mount(tree / "smb", "cifs", "//server/share", 0, 52);
        tree.Mount(tree / "ssh", "fuse.sshfs", "user@host:/home/user", 0, 53);
        tree.Mount(tree / "ram", "tmpfs", "tmpfs", 0, 54);
        // The table lists this mount but its folder does not exist. It shares sdb1 with usb disk,
        // so a label or device found here would show that the missing folder was overlooked.
        tree.Mount(tree / "gone", "ext4", "/dev/sdb1", 8, 17, false);
        tree.Mount(tree / "proc", "proc", "proc", 0, 20);
    }
    FakeMountTree tree;
};

} // namespace

TEST_F(DriveTree, KindsOfDrivesAndVolumes) {
    // A path need not exist below its mount point, as "not yet made" shows, and ".." is resolved
    // before the mount is chosen: "usb disk/../data" is on the fixed disk.
    struct {
        std::string path;
        int drive;
        int volume;
        bool usb;
    } cases[] = {
        {tree / "data/folder/file.txt", dkFixed, vkLocal, false},
        {tree / "usb disk/Backups/not yet made", dkRemovable, vkRemovable, true},
        {tree / "stick", dkRemovable, vkRemovable, true},
        {tree / "cd/x", dkOptical, vkRemovable, false},
        {tree / "nfs/share", dkRemote, vkNetwork, false},
        {tree / "smb", dkRemote, vkNetwork, false},
        {tree / "ssh/x", dkRemote, vkNetwork, false},
        {tree / "ram/t", dkRamDisk, vkLocal, false},
        {tree / "gone/x", dkNoRootDir, vkUnknown, false},
        {tree / "proc/1", dkUnknown, vkUnknown, false},
        {tree / "usb disk/../data", dkFixed, vkLocal, false},
        {"relative/path", dkNoRootDir, vkNoDrive, false},
        {"", dkNoRootDir, vkNoDrive, false},
        {"\\\\server\\share\\x", dkRemote, vkNetwork, false},
        {"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\", dkNoRootDir, vkLocal, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetDriveKind(c.path), c.drive) << c.path;
        EXPECT_EQ(GetVolumeKind(c.path), c.volume) << c.path;
        EXPECT_EQ(IsUsbDrive(c.path), c.usb) << c.path;
        // Local means not reached over a network, so sticks, optical discs and RAM disks count
        // too. Unknown volumes and paths without a drive do not.
        EXPECT_EQ(IsLocalVolume(c.path), c.volume == vkLocal || c.volume == vkRemovable) << c.path;
    }
}

TEST_F(DriveTree, MissingMountTableIsUnknown) {
    tree.RemoveMountTable();
    // Without the table the answer is unknown, not dkNoRootDir, which would claim that the drive
    // does not exist.
    EXPECT_EQ(GetDriveKind(tree / "data"), dkUnknown);
    EXPECT_EQ(GetVolumeKind(tree / "data"), vkUnknown);
    std::string label;
    EXPECT_FALSE(GetVolumeName(tree / "data", label));
    EXPECT_EQ(label, "not available");
    EXPECT_EQ(FindVolumeDrive("Backup Disk"), "");
}

TEST_F(DriveTree, StorageDescriptorOfAUsbDisk) {
    TStorageDescriptor d;
    ASSERT_TRUE(GetStorageDescriptor(tree / "usb disk", d));
    EXPECT_EQ(d.BusType, TBusType::Usb);
    // The number is checked beside the name, so an enumerator inserted before Usb makes this fail.
    EXPECT_EQ(static_cast<int>(d.BusType), 7);
    // This describes the medium, not the connection: a USB hard disk reports false here while
    // GetDriveKind calls it removable.
    EXPECT_FALSE(d.RemovableMedia);
    // The device name is the partition's, while vendor and product describe the whole disk sdb.
    EXPECT_EQ(d.DeviceName, "sdb1");
    EXPECT_EQ(d.VendorId, "Fake");
    EXPECT_EQ(d.ProductId, "Disk sdb");
    ASSERT_TRUE(GetStorageDescriptor(tree / "data", d));
    EXPECT_EQ(d.BusType, TBusType::Sata);
    EXPECT_FALSE(GetStorageDescriptor(tree / "nfs", d));
    EXPECT_FALSE(GetStorageDescriptor("relative", d));
}

TEST_F(DriveTree, LabelsAndFindingADriveByLabel) {
    std::string label;
    ASSERT_TRUE(GetVolumeName(tree / "usb disk/Backups", label));
    EXPECT_EQ(label, "Backup Disk");
    ASSERT_TRUE(GetVolumeName(tree / "ram", label));
    // A mounted volume without a label is a success with empty text. Only a failure, as for the
    // relative path below, gives "not available".
    EXPECT_EQ(label, "");
    EXPECT_FALSE(GetVolumeName("relative", label));
    EXPECT_EQ(label, "not available");

    // The second value is the mount to start from. "Backup Disk" sits at 2, so a search from 3
    // misses it. Case is ignored beyond ASCII (È and è), a mere beginning such as "Backup" does
    // not match, and an empty label finds nothing although ram has none.
    struct {
        const char* label;
        size_t first;
        std::string drive;
    } cases[] = {
        {"backup disk", 0, tree / "usb disk/"},
        {"BACKUP DISK", 0, tree / "usb disk/"},
        {"stick", 0, tree / "stick/"},
        {"SYSTÈME", 0, "/"},            // the first drive that carries it
        {"système", 1, tree / "data/"}, // from the second drive on
        {"Backup Disk", 3, ""},         // past it; the later mount's folder is gone
        {"Backup", 0, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        // The old value shows that a search without a result empties the output.
        std::string drive = "old";
        EXPECT_EQ(FindVolumeDrive(c.label, c.first, drive), !c.drive.empty()) << c.label;
        EXPECT_EQ(drive, c.drive) << c.label << " from " << c.first;
    }
}

TEST_F(DriveTree, ADriveHiddenByALaterMountIsPassedOver) {
    // The second mount on the same folder covers the first. The stick's files can no longer be
    // reached through that path, so its label must not lead there, and the later mount decides the
    // kind.
    tree.Mount(tree / "stick", "tmpfs", "tmpfs", 0, 60);
    EXPECT_EQ(FindVolumeDrive("stick"), "");
    EXPECT_EQ(GetDriveKind(tree / "stick/x"), dkRamDisk);
}

TEST_F(DriveTree, WithoutLabelLinksNoLabelIsKnown) {
    tree.RemoveLabelDatabase();
    std::string label;
    EXPECT_FALSE(GetVolumeName(tree / "usb disk", label));
    EXPECT_EQ(label, "not available");
    EXPECT_EQ(FindVolumeDrive("Backup Disk"), "");
    // The kind does not depend on the labels, so it is still known.
    EXPECT_EQ(GetDriveKind(tree / "usb disk"), dkRemovable);
}

TEST_F(DriveTree, AGoneMountPointHasNoLabelAndNoDevice) {
    std::string label;
    EXPECT_FALSE(GetVolumeName(tree / "gone/x", label));
    EXPECT_EQ(label, "not available");
    TStorageDescriptor d;
    EXPECT_FALSE(GetStorageDescriptor(tree / "gone", d));
}

TEST_F(DriveTree, WithoutLabelLinksTheFileSystemHeaderGivesTheLabel) {
    if (access("/usr/sbin/mkfs.ext4", X_OK) != 0)
        GTEST_SKIP() << "mkfs.ext4 is not installed";
    const std::string image = tree.DevicePath("sdb1");
    // The image grows to 4 << 20 = 4194304 bytes, which gives mkfs room for a file system. Its -F
    // option accepts a regular file in place of a device.
    ASSERT_EQ(truncate(image.c_str(), 4 << 20), 0);
    const auto r = sltest::Run({"/usr/sbin/mkfs.ext4", "-q", "-F", "-L", "Ext Backup", image});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // The links still name sdb1 "Backup Disk". With them gone, "Ext Backup" can only come from the
    // file system itself.
    tree.RemoveLabelDatabase();
    std::string label;
    ASSERT_TRUE(GetVolumeName(tree / "usb disk", label));
    EXPECT_EQ(label, "Ext Backup");
    EXPECT_EQ(FindVolumeDrive("EXT BACKUP"), tree / "usb disk/");
    // The stick's device is an empty file: no file system, so no label is known.
    EXPECT_FALSE(GetVolumeName(tree / "stick", label));
}
