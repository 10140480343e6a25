#include "programs/fetchback/ViewFolder.h"

#include "foundation/TempDir.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fetchback {

namespace {

// The folder name inside parent, made when missing, opened without following a link and
// narrowed to 0700; an invalid handle when it is not a real folder of ours.
sl::TFileHandle OpenPrivateFolder(int parent, const std::string& name) {
    if (mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    sl::TFileHandle folder(
        openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!folder.Valid() || fstat(folder.Get(), &st) != 0 || st.st_uid != geteuid() ||
        fchmod(folder.Get(), 0700) != 0)
        return {};
    return folder;
}

} // namespace

TViewFolder::TViewFolder(std::string root) : FRoot(std::move(root)) {}

TViewFolder::~TViewFolder() {
    if (!FReady)
        return;
    Clear();
    // Only the folder we made and hold: whatever else now stands under its name stays.
    struct stat held {};
    struct stat named {};
    if (fstat(FFolder.Get(), &held) == 0 &&
        fstatat(FRootFolder.Get(), FName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        unlinkat(FRootFolder.Get(), FName.c_str(), AT_REMOVEDIR);
}

bool TViewFolder::Create() {
    try {
        if (FRoot.empty())
            FRoot = sl::GetTempDir() + "SlRest";
    } catch (const std::exception&) {
        return false;
    }
    while (FRoot.size() > 1 && FRoot.back() == '/')
        FRoot.pop_back();
    const size_t slash = FRoot.rfind('/');
    const std::string parentPath = slash == std::string::npos ? "." : FRoot.substr(0, slash + 1);
    const std::string rootName = slash == std::string::npos ? FRoot : FRoot.substr(slash + 1);
    const sl::TFileHandle parent(open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.Valid() || rootName.empty())
        return false;
    FRootFolder = OpenPrivateFolder(parent.Get(), rootName);
    if (!FRootFolder.Valid())
        return false;
    FName = std::to_string(getpid());
    FFolder = OpenPrivateFolder(FRootFolder.Get(), FName);
    if (!FFolder.Valid())
        return false;
    FPath = FRoot + "/" + FName + "/";
    FReady = true;
    Clear(); // a folder left by a crashed process with our number
    return FReady;
}

bool TViewFolder::Protect(const std::string& file) const {
    if (!FReady || file.size() <= FPath.size() || file.compare(0, FPath.size(), FPath) != 0)
        return false;
    const std::string name = file.substr(FPath.size());
    const sl::TFileHandle handle(
        openat(FFolder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return handle.Valid() && fchmod(handle.Get(), 0600) == 0;
}

void TViewFolder::Clear() const {
    if (FReady)
        sl::EmptyFolderAt(FFolder.Get());
}

} // namespace fetchback
