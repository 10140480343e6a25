#pragma once
// Phones reached through libmtp, for those that no desktop has mounted. Every call on one
// device, the reading of its data streams included, runs under that device's lock:
// libmtp is not safe to call from two threads on one device. A device that the desktop's
// own mount holds cannot be opened here; it is listed all the same and opening it
// answers dvHeldByDesktop, so the user learns to take its mounted folder.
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

class TMtpDeviceApi final : public TDeviceApi {
public:
    TDevResult GetDevices(std::vector<std::string>& ids) override;
    TDevResult GetDeviceFriendlyName(const std::string& id, std::string& name) override;
    TDevResult GetDeviceManufacturer(const std::string& id, std::string& text) override;
    TDevResult GetDeviceDescription(const std::string& id, std::string& text) override;
    TDevResult OpenDevice(const std::string& id,
                          std::unique_ptr<TDeviceConnection>& result) override;

private:
    const LIBMTP_raw_device_t* Find(const std::string& id);

    std::vector<std::pair<std::string, LIBMTP_raw_device_t>> FDevices;
    bool FListed = false;
};

} // namespace sl
