#include "foundation/TempDir.h"

#include "foundation/Exceptions.h"
#include "foundation/PathUtils.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace sl {

namespace {

std::string SystemTempBase() {
    const char* env = std::getenv("TMPDIR");
    struct stat st {};
    if (env && *env == '/' && stat(env, &st) == 0 && S_ISDIR(st.st_mode))
        return AddTrailingDelimiter(env);
    return "/tmp/";
}

[[noreturn]] void ThrowOSError(const std::string& what, const std::string& path, int err) {
    throw EOSError(what + " \"" + path + "\": " + std::system_category().message(err), err);
}

// True when path is a folder of ours that nobody else can enter, nor could have entered:
// a folder that was open to others may hold what they planted (a link where we would
// make a subfolder), and narrowing its mode now would not take that out.
bool IsPrivate(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        ThrowOSError("Cannot read the temporary folder", path, errno);
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == 0700;
}

// Empties the folder and closes the handle.
int EmptyAndClose(int handle) {
    const int result = EmptyFolderAt(handle);
    close(handle);
    return result;
}

} // namespace

std::string GetTempDir() {
    const std::string base = SystemTempBase();
    const std::string folder = base + "stowline-" + std::to_string(geteuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        ThrowOSError("Cannot create the temporary folder", folder, errno);
    if (IsPrivate(folder))
        return folder + "/";
    // Someone else holds the name, or it was open to others: a folder of our own with a unique
    // name.
    std::string pattern = folder + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        ThrowOSError("Cannot create the temporary folder", pattern, errno);
    return std::string(buffer.data()) + "/";
}

int EmptyFolderAt(int folderHandle) {
    // A description of its own: a duplicate would share (and leave) the read position.
    const int walk = openat(folderHandle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (walk < 0)
        return errno;
    DIR* dir = fdopendir(walk);
    if (!dir) {
        const int err = errno;
        close(walk);
        return err;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    int result = 0;
    for (const std::string& name : names) {
        if (unlinkat(folderHandle, name.c_str(), 0) == 0)
            continue;
        int err = errno;
        if (err == EISDIR || err == EPERM) {
            // A folder: emptied through a handle of its own, then removed. O_NOFOLLOW
            // refuses a link swapped in meanwhile.
            const int sub =
                openat(folderHandle, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                err = errno;
            } else {
                err = EmptyAndClose(sub);
                if (unlinkat(folderHandle, name.c_str(), AT_REMOVEDIR) == 0)
                    err = 0;
                else if (err == 0)
                    err = errno;
            }
        }
        if (err != 0 && err != ENOENT && result == 0)
            result = err;
    }
    return result;
}

} // namespace sl
