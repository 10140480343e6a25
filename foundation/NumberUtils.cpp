/*
 * Writes integers as padded, grouped decimal, hexadecimal, octal or binary text, reads the last
 * three back, and words byte counts with a unit. Writing takes two steps: the digits are padded
 * first and GroupDigits then puts the separators in, so padding zeros are grouped too. Reading
 * goes through TryBaseToInt, and the throwing readers only turn its failure into a translated
 * EConvertError. The one outside state used here is the C locale's decimal point and the current
 * language.
 */
#include "foundation/NumberUtils.h"

#include "foundation/Exceptions.h"
#include "foundation/ExtSysUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/StringUtils.h"

#include <charconv>
#include <clocale>
#include <cmath>

namespace sl {

namespace {

// Takes digits from the low end and inserts each in front; the do-while makes 0 give "0". The
// digits argument is a minimum and cuts nothing: 255 in base 16 with 4 digits gives "00FF".
std::string DigitsStr(uint64_t value, unsigned base, int digits) {
    std::string out;
    do {
        out.insert(out.begin(), "0123456789ABCDEF"[value % base]);
        value /= base;
    } while (value != 0);
    if (digits > 0 && out.size() < static_cast<size_t>(digits))
        out.insert(0, static_cast<size_t>(digits) - out.size(), '0');
    return out;
}

// The common reader of the three forms; bitsPerDigit is 4, 3 or 1.
bool TryBaseToInt(std::string_view text, unsigned bitsPerDigit, char prefix, int64_t& value) {
    // Cleared first, so that each failing return leaves 0 behind.
    value = 0;
    std::string t = Trim(text);
    std::string_view s = t;
    if (s.empty())
        return false;
    // The sign must come before the prefix: "-$1F" reads as -31, while "$-1F" fails because "-" is
    // no digit.
    const bool negative = s.starts_with('-');
    if (negative)
        s.remove_prefix(1);
    if (s.starts_with(prefix))
        s.remove_prefix(1);
    const std::string digits = RemoveSpaces(s);
    // Only sign and prefix: zero for octal and binary, nothing for hexadecimal.
    if (digits.empty())
        return bitsPerDigit != 4;
    const unsigned base = 1u << bitsPerDigit;
    uint64_t acc = 0;
    for (const char c : digits) {
        // 99 exceeds each base, so a character outside the three ranges fails the same test as an
        // "8" in octal text.
        unsigned d = 99;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        if (d >= base)
            return false;
        // More than 64 bits would silently lose the high digits.
        if (acc >> (64 - bitsPerDigit) != 0)
            return false;
        acc = (acc << bitsPerDigit) | d;
    }
    // The negation is done unsigned, where wrapping is defined: "-$1" becomes 64 one bits, which
    // is -1.
    value = static_cast<int64_t>(negative ? 0 - acc : acc);
    return true;
}

} // namespace

std::string PadLeft(std::string_view text, char character, size_t length) {
    const size_t have = Utf8Length(text);
    return have >= length ? std::string(text)
                          : std::string(length - have, character) + std::string(text);
}

std::string ZeroPad(int digits, int64_t value) {
    return SafeFormat("%.*d", digits, value);
}

std::string FormatInt(int width, int64_t value) {
    return SafeFormat("%*d", width, value);
}

std::string GroupDigits(std::string_view text, int group, std::string_view separator) {
    if (group <= 0)
        return std::string(text);
    // Text of only blanks and signs gives npos here; std::min turns that into the whole length,
    // which leaves an empty body.
    const size_t lead = std::min(text.find_first_not_of(" -+"), text.size());
    const std::string_view body = text.substr(lead);
    const size_t n = Utf8Length(body);
    std::string out(text.substr(0, lead));
    size_t pos = 0;
    for (size_t i = 0; i < n; ++i) {
        // A separator goes in where the characters still to come are a multiple of group: for
        // "-1234" in threes, before the 2, giving "-1 234".
        if (i > 0 && (n - i) % static_cast<size_t>(group) == 0)
            out += separator;
        const std::string_view one = Utf8Head(body.substr(pos), 1);
        out += one;
        pos += one.size();
    }
    return out;
}

std::string HexStr(uint32_t value, int digits, int group) {
    return GroupDigits(DigitsStr(value, 16, digits), group, " ");
}

std::string OctStr(uint32_t value, int digits, int group) {
    return GroupDigits(DigitsStr(value, 8, digits), group, " ");
}

std::string BinStr(uint32_t value, int digits, int group) {
    return GroupDigits(DigitsStr(value, 2, digits), group, " ");
}

// With zero set, digits counts digits, otherwise it is the field width. Blanks from grouping come
// on top: 1234 with 6 and groups of 3 gives "001 234" or "  1 234".
std::string NumStr(int digits, int group, bool zero, int64_t value) {
    return GroupDigits(zero ? ZeroPad(digits, value) : FormatInt(digits, value), group, " ");
}

bool TryHexToInt(std::string_view text, int64_t& value) {
    return TryBaseToInt(text, 4, '$', value);
}
bool TryOctToInt(std::string_view text, int64_t& value) {
    return TryBaseToInt(text, 3, '%', value);
}
bool TryBinToInt(std::string_view text, int64_t& value) {
    return TryBaseToInt(text, 1, '!', value);
}

int64_t HexToInt(std::string_view text) {
    int64_t value = 0;
    if (!TryHexToInt(text, value))
        throw EConvertError(SafeFormat(_("%s is not a valid hex value"), text));
    return value;
}

int64_t OctToInt(std::string_view text) {
    int64_t value = 0;
    if (!TryOctToInt(text, value))
        throw EConvertError(SafeFormat(_("%s is not a valid octal value"), text));
    return value;
}

int64_t BinToInt(std::string_view text) {
    int64_t value = 0;
    if (!TryBinToInt(text, value))
        throw EConvertError(SafeFormat(_("%s is not a valid binary value"), text));
    return value;
}

std::string SizeToStr(bool decimalUnits, bool whole, char decimalSeparator, int64_t size) {
    const int64_t base = decimalUnits ? 1000 : 1024;
    // Negative sizes also end here and are shown as plain bytes.
    if (size < base)
        return SafeFormat("%d", size) + " " + _("B");
    double v = static_cast<double>(size) / static_cast<double>(base);
    // Two more divisions at most, so GiB or GB is the top unit and 1024 GiB stays "1024.00 GiB".
    int unit = 0;
    if (v >= static_cast<double>(base)) {
        v /= static_cast<double>(base);
        unit = 1;
        if (v >= static_cast<double>(base)) {
            v /= static_cast<double>(base);
            unit = 2;
        }
    }
    int decimals = unit == 2 ? 2 : v < 10 ? 2 : v < 100 ? 1 : 0;
    const double fraction = v - std::floor(v);
    // 2048 gives "2 KiB" instead of "2.00 KiB", while 2560 keeps "2.50 KiB".
    if (whole && ((decimals == 2 && fraction < 0.01) || (decimals == 1 && fraction < 0.1)))
        decimals = 0;
    char buffer[64];
    // to_chars writes "." whatever the locale, so the search below can rely on it.
    const auto done =
        std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    std::string number(buffer, done.ptr);
    const size_t point = number.find('.');
    if (point != std::string::npos) {
        const char* local = std::localeconv()->decimal_point;
        number.replace(point, 1,
                       decimalSeparator != '\0' ? std::string(1, decimalSeparator)
                       : (local && *local)      ? std::string(local)
                                                : std::string("."));
    }
    const std::string units[2][3] = {{_("KiB"), _("MiB"), _("GiB")}, {_("kB"), _("MB"), _("GB")}};
    return number + " " + units[decimalUnits ? 1 : 0][unit];
}

std::string FileSizeStr(int64_t size) {
    return SizeToStr(false, false, '\0', size);
}

} // namespace sl
