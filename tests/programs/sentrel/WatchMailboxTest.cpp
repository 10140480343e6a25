// The hand-over from the watcher's worker to the owner's thread: a flood of changes
// becomes a few queued tasks of bounded size, in order, and nothing is lost when the
// owner's handler throws or the owner goes away.

#include "programs/sentrel/core/WatchMailbox.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

using sl::TWatchMailbox;
using sl::TWatchMessage;

namespace {

struct TQueue {
    std::deque<std::function<void()>> Tasks;
    sl::TPostToOwner Poster() {
        return [this](std::function<void()> task) { Tasks.push_back(std::move(task)); };
    }
    // Runs the oldest task.
    void RunOne() {
        // Taken off the queue before it runs, since the task may post its successor or throw;
        // either way only later work remains queued.
        auto task = std::move(Tasks.front());
        Tasks.pop_front();
        task();
    }
};

std::vector<TWatchMessage> Numbered(int from, int count) {
    std::vector<TWatchMessage> messages;
    for (int i = from; i < from + count; ++i)
        messages.push_back(TWatchMessage::Change(sl::TWatchAction::waAdded, std::to_string(i)));
    return messages;
}

} // namespace

TEST(WatchMailbox, AFloodBecomesFewTasksOfBoundedSizeInOrder) {
    TQueue queue;
    std::vector<std::string> received;
    size_t largestRun = 0, run = 0;
    const auto mailbox = TWatchMailbox::Create(
        queue.Poster(), [&](const TWatchMessage& m) { received.push_back(m.Text), ++run; }, 100);
    for (int batch = 0; batch < 10; ++batch) {
        // Batch 3, for example, holds "150" to "199", so the ten batches together count from 0 to
        // 499.
        auto messages = Numbered(batch * 50, 50);
        mailbox->Push(messages);
        EXPECT_TRUE(messages.empty());
    }
    EXPECT_EQ(queue.Tasks.size(), 1u) << "one delivery asked for while one is queued";
    while (!queue.Tasks.empty()) {
        run = 0;
        queue.RunOne();
        largestRun = std::max(largestRun, run);
        EXPECT_LE(queue.Tasks.size(), 1u);
    }
    EXPECT_EQ(largestRun, 100u);
    ASSERT_EQ(received.size(), 500u);
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(received[size_t(i)], std::to_string(i));
}

TEST(WatchMailbox, AThrowingHandlerLosesNothingAndADetachedOwnerGetsNothing) {
    TQueue queue;
    std::vector<std::string> received;
    const auto mailbox = TWatchMailbox::Create(queue.Poster(), [&](const TWatchMessage& m) {
        received.push_back(m.Text);
        // The text is recorded before the throw, and the size check limits the throw to the first
        // delivery: a repeated "3" would show up as a duplicate below.
        if (m.Text == "3" && received.size() == 4)
            throw std::runtime_error("handler");
    });
    auto messages = Numbered(0, 8);
    mailbox->Push(messages);
    EXPECT_THROW(queue.RunOne(), std::runtime_error);
    ASSERT_EQ(queue.Tasks.size(), 1u) << "the rest is asked for again";
    queue.RunOne();
    EXPECT_EQ(received, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));

    messages = Numbered(8, 3);
    mailbox->Push(messages);
    // The delivery task may already be queued here; running it must leave the count at 8.
    mailbox->Detach();
    while (!queue.Tasks.empty())
        queue.RunOne();
    EXPECT_EQ(received.size(), 8u);
}
