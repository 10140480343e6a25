#pragma once
// Gadgetsave's window as the core's host: the progress log, questions and the event loop
// while a run copies.

#include "programs/gadgetsave/core/DeviceHost.h"
#include "ui/RunState.h"

#include <string>

namespace gadgetsave {

class TMainForm;

class TWindowHost final : public sl::TRunStateHost<IDeviceHost> {
public:
    explicit TWindowHost(TMainForm& form);
    void LogLine(int indent, const std::string& text) override;
    void RewriteLastLine(int indent, const std::string& text) override;
    bool Confirm(const std::string& text) override;
    void ShowMessage(TMessageKind kind, const std::string& text) override;
    void Progress(const std::string& folder) override;
    void Pump() override;
    std::string StopText() const override;

private:
    TMainForm& FForm;
};

} // namespace gadgetsave
