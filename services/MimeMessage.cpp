/*
 * Builds a mail message in MIME form from a TMailContent and writes it out piece by piece.
 * BuildMimeMessage checks the content first, then makes the text part, the header fields and,
 * where there are attachments, a multipart/mixed frame around them. The result is a TMimeMessage:
 * a list of pieces that hold either finished text or the path of a file, so attachments are not
 * held in memory. Size computes the length from the sizes recorded at build time, while WriteTo
 * opens the files again and encodes them block by block. Address parsing and the lookup of a MIME
 * type by file name serve to fill in the content beforehand.
 */
#include "services/MimeMessage.h"

#include "foundation/CharsetUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "services/MailCoding.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fnmatch.h>
#include <fstream>
#include <mutex>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sl {

namespace {

// Longest line that SMTP carries without re-encoding (998 octets plus CR LF).
constexpr size_t kMaxLine = 998;

// The result has two characters per byte: 12 bytes give 24 digits. A failure of the random source
// throws, because boundaries and message ids rely on these digits being unpredictable and
// distinct.
std::string RandomHex(size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), int(bytes)) != 1)
        throw EMailError("No random bytes for the message");
    return HexText(raw);
}

// A CR or LF in a header value would end the field and let the rest pass as further header lines.
// Tab is let through, since it is a legal blank in a header. The message shows the text with its
// line breaks removed.
void CheckNoControls(std::string_view text, std::string_view what) {
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 32 && c != '\t') || u == 127)
            throw EMailError("A line break or control character in " + std::string(what) +
                             " is not allowed: \"" + RemoveChars(text, "\r\n") + "\"");
    }
}

// The address is written between "<" and ">" or as a bare word, so brackets or blanks inside it
// would change where it ends. The name may hold them, as DisplayName quotes or encodes it.
void CheckAddress(const TMailAddress& address) {
    CheckNoControls(address.Name, "a name");
    CheckNoControls(address.Address, "an address");
    if (address.Address.find_first_of("<> \t") != std::string::npos)
        throw EMailError("Invalid mail address: \"" + address.Address + "\"");
}

// Text lines joined with CR LF; a line end inside a line becomes a line end of the text.
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += "\r\n";
        const std::string& line = lines[i];
        for (size_t p = 0; p < line.size(); ++p) {
            if (line[p] == '\r' || line[p] == '\n') {
                // CR LF counts as one line end, while a lone CR or a lone LF counts as one too.
                // The lines {"a\nb", "c"} become "a\r\nb\r\nc", with no line end after the last;
                // TextPart adds that one.
                if (line[p] == '\r' && p + 1 < line.size() && line[p + 1] == '\n')
                    ++p;
                text += "\r\n";
            } else {
                text += line[p];
            }
        }
    }
    // The test covers the joined text as a whole: one invalid sequence in any line makes all of it
    // be read as Windows-1252.
    return IsValidUtf8(text) ? text : Cp1252ToUtf8(text);
}

// A body ready for transfer encoding: Bytes are in Charset, so they need not be UTF-8 any more.
struct TTextBytes {
    std::string Charset;
    std::string Bytes;
};

// ISO-8859-1 where every character has a form there; UTF-8 otherwise, so that no
// character is lost or shown as another.
TTextBytes TextBytes(const std::string& utf8, bool latin1) {
    if (latin1) {
        std::string bytes;
        size_t pos = 0;
        bool valid = true;
        bool fits = true;
        while (pos < utf8.size() && fits) {
            const char32_t cp = NextUtf8CodePoint(utf8, pos, valid);
            // Code points up to 0xFF have the same number as their ISO-8859-1 byte, so the cast is
            // the conversion: U+00E9 becomes the byte 0xE9. The euro sign, U+20AC, does not fit;
            // the loop stops and the whole text goes out as UTF-8. Invalid UTF-8 ends the same
            // way.
            fits = valid && cp <= 0xFF;
            bytes += char(cp);
        }
        if (fits)
            return {"iso-8859-1", bytes};
    }
    return {"utf-8", utf8};
}

