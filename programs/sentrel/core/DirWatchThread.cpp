#include "programs/sentrel/core/DirWatchThread.h"

#include "foundation/ExtSysUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/LangUtils.h"
#include "platform/Mounts.h"
#include "programs/sentrel/core/SentrelUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace sl {

namespace {

// The second half of a rename is queued by the same system call as the first; a reader
// may come in between, so a lone first half waits this long before it counts as a move
// out of the tree.
constexpr auto kMoveWait = std::chrono::milliseconds(50);
// Reads per wait: enough to drain a busy queue in large batches, few enough that a stop
// is seen soon.
constexpr int kReadsPerTurn = 16;
constexpr size_t kEventBytes = sizeof(inotify_event) + NAME_MAX + 1;
constexpr size_t kLeastReadBytes = 256 * 1024;

constexpr TWatchOptions kContentOptions =
    WatchOptionBit(TWatchOption::woSize) | WatchOptionBit(TWatchOption::woLastWrite);
// Time stamps, mode bits, owner, access control lists and extended attributes all change
// an entry's properties.
constexpr TWatchOptions kPropertyOptions =
    WatchOptionBit(TWatchOption::woAttributes) | WatchOptionBit(TWatchOption::woLastWrite) |
    WatchOptionBit(TWatchOption::woLastAccess) | WatchOptionBit(TWatchOption::woCreation) |
    WatchOptionBit(TWatchOption::woSecurity);
constexpr TWatchOptions kAccessOptions = WatchOptionBit(TWatchOption::woLastAccess);

std::string NormalizedFolder(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

TDirWatchSettings Normalized(TDirWatchSettings settings) {
    settings.Directory = NormalizedFolder(std::move(settings.Directory));
    return settings;
}

// The current value of one of the kernel's inotify limits, as a text.
std::string LimitValue(const char* name) {
    std::ifstream in(GetSystemRoots().Proc + "/sys/fs/inotify/" + name);
    std::string value;
    in >> value;
    return value.empty() ? "?" : value;
}

EDirectoryWatchError OpenError(const std::string& folder, int err) {
    return EDirectoryWatchError(
        SafeFormat(_("Error trying to create file handle for \"%s\". Error code: %d"), folder, err),
        err);
}

EDirectoryWatchError WatchLimitError(const std::string& folder) {
    return EDirectoryWatchError(
        SafeFormat(_("The system's limit of watched directories (fs.inotify.max_user_watches = "
                     "%s) is reached: changes in \"%s\" and in other directories without a "
                     "watch are not seen"),
                   LimitValue("max_user_watches"), folder),
        ENOSPC);
}

// Changes made on another machine (network file systems) or inside a FUSE server (a
// phone, an archive, a remote store) never pass this kernel's file layer, so inotify does
// not see them. A FUSE file system on a local disk ("fuseblk") only changes through this
// kernel and can be watched.
bool CannotBeWatched(const std::string& fsType, const std::string& source) {
    if (fsType == "fuseblk")
        return false;
    return IsNetworkFsType(fsType, source) || fsType == "fuse" || fsType.starts_with("fuse.");
}

void CheckWatchableFileSystem(const std::string& folder) {
    const auto mounts = ReadMountTable();
    if (!mounts)
        return;
    const auto mount = FindMount(*mounts, CanonicalExistingPath(folder));
    if (!mount || !CannotBeWatched(mount->FsType, mount->Source))
        return;
    throw EDirectoryWatchError(
        SafeFormat(_("Changes in \"%s\" cannot be watched: it is on a network or FUSE file "
                     "system (%s), whose changes the system does not report"),
                   folder, mount->FsType),
        EOPNOTSUPP);
}

} // namespace

TOwnedFd::~TOwnedFd() {
    if (FFd >= 0)
        close(FFd);
}

TOwnedFd& TOwnedFd::operator=(TOwnedFd&& other) noexcept {
    if (this != &other) {
        if (FFd >= 0)
            close(FFd);
        FFd = other.FFd;
        other.FFd = -1;
    }
    return *this;
}

TDirWatchThread::TDirWatchThread(TDirWatchSettings settings, std::shared_ptr<TWatchMailbox> mailbox,
                                 TDirWatchHooks hooks)
    : FSettings(Normalized(std::move(settings))), FMailbox(std::move(mailbox)),
      FHooks(std::move(hooks)) {
    // Name events are always needed: the tree below follows them.
    FMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
            IN_ONLYDIR | IN_EXCL_UNLINK;
    if (FSettings.Options & kContentOptions)
        FMask |= IN_MODIFY;
    if (FSettings.Options & kPropertyOptions)
        FMask |= IN_ATTRIB;
    if (FSettings.Options & kAccessOptions)
        FMask |= IN_ACCESS;

    const std::string& folder = FSettings.Directory;
    // Open only while the watch is set up: an open folder is not deleted (its last
    // reference would go only with ours, and the kernel's report of the deletion with it)
    // and its file system cannot be unmounted.
    // A folder deeper than a path can name is opened a few parts at a time.
    const int opened = sentrel::OpenFolderAnyLength(folder);
    const TOwnedFd root(opened < 0 ? -1 : opened);
    if (!root.Valid())
        throw OpenError(folder, -opened);
    FRootPath = std::filesystem::absolute(folder).lexically_normal().string();
    if (FRootPath.size() > 1 && FRootPath.back() == '/')
        FRootPath.pop_back();
    CheckWatchableFileSystem(folder);
    FInotify = TOwnedFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!FInotify.Valid()) {
        const int err = errno;
        if (err == EMFILE)
            throw EDirectoryWatchError(
                SafeFormat(_("The system's limit of directory watchers "
                             "(fs.inotify.max_user_instances = %s) is reached: \"%s\" cannot be "
                             "watched"),
                           LimitValue("max_user_instances"), folder),
                err);
        throw OpenError(folder, err);
    }
    FWake = TOwnedFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!FWake.Valid())
        throw OpenError(folder, errno);
    const int wd = AddWatch(root.Get(), std::string());
    if (wd < 0) {
        if (-wd == ENOSPC)
            throw WatchLimitError(folder);
        throw OpenError(folder, -wd);
    }
    FTree = std::make_unique<TWatchTree>(wd);
    FThread = std::thread([this] { Execute(); });
}

