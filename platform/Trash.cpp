#include "platform/Trash.h"

#include "platform/Mounts.h"
#include "platform/UserDirs.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sl {

namespace {

// Creates the folder and any missing parents with mode 0700; 0 or the errno value.
int MakeDirs(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        if (const int r = MakeDirs(path.substr(0, slash)))
            return r;
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

// The original path in the form of a URL path: everything but unreserved characters
// and "/" percent-encoded.
std::string EncodePath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string DeletionDate() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    return buf;
}

// The topmost folder above the path on the same file system: its mount point.
std::string TopDir(const std::string& folder, dev_t device) {
    std::string top = folder;
    while (top != "/") {
        const size_t slash = top.rfind('/');
        const std::string parent = slash == 0 ? "/" : top.substr(0, slash);
        struct stat st {};
        if (stat(parent.c_str(), &st) != 0 || st.st_dev != device)
            break;
        top = parent;
    }
    return top;
}

// The trash on another file system, made when missing; 0 or the errno value.
int TopDirTrash(const std::string& top, std::string& trash) {
    const std::string uid = std::to_string(getuid());
    const std::string base = top == "/" ? "" : top;
    struct stat st {};
    const std::string shared = base + "/.Trash";
    if (lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        trash = shared + "/" + uid;
        if (MakeDirs(trash) == 0)
            return 0;
    }
    trash = base + "/.Trash-" + uid;
    if (lstat(trash.c_str(), &st) == 0) {
        // Someone else's folder, or a link to anywhere, is no trash of ours.
        if (!S_ISDIR(st.st_mode) || st.st_uid != getuid())
            return EACCES;
        return 0;
    }
    return mkdir(trash.c_str(), 0700) == 0 ? 0 : errno;
}

std::string NumberedName(const std::string& name, int n) {
    if (n == 1)
        return name;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name + "." + std::to_string(n);
    return name.substr(0, dot) + "." + std::to_string(n) + name.substr(dot);
}

int WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

std::string HomeTrashDir() {
    return XdgDataHome() + "/Trash";
}

int MoveToTrash(const std::string& path, std::string* trashedAs) {
    if (path.empty())
        return ENOENT;
    std::string name = path;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    const size_t slash = name.rfind('/');
    const std::string folder = CanonicalExistingPath(slash == std::string::npos ? "."
                                                     : slash == 0               ? "/"
                                                                  : name.substr(0, slash));
    name = slash == std::string::npos ? name : name.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return EINVAL;
    const std::string full = (folder == "/" ? "" : folder) + "/" + name;
    struct stat item {};
    if (lstat(full.c_str(), &item) != 0)
        return errno;

    std::string trash = HomeTrashDir();
    std::string infoPath = full;
    struct stat home {};
    const bool homeReady = MakeDirs(trash) == 0 && stat(trash.c_str(), &home) == 0;
    if (!homeReady || home.st_dev != item.st_dev) {
        const std::string top = TopDir(folder, item.st_dev);
        if (const int r = TopDirTrash(top, trash))
            return r;
        // Paths in a trash of another disk are relative to its mount point, so the disk
        // can be mounted elsewhere.
        infoPath = top == "/" ? full.substr(1) : full.substr(top.size() + 1);
    }
    if (const int r = MakeDirs(trash + "/files"))
        return r;
    if (const int r = MakeDirs(trash + "/info"))
        return r;

    // The info file is made first, exclusively: it reserves the name against other
    // programs trashing a file of the same name at the same time.
    for (int n = 1; n < 10000; ++n) {
        const std::string entry = NumberedName(name, n);
        const std::string info = trash + "/info/" + entry + ".trashinfo";
        const std::string target = trash + "/files/" + entry;
        const int fd = open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        struct stat st {};
        if (lstat(target.c_str(), &st) == 0) {
            close(fd);
            unlink(info.c_str());
            continue;
        }
        int r = WriteAll(fd, "[Trash Info]\nPath=" + EncodePath(infoPath) +
                                 "\nDeletionDate=" + DeletionDate() + "\n");
        if (fsync(fd) != 0 && r == 0)
            r = errno;
        if (close(fd) != 0 && r == 0)
            r = errno;
        if (r == 0 && rename(full.c_str(), target.c_str()) != 0)
            r = errno;
        if (r != 0) {
            unlink(info.c_str());
            return r;
        }
        if (trashedAs)
            *trashedAs = target;
        return 0;
    }
    return EEXIST;
}

} // namespace sl
