#pragma once
// The encodings of mail: base64, quoted-printable and header words with non-ASCII text.

#include <string>
#include <string_view>

namespace sl {

// Base64 on one line; with lineLength > 0 broken into lines of that length ending in CR LF.
std::string Base64Encode(std::string_view data, size_t lineLength = 0);
// Throws EConvertError for text that is not base64.
std::string Base64Decode(std::string_view text);

// Quoted-printable of text whose lines end in CR LF; the lines stay at most 76 characters.
std::string QuotedPrintableEncode(std::string_view text);

// A header value as it may stand in a header: unchanged when it is printable ASCII, else
// as UTF-8 encoded words of at most 75 characters, folded onto continuation lines.
std::string EncodeHeaderText(std::string_view utf8);

// The display name of an address: encoded words for non-ASCII, a quoted string where
// it holds characters special in addresses, unchanged otherwise.
std::string EncodeDisplayName(std::string_view utf8);

// The text as a quoted string: in double quotes, with backslashes before '"' and '\\'.
std::string QuotedString(std::string_view text);

// Lower-case hexadecimal digits, two per byte.
std::string HexText(std::string_view bytes);

bool IsPrintableAscii(std::string_view text);

} // namespace sl