TDirWatchThread::~TDirWatchThread() {
    Stop();
}

void TDirWatchThread::Stop() {
    if (!FThread.joinable())
        return;
    FStop.store(true, std::memory_order_release);
    if (FHooks.StopRequested)
        FHooks.StopRequested();
    const uint64_t one = 1;
    if (write(FWake.Get(), &one, sizeof one) < 0) {
        // The counter cannot be full after one write; the flag is seen all the same at
        // the worker's next step.
    }
    FThread.join();
}

// ---- the worker ------------------------------------------------------------------------

void TDirWatchThread::Execute() {
    try {
        Walk(*FTree, RootItems(*FTree), false);
    } catch (const std::exception& e) {
        EmitError(errno, e.what());
    }
    Flush();
    if (FHooks.TreeWatched && !Stopping())
        FHooks.TreeWatched();
    std::vector<char> buffer(std::max(FSettings.BufferEntries * kEventBytes, kLeastReadBytes));
    while (!Stopping()) {
        try {
            if (!Turn(buffer))
                break;
        } catch (const std::exception& e) {
            // One turn went wrong (no memory for a name, say): say so and go on.
            EmitError(errno, e.what());
        }
    }
    try {
        // A rename whose second half was never read can only be told as a removal.
        ResolveMoves(TClock::time_point::max());
        Flush();
    } catch (const std::exception&) {
        // Nothing is left to tell it to: the owner is stopping us.
    }
}

bool TDirWatchThread::Turn(std::vector<char>& buffer) {
    Flush();
    if (FHooks.BeforeRead)
        FHooks.BeforeRead();
    int timeout = -1;
    if (!FMoves.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            FMoves.front().Seen + kMoveWait - TClock::now());
        timeout = int(std::max<int64_t>(left.count() + 1, 0));
    }
    pollfd fds[2] = {{FInotify.Get(), POLLIN, 0}, {FWake.Get(), POLLIN, 0}};
    if (poll(fds, 2, timeout) < 0) {
        if (errno == EINTR)
            return true;
        const int err = errno;
        EmitError(err, SystemErrorMessage(err));
        return false;
    }
    if (Stopping() || (fds[1].revents & POLLIN))
        return false;
    if (fds[0].revents & (POLLERR | POLLNVAL)) {
        EmitError(EIO, SystemErrorMessage(EIO));
        return false;
    }
    if (fds[0].revents & POLLIN) {
        for (int reads = 0; reads < kReadsPerTurn && !Stopping() && !FEnded; ++reads) {
            const ssize_t got = read(FInotify.Get(), buffer.data(), buffer.size());
            if (got < 0) {
                if (errno == EAGAIN)
                    break;
                if (errno == EINTR)
                    continue;
                const int err = errno;
                EmitError(err, SystemErrorMessage(err));
                return false;
            }
            Process(buffer.data(), size_t(got));
            Flush();
        }
    }
    ResolveMoves(TClock::now() - kMoveWait);
    return !FEnded;
}

