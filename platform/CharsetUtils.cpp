/*
 * Converts text between UTF-8, UTF-16 and Windows-1252, one code point at a time. UTF-8 is read
 * through NextUtf8CodePoint, which reports damage in a flag: Utf8ToUtf16 ignores the flag and
 * keeps the U+FFFD it gets, while IsValidUtf8 and Utf8ToCp1252 give up at the first bad sequence.
 * In the other direction AppendUtf8 writes the bytes for both Utf16ToUtf8 and Cp1252ToUtf8.
 * DecodeText sits on top and picks the converter from the first bytes or from the validity of the
 * whole text. The functions share only constants.
 */
#include "platform/CharsetUtils.h"

#include <array>
#include <cstdint>

namespace sl {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

} // namespace

// The caller must keep pos below text.size(), as the first byte is read unchecked. Each call moves
// pos by at least one byte, so loops over damaged text still end.
char32_t NextUtf8CodePoint(std::string_view text, size_t& pos, bool& valid) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    valid = true;
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The high bits of the first byte give the length, and min is the smallest code point that
    // needs that length. A stray continuation byte (0x80 to 0xBF) or a byte from 0xF8 up starts no
    // sequence.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        valid = false;
        return kReplacement;
    }
    if (pos + len > text.size()) {
        ++pos;
        valid = false;
        return kReplacement;
    }
    for (int i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        // Skipping just the first byte keeps a good character after a broken one: E2 41 gives
        // U+FFFD and then "A".
        if ((b & 0xC0) != 0x80) {
            ++pos;
            valid = false;
            return kReplacement;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x02 over 0x82 to 0x20AC, the
        // euro sign.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms (C0 AF would give 0x2F, below min 0x80), values past the end of
    // Unicode and the surrogates, which belong to UTF-16 alone.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        valid = false;
        return kReplacement;
    }
    pos += len;
    return cp;
}

namespace {

// Checks nothing: a surrogate would come out as three invalid bytes, so Utf16ToUtf8 replaces lone
// ones before calling.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Windows-1252 bytes 0x80..0x9F; the rest of the upper half equals Latin-1.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// An odd last byte is dropped, since it makes no whole unit.
std::string Utf16BytesToUtf8(std::string_view bytes, bool bigEndian) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        units += static_cast<char16_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    }
    return Utf16ToUtf8(units);
}

} // namespace

bool IsValidUtf8(std::string_view text) {
    size_t pos = 0;
    bool valid = true;
    while (pos < text.size()) {
        NextUtf8CodePoint(text, pos, valid);
        if (!valid)
            return false;
    }
    return true;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: no sequence gives more units than it has bytes.
    out.reserve(text.size());
    size_t pos = 0;
    bool valid = true;
    while (pos < text.size()) {
        const char32_t cp = NextUtf8CodePoint(text, pos, valid);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 after the subtraction; its upper ten bits 0x3D give D83D, its
            // lower ten 0x200 give DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high surrogate counts only with a low one right behind it, and the pair uses up two
        // units. Either half alone becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::string Cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out += c;
        else if (b < 0xA0)
            AppendUtf8(out, kCp1252High[b - 0x80]);
        else
            AppendUtf8(out, b);
    }
    return out;
}

std::optional<std::string> Utf8ToCp1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    bool valid = true;
    while (pos < text.size()) {
        const char32_t cp = NextUtf8CodePoint(text, pos, valid);
        if (!valid)
            return std::nullopt;
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
            continue;
        }
        bool found = false;
        // Also finds the C1 controls the table holds, so 0x81 survives a round trip. U+0080 is not
        // in it and makes the whole conversion fail.
        for (size_t i = 0; i < kCp1252High.size(); ++i) {
            if (kCp1252High[i] == cp) {
                out += static_cast<char>(0x80 + i);
                found = true;
                break;
            }
        }
        if (!found)
            return std::nullopt;
    }
    return out;
}

std::string DecodeText(std::string_view bytes, TTextEncoding* found) {
    TTextEncoding enc;
    std::string out;
    // The marks are tested before the validity check because EF BB BF is itself valid UTF-8 and
    // would stay in the text as U+FEFF.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        enc = TTextEncoding::teUtf8Bom;
        // A marked file is UTF-8 by its own word; damaged sequences become U+FFFD.
        out = Utf16ToUtf8(Utf8ToUtf16(bytes.substr(3)));
    } else if (bytes.starts_with("\xFF\xFE")) {
        enc = TTextEncoding::teUtf16LE;
        out = Utf16BytesToUtf8(bytes.substr(2), false);
    } else if (bytes.starts_with("\xFE\xFF")) {
        enc = TTextEncoding::teUtf16BE;
        out = Utf16BytesToUtf8(bytes.substr(2), true);
    } else if (IsValidUtf8(bytes)) {
        // Empty input and plain ASCII end up here too.
        enc = TTextEncoding::teUtf8;
        out = std::string(bytes);
    } else {
        enc = TTextEncoding::teCp1252;
        out = Cp1252ToUtf8(bytes);
    }
    if (found)
        *found = enc;
    return out;
}

std::string EncodeUtf16LE(std::string_view text, bool withBom) {
    const std::u16string units = Utf8ToUtf16(text);
    std::string out;
    out.reserve(units.size() * 2 + 2);
    if (withBom)
        out += "\xFF\xFE";
    for (const char16_t u : units) {
        // Low byte first: "A" becomes 41 00.
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

} // namespace sl
