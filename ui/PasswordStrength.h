#pragma once
// How good a new password is: counts of character classes, repetitions, runs of one
// class and keyboard-free sequences ("abc", "123", "!@#"), turned into a score and a
// quality from 0 to 99 percent. Characters are code points of the UTF-8 text, so a
// letter written with several bytes counts once (as a symbol: it is no A-Z or a-z).

#include <string>
#include <string_view>

namespace sl {

struct PasswordCounts {
    int Length = 0;
    int Upper = 0, Lower = 0, Digits = 0, Symbols = 0;
    int Middle = 0; // digits and symbols neither first nor last
    int Requirements = 0;
    int LettersOnly = 0, NumbersOnly = 0;
    int Unique = 0, RepeatChars = 0;
    double RepeatInc = 0;
    int ConsecUpper = 0, ConsecLower = 0, ConsecDigits = 0, ConsecSymbols = 0, ConsecTotal = 0;
    int SeqLetters = 0, SeqDigits = 0, SeqSymbols = 0, SeqTotal = 0;
};

std::u32string ReverseString(std::u32string_view text);
// Blanks are removed first; invalid UTF-8 bytes count as one character each.
PasswordCounts AnalyzePassword(std::string_view text);
// The sum of the terms, limited to 0 .. 500.
int PasswordScoreSum(const PasswordCounts& counts);
// The quality of a score sum, 0 .. 99.
int ScoreQuality(int sum);
int PasswordScore(const PasswordCounts& counts);
int PasswordQuality(std::string_view text);

} // namespace sl
