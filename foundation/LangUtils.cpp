#include "foundation/LangUtils.h"

namespace sl {

std::string _(std::string_view text) { return std::string(text); }

std::string dgettext(std::string_view /*domain*/, std::string_view text) {
    return std::string(text);
}

} // namespace sl
