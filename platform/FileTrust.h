#pragma once
// Whether a file or folder may decide what runs under the user's account: a file that
// names a program to start (the registry stand-in, a task of the store) is only as safe
// as the accounts that can write it, so another account's file, or one that other
// accounts may change, names nothing.

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace sl {

// The account's name, else "uid N".
std::string OwnerName(uid_t uid);

// Why an object with this status cannot be trusted, for a message: it belongs to another
// account (root counts as the user's own when rootMayOwn: what root installs is trusted
// by every account), or other accounts may change it (a group or other write bit).
// Empty when it can be trusted.
std::string TrustProblem(const struct stat& st, bool rootMayOwn);

// The same for the object a path names and the folder that holds it: "PATH belongs to
// bob, not to alice", "its folder /tmp/x may be changed by other accounts (mode 1777)",
// "PATH is a link of bob". A link in the path's last place must itself be the user's or
// root's, and the object it leads to is judged. Empty when the path (or its folder) does
// not exist: what is not there names nothing. With checkFolder false, only the object
// itself.
std::string PathTrustProblem(const std::string& path, bool checkFolder = true);

} // namespace sl
