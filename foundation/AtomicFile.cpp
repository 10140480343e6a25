#include "foundation/AtomicFile.h"

#include "foundation/Exceptions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace sl {

namespace {

std::mutex gFaultMutex;
TAtomicWriteFault gFault;

int Fault(std::string_view step, const std::string& temp) {
    std::lock_guard lock(gFaultMutex);
    return gFault ? gFault(step, temp) : 0;
}

std::string DirName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes the temporary file unless the rename took it over.
class TTempFile {
public:
    explicit TTempFile(std::string path) : FPath(std::move(path)) {}
    ~TTempFile() {
        if (FFd >= 0)
            close(FFd);
        if (!FCommitted)
            unlink(FPath.c_str());
    }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;
    int& Fd() { return FFd; }
    const std::string& Path() const { return FPath; }
    void Commit() { FCommitted = true; }

private:
    std::string FPath;
    int FFd = -1;
    bool FCommitted = false;
};

[[noreturn]] void Fail(const std::string& path, int err) {
    throw EOSError("Error writing to \"" + path + "\": " + std::strerror(err), err);
}

} // namespace

void SetAtomicWriteFault(TAtomicWriteFault fault) {
    std::lock_guard lock(gFaultMutex);
    gFault = std::move(fault);
}

std::string ResolveLinkChain(const std::string& path) {
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t len = readlink(current.c_str(), target.data(), target.size());
        if (len < 0)
            return current;
        target.resize(static_cast<size_t>(len));
        current = target.starts_with('/') ? target : DirName(current) + "/" + target;
    }
    return current;
}

void WriteFileAtomic(const std::string& path, std::string_view data) {
    const std::string target = ResolveLinkChain(path);
    const std::string dir = DirName(target);

    struct stat old {};
    const bool exists = stat(target.c_str(), &old) == 0;

    std::random_device rd;
    std::string tempPath;
    int fd = -1;
    int err = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(rd()));
        tempPath = dir + "/." + BaseName(target) + suffix + ".tmp";
        err = Fault("create", tempPath);
        if (err != 0)
            break;
        fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            err = fd >= 0 ? 0 : errno;
            break;
        }
    }
    if (fd < 0)
        Fail(path, err != 0 ? err : EEXIST);

    TTempFile temp(tempPath);
    temp.Fd() = fd;

    size_t done = 0;
    while (done < data.size()) {
        if ((err = Fault("write", tempPath)) != 0)
            Fail(path, err);
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail(path, errno);
        }
        done += static_cast<size_t>(n);
    }
    if (exists) {
        fchmod(fd, old.st_mode & 07777);
        // Keeping the owner needs privileges; without them the file becomes ours.
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        }
    }
    if ((err = Fault("sync", tempPath)) != 0)
        Fail(path, err);
    if (fsync(fd) != 0 && errno != EINVAL)
        Fail(path, errno);
    const int closed = close(temp.Fd());
    temp.Fd() = -1;
    if (closed != 0)
        Fail(path, errno);
    if ((err = Fault("rename", tempPath)) != 0)
        Fail(path, err);
    if (rename(tempPath.c_str(), target.c_str()) != 0)
        Fail(path, errno);
    temp.Commit();

    // Make the rename itself durable; a failure here does not undo a complete write.
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
}

} // namespace sl
