#pragma once
// Phones reached through libmtp, for those that no desktop has mounted. Every call on one
// device, the reading of its data streams included, runs under that device's lock:
// libmtp is not safe to call from two threads on one device. A device that cannot be
// opened is listed all the same, and opening it answers why: dvAccessDenied (no
// permission on its USB node), dvHeldByDesktop (the desktop's own MTP service holds it:
// take its mounted folder), dvBusy (another program holds it), dvDeviceLocked (it opened
// but shows no storage: a locked phone), else dvGenFailure.
//
// Object IDs: "s" and the storage ID for storages, "o" and the item ID for folders and
// files.

#include "platform/PortableDevices.h"

#include <libmtp.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sl {

// One object of a device as this layer sees a file record of libmtp.
struct TMtpRecord {
    uint32_t ItemId = 0;
    uint32_t StorageId = 0;
    std::string Id;
    std::string ParentId;
    std::string Name;
    bool IsFolder = false;
    TDeviceContent Content = TDeviceContent::dcGenericFile;
    TDeviceFormat Format = TDeviceFormat::dfUnspecified;
    uint64_t Size = 0;
    TPropDate Modified;
    bool HasModified = false;
};

struct TMtpStorageRecord {
    uint32_t StorageId = 0;
    std::string Id;
    std::string Name;
};

// The content type and format of a libmtp file type; types libmtp does not know are
// judged by the name's extension and are files in any case.
TFileKind MtpFileKind(LIBMTP_filetype_t type, const std::string& name);
TMtpRecord MapMtpFile(const LIBMTP_file_t& file);
TMtpStorageRecord MapMtpStorage(const LIBMTP_devicestorage_t& storage);

// What a connection asks of one device. The connection serialises all calls.
class TMtpSource {
public:
    virtual ~TMtpSource() = default;
    virtual TDevResult Storages(std::vector<TMtpStorageRecord>& storages) = 0;
    // The objects directly below a folder (parent: LIBMTP_FILES_AND_FOLDERS_ROOT for the
    // storage's top) in the device's order.
    virtual TDevResult List(uint32_t storageId, uint32_t parentId,
                            std::vector<TMtpRecord>& records) = 0;
    virtual TDevResult Metadata(uint32_t itemId, TMtpRecord& record) = 0;
    // A piece of an object's data: got = 0 at its end.
    virtual TDevResult ReadPart(uint32_t itemId, uint64_t offset, size_t count, void* buffer,
                                size_t& got) = 0;
    // The properties of the device object (firmware, model, serial number, power...).
    virtual TDevResult DeviceProperty(TDeviceProperty key, TPropValue& value) = 0;
    virtual std::string DeviceName() = 0;
};

std::unique_ptr<TDeviceConnection> OpenMtpConnection(std::unique_ptr<TMtpSource> source);

// What the source of libmtp devices asks of the system; tests put in their own.
class TMtpSystem {
public:
    virtual ~TMtpSystem() = default;
    // The attached devices: dvOk (none is no error) or a failure.
    virtual TDevResult Detect(std::vector<LIBMTP_raw_device_t>& devices);
    // The opened device, or nothing when libmtp could not open it (it says not why).
    virtual std::unique_ptr<TMtpSource> Open(const LIBMTP_raw_device_t& device);
    // 0 when the device node may be read and written, else the errno value.
    virtual int NodeAccess(const std::string& node);
    // The command names of the other processes that hold the node open.
    virtual std::vector<std::string> NodeHolders(const std::string& node);
};

// The node of a device: "/dev/bus/usb/BBB/DDD".
std::string MtpDeviceNode(const LIBMTP_raw_device_t& device);
// Why a device could not be opened, from its node's permission and holders.
TDevResult MtpOpenFailure(TMtpSystem& system, const LIBMTP_raw_device_t& device);

class TMtpDeviceApi final : public TDeviceApi {
public:
    explicit TMtpDeviceApi(std::unique_ptr<TMtpSystem> system = std::make_unique<TMtpSystem>())
        : FSystem(std::move(system)) {}

    TDevResult GetDevices(std::vector<std::string>& ids) override;
    TDevResult GetDeviceFriendlyName(const std::string& id, std::string& name) override;
    TDevResult GetDeviceManufacturer(const std::string& id, std::string& text) override;
    TDevResult GetDeviceDescription(const std::string& id, std::string& text) override;
    TDevResult OpenDevice(const std::string& id,
                          std::unique_ptr<TDeviceConnection>& result) override;

private:
    const LIBMTP_raw_device_t* Find(const std::string& id);

    std::unique_ptr<TMtpSystem> FSystem;
    std::vector<std::pair<std::string, LIBMTP_raw_device_t>> FDevices;
    bool FListed = false;
};

} // namespace sl
