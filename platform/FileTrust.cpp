/*
 * Judges files and folders by owner and write permission and words the objection for a message.
 * PathTrustProblem collects the status of the folder, the link and the object in turn, and
 * TrustProblem applies the same owner and mode test to folder and object. The first objection
 * found is the one returned.
 */
#include "platform/FileTrust.h"

#include <cstdio>
#include <pwd.h>
#include <unistd.h>

namespace sl {

std::string OwnerName(uid_t uid) {
    // The entry lies in storage the next lookup may reuse, so the name is copied out at once.
    if (const passwd* pw = getpwuid(uid))
        return pw->pw_name;
    return "uid " + std::to_string(uid);
}

std::string TrustProblem(const struct stat& st, bool rootMayOwn) {
    if (st.st_uid != geteuid() && !(rootMayOwn && st.st_uid == 0))
        return "belongs to " + OwnerName(st.st_uid) + ", not to " + OwnerName(geteuid());
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        char mode[16];
        // Keeps the sticky and set-id bits in view: a shared temporary folder shows as 1777.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("may be changed by other accounts (mode ") + mode + ")";
    }
    return {};
}

std::string PathTrustProblem(const std::string& path, bool checkFolder) {
    struct stat st {};
    if (checkFolder) {
        const size_t slash = path.rfind('/');
        // "x" gives ".", "/x" gives "/", and "a/b" gives "a".
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
        if (stat(folder.c_str(), &st) != 0)
            return {};
        if (std::string problem = TrustProblem(st, true); !problem.empty())
            return "its folder " + folder + " " + problem;
    }
    // lstat sees the link itself, where stat would already follow it.
    if (lstat(path.c_str(), &st) != 0)
        return {};
    if (S_ISLNK(st.st_mode)) {
        // Only the owner is compared, as Linux gives links mode 0777 throughout.
        if (st.st_uid != geteuid() && st.st_uid != 0)
            return path + " is a link of " + OwnerName(st.st_uid);
        // Overwrites the link's status, so the test below judges its target.
        if (stat(path.c_str(), &st) != 0)
            return {};
    }
    if (std::string problem = TrustProblem(st, true); !problem.empty())
        return path + " " + problem;
    return {};
}

} // namespace sl
