#pragma once
// Helpers of the device layer's tests: a manager over a device source the test keeps
// (so it can look at the source's counters after the manager made its own use of it),
// and a device folder written from a list of paths.

#include "platform/PortableDevices.h"
#include "programs/gadgetsave/core/PortableDeviceUtils.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <memory>
#include <string>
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

} // namespace sltest
