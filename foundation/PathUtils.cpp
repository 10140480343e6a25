/*
 * Joins, splits, compares and checks paths as plain text. Folder comparisons first give both sides
 * a trailing "/", so that whole components are compared, and the extension functions share
 * ExtensionDot. GetExistingDir climbs with GetParentDir and asks the file system at each step;
 * ExpandPath needs only the current folder. Nothing is kept between calls.
 */
#include "foundation/PathUtils.h"

#include "foundation/StringUtils.h"

#include <filesystem>
#include <sys/stat.h>

namespace sl {

namespace {

constexpr std::string_view kInvalidNameChars = "\"*/:<>?\\|";

bool IsInvalidNameChar(char c) {
    // Without the cast, a platform with signed char would see the bytes of non-ASCII UTF-8
    // characters as negative and refuse them as control characters.
    return static_cast<unsigned char>(c) < 32 ||
           kInvalidNameChars.find(c) != std::string_view::npos;
}

// Position of the dot that starts the extension of the last component, if any.
size_t ExtensionDot(std::string_view name) {
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind(kPathDelimiter);
    // A dot before the last "/" belongs to a folder, so "/a.b/file" has no extension. A dot that
    // starts the name does count: ".profile" has the extension "profile".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::string_view::npos;
    return dot;
}

std::string_view WithoutLeadingDot(std::string_view extension) {
    return extension.starts_with('.') ? extension.substr(1) : extension;
}

std::string WithoutTrailingDelimiter(std::string_view path) {
    return std::string(path.ends_with(kPathDelimiter) ? path.substr(0, path.size() - 1) : path);
}

// stat follows links, so a link to a folder counts as one. On success st describes the folder,
// ready for IsMountPoint.
bool IsDirectory(const std::string& path, struct stat& st) {
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The root of a mounted file system: its parent lies on another device, or is itself.
bool IsMountPoint(const std::string& dir, const struct stat& st) {
    struct stat parent {};
    if (stat((dir + "/..").c_str(), &parent) != 0)
        return false;
    // The inode test catches "/", whose ".." is itself and so lies on the same device.
    return parent.st_dev != st.st_dev || parent.st_ino == st.st_ino;
}

} // namespace

std::string AddTrailingDelimiter(std::string_view path) {
    // An empty path must not become "/", or joining a name to an empty folder would make it
    // absolute.
    if (path.empty() || path.ends_with(kPathDelimiter))
        return std::string(path);
    return std::string(path) + kPathDelimiter;
}

std::string GetExt(std::string_view name) {
    const size_t dot = ExtensionDot(name);
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

std::string DelExt(std::string_view name) {
    // Without an extension the npos count makes substr return the whole name.
    return std::string(name.substr(0, ExtensionDot(name)));
}

std::string NewExt(std::string_view name, std::string_view extension) {
    if (name.empty())
        return {};
    const std::string_view ext = WithoutLeadingDot(extension);
    return ext.empty() ? DelExt(name) : DelExt(name) + "." + std::string(ext);
}

std::string AddExt(std::string_view name, std::string_view extension, int mode) {
    if (name.empty() || extension.empty())
        return std::string(name);
    if (mode == 1)
        return NewExt(name, extension);
    if (mode == 0 && SameTextUtf8(GetExt(name), WithoutLeadingDot(extension)))
        return std::string(name);
    // "report." with "txt" becomes "report.txt", not "report..txt".
    std::string out(name.ends_with('.') ? name.substr(0, name.size() - 1) : name);
    if (!extension.starts_with('.'))
        out += '.';
    return out + std::string(extension);
}

std::string AddPath(std::string_view folder, std::string_view name) {
    if (name.empty())
        return std::string(folder);
    return AddTrailingDelimiter(folder) + std::string(name);
}

std::string MakeFileName(std::string_view folder, std::string_view name,
                         std::string_view defaultExtension) {
    std::string file(name);
    const std::string_view ext = WithoutLeadingDot(defaultExtension);
    // The whole name is searched, folders included: "a.b/c" gets no default extension.
    if (file.find('.') == std::string::npos && !ext.empty())
        file += "." + std::string(ext);
    if (folder.empty() || IsAbsolutePath(file))
        return file;
    return AddTrailingDelimiter(folder) + file;
}

std::string ShortenPath(std::string_view path, size_t maxLength) {
    const size_t length = Utf8Length(path);
    if (length < maxLength || maxLength <= 3)
        return std::string(path);
    // The last delimiter that is not the final character starts the part that stays.
    const size_t last =
        path.size() > 1 ? path.rfind(kPathDelimiter, path.size() - 2) : std::string_view::npos;
    if (last != std::string_view::npos) {
        const std::string_view tail = path.substr(last);
        const size_t tailLength = Utf8Length(tail);
        // Drops folders from the right until the rest fits. "/home/one/two/file.txt" with a
        // maximum of 20: "/home/one/" needs 10 + 3 + 9 = 22, "/home/" needs 18, so the result is
        // "/home/.../file.txt". The test cut > 0 keeps cut - 1 from wrapping.
        for (size_t cut = last; cut > 0;) {
            cut = path.rfind(kPathDelimiter, cut - 1);
            if (cut == std::string_view::npos)
                break;
            const std::string_view head = path.substr(0, cut + 1);
            if (Utf8Length(head) + 3 + tailLength <= maxLength)
                return std::string(head) + "..." + std::string(tail);
        }
    }
    // The early return for a maximum of 3 or less keeps this subtraction from wrapping.
    return "..." + std::string(Utf8Tail(path, maxLength - 3));
}

std::string GetParentDir(std::string_view path) {
    const std::string dir = WithoutTrailingDelimiter(path);
    const size_t slash = dir.rfind(kPathDelimiter);
    // "/a" comes back as "/a", not "/". GetExistingDir takes such an unchanged result as the end
    // of its climb.
    if (slash == std::string::npos || slash == 0)
        return dir;
    return dir.substr(0, slash);
}

bool IsSubPath(std::string_view folder, std::string_view path) {
    // The added "/" keeps "/data2" from counting as part of "/data".
    return !folder.empty() && AddTrailingDelimiter(path).starts_with(AddTrailingDelimiter(folder));
}

bool SamePath(std::string_view first, std::string_view second) {
    return !first.empty() && AddTrailingDelimiter(first) == AddTrailingDelimiter(second);
}

bool IsAbsolutePath(std::string_view path) {
    return path.starts_with(kPathDelimiter) || path.starts_with(':');
}

std::string MakeRelativePath(std::string_view base, std::string_view path) {
    // This test must come first: base "/a/" with path "/a" also passes IsSubPath, and substr would
    // then start beyond the end of the path and throw.
    if (SamePath(base, path))
        return {};
    if (IsSubPath(base, path))
        return std::string(path.substr(AddTrailingDelimiter(base).size()));
    return std::string(path);
}

std::string MakeAbsolutePath(std::string_view base, std::string_view path) {
    if (IsAbsolutePath(path))
        return std::string(path);
    return AddTrailingDelimiter(base) + std::string(path);
}

std::string ExpandPath(std::string_view name) {
    if (name.empty() || IsAbsolutePath(name))
        return std::string(name);
    std::error_code ec;
    // The error_code form does not throw; if the current folder cannot be read, the name goes back
    // unexpanded.
    const std::filesystem::path current = std::filesystem::current_path(ec);
    if (ec)
        return std::string(name);
    return (current / std::filesystem::path(name)).lexically_normal().string();
}

std::string GetExistingDir(std::string_view path, std::string_view defaultDir) {
    if (path.empty() || !IsAbsolutePath(path))
        return std::string(defaultDir);
    struct stat st {};
    std::string dir(path);
    if (IsDirectory(dir, st))
        return dir;
    for (;;) {
        const std::string parent = GetParentDir(dir);
        // GetParentDir repeats "/a" for "/a", so the climb stops there and "/" itself is never
        // tried.
        if (parent.empty() || parent == dir)
            return std::string(defaultDir);
        dir = parent;
        // Only parents are refused as mount points; a path that exists itself was returned above,
        // even if it is one.
        if (IsDirectory(dir, st))
            return IsMountPoint(dir, st) ? std::string(defaultDir) : dir;
    }
}

// "/" is refused too, so this takes a single name, not a path.
bool IsValidFileName(std::string_view name) {
    for (const char c : name)
        if (IsInvalidNameChar(c))
            return false;
    return true;
}

// The replacement is not checked, so it must itself be a valid character. Only ASCII bytes are
// exchanged, which leaves multi-byte characters whole.
std::string ReplaceInvalidChars(std::string_view name, char replacement) {
    std::string out(name);
    for (char& c : out)
        if (IsInvalidNameChar(c))
            c = replacement;
    return out;
}

bool IsRealDirEx(std::string_view entryName, std::string_view characters) {
    if (entryName == "." || entryName == "..")
        return false;
    // The empty test comes first because an empty view has no first character to read; an empty
    // name counts as real.
    return entryName.empty() || characters.find(entryName[0]) == std::string_view::npos;
}

bool IsRealDir(std::string_view entryName) {
    return IsRealDirEx(entryName, {});
}

} // namespace sl
