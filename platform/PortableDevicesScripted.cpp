/*
 * Plays a portable device from memory and raises faults where its script asks for them. The Add
 * functions build a tree of objects keyed by ID; the API object finds a device by its ID and opens
 * a connection, which hands out enumerators and data streams. Those two copy the child list or the
 * data when they are made, while property reads see the objects as they stand at that moment.
 * Connections count the calls made on the device they share, so a test can inspect the counters
 * afterwards.
 */
#include "platform/PortableDevicesScripted.h"

#include <algorithm>
#include <cstring>

namespace sl {

namespace {

// Appends a copied child list to the caller's vector in batches. With three children and count 2,
// the first call gives two and dvOk, the second one and dvFalse, the third none and dvFalse; so
// dvFalse can still come with IDs.
class TScriptedEnum final : public TDeviceObjectEnum {
public:
    TScriptedEnum(std::vector<std::string> ids, TDevResult nextFault)
        : FIds(std::move(ids)), FNextFault(nextFault) {}
    TDevResult Next(size_t count, std::vector<std::string>& ids) override {
        // The fault waits until something was handed out, so the caller meets it with a partial
        // list in hand.
        if (FNext > 0 && !DevSucceeded(FNextFault))
            return FNextFault;
        size_t given = 0;
        while (given < count && FNext < FIds.size()) {
            ids.push_back(FIds[FNext++]);
            ++given;
        }
        // With no children there is no first batch to wait for, so the fault comes at once instead
        // of looking like a normal end.
        if (given == 0 && !DevSucceeded(FNextFault))
            return FNextFault;
        return given == count ? dvOk : dvFalse;
    }

private:
    std::vector<std::string> FIds;
    TDevResult FNextFault;
    size_t FNext = 0;
};

class TScriptedStream final : public TDeviceDataStream {
public:
    TScriptedStream(std::shared_ptr<TScriptedDevice> device, const TScriptedObject& object)
        : FDevice(std::move(device)), FData(object.Data), FFailAfter(object.FailAfter),
          FFault(object.StreamFault) {}
    // With 8 bytes of data, FFailAfter 5 and reads of 4, the calls give 4 bytes, then 1, then
    // FFault. An FFailAfter equal to the data's length puts the fault in place of the end; a
    // larger one is never reached.
    TDevResult Read(void* buffer, size_t count, size_t& got) override {
        got = 0;
        if (FFailAfter >= 0 && FPosition >= static_cast<size_t>(FFailAfter))
            return FFault;
        // FPosition never passes the data's length, and the check above ruled out a position at or
        // past the failure point, so neither subtraction can wrap.
        size_t n = std::min(count, FData.size() - FPosition);
        if (FFailAfter >= 0)
            n = std::min(n, static_cast<size_t>(FFailAfter) - FPosition);
        std::memcpy(buffer, FData.data() + FPosition, n);
        FPosition += n;
        got = n;
        return dvOk;
    }

private:
    std::shared_ptr<TScriptedDevice> FDevice;
    std::string FData;
    int64_t FFailAfter;
    TDevResult FFault;
    size_t FPosition = 0;
};

class TScriptedConnection final : public TDeviceConnection {
public:
    explicit TScriptedConnection(std::shared_ptr<TScriptedDevice> device)
        : FDevice(std::move(device)) {
        // The count follows the object's lifetime, not Close, and falls again only in the
        // destructor.
        ++FDevice->OpenConnections;
    }
    ~TScriptedConnection() override { --FDevice->OpenConnections; }

    TDevResult EnumObjects(const std::string& parentId,
                           std::unique_ptr<TDeviceObjectEnum>& result) override {
        // Has must come first: Object would create the unknown ID and hide the wrong request.
        if (!FDevice->Has(parentId))
            return dvNotFound;
        const TScriptedObject& object = FDevice->Object(parentId);
        if (!DevSucceeded(object.EnumFault))
            return object.EnumFault;
        // result is left untouched here, so a caller has to tell dvFalse from dvOk before using
        // it.
        if (object.EnumNothing)
            return dvFalse;
        result = std::make_unique<TScriptedEnum>(object.Children, object.NextFault);
        return dvOk;
    }

    TDevResult GetProperty(const std::string& objectId, TDeviceProperty key,
                           TPropValue& value) override {
        // Counted before the checks, so failed reads are in the total as well.
        ++FDevice->PropertyReads;
        if (!FDevice->Has(objectId))
            return dvNotFound;
        const TScriptedObject& object = FDevice->Object(objectId);
        // A scripted fault wins over a value stored under the same key.
        if (const auto fault = object.PropertyFaults.find(key);
            fault != object.PropertyFaults.end())
            return fault->second;
        const auto it = object.Properties.find(key);
        if (it == object.Properties.end())
            return dvNotSupported;
        value = it->second;
        return dvOk;
    }

    TDevResult CanWriteProperty(const std::string& objectId, TDeviceProperty,
                                bool& canWrite) override {
        canWrite = false;
        return FDevice->Has(objectId) ? dvOk : dvNotFound;
    }

    TDevResult OpenStream(const std::string& objectId, std::unique_ptr<TDeviceDataStream>& result,
                          uint32_t& optimalSize) override {
        if (!FDevice->Has(objectId))
            return dvNotFound;
        const TScriptedObject& object = FDevice->Object(objectId);
        if (!DevSucceeded(object.OpenFault))
            return object.OpenFault;
        if (!object.HasData)
            return dvNotSupported;
        result = std::make_unique<TScriptedStream>(FDevice, object);
        optimalSize = object.OptimalSize;
        return dvOk;
    }

