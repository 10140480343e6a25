#pragma once
// The object layer over the devices of platform/PortableDevices: a manager that lists the
// devices and keeps one of them open, the opened device with its descriptive properties,
// its content as one flat list in pre-order from the root object "DEVICE", and the single
// object with cached properties, its display name, its path and its data stream.
//
// Everything runs on the caller's thread, except the reading of a data stream handed out
// by GetFileData: a copy thread reads it, one at a time.

#include "foundation/Exceptions.h"
#include "foundation/ExtSysUtils.h"
#include "platform/PortableDevices.h"
#include "programs/gadgetsave/core/PortableDeviceTypes.h"
#include "transfer/ExtFileUtils.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sl {

// A failed call of the device layer that builds the structure: the message names the
// place and the result; ErrorCode() is the result code.
class EOleSysError : public Exception {
public:
    EOleSysError(const std::string& message, TDevResult errorCode)
        : Exception(message), FErrorCode(errorCode) {}
    TDevResult ErrorCode() const noexcept { return FErrorCode; }

private:
    TDevResult FErrorCode;
};

// A device stream that failed or delivered more than it announced; Result() is the
// device's result code.
class EDeviceReadError : public EReadError {
public:
    EDeviceReadError(const std::string& message, TDevResult result)
        : EReadError(message), FResult(result) {}
    TDevResult Result() const noexcept { return FResult; }

private:
    TDevResult FResult;
};

// The text of a result code, empty when there is none.
std::string DeviceResultText(TDevResult code);
// The text followed by " (0x%.8x)", or "<Unknown error code>" when there is no text.
std::string DeviceResultMessage(TDevResult code);
// "Error calling: " + place + " : " + DeviceResultMessage(code).
std::string DeviceCallMessage(std::string_view place, TDevResult code);
[[noreturn]] void RaiseDeviceError(std::string_view place, TDevResult code);

// A name from a device made fit to be one part of a file name here: characters that
// backup disks cannot store (and both slashes) become "_", and so do the dots of "."
// and ".."; an empty name becomes "_".
std::string SafeNamePart(std::string_view name);

// ---- lists ---------------------------------------------------------------------------

class TDeviceData {
public:
    explicit TDeviceData(std::string name) : FriendlyName(std::move(name)) {}
    std::string FriendlyName;
};

// Device IDs with their data, in the order the devices were listed.
class TDeviceList {
public:
    int Count() const { return static_cast<int>(FEntries.size()); }
    const std::string& Strings(int index) const { return FEntries.at(index).first; }
    const TDeviceData& Objects(int index) const { return FEntries.at(index).second; }
    void Add(std::string id, TDeviceData data) {
        FEntries.emplace_back(std::move(id), std::move(data));
    }
    void Clear() { FEntries.clear(); }

private:
    std::vector<std::pair<std::string, TDeviceData>> FEntries;
};

// The objects whose enumeration failed, with the result.
class TErrorList {
public:
    int Count() const { return static_cast<int>(FEntries.size()); }
    const std::string& Strings(int index) const { return FEntries.at(index).first; }
    TDevResult GetErrorCode(int index) const { return FEntries.at(index).second; }
    void AddError(std::string objectId, TDevResult errorCode) {
        FEntries.emplace_back(std::move(objectId), errorCode);
    }
    void Clear() { FEntries.clear(); }

private:
    std::vector<std::pair<std::string, TDevResult>> FEntries;
};

// Called once for every object added to the content list, with its index.
using TFindObjects = std::function<void(int32_t index, const std::string& objectId)>;
// Makes the device source; called by every Refresh of the manager.
using TDeviceApiFactory = std::function<std::unique_ptr<TDeviceApi>()>;

class TPortableDevice;
class TPortableDeviceContent;
class TPortableDeviceObject;

// ---- the manager ---------------------------------------------------------------------

class TPortableDeviceManager {
public:
    // Lists the devices at once (Refresh); no device is open.
    explicit TPortableDeviceManager(TDeviceApiFactory factory = CreateSystemDeviceApi);
    ~TPortableDeviceManager();
    TPortableDeviceManager(const TPortableDeviceManager&) = delete;
    TPortableDeviceManager& operator=(const TPortableDeviceManager&) = delete;

    // Lists the devices anew. A device that stays open keeps working.
    void Refresh();

