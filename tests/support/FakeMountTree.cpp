/*
 * Builds a temporary folder shaped like /proc, /sys and /dev and points the mount layer at it. The
 * constructor lays out an empty skeleton; AddBlockDevice, AddLabel and Mount then add device
 * folders, links and table lines. Nothing checks these against each other, so a test must pass
 * matching names and numbers itself. The destructor resets the roots instead of restoring earlier
 * ones, so two trees must not overlap in time.
 */
#include "support/FakeMountTree.h"

#include "platform/Mounts.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace sltest {

namespace {

// The table writes blanks, tabs, newlines and backslashes as octal escapes.
std::string Escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Blanks separate the table's fields, so a raw one would split a path in two. Escaping the
        // backslash keeps a name that really contains \040 distinct from an escaped blank.
        if (c == ' ')
            out += "\\040";
        else if (c == '\t')
            out += "\\011";
        else if (c == '\n')
            out += "\\012";
        else if (c == '\\')
            out += "\\134";
        else
            out += c;
    }
    return out;
}

// udev's form of a label in a link name.
std::string EncodeLabel(std::string_view label) {
    std::string out;
    for (const unsigned char c : label) {
        if (std::isalnum(c) ||
            std::string_view("#+-.:=@_").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            // "My Disk" becomes "My\x20Disk"; the unsigned char keeps bytes above 0x7f at two
            // digits.
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

} // namespace

FakeMountTree::FakeMountTree() {
    const std::string root = fs::canonical(FDir.Path()).string();
    FRoots = {root + "/proc", root + "/sys", root + "/dev"};
    FBase = root + "/mnt";
    for (const auto& d : {FRoots.Proc + "/self", FRoots.Sys + "/class/block",
                          FRoots.Sys + "/dev/block", FRoots.Dev + "/disk/by-label", FBase})
        fs::create_directories(d);
    WriteFile(FRoots.Proc + "/self/mountinfo", "");
    // Comes last: if an earlier step throws, the destructor does not run and could not reset the
    // roots.
    sl::SetSystemRoots(FRoots);
}

FakeMountTree::~FakeMountTree() {
    // Runs before FDir is destroyed, so the roots no longer point here when the folder goes.
    sl::SetSystemRoots({});
}

void FakeMountTree::AddBlockDevice(std::string_view busPath, std::string_view disk,
                                   std::string_view partition, bool removable, unsigned major,
                                   unsigned minor) {
    const std::string diskRel = "devices/" + std::string(busPath) + "/block/" + std::string(disk);
    fs::create_directories(FRoots.Sys + "/" + diskRel + "/device");
    WriteFile(FRoots.Sys + "/" + diskRel + "/removable", removable ? "1\n" : "0\n");
    WriteFile(FRoots.Sys + "/" + diskRel + "/device/vendor", "Fake    \n");
    WriteFile(FRoots.Sys + "/" + diskRel + "/device/model", "Disk " + std::string(disk) + "\n");
    std::string rel = diskRel;
    std::string name(disk);
    if (!partition.empty()) {
        rel += "/" + std::string(partition);
        name = partition;
        fs::create_directories(FRoots.Sys + "/" + rel);
        WriteFile(FRoots.Sys + "/" + rel + "/partition", "1\n");
    }
    // Both link folders lie two levels below the sys root, so "../../" leads back to it from
    // either. A second call with the same name throws here, because the link exists.
    fs::create_symlink("../../" + rel, FRoots.Sys + "/class/block/" + name);
    fs::create_symlink("../../" + rel, FRoots.Sys + "/dev/block/" + std::to_string(major) + ":" +
                                           std::to_string(minor));
    WriteFile(FRoots.Dev + "/" + name, "");
}

void FakeMountTree::AddLabel(std::string_view label, std::string_view deviceName) {
    fs::create_symlink("../../" + std::string(deviceName),
                       FRoots.Dev + "/disk/by-label/" + EncodeLabel(label));
}

void FakeMountTree::Mount(const std::string& mountPoint, std::string_view fsType,
                          std::string_view source, unsigned major, unsigned minor,
                          bool makeFolder) {
    if (makeFolder)
        fs::create_directories(mountPoint);
    std::ofstream out(FRoots.Proc + "/self/mountinfo", std::ios::app);
    const int id = FNextId++;
    // The first mount gets id 100 and parent 1, later ones parent 100. A first ext4 mount of
    // /dev/sdb1 (8:17) at "/t/a b" gives "100 1 8:17 / /t/a\040b rw,relatime shared:100 - ext4
    // /dev/sdb1 rw".
    out << id << ' ' << (id == 100 ? 1 : 100) << ' ' << major << ':' << minor << " / "
        << Escape(mountPoint) << " rw,relatime shared:" << id << " - " << fsType << ' '
        << Escape(source) << " rw\n";
    if (!out)
        throw std::runtime_error("cannot write the fake mount table");
}

void FakeMountTree::RemoveLabelDatabase() {
    // The device files directly under the dev root stay; a later AddLabel throws, as its folder is
    // gone.
    fs::remove_all(FRoots.Dev + "/disk");
}

void FakeMountTree::RemoveMountTable() {
    fs::remove(FRoots.Proc + "/self/mountinfo");
}

} // namespace sltest
