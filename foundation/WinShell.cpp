/*
 * Maps the shell's folder numbers to Unix and XDG folders, keeps shortcuts as desktop entries, and
 * copies, moves, renames and deletes items. Folder numbers are translated to a TKnownFolder and
 * answered by GetKnownFolder. MakeShortcutEx and ReadShortcutEx share the private keys that carry
 * what the standard ones cannot. File requests go from the wrappers, which pick flags, to
 * ShellFileOperation for lists or ShellItemOperation for one item, then to the recursive helpers.
 * File and shortcut work mostly reports 0 or an errno value, and a failure leaves earlier steps
 * done.
 */
#include "foundation/WinShell.h"

#include "foundation/AtomicFile.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "platform/DesktopEntry.h"
#include "platform/Mounts.h"
#include "platform/Trash.h"
#include "platform/UserDirs.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace sl {

namespace {

// Trailing slashes are cut so that callers can append "/name": "/opt/x//" gives "/opt/x", while
// "/" stays. An unset variable and an empty one both give an empty text.
std::string EnvFolder(const char* name) {
    const char* v = std::getenv(name);
    std::string path = v ? v : "";
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Keys of our own in a link, beside the standard ones.
constexpr const char* kKeyArguments = "X-Stowline-Arguments";
// The desktop entry format sets "X-" names aside for extensions, so other readers can pass over
// them. Renaming one of these keys would lose its value in links already written.
constexpr const char* kKeyIconIndex = "X-Stowline-IconIndex";
constexpr const char* kKeyRunAsAdmin = "X-Stowline-RunAsAdministrator";

std::string FileTitle(const std::string& path) {
    const size_t slash = path.rfind('/');
    return DelExt(slash == std::string::npos ? path : path.substr(slash + 1));
}

// The names in a folder, without "." and ".."; false when it cannot be listed.
bool ListFolder(const std::string& folder, std::vector<std::string>& names, int& error) {
    // The names are collected in full before the caller acts on them, because CopyItem and
    // MoveItem may remove entries of the same folder as they go. The error is set only on failure.
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        error = errno;
        return false;
    }
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    return true;
}

// The root already ends in a slash, so joining it the usual way would give "//name".
std::string Child(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Copies an item to its new name; with removeSource the source goes once its copy is
// complete (a move between file systems). A folder onto an existing folder is merged.
int CopyItem(const std::string& source, const std::string& destination, bool removeSource) {
    struct stat st {};
    // lstat looks at the item itself, so a link is copied as a link and a dangling one is no
    // error.
    if (lstat(source.c_str(), &st) != 0)
        return errno;
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        // The link's text is taken over unchanged: a relative target such as "../a" is then
        // resolved from the new place.
        const auto target = std::filesystem::read_symlink(source, ec);
        if (ec)
            return ec.value();
        // symlink fails on a name in use, so an existing file or link is removed first. A folder
        // there is not replaced and gives EISDIR.
        struct stat existing {};
        if (lstat(destination.c_str(), &existing) == 0) {
            if (S_ISDIR(existing.st_mode))
                return EISDIR;
            if (unlink(destination.c_str()) != 0)
                return errno;
        }
        if (symlink(target.c_str(), destination.c_str()) != 0)
            return errno;
    } else if (S_ISREG(st.st_mode)) {
        try {
            CopyFileTS(source, destination);
        } catch (const ECopyError& e) {
            // A code of 0 would read as success, so an error without one becomes EIO.
            return e.ErrorCode() ? e.ErrorCode() : EIO;
        }
    } else if (S_ISDIR(st.st_mode)) {
        // A folder made here is its owner's to fill (a read-only source folder included)
        // and gets the source's mode once its contents are in; never more open to others.
        bool made = true;
        // A source folder of mode 0555 is made with 0755, less the umask, so that its contents can
        // be written; the chmod below then sets 0555.
        if (mkdir(destination.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0) {
            // stat follows links, so a link to a folder is accepted as the folder to merge into. A
            // file under the name gives ENOTDIR.
            struct stat existing {};
            if (errno != EEXIST || stat(destination.c_str(), &existing) != 0 ||
                !S_ISDIR(existing.st_mode))
                return errno == EEXIST ? ENOTDIR : errno;
            // A folder that was already there keeps its own mode: the chmod below is only for one
            // made here.
            made = false;
        }
        std::vector<std::string> names;
        int error = 0;
        if (!ListFolder(source, names, error))
            return error;
        // The first failure ends the copy. In a move, the children already copied are gone from
        // the source by then, and the rest are still there.
        for (const std::string& name : names)
            if (const int r = CopyItem(Child(source, name), Child(destination, name), removeSource))
                return r;
        // Needed only when the source lacks an owner bit that mkdir was made to add; a 0755 source
        // skips it.
        if (made && (st.st_mode & S_IRWXU) != S_IRWXU &&
            chmod(destination.c_str(), st.st_mode & 07777) != 0)
            return errno;
        // Set after the contents, because each entry created in the folder renews its modification
        // time. The values come from the lstat at the start, before listing could touch the access
        // time. A failure here is ignored and does not fail the copy.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        utimensat(AT_FDCWD, destination.c_str(), times, 0);
        if (removeSource && rmdir(source.c_str()) != 0)
            return errno;
        return 0;
    } else {
        return ENOTSUP; // devices, pipes and sockets are no files to move between disks
    }
    // Links and regular files arrive here, and only after their copy succeeded, so a failed copy
    // leaves the source in place.
    if (removeSource && unlink(source.c_str()) != 0)
        return errno;
    return 0;
}

// A folder cannot go into a folder of its own.
bool IntoItself(const std::string& source, const std::string& destination) {
    struct stat st {};
    if (lstat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // CopyItem makes the destination before it lists the source: copying "/a" to "/a/b" would find
    // the new "b" in the list and go ever deeper. Canonical paths let different spellings of a
    // folder compare equal, and the same path twice is not counted as going into itself.
    const std::string from = CanonicalExistingPath(source);
    const std::string to = CanonicalExistingPath(destination);
    return from != to && IsSubPath(from, to);
}

// Tries a plain rename first, which within one file system moves a whole tree in one step and
// replaces an existing file or an empty folder. Two folders with a non-empty destination are
// merged child by child, and a move to another file system becomes a copy that removes its source.
// Other errors are returned as they are.
int MoveItem(const std::string& source, const std::string& destination) {
    struct stat st {};
    if (lstat(source.c_str(), &st) != 0)
        return errno;
    if (rename(source.c_str(), destination.c_str()) == 0)
        return 0;
    // Kept at once, because the lstat below may change errno.
    const int error = errno;
    struct stat target {};
    if ((error == ENOTEMPTY || error == EEXIST) && S_ISDIR(st.st_mode) &&
        lstat(destination.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
        std::vector<std::string> names;
        int listError = 0;
        if (!ListFolder(source, names, listError))
            return listError;
        // Each child goes through MoveItem again, so nested folders merge in the same way and a
        // child that crosses file systems is copied by itself.
        for (const std::string& name : names)
            if (const int r = MoveItem(Child(source, name), Child(destination, name)))
                return r;
        // rmdir takes only an empty folder, so an entry that appeared after the listing is kept
        // and reported as an error.
        return rmdir(source.c_str()) == 0 ? 0 : errno;
    }
    if (error == EXDEV)
        return CopyItem(source, destination, true);
    return error;
}

int DeleteItem(const std::string& path, bool toTrash) {
    struct stat st {};
    // remove_all counts a missing path as success, so this check is what reports ENOENT. With
    // lstat a dangling link can still be deleted.
    if (lstat(path.c_str(), &st) != 0)
        return errno;
    if (toTrash)
        return MoveToTrash(path);
    std::error_code ec;
    // Links inside the tree are removed as names; what they point to stays.
    std::filesystem::remove_all(path, ec);
    return ec.value();
}

// "/x/y" gives "/x", "/x" gives "/", and a bare "x" gives ".", the current folder.
std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Without the trimming, "/x/y/" would have an empty last part, and Child would then aim at the
// destination folder itself and not at "y" inside it.
std::string NameOf(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int MakeFolders(const std::string& path) {
    std::error_code ec;
    // Folders that exist already are no error, so this can be called before each item.
    std::filesystem::create_directories(path, ec);
    return ec.value();
}

} // namespace

std::string GetKnownFolder(TKnownFolder folder) {
    switch (folder) {
    case TKnownFolder::Desktop:
        return XdgUserDir("DESKTOP");
    case TKnownFolder::Documents:
        return XdgUserDir("DOCUMENTS");
    case TKnownFolder::Downloads:
        return XdgUserDir("DOWNLOAD");
    case TKnownFolder::Music:
        return XdgUserDir("MUSIC");
    case TKnownFolder::Pictures:
        return XdgUserDir("PICTURES");
    case TKnownFolder::Videos:
        return XdgUserDir("VIDEOS");
    case TKnownFolder::Templates:
        return XdgUserDir("TEMPLATES");
    case TKnownFolder::Public:
        return XdgUserDir("PUBLICSHARE");
    case TKnownFolder::Profile:
        return HomeDir();
    // There is no counterpart here, so callers must be ready for an empty path.
    case TKnownFolder::Favorites:
        return {};
    case TKnownFolder::RoamingAppData:
        return XdgConfigHome();
    case TKnownFolder::LocalAppData:
        return XdgDataHome();
    case TKnownFolder::ProgramData:
        // Data a program keeps for every user of the computer: state, not configuration.
        return "/var/lib";
    case TKnownFolder::ProgramFiles:
    case TKnownFolder::ProgramFilesX86:
        return "/opt";
    case TKnownFolder::ProgramFilesCommon:
    case TKnownFolder::ProgramFilesCommonX86:
        return "/usr/share";
    case TKnownFolder::Startup:
        return XdgConfigHome() + "/autostart";
    case TKnownFolder::CommonStartup:
        // The first folder in the list is used; front needs at least one entry there.
        return XdgConfigDirs().front() + "/autostart";
    case TKnownFolder::Programs:
        return XdgDataHome() + "/applications";
    case TKnownFolder::Windows:
        return "/usr";
    case TKnownFolder::System:
        return "/usr/bin";
    }
    return {};
}

std::string GetShellFolder(int csidl) {
    // The create flag is masked off so that a number carrying it reaches the same case; the answer
    // does not depend on it.
    switch (csidl & ~CSIDL_FLAG_CREATE) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
        return GetKnownFolder(TKnownFolder::Desktop);
    case CSIDL_PROGRAMS:
        return GetKnownFolder(TKnownFolder::Programs);
    case CSIDL_PERSONAL:
        return GetKnownFolder(TKnownFolder::Documents);
    case CSIDL_FAVORITES:
        return GetKnownFolder(TKnownFolder::Favorites);
    case CSIDL_STARTUP:
        return GetKnownFolder(TKnownFolder::Startup);
    case CSIDL_MYMUSIC:
        return GetKnownFolder(TKnownFolder::Music);
    case CSIDL_MYVIDEO:
        return GetKnownFolder(TKnownFolder::Videos);
    case CSIDL_TEMPLATES:
        return GetKnownFolder(TKnownFolder::Templates);
    case CSIDL_COMMON_STARTUP:
        return GetKnownFolder(TKnownFolder::CommonStartup);
    case CSIDL_APPDATA:
        return GetKnownFolder(TKnownFolder::RoamingAppData);
    case CSIDL_LOCAL_APPDATA:
        return GetKnownFolder(TKnownFolder::LocalAppData);
    case CSIDL_COMMON_APPDATA:
        return GetKnownFolder(TKnownFolder::ProgramData);
    case CSIDL_WINDOWS:
        return GetKnownFolder(TKnownFolder::Windows);
    case CSIDL_SYSTEM:
        return GetKnownFolder(TKnownFolder::System);
    case CSIDL_PROGRAM_FILES:
        return GetKnownFolder(TKnownFolder::ProgramFiles);
    case CSIDL_PROGRAM_FILESX86:
        return GetKnownFolder(TKnownFolder::ProgramFilesX86);
    case CSIDL_PROGRAM_FILES_COMMON:
        return GetKnownFolder(TKnownFolder::ProgramFilesCommon);
    case CSIDL_PROGRAM_FILES_COMMONX86:
        return GetKnownFolder(TKnownFolder::ProgramFilesCommonX86);
    case CSIDL_MYPICTURES:
        return GetKnownFolder(TKnownFolder::Pictures);
    case CSIDL_PROFILE:
        return GetKnownFolder(TKnownFolder::Profile);
    // Shared documents have no folder of their own here and use the user's public one.
    case CSIDL_COMMON_DOCUMENTS:
        return GetKnownFolder(TKnownFolder::Public);
    default:
        return {};
    }
}

std::string GetProgramFilesDir(int kind) {
    static constexpr const char* kVariables[] = {nullptr,
                                                 nullptr,
                                                 "ProgramFiles(x86)",
                                                 "CommonProgramFiles(x86)",
                                                 "ProgramW6432",
                                                 "CommonProgramW6432"};
    // This range guards both tables, which are indexed by kind and must keep six entries each.
    if (kind < 0 || kind > 5)
        return {};
    // Kinds 0 and 1 have no variable and go straight to the folder table. Kind 3 takes
    // "CommonProgramFiles(x86)" when it is set and not empty, else "/usr/share".
    if (kVariables[kind]) {
        std::string path = EnvFolder(kVariables[kind]);
        if (!path.empty())
            return path;
    }
    static constexpr TKnownFolder kFolders[] = {
        TKnownFolder::ProgramFiles,    TKnownFolder::ProgramFilesCommon,
        TKnownFolder::ProgramFilesX86, TKnownFolder::ProgramFilesCommonX86,
        TKnownFolder::ProgramFiles,    TKnownFolder::ProgramFilesCommon};
    return GetKnownFolder(kFolders[kind]);
}

std::string GetPersonalDir() {
    return GetKnownFolder(TKnownFolder::Documents);
}

std::string GetAppDataDir() {
    return GetKnownFolder(TKnownFolder::RoamingAppData);
}

// Builds the entry in memory, writes it in one go and then makes the file executable. An empty
// target or link name gives EINVAL before anything is written; when only the last step fails, the
// link file is already there.
int MakeShortcutEx(const std::string& linkFile, const std::string& target,
                   const std::string& iconFile, const std::string& arguments,
                   const std::string& workingDir, const std::string& description, int iconIndex,
                   bool runAsAdmin) {
    if (target.empty() || linkFile.empty())
        return EINVAL;
    TDesktopEntry entry;
    entry.Set("Type", "Application");
    entry.Set("Version", "1.0");
    entry.Set("Name", FileTitle(linkFile));
    // The target goes in as a word of its own, before the split arguments, so that a space in its
    // path does not divide it.
    std::vector<std::string> words{target};
    const std::vector<std::string> args = SplitCommandLine(arguments);
    words.insert(words.end(), args.begin(), args.end());
    entry.Set("Exec", MakeExecLine(words));
    // The arguments as given too, so that reading gives back the caller's text and not
    // only words that split the same.
    if (!arguments.empty())
        entry.Set(kKeyArguments, arguments);
    // The index means something only beside an icon, and 0 is left out because a missing key reads
    // back as 0.
    if (!iconFile.empty()) {
        entry.Set("Icon", iconFile);
        if (iconIndex != 0)
            entry.Set(kKeyIconIndex, std::to_string(iconIndex));
    }
    if (!workingDir.empty())
        entry.Set("Path", workingDir);
    if (!description.empty())
        entry.Set("Comment", description);
    entry.Set("Terminal", "false");
    if (runAsAdmin)
        entry.Set(kKeyRunAsAdmin, "true");
    try {
        WriteFileAtomic(linkFile, entry.Text());
    } catch (const EOSError& e) {
        return e.ErrorCode() ? e.ErrorCode() : EIO;
    }
    // Desktops start only entries that are executable.
    struct stat st {};
    // The present mode is read first so that execute bits are added to it: 0644 becomes 0755.
    if (stat(linkFile.c_str(), &st) != 0 ||
        chmod(linkFile.c_str(), (st.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH) != 0)
        return errno;
    return 0;
}

int MakeShortcut(const std::string& linkFile, const std::string& target,
                 const std::string& arguments, const std::string& workingDir,
                 const std::string& description, bool runAsAdmin) {
    // The target doubles as its own icon file, with index 0.
    return MakeShortcutEx(linkFile, target, target, arguments, workingDir, description, 0,
                          runAsAdmin);
}

int ReadShortcutEx(const std::string& linkFile, TShortcut& shortcut) {
    // Reset first: each failure below returns before a field is filled, so the caller then gets an
    // empty shortcut.
    shortcut = {};
    std::ifstream in(linkFile, std::ios::binary);
    if (!in) {
        struct stat st {};
        // A failed stream does not say why, so stat is asked: its errno when the file cannot be
        // reached, else EACCES.
        return stat(linkFile.c_str(), &st) != 0 ? errno : EACCES;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return EIO;
    TDesktopEntry entry;
    if (!entry.Parse(text.str()))
        return EINVAL;
    const auto exec = entry.Get("Exec");
    const auto words = exec ? SplitExecLine(*exec) : std::nullopt;
    // A missing Exec line, one that cannot be split and one without words are all refused, since
    // front below needs a word.
    if (!words || words->empty())
        return EINVAL;
    shortcut.Target = words->front();
    const std::vector<std::string> args(words->begin() + 1, words->end());
    const auto given = entry.Get(kKeyArguments);
    // The stored text counts only while it splits into the same words as Exec. If the line was
    // edited to pass "-b" while the key still holds "-a", the result is "-b", joined anew from
    // Exec.
    shortcut.Arguments = given && SplitCommandLine(*given) == args ? *given : JoinCommandLine(args);
    shortcut.WorkingDir = entry.Get("Path").value_or("");
    shortcut.Description = entry.Get("Comment").value_or("");
    shortcut.IconFile = entry.Get("Icon").value_or("");
    // A missing or non-numeric index becomes 0.
    shortcut.IconIndex = static_cast<int>(StrToInt64Def(entry.Get(kKeyIconIndex).value_or(""), 0));
    shortcut.RunAsAdmin = SameText(entry.Get(kKeyRunAsAdmin).value_or(""), "true");
    return 0;
}

int ReadShortcutEx(const std::string& linkFile, std::string& target, std::string& arguments,
                   std::string& workingDir, std::string& description, bool& runAsAdmin) {
    TShortcut shortcut;
    const int r = ReadShortcutEx(linkFile, shortcut);
    // Assigned on failure too, so the caller's old values are replaced by empty ones.
    target = shortcut.Target;
    arguments = shortcut.Arguments;
    workingDir = shortcut.WorkingDir;
    description = shortcut.Description;
    runAsAdmin = shortcut.RunAsAdmin;
    return r;
}

bool ReadShortcut(const std::string& linkFile, std::string& target, std::string& arguments,
                  std::string& workingDir, std::string& description) {
    // This form drops the administrator mark and the error code; callers that need either use
    // ReadShortcutEx.
    bool runAsAdmin = false;
    return ReadShortcutEx(linkFile, target, arguments, workingDir, description, runAsAdmin) == 0;
}

std::string ProgramIconFile(std::string_view programPath) {
    if (programPath.empty())
        return {};
    // "/opt/x/app.bin" looks for "/opt/x/app.png" beside the program.
    const std::string icon = DelExt(programPath) + ".png";
    return FileExists(icon) ? icon : std::string();
}

// Carries out one operation on one item, with the destination as the item's full new path and not
// a folder to put it in. Of the flags only FOF_ALLOWUNDO is looked at, and only when deleting,
// where it selects the trash.
int ShellItemOperation(const std::string& source, const std::string& destination, uint32_t flags,
                       int operation) {
    if (source.empty())
        return EINVAL;
    switch (operation) {
    case FO_DELETE:
        return DeleteItem(source, (flags & FOF_ALLOWUNDO) != 0);
    case FO_MOVE:
    case FO_COPY:
    case FO_RENAME: {
        if (destination.empty())
            return EINVAL;
        // The parent must exist already; ShellFileOperation creates it before calling here, direct
        // callers have to do so themselves.
        if (!IsFolder(ParentOf(destination)))
            return ENOENT;
        // Checked before the first change, so a refused request leaves both sides as they were.
        if (IntoItself(source, destination))
            return EINVAL;
        if (operation == FO_COPY)
            return CopyItem(source, destination, false);
        // A rename has none of MoveItem's fallbacks: another file system gives EXDEV, and a
        // non-empty destination folder is an error and not merged.
        if (operation == FO_RENAME)
            return rename(source.c_str(), destination.c_str()) == 0 ? 0 : errno;
        return MoveItem(source, destination);
    }
    default:
        return EINVAL;
    }
}

int ShellMoveItem(const std::string& source, const std::string& destination, bool silent) {
    uint32_t flags = FOF_FILESONLY | FOF_NO_CONNECTED_ELEMENTS;
    if (silent)
        flags |= FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI |
                 FOFX_EARLYFAILURE;
    return ShellItemOperation(source, destination, flags, FO_MOVE);
}

int ShellDeleteDir(const std::string& folder, bool toRecycleBin, bool silent) {
    uint32_t flags = FOF_NO_CONNECTED_ELEMENTS;
    if (silent)
        flags |= FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI |
                 FOFX_EARLYFAILURE;
    // This flag alone decides between the trash and removal for good.
    if (toRecycleBin)
        flags |= FOF_ALLOWUNDO;
    return ShellItemOperation(folder, {}, flags, FO_DELETE);
}

// Works through a list in order and stops at the first failure, returning its code; items before
// it stay moved, copied or deleted. Deleting needs no destinations. The other operations take
// either one destination per source or a single one for all.
int ShellFileOperation(const std::vector<std::string>& sources,
                       const std::vector<std::string>& destinations, uint32_t flags,
                       int operation) {
    if (sources.empty())
        return EINVAL;
    if (operation == FO_DELETE) {
        for (const std::string& source : sources)
            if (const int r = DeleteItem(source, (flags & FOF_ALLOWUNDO) != 0))
                return r;
        return 0;
    }
    if (operation != FO_MOVE && operation != FO_COPY && operation != FO_RENAME)
        return EINVAL;
    // A rename always pairs each source with its own new name. Unequal counts are refused before
    // any item is touched, so destinations[i] below stays in range.
    const bool multi = (flags & FOF_MULTIDESTFILES) != 0 || operation == FO_RENAME;
    if (destinations.empty() || (multi && destinations.size() != sources.size()))
        return EINVAL;
    for (size_t i = 0; i < sources.size(); ++i) {
        std::string target;
        if (multi) {
            target = destinations[i];
        } else if (IsFolder(destinations.front())) {
            // Moving "/a/x" to an existing folder "/b" gives "/b/x".
            target = Child(destinations.front(), NameOf(sources[i]));
        } else if (sources.size() == 1) {
            // A single source with no folder at the destination takes that path as its new name:
            // "/a/x" to "/b" becomes "/b" itself.
            target = destinations.front();
        } else {
            // Several sources need a folder to go into, so a missing one is made. For "/a/x" and
            // "/a/y" to "/b", the first pass creates "/b" and the second finds it as a folder.
            if (const int r = MakeFolders(destinations.front()))
                return r;
            target = Child(destinations.front(), NameOf(sources[i]));
        }
        // Makes the parent that ShellItemOperation insists on; without it a new subfolder in the
        // target path would give ENOENT.
        if (const int r = MakeFolders(ParentOf(target)))
            return r;
        if (const int r = ShellItemOperation(sources[i], target, flags, operation))
            return r;
    }
    return 0;
}

int ShellMove(const std::vector<std::string>& sources, const std::string& destination,
              bool silent) {
    uint32_t flags = FOF_MULTIDESTFILES | FOF_FILESONLY | FOF_NO_CONNECTED_ELEMENTS;
    if (silent)
        flags |= FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
    // One destination for all: the list form's "several destinations" flag then names
    // the folder for every source.
    if (sources.size() != 1 || IsFolder(destination))
        flags &= ~FOF_MULTIDESTFILES;
    // One source and no folder at the destination keeps the flag, so the destination is the exact
    // new path. In the other cases each source goes in under its own name, and an empty list comes
    // back as EINVAL.
    return ShellFileOperation(sources, {destination}, flags, FO_MOVE);
}

int ShellDelete(const std::vector<std::string>& files, bool silent, bool toRecycleBin) {
    uint32_t flags = FOF_MULTIDESTFILES | FOF_NOCONFIRMATION | FOF_NO_CONNECTED_ELEMENTS;
    if (silent)
        flags |= FOF_SILENT | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
    if (toRecycleBin)
        flags |= FOF_ALLOWUNDO;
    // The empty destination list is fine, as deletion returns before destinations are looked at.
    return ShellFileOperation(files, {}, flags, FO_DELETE);
}

} // namespace sl