// Tells whether each line, counted without its CR LF, is within kMaxLine. Only CR LF ends a line
// here, which is what JoinLines produces. The last line needs no line end, and empty text fits.
bool LinesFit(std::string_view text) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end - start > kMaxLine)
            return false;
        start = end + 2;
    }
    return true;
}

// Looks only for bytes with the high bit set; control characters pass, unlike in IsPrintableAscii.
bool IsAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Picks the lightest encoding that the text allows: 7bit for ASCII, 8bit where the caller allows
// it, and quoted-printable for the rest. A line over 998 bytes forces quoted-printable even for
// pure ASCII, because its soft breaks are what shortens the line. The result starts with the
// part's own header fields, so it can follow either a boundary line or the headers of the message.
std::string TextPart(std::string_view subtype, const TTextBytes& text, bool allow8bit) {
    std::string encoding = "quoted-printable";
    std::string body = text.Bytes;
    if (LinesFit(body) && IsAscii(body))
        encoding = "7bit";
    else if (LinesFit(body) && allow8bit)
        encoding = "8bit";
    else
        body = QuotedPrintableEncode(body);
    return "Content-Type: text/" + std::string(subtype) + "; charset=" + text.Charset +
           "\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n" + body + "\r\n";
}

std::string NewBoundary() {
    // Quoted-printable follows "=" with a hex digit or a line end, and base64 has "=" only as
    // final padding, so "=_" cannot occur in either. In 7bit and 8bit text the 96 random bits make
    // a match practically impossible.
    return "=_part_" + RandomHex(12);
}

// The sentence after the blank line stands before the first boundary, where MIME readers ignore
// it; only programs without MIME support show it.
std::string MultipartHead(std::string_view subtype, const std::string& boundary) {
    return "Content-Type: multipart/" + std::string(subtype) + ";\r\n boundary=\"" + boundary +
           "\"\r\n\r\n" + "This is a multi-part message in MIME format.\r\n";
}

std::string Multipart(std::string_view subtype, const std::vector<std::string>& parts) {
    const std::string boundary = NewBoundary();
    std::string out = MultipartHead(subtype, boundary);
    for (const std::string& part : parts)
        out += "\r\n--" + boundary + "\r\n" + part;
    // The two dashes after the boundary mark the end of the multipart. The CR LF before each
    // delimiter belongs to the delimiter and not to the part, so it is added even though the parts
    // already end in CR LF.
    return out + "\r\n--" + boundary + "--\r\n";
}

// Base64 of size bytes in lines of 76 characters, each ending in CR LF.
int64_t Base64LinesSize(int64_t size) {
    const int64_t chars = (size + 2) / 3 * 4;
    return chars + (chars + 75) / 76 * 2;
}

// The error number is passed in and not read from errno here, as calls made in between may change
// errno.
[[noreturn]] void ThrowUnreadable(const std::string& path, int err) {
    throw EReadError(
        "Cannot read the attachment \"" + path + "\": " + std::system_category().message(err), err);
}

// Opens the attachment for reading: a regular file only, and never waits on a FIFO.
int OpenAttachment(const std::string& path, struct stat& st) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0 && fstat(fd, &st) != 0)
        err = errno;
    else if (fd >= 0 && !S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    // The descriptor is closed before the throw, so the caller owns one only when this returns.
    // err was saved earlier because close may overwrite errno.
    if (err != 0) {
        if (fd >= 0)
            close(fd);
        ThrowUnreadable(path, err);
    }
    return fd;
}

// The part's header; the file's base64 lines follow it.
std::string AttachmentHead(const TMailAttachment& attachment) {
    THeaderLine type("Content-Type");
    type.Word(" ", attachment.ContentType + ";");
    // The file name is given twice, as "name" here and as "filename" in the disposition, since
    // some mail readers look at only one of them.
    type.Parameter("name", attachment.FileName, true);
    THeaderLine disposition("Content-Disposition");
    disposition.Word(" ", "attachment;");
    disposition.Parameter("filename", attachment.FileName, true);
    return type.Finish() + "Content-Transfer-Encoding: base64\r\n" + disposition.Finish() + "\r\n";
}