    // Only counts and answers: the connection stays usable, and a repeated call counts again.
    TDevResult Close() override {
        ++FDevice->CloseCount;
        return FDevice->CloseFault;
    }

private:
    std::shared_ptr<TScriptedDevice> FDevice;
};

} // namespace

// The root is made without AddObject, so it joins no child list. Its name comes from the member,
// as the parameter has been moved from by then.
TScriptedDevice::TScriptedDevice(std::string id, std::string friendlyName)
    : Id(std::move(id)), FriendlyName(std::move(friendlyName)) {
    TScriptedObject& device = Object("DEVICE");
    device.Properties[TDeviceProperty::dpParentId] = std::string();
    device.Properties[TDeviceProperty::dpName] = FriendlyName;
    device.Properties[TDeviceProperty::dpContentType] =
        ContentTypeGuid(TDeviceContent::dcFunctionalObject);
}

// Creates the object on first use. The reference stays valid while others are added, which
// AddObject needs: it holds the child while looking up the parent.
TScriptedObject& TScriptedDevice::Object(const std::string& id) {
    auto& slot = FObjects[id];
    if (!slot) {
        slot = std::make_unique<TScriptedObject>();
        slot->Id = id;
    }
    return *slot;
}

// An unknown parent is created bare and joins no child list until it is added itself. Adding an ID
// twice reuses its object: it is listed once per call, and dpParentId names the last parent.
TScriptedObject& TScriptedDevice::AddObject(const std::string& id, const std::string& parent) {
    TScriptedObject& object = Object(id);
    object.Properties[TDeviceProperty::dpParentId] = parent;
    Object(parent).Children.push_back(id);
    return object;
}

TScriptedObject& TScriptedDevice::AddStorage(const std::string& id, const std::string& name) {
    TScriptedObject& object = AddObject(id, "DEVICE");
    object.Properties[TDeviceProperty::dpName] = name;
    object.Properties[TDeviceProperty::dpContentType] =
        ContentTypeGuid(TDeviceContent::dcFunctionalObject);
    return object;
}

TScriptedObject& TScriptedDevice::AddFolder(const std::string& id, const std::string& parent,
                                            const std::string& name) {
    TScriptedObject& object = AddObject(id, parent);
    object.Properties[TDeviceProperty::dpName] = name;
    object.Properties[TDeviceProperty::dpOriginalFileName] = name;
    object.Properties[TDeviceProperty::dpContentType] = ContentTypeGuid(TDeviceContent::dcFolder);
    return object;
}

TScriptedObject& TScriptedDevice::AddFile(const std::string& id, const std::string& parent,
                                          const std::string& name, std::string data) {
    TScriptedObject& object = AddObject(id, parent);
    const TFileKind kind = FileKindOfName(name);
    object.Properties[TDeviceProperty::dpName] = name;
    object.Properties[TDeviceProperty::dpOriginalFileName] = name;
    object.Properties[TDeviceProperty::dpContentType] = ContentTypeGuid(kind.Content);
    object.Properties[TDeviceProperty::dpFormat] = FormatGuid(kind.Format);
    // The size must be read before data is moved away. Changing Data or dpSize later through the
    // returned reference makes the announced size and the stream disagree.
    object.Properties[TDeviceProperty::dpSize] = static_cast<uint64_t>(data.size());
    object.Data = std::move(data);
    object.HasData = true;
    return object;
}

std::shared_ptr<TScriptedDevice> TScriptedDeviceApi::Add(std::string id, std::string friendlyName) {
    Devices.push_back(std::make_shared<TScriptedDevice>(std::move(id), std::move(friendlyName)));
    return Devices.back();
}

// Add accepts duplicate IDs, and the first match wins.
TScriptedDevice* TScriptedDeviceApi::Find(const std::string& id) const {
    for (const auto& device : Devices)
        if (device->Id == id)
            return device.get();
    return nullptr;
}

TDevResult TScriptedDeviceApi::GetDevices(std::vector<std::string>& ids) {
    // Cleared before the fault check, so a failed listing leaves no old IDs behind.
    ids.clear();
    if (!DevSucceeded(ListFault))
        return ListFault;
    for (const auto& device : Devices)
        ids.push_back(device->Id);
    return dvOk;
}

TDevResult TScriptedDeviceApi::GetDeviceFriendlyName(const std::string& id, std::string& name) {
    const TScriptedDevice* device = Find(id);
    if (!device)
        return dvNotFound;
    if (!DevSucceeded(device->NameFault))
        return device->NameFault;
    name = device->FriendlyName;
    return dvOk;
}

TDevResult TScriptedDeviceApi::GetDeviceManufacturer(const std::string& id, std::string& text) {
    const TScriptedDevice* device = Find(id);
    if (!device)
        return dvNotFound;
    text = device->Manufacturer;
    return dvOk;
}

TDevResult TScriptedDeviceApi::GetDeviceDescription(const std::string& id, std::string& text) {
    const TScriptedDevice* device = Find(id);
    if (!device)
        return dvNotFound;
    text = device->Description;
    return dvOk;
}

TDevResult TScriptedDeviceApi::OpenDevice(const std::string& id,
                                          std::unique_ptr<TDeviceConnection>& result) {
    // Walks the list instead of calling Find because the connection needs the shared pointer, not
    // a plain one.
    for (const auto& device : Devices) {
        if (device->Id != id)
            continue;
        // Refused attempts count too, whereas OpenConnections rises only on success.
        ++device->OpenCount;
        if (!DevSucceeded(device->OpenFault))
            return device->OpenFault;
        result = std::make_unique<TScriptedConnection>(device);
        return dvOk;
    }
    return dvNotFound;
}

} // namespace sl
