// The run of a schedule through the core: what the main program is given, what is
// reported where, what is stored, and what happens when a start or the extra full fails,
// when the schedule ran today already, and when two runs meet.
#include "TimewrightTestSupport.h"
#include "platform/SyslogTestSocket.h"
#include "services/TaskServiceTestTz.h"

#include "foundation/DateTimeUtils.h"
#include "platform/WinExecute.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace timewright;

namespace {

// Core writes a settings file and hands out a core that starts nothing: its Launcher notes the
// command lines in Launches, and messages go to Host.Calls. After RunSchedule the tests compare
// these and the three state values in the file: next step, last full, last day. The cores refer to
// this fixture, so they must not outlive it.
class RunScheduleTest : public ::testing::Test {
protected:
    void SetUp() override {
        sltest::WriteFile(Task, "[Task]\n");
        SetToday(2024, 1, 9); // a Tuesday
    }
    void TearDown() override { sl::SetClock(nullptr); }

    // The clock is stopped at the time given and Today is the whole part of the same value, so the
    // core's day and the expected one cannot drift apart at midnight.
    void SetToday(int y, int m, int d, int hour = 7) {
        const sl::TDateTime now = sl::EncodeDateTime(y, m, d, hour, 0, 0);
        Today = static_cast<int>(now);
        sl::SetClock([now] { return now; });
    }

    // The keys of a schedule, in order: name, task, cycles, steps, first weekday, differential or
    // not, next step, last full, last day and, if given, silent. Thus 2, 7, 1, true, 8, 1, Today -
    // 3 has step 8 of 14 next and its last full at step 1. The file is written anew, so a second
    // call in a test also replaces the stored state.
    std::unique_ptr<TTimewright> Core(const std::vector<twtest::TSchedKeys>& schedules) {
        twtest::WriteSettings(Ini, schedules);
        auto core = std::make_unique<TTimewright>(Host);
        core->SlPath = "/opt/stow/Stowline";
        core->IniName = Ini;
        core->UserPath = Dir.Path();
        core->ApplyCommandLine({});
        EXPECT_TRUE(core->ReadSettings());
        core->Launcher = [this](const std::vector<std::string>& words, bool wait,
                                const std::function<void()>&) -> uint32_t {
            std::string line = wait ? "wait" : "start";
            // The program itself, words[0], is left out. Words are joined with one blank and no
            // quotes, so a word with a blank in it looks like two in Launches.
            for (size_t i = 1; i < words.size(); ++i)
                line += " " + words[i];
            Launches.push_back(line);
            if (ThrowErrno)
                throw sl::EProcessError("cannot start", ThrowErrno);
            // In these tests the extra full is the start that is waited for, so ExtraResult is the
            // result of that backup; the step's own start gives 0.
            return wait ? ExtraResult : 0;
        };
        return core;
    }

    sltest::TempDir Dir;
    const std::string Ini = Dir / "Timewright.ini";
    const std::string Task = Dir / "my task.buj";
    twtest::ScriptedHost Host;
    std::vector<std::string> Launches;
    uint32_t ExtraResult = 0;
    int ThrowErrno = 0;
    int Today = 0;
};

} // namespace

TEST_F(RunScheduleTest, TheStepGetsItsCommandLineAndIsStored) {
    // Monday was missed: the extra full is waited for, then Tuesday's step starts.
    auto core = Core({{"Weekly", Task, 2, 7, 1, true, 8, 1, Today - 3}});
    core->OtherOptions = " /hide \"/logdir:/var/my logs\"";
    // Step 8 is the Monday of week two (7 + 1), but it is Tuesday. So step 8 runs first as a full
    // into BuMo2F, then step 9 as a differential into BuTu2D. The state becomes 10 for the next
    // step and 8 for the last full. The quotes in the options serve to split them and are not
    // handed on.
    EXPECT_EQ(core->RunSchedule(0, core->OtherOptions), TRunOutcome::roStarted);
    EXPECT_EQ(Launches, (std::vector<std::string>{
                            "wait " + Task +
                                " /startapp:timewright /mode:full /backupdir:BuMo2F /force "
                                "/hide /logdir:/var/my logs",
                            "start " + Task +
                                " /startapp:timewright /mode:differential /backupdir:BuTu2D "
                                "/force /hide /logdir:/var/my logs"}));
    EXPECT_EQ(Host.Calls,
              (std::vector<std::string>{
                  "info 5: Backup started for schedule: Weekly\r\nBackup task: " + Task +
                      "\r\nMode: Full / Step: 8",
                  "info 5: Backup started for schedule: Weekly\r\nBackup task: " + Task +
                      "\r\nMode: Differential / Step: 9"}));
    EXPECT_EQ(twtest::StateKeys(Ini, "Sched00"), "10 8 " + std::to_string(Today));
    // The same day again: only the information, nothing starts.
    Launches.clear();
    Host.Calls.clear();
    auto again = Core({{"Weekly", Task, 2, 7, 1, true, 10, 8, Today}});
    EXPECT_EQ(again->RunSchedule(0, again->DefOptions), TRunOutcome::roNothingDue);
    EXPECT_TRUE(Launches.empty());
    ASSERT_EQ(Host.Calls.size(), 1u);
    EXPECT_EQ(Host.Calls[0], "info 5: Backup already done for this day!\r\nSchedule: Weekly\r\n"
                             "Backup task: " +
                                 Task);
}

