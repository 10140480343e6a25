#pragma once
// A device held in memory, scripted by a test: its objects, their properties and data,
// and faults on call (an enumeration or a property that fails, a stream that fails after
// some bytes, data shorter or longer than the size it announces). Names are taken as
// given, duplicates and "/", "\" or ".." among them.

#include "platform/PortableDevices.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sl {

struct TScriptedObject {
    std::string Id;
    std::map<TDeviceProperty, TPropValue> Properties;
    std::map<TDeviceProperty, TDevResult> PropertyFaults; // reads that fail
    std::vector<std::string> Children;                    // in the device's order
    TDevResult EnumFault = dvOk;                          // EnumObjects fails with it
    bool EnumNothing = false;                             // EnumObjects answers dvFalse
    TDevResult NextFault = dvOk; // Next fails with it (after the first batch)
    std::string Data;            // what the stream gives
    bool HasData = false;
    TDevResult OpenFault = dvOk; // OpenStream fails with it
    int64_t FailAfter = -1;      // the stream fails once this many bytes were read
    TDevResult StreamFault = dvReadFault;
    uint32_t OptimalSize = 4096;
};

class TScriptedDevice {
public:
    TScriptedDevice(std::string id, std::string friendlyName);

    std::string Id;
    std::string FriendlyName;
    std::string Manufacturer;
    std::string Description;
    TDevResult NameFault = dvOk;
    TDevResult OpenFault = dvOk;
    TDevResult CloseFault = dvOk;

    // The device object "DEVICE" is there from the start.
    TScriptedObject& Device() { return Object("DEVICE"); }
    TScriptedObject& Object(const std::string& id);
    bool Has(const std::string& id) const { return FObjects.count(id) != 0; }

    // A child appended below parent with the usual properties.
    TScriptedObject& AddStorage(const std::string& id, const std::string& name);
    TScriptedObject& AddFolder(const std::string& id, const std::string& parent,
                               const std::string& name);
    // A file whose size is its data's; content type and format by its name's extension.
    TScriptedObject& AddFile(const std::string& id, const std::string& parent,
                             const std::string& name, std::string data);
    // An object with no properties but its parent.
    TScriptedObject& AddObject(const std::string& id, const std::string& parent);

    // How often the device was asked, for tests of caching.
    int PropertyReads = 0;
    int OpenCount = 0;
    int CloseCount = 0;
    int OpenConnections = 0;

private:
    std::map<std::string, std::unique_ptr<TScriptedObject>> FObjects;
};

// Connections keep their device alive through the shared pointer.
class TScriptedDeviceApi final : public TDeviceApi {
public:
    std::vector<std::shared_ptr<TScriptedDevice>> Devices;
    TDevResult ListFault = dvOk;

    std::shared_ptr<TScriptedDevice> Add(std::string id, std::string friendlyName);

    TDevResult GetDevices(std::vector<std::string>& ids) override;
    TDevResult GetDeviceFriendlyName(const std::string& id, std::string& name) override;
    TDevResult GetDeviceManufacturer(const std::string& id, std::string& text) override;
    TDevResult GetDeviceDescription(const std::string& id, std::string& text) override;
    TDevResult OpenDevice(const std::string& id,
                          std::unique_ptr<TDeviceConnection>& result) override;

private:
    TScriptedDevice* Find(const std::string& id) const;
};

} // namespace sl
