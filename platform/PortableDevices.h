#pragma once
// Portable devices (phones, cameras, media players, cards) as one object model: a device
// manager lists devices by ID with friendly name, manufacturer and description; an opened
// device is a tree of objects below the root object "DEVICE" (the device itself, its
// storages, their folders and files), each with properties and, for files, a data stream.
//
// The backends: folders mounted by the desktop or named in STOWLINE_DEVICES
// (PortableDevicesFolder.h), phones reached through libmtp (PortableDevicesMtp.h), and a
// scripted device for tests (PortableDevicesScripted.h). Calls answer with result codes
// in the classic 32-bit form (negative = failure, 1 = "succeeded, nothing more"), so the
// layer above can carry them in its error texts and lists; nothing here throws.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace sl {

// ---- result codes --------------------------------------------------------------------

using TDevResult = int32_t;

inline constexpr TDevResult dvOk = 0;
inline constexpr TDevResult dvFalse = 1; // succeeded, with nothing (more) to give
inline constexpr TDevResult dvNotImplemented = int32_t(0x80004001);
inline constexpr TDevResult dvFail = int32_t(0x80004005);
inline constexpr TDevResult dvUnexpected = int32_t(0x8000FFFF);
inline constexpr TDevResult dvFileNotFound = int32_t(0x80070002);
inline constexpr TDevResult dvAccessDenied = int32_t(0x80070005);
inline constexpr TDevResult dvOutOfMemory = int32_t(0x8007000E);
inline constexpr TDevResult dvInvalidData = int32_t(0x8007000D);
inline constexpr TDevResult dvReadFault = int32_t(0x8007001E);
inline constexpr TDevResult dvGenFailure = int32_t(0x8007001F);
inline constexpr TDevResult dvNotSupported = int32_t(0x80070032);
inline constexpr TDevResult dvInvalidArg = int32_t(0x80070057);
inline constexpr TDevResult dvBusy = int32_t(0x800700AA);
inline constexpr TDevResult dvNotFound = int32_t(0x80070490);
// A device that the desktop's own mount holds: reach it through that mounted folder.
inline constexpr TDevResult dvHeldByDesktop = int32_t(0xA0FD0001);
// A phone that shows no storage: it is locked, or file transfer is not allowed on it.
inline constexpr TDevResult dvDeviceLocked = int32_t(0xA0FD0002);

// An errno value as a result code, and back (0 when the code carries none).
TDevResult DevResultFromErrno(int error);
int DevResultErrno(TDevResult code);
inline bool DevSucceeded(TDevResult code) {
    return code >= 0;
}

// ---- identifiers ---------------------------------------------------------------------

struct TGuid {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    std::array<uint8_t, 8> D4{};

    bool operator==(const TGuid&) const = default;
    bool IsZero() const { return *this == TGuid{}; }
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
    std::string ToString() const;
};

// The kinds of content an object can hold, in the order of the layer above's table
// (dcAll stands where that table has its "unknown").
enum class TDeviceContent : uint16_t {
    dcAll,
    dcFunctionalObject,
    dcFolder,
    dcImage,
    dcDocument,
    dcContact,
    dcContactGroup,
    dcAudio,
    dcVideo,
    dcTelevision,
    dcPlayList,
    dcMixedContentAlbum,
    dcAudioAlbum,
    dcImageAlbum,
    dcVideoAlbum,
    dcMemo,
    dcEmail,
    dcAppointment,
    dcTask,
    dcProgram,
    dcGenericFile,
    dcCalendar,
    dcGenericMessage,
    dcNetworkAssociation,
    dcCertificate,
    dcWirelessProfile,
    dcMediaCast,
    dcSection,
    dcUnspecified,
};
inline constexpr int kDeviceContentCount = 29;

