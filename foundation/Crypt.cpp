#include "foundation/Crypt.h"

#include "foundation/AesLib.h"
#include "foundation/CharsetUtils.h"
#include "foundation/PasswordBytes.h"
#include "foundation/Streams.h"

#include <array>
#include <charconv>

namespace sl {

namespace {

// The key for stored passwords is never kept whole: each character is split into the
// halves of two bytes of this constant, after an exclusive or with the mask. Changing
// either value makes every stored password unreadable.
constexpr std::string_view kCryptKeyText = "F75800EDEA27642BCF733587EE05670E61337BFD540425CC";
constexpr uint8_t kCryptKeyMask = 0x5C;

constexpr size_t kCryptBufSize = 4096;
// The most a length prefix can say: high byte 0 to 31, then the low byte.
constexpr size_t kMaxTextLength = 31 * 256 + 255;

// The byte of two hexadecimal digits, or -1.
int HexByte(std::string_view pair) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(pair.data(), pair.data() + 2, value, 16);
    return error == std::errc() && end == pair.data() + 2 ? static_cast<int>(value) : -1;
}

// The longest beginning of a UTF-8 text that fits into at most max bytes without
// splitting a character.
std::string_view CutText(std::string_view text, size_t max) {
    if (text.size() <= max)
        return text;
    size_t end = max;
    if (IsValidUtf8(text))
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
    return text.substr(0, end);
}

std::optional<std::string> Decrypt(std::string_view key, const std::string& record) {
    TEncryption crypt(key, 0, kCryptBufSize);
    TMemoryStream source(record);
    TMemoryStream dest;
    std::optional<std::string> block;
    if (crypt.DecryptStream(source, &dest, false, static_cast<int64_t>(record.size())))
        block = dest.Bytes();
    dest.Wipe();
    return block;
}

// The text of a plain block: its length prefix, then that many bytes.
std::optional<std::string> ReadBlock(const std::string& block) {
    if (block.empty())
        return std::nullopt;
    const auto first = static_cast<unsigned char>(block[0]);
    size_t start = 1;
    size_t length = 0;
    if (first <= 32) {
        if (block.size() < 2)
            return std::nullopt;
        length = first * 256u + static_cast<unsigned char>(block[1]);
        start = 2;
    } else {
        length = first - 33u;
    }
    if (length > block.size() - start)
        return std::nullopt;
    return block.substr(start, length);
}

} // namespace

std::string MakeCryptKey(std::string_view constant) {
    if (constant.size() != 48)
        return {};
    std::array<uint8_t, 24> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int byte = HexByte(constant.substr(2 * i, 2));
        if (byte < 0)
            return {};
        bytes[i] = static_cast<uint8_t>(byte ^ kCryptKeyMask);
    }
    // Character i comes from bytes 2i and 2i+1, the high half from the first of them
    // for odd i and from the second for even i; "character" 0 is the length.
    const auto charAt = [&bytes](size_t i) {
        const uint8_t p = bytes[2 * i];
        const uint8_t q = bytes[2 * i + 1];
        return static_cast<char>(i % 2 == 1 ? (p & 0xF0) | (q & 0x0F) : (q & 0xF0) | (p & 0x0F));
    };
    const size_t length = std::min<size_t>(static_cast<unsigned char>(charAt(0)), 11);
    std::string key;
    for (size_t i = 1; i <= length; ++i)
        key += charAt(i);
    bytes.fill(0);
    return key;
}

std::string StoredPasswordKey() {
    return MakeCryptKey(kCryptKeyText);
}

std::string EncryptString(std::string_view key, std::string_view text, int fixedLength, bool hex) {
    if (text.empty())
        return {};
    try {
        const std::string_view whole = CutText(text, kMaxTextLength);
        std::string data(whole);
        const int64_t filler = int64_t(fixedLength) - int64_t(data.size()) - 1;
        if (filler > 0) {
            std::string random(static_cast<size_t>(filler), '\0');
            RandomBytes(reinterpret_cast<uint8_t*>(random.data()), random.size());
            for (char c : random)
                data += static_cast<char>('!' + (static_cast<unsigned char>(c) & 0x3F));
        }
        std::string result = EncryptToText(key, data, whole.size(), hex);
        WipeString(data);
        return result;
    } catch (const std::exception&) {
        return {};
    }
}

