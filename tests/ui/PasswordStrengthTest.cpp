// The password rating: the counts behind the score, the score terms and the quality curve.

#include "ui/PasswordStrength.h"

#include <gtest/gtest.h>

using namespace sl;

TEST(PasswordStrength, QualityCurveOfTheScoreSum) {
    const struct {
        int sum, quality;
    } cases[] = {{0, 0}, {100, 63}, {200, 86}, {500, 99}, {10, 9}, {1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ScoreQuality(c.sum), c.quality) << c.sum;
}

TEST(PasswordStrength, EightLowerCaseLettersScoreTen) {
    const PasswordCounts n = AnalyzePassword("qwmvkzjx");
    EXPECT_EQ(n.Length, 8);
    EXPECT_EQ(n.Lower, 8);
    EXPECT_EQ(n.LettersOnly, 8);
    EXPECT_EQ(n.ConsecLower, 7);
    EXPECT_EQ(n.SeqTotal, 0);
    EXPECT_EQ(n.RepeatChars, 0);
    EXPECT_EQ(PasswordScoreSum(n), 10); // 32 - 8 - 14
    EXPECT_EQ(PasswordQuality("qwmvkzjx"), 9);
    EXPECT_EQ(PasswordQuality(""), 0);
}

TEST(PasswordStrength, SequencesCountOnceInEitherDirectionAndCase) {
    for (const char* pwd : {"abc", "cba", "ABC", "xAbCx"}) {
        const PasswordCounts n = AnalyzePassword(pwd);
        EXPECT_EQ(n.SeqLetters, 1) << pwd;
        EXPECT_EQ(n.SeqTotal, 1) << pwd;
    }
    EXPECT_EQ(AnalyzePassword("abcd").SeqLetters, 2); // abc and bcd
    EXPECT_EQ(AnalyzePassword("9876").SeqDigits, 2);
    EXPECT_EQ(AnalyzePassword("!@#").SeqSymbols, 1);
    EXPECT_EQ(AnalyzePassword("{}~").SeqSymbols, 1); // the last run of the symbol row
}

TEST(PasswordStrength, BlanksAreIgnoredAndLettersCountAsCharacters) {
    EXPECT_EQ(PasswordQuality("Ab 1! cd"), PasswordQuality("Ab1!cd"));
    // A letter of several bytes is one character, and a symbol (it is not A-Z or a-z).
    const PasswordCounts n = AnalyzePassword("a\xC3\xA9z");
    EXPECT_EQ(n.Length, 3);
    EXPECT_EQ(n.Symbols, 1);
    EXPECT_EQ(n.Middle, 1);
    EXPECT_EQ(AnalyzePassword("\xE2\x82\xAC\xE2\x82\xAC").Length, 2); // two euro signs
    EXPECT_EQ(AnalyzePassword("\xE2\x82\xAC\xE2\x82\xAC").RepeatChars, 2);
}

TEST(PasswordStrength, TermsOfAMixedPassword) {
    // "Ab1!": upper A, lower b, digit 1 in the middle, symbol ! last.
    const PasswordCounts n = AnalyzePassword("Ab1!");
    EXPECT_EQ(n.Upper, 1);
    EXPECT_EQ(n.Lower, 1);
    EXPECT_EQ(n.Digits, 1);
    EXPECT_EQ(n.Symbols, 1);
    EXPECT_EQ(n.Middle, 1);
    EXPECT_EQ(n.Requirements, 4);
    EXPECT_EQ(n.ConsecTotal, 0);
    // 16 + 2*3 + 2*3 + 4 + 6 + 2 + 8 = 48
    EXPECT_EQ(PasswordScoreSum(n), 48);

    // Digits only: the numbers-only term, no middle bonus, consecutive digits cost.
    const PasswordCounts d = AnalyzePassword("1357");
    EXPECT_EQ(d.NumbersOnly, 4);
    EXPECT_EQ(d.ConsecDigits, 3);
    EXPECT_EQ(PasswordScoreSum(d), 16 - 4 - 6);

    // Repeats: "aa" repeats each character once at distance 1.
    const PasswordCounts r = AnalyzePassword("aa");
    EXPECT_EQ(r.RepeatChars, 2);
    EXPECT_EQ(r.Unique, 0);
    EXPECT_DOUBLE_EQ(r.RepeatInc, 4); // ceil(2 / 1) = 2, then ceil(2 + 2) = 4
}

TEST(PasswordStrength, ScoreIsLimitedTo500) {
    std::string pwd;
    for (int i = 0; i < 60; ++i)
        pwd += "!A" + std::to_string(i % 10) + "z";
    EXPECT_EQ(PasswordScoreSum(AnalyzePassword(pwd)), 500);
    EXPECT_EQ(ScoreQuality(500), 99);
}

TEST(PasswordStrength, ReverseString) {
    EXPECT_EQ(ReverseString(U"abc"), U"cba");
    EXPECT_EQ(ReverseString(U""), U"");
}
