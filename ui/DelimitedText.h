#pragma once
// String lists kept as one line of text: items joined by a delimiter, each quoted when it
// holds a blank, a control character, the quote or the delimiter. Reading is lenient, as
// settings written by hand need it: blanks between items separate them too, and a quoted
// item keeps its blanks. "Comma text" is the form with "," and '"'.

#include <string>
#include <string_view>
#include <vector>

namespace sl {

std::string ListToDelimitedText(const std::vector<std::string>& list, char delimiter, char quote);
std::vector<std::string> DelimitedTextToList(std::string_view text, char delimiter, char quote);

inline std::string ListToCommaText(const std::vector<std::string>& list) {
    return ListToDelimitedText(list, ',', '"');
}
inline std::vector<std::string> CommaTextToList(std::string_view text) {
    return DelimitedTextToList(text, ',', '"');
}

// Lines of a text separated by CR LF, LF or CR; a break at the very end adds no line.
std::vector<std::string> TextToLines(std::string_view text);
// Every line followed by CR LF.
std::string LinesToText(const std::vector<std::string>& lines);

// A sorted list that ignores the case of letters and takes no entry twice (an entry equal
// but for case to one it holds is dropped).
std::vector<std::string> SortedUniqueList(const std::vector<std::string>& list);

} // namespace sl
