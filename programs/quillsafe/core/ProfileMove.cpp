#include "programs/quillsafe/core/ProfileMove.h"

#include "foundation/WinShell.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace quillsafe {

namespace fs = std::filesystem;

namespace {

// Whether the copy holds every entry of the source with its kind, every file with its
// size and every link with its text: 0, or EIO for the first difference.
int CompareTrees(const std::string& source, const std::string& copy) {
    std::error_code ec;
    fs::recursive_directory_iterator it(source, fs::directory_options::none, ec);
    if (ec)
        return ec.value();
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return ec.value();
        const fs::path relative = it->path().lexically_relative(source);
        const std::string from = it->path().string();
        const std::string to = (fs::path(copy) / relative).string();
        struct stat a {};
        struct stat b {};
        if (::lstat(from.c_str(), &a) != 0)
            return errno;
        if (::lstat(to.c_str(), &b) != 0 || (a.st_mode & S_IFMT) != (b.st_mode & S_IFMT))
            return EIO;
        if (S_ISREG(a.st_mode) && a.st_size != b.st_size)
            return EIO;
        std::error_code linkError;
        if (S_ISLNK(a.st_mode) &&
            fs::read_symlink(from, linkError) != fs::read_symlink(to, linkError))
            return EIO;
    }
    return ec ? ec.value() : 0;
}

// The destination as it was before the copy: removed when the copy made it, else
// emptied and given its permission bits back.
void RemovePartialCopy(const std::string& destination, bool made, mode_t mode) {
    std::error_code ec;
    if (made) {
        fs::remove_all(destination, ec);
        return;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(destination, ec))
        fs::remove_all(entry.path(), ec);
    ::chmod(destination.c_str(), mode & 07777);
}

} // namespace

TProfileMoveResult MoveProfileFolder(const std::string& source, const std::string& destination) {
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0)
        return {errno};
    if (!S_ISDIR(st.st_mode))
        return {ENOTDIR};
    if (::rename(source.c_str(), destination.c_str()) == 0)
        return {};
    if (errno != EXDEV)
        return {errno};

    // Another file system: the whole profile is copied first.
    bool made = false;
    struct stat present {};
    if (::lstat(destination.c_str(), &present) != 0) {
        if (errno != ENOENT)
            return {errno};
        if (::mkdir(destination.c_str(), 0700) != 0)
            return {errno};
        made = true;
    } else if (!S_ISDIR(present.st_mode)) {
        return {ENOTDIR};
    } else if (std::error_code ec; !fs::is_empty(destination, ec) || ec) {
        // A failed copy empties the destination again: files that were there before
        // would go with it (rename refuses such a folder on one file system alike).
        return {ec ? ec.value() : ENOTEMPTY};
    }
    // The copy is never more open than the profile, not even while it is being made.
    if (::chmod(destination.c_str(), st.st_mode & 07777) != 0) {
        const int error = errno;
        RemovePartialCopy(destination, made, present.st_mode);
        return {error};
    }
    int error = sl::ShellItemOperation(source, destination,
                                       sl::FOF_SILENT | sl::FOF_NOCONFIRMATION | sl::FOF_NOERRORUI,
                                       sl::FO_COPY);
    if (error == 0)
        error = CompareTrees(source, destination);
    if (error != 0) {
        RemovePartialCopy(destination, made, present.st_mode);
        return {error};
    }
    std::error_code ec;
    fs::remove_all(source, ec);
    return {0, static_cast<bool>(ec)};
}

} // namespace quillsafe
