/*
 * Breaks a password into code points, gathers its features in one PasswordCounts, then reduces
 * those first to a clamped sum and last to a percentage. PasswordQuality runs the whole chain
 * through AnalyzePassword, PasswordScoreSum and ScoreQuality. The two scoring steps work from the
 * counts alone, and nothing is kept between calls.
 */
#include "ui/PasswordStrength.h"

#include "foundation/CharsetUtils.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace sl {

namespace {

// The values index the arrays in AnalyzePassword, so their order must match the order of the
// pointers there.
enum TCharClass { ccUpper, ccLower, ccDigit, ccSymbol };

TCharClass ClassOf(char32_t c) {
    if (c >= U'A' && c <= U'Z')
        return ccUpper;
    if (c >= U'a' && c <= U'z')
        return ccLower;
    if (c >= U'0' && c <= U'9')
        return ccDigit;
    return ccSymbol;
}

std::u32string CodePoints(std::string_view text) {
    std::u32string result;
    size_t pos = 0;
    while (pos < text.size()) {
        bool valid = true;
        // The call itself moves pos on, which is what ends the loop.
        const char32_t c = NextUtf8CodePoint(text, pos, valid);
        if (c != U' ')
            result.push_back(c);
    }
    return result;
}

// Counts the runs of three neighbours of `row` found forwards or backwards in `text`.
int CountSequences(std::u32string_view row, const std::u32string& text) {
    int count = 0;
    // A window of the row counts once however often the text holds it: "abcd" gives 2, for abc and
    // bcd. Writing s + 3 on the left keeps a short row from wrapping the unsigned size.
    for (size_t s = 0; s + 3 <= row.size(); ++s) {
        const std::u32string forward(row.substr(s, 3));
        if (text.find(forward) != std::u32string::npos ||
            text.find(ReverseString(forward)) != std::u32string::npos)
            ++count;
    }
    return count;
}

} // namespace

std::u32string ReverseString(std::u32string_view text) {
    return std::u32string(text.rbegin(), text.rend());
}

PasswordCounts AnalyzePassword(std::string_view text) {
    const std::u32string pwd = CodePoints(text);
    PasswordCounts n;
    n.Length = static_cast<int>(pwd.size());
    std::array<int, 4> last = {-1, -1, -1, -1};
    std::array<int*, 4> counts = {&n.Upper, &n.Lower, &n.Digits, &n.Symbols};
    std::array<int*, 4> consec = {&n.ConsecUpper, &n.ConsecLower, &n.ConsecDigits,
                                  &n.ConsecSymbols};
    for (int i = 0; i < n.Length; ++i) {
        const TCharClass cls = ClassOf(pwd[i]);
        ++*counts[cls];
        if ((cls == ccDigit || cls == ccSymbol) && i > 0 && i < n.Length - 1)
            ++n.Middle;
        // Without the test for >= 0, the initial -1 would equal i - 1 at i = 0 and the first
        // character would count as a run.
        if (last[cls] >= 0 && last[cls] == i - 1) {
            ++*consec[cls];
            ++n.ConsecTotal;
        }
        last[cls] = i;

        bool repeated = false;
        for (int j = 0; j < n.Length; ++j)
            if (j != i && pwd[j] == pwd[i]) {
                repeated = true;
                n.RepeatInc += static_cast<double>(n.Length) / std::abs(j - i);
            }
        if (repeated) {
            ++n.RepeatChars;
            n.Unique = n.Length - n.RepeatChars;
            // The running value is divided and rounded up at each repeated character, so the order
            // of steps shapes the result. For "aab" it goes 3, ceil(3 / 2) = 2, then 2 + 3 = 5
            // over 1 unique character, ending at 5.
            n.RepeatInc =
                n.Unique != 0 ? std::ceil(n.RepeatInc / n.Unique) : std::ceil(n.RepeatInc);
        }
    }
    std::u32string lower = pwd;
    for (char32_t& c : lower)
        if (c >= U'A' && c <= U'Z')
            c = c - U'A' + U'a';
    n.SeqLetters = CountSequences(U"abcdefghijklmnopqrstuvwxyz", lower);
    n.SeqDigits = CountSequences(U"0123456789", lower);
    n.SeqSymbols = CountSequences(U"!@#$%^&+-/*=?()[]{}~", lower);
    n.SeqTotal = n.SeqLetters + n.SeqDigits + n.SeqSymbols;
    const int letters = n.Upper + n.Lower;
    if (letters > 0 && n.Symbols == 0 && n.Digits == 0)
        n.LettersOnly = n.Length;
    if (letters == 0 && n.Symbols == 0 && n.Digits > 0)
        n.NumbersOnly = n.Length;
    n.Requirements =
        (n.Length >= 8) + (n.Upper > 0) + (n.Lower > 0) + (n.Digits > 0) + (n.Symbols > 0);
    return n;
}

// For "abc" the length gives 12, less 3 for letters only, 4 for two consecutive lower-case letters
// and 3 for one sequence, which leaves 2.
int PasswordScoreSum(const PasswordCounts& n) {
    int sum = 4 * n.Length;
    if (n.Upper > 0 && n.Upper < n.Length)
        sum += 2 * (n.Length - n.Upper);
    if (n.Lower > 0 && n.Lower < n.Length)
        sum += 2 * (n.Length - n.Lower);
    if (n.Digits > 0 && n.Digits < n.Length)
        sum += 4 * n.Digits;
    sum += 6 * n.Symbols;
    if (n.NumbersOnly == 0)
        sum += 2 * n.Middle;
    if (n.Requirements >= 4)
        sum += 2 * n.Requirements;
    sum -= n.LettersOnly + n.NumbersOnly;
    sum -= static_cast<int>(n.RepeatInc);
    sum -= 2 * (n.ConsecUpper + n.ConsecLower + n.ConsecDigits);
    sum -= 3 * n.SeqTotal;
    return std::clamp(sum, 0, 500);
}

int ScoreQuality(int sum) {
    // The divisor puts a sum of 0 slightly below zero, hence the cut-off; 100 gives 63 and 500
    // gives 99.
    const double q = (1.0 - std::exp(-sum / 100.0) / 0.993) * 100.0;
    return q < 0 ? 0 : static_cast<int>(std::nearbyint(q));
}

int PasswordScore(const PasswordCounts& counts) {
    return ScoreQuality(PasswordScoreSum(counts));
}

int PasswordQuality(std::string_view text) {
    return PasswordScore(AnalyzePassword(text));
}

} // namespace sl
