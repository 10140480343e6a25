/*
 * Carries times, mode bits, ACLs and extended attributes over to a target. The path and handle
 * overloads both wrap their target in a TTarget and share one worker per property, which picks the
 * matching system call. A worker stops at its first failure and undoes nothing, so what was
 * already set stays set. Order matters to callers: data written after the times are set moves the
 * write time again, setting an ACL also changes the permission bits, and "user." attributes need
 * write permission on the target, so a read-only mode belongs after them.
 */
#include "transfer/FilePropUtils.h"

#include <acl/libacl.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

namespace sl {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// A target named by path, or by an open handle while it is still being written.
struct TTarget {
    // A negative value selects the path calls, so a handle that failed to open would make the
    // workers act on Name instead.
    int Handle; // -1: use Name
    // Needed with a handle too, for CheckFileFault. It is a reference, so a TTarget must not
    // outlive the caller's string.
    const std::string& Name;
};

bool Unsupported(int err) {
    return err == ENOTSUP || err == ENOSYS;
}

// Exactly one day ahead is still accepted: 86400 seconds after now is kept, 90000 seconds after
// becomes now. The conversion is tried only for its success; its result is dropped.
TFileTime Checked(const TFileTime& t, const TFileTime& now) {
    TDateTime ignored = 0;
    TFileTime limit = now;
    limit.Seconds += kSecondsPerDay;
    return !TryFileTimeToDateTime(t, ignored) || t > limit ? now : t;
}

int SetTimes(const TTarget& target, const TFileTimestamps& stamps, bool checkTime, bool follow,
             bool creation) {
    const TFileTimestamps t = CheckedTimeStamps(stamps, checkTime);
    // The system calls take the access time first and the write time second. UTIME_OMIT leaves the
    // present access time alone, whereas a zero time would set it to 1970.
    const timespec times[2] = {creation ? FileTimeToTimespec(t.LastAccessTime)
                                        : timespec{0, UTIME_OMIT},
                               FileTimeToTimespec(t.LastWriteTime)};
    if (const int err = CheckFileFault("settime", target.Name))
        return err;
    // The follow flag matters only for a path; an open handle already refers to the file itself.
    const int done = target.Handle >= 0 ? futimens(target.Handle, times)
                                        : utimensat(AT_FDCWD, target.Name.c_str(), times,
                                                    follow ? 0 : AT_SYMLINK_NOFOLLOW);
    return done == 0 ? 0 : errno;
}

int GetMode(const TTarget& target, uint32_t& mode) {
    struct stat st {};
    const int done =
        target.Handle >= 0 ? fstat(target.Handle, &st) : stat(target.Name.c_str(), &st);
    if (done != 0)
        return errno;
    mode = st.st_mode;
    return 0;
}

int SetMode(const TTarget& target, uint32_t mode) {
    uint32_t present = 0;
    if (const int err = GetMode(target, present))
        return err;
    // Dropping the file type bits lets callers pass a whole st_mode: 0100644 becomes 0644. The
    // same mask is needed on the present mode, or the comparison would never find them equal.
    mode &= 07777;
    if ((present & 07777) == mode)
        return 0;
    if (const int err = CheckFileFault("setattr", target.Name))
        return err;
    const int done =
        target.Handle >= 0 ? fchmod(target.Handle, mode) : chmod(target.Name.c_str(), mode);
    return done == 0 ? 0 : errno;
}

using TAcl = std::unique_ptr<std::remove_pointer_t<acl_t>, decltype([](acl_t a) { acl_free(a); })>;

int SetAcl(const TTarget& target, acl_t acl) {
    const int done = target.Handle >= 0 ? acl_set_fd(target.Handle, acl)
                                        : acl_set_file(target.Name.c_str(), ACL_TYPE_ACCESS, acl);
    return done == 0 ? 0 : errno;
}

// The source is examined first because its mode serves twice: as the fallback when ACLs are
// unsupported, and to tell whether there is a default ACL to copy.
int CopyAcl(const std::string& source, const TTarget& target) {
    struct stat from {};
    if (stat(source.c_str(), &from) != 0)
        return errno;
    if (const int err = CheckFileFault("setacl", target.Name))
        return err;
    const TAcl acl(acl_get_file(source.c_str(), ACL_TYPE_ACCESS));
    // errno here belongs to acl_get_file, so no other call may come between the two lines.
    int err = acl ? SetAcl(target, acl.get()) : errno;
    if (err != 0 && Unsupported(err))
        // One side keeps no ACLs: the permission bits are what can be carried over.
        return SetMode(target, from.st_mode);
    // A target given by handle gets the access ACL only, as acl_set_fd cannot set a default one.
    if (err != 0 || !S_ISDIR(from.st_mode) || target.Handle >= 0)
        return err;
    // A folder also hands its default ACL down to what is created in it.
    const TAcl defaults(acl_get_file(source.c_str(), ACL_TYPE_DEFAULT));
    if (!defaults)
        return Unsupported(errno) ? 0 : errno;
    // A folder without a default ACL yields an empty one, not an error. The target's own default
    // ACL, perhaps inherited from its parent when it was created, is then deleted so that both
    // sides agree. If the target's file system has no ACLs, there is nothing to delete and that
    // counts as success.
    const bool empty = acl_entries(defaults.get()) <= 0;
    const int done = empty ? acl_delete_def_file(target.Name.c_str())
                           : acl_set_file(target.Name.c_str(), ACL_TYPE_DEFAULT, defaults.get());
    return done == 0 || (empty && Unsupported(errno)) ? 0 : errno;
}

// The names in a list from listxattr.
std::vector<std::string> SplitNames(const std::vector<char>& list) {
    std::vector<std::string> names;
    for (size_t at = 0; at < list.size();) {
        // Each name ends in a zero byte, which the string constructor stops at: "user.a" and
        // "user.b" start at 0 and 7, and the loop ends at 14.
        const std::string name(list.data() + at);
        at += name.size() + 1;
        if (!name.empty())
            names.push_back(name);
    }
    return names;
}

int ListAttributes(const std::string& path, std::vector<std::string>& names) {
    for (;;) {
        const ssize_t size = listxattr(path.c_str(), nullptr, 0);
        if (size < 0)
            return errno;
        std::vector<char> list(static_cast<size_t>(size));
        // A size of 0 must skip the second call, because listxattr with a zero size only reports
        // the length needed. The list may also shrink between the calls, hence the resize to what
        // was really read.
        const ssize_t got = size == 0 ? 0 : listxattr(path.c_str(), list.data(), list.size());
        if (got < 0 && errno == ERANGE)
            continue; // it grew meanwhile
        if (got < 0)
            return errno;
        list.resize(static_cast<size_t>(got));
        names = SplitNames(list);
        return 0;
    }
}

// Asks for the size and then reads, starting over when the value has grown in between. An empty
// attribute is valid and leaves value empty.
int ReadAttribute(const std::string& path, const std::string& name, std::vector<char>& value) {
    for (;;) {
        const ssize_t size = getxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (size < 0)
            return errno;
        value.resize(static_cast<size_t>(size));
        const ssize_t got =
            size == 0 ? 0 : getxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return errno;
        value.resize(static_cast<size_t>(got));
        return 0;
    }
}

int CopyStreams(const std::string& source, const TTarget& target) {
    std::vector<std::string> names;
    if (const int err = ListAttributes(source, names))
        return Unsupported(err) ? 0 : err;
    std::vector<char> value;
    for (const std::string& name : names) {
        // Other namespaces, such as "system." where Linux keeps the ACLs, are not copied here.
        if (!name.starts_with("user."))
            continue;
        if (const int err = ReadAttribute(source, name, value))
            return err;
        if (const int err = CheckFileFault("setxattr", target.Name))
            return err;
        // Flags of 0 create the attribute or replace an existing one. Attributes that only the
        // target has are left in place.
        const int done =
            target.Handle >= 0
                ? fsetxattr(target.Handle, name.c_str(), value.data(), value.size(), 0)
                : setxattr(target.Name.c_str(), name.c_str(), value.data(), value.size(), 0);
        if (done != 0)
            return errno;
    }
    return 0;
}

} // namespace

