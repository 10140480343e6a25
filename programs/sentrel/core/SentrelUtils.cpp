/*
 * Works on comma lists, names and paths as text, and wraps the POSIX calls that inspect, open,
 * delete and rename files. Calls that can fail mostly return 0 or a positive errno value;
 * OpenFolderAnyLength returns a descriptor or a negative one, and StatAnyLength turns the sign
 * round. IsDirectory and SameFile rest on StatAnyLength, which goes through OpenFolderAnyLength
 * when the system finds a path too long. The settings code uses SortedCommaText, IsDirectory and
 * IsSafeRelativeName.
 */
#include "programs/sentrel/core/SentrelUtils.h"

#include "foundation/FileUtils.h"
#include "platform/StringUtils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sentrel {

std::vector<std::string> SplitComma(std::string_view text) {
    std::vector<std::string> items;
    // Trimming comes before the empty test, so an item of blanks alone is dropped too: "a, ,b"
    // gives "a" and "b".
    for (const std::string_view part : sl::SplitText(text, ','))
        if (std::string item = sl::Trim(part); !item.empty())
            items.push_back(std::move(item));
    return items;
}

std::string SortedCommaText(std::string_view text) {
    std::vector<std::string> items = SplitComma(text);
    auto lower = [](const std::string& s) {
        return sl::ChangeTextCase(s, sl::TTextChange::tcLower);
    };
    // Stable, so that items differing only in case keep their input order and the first spelling
    // survives the step below: "b,A,a" gives "A,b".
    std::stable_sort(items.begin(), items.end(), [&](const std::string& a, const std::string& b) {
        return lower(a) < lower(b);
    });
    // std::unique drops only neighbouring duplicates and therefore depends on the sort before it.
    items.erase(std::unique(items.begin(), items.end(),
                            [&](const std::string& a, const std::string& b) {
                                return sl::SameTextUtf8(a, b);
                            }),
                items.end());
    std::string result;
    for (const std::string& item : items) {
        if (!result.empty())
            result += ',';
        result += item;
    }
    return result;
}

namespace {
// Position of the extension's dot in name, npos when there is none.
size_t ExtensionDot(std::string_view name) {
    const size_t slash = name.find_last_of("/\\");
    const size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = name.rfind('.');
    // One test covers two cases: a dot in a folder part, as in "dir.d/file", lies before begin,
    // and the dot of ".bashrc" lies exactly on it.
    if (dot == std::string_view::npos || dot <= begin)
        return std::string_view::npos;
    return dot;
}
} // namespace

