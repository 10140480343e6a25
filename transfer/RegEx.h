#pragma once
// A compiled PCRE2 regular expression: UTF-8 patterns and subjects, optionally caseless,
// searched anywhere in the subject. It is the base of the name filter, and file masks are
// translated into it, so masks and expressions fold case the same way.
//
// Matching is bounded: a pattern that backtracks without end (such as "(a+)+$" on a long
// name) stops at a fixed amount of work and counts as not matching, so a user's filter
// can slow a run down but never hang it. Subjects need not be valid UTF-8: file names on
// Linux are bytes, and a byte that is not part of a character is matched as U+FFFD.

#include "foundation/Exceptions.h"

#include <memory>
#include <string>
#include <string_view>

struct pcre2_real_code_8;

namespace sl {

// A pattern that does not compile. Offset() is the byte offset PCRE2 stopped at.
class ERegExError : public Exception {
public:
    ERegExError(const std::string& message, size_t offset) : Exception(message), FOffset(offset) {}
    size_t Offset() const noexcept { return FOffset; }

private:
    size_t FOffset;
};

enum class TMatchResult {
    mrMatch,
    mrNoMatch,
    mrLimit, // the work limit was reached: counts as no match
    mrError  // any other failure of the matcher: counts as no match
};

class TRegEx {
public:
    // Option bits.
    static constexpr unsigned roCaseless = 1; // letters match in either case (Unicode folding)
    static constexpr unsigned roDotAll = 2;   // "." matches a line break too

    // Compiles the pattern at once; raises ERegExError when it does not compile.
    explicit TRegEx(std::string_view pattern = {}, unsigned options = 0);
    virtual ~TRegEx();
    TRegEx(TRegEx&&) noexcept;
    TRegEx& operator=(TRegEx&&) noexcept;
    TRegEx(const TRegEx&) = delete;
    TRegEx& operator=(const TRegEx&) = delete;

    const std::string& Pattern() const { return FPattern; }
    // Compiles the new pattern; when it does not compile, ERegExError is raised and the
    // previous pattern stays in force.
    void SetPattern(std::string_view pattern);

    unsigned Options() const { return FOptions; }
    // Recompiles the pattern with the new options (same guarantee as SetPattern).
    void SetOptions(unsigned options);

    // Whether the pattern is found anywhere in the subject. Never raises.
    bool Match(std::string_view subject) const { return Exec(subject) == TMatchResult::mrMatch; }
    TMatchResult Exec(std::string_view subject) const;

private:
    struct TCodeDeleter {
        void operator()(pcre2_real_code_8* code) const noexcept;
    };
    using TCode = std::unique_ptr<pcre2_real_code_8, TCodeDeleter>;

    static TCode Compile(std::string_view pattern, unsigned options);

    std::string FPattern;
    unsigned FOptions = 0;
    TCode FCode;
};

} // namespace sl