// Object formats, in the order of the layer above's table.
enum class TDeviceFormat : uint16_t {
    dfUnspecified,
    dfScript,
    dfExecutable,
    dfText,
    dfHtml,
    dfDigPrintOrder,
    dfAudioInterchange,
    dfWave,
    dfMp3,
    dfAvi,
    dfMpeg,
    dfAdvStream,
    dfExif,
    dfTiffEp,
    dfFlashPix,
    dfBmp,
    dfCamImg,
    dfGif,
    dfJpgInterchange,
    dfPtCloudData,
    dfPict,
    dfPng,
    dfTiff,
    dfTiffIt,
    dfJp2,
    dfJpX,
    dfWinImg,
    dfWma,
    dfWmv,
    dfWplPlaylist,
    dfM3uPlaylist,
    dfMplPlaylist,
    dfAsxPlaylist,
    dfPlsPlaylist,
    dfAbstractContactGroup,
    dfAbstractMediaCast,
    dfVCalendar,
    dfICalendar,
    dfAbstractContact,
    dfVCard2,
    dfVCard3,
    dfIcon,
    dfXml,
    dfAdvAudioCoding,
    dfAudible,
    dfFlac,
    dfOgg,
    dfMp4,
    dfM4a,
    dfMp2,
    dfMSWord,
    dfCompiledHtml,
    dfMSExcel,
    dfMSPowerpoint,
    dfNetworkAssoc,
    dfX509Certificate,
    dfMSWfc,
    df3Gp,
    df3Gpa,
    dfPropsOnly,
};
inline constexpr int kDeviceFormatCount = 60;

// The identifiers that objects carry in their content-type and format properties. They
// are this layer's own: only the layer and its backends compare them.
TGuid ContentTypeGuid(TDeviceContent content);
TGuid FormatGuid(TDeviceFormat format);

// The content type and format of a file by its extension (case ignored); anything not
// known is a generic file of unspecified format, so that no file is left out.
struct TFileKind {
    TDeviceContent Content = TDeviceContent::dcGenericFile;
    TDeviceFormat Format = TDeviceFormat::dfUnspecified;
};
TFileKind FileKindOfName(const std::string& name);

// ---- properties ----------------------------------------------------------------------

enum class TDeviceProperty {
    dpParentId,         // text; empty for the device object
    dpName,             // text
    dpOriginalFileName, // text
    dpContentType,      // identifier
    dpFormat,           // identifier
    dpSize,             // unsigned 64-bit
    dpDateCreated,      // date
    dpDateModified,     // date
    dpFirmwareVersion,  // text (device object)
    dpModel,            // text (device object)
    dpProtocol,         // text (device object)
    dpSerialNumber,     // text (device object)
    dpPowerSource,      // unsigned 32-bit (device object): 0 battery, 1 external
    dpPowerLevel,       // unsigned 32-bit (device object): percent
    dpDeviceType,       // unsigned 32-bit (device object)
    // unsigned 32-bit: the permission bits (07777) of a file or folder, where the device
    // keeps them (folder devices); others answer dvNotSupported.
    dpPermissions,
    // text (a folder of a folder device): the entries of the folder that are no object
    // (links, FIFOs, sockets, device nodes), each as a kind letter ('l', 'p', 's', 'c',
    // 'b', '?') and its name, ended by "/" (which no name holds); others answer
    // dvNotSupported.
    dpUnlistedEntries,
};

// A date-time as days since 1899-12-30 with the time of day as the fraction, in the
// device's own (local) time. Where the device gives the moment itself (a file's time
// here, a phone's seconds since 1970), it is kept beside: the fraction holds about a
// microsecond and the local time repeats an hour each autumn, so a copy's time and the
// overwrite rule take the moment, never the date-time converted back.
struct TPropDate {
    double Value = 0;
    bool HasMoment = false;
    int64_t Seconds = 0;     // since 1970-01-01 UTC
    int32_t Nanoseconds = 0; // 0 to 999,999,999
    bool operator==(const TPropDate&) const = default;
};

using TPropValue = std::variant<std::monostate, std::string, uint32_t, uint64_t, TGuid, TPropDate>;

// The local date-time of a moment in Unix seconds (with nanoseconds).
TPropDate PropDateFromUnix(int64_t seconds, long nanoseconds = 0);

// ---- the interfaces ------------------------------------------------------------------

