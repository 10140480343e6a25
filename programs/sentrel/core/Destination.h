#pragma once
// Whether a task's destination can take copies now. A volume path must resolve to a
// mounted drive. A destination below a removable-media root (/media/<user>/,
// /run/media/<user>/) or below a mount point of /etc/fstab is ready only while a file
// system is mounted there, so an unplugged medium is never filled on the root disk; and
// one whose mount changed since it was last ready is not ready either. A plain folder on
// a mounted file system is ready even when it was deleted: the copy makes it again.

#include <string>
#include <vector>

namespace sentrel {

struct TDestinationRoots {
    std::string Fstab = "/etc/fstab";
    std::vector<std::string> MediaRoots; // empty: /media/<user>/ and /run/media/<user>/
};
// Tests move the roots; the mount table follows platform/Mounts.h.
void SetDestinationRoots(TDestinationRoots roots);

struct TDestinationCheck {
    bool Ready = false;
    std::string Resolved; // the destination as a folder path, with a trailing "/"
    std::string Name;     // what the not-ready line names: the label, or the mount point
    std::string Mount;    // the mount that holds it now ("" when unknown)
};

// lastMount is the Mount of the last ready check ("" when there was none); the same
// mount point on another device (a medium plugged in again) is ready.
TDestinationCheck CheckDestination(const std::string& destination, const std::string& lastMount);

// The mount points of an fstab file, escapes decoded, without "/", swap and "none".
std::vector<std::string> ReadFstabMountPoints(const std::string& fstab);

} // namespace sentrel
