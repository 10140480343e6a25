// The task store against another local account and against documents made to hurt:
// folders and files that are not the user's own, links, names that would forge lines of
// the history or drive the terminal, and documents too large to read every minute.
#include "SlschedToolSupport.h"
#include "TaskServiceTestTz.h"
#include "platform/TaskService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace sl;

namespace {

// Each test works in its own temporary Dir, with the store's root and the power supply folder as
// paths below it. The store is reached in two ways, through the slsched program with Tool and in
// process with TTaskStore::Open on the same Root, so what one writes the other sees. Ticks get a
// fixed --now, which keeps the due times independent of the clock.
class TaskStoreTrustTest : public BerlinTime {
protected:
    // The folder stays empty and Tool names it in the environment, so what the program finds there
    // does not depend on the machine.
    TaskStoreTrustTest() { sltest::Run({"mkdir", "-p", Power}); }
    // Puts the program and the root in front, so callers pass just what follows: {"list"} becomes
    // slsched --root <Dir>/tasks list. The arguments are taken by value because they are changed
    // here.
    sltest::TRunResult Tool(std::vector<std::string> args) {
        args.insert(args.begin(), {SLSCHED_PATH, "--root", Root});
        auto env = sltest::NoUserManager(Dir);
        env.push_back("STOWLINE_POWER_SUPPLY_DIR=" + Power);
        return sltest::Run(args, env);
    }
    // A daily task at 07:30 that leaves a mark when it runs.
    std::string TaskXml(const std::string& mark, const std::string& extra = {}) const {
        // The start lies in May 2024, before the ticks' dates, so a tick at 07:30:20 comes 20
        // seconds after an occurrence. The escaped >> appends to the mark file, whose path goes
        // unescaped into single quotes inside the XML. The text in extra is also inserted as it
        // is, so it must be whole elements.
        return "<Task xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"
               "<RegistrationInfo>" +
               extra +
               "</RegistrationInfo><Triggers><CalendarTrigger>"
               "<StartBoundary>2024-05-01T07:30:00</StartBoundary><ScheduleByDay>"
               "<DaysInterval>1</DaysInterval></ScheduleByDay></CalendarTrigger></Triggers>"
               "<Actions><Exec><Command>/bin/sh</Command><Arguments>-c \"echo ran &gt;&gt; '" +
               Dir / mark + "'\"</Arguments></Exec></Actions></Task>";
    }
    // Names the mark after the task, which is what Ran looks for. A failing ASSERT returns from
    // this function, not from the test that called it.
    void Add(const std::string& name) {
        const std::string file = Dir / "task.xml";
        sltest::WriteFile(file, TaskXml(name + ".ran"));
        const auto added = Tool({"add", "--xml", file, "--name", name});
        ASSERT_EQ(added.ExitCode, 0) << added.Output;
    }
    // The mark appears while the action runs, so a test that expects true first waits for the run
    // to end.
    bool Ran(const std::string& name) const {
        return access((Dir / (name + ".ran")).c_str(), F_OK) == 0;
    }
    std::string History() const { return sltest::ReadFile(Root + "/.history.log"); }
    // Must stay ahead of Root and Power: members are initialised in the order of declaration, and
    // both are built from Dir.
    sltest::TempDir Dir;
    std::string Root = Dir / "tasks";
    std::string Power = Dir / "power";
};

// The account that plays the attacker; only root can act as it.
bool HaveNobody() {
    // All three are needed by AsNobody: root to switch accounts, the account itself, and runuser
    // at the very path that is called there.
    return geteuid() == 0 && getpwnam("nobody") != nullptr &&
           access("/usr/sbin/runuser", X_OK) == 0;
}

// The whole command goes to a shell that already runs as nobody, so files made by its redirections
// belong to nobody too.
sltest::TRunResult AsNobody(const std::string& command) {
    return sltest::Run({"/usr/sbin/runuser", "-u", "nobody", "--", "sh", "-c", command});
}

} // namespace