void TDirWatchThread::Process(const char* data, size_t length) {
    size_t offset = 0;
    while (offset + sizeof(inotify_event) <= length && !FEnded) {
        inotify_event event;
        std::memcpy(&event, data + offset, sizeof event);
        const char* name = data + offset + sizeof event;
        const size_t nameLength = std::min<size_t>(event.len, length - offset - sizeof event);
        offset += sizeof event + event.len;
        Dispatch(event.wd, event.mask, event.cookie, std::string(name, strnlen(name, nameLength)));
    }
}

void TDirWatchThread::Dispatch(int wd, uint32_t mask, uint32_t cookie, const std::string& name) {
    if (mask & IN_Q_OVERFLOW) {
        Overflow();
        return;
    }
    TDirNode* node = FTree->Find(wd);
    if (!node)
        return; // a folder given up already
    const bool root = node == &FTree->Root();
    if (mask & (IN_IGNORED | IN_UNMOUNT | IN_DELETE_SELF | IN_MOVE_SELF)) {
        if (root && (mask & IN_UNMOUNT))
            RootLost(ENODEV, SafeFormat(_("The file system of the watched directory \"%s\" was "
                                          "unmounted"),
                                        FSettings.Directory));
        else if (root)
            RootLost(ENOENT, SafeFormat(_("The watched directory \"%s\" was deleted or moved"),
                                        FSettings.Directory));
        else if (mask & IN_IGNORED) {
            // The folder's file system went away below us.
            std::vector<int> dropped;
            FTree->Remove(*node, dropped);
            DropWatches(dropped);
        }
        return;
    }
    if (!FMoves.empty() && !(mask & IN_MOVED_TO)) {
        // A rename queues both halves in one system call, so an event from inside a folder
        // whose second half has not come means it went out of the tree: settle that first,
        // and the event, from outside now, is dropped with the folder's watch.
        if (SettleMoveAbove(*node))
            node = FTree->Find(wd);
        if (!node)
            return;
    }
    if (name.empty())
        return; // a folder's own properties: its parent reports them with its name
    const bool isDir = (mask & IN_ISDIR) != 0;
    if (mask & IN_CREATE)
        Created(*node, name, isDir);
    else if (mask & IN_DELETE)
        Deleted(*node, name, isDir);
    else if (mask & IN_MOVED_FROM)
        MovedFrom(*node, name, isDir, cookie);
    else if (mask & IN_MOVED_TO)
        MovedTo(*node, name, isDir, cookie);
    else if (mask & IN_MODIFY)
        Modified(*node, name, isDir, kContentOptions);
    else if (mask & IN_ATTRIB)
        Modified(*node, name, isDir, kPropertyOptions);
    else if ((mask & IN_ACCESS) && !isDir) // folders are read by the watcher itself
        Modified(*node, name, isDir, kAccessOptions);
}

// ---- folders and their watches ---------------------------------------------------------

int TDirWatchThread::AddWatch(int fd, const std::string& path) {
    if (FHooks.BeforeAddWatch)
        if (const int err = FHooks.BeforeAddWatch(path))
            return -err;
    // Through the open descriptor, so that the folder watched is the folder read.
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    int wd = inotify_add_watch(FInotify.Get(), link.c_str(), FMask);
    if (wd < 0 && errno == ENOENT) {
        // No /proc: by name, without following a link in its place.
        wd = inotify_add_watch(FInotify.Get(), FullPath(path).c_str(),
                               FMask | (path.empty() ? 0 : IN_DONT_FOLLOW));
    }
    return wd < 0 ? -errno : wd;
}