std::string AddressField(std::string_view name, const std::vector<TMailAddress>& list) {
    THeaderLine field(name);
    for (size_t i = 0; i < list.size(); ++i) {
        const TMailAddress& address = list[i];
        // The comma is joined to the address before the call to Word, so a fold can never leave it
        // at the start of a line.
        const std::string comma = i + 1 < list.size() ? "," : "";
        // An address without a name goes out bare; with a name it is put in angle brackets. A name
        // made of blanks counts as none.
        if (Trim(address.Name).empty()) {
            field.Word(" ", address.Address + comma);
            continue;
        }
        field.DisplayName(Trim(address.Name));
        field.Word(" ", "<" + address.Address + ">" + comma);
    }
    return field.Finish();
}

// Fields whose words are addresses or identifiers: folded, never encoded.
bool IsStructuredField(std::string_view name) {
    for (const char* structured : {"Date", "From", "Sender", "Reply-To", "To", "Cc", "Bcc",
                                   "Message-ID", "In-Reply-To", "References", "Return-Path"})
        if (SameText(name, structured))
            return true;
    return false;
}

// Writes one complete field with its CR LF. Non-ASCII words are encoded even in a structured
// field; the flag only keeps plain words from being encoded for their length or look.
std::string Field(std::string_view name, std::string_view value) {
    THeaderLine field(name);
    field.Text(value, IsStructuredField(name));
    return field.Finish();
}

// The day and month names are fixed English ones because mail dates must not follow the locale.
std::string FormatDate(std::time_t now) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    localtime_r(&now, &local);
    const long offset = local.tm_gmtoff / 60;
    // The sign is split off first, so that hours and minutes are both divided from a positive
    // number. An offset of -12600 seconds is -210 minutes and comes out as "-0330".
    const long absOffset = offset < 0 ? -offset : offset;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  kDays[local.tm_wday], local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900,
                  local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', absOffset / 60,
                  absOffset % 60);
    return buffer;
}

// Takes the part after the last "@" of the sender. An address without "@", or with nothing after
// it, falls back to the host name and then to "localhost", so the id always has a right-hand side.
std::string MessageIdDomain(const TMailAddress& from) {
    const size_t at = from.Address.rfind('@');
    if (at != std::string::npos && at + 1 < from.Address.size())
        return from.Address.substr(at + 1);
    char host[256] = {};
    // One byte less than the buffer is offered, so the zero at the end stays even if the name is
    // cut.
    if (gethostname(host, sizeof host - 1) == 0 && host[0])
        return host;
    return "localhost";
}

const char* PriorityText(TMailPriority priority) {
    switch (priority) {
    case TMailPriority::mpHighest:
        return "1 (Highest)";
    case TMailPriority::mpHigh:
        return "2 (High)";
    case TMailPriority::mpLow:
        return "4 (Low)";
    case TMailPriority::mpLowest:
        return "5 (Lowest)";
    case TMailPriority::mpNormal:
        break;
    }
    // A null result means that no X-Priority field is written.
    return nullptr;
}

bool IsExtraHeader(const TMailContent& content, std::string_view name) {
    for (const auto& [id, value] : content.ExtraHeaders)
        if (SameText(id, name))
            return true;
    return false;
}

// ---- MIME types by file name ---------------------------------------------------------

struct TGlob {
    int Weight;
    std::string Type;
    std::string Pattern; // lower case
};

std::vector<TGlob> LoadGlobs() {
    std::vector<std::string> dirs;
    const char* home = std::getenv("XDG_DATA_HOME");
    if (home && *home == '/')
        dirs.emplace_back(home);
    const char* list = std::getenv("XDG_DATA_DIRS");
    std::string rest = (list && *list) ? list : "/usr/local/share:/usr/share";
    while (!rest.empty()) {
        const std::string dir = ReadNxtStr(rest, ':');
        if (!dir.empty())
            dirs.push_back(dir);
    }
    std::vector<TGlob> globs;
    for (const std::string& dir : dirs) {
        std::ifstream file(dir + "/mime/globs2");
        std::string line;
        while (std::getline(file, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::string text = line;
            const int weight = int(StrToInt64Def(ReadNxtStr(text, ':'), 50));
            std::string type = ReadNxtStr(text, ':');
            std::string pattern = ReadNxtStr(text, ':');
            if (!type.empty() && !pattern.empty())
                globs.push_back({weight, std::move(type), LowerCaseAscii(pattern)});
        }
    }
    return globs;
}

} // namespace

