#pragma once
// The translation layer: every text shown or logged passes through _() (the default
// text domain) or dgettext() (a named domain such as "dialogs"). Until a language other
// than English is chosen, the text comes back unchanged.

#include <string>
#include <string_view>

namespace sl {

std::string _(std::string_view text);
std::string dgettext(std::string_view domain, std::string_view text);

} // namespace sl