// The object IDs below one object, handed out in batches.
class TDeviceObjectEnum {
public:
    virtual ~TDeviceObjectEnum() = default;
    // Up to count IDs appended to ids: dvOk when count were given, dvFalse when fewer
    // (the end), or a failure.
    virtual TDevResult Next(size_t count, std::vector<std::string>& ids) = 0;
};

// IDs listed in advance, handed out in batches.
class TListedObjects final : public TDeviceObjectEnum {
public:
    explicit TListedObjects(std::vector<std::string> ids) : FIds(std::move(ids)) {}
    TDevResult Next(size_t count, std::vector<std::string>& ids) override;

private:
    std::vector<std::string> FIds;
    size_t FNext = 0;
};

// The data of one object, read from its start. It keeps what it needs of its device, so
// it may outlive the device's connection and be read from another thread (one at a time).
class TDeviceDataStream {
public:
    virtual ~TDeviceDataStream() = default;
    // Up to count bytes; got = 0 with dvOk is the end of the data.
    virtual TDevResult Read(void* buffer, size_t count, size_t& got) = 0;
    // The regular file here that the data are read from, at the place of the next byte
    // Read gives (a folder device's file); -1 where they come otherwise (a phone's
    // object). A copy may have the kernel move such data straight into its target.
    virtual int FileHandle() const { return -1; }
};

// An opened device.
class TDeviceConnection {
public:
    virtual ~TDeviceConnection() = default;
    // The children of an object in the device's order: dvOk with an enumerator, dvFalse
    // for "none" (no enumerator needed), or a failure.
    virtual TDevResult EnumObjects(const std::string& parentId,
                                   std::unique_ptr<TDeviceObjectEnum>& result) = 0;
    virtual TDevResult GetProperty(const std::string& objectId, TDeviceProperty key,
                                   TPropValue& value) = 0;
    virtual TDevResult CanWriteProperty(const std::string& objectId, TDeviceProperty key,
                                        bool& canWrite) = 0;
    // The object's data and the transfer size the device prefers.
    virtual TDevResult OpenStream(const std::string& objectId,
                                  std::unique_ptr<TDeviceDataStream>& result,
                                  uint32_t& optimalSize) = 0;
    virtual TDevResult Close() = 0;
};

// A source of devices.
class TDeviceApi {
public:
    virtual ~TDeviceApi() = default;
    virtual TDevResult GetDevices(std::vector<std::string>& ids) = 0;
    virtual TDevResult GetDeviceFriendlyName(const std::string& id, std::string& name) = 0;
    virtual TDevResult GetDeviceManufacturer(const std::string& id, std::string& text) = 0;
    virtual TDevResult GetDeviceDescription(const std::string& id, std::string& text) = 0;
    virtual TDevResult OpenDevice(const std::string& id,
                                  std::unique_ptr<TDeviceConnection>& result) = 0;
};

// Several sources as one: the devices of each in turn. A source whose listing fails is
// left out of the list while the others are listed; only when all fail does the listing
// fail, with the first source's result.
class TCompositeDeviceApi final : public TDeviceApi {
public:
    void Add(std::unique_ptr<TDeviceApi> api);

    TDevResult GetDevices(std::vector<std::string>& ids) override;
    TDevResult GetDeviceFriendlyName(const std::string& id, std::string& name) override;
    TDevResult GetDeviceManufacturer(const std::string& id, std::string& text) override;
    TDevResult GetDeviceDescription(const std::string& id, std::string& text) override;
    TDevResult OpenDevice(const std::string& id,
                          std::unique_ptr<TDeviceConnection>& result) override;

private:
    TDeviceApi* Owner(const std::string& id);

    std::vector<std::unique_ptr<TDeviceApi>> FApis;
    std::vector<std::pair<std::string, TDeviceApi*>> FOwners;
};

// The devices of this machine: mounted devices and folders, then libmtp's.
std::unique_ptr<TDeviceApi> CreateSystemDeviceApi();

// The system's text of an errno result (empty for other codes).
std::string DevErrnoText(TDevResult code);

} // namespace sl
