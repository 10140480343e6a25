/*
 * Turns a packed result word into one line of text. FormatFileError splits the word by masks and
 * looks up each part in its own table; a table answers null for a value it does not list, and the
 * caller decides what the line shows then. The tables hold untranslated literals, which pass
 * through _() only as the line is put together. SystemErrorText builds the separate text for an
 * errno value, which fits the systemText argument.
 */
#include "transfer/FileErrors.h"

#include "foundation/ExtSysUtils.h"
#include "foundation/LangUtils.h"

#include <cerrno>
#include <cstring>

namespace sl {

namespace {

// Expects the low eight bits alone, as ErrorCodePart gives them; with severity or action bits left
// in, no case would match. The numbering has gaps, such as 39 and 41 to 127, and these give null.
const char* CodeText(TFileErrorCode code) {
    switch (code) {
    case errCreate:
        return "Could not create file";
    case errOpen:
        return "Could not open file";
    case errClose:
        return "Could not close file";
    case errRead:
        return "Could not read from file";
    case errWrite:
        return "Could not write to file";
    case errSetAttr:
        return "Attributes could not be set";
    case errDiskFull:
        return "Low disk space";
    case errHeader:
        return "Illegal file header";
    case errCorrupt:
        return "Corrupt file";
    case errEncrypt:
        return "Encryption failed";
    case errDecrypt:
        return "Decryption failed";
    case errVerify:
        return "Verification failed";
    case errPathTooLong:
        return "Path too long";
    case errNotFound:
        return "File not found";
    case errTimeStamp:
        return "Timestamp could not be set";
    case errDocSummary:
        return "Error copying document summary";
    case errTimeout:
        return "Timeout error on copying file";
    case errNoStream:
        return "Undefined stream";
    case errAcl:
        return "Permissions could not be copied";
    case errFileExists:
        return "File already exists";
    case errSizeMismatch:
        return "Size mismatch";
    case errVerifyOpen:
        return "Could not open destination file for verification";
    case errCreateDir:
        return "Could not create directory";
    case errFtpRead:
        return "Could not read from FTP";
    case errFtpWrite:
        return "Could not write to FTP";
    case errFtpConnect:
        return "Could not connect to FTP server";
    case errFtpClosed:
        return "FTP connection was closed by server";
    case errFtpData:
        return "Could not open FTP data connection";
    case errFtpTimeout:
        return "Timeout error on copying file via FTP";
    case errCompare:
        return "Different content";
    case errZipSegment:
        return "Error creating new zip segment";
    case errZipSignature:
        return "Illegal zip signature";
    case errExtract:
        return "Could not extract file";
    case errFormat:
        return "Unsupported file format";
    case errRename:
        return "Could not rename temporary file";
    case errNextSegment:
        return "Error reading next zip segment";
    case errAltStreams:
        return "Error copying alternate data streams";
    case errDelete:
        return "Error deleting file";
    case errZipFormat:
        return "Invalid zip format";
    case errUserBreak:
        return "Terminated by user";
    default:
        return nullptr;
    }
}

// The cases compare unshifted values, 0x100 and not 1, because SeverityPart only masks. A word
// without severity bits gives null, and its line then starts directly with the code text.
const char* SeverityText(TFileErrorCode severity) {
    switch (severity) {
    case errError:
        return "Error - ";
    case errWarning:
        return "Warning - ";
    case errError2:
        return "Error(2) - ";
    default:
        return nullptr;
    }
}

const char* ActionText(TFileErrorCode action) {
    switch (action) {
    case errCopy:
        return "Copy";
    case errGZip:
        return "gzip";
    case errGUnzip:
        return "gunzip";
    case errZip:
        return "Zip";
    case errEncryptAction:
        return "Encrypt";
    case errDecryptAction:
        return "Decrypt";
    case errUnzip:
        return "Unzip";
    default:
        return nullptr;
    }
}

} // namespace

std::string FormatFileError(TFileErrorCode word, std::string_view fileName,
                            std::string_view systemText) {
    // A zero code counts as success whatever the other bits hold: 0x1000 names the copy action but
    // still gives just the C library's text for 0, without file name or action.
    const TFileErrorCode code = ErrorCodePart(word);
    if (code == 0)
        return std::strerror(0);
    std::string result;
    if (const char* prefix = SeverityText(SeverityPart(word)))
        result = _(prefix);
    // For an unlisted code the whole word is printed, so its severity and action can still be
    // read: 0x1127 has code 39 and gives "Error - Unknown error code ($00001127)" when
    // untranslated.
    if (const char* text = CodeText(code))
        result += _(text);
    else
        result += SafeFormat(_("Unknown error code ($%.8x)"), word);

    const char* action = ActionText(ActionPart(word));
    const std::string actionName = action ? _(action) : std::string();
    const std::string name(fileName);
    const std::string system(systemText);
    // Word 0x1102 with name "a.txt" and system text "x" ends up as: Error - Could not open file:
    // "a.txt" (x) (-> Copy). The system text appears only beside a file name; without a name it is
    // left out.
    if (!fileName.empty()) {
        if (action && !systemText.empty())
            result += SafeFormat(": \"%s\" (%s) (-> %s)", name, system, actionName);
        else if (action)
            result += SafeFormat(": \"%s\" (-> %s)", name, actionName);
        else if (!systemText.empty())
            result += SafeFormat(": \"%s\" (%s)", name, system);
        else
            result += SafeFormat(": \"%s\"", name);
    } else if (action) {
        result += " (-> " + actionName + ")";
    }
    return result;
}

std::string SystemErrorText(int code) {
    return SafeFormat(_("System error: %s"), SystemErrorMessage(code));
}

// Call this directly after the failed call, because another library call in between may overwrite
// errno.
std::string LastSystemErrorText() {
    return SystemErrorText(errno);
}

} // namespace sl
