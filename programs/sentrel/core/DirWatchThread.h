#pragma once
// The worker of one directory watcher, on inotify. The kernel reports changes per folder,
// so every folder below the watched one gets its own watch: the ones that exist at start
// are added by the worker, new and moved-in ones when their event is read (and then read
// through, so that files made before their watch existed are reported as added). Renames
// are paired by the kernel's cookie. When the kernel's queue overflows, the tree is read
// again and compared with what the worker knew, so that no change goes unreported.
// The worker waits in poll on the change queue and on an eventfd that Stop writes: it
// never has to be killed.

#include "programs/sentrel/core/WatchMailbox.h"
#include "programs/sentrel/core/WatchTree.h"
#include "programs/sentrel/core/WatchTypes.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sl {

// An owned file descriptor, closed with its owner.
class TOwnedFd {
public:
    TOwnedFd() = default;
    explicit TOwnedFd(int fd) : FFd(fd) {}
    ~TOwnedFd();
    TOwnedFd(TOwnedFd&& other) noexcept : FFd(other.FFd) { other.FFd = -1; }
    TOwnedFd& operator=(TOwnedFd&& other) noexcept;
    TOwnedFd(const TOwnedFd&) = delete;
    TOwnedFd& operator=(const TOwnedFd&) = delete;
    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }

private:
    int FFd = -1;
};

struct TDirWatchSettings {
    std::string Directory;
    TWatchOptions Options = AllWatchOptions;
    bool SubTree = true;
    size_t BufferEntries = 32; // least number of events one read can take
};

class TDirWatchThread {
public:
    // Opens the folder and its watch on the calling thread, so that a missing,
    // unreadable or unwatchable folder raises EDirectoryWatchError here; then the worker
    // starts. Its messages go to the mailbox.
    TDirWatchThread(TDirWatchSettings settings, std::shared_ptr<TWatchMailbox> mailbox,
                    TDirWatchHooks hooks = {});
    // Stops the worker.
    ~TDirWatchThread();
    TDirWatchThread(const TDirWatchThread&) = delete;
    TDirWatchThread& operator=(const TDirWatchThread&) = delete;

    // Tells the worker to end, wakes it and waits until it has: it ends within one step
    // of its work (one read of the queue, or one folder of a walk). Later calls do nothing.
    void Stop();

private:
    using TClock = std::chrono::steady_clock;

    // A message on its way out; a rename's first half waits for its second.
    struct TOutgoing {
        TWatchMessage Message;
        bool Held = false;
    };
    struct TPendingMove {
        uint32_t Cookie = 0;
        int Wd = -1; // the folder it left
        std::string Name;
        std::string Path;
        bool IsDir = false;
        TClock::time_point Seen;
        int64_t Slot = -1; // sequence number of its held message, -1 when none
    };
    struct TWalkItem {
        int ParentWd = -1;
        std::string Name;
        std::string Path;
        bool Watch = true;
    };

    void Execute();
    // One wait and the reads that follow; false when the worker ends.
    bool Turn(std::vector<char>& buffer);
    void Process(const char* data, size_t length);
    void Dispatch(int wd, uint32_t mask, uint32_t cookie, const std::string& name);

    // The kernel's watch on the open folder, or -errno.
    int AddWatch(int fd, const std::string& path);
    void ReportWatchError(const std::string& path, int err);
    // Reads the open folder into node (when there is one) and queues its subfolders; with
    // report, every entry is reported as added.
    void ReadFolder(int fd, TDirNode* node, const std::string& path, bool watchBelow, bool report,
                    std::vector<TWalkItem>& stack);
    // Watches and reads the folders of the stack and everything below them.
    void Walk(TWatchTree& tree, std::vector<TWalkItem> stack, bool report);
    // The watched folder read into the tree's root; its subfolders to walk.
    std::vector<TWalkItem> RootItems(TWatchTree& tree);
    std::string FullPath(const std::string& path) const;
    // Opens the folder at path below the watched one without following a link in its
    // place, through handles where the whole path is too long; -1 with err set.
    int OpenBelowRoot(const std::string& path, int& err) const;
    // A new or moved-in folder: its watch, and its contents reported as added.
    void WatchNewFolder(TDirNode& parent, const std::string& name, bool report);
    // The state of name (at path) in node, read now.
    void Refresh(TDirNode& node, const std::string& name, const std::string& path, bool isDir);

    void Created(TDirNode& node, const std::string& name, bool isDir);
    void Deleted(TDirNode& node, const std::string& name, bool isDir);
    void MovedFrom(TDirNode& node, const std::string& name, bool isDir, uint32_t cookie);
    void MovedTo(TDirNode& node, const std::string& name, bool isDir, uint32_t cookie);
    void Modified(TDirNode& node, const std::string& name, bool isDir, TWatchOptions needed);
    // Moves whose second half did not come are moves out of the tree: removals.
    void ResolveMoves(TClock::time_point seenBefore);
    void ResolveMove(size_t index);
    // Settles the pending move of a folder that holds node (or is it); true when one was.
    bool SettleMoveAbove(const TDirNode& node);
    // The watched folder a pending move took away, if it had a watch.
    TDirNode* MovedFolder(const TPendingMove& move);
    void Overflow();
    void Rescan();
    void RootLost(int code, const std::string& text);
    void DropWatches(const std::vector<int>& wds);

    // Queues a change when the options ask for it.
    int64_t Emit(TWatchAction action, const std::string& path, bool isDir, bool held = false);
    void EmitModified(const std::string& path, TWatchOptions needed);
    void EmitError(int32_t code, const std::string& text);
    // Hands everything up to the first held message to the mailbox.
    void Flush();
    bool Stopping() const { return FStop.load(std::memory_order_acquire); }

    const TDirWatchSettings FSettings;
    const std::shared_ptr<TWatchMailbox> FMailbox;
    const TDirWatchHooks FHooks;
    uint32_t FMask = 0;
    std::string FRootPath; // absolute
    TOwnedFd FInotify;
    TOwnedFd FWake;
    std::unique_ptr<TWatchTree> FTree;

    // The worker's own state.
    std::deque<TOutgoing> FOut;
    int64_t FOutBase = 0; // sequence number of FOut.front()
    std::vector<TPendingMove> FMoves;
    bool FLimitReported = false;
    bool FEnded = false;

    std::atomic<bool> FStop{false};
    std::thread FThread;
};

} // namespace sl
