#pragma once
// Devices that are folders: phones and cameras the desktop has mounted (gvfs MTP and PTP
// mounts below $XDG_RUNTIME_DIR/gvfs, FUSE MTP mounts such as jmtpfs), removable media
// mounted below /media/$USER and /run/media/$USER, and the folders named in
// STOWLINE_DEVICES (separated by ":"). A phone mount and a named folder hold one storage
// per first-level folder; a removable medium is one storage itself.
//
// A named folder may describe its device in a file "device.info" of "Key=Value" lines:
// Name, Manufacturer, Description, Firmware, Model, Protocol, SerialNumber, PowerSource,
// PowerLevel, DeviceType (the last three numbers). Without it, the folder's name is the
// device's name.
//
// Object IDs are paths below the device's folder ("/Card/DCIM/a.jpg", "/" for the
// storage of a medium), except where such a path would be longer than 256 bytes: there
// an ID is "#n/name", n standing for the ID of the object's folder, so that the IDs of a
// deep tree take room in proportion to its objects. Only regular files and folders are
// listed, never links, so nothing outside the device's folder is reached. The other entries (links,
// FIFOs, sockets, device nodes) are named in their folder's dpUnlistedEntries, and files and
// folders give their permission bits (dpPermissions).

#include "platform/PortableDevices.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace sl {

inline constexpr const char* kDeviceDescriptorName = "device.info";
// What is read of it at most; a descriptor is a few short lines, and only a regular file
// (not a link, FIFO or device) counts as one.
inline constexpr size_t kDeviceDescriptorLimit = 64 * 1024;

// Where devices are looked for; empty fields take the system's places.
struct TFolderDeviceRoots {
    std::string RuntimeDir;             // default $XDG_RUNTIME_DIR, else /run/user/<uid>
    std::vector<std::string> MediaDirs; // default /media/<user>, /run/media/<user>
    bool MediaDirsSet = false;          // true: MediaDirs as given, even empty
};

struct TFolderDevice {
    std::string Id; // "folder:" and the folder's path
    std::string Root;
    std::string Name;
    std::string Manufacturer;
    std::string Description;
    std::string Firmware;
    std::string Model;
    std::string Protocol;
    std::string SerialNumber;
    std::optional<uint32_t> PowerSource;
    std::optional<uint32_t> PowerLevel;
    std::optional<uint32_t> DeviceType;
    bool FoldersAreStorages = true;
};

// The devices found now, each folder once: gvfs mounts, FUSE MTP mounts, removable media,
// then the named folders.
std::vector<TFolderDevice> FindFolderDevices(const TFolderDeviceRoots& roots = {});

// The device name of a gvfs mount folder ("mtp:host=Vendor_Phone_123" gives
// "Vendor Phone 123"); empty when the folder is no phone or camera mount.
std::string GvfsMountDeviceName(const std::string& folderName);

std::unique_ptr<TDeviceConnection> OpenFolderDevice(const TFolderDevice& device);

class TFolderDeviceApi final : public TDeviceApi {
public:
    explicit TFolderDeviceApi(TFolderDeviceRoots roots = {}) : FRoots(std::move(roots)) {}

    TDevResult GetDevices(std::vector<std::string>& ids) override;
    TDevResult GetDeviceFriendlyName(const std::string& id, std::string& name) override;
    TDevResult GetDeviceManufacturer(const std::string& id, std::string& text) override;
    TDevResult GetDeviceDescription(const std::string& id, std::string& text) override;
    TDevResult OpenDevice(const std::string& id,
                          std::unique_ptr<TDeviceConnection>& result) override;

private:
    const TFolderDevice* Find(const std::string& id);

    TFolderDeviceRoots FRoots;
    std::vector<TFolderDevice> FDevices;
    bool FListed = false;
};

} // namespace sl