TEST_F(TaskStoreTrustTest, FoldersOtherAccountsMayChangeAreRefused) {
    Add("Daily");
    TTaskStore::Open(Root, "\\").CreateFolder("Shared");
    TTaskStore shared = TTaskStore::Open(Root, "\\Shared");
    // Inside has the same schedule as Daily and is due at the same tick, so the folder's mode is
    // what makes the difference between them.
    shared.Register("Inside", TTaskDocument::Parse(TaskXml("Inside.ran")), {}, TTaskLogon::Token);
    // Opened up only after the task is in it, since the store refuses the folder from here on.
    ASSERT_EQ(chmod((Root + "/Shared").c_str(), 0777), 0);

    // The tick runs the root's tasks and refuses the open folder with a line.
    const auto tick = Tool({"tick", "--now", "2024-06-03T07:30:20"});
    // A refused folder is reported but does not make the tick fail, and the other folders' tasks
    // still run.
    EXPECT_EQ(tick.ExitCode, 0) << tick.Output;
    const std::string reason = "Access is denied. (task folder " + Root +
                               "/Shared may be changed by other accounts (mode 0777))";
    const std::string refusal = "Shared\\: refused: " + reason;
    EXPECT_NE(tick.Output.find(refusal), std::string::npos) << tick.Output;
    // The run's end is written after the tick has returned, so the mark is looked for only once
    // this line is there.
    sltest::WaitForText(Root + "/.history.log", "Daily: ended with exit code 0");
    EXPECT_NE(History().find(refusal), std::string::npos);
    EXPECT_TRUE(Ran("Daily"));
    EXPECT_FALSE(Ran("Inside"));
    // The list says why; the folder itself cannot be opened.
    EXPECT_NE(Tool({"list"}).Output.find(reason), std::string::npos);
    const auto inside = Tool({"--folder", "\\Shared", "list"});
    // Asked for by name, the refused folder makes the command itself fail, while the list of its
    // parent just shows the reason.
    EXPECT_EQ(inside.ExitCode, 1);
    EXPECT_NE(inside.Output.find("may be changed by other accounts (mode 0777)"), std::string::npos)
        << inside.Output;

    // A store folder open to others is not used at all, also not to add to.
    ASSERT_EQ(chmod(Root.c_str(), 0777), 0);
    // The first entry spells out its type because the element type cannot be deduced from bare
    // braces. The tick is a day later, when Daily would be due again.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list"},
          {"tick", "--now", "2024-06-04T07:30:20"},
          {"add", "--xml", Dir / "task.xml", "--name", "More"},
          {"run", "Daily"}}) {
        const auto refused = Tool(args);
        EXPECT_EQ(refused.ExitCode, 1) << args[0];
        EXPECT_NE(refused.Output.find("task folder " + Root +
                                      " may be changed by other accounts (mode 0777)"),
                  std::string::npos)
            << refused.Output;
    }
    // The single start is the one of the first tick; neither the next day's tick nor the run on
    // demand added another. The log is read directly as a file, so the store's refusal does not
    // get in the way.
    EXPECT_EQ(sltest::CountOf(History(), "Daily: started"), 1u);
}

TEST_F(TaskStoreTrustTest, WhatAnotherAccountWroteIsNotRun) {
    if (!HaveNobody())
        GTEST_SKIP() << "needs root, the account nobody and runuser";
    Add("Mine");
    Add("Shared");
    // Once, the store's folder was open to everybody, and another account put a task
    // and a state file there; then the user closed it again.
    ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);
    // Mode 0755 on Dir lets nobody pass through to the store; 0777 here lets it create files in
    // it.
    ASSERT_EQ(chmod(Root.c_str(), 0777), 0);
    sltest::WriteFile(Dir / "planted.xml", TaskXml("Planted.ran"));
    // Set explicitly so that nobody can read the file it is about to copy.
    ASSERT_EQ(chmod((Dir / "planted.xml").c_str(), 0644), 0);
    // Both commands are joined with &&, so exit code 0 means that both files were made.
    const auto planted =
        AsNobody("cp '" + Dir / "planted.xml" + "' '" + Root +
                 "/Planted.xml' && printf 'LastCheck=1\\n' > '" + Root + "/Mine.state'");
    ASSERT_EQ(planted.ExitCode, 0) << planted.Output;
    // With the folder closed again its own check passes, and the refusals below rest on the owner
    // and mode of the single files.
    ASSERT_EQ(chmod(Root.c_str(), 0700), 0);
    // A document of the user's that others may write is not trusted either.
    ASSERT_EQ(chmod((Root + "/Shared.xml").c_str(), 0664), 0);

    const auto tick = Tool({"tick", "--now", "2024-06-03T07:30:20"});
    EXPECT_EQ(tick.ExitCode, 0) << tick.Output;
    const std::string history = History();
    EXPECT_NE(history.find("Planted: refused: Access is denied. (" + Root +
                           "/Planted.xml belongs to nobody, not to " + CurrentTaskUser() + ")"),
              std::string::npos)
        << history;
    // The document of Mine is still the user's own; a state file of another owner beside it is
    // enough to refuse the task.
    EXPECT_NE(
        history.find("Mine: refused: Access is denied. (" + Root + "/Mine.state belongs to nobody"),
        std::string::npos)
        << history;
    EXPECT_NE(history.find("Shared: refused: Access is denied. (" + Root +
                           "/Shared.xml may be changed by other accounts (mode 0664))"),
              std::string::npos)
        << history;
    // All three tasks were due at 07:30, so one start by mistake would show here without waiting
    // for a mark.
    EXPECT_EQ(history.find("started"), std::string::npos) << history;
    EXPECT_FALSE(Ran("Planted"));
    EXPECT_FALSE(Ran("Mine"));
    // The list says why, row by row.
    const std::string list = Tool({"list"}).Output;
    EXPECT_NE(list.find("Planted.xml belongs to nobody"), std::string::npos) << list;
    EXPECT_NE(list.find("Mine.state belongs to nobody"), std::string::npos) << list;
    EXPECT_NE(list.find("Shared.xml may be changed by other accounts"), std::string::npos);
}

