#pragma once
// The host of fetchback-restore: passwords from a file (one a line, tried in order; when
// they run out the question is answered Cancel), every confirmation answered by --yes,
// log lines printed as they are written, and Ctrl+C as the Stop button.

#include "programs/fetchback/core/RestoreHost.h"

#include <string>
#include <vector>

namespace fetchback {

class TDriverHost final : public IRestoreHost {
public:
    TDriverHost(std::vector<std::string> passwords, bool yes);

    // Reads a password file; false when it cannot be read.
    static bool ReadPasswordFile(const std::string& fileName, std::vector<std::string>& passwords);
    // Ctrl+C (SIGINT) and SIGTERM ask the run to stop.
    static void CatchStopSignals();

    TPasswordAnswer AskPassword(const std::string& prompt, const std::string& name,
                                bool allowSkip) override;
    bool Confirm(TConfirmKind kind, const std::string& text) override;
    void ShowMessage(TMessageKind kind, const std::string& text) override;
    void ShowDetails(const std::string& text, const std::vector<std::string>& details) override;
    void Progress(const TProgressInfo& info) override;
    void LogLine(const std::string& line) override;
    void Pump() override {}
    bool Paused() const override { return false; }
    bool Stopped() const override;

private:
    std::vector<std::string> FPasswords;
    size_t FNext = 0;
    bool FYes;
};

} // namespace fetchback
