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
inline constexpr TFileErrorCode errCreate = 1;
inline constexpr TFileErrorCode errOpen = 2;
inline constexpr TFileErrorCode errClose = 3;
inline constexpr TFileErrorCode errRead = 4;
inline constexpr TFileErrorCode errWrite = 5;
inline constexpr TFileErrorCode errSetAttr = 6;
inline constexpr TFileErrorCode errDiskFull = 7;
inline constexpr TFileErrorCode errHeader = 8;
inline constexpr TFileErrorCode errCorrupt = 9;
inline constexpr TFileErrorCode errEncrypt = 10;
inline constexpr TFileErrorCode errDecrypt = 11;
inline constexpr TFileErrorCode errVerify = 12;
inline constexpr TFileErrorCode errPathTooLong = 13;
inline constexpr TFileErrorCode errNotFound = 14;
inline constexpr TFileErrorCode errTimeStamp = 15;
inline constexpr TFileErrorCode errDocSummary = 16;
inline constexpr TFileErrorCode errTimeout = 17;
inline constexpr TFileErrorCode errNoStream = 18;
inline constexpr TFileErrorCode errAcl = 19;
inline constexpr TFileErrorCode errFileExists = 20;
inline constexpr TFileErrorCode errSizeMismatch = 21;
inline constexpr TFileErrorCode errVerifyOpen = 22;
inline constexpr TFileErrorCode errCreateDir = 23;
inline constexpr TFileErrorCode errFtpRead = 24;
inline constexpr TFileErrorCode errFtpWrite = 25;
inline constexpr TFileErrorCode errFtpConnect = 26;
inline constexpr TFileErrorCode errFtpClosed = 27;
inline constexpr TFileErrorCode errFtpData = 28;
inline constexpr TFileErrorCode errFtpTimeout = 29;
inline constexpr TFileErrorCode errCompare = 30;
inline constexpr TFileErrorCode errZipSegment = 31;
inline constexpr TFileErrorCode errZipSignature = 32;
inline constexpr TFileErrorCode errExtract = 33;
inline constexpr TFileErrorCode errFormat = 34;
inline constexpr TFileErrorCode errRename = 35;
inline constexpr TFileErrorCode errNextSegment = 36;
inline constexpr TFileErrorCode errAltStreams = 37;
inline constexpr TFileErrorCode errDelete = 38;
inline constexpr TFileErrorCode errZipFormat = 40;
inline constexpr TFileErrorCode errUserBreak = 128;

// Severities (bits 8-11).
inline constexpr TFileErrorCode errError = 0x100;
inline constexpr TFileErrorCode errWarning = 0x200;
inline constexpr TFileErrorCode errError2 = 0x300;

// Actions (bits 12-15): the thread's ErrorType, added when it finishes.
inline constexpr TFileErrorCode errCopy = 0x1000;
inline constexpr TFileErrorCode errGZip = 0x2000;
inline constexpr TFileErrorCode errGUnzip = 0x3000;
inline constexpr TFileErrorCode errZip = 0x4000;
inline constexpr TFileErrorCode errEncryptAction = 0x5000;
inline constexpr TFileErrorCode errDecryptAction = 0x6000;
inline constexpr TFileErrorCode errUnzip = 0x7000;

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

// "System error: " and the system's text for an errno value with the code in eight
// hexadecimal digits: what a thread keeps in SysErrorMsg.
std::string SystemErrorText(int code);
// The same for the errno value of the last failed call.
std::string LastSystemErrorText();

} // namespace sl
