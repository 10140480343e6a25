/*
 * Finds the user's folders from environment variables, each with a fallback, and named folders
 * such as the desktop from a settings file in the configuration folder. Variables and file are
 * read anew on each call, so changes show at once. Values that are not absolute paths are passed
 * over as if unset.
 */
#include "platform/UserDirs.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <unistd.h>

namespace sl {

namespace {

std::string WithoutTrailingSlash(std::string path) {
    // The size test keeps the root folder "/" from becoming empty.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// An absolute value of the variable; empty otherwise.
std::string AbsoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    if (!v || v[0] != '/')
        return {};
    return WithoutTrailingSlash(v);
}

// The value of a line such as XDG_MUSIC_DIR="$HOME/Music": in double quotes, either
// "$HOME" with an optional "/rest" or an absolute path; backslash escapes a character.
bool ParseUserDirValue(std::string_view value, std::string& path) {
    // The value starts right after the "=", so a blank before the quote makes it invalid.
    if (value.size() < 2 || value.front() != '"')
        return false;
    std::string text;
    bool closed = false;
    for (size_t i = 1; i < value.size(); ++i) {
        // An escaped quote is taken as text and does not close the value; what follows the closing
        // quote is ignored.
        if (value[i] == '\\' && i + 1 < value.size()) {
            text += value[++i];
        } else if (value[i] == '"') {
            closed = true;
            break;
        } else {
            text += value[i];
        }
    }
    if (!closed)
        return false;
    // The slash in the prefix keeps out names like "$HOMES". Cutting five characters leaves it in
    // place: "$HOME/Music" becomes the home folder plus "/Music".
    if (text == "$HOME" || text.starts_with("$HOME/")) {
        path = WithoutTrailingSlash(HomeDir() + text.substr(5));
        return true;
    }
    if (text.starts_with('/')) {
        path = WithoutTrailingSlash(text);
        return true;
    }
    return false;
}

} // namespace

std::string HomeDir() {
    std::string home = AbsoluteEnv("HOME");
    if (!home.empty())
        return home;
    // Asked only when HOME gives no absolute path; the result is copied at once, since getpwuid
    // may reuse its storage.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return WithoutTrailingSlash(pw->pw_dir);
    return "/";
}

std::string XdgConfigHome() {
    std::string dir = AbsoluteEnv("XDG_CONFIG_HOME");
    return dir.empty() ? HomeDir() + "/.config" : dir;
}

std::string XdgDataHome() {
    std::string dir = AbsoluteEnv("XDG_DATA_HOME");
    return dir.empty() ? HomeDir() + "/.local/share" : dir;
}

std::vector<std::string> XdgConfigDirs() {
    std::vector<std::string> dirs;
    if (const char* v = std::getenv("XDG_CONFIG_DIRS")) {
        std::string_view rest = v;
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            const std::string_view part = rest.substr(0, colon);
            // Empty and relative entries are dropped: "/a:b::/c/" gives "/a" and "/c".
            if (part.starts_with('/'))
                dirs.push_back(WithoutTrailingSlash(std::string(part)));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    if (dirs.empty())
        dirs.push_back("/etc/xdg");
    return dirs;
}

std::string XdgUserDir(std::string_view key) {
    const std::string wanted = "XDG_" + std::string(key) + "_DIR";
    std::ifstream in(XdgConfigHome() + "/user-dirs.dirs");
    std::string line;
    std::string found;
    // A file that cannot be opened yields no lines, which leads to the fallback below.
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        const size_t eq = line.find('=', start);
        if (eq == std::string::npos || line.substr(start, eq - start) != wanted)
            continue;
        std::string path;
        // An invalid later line leaves an earlier valid one in force.
        if (ParseUserDirValue(std::string_view(line).substr(eq + 1), path))
            found = path; // the last line for a key wins, as with the shell
    }
    if (!found.empty())
        return found;
    return key == "DESKTOP" ? HomeDir() + "/Desktop" : HomeDir();
}

} // namespace sl
