#include "services/MailCoding.h"

#include "foundation/Exceptions.h"

#include <openssl/evp.h>

namespace sl {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Length of the UTF-8 sequence that starts with lead (1 for a stray byte).
size_t Utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    if (lead >= 0xE0)
        return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

} // namespace

std::string Base64Encode(std::string_view data, size_t lineLength) {
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
    out.resize(size_t(n));
    if (lineLength == 0)
        return out;
    std::string lines;
    lines.reserve(out.size() + out.size() / lineLength * 2 + 2);
    for (size_t pos = 0; pos < out.size(); pos += lineLength)
        lines.append(out, pos, lineLength).append("\r\n");
    return lines;
}

std::string Base64Decode(std::string_view text) {
    std::string clean;
    for (char c : text)
        if (c != ' ' && c != '\r' && c != '\n' && c != '\t')
            clean += c;
    if (clean.size() % 4 != 0)
        throw EConvertError("Invalid base64 text");
    std::string out(clean.size() / 4 * 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(clean.data()), int(clean.size()));
    if (n < 0)
        throw EConvertError("Invalid base64 text");
    size_t length = size_t(n);
    for (size_t i = clean.size(); i > 0 && clean[i - 1] == '=' && length > 0; --i)
        --length;
    out.resize(length);
    return out;
}

std::string QuotedPrintableEncode(std::string_view text) {
    std::string out;
    size_t column = 0;
    auto put = [&](std::string_view piece) {
        // A soft line break keeps every line within 76 characters.
        if (column + piece.size() > 75) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\r\n";
            column = 0;
            ++i;
            continue;
        }
        const bool atLineEnd = i + 1 == text.size() ||
                               (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n');
        // Blanks before a line end and a dot at a line start would not survive transport.
        const bool plain = (c >= 33 && c <= 126 && c != '=' && !(c == '.' && column == 0)) ||
                           ((c == ' ' || c == '\t') && !atLineEnd);
        if (plain) {
            const char one[1] = {char(c)};
            put(std::string_view(one, 1));
        } else {
            const char escaped[3] = {'=', kHex[c >> 4], kHex[c & 15]};
            put(std::string_view(escaped, 3));
        }
    }
    return out;
}

bool IsPrintableAscii(std::string_view text) {
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || u > 126)
            return false;
    }
    return true;
}

std::string EncodeHeaderText(std::string_view utf8) {
    if (IsPrintableAscii(utf8))
        return std::string(utf8);
    // 45 bytes make 60 base64 characters: with "=?UTF-8?B?" and "?=" 72 in all. A word
    // never splits a character.
    constexpr size_t kChunk = 45;
    std::string out;
    size_t pos = 0;
    while (pos < utf8.size()) {
        size_t end = pos;
        while (end < utf8.size()) {
            const size_t length = Utf8SequenceLength(static_cast<unsigned char>(utf8[end]));
            if (end + length - pos > kChunk && end > pos)
                break;
            end = std::min(utf8.size(), end + length);
        }
        if (!out.empty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + Base64Encode(utf8.substr(pos, end - pos)) + "?=";
        pos = end;
    }
    return out;
}

std::string EncodeDisplayName(std::string_view utf8) {
    if (!IsPrintableAscii(utf8))
        return EncodeHeaderText(utf8);
    if (utf8.find_first_of("()<>[]:;@\\,.\"") == std::string_view::npos)
        return std::string(utf8);
    return QuotedString(utf8);
}

std::string QuotedString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string HexText(std::string_view bytes) {
    static constexpr char kLowerHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        out += kLowerHex[u >> 4];
        out += kLowerHex[u & 15];
    }
    return out;
}

} // namespace sl
