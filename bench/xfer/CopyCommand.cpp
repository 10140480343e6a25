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

// inTree: one of many files; the work runs on this thread (see RunHere).
int CopyOneFile(const TArgs& a, const std::string& from, const std::string& to, bool inTree) {
    sl::TCopyThread thread(from, to, a.BufferSize);
    thread.Overwrite = a.Overwrite();
    thread.CopyPermissions = a.Flag("--acl");
    thread.CopyAltStreams = a.Flag("--xattr");
    if (a.Flag("--shell"))
        thread.ShellCopy = sl::scmCopy;
    return RunTransfer(thread, inTree);
}

int CopyTree(const TArgs& a, const std::string& from, const std::string& to, mode_t mode) {
    // The folder is writable for us while it fills; its own bits come at the end.
    if (mkdir(to.c_str(), 0700) != 0 && errno != EEXIST) {
        std::printf("%s: %s\n", to.c_str(), std::strerror(errno));
        return 1;
    }
    struct stat made {};
    if (stat(to.c_str(), &made) != 0 || !S_ISDIR(made.st_mode)) {
        std::printf("%s: %s\n", to.c_str(), std::strerror(ENOTDIR));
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
            result = Worse(result, CopyTree(a, source, target, st.st_mode));
        } else if (type == DT_REG || S_ISREG(st.st_mode)) {
            const int code = CopyOneFile(a, source, target, true);
            if (code != 0)
                std::printf("(%s)\n", source.c_str());
            result = Worse(result, code);
        } else {
            std::printf("%s: not copied: neither a file nor a folder\n", source.c_str());
            result = 1;
        }
    }
    if (chmod(to.c_str(), mode & 07777) != 0) {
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
        return CopyTree(a, from, a.Positional[1], st.st_mode);
    }
    return CopyOneFile(a, from, a.Positional[1], false);
}

} // namespace xfer
