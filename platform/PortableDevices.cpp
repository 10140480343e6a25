/*
 * Turns raw values into the forms device backends share: errno values into result codes, file
 * names into content kinds, Unix times into day counts. It also hands out prepared ID lists in
 * batches and joins several device sources into one. That joined source records which source gave
 * each ID while it lists, and the later name, manufacturer, description and open calls are routed
 * by this record. It is filled on demand if a call comes before a listing, and it is changed
 * without a lock.
 */
#include "platform/PortableDevices.h"

#include "platform/PortableDevicesFolder.h"
#include "platform/PortableDevicesMtp.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_map>

namespace sl {

namespace {

// errno values travel in a facility of their own, so that the system's text can be
// found again for them.
constexpr uint32_t kErrnoFamily = 0x80FE0000u;

constexpr std::array<uint8_t, 8> kGuidTail{'S', 'T', 'O', 'W', 'L', 'I', 'N', 'E'};

// The cast to unsigned char matters: std::tolower is undefined for negative values, which plain
// char can give for bytes above 127.
std::string LowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

TDevResult DevResultFromErrno(int error) {
    // An errno of 0 must not become a code, since DevResultErrno uses 0 to mean "carries none".
    if (error <= 0)
        return dvFail;
    // The top bit makes the code negative, so DevSucceeded rejects it: errno 2 becomes 0x80FE0002.
    // Only the low 16 bits of the error survive.
    return static_cast<TDevResult>(kErrnoFamily | (static_cast<uint32_t>(error) & 0xFFFFu));
}

int DevResultErrno(TDevResult code) {
    const auto bits = static_cast<uint32_t>(code);
    // The whole upper half must match, so dvFileNotFound (0x80070002) gives 0 although its lower
    // half is also 2.
    return (bits & 0xFFFF0000u) == kErrnoFamily ? static_cast<int>(bits & 0xFFFFu) : 0;
}

std::string DevErrnoText(TDevResult code) {
    const int error = DevResultErrno(code);
    if (error == 0)
        return {};
    char buffer[256] = {};
    // The GNU form returns the text, which need not be in the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
}

std::string TGuid::ToString() const {
    // The text takes 38 characters and the terminating zero, so 40 bytes are enough.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", D1, D2,
                  D3, D4[0], D4[1], D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
    return text;
}

TGuid ContentTypeGuid(TDeviceContent content) {
    // The enum's position becomes the low byte, which the base leaves zero: dcImage is 3 and gives
    // 0x53544303. Reordering TDeviceContent therefore changes the identifiers.
    return TGuid{0x53544300u | static_cast<uint32_t>(content), 0x4456, 0x4300, kGuidTail};
}

TGuid FormatGuid(TDeviceFormat format) {
    return TGuid{0x53544600u | static_cast<uint32_t>(format), 0x4456, 0x4600, kGuidTail};
}

TFileKind FileKindOfName(const std::string& name) {
    using C = TDeviceContent;
    using F = TDeviceFormat;
    // Built once, at the first call. Keys must be lower case and without the dot, because the
    // lookup lowers only the name's extension.
    static const std::unordered_map<std::string, TFileKind> kinds = {
        {"jpg", {C::dcImage, F::dfExif}},
        {"jpeg", {C::dcImage, F::dfExif}},
        {"jpe", {C::dcImage, F::dfExif}},
        {"jfif", {C::dcImage, F::dfJpgInterchange}},
        {"png", {C::dcImage, F::dfPng}},
        {"gif", {C::dcImage, F::dfGif}},
        {"bmp", {C::dcImage, F::dfBmp}},
        {"tif", {C::dcImage, F::dfTiff}},
        {"tiff", {C::dcImage, F::dfTiff}},
        {"pict", {C::dcImage, F::dfPict}},
        {"pct", {C::dcImage, F::dfPict}},
        {"jp2", {C::dcImage, F::dfJp2}},
        {"jpx", {C::dcImage, F::dfJpX}},
        {"ico", {C::dcImage, F::dfIcon}},
        {"heic", {C::dcImage, F::dfUnspecified}},
        {"heif", {C::dcImage, F::dfUnspecified}},
        {"webp", {C::dcImage, F::dfUnspecified}},
        {"dng", {C::dcImage, F::dfUnspecified}},
        {"mp3", {C::dcAudio, F::dfMp3}},
        {"wav", {C::dcAudio, F::dfWave}},
        {"wma", {C::dcAudio, F::dfWma}},
        {"ogg", {C::dcAudio, F::dfOgg}},
        {"oga", {C::dcAudio, F::dfOgg}},
        {"opus", {C::dcAudio, F::dfOgg}},
        {"flac", {C::dcAudio, F::dfFlac}},
        {"aac", {C::dcAudio, F::dfAdvAudioCoding}},
        {"m4a", {C::dcAudio, F::dfM4a}},
        {"mp2", {C::dcAudio, F::dfMp2}},
        {"aif", {C::dcAudio, F::dfAudioInterchange}},
        {"aiff", {C::dcAudio, F::dfAudioInterchange}},
        {"aax", {C::dcAudio, F::dfAudible}},
        {"amr", {C::dcAudio, F::dfUnspecified}},
        {"mp4", {C::dcVideo, F::dfMp4}},
        {"m4v", {C::dcVideo, F::dfMp4}},
        {"avi", {C::dcVideo, F::dfAvi}},
        {"mpg", {C::dcVideo, F::dfMpeg}},
        {"mpeg", {C::dcVideo, F::dfMpeg}},
        {"wmv", {C::dcVideo, F::dfWmv}},
        {"asf", {C::dcVideo, F::dfAdvStream}},
        {"3gp", {C::dcVideo, F::df3Gp}},
        {"mkv", {C::dcVideo, F::dfUnspecified}},
        {"webm", {C::dcVideo, F::dfUnspecified}},
        {"mov", {C::dcVideo, F::dfUnspecified}},
        {"txt", {C::dcDocument, F::dfText}},
        {"htm", {C::dcDocument, F::dfHtml}},
        {"html", {C::dcDocument, F::dfHtml}},
        {"xml", {C::dcDocument, F::dfXml}},
        {"doc", {C::dcDocument, F::dfMSWord}},
        {"xls", {C::dcDocument, F::dfMSExcel}},
        {"ppt", {C::dcDocument, F::dfMSPowerpoint}},
        {"pps", {C::dcDocument, F::dfMSPowerpoint}},
        {"chm", {C::dcDocument, F::dfCompiledHtml}},
        {"pdf", {C::dcDocument, F::dfUnspecified}},
        {"vcf", {C::dcContact, F::dfVCard3}},
        {"vcs", {C::dcCalendar, F::dfVCalendar}},
        {"ics", {C::dcCalendar, F::dfICalendar}},
        {"m3u", {C::dcPlayList, F::dfM3uPlaylist}},
        {"pls", {C::dcPlayList, F::dfPlsPlaylist}},
        {"wpl", {C::dcPlayList, F::dfWplPlaylist}},
        {"mpl", {C::dcPlayList, F::dfMplPlaylist}},
        {"asx", {C::dcPlayList, F::dfAsxPlaylist}},
        {"exe", {C::dcProgram, F::dfExecutable}},
    };
    const size_t dot = name.rfind('.');
    // A name such as ".mp3" is all name and no extension, so it stays a generic file. "a.tar.gz"
    // is looked up as "gz", and "name." as an empty text, which the table lacks.
    if (dot == std::string::npos || dot == 0)
        return {};
    const auto it = kinds.find(LowerCase(name.substr(dot + 1)));
    return it == kinds.end() ? TFileKind{} : it->second;
}

TPropDate PropDateFromUnix(int64_t seconds, long nanoseconds) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    long offset = 0;
    // The offset is the one in force at that moment, daylight saving included. If the conversion
    // fails it stays 0 and the date is in UTC.
    if (localtime_r(&t, &local))
        offset = local.tm_gmtoff;
    const double days = static_cast<double>(seconds + offset) / 86400.0 +
                        static_cast<double>(nanoseconds) / 86400e9;
    // 25569 is the number of days from 1899-12-30 to 1970-01-01. With a zero offset, 86400 seconds
    // give 1 + 25569 = 25570.0.
    TPropDate date{days + 25569.0};
    date.HasMoment = true;
    date.Seconds = seconds + nanoseconds / 1000000000;
    date.Nanoseconds = static_cast<int32_t>(nanoseconds % 1000000000);
    // Division truncates toward zero, so a negative remainder borrows a second: 10 s and -1 ns
    // become 9 s and 999,999,999 ns.
    if (date.Nanoseconds < 0) {
        date.Nanoseconds += 1000000000;
        --date.Seconds;
    }
    return date;
}

// IDs are moved out, so a list can be walked only once. With four IDs and batches of two, the
// first two calls give dvOk and the third dvFalse with nothing added; with five, the third gives
// dvFalse and one ID.
TDevResult TListedObjects::Next(size_t count, std::vector<std::string>& ids) {
    size_t given = 0;
    while (given < count && FNext < FIds.size()) {
        ids.push_back(std::move(FIds[FNext++]));
        ++given;
    }
    return given == count ? dvOk : dvFalse;
}

// ---- several sources as one ----------------------------------------------------------

void TCompositeDeviceApi::Add(std::unique_ptr<TDeviceApi> api) {
    FApis.push_back(std::move(api));
}

TDevResult TCompositeDeviceApi::GetDevices(std::vector<std::string>& ids) {
    ids.clear();
    FOwners.clear();
    TDevResult first = dvOk;
    // Having no sources counts as a successful, empty listing.
    bool anyListed = FApis.empty();
    for (const auto& api : FApis) {
        std::vector<std::string> own;
        const TDevResult code = api->GetDevices(own);
        if (!DevSucceeded(code)) {
            // Keeps the earliest failure; later ones do not replace it.
            if (DevSucceeded(first))
                first = code;
            continue;
        }
        anyListed = true;
        for (auto& id : own) {
            // The ID is copied here before the next line moves it away, so the two lines cannot be
            // swapped. The stored pointer is borrowed from FApis, which keeps the source alive.
            FOwners.emplace_back(id, api.get());
            ids.push_back(std::move(id));
        }
    }
    return anyListed ? dvOk : first;
}

TDeviceApi* TCompositeDeviceApi::Owner(const std::string& id) {
    // An empty record triggers a listing whose result is ignored; if it yields nothing, the caller
    // gets dvNotFound. A filled record is not refreshed, so a newly attached device is found only
    // after another GetDevices.
    if (FOwners.empty()) {
        std::vector<std::string> ids;
        GetDevices(ids);
    }
    // If two sources give the same ID, the one added first wins.
    for (const auto& [ownId, api] : FOwners)
        if (ownId == id)
            return api;
    return nullptr;
}

TDevResult TCompositeDeviceApi::GetDeviceFriendlyName(const std::string& id, std::string& name) {
    TDeviceApi* api = Owner(id);
    return api ? api->GetDeviceFriendlyName(id, name) : dvNotFound;
}

TDevResult TCompositeDeviceApi::GetDeviceManufacturer(const std::string& id, std::string& text) {
    TDeviceApi* api = Owner(id);
    return api ? api->GetDeviceManufacturer(id, text) : dvNotFound;
}

TDevResult TCompositeDeviceApi::GetDeviceDescription(const std::string& id, std::string& text) {
    TDeviceApi* api = Owner(id);
    return api ? api->GetDeviceDescription(id, text) : dvNotFound;
}

TDevResult TCompositeDeviceApi::OpenDevice(const std::string& id,
                                           std::unique_ptr<TDeviceConnection>& result) {
    TDeviceApi* api = Owner(id);
    return api ? api->OpenDevice(id, result) : dvNotFound;
}

std::unique_ptr<TDeviceApi> CreateSystemDeviceApi() {
    auto api = std::make_unique<TCompositeDeviceApi>();
    // The order of adding sets the order of the list, and if both sources fail, the folder
    // source's code is the one reported.
    api->Add(std::make_unique<TFolderDeviceApi>());
    api->Add(std::make_unique<TMtpDeviceApi>());
    return api;
}

} // namespace sl
