/*
 * Compiles patterns with PCRE2 and searches one subject at a time under fixed work limits. The
 * constructor and both setters get their code from Compile, which raises on a bad pattern. Exec
 * only reads that code, takes fresh match data for each call and folds PCRE2's return codes into
 * four results.
 */
#include "transfer/RegEx.h"

// Must come before pcre2.h: it maps the unsuffixed names to the 8-bit library, whose code type the
// header declares as pcre2_real_code_8.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "foundation/CharsetUtils.h"
#include "foundation/ExtSysUtils.h"
#include "foundation/LangUtils.h"

namespace sl {

namespace {

// Bounds on the work of one match. Names are short: an honest pattern needs a tiny
// fraction of this, while a runaway one stops within milliseconds.
constexpr uint32_t kMatchLimit = 1000000;
constexpr uint32_t kDepthLimit = 100000;
// PCRE2 counts this limit in KiB, so 64 * 1024 means 64 MiB.
constexpr uint32_t kHeapLimitKiB = 64 * 1024;

// One match context with the limits, shared read-only by every pattern and thread.
pcre2_match_context* LimitedContext() {
    struct TContext {
        pcre2_match_context* Context;
        TContext() : Context(pcre2_match_context_create(nullptr)) {
            if (Context) {
                pcre2_set_match_limit(Context, kMatchLimit);
                pcre2_set_depth_limit(Context, kDepthLimit);
                pcre2_set_heap_limit(Context, kHeapLimitKiB);
            }
        }
        ~TContext() { pcre2_match_context_free(Context); }
    };
    // Built once, on the first call, even when several threads arrive together. If the creation
    // failed, the pointer stays null and Exec answers mrError.
    static const TContext context;
    return context.Context;
}

struct TMatchDataDeleter {
    void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};

PCRE2_SPTR Bytes(std::string_view text) {
    // PCRE2 wants a valid pointer even for an empty text.
    return reinterpret_cast<PCRE2_SPTR>(text.empty() ? "" : text.data());
}

} // namespace

void TRegEx::TCodeDeleter::operator()(pcre2_real_code_8* code) const noexcept {
    pcre2_code_free(code);
}

TRegEx::TCode TRegEx::Compile(std::string_view pattern, unsigned options) {
    uint32_t flags = PCRE2_UTF;
    if (options & roCaseless)
        flags |= PCRE2_CASELESS;
    if (options & roDotAll)
        flags |= PCRE2_DOTALL;
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    TCode code(
        pcre2_compile(Bytes(pattern), pattern.size(), flags, &errorCode, &errorOffset, nullptr));
    if (!code) {
        PCRE2_UCHAR buffer[256];
        // A negative result means no complete message was delivered; the exception then carries
        // the offset with an empty reason.
        if (pcre2_get_error_message(errorCode, buffer, sizeof buffer) < 0)
            buffer[0] = 0;
        throw ERegExError(SafeFormat(_("Error in regular expression at offset %d: %s"),
                                     static_cast<int64_t>(errorOffset),
                                     reinterpret_cast<const char*>(buffer)),
                          errorOffset);
    }
    return code;
}

TRegEx::TRegEx(std::string_view pattern, unsigned options)
    : FPattern(pattern), FOptions(options), FCode(Compile(pattern, options)) {}

TRegEx::~TRegEx() = default;
TRegEx::TRegEx(TRegEx&&) noexcept = default;
TRegEx& TRegEx::operator=(TRegEx&&) noexcept = default;

void TRegEx::SetPattern(std::string_view pattern) {
    // Compile comes first because it may raise: pattern and code are replaced only after it
    // succeeds, so they still belong together.
    TCode code = Compile(pattern, FOptions);
    FPattern = pattern;
    FCode = std::move(code);
}

void TRegEx::SetOptions(unsigned options) {
    TCode code = Compile(FPattern, options);
    FOptions = options;
    FCode = std::move(code);
}

TMatchResult TRegEx::Exec(std::string_view subject) const {
    pcre2_match_context* context = LimitedContext();
    if (!FCode || !context)
        return TMatchResult::mrError;
    // A damaged name still takes part: each stray byte becomes one U+FFFD, which "?",
    // "*" and "." match like any other character.
    std::string repaired;
    // With PCRE2_UTF, pcre2_match refuses a subject that is not valid UTF-8, which would end as
    // mrError. The repaired string is declared outside this block because subject points into it
    // until the match is done.
    if (!IsValidUtf8(subject)) {
        repaired = Utf16ToUtf8(Utf8ToUtf16(subject));
        subject = repaired;
    }
    // Room for one offset pair is enough, as only the fact of a match is wanted.
    const std::unique_ptr<pcre2_match_data, TMatchDataDeleter> data(
        pcre2_match_data_create(1, nullptr));
    if (!data)
        return TMatchResult::mrError;
    const int rc =
        pcre2_match(FCode.get(), Bytes(subject), subject.size(), 0, 0, data.get(), context);
    // Zero is a match too: "(a)b" on "ab" needs two pairs, the whole match and the group, so PCRE2
    // returns 0 for the single pair given.
    if (rc >= 0)
        return TMatchResult::mrMatch;
    switch (rc) {
    case PCRE2_ERROR_NOMATCH:
        return TMatchResult::mrNoMatch;
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
        return TMatchResult::mrLimit;
    default:
        return TMatchResult::mrError;
    }
}

} // namespace sl
