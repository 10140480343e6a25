#pragma once
// Small text routines: the command-line option matcher and its integer readers, the
// quoting of command-line words and the one splitter for command lines kept as text.

#include <cstdint>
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

} // namespace sl