TEST_F(RunScheduleTest, AskedAgainInteractivelyTheStepRepeats) {
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        Launches.clear();
        Host.Calls.clear();
        Host.Answers = {yes};
        // The next step is 3 and the last day is today, so today's step was 2: a yes runs Bu02I
        // again. The state stays at 3 either way, since a repeat does not move the rotation on.
        auto core = Core({{"Count", Task, 4, 5, 0, false, 3, 0, Today}});
        core->IntAct = true;
        EXPECT_EQ(core->RunSchedule(0, core->DefOptions),
                  yes ? TRunOutcome::roStarted : TRunOutcome::roNothingDue);
        ASSERT_FALSE(Host.Calls.empty());
        EXPECT_NE(Host.Calls[0].find("confirm: Backup already done"), std::string::npos);
        EXPECT_NE(Host.Calls[0].find("\r\nRun again?"), std::string::npos);
        if (yes) {
            ASSERT_EQ(Launches.size(), 1u);
            EXPECT_NE(Launches[0].find("/mode:incremental /backupdir:Bu02I /force /hide "
                                       "/logmode:1"),
                      std::string::npos);
        }
        EXPECT_EQ(twtest::StateKeys(Ini, "Sched00"), "3 0 " + std::to_string(Today));
    }
}

TEST_F(RunScheduleTest, AFailedExtraFullStopsTheRunAndKeepsTheState) {
    struct TCase {
        uint32_t Result;
        bool StepStarts;
        const char* Report;
    };
    // ExitCodeFlag marks a result that holds an exit code, of which the 0x100 is dropped: 0x105 is
    // reported as 5. Code 4 lets the step go on as a plain 0 does; codes 2 and 5 stop the run.
    const TCase cases[] = {
        {sl::ExitCodeFlag | 2, false, "\"Stowline\" returned exit code: 2"},
        {sl::ExitCodeFlag | 0x105, false, "\"Stowline\" returned exit code: 5"},
        {sl::ExitCodeFlag | 4, true, nullptr}, // a backup with errors in some files
        {0, true, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Result);
        Launches.clear();
        Host.Calls.clear();
        ExtraResult = c.Result;
        auto core = Core({{"Weekly", Task, 2, 7, 1, true, 8, 1, Today - 3}});
        EXPECT_EQ(core->RunSchedule(0, core->DefOptions),
                  c.StepStarts ? TRunOutcome::roStarted : TRunOutcome::roFailed);
        EXPECT_EQ(Launches.size(), c.StepStarts ? 2u : 1u);
        if (c.StepStarts) {
            EXPECT_EQ(twtest::StateKeys(Ini, "Sched00"), "10 8 " + std::to_string(Today));
        } else {
            // A failed full leaves 8 as the next step, so it is due again at the next start. The
            // waited start shows in Launches, but the one report is the error, with no word of a
            // backup started.
            EXPECT_EQ(twtest::StateKeys(Ini, "Sched00"), "8 1 " + std::to_string(Today - 3));
            ASSERT_EQ(Host.Calls.size(), 1u);
            // Report is null in the rows that go on, so the string may be built in this branch
            // alone. Calling rfind with position 0 tests for a beginning.
            EXPECT_EQ(Host.Calls[0].rfind(std::string("error: ") + c.Report, 0), 0u)
                << Host.Calls[0];
        }
    }
}

