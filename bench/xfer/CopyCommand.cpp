// xfer copy: one file with the copy thread; --acl and --xattr carry the ACL and the
// "user." extended attributes, --shell copies with the kernel. A folder is copied with
// everything below it: its folders are made, each file goes through its own copy
// thread, and anything that is neither (a link, a pipe, a device) is reported and left
// out, so that the exit code never hides a missing file.
#include "Commands.h"

#include "transfer/FileErrors.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace xfer {

namespace {

// The worse of two exit codes: an error outweighs a warning.
int Worse(int a, int b) {
    return a == 1 || b == 1 ? 1 : std::max(a, b);
}

// inTree: one of many files; the work runs on this thread (see RunHere). folder: the
// target's folder, held open by the caller (-1: none), with its status.
int CopyOneFile(const TArgs& a, const std::string& from, const std::string& to, bool inTree,
                int folder = -1, const struct stat* folderStatus = nullptr) {
    sl::TCopyThread thread(from, to, a.BufferSize);
    thread.Overwrite = a.Overwrite();
    thread.CopyPermissions = a.Flag("--acl");
    thread.CopyAltStreams = a.Flag("--xattr");
    if (a.Flag("--shell"))
        thread.ShellCopy = sl::scmCopy;
    if (folder >= 0 && folderStatus)
        thread.SetDestFolder(folder, *folderStatus);
    return RunTransfer(thread, inTree);
}

// Makes (or finds) the folder name below parent and opens it. Below the top the folder
// is never reached through a link: one planted in its place is refused, not followed.
sl::TFileHandle MakeFolder(int parent, const std::string& name, const std::string& shown) {
    // The folder is writable for us while it fills; its own bits come at the end.
    if (mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
        std::printf("%s: %s\n", shown.c_str(), std::strerror(errno));
        return {};
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (parent == AT_FDCWD ? 0 : O_NOFOLLOW);
    sl::TFileHandle folder(openat(parent, name.c_str(), flags));
    if (!folder.Valid())
        std::printf("%s: %s\n", shown.c_str(), std::strerror(errno == ELOOP ? ENOTDIR : errno));
    return folder;
}

// Copies the folder from into the open folder `folder` (named to in messages). Each
// file of a folder is written into the folder's one handle: no path is looked up again
// for every file.
int CopyTree(const TArgs& a, const std::string& from, const sl::TFileHandle& folder,
             const std::string& to, mode_t mode) {
    struct stat made {};
    if (fstat(folder.Get(), &made) != 0) {
        std::printf("%s: %s\n", to.c_str(), std::strerror(errno));
        return 1;
    }
    DIR* dir = opendir(from.c_str());
    if (!dir) {
        std::printf("%s: %s\n", from.c_str(), std::strerror(errno));
        return 1;
    }
    // The listing's file types spare a status call for each file.
    std::vector<std::pair<std::string, unsigned char>> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name, entry->d_type);
    }
    closedir(dir);
    int result = 0;
    for (const auto& [name, type] : names) {
        const std::string source = from + "/" + name;
        const std::string target = to + "/" + name;
        struct stat st {};
        if (type != DT_REG && lstat(source.c_str(), &st) != 0) {
            std::printf("%s: %s\n", source.c_str(), std::strerror(errno));
            result = 1;
        } else if (S_ISDIR(st.st_mode)) {
            const sl::TFileHandle sub = MakeFolder(folder.Get(), name, target);
            result = sub.Valid() ? Worse(result, CopyTree(a, source, sub, target, st.st_mode)) : 1;
        } else if (type == DT_REG || S_ISREG(st.st_mode)) {
            const int code = CopyOneFile(a, source, target, true, folder.Get(), &made);
            if (code != 0)
                std::printf("(%s)\n", source.c_str());
            result = Worse(result, code);
        } else {
            std::printf("%s: not copied: neither a file nor a folder\n", source.c_str());
            result = 1;
        }
    }
    if (fchmod(folder.Get(), mode & 07777) != 0) {
        std::printf("%s: %s\n", to.c_str(), std::strerror(errno));
        result = Worse(result, 2);
    }
    return result;
}

} // namespace

int RunCopy(const std::vector<std::string>& args) {
    const char* synopsis = "copy [-o] [--acl] [--xattr] [--shell] [-b SIZE] SRC DST";
    TArgs a;
    if (!ParseArgs(args, {"--acl", "--xattr", "--shell"}, a) || a.Positional.size() != 2)
        return Usage(synopsis);
    const std::string& from = a.Positional[0];
    struct stat st {};
    if (lstat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // A folder copied into itself would fill itself without end.
        std::error_code ec;
        const std::string source = std::filesystem::weakly_canonical(from, ec).string() + "/";
        const std::string target =
            std::filesystem::weakly_canonical(a.Positional[1], ec).string() + "/";
        if (!ec && target.starts_with(source)) {
            std::printf("%s: a folder cannot be copied into itself\n", from.c_str());
            return 1;
        }
        // The folder named by the user is taken as it is, also through a link.
        const sl::TFileHandle top = MakeFolder(AT_FDCWD, a.Positional[1], a.Positional[1]);
        return top.Valid() ? CopyTree(a, from, top, a.Positional[1], st.st_mode) : 1;
    }
    return CopyOneFile(a, from, a.Positional[1], false);
}

} // namespace xfer