    const TDeviceList& Devices() const { return FDeviceList; }
    uint32_t DeviceCount() const { return FDeviceCount; }
    TPortableDevice* SelectedDevice() const { return FCurrentDevice.get(); }

    // Close the open device (and every object of its content), then open the one at the
    // index, with the friendly name or with the ID (both ignoring case). Nothing when
    // nothing matches; raises EOleSysError when opening fails, leaving no device open.
    TPortableDevice* GetDevice(int index);
    TPortableDevice* GetDeviceByName(std::string_view deviceName);
    TPortableDevice* GetDeviceByID(std::string_view deviceId);

    TDeviceApi& Api() { return *pDeviceManager; }

private:
    void CloseCurrent();
    TPortableDevice* Open(const std::string& deviceId);

    TDeviceApiFactory FFactory;
    std::unique_ptr<TDeviceApi> pDeviceManager;
    uint32_t FDeviceCount = 0;
    TDeviceList FDeviceList;
    std::unique_ptr<TPortableDevice> FCurrentDevice;
};

// ---- one device ----------------------------------------------------------------------

class TPortableDevice {
public:
    // Opens the device; raises EOleSysError.
    TPortableDevice(TPortableDeviceManager& manager, std::string deviceId);
    // Closes the device when Close was not called, ignoring a failure there.
    ~TPortableDevice();
    TPortableDevice(const TPortableDevice&) = delete;
    TPortableDevice& operator=(const TPortableDevice&) = delete;

    // Frees the content and closes the device; raises EOleSysError when closing fails.
    void Close();

    TPortableDeviceContent& Content() { return *FContent; }
    const std::string& DeviceID() const { return FDeviceID; }
    // From the device source; a failed read raises EOleSysError.
    std::string DeviceName();
    std::string Manufacturer();
    std::string Description();
    // Properties of the device object; empty or 0 when they cannot be read.
    std::string Firmware();
    std::string Model();
    std::string Protocol();
    std::string SerialNumber();
    uint32_t PowerSource();
    // Whether the device tells its power source at all (a folder or a medium does not).
    bool HasPowerSource();
    std::string PowerSourceAsString();
    uint32_t PowerLevel();
    uint32_t DeviceType();
    std::string DeviceTypeAsString();

    TPortableDeviceObject& DeviceObject() { return *FDeviceObject; }
    TDeviceConnection& Connection() { return *pDevice; }

private:
    std::string TextProperty(TDeviceProperty key);
    uint32_t NumberProperty(TDeviceProperty key);

    std::unique_ptr<TDeviceConnection> pDevice;
    TPortableDeviceManager& FDeviceManager;
    std::unique_ptr<TPortableDeviceContent> FContent;
    std::unique_ptr<TPortableDeviceObject> FDeviceObject;
    std::string FDeviceID;
};

// ---- the content list ----------------------------------------------------------------

class TPortableDeviceContent {
public:
    explicit TPortableDeviceContent(TPortableDevice& device);
    ~TPortableDeviceContent();
    TPortableDeviceContent(const TPortableDeviceContent&) = delete;
    TPortableDeviceContent& operator=(const TPortableDeviceContent&) = delete;

    // Lists the whole device anew, calling callBack per object; true when every
    // enumeration succeeded (the failures are in ErrorObjects).
    bool Refresh(TFindObjects callBack = {});

    int ObjectCount() const { return static_cast<int>(FObjectList.size()); }
    // Nothing outside 0 .. count - 1.
    TPortableDeviceObject* GetObject(int index) const;
    TPortableDeviceObject* Objects(int index) const { return GetObject(index); }
    TPortableDeviceObject* GetObjectByID(const std::string& objectId) const;
    // From index on, the first object of the type; index is left at its position (the
    // count when there is none).
    TPortableDeviceObject* FindNextObject(TObjectType objectType, int& index) const;
    TPortableDeviceObject* DeviceObject() const;
    int RootCount() const;
    TPortableDeviceObject* RootObjects(int index) const;
    int FolderCount() const;
    const TErrorList& ErrorObjects() const { return FErrorObjects; }

    // "Storage\Folder\Sub": the storage by its display name (case ignored), then each
    // child by its name (case ignored).
    TPortableDeviceObject* GetObjectByPath(std::string_view path) const;
    int GetObjectIndexByPath(std::string_view path) const;

