// The rest of the core: the input checks of the window, the unattended start's checks,
// the detached start of the step, and day numbers from the local calendar.
#include "TimewrightTestSupport.h"
#include "platform/SyslogTestSocket.h"
#include "services/TaskServiceTestTz.h"

#include "foundation/InitProg.h"
#include "platform/DesktopEntry.h"
#include "platform/StringUtils.h"
#include "platform/WinExecute.h"
#include "programs/timewright/core/ScheduleShortcut.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

using namespace timewright;

// The first argument of CheckInput is the place of the schedule being edited, -1 for a new one.
// The result tells which input was refused: 0 none, 1 the name, 2 the task, 3 and 4 the number of
// steps. The task file is empty, so its content plays no part in being accepted here.
TEST(CoreTest, CheckInput) {
    sltest::TempDir dir;
    const std::string task = dir / "a.buj";
    sltest::WriteFile(task, "");
    twtest::ScriptedHost host;
    TTimewright core(host);
    core.Schedules.resize(2);
    core.Schedules[0].SName = "Weekly";
    core.Schedules[1].SName = "Daily";
    struct TCase {
        int Index;
        std::string Name, Task;
        int Cycles, Steps;
        int Result;
        std::string Message;
    };
    // The limit is on cycles times steps. With 7 steps, 99 x 7 = 693 passes and 100 x 7 = 700
    // gives 3; with 10 steps, 99 x 10 = 990 passes and 100 x 10 = 1000 gives 4. Names are compared
    // without regard to case: "WEEKLY" clashes with the stored "Weekly" unless index 0, its own
    // place, is given, while "daily" at index 0 clashes with entry 1.
    const TCase cases[] = {
        {-1, "New", task, 2, 7, 0, ""},
        {-1, "  ", task, 2, 7, 1, "Please specify a name for this schedule!"},
        {-1, "WEEKLY", task, 2, 7, 1, "Please select a unique name for this schedule!"},
        {0, "WEEKLY", task, 2, 7, 0, ""}, // the schedule being replaced
        {0, "daily", task, 2, 7, 1, "Please select a unique name for this schedule!"},
        {-1, "New", dir / "none.buj", 2, 7, 2, "Please select a valid backup task!"},
        {-1, "New", "", 2, 7, 2, "Please select a valid backup task!"},
        {-1, "New", task, 99, 7, 0, ""},
        {-1, "New", task, 100, 7, 3, "The total number of steps exceeds the maximum of 693!"},
        {-1, "New", task, 99, 10, 0, ""},
        {-1, "New", task, 100, 10, 4, "The total number of steps exceeds the maximum of 999!"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name + " " + std::to_string(c.Cycles) + "x" + std::to_string(c.Steps));
        std::string message;
        EXPECT_EQ(core.CheckInput(c.Index, c.Name, c.Task, c.Cycles, c.Steps, message), c.Result);
        EXPECT_EQ(message, c.Message);
    }
}

