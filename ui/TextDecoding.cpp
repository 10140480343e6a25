/*
 * Converts log bytes to UTF-8 and back, carrying the code page and mark found on reading in
 * TTextStorage so that writing can repeat them. DecodeViewerText settles the code page first,
 * strips a matching mark and leaves the rest to DecodeIn, which handles Windows-1252 and UTF-8
 * without iconv and sends other pages through Convert. EncodeViewerText takes the same storage and
 * goes the way back. Failed conversions surface as ETextDecodeError.
 */
#include "ui/TextDecoding.h"

#include "foundation/CharsetUtils.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

namespace sl {

namespace {

constexpr std::string_view BomUtf8 = "\xEF\xBB\xBF";
constexpr std::string_view BomUtf16LE = "\xFF\xFE";
constexpr std::string_view BomUtf16BE = "\xFE\xFF";

std::string_view MarkOf(unsigned codePage) {
    switch (codePage) {
    case CpUtf8:
        return BomUtf8;
    case CpUtf16LE:
        return BomUtf16LE;
    case CpUtf16BE:
        return BomUtf16BE;
    default:
        return {};
    }
}

bool IsUtf16(unsigned codePage) {
    return codePage == CpUtf16LE || codePage == CpUtf16BE;
}

std::string WithoutNul(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes)
        if (c != '\0')
            out += c;
    return out;
}

struct TIconvCloser {
    void operator()(void* cd) const { ::iconv_close(static_cast<iconv_t>(cd)); }
};

// Converts all of `in`; an invalid or incomplete sequence is an error, never skipped.
std::string Convert(std::string_view in, const std::string& from, const std::string& to) {
    const iconv_t raw = ::iconv_open(to.c_str(), from.c_str());
    // One side is UTF-8 in each call, so the error texts name the other one.
    if (raw == iconv_t(-1))
        throw ETextDecodeError("Code page not available: " + (from == "UTF-8" ? to : from));
    const std::unique_ptr<void, TIconvCloser> cd(raw);
    std::string out;
    std::string buffer(4096, '\0');
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
        char* dst = buffer.data();
        size_t room = buffer.size();
        const size_t r = ::iconv(raw, &src, &left, &dst, &room);
        out.append(buffer.data(), buffer.size() - room);
        // E2BIG only means that the buffer is full: iconv has moved src and left past what it
        // converted, so the loop goes on from there.
        if (r == size_t(-1) && errno != E2BIG)
            throw ETextDecodeError("The text is not valid in " + (from == "UTF-8" ? to : from));
    }
    // A call without input makes iconv write what it still holds back, such as the return to the
    // initial shift state of a stateful encoding.
    char* dst = buffer.data();
    size_t room = buffer.size();
    ::iconv(raw, nullptr, nullptr, &dst, &room);
    out.append(buffer.data(), buffer.size() - room);
    return out;
}

std::string DecodeIn(std::string_view bytes, unsigned codePage) {
    if (codePage == CpWindows1252)
        return Cp1252ToUtf8(bytes);
    if (codePage == CpUtf8) {
        if (!IsValidUtf8(bytes))
            throw ETextDecodeError("The text is not valid in UTF-8");
        return std::string(bytes);
    }
    return Convert(bytes, CodePageCharset(codePage), "UTF-8");
}

} // namespace

std::string CodePageCharset(unsigned codePage) {
    switch (codePage) {
    case CpUtf16LE:
        return "UTF-16LE";
    case CpUtf16BE:
        return "UTF-16BE";
    case CpUtf8:
        return "UTF-8";
    case 950:
        return "BIG5";
    case 10000:
        return "MACINTOSH";
    case 20866:
        return "KOI8-R";
    case 21866:
        return "KOI8-U";
    default:
        break;
    }
    // 28591 gives ISO-8859-1 and 28605 gives ISO-8859-15.
    if (codePage >= 28591 && codePage <= 28605)
        return "ISO-8859-" + std::to_string(codePage - 28590);
    return "CP" + std::to_string(codePage);
}

TDecodedText DecodeViewerText(std::string_view bytes, unsigned codePage) {
    TDecodedText result;
    // A mark found here settles the matter: bytes that then break its encoding throw below instead
    // of falling back to Windows-1252.
    if (codePage == 0) {
        if (bytes.starts_with(BomUtf8))
            codePage = CpUtf8;
        else if (bytes.starts_with(BomUtf16LE))
            codePage = CpUtf16LE;
        else if (bytes.starts_with(BomUtf16BE))
            codePage = CpUtf16BE;
        else {
            std::string text = WithoutNul(bytes);
            const bool utf8 = IsValidUtf8(text);
            result.Storage = {utf8 ? CpUtf8 : CpWindows1252, false};
            result.Text = utf8 ? std::move(text) : Cp1252ToUtf8(text);
            return result;
        }
    }
    const std::string_view mark = MarkOf(codePage);
    // Any data starts with an empty mark, so a code page without one must be ruled out first.
    result.Storage = {codePage, !mark.empty() && bytes.starts_with(mark)};
    if (result.Storage.Bom)
        bytes.remove_prefix(mark.size());
    // In UTF-16LE the letter A is 41 00; dropping zero bytes before decoding would leave half a
    // unit.
    if (IsUtf16(codePage))
        result.Text = WithoutNul(DecodeIn(bytes, codePage));
    else
        result.Text = DecodeIn(WithoutNul(bytes), codePage);
    return result;
}

std::string EncodeViewerText(std::string_view text, const TTextStorage& storage) {
    std::string out;
    // The mark is written by hand because iconv adds none for UTF-16LE and UTF-16BE.
    if (storage.Bom)
        out = MarkOf(storage.CodePage);
    if (storage.CodePage == CpUtf8)
        out += text;
    else if (storage.CodePage == CpWindows1252) {
        const std::optional<std::string> bytes = Utf8ToCp1252(text);
        if (!bytes)
            throw ETextDecodeError("The text has characters without a form in Windows-1252");
        out += *bytes;
    } else
        out += Convert(text, "UTF-8", CodePageCharset(storage.CodePage));
    return out;
}

} // namespace sl
