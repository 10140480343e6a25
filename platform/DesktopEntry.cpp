/*
 * Reads and writes the text of a desktop entry and, separately, the command line of its Exec key.
 * Parse stores the main group's values unescaped in FKeys and the groups after it as raw text in
 * FOtherGroups; Get, Set and Remove work on FKeys, and Text escapes the values again and puts the
 * other groups behind them. Comments in the main group do not survive that round trip.
 * MakeExecLine and SplitExecLine handle quoting only, a layer below the value escapes: a backslash
 * in a quoted word is doubled by MakeExecLine and each of the two again by Text.
 */
#include "platform/DesktopEntry.h"

#include <algorithm>

namespace sl {

namespace {

constexpr std::string_view kMainGroup = "[Desktop Entry]";

// The string escapes of a value: \s (a blank), \n, \t, \r and \\.
std::string EscapeValue(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c == ' ' && i == 0)
            out += "\\s"; // a leading blank would be taken for the space around "="
        else
            out += c;
    }
    return out;
}

// A backslash at the very end has nothing to escape and is kept.
std::string UnescapeValue(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default: // not an escape of the format: kept as written
            out += '\\';
            out += value[i];
        }
    }
    return out;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // The carriage return goes as well, so files with CR LF line ends read the same.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<std::string> TDesktopEntry::Get(std::string_view key) const {
    for (const auto& [k, v] : FKeys)
        if (k == key)
            return v;
    return std::nullopt;
}

// A known key keeps its place in the order; a new one goes to the end.
void TDesktopEntry::Set(std::string_view key, std::string_view value) {
    for (auto& [k, v] : FKeys) {
        if (k == key) {
            v = value;
            return;
        }
    }
    FKeys.emplace_back(key, value);
}

void TDesktopEntry::Remove(std::string_view key) {
    std::erase_if(FKeys, [&](const auto& kv) { return kv.first == key; });
}

std::string TDesktopEntry::Text() const {
    std::string out(kMainGroup);
    out += '\n';
    for (const auto& [k, v] : FKeys)
        out += k + "=" + EscapeValue(v) + "\n";
    // Parse drops empty lines of the main group, so this separating line does not pile up when a
    // file is read and written repeatedly.
    if (!FOtherGroups.empty())
        out += "\n" + FOtherGroups;
    return out;
}

// The old content is gone even when the result is false, which means that no main group was found.
bool TDesktopEntry::Parse(std::string_view text) {
    FKeys.clear();
    FOtherGroups.clear();
    bool found = false;
    bool inMain = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::string_view line = TrimBlanks(raw);
        if (line.starts_with('[')) {
            // Only the first main group is read; a second one of the same name is kept as raw text
            // with the other groups.
            inMain = !found && line == kMainGroup;
            found = found || inMain;
            if (!inMain)
                FOtherGroups += std::string(raw) + "\n";
            continue;
        }
        if (!inMain) {
            if (found)
                FOtherGroups += std::string(raw) + "\n";
            continue;
        }
        if (line.empty() || line.starts_with('#'))
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string key(TrimBlanks(line.substr(0, eq)));
        // Blanks are trimmed before the escapes are resolved, so a leading blank written as \s
        // stays in the value.
        if (!Get(key)) // the first of a repeated key counts
            FKeys.emplace_back(key, UnescapeValue(TrimBlanks(line.substr(eq + 1))));
    }
    return found;
}

std::string MakeExecLine(const std::vector<std::string>& words) {
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    for (const std::string& word : words) {
        if (!out.empty())
            out += ' ';
        // An empty word needs its quotes, or it would vanish between two blanks.
        const bool quote = word.empty() || word.find_first_of(kReserved) != std::string::npos;
        if (quote)
            out += '"';
        for (const char c : word) {
            // Percent signs are doubled with or without quotes, since a single one starts a field
            // code. The words /opt/a b and 50% become "/opt/a b" 50%%.
            if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
                out += '\\';
            out += c;
            if (c == '%')
                out += '%';
        }
        if (quote)
            out += '"';
    }
    return out;
}

// Gives nothing when a quote is left open. An empty line gives an empty list.
std::optional<std::vector<std::string>> SplitExecLine(std::string_view exec) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < exec.size()) {
        if (exec[i] == ' ' || exec[i] == '\t') {
            ++i;
            continue;
        }
        std::string word;
        // Stays true for a word made of field codes alone, which is then dropped: /opt/app %U
        // gives one word. Quotes clear it, so "" still counts as an empty argument.
        bool fieldCodeOnly = true;
        while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') {
            if (exec[i] == '"') {
                fieldCodeOnly = false;
                ++i;
                bool closed = false;
                while (i < exec.size()) {
                    const char c = exec[i++];
                    if (c == '"') {
                        closed = true;
                        break;
                    }
                    // Inside quotes a backslash escapes only these four characters; before any
                    // other it is kept as an ordinary one.
                    if (c == '\\' && i < exec.size() &&
                        std::string_view("\"`$\\").find(exec[i]) != std::string_view::npos)
                        word += exec[i++];
                    else if (c == '%' && i < exec.size() && exec[i] == '%')
                        word += exec[i++];
                    else
                        word += c;
                }
                if (!closed)
                    return std::nullopt;
            } else if (exec[i] == '%' && i + 1 < exec.size()) {
                // A doubled percent sign stands for one, so 50%% reads back as 50%. A percent sign
                // at the very end of the line is taken literally by the last branch.
                if (exec[i + 1] == '%') {
                    word += '%';
                    fieldCodeOnly = false;
                }
                i += 2; // a field code: nothing to open here
            } else {
                word += exec[i++];
                fieldCodeOnly = false;
            }
        }
        if (!fieldCodeOnly)
            words.push_back(std::move(word));
    }
    return words;
}

} // namespace sl
