#include "ui/StopSignals.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QSocketNotifier>

#include <atomic>

#include <sys/socket.h>
#include <unistd.h>

namespace sl {

namespace {

// Made once and kept for the process: a handler may still run on another thread while
// an instance ends.
int gSignalPair[2] = {-1, -1};
std::atomic<bool> gSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnStopSignal(int) {
    gSignalled.store(true, std::memory_order_relaxed);
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPair[1], &byte, 1);
}

} // namespace

TStopSignals::TStopSignals(std::vector<int> which, std::function<void()> onSignal)
    : FSignals(std::move(which)), FOnSignal(std::move(onSignal)) {
    if (gSignalPair[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gSignalPair) != 0) {
        gSignalPair[0] = gSignalPair[1] = -1;
        return;
    }
    FNotifier = std::make_unique<QSocketNotifier>(gSignalPair[0], QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
        // Several signals at once are one request.
        char bytes[64];
        while (::read(gSignalPair[0], bytes, sizeof bytes) > 0) {
        }
        if (FOnSignal)
            FOnSignal();
    });
    FOld.resize(FSignals.size());
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < FSignals.size(); ++i)
        ::sigaction(FSignals[i], &action, &FOld[i]);
}

TStopSignals::~TStopSignals() {
    if (!FNotifier)
        return;
    for (size_t i = 0; i < FSignals.size(); ++i)
        ::sigaction(FSignals[i], &FOld[i], nullptr);
}

bool TStopSignals::Signalled() {
    return gSignalled.load(std::memory_order_relaxed);
}

void CancelOpenQuestions() {
    // Each answer ends a nested event loop; the list is taken first, and a dialog that a
    // closed one took with it is skipped.
    std::vector<QPointer<QDialog>> open;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget);
            dialog && dialog->isVisible() && dialog->isModal())
            open.emplace_back(dialog);
    for (const QPointer<QDialog>& dialog : open)
        if (dialog && dialog->isVisible())
            dialog->reject();
}

} // namespace sl
