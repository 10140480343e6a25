// The mount table as the kernel writes it, and the escapes of mount points and labels.

#include "platform/Mounts.h"
#include "support/FakeMountTree.h"

#include <gtest/gtest.h>

using namespace sl;

// No FakeMountTree is made here, so the table is the machine's own; the checks rely on nothing but
// the root and /proc.
TEST(Mounts, TheRealTableHoldsTheRootAndProc) {
    const auto mounts = ReadMountTable();
    ASSERT_TRUE(mounts.has_value());
    const auto root = FindMount(*mounts, "/");
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->MountPoint, "/");
    const auto proc = FindMount(*mounts, "/proc/self/status");
    ASSERT_TRUE(proc.has_value());
    EXPECT_EQ(proc->FsType, "proc");
    // Even with the root mounted, a path without a leading slash belongs to no mount.
    EXPECT_FALSE(FindMount(*mounts, "relative/path").has_value());
}

TEST(Mounts, EscapedMountPointsAndLabels) {
    sltest::FakeMountTree tree;
    // The kernel writes tab, space, newline and backslash in a mount point as octal escapes, a
    // space as \040, since raw ones would break the fields and lines of the table.
    const std::string odd = tree / "tab\there, new\nline and back\\slash";
    tree.AddBlockDevice("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "sdb",
                        "sdb1", false, 8, 17);
    // A slash cannot stand in a file name, so this label cannot name a directory entry as it is.
    tree.AddLabel("Müll / Daten", "sdb1");
    tree.Mount(odd, "exfat", "/dev/sdb1", 8, 17);
    const auto mounts = ReadMountTable();
    ASSERT_TRUE(mounts.has_value());
    ASSERT_EQ(mounts->size(), 1u);
    EXPECT_EQ(mounts->front().MountPoint, odd);
    const auto mount = FindMount(*mounts, odd + "/inner");
    ASSERT_TRUE(mount.has_value());
    EXPECT_EQ(GetMountLabel(*mount), "Müll / Daten");
    const auto device = GetBlockDevice(*mount);
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->Name, "sdb1");
    EXPECT_EQ(device->Bus, TBusType::Usb);
}

TEST(Mounts, NetworkAndMemoryFileSystems) {
    // fuse.sshfs counts as network and fuse.gvfsd-fuse does not, so the shared prefix cannot
    // decide. Plain fuse counts here with a host:/path source.
    struct {
        const char* type;
        const char* source;
        bool network;
    } cases[] = {
        {"nfs", "server:/export", true},
        {"nfs4", "server:/", true},
        {"cifs", "//server/share", true},
        {"smb3", "//server/share", true},
        {"fuse.sshfs", "u@host:/home", true},
        {"fuse.rclone", "remote:", true},
        {"fuse", "host:/path", true},
        {"fuseblk", "/dev/sdb1", false},
        {"fuse.gvfsd-fuse", "gvfsd-fuse", false},
        {"ext4", "/dev/sda1", false},
        {"tmpfs", "tmpfs", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsNetworkFsType(c.type, c.source), c.network) << c.type;
    EXPECT_TRUE(IsMemoryFsType("tmpfs"));
    EXPECT_TRUE(IsMemoryFsType("ramfs"));
    EXPECT_FALSE(IsMemoryFsType("ext4"));
}
