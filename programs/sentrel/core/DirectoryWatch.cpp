/*
 * Runs a worker that watches one folder and turns its messages into calls of the owner's handlers.
 * A message goes from the worker through the mailbox to Receive, which passes it to DoNotify or to
 * the error handler. The worker gets a copy of the settings when it is made, so a changed setting
 * reaches it only through a new worker. Whether FWatchThread holds a worker is the whole running
 * state. The name list at the end searches lower-case keys kept in sorted order.
 */
#include "programs/sentrel/core/DirectoryWatch.h"

#include "foundation/LangUtils.h"
#include "foundation/StringUtils.h"
#include "programs/sentrel/core/DirWatchThread.h"

#include <algorithm>
#include <stdexcept>

namespace sl {

TDirectoryWatch::TDirectoryWatch(int32_t id, TPostToOwner post)
    : FId(id), FMailbox(TWatchMailbox::Create(std::move(post),
                                              [this](const TWatchMessage& m) { Receive(m); })) {}

TDirectoryWatch::~TDirectoryWatch() {
    FreeWatchThread();
    // The worker shares the mailbox, and the mailbox's callback holds a bare pointer to this
    // object, so the link is cut before the members go.
    FMailbox->Detach();
}

template <typename T> void TDirectoryWatch::ChangeSetting(T& field, T value) {
    // An equal value ends here, so setting the same folder again neither interrupts the watching
    // nor calls OnChange.
    if (value == field)
        return;
    field = std::move(value);
    // Restart builds the new worker from the fields, so the value must be stored first. If the
    // worker cannot start, the exception passes through with the new value kept, no worker running
    // and OnChange not called.
    Restart();
    DoChange();
}

void TDirectoryWatch::SetDirectory(std::string_view value) {
    ChangeSetting(FDirectory, Trim(value));
}

void TDirectoryWatch::SetWatchSubTree(bool value) {
    ChangeSetting(FWatchSubTree, value);
}

void TDirectoryWatch::SetWatchOptions(TWatchOptions value) {
    ChangeSetting(FWatchOptions, value);
}

void TDirectoryWatch::SetWatchActions(TWatchActions value) {
    ChangeSetting(FWatchActions, value);
}

void TDirectoryWatch::Start() {
    if (FDirectory.empty())
        throw EDirectoryWatchError(_("Please specify a directory to watch"), 0);
    if (Running())
        return;
    AllocWatchThread();
    DoChange();
}

void TDirectoryWatch::Stop() {
    if (!Running())
        return;
    FreeWatchThread();
    DoChange();
}

void TDirectoryWatch::Restart() {
    if (!Running())
        return;
    FreeWatchThread();
    AllocWatchThread();
}

void TDirectoryWatch::AllocWatchThread() {
    TDirWatchSettings settings;
    settings.Directory = FDirectory;
    settings.Options = FWatchOptions;
    settings.SubTree = FWatchSubTree;
    // A size of 0 or less becomes 1; a negative one would otherwise turn into a huge size_t.
    settings.BufferEntries = size_t(std::max(FBufferSize, 1));
    FWatchThread = std::make_unique<TDirWatchThread>(std::move(settings), FMailbox, FHooks);
}

void TDirectoryWatch::FreeWatchThread() {
    if (FWatchThread)
        FWatchThread->Stop();
    FWatchThread.reset();
}

void TDirectoryWatch::DoChange() {
    if (FOnChange)
        FOnChange(*this);
}

void TDirectoryWatch::DoNotify(TWatchAction action, const std::string& fileName) {
    // The worker is not told the action set. It is applied at delivery, so a change read earlier
    // is judged by the set in force now.
    if (FOnNotify && (FWatchActions & WatchActionBit(action)))
        FOnNotify(*this, FId, action, fileName);
}

void TDirectoryWatch::Receive(const TWatchMessage& message) {
    if (!message.IsError)
        DoNotify(message.Action, message.Text);
    else if (FOnError)
        FOnError(*this, message.Code, message.Text);
}

// ---- TMatchList ------------------------------------------------------------------------

std::vector<TMatchList::TItem>::const_iterator
TMatchList::LowerBound(const std::string& key) const {
    return std::lower_bound(FItems.begin(), FItems.end(), key,
                            [](const TItem& item, const std::string& k) { return item.Key < k; });
}

size_t TMatchList::Add(std::string_view name) {
    std::string key = ChangeTextCase(name, TTextChange::tcLower);
    const auto it = LowerBound(key);
    // Taken before the insertion, which makes the iterator invalid. With "alpha" and "Gamma"
    // stored, "BETA" goes in at 1, while "ALPHA" finds its key at 0 and leaves the stored
    // spelling.
    const size_t index = size_t(it - FItems.begin());
    if (it == FItems.end() || it->Key != key)
        FItems.insert(it, TItem{std::move(key), std::string(name)});
    return index;
}

int TMatchList::IndexOf(std::string_view name) const {
    const std::string key = ChangeTextCase(name, TTextChange::tcLower);
    const auto it = LowerBound(key);
    // The lower bound is only the place where the key would belong, so the key found there must
    // still be compared.
    return it != FItems.end() && it->Key == key ? int(it - FItems.begin()) : -1;
}

void TMatchList::Delete(size_t index) {
    if (index >= FItems.size())
        throw std::out_of_range("TMatchList::Delete: index out of range");
    FItems.erase(FItems.begin() + ptrdiff_t(index));
}

} // namespace sl
