/*
 * Runs window code under an error guard, starts a window once at its first showing, and keeps
 * buttons and inputs in step with one run. SetRunning(true) begins a run, RequestStop, TogglePause
 * and HoldClose change flags while it lasts, and SetRunning(false) ends it. A stop is only a flag
 * that the running code has to poll, so Running() stays true until that last call. Setup comes
 * first, since the other methods work on the controls it stores.
 */
#include "ui/RunState.h"

#include "platform/StringUtils.h"
#include "platform/Translate.h"
#include "ui/ShowMessageDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QObject>
#include <QStyle>
#include <QWidget>

#include <exception>
#include <utility>

namespace sl {

// An exception not derived from std::exception carries no text, so it brings up the message box
// alone and onError is not called.
void GuardHandler(const std::function<void()>& body,
                  const std::function<void(const std::string& error)>& onError, TErrorText shown) {
    try {
        body();
    } catch (const std::exception& e) {
        if (onError)
            onError(e.what());
        ErrorDialog(shown == TErrorText::Escaped ? EscapeControlChars(e.what()) : e.what());
    } catch (...) {
        ErrorDialog(_("Unknown error"));
    }
}

namespace {

// Watches its window for the first Show event. It lives as the window's child, so it
// ends with the window; after the first showing it only lets events pass.
class TFirstShowFilter final : public QObject {
public:
    TFirstShowFilter(QWidget& window, std::function<void()> body)
        : QObject(&window), FBody(std::move(body)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (FBody && watched == parent() && event->type() == QEvent::Show) {
            // Moved out first: the body may show the window again (a dialog's loop).
            const std::function<void()> body = std::move(FBody);
            // A moved-from std::function may still hold a target; emptying it makes the test above
            // fail for later Show events.
            FBody = nullptr;
            body();
        }
        return false;
    }

private:
    std::function<void()> FBody;
};

} // namespace

void OnFirstShow(QWidget& window, std::function<void()> body) {
    window.installEventFilter(new TFirstShowFilter(window, std::move(body)));
}

void TRunState::Setup(QAbstractButton* start, QAbstractButton* pause, std::vector<QWidget*> inputs,
                      TRunButtonTexts texts, bool hidePause) {
    FStart = start;
    FPause = pause;
    FInputs = std::move(inputs);
    FTexts = std::move(texts);
    FHidePause = hidePause;
    // Read before ShowPause writes any text: a button that starts with an icon alone gets the word
    // as its tool tip only.
    FPauseHasText = pause && !pause->text().isEmpty();
}

void TRunState::ShowPause() {
    if (!FPause)
        return;
    const QString word = QString::fromStdString(_(FPaused ? "Continue" : "Pause"));
    if (FPauseHasText)
        FPause->setText(word);
    FPause->setToolTip(word);
    FPause->setIcon(
        FPause->style()->standardIcon(FPaused ? QStyle::SP_MediaPlay : QStyle::SP_MediaPause));
}

// Clears the stop request at both ends of a run, so StopRequested() must be read before
// SetRunning(false). FCloseAfterRun is left as it is and can still be read afterwards.
void TRunState::SetRunning(bool running) {
    FRunning = running;
    FStopRequested = false;
    FPaused = false;
    if (FPause) {
        ShowPause();
        if (FHidePause)
            FPause->setVisible(running);
        FPause->setEnabled(running);
    }
    for (QWidget* w : FInputs)
        w->setEnabled(!running);
    if (FStart) {
        FStart->setText(running ? FTexts.Stop : FTexts.Start);
        FStart->setIcon(
            FStart->style()->standardIcon(running ? QStyle::SP_MediaStop : QStyle::SP_MediaPlay));
        FStart->setToolTip(running ? FTexts.StopHint : FTexts.StartHint);
        // Undoes the disabling by RequestStop.
        FStart->setEnabled(true);
    }
}

void TRunState::RequestStop() {
    if (!FRunning)
        return;
    FStopRequested = true;
    if (FStart)
        FStart->setEnabled(false);
}

void TRunState::TogglePause() {
    if (!FRunning)
        return;
    FPaused = !FPaused;
    ShowPause();
}

bool TRunState::HoldClose(QCloseEvent* event) {
    if (!FRunning)
        return false;
    FCloseAfterRun = true;
    RequestStop();
    event->ignore();
    return true;
}

} // namespace sl
