// The run options of Runbell's tasks and shortcuts: command line to controls and back.
#include "programs/runbell/core/ShortcutOptions.h"
#include "platform/StringUtils.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace runbell;

namespace {

// The dialog's round: start, parse the given line, change nothing, build.
std::string Through(const std::vector<std::string>& groups, const std::string& line,
                    bool lockBox = true) {
    TShortcutOptions o;
    o.Init(groups, lockBox);
    ParseOptions(o, line);
    return BuildShortcutCommandLine(o);
}

} // namespace

TEST(ShortcutOptions, BuildsInTheDialogsOrder) {
    TShortcutOptions o;
    o.Init({"A", "my group", "C"}, true);
    o.Selected = {true, true, false};
    o.SetAction(saRestart);
    o.Term = true;
    o.WriteLog = true;
    EXPECT_EQ(BuildShortcutCommandLine(o), "A \"my group\" /force /logmode:1 /end:restart /term");

    o.SetAction(saStandby);
    o.Term = true;
    EXPECT_EQ(BuildOptions(o), "/force /logmode:1 /suspend:standby /term");
    // Terminating is possible only for Standby to Restart.
    o.SetAction(saPrompt);
    EXPECT_FALSE(o.Term);
    EXPECT_EQ(BuildOptions(o), "/force /logmode:1 /prompt");
}

TEST(ShortcutOptions, ParseThenBuild) {
    const std::vector<std::string> groups = {"A", "B"};
    struct Case {
        std::string In, Out;
    };
    const Case cases[] = {
        {"a /end:poweroff", "A /force /end:shutdown"},
        {"B /erractions:6", "B /force /erractions:6"},
        {"B /erractions:0", "B /force"},
        {"A /end:lockdown", "A /force /lockscreen /end:shutdown"},
        {"A /prompt /term", "A /force /prompt"},
        {"A /term /suspend:hibernate", "A /force /suspend:hibernate"},
        {"A /suspend:hibernate /term", "A /force /suspend:hibernate /term"},
        {"A /f /logmode:0 /ini:/x/y", "A /force /ini:/x/y"},
        {"A /logmode /unknown nope", "A /force"},
        {"A \"/ini:/my dir\"", "A /force \"/ini:/my dir\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Through(groups, c.In), c.Out) << c.In;
    // Without the lock-screen box the option has no control to land on.
    EXPECT_EQ(Through(groups, "A /lockscreen", false), "A /force");
}

TEST(ShortcutOptions, NamesWithBlankQuoteAndCommaComeBackWhole) {
    const std::vector<std::string> groups = {"two words", "say \"hi\"", "a,b", "plain"};
    TShortcutOptions o;
    o.Init(groups, true);
    o.Selected = {true, true, true, false};
    const std::string line = BuildShortcutCommandLine(o);
    const std::vector<std::string> words = sl::SplitCommandLine(line);
    ASSERT_GE(words.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + 3),
              (std::vector<std::string>{"two words", "say \"hi\"", "a,b"}));
    EXPECT_EQ(Through(groups, line), line);
}

TEST(ShortcutOptions, GroupListKeepsEachNameWhole) {
    using Names = std::vector<std::string>;
    // Every group comes back as itself, whatever it holds.
    const Names names = {"a,b", "plain", "say \"hi\"", " lead", "trail ", "\"", "x,\"y\",z"};
    EXPECT_EQ(SplitGroupList(JoinGroupList(names)), names);
    // Lists as they were written before names were quoted read as they did.
    const struct {
        std::string List;
        Names Out;
    } cases[] = {
        {"A,B,grp b", {"A", "B", "grp b"}},
        {"A", {"A"}},
        {"", {}},
        {"A,,B,", {"A", "B"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitGroupList(c.List), c.Out) << c.List;
    EXPECT_EQ(JoinGroupList({"A", "grp b"}), "A,grp b");
}

TEST(ShortcutOptions, NameCheck) {
    TShortcutOptions o;
    o.Init({"A"}, false);
    EXPECT_EQ(CheckShortcutInput(o, "name"), "Please select at least one backup group!");
    o.Selected[0] = true;
    EXPECT_EQ(CheckShortcutInput(o, ""), "Please specify a name for this task!");
    for (const std::string& bad :
         std::vector<std::string>{"a*b", "a?", "<x", "x>", "c:", "a/b", "a\\b", "a|b", "q\"",
                                  std::string("tab\there")}) {
        EXPECT_EQ(CheckShortcutInput(o, bad),
                  "\"" + bad + "\" contains invalid characters (* ? < > : \" / \\ |)!")
            << bad;
    }
    for (const std::string good : {"Nightly backup", "über-task", "a.b,c"})
        EXPECT_EQ(CheckShortcutInput(o, good), "") << good;
}

// Runbell's desktop shortcut: named and described as typed, its icon, and the program's
// folder as the working folder only where it is (it is never made).
TEST(StarterShortcut, NameIconAndTheProgramsFolder) {
    sltest::TempDir dir;
    const sl::TDesktopShortcut here =
        StarterShortcut(dir / "runbell", dir / "runbell.png", "Night run", "g /force");
    EXPECT_EQ(here.Name, "Night run");
    EXPECT_EQ(here.Description, "Night run");
    EXPECT_EQ(here.Program, dir / "runbell");
    EXPECT_EQ(here.Arguments, "g /force");
    EXPECT_EQ(here.Icon, dir / "runbell.png");
    EXPECT_EQ(here.WorkingFolder, dir.Path());
    const sl::TDesktopShortcut gone =
        StarterShortcut(dir / "gone/runbell", "", "Night run", "g /force");
    EXPECT_EQ(gone.WorkingFolder, "");
    EXPECT_EQ(gone.Icon, "");
}
