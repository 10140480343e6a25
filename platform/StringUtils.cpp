/*
 * Offers text helpers on two levels: plain bytes, where only ASCII letters have case, and UTF-8
 * code points, where case follows the C library. The code point side rests on ReadCodePoint, which
 * maps a malformed byte to a value above Unicode, so lengths, cuts, case changes and searches also
 * work on broken text and hand its bytes back unchanged. The integer and list readers cut the item
 * they read off the front of the caller's string, so a list is walked by calling them again.
 * Joining and splitting command lines form a pair and must keep the same quoting rules.
 */
#include "platform/StringUtils.h"

#include "platform/CharsetUtils.h"

#include <algorithm>
#include <bit>
#include <clocale>
#include <cwctype>
#include <limits>
#include <locale.h>
#include <sys/stat.h>

namespace sl {

namespace {

// Shared by the trim functions and SplitQuotedList. SplitCommandLine does not use it: there a
// blank or a tab separates words, while a line break stays part of the word.
constexpr std::string_view kBlanks = " \t\r\n\f\v";

// Bytes from 0x80 on fall outside the tested range and pass unchanged, so UTF-8 sequences survive.
// The two cases lie 32 apart: 'A' is 65 and 'a' is 97.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The value 99 for anything that is no digit lies above both bases in use, so the single test
// against the base in TryStrToInt64 rejects a stray character as well as an 'a' in a decimal
// number.
int DigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

// ---- UTF-8 code points ---------------------------------------------------------------

// Bytes that are not part of a valid sequence are given values above the Unicode range,
// so that they compare equal only to themselves and have no case.
constexpr char32_t kInvalidByteBase = 0x110000;

// Decodes the code point at text[pos] and moves pos behind it (at least one byte).
char32_t ReadCodePoint(std::string_view text, size_t& pos) {
    // The byte must be taken before the decoder moves pos. A malformed 0xFF becomes 0x110000 +
    // 0xFF = 0x1100FF, which no real code point can equal.
    const auto lead = static_cast<unsigned char>(text[pos]);
    bool valid = true;
    const char32_t cp = NextUtf8CodePoint(text, pos, valid);
    return valid ? cp : kInvalidByteBase + lead;
}

// The reverse of ReadCodePoint: a value from kInvalidByteBase on goes out as the single raw byte
// it stands for, so malformed input comes through a read and a write unchanged.
void WriteCodePoint(std::string& out, char32_t cp) {
    if (cp >= kInvalidByteBase) {
        out += static_cast<char>(cp - kInvalidByteBase);
    } else if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else {
        // Shifting 0xF00 by the length leaves the lead byte's marker in the low eight bits. U+00E9
        // takes 2 bytes: 0xF00 >> 2 is 0x3C0, cut to 0xC0, and with 0xE9 >> 6 = 3 gives 0xC3; the
        // loop then adds 0x80 | 0x29 = 0xA9.
        const int length = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        out += static_cast<char>((0xF00 >> length) | (cp >> (6 * (length - 1))));
        for (int i = length - 2; i >= 0; --i)
            out += static_cast<char>(0x80 | ((cp >> (6 * i)) & 0x3F));
    }
}

// Unicode's simple case mappings, from the C library's UTF-8 locale so that the result
// does not depend on the locale the process runs in. Without that locale only ASCII
// letters have case.
locale_t CaseLocale() {
    // Created on the first call and kept for the life of the process; a function-local static is
    // initialised once even when several threads arrive together. newlocale gives null when the
    // system lacks this locale, so callers test the result before using it.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    return locale;
}

char32_t ToUpper(char32_t c) {
    if (c < 0x80)
        return static_cast<unsigned char>(UpperAscii(static_cast<char>(c)));
    // Values that stand for malformed bytes are no characters and must not reach the C library;
    // they are returned as they are.
    if (c >= kInvalidByteBase || !CaseLocale())
        return c;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), CaseLocale()));
}

char32_t ToLower(char32_t c) {
    if (c < 0x80)
        return static_cast<unsigned char>(LowerAscii(static_cast<char>(c)));
    if (c >= kInvalidByteBase || !CaseLocale())
        return c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), CaseLocale()));
}

