#pragma once
// A mail message built from plain properties: addresses, subject, text and HTML lines,
// attachments and extra header lines, written out as MIME.

#include "foundation/Exceptions.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sl {

// Input that cannot go into a mail: a line break inside a header or an address, a port
// out of range, an attachment type that is no MIME type.
class EMailError : public Exception {
public:
    using Exception::Exception;
};

// How the text parts are built: ISO-8859-1 plain text, HTML (with the plain text as its
// alternative when there is any), or UTF-8 plain text.
enum class TContentType { ctAscii = 0, ctHtml = 1, ctUtf8 = 2 };

enum class TMailPriority { mpHighest, mpHigh, mpNormal, mpLow, mpLowest };

struct TMailAddress {
    std::string Name;
    std::string Address;
};

// Addresses of a comma list: "Name <a@b.example>", "<a@b.example>" or "a@b.example";
// commas inside quotes or angle brackets do not separate.
std::vector<TMailAddress> ParseAddressList(std::string_view commaText);
// The items of such a list as written, trimmed, empty items left out.
std::vector<std::string> SplitAddressItems(std::string_view commaText);

struct TMailAttachment {
    std::string FileName;    // the name shown to the recipient (without folder)
    std::string ContentType; // full MIME type
    std::string Path;        // the file, read only while the message is written out
};

struct TMailContent {
    TMailAddress From;
    std::vector<TMailAddress> To;
    std::vector<TMailAddress> Cc;
    std::string Subject;
    std::vector<std::pair<std::string, std::string>> ExtraHeaders;
    TMailPriority Priority = TMailPriority::mpNormal;
    TContentType ContentType = TContentType::ctAscii;
    std::vector<std::string> Body;
    std::vector<std::string> HtmlBody;
    std::vector<TMailAttachment> Attachments;
};

// Throws EMailError for a line break or other control character in an address, a name,
// the subject or an extra header, and for an extra header name that is no plain token.
void CheckMailContent(const TMailContent& content);
void CheckHeaderName(std::string_view name);

// The size of an attachment's file; throws EReadError when it cannot be opened for
// reading or is no regular file (a folder opens like one, a FIFO would block).
int64_t AttachmentFileSize(const std::string& path);

// A built message with CR LF line ends. Its text is kept; the attachments' files are
// read and encoded only while it is written out, block by block, so that a large file
// never sits in memory.
class TMimeMessage {
public:
    // Bytes that WriteTo gives, with the files' sizes as they were when it was built.
    int64_t Size() const;
    // The text holds bytes beyond ASCII (the attachments never do).
    bool EightBit() const;
    // Gives the message to put in blocks of at most some 100 KiB. Throws EReadError when
    // a file cannot be read.
    void WriteTo(const std::function<void(std::string_view)>& put) const;

    void AddText(std::string_view text);
    void AddFile(const std::string& path, int64_t size);

private:
    struct TPiece {
        std::string Text;
        std::string Path; // with a path, a file in base64
        int64_t FileSize = 0;
    };
    std::vector<TPiece> FPieces;
};

// The message. Text may go as 8bit only when allow8bit is set (the server offers
// 8BITMIME); otherwise non-ASCII text goes quoted-printable. now is the time of the Date
// header. Throws EReadError for an attachment that cannot be read.
TMimeMessage BuildMimeMessage(const TMailContent& content, bool allow8bit, std::time_t now);

// The MIME type of a file by its name, from the system's shared MIME database;
// "application/octet-stream" when nothing matches.
std::string MimeTypeOfFile(std::string_view fileName);

} // namespace sl
