#pragma once
// The status window: a small modeless window with a status line, an information line,
// a progress bar and an optional Cancel button, shown while long operations work. The
// caller polls Stopped.
//
// Everything but PostProgress and the sink of ProgressSink belongs to the window's
// thread. Those two take progress from a worker: the worker never waits for the window,
// and the window takes only the latest position when it gets to it.

#include "foundation/CBFunctions.h"
#include "ui/BaseDlg.h"
#include "ui/Prgrss.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPushButton;

namespace sl {

// A path-like text shortened to maxWidth: leading folders are replaced by "..." one by
// one (a drive or the root stays in front while it can), then only "..." and the file
// name stay, and the name itself is cut at its end last.
QString MinimizeName(const QString& name, int maxWidth,
                     const std::function<int(const QString&)>& measure);

// Hands positions from any thread to an object's thread. The latest position wins and
// at most one hand-over is queued at a time, so a fast worker neither floods the event
// queue nor waits for the window. After the hand-over is destroyed nothing more arrives.
class TProgressHandOver {
public:
    TProgressHandOver(QObject* target, std::function<void(int64_t)> apply);
    ~TProgressHandOver();
    TProgressHandOver(const TProgressHandOver&) = delete;
    TProgressHandOver& operator=(const TProgressHandOver&) = delete;

    // Any thread.
    void Post(int64_t position) const;
    // A transfer progress sink (any thread) that posts the percentage of the phase.
    TFileProgressEvent Sink() const;

private:
    struct TState;
    std::shared_ptr<TState> FState;
};

class TStatusWindow : public TBaseDialog {
public:
    explicit TStatusWindow(QWidget* parent = nullptr);
    ~TStatusWindow() override;

    QLabel* StatusLabel;
    QLabel* ProgLabel;
    TNewProgressBar* ProgressBar;
    QPushButton* btnCancel;
    // Cancel was pressed.
    std::atomic<bool> Stopped{false};

    // Clears Stopped, shows or hides Cancel, sets the caption (when not yet visible or
    // titel is given) and the status line, empties the info line; when the window was
    // hidden, interval >= 1 runs the bar as an animation with that timer interval, < 0
    // makes it a position bar at 0 and 0 hides it, and the window is placed at pos.
    void ShowStatus(QPoint pos, const std::string& titel, const std::string& stat, bool allowBreak,
                    int interval);

    std::string Status() const { return FStatus; }
    void SetStatus(const std::string& text);
    std::string Info() const { return FInfo; }
    void SetInfo(const std::string& text);
    int64_t Progress() const { return ProgressBar->Position(); }
    // Clamped to the bar's minimum and maximum.
    void SetProgress(int64_t position);

    // From any thread: the position, as SetProgress once the window's thread gets to it.
    void PostProgress(int64_t position) const { FHandOver->Post(position); }
    // A transfer progress sink for a worker: the bar shows the percentage of the phase.
    TFileProgressEvent ProgressSink() const { return FHandOver->Sink(); }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::string FStatus;
    std::string FInfo;
    std::unique_ptr<TProgressHandOver> FHandOver;
    void ShowShortened(QLabel* label, const std::string& text);
};

} // namespace sl
