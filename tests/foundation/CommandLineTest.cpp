// The option matcher, the integer readers, the builders for the main program's command
// line and the one splitter, checked against each other and against a real process.

#include "foundation/MainProgram.h"
#include "foundation/SlUtils.h"
#include "foundation/StringUtils.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace sl;
using sltest::TempDir;

namespace {

// A program's reader as every program writes it: options tested in a fixed order, the
// first that matches decides, later words overwrite earlier ones.
struct TParsed {
    bool force = false;
    bool hide = false;
    std::string ini;
    std::string lang;
    // Stays -1 when no wait word came, which differs from the 30 that a wait word with an
    // unreadable number gives.
    int64_t wait = -1;
    std::vector<std::string> positional;
};

// Words that IsOptionArgument refuses are kept in order as positional; the others are tried
// against force, ini, hide, lang and wait. That order is part of the result: swapping force and
// ini would leave "-" as force but could change which name a shortened word reaches once two names
// share a beginning. A word that matches no name is dropped silently.
TParsed Parse(const std::vector<std::string>& args) {
    TParsed p;
    for (const auto& arg : args) {
        if (!IsOptionArgument(arg)) {
            p.positional.push_back(arg);
            continue;
        }
        // Drops one leading character, "/" or "-". substr(1) throws on an empty string, so this
        // relies on IsOptionArgument refusing an empty argument.
        std::string word = arg.substr(1);
        if (CompareOption(word, "force"))
            p.force = true;
        else if (ReadOptionValue(word, "ini"))
            p.ini = word;
        else if (CompareOption(word, "hide"))
            p.hide = true;
        else if (ReadOptionValue(word, "lang"))
            p.lang = word;
        else if (ReadOptionValue(word, "wait"))
            p.wait = ReadNxtInt(word, ' ', 30);
    }
    return p;
}

} // namespace

