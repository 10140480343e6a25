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

// One header field written out with its lines folded at 78 characters: folds go before
// the blanks between the pieces added, encoded words are cut to fit the line.
class THeaderLine {
public:
    static constexpr size_t kWidth = 78;

    explicit THeaderLine(std::string_view name);
    // Text that must stay whole (an address, a MIME type), after blank (never empty).
    void Word(std::string_view blank, std::string_view text);
    // UTF-8 text as encoded words, as many as it takes, each fitting its line; the
    // first one after blank.
    void Encoded(std::string_view blank, std::string_view utf8);
    // Free text: words of printable ASCII stay as they are; runs of words with other
    // characters, words too long for a line, and words that would read as encoded words
    // go as encoded words. structured: a field whose words are addresses or
    // identifiers, which must never be encoded for their length or look.
    void Text(std::string_view utf8, bool structured = false);
    // The display name of an address: encoded words for non-ASCII, a quoted string where
    // it holds characters special in addresses, the words as they are otherwise.
    void DisplayName(std::string_view utf8);
    // A MIME parameter ("; name=value" in effect): a quoted string where it fits, else
    // the value as UTF-8 in numbered pieces (RFC 2231), each fitting its line. last: no
    // ";" follows.
    void Parameter(std::string_view name, std::string_view utf8, bool last);
    // The field with its closing CR LF.
    std::string Finish() const { return FOut + "\r\n"; }

private:
    std::string FOut;
    size_t FColumn = 0;
};

// The text as a quoted string: in double quotes, with backslashes before '"' and '\\'.
std::string QuotedString(std::string_view text);

// Lower-case hexadecimal digits, two per byte.
std::string HexText(std::string_view bytes);

bool IsPrintableAscii(std::string_view text);

} // namespace sl
