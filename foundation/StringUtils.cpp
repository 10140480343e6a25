/*
 * Converts and compares text byte by byte, parses integers and options, and quotes and splits
 * command lines. Case folding touches ASCII letters alone, so UTF-8 sequences pass through intact
 * and the locale plays no part. The integer list readers all end in TryStrToInt64, which does the
 * range checking. QuoteArgument and SplitCommandLine are two halves of one format: a change to the
 * quoting in one needs the matching change in the other.
 */
#include "foundation/StringUtils.h"

#include <limits>
#include <sys/stat.h>

namespace sl {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\f\v";

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Larger than either base, so the caller's single test of digit against base also rejects
    // characters that are no digits.
    return 99;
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
    return TrimLeft(TrimRight(text));
}

bool TryStrToInt64(std::string_view text, int64_t& value) {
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
    // A lone sign or prefix, such as "-" or "0x", ends here. The value is left untouched on
    // failure.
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
        // Tests before multiplying, so acc cannot overflow. For the positive limit
        // 9223372036854775807 and acc 922337203685477580, a last digit 7 passes, while 8 lowers
        // the quotient to 922337203685477579 and is refused.
        if (acc > (limit - d) / base)
            return false;
        acc = acc * base + d;
    }
    // Negating in unsigned arithmetic is defined even for 9223372036854775808, which becomes the
    // smallest int64_t.
    value = negative ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
    return true;
}

int64_t StrToInt64Def(std::string_view text, int64_t defaultValue) {
    int64_t v = 0;
    return TryStrToInt64(text, v) ? v : defaultValue;
}

// Accepts abbreviations: "LA" matches "lang", "lange" does not. The name itself is not folded, so
// callers must pass it in lower case.
bool CompareOption(std::string_view word, std::string_view name) {
    if (word.size() > name.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (LowerAscii(word[i]) != name[i])
            return false;
    return true;
}

bool ReadOptionValue(std::string& word, std::string_view name) {
    // Splitting at the first colon keeps later ones in the value: "dir:c:\x" becomes "c:\x". A
    // word that does not match stays whole for the next name to be tried.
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
    text = TrimLeft(text);
    if (text.empty())
        return defaultValue;
    const size_t end = text.find_first_of(delimiters);
    const std::string number = text.substr(0, end);
    // Removes the item and its delimiter before parsing, so a list with a bad item still advances.
    // "12,x,7" yields 12, the default with the flag set, then 7.
    text.erase(0, end == std::string::npos ? std::string::npos : end + 1);
    int64_t value = 0;
    // An empty item, as at the start of ",5", also counts as an error. The flag is set but not
    // cleared here, so one flag can collect errors over several calls.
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
    // lstat does not follow links, so a dangling symbolic link still counts as an existing path.
    return lstat(std::string(argument).c_str(), &st) != 0;
}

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
    // Handled here because MakeQuotedStr returns empty text unquoted, and the word would vanish
    // from the joined line.
    if (word.empty())
        return "\"\"";
    return MakeQuotedStr(word, " \t\"");
}

std::string JoinCommandLine(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& w : words) {
        if (!line.empty())
            line += ' ';
        line += QuoteArgument(w);
    }
    return line;
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"') {
                // Looks one character ahead to tell a doubled quote from a closing one: "a""b" in
                // quotes throughout gives a"b.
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
                // A moved-from string has unspecified contents, so it is cleared before the next
                // word is built.
                word.clear();
                inWord = false;
            }
        } else if (c == '"') {
            quoted = true;
            // Set at the opening quote already, so that "" yields an empty word.
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    // Stores the last word, which no blank follows. An unclosed quote runs to the end of the line
    // and its text is kept.
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

} // namespace sl
