#pragma once
// The kinds of objects on a portable device, their content types and formats with the
// file extensions that go with them, and the text tables of device properties.

#include "platform/PortableDevices.h"

#include <cstdint>
#include <string>

namespace sl {

enum TObjectType { otUnknown, otDevice, otRoot, otFolder, otFile };

enum TObjectProperty { opCreationTime, opLastWriteTime, opSize };

enum TContentType {
    ctUnknown,
    ctFunctionalObject,
    ctFolder,
    ctImage,
    ctDocument,
    ctContact,
    ctContactGroup,
    ctAudio,
    ctVideo,
    ctTelevision,
    ctPlayList,
    ctMixedContentAlbum,
    ctAudioAlbum,
    ctImageAlbum,
    ctVideoAlbum,
    ctMemo,
    ctEmail,
    ctAppointment,
    ctTask,
    ctProgram,
    ctGenericFile,
    ctCalendar,
    ctGenericMessage,
    ctNetworkAssociation,
    ctTypeCertificate,
    ctWirelessProfile,
    ctMediaCast,
    ctSection,
    ctUnspecified,
};

enum TObjectFormat {
    ofUnknown,
    ofScript,
    ofExecutable,
    ofText,
    ofHtml,
    ofDigPrintOrder,
    ofAudioInterchange,
    ofWave,
    ofMp3,
    ofAvi,
    ofMpeg,
    ofAdvStream,
    ofExif,
    ofTiffEp,
    ofFlashPix,
    ofBmp,
    ofCamImg,
    ofGif,
    ofJpgInterchange,
    ofPtCloudData,
    ofPict,
    ofPng,
    ofTiff,
    ofTiffIt,
    ofJp2,
    ofJpX,
    ofWinImg,
    ofWma,
    ofWmv,
    ofWplPlaylist,
    ofM3uPlaylist,
    ofMplPlaylist,
    ofAsxPlaylist,
    ofPlsPlaylist,
    ofAbstractContactGroup,
    ofAbstractMediaCast,
    ofVCalendar,
    ofICalendar,
    ofAbstractContact,
    ofVCard2,
    ofVCard3,
    ofIcon,
    ofXml,
    ofAdvAudioCoding,
    ofAudible,
    ofFlac,
    ofOgg,
    ofMp4,
    ofM4a,
    ofMp2,
    ofMSWord,
    ofCompiledHtml,
    ofMSExel,
    ofMSPowerpoint,
    ofNetworkAssoc,
    ofX509Ceritficate,
    ofMSWfc,
    of3Gp,
    of3Gpa,
    ofPropsOnly,
};

// The content type of an identifier; one not in the table is ctUnknown.
TContentType ContentTypeOfGuid(const TGuid& guid);
TGuid ContentTypeGuidOf(TContentType contentType);
// Images, documents, contacts, audio, video, television, playlists, memos, mails,
// programs, generic files, calendars, messages, certificates, media casts, unspecified.
bool IsFileContentType(TContentType contentType);

// The format of an identifier; one not in the table is ofUnknown.
TObjectFormat ObjectFormatOfGuid(const TGuid& guid);
TGuid ObjectFormatGuidOf(TObjectFormat format);
// The file extension of a format, without its dot; empty where it has none.
std::string ObjectFormatExtension(TObjectFormat format);

// "Battery", "External"; "" beyond the table.
std::string PowerSourceText(uint32_t value);
// "Generic", "Camera", "Media Player", "Phone", "Video", "Personal Information Manager",
// "Audio Recorder"; "" beyond the table.
std::string DeviceTypeText(uint32_t value);

} // namespace sl