// Folding through the upper case and back makes the variants of one letter equal
// ("s", "S" and the long s; the two lower-case sigmas).
char32_t FoldCase(char32_t c) {
    // Lowering alone would keep the final sigma U+03C2 apart from U+03C3. With the UTF-8 locale
    // both rise to U+03A3 and come back as U+03C3.
    return ToLower(ToUpper(c));
}

// The folded code points of a text and, for each, the byte offset it came from.
struct TFoldedText {
    std::u32string Chars;
    // Parallel to Chars, one entry for each code point in ascending order, which the binary search
    // in TextPosEx needs. Stays empty when Fold is called without offsets.
    std::vector<size_t> Offsets;
};

// Each code point folds to exactly one value, so index i means the same character in Chars and in
// Offsets. The byte count is reserved because a text cannot have more code points than bytes.
TFoldedText Fold(std::string_view text, bool withOffsets) {
    TFoldedText folded;
    folded.Chars.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        // The offset has to be stored before ReadCodePoint moves pos past the character.
        if (withOffsets)
            folded.Offsets.push_back(pos);
        folded.Chars += FoldCase(ReadCodePoint(text, pos));
    }
    return folded;
}

} // namespace

std::string LowerCaseAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = LowerAscii(c);
    return out;
}

std::string UpperCaseAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = UpperAscii(c);
    return out;
}

// Lengths can be compared first because ASCII case changes keep the byte count. SameTextUtf8 has
// no such shortcut, since the two cases of a letter may differ in length.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

std::string TrimLeft(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::string TrimRight(std::string_view text) {
    const size_t last = text.find_last_not_of(kBlanks);
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

std::string Trim(std::string_view text) {
    // The string from TrimRight lives until the end of the full expression, so the view TrimLeft
    // takes of it stays valid while the result is copied.
    return TrimLeft(TrimRight(text));
}

std::string EscapeControlChars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Prints the low eight bits, which is enough: a malformed byte is at most 0xFF and the
    // controls end at 0x9F. An escape character, 0x1B, becomes \x1B.
    const auto hex = [&out](unsigned code) {
        static const char digits[] = "0123456789ABCDEF";
        out += "\\x";
        out += digits[(code >> 4) & 0xF];
        out += digits[code & 0xF];
    };
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        bool valid = true;
        const char32_t code = NextUtf8CodePoint(text, i, valid);
        if (!valid) {
            // A byte outside a UTF-8 sequence: a terminal reading it as Latin-1 or as an
            // 8-bit control takes 0x9B as the start of an escape sequence.
            hex(static_cast<unsigned char>(text[start]));
        } else if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
            hex(static_cast<unsigned>(code));
        } else if (code == '\\' && i < text.size() && text[i] == 'x') {
            // By now i is behind the backslash, so text[i] is the character after it. Doubling
            // keeps a literal \x41 in the input apart from an escaped byte; a backslash before
            // anything but 'x' stays single.
            out += "\\\\";
        } else {
            out.append(text, start, i - start);
        }
    }
    return out;
}

// The value is written only on success, so a caller's variable keeps its content when the text is
// no number.
bool TryStrToInt64(std::string_view text, int64_t& value) {
    // The trimmed copy needs a name of its own, because s is a view into it and is read until the
    // end of the function.
    const std::string t = Trim(text);
    std::string_view s = t;
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.starts_with('$')) {
        base = 16;
        s.remove_prefix(1);
    } else if (s.starts_with("0x") || s.starts_with("0X")) {
        base = 16;
        s.remove_prefix(2);
    }
    // A lone sign or a lone prefix, such as "-", "$" or "0x", has no digits left and is no number.
    if (s.empty())
        return false;
    // Accumulate as unsigned so that the most negative value still reads.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    uint64_t acc = 0;
    for (const char c : s) {
        const int d = DigitValue(c);
        if (d >= base)
            return false;
        // Tests before multiplying, so acc cannot wrap. For a positive decimal the limit is
        // 9223372036854775807: with acc at 922337203685477580 the digit 7 still passes, while 8
        // lowers the quotient to 922337203685477579 and is refused.
        if (acc > (limit - d) / base)
            return false;
        acc = acc * base + d;
    }
    // Negating in unsigned arithmetic avoids signed overflow: for the magnitude 2^63 the
    // subtraction gives 2^63 again, and the cast turns that into the most negative value.
    value = negative ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
    return true;
}

