#pragma once
// Drives the message box from a test: the box runs its own modal loop, so the test's
// action runs from a timer inside that loop once the box is shown.

#include "ui/ShowMessageDlg.h"

#include <QTest>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sltest {

// Runs `act` on the box once it is shown, while `call` waits in the box's modal loop,
// and returns what `call` returned. A box the action leaves open is closed after a
// minute so that a failing test cannot hang.
template <typename TCall>
auto WithBox(const std::function<void(sl::TShowMsgDialog&)>& act, TCall call,
             bool* acted = nullptr) {
    bool done = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        sl::TShowMsgDialog* box = sl::ShowMsgDialog();
        if (done || !box || !box->isVisible())
            return;
        done = true;
        poll.stop();
        QTimer::singleShot(60000, box, [box] { box->done(-1); });
        act(*box);
    });
    poll.start();
    auto result = call();
    if (acted)
        *acted = done;
    else
        EXPECT_TRUE(done) << "the box was not shown";
    return result;
}

// A key pressed where the user's key would go: the box's focused control.
inline QWidget* KeyTarget(sl::TShowMsgDialog& box) {
    return box.focusWidget() ? box.focusWidget() : &box;
}

inline void Press(sl::TShowMsgDialog& box, Qt::Key key) {
    QTest::keyClick(KeyTarget(box), key);
}

// While it lives, message boxes are not shown: each writes "Caption: message" here.
struct MessageLog {
    std::vector<std::string> Lines;
    MessageLog() {
        sl::SetUnattendedMessages(true, [this](const std::string& line) { Lines.push_back(line); });
    }
    ~MessageLog() { sl::SetUnattendedMessages(false); }
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;
};

} // namespace sltest
