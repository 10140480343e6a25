/*
 * Reads MTP devices through libmtp and presents them as a tree of objects named by text IDs:
 * "DEVICE" at the top, storages below it, then folders and files. Detection yields raw devices,
 * opening one yields a source that wraps the libmtp handle, and a connection turns calls on IDs
 * into calls on that source, keeping the records it has seen. Connection and streams share one
 * state whose lock serialises access to the source. Detection has to come before opening, because
 * it initialises libmtp and supplies the raw device that is opened. When opening fails, the
 * device's USB node is examined to choose the error.
 */
#include "platform/PortableDevicesMtp.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>
#include <unordered_map>

namespace sl {

namespace {

// 262144 bytes: the most one partial read asks the device for, and the block size OpenStream
// recommends to its callers.
constexpr uint32_t kMtpTransferSize = 0x40000;

// The letter keeps storages and items with the same number apart: storage 65537 is "s65537", item
// 12 is "o12". ParseId undoes both forms.
std::string StorageId(uint32_t id) {
    return "s" + std::to_string(id);
}

std::string ItemId(uint32_t id) {
    return "o" + std::to_string(id);
}

// The number after the one-letter kind of an ID; false for IDs that are not ours.
bool ParseId(const std::string& id, char kind, uint32_t& number) {
    // Eleven characters are the letter and ten digits, as many as 4294967295 has, so strtoull
    // cannot overflow and the range check below sees the true value: "s4294967296" passes here and
    // fails there. The digit test is needed because strtoull itself would accept blanks or a sign
    // and stop quietly at a letter.
    if (id.size() < 2 || id[0] != kind || id.size() > 11 ||
        id.find_first_not_of("0123456789", 1) != std::string::npos)
        return false;
    const unsigned long long value = std::strtoull(id.c_str() + 1, nullptr, 10);
    if (value > 0xFFFFFFFFull)
        return false;
    number = static_cast<uint32_t>(value);
    return true;
}

// A text libmtp allocated, taken over and freed.
std::string TakeText(char* text) {
    std::string result = text ? text : "";
    std::free(text);
    return result;
}

// The device's state, shared by its connection and the streams it opened: the lock
// that serialises every call, and the records already seen.
struct TMtpState {
    // Not recursive: the connection's public methods and TMtpStream::Read take it, so the private
    // helpers they call must not take it again.
    std::mutex Lock;
    std::unique_ptr<TMtpSource> Source;
    // Filled on first need and kept once it is not empty; see ReadStorages.
    std::vector<TMtpStorageRecord> Storages;
    // By object ID. Nothing is erased, and the map's elements stay in place when it grows, so a
    // pointer to a record holds while the lock is held; listing a folder again overwrites its
    // items' records.
    std::unordered_map<std::string, TMtpRecord> Records;
};

// Reads one object from front to back. It holds a share of the state, so the source stays open for
// it even after the connection is gone.
class TMtpStream final : public TDeviceDataStream {
public:
    TMtpStream(std::shared_ptr<TMtpState> state, uint32_t item, uint64_t size)
        : FState(std::move(state)), FItem(item), FSize(size) {}
    // A call may give fewer bytes than asked for without being at the end; dvOk with got at 0 is
    // the end. For an object of 600000 bytes and a large buffer, a device with partial reads gives
    // at most 262144, 262144 and 75712 bytes, and the fourth call asks for the size again before
    // it reports the end.
    TDevResult Read(void* buffer, size_t count, size_t& got) override {
        got = 0;
        // Looks at the stream's own members only, so it needs no lock. Once the end is reached,
        // the device is not asked again.
        if (FEnded || count == 0)
            return dvOk;
        std::lock_guard lock(FState->Lock);
        bool grown = false;
        if (FOffset >= FSize) {
            // Devices may refuse a partial read that starts at the end, so none is asked
            // for there; the object's size is asked instead, so that one that grew after it
            // was listed is not cut at the listed size.
            FEnded = true;
            TMtpRecord now;
            if (const TDevResult code = FState->Source->Metadata(FItem, now); !DevSucceeded(code))
                return code;
            // An object that is unchanged or has shrunk ends here. One listed as empty comes this
            // way on its first call, so it is still read if it has content by now.
            if (now.Size <= FSize)
                return dvOk;
            FSize = now.Size;
            FEnded = false;
            grown = true;
        }
        // Never asks past the known size. If 600000 bytes are read and the object has grown to
        // 700000, at most 100000 are asked for. The difference is above 0 here, because the branch
        // above returns unless the size grew.
        count = static_cast<size_t>(std::min<uint64_t>(count, FSize - FOffset));
        const TDevResult code = FState->Source->ReadPart(FItem, FOffset, count, buffer, got);
        if (!DevSucceeded(code))
            return code;
        FOffset += got;
        // A read that gives nothing ends the stream even before FSize, as with an object that
        // became shorter after it was listed.
        FEnded = got == 0;
        // Larger now, yet nothing more to read (a whole copy made before it grew): the data
        // read are not what the device holds.
        return grown && got == 0 ? dvInvalidData : dvOk;
    }

private:
    std::shared_ptr<TMtpState> FState;
    uint32_t FItem;
    uint64_t FSize;
    uint64_t FOffset = 0;
    bool FEnded = false;
};

// The read-only view of one device. Each call that reaches the source holds the shared lock from
// start to end, as libmtp calls on one device must not overlap.
class TMtpConnection final : public TDeviceConnection {
public:
    explicit TMtpConnection(std::unique_ptr<TMtpSource> source)
        : FState(std::make_shared<TMtpState>()) {
        FState->Source = std::move(source);
    }