int64_t StrToInt64Def(std::string_view text, int64_t defaultValue) {
    int64_t v = 0;
    return TryStrToInt64(text, v) ? v : defaultValue;
}

// Only the word is lowered, so the name has to be passed in lower case. "RECU" then matches
// "recurse", while "recursex" is too long.
bool CompareOption(std::string_view word, std::string_view name) {
    if (word.size() > name.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (LowerAscii(word[i]) != name[i])
            return false;
    return true;
}

// The word changes only when the result is true, so a caller can try one name after another. An
// empty part before the colon matches any name, as CompareOption defines it.
bool ReadOptionValue(std::string& word, std::string_view name) {
    const size_t colon = word.find(':');
    if (colon == std::string::npos)
        return false;
    if (!CompareOption(std::string_view(word).substr(0, colon), name))
        return false;
    word.erase(0, colon + 1);
    return true;
}

int64_t ReadNxtIntDelims(std::string& text, std::string_view delimiters, bool& error,
                         int64_t defaultValue) {
    // Trimming comes before the empty test, so a remainder of blanks counts as the end of the list
    // and not as a bad number.
    text = TrimLeft(text);
    if (text.empty())
        return defaultValue;
    const size_t end = text.find_first_of(delimiters);
    const std::string number = text.substr(0, end);
    // With no delimiter left the whole text goes; otherwise the delimiter goes with the number, so
    // the next call starts on the next item.
    text.erase(0, end == std::string::npos ? std::string::npos : end + 1);
    int64_t value = 0;
    // An empty item between two delimiters also ends here: ",5" gives the default and sets the
    // flag, and the next call reads 5. The flag is raised but not cleared, so a caller sets it to
    // false once and tests it after a run of reads.
    if (!TryStrToInt64(number, value)) {
        error = true;
        return defaultValue;
    }
    return value;
}

int64_t ReadNxtIntChecked(std::string& text, char delimiter, bool& error, int64_t defaultValue) {
    return ReadNxtIntDelims(text, std::string_view(&delimiter, 1), error, defaultValue);
}

int64_t ReadNxtInt(std::string& text, char delimiter, int64_t defaultValue) {
    bool error = false;
    return ReadNxtIntChecked(text, delimiter, error, defaultValue);
}

bool IsOptionArgument(std::string_view argument) {
    if (argument.starts_with('-'))
        return true;
    if (!argument.starts_with('/'))
        return false;
    const std::string_view rest = argument.substr(1);
    const size_t colon = rest.find(':');
    const std::string_view name = rest.substr(0, colon);
    for (const char c : name)
        if (!IsAsciiLetter(c))
            return false;
    if (colon != std::string_view::npos)
        return true;
    // A bare "/word" is a path when something of that name exists.
    struct stat st {};
    // lstat also succeeds for a link whose target is missing, so such a link still counts as a
    // path. The bare "/" passes the letter loop with an empty name and is found here as the root
    // folder.
    return lstat(std::string(argument).c_str(), &st) != 0;
}

// Doubling is the one escape: a"b becomes "a""b", the form SplitCommandLine and ReadNxtQuotedStr
// turn back.
std::string MakeQuotedStr(std::string_view text, std::string_view characters) {
    if (text.empty())
        return {};
    if (!characters.empty() && text.find_first_of(characters) == std::string_view::npos)
        return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        out += c;
        if (c == '"')
            out += '"';
    }
    out += '"';
    return out;
}

std::string QuoteArgument(std::string_view word) {
    // MakeQuotedStr leaves an empty text empty, which would make the word vanish from the joined
    // line.
    if (word.empty())
        return "\"\"";
    return MakeQuotedStr(word, " \t\"");
}