TEST_F(RunScheduleTest, AFailedStartIsReportedAndNothingIsStored) {
    sltest::SyslogTestSocket log;
    ASSERT_TRUE(log.Bound());
    sltest::EnvGuard socket("STOWLINE_SYSLOG_SOCKET", log.Path());
    ThrowErrno = ENOENT;
    // The trailing true makes the schedule silent: the error goes to the log and no box is shown.
    // Step 3 of 5 is no full and needs no extra one, so the failing start is the step's own.
    auto core = Core({{"Weekly", Task, 2, 5, 0, true, 3, 0, Today - 1, true}});
    EXPECT_EQ(core->RunSchedule(0, core->DefOptions), TRunOutcome::roFailed);
    EXPECT_TRUE(Host.Calls.empty()); // silent: the log has it
    const auto lines = log.Take(5000);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("<11>", 0), 0u);
    EXPECT_NE(lines[0].find("[0xC0000015] Error No such file or directory (0x00000002) on "
                            "starting \"Stowline\"!; Schedule: Weekly; Backup task: "),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(twtest::StateKeys(Ini, "Sched00"), "3 0 " + std::to_string(Today - 1));
}

TEST_F(RunScheduleTest, ValuesThatCannotRunAreReportedAndNothingStarts) {
    auto core = Core({{"Weekly", Task, 2, 7, 9, true, 0, 0, 0}});
    EXPECT_EQ(core->RunSchedule(0, core->DefOptions), TRunOutcome::roFailed);
    EXPECT_TRUE(Launches.empty());
    ASSERT_EQ(Host.Calls.size(), 1u);
    EXPECT_NE(Host.Calls[0].find("error: Schedule \"Weekly\": invalid value 9 of \"FirstDay\""),
              std::string::npos);
}

TEST_F(RunScheduleTest, ARunStoresOnlyItsStateAndKeepsUnknownKeys) {
    auto core = Core({{"A", Task, 2, 5, 0, true, 0, 0, 0}, {"B", Task, 2, 7, 2, true, 0, 0, 0}});
    {
        // Written after the core has read its settings, so these keys are not in its memory. A run
        // that saved just what it holds would lose them; it has to change its own state keys in
        // the file as it is now.
        sl::TUnicodeIniFile file(Ini, sl::TUnicodeIniFile::ForWrite);
        file.WriteString("Sched01", "Comment", "by hand");
        file.WriteString("Elsewhere", "Key", "x");
        file.Save();
    }
    EXPECT_EQ(core->RunSchedule(0, core->DefOptions), TRunOutcome::roStarted);
    // From 0, a rotation not yet begun, step 1 runs and 2 is next. The last full stays 0, as it is
    // kept for rotations of 7 steps.
    EXPECT_EQ(twtest::StateKeys(Ini, "Sched00"), "2 0 " + std::to_string(Today));
    EXPECT_EQ(twtest::ReadKey(Ini, "Sched01", "Comment"), "by hand");
    EXPECT_EQ(twtest::ReadKey(Ini, "Elsewhere", "Key"), "x");
    EXPECT_EQ(twtest::ReadKey(Ini, "Sched01", "NextCycle"), "0");
}

TEST_F(RunScheduleTest, TwoRunsOfOneScheduleAtOnceStartItOnce) {
    auto first = Core({{"Count", Task, 4, 5, 0, true, 2, 0, Today - 1}});
    twtest::ScriptedHost secondHost;
    // Built by hand, as Core would write the settings file anew and share Host with the first run.
    // It reads the file while step 2 is still due, so its own copy says there is work to do.
    TTimewright second(secondHost);
    second.SlPath = first->SlPath;
    second.IniName = Ini;
    second.ApplyCommandLine({});
    ASSERT_TRUE(second.ReadSettings());

    // The first run's start (made while it holds the lock) holds until the second run
    // either waits for the lock or has come as far as starting too (the fault).
    std::mutex mutex;
    std::condition_variable changed;
    bool firstIn = false, secondWaits = false, secondStarted = false;
    const auto launcher = first->Launcher;
    first->Launcher = [&](const std::vector<std::string>& words, bool wait,
                          const std::function<void()>& pump) {
        std::unique_lock lock(mutex);
        firstIn = true;
        changed.notify_all();
        // The first run stays here, inside its start and with the lock held, until the second has
        // shown what it does. Waiting for either flag keeps the test from hanging if the lock does
        // not hold the second run back: then secondStarted is set and the check below fails.
        changed.wait(lock, [&] { return secondWaits || secondStarted; });
        lock.unlock();
        return launcher(words, wait, pump);
    };
    secondHost.OnPump = [&] {
        std::lock_guard lock(mutex);
        secondWaits = true;
        changed.notify_all();
    };
    second.Launcher = [&](const std::vector<std::string>& words, bool wait,
                          const std::function<void()>& pump) {
        {
            std::lock_guard lock(mutex);
            secondStarted = true;
            changed.notify_all();
        }
        return launcher(words, wait, pump);
    };
    TRunOutcome firstOutcome{}, secondOutcome{};
    std::thread a([&] { firstOutcome = first->RunSchedule(0, first->DefOptions); });
    {
        std::unique_lock lock(mutex);
        // The second run begins once the first is inside its start; begun together, the second
        // might take the lock first and the roles would be swapped.
        changed.wait(lock, [&] { return firstIn; });
    }
    std::thread b([&] { secondOutcome = second.RunSchedule(0, second.DefOptions); });
    a.join();
    b.join();
    EXPECT_EQ(firstOutcome, TRunOutcome::roStarted);
    // The second run saw a due step when it read the settings; it finds nothing due because it
    // looks at the stored state again once the first run is through.
    EXPECT_EQ(secondOutcome, TRunOutcome::roNothingDue);
    EXPECT_FALSE(secondStarted);
    ASSERT_EQ(secondHost.Calls.size(), 1u);
    EXPECT_NE(secondHost.Calls[0].find("Backup already done"), std::string::npos);
    EXPECT_EQ(twtest::StateKeys(Ini, "Sched00"), "3 0 " + std::to_string(Today));
}