std::vector<std::string> SplitAddressItems(std::string_view commaText) {
    std::vector<std::string> items(1);
    bool quoted = false;
    bool angle = false;
    for (char c : commaText) {
        if (c == '"')
            quoted = !quoted;
        else if (c == '<' && !quoted)
            angle = true;
        else if (c == '>' && !quoted)
            angle = false;
        if (c == ',' && !quoted && !angle)
            items.emplace_back();
        else
            items.back() += c;
    }
    std::vector<std::string> result;
    for (const std::string& raw : items)
        if (std::string item = Trim(raw); !item.empty())
            result.push_back(std::move(item));
    return result;
}

std::vector<TMailAddress> ParseAddressList(std::string_view commaText) {
    std::vector<TMailAddress> result;
    for (const std::string& item : SplitAddressItems(commaText)) {
        TMailAddress address;
        const size_t open = item.rfind('<');
        const size_t close = item.rfind('>');
        if (open != std::string::npos && close != std::string::npos && close > open) {
            address.Address = Trim(item.substr(open + 1, close - open - 1));
            std::string name = Trim(item.substr(0, open));
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
                name = name.substr(1, name.size() - 2);
            address.Name = name;
        } else {
            address.Address = item;
        }
        result.push_back(std::move(address));
    }
    return result;
}

void CheckHeaderName(std::string_view name) {
    if (name.empty())
        throw EMailError("An empty header name is not allowed");
    for (char c : name)
        if (c <= 32 || c >= 127 || c == ':')
            throw EMailError("Invalid header name: \"" + RemoveChars(name, "\r\n") + "\"");
    // The structure of the message is ours: a header of its own would break it.
    if (SameText(name, "MIME-Version") || TextPos("Content-", name) == 1)
        throw EMailError("The header \"" + std::string(name) + "\" is set by the message");
}

void CheckMailContent(const TMailContent& content) {
    CheckAddress(content.From);
    for (const auto* list : {&content.To, &content.Cc})
        for (const TMailAddress& address : *list)
            CheckAddress(address);
    CheckNoControls(content.Subject, "the subject");
    for (const auto& [name, value] : content.ExtraHeaders) {
        CheckHeaderName(name);
        CheckNoControls(value, "a header");
    }
    for (const TMailAttachment& attachment : content.Attachments) {
        CheckNoControls(attachment.FileName, "a file name");
        const std::string& type = attachment.ContentType;
        const size_t slash = type.find('/');
        if (slash == std::string::npos || slash == 0 || slash + 1 == type.size() ||
            type.find_first_of(" \t\r\n;\"()<>@,:\\[]?=", 0) != std::string::npos ||
            type.find('/', slash + 1) != std::string::npos || !IsPrintableAscii(type))
            throw EMailError("Invalid content type: \"" + RemoveChars(type, "\r\n") + "\"");
    }
}

int64_t AttachmentFileSize(const std::string& path) {
    struct stat st {};
    close(OpenAttachment(path, st));
    return int64_t(st.st_size);
}

void TMimeMessage::AddText(std::string_view text) {
    if (FPieces.empty() || !FPieces.back().Path.empty())
        FPieces.emplace_back();
    FPieces.back().Text.append(text);
}

void TMimeMessage::AddFile(const std::string& path, int64_t size) {
    FPieces.push_back({{}, path, size});
}

int64_t TMimeMessage::Size() const {
    int64_t size = 0;
    for (const TPiece& piece : FPieces)
        size += piece.Path.empty() ? int64_t(piece.Text.size()) : Base64LinesSize(piece.FileSize);
    return size;
}

bool TMimeMessage::EightBit() const {
    for (const TPiece& piece : FPieces)
        if (!IsAscii(piece.Text))
            return true;
    return false;
}

