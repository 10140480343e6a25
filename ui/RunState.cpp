#include "ui/RunState.h"

#include "platform/StringUtils.h"
#include "platform/Translate.h"
#include "ui/ShowMessageDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QStyle>
#include <QWidget>

#include <exception>

namespace sl {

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

void TRunState::Setup(QAbstractButton* start, QAbstractButton* pause, std::vector<QWidget*> inputs,
                      TRunButtonTexts texts, bool hidePause) {
    FStart = start;
    FPause = pause;
    FInputs = std::move(inputs);
    FTexts = std::move(texts);
    FHidePause = hidePause;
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
