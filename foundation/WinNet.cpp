#include "foundation/WinNet.h"

#include <mutex>

namespace sl {

namespace {

struct TRemembered {
    std::mutex Mutex;
    std::string Share;
    std::string Account;
    // At program end: the share is released and the account name does not outlive us.
    ~TRemembered() { Share.clear(), Account.clear(); }
};

TRemembered& Remembered() {
    static TRemembered remembered;
    return remembered;
}

} // namespace

void RememberNetConnection(const std::string& share, const std::string& account) {
    TRemembered& r = Remembered();
    std::lock_guard lock(r.Mutex);
    r.Share = share;
    r.Account = account;
}

std::string RememberedNetConnection() {
    TRemembered& r = Remembered();
    std::lock_guard lock(r.Mutex);
    return r.Share;
}

void CancelNetConnection() {
    TRemembered& r = Remembered();
    std::lock_guard lock(r.Mutex);
    // Shares are mounted by the system, not by us: there is no connection of ours to
    // close, only what we remembered of it.
    r.Share.clear();
    r.Account.clear();
}

} // namespace sl