    // The kind of parent is told by its ID: the device lists its storages, a storage its top
    // level, and anything else must be an item. The listing is complete before the enumerator is
    // made, so walking it needs neither device nor lock.
    TDevResult EnumObjects(const std::string& parentId,
                           std::unique_ptr<TDeviceObjectEnum>& result) override {
        std::lock_guard lock(FState->Lock);
        std::vector<std::string> ids;
        uint32_t number = 0;
        if (parentId == "DEVICE") {
            if (const TDevResult code = ReadStorages(); !DevSucceeded(code))
                return code;
            for (const auto& storage : FState->Storages)
                ids.push_back(storage.Id);
        } else if (ParseId(parentId, 's', number)) {
            // The storage number goes to the source as it is, without a look at the known
            // storages.
            if (const TDevResult code = ListInto(number, LIBMTP_FILES_AND_FOLDERS_ROOT, ids);
                !DevSucceeded(code))
                return code;
        } else {
            const TMtpRecord* record = nullptr;
            if (const TDevResult code = Record(parentId, record); !DevSucceeded(code))
                return code;
            // A file as parent is no error: it gives an empty enumeration.
            if (record->IsFolder) {
                // Taken out of the record first, since ListInto writes to the map that the record
                // lives in.
                const uint32_t storage = record->StorageId;
                const uint32_t item = record->ItemId;
                if (const TDevResult code = ListInto(storage, item, ids); !DevSucceeded(code))
                    return code;
            }
        }
        result = std::make_unique<TListedObjects>(std::move(ids));
        return dvOk;
    }

    // Answers from the records kept by earlier listings where it can, so asking for several
    // properties of a listed item costs no further device traffic. The values are as old as the
    // last listing or metadata call for that item.
    TDevResult GetProperty(const std::string& objectId, TDeviceProperty key,
                           TPropValue& value) override {
        std::lock_guard lock(FState->Lock);
        uint32_t number = 0;
        if (objectId == "DEVICE") {
            switch (key) {
            case TDeviceProperty::dpParentId:
                value = std::string();
                return dvOk;
            case TDeviceProperty::dpName:
                value = FState->Source->DeviceName();
                return dvOk;
            case TDeviceProperty::dpContentType:
                value = ContentTypeGuid(TDeviceContent::dcFunctionalObject);
                return dvOk;
            case TDeviceProperty::dpFormat:
                value = FormatGuid(TDeviceFormat::dfPropsOnly);
                return dvOk;
            default:
                // What is not part of the object tree, such as model, firmware or battery, is
                // asked of the source each time and not kept.
                return FState->Source->DeviceProperty(key, value);
            }
        }
        if (ParseId(objectId, 's', number)) {
            // A caller may use a storage ID it kept without having listed the device first, so the
            // storages are read here if need be.
            if (const TDevResult code = ReadStorages(); !DevSucceeded(code))
                return code;
            for (const auto& storage : FState->Storages) {
                if (storage.StorageId != number)
                    continue;
                switch (key) {
                case TDeviceProperty::dpParentId:
                    value = std::string("DEVICE");
                    return dvOk;
                case TDeviceProperty::dpName:
                    value = storage.Name;
                    return dvOk;
                case TDeviceProperty::dpContentType:
                    value = ContentTypeGuid(TDeviceContent::dcFunctionalObject);
                    return dvOk;
                case TDeviceProperty::dpFormat:
                    value = FormatGuid(TDeviceFormat::dfUnspecified);
                    return dvOk;
                default:
                    return dvNotSupported;
                }
            }
            return dvNotFound;
        }
        const TMtpRecord* record = nullptr;
        if (const TDevResult code = Record(objectId, record); !DevSucceeded(code))
            return code;
        switch (key) {
        case TDeviceProperty::dpParentId:
            value = record->ParentId;
            return dvOk;
        case TDeviceProperty::dpName:
        case TDeviceProperty::dpOriginalFileName:
            value = record->Name;
            return dvOk;
        case TDeviceProperty::dpContentType:
            value = ContentTypeGuid(record->Content);
            return dvOk;
        case TDeviceProperty::dpFormat:
            value = FormatGuid(record->Format);
            return dvOk;
        case TDeviceProperty::dpSize:
            // A folder's record holds size 0, which would look like an empty file, so the property
            // is refused instead.
            if (record->IsFolder)
                return dvNotSupported;
            value = record->Size;
            return dvOk;
        case TDeviceProperty::dpDateModified:
            if (!record->HasModified)
                return dvNotSupported;
            value = record->Modified;
            return dvOk;
        default:
            return dvNotSupported;
        }
    }