// A word matches when it is a beginning of the name in either case, so "Port" fits "portable" but
// the longer "portables" does not. The empty word is a beginning of every name.
TEST(OptionMatcher, CompareOptionAndReadOptionValue) {
    struct {
        const char* word;
        const char* name;
        bool match;
    } cases[] = {
        {"Port", "portable", true}, {"portables", "portable", false},
        {"", "portable", true},     {"PORTABLE", "portable", true},
        {"px", "portable", false},  {"portable", "portable", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareOption(c.word, c.name), c.match) << c.word << " vs " << c.name;

    // On a match the word is replaced by its value; without one it must stay as it was, because
    // Parse hands the same word to the next test. A full name without a colon is no match.
    std::string w = "lang";
    EXPECT_FALSE(ReadOptionValue(w, "lang"));
    EXPECT_EQ(w, "lang");
    w = "la:de";
    EXPECT_TRUE(ReadOptionValue(w, "lang"));
    EXPECT_EQ(w, "de");
    // Only the first colon splits, so a value may hold colons itself.
    w = "ini:/home/u/a b/x.ini:extra";
    EXPECT_TRUE(ReadOptionValue(w, "ini"));
    EXPECT_EQ(w, "/home/u/a b/x.ini:extra");
    w = "i:x";
    EXPECT_FALSE(ReadOptionValue(w, "lang"));
    EXPECT_EQ(w, "i:x");
}

TEST(OptionMatcher, ProgramReaderTable) {
    TempDir dir;
    // A folder that exists: a bare "/word" naming it is a path, not an option.
    const std::string existing = dir.Path();
    // Fields not named in an expected value keep their defaults, so a row also fails when a word
    // sets an option it should not touch.
    struct {
        std::vector<std::string> args;
        TParsed expected;
    } cases[] = {
        // abbreviation, and the first name tested wins ("f" is force, "h" is hide)
        {{"/f", "-h"}, {.force = true, .hide = true}},
        // "i" is tested as ini before anything else starting with i
        {{"/i:/home/u/a b/x.ini"}, {.ini = "/home/u/a b/x.ini"}},
        // an empty word matches the first name tested; a lone "/" is the root folder here
        {{"-"}, {.force = true}},
        {{"/"}, {.positional = {"/"}}},
        // a colon with an empty name sets the first value option tested
        {{"/:value"}, {.ini = "value"}},
        // values after the first colon, later words overwrite earlier ones
        {{"/lang:de", "/la:fr:x"}, {.lang = "fr:x"}},
        // numbers: decimal, hexadecimal, default on a bad number
        {{"/wait:120"}, {.wait = 120}},
        {{"/wait:$1F"}, {.wait = 31}},
        {{"/wait:0x10"}, {.wait = 16}},
        {{"/wait:abc"}, {.wait = 30}},
        {{"/wait:"}, {.wait = 30}},
        // the "/" rule: paths stay positional
        {{"/home/u/file.gz", "/lang:de"}, {.lang = "de", .positional = {"/home/u/file.gz"}}},
        {{existing, "/hide"}, {.hide = true, .positional = {existing}}},
        {{"file.gz", "/x1:2"}, {.positional = {"file.gz", "/x1:2"}}},
        // "-" always starts an option, whatever follows
        {{"-ini:/tmp/a.ini"}, {.ini = "/tmp/a.ini"}},
    };
    for (const auto& c : cases) {
        const TParsed p = Parse(c.args);
        // The arguments are printed with each failure, since the rows have no names.
        const std::string where = ::testing::PrintToString(c.args);
        EXPECT_EQ(p.force, c.expected.force) << where;
        EXPECT_EQ(p.hide, c.expected.hide) << where;
        EXPECT_EQ(p.ini, c.expected.ini) << where;
        EXPECT_EQ(p.lang, c.expected.lang) << where;
        EXPECT_EQ(p.wait, c.expected.wait) << where;
        EXPECT_EQ(p.positional, c.expected.positional) << where;
    }
}

// A slash word counts as an option when letters alone follow the slash up to the end or a colon,
// and a bare one must not name an existing path. After the colon anything may follow, further
// slashes included.
TEST(OptionMatcher, SlashRuleForBareWords) {
    EXPECT_TRUE(IsOptionArgument("/hide"));
    EXPECT_TRUE(IsOptionArgument("/lang:de"));
    EXPECT_TRUE(IsOptionArgument("/ini:/home/u/a b/x.ini"));
    EXPECT_FALSE(IsOptionArgument("/home/u/file.gz"));
    EXPECT_FALSE(IsOptionArgument("/tmp")); // exists
    EXPECT_FALSE(IsOptionArgument("/x1"));  // not letters alone
    EXPECT_FALSE(IsOptionArgument("file"));
    EXPECT_TRUE(IsOptionArgument("-anything/at:all"));
}

TEST(IntegerReaders, ReadNxtIntForms) {
    std::string t = "  12 rest";
    // Reading also consumes: the leading blanks, the number and the blank after it are gone, so
    // repeated calls walk through a list.
    EXPECT_EQ(ReadNxtInt(t, ' ', -1), 12);
    EXPECT_EQ(t, "rest");

    t = "x1";
    bool error = false;
    // A bad number gives the default and sets the flag, yet its text is still consumed, so a loop
    // over a list moves on.
    EXPECT_EQ(ReadNxtIntChecked(t, ' ', error, 7), 7);
    EXPECT_TRUE(error);
    EXPECT_EQ(t, "");

    t = "   ";
    error = false;
    // Nothing but blanks counts as a missing number, not a bad one: the default comes back and the
    // flag stays clear.
    EXPECT_EQ(ReadNxtIntChecked(t, ' ', error, 5), 5);
    EXPECT_FALSE(error);

    t = "-$1F,0x10;9223372036854775807,9223372036854775808,-9223372036854775808";
    error = false;
    // Either delimiter ends a number. The sign stands before the "$", so "-$1F" is -(16 + 15) =
    // -31.
    EXPECT_EQ(ReadNxtIntDelims(t, ",;", error, 0), -31);
    EXPECT_EQ(ReadNxtIntDelims(t, ",;", error, 0), 16);
    EXPECT_EQ(ReadNxtIntDelims(t, ",;", error, 0), INT64_MAX);
    // Checked here because the next value is meant to set the flag.
    EXPECT_FALSE(error);
    EXPECT_EQ(ReadNxtIntDelims(t, ",;", error, 3), 3); // one past the range
    EXPECT_TRUE(error);
    // The same digits that were too large without a sign fit with one, as the negative range
    // reaches one further; a reader that ranges the digits before looking at the sign would refuse
    // this value.
    EXPECT_EQ(ReadNxtIntDelims(t, ",;", error, 0), INT64_MIN);
    EXPECT_TRUE(t.empty());
}

// Each option word brings its own leading blank, so the results can be appended to a line
// directly. Quotes go around the whole word, slash and name included, and a quote inside is
// doubled.
TEST(Builders, OptionWords) {
    EXPECT_EQ(MakeOption("hide"), " /hide");
    EXPECT_EQ(MakeValueOption("prompt", "wait"), " /prompt:wait");
    EXPECT_EQ(MakeValueOption("ini", "/home/u/a b.ini"), " \"/ini:/home/u/a b.ini\"");
    EXPECT_EQ(MakeValueOption("x", "say \"hi\""), " \"/x:say \"\"hi\"\"\"");
    EXPECT_EQ(MakeIntOption("wait", -5), " /wait:-5");
    // The second argument lists the characters that call for quotes. An empty list means always
    // quote, except that an empty text stays empty.
    EXPECT_EQ(MakeQuotedStr("", ""), "");
    EXPECT_EQ(MakeQuotedStr("abc", ""), "\"abc\"");
    EXPECT_EQ(MakeQuotedStr("abc", " "), "abc");
    EXPECT_EQ(MakeQuotedStr("a\"b c", " "), "\"a\"\"b c\"");
}

// Blanks and tabs part words only outside quotes, and a doubled quote inside quotes stands for
// one.
TEST(Splitter, Rules) {
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitCommandLine("  a\t b  "), (V{"a", "b"}));
    EXPECT_EQ(SplitCommandLine("\"a b\" c"), (V{"a b", "c"}));
    // Quotes may open and close within a word; they only protect the blank and do not start a new
    // word.
    EXPECT_EQ(SplitCommandLine("x\"a b\"y"), (V{"xa by"}));
    EXPECT_EQ(SplitCommandLine("\"say \"\"hi\"\"\""), (V{"say \"hi\""}));
    // An empty pair of quotes is still a word, which is how an empty argument survives.
    EXPECT_EQ(SplitCommandLine("a \"\" b"), (V{"a", "", "b"}));
    // A backslash is an ordinary character, so the one before the closing quote does not escape
    // it.
    EXPECT_EQ(SplitCommandLine("C:\\dir\\ \"d:\\a b\\\""), (V{"C:\\dir\\", "d:\\a b\\"}));
    EXPECT_EQ(SplitCommandLine(""), V{});
}

