// The task store's command-line tool, run as a user runs it: importing, listing, runs
// of the stand-in main program, and two processes registering at the same time.
#include "SlschedToolSupport.h"
#include "TaskServiceTestTz.h"
#include "platform/TaskService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace sl;

namespace {

class SlschedTest : public BerlinTime {
protected:
    sltest::TRunResult Tool(std::vector<std::string> args, std::vector<std::string> env = {}) {
        args.insert(args.begin(), {SLSCHED_PATH, "--root", Root});
        auto all = sltest::NoUserManager(Dir);
        all.insert(all.end(), env.begin(), env.end());
        return sltest::Run(args, all);
    }
    std::string TaskXml(const std::string& arguments, const std::string& folder) {
        return "<Task xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"
               "<Triggers><CalendarTrigger><StartBoundary>2024-05-01T07:30:00</StartBoundary>"
               "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay></CalendarTrigger>"
               "</Triggers><Actions><Exec><Command>\"" +
               sltest::StandinPath() + "\"</Command><Arguments>" + arguments +
               "</Arguments><WorkingDirectory>" + folder +
               "</WorkingDirectory></Exec></Actions></Task>";
    }
    // Waits (generously) until the tool's list shows the text for the task.
    bool WaitForList(const std::string& text) {
        for (int i = 0; i < 600; ++i) {
            if (Tool({"list"}).Output.find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    sltest::TempDir Dir;
    std::string Root = Dir / "tasks";
};

} // namespace

TEST_F(SlschedTest, ImportListAndNext) {
    const std::string file = Dir / "Exported Task.xml";
    sltest::WriteFile(file, TaskXml("a", "/tmp"));
    auto added = Tool({"add", "--xml", file});
    ASSERT_EQ(added.ExitCode, 0) << added.Output;
    EXPECT_NE(added.Output.find("Registered Exported Task"), std::string::npos);
    // The document's URI names the task when it has one.
    sltest::WriteFile(file, sltest::TaskDocument("x", "",
                                                 "<RegistrationInfo><URI>\\Folder\\Starter-Group"
                                                 "</URI></RegistrationInfo>"));
    ASSERT_EQ(Tool({"add", "--xml", file}).ExitCode, 0);

    const auto list = Tool({"list"});
    ASSERT_EQ(list.ExitCode, 0);
    EXPECT_NE(list.Output.find("Name"), std::string::npos);
    EXPECT_NE(list.Output.find("Exported Task"), std::string::npos);
    EXPECT_NE(list.Output.find("Starter-Group"), std::string::npos);
    EXPECT_NE(list.Output.find("Ready     never"), std::string::npos);
    EXPECT_NE(list.Output.find("07:30:00"), std::string::npos); // its next run
    EXPECT_NE(list.Output.find("none"), std::string::npos);     // no trigger, no next run

    const auto next =
        Tool({"next", "exported task", "--now", "2024-10-26T08:00:00", "--count", "2"});
    EXPECT_EQ(next.Output, "2024-10-27T07:30:00+01:00\n2024-10-28T07:30:00+01:00\n");

    // A refused document leaves the store as it was and says why.
    sltest::WriteFile(file, sltest::TaskDocument(""));
    const auto refused = Tool({"add", "--xml", file, "--name", "Broken"});
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_NE(refused.Output.find("0x80041319"), std::string::npos);
    EXPECT_EQ(Tool({"list"}).Output.find("Broken"), std::string::npos);

    EXPECT_EQ(Tool({"delete", "EXPORTED TASK"}).ExitCode, 0);
    EXPECT_EQ(Tool({"list"}).Output.find("Exported Task"), std::string::npos);
}

TEST_F(SlschedTest, RunRecordsTheResultAndRefusesASecondStart) {
    const std::string file = Dir / "run.xml";
    const std::string work = Dir / "work folder";
    ASSERT_EQ(sltest::Run({"mkdir", work}).ExitCode, 0);
    sltest::WriteFile(file, TaskXml("/lang:de &quot;two words&quot; \"\"", "\"" + work + "\""));
    ASSERT_EQ(Tool({"add", "--xml", file, "--name", "Standin"}).ExitCode, 0);

    const std::string record = Dir / "record";
    const std::string gate = Dir / "gate";
    // The stand-in sleeps until stopped; a second start meanwhile is refused.
    auto started = Tool({"run", "Standin"},
                        {"STANDIN_RECORD=" + record, "STANDIN_EXIT=7", "STANDIN_SLEEP_MS=600000"});
    ASSERT_EQ(started.ExitCode, 0) << started.Output;
    EXPECT_NE(Tool({"list"}).Output.find("Running"), std::string::npos);
    auto second = Tool({"run", "Standin"});
    EXPECT_EQ(second.ExitCode, 1);
    EXPECT_NE(second.Output.find("0x8004131f"), std::string::npos);
    ASSERT_EQ(Tool({"stop", "Standin"}).ExitCode, 0);
    ASSERT_TRUE(WaitForList("0x00041306")); // terminated
    EXPECT_EQ(Tool({"stop", "Standin"}).ExitCode, 1);

    // A run to its end records the stand-in's own exit code and exactly its words.
    ASSERT_EQ(Tool({"run", "Standin"}, {"STANDIN_RECORD=" + record, "STANDIN_EXIT=7"}).ExitCode, 0);
    ASSERT_TRUE(WaitForList("0x00000007"));
    EXPECT_EQ(sltest::ReadFile(record), work + "\n/lang:de\ntwo words\n\n");
    const std::string history = sltest::ReadFile(Root + "/.history.log");
    EXPECT_NE(history.find("start refused: already running"), std::string::npos);
    EXPECT_NE(history.find("terminated by signal"), std::string::npos);
    EXPECT_NE(history.find("ended with exit code 7"), std::string::npos);
}

TEST_F(SlschedTest, TwoProcessesRegisteringAtOnceLoseNothing) {
    const std::string file = Dir / "task.xml";
    sltest::WriteFile(file, TaskXml("x", "/tmp"));
    constexpr int perProcess = 15;
    auto writer = [&](const char* prefix) {
        std::string script;
        for (int i = 0; i < perProcess; ++i)
            script += std::string(SLSCHED_PATH) + " --root '" + Root + "' add --xml '" + file +
                      "' --name " + prefix + std::to_string(i) + " >/dev/null || exit 1\n";
        return script;
    };
    // Both writers start together from one shell and are waited for.
    const std::string both = "(" + writer("A-") + ") & a=$!\n(" + writer("B-") +
                             ") & b=$!\nwait $a || exit 1\nwait $b || exit 1\n";
    const auto run = sltest::Run({"sh", "-c", both});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const TTaskStore store = TTaskStore::Open(Root, "\\");
    EXPECT_EQ(store.TaskNames().size(), 2u * perProcess);
    for (const auto& name : store.TaskNames())
        EXPECT_NO_THROW(store.Load(name)) << name;
}

TEST_F(SlschedTest, ARunWithoutADisplayGetsTheOffscreenPlatform) {
    const std::string file = Dir / "sh.xml";
    const std::string out = Dir / "platform.txt";
    sltest::WriteFile(
        file, sltest::TaskDocument("/bin/sh", "-c \"echo $QT_QPA_PLATFORM &gt; '" + out + "'\""));
    ASSERT_EQ(Tool({"add", "--xml", file, "--name", "Headless"}).ExitCode, 0);
    // No display named, and a stale one that nothing answers on (as a scheduled run
    // inherits it from a closed session).
    const std::vector<std::vector<std::string>> environments = {
        {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"},
        {"env", "-u", "WAYLAND_DISPLAY", "DISPLAY=:59873"},
    };
    for (std::vector<std::string> words : environments) {
        SCOPED_TRACE(words.back());
        std::filesystem::remove(out);
        words.insert(words.end(), {SLSCHED_PATH, "--root", Root, "run", "Headless"});
        const auto run = sltest::Run(words, sltest::NoUserManager(Dir));
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        ASSERT_TRUE(WaitForList("0x00000000"));
        // The list may show the earlier run's result: the line itself says when it is done.
        for (int i = 0; i < 600 && !sltest::ReadFile(out).ends_with('\n'); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(sltest::ReadFile(out), "offscreen\n");
    }
}

TEST_F(SlschedTest, TheCommandIsOnePathBlanksAndAll) {
    // A shared folder holds "backup tools/run.sh"; a file named as the path's first word
    // must not be what runs.
    const std::string shared = Dir / "shared";
    const std::string tools = shared + "/backup tools";
    ASSERT_EQ(sltest::Run({"mkdir", "-p", tools}).ExitCode, 0);
    const std::string ran = Dir / "ran";
    auto script = [&](const std::string& path, const std::string& who) {
        sltest::WriteFile(path, "#!/bin/sh\necho " + who + " \"$@\" >> '" + ran + "'\n");
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    };
    script(tools + "/run.sh", "whole");
    script(shared + "/backup", "prefix");
    const std::string file = Dir / "blank.xml";
    for (const std::string& command : {tools + "/run.sh", "\"" + tools + "/run.sh\""}) {
        sltest::WriteFile(file, sltest::TaskDocument(command, "one \"two words\""));
        ASSERT_EQ(Tool({"add", "--xml", file, "--name", "Blank"}).ExitCode, 0);
        // What the store shows is what runs.
        EXPECT_NE(Tool({"show", "Blank"}).Output.find("<Command>" + command + "</Command>"),
                  std::string::npos);
        std::remove(ran.c_str());
        const auto run = Tool({"run", "Blank"});
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        ASSERT_TRUE(WaitForList("0x00000000")) << command;
        EXPECT_EQ(sltest::ReadFile(ran), "whole one two words\n") << command;
        ASSERT_EQ(Tool({"delete", "Blank"}).ExitCode, 0);
    }
}

TEST_F(SlschedTest, ARunThatFailsAtOnceSaysWhyInShow) {
    const std::string file = Dir / "fails.xml";
    // Many lines of output: the last ones are kept, and the error line with them.
    sltest::WriteFile(
        file, sltest::TaskDocument("/bin/sh", "-c \"seq 1 100; echo 'reading settings'; echo "
                                              "'settings.ini: no such file' &gt;&amp;2; printf 'no "
                                              "newline' &gt;&amp;2; exit 3\""));
    ASSERT_EQ(Tool({"add", "--xml", file, "--name", "Fails"}).ExitCode, 0);
    ASSERT_EQ(Tool({"run", "Fails"}).ExitCode, 0);
    ASSERT_TRUE(WaitForList("0x00000003"));
    const std::string show = Tool({"show", "Fails"}).Output;
    const std::string history = show.substr(std::min(show.find("History:"), show.size()));
    EXPECT_NE(history.find("Fails: output: reading settings\n"), std::string::npos) << show;
    EXPECT_NE(history.find("Fails: error output: settings.ini: no such file\n"), std::string::npos)
        << show;
    EXPECT_NE(history.find("Fails: error output: no newline\n"), std::string::npos) << show;
    EXPECT_NE(history.find("Fails: ended with exit code 3 (0x00000003)"), std::string::npos);
    // The last lines, not all of them.
    EXPECT_NE(history.find("Fails: output: 100\n"), std::string::npos) << show;
    EXPECT_EQ(history.find("Fails: output: 1\n"), std::string::npos) << show;
    // The output comes before the line that says how the run ended.
    EXPECT_LT(history.find("reading settings"), history.find("ended with exit code 3"));
}

namespace {

// A task document whose Task element holds a chain of `levels` elements below it, with
// markup around the chain that nests nothing: a comment, character data and an attribute
// that look like tags.
std::string NestedTask(size_t levels) {
    std::string open, close;
    for (size_t i = 0; i < levels; ++i) {
        open += i == 0 ? "<Extra note=\"a > b\">" : "<Extra>";
        close += "</Extra>";
    }
    return "<?xml version=\"1.0\"?><!-- <a><b><c> -->"
           "<Task xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">" +
           open + "<![CDATA[<x><y>]]><Leaf/>" + close +
           "<Actions><Exec><Command>x</Command></Exec></Actions></Task>";
}

std::string Utf16(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (const char c : ascii)
        out += std::string{c, '\0'};
    return out;
}

} // namespace

// Task documents need a handful of levels; far deeper ones cost the reader time and memory
// for every level. They are refused at once, before they are parsed, in either encoding:
// the tool runs under a limit of CPU time it cannot reach when it refuses at once.
TEST_F(SlschedTest, ADeeplyNestedDocumentIsRefusedAtOnce) {
    // The Task element, 30 levels of chain and the leaf: 32 levels.
    EXPECT_NO_THROW(TTaskDocument::Parse(NestedTask(MaxTaskDepth - 2)));
    EXPECT_NO_THROW(TTaskDocument::Parse(Utf16(NestedTask(MaxTaskDepth - 2))));
    for (const std::string& text :
         {NestedTask(MaxTaskDepth - 1), Utf16(NestedTask(MaxTaskDepth - 1))}) {
        try {
            TTaskDocument::Parse(text);
            ADD_FAILURE() << "33 levels were read";
        } catch (const ETaskServiceError& error) {
            EXPECT_EQ(error.Code(), TaskCodes::InvalidValue);
            EXPECT_NE(std::string(error.what()).find("more than 32 levels deep"), std::string::npos)
                << error.what();
        }
    }

    // 55,000 levels in 825 KB, and 27,000 in UTF-16.
    const std::string file = Dir / "deep.xml";
    for (const std::string& text : {NestedTask(55000), Utf16(NestedTask(27000))}) {
        ASSERT_LT(text.size(), MaxTaskDocumentBytes);
        sltest::WriteFile(file, text);
        const auto added = sltest::Run({"prlimit", "--cpu=10", SLSCHED_PATH, "--root", Root, "add",
                                        "--xml", file, "--name", "Deep"},
                                       sltest::NoUserManager(Dir));
        EXPECT_EQ(added.ExitCode, 1) << added.Output.substr(0, 2000);
        EXPECT_NE(added.Output.find("more than 32 levels deep"), std::string::npos)
            << added.Output.substr(0, 2000);
        EXPECT_NE(added.Output.find("(0x80041318)"), std::string::npos);
    }
    EXPECT_EQ(Tool({"list"}).Output.find("Deep"), std::string::npos);
}

// The largest schedule the store takes (a thousand triggers, each repeating every minute
// without end) is listed and its next starts shown at once: the tool runs under a limit of
// CPU time that stepping through the minutes would pass many times over.
TEST_F(SlschedTest, AThousandTriggersEveryMinuteAreListedAtOnce) {
    const char* const rules[] = {
        "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>",
        "<ScheduleByWeek><WeeksInterval>1</WeeksInterval><DaysOfWeek><Monday/><Tuesday/>"
        "<Wednesday/><Thursday/><Friday/><Saturday/><Sunday/></DaysOfWeek></ScheduleByWeek>",
        "<ScheduleByMonth><DaysOfMonth><Day>1</Day><Day>15</Day><Day>Last</Day></DaysOfMonth>"
        "</ScheduleByMonth>",
        "<ScheduleByMonthDayOfWeek><Weeks><Week>1</Week><Week>Last</Week></Weeks><DaysOfWeek>"
        "<Sunday/></DaysOfWeek></ScheduleByMonthDayOfWeek>"};
    std::string triggers;
    for (size_t i = 0; i < MaxTaskItems; ++i) {
        char start[32];
        std::snprintf(start, sizeof start, "2024-01-01T%02zu:%02zu:00", i / 60 % 24, i % 60);
        const std::string repeat = "<Repetition><Interval>PT1M</Interval></Repetition>";
        triggers += i % 5 == 4 ? "<TimeTrigger>" + repeat + "<StartBoundary>" + start +
                                     "</StartBoundary></TimeTrigger>"
                               : "<CalendarTrigger>" + repeat + "<StartBoundary>" + start +
                                     "</StartBoundary>" + rules[i % 5] + "</CalendarTrigger>";
    }
    const std::string file = Dir / "minutes.xml";
    sltest::WriteFile(file, sltest::TaskDocument("x", "", "<Triggers>" + triggers + "</Triggers>"));
    ASSERT_EQ(Tool({"add", "--xml", file, "--name", "Minutes"}).ExitCode, 0);
    const auto limited = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"prlimit", "--cpu=10", SLSCHED_PATH, "--root", Root});
        return sltest::Run(args, sltest::NoUserManager(Dir));
    };
    const auto list = limited({"list"});
    EXPECT_EQ(list.ExitCode, 0) << list.Output;
    EXPECT_NE(list.Output.find("Minutes"), std::string::npos) << list.Output;
    EXPECT_EQ(list.Output.find(" none"), std::string::npos) << list.Output;
    const auto next = limited({"next", "Minutes", "--now", "2025-03-30T01:58:30", "--count", "4"});
    EXPECT_EQ(next.ExitCode, 0) << next.Output;
    // Berlin's clocks go from 02:00 to 03:00 that night.
    EXPECT_EQ(next.Output, "2025-03-30T01:59:00+01:00\n2025-03-30T03:00:00+02:00\n"
                           "2025-03-30T03:01:00+02:00\n2025-03-30T03:02:00+02:00\n");
}

// The store's lock is held only for moments; a holder that hangs (here: the test) holds
// up a command for a bounded time, after which it fails and says why.
TEST_F(SlschedTest, AHungHolderOfTheStoresLockHoldsUpACommandForABoundedTime) {
    const std::string file = Dir / "task.xml";
    sltest::WriteFile(file, TaskXml("a", "/tmp"));
    ASSERT_EQ(Tool({"add", "--xml", file, "--name", "First"}).ExitCode, 0);
    const int lock = open((Root + "/.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const auto added = sltest::Run(
        {"timeout", "300", SLSCHED_PATH, "--root", Root, "add", "--xml", file, "--name", "Second"},
        sltest::NoUserManager(Dir));
    close(lock);
    EXPECT_EQ(added.ExitCode, 1) << added.Output;
    EXPECT_NE(added.Output.find(".lock: another process has held it for 30 s"), std::string::npos)
        << added.Output;
    EXPECT_EQ(Tool({"list"}).Output.find("Second"), std::string::npos);
}
