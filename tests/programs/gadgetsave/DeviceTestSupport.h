#pragma once
// Helpers of the device layer's tests: a manager over a device source the test keeps
// (so it can look at the source's counters after the manager made its own use of it), a
// manager over the device folders a test names alone, and a device folder written from a
// list of paths.

#include "platform/PortableDevices.h"
#include "platform/PortableDevicesFolder.h"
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

} // namespace sltest
