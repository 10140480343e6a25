#pragma once
// Drives any modal dialog from a test: the dialog runs its own modal loop, so the test's
// action runs from a timer inside that loop once a dialog of the wanted class is the
// active modal window (nested dialogs included: the innermost one is found).

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <gtest/gtest.h>

namespace sltest {

template <typename TDialog> TDialog* ActiveDialog() {
    QWidget* modal = QApplication::activeModalWidget();
    auto* dialog = dynamic_cast<TDialog*>(modal);
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

// Runs `act` on the dialog once it is shown while `call` waits in its modal loop, and
// returns what `call` returned. A dialog the action leaves open is closed after a minute.
template <typename TDialog, typename TCall>
auto WithDialog(const std::function<void(TDialog&)>& act, TCall call, bool* acted = nullptr) {
    bool done = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        TDialog* dialog = ActiveDialog<TDialog>();
        if (done || !dialog)
            return;
        done = true;
        poll.stop();
        QTimer::singleShot(60000, dialog, [dialog] { dialog->reject(); });
        act(*dialog);
    });
    poll.start();
    auto result = call();
    if (acted)
        *acted = done;
    else
        EXPECT_TRUE(done) << "the dialog was not shown";
    return result;
}

// A key pressed where the user's key would go: the dialog's focused control.
inline void PressKey(QWidget& dialog, Qt::Key key) {
    QWidget* target = dialog.focusWidget() ? dialog.focusWidget() : &dialog;
    QTest::keyClick(target, key);
}

} // namespace sltest
