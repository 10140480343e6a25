/*
 * Formats messages from patterns and typed arguments, and builds system error texts with the same
 * formatter. FormatText walks the pattern once, keeping a position in it and the index of the next
 * argument; each directive is parsed, its argument's type checked, the value turned into text and
 * then padded. Whatever does not fit goes through Invalid, whose exception SafeFormatArgs turns
 * into a readable line.
 */
#include "platform/ExtSysUtils.h"

#include "platform/Exceptions.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace sl {

namespace {

// Never returns, so code after a call may rely on the check that led to it, such as a pointer from
// get_if not being null.
[[noreturn]] void Invalid(std::string_view pattern) {
    throw EConvertError("Format '" + std::string(pattern) +
                        "' invalid or incompatible with argument");
}

// A comma follows a digit when the number of integer digits still to come is a multiple of three:
// in "-1234567.89" six remain after the 1 and three after the 4, giving "-1,234,567.89". "INF" and
// "NAN" have three letters and so get no comma.
std::string GroupThousands(const std::string& digits) {
    // digits may carry a sign and a fraction: group only the integer part.
    size_t start = (!digits.empty() && digits[0] == '-') ? 1 : 0;
    size_t end = digits.find('.');
    if (end == std::string::npos)
        end = digits.size();
    std::string out = digits.substr(0, start);
    for (size_t i = start; i < end; ++i) {
        out += digits[i];
        const size_t left = end - i - 1;
        if (left > 0 && left % 3 == 0)
            out += ',';
    }
    out += digits.substr(end);
    return out;
}

// Takes digits from the low end and puts each in front: 255 in base 16 gives F, then F again. Zero
// needs its own case because the loop would leave the text empty.
std::string UnsignedText(uint64_t v, int base) {
    if (v == 0)
        return "0";
    std::string out;
    while (v) {
        const int d = static_cast<int>(v % base);
        out.insert(out.begin(), static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10));
        v /= base;
    }
    return out;
}

} // namespace