TEST_F(RunScheduleTest, AMissingTaskFileIsRefusedAndTheStepStaysDue) {
    // The full that begins the second cycle is due, and its task file is gone: nothing
    // starts, the error says so, and the full is still due next time.
    const std::string gone = Dir / "gone.buj";
    auto core = Core({{"Weekly", gone, 2, 5, 0, true, 6, 0, Today - 1}});
    EXPECT_EQ(core->RunSchedule(0, core->DefOptions), TRunOutcome::roFailed);
    EXPECT_TRUE(Launches.empty());
    ASSERT_EQ(Host.Calls.size(), 1u);
    EXPECT_EQ(Host.Calls[0].rfind("error: Backup task not found: ", 0), 0u) << Host.Calls[0];
    EXPECT_NE(Host.Calls[0].find(gone), std::string::npos) << Host.Calls[0];
    EXPECT_EQ(twtest::StateKeys(Ini, "Sched00"), "6 0 " + std::to_string(Today - 1));
}

TEST_F(RunScheduleTest, ALockHeldTooLongOrALinkInItsPlaceRefusesTheStart) {
    const std::string state = "2 0 " + std::to_string(Today - 1);
    auto core = Core({{"Weekly", Task, 2, 5, 0, true, 2, 0, Today - 1}});
    core->LockWait = 1;
    const std::string lock = Ini + ".lock";
    {
        // Another run (another account's, on a shared folder) keeps the lock.
        const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // flock ties the lock to the open file, not to the process, so this descriptor shuts out
        // the run in the same process as another program would. Closing it gives the lock back,
        // but the lock file stays on disk and has to be unlinked before the link can take its
        // name.
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        EXPECT_EQ(core->RunSchedule(0, core->DefOptions), TRunOutcome::roFailed);
        close(fd);
    }
    ASSERT_EQ(Host.Calls.size(), 1u);
    EXPECT_NE(Host.Calls[0].find("is in use by another run"), std::string::npos) << Host.Calls[0];

    // A link where the lock file belongs is not followed.
    ASSERT_EQ(unlink(lock.c_str()), 0);
    const std::string target = Dir / "elsewhere";
    ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
    EXPECT_EQ(core->RunSchedule(0, core->DefOptions), TRunOutcome::roFailed);
    ASSERT_EQ(Host.Calls.size(), 2u);
    EXPECT_NE(Host.Calls[1].find("is a link"), std::string::npos) << Host.Calls[1];
    // The link points to a file that does not exist; opening through it with O_CREAT would have
    // made one.
    EXPECT_NE(access(target.c_str(), F_OK), 0);
    EXPECT_TRUE(Launches.empty());
    EXPECT_EQ(twtest::StateKeys(Ini, "Sched00"), state);
}