    TPortableDevice& Device() { return FDevice; }
    TDeviceConnection& Connection() { return *pContent; }

private:
    bool Enumerate(const std::string& objectId, TPortableDeviceObject* parent);

    TDeviceConnection* pContent;
    TPortableDevice& FDevice;
    std::vector<std::unique_ptr<TPortableDeviceObject>> FObjectList;
    // Keys are the objects' own IDs (the objects stay where they are until the next Refresh).
    std::unordered_map<std::string_view, int> FObjectIndex;
    TFindObjects FFindCallback;
    TErrorList FErrorObjects;
};

// ---- one object ----------------------------------------------------------------------

class TPortableDeviceObject {
public:
    TPortableDeviceObject(TPortableDeviceContent& content, std::string objectId, int parentIndex,
                          int level);

    // One property value of the object and the result; nothing raises.
    TDevResult GetProperty(TDeviceProperty key, TPropValue& value) const;

    const std::string& ObjectID() const { return FObjectID; }
    // Read once and kept; a failed read gives "" and is tried again next time.
    const std::string& ParentID();
    const std::string& ObjectName();
    const std::string& OriginalName();
    // The name shown and used for files: made safe (SafeNamePart) and unique among the
    // parent's children ignoring case, so that no two objects become one file. A name that
    // needed no change keeps it; the others get " (2)", " (3)"... before the extension.
    // Made once per object, in the device's order.
    const std::string& DisplayName();
    // The name as the device gives it (original file name or object name), for messages.
    std::string SourceName();
    // The display names from the storage down, joined by "\".
    std::string Path();
    TGuid ContentGuid();
    TContentType ContentType() { return ContentTypeOfGuid(ContentGuid()); }
    TObjectFormat ObjectFormat();
    std::string ObjectExtension() { return ObjectFormatExtension(ObjectFormat()); }
    TObjectType ObjectType();
    uint64_t Size() const;
    // Local date-times; the present moment when the device does not give them.
    TDateTime CreationTime() const;
    TDateTime LastWriteTime() const;

    int ChildCount() const { return static_cast<int>(FChildObjects.size()); }
    TPortableDeviceObject* Children(int index) const;
    void AddChild(int index) { FChildObjects.push_back(index); }
    int Index() const { return FIndex; }
    int ParentIndex() const { return FParentIndex; }
    int Level() const { return FLevel; }

    TPortableDeviceObject* GetChildByName(std::string_view name) const;
    TPortableDeviceObject* GetChildByOriginalName(std::string_view name) const;
    bool CanWriteProperty(TObjectProperty objectProperty) const;
    // The name with "." and ObjectExtension appended when it has no extension.
    std::string AddNameExtension(std::string_view filename);

    // Fills the record of a transfer source: name, size, times, attributes and, for a
    // file with getStream, its data stream. The result of the stream's opening.
    TDevResult GetFileData(TFileData& fileData, bool getStream);
    // The same with the last-write time (UTC) the caller has already read and converted
    // by its own rule: it is not asked for and converted once more.
    TDevResult GetFileData(TFileData& fileData, bool getStream, const TFileTime& written);
    TDevResult GetFileStream(TFileStreamData& streamData);
    // Copies the data into a file (written beside it and renamed into place when
    // complete). Raises EOleSysError when the data cannot be opened.
    TDevResult CopyToFile(const std::string& filename);

private:
    friend class TPortableDeviceContent;

    bool ReadText(TDeviceProperty key, std::string& cache);
    // Gives the children that have none yet their display names.
    void NameChildren();
    // The object that ParentID names (none for a storage, or when it is not listed).
    TPortableDeviceObject* ParentObject();

    std::string FObjectID;
    std::string FParentID;
    std::string FObjectName;
    std::string FOriginalName;
    TGuid FContentType;
    TGuid FObjectFormat;
    TPortableDeviceContent& FContent;
    std::vector<int> FChildObjects;
    std::string FDisplayName;  // empty = not made yet
    size_t FNamedChildren = 0; // children that have their display names
    TPortableDeviceObject* FParentObject = nullptr;
    bool FParentResolved = false;
    int FIndex = -1;
    int FParentIndex = -1;
    int FLevel = 0;
};

} // namespace sl
