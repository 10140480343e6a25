#pragma once
// The directory watcher: watches one folder, with or without everything below it, and
// tells its owner, on the owner's own thread, every name that was added, removed,
// modified or renamed there. The waiting happens in a worker (DirWatchThread); its
// messages reach the owner through a post function the owner supplies (a window queues
// them into its event loop), so the handlers run on the owner's thread without locks.
// Also here: TMatchList, the name list of the watcher's users.

#include "programs/sentrel/core/WatchMailbox.h"
#include "programs/sentrel/core/WatchTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sl {

class TDirWatchThread;

class TDirectoryWatch {
public:
    using TNotifyEvent = std::function<void(TDirectoryWatch& sender)>;
    // chgNotId is the watcher's id; fileName is relative to the watched folder ("/"
    // separates) and may name a folder.
    using TFileChangeNotifyEvent =
        std::function<void(TDirectoryWatch& sender, int32_t chgNotId, TWatchAction action,
                           const std::string& fileName)>;
    using TOnError = std::function<void(TDirectoryWatch& sender, int32_t errorCode,
                                        const std::string& errorMessage)>;

    // Nothing is watched yet. The subtree, all actions and all options are on, the buffer
    // holds 32 entries. post must queue its task for the thread that owns this watcher.
    TDirectoryWatch(int32_t id, TPostToOwner post);
    // Stops; messages not yet delivered are dropped.
    virtual ~TDirectoryWatch();
    TDirectoryWatch(const TDirectoryWatch&) = delete;
    TDirectoryWatch& operator=(const TDirectoryWatch&) = delete;

    // The value is trimmed; another folder restarts a running watcher. File names are
    // case-sensitive here, so "/Data" is another folder than "/data".
    const std::string& Directory() const { return FDirectory; }
    void SetDirectory(std::string_view value);
    bool WatchSubTree() const { return FWatchSubTree; }
    void SetWatchSubTree(bool value);
    TWatchOptions WatchOptions() const { return FWatchOptions; }
    void SetWatchOptions(TWatchOptions value);
    // Only the actions in the set reach OnNotify.
    TWatchActions WatchActions() const { return FWatchActions; }
    void SetWatchActions(TWatchActions value);
    // The least number of events one read of the system's queue takes; used from the next
    // start on.
    int BufferSize() const { return FBufferSize; }
    void SetBufferSize(int value) { FBufferSize = value; }
    int32_t Id() const { return FId; }
    // True from Start to Stop, also when the worker has ended by itself after an error.
    bool Running() const { return FWatchThread != nullptr; }

    void SetOnNotify(TFileChangeNotifyEvent handler) { FOnNotify = std::move(handler); }
    void SetOnChange(TNotifyEvent handler) { FOnChange = std::move(handler); }
    void SetOnError(TOnError handler) { FOnError = std::move(handler); }
    // Seams for tests, used from the next start on.
    void SetTestHooks(TDirWatchHooks hooks) { FHooks = std::move(hooks); }

    // Starts watching: an empty folder raises EDirectoryWatchError "Please specify a
    // directory to watch"; a folder that cannot be opened or watched raises it with the
    // reason. A running watcher stays as it is.
    void Start();
    // Ends the worker (within one step of its work) and waits for it. Changes it has
    // already read are still delivered.
    void Stop();

protected:
    virtual void DoChange();
    virtual void DoNotify(TWatchAction action, const std::string& fileName);

private:
    // Stores a different value, restarts a running worker with it and tells OnChange.
    template <typename T> void ChangeSetting(T& field, T value);
    void AllocWatchThread();
    void FreeWatchThread();
    void Restart();
    void Receive(const TWatchMessage& message);

    const int32_t FId;
    std::string FDirectory;
    bool FWatchSubTree = true;
    TWatchOptions FWatchOptions = AllWatchOptions;
    TWatchActions FWatchActions = AllWatchActions;
    int FBufferSize = 32;
    TDirWatchHooks FHooks;
    TFileChangeNotifyEvent FOnNotify;
    TNotifyEvent FOnChange;
    TOnError FOnError;
    std::shared_ptr<TWatchMailbox> FMailbox;
    std::unique_ptr<TDirWatchThread> FWatchThread;
};

// A sorted list of names that ignores case (all letters, not only ASCII) and keeps each
// name once: adding a name already present in any case changes nothing.
class TMatchList {
public:
    // The index of the name, added unless present.
    size_t Add(std::string_view name);
    // -1 when the name is not in the list.
    int IndexOf(std::string_view name) const;
    bool Contains(std::string_view name) const { return IndexOf(name) >= 0; }
    // Throws std::out_of_range for an index beyond the list.
    void Delete(size_t index);
    void Clear() { FItems.clear(); }
    size_t Count() const { return FItems.size(); }
    const std::string& operator[](size_t index) const { return FItems.at(index).Name; }

private:
    struct TItem {
        std::string Key; // the name in lower case
        std::string Name;
    };
    // The first item whose key is not below key.
    std::vector<TItem>::const_iterator LowerBound(const std::string& key) const;

    std::vector<TItem> FItems;
};

} // namespace sl
