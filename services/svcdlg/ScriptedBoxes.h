#pragma once
// Answers the suite's message boxes from a script while dialogs run offscreen: every box
// is written down as "Caption: message"; a question takes the next answer word ("yes" or
// "no") and, when the words have run out, its cancel button; any other box is closed.
// Used by the dialogs' driver and their tests.

#include "ui/ShowMessageDlg.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace sl {

class TScriptedBoxes {
public:
    explicit TScriptedBoxes(std::vector<std::string> answers = {},
                            std::function<void(const std::string&)> print = {})
        : FAnswers(answers.begin(), answers.end()), FPrint(std::move(print)) {
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
        FTimer.start();
    }
    void Add(const std::string& answer) { FAnswers.push_back(answer); }
    // Every box seen, "Caption: message" with line ends as blanks.
    std::vector<std::string> Texts;
    // The last box seen, or the empty text.
    std::string Last() const { return Texts.empty() ? std::string() : Texts.back(); }

private:
    std::deque<std::string> FAnswers;
    std::function<void(const std::string&)> FPrint;
    QTimer FTimer;

    static QString Plain(const QPushButton* button) { return button->text().remove('&'); }

    void Poll() {
        TShowMsgDialog* box = ShowMsgDialog();
        // A box is marked once answered: the next one may be made at the same address.
        if (!box || !box->isVisible() || box->property("scripted").toBool())
            return;
        box->setProperty("scripted", true);
        std::string text =
            box->windowTitle().toStdString() + ": " + box->stInfo->text().toStdString();
        for (char& c : text)
            if (c == '\n' || c == '\r')
                c = ' ';
        Texts.push_back(text);
        if (FPrint)
            FPrint(text);
        QPushButton* yes = nullptr;
        QPushButton* no = nullptr;
        for (QPushButton* button : {box->btLeft, box->btCenter, box->btClose}) {
            if (!button->isVisible())
                continue;
            if ((Plain(button) == "Yes" || Plain(button) == "OK") && !yes)
                yes = button;
            else if (Plain(button) == "No")
                no = button;
        }
        const bool question = box->DlgType() >= mdtConfirm && box->DlgType() <= mdtConfirmYesNo;
        QTimer::singleShot(0, box, [=, this] {
            if (question && !FAnswers.empty()) {
                const std::string answer = FAnswers.front();
                FAnswers.pop_front();
                QPushButton* button = answer == "yes" ? yes : answer == "no" ? no : nullptr;
                if (button) {
                    button->click();
                    return;
                }
            }
            box->reject();
        });
    }
};

} // namespace sl