TEST_F(TaskStoreTrustTest, LinksInTheStoreAreNotFollowed) {
    Add("Daily");
    Add("Linked");
    Add("Other");
    // Links planted where the store's files go lead to a file of the user's.
    const std::string victim = Dir / "victim.txt";
    // Compared at the end: a history line or a state written through either link would change this
    // text.
    sltest::WriteFile(victim, "precious\n");
    const std::string elsewhere = Dir / "elsewhere.xml";
    sltest::WriteFile(elsewhere, TaskXml("Elsewhere.ran"));
    // symlink fails if the name exists, so this and the next line also rely on Add leaving no
    // history and no state file behind.
    ASSERT_EQ(symlink(victim.c_str(), (Root + "/.history.log").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), (Root + "/Linked.state").c_str()), 0);
    ASSERT_EQ(std::remove((Root + "/Other.xml").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (Root + "/Other.xml").c_str()), 0);

    const auto tick = Tool({"tick", "--now", "2024-06-03T07:30:20"});
    EXPECT_EQ(tick.ExitCode, 0) << tick.Output;
    // The history is a link here and is not written, so the evidence comes from the tick's own
    // output. Daily starts all the same.
    EXPECT_NE(tick.Output.find("Daily: started"), std::string::npos) << tick.Output;
    EXPECT_NE(tick.Output.find("Linked: refused: Access is denied. (" + Root +
                               "/Linked.state is a link)"),
              std::string::npos)
        << tick.Output;
    EXPECT_NE(
        tick.Output.find("Other: refused: Access is denied. (" + Root + "/Other.xml is a link)"),
        std::string::npos)
        << tick.Output;
    // There is no history to wait for, so the store is asked again every 100 ms, 600 times at
    // most, which is about a minute.
    for (int i = 0; i < 600 && TTaskStore::Open(Root, "\\").IsRunning("Daily"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(Ran("Daily"));
    EXPECT_FALSE(Ran("Linked"));
    // This mark is named only in the document behind the link, so it would show that the link had
    // been followed.
    EXPECT_FALSE(Ran("Elsewhere"));
    EXPECT_EQ(sltest::ReadFile(victim), "precious\n");
}

TEST_F(TaskStoreTrustTest, ControlCharactersInNamesNeitherForgeLinesNorReachTheTerminal) {
    const std::string file = Dir / "task.xml";
    sltest::WriteFile(file, TaskXml("Forged.ran"));
    // After the line feed the name reads like a history line about a task called Other.
    const std::string forged = "Evil\n2024-06-03 07:30:00 Other: started";
    const auto byName = Tool({"add", "--xml", file, "--name", forged});
    EXPECT_EQ(byName.ExitCode, 1);
    EXPECT_NE(byName.Output.find("(0x8007007b)"), std::string::npos) << byName.Output;
    EXPECT_NE(byName.Output.find("Evil\\x0A2024"), std::string::npos) << byName.Output;
    // A name taken from the document's URI, with a terminal's escape sequence in it.
    sltest::WriteFile(file, TaskXml("Forged.ran", "<URI>\\Title\x1b]0;owned\x07</URI>"));
    const auto byUri = Tool({"add", "--xml", file});
    EXPECT_EQ(byUri.ExitCode, 1);
    EXPECT_EQ(byUri.Output.find('\x1b'), std::string::npos);
    // Only the control characters 0x1B and 0x07 are escaped, as \x and two hex digits; the
    // printable text between them stays.
    EXPECT_NE(byUri.Output.find("Title\\x1B]0;owned\\x07"), std::string::npos) << byUri.Output;
    EXPECT_TRUE(TTaskStore::Open(Root, "\\").TaskNames().empty());

    // A document of the user's whose name has them all the same (stored before they were
    // refused) is run, and its name escaped wherever it shows.
    const std::string name = forged + "\x1b[2J";
    // Writing the file directly goes round the check that add makes; EncodeName gives the file
    // name under which the store looks for the task.
    sltest::WriteFile(Root + "/" + TTaskStore::EncodeName(name) + ".xml", TaskXml("Forged.ran"));
    const auto tick = Tool({"tick", "--now", "2024-06-03T07:30:20"});
    EXPECT_EQ(tick.ExitCode, 0);
    const std::string shown = "Evil\\x0A2024-06-03 07:30:00 Other: started\\x1B[2J";
    // The whole output is compared, so a second line or a raw control character would fail the
    // test.
    EXPECT_EQ(tick.Output, "2024-06-03 07:30:20 " + shown +
                               ": started (scheduled start at 2024-06-03 07:30:00)\n");
    const std::string history =
        sltest::WaitForText(Root + "/.history.log", "ended with exit code 0");
    // Every line of the history is one of ours: its time stamp, then the escaped name.
    std::istringstream lines(history);
    // A stamp such as "2024-06-03 07:30:20 " takes 20 characters, with a dash at index 4 and a
    // colon at 13, so the name starts at 20. The size is tested first because the indexes rely on
    // it; the 2 added to the length covers the colon and space.
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.size() > 20 && line[4] == '-' && line[13] == ':' &&
                    line.compare(20, shown.size() + 2, shown + ": ") == 0)
            << line;
    }
    EXPECT_EQ(history.find("\n2024-06-03 07:30:00 Other"), std::string::npos) << history;
    // show gets the raw name, which finds the task, yet prints the escaped one.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list"}, {"show", name}}) {
        const auto out = Tool(args);
        EXPECT_EQ(out.ExitCode, 0) << out.Output;
        EXPECT_EQ(out.Output.find('\x1b'), std::string::npos) << args[0];
        EXPECT_NE(out.Output.find(shown), std::string::npos) << out.Output;
    }
}