// ---- times ---------------------------------------------------------------------------

TFileTimestamps CheckedTimeStamps(const TFileTimestamps& stamps, bool checkTime) {
    // Read once, so that times replaced in the same call are all equal.
    const TFileTime now = CurrentFileTime();
    TFileTimestamps t = stamps;
    t.Valid = true;
    if (!stamps.Valid) {
        t.CreationTime = t.LastAccessTime = t.LastWriteTime = now;
    } else if (checkTime) {
        t.CreationTime = Checked(t.CreationTime, now);
        t.LastAccessTime = Checked(t.LastAccessTime, now);
        t.LastWriteTime = Checked(t.LastWriteTime, now);
    }
    return t;
}

int SetAllFileTimes(const std::string& path, const TFileTimestamps& stamps, bool checkTime,
                    bool followLink, bool creation) {
    return SetTimes(TTarget{-1, path}, stamps, checkTime, followLink, creation);
}

int SetAllFileTimes(int handle, const std::string& name, const TFileTimestamps& stamps,
                    bool checkTime, bool creation) {
    return SetTimes(TTarget{handle, name}, stamps, checkTime, true, creation);
}

// ---- attributes ----------------------------------------------------------------------

uint32_t AttributesToMode(uint32_t attr, uint32_t mode) {
    // Not a full round trip: 0666 becomes 0444 when read-only, and clearing the attribute gives
    // 0644, since only the owner's write bit returns.
    if (attr & faReadOnly)
        return mode & ~uint32_t(S_IWUSR | S_IWGRP | S_IWOTH);
    return mode | S_IWUSR;
}

int SetFileMode(const std::string& path, uint32_t mode) {
    return SetMode(TTarget{-1, path}, mode);
}

int SetFileMode(int handle, const std::string& name, uint32_t mode) {
    return SetMode(TTarget{handle, name}, mode);
}

// ---- access control ------------------------------------------------------------------

int CopyFileAcl(const std::string& source, const std::string& target) {
    return CopyAcl(source, TTarget{-1, target});
}

int CopyFileAcl(const std::string& source, int targetHandle, const std::string& targetName) {
    return CopyAcl(source, TTarget{targetHandle, targetName});
}

// ---- alternate streams ---------------------------------------------------------------

int CopyAltStreams(const std::string& source, const std::string& target) {
    return CopyStreams(source, TTarget{-1, target});
}

int CopyAltStreams(const std::string& source, int targetHandle, const std::string& targetName) {
    return CopyStreams(source, TTarget{targetHandle, targetName});
}

} // namespace sl
