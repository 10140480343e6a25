#pragma once
// freedesktop desktop entries (.desktop files): the keys of the "[Desktop Entry]" group
// with the format's string escapes, and the Exec line's quoting of a program and its
// arguments. Links, autostart entries and file associations are such files.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sl {

// The keys of the main group in the file's order; other groups are kept as they were.
class TDesktopEntry {
public:
    // Values are plain text: escapes are decoded on reading and written on output.
    std::optional<std::string> Get(std::string_view key) const;
    void Set(std::string_view key, std::string_view value);
    void Remove(std::string_view key);

    // The file's text.
    std::string Text() const;
    // Parses a file's text; false when it has no "[Desktop Entry]" group.
    bool Parse(std::string_view text);

private:
    std::vector<std::pair<std::string, std::string>> FKeys; // decoded values
    std::string FOtherGroups;                               // as read
};

// A program and its arguments as an Exec value (before the string escapes): each word
// in double quotes where it holds a reserved character, with ", `, $ and \ escaped
// inside, and every % doubled.
std::string MakeExecLine(const std::vector<std::string>& words);
// The words of an Exec value; nothing for unbalanced quotes. Field codes (%f, %u...) are
// dropped, %% gives %.
std::optional<std::vector<std::string>> SplitExecLine(std::string_view exec);

} // namespace sl
