#pragma once
// Small text routines: the command-line option matcher and its integer readers, the
// quoting of command-line words and the one splitter for command lines kept as text,
// case-insensitive search on UTF-8 text, and the readers of separated and quoted lists.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sl {

// ---- plain text helpers --------------------------------------------------------------

std::string LowerCaseAscii(std::string_view text);
std::string UpperCaseAscii(std::string_view text);
// Equal when equal ignoring the case of ASCII letters.
bool SameText(std::string_view a, std::string_view b);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
std::string Trim(std::string_view text);
// Text fit for one line of a list or a log: every control character (below 0x20, 0x7F,
// and the C1 controls U+0080 to U+009F) shown as "\xHH" (two hexadecimal digits of its
// code), every byte that is not part of valid UTF-8 shown the same way (its own value),
// and a backslash that could be read as such a sequence doubled, so that a name from a
// packed file can neither drive the terminal nor begin a line of its own.
std::string EscapeControlChars(std::string_view text);

// Reads a signed 64-bit integer: decimal, or hexadecimal after "$", "0x" or "0X" (the
// sign before the prefix). Blanks around the number are allowed; nothing else is, and a
// value outside the 64-bit range is not a number.
bool TryStrToInt64(std::string_view text, int64_t& value);
int64_t StrToInt64Def(std::string_view text, int64_t defaultValue);

// ---- command-line options ------------------------------------------------------------

// True when the lower-cased word equals the beginning of the name, as long as the word.
// An empty word matches every name; a word longer than the name never matches.
bool CompareOption(std::string_view word, std::string_view name);

// When the word holds a colon and the part before the first colon matches the name,
// the word becomes the value after that colon and the result is true.
bool ReadOptionValue(std::string& word, std::string_view name);

// Reads the next integer of a list: see the option matcher's rules for the number forms.
// An empty (after left trim) text gives the default with the flag untouched; a word that
// is not a number gives the default, sets the flag and is removed all the same.
int64_t ReadNxtIntDelims(std::string& text, std::string_view delimiters, bool& error,
                         int64_t defaultValue);
int64_t ReadNxtIntChecked(std::string& text, char delimiter, bool& error, int64_t defaultValue);
int64_t ReadNxtInt(std::string& text, char delimiter, int64_t defaultValue);

// Whether a program argument is an option. "-" always starts one; "/" only when the word
// before the first colon is letters alone and, without a colon, no file or folder of that
// path exists, so "/lang:de" and "/hide" are options and "/home/u/file.gz" is not.
bool IsOptionArgument(std::string_view argument);

// ---- quoting and splitting -----------------------------------------------------------

// The text in double quotes with inner quotes doubled, when it holds any of the
// characters, or always when the list is empty; an empty text stays empty.
std::string MakeQuotedStr(std::string_view text, std::string_view characters);

// One word ready to join into a command line: quoted when it is empty or holds a blank,
// a tab or a double quote, so that SplitCommandLine gives it back unchanged.
std::string QuoteArgument(std::string_view word);
std::string JoinCommandLine(const std::vector<std::string>& words);

// Splits a command line kept as one string: blanks and tabs separate, double quotes group
// and are removed, "" inside quotes is a literal quote, backslashes are literal.
std::vector<std::string> SplitCommandLine(std::string_view line);

// ---- UTF-8 text ----------------------------------------------------------------------
// Texts are UTF-8. Case rules are Unicode's simple mappings, one code point at a time; a
// byte that is not part of a valid sequence stands for itself and has no case. Positions
// are 1-based byte offsets into the original text (0: not found), so a match of letters
// whose cases differ in length ("K" and the Kelvin sign) still points into the caller's
// text.

// Number of code points (each invalid byte counts as one).
size_t Utf8Length(std::string_view text);
// The first / last count code points of the text.
std::string_view Utf8Head(std::string_view text, size_t count);
std::string_view Utf8Tail(std::string_view text, size_t count);

enum class TTextChange { tcNone, tcLower, tcUpper };
std::string ChangeTextCase(std::string_view text, TTextChange change);

// Equal when equal ignoring case (all letters, not only ASCII).
bool SameTextUtf8(std::string_view a, std::string_view b);

// Position of subText in text ignoring case; an empty subText is never found.
size_t TextPos(std::string_view subText, std::string_view text);
// The same, searching from the 1-based byte offset (an offset inside a character starts
// at the next one); an offset below 1 or beyond the text finds nothing.
size_t TextPosEx(std::string_view subText, std::string_view text, size_t offset);

// ---- small edits ---------------------------------------------------------------------

// Every occurrence of each character (code point) of characters removed.
std::string RemoveChars(std::string_view text, std::string_view characters);
std::string RemoveDots(std::string_view text);
std::string RemoveSpaces(std::string_view text);
std::string FillString(char character, size_t count);
inline bool IsEmptyStr(std::string_view text) {
    return text.empty();
}
std::string ReplaceChar(std::string_view text, char oldChar, char newChar);
// All leading / trailing repeats of the character removed.
std::string RemoveLeadingChar(std::string_view text, char character);
std::string RemoveTrailingChar(std::string_view text, char character);

// A copy of the text with count characters (code points) removed from the 1-based
// character index on; an index outside the text removes nothing.
std::string DelStr(std::string_view text, size_t index, size_t count);

// The text for a place width units wide, measure giving a text's width (pixels of a
// font, or characters): a text of more than 3 characters that does not fit loses
// characters from its end until it fits with "..." appended, but keeps at least 3
// characters before the "...".
std::string ShortenText(std::string_view text, const std::function<int(std::string_view)>& measure,
                        int width);

// ---- separated and quoted lists ------------------------------------------------------

// The part before the first separator, removed from the text with the separator; without
// a separator the whole text, which becomes empty.
std::string ReadNxtStr(std::string& text, char separator);
// The part before the first separator; the text stays.
std::string ReadFirstStr(std::string_view text, char separator);
// Every part of the text between separators, empty ones included: "a||b" gives "a", ""
// and "b"; an empty text gives one empty part. The parts point into the text.
std::vector<std::string_view> SplitText(std::string_view text, char separator);

// The next item of a list whose items may be quoted. The text is trimmed on the left.
// An item that begins with the quote runs to the first separator outside quotes (each
// quote toggles); it is trimmed on the right, its enclosing quotes are removed and
// doubled quotes made single, and two characters or fewer give an empty item. Any other
// item is the part before the first separator. Item and separator leave the text.
std::string ReadNxtQuotedStr(std::string& text, char separator, char quote);

// The next substring from the 1-based position that begins and ends with the character,
// both included ("%date%"); the position moves behind it. Without such a pair the result
// is empty and the position stays.
std::string ReadNxtEnclosed(std::string_view text, char character, size_t& position);

// All items of the text read with ReadNxtQuotedStr, one a line (joined by "\n"); count
// is the number of items, the first counted only when it is not empty.
std::string SplitQuotedList(std::string_view text, char separator, char quote, int& count);

} // namespace sl
