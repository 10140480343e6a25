#pragma once
// Hands the watcher's messages from its worker to the owner's thread in their order. The
// worker appends batches; the owner's post function (Sentrel's window queues the task into
// its event loop) is asked for at most one delivery at a time, so a flood of changes
// becomes a few queued tasks, each delivering a slice, and never one task per change.

#include "programs/sentrel/core/WatchTypes.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace sl {

// Queues a task to run on the owner's thread; called from the worker's thread. It must
// not block and must not run the task at once on the calling thread.
using TPostToOwner = std::function<void(std::function<void()> task)>;

class TWatchMailbox : public std::enable_shared_from_this<TWatchMailbox> {
public:
    using TReceiver = std::function<void(const TWatchMessage& message)>;

    // At most sliceSize messages per delivered task, so that the owner's thread stays
    // responsive while a large batch drains.
    static std::shared_ptr<TWatchMailbox> Create(TPostToOwner post, TReceiver receiver,
                                                 size_t sliceSize = 4096);

    // Worker side: appends the messages (the vector is left empty) and asks for a
    // delivery unless one is already queued.
    void Push(std::vector<TWatchMessage>& messages);

    // Owner side: no further message reaches the receiver; queued tasks find nothing.
    void Detach();

private:
    TWatchMailbox(TPostToOwner post, TReceiver receiver, size_t sliceSize);
    // Runs on the owner's thread.
    void Deliver();
    void Post();

    const TPostToOwner FPost;
    const size_t FSliceSize;
    // Owner's thread only.
    TReceiver FReceiver;

    std::mutex FMutex;
    std::deque<TWatchMessage> FPending;
    bool FPosted = false; // a delivery task is queued and has not yet taken its slice
};

} // namespace sl