    // Nothing can be written through this connection, whatever the object or property; the ID is
    // not checked.
    TDevResult CanWriteProperty(const std::string&, TDeviceProperty, bool& canWrite) override {
        canWrite = false;
        return dvOk;
    }

    TDevResult OpenStream(const std::string& objectId, std::unique_ptr<TDeviceDataStream>& result,
                          uint32_t& optimalSize) override {
        std::lock_guard lock(FState->Lock);
        const TMtpRecord* record = nullptr;
        if (const TDevResult code = Record(objectId, record); !DevSucceeded(code))
            return code;
        if (record->IsFolder)
            return dvNotSupported;
        // Number and size are copied, so the stream does not depend on the record, which a later
        // listing may replace. The size is only a starting point: Read asks again when it gets
        // there.
        result = std::make_unique<TMtpStream>(FState, record->ItemId, record->Size);
        optimalSize = kMtpTransferSize;
        return dvOk;
    }

    // Releases nothing. The source goes with the last owner of the state, be it this connection or
    // a stream still in use.
    TDevResult Close() override { return dvOk; }

private:
    // Callers hold the lock.
    TDevResult ReadStorages() {
        // An empty list is not taken as final: a device that showed no storage is asked again at
        // the next call.
        if (!FState->Storages.empty())
            return dvOk;
        return FState->Source->Storages(FState->Storages);
    }

    TDevResult ListInto(uint32_t storage, uint32_t parent, std::vector<std::string>& ids) {
        std::vector<TMtpRecord> records;
        if (const TDevResult code = FState->Source->List(storage, parent, records);
            !DevSucceeded(code))
            return code;
        for (auto& record : records) {
            // The ID must be copied before the record is moved into the map, as the moved-from
            // record no longer has a dependable ID.
            ids.push_back(record.Id);
            FState->Records[record.Id] = std::move(record);
        }
        return dvOk;
    }

    // Finds an item's record among those seen, or asks the device and keeps the answer, so that an
    // ID works without its folder having been listed. "DEVICE" and storage IDs are no items and
    // give dvInvalidArg, which is how OpenStream refuses them.
    TDevResult Record(const std::string& id, const TMtpRecord*& record) {
        if (const auto it = FState->Records.find(id); it != FState->Records.end()) {
            record = &it->second;
            return dvOk;
        }
        uint32_t number = 0;
        if (!ParseId(id, 'o', number))
            return dvInvalidArg;
        TMtpRecord fresh;
        if (const TDevResult code = FState->Source->Metadata(number, fresh); !DevSucceeded(code))
            return code;
        record = &(FState->Records[id] = std::move(fresh));
        return dvOk;
    }

    std::shared_ptr<TMtpState> FState;
};

// ---- libmtp itself -------------------------------------------------------------------

void InitLibMtp() {
    // LIBMTP_Init must run before other libmtp calls; call_once keeps it to a single run even when
    // several threads detect devices at the same time.
    static std::once_flag once;
    std::call_once(once, [] { LIBMTP_Init(); });
}

// Owns the opened device and one spool file. It does no locking itself and relies on its user, the
// connection's state, to make one call at a time.
class TLibMtpSource final : public TMtpSource {
public:
    // Whether the device can read parts of an object is asked once here, and decides for good
    // between the two ways ReadPart works.
    explicit TLibMtpSource(LIBMTP_mtpdevice_t* device)
        : FDevice(device),
          FPartial(LIBMTP_Check_Capability(device, LIBMTP_DEVICECAP_GetPartialObject) != 0) {}
    ~TLibMtpSource() override {
        DropSpool();
        LIBMTP_Release_Device(FDevice);
    }
    TLibMtpSource(const TLibMtpSource&) = delete;
    TLibMtpSource& operator=(const TLibMtpSource&) = delete;

