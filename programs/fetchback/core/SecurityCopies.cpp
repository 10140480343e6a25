/*
 * Works on the suffix that marks backup copies: the stem before its placeholder is what
 * RemoveBakSuffix looks for in a name, while CopyMaskText turns the suffix into a search mask.
 */
#include "programs/fetchback/core/SecurityCopies.h"

#include "foundation/StringUtils.h"

namespace fetchback {

std::string SuffixStem(std::string_view suffix) {
    size_t end = suffix.find('%');
    if (end == std::string_view::npos)
        end = suffix.find('#');
    return std::string(suffix.substr(0, end));
}

std::string RemoveBakSuffix(std::string_view name, std::string_view suffix) {
    const std::string needle = "." + SuffixStem(suffix);
    const size_t position = sl::TextPos(needle, name);
    if (position == 0)
        return std::string(name);
    const size_t start = position - 1;
    // TextPos counts from 1, hence the step back. In "report.bak-3.pdf" start is 6, and searching
    // from 11 skips the needle's own dot and finds the one at 12.
    size_t end = name.find('.', start + needle.size());
    if (end == std::string_view::npos)
        end = name.size();
    return std::string(name.substr(0, start)) + std::string(name.substr(end));
}

std::string CopyMaskText(std::string_view suffix) {
    const size_t hash = suffix.find('#');
    if (hash == std::string_view::npos)
        return std::string(suffix);
    return "*." + std::string(suffix.substr(0, hash)) + "*";
}

} // namespace fetchback