void TMimeMessage::WriteTo(const std::function<void(std::string_view)>& put) const {
    // 57 bytes make one line of 76 base64 characters: whole blocks keep the lines whole.
    constexpr size_t kBlock = 57 * 1024;
    std::string block;
    for (const TPiece& piece : FPieces) {
        if (piece.Path.empty()) {
            put(piece.Text);
            continue;
        }
        struct stat st {};
        const TFileHandle file(OpenAttachment(piece.Path, st));
        block.resize(kBlock);
        for (bool end = false; !end;) {
            size_t filled = 0;
            while (filled < kBlock) {
                const ssize_t n = read(file.Get(), block.data() + filled, kBlock - filled);
                if (n > 0) {
                    filled += size_t(n);
                } else if (n == 0) {
                    end = true;
                    break;
                } else if (errno != EINTR) {
                    ThrowUnreadable(piece.Path, errno);
                }
            }
            if (filled > 0)
                put(Base64Encode(std::string_view(block.data(), filled), 76));
        }
    }
}

TMimeMessage BuildMimeMessage(const TMailContent& content, bool allow8bit, std::time_t now) {
    CheckMailContent(content);
    const bool latin1 = content.ContentType != TContentType::ctUtf8;
    std::string textual;
    if (content.ContentType == TContentType::ctHtml) {
        const TTextBytes html = TextBytes(JoinLines(content.HtmlBody), latin1);
        if (content.Body.empty())
            textual = TextPart("html", html, allow8bit);
        else
            textual =
                Multipart("alternative",
                          {TextPart("plain", TextBytes(JoinLines(content.Body), latin1), allow8bit),
                           TextPart("html", html, allow8bit)});
    } else {
        textual = TextPart("plain", TextBytes(JoinLines(content.Body), latin1), allow8bit);
    }
    std::vector<int64_t> sizes;
    for (const TMailAttachment& attachment : content.Attachments)
        sizes.push_back(AttachmentFileSize(attachment.Path));

    std::string headers;
    auto add = [&](std::string_view name, const std::string& field) {
        if (!IsExtraHeader(content, name))
            headers += field;
    };
    add("Date", Field("Date", FormatDate(now)));
    add("From", AddressField("From", {content.From}));
    if (!content.To.empty())
        add("To", AddressField("To", content.To));
    if (!content.Cc.empty())
        add("Cc", AddressField("Cc", content.Cc));
    add("Subject", Field("Subject", content.Subject));
    add("Message-ID", Field("Message-ID", "<" + RandomHex(12) + "." + std::to_string(now) + "@" +
                                              MessageIdDomain(content.From) + ">"));
    if (const char* priority = PriorityText(content.Priority))
        add("X-Priority", Field("X-Priority", priority));
    for (const auto& [name, value] : content.ExtraHeaders)
        headers += Field(name, value);
    headers += "MIME-Version: 1.0\r\n";
    TMimeMessage message;
    message.AddText(headers);
    if (content.Attachments.empty()) {
        message.AddText(textual);
        return message;
    }
    const std::string boundary = NewBoundary();
    message.AddText(MultipartHead("mixed", boundary));
    message.AddText("\r\n--" + boundary + "\r\n" + textual);
    for (size_t i = 0; i < content.Attachments.size(); ++i) {
        message.AddText("\r\n--" + boundary + "\r\n" + AttachmentHead(content.Attachments[i]));
        message.AddFile(content.Attachments[i].Path, sizes[i]);
    }
    message.AddText("\r\n--" + boundary + "--\r\n");
    return message;
}

std::string MimeTypeOfFile(std::string_view fileName) {
    static std::once_flag once;
    static std::vector<TGlob> globs;
    std::call_once(once, [] { globs = LoadGlobs(); });
    const size_t slash = fileName.rfind('/');
    const std::string name =
        LowerCaseAscii(slash == std::string_view::npos ? fileName : fileName.substr(slash + 1));
    const TGlob* best = nullptr;
    for (const TGlob& glob : globs) {
        if (fnmatch(glob.Pattern.c_str(), name.c_str(), 0) != 0)
            continue;
        if (!best || glob.Weight > best->Weight ||
            (glob.Weight == best->Weight && glob.Pattern.size() > best->Pattern.size()))
            best = &glob;
    }
    return best ? best->Type : "application/octet-stream";
}

} // namespace sl
