#pragma once
// Helpers of the device layer's tests: a manager over a device source the test keeps
// (so it can look at the source's counters after the manager made its own use of it), a
// manager over the device folders a test names alone, a device folder written from a
// list of paths, and a host that records what a run or a session says.

#include "platform/PortableDevices.h"
#include "platform/PortableDevicesFolder.h"
#include "programs/gadgetsave/core/DeviceHost.h"
#include "programs/gadgetsave/core/PortableDeviceUtils.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sltest {

// Hands the manager a source that stays the test's.
class TSharedDeviceApi final : public sl::TDeviceApi {
public:
    explicit TSharedDeviceApi(std::shared_ptr<sl::TDeviceApi> api) : FApi(std::move(api)) {}
    sl::TDevResult GetDevices(std::vector<std::string>& ids) override {
        return FApi->GetDevices(ids);
    }
    sl::TDevResult GetDeviceFriendlyName(const std::string& id, std::string& name) override {
        return FApi->GetDeviceFriendlyName(id, name);
    }
    sl::TDevResult GetDeviceManufacturer(const std::string& id, std::string& text) override {
        return FApi->GetDeviceManufacturer(id, text);
    }
    sl::TDevResult GetDeviceDescription(const std::string& id, std::string& text) override {
        return FApi->GetDeviceDescription(id, text);
    }
    sl::TDevResult OpenDevice(const std::string& id,
                              std::unique_ptr<sl::TDeviceConnection>& result) override {
        return FApi->OpenDevice(id, result);
    }

private:
    std::shared_ptr<sl::TDeviceApi> FApi;
};

inline sl::TDeviceApiFactory SharedFactory(std::shared_ptr<sl::TDeviceApi> api) {
    return [api] { return std::make_unique<TSharedDeviceApi>(api); };
}

// A manager over the device folders STOWLINE_DEVICES names, and no others: runtimeDir
// (a folder of the test's) holds no phone mounts of this machine, and no media folder
// is looked at.
inline std::unique_ptr<sl::TPortableDeviceManager>
FolderDeviceManager(const std::string& runtimeDir) {
    sl::TFolderDeviceRoots roots;
    roots.RuntimeDir = runtimeDir;
    roots.MediaDirsSet = true;
    return std::make_unique<sl::TPortableDeviceManager>(
        [roots] { return std::make_unique<sl::TFolderDeviceApi>(roots); });
}

// Files (with their content) and empty folders (a trailing "/") below root.
inline void MakeTree(const std::string& root,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
    for (const auto& [path, data] : entries) {
        const std::string full = root + "/" + path;
        if (!path.empty() && path.back() == '/') {
            std::filesystem::create_directories(full);
            continue;
        }
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        WriteFile(full, data);
    }
}

// A host of a run or a session that keeps its log lines, questions and messages, and that
// the test scripts: its answers, and when Pause and Stop are pressed.
class TScriptedHost final : public gadgetsave::IDeviceHost {
public:
    void LogLine(int indent, const std::string& text) override {
        Lines.push_back(std::string(size_t(indent), ' ') + text);
    }
    void RewriteLastLine(int indent, const std::string& text) override {
        if (!Lines.empty())
            Lines.pop_back();
        LogLine(indent, text);
    }
    bool Confirm(const std::string& text) override {
        Questions.push_back(text);
        if (OnQuestion)
            OnQuestion();
        return Answers-- > 0;
    }
    void ShowMessage(gadgetsave::TMessageKind, const std::string& text) override {
        Messages.push_back(text);
    }
    void Progress(const std::string& folder) override { LastFolder = folder; }
    void Pump() override {
        if (PauseFor > 0 && --PauseFor == 0)
            CopiedWhilePaused = Count("    + ");
        if (OnPump)
            OnPump();
    }
    bool Paused() const override { return PauseFor > 0; }
    bool Stopped() const override {
        return StopNow || (StopAfter > 0 && Lines.size() >= StopAfter);
    }

    // The lines that begin with prefix.
    size_t Count(std::string_view prefix) const {
        return size_t(std::count_if(Lines.begin(), Lines.end(),
                                    [&](const std::string& l) { return l.starts_with(prefix); }));
    }
    // Whether a line holds text.
    bool Has(std::string_view text) const {
        return std::any_of(Lines.begin(), Lines.end(),
                           [&](const std::string& l) { return l.find(text) != l.npos; });
    }

    std::vector<std::string> Lines, Questions, Messages;
    std::string LastFolder;
    int Answers = 0;                  // this many Yes, then No
    std::function<void()> OnQuestion; // something done while a question is open
    bool StopNow = false;             // Stop pressed from the start
    size_t StopAfter = 0;             // Stop pressed once the log has this many lines
    int PauseFor = 0;                 // Pause pressed from the start, released after so many turns
    size_t CopiedWhilePaused = 0;
    std::function<void()> OnPump; // something another program does during the run
};

} // namespace sltest
