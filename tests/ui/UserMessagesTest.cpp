// The library's questions and errors shown in the message box once a program installs it.

#include "ui/UserMessages.h"
#include "MsgBoxDriver.h"
#include "foundation/SlUtils.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <thread>

using namespace sl;
using sltest::WithBox;

TEST(UserMessages, QuestionsAndErrorsInTheMessageBox) {
    InstallUserMessageBox();
    const std::string question = "Volume \"usb\" not found!\r\nPlease insert medium!";
    QString shown;
    // Builds the handler that WithBox runs on the open box. The button is passed as a pointer to
    // member, so one helper can press either button. The text is copied before the click, because
    // the click ends the box.
    const auto answer = [&shown](QPushButton* TShowMsgDialog::*button) {
        return [button, &shown](TShowMsgDialog& box) {
            shown = box.stInfo->text();
            (box.*button)->click();
        };
    };
    // The centre button answers the question with true, the close button with false.
    EXPECT_TRUE(WithBox(answer(&TShowMsgDialog::btCenter),
                        [&] { return ShowUserMessage(TUserMessage::umRetryCancel, question); }));
    EXPECT_TRUE(shown.contains("Please insert medium!"));
    EXPECT_FALSE(WithBox(answer(&TShowMsgDialog::btClose),
                         [&] { return ShowUserMessage(TUserMessage::umRetryCancel, question); }));
    EXPECT_FALSE(WithBox(answer(&TShowMsgDialog::btClose), [] {
        return ShowUserMessage(TUserMessage::umErrorAtCursor, "No volume name available for /");
    }));
    EXPECT_EQ(shown, "No volume name available for /");
    EXPECT_FALSE(WithBox(answer(&TShowMsgDialog::btClose), [] {
        return ShowUserMessage(TUserMessage::umError, "Help is not available on this system!");
    }));
    EXPECT_EQ(shown, "Help is not available on this system!");

    // Unattended: no box, and the question is not taken as a retry.
    std::vector<std::string> lines;
    SetUnattendedMessages(true, [&](const std::string& line) { lines.push_back(line); });
    EXPECT_FALSE(ShowUserMessage(TUserMessage::umRetryCancel, question));
    SetUnattendedMessages(false);
    // The question was reported once and answered with false, so a caller that repeats its work on
    // true does not loop with nobody there.
    EXPECT_EQ(lines.size(), 1u);

    // From a worker thread no box is opened.
    bool answered = true;
    // The variable starts as true, so false can only come from the call; join makes reading it
    // here free of a race.
    std::thread([&] { answered = ShowUserMessage(TUserMessage::umRetryCancel, question); }).join();
    EXPECT_FALSE(answered);
    // The hook outlives this test unless it is emptied.
    SetUserMessageHook({});
}
