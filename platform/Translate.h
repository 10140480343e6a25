#pragma once
// The point every shown or logged text passes through, _(). The catalogues belong to
// the program's translation layer (foundation/LangUtils), which stands above these
// layers: it installs its lookup here when it is first used, and until then, as with
// no language chosen, a text comes back unchanged.

#include <string>
#include <string_view>

namespace sl {

std::string _(std::string_view text);

// The lookup _() hands its texts to; nullptr returns to unchanged texts.
using TTranslator = std::string (*)(std::string_view text);
void SetTranslator(TTranslator translator);

} // namespace sl
