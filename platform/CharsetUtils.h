#pragma once
// Conversions between the encodings that cross the suite's borders: UTF-8 inside,
// UTF-16 in settings files, Windows-1252 in files and passwords made on Windows.

#include <optional>
#include <string>
#include <string_view>

namespace sl {

bool IsValidUtf8(std::string_view text);

// Decodes the code point at text[pos] and moves pos behind it. An invalid sequence gives
// U+FFFD, sets valid to false and moves pos by one byte only.
char32_t NextUtf8CodePoint(std::string_view text, size_t& pos, bool& valid);

// Invalid sequences become U+FFFD, so a damaged file still reads.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Every byte has a character: the five bytes Windows-1252 leaves undefined map to the
// C1 controls of the same value, as Windows does.
std::string Cp1252ToUtf8(std::string_view bytes);
// The Windows-1252 bytes of a UTF-8 text, or nothing when a character has no form there.
std::optional<std::string> Utf8ToCp1252(std::string_view text);

enum class TTextEncoding { teUtf8Bom, teUtf16LE, teUtf16BE, teUtf8, teCp1252 };

// Reads text bytes by their signature: UTF-8, UTF-16LE or UTF-16BE with a byte-order
// mark; without one, valid UTF-8 is UTF-8 and anything else Windows-1252. The mark is
// not part of the result.
std::string DecodeText(std::string_view bytes, TTextEncoding* found = nullptr);

// UTF-16LE bytes of a UTF-8 text, with the byte-order mark FF FE in front when asked.
std::string EncodeUtf16LE(std::string_view text, bool withBom);

} // namespace sl
