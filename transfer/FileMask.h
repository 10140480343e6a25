#pragma once
// File-name masks: "*" stands for any run of characters, "?" for one character, and
// brackets for one character of a set ("[abc]", ranges "[a-z]", "[!a-z]" for any
// character outside the set). Every other character stands for itself; there is no
// escape character. A mask covers the whole name.
//
// A mask is translated into an anchored regular expression and matched through TRegEx,
// so masks fold case exactly as the filter's regular expressions do. The translation
// commits each part between two stars to its first place in the name, which is all a
// star needs; so a mask with many stars takes time in proportion to the name and never
// runs into the matcher's work limit.

#include "foundation/Exceptions.h"
#include "transfer/RegEx.h"

#include <string>
#include <string_view>

namespace sl {

// A mask that cannot be read: a "[" without its "]", an empty set, a range whose ends
// are in the wrong order, or bytes that are not UTF-8.
class EMaskError : public Exception {
public:
    using Exception::Exception;
};

// The regular expression that matches exactly the names the mask matches (with the
// DotAll option, so that "*" and "?" match every character). Raises EMaskError.
std::string MaskToPattern(std::string_view mask);

class TFileMask {
public:
    // Raises EMaskError for a mask that cannot be read.
    explicit TFileMask(std::string_view mask, bool ignoreCase = true);

    const std::string& Mask() const { return FMask; }
    // Never raises.
    bool Matches(std::string_view name) const { return FRegEx.Match(name); }

private:
    std::string FMask;
    TRegEx FRegEx;
};

// Whether the name matches the mask, ignoring case. Raises EMaskError.
bool MatchesMask(std::string_view name, std::string_view mask);

} // namespace sl
