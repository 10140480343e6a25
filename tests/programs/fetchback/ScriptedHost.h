/*
 * Stands in for the user and the window, so that restore code can run in a test without dialogs. A
 * test sets the answers and flags first, passes the object as an IRestoreHost, and afterwards
 * compares the recorded calls. OnPump is the way to act in the middle of a run, for instance to
 * set StopFlag at the third pump.
 */
#pragma once
// A restore host for the tests: answers from a script, records every call.

#include "programs/fetchback/core/RestoreHost.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace fetchback {

class TScriptedHost : public IRestoreHost {
public:
    // Answers of the password questions in order; when they run out: Cancel.
    std::deque<TPasswordAnswer> Passwords;
    // One answer serves for every confirmation, whatever its kind.
    bool ConfirmAnswer = true;
    bool PauseFlag = false;
    bool StopFlag = false;
    // Called at each Pump with the number of pumps so far.
    std::function<void(TScriptedHost&, int)> OnPump;

    std::vector<std::string> Prompts;
    std::vector<std::string> Confirmations;
    std::vector<std::string> Errors;
    std::vector<std::string> Infos;
    std::vector<std::string> Warnings;
    std::vector<std::string> Details;
    std::vector<std::string> Lines;
    std::vector<std::string> FileNames;
    std::vector<int> Percents;
    int Pumps = 0;

    void AnswerPasswords(const std::vector<std::string>& passwords) {
        for (const std::string& p : passwords)
            Passwords.push_back({TPasswordResult::prOk, p});
    }

    TPasswordAnswer AskPassword(const std::string& prompt, const std::string&, bool) override {
        // The prompt is recorded before the script is checked, so a question that ends in Cancel
        // still counts.
        Prompts.push_back(prompt);
        if (Passwords.empty())
            return {TPasswordResult::prCancel, {}};
        TPasswordAnswer answer = Passwords.front();
        Passwords.pop_front();
        return answer;
    }
    bool Confirm(TConfirmKind, const std::string& text) override {
        Confirmations.push_back(text);
        return ConfirmAnswer;
    }
    void ShowMessage(TMessageKind kind, const std::string& text) override {
        (kind == TMessageKind::mkError     ? Errors
         : kind == TMessageKind::mkWarning ? Warnings
                                           : Infos)
            .push_back(text);
    }
    void ShowDetails(const std::string& text, const std::vector<std::string>& details) override {
        // The text and its detail lines go into one flat list, the text first.
        Details.push_back(text);
        Details.insert(Details.end(), details.begin(), details.end());
    }
    // Kinds other than file name and percent are dropped without a record.
    void Progress(const TProgressInfo& info) override {
        if (info.Kind == TProgressInfo::pkFileName)
            FileNames.push_back(info.Text);
        else if (info.Kind == TProgressInfo::pkPercent)
            Percents.push_back(info.Percent);
    }
    void LogLine(const std::string& line) override { Lines.push_back(line); }
    void Pump() override {
        // The count goes up before the callback, which therefore sees 1 at the first pump. An
        // empty OnPump must be skipped, because calling an empty std::function throws.
        ++Pumps;
        if (OnPump)
            OnPump(*this, Pumps);
    }
    bool Paused() const override { return PauseFlag; }
    bool Stopped() const override { return StopFlag; }
};

} // namespace fetchback
