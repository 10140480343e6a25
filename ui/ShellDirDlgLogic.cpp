/*
 * Keeps the folder chooser's state and does its file system work, apart from the widgets. FRoot
 * and FSelected are the shared pair: GoToDirectory, Up, Home and NewFolder move them, while
 * TopLevel and OkEnabled answer from them. Listings go through SplitArchivePath first, so a path
 * leading into an archive is read by Provider and other paths by opendir. DeleteSelected asks
 * DeleteRefusal, moves the selection up, and then trashes the folder or removes it with
 * DeleteDirectoryTree. WriteDirSettings writes to the file and section that LoadFromIni
 * remembered, and does nothing while either name is empty.
 */
#include "ui/ShellDirDlgLogic.h"

#include "foundation/ExtSysUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/InitProg.h"
#include "foundation/LangUtils.h"
#include "foundation/NumberUtils.h"
#include "foundation/PathUtils.h"
#include "platform/Mounts.h"
#include "platform/Trash.h"
#include "platform/UserDirs.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>

namespace sl {

namespace {

std::string Tr(std::string_view text) {
    return dgettext("dialogs", text);
}

// The size test keeps the root: "/home/ann//" becomes "/home/ann", but "///" ends as "/" and not
// as an empty string.
std::string NoTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Adds no second slash, so a child of "/" becomes "/etc" and not "//etc". TopLevel paths and
// selections are compared as text, where such a difference would count.
std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// "/a/b/" gives "/a" and "/a" gives "/". The root and a relative name without a slash give an
// empty string, which is how Up and SplitArchivePath know that nothing is left above.
std::string Parent(const std::string& path) {
    const std::string p = NoTrailingSlash(path);
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos || p == "/")
        return {};
    return slash == 0 ? "/" : p.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const std::string p = NoTrailingSlash(path);
    if (p == "/")
        return p;
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Names that differ only in case fall back to the exact comparison, so "Docs" and "docs" have a
// fixed order. The lambda takes unsigned char because tolower is undefined for negative values,
// which bytes above 127 could be as plain char.
bool LessNoCase(const TDirItem& a, const TDirItem& b) {
    const auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        return s;
    };
    const std::string la = lower(a.Name), lb = lower(b.Name);
    return la != lb ? la < lb : a.Name < b.Name;
}

// Mount points that stand for volumes of their own: disks and partitions other than the
// system's own folders, and removable media; network shares go under Network.
bool IsVolumeMount(const TMountEntry& m) {
    // This test has to come before the prefixes: a network share mounted at /mnt/share would
    // otherwise be listed under Computer as a volume.
    if (m.MountPoint == "/" || IsMemoryFsType(m.FsType) || IsNetworkFsType(m.FsType, m.Source))
        return false;
    // The prefixes end in a slash, so /mnt/disk counts but a file system mounted on /mnt itself
    // does not.
    for (const char* prefix : {"/media/", "/mnt/", "/run/media/"})
        if (m.MountPoint.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// Removes one entry that is no real folder (a file, a link, anything else); 0 or errno.
int RemoveEntry(const std::string& path) {
    // A non-zero result is handed back as the error and the entry is left untouched.
    if (const int fault = CheckFileFault("delete", path))
        return fault;
    return unlink(path.c_str()) == 0 ? 0 : errno;
}

// True when the folder was removed.
bool DeleteTree(const std::string& folder, dev_t device, bool removeFolder, int& failures,
                int& files, int& dirs) {
    // Entries are sorted into these lists and the directory is closed before anything is removed.
    // So the recursion holds one open directory at a time, however deep the tree, and no folder
    // changes while it is being read.
    std::vector<std::string> subDirs, others;
    bool mountInside = false;
    {
        DIR* dir = opendir(folder.c_str());
        if (!dir) {
            // A folder that cannot be opened counts as one failure, whatever it holds.
            ++failures;
            return false;
        }
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string path = Join(folder, name);
            // An entry whose lstat fails ends up in others, where RemoveEntry tries it and a
            // failure is counted.
            struct stat st {};
            // lstat: a link is an entry of its own, never the folder it points to.
            if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                // A file system mounted inside the tree is not part of it: it stays, and
                // so do the folders above it.
                if (st.st_dev != device) {
                    ++failures;
                    mountInside = true;
                } else
                    subDirs.push_back(path);
            } else
                others.push_back(path);
        }
        closedir(dir);
    }
    // Turns false as soon as anything stays behind. The loops go on regardless, so one entry that
    // cannot be removed does not keep its neighbours from going.
    bool empty = !mountInside;
    for (const std::string& sub : subDirs)
        if (!DeleteTree(sub, device, true, failures, files, dirs))
            empty = false;
    for (const std::string& path : others) {
        if (RemoveEntry(path) == 0)
            ++files;
        else {
            ++failures;
            empty = false;
        }
    }
    // A folder that still holds something cannot go; its failure is already counted.
    if (!removeFolder || !empty)
        return false;
    int err = CheckFileFault("delete", folder);
    if (err == 0 && rmdir(folder.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ++failures;
        return false;
    }
    // Counts this folder as well: a tree of one folder with a subfolder and three files ends with
    // dirs 2 and files 3.
    ++dirs;
    return true;
}

} // namespace

void DeleteDirectoryTree(const std::string& root, const std::string& sub, bool deleteRoot,
                         int& failures, int& files, int& dirs) {
    // With an empty sub the work is on root itself, and deleteRoot decides whether it goes or is
    // only emptied; a named sub is removed in either case. The three counters are added to, not
    // reset, so the caller sets them to zero.
    const std::string folder = sub.empty() ? root : Join(root, sub);
    struct stat st {};
    // lstat, so that a link is seen as a link and handled below instead of being followed. A path
    // that does not exist leaves the counters as they are.
    if (folder.empty() || lstat(folder.c_str(), &st) != 0)
        return;
    if (S_ISLNK(st.st_mode)) {
        // A link to a folder: only the link goes, what it points to stays.
        if (deleteRoot || !sub.empty()) {
            if (RemoveEntry(folder) == 0)
                ++files;
            else
                ++failures;
        }
        return;
    }
    if (!S_ISDIR(st.st_mode))
        return;
    // The starting folder's device number goes down with the recursion; a subfolder on another
    // device is recognised by it as a mounted file system.
    DeleteTree(folder, st.st_dev, deleteRoot || !sub.empty(), failures, files, dirs);
}

std::string GetVolumeSpace(const std::string& dir) {
    struct statvfs vfs {};
    // File systems without storage of their own, such as /proc, report zero blocks; they get no
    // text instead of "0 free of 0".
    if (dir.empty() || statvfs(dir.c_str(), &vfs) != 0 || vfs.f_blocks == 0)
        return {};
    // statvfs counts blocks in units of f_frsize; f_bsize only stands in when that is zero. With a
    // unit of 4096, 1000 blocks are 4,096,000 bytes.
    const int64_t unit = int64_t(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
    // f_bavail is what an ordinary user may still fill; it leaves out blocks reserved for the
    // superuser, so it can be less than all the free blocks.
    return FileSizeStr(int64_t(vfs.f_bavail) * unit) + Tr(" free of ") +
           FileSizeStr(int64_t(vfs.f_blocks) * unit);
}

std::string DocumentsDir() {
    return NoTrailingSlash(XdgUserDir("DOCUMENTS"));
}

std::string DesktopDir() {
    return NoTrailingSlash(XdgUserDir("DESKTOP"));
}

std::string DirResult(const std::string& dir) {
    // "/a" becomes "/a/", while "/" and an empty string stay as they are, so no folder never turns
    // into the root.
    return dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

// ---- the tree ----

bool TShellDirLogic::IsFolder(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder and a dangling link does not.
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void TShellDirLogic::SetRoot(TDirRoot root) {
    FRoot = root;
    // The old selection need not lie under the new root. Until another folder is selected,
    // OkEnabled is false and Up only switches to Computer.
    FSelected.clear();
}

std::vector<TDirItem> TShellDirLogic::TopLevel() const {
    std::vector<TDirItem> items;
    // A path is listed once and the first name given to it wins: a home folder of "/" adds no
    // second entry, nor does a mount point that occurs twice in the mount table.
    const auto add = [&](std::string name, const std::string& path) {
        for (const TDirItem& item : items)
            if (item.Path == path)
                return;
        TDirItem item;
        item.Name = std::move(name);
        item.Path = path;
        items.push_back(item);
    };
    switch (FRoot) {
    case drDesktop:
        add(Tr("Desktop"), DesktopDir());
        break;
    case drDocuments:
        add(Tr("Documents"), DocumentsDir());
        break;
    case drComputer: {
        add("/", "/");
        add(Tr("Home") + " (" + BaseName(HomeDir()) + ")", NoTrailingSlash(HomeDir()));
        // Without a readable mount table the root and the home folder are still offered.
        if (const auto mounts = ReadMountTable())
            for (const TMountEntry& m : *mounts)
                if (IsVolumeMount(m)) {
                    // A labelled volume shows as "Backup (/media/ann/Backup)", one without a label
                    // by its mount point alone.
                    const auto label = GetMountLabel(m);
                    add(label && !label->empty() ? *label + " (" + m.MountPoint + ")"
                                                 : m.MountPoint,
                        m.MountPoint);
                }
        break;
    }
    case drNetwork:
        if (const auto mounts = ReadMountTable())
            for (const TMountEntry& m : *mounts)
                if (IsNetworkFsType(m.FsType, m.Source))
                    add(m.Source + " (" + m.MountPoint + ")", m.MountPoint);
        break;
    }
    return items;
}

bool TShellDirLogic::SplitArchivePath(const std::string& path, std::string& archive,
                                      std::string& inner) const {
    if (!Provider || path.empty())
        return false;
    // The longest part of the path that exists on disk decides.
    std::string head = NoTrailingSlash(path);
    std::string tail;
    struct stat st {};
    // Moves names from the end of head to the front of tail until head exists. For "/a/b.zip/x/y",
    // where b.zip is a file, stat fails twice, leaving head "/a/b.zip" and tail "x/y".
    while (!head.empty() && stat(head.c_str(), &st) != 0) {
        const std::string parent = Parent(head);
        tail = tail.empty() ? BaseName(head) : BaseName(head) + "/" + tail;
        head = parent;
    }
    // The loop stops at the first stat that succeeds, so st describes head here. The path of the
    // archive itself also passes, with an empty inner part.
    if (head.empty() || !S_ISREG(st.st_mode) || !Provider->IsArchive(head))
        return false;
    archive = head;
    inner = tail;
    return true;
}

std::vector<TDirItem> TShellDirLogic::List(const std::string& path, bool folders) const {
    std::vector<TDirItem> items;
    std::string archive, inner;
    if (SplitArchivePath(path, archive, inner)) {
        // The path is still recognised as an archive's when archives are shown as files; it then
        // has no content to list.
        if (!ArchivesAsFolders())
            return items;
        try {
            for (const TArchiveEntry& e : Provider->List(archive, inner)) {
                if (e.IsFolder != folders)
                    continue;
                TDirItem item;
                item.Name = e.Name;
                // The path continues through the archive file, as in "/a/b.zip/x", so
                // SplitArchivePath can take it apart again when this entry is opened.
                item.Path = Join(NoTrailingSlash(path), e.Name);
                item.IsArchive = true;
                item.Size = e.Size;
                item.ModTime = e.ModTime;
                items.push_back(item);
            }
        } catch (const std::exception&) {
            // An archive that cannot be read shows as an empty folder.
        }
        std::sort(items.begin(), items.end(), LessNoCase);
        return items;
    }
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return items;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || (!Hidden && name[0] == '.'))
            continue;
        TDirItem item;
        item.Name = name;
        item.Path = Join(path, name);
        struct stat lst {
        }, st{};
        // The entry may have vanished since readdir returned it; it is then left out.
        if (lstat(item.Path.c_str(), &lst) != 0)
            continue;
        item.IsLink = S_ISLNK(lst.st_mode);
        // stat looks through links: a link to a folder is listed among the folders, and size and
        // time are those of the target.
        const bool resolved = stat(item.Path.c_str(), &st) == 0;
        if (!resolved)
            st = lst; // a dangling link is listed as a file
        const bool isDir = S_ISDIR(st.st_mode);
        // The order of the tests keeps Provider from being asked about folders, devices or
        // sockets, or about anything while archives are shown as files.
        const bool isArchive =
            !isDir && S_ISREG(st.st_mode) && ArchivesAsFolders() && Provider->IsArchive(item.Path);
        item.IsArchive = isArchive;
        item.Size = int64_t(st.st_size);
        item.ModTime = int64_t(st.st_mtime);
        // An entry passes for exactly one value of folders, so SubFolders and Files divide a
        // directory without overlap.
        if ((isDir || isArchive) == folders)
            items.push_back(item);
    }
    closedir(dir);
    std::sort(items.begin(), items.end(), LessNoCase);
    return items;
}

std::vector<TDirItem> TShellDirLogic::SubFolders(const std::string& path) const {
    return List(path, true);
}

bool TShellDirLogic::HasSubFolders(const std::string& path) const {
    std::string archive, inner;
    if (SplitArchivePath(path, archive, inner))
        return !List(path, true).empty();
    // Stops at the first folder: the tree asks this for every folder it shows.
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || (!Hidden && name[0] == '.'))
            continue;
        const std::string child = Join(path, name);
        // The same rules as in List decide here: hidden names are skipped, links followed and
        // archives counted when shown as folders. If the two differed, the tree could offer to
        // open a folder that then shows nothing.
        if (IsFolder(child) || (ArchivesAsFolders() && Provider->IsArchive(child))) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

std::vector<TDirItem> TShellDirLogic::Files(const std::string& path) const {
    return List(path, false);
}

void TShellDirLogic::GoToDirectory(std::string path) {
    path = NoTrailingSlash(path);
    // An empty path means DefaultDir; if that is empty too, the Desktop root is shown with nothing
    // selected.
    if (path.empty())
        path = NoTrailingSlash(DefaultDir);
    if (path.empty()) {
        SetRoot(drDesktop);
        return;
    }
    std::string archive, inner;
    const bool inArchive = SplitArchivePath(path, archive, inner);
    TDirRoot root = drComputer;
    // A folder that no longer exists is replaced by the documents folder, or by the current
    // directory if there is none; the root is then Computer. Paths into an archive are let
    // through, as IsFolder cannot find them on disk.
    if (!inArchive && !IsFolder(path)) {
        path = DocumentsDir();
        if (path.empty()) {
            std::error_code ec;
            path = std::filesystem::current_path(ec).string();
        }
    } else if (const auto mounts = ReadMountTable()) {
        // For a path inside an archive the mount is looked up by the archive file, the part that
        // exists on disk.
        if (const auto m = FindMount(*mounts, inArchive ? archive : path);
            m && IsNetworkFsType(m->FsType, m->Source))
            root = drNetwork;
    }
    FRoot = root;
    FSelected = path;
}

bool TShellDirLogic::OkEnabled() const {
    // False for an empty selection and for a folder inside an archive: the caller gets a real
    // folder on disk.
    std::string archive, inner;
    return IsFolder(FSelected) && !SplitArchivePath(FSelected, archive, inner);
}

bool TShellDirLogic::Up() {
    if (FSelected.empty()) {
        SetRoot(drComputer);
        return false;
    }
    const std::string parent = Parent(FSelected);
    if (parent.empty())
        return false;
    // TopLevel answers for the current FRoot, so it has to be asked before FRoot changes.
    bool topLevel = false;
    for (const TDirItem& item : TopLevel())
        topLevel = topLevel || item.Path == FSelected;
    // Above a top-level entry the old root has nothing to show, so the tree changes to Computer,
    // whose "/" holds every folder. From /home/ann/Desktop under Desktop, Up selects /home/ann
    // under Computer. Under Network, a folder below a mount point stays under Network.
    if (topLevel || FRoot == drDesktop || FRoot == drDocuments)
        FRoot = drComputer;
    FSelected = parent;
    return true;
}

std::string TShellDirLogic::Home() {
    const std::string home = NoTrailingSlash(DefaultDir);
    // A missing start folder leaves the selection alone, is dropped from the history, and is
    // reported by the returned text; an empty result means success.
    if (!IsFolder(home)) {
        RemoveFromDirHistory(home);
        return SafeFormat(Tr("Directory not found:\r\n%s!"), home);
    }
    const TDirRoot old = FRoot;
    GoToDirectory(home);
    if (old == drNetwork && FRoot != drNetwork)
        FRoot = drComputer;
    return {};
}

std::string TShellDirLogic::NewFolder(const std::string& name) {
    const std::string base = FSelected;
    const std::string path = Join(base, name);
    std::string archive, inner;
    int err = 0;
    // The name must be a single path component. A slash or ".." would lead to another place than
    // the selected folder, and c_str() would cut the name at a null character.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        err = EINVAL;
    else if (!IsFolder(base) || SplitArchivePath(base, archive, inner))
        err = ENOENT;
    else if (mkdir(path.c_str(), 0777) != 0)
        err = errno;
    if (err != 0)
        return SafeFormat(Tr("Could not create directory:\r\n%s!"), path) + "\r\n" +
               std::strerror(err);
    // The new folder becomes the selection and is shown under Computer, whichever root was active.
    FRoot = drComputer;
    FSelected = path;
    return {};
}

namespace {

// The folders a user cannot mean to delete with everything below them: the root, the
// system's own folders, the home folder, the user's XDG folders, the settings folders
// and every mount point. A folder holding one of them is just as fatal to delete.
std::vector<std::string> ProtectedFolders() {
    std::vector<std::string> kept = {"/",    "/bin",  "/boot", "/dev", "/etc", "/proc",
                                     "/run", "/sbin", "/sys",  "/usr", "/var"};
    // /lib, /lib32, /lib64, /libx32...: whatever this system keeps its libraries in.
    std::error_code ec;
    // Takes every entry of "/" whose name begins with "lib". With ec, a root folder that cannot be
    // opened gives an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/", ec))
        if (entry.path().filename().string().starts_with("lib"))
            kept.push_back(entry.path().string());
    // Values may be empty or end in a slash; DeleteRefusal skips the empty ones and strips the
    // slash before comparing.
    kept.insert(kept.end(),
                {HomeDir(), XdgConfigHome(), XdgDataHome(), DesktopDir(), DocumentsDir(),
                 SettingsDir, GetSettingsDir(DefaultSettingsSubDir, false)});
    for (const char* key : {"DOWNLOAD", "MUSIC", "PICTURES", "VIDEOS", "TEMPLATES", "PUBLICSHARE"})
        kept.push_back(XdgUserDir(key));
    if (const auto mounts = ReadMountTable())
        for (const TMountEntry& m : *mounts)
            kept.push_back(m.MountPoint);
    return kept;
}

} // namespace

std::string TShellDirLogic::DeleteRefusal(const std::string& path) const {
    std::string archive, inner;
    // Folders inside an archive, and the archive itself, are refused here. An empty result from
    // this method means the folder may be deleted.
    if (SplitArchivePath(path, archive, inner))
        return SafeFormat(Tr("Error deleting directory:\r\n%s!"), path);
    std::error_code ec;
    // Resolves "." and ".." in the text alone, so "/home/../etc/" is compared as "/etc".
    const std::string lexical =
        NoTrailingSlash(std::filesystem::path(path).lexically_normal().string());
    struct stat lst {};
    const bool link = lstat(lexical.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
    // A link to a protected folder may go (only the link is removed, nothing below it); a
    // folder reached through links is compared as what it is.
    const std::string real =
        link ? lexical : NoTrailingSlash(std::filesystem::weakly_canonical(lexical, ec).string());
    for (std::string k : ProtectedFolders()) {
        if (k.empty())
            continue;
        k = NoTrailingSlash(k);
        // The protected folder is resolved too. If the documents folder is a link to /data/docs,
        // only this form shows that deleting /data would take the documents along.
        const std::string kReal =
            NoTrailingSlash(std::filesystem::weakly_canonical(k, ec).string());
        // The link itself is refused when it stands where a protected folder is named
        // (such as /bin on a merged /usr); deleting it would break that name.
        const bool hit =
            link ? lexical == k
                 : IsSubPath(lexical, k) || IsSubPath(real, k) || IsSubPath(real, kReal);
        if (lexical.empty() || hit)
            return SafeFormat(Tr("Error deleting directory:\r\n%s!"), path) + "\r\n" +
                   Tr("This folder cannot be deleted.");
    }
    return {};
}

TShellDirLogic::TDeleteResult TShellDirLogic::DeleteSelected(TDeleteMode mode) {
    TDeleteResult result;
    // A copy, because Up replaces FSelected before the deletion starts.
    const std::string path = FSelected;
    if (path.empty())
        return result;
    // Checked before Up, so a refused folder stays selected.
    if (std::string refusal = DeleteRefusal(path); !refusal.empty()) {
        result.Message = std::move(refusal);
        return result;
    }
    // The selection leaves the folder before it goes, so it does not point to something deleted.
    // It stays on the parent even when the deletion fails.
    Up();
    if (mode == dlToTrash) {
        if (const int err = MoveToTrash(path)) {
            result.Message = SafeFormat(Tr("Error deleting directory:\r\n%s!"), path) + "\r\n" +
                             std::strerror(err);
            return result;
        }
        result.Ok = true;
        result.Message = SafeFormat(Tr("%s moved to Recycle Bin!"), path);
        return result;
    }
    int failures = 0, files = 0, dirs = 0;
    DeleteDirectoryTree(path, "", true, failures, files, dirs);
    // One failure is enough for the error text, though other parts of the tree may already be
    // gone.
    if (failures != 0) {
        result.Message = SafeFormat(Tr("Error deleting directory:\r\n%s!"), path);
        return result;
    }
    result.Ok = true;
    // The folder itself is among the directories counted. For a selected link to a folder, only
    // the link goes, which gives 0 directories and 1 file.
    result.Message =
        SafeFormat(Tr("%u directories with %u files deleted!"), unsigned(dirs), unsigned(files));
    return result;
}

// ---- history ----

void TShellDirLogic::AddToDirHistory(const std::string& dir) {
    if (dir.empty())
        return;
    const std::string key = NoTrailingSlash(dir);
    // Folder names are told apart by their letter case here, so only the same folder
    // (with or without its final "/") moves to the top.
    std::erase_if(History, [&](const std::string& s) { return NoTrailingSlash(s) == key; });
    // Leaves room for the new entry: with a limit of 15, a full list shrinks to 14 and is back at
    // 15 after the insert. The oldest entries stand at the end and go first.
    while (int(History.size()) >= MaxHistory)
        History.pop_back();
    History.insert(History.begin(), dir);
}

void TShellDirLogic::RemoveFromDirHistory(const std::string& dir) {
    const std::string key = NoTrailingSlash(dir);
    std::erase_if(History, [&](const std::string& s) { return NoTrailingSlash(s) == key; });
}

// ---- settings ----

bool TShellDirLogic::LoadFromIni(const std::string& iniName, const std::string& section) {
    // Remembered before the file is looked for, so WriteDirSettings knows its target even when
    // there is nothing to load yet.
    IniName = iniName;
    IniSection = section;
    if (iniName.empty() || section.empty() || !FileExists(iniName))
        return false;
    const TUnicodeIniFile ini(iniName, TUnicodeIniFile::ForRead);
    History.clear();
    // Gaps are closed: with only History0 and History2 present, the list has two entries, and the
    // next write numbers them 0 and 1.
    for (int i = 0; i < MaxHistory; ++i) {
        const std::string value = ini.ReadString(section, "History" + std::to_string(i), "");
        if (!value.empty())
            History.push_back(value);
    }
    // A missing Top becomes 0 and a missing Fileview false, while the other values keep what
    // Settings already holds.
    Settings.Top = ini.ReadInteger(section, "Top", 0);
    Settings.Left = ini.ReadInteger(section, "Left", Settings.Left);
    Settings.Height = ini.ReadInteger(section, "Height", Settings.Height);
    Settings.DirWidth = ini.ReadInteger(section, "DirWidth", Settings.DirWidth);
    Settings.FileWidth = ini.ReadInteger(section, "FileWidth", Settings.FileWidth);
    Settings.FileView = ini.ReadBool(section, "Fileview", false);
    return true;
}

void TShellDirLogic::WriteDirSettings() const {
    if (IniName.empty() || IniSection.empty())
        return;
    try {
        TUnicodeIniFile ini(IniName, TUnicodeIniFile::ForWrite);
        // Clears the keys of a longer earlier list: if ten folders were saved and eight remain,
        // History8 and History9 would otherwise return at the next load.
        ini.EraseSection(IniSection);
        for (size_t i = 0; i < History.size(); ++i)
            ini.WriteString(IniSection, "History" + std::to_string(i), History[i]);
        ini.WriteInteger(IniSection, "Top", Settings.Top);
        ini.WriteInteger(IniSection, "Left", Settings.Left);
        ini.WriteInteger(IniSection, "Height", Settings.Height);
        ini.WriteInteger(IniSection, "DirWidth", Settings.DirWidth);
        ini.WriteInteger(IniSection, "FileWidth", Settings.FileWidth);
        ini.WriteBool(IniSection, "Fileview", Settings.FileView);
        ini.Save();
    } catch (const std::exception&) {
        // Settings that cannot be written are given up: the folder was chosen all the same.
    }
}

} // namespace sl