std::string EncryptToText(std::string_view key, std::string_view data, size_t realLength,
                          bool hex) {
    if (realLength > kMaxTextLength)
        return {};
    try {
        std::string block;
        if (realLength >= 223) {
            block += static_cast<char>(realLength >> 8);
            block += static_cast<char>(realLength & 0xFF);
        } else if (realLength > 0) {
            block += static_cast<char>(realLength + 33);
        }
        block += data;
        std::string record;
        if (key.empty()) {
            record = block;
        } else {
            TEncryption crypt(key, 0, kCryptBufSize);
            TMemoryStream source(block);
            TMemoryStream dest;
            const bool done = crypt.EncryptStream(source, dest, false);
            source.Wipe();
            if (!done) {
                WipeString(block);
                return {};
            }
            record = dest.Bytes();
        }
        WipeString(block);
        return hex ? EncodeHex(record) : EncodeAscii85(record);
    } catch (const std::exception&) {
        return {};
    }
}

std::string DecryptString(std::string_view key, std::string_view text, bool hex) {
    if (text.empty())
        return {};
    std::string bytes = DecryptFromText(key, text, hex);
    if (IsValidUtf8(bytes))
        return bytes;
    std::string converted = Cp1252ToUtf8(bytes);
    WipeString(bytes);
    return converted;
}

std::string DecryptFromText(std::string_view key, std::string_view text, bool hex) {
    try {
        if (hex) {
            const std::string record = DecodeHex(text);
            const std::optional<std::string> block = key.empty() ? record : Decrypt(key, record);
            return block ? ReadBlock(*block).value_or("") : "";
        }
        // Values written by older versions filled the final partial group with other
        // bytes and may only read back when decoded the other way; the code of the
        // record tells which reading is right.
        std::optional<std::string> tried;
        for (const char fill : {'u', '!'}) {
            const std::optional<std::string> record = DecodeAscii85(text, fill);
            if (!record || record == tried)
                continue;
            tried = record;
            const std::optional<std::string> block = key.empty() ? record : Decrypt(key, *record);
            if (!block)
                continue;
            if (std::optional<std::string> result = ReadBlock(*block))
                return *result;
        }
    } catch (const std::exception&) {
    }
    return {};
}

std::string EncodeAscii85Group(const uint8_t group[4], int count) {
    uint32_t value = uint32_t(group[0]) << 24 | uint32_t(group[1]) << 16 | uint32_t(group[2]) << 8 |
                     uint32_t(group[3]);
    char digits[5];
    for (int i = 4; i >= 0; --i) {
        digits[i] = static_cast<char>('!' + value % 85);
        value /= 85;
    }
    const int used = count >= 1 && count <= 3 ? count + 1 : 5;
    return std::string(digits, static_cast<size_t>(used));
}

std::optional<std::string> DecodeAscii85Group(std::string_view chars, char fill) {
    if (chars.size() < 2 || chars.size() > 5)
        return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i < 5; ++i) {
        const char c = i < chars.size() ? chars[i] : fill;
        if (c < '!' || c > 'u')
            return std::nullopt;
        value = value * 85 + static_cast<uint64_t>(c - '!');
    }
    if (value > 0xFFFFFFFFu)
        return std::nullopt;
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
    out.resize(chars.size() - 1);
    return out;
}

std::string EncodeAscii85(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() / 4 * 5 + 5);
    size_t i = 0;
    for (; i + 4 <= bytes.size(); i += 4) {
        uint8_t group[4];
        for (int j = 0; j < 4; ++j)
            group[j] = static_cast<uint8_t>(bytes[i + j]);
        if ((group[0] | group[1] | group[2] | group[3]) == 0)
            out += 'z';
        else
            out += EncodeAscii85Group(group, 4);
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // 0x80 after the last byte puts the value in the middle of the range that its
        // shortened digits stand for, so that filling them with "u" and filling them with
        // "!" both give the same bytes back.
        uint8_t group[4] = {0, 0, 0, 0};
        for (size_t j = 0; j < rest; ++j)
            group[j] = static_cast<uint8_t>(bytes[i + j]);
        group[rest] = 0x80;
        out += EncodeAscii85Group(group, static_cast<int>(rest));
    }
    return out;
}

std::optional<std::string> DecodeAscii85(std::string_view text, char fill) {
    std::string out;
    out.reserve(text.size() / 5 * 4 + 4);
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == 'z') {
            out.append(4, '\0');
            ++i;
            continue;
        }
        const std::string_view chars = text.substr(i, 5);
        if (chars.find('z') != std::string_view::npos)
            return std::nullopt;
        const std::optional<std::string> group = DecodeAscii85Group(chars, fill);
        if (!group)
            return std::nullopt;
        out += *group;
        i += chars.size();
    }
    return out;
}

std::string EncodeHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * bytes.size());
    for (const char c : bytes) {
        out += kDigits[static_cast<unsigned char>(c) >> 4];
        out += kDigits[static_cast<unsigned char>(c) & 0x0F];
    }
    return out;
}

std::string DecodeHex(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int byte = HexByte(text.substr(i, 2));
        out += static_cast<char>(byte < 0 ? 0 : byte);
    }
    return out;
}

} // namespace sl
