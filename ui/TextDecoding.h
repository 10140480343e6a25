#pragma once
// How the text viewer turns the bytes of a log into text and back. A byte-order mark
// decides; without one, strict UTF-8, else Windows-1252; or the code page the user chose.
// What was found is kept, so that a changed file is written back exactly as it was read:
// a log the main program keeps appending to must not change its encoding under it.

#include "foundation/Exceptions.h"

#include <string>
#include <string_view>

namespace sl {

inline constexpr unsigned CpUtf16LE = 1200;
inline constexpr unsigned CpUtf16BE = 1201;
inline constexpr unsigned CpWindows1252 = 1252;
inline constexpr unsigned CpUtf8 = 65001;

// The bytes are not text in the code page asked for, or a text has no form in it.
class ETextDecodeError : public Exception {
public:
    using Exception::Exception;
};

// How a text is stored on disk.
struct TTextStorage {
    unsigned CodePage = CpUtf8;
    bool Bom = false;
    bool operator==(const TTextStorage&) const = default;
};

struct TDecodedText {
    std::string Text; // UTF-8
    TTextStorage Storage;
};

// The converter's name of a code page number ("CP850", "ISO-8859-15", "UTF-16LE").
std::string CodePageCharset(unsigned codePage);

// codePage 0: a byte-order mark (UTF-8, UTF-16LE, UTF-16BE) decides, else valid UTF-8 is
// UTF-8 and anything else Windows-1252. Any other number: that code page, whose own mark
// is skipped when the data begins with it. NUL characters are dropped: as bytes before
// decoding an 8-bit text (so "A\0B\0" without a mark reads "AB"), as characters after
// decoding UTF-16, where a NUL byte is half of nearly every character. Throws
// ETextDecodeError when the bytes are not valid in the chosen code page.
TDecodedText DecodeViewerText(std::string_view bytes, unsigned codePage);

// The bytes of a UTF-8 text stored as `storage` says, its mark in front when it had one.
// Throws ETextDecodeError when a character has no form in that code page.
std::string EncodeViewerText(std::string_view text, const TTextStorage& storage);

} // namespace sl