// Each row sets up a start, calls CheckSchedule and compares its return value (Ends), the outcome
// and the reports. Outside batch an unknown schedule returns false with roFailed, while a missing
// main program returns true.
TEST(CoreTest, TheUnattendedStartsChecks) {
    sltest::TempDir dir;
    const std::string ini = dir / "Timewright.ini";
    const std::string task = dir / "a.buj";
    sltest::WriteFile(task, "");
    sltest::SyslogTestSocket log;
    ASSERT_TRUE(log.Bound());
    sltest::EnvGuard socket("STOWLINE_SYSLOG_SOCKET", log.Path());
    struct TCase {
        const char* Name;
        bool MainProgram, IniExists, Batch;
        std::string SchedName;
        bool Ends;
        TRunOutcome Outcome;
        std::vector<std::string> Expected; // boxes, or "event <id>" lines
    };
    const TCase cases[] = {
        {"the window without a schedule",
         true,
         true,
         false,
         "",
         false,
         TRunOutcome::roNothingDue,
         {}},
        {"the window on first start", true, false, false, "", false, TRunOutcome::roNothingDue, {}},
        {"batch without a schedule name",
         true,
         true,
         true,
         "",
         true,
         TRunOutcome::roFailed,
         {"event <11> [0xC000001A] No schedule named on the command line!"}},
        {"batch without settings",
         true,
         false,
         true,
         "Weekly",
         true,
         TRunOutcome::roFailed,
         {"event <11> [0xC000001A] File; \"" + ini + "\"; not found!; Schedule: Weekly"}},
        {"a name given, no settings",
         true,
         false,
         false,
         "Weekly",
         false,
         TRunOutcome::roNothingDue,
         {"error: Stowline\r\nFile\r\n\"" + ini + "\"\r\nnot found!"}},
        {"an unknown schedule",
         true,
         true,
         false,
         "Other",
         false,
         TRunOutcome::roFailed,
         {"error: Schedule \"Other\" not found!"}},
        {"an unknown schedule in batch",
         true,
         true,
         true,
         "other",
         true,
         TRunOutcome::roFailed,
         {"event <11> [0xC000001A] Schedule \"other\" not found!"}},
        {"no main program in batch",
         false,
         true,
         true,
         "weekly",
         true,
         TRunOutcome::roFailed,
         {"event <11> [0xC0000016] " + sl::MainProgramNotFoundText()}},
        {"no main program",
         false,
         true,
         false,
         "Weekly",
         true,
         TRunOutcome::roFailed,
         {"error: " + sl::MainProgramNotFoundText()}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A row before may have left its settings file; the rows with IniExists false need it
        // gone.
        std::remove(ini.c_str());
        if (c.IniExists)
            twtest::WriteSettings(ini, {{"Weekly", task, 2, 5, 0, true, 0, 0, 0}});
        twtest::ScriptedHost host;
        TTimewright core(host);
        core.SlPath = c.MainProgram ? "/opt/stow/Stowline" : "";
        core.IniName = ini;
        core.IsBatch = c.Batch;
        core.ApplyCommandLine(c.SchedName.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{c.SchedName});
        // Succeeds in the rows without a settings file too; a missing file is no read error here.
        ASSERT_TRUE(core.ReadSettings());
        std::vector<std::string> launched;
        core.Launcher = [&](const std::vector<std::string>& words, bool, const auto&) {
            launched.push_back(words[0]);
            return 0u;
        };
        EXPECT_EQ(core.CheckSchedule(), c.Ends);
        EXPECT_EQ(core.Outcome(), c.Outcome);
        // Boxes and log events are joined into one list, so a report on the wrong channel shows up
        // as a difference. Of a log line the first four characters, "<11>", and the text after the
        // first "]: " are kept. The bracket in "[0xC000001A] No schedule" is followed by a blank,
        // not a colon, so it does not match.
        std::vector<std::string> reports = host.Calls;
        for (const std::string& line : log.Take(c.Batch ? 5000 : 0))
            reports.push_back("event " + line.substr(0, 4) + " " +
                              line.substr(line.find("]: ") + 3));
        EXPECT_EQ(reports, c.Expected);
        EXPECT_TRUE(launched.empty());
        if (c.IniExists) {
            EXPECT_EQ(twtest::StateKeys(ini, "Sched00"), "0 0 0");
        }
    }
}

TEST(CoreTest, TheStepRunsDetachedWithNoneOfOurFiles) {
    sltest::TempDir dir;
    // A descriptor that a plain start would hand on.
    const int open = ::open((dir / "held").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(open, 0);
    const std::string report = dir / "report";
    // The shell writes to a temporary name and renames it last, so the loop below cannot pick up a
    // half-written report. It holds the session id from ps, then the descriptors of the shell
    // itself: $$ is the shell's process number, so the one ls opens to read the folder does not
    // appear.
    StartDetached({"/bin/sh", "-c",
                   "exec > '" + report + ".tmp'; ps -o sid= -p $$; ls /proc/$$/fd; mv '" + report +
                       ".tmp' '" + report + "'"});
    std::string text;
    for (int i = 0; i < 600 && access(report.c_str(), F_OK) != 0; ++i)
        usleep(100000);
    text = sltest::ReadFile(report);
    ::close(open);
    ASSERT_FALSE(text.empty());
    // std::stoi skips the blanks ps may put before the number and stops at the line end; on an
    // empty text it would throw, hence the ASSERT before it.
    const int sid = std::stoi(text);
    EXPECT_NE(sid, getsid(0)); // a session of its own
    EXPECT_EQ(text.substr(text.find('\n') + 1), "0\n1\n2\n");

    try {
        // A program that cannot be run must be known to the caller although the start is detached:
        // the error carries errno and names the program.
        StartDetached({dir / "missing program"});
        ADD_FAILURE() << "no error";
    } catch (const sl::EProcessError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("missing program"), std::string::npos);
    }
}

class DayTest : public BerlinTime {};

TEST_F(DayTest, DaysComeFromTheLocalDate) {
    const auto at = [](const char* text) {
        time_t when = 0;
        EXPECT_TRUE(ParseNowText(text, when)) << text;
        return when;
    };
    const auto day = [&](const char* text) { return DayOf(LocalDateTime(at(text))).Day; };
    // Both days of the change have 23 and 25 hours; their early and late runs are one day.
    for (const auto& [early, late, hours] :
         {std::tuple{"2024-03-31T00:30", "2024-03-31T23:30", 22},
          std::tuple{"2024-10-27T00:30", "2024-10-27T23:30:00", 24}}) {
        SCOPED_TRACE(early);
        // From 00:30 to 23:30 the clock shows 23 hours. In March one of them is skipped, leaving
        // 22; in October one comes twice, making 24.
        EXPECT_EQ(at(late) - at(early), hours * 3600);
        EXPECT_EQ(day(early), day(late));
        EXPECT_EQ(DayOf(LocalDateTime(at(early))).Weekday, 7);
    }
    EXPECT_EQ(day("2024-04-01T00:01") - day("2024-03-31T23:59"), 1);
    EXPECT_EQ(day("2024-10-28T00:01") - day("2024-10-27T23:59"), 1);
    // Day numbers are the whole part of the date value, the same scale as the last day stored with
    // a schedule.
    EXPECT_EQ(day("2024-01-01T00:00"), static_cast<int>(sl::EncodeDate(2024, 1, 1)));

    for (const char* bad : {"2024-02-30T10:00", "2024-01-01 10:00", "2024-01-01T24:00",
                            "2024-01-01T10:00:", "2024-1-01T10:00", ""}) {
        time_t when = 0;
        EXPECT_FALSE(ParseNowText(bad, when)) << bad;
    }
    // The clock runs on from the moment set.
    ASSERT_TRUE(SetClockFromText("2024-03-31T23:30:10"));
    // Set at 23:30:10, the clock has almost half an hour before the day changes, so time passing
    // during the test does not matter.
    EXPECT_EQ(DayOf(sl::Now()).Day, day("2024-03-31T10:00"));
    // The clock is shared by the whole process; left set, it would give later tests this date.
    sl::SetClock(nullptr);
}

TEST(CoreTest, TheShortcutOfASchedule) {
    sltest::TempDir dir;
    // With HOME and the XDG folders inside the temporary folder, the files land at paths known
    // beforehand and not on the desktop of whoever runs the test.
    sltest::EnvGuard home("HOME", dir.Path());
    sltest::EnvGuard config("XDG_CONFIG_HOME", dir / "config");
    EXPECT_EQ(ShortcutName("Weekly A"), "SlSched-Weekly A");
    sltest::EnvGuard data("XDG_DATA_HOME", dir / "data");
    // The task folder is made when missing: launchers refuse an entry whose folder is
    // not there.
    const std::string jobs = dir / "Stowline/";
    MakeScheduleShortcut(ShortcutName("Weekly A"), "/opt/stow line/timewright", "Weekly A",
                         " /hide /logmode:1", jobs, "Weekly A");
    struct stat st {};
    EXPECT_TRUE(stat(jobs.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    const std::string file = dir / "Desktop/SlSched-Weekly A.desktop";
    // It is in the menu too, as every shortcut of the suite.
    EXPECT_EQ(sltest::ReadFile(dir / "data/applications/stowline-SlSched-Weekly A.desktop"),
              sltest::ReadFile(file));
    EXPECT_EQ(ShortcutFile("SlSched-Weekly A"), file);
    sl::TDesktopEntry entry;
    ASSERT_TRUE(entry.Parse(sltest::ReadFile(file)));
    // Exec is split back into words instead of compared as text, so the style of quoting is free
    // to vary. The blanks in the program path and the schedule name must not break a word, and
    // /interactive is added after the options given.
    const auto words = sl::SplitExecLine(entry.Get("Exec").value_or(""));
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ(*words, (std::vector<std::string>{"/opt/stow line/timewright", "Weekly A", "/hide",
                                                "/logmode:1", "/interactive"}));
    EXPECT_EQ(entry.Get("Path").value_or(""), jobs);
    EXPECT_EQ(entry.Get("Comment").value_or(""), "Weekly A");
    // A name with a quote stays one word.
    EXPECT_EQ(ShortcutArguments("Say \"hi\"", ""), "\"Say \"\"hi\"\"\" /interactive");
    // Reading the arguments back turns the doubled quotes into single ones. ShortcutArguments and
    // SplitCommandLine have to agree on this, or the name would arrive changed.
    EXPECT_EQ(sl::SplitCommandLine(ShortcutArguments("Say \"hi\"", "")),
              (std::vector<std::string>{"Say \"hi\"", "/interactive"}));
}