TEST_F(TaskStoreTrustTest, DocumentsTooLargeToReadEveryMinuteAreRefused) {
    const std::string file = Dir / "large.xml";
    // One trigger takes 77 bytes, so 1001 of them make about 77 kB: far below 1 MiB, which leaves
    // the count as the reason for the refusal.
    auto withTriggers = [&](size_t count) {
        std::string triggers;
        for (size_t i = 0; i < count; ++i)
            triggers += "<TimeTrigger><StartBoundary>2023-01-01T07:30:00</StartBoundary>"
                        "</TimeTrigger>";
        return "<Task xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\"><Triggers>" +
               triggers + "</Triggers><Actions><Exec><Command>x</Command></Exec></Actions></Task>";
    };
    // 2 << 20 is 2,097,152 characters of description, twice the allowed size, with no triggers and
    // a single action.
    const std::string big =
        "<Task xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\"><RegistrationInfo>"
        "<Description>" +
        std::string(2 << 20, 'x') +
        "</Description></RegistrationInfo><Actions><Exec><Command>x</Command></Exec></Actions>"
        "</Task>";
    std::string actions;
    for (int i = 0; i < 1001; ++i)
        actions += "<Exec><Command>x</Command></Exec>";
    struct Case {
        std::string document;
        std::string why; // empty: accepted
    } cases[] = {
        {big, "the document holds " + std::to_string(big.size()) +
                  " bytes; a task document may have at most 1 MiB"},
        {withTriggers(1001), "the task has 1001 triggers; a task may have at most 1000"},
        {"<Task xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\"><Actions>" +
             actions + "</Actions></Task>",
         "the task has 1001 actions; a task may have at most 1000"},
        {withTriggers(1000), ""},
    };
    // All cases use the same name and the accepted one comes last, so the single Large in the
    // store afterwards comes from that one.
    for (const auto& c : cases) {
        sltest::WriteFile(file, c.document);
        const auto added = Tool({"add", "--xml", file, "--name", "Large"});
        EXPECT_EQ(added.ExitCode, c.why.empty() ? 0 : 1) << c.why;
        if (!c.why.empty()) {
            // The added parenthesis pins the end of the reason, so nothing may follow it inside
            // the brackets.
            EXPECT_NE(added.Output.find(c.why + ")"), std::string::npos) << added.Output;
        }
    }
    EXPECT_EQ(TTaskStore::Open(Root, "\\").TaskNames(), std::vector<std::string>{"Large"});
    // One that reached the store all the same is refused unread, with the reason.
    sltest::WriteFile(Root + "/Huge.xml", big);
    // Here the reason names the file in the store, while add speaks of "the document".
    const std::string why = Root + "/Huge.xml holds " + std::to_string(big.size()) +
                            " bytes; a task document may have at most 1 MiB)";
    EXPECT_NE(Tool({"list"}).Output.find(why), std::string::npos);
    const auto tick = Tool({"tick", "--now", "2024-06-03T07:30:20"});
    EXPECT_NE(tick.Output.find("Huge: unreadable: "), std::string::npos) << tick.Output;
    EXPECT_NE(tick.Output.find(why), std::string::npos) << tick.Output;
}
