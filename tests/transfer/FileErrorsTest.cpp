/*
 * Checks how a packed error word, with an optional file name and system text, becomes one line for
 * the user. The word holds the code in its low byte, the severity in the next four bits and the
 * action in the top four of 16. A first table fixes whole messages, a second test combines the
 * named codes with severities and actions, and a third covers texts made from errno values.
 */
#include "transfer/FileErrors.h"

#include "foundation/ExtSysUtils.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

using namespace sl;

// The parts come in a fixed order: severity prefix, code text, quoted name, system text in
// brackets, action. For example 0x3109 splits into action 3 (gunzip), severity 1 ("Error - ") and
// code 0x09 ("Corrupt file").
TEST(FileErrors, FormatFileErrorTable) {
    // The system text appears only together with a file name, as the last case shows. The name is
    // inserted as it stands: the "%s" in "/a/%s.txt" must come out unchanged and not be taken as a
    // format.
    const struct {
        TFileErrorCode word;
        const char* name;
        const char* system;
        std::string text;
    } cases[] = {
        {0x3109, "", "", "Error - Corrupt file (-> gunzip)"},
        {0x1080, "", "", "Terminated by user (-> Copy)"},
        {0x120F, "", "", "Warning - Timestamp could not be set (-> Copy)"},
        {0x1004, "", "", "Could not read from file (-> Copy)"},
        {0x0027, "", "", "Unknown error code ($00000027)"},
        {0x7327, "", "", "Error(2) - Unknown error code ($00007327) (-> Unzip)"},
        {0x8105, "", "", "Error - Could not write to file"}, // actions 8-15 have no name
        {0x4115, "", "", "Error - Size mismatch (-> Zip)"},
        {0x4120, "", "", "Error - Illegal zip signature (-> Zip)"},
        {0x6528, "", "", "Invalid zip format (-> Decrypt)"}, // severity 5 has no prefix
        {0x1102, "/a/b.txt", "No such file (0x00000002)",
         "Error - Could not open file: \"/a/b.txt\" (No such file (0x00000002)) (-> Copy)"},
        {0x1102, "/a/b.txt", "", "Error - Could not open file: \"/a/b.txt\" (-> Copy)"},
        {0x0102, "/a/%s.txt", "sys", "Error - Could not open file: \"/a/%s.txt\" (sys)"},
        {0x0102, "/a", "", "Error - Could not open file: \"/a\""},
        {0x5107, "", "ignored without a name", "Error - Low disk space (-> Encrypt)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFileError(c.word, c.name, c.system), c.text) << std::hex << c.word;
    // Word 0 is the system's own text for "no error", with nothing around it.
    EXPECT_EQ(FormatFileError(0x1000), std::strerror(0));
}

TEST(FileErrors, EveryCodeSeverityAndAction) {
    // These values run from 1 to 38, then 40 and 128, so the numbers between them have no text and
    // fall to the unknown-code message.
    const std::pair<TFileErrorCode, const char*> codes[] = {
        {errCreate, "Could not create file"},
        {errOpen, "Could not open file"},
        {errClose, "Could not close file"},
        {errRead, "Could not read from file"},
        {errWrite, "Could not write to file"},
        {errSetAttr, "Attributes could not be set"},
        {errDiskFull, "Low disk space"},
        {errHeader, "Illegal file header"},
        {errCorrupt, "Corrupt file"},
        {errEncrypt, "Encryption failed"},
        {errDecrypt, "Decryption failed"},
        {errVerify, "Verification failed"},
        {errPathTooLong, "Path too long"},
        {errNotFound, "File not found"},
        {errTimeStamp, "Timestamp could not be set"},
        {errDocSummary, "Error copying document summary"},
        {errTimeout, "Timeout error on copying file"},
        {errNoStream, "Undefined stream"},
        {errAcl, "Permissions could not be copied"},
        {errFileExists, "File already exists"},
        {errSizeMismatch, "Size mismatch"},
        {errVerifyOpen, "Could not open destination file for verification"},
        {errCreateDir, "Could not create directory"},
        {errFtpRead, "Could not read from FTP"},
        {errFtpWrite, "Could not write to FTP"},
        {errFtpConnect, "Could not connect to FTP server"},
        {errFtpClosed, "FTP connection was closed by server"},
        {errFtpData, "Could not open FTP data connection"},
        {errFtpTimeout, "Timeout error on copying file via FTP"},
        {errCompare, "Different content"},
        {errZipSegment, "Error creating new zip segment"},
        {errZipSignature, "Illegal zip signature"},
        {errExtract, "Could not extract file"},
        {errFormat, "Unsupported file format"},
        {errRename, "Could not rename temporary file"},
        {errNextSegment, "Error reading next zip segment"},
        {errAltStreams, "Error copying alternate data streams"},
        {errDelete, "Error deleting file"},
        {errZipFormat, "Invalid zip format"},
        {errUserBreak, "Terminated by user"},
    };
    const std::pair<TFileErrorCode, std::string> severities[] = {
        {0, ""}, {errError, "Error - "}, {errWarning, "Warning - "}, {errError2, "Error(2) - "}};
    // An action without a name, here 8 and 15, adds no suffix and leaves the rest of the message
    // as it is.
    const std::pair<TFileErrorCode, std::string> actions[] = {
        {0, ""},
        {errCopy, " (-> Copy)"},
        {errGZip, " (-> gzip)"},
        {errGUnzip, " (-> gunzip)"},
        {errZip, " (-> Zip)"},
        {errEncryptAction, " (-> Encrypt)"},
        {errDecryptAction, " (-> Decrypt)"},
        {errUnzip, " (-> Unzip)"},
        {0x8000, ""},
        {0xF000, ""},
    };
    // Each part is added independently of the others, so plain joining gives the expected text for
    // all 40 * 4 * 10 = 1600 words. The hex word is printed on failure because the loops share one
    // check.
    for (const auto& [code, text] : codes)
        for (const auto& [severity, prefix] : severities)
            for (const auto& [action, suffix] : actions)
                EXPECT_EQ(FormatFileError(code | severity | action), prefix + text + suffix)
                    << std::hex << (code | severity | action);
    // Codes without a text of their own, and severities without a prefix.
    for (const TFileErrorCode code : {39u, 41u, 127u, 129u, 255u})
        EXPECT_EQ(FormatFileError(code), SafeFormat("Unknown error code ($%.8x)", code));
    // The number shown is the whole word, not just the code 0xFF. Severity 15 has no prefix, but
    // action 4 still adds its suffix.
    EXPECT_EQ(FormatFileError(0x4FFF), "Unknown error code ($00004FFF) (-> Zip)");
}

TEST(FileErrors, SystemErrorTexts) {
    EXPECT_EQ(SystemErrorText(ENOSPC), "System error: " + SystemErrorMessage(ENOSPC));
    // The message carries the errno value as eight hex digits; ENOENT is 2.
    EXPECT_NE(SystemErrorText(ENOENT).find("(0x00000002)"), std::string::npos);
    // errno is set right before the call, since a library call in between could overwrite it.
    errno = EACCES;
    EXPECT_EQ(LastSystemErrorText(), SystemErrorText(EACCES));
}
