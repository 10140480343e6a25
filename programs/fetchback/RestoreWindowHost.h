#pragma once
// Fetchback's window as the core's host: the password and other questions, messages,
// progress and the event loop while a run waits.

#include "programs/fetchback/core/RestoreHost.h"
#include "ui/RunState.h"

#include <string>
#include <vector>

namespace fetchback {

class TMainForm;

class TWindowHost final : public sl::TRunStateHost<IRestoreHost> {
public:
    explicit TWindowHost(TMainForm& form);
    TPasswordAnswer AskPassword(const std::string& prompt, const std::string& name,
                                bool allowSkip) override;
    bool Confirm(TConfirmKind kind, const std::string& text) override;
    void ShowMessage(TMessageKind kind, const std::string& text) override;
    void ShowDetails(const std::string& text, const std::vector<std::string>& details) override;
    void Progress(const TProgressInfo& info) override;
    void LogLine(const std::string& line) override;
    void Pump() override;

private:
    TMainForm& FForm;
};

} // namespace fetchback