std::string JoinCommandLine(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& w : words) {
        // Testing the line for content is enough to place separators, because QuoteArgument gives
        // at least two characters even for an empty word.
        if (!line.empty())
            line += ' ';
        line += QuoteArgument(w);
    }
    return line;
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word being empty, so that a pair of quotes with nothing inside still yields
    // an empty word.
    bool inWord = false;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"') {
                // Must look ahead before the quote is taken as closing: inside quotes a doubled
                // one is a literal character, and the second is skipped.
                if (i + 1 < line.size() && line[i + 1] == '"') {
                    word += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                word += c;
            }
        } else if (c == ' ' || c == '\t') {
            if (inWord) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
        } else if (c == '"') {
            // Quotes may open in the middle of a word without ending it: a"b c"d gives the single
            // word ab cd.
            quoted = true;
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    // Stores the last word, which no blank follows. An unclosed quote ends here too, with the rest
    // of the line as its word.
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

// ---- UTF-8 text ----------------------------------------------------------------------

size_t Utf8Length(std::string_view text) {
    size_t count = 0;
    for (size_t pos = 0; pos < text.size(); ++count)
        ReadCodePoint(text, pos);
    return count;
}

std::string_view Utf8Head(std::string_view text, size_t count) {
    size_t pos = 0;
    for (size_t i = 0; i < count && pos < text.size(); ++i)
        ReadCodePoint(text, pos);
    return text.substr(0, pos);
}

std::string_view Utf8Tail(std::string_view text, size_t count) {
    const size_t length = Utf8Length(text);
    // The first test also keeps length - count from wrapping below zero.
    return count >= length ? text : text.substr(Utf8Head(text, length - count).size());
}

std::string ChangeTextCase(std::string_view text, TTextChange change) {
    if (change == TTextChange::tcNone)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const char32_t c = ReadCodePoint(text, pos);
        // The byte length may change with the case: the Kelvin sign takes three bytes and its
        // lower-case k one. The reserved size is therefore just a starting point.
        WriteCodePoint(out, change == TTextChange::tcUpper ? ToUpper(c) : ToLower(c));
    }
    return out;
}

bool SameTextUtf8(std::string_view a, std::string_view b) {
    return Fold(a, false).Chars == Fold(b, false).Chars;
}

size_t TextPos(std::string_view subText, std::string_view text) {
    return TextPosEx(subText, text, 1);
}

size_t TextPosEx(std::string_view subText, std::string_view text, size_t offset) {
    if (subText.empty() || offset < 1 || offset > text.size())
        return 0;
    const TFoldedText folded = Fold(text, true);
    const std::u32string sub = Fold(subText, false).Chars;
    // Finds the first character that starts at or after the offset. In a text of a two-byte letter
    // and "a" the offsets are 0 and 2; a search from offset 2 looks for 1 and lands on the "a".
    const auto start = std::lower_bound(folded.Offsets.begin(), folded.Offsets.end(), offset - 1);
    const auto from = folded.Chars.begin() + (start - folded.Offsets.begin());
    const auto found = std::search(from, folded.Chars.end(), sub.begin(), sub.end());
    if (found == folded.Chars.end())
        return 0;
    // The match is an index of characters; the offset table turns it back into a byte position in
    // the caller's text, made 1-based.
    return folded.Offsets[static_cast<size_t>(found - folded.Chars.begin())] + 1;
}

// ---- small edits ---------------------------------------------------------------------

std::string RemoveChars(std::string_view text, std::string_view characters) {
    std::u32string remove;
    for (size_t pos = 0; pos < characters.size();)
        remove += ReadCodePoint(characters, pos);
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = pos;
        if (remove.find(ReadCodePoint(text, pos)) == std::u32string::npos)
            out.append(text.substr(start, pos - start));
    }
    return out;
}

std::string RemoveDots(std::string_view text) {
    return RemoveChars(text, ".");
}

std::string RemoveSpaces(std::string_view text) {
    return RemoveChars(text, " ");
}

std::string FillString(char character, size_t count) {
    return std::string(count, character);
}

// Works on bytes, so both characters have to be ASCII for multi-byte sequences to stay whole.
std::string ReplaceChar(std::string_view text, char oldChar, char newChar) {
    std::string out(text);
    std::replace(out.begin(), out.end(), oldChar, newChar);
    return out;
}