// Ties the builders to the splitter: a change of the quoting rules on one side alone fails here.
TEST(Splitter, GivesBackWhatTheBuildersWrote) {
    const std::vector<std::string> values = {
        "plain",
        "with blank",
        "with \"quote\"",
        "quote\"only",
        "trailing\\",
        "trailing/",
        "/abs/path with blank/",
        "a\tb",
        "",
        "\"",
        "\"\"",
        "ü ñ 日本",
    };
    for (const auto& v : values) {
        // The value is written twice, as an option and as a bare argument, with a fixed word
        // between them, so a quote that is closed wrongly also spoils its neighbours.
        const std::string line = "\"/opt/Stowline\"" + MakeValueOption("ini", v) +
                                 MakeOption("hide") + " " + QuoteArgument(v);
        const auto words = SplitCommandLine(line);
        // Must stop the test here, since the checks below index four words.
        ASSERT_EQ(words.size(), 4u) << line;
        EXPECT_EQ(words[0], "/opt/Stowline");
        EXPECT_EQ(words[1], "/ini:" + v) << line;
        EXPECT_EQ(words[2], "/hide");
        EXPECT_EQ(words[3], v) << line;
    }
    const std::vector<std::string> args = {"a b", "", "x\"y", "\\", "end\\"};
    EXPECT_EQ(SplitCommandLine(JoinCommandLine(args)), args);
}

TEST(MainProgram, StandinReceivesTheBuiltCommandLine) {
    TempDir dir;
    const std::string record = dir / "record.txt";
    const std::string task = dir / "my task.buj";
    namespace O = MainProgram::Option;
    // Only the program and the task need a blank written between them. The task is quoted because
    // its name holds a blank, and the ini path because it holds both a blank and quotes.
    const std::string line =
        MakeQuotedStr(sltest::StandinPath(), "") + " " + MakeQuotedStr(task, " ") +
        MakeValueOption(O::StartApp, MainProgram::StartApp::Runbell) +
        MakeValueOption(O::Prompt, MainProgram::Prompt::Quiet) + MakeIntOption(O::Wait, 20) +
        MakeOption(O::Hide) + MakeValueOption(O::Ini, dir / "odd \"name\".ini");
    const auto argv = SplitCommandLine(line);
    // The split words are started directly, without a shell, so no second set of quoting rules can
    // hide a mistake.
    const auto r = sltest::Run(argv, {"STANDIN_RECORD=" + record, "STANDIN_EXIT=4"}, dir.Path());
    EXPECT_EQ(r.ExitCode, MainProgram::ecBackupErrors);
    EXPECT_EQ(GetTaskStatusText(r.ExitCode), "Errors during backup!");

    std::string expected = dir.Path() + "\n" + task + "\n/startapp:runbell\n/prompt:quiet\n" +
                           "/wait:20\n/hide\n/ini:" + dir.Path() + "/odd \"name\".ini\n";
    EXPECT_EQ(sltest::ReadFile(record), expected);
}

// Codes 1 to 6 have texts of their own; 0, 7 and -1 try the values around that range, which share
// one text.
TEST(MainProgram, ExitCodeTexts) {
    const std::pair<int, const char*> cases[] = {
        {0, "Unexpected error!"},
        {1, "Task not found!"},
        {2, "Destination path not found!"},
        {3, "Source directory not found!"},
        {4, "Errors during backup!"},
        {5, "The backup was aborted by the user or due to an error!"},
        {6, "Invalid task configuration!"},
        {7, "Unexpected error!"},
        {-1, "Unexpected error!"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(GetTaskStatusText(code), text) << code;
}