    TDevResult Storages(std::vector<TMtpStorageRecord>& storages) override {
        storages.clear();
        if (LIBMTP_Get_Storage(FDevice, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0)
            return Failure();
        for (const LIBMTP_devicestorage_t* s = FDevice->storage; s; s = s->next)
            storages.push_back(MapMtpStorage(*s));
        return dvOk;
    }

    TDevResult List(uint32_t storageId, uint32_t parentId,
                    std::vector<TMtpRecord>& records) override {
        records.clear();
        // Null stands for an empty folder as well as for a failure; only the error stack tells
        // them apart. This is why errors that have been dealt with must be cleared from it: a
        // leftover one would turn an empty folder into a read fault.
        LIBMTP_file_t* file = LIBMTP_Get_Files_And_Folders(FDevice, storageId, parentId);
        if (!file && LIBMTP_Get_Errorstack(FDevice))
            return Failure();
        while (file) {
            // Each entry is freed once it is mapped, so the link to the next one has to be read
            // before that.
            LIBMTP_file_t* next = file->next;
            TMtpRecord record = MapMtpFile(*file);
            // Items of the storage's top may name no parent.
            if (parentId != LIBMTP_FILES_AND_FOLDERS_ROOT)
                record.ParentId = ItemId(parentId);
            records.push_back(std::move(record));
            LIBMTP_destroy_file_t(file);
            file = next;
        }
        return dvOk;
    }

    TDevResult Metadata(uint32_t itemId, TMtpRecord& record) override {
        LIBMTP_file_t* file = LIBMTP_Get_Filemetadata(FDevice, itemId);
        // Null without a recorded error means that the device has no such item.
        if (!file)
            return LIBMTP_Get_Errorstack(FDevice) ? Failure() : dvNotFound;
        record = MapMtpFile(*file);
        LIBMTP_destroy_file_t(file);
        return dvOk;
    }

    TDevResult ReadPart(uint32_t itemId, uint64_t offset, size_t count, void* buffer,
                        size_t& got) override {
        got = 0;
        if (!FPartial)
            return ReadSpooled(itemId, offset, count, buffer, got);
        unsigned char* data = nullptr;
        unsigned int size = 0;
        // Larger requests are cut to one transfer, so a count of 1000000 yields at most 262144
        // bytes; the stream comes back for the rest.
        const auto want = static_cast<uint32_t>(std::min<size_t>(count, kMtpTransferSize));
        if (LIBMTP_GetPartialObject(FDevice, itemId, offset, want, &data, &size) != 0) {
            std::free(data);
            return Failure();
        }
        // Bounded by the caller's count, so that a device answering with more than was asked
        // cannot overrun the buffer.
        got = std::min<size_t>(size, count);
        if (got > 0)
            std::copy(data, data + got, static_cast<unsigned char*>(buffer));
        std::free(data);
        return dvOk;
    }

    TDevResult DeviceProperty(TDeviceProperty key, TPropValue& value) override {
        auto text = [&](char* t) {
            std::string s = TakeText(t);
            if (s.empty())
                return dvNotSupported;
            value = std::move(s);
            return dvOk;
        };
        switch (key) {
        case TDeviceProperty::dpFirmwareVersion:
            return text(LIBMTP_Get_Deviceversion(FDevice));
        case TDeviceProperty::dpModel:
            return text(LIBMTP_Get_Modelname(FDevice));
        case TDeviceProperty::dpSerialNumber:
            return text(LIBMTP_Get_Serialnumber(FDevice));
        case TDeviceProperty::dpProtocol:
            value = std::string("MTP");
            return dvOk;
        case TDeviceProperty::dpPowerLevel: {
            uint8_t maximum = 0;
            uint8_t current = 0;
            // A maximum of 0 would divide by zero below. The failure is cleared from the error
            // stack, because a missing battery level says nothing about the next call.
            if (LIBMTP_Get_Batterylevel(FDevice, &maximum, &current) != 0 || maximum == 0) {
                LIBMTP_Clear_Errorstack(FDevice);
                return dvNotSupported;
            }
            // Percent, rounded down: 3 of 4 gives 75, 2 of 3 gives 66.
            value = static_cast<uint32_t>(current * 100u / maximum);
            return dvOk;
        }
        default:
            return dvNotSupported;
        }
    }

    // The name given to the device by its user, else its model name; empty when it has neither.
    // Failing to supply one is no error here, so the stack is cleared.
    std::string DeviceName() override {
        std::string name = TakeText(LIBMTP_Get_Friendlyname(FDevice));
        if (name.empty())
            name = TakeText(LIBMTP_Get_Modelname(FDevice));
        LIBMTP_Clear_Errorstack(FDevice);
        return name;
    }

private:
    // For libmtp calls that failed: clears the error stack, so that List and Metadata do not take
    // this error for one of their own, and gives the general read error.
    TDevResult Failure() {
        LIBMTP_Clear_Errorstack(FDevice);
        return dvReadFault;
    }

    // Devices without partial reads hand out whole objects only: the object goes to an
    // unnamed temporary file, read from there piece by piece.
    TDevResult ReadSpooled(uint32_t itemId, uint64_t offset, size_t count, void* buffer,
                           size_t& got) {
        // The copy is kept while the same object is read, so the pieces of one stream cost one
        // download. There is only one spool: two streams taking turns on different objects fetch
        // the whole object again at each change. A kept copy does not follow changes on the
        // device, the case Read reports as dvInvalidData.
        if (FSpool < 0 || FSpoolItem != itemId) {
            DropSpool();
            const char* tmp = std::getenv("TMPDIR");
            const std::string folder = tmp && *tmp ? tmp : "/tmp";
            // With O_TMPFILE the file has no name in the folder, so it vanishes when the
            // descriptor is closed, even if the program dies.
            FSpool = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (FSpool < 0)
                return DevResultFromErrno(errno);
            if (LIBMTP_Get_File_To_File_Descriptor(FDevice, itemId, FSpool, nullptr, nullptr) !=
                0) {
                // A partly written copy must not stay, or the next read would take it for the
                // object.
                DropSpool();
                return Failure();
            }
            FSpoolItem = itemId;
        }
        // pread takes its own offset, so it does not matter that the download left the file
        // position at the end. An offset at or past the end gives 0 bytes, which the stream takes
        // as the end.
        const ssize_t n = pread(FSpool, buffer, count, static_cast<off_t>(offset));
        if (n < 0)
            return DevResultFromErrno(errno);
        got = static_cast<size_t>(n);
        return dvOk;
    }

    void DropSpool() {
        if (FSpool >= 0)
            close(FSpool);
        FSpool = -1;
    }

    // Owned; released in the destructor.
    LIBMTP_mtpdevice_t* FDevice;
    bool FPartial;
    int FSpool = -1;
    // Means something only while FSpool is a valid descriptor.
    uint32_t FSpoolItem = 0;
};

// Builds a name from the entry libmtp supplies, without opening the device. A missing vendor or
// product is left out along with the blank between them; with neither, the USB numbers serve, so
// 0x1234 and 0xab give "MTP device 1234:00ab".
std::string RawDeviceName(const LIBMTP_raw_device_t& raw) {
    const LIBMTP_device_entry_t& entry = raw.device_entry;
    std::string name;
    if (entry.vendor)
        name = entry.vendor;
    if (entry.product)
        name += (name.empty() ? "" : " ") + std::string(entry.product);
    if (name.empty()) {
        char text[40];
        std::snprintf(text, sizeof text, "MTP device %04x:%04x", entry.vendor_id, entry.product_id);
        name = text;
    }
    return name;
}

} // namespace

// The type the device states decides; the file name is consulted only for types without a case
// here. Types whose content is clear but which have no format of their own here, such as QT or
// MHT, get dfUnspecified. MP4 counts as video, M4A as audio.
TFileKind MtpFileKind(LIBMTP_filetype_t type, const std::string& name) {
    using C = TDeviceContent;
    using F = TDeviceFormat;
    switch (type) {
    case LIBMTP_FILETYPE_FOLDER:
        return {C::dcFolder, F::dfUnspecified};
    case LIBMTP_FILETYPE_WAV:
        return {C::dcAudio, F::dfWave};
    case LIBMTP_FILETYPE_MP3:
        return {C::dcAudio, F::dfMp3};
    case LIBMTP_FILETYPE_WMA:
        return {C::dcAudio, F::dfWma};
    case LIBMTP_FILETYPE_OGG:
        return {C::dcAudio, F::dfOgg};
    case LIBMTP_FILETYPE_AUDIBLE:
        return {C::dcAudio, F::dfAudible};
    case LIBMTP_FILETYPE_MP4:
        return {C::dcVideo, F::dfMp4};
    case LIBMTP_FILETYPE_UNDEF_AUDIO:
        return {C::dcAudio, F::dfUnspecified};
    case LIBMTP_FILETYPE_WMV:
        return {C::dcVideo, F::dfWmv};
    case LIBMTP_FILETYPE_AVI:
        return {C::dcVideo, F::dfAvi};
    case LIBMTP_FILETYPE_MPEG:
        return {C::dcVideo, F::dfMpeg};
    case LIBMTP_FILETYPE_ASF:
        return {C::dcVideo, F::dfAdvStream};
    case LIBMTP_FILETYPE_QT:
    case LIBMTP_FILETYPE_UNDEF_VIDEO:
        return {C::dcVideo, F::dfUnspecified};
    case LIBMTP_FILETYPE_JPEG:
        return {C::dcImage, F::dfExif};
    case LIBMTP_FILETYPE_JFIF:
        return {C::dcImage, F::dfJpgInterchange};
    case LIBMTP_FILETYPE_TIFF:
        return {C::dcImage, F::dfTiff};
    case LIBMTP_FILETYPE_BMP:
        return {C::dcImage, F::dfBmp};
    case LIBMTP_FILETYPE_GIF:
        return {C::dcImage, F::dfGif};
    case LIBMTP_FILETYPE_PICT:
        return {C::dcImage, F::dfPict};
    case LIBMTP_FILETYPE_PNG:
        return {C::dcImage, F::dfPng};
    case LIBMTP_FILETYPE_VCALENDAR1:
        return {C::dcCalendar, F::dfVCalendar};
    case LIBMTP_FILETYPE_VCALENDAR2:
        return {C::dcCalendar, F::dfICalendar};
    case LIBMTP_FILETYPE_VCARD2:
        return {C::dcContact, F::dfVCard2};
    case LIBMTP_FILETYPE_VCARD3:
        return {C::dcContact, F::dfVCard3};
    case LIBMTP_FILETYPE_WINDOWSIMAGEFORMAT:
        return {C::dcImage, F::dfWinImg};
    case LIBMTP_FILETYPE_WINEXEC:
        return {C::dcProgram, F::dfExecutable};
    case LIBMTP_FILETYPE_TEXT:
        return {C::dcDocument, F::dfText};
    case LIBMTP_FILETYPE_HTML:
        return {C::dcDocument, F::dfHtml};
    case LIBMTP_FILETYPE_AAC:
        return {C::dcAudio, F::dfAdvAudioCoding};
    case LIBMTP_FILETYPE_FLAC:
        return {C::dcAudio, F::dfFlac};
    case LIBMTP_FILETYPE_MP2:
        return {C::dcAudio, F::dfMp2};
    case LIBMTP_FILETYPE_M4A:
        return {C::dcAudio, F::dfM4a};
    case LIBMTP_FILETYPE_DOC:
        return {C::dcDocument, F::dfMSWord};
    case LIBMTP_FILETYPE_XML:
        return {C::dcDocument, F::dfXml};
    case LIBMTP_FILETYPE_XLS:
        return {C::dcDocument, F::dfMSExcel};
    case LIBMTP_FILETYPE_PPT:
        return {C::dcDocument, F::dfMSPowerpoint};
    case LIBMTP_FILETYPE_MHT:
        return {C::dcDocument, F::dfUnspecified};
    case LIBMTP_FILETYPE_JP2:
        return {C::dcImage, F::dfJp2};
    case LIBMTP_FILETYPE_JPX:
        return {C::dcImage, F::dfJpX};
    case LIBMTP_FILETYPE_ALBUM:
        return {C::dcMixedContentAlbum, F::dfUnspecified};
    case LIBMTP_FILETYPE_PLAYLIST:
        return {C::dcPlayList, F::dfUnspecified};
    default:
        return FileKindOfName(name);
    }
}

// Copies what is needed, so the libmtp entry can be freed afterwards. Item 12 on storage 65537
// gets the ID "o12"; with parent 0 its ParentId is "s65537", with parent 7 it is "o7".
TMtpRecord MapMtpFile(const LIBMTP_file_t& file) {
    TMtpRecord record;
    record.ItemId = file.item_id;
    record.StorageId = file.storage_id;
    record.Id = ItemId(file.item_id);
    record.Name = file.filename ? file.filename : "";
    record.IsFolder = file.filetype == LIBMTP_FILETYPE_FOLDER;
    // The top of a storage is parent 0 (or "all" in some devices' answers).
    record.ParentId = file.parent_id == 0 || file.parent_id == LIBMTP_FILES_AND_FOLDERS_ROOT
                          ? StorageId(file.storage_id)
                          : ItemId(file.parent_id);
    const TFileKind kind = MtpFileKind(file.filetype, record.Name);
    record.Content = kind.Content;
    record.Format = kind.Format;
    record.Size = record.IsFolder ? 0 : file.filesize;
    // A date of 0 means that none was given; without the flag the item would seem to date from
    // 1970.
    record.HasModified = file.modificationdate > 0;
    if (record.HasModified)
        record.Modified = PropDateFromUnix(static_cast<int64_t>(file.modificationdate));
    return record;
}

// Prefers the description, then the volume identifier, passing over null and empty ones. With
// neither, the number makes the name: 65537 gives "Storage 00010001".
TMtpStorageRecord MapMtpStorage(const LIBMTP_devicestorage_t& storage) {
    TMtpStorageRecord record;
    record.StorageId = storage.id;
    record.Id = StorageId(storage.id);
    if (storage.StorageDescription && *storage.StorageDescription)
        record.Name = storage.StorageDescription;
    else if (storage.VolumeIdentifier && *storage.VolumeIdentifier)
        record.Name = storage.VolumeIdentifier;
    else {
        char text[24];
        std::snprintf(text, sizeof text, "Storage %08X", storage.id);
        record.Name = text;
    }
    return record;
}

// Takes ownership of the source. The connection knows it through the TMtpSource interface alone,
// so any implementation will do.
std::unique_ptr<TDeviceConnection> OpenMtpConnection(std::unique_ptr<TMtpSource> source) {
    return std::make_unique<TMtpConnection>(std::move(source));
}

// ---- the source of libmtp devices ----------------------------------------------------

// ---- the system as the source of libmtp devices sees it -------------------------------

TDevResult TMtpSystem::Detect(std::vector<LIBMTP_raw_device_t>& devices) {
    InitLibMtp();
    devices.clear();
    LIBMTP_raw_device_t* raws = nullptr;
    int count = 0;
    const LIBMTP_error_number_t error = LIBMTP_Detect_Raw_Devices(&raws, &count);
    // No device attached is an ordinary result: success with an empty list.
    if (error == LIBMTP_ERROR_NO_DEVICE_ATTACHED)
        return dvOk;
    if (error != LIBMTP_ERROR_NONE) {
        std::free(raws);
        return error == LIBMTP_ERROR_MEMORY_ALLOCATION ? dvOutOfMemory : dvGenFailure;
    }
    // The entries are copied before the array that libmtp allocated is freed.
    devices.assign(raws, raws + count);
    std::free(raws);
    return dvOk;
}

// Does not initialise libmtp itself: the raw device comes from Detect, which has done so. The
// device is opened uncached, as the folder-by-folder listing in List requires; this also avoids
// reading the whole object tree at the start. The copy is there because libmtp wants a pointer it
// may write through.
std::unique_ptr<TMtpSource> TMtpSystem::Open(const LIBMTP_raw_device_t& device) {
    LIBMTP_raw_device_t copy = device;
    LIBMTP_mtpdevice_t* opened = LIBMTP_Open_Raw_Device_Uncached(&copy);
    if (!opened)
        return nullptr;
    return std::make_unique<TLibMtpSource>(opened);
}

// Gives 0 when the node can be both read and written, else the errno. USB access needs both.
int TMtpSystem::NodeAccess(const std::string& node) {
    return access(node.c_str(), R_OK | W_OK) == 0 ? 0 : errno;
}

// Finds the processes that have the node open by comparing the links in /proc/<pid>/fd with its
// path, and gives their names, one entry per process. Processes whose descriptors cannot be read
// are passed over, so an empty result means that no holder was found, not that there is none.
std::vector<std::string> TMtpSystem::NodeHolders(const std::string& node) {
    std::vector<std::string> holders;
    const std::string self = std::to_string(getpid());
    DIR* processes = opendir("/proc");
    if (!processes)
        return holders;
    while (const dirent* process = readdir(processes)) {
        const std::string pid = process->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        const std::string fdFolder = "/proc/" + pid + "/fd";
        DIR* handles = opendir(fdFolder.c_str());
        if (!handles)
            continue; // gone, or another user's
        bool holds = false;
        while (const dirent* handle = readdir(handles)) {
            char target[256];
            const ssize_t n = readlinkat(dirfd(handles), handle->d_name, target, sizeof target);
            // readlinkat adds no terminating zero, so the length it returns bounds the text.
            // Entries that are no links, such as ".", give -1 and are skipped.
            if (n > 0 && std::string(target, static_cast<size_t>(n)) == node) {
                holds = true;
                break;
            }
        }
        closedir(handles);
        if (!holds)
            continue;
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string name;
        std::getline(comm, name);
        // Added even when the name could not be read: an empty name still counts as a holder and
        // leads to dvBusy.
        holders.push_back(name);
    }
    closedir(processes);
    return holders;
}

// The usual Linux path of a USB device, both numbers padded to three digits: bus 1, device 5 gives
// "/dev/bus/usb/001/005".
std::string MtpDeviceNode(const LIBMTP_raw_device_t& device) {
    char node[40];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", device.bus_location,
                  static_cast<unsigned>(device.devnum));
    return node;
}

// Chooses the error in order: missing rights first, then a desktop service holding the node, then
// another holder, and dvGenFailure when nothing explains it. Other access errors, such as a node
// that is gone, fall through to the later steps.
TDevResult MtpOpenFailure(TMtpSystem& system, const LIBMTP_raw_device_t& device) {
    const std::string node = MtpDeviceNode(device);
    if (const int error = system.NodeAccess(node); error == EACCES || error == EPERM)
        return dvAccessDenied;
    // The desktop's own MTP services (and the FUSE mounts) keep the device's interface.
    static const char* const desktop[] = {
        "gvfsd-mtp", "gvfsd-gphoto2", "kiod5",    "kiod6", "kioworker",    "kioslave5",
        "jmtpfs",    "simple-mtpfs",  "go-mtpfs", "mtpfs", "aft-mtp-mount"};
    const std::vector<std::string> holders = system.NodeHolders(node);
    // One desktop service among the holders is enough for dvHeldByDesktop, whatever else has the
    // node open.
    for (const std::string& holder : holders)
        if (std::find(std::begin(desktop), std::end(desktop), holder) != std::end(desktop))
            return dvHeldByDesktop;
    return holders.empty() ? dvGenFailure : dvBusy;
}

// ---- the source of libmtp devices ----------------------------------------------------

TDevResult TMtpDeviceApi::GetDevices(std::vector<std::string>& ids) {
    ids.clear();
    FDevices.clear();
    // Set before detection, so a failed attempt also counts as listed: Find then reports unknown
    // IDs instead of detecting again, until GetDevices is called anew.
    FListed = true;
    std::vector<LIBMTP_raw_device_t> raws;
    if (const TDevResult code = FSystem->Detect(raws); !DevSucceeded(code))
        return code;
    for (const LIBMTP_raw_device_t& raw : raws) {
        // Bus and device number, as in "mtp:1:5". The system assigns the device number on
        // connection, so the ID is not a lasting name for a device that is plugged in again.
        const std::string id =
            "mtp:" + std::to_string(raw.bus_location) + ":" + std::to_string(raw.devnum);
        FDevices.emplace_back(id, raw);
        ids.push_back(id);
    }
    return dvOk;
}

// Lists the devices if that has not been tried yet, so an ID kept by the caller works without a
// call to GetDevices. A failed listing shows as null, like an unknown ID. The pointer goes into
// FDevices and holds until the next GetDevices.
const LIBMTP_raw_device_t* TMtpDeviceApi::Find(const std::string& id) {
    if (!FListed) {
        std::vector<std::string> ids;
        GetDevices(ids);
    }
    for (const auto& [ownId, raw] : FDevices)
        if (ownId == id)
            return &raw;
    return nullptr;
}

TDevResult TMtpDeviceApi::GetDeviceFriendlyName(const std::string& id, std::string& name) {
    const LIBMTP_raw_device_t* raw = Find(id);
    if (!raw)
        return dvNotFound;
    name = RawDeviceName(*raw);
    return dvOk;
}

TDevResult TMtpDeviceApi::GetDeviceManufacturer(const std::string& id, std::string& text) {
    const LIBMTP_raw_device_t* raw = Find(id);
    if (!raw)
        return dvNotFound;
    // An entry without a vendor gives an empty text and still dvOk; only an ID that is not found
    // is an error.
    text = raw->device_entry.vendor ? raw->device_entry.vendor : "";
    return dvOk;
}

TDevResult TMtpDeviceApi::GetDeviceDescription(const std::string& id, std::string& text) {
    const LIBMTP_raw_device_t* raw = Find(id);
    if (!raw)
        return dvNotFound;
    text = raw->device_entry.product ? raw->device_entry.product : "";
    return dvOk;
}

// Hands out a connection only after the device has shown at least one storage. On the other paths
// result is left untouched.
TDevResult TMtpDeviceApi::OpenDevice(const std::string& id,
                                     std::unique_ptr<TDeviceConnection>& result) {
    const LIBMTP_raw_device_t* raw = Find(id);
    if (!raw)
        return dvNotFound;
    std::unique_ptr<TMtpSource> source = FSystem->Open(*raw);
    // libmtp gives no reason: find out why, rather than guess.
    if (!source)
        return MtpOpenFailure(*FSystem, *raw);
    // A locked phone opens, but shows no storage until it is unlocked and allows file
    // transfer.
    std::vector<TMtpStorageRecord> storages;
    // A failed storage query is treated like an empty list. Returning drops the source, which
    // releases the device, so it can be opened afresh once it is unlocked. The list serves this
    // test only; the connection reads the storages itself.
    if (!DevSucceeded(source->Storages(storages)) || storages.empty())
        return dvDeviceLocked;
    result = OpenMtpConnection(std::move(source));
    return dvOk;
}

} // namespace sl
