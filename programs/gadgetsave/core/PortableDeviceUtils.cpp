/*
 * Lists portable devices, opens one at a time, walks its tree into a flat list and gives each
 * object a type, a unique name, a path and its data. The manager owns the open device, the device
 * owns its connection and content, and the content owns the objects, so object pointers die with a
 * close or a content refresh. Content must be refreshed before lookups by index, ID or path find
 * anything. Objects ask the connection for properties when needed and cache names and types, but
 * not sizes or dates. Some failures raise, others come back as result codes.
 */
#include "programs/gadgetsave/core/PortableDeviceUtils.h"

#include "foundation/DateTimeUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "programs/gadgetsave/core/PortableDeviceStream.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unordered_set>

namespace sl {

namespace {

constexpr const char* kUnknownDevice = "<Unknown device>";
constexpr const char* kRootId = "DEVICE";
constexpr size_t kIdBatch = 10;

// Null when the property holds another type, so callers can treat a value of the wrong type like a
// missing one.
const std::string* AsText(const TPropValue& value) {
    return std::get_if<std::string>(&value);
}

} // namespace

// ---- error texts ---------------------------------------------------------------------

std::string DeviceResultText(TDevResult code) {
    switch (code) {
    case dvFail:
        return _("Unspecified error");
    case dvNotImplemented:
        return _("Not implemented");
    case dvUnexpected:
        return _("Unexpected failure");
    case dvFileNotFound:
        return _("The object cannot be found");
    case dvAccessDenied:
        return _("Access is denied");
    case dvOutOfMemory:
        return _("Not enough memory");
    case dvInvalidData:
        return _("The data are invalid");
    case dvReadFault:
        return _("The device cannot be read");
    case dvGenFailure:
        return _("The device does not work");
    case dvNotSupported:
        return _("The request is not supported");
    case dvInvalidArg:
        return _("The parameter is incorrect");
    case dvBusy:
        return _("The device is busy");
    case dvNotFound:
        return _("Element not found");
    case dvHeldByDesktop:
        return _("in use by the desktop; use its mounted folder");
    case dvDeviceLocked:
        return _("The phone shows no storage: unlock it and allow file transfer on it");
    default:
        // Codes without a text of their own go to DevErrnoText; should that give nothing,
        // DeviceResultMessage puts its placeholder instead.
        return DevErrnoText(code);
    }
}

std::string DeviceResultMessage(TDevResult code) {
    const std::string text = DeviceResultText(code);
    if (text.empty())
        return "<Unknown error code>";
    // The code is padded to eight hex digits, so 5 shows as 0x00000005.
    return SafeFormat("%s (0x%.8x)", text, static_cast<uint32_t>(code));
}

std::string DeviceCallMessage(std::string_view place, TDevResult code) {
    return "Error calling: " + std::string(place) + " : " + DeviceResultMessage(code);
}

void RaiseDeviceError(std::string_view place, TDevResult code) {
    throw EOleSysError(DeviceCallMessage(place, code), code);
}

// Makes a name usable as one part of a path. The result is never empty, which DisplayName needs
// because an empty cached name means "not named yet".
std::string SafeNamePart(std::string_view name) {
    std::string safe = ReplaceInvalidChars(name, '_');
    if (safe.empty())
        return "_";
    // As path parts these would mean the folder itself or its parent, so ".." becomes "__".
    if (safe == "." || safe == "..")
        std::fill(safe.begin(), safe.end(), '_');
    return safe;
}

// ---- the manager ---------------------------------------------------------------------

TPortableDeviceManager::TPortableDeviceManager(TDeviceApiFactory factory)
    : FFactory(std::move(factory)) {
    // A missing source or a failed listing raises from here, so no manager exists without a
    // listing.
    Refresh();
}

TPortableDeviceManager::~TPortableDeviceManager() {
    // The open device goes first: it reads through the source.
    FCurrentDevice.reset();
}

// Both steps that can raise come before any member changes, so a failed refresh leaves the former
// source and list in place.
void TPortableDeviceManager::Refresh() {
    std::unique_ptr<TDeviceApi> api = FFactory ? FFactory() : nullptr;
    if (!api)
        RaiseDeviceError("TPortableDeviceManager.Refresh: CoCreateInstance "
                         "CLSID_PortableDeviceManager",
                         dvFail);
    std::vector<std::string> ids;
    if (const TDevResult code = api->GetDevices(ids); !DevSucceeded(code))
        RaiseDeviceError("TPortableDeviceManager.Refresh:IDeviceManager.GetDevices: DeviceIDs",
                         code);
    // The open device keeps its connection; only the listing is new.
    pDeviceManager = std::move(api);
    FDeviceList.Clear();
    for (const std::string& id : ids) {
        std::string name;
        // A device whose name cannot be read stays in the list under a placeholder and can still
        // be opened by index or ID.
        if (!DevSucceeded(pDeviceManager->GetDeviceFriendlyName(id, name)))
            name = kUnknownDevice;
        FDeviceList.Add(id, TDeviceData(std::move(name)));
    }
    FDeviceCount = static_cast<uint32_t>(ids.size());
}

// The device is moved out first, so FCurrentDevice is already empty if Close raises. The local
// pointer then destroys the device, whose destructor finds no connection left to close.
void TPortableDeviceManager::CloseCurrent() {
    std::unique_ptr<TPortableDevice> device = std::move(FCurrentDevice);
    if (device)
        device->Close();
}

// The callers close the former device first. If the constructor raises, the assignment never
// happens and no device is current.
TPortableDevice* TPortableDeviceManager::Open(const std::string& deviceId) {
    FCurrentDevice = std::make_unique<TPortableDevice>(*this, deviceId);
    return FCurrentDevice.get();
}

// The returned device belongs to the manager and lives until the next call that closes it. An
// index out of range closes the current device too: GetDevice(-1) leaves none open.
TPortableDevice* TPortableDeviceManager::GetDevice(int index) {
    CloseCurrent();
    if (index < 0 || index >= FDeviceList.Count())
        return nullptr;
    return Open(FDeviceList.Strings(index));
}

// The first match wins, so of two devices with the same name only the first is reachable here;
// GetDeviceByID tells them apart.
TPortableDevice* TPortableDeviceManager::GetDeviceByName(std::string_view deviceName) {
    CloseCurrent();
    for (int i = 0; i < FDeviceList.Count(); ++i)
        if (SameTextUtf8(FDeviceList.Objects(i).FriendlyName, deviceName))
            return Open(FDeviceList.Strings(i));
    return nullptr;
}

TPortableDevice* TPortableDeviceManager::GetDeviceByID(std::string_view deviceId) {
    CloseCurrent();
    for (int i = 0; i < FDeviceList.Count(); ++i)
        if (SameTextUtf8(FDeviceList.Strings(i), deviceId))
            return Open(FDeviceList.Strings(i));
    return nullptr;
}

// ---- one device ----------------------------------------------------------------------

TPortableDevice::TPortableDevice(TPortableDeviceManager& manager, std::string deviceId)
    : FDeviceManager(manager), FDeviceID(std::move(deviceId)) {
    // A call that succeeds but hands over no connection counts as a failure too, reported as
    // dvUnexpected because its own code says success.
    if (const TDevResult code = manager.Api().OpenDevice(FDeviceID, pDevice);
        !DevSucceeded(code) || !pDevice)
        RaiseDeviceError("TPortableDevice.Create:IPortableDevice.Open",
                         DevSucceeded(code) ? dvUnexpected : code);
    // The order matters: the content keeps the address of the connection, so pDevice must be set
    // by now, and the device object refers to the content.
    FContent = std::make_unique<TPortableDeviceContent>(*this);
    FDeviceObject = std::make_unique<TPortableDeviceObject>(*FContent, kRootId, 0, 0);
}

// Covers a device dropped without Close. The result of closing is ignored, since an exception
// leaving a destructor would end the program; call Close to learn of a failure.
TPortableDevice::~TPortableDevice() {
    if (!pDevice)
        return;
    FDeviceObject.reset();
    FContent.reset();
    pDevice->Close();
}

// Objects and content go before the connection they read through. The connection is moved to a
// local, so a second call does nothing and it is released even when this raises.
void TPortableDevice::Close() {
    FDeviceObject.reset();
    FContent.reset();
    std::unique_ptr<TDeviceConnection> device = std::move(pDevice);
    if (!device)
        return;
    if (const TDevResult code = device->Close(); !DevSucceeded(code))
        RaiseDeviceError("TPortableDevice.Destroy:pDevice.Close", code);
}

std::string TPortableDevice::DeviceName() {
    std::string text;
    if (const TDevResult code = FDeviceManager.Api().GetDeviceFriendlyName(FDeviceID, text);
        !DevSucceeded(code))
        RaiseDeviceError("TPortableDevice.GetDeviceName:IDeviceManager.GetDeviceFriendlyName",
                         code);
    return text;
}

std::string TPortableDevice::Manufacturer() {
    std::string text;
    if (const TDevResult code = FDeviceManager.Api().GetDeviceManufacturer(FDeviceID, text);
        !DevSucceeded(code))
        RaiseDeviceError("TPortableDevice.GetManufacturer:IDeviceManager.GetDeviceManufacturer",
                         code);
    return text;
}

std::string TPortableDevice::Description() {
    std::string text;
    if (const TDevResult code = FDeviceManager.Api().GetDeviceDescription(FDeviceID, text);
        !DevSucceeded(code))
        RaiseDeviceError("TPortableDevice.GetDescription:IDeviceManager.GetDeviceDescription",
                         code);
    return text;
}

// A failed read and a value of another type both give an empty text; the caller cannot tell them
// from a property that is empty.
std::string TPortableDevice::TextProperty(TDeviceProperty key) {
    TPropValue value;
    if (!DevSucceeded(FDeviceObject->GetProperty(key, value)))
        return {};
    const std::string* text = AsText(value);
    return text ? *text : std::string();
}

// Zero also stands for "could not be read". For the power source that matters, as 0 is "Battery"
// in the table; ask HasPowerSource to tell the two apart.
uint32_t TPortableDevice::NumberProperty(TDeviceProperty key) {
    TPropValue value;
    if (!DevSucceeded(FDeviceObject->GetProperty(key, value)))
        return 0;
    const uint32_t* number = std::get_if<uint32_t>(&value);
    return number ? *number : 0;
}

std::string TPortableDevice::Firmware() {
    return TextProperty(TDeviceProperty::dpFirmwareVersion);
}
std::string TPortableDevice::Model() {
    return TextProperty(TDeviceProperty::dpModel);
}
std::string TPortableDevice::Protocol() {
    return TextProperty(TDeviceProperty::dpProtocol);
}
std::string TPortableDevice::SerialNumber() {
    return TextProperty(TDeviceProperty::dpSerialNumber);
}
uint32_t TPortableDevice::PowerSource() {
    return NumberProperty(TDeviceProperty::dpPowerSource);
}
bool TPortableDevice::HasPowerSource() {
    TPropValue value;
    return DevSucceeded(FDeviceObject->GetProperty(TDeviceProperty::dpPowerSource, value)) &&
           std::holds_alternative<uint32_t>(value);
}
std::string TPortableDevice::PowerSourceAsString() {
    return PowerSourceText(PowerSource());
}
uint32_t TPortableDevice::PowerLevel() {
    return NumberProperty(TDeviceProperty::dpPowerLevel);
}
uint32_t TPortableDevice::DeviceType() {
    return NumberProperty(TDeviceProperty::dpDeviceType);
}
std::string TPortableDevice::DeviceTypeAsString() {
    return DeviceTypeText(DeviceType());
}

// ---- the content list ----------------------------------------------------------------

TPortableDeviceContent::TPortableDeviceContent(TPortableDevice& device)
    : pContent(&device.Connection()), FDevice(device) {}

TPortableDeviceContent::~TPortableDeviceContent() = default;

// Clears the list first, so object pointers fetched earlier must not be used again. False means
// that some object failed, yet the list still holds what was reached, with the failures in
// FErrorObjects.
bool TPortableDeviceContent::Refresh(TFindObjects callBack) {
    FObjectList.clear();
    FObjectIndex.clear();
    FErrorObjects.Clear();
    FFindCallback = std::move(callBack);
    bool ok = false;
    try {
        // Without a parent the root gets index 0, level 0 and parent index -1.
        ok = Enumerate(kRootId, nullptr);
    } catch (...) {
        // The callback is dropped on this path as well, so nothing it captured outlives the call.
        FFindCallback = nullptr;
        throw;
    }
    FFindCallback = nullptr;
    return ok;
}

// Walks depth first and lists a parent before its children. A device with storages A and B and a
// folder X in A gives device 0, A 1, X 2, B 3, so a parent's index is lower than its children's.
bool TPortableDeviceContent::Enumerate(const std::string& objectId, TPortableDeviceObject* parent) {
    const int level = parent ? parent->Level() + 1 : 0;
    const int parentIndex = parent ? parent->Index() : -1;
    const int index = ObjectCount();
    auto made = std::make_unique<TPortableDeviceObject>(*this, objectId, parentIndex, level);
    // A device that names an object twice (a loop in its tree) would be listed forever:
    // the object stays where it was first seen and the repeat counts as a failure.
    if (!FObjectIndex.try_emplace(made->ObjectID(), index).second) {
        FErrorObjects.AddError(objectId, dvInvalidData);
        return false;
    }
    // The list holds pointers, so it may grow during the recursion without moving the objects;
    // "object" and "parent" stay valid.
    FObjectList.push_back(std::move(made));
    TPortableDeviceObject* object = FObjectList.back().get();
    // Set before the callback and before the parent learns of the child, as DisplayName has
    // siblings named only for an object with an index.
    object->FIndex = index;
    if (FFindCallback)
        FFindCallback(index, objectId);
    if (parent)
        parent->AddChild(index);

    std::unique_ptr<TDeviceObjectEnum> children;
    const TDevResult code = pContent->EnumObjects(objectId, children);
    if (!DevSucceeded(code)) {
        // The object itself stays in the list although its children could not be listed; the
        // caller goes on with the next sibling.
        FErrorObjects.AddError(objectId, code);
        return false;
    }
    bool ok = true;
    // A success code other than dvOk is taken to mean that there are no children.
    if (code == dvOk && children) {
        for (;;) {
            std::vector<std::string> ids;
            const TDevResult next = children->Next(kIdBatch, ids);
            if (!DevSucceeded(next))
                break;
            // The call stands before "&& ok" on purpose: the other way round, one failed child
            // would keep its later siblings from being listed.
            for (const std::string& id : ids)
                ok = Enumerate(id, object) && ok;
            // Tested only after the batch has been walked, so IDs that arrive together with an end
            // code are not lost.
            if (next != dvOk)
                break;
        }
    }
    return ok;
}

TPortableDeviceObject* TPortableDeviceContent::GetObject(int index) const {
    if (index < 0 || index >= ObjectCount())
        return nullptr;
    return FObjectList[static_cast<size_t>(index)].get();
}

TPortableDeviceObject* TPortableDeviceContent::GetObjectByID(const std::string& objectId) const {
    const auto it = FObjectIndex.find(objectId);
    return it == FObjectIndex.end() ? nullptr : GetObject(it->second);
}

// On a hit, index is left at the object found, so the caller must raise it by one before searching
// on or it gets the same object again. A negative index starts at 0.
TPortableDeviceObject* TPortableDeviceContent::FindNextObject(TObjectType objectType,
                                                              int& index) const {
    index = std::max(index, 0);
    for (; index < ObjectCount(); ++index)
        if (GetObject(index)->ObjectType() == objectType)
            return GetObject(index);
    return nullptr;
}

TPortableDeviceObject* TPortableDeviceContent::DeviceObject() const {
    int index = 0;
    return FindNextObject(otDevice, index);
}

int TPortableDeviceContent::RootCount() const {
    int count = 0;
    for (const auto& object : FObjectList)
        count += object->ObjectType() == otRoot ? 1 : 0;
    return count;
}

TPortableDeviceObject* TPortableDeviceContent::RootObjects(int index) const {
    if (index < 0)
        return nullptr;
    // The index counts storages only, as it is lowered just for objects of that type. For index 1
    // the first storage lowers it to 0 and the second is returned.
    for (const auto& object : FObjectList)
        if (object->ObjectType() == otRoot && index-- == 0)
            return object.get();
    return nullptr;
}

int TPortableDeviceContent::FolderCount() const {
    int count = 0;
    for (const auto& object : FObjectList)
        count += object->ObjectType() == otFolder ? 1 : 0;
    return count;
}

TPortableDeviceObject* TPortableDeviceContent::GetObjectByPath(std::string_view path) const {
    // Device paths start with a storage's name, so an empty path, a leading backslash or a colon
    // anywhere is refused before any search.
    if (path.empty() || path.front() == '\\' || path.find(':') != std::string_view::npos)
        return nullptr;
    size_t slash = path.find('\\');
    const std::string_view first = path.substr(0, slash);
    TPortableDeviceObject* found = nullptr;
    for (const auto& object : FObjectList)
        if (object->ObjectType() == otRoot && SameTextUtf8(object->DisplayName(), first)) {
            found = object.get();
            break;
        }
    // Goes down one name per round. For "Card\DCIM\a.jpg" the storage "Card" is found above, then
    // "DCIM" among its children, then "a.jpg"; a name that is not found ends the walk with null.
    while (found && slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
        slash = path.find('\\');
        const std::string_view part = path.substr(0, slash);
        // Paths are made of display names, unique within a folder, which may differ from
        // the device's own names where those had to be made safe or unique; a device's own
        // name is still understood.
        TPortableDeviceObject* child = nullptr;
        for (int i = 0; i < found->ChildCount() && !child; ++i)
            if (SameTextUtf8(found->Children(i)->DisplayName(), part))
                child = found->Children(i);
        // All display names are tried before the device's own names, so a name given out by
        // NameChildren wins over another child's original one.
        found = child ? child : found->GetChildByName(part);
    }
    return found;
}

int TPortableDeviceContent::GetObjectIndexByPath(std::string_view path) const {
    const TPortableDeviceObject* object = GetObjectByPath(path);
    return object ? object->Index() : -1;
}

// ---- one object ----------------------------------------------------------------------

TPortableDeviceObject::TPortableDeviceObject(TPortableDeviceContent& content, std::string objectId,
                                             int parentIndex, int level)
    : FObjectID(std::move(objectId)), FContent(content), FParentIndex(parentIndex), FLevel(level) {}

TDevResult TPortableDeviceObject::GetProperty(TDeviceProperty key, TPropValue& value) const {
    return FContent.Connection().GetProperty(FObjectID, key, value);
}

// An empty cache means "not read yet", so a property that is really empty is asked for again at
// each call. True says only that the device answered: a value of another type leaves the cache
// empty.
bool TPortableDeviceObject::ReadText(TDeviceProperty key, std::string& cache) {
    if (!cache.empty())
        return true;
    TPropValue value;
    if (!DevSucceeded(GetProperty(key, value)))
        return false;
    if (std::string* text = std::get_if<std::string>(&value))
        cache = std::move(*text);
    return true;
}

const std::string& TPortableDeviceObject::ParentID() {
    ReadText(TDeviceProperty::dpParentId, FParentID);
    return FParentID;
}

const std::string& TPortableDeviceObject::ObjectName() {
    ReadText(TDeviceProperty::dpName, FObjectName);
    return FObjectName;
}

const std::string& TPortableDeviceObject::OriginalName() {
    ReadText(TDeviceProperty::dpOriginalFileName, FOriginalName);
    return FOriginalName;
}

TGuid TPortableDeviceObject::ContentGuid() {
    if (!FContentType.IsZero())
        return FContentType;
    TPropValue value;
    // A failed read is not cached, so the next call asks again. Until then the object counts as a
    // file, since ctUnspecified is among the file content types.
    if (!DevSucceeded(GetProperty(TDeviceProperty::dpContentType, value)))
        return ContentTypeGuidOf(ctUnspecified);
    const TGuid* guid = std::get_if<TGuid>(&value);
    FContentType = guid ? *guid : TGuid{};
    return FContentType;
}

TObjectFormat TPortableDeviceObject::ObjectFormat() {
    if (FObjectFormat.IsZero()) {
        TPropValue value;
        const TGuid* guid = nullptr;
        if (DevSucceeded(GetProperty(TDeviceProperty::dpFormat, value)))
            guid = std::get_if<TGuid>(&value);
        // Unlike in ContentGuid, the substitute for a failed read is stored too.
        FObjectFormat = guid ? *guid : ObjectFormatGuidOf(ofUnknown);
    }
    return ObjectFormatOfGuid(FObjectFormat);
}

TObjectType TPortableDeviceObject::ObjectType() {
    const TContentType type = ContentType();
    // The device and its storages share one content type; only the device has no parent ID.
    if (type == ctFunctionalObject)
        return ParentID().empty() ? otDevice : otRoot;
    if (type == ctFolder)
        return otFolder;
    return IsFileContentType(type) ? otFile : otUnknown;
}

std::string TPortableDeviceObject::SourceName() {
    std::string name;
    if (ObjectType() == otFile) {
        // Files prefer the original file name, which the other objects use only as second choice.
        // The object ID is the last resort: a file with ID "o12" and no names becomes "o12.data".
        name = OriginalName();
        if (name.empty())
            name = ObjectName();
        if (name.empty())
            name = FObjectID + ".data";
    } else {
        name = ObjectName();
        if (name.empty())
            name = OriginalName();
        if (name.empty())
            name = FObjectID;
    }
    return name;
}

const std::string& TPortableDeviceObject::DisplayName() {
    if (FDisplayName.empty()) {
        // Names are given to a whole folder at once, because whether one is unique depends on its
        // siblings.
        if (TPortableDeviceObject* parent = FContent.GetObject(FParentIndex); parent && FIndex >= 0)
            parent->NameChildren();
        // The device object stands outside the list and has no siblings.
        if (FDisplayName.empty())
            FDisplayName = SafeNamePart(SourceName());
    }
    return FDisplayName;
}

void TPortableDeviceObject::NameChildren() {
    // Children before FNamedChildren already have their names and keep them, so paths handed out
    // stay right. This counts on new children being added at the end.
    if (FNamedChildren >= FChildObjects.size())
        return;
    // The names given before (when children came after a first naming) are taken; the set
    // lives for this call only, so a large device keeps no second copy of its names.
    std::unordered_set<std::string> taken;
    taken.reserve(FChildObjects.size());
    for (size_t i = 0; i < FNamedChildren; ++i)
        taken.insert(ChangeTextCase(FContent.GetObject(FChildObjects[i])->FDisplayName,
                                    TTextChange::tcLower));
    std::unordered_map<std::string, int> nextNumber;
    struct TPending {
        TPortableDeviceObject* Child;
        std::string Name;
    };
    std::vector<TPending> pending;
    // Names the device gave that needed no change are kept first; the names that were made
    // safe, and repeats, are numbered after them.
    for (size_t i = FNamedChildren; i < FChildObjects.size(); ++i) {
        TPortableDeviceObject* child = FContent.GetObject(FChildObjects[i]);
        const std::string source = child->SourceName();
        std::string name = SafeNamePart(source);
        // The comparison comes first so that a changed name does not reserve its key. With
        // children ".." and "__" the first becomes "__" and waits, the second keeps its own name,
        // and the first ends as "__ (2)".
        if (name == source && taken.insert(ChangeTextCase(name, TTextChange::tcLower)).second)
            child->FDisplayName = std::move(name);
        else
            pending.push_back({child, std::move(name)});
    }
    for (TPending& entry : pending) {
        const std::string key = ChangeTextCase(entry.Name, TTextChange::tcLower);
        std::string name = entry.Name;
        if (!taken.insert(key).second) {
            // Before the extension of a file, so that the kind of file stays recognisable.
            const size_t dot =
                entry.Child->ObjectType() == otFile ? entry.Name.rfind('.') : std::string::npos;
            // A dot at the very start marks no extension: a repeated ".nomedia" becomes ".nomedia
            // (2)", while a repeated "IMG.jpg" becomes "IMG (2).jpg".
            const bool hasExtension = dot != std::string::npos && dot > 0;
            const std::string stem = hasExtension ? entry.Name.substr(0, dot) : entry.Name;
            const std::string extension = hasExtension ? entry.Name.substr(dot) : std::string();
            // The counter is kept per name, so many repeats of one name do not try the numbers
            // from 2 again each time.
            int& number = nextNumber.try_emplace(key, 2).first->second;
            do {
                // Numbers already in use are skipped: if the device has its own "IMG (2).jpg", the
                // repeat of "IMG.jpg" becomes "IMG (3).jpg".
                name = stem + " (" + std::to_string(number++) + ")" + extension;
            } while (!taken.insert(ChangeTextCase(name, TTextChange::tcLower)).second);
        }
        entry.Child->FDisplayName = std::move(name);
    }
    FNamedChildren = FChildObjects.size();
}

TPortableDeviceObject* TPortableDeviceObject::ParentObject() {
    // A flag of its own is needed because null is a valid answer, for an object directly below the
    // device or one whose parent is not listed.
    if (!FParentResolved) {
        const std::string& parentId = ParentID();
        // An empty ID is a failed read (tried again next time) or the device object's.
        if (parentId.empty())
            return nullptr;
        // Mostly the object it was listed below: no lookup needed then.
        TPortableDeviceObject* listedBelow = FContent.GetObject(FParentIndex);
        // The device itself is not handed out as a parent, which makes paths begin with the
        // storage's name.
        if (SameText(parentId, kRootId))
            FParentObject = nullptr;
        else if (listedBelow && listedBelow->FObjectID == parentId)
            FParentObject = listedBelow;
        else
            FParentObject = FContent.GetObjectByID(parentId);
        FParentResolved = true;
    }
    return FParentObject;
}

std::string TPortableDeviceObject::Path() {
    // Each parent is looked up once per object and the text is joined once, so that
    // listing a deep tree takes time in proportion to what is listed.
    // A device whose parents lead round in a circle must not hold us here.
    const size_t limit = static_cast<size_t>(FContent.ObjectCount()) + 1;
    size_t depth = 0;
    size_t length = 0;
    // The first pass only adds up lengths, one separator per name, and has DisplayName fill the
    // cached names the second pass reads. "Card\DCIM" gives 5 + 5 = 10, one more than the text
    // needs.
    for (TPortableDeviceObject* object = this; object && depth < limit;
         object = object->ParentObject(), ++depth)
        length += object->DisplayName().size() + 1;
    // Filled from its end, the object's own name last.
    std::string path(length - 1, '\\');
    size_t end = path.size();
    depth = 0;
    for (TPortableDeviceObject* object = this; object && depth < limit;
         object = object->ParentObject(), ++depth) {
        const std::string& name = object->FDisplayName;
        // For "Card\DCIM", end goes from 9 to 5, where "DCIM" is put, then steps to 4 over the
        // backslash already there, and "Card" lands at 0.
        end -= name.size();
        path.replace(end, name.size(), name);
        if (end > 0)
            --end;
    }
    return path;
}

// Not cached: each call asks the device. Zero may mean an empty object or a size that could not be
// read.
uint64_t TPortableDeviceObject::Size() const {
    TPropValue value;
    if (!DevSucceeded(GetProperty(TDeviceProperty::dpSize, value)))
        return 0;
    const uint64_t* size = std::get_if<uint64_t>(&value);
    return size ? *size : 0;
}

TDateTime TPortableDeviceObject::CreationTime() const {
    TPropValue value;
    if (DevSucceeded(GetProperty(TDeviceProperty::dpDateCreated, value)))
        if (const TPropDate* date = std::get_if<TPropDate>(&value))
            return date->Value;
    // Without a readable date the present time is returned, so two calls may differ.
    return Now();
}

TDateTime TPortableDeviceObject::LastWriteTime() const {
    // Some devices answer the date only at the second asking.
    for (int attempt = 0; attempt < 2; ++attempt) {
        TPropValue value;
        const TDevResult code = GetProperty(TDeviceProperty::dpDateModified, value);
        if (DevSucceeded(code)) {
            const TPropDate* date = std::get_if<TPropDate>(&value);
            // An answer of another type is still an answer and is not asked for again.
            return date ? date->Value : Now();
        }
        // An object without the property will not have it a moment later, nor will one
        // that is gone.
        if (code == dvNotSupported || code == dvFileNotFound || DevResultErrno(code) == ENOENT ||
            DevResultErrno(code) == ENOTDIR || DevResultErrno(code) == ENODEV)
            break;
        // The pause comes only between the two attempts, so a final failure costs no extra wait.
        if (attempt == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return Now();
}

TPortableDeviceObject* TPortableDeviceObject::Children(int index) const {
    if (index < 0 || index >= ChildCount())
        return nullptr;
    return FContent.GetObject(FChildObjects[static_cast<size_t>(index)]);
}

// Compares the names the device gave, not the display names, so several children may match; the
// first one is returned.
TPortableDeviceObject* TPortableDeviceObject::GetChildByName(std::string_view name) const {
    for (int i = 0; i < ChildCount(); ++i)
        if (TPortableDeviceObject* child = Children(i); SameTextUtf8(child->ObjectName(), name))
            return child;
    return nullptr;
}

TPortableDeviceObject* TPortableDeviceObject::GetChildByOriginalName(std::string_view name) const {
    for (int i = 0; i < ChildCount(); ++i)
        if (TPortableDeviceObject* child = Children(i); SameTextUtf8(child->OriginalName(), name))
            return child;
    return nullptr;
}

bool TPortableDeviceObject::CanWriteProperty(TObjectProperty objectProperty) const {
    // dpSize is the key for opSize; the two dates replace it below.
    TDeviceProperty key = TDeviceProperty::dpSize;
    if (objectProperty == opCreationTime)
        key = TDeviceProperty::dpDateCreated;
    else if (objectProperty == opLastWriteTime)
        key = TDeviceProperty::dpDateModified;
    bool canWrite = false;
    // A query that fails counts as "cannot be written".
    return DevSucceeded(FContent.Connection().CanWriteProperty(FObjectID, key, canWrite)) &&
           canWrite;
}

std::string TPortableDeviceObject::AddNameExtension(std::string_view filename) {
    std::string name(filename);
    // A name that has an extension is left alone even when it differs from the object's format;
    // "song" with the extension "mp3" becomes "song.mp3".
    if (!GetExt(name).empty())
        return name;
    const std::string extension = ObjectExtension();
    return extension.empty() ? name : name + "." + extension;
}

// On failure streamData stays reset, so the caller never finds a stream beside an error code.
TDevResult TPortableDeviceObject::GetFileStream(TFileStreamData& streamData) {
    streamData.Reset();
    std::unique_ptr<TDeviceDataStream> data;
    uint32_t optimalSize = 0;
    const TDevResult code = FContent.Connection().OpenStream(FObjectID, data, optimalSize);
    if (!DevSucceeded(code))
        return code;
    if (!data)
        return dvUnexpected;
    // The size is limited to what a signed 64-bit number holds, so a huge value cannot turn
    // negative and be taken as 0.
    const auto size = static_cast<int64_t>(std::min<uint64_t>(Size(), INT64_MAX));
    auto stream = std::make_shared<TDeviceObjectStream>(std::move(data), size, SourceName());
    // A reader of nothing never reads, so it could not learn of data the device failed to
    // announce: ask now.
    if (size == 0) {
        try {
            char probe = 0;
            // At an announced size of 0, Read goes straight to its end check. An object whose size
            // could not be read is 0 here as well, and fails with dvInvalidData if it does have
            // data.
            stream->Read(&probe, 1);
        } catch (const EDeviceReadError& e) {
            return e.Result();
        }
    }
    streamData.FileStream = std::move(stream);
    streamData.BufferSize = static_cast<int>(std::min<uint32_t>(optimalSize, 0x7FFFFFFF));
    return code;
}

TDevResult TPortableDeviceObject::GetFileData(TFileData& fileData, bool getStream) {
    // Reading the date can take two attempts and a pause; a caller that already knows it can pass
    // it to the other overload.
    return GetFileData(fileData, getStream, DateTimeToUtcFileTime(LastWriteTime()));
}

TDevResult TPortableDeviceObject::GetFileData(TFileData& fileData, bool getStream,
                                              const TFileTime& written) {
    fileData.Reset();
    fileData.FileName = DisplayName();
    fileData.FileSize = static_cast<int64_t>(std::min<uint64_t>(Size(), INT64_MAX));
    fileData.TimeStamps.Valid = true;
    fileData.TimeStamps.LastWriteTime = written;
    // The write time stands in for the access time, which is not asked from the device.
    fileData.TimeStamps.LastAccessTime = written;
    TDevResult code = dvOk;
    if (ObjectType() == otFile) {
        fileData.FileAttr = faNormal;
        if (getStream)
            code = GetFileStream(fileData.StreamData);
        // The permission bits where the device keeps them, read once the data are open (as
        // the file is then): no copy is to be more readable than its source.
        TPropValue mode;
        if (DevSucceeded(code) && DevSucceeded(GetProperty(TDeviceProperty::dpPermissions, mode)))
            if (const uint32_t* bits = std::get_if<uint32_t>(&mode))
                fileData.FileMode = S_IFREG | (*bits & 07777);
    } else {
        // Whatever is no file is described as a directory, objects of unknown type included.
        fileData.FileAttr = faDirectory;
    }
    return code;
}

// Failures come out in two ways: a source that cannot be opened raises, while later errors in
// creating, reading, writing or committing are returned as codes. Callers must handle both.
TDevResult TPortableDeviceObject::CopyToFile(const std::string& filename) {
    TFileStreamData source;
    if (const TDevResult code = GetFileStream(source); !DevSucceeded(code))
        RaiseDeviceError("TPortableDeviceObject.CopyToFile:IPortableDeviceResources.GetStream",
                         code);
    std::unique_ptr<TAtomicFileStream> target;
    try {
        // Created only after the source is open, so an object that cannot be read touches no
        // target.
        target = std::make_unique<TAtomicFileStream>(filename);
    } catch (const EStreamError& e) {
        // An exception without a system error number still has to be returned as a failure, hence
        // dvFail.
        return e.ErrorCode() != 0 ? DevResultFromErrno(e.ErrorCode()) : dvFail;
    }
    // At least 4096 bytes, as a device may suggest 0 and a read into an empty buffer would look
    // like the end of the data.
    std::vector<char> buffer(std::max(source.BufferSize, 0x1000));
    try {
        for (;;) {
            // Zero means the full announced size has arrived; data that end too early or run on
            // raise instead and are caught below.
            const size_t got = source.FileStream->Read(buffer.data(), buffer.size());
            if (got == 0)
                break;
            target->WriteBuffer(buffer.data(), got);
        }
    } catch (const EDeviceReadError& e) {
        return e.Result();
    } catch (const EStreamError& e) {
        return e.ErrorCode() != 0 ? DevResultFromErrno(e.ErrorCode()) : dvFail;
    }
    // Reached only after a complete copy; the early returns above leave the target uncommitted.
    if (const int error = target->Commit())
        return DevResultFromErrno(error);
    return dvOk;
}

} // namespace sl
