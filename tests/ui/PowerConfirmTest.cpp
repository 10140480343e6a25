// Log-off and shutdown after the question: only an explicit Yes goes on.

#include "MsgBoxDriver.h"
#include "platform/Power.h"
#include "ui/WinUtils.h"

#include <QPushButton>

#include <gtest/gtest.h>

using namespace sl;
using sltest::Press;
using sltest::WithBox;

namespace {

// Checks that the log-off and shutdown helpers reach the system only after a Yes, or at once when
// no question text is given. The recording caller takes the place of the real calls: it notes each
// method name and throws when a refusal is set, so the tests can read what would have been asked
// for. WithBox answers the question from inside its modal loop, and the last test replaces the box
// with a line callback.
struct TRecordingCaller : TLogindCaller {
    std::vector<std::string> Methods;
    std::string Refusal; // when set, every call fails with it
    void Call(const TLogindCall& call) override {
        // The name is noted before the throw, so a refused call still counts; the refusal test
        // relies on this to see two attempts.
        Methods.push_back(call.Method);
        if (!Refusal.empty())
            throw EPowerError(Refusal);
    }
};

using TAnswer = std::function<void(TShowMsgDialog&)>;

} // namespace

TEST(PowerConfirm, OnlyYesGoesOn) {
    const struct {
        const char* Name;
        TAnswer Answer;
        bool GoesOn;
    } answers[] = {
        {"yes", [](TShowMsgDialog& box) { box.btCenter->click(); }, true},
        {"enter on yes", [](TShowMsgDialog& box) { Press(box, Qt::Key_Return); }, true},
        {"no", [](TShowMsgDialog& box) { box.btClose->click(); }, false},
        {"escape", [](TShowMsgDialog& box) { Press(box, Qt::Key_Escape); }, false},
        {"close box", [](TShowMsgDialog& box) { box.close(); }, false},
        {"F11", [](TShowMsgDialog& box) { Press(box, Qt::Key_F11); }, false},
    };
    for (const auto& a : answers) {
        // Fresh callers for each answer, so that the sizes below count the calls of this answer
        // alone.
        TRecordingCaller logOff, shutdown;
        EXPECT_EQ(WithBox(a.Answer,
                          [&] { return ExitWindowsConfirmed("Log off now?", ewLogOff, logOff); }),
                  a.GoesOn)
            << a.Name;
        EXPECT_EQ(
            WithBox(a.Answer, [&] { return ShutdownConfirmed("Shut down now?", false, shutdown); }),
            a.GoesOn)
            << a.Name;
        EXPECT_EQ(logOff.Methods.size(), a.GoesOn ? 1u : 0u) << a.Name;
        EXPECT_EQ(shutdown.Methods.size(), a.GoesOn ? 1u : 0u) << a.Name;
        if (a.GoesOn) {
            EXPECT_EQ(logOff.Methods[0], "TerminateSession");
            EXPECT_EQ(shutdown.Methods[0], "PowerOff");
        }
    }
}

TEST(PowerConfirm, WithoutAMessageNothingIsAsked) {
    TRecordingCaller caller;
    // Starts as true, so the check at the end passes only if WithBox reports that no box came up.
    bool asked = true;
    EXPECT_TRUE(WithBox([](TShowMsgDialog& box) { box.close(); },
                        [&] { return ShutdownConfirmed("", true, caller); }, &asked));
    EXPECT_TRUE(WithBox([](TShowMsgDialog& box) { box.close(); },
                        [&] { return ExitWindowsConfirmed("", ewShutdown | ewForce, caller); },
                        &asked));
    EXPECT_FALSE(asked);
    // Both calls share one caller, so this fixes their order too: true as the second argument
    // gives Reboot, ewShutdown gives PowerOff.
    EXPECT_EQ(caller.Methods, (std::vector<std::string>{"Reboot", "PowerOff"}));
}

TEST(PowerConfirm, RefusalGivesFalseWithTheSystemsText) {
    TRecordingCaller caller;
    caller.Refusal = "Access denied";
    std::string error;
    EXPECT_FALSE(ExitWindowsConfirmed("", ewReboot, caller, &error));
    EXPECT_EQ(error, "Access denied");
    // Without an error pointer the refusal still comes back as false, not as an exception.
    EXPECT_FALSE(ShutdownConfirmed("", false, caller));
    EXPECT_EQ(caller.Methods.size(), 2u);
}

TEST(PowerConfirm, UnattendedRunsNeverConfirm) {
    TRecordingCaller caller;
    std::vector<std::string> lines;
    SetUnattendedMessages(true, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_FALSE(ShutdownConfirmed("Shut down now?", false, caller));
    // The setting outlasts the call and its callback refers to the local lines, so it has to be
    // switched off before the test ends.
    SetUnattendedMessages(false);
    EXPECT_TRUE(caller.Methods.empty());
    EXPECT_EQ(lines, std::vector<std::string>{"Confirm: Shut down now?"});
}
