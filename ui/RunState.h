#pragma once
// What every program window does around a run: the guard that keeps an exception from
// leaving an event handler, the start-up that runs when the window is first shown, and
// the life of one run (running, paused, asked to stop, closing while it runs) with the
// controls that follow it. The window keeps what is its own (which controls are its
// inputs, what a run does) and asks this class the rest.

#include <QString>

#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QCloseEvent;
class QWidget;

namespace sl {

// How a handler's error is shown: as it stands, or with its control characters escaped
// where it may carry names from outside (a file name with a line break, say).
enum class TErrorText { AsIs, Escaped };

// Runs an event handler so that no exception leaves it (Qt ends the program on that): the
// error's text goes to onError first (a log line, say), then into the message box.
void GuardHandler(const std::function<void()>& body,
                  const std::function<void(const std::string& error)>& onError = {},
                  TErrorText shown = TErrorText::AsIs);

// Runs a window's start-up once, when the window is first shown (after its controls are
// laid out, before it is drawn): the window needs no show handler of its own. The body
// guards itself as any handler does.
void OnFirstShow(QWidget& window, std::function<void()> body);

// The words of the start button while idle and while a run goes on (already translated).
struct TRunButtonTexts {
    QString Start;
    QString Stop;
    QString StartHint;
    QString StopHint;
};

class TRunState {
public:
    // start: the button that starts a run and stops it; pause: the pause button (none
    // when null), shown only while a run goes on when hidePause; inputs: what would start
    // another run or change this one's inputs, disabled while it runs.
    void Setup(QAbstractButton* start, QAbstractButton* pause, std::vector<QWidget*> inputs,
               TRunButtonTexts texts, bool hidePause = false);

    // A run has begun and not yet returned (also after Stop was asked for).
    bool Running() const { return FRunning; }
    bool StopRequested() const { return FStopRequested; }
    // Paused, unless a stop was asked for: a paused run that is stopped goes on to end.
    bool Paused() const { return FPaused && !FStopRequested; }
    // A close came while the run went on: the window closes once the run has returned.
    bool CloseAfterRun() const { return FCloseAfterRun; }

    // The controls for a run that begins or has returned; pause and stop are reset.
    void SetRunning(bool running);
    // Stop: a request until the run has returned; nothing can start meanwhile.
    void RequestStop();
    void TogglePause();
    // For a window's close: while a run goes on it is asked to stop and the close waits
    // (true: the event was ignored). The window calls close() again after the run.
    bool HoldClose(QCloseEvent* event);

private:
    void ShowPause();

    QAbstractButton* FStart = nullptr;
    QAbstractButton* FPause = nullptr;
    std::vector<QWidget*> FInputs;
    TRunButtonTexts FTexts;
    bool FHidePause = false;
    bool FPauseHasText = false;
    bool FRunning = false;
    bool FStopRequested = false;
    bool FPaused = false;
    bool FCloseAfterRun = false;
};

// A run host that answers "paused?" and "stopped?" from a window's run state: a window's
// host derives from it with the interface its program's core declares.
template <class THost> class TRunStateHost : public THost {
public:
    explicit TRunStateHost(const TRunState& run) : FRunState(run) {}
    bool Paused() const override { return FRunState.Paused(); }
    bool Stopped() const override { return FRunState.StopRequested(); }

private:
    const TRunState& FRunState;
};

} // namespace sl