TEST_F(RunScheduleTest, WhileTheExtraFullRunsTheFileIsFreeAndWhatOthersStoreStays) {
    // "Weekly" missed its Monday: today its week begins with the extra full, waited for.
    const std::vector<twtest::TSchedKeys> schedules{
        {"Weekly", Task, 2, 7, 1, true, 8, 1, Today - 3},
        {"Count", Task, 4, 5, 0, true, 2, 0, Today - 1}};
    // A complete second run, made on the same thread from inside the first run's waited start. If
    // the first still held the lock, this run would give up after its short LockWait and miss the
    // expected outcome. Its launcher records nothing, so Launches counts the first run's starts
    // alone.
    const auto other = [&](const std::string& name, TRunOutcome expected,
                           twtest::ScriptedHost& host) {
        TTimewright run(host);
        run.SlPath = "/opt/stow/Stowline";
        run.IniName = Ini;
        run.LockWait = 1;
        run.ApplyCommandLine({});
        ASSERT_TRUE(run.ReadSettings());
        run.Launcher = [](const std::vector<std::string>&, bool, const std::function<void()>&) {
            return 0u;
        };
        EXPECT_EQ(run.RunSchedule(run.FindSchedule(name), run.DefOptions), expected);
    };
    struct TCase {
        const char* Meanwhile;
        TRunOutcome Outcome;
        const char* WeeklyState; // empty: as before
        const char* Report;      // the first run's, when it has one
    };
    // The run plans steps 8 and 9 and ends at "10 8" with today's date. When the window has reset
    // the schedule in the meantime, the step planned from the old state is dropped and the zeros
    // stay in the file.
    const TCase cases[] = {
        {"the other schedule runs", TRunOutcome::roStarted, "10 8", nullptr},
        {"this schedule is started again", TRunOutcome::roStarted, "10 8", nullptr},
        {"the window resets this schedule", TRunOutcome::roFailed, "0 0 0",
         "error: Schedule \"Weekly\" was changed while its full backup ran; the step was not "
         "started"},
        {"a run that died had left its mark", TRunOutcome::roStarted, "10 8", nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Meanwhile);
        const std::string meanwhile = c.Meanwhile;
        Launches.clear();
        Host.Calls.clear();
        auto core = Core(schedules);
        if (meanwhile == "a run that died had left its mark") {
            sl::TUnicodeIniFile ini(Ini, sl::TUnicodeIniFile::ForWrite);
            // Has to follow Core, which writes the file anew. The leftover mark must neither block
            // the run nor survive it.
            ini.WriteString("Sched00", "Started", "1 2 3");
            ini.Save();
        }
        twtest::ScriptedHost otherHost;
        // Copied before Launcher is replaced; a reference would make the new launcher call itself.
        const auto launcher = core->Launcher;
        core->Launcher = [&](const std::vector<std::string>& words, bool wait,
                             const std::function<void()>& pump) {
            if (!wait)
                return launcher(words, wait, pump);
            if (meanwhile == "the other schedule runs") {
                other("Count", TRunOutcome::roStarted, otherHost);
            } else if (meanwhile == "this schedule is started again") {
                // The lock is free while the full runs, so it is not what stops this second start:
                // the run finds that the backup is already running and has nothing to do.
                other("Weekly", TRunOutcome::roNothingDue, otherHost);
                EXPECT_EQ(otherHost.Calls.size(), 1u);
                if (!otherHost.Calls.empty()) {
                    EXPECT_EQ(otherHost.Calls[0].rfind("info 5: Backup already running", 0), 0u)
                        << otherHost.Calls[0];
                }
            } else if (meanwhile == "the window resets this schedule") {
                twtest::ScriptedHost windowHost;
                TTimewright window(windowHost);
                window.IniName = Ini;
                window.LockWait = 1;
                EXPECT_TRUE(window.ReadSettings());
                window.Schedules[0].NextCyc = window.Schedules[0].LastFull =
                    window.Schedules[0].LastDay = 0;
                window.Schedules[0].Reset = true;
                window.SaveSettings();
            }
            return launcher(words, wait, pump);
        };
        EXPECT_EQ(core->RunSchedule(0, core->DefOptions), c.Outcome);
        EXPECT_EQ(Launches.size(), c.Outcome == TRunOutcome::roStarted ? 2u : 1u);
        EXPECT_EQ(twtest::StateKeys(Ini, "Sched00"),
                  std::string(c.WeeklyState) == "0 0 0"
                      ? std::string("0 0 0")
                      : std::string(c.WeeklyState) + " " + std::to_string(Today));
        EXPECT_EQ(twtest::ReadKey(Ini, "Sched00", "Started"), "<missing>");
        // "Count" moves from 2 to 3 in the first row, and that must outlast what the "Weekly" run
        // stores after its full; in the other rows it stays as written.
        EXPECT_EQ(twtest::StateKeys(Ini, "Sched01"), meanwhile == "the other schedule runs"
                                                         ? "3 0 " + std::to_string(Today)
                                                         : "2 0 " + std::to_string(Today - 1));
        if (c.Report) {
            ASSERT_FALSE(Host.Calls.empty());
            EXPECT_EQ(Host.Calls.back(), c.Report);
        }
    }
}