void TDirWatchThread::ReportWatchError(const std::string& path, int err) {
    const std::string full = path.empty() ? FSettings.Directory : FSettings.Directory + "/" + path;
    if (err == ENOSPC) {
        // Every further folder fails the same way: once is enough.
        if (FLimitReported)
            return;
        FLimitReported = true;
        const EDirectoryWatchError error = WatchLimitError(full);
        EmitError(err, error.what());
        return;
    }
    EmitError(err, SafeFormat(_("The directory \"%s\" cannot be watched: %s"), full,
                              SystemErrorMessage(err)));
}

void TDirWatchThread::ReadFolder(int fd, TDirNode* node, const std::string& path, bool watchBelow,
                                 bool report, std::vector<TWalkItem>& stack) {
    // A descriptor of its own: reading moves the position, and fd may be read again.
    const int own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return;
    DIR* dir = fdopendir(own);
    if (!dir) {
        close(own);
        return;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, closedir);
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone already
        const TEntryState state = TEntryState::FromStat(st);
        const std::string child = path.empty() ? std::string(name) : path + "/" + name;
        if (node)
            node->Entries[name] = state;
        if (report)
            Emit(TWatchAction::waAdded, child, state.IsDir());
        if (state.IsDir() && FSettings.SubTree && (watchBelow || report))
            stack.push_back({node ? node->Wd : -1, name, child, watchBelow});
    }
}

void TDirWatchThread::Walk(TWatchTree& tree, std::vector<TWalkItem> stack, bool report) {
    while (!stack.empty() && !Stopping()) {
        const TWalkItem item = std::move(stack.back());
        stack.pop_back();
        int err = 0;
        const TOwnedFd fd(OpenBelowRoot(item.Path, err));
        if (!fd.Valid()) {
            // Gone, or replaced by a file or a link, since its name was read: its own
            // event tells what happened.
            if (err != ENOENT && err != ENOTDIR && err != ELOOP)
                ReportWatchError(item.Path, err);
            continue;
        }
        TDirNode* node = nullptr;
        if (item.Watch) {
            const int wd = AddWatch(fd.Get(), item.Path);
            if (wd < 0) {
                ReportWatchError(item.Path, -wd);
            } else if (TDirNode* parent = tree.Find(item.ParentWd)) {
                std::vector<int> dropped;
                node = tree.AddChild(*parent, item.Name, wd, dropped);
                DropWatches(dropped);
                // Watched under another name already: a folder mounted into itself, or a
                // rename whose events are still to come. Going on would loop or report twice.
                if (!node)
                    continue;
            }
        }
        // Without a watch only a new folder is worth reading: its contents are news.
        if (node || report)
            ReadFolder(fd.Get(), node, item.Path, node != nullptr, report, stack);
    }
}

