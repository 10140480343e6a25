/*
 * Reads the kernel's mount table and answers questions about single mounts: which one holds a
 * path, which block device is behind it, on what bus, with what label, and whether it is remote or
 * in memory. A caller takes the table from ReadMountTable, picks an entry with FindMount and
 * passes it on; DeviceName then links that entry to sysfs and the udev folders. The folders all
 * this is read from are shared settings behind a mutex, and each function works on its own copy.
 */
#include "platform/Mounts.h"

#include "platform/StringUtils.h"

#include <algorithm>
#include <array>
#include <blkid/blkid.h>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace sl {

namespace {

// Guards gRoots, which is read and replaced only under this lock.
std::mutex gRootsMutex;
TSystemRoots gRoots;

// Mount points and sources in the table have blanks, tabs, newlines and backslashes
// written as three octal digits after a backslash.
std::string DecodeOctalEscapes(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // All three digits must be there, otherwise the backslash is kept as it stands. "\040"
        // gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
        if (text[i] == '\\' && i + 3 < text.size() &&
            std::all_of(text.begin() + i + 1, text.begin() + i + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                     (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// udev writes unsafe characters of a label (a blank, a slash, non-ASCII bytes) as \xNN.
std::string DecodeHexEscapes(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        // The parse has to end exactly after two digits: "\x20" becomes a blank, while "\x2g"
        // stays as written.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::from_chars(text.data() + i + 2, text.data() + i + 4, value, 16).ptr ==
                text.data() + i + 4) {
            out += static_cast<char>(value);
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string ReadLinkText(const std::string& path) {
    std::array<char, 4096> buf{};
    const ssize_t n = readlink(path.c_str(), buf.data(), buf.size() - 1);
    // readlink adds no closing null, so the returned count sets the length. A path that is missing
    // or is no link gives an empty text.
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}

std::string BaseName(std::string_view path) {
    // Trailing slashes go first, or "a/b/" would give an empty name.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The first line of a small sysfs file, trimmed; empty when it cannot be read.
std::string ReadAttribute(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    return Trim(line);
}

bool Exists(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link whose target is gone counts as absent.
    return stat(path.c_str(), &st) == 0;
}

// The kernel name of the mount's block device, or empty. The source names the device
// for most file systems; btrfs and others report an anonymous device number in the
// table, so the number is only the second way.
std::string DeviceName(const TMountEntry& mount, const TSystemRoots& roots) {
    if (mount.Source.starts_with("/dev/")) {
        // Cuts "/dev" but keeps the slash, so the path goes under the configured folder. Resolving
        // links turns a name such as /dev/mapper/root into the kernel's own, such as dm-0; if that
        // fails, the last part of the source is tried.
        const std::string inDev = roots.Dev + mount.Source.substr(4);
        std::error_code ec;
        const auto resolved = std::filesystem::canonical(inDev, ec);
        const std::string name = ec ? BaseName(mount.Source) : resolved.filename().string();
        // A name counts only when sysfs knows it, which also drops sources that merely look like
        // devices.
        if (!name.empty() && Exists(roots.Sys + "/class/block/" + name))
            return name;
    }
    // Major 0 marks an anonymous device with no entry here. For 8:1 the link dev/block/8:1 ends in
    // the kernel name, for instance sda1.
    if (mount.Major != 0) {
        const std::string link = roots.Sys + "/dev/block/" + std::to_string(mount.Major) + ":" +
                                 std::to_string(mount.Minor);
        const std::string target = ReadLinkText(link);
        if (!target.empty() && Exists(link))
            return BaseName(target);
    }
    return {};
}

// Looks for telling parts in the device's sysfs path. The order of the tests decides, since one
// path can hold several: a SATA disk's path has "ata1" as well as "host0" and "target0:0:0".
TBusType BusFromDevicePath(std::string_view devicePath, std::string_view name) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in{std::string(devicePath)};
    while (std::getline(in, part, '/'))
        parts.push_back(part);
    auto any = [&](auto pred) { return std::any_of(parts.begin(), parts.end(), pred); };
    auto numbered = [](const std::string& p, std::string_view prefix) {
        // The digit after the prefix separates a numbered part like "usb1" from other names that
        // begin the same way.
        return p.size() > prefix.size() && p.starts_with(prefix) &&
               std::isdigit(static_cast<unsigned char>(p[prefix.size()]));
    };
    // Comes first because a USB disk is driven through the SCSI layer and has host and target
    // parts too.
    if (any([&](const std::string& p) { return numbered(p, "usb"); }))
        return TBusType::Usb;
    if (name.starts_with("nvme") || any([&](const std::string& p) { return numbered(p, "nvme"); }))
        return TBusType::Nvme;
    if (name.starts_with("mmcblk") ||
        any([&](const std::string& p) { return p.starts_with("mmc_host") || numbered(p, "mmc"); }))
        return TBusType::Sd;
    if (any([&](const std::string& p) { return numbered(p, "ata"); }))
        return TBusType::Sata;
    if (any([](const std::string& p) { return p == "virtual"; }))
        return name.starts_with("loop") ? TBusType::FileBackedVirtual : TBusType::Virtual;
    if (any([&](const std::string& p) { return numbered(p, "virtio"); }))
        return TBusType::Virtual;
    // Last of the tests, as these parts are shared by the buses above.
    if (any([&](const std::string& p) { return numbered(p, "target") || numbered(p, "host"); }))
        return TBusType::Scsi;
    return TBusType::Unknown;
}

// The label in the file system's own header, where udev keeps no links (containers,
// systems without udev). Nothing when the device cannot be read (reading a disk needs
// rights a user often lacks) or holds no file system we know.
std::optional<std::string> ProbeLabel(const std::string& device) {
    blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
    if (!probe)
        return std::nullopt;
    std::optional<std::string> label;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE);
    // Zero means exactly one known file system was found. Without a label in it the result is an
    // empty text, which differs from nothing at all.
    if (blkid_do_safeprobe(probe) == 0) {
        const char* value = nullptr;
        size_t length = 0;
        // The value belongs to the probe, so it is copied before the probe is freed.
        label = blkid_probe_lookup_value(probe, "LABEL", &value, &length) == 0 && value
                    ? std::string(value)
                    : std::string();
    }
    blkid_free_probe(probe);
    return label;
}

} // namespace

// An empty member stands for its default, so a caller can redirect one folder and leave the
// others.
void SetSystemRoots(TSystemRoots roots) {
    const TSystemRoots defaults;
    if (roots.Proc.empty())
        roots.Proc = defaults.Proc;
    if (roots.Sys.empty())
        roots.Sys = defaults.Sys;
    if (roots.Dev.empty())
        roots.Dev = defaults.Dev;
    std::lock_guard lock(gRootsMutex);
    gRoots = std::move(roots);
}

// Returns a copy, so the caller's paths stay consistent when another thread sets new ones.
TSystemRoots GetSystemRoots() {
    std::lock_guard lock(gRootsMutex);
    return gRoots;
}

// Nothing means the table could not be opened; lines that do not parse are left out and the rest
// is still returned.
std::optional<std::vector<TMountEntry>> ReadMountTable() {
    std::ifstream in(GetSystemRoots().Proc + "/self/mountinfo");
    if (!in)
        return std::nullopt;
    std::vector<TMountEntry> mounts;
    std::string line;
    // id parent major:minor root mount-point options [optional fields] - type source super
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint, options, word;
        if (!(fields >> id >> parent >> device >> root >> mountPoint >> options))
            continue;
        // Skips the optional fields, of which there may be none. In "36 35 8:1 / /mnt rw shared:1
        // - ext4 /dev/sda1 rw" it passes "shared:1" and stops at "-".
        while (fields >> word && word != "-") {
        }
        TMountEntry entry;
        // A line that ended before its "-" leaves another word here and is dropped.
        if (word != "-" || !(fields >> entry.FsType))
            continue;
        fields >> entry.Source;
        // Decoding has to follow the splitting, since a decoded blank would break the fields
        // apart.
        entry.MountPoint = DecodeOctalEscapes(mountPoint);
        entry.Source = DecodeOctalEscapes(entry.Source);
        // An unreadable number becomes 0:0, which DeviceName takes as no number.
        if (std::sscanf(device.c_str(), "%u:%u", &entry.Major, &entry.Minor) != 2)
            entry.Major = entry.Minor = 0;
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

std::string CanonicalExistingPath(std::string_view path) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
    if (ec)
        return std::string(path);
    // Resolves links in the part of the path that exists and keeps the rest, so a file yet to be
    // created can be placed too.
    const auto canonical = std::filesystem::weakly_canonical(absolute, ec);
    std::string out = (ec ? absolute.lexically_normal() : canonical).string();
    // FindMount compares texts, so a trailing slash must go; the root keeps its own.
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

std::optional<TMountEntry> FindMount(const std::vector<TMountEntry>& mounts,
                                     std::string_view path) {
    if (!path.starts_with('/'))
        return std::nullopt;
    const std::string full = CanonicalExistingPath(path);
    const TMountEntry* best = nullptr;
    for (const auto& m : mounts) {
        const std::string& point = m.MountPoint;
        // The slash test stops "/home" from holding "/homework". The root needs its own case, as
        // the character after it is not a slash.
        const bool holds =
            point == "/" || full == point ||
            (full.starts_with(point) && full.size() > point.size() && full[point.size()] == '/');
        // The longest mount point wins. Of two equally long ones the later is taken, because a
        // mount made over another hides it.
        if (holds && (!best || point.size() >= best->MountPoint.size()))
            best = &m;
    }
    if (!best)
        return std::nullopt;
    return *best;
}

std::optional<TBlockDevice> GetBlockDevice(const TMountEntry& mount) {
    const TSystemRoots roots = GetSystemRoots();
    const std::string name = DeviceName(mount, roots);
    if (name.empty())
        return std::nullopt;
    const std::string dir = roots.Sys + "/class/block/" + name;
    // The link's target is the device path in which the bus is looked for; the entry by number
    // serves when the first is not a link.
    std::string link = ReadLinkText(dir);
    if (link.empty())
        link = ReadLinkText(roots.Sys + "/dev/block/" + std::to_string(mount.Major) + ":" +
                            std::to_string(mount.Minor));
    TBlockDevice device;
    device.Name = name;
    device.Bus = BusFromDevicePath(link, name);
    // A partition carries no flags of its own: they belong to the disk that holds it.
    const bool partition = Exists(dir + "/partition");
    // The system follows the class link before it applies "..", so from .../block/sda/sda1 this
    // leads to the folder of sda.
    const std::string disk = partition ? dir + "/.." : dir;
    device.Removable = ReadAttribute(disk + "/removable") == "1";
    // The file system type counts too, so a disc image mounted through a loop device is optical as
    // well.
    device.Optical = name.starts_with("sr") || mount.Major == 11 || mount.FsType == "iso9660" ||
                     mount.FsType == "udf";
    device.Vendor = ReadAttribute(disk + "/device/vendor");
    device.Model = ReadAttribute(disk + "/device/model");
    return device;
}

// Three outcomes: a label, an empty text when no udev link leads to the device or its file system
// has no label, and nothing when the label could not be determined.
std::optional<std::string> GetMountLabel(const TMountEntry& mount) {
    const TSystemRoots roots = GetSystemRoots();
    const std::string name = DeviceName(mount, roots);
    const std::string folder = roots.Dev + "/disk/by-label";
    DIR* dir = opendir(folder.c_str());
    // Without udev's folder the label is read from the device itself, which needs a device name.
    if (!dir)
        return name.empty() ? std::nullopt : ProbeLabel(roots.Dev + "/" + name);
    std::string label;
    while (const dirent* e = readdir(dir)) {
        const std::string entry = e->d_name;
        if (entry == "." || entry == ".." || name.empty())
            continue;
        // The links are named by label and point to the device: "My\x20Disk" leading to
        // "../../sda1" gives sda1 the label "My Disk".
        if (BaseName(ReadLinkText(folder + "/" + entry)) == name) {
            label = DecodeHexEscapes(entry);
            break;
        }
    }
    closedir(dir);
    return label;
}

bool IsNetworkFsType(std::string_view fsType, std::string_view source) {
    static constexpr std::string_view kNetwork[] = {"nfs",       "nfs4",   "cifs", "smb3",
                                                    "smbfs",     "ncpfs",  "afs",  "ceph",
                                                    "glusterfs", "lustre", "coda", "davfs"};
    if (std::find(std::begin(kNetwork), std::end(kNetwork), fsType) != std::end(kNetwork))
        return true;
    if (fsType.starts_with("fuse.")) {
        static constexpr std::string_view kFuseNetwork[] = {
            "sshfs",     "rclone",  "s3fs",     "curlftpfs", "davfs2",
            "glusterfs", "gcsfuse", "smbnetfs", "cifs",      "nfs"};
        // Cuts "fuse.", so "fuse.sshfs" is looked up as "sshfs".
        const std::string_view sub = fsType.substr(5);
        if (std::find(std::begin(kFuseNetwork), std::end(kFuseNetwork), sub) !=
            std::end(kFuseNetwork))
            return true;
    }
    // Another FUSE file system on a remote source: "host:/path" or "//server/share".
    if (fsType == "fuse" || fsType.starts_with("fuse.")) {
        if (source.starts_with("//"))
            return true;
        const size_t colon = source.find(':');
        // The colon must follow a host name and come before any slash: "host:/path" is remote,
        // "/data/a:b" is not.
        return colon != std::string_view::npos && colon > 0 && source.find('/') > colon;
    }
    return false;
}

bool IsMemoryFsType(std::string_view fsType) {
    return fsType == "tmpfs" || fsType == "ramfs";
}

} // namespace sl
