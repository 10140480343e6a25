#pragma once
// Signals that ask a program to end (SIGTERM from a logout or a service stop, SIGINT from
// a terminal) turned into a call in the event loop. The handler only writes a byte to a
// socket pair the loop watches: nothing else is safe in a signal handler. The program
// then ends as it chooses (what it started first, its settings written).

#include <functional>
#include <memory>
#include <vector>

#include <signal.h>

class QSocketNotifier;

namespace sl {

// While it lives, the signals in which call onSignal in the event loop; the handlers that
// were there before come back when it ends. One at a time per process.
class TStopSignals {
public:
    TStopSignals(std::vector<int> which, std::function<void()> onSignal);
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    // False when the socket pair could not be made: the signals keep their old handlers.
    bool Active() const { return FNotifier != nullptr; }
    // Whether one of the signals has come while an instance lived, also before the event
    // loop has seen it (a run that checks between its steps).
    static bool Signalled();

private:
    std::vector<int> FSignals;
    std::vector<struct sigaction> FOld;
    std::function<void()> FOnSignal;
    std::unique_ptr<QSocketNotifier> FNotifier;
};

// Closes every question the program has open (its modal dialogs, message boxes included)
// as Cancel or Escape would: a stop never waits for a person to answer.
void CancelOpenQuestions();

} // namespace sl
