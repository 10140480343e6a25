/*
 * Translates between the identifiers a device reports and the program's own enums, and looks up
 * extensions and property texts. Both directions rest on position: an enum value is cast to its
 * platform counterpart by number, so the two enums must keep the same order. Values outside a
 * table give an unknown type or an empty text.
 */
#include "programs/gadgetsave/core/PortableDeviceTypes.h"

#include <array>

namespace sl {

namespace {

// Indexed by TObjectFormat, so a new format needs its entry at the same position: entry 8, "mp3",
// belongs to ofMp3. A missing trailing entry would be a null pointer, from which no std::string
// may be built.
constexpr std::array<const char*, kDeviceFormatCount> kExtensions = {
    "",     "txt", "",     "txt",    "html",     "dpof", "aiff", "wav", "mp3",  "avi",
    "mpeg", "asf", "jpg",  "tiffep", "flashpix", "bmp",  "ciff", "gif", "jfif", "pcd",
    "pict", "png", "tiff", "tiffit", "jp2",      "jpx",  "wim",  "wma", "wmv",  "wpl",
    "m3u",  "mpl", "asx",  "pls",    "",         "",     "vcs",  "ics", "",     "vcf",
    "vcf",  "ico", "xml",  "aac",    "aax",      "flac", "ogg",  "mp4", "m4a",  "mp2",
    "doc",  "chm", "xls",  "pps",    "",         "x509", "wfc",  "3gp", "gpa",  "",
};

} // namespace

TContentType ContentTypeOfGuid(const TGuid& guid) {
    // A linear search in which the first equal identifier wins.
    for (int i = 0; i < kDeviceContentCount; ++i)
        if (ContentTypeGuid(static_cast<TDeviceContent>(i)) == guid)
            return static_cast<TContentType>(i);
    return ctUnknown;
}

TGuid ContentTypeGuidOf(TContentType contentType) {
    // The value is not range-checked here; it must be one of the enum's.
    return ContentTypeGuid(static_cast<TDeviceContent>(contentType));
}

bool IsFileContentType(TContentType contentType) {
    switch (contentType) {
    case ctImage:
    case ctDocument:
    case ctContact:
    case ctAudio:
    case ctVideo:
    case ctTelevision:
    case ctPlayList:
    case ctMemo:
    case ctEmail:
    case ctProgram:
    case ctGenericFile:
    case ctCalendar:
    case ctGenericMessage:
    case ctTypeCertificate:
    case ctMediaCast:
    case ctUnspecified:
        return true;
    default:
        return false;
    }
}

TObjectFormat ObjectFormatOfGuid(const TGuid& guid) {
    for (int i = 0; i < kDeviceFormatCount; ++i)
        if (FormatGuid(static_cast<TDeviceFormat>(i)) == guid)
            return static_cast<TObjectFormat>(i);
    return ofUnknown;
}

TGuid ObjectFormatGuidOf(TObjectFormat format) {
    return FormatGuid(static_cast<TDeviceFormat>(format));
}

std::string ObjectFormatExtension(TObjectFormat format) {
    // The unsigned cast turns a negative value into a huge one, so one comparison covers both
    // ends.
    const auto index = static_cast<size_t>(format);
    return index < kExtensions.size() ? kExtensions[index] : "";
}

std::string PowerSourceText(uint32_t value) {
    static const char* const texts[] = {"Battery", "External"};
    return value < std::size(texts) ? texts[value] : "";
}

std::string DeviceTypeText(uint32_t value) {
    static const char* const texts[] = {"Generic",       "Camera", "Media Player",
                                        "Phone",         "Video",  "Personal Information Manager",
                                        "Audio Recorder"};
    return value < std::size(texts) ? texts[value] : "";
}

} // namespace sl
