#pragma once
// System error texts, the date-time type, and message formatting that never fails. Patterns come
// from translation catalogues, so a translator's slip ("%d" where the code passes a text) must give
// a readable line, never undefined behaviour: the formatter is our own and checks every directive
// against the type of its argument.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace sl {

// A point in time as days since 1899-12-30 00:00, the time of day as the fraction (for
// days before that the fraction still counts forward from midnight: -1.25 is 1899-12-29
// 06:00). Whether it is local time or UTC is the producer's word; nothing here converts.
using TDateTime = double;

// The system's text for an errno value followed by " (0x%.8x)" with the code; a code the
// system has no text for gives "Error code = 0x%.8x".
std::string SystemErrorMessage(int code);

using TFormatArg = std::variant<int64_t, uint64_t, double, std::string>;

namespace detail {
template <typename T> TFormatArg ToFormatArg(T&& value) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>)
        return TFormatArg(int64_t(value ? 1 : 0));
    else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>)
        return TFormatArg(int64_t(value));
    else if constexpr (std::is_integral_v<U>)
        return TFormatArg(uint64_t(value));
    else if constexpr (std::is_floating_point_v<U>)
        return TFormatArg(double(value));
    else
        return TFormatArg(std::string(std::string_view(value)));
}
} // namespace detail

// Formats like the class library's Format: directives are
//   "%" [index ":"] ["-"] [width] ["." precision] type
// with width and precision as digits or "*" (taken from the arguments), and the types
//   d, u (integers; precision = minimum digits), x (upper-case hexadecimal),
//   e, f, g, n (floating point with "." as the decimal point whatever the locale; n groups
//   thousands with ","), s (text; precision = most characters), and "%%" for a percent
//   sign. Widths and precisions count characters (code points), not bytes.
// Throws EConvertError when a directive is malformed, an argument is missing or has the
// wrong type.
std::string FormatText(std::string_view pattern, const std::vector<TFormatArg>& args);

// FormatText that never throws: a bad pattern gives "Format error: " and the pattern.
std::string SafeFormatArgs(std::string_view pattern, const std::vector<TFormatArg>& args);

template <typename... Args> std::string SafeFormat(std::string_view pattern, Args&&... args) {
    return SafeFormatArgs(pattern, {detail::ToFormatArg(std::forward<Args>(args))...});
}

} // namespace sl