std::string RemoveLeadingChar(std::string_view text, char character) {
    const size_t first = text.find_first_not_of(character);
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::string RemoveTrailingChar(std::string_view text, char character) {
    const size_t last = text.find_last_not_of(character);
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

// ---- separated and quoted lists ------------------------------------------------------

std::string ReadNxtStr(std::string& text, char separator) {
    const size_t at = text.find(separator);
    std::string item = text.substr(0, at);
    text.erase(0, at == std::string::npos ? std::string::npos : at + 1);
    return item;
}

std::string ReadFirstStr(std::string_view text, char separator) {
    return std::string(text.substr(0, text.find(separator)));
}

// A text with n separators gives n + 1 parts, so a trailing separator yields a last empty part,
// unlike repeated calls of ReadNxtStr.
std::vector<std::string_view> SplitText(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

std::string ReadNxtQuotedStr(std::string& text, char separator, char quote) {
    text = TrimLeft(text);
    if (text.empty())
        return {};
    // An unquoted item keeps quotes found later in it and its trailing blanks; the right trim
    // below applies to quoted items.
    if (text[0] != quote)
        return ReadNxtStr(text, separator);
    size_t end = 0;
    bool inside = false;
    for (; end < text.size(); ++end) {
        // A doubled quote toggles twice and so leaves the state as it was. In "a"";b";c the first
        // semicolon is inside and the second ends the item, which comes out as a";b.
        if (text[end] == quote)
            inside = !inside;
        else if (text[end] == separator && !inside)
            break;
    }
    const std::string part = TrimRight(std::string_view(text).substr(0, end));
    text.erase(0, end < text.size() ? end + 1 : end);
    if (part.size() <= 2)
        return {};
    // Enclosing quotes off (the closing one only when there is one), doubled quotes single.
    std::string_view inner = std::string_view(part).substr(1);
    if (inner.back() == quote)
        inner.remove_suffix(1);
    std::string item;
    for (size_t i = 0; i < inner.size(); ++i) {
        item += inner[i];
        if (inner[i] == quote && i + 1 < inner.size() && inner[i + 1] == quote)
            ++i;
    }
    return item;
}

std::string ReadNxtEnclosed(std::string_view text, char character, size_t& position) {
    if (position < 1 || position > text.size())
        return {};
    const size_t open = text.find(character, position - 1);
    if (open == std::string_view::npos)
        return {};
    const size_t close = text.find(character, open + 1);
    if (close == std::string_view::npos)
        return {};
    // close counts from 0, so one step makes it 1-based and another moves past the character. In
    // "%a%%b%" the first pair ends at index 2, the position becomes 4, and the next call opens at
    // the second pair.
    position = close + 2;
    return std::string(text.substr(open, close - open + 1));
}

std::string SplitQuotedList(std::string_view text, char separator, char quote, int& count) {
    std::string rest(text);
    std::string lines = ReadNxtQuotedStr(rest, separator, quote);
    // An empty first item still takes the first line of the result: for ",b" the lines are an
    // empty one and "b", with a count of 1.
    count = lines.empty() ? 0 : 1;
    // Blanks after the last separator are no further item.
    while (rest.find_first_not_of(kBlanks) != std::string::npos) {
        lines += '\n';
        lines += ReadNxtQuotedStr(rest, separator, quote);
        ++count;
    }
    return lines;
}

std::string DelStr(std::string_view text, size_t index, size_t count) {
    if (index < 1 || count == 0)
        return std::string(text);
    const size_t start = Utf8Head(text, index - 1).size();
    if (start >= text.size())
        return std::string(text);
    // Utf8Head stops at the end of the text, so a count larger than the remainder removes up to
    // the end.
    const size_t length = Utf8Head(text.substr(start), count).size();
    std::string result(text.substr(0, start));
    result += text.substr(start + length);
    return result;
}

std::string ShortenText(std::string_view text, const std::function<int(std::string_view)>& measure,
                        int width) {
    size_t length = Utf8Length(text);
    if (length <= 3 || measure(text) <= width)
        return std::string(text);
    std::string shortened;
    // Drops one character a turn and measures again with the dots included. With a measure that
    // counts characters and a width of 7, "abcdefgh" is tried at 10, 9 and 8 before "abcd..."
    // fits. At three characters the loop ends even if the result is still too wide.
    do {
        --length;
        shortened = std::string(Utf8Head(text, length)) + "...";
    } while (length > 3 && measure(shortened) > width);
    return shortened;
}

} // namespace sl
