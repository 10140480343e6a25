#pragma once
// Passwords kept in settings and task files are stored as printable text: the text,
// its length in front and random filler behind, encrypted as an AES record (AesLib)
// under a key the program builds at run time, written as Ascii85 or hexadecimal. The
// key is the same on every machine and every run, so stored values move with the files
// and the main program reads what the suite writes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sl {

// The fixed length the suite stores passwords with.
constexpr int CryptFixedLength = 64;

// The key for stored passwords, built from the program's constants.
std::string StoredPasswordKey();

// The key hidden in a constant of 48 hexadecimal digits (see Crypt.cpp); an empty or
// malformed constant gives an empty key.
std::string MakeCryptKey(std::string_view constant);

// An empty text gives an empty result. A text shorter than fixedLength - 1 bytes is
// filled up to that length with random characters "!" to "`"; a longer text is stored
// whole (up to 8191 bytes, the most the length prefix can say). The text is UTF-8.
std::string EncryptString(std::string_view key, std::string_view text, int fixedLength, bool hex);
// The block is a length prefix (when realLength is above 0) and data; it is encrypted
// unless the key is empty, then encoded.
std::string EncryptToText(std::string_view key, std::string_view data, size_t realLength, bool hex);
// The stored text back, or "" when it does not decrypt (damaged, another key). A value
// that is not UTF-8 was stored in Windows-1252 and is converted.
std::string DecryptString(std::string_view key, std::string_view text, bool hex);
// The bytes of the block's text, or "" when the value does not decode or decrypt.
std::string DecryptFromText(std::string_view key, std::string_view text, bool hex);

// Five characters for the four bytes of group, as a big-endian number in base 85 with
// digits "!" to "u"; a final group of count bytes (1 to 3) uses its first count + 1.
std::string EncodeAscii85Group(const uint8_t group[4], int count);
// Two to five characters back to one to four bytes; a short group is filled with fill
// before decoding. Nothing for characters outside "!" to "u" or a value above 32 bits.
std::optional<std::string> DecodeAscii85Group(std::string_view chars, char fill = 'u');

// Whole texts. Four zero bytes of a whole group are "z". The final partial group is
// filled so that a decoder filling with "u" (the usual rule) and one filling with "!"
// read the same bytes.
std::string EncodeAscii85(std::string_view bytes);
std::optional<std::string> DecodeAscii85(std::string_view text, char fill = 'u');
// Two upper-case digits per byte; reading, a pair that is not hexadecimal gives 0.
std::string EncodeHex(std::string_view bytes);
std::string DecodeHex(std::string_view text);

} // namespace sl
