#include "foundation/TempDir.h"

#include "foundation/Exceptions.h"
#include "foundation/PathUtils.h"

#include <cerrno>
#include <cstdlib>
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

// True when path is a folder of ours that nobody else can enter (after narrowing its
// mode); false when the name is taken by something we must not use.
bool MakePrivate(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        ThrowOSError("Cannot read the temporary folder", path, errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    if ((st.st_mode & 07777) != 0700 && chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

} // namespace

std::string GetTempDir() {
    const std::string base = SystemTempBase();
    const std::string folder = base + "stowline-" + std::to_string(geteuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        ThrowOSError("Cannot create the temporary folder", folder, errno);
    if (MakePrivate(folder))
        return folder + "/";
    // Someone else holds the name: a folder of our own with a unique name.
    std::string pattern = folder + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        ThrowOSError("Cannot create the temporary folder", pattern, errno);
    return std::string(buffer.data()) + "/";
}

} // namespace sl