int TDirWatchThread::OpenBelowRoot(const std::string& path, int& err) const {
    const std::string full = FullPath(path);
    if (full.size() < PATH_MAX) {
        const int fd = open(full.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        err = fd < 0 ? errno : 0;
        return fd;
    }
    // Deeper than a path can name: from the watched folder down, one part at a time, no
    // link entered on the way.
    const int root = sentrel::OpenFolderAnyLength(FRootPath, O_PATH);
    if (root < 0) {
        err = -root;
        return -1;
    }
    const TOwnedFd rootFd(root);
    TFileHandle folder;
    err = OpenFolderBeneath(rootFd.Get(), path, false, folder);
    return err == 0 ? folder.Release() : -1;
}

std::string TDirWatchThread::FullPath(const std::string& path) const {
    if (path.empty())
        return FRootPath;
    return FRootPath == "/" ? "/" + path : FRootPath + "/" + path;
}

std::vector<TDirWatchThread::TWalkItem> TDirWatchThread::RootItems(TWatchTree& tree) {
    std::vector<TWalkItem> stack;
    const int opened = sentrel::OpenFolderAnyLength(FRootPath);
    const TOwnedFd root(opened < 0 ? -1 : opened);
    if (root.Valid()) // else it is gone, and its own events say so
        ReadFolder(root.Get(), &tree.Root(), std::string(), FSettings.SubTree, false, stack);
    return stack;
}

void TDirWatchThread::WatchNewFolder(TDirNode& parent, const std::string& name, bool report) {
    std::vector<TWalkItem> stack{{parent.Wd, name, FTree->Join(parent, name), true}};
    Walk(*FTree, std::move(stack), report);
}

void TDirWatchThread::DropWatches(const std::vector<int>& wds) {
    for (const int wd : wds)
        inotify_rm_watch(FInotify.Get(), wd); // gone already when its folder was deleted
}

void TDirWatchThread::Refresh(TDirNode& node, const std::string& name, const std::string& path,
                              bool isDir) {
    struct stat st;
    if (sentrel::StatAnyLength(FullPath(path), st, false) == 0) {
        node.Entries[name] = TEntryState::FromStat(st);
    } else {
        TEntryState state;
        state.Mode = isDir ? S_IFDIR : S_IFREG;
        node.Entries[name] = state;
    }
}

// ---- events ----------------------------------------------------------------------------

void TDirWatchThread::Created(TDirNode& node, const std::string& name, bool isDir) {
    const std::string path = FTree->Join(node, name);
    Refresh(node, name, path, isDir);
    Emit(TWatchAction::waAdded, path, isDir);
    if (isDir && FSettings.SubTree)
        WatchNewFolder(node, name, true);
}

void TDirWatchThread::Deleted(TDirNode& node, const std::string& name, bool isDir) {
    node.Entries.erase(name);
    if (const auto child = node.Children.find(name); child != node.Children.end()) {
        std::vector<int> dropped;
        FTree->Remove(*child->second, dropped);
        DropWatches(dropped);
    }
    Emit(TWatchAction::waRemoved, FTree->Join(node, name), isDir);
}

void TDirWatchThread::MovedFrom(TDirNode& node, const std::string& name, bool isDir,
                                uint32_t cookie) {
    TPendingMove move;
    move.Cookie = cookie;
    move.Wd = node.Wd;
    move.Name = name;
    move.Path = FTree->Join(node, name);
    move.IsDir = isDir;
    move.Seen = TClock::now();
    move.Slot = Emit(TWatchAction::waRenamedOld, move.Path, isDir, true);
    node.Entries.erase(name);
    FMoves.push_back(std::move(move));
}

void TDirWatchThread::MovedTo(TDirNode& node, const std::string& name, bool isDir,
                              uint32_t cookie) {
    const std::string path = FTree->Join(node, name);
    const auto it = std::find_if(FMoves.begin(), FMoves.end(),
                                 [cookie](const TPendingMove& m) { return m.Cookie == cookie; });
    if (it == FMoves.end()) {
        // Moved in from outside the tree: new here, with all it holds. A first half still
        // waiting cannot be paired any more (both halves of a rename come together): it
        // went out of the tree. Settled first, since a folder moved out and straight back
        // still has its old watch, which would otherwise be taken for the new one's and
        // then dropped with the old name.
        if (isDir)
            ResolveMoves(TClock::time_point::max());
        Refresh(node, name, path, isDir);
        Emit(TWatchAction::waAdded, path, isDir);
        if (isDir && FSettings.SubTree)
            WatchNewFolder(node, name, true);
        return;
    }
    const TPendingMove move = std::move(*it);
    FMoves.erase(it);
    if (move.Slot >= 0) {
        // The new name goes right behind the old one, which may now leave.
        const size_t index = size_t(move.Slot - FOutBase);
        FOut[index].Held = false;
        FOut.insert(FOut.begin() + ptrdiff_t(index) + 1,
                    TOutgoing{TWatchMessage::Change(TWatchAction::waRenamedNew, path), false});
        for (TPendingMove& other : FMoves)
            if (other.Slot > move.Slot)
                ++other.Slot;
    }
    Refresh(node, name, path, isDir);
    if (!isDir)
        return;
    std::vector<int> dropped;
    if (TDirNode* folder = MovedFolder(move))
        FTree->Move(*folder, node, name, dropped); // the names below follow
    else if (FSettings.SubTree)
        WatchNewFolder(node, name, false);
    DropWatches(dropped);
}

void TDirWatchThread::Modified(TDirNode& node, const std::string& name, bool isDir,
                               TWatchOptions needed) {
    const std::string path = FTree->Join(node, name);
    if (needed != kAccessOptions) // reading a file changes nothing that is compared
        Refresh(node, name, path, isDir);
    EmitModified(path, needed);
}

TDirNode* TDirWatchThread::MovedFolder(const TPendingMove& move) {
    TDirNode* from = FTree->Find(move.Wd);
    if (!from)
        return nullptr;
    const auto child = from->Children.find(move.Name);
    return child == from->Children.end() ? nullptr : child->second;
}

bool TDirWatchThread::SettleMoveAbove(const TDirNode& node) {
    for (size_t i = 0; i < FMoves.size(); ++i) {
        const TDirNode* folder = FMoves[i].IsDir ? MovedFolder(FMoves[i]) : nullptr;
        for (const TDirNode* n = &node; folder && n; n = n->Parent)
            if (n == folder) {
                ResolveMove(i);
                return true;
            }
    }
    return false;
}

void TDirWatchThread::ResolveMoves(TClock::time_point seenBefore) {
    while (!FMoves.empty() && FMoves.front().Seen < seenBefore)
        ResolveMove(0);
}

void TDirWatchThread::ResolveMove(size_t index) {
    const TPendingMove move = std::move(FMoves[index]);
    FMoves.erase(FMoves.begin() + ptrdiff_t(index));
    if (move.Slot >= 0) {
        TOutgoing& out = FOut[size_t(move.Slot - FOutBase)];
        out.Held = false;
        out.Message.Action = TWatchAction::waRemoved;
    }
    if (!move.IsDir)
        return;
    if (TDirNode* folder = MovedFolder(move)) {
        std::vector<int> dropped;
        FTree->Remove(*folder, dropped);
        DropWatches(dropped);
    }
}

void TDirWatchThread::Overflow() {
    // The second halves of pending renames may be among the lost events; the rescan
    // finds the new names.
    ResolveMoves(TClock::time_point::max());
    EmitError(WatchOverflowError,
              SafeFormat(_("Too many changes at once: the system dropped some of their reports. "
                           "The directory \"%s\" is read again to find them"),
                         FSettings.Directory));
    Rescan();
}

void TDirWatchThread::Rescan() {
    auto fresh = std::make_unique<TWatchTree>(FTree->Root().Wd);
    Walk(*fresh, RootItems(*fresh), false);
    if (Stopping())
        return;
    CompareTrees(*FTree, *fresh, [this](TTreeChange change, const std::string& path, bool isDir) {
        switch (change) {
        case TTreeChange::tcAdded:
            Emit(TWatchAction::waAdded, path, isDir);
            break;
        case TTreeChange::tcRemoved:
            Emit(TWatchAction::waRemoved, path, isDir);
            break;
        case TTreeChange::tcContents:
            EmitModified(path, kContentOptions);
            break;
        case TTreeChange::tcProperties:
            EmitModified(path, kPropertyOptions);
            break;
        }
    });
    std::vector<int> gone;
    for (const int wd : FTree->Descriptors())
        if (!fresh->Contains(wd))
            gone.push_back(wd);
    FTree = std::move(fresh);
    DropWatches(gone);
    Flush();
    if (FHooks.TreeWatched)
        FHooks.TreeWatched();
}

void TDirWatchThread::RootLost(int code, const std::string& text) {
    ResolveMoves(TClock::time_point::max());
    EmitError(code, text);
    FEnded = true;
}

// ---- handing over ----------------------------------------------------------------------

int64_t TDirWatchThread::Emit(TWatchAction action, const std::string& path, bool isDir, bool held) {
    const TWatchOption needed = isDir ? TWatchOption::woDirName : TWatchOption::woFileName;
    if (!(FSettings.Options & WatchOptionBit(needed)))
        return -1;
    FOut.push_back({TWatchMessage::Change(action, path), held});
    return FOutBase + int64_t(FOut.size()) - 1;
}

void TDirWatchThread::EmitModified(const std::string& path, TWatchOptions needed) {
    if (FSettings.Options & needed)
        FOut.push_back({TWatchMessage::Change(TWatchAction::waModified, path), false});
}

void TDirWatchThread::EmitError(int32_t code, const std::string& text) {
    FOut.push_back({TWatchMessage::Error(code, text), false});
}

void TDirWatchThread::Flush() {
    std::vector<TWatchMessage> batch;
    while (!FOut.empty() && !FOut.front().Held) {
        batch.push_back(std::move(FOut.front().Message));
        FOut.pop_front();
        ++FOutBase;
    }
    FMailbox->Push(batch);
}

} // namespace sl