std::string FormatText(std::string_view pattern, const std::vector<TFormatArg>& args) {
    std::string out;
    size_t next = 0; // next argument index
    size_t i = 0;
    const size_t n = pattern.size();

    // Reads digits or "*" at the current position and returns false, with nothing consumed, when
    // neither is there. A "*" uses up an argument, which must be an integer, so it comes before
    // the value it applies to.
    auto readNumber = [&](int& value) -> bool {
        if (i < n && pattern[i] == '*') {
            ++i;
            if (next >= args.size())
                Invalid(pattern);
            const auto* iv = std::get_if<int64_t>(&args[next]);
            const auto* uv = std::get_if<uint64_t>(&args[next]);
            ++next;
            // Clamped to -1 at the lowest, which the callers treat as not given: a width of -5
            // from an argument means no padding.
            if (iv)
                value = static_cast<int>(std::clamp<int64_t>(*iv, -1, 100000));
            else if (uv)
                value = static_cast<int>(std::min<uint64_t>(*uv, 100000));
            else
                Invalid(pattern);
            return true;
        }
        if (i >= n || pattern[i] < '0' || pattern[i] > '9')
            return false;
        int64_t v = 0;
        while (i < n && pattern[i] >= '0' && pattern[i] <= '9') {
            v = v * 10 + (pattern[i] - '0');
            // Checked after every digit, so a long run of digits is refused long before the sum
            // could overflow.
            if (v > 100000)
                Invalid(pattern);
            ++i;
        }
        value = static_cast<int>(v);
        return true;
    };

    while (i < n) {
        const char c = pattern[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        ++i;
        if (i >= n)
            Invalid(pattern);
        if (pattern[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // [index ":"] ["-"] [width] ["." prec] type
        int number = -1;
        // The first number may be an index or a width, and only a following ":" tells. In "%2:8s"
        // the 2 is the index and the 8 is read later; in "%8s" the 8 is kept as the width.
        bool haveNumber = readNumber(number);
        if (haveNumber && i < n && pattern[i] == ':') {
            ++i;
            if (number < 0)
                Invalid(pattern);
            // Later directives go on from here: "%1:s %s" takes arguments 1 and 2, counted from 0.
            next = static_cast<size_t>(number);
            haveNumber = false;
            number = -1;
        }
        bool left = false;
        // After a plain width no "-" is accepted, so "%5-d" reaches the type switch with "-" and
        // is refused.
        if (!haveNumber && i < n && pattern[i] == '-') {
            left = true;
            ++i;
        }
        int width = -1;
        if (haveNumber)
            width = number;
        else
            readNumber(width);
        int prec = -1;
        if (i < n && pattern[i] == '.') {
            ++i;
            if (!readNumber(prec))
                Invalid(pattern);
        }
        if (i >= n)
            Invalid(pattern);
        // Setting this bit makes ASCII letters lower case, so "%D" and "%d" are the same.
        const char type = static_cast<char>(pattern[i] | 0x20);
        ++i;
        if (next >= args.size())
            Invalid(pattern);
        const TFormatArg& arg = args[next++];

        std::string text;
        switch (type) {
        case 'd':
        case 'u':
        case 'x': {
            bool negative = false;
            uint64_t magnitude = 0;
            if (const auto* iv = std::get_if<int64_t>(&arg)) {
                if (type == 'd') {
                    negative = *iv < 0;
                    // Negated as unsigned, because the lowest int64_t has no positive counterpart
                    // in its own type.
                    magnitude = negative ? 0 - static_cast<uint64_t>(*iv) : uint64_t(*iv);
                } else {
                    // Like the class library: a negative number read as unsigned 32 bits
                    // when it fits there, else as 64 bits.
                    magnitude = (*iv >= std::numeric_limits<int32_t>::min() && *iv < 0)
                                    ? static_cast<uint32_t>(*iv)
                                    : static_cast<uint64_t>(*iv);
                }
            } else if (const auto* uv = std::get_if<uint64_t>(&arg)) {
                // An unsigned argument keeps its full 64 bits for every integer type, "d"
                // included.
                magnitude = *uv;
            } else {
                Invalid(pattern);
            }
            text = UnsignedText(magnitude, type == 'x' ? 16 : 10);
            // Zeros go in before the sign, which does not count as a digit: "%.4d" with -7 gives
            // "-0007".
            if (prec > 0 && text.size() < static_cast<size_t>(prec))
                text.insert(0, static_cast<size_t>(prec) - text.size(), '0');
            if (negative)
                text.insert(0, 1, '-');
            break;
        }
        case 'e':
        case 'f':
        case 'g':
        case 'n': {
            const auto* dv = std::get_if<double>(&arg);
            if (!dv)
                Invalid(pattern);
            // to_chars ignores the process's locale, so "." and "," always mean what
            // the grouping below expects, whatever LC_NUMERIC the program runs in.
            char buf[1024];
            // Without a precision "g" has 15 significant digits and the others 2 decimals. The
            // limit of 100 keeps the longest fixed output, a sign, 309 integer digits, the point
            // and the decimals, well inside the buffer.
            const int p = prec < 0 ? (type == 'g' ? 15 : 2) : std::min(prec, 100);
            const auto form = type == 'e'   ? std::chars_format::scientific
                              : type == 'g' ? std::chars_format::general
                                            : std::chars_format::fixed;
            const auto done = std::to_chars(buf, buf + sizeof buf, *dv, form, p);
            if (done.ec != std::errc())
                Invalid(pattern);
            text.assign(buf, done.ptr);
            // Exponent letter, infinity and NaN in capitals, as the class library writes them.
            text = UpperCaseAscii(text);
            if (type == 'n')
                text = GroupThousands(text);
            break;
        }
        case 's': {
            const auto* sv = std::get_if<std::string>(&arg);
            if (!sv)
                Invalid(pattern);
            text = prec >= 0 ? std::string(Utf8Head(*sv, static_cast<size_t>(prec))) : *sv;
            break;
        }
        default:
            Invalid(pattern);
        }
        // Measured on the finished text, so sign, commas and leading zeros count towards the
        // width: "%6d" with 42 gets four blanks.
        const size_t len = Utf8Length(text);
        if (width > 0 && len < static_cast<size_t>(width)) {
            const std::string pad(static_cast<size_t>(width) - len, ' ');
            text = left ? text + pad : pad + text;
        }
        out += text;
    }
    return out;
}

std::string SafeFormatArgs(std::string_view pattern, const std::vector<TFormatArg>& args) {
    try {
        return FormatText(pattern, args);
    } catch (const EConvertError&) {
        // The pattern is appended as text and not formatted again, so its percent signs do no
        // harm.
        return _("Format error: ") + std::string(pattern);
    }
}

std::string SystemErrorMessage(int code) {
    // The GNU strerror_r gives a text for every code; strerrorname_np tells the known ones.
    if (strerrorname_np(code) == nullptr)
        return _("Error code") + SafeFormat(" = 0x%.8x", static_cast<uint32_t>(code));
    char buffer[256];
    // The GNU version may return a fixed text and leave the buffer untouched, so only the returned
    // pointer counts. In the C locale code 2 gives "No such file or directory (0x00000002)".
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return std::string(text) + SafeFormat(" (0x%.8x)", static_cast<uint32_t>(code));
}

} // namespace sl
