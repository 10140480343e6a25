#include "programs/sentrel/core/WatchMailbox.h"

#include <algorithm>
#include <iterator>

namespace sl {

std::shared_ptr<TWatchMailbox> TWatchMailbox::Create(TPostToOwner post, TReceiver receiver,
                                                     size_t sliceSize) {
    return std::shared_ptr<TWatchMailbox>(
        new TWatchMailbox(std::move(post), std::move(receiver), sliceSize));
}

TWatchMailbox::TWatchMailbox(TPostToOwner post, TReceiver receiver, size_t sliceSize)
    : FPost(std::move(post)), FSliceSize(std::max<size_t>(sliceSize, 1)),
      FReceiver(std::move(receiver)) {}

void TWatchMailbox::Push(std::vector<TWatchMessage>& messages) {
    if (messages.empty())
        return;
    bool post = false;
    {
        std::lock_guard lock(FMutex);
        FPending.insert(FPending.end(), std::make_move_iterator(messages.begin()),
                        std::make_move_iterator(messages.end()));
        post = !FPosted;
        FPosted = true;
    }
    messages.clear();
    if (post)
        Post();
}

void TWatchMailbox::Post() {
    try {
        FPost([self = shared_from_this()] { self->Deliver(); });
    } catch (...) {
        // Without a queued task the messages would wait for ever: the next push asks again.
        std::lock_guard lock(FMutex);
        FPosted = false;
        throw;
    }
}

void TWatchMailbox::Detach() {
    FReceiver = nullptr;
    std::lock_guard lock(FMutex);
    FPending.clear();
}

void TWatchMailbox::Deliver() {
    std::vector<TWatchMessage> slice;
    bool more = false;
    {
        std::lock_guard lock(FMutex);
        if (!FReceiver) {
            FPending.clear();
            FPosted = false;
            return;
        }
        const size_t count = std::min(FSliceSize, FPending.size());
        slice.assign(std::make_move_iterator(FPending.begin()),
                     std::make_move_iterator(FPending.begin() + ptrdiff_t(count)));
        FPending.erase(FPending.begin(), FPending.begin() + ptrdiff_t(count));
        more = !FPending.empty();
        FPosted = more;
    }
    // The rest follows in a task queued behind this one, so the order holds and other
    // events of the owner get their turn in between.
    if (more)
        Post();
    for (size_t i = 0; i < slice.size(); ++i) {
        if (!FReceiver)
            return; // the receiver went away in a handler
        try {
            // A copy: a handler may destroy its watcher, and with it FReceiver.
            const TReceiver receiver = FReceiver;
            receiver(slice[i]);
        } catch (...) {
            // A handler that throws loses nothing: the messages after it come next time.
            bool post = false;
            {
                std::lock_guard lock(FMutex);
                FPending.insert(FPending.begin(), std::make_move_iterator(slice.begin() + i + 1),
                                std::make_move_iterator(slice.end()));
                post = !FPosted && !FPending.empty();
                FPosted = FPosted || post;
            }
            if (post)
                Post();
            throw;
        }
    }
}

} // namespace sl
