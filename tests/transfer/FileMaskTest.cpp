// File masks and the bounded regular expressions under them: what a mask takes, which
// masks cannot be read, and that neither a mask nor an expression can hang a run.

#include "transfer/FileMask.h"
#include "support/TestSupport.h"
#include "transfer/RegEx.h"

#include <gtest/gtest.h>
#include <random>
#include <sstream>

using namespace sl;

TEST(FileMask, MatchesNames) {
    struct TCase {
        const char* Mask;
        const char* Name;
        bool Expected;
    };
    const TCase cases[] = {
        {"*", "", true},
        {"*", "anything at all.txt", true},
        {"*.txt", "a.txt", true},
        {"*.txt", "a.txt.gz", false},
        {"*.txt", "A.TXT", true},
        {"?.doc", "a.doc", true},
        {"?.doc", "ab.doc", false},
        {"?.doc", ".doc", false},
        {"[ab]*", "Beta", true},
        {"[ab]*", "gamma", false},
        {"[!ab]*", "gamma", true},
        {"[!ab]*", "Alpha", false},
        {"[a-c]1", "B1", true},
        {"[a-c]1", "d1", false},
        {"[-x]", "-", true},
        {"[x-]", "-", true},
        {"[*]", "*", true},
        {"[*]", "a", false},
        {"a]b", "a]b", true},
        // characters a regular expression would take specially stand for themselves
        {"a+b(1).txt", "a+b(1).txt", true},
        {"a+b(1).txt", "aab1.txt", false},
        {"a.b", "axb", false},
        {"^$\\{2}|x", "^$\\{2}|x", true},
        // Unicode letters fold case, "?" takes one character, not one byte
        {"ÄRGER*", "ärger.doc", true},
        {"straße.?", "STRASSE.a", false},
        {"?ber.txt", "über.txt", true},
        {"[ä-ö]x", "Öx", true},
        {"*€", "Preis 5 €", true},
        // a name may hold a line break; "*" and "?" take it
        {"a*b", "a\nb", true},
        {"a?b", "a\nb", true},
        // bytes that are no UTF-8 still count as one character each
        {"*.txt", "\xFF\xFE.txt", true},
        {"?.txt", "\xFF.txt", true},
        {"???", "\xED\xA0\x80", true}, // an encoded surrogate is three stray bytes
        {"*a*a", "a", false},
        {"*a*a", "aa", true},
        {"a*b*c", "abc", true},
        {"a*b*c", "acb", false},
        {"*ab*ab", "abab", true},
        {"*ab*ab", "aab", false},
        {"**", "x", true},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(MatchesMask(c.Name, c.Mask), c.Expected) << c.Mask << " on " << c.Name;
    // Case folding can be turned off.
    EXPECT_FALSE(TFileMask("*.TXT", false).Matches("a.txt"));
    EXPECT_TRUE(TFileMask("*.TXT", false).Matches("a.TXT"));
}

TEST(FileMask, RejectsMasksThatCannotBeRead) {
    for (const char* mask : {"[abc", "*.[tx", "[]", "[!]", "[z-a]", "x\xFF*"}) {
        EXPECT_THROW(TFileMask{mask}, EMaskError) << mask;
        EXPECT_THROW(MatchesMask("xyz", mask), EMaskError) << mask;
    }
}

// Python's fnmatch has the same mask language ("*", "?", "[...]", "[!...]"); on
// lower-case names and masks over a small alphabet the two must agree everywhere.
TEST(FileMask, AgreesWithPythonFnmatch) {
    std::mt19937 random(20240611);
    const char* atoms[] = {"a", "b", ".", "*", "?", "[ab]", "[!a]", "[a-b]", "*."};
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 400; ++i) {
        std::string mask;
        std::string name;
        for (int n = random() % 5 + 1; n > 0; --n)
            mask += atoms[random() % std::size(atoms)];
        for (int n = random() % 7; n > 0; --n)
            name += "ab.c"[random() % 4];
        pairs.emplace_back(mask, name);
    }
    sltest::TempDir dir;
    std::ostringstream list;
    for (const auto& [mask, name] : pairs)
        list << mask << '\t' << name << '\n';
    sltest::WriteFile(dir / "pairs.txt", list.str());
    const auto r = sltest::Run({"python3", "-c",
                                "import fnmatch,sys\n"
                                "for line in open(sys.argv[1]):\n"
                                "    m, n = line.rstrip('\\n').split('\\t')\n"
                                "    print(1 if fnmatch.fnmatchcase(n, m) else 0, end='')\n",
                                dir / "pairs.txt"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    ASSERT_EQ(r.Output.size(), pairs.size()) << r.Output;
    for (size_t i = 0; i < pairs.size(); ++i)
        EXPECT_EQ(MatchesMask(pairs[i].second, pairs[i].first), r.Output[i] == '1')
            << pairs[i].first << " on " << pairs[i].second;
}

TEST(FileMask, ManyStarsOnALongNameStayExact) {
    // Translated naively into ".*a.*a...", the first star would try every place in the
    // long tail before the early one that works, far past the work limit, and give a
    // wrong "no match".
    const std::string mask = "*a*a*a*a*a*a*a*a*b*";
    const std::string tail(20000, 'a');
    EXPECT_TRUE(MatchesMask("aaaaaaaab" + tail, mask));
    EXPECT_FALSE(MatchesMask("aaaaaaab" + tail, mask));
    EXPECT_TRUE(MatchesMask("x" + tail + "x.b", "*a*a*a*a*.?"));
}

TEST(RegEx, SearchesCaselessAndUnanchored) {
    TRegEx re("ärger\\d", TRegEx::roCaseless);
    EXPECT_TRUE(re.Match("Mein ÄRGER1.txt"));
    EXPECT_FALSE(re.Match("Mein ÄRGER.txt"));
    EXPECT_FALSE(TRegEx("ärger").Match("ÄRGER"));
    // "." takes a line break only with roDotAll
    EXPECT_FALSE(TRegEx("^a.b$").Match("a\nb"));
    EXPECT_TRUE(TRegEx("^a.b$", TRegEx::roDotAll).Match("a\nb"));
    // a damaged name is searched like any other, its stray byte one character
    EXPECT_TRUE(TRegEx("^.\\.txt$").Match("\xC3.txt"));
    EXPECT_EQ(TRegEx("x").Exec("\xFF\xFF\xFF"), TMatchResult::mrNoMatch);
}

TEST(RegEx, BadPatternRaisesAndKeepsThePreviousOne) {
    TRegEx re("abc", TRegEx::roCaseless);
    try {
        re.SetPattern("a(b");
        FAIL() << "no exception";
    } catch (const ERegExError& e) {
        EXPECT_EQ(e.Offset(), 3u);
        EXPECT_NE(std::string(e.what()).find("offset 3"), std::string::npos) << e.what();
    }
    EXPECT_EQ(re.Pattern(), "abc");
    EXPECT_TRUE(re.Match("xABCx"));
    EXPECT_THROW(TRegEx("[z-a]"), ERegExError);
    EXPECT_THROW(TRegEx("\xFF"), ERegExError); // a pattern must be UTF-8
}

TEST(RegEx, RunawayPatternStopsAtTheLimit) {
    const std::string name = std::string(30000, 'a') + "!";
    for (const char* pattern : {"^(a+)+$", "^(a|aa)*$", "(a|aa)+$"}) {
        TRegEx re(pattern);
        EXPECT_EQ(re.Exec(name), TMatchResult::mrLimit) << pattern;
        EXPECT_FALSE(re.Match(name)) << pattern;
        // the same pattern on a short name answers normally
        EXPECT_EQ(re.Exec("aaa"), TMatchResult::mrMatch) << pattern;
    }
}
