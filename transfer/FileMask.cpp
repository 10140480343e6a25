#include "transfer/FileMask.h"

#include "foundation/CharsetUtils.h"
#include "foundation/ExtSysUtils.h"
#include "foundation/LangUtils.h"

#include <vector>

namespace sl {

namespace {

[[noreturn]] void Invalid(std::string_view mask) {
    throw EMaskError(SafeFormat(_("\"%s\" is an invalid mask"), std::string(mask)));
}

// The code points of a valid UTF-8 text.
std::vector<char32_t> CodePoints(std::string_view text) {
    const std::u16string units = Utf8ToUtf16(text);
    std::vector<char32_t> result;
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size())
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        result.push_back(cp);
    }
    return result;
}

// One character as a pattern item that stands for itself, inside or outside a class.
std::string Literal(char32_t cp) {
    if ((cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z'))
        return std::string(1, static_cast<char>(cp));
    return SafeFormat("\\x{%x}", static_cast<uint64_t>(cp));
}

} // namespace

std::string MaskToPattern(std::string_view mask) {
    if (!IsValidUtf8(mask))
        Invalid(mask);
    const std::vector<char32_t> cps = CodePoints(mask);

    // The parts between the stars, each a sequence of one-character items.
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        if (c == '*') {
            parts.emplace_back();
        } else if (c == '?') {
            parts.back() += '.';
        } else if (c == '[') {
            size_t j = i + 1;
            const bool negate = j < cps.size() && cps[j] == '!';
            if (negate)
                ++j;
            std::string set;
            while (j < cps.size() && cps[j] != ']') {
                const char32_t first = cps[j];
                if (j + 2 < cps.size() && cps[j + 1] == '-' && cps[j + 2] != ']') {
                    const char32_t last = cps[j + 2];
                    if (last < first)
                        Invalid(mask);
                    set += Literal(first) + "-" + Literal(last);
                    j += 3;
                } else {
                    set += Literal(first);
                    ++j;
                }
            }
            if (j >= cps.size() || set.empty())
                Invalid(mask);
            parts.back() += (negate ? "[^" : "[") + set + "]";
            i = j;
        } else {
            parts.back() += Literal(c);
        }
    }

    std::string pattern = "\\A" + parts.front();
    if (parts.size() > 1) {
        // Committing each middle part to its first place is enough (the star after it
        // can take any rest) and keeps the match linear.
        for (size_t k = 1; k + 1 < parts.size(); ++k)
            if (!parts[k].empty())
                pattern += "(?>.*?" + parts[k] + ")";
        pattern += ".*" + parts.back();
    }
    return pattern + "\\z";
}

namespace {

TRegEx CompileMask(std::string_view mask, bool ignoreCase) {
    try {
        return TRegEx(MaskToPattern(mask),
                      TRegEx::roDotAll | (ignoreCase ? TRegEx::roCaseless : 0));
    } catch (const ERegExError&) {
        // Should PCRE2 ever refuse a translation, the caller still sees a mask that
        // cannot be read, not a different kind of error.
        Invalid(mask);
    }
}

} // namespace

TFileMask::TFileMask(std::string_view mask, bool ignoreCase)
    : FMask(mask), FRegEx(CompileMask(mask, ignoreCase)) {}

bool MatchesMask(std::string_view name, std::string_view mask) {
    return TFileMask(mask).Matches(name);
}

} // namespace sl