std::string NameExtension(std::string_view name) {
    const size_t dot = ExtensionDot(name);
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

std::string InsertNameSuffix(std::string_view name, std::string_view suffix,
                             std::string_view extension) {
    const size_t dot = ExtensionDot(name);
    std::string result(dot == std::string_view::npos ? name : name.substr(0, dot));
    result += suffix;
    if (!extension.empty()) {
        if (extension.front() != '.')
            result += '.';
        result += extension;
    }
    return result;
}

std::string AddNameSuffix(std::string_view name, std::string_view suffix) {
    return InsertNameSuffix(name, suffix, NameExtension(name));
}

std::string PathWithoutDrive(std::string_view path) {
    // The cast matters because isalpha is undefined for negative char values, which bytes of UTF-8
    // text can be.
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        return std::string(path.substr(2));
    if (path.size() > 2 && (path.substr(0, 2) == "\\\\" || path.substr(0, 2) == "//")) {
        // "\\server\share\rest": the rest from the separator after the share.
        const char sep = path[0];
        // The separator is the one the path starts with. "//a/b/c" gives "/c", and a path that
        // ends with the server or share name gives an empty string.
        const size_t server = path.find(sep, 2);
        if (server == std::string_view::npos)
            return {};
        const size_t share = path.find(sep, server + 1);
        return share == std::string_view::npos ? std::string() : std::string(path.substr(share));
    }
    return std::string(path);
}

int CreateBomFile(const std::string& name) {
    sl::TFileHandle file;
    if (const int err = sl::OpenWriteFile(name, {.Kind = sl::TWriteKind::wkTruncate}, file))
        return err;
    return sl::WriteAll(file.Get(), "\xEF\xBB\xBF", name);
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    // Links are followed, so a link to a folder counts; a path that cannot be examined is no
    // folder.
    return !path.empty() && StatAnyLength(path, st, true) == 0 && S_ISDIR(st.st_mode);
}

std::string AbsolutePath(std::string_view path) {
    std::vector<std::string> parts;
    // The current folder as the system gives it holds no link, so a ".." right after it
    // is its parent; after a part of the given path it stays, as that part may be a link.
    size_t physical = 0;
    // physical counts the parts of the current folder still in the list, and the sizes are equal
    // only while no part of the given path was added. In "/a/b", "../c" gives "/a/c" but "x/../c"
    // gives "/a/b/x/../c". For an absolute path physical is 0 and every ".." stays.
    const auto addParts = [&](std::string_view text, bool fromSystem) {
        for (const std::string_view part : sl::SplitText(text, '/')) {
            if (part.empty() || part == ".")
                continue;
            if (part == ".." && !fromSystem && physical > 0 && parts.size() == physical) {
                parts.pop_back();
                --physical;
                continue;
            }
            parts.emplace_back(part);
            if (fromSystem)
                ++physical;
        }
    };
    if (path.empty() || path.front() != '/') {
        char buffer[PATH_MAX];
        if (::getcwd(buffer, sizeof buffer))
            addParts(buffer, true);
    }
    addParts(path, false);
    std::string result;
    for (const std::string& part : parts)
        result += "/" + part;
    return result.empty() ? std::string("/") : result;
}

bool SameFile(const std::string& first, const std::string& second) {
    struct stat a {
    }, b{};
    // An inode number is unique only within its device, so both values are compared.
    if (!first.empty() && !second.empty() && StatAnyLength(first, a, true) == 0 &&
        StatAnyLength(second, b, true) == 0)
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    return !first.empty() && AbsolutePath(first) == AbsolutePath(second);
}

int OpenFolderAnyLength(const std::string& path, int flags) {
    // PATH_MAX includes the terminating null, so a path of PATH_MAX - 1 bytes still fits in one
    // call.
    if (path.size() < PATH_MAX) {
        const int fd = ::open(path.c_str(), flags | O_DIRECTORY | O_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    }
    // A few whole parts at a time, each step shorter than the system's limit; links are
    // followed as a single open would follow them.
    int fd = ::open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    size_t start = 0;
    while (start < path.size()) {
        // A step must not begin with a slash, or openat would ignore fd and start at the root
        // again.
        while (start < path.size() && path[start] == '/')
            ++start;
        if (start >= path.size())
            break;
        size_t end = start;
        // Moves end forward by whole parts while the step stays below PATH_MAX - 1 bytes, so with
        // a PATH_MAX of 4096 a step has at most 4094.
        for (size_t next; end < path.size(); end = next) {
            next = path.find('/', end + 1);
            if (next == std::string::npos)
                next = path.size();
            if (next - start >= PATH_MAX - 1)
                break;
        }
        if (end == start) { // a single part longer than any name can be
            ::close(fd);
            return -ENAMETOOLONG;
        }
        const std::string step = path.substr(start, end - start);
        const bool last = end >= path.size();
        // Folders on the way are opened with O_PATH, which needs no read permission on them; the
        // caller's flags apply to the step that reaches the end of the path.
        const int next =
            ::openat(fd, step.c_str(), (last ? flags : O_PATH) | O_DIRECTORY | O_CLOEXEC);
        // Saved before close, which may change errno.
        const int err = errno;
        ::close(fd);
        if (next < 0)
            return -err;
        // fd is the only handle held between steps: the previous one was closed above, and the
        // caller owns the one returned.
        fd = next;
        start = end;
    }
    return fd;
}

int StatAnyLength(const std::string& path, struct stat& st, bool follow) {
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0)
        return 0;
    // Any other error is final. A single part that is too long gives ENAMETOOLONG as well, and
    // then fails again below.
    if (errno != ENAMETOOLONG)
        return errno;
    std::string folder = path;
    // Without this a path ending in "/" would leave an empty last name for fstatat.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos)
        return ENAMETOOLONG;
    const std::string name = folder.substr(slash + 1);
    // For an entry directly below the root the slash itself is kept, as the folder would otherwise
    // be empty.
    folder.resize(slash == 0 ? 1 : slash);
    const int fd = OpenFolderAnyLength(folder, O_PATH);
    if (fd < 0)
        return -fd;
    const int done = ::fstatat(fd, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
    const int err = done == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

int DeleteFileXL(const std::string& name, bool clearReadOnly) {
    if (const int fault = sl::CheckFileFault("delete", name))
        return fault;
    if (clearReadOnly) {
        struct stat st {};
        // lstat with the regular-file test leaves links out, because chmod would change the mode
        // of the link's target. A failing chmod is not reported; the result is that of unlink.
        if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
            ::chmod(name.c_str(), (st.st_mode & 07777) | S_IWUSR);
    }
    return ::unlink(name.c_str()) == 0 ? 0 : errno;
}

int DeleteIfExistsXL(const std::string& name, bool clearReadOnly) {
    struct stat st {};
    // lstat sees the link itself, so a link whose target is gone still counts as existing and is
    // deleted. For a missing file the fault seam is not asked.
    if (::lstat(name.c_str(), &st) != 0)
        return 0;
    return DeleteFileXL(name, clearReadOnly);
}

int RenameFileXL(const std::string& oldName, const std::string& newName) {
    if (const int fault = sl::CheckFileFault("rename", oldName))
        return fault;
    // rename does not copy between file systems; such a call comes back as EXDEV.
    return ::rename(oldName.c_str(), newName.c_str()) == 0 ? 0 : errno;
}

bool VolumeLabelOf(std::string_view path, std::string& label) {
    if (path.size() < 3 || path.front() != ':')
        return false;
    // A colon inside the label is written twice.
    std::string result;
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] == ':') {
            // A doubled colon adds one to the label and both are passed over: ":a::b:rest" gives
            // "a:b". A single colon ends the label.
            if (i + 1 < path.size() && path[i + 1] == ':') {
                result += ':';
                ++i;
                continue;
            }
            // A label must have at least one character. Whenever the result is false, the caller's
            // label is left unchanged.
            if (result.empty())
                return false;
            label = result;
            return true;
        }
        result += path[i];
    }
    // The text ran out before a closing colon.
    return false;
}

bool IsSafeRelativeName(std::string_view name) {
    if (name.empty() || name.front() == '/')
        return false;
    for (const std::string_view part : sl::SplitText(name, '/'))
        if (part.empty() || part == "." || part == "..")
            return false;
    return true;
}

} // namespace sentrel
