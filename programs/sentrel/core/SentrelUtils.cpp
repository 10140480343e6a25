#include "programs/sentrel/core/SentrelUtils.h"

#include "foundation/FileUtils.h"
#include "platform/StringUtils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sentrel {

std::vector<std::string> SplitComma(std::string_view text) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos)
            comma = text.size();
        std::string item = sl::Trim(text.substr(start, comma - start));
        if (!item.empty())
            items.push_back(std::move(item));
        start = comma + 1;
    }
    return items;
}

std::string SortedCommaText(std::string_view text) {
    std::vector<std::string> items = SplitComma(text);
    auto lower = [](const std::string& s) {
        return sl::ChangeTextCase(s, sl::TTextChange::tcLower);
    };
    std::stable_sort(items.begin(), items.end(), [&](const std::string& a, const std::string& b) {
        return lower(a) < lower(b);
    });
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
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        return std::string(path.substr(2));
    if (path.size() > 2 && (path.substr(0, 2) == "\\\\" || path.substr(0, 2) == "//")) {
        // "\\server\share\rest": the rest from the separator after the share.
        const char sep = path[0];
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
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int DeleteFileXL(const std::string& name, bool clearReadOnly) {
    if (const int fault = sl::CheckFileFault("delete", name))
        return fault;
    if (clearReadOnly) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
            ::chmod(name.c_str(), (st.st_mode & 07777) | S_IWUSR);
    }
    return ::unlink(name.c_str()) == 0 ? 0 : errno;
}

int DeleteIfExistsXL(const std::string& name, bool clearReadOnly) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0)
        return 0;
    return DeleteFileXL(name, clearReadOnly);
}

int RenameFileXL(const std::string& oldName, const std::string& newName) {
    if (const int fault = sl::CheckFileFault("rename", oldName))
        return fault;
    return ::rename(oldName.c_str(), newName.c_str()) == 0 ? 0 : errno;
}

bool VolumeLabelOf(std::string_view path, std::string& label) {
    if (path.size() < 3 || path.front() != ':')
        return false;
    // A colon inside the label is written twice.
    std::string result;
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] == ':') {
            if (i + 1 < path.size() && path[i + 1] == ':') {
                result += ':';
                ++i;
                continue;
            }
            if (result.empty())
                return false;
            label = result;
            return true;
        }
        result += path[i];
    }
    return false;
}

bool IsSafeRelativeName(std::string_view name) {
    if (name.empty() || name.front() == '/')
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string_view::npos)
            slash = name.size();
        const std::string_view part = name.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = slash + 1;
    }
    return true;
}

} // namespace sentrel
