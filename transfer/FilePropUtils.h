#pragma once
// The properties a transfer carries from source to target besides the data: time stamps
// (with nanoseconds), attributes as mode bits, access control as POSIX ACLs (the mode
// bits where a file system has no ACLs), and alternate data streams as extended
// attributes in the "user." namespace. A creation time cannot be set here; the other
// times are. Every routine gives 0 or the errno value of the failing step and honours
// the file layer's fault seam (steps "settime", "setattr", "setacl", "setxattr").
// A target may be named by path or, while it is still being written, by its handle.

#include "transfer/ExtFileUtils.h"

#include <cstdint>
#include <string>

namespace sl {

// ---- times ---------------------------------------------------------------------------

// The times SetAllFileTimes sets: all three the present moment when the stamps are not
// valid; with checkTime, each time that does not convert to a date-time or lies more
// than one day ahead of the present moment becomes the present moment.
TFileTimestamps CheckedTimeStamps(const TFileTimestamps& stamps, bool checkTime);

// Sets the last-write time, with creation also the access time (the creation time
// itself cannot be set here). followLink sets the times of a link's target, else those
// of the link itself.
int SetAllFileTimes(const std::string& path, const TFileTimestamps& stamps, bool checkTime,
                    bool followLink, bool creation);
// The same on an open file; name is only for the fault seam.
int SetAllFileTimes(int handle, const std::string& name, const TFileTimestamps& stamps,
                    bool checkTime, bool creation);

// ---- attributes ----------------------------------------------------------------------

// The mode bits that carry the attributes attr on a file of the given mode: read-only
// takes away every write bit, its absence gives the owner the write bit back. Hidden,
// archive and the rest have no counterpart in the mode and leave it as it is.
uint32_t AttributesToMode(uint32_t attr, uint32_t mode);

// Sets the permission bits (07777) of a path or an open file, only when they differ
// from the present ones, so that a file system that refuses changes still succeeds
// when none is needed.
int SetFileMode(const std::string& path, uint32_t mode);
int SetFileMode(int handle, const std::string& name, uint32_t mode);

// ---- access control ------------------------------------------------------------------

// Copies the access ACL of source (and a folder's default ACL) to target; where either
// side has no ACL support the permission bits are copied instead.
int CopyFileAcl(const std::string& source, const std::string& target);
int CopyFileAcl(const std::string& source, int targetHandle, const std::string& targetName);

// ---- alternate streams ---------------------------------------------------------------

// Copies every "user." extended attribute of source to target. A source on a file
// system without extended attributes has none: that is success.
int CopyAltStreams(const std::string& source, const std::string& target);
int CopyAltStreams(const std::string& source, int targetHandle, const std::string& targetName);

} // namespace sl
