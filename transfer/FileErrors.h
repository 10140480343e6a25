#pragma once
// The result word of every transfer: what failed (bits 0-7), how badly (bits 8-11) and
// in which kind of operation (bits 12-15); 0 is success. FormatFileError turns a word
// into the line the programs log and show.

#include <cstdint>
#include <string>
#include <string_view>

namespace sl {

using TFileErrorCode = uint32_t;

// Codes (bits 0-7).
enum : TFileErrorCode {
    errCreate = 1,
    errOpen = 2,
    errClose = 3,
    errRead = 4,
    errWrite = 5,
    errSetAttr = 6,
    errDiskFull = 7,
    errHeader = 8,
    errCorrupt = 9,
    errEncrypt = 10,
    errDecrypt = 11,
    errVerify = 12,
    errPathTooLong = 13,
    errNotFound = 14,
    errTimeStamp = 15,
    errDocSummary = 16,
    errTimeout = 17,
    errNoStream = 18,
    errAcl = 19,
    errFileExists = 20,
    errSizeMismatch = 21,
    errVerifyOpen = 22,
    errCreateDir = 23,
    errFtpRead = 24,
    errFtpWrite = 25,
    errFtpConnect = 26,
    errFtpClosed = 27,
    errFtpData = 28,
    errFtpTimeout = 29,
    errCompare = 30,
    errZipSegment = 31,
    errZipSignature = 32,
    errExtract = 33,
    errFormat = 34,
    errRename = 35,
    errNextSegment = 36,
    errAltStreams = 37,
    errDelete = 38,
    errZipFormat = 40,
    errUserBreak = 128,
};

// Severities (bits 8-11).
enum : TFileErrorCode {
    errError = 0x100,
    errWarning = 0x200,
    errError2 = 0x300,
};

// Actions (bits 12-15): the thread's ErrorType, added when it finishes.
enum : TFileErrorCode {
    errCopy = 0x1000,
    errGZip = 0x2000,
    errGUnzip = 0x3000,
    errZip = 0x4000,
    errEncryptAction = 0x5000,
    errDecryptAction = 0x6000,
    errUnzip = 0x7000,
};

inline constexpr TFileErrorCode ErrorCodePart(TFileErrorCode word) {
    return word & 0xFF;
}
inline constexpr TFileErrorCode SeverityPart(TFileErrorCode word) {
    return word & 0xF00;
}
inline constexpr TFileErrorCode ActionPart(TFileErrorCode word) {
    return word & 0xF000;
}

// The line for a result word: severity prefix, code text, then the file name with the
// system text and the action, or without a name just the action. Never throws.
std::string FormatFileError(TFileErrorCode word, std::string_view fileName = {},
                            std::string_view systemText = {});

} // namespace sl
