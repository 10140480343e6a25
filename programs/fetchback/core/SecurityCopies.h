#pragma once
// The security copies the main backup program leaves beside a file ("report.bak-2.pdf"
// beside "report.pdf" with the suffix "bak-#").

#include <string>
#include <string_view>

namespace fetchback {

// The suffix's text before its first "%", else before its first "#", else all of it.
std::string SuffixStem(std::string_view suffix);
// The name without the copy's suffix: from the first "." + stem (ignoring case) up to the
// next "." after it, or to the end. "report.bak-3.pdf" with "bak-#" gives "report.pdf".
std::string RemoveBakSuffix(std::string_view name, std::string_view suffix);
// The mask that finds copies: "*." + the text before "#" + "*" when the suffix has a
// "#", else the suffix itself.
std::string CopyMaskText(std::string_view suffix);

} // namespace fetchback
