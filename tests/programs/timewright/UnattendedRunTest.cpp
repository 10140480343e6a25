// Timewright run as a scheduled task runs it: `timewright NAME` without a display, the
// day set by STOWLINE_NOW, the stand-in as the main program and a syslog socket of the
// test's own. A year of daily runs, some days missed, must start the modes and folders
// that plain date arithmetic gives: Timewright itself runs on the days that can tell its
// faults, its planner on the others.
#include "TimewrightTestSupport.h"
#include "platform/SyslogTestSocket.h"
#include "programs/timewright/core/Planner.h"
#include "programs/timewright/core/TimewrightSettings.h"

#include "foundation/DateTimeUtils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace {

class UnattendedRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Log.Bound());
        for (const std::string& d : {Dir / "cfg", Dir / "cfg/Stowline6", Dir / "reg", Dir / "rec"})
            ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        sltest::WriteFile(Task, "[Task]\n");
        sltest::RegisterMainProgram(Dir / "reg", sltest::StandinPath());
    }

    // Every run starts in a folder other accounts may write, where a ./Stowline is
    // planted: only the registered stand-in may ever run.
    void TearDown() override { EXPECT_FALSE(Planted.PlantRan()); }

    // Runs Timewright in the planted folder (it finds the main program through the
    // registry) without a display; extra entries come after the test's own.
    sltest::TRunResult Timewright(const std::vector<std::string>& args, const std::string& now,
                                  std::vector<std::string> env = {}) {
        return sltest::Run(Argv(args), Env(now, env), Planted.Path());
    }
    // The same run started, not waited for: its process (ExitCodeOf() collects it).
    pid_t StartTimewright(const std::vector<std::string>& args, const std::string& now,
                          std::vector<std::string> env = {}) {
        const sltest::TChildVectors vectors(Argv(args), Env(now, env));
        const std::string folder = Planted.Path();
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(folder.c_str()) == 0)
                execvpe(vectors.Argv()[0], vectors.Argv(), vectors.Envp());
            _exit(127);
        }
        return pid;
    }
    std::vector<std::string> Argv(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = Bound;
        for (const char* word : {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"})
            argv.push_back(word);
        argv.push_back(std::string(BIN_DIR) + "/timewright");
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    std::vector<std::string> Env(const std::string& now,
                                 const std::vector<std::string>& env) const {
        std::vector<std::string> all{"XDG_CONFIG_HOME=" + Dir / "cfg",
                                     "STOWLINE_REGISTRY_DIR=" + Dir / "reg",
                                     "TZ=Europe/Berlin",
                                     "STOWLINE_NOW=" + now,
                                     Log.Env(),
                                     "STANDIN_APPEND=1",
                                     "STANDIN_EXIT=0"};
        all.insert(all.end(), env.begin(), env.end());
        return all;
    }
    // Whether the file appears within a generous bound.
    static bool AppearsSoon(const std::string& path) {
        for (int i = 0; i < 2400 && access(path.c_str(), F_OK) != 0; ++i)
            usleep(50000);
        return access(path.c_str(), F_OK) == 0;
    }
    // Whether the process is still running (false once it ended, which collects it).
    static bool StillRuns(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }
    static int ExitCodeOf(pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }
    // The event ids of the datagrams that came since the last look.
    std::vector<std::string> Events() {
        std::vector<std::string> ids;
        for (const std::string& line : Log.Take(0)) {
            const size_t at = line.find("]: [0x");
            // The priority (<11> error, <14> information) and the id.
            ids.push_back(at == std::string::npos ? line
                                                  : line.substr(0, 4) + line.substr(at + 3, 12));
        }
        return ids;
    }
    // The stand-in's records in a file: "mode folder" per start, in their order.
    static std::vector<std::string> Starts(const std::string& record, size_t expected,
                                           const std::string& task) {
        std::string text;
        for (int i = 0; i < 3000; ++i) {
            text = access(record.c_str(), F_OK) == 0 ? sltest::ReadFile(record) : "";
            size_t count = 0;
            for (size_t at = 0; (at = text.find("---\n", at)) != std::string::npos; ++at)
                ++count;
            // The last record is whole once its last word is there.
            if (count >= expected && (expected == 0 || text.ends_with("/logmode:1\n")))
                break;
            usleep(20000);
        }
        std::vector<std::string> starts;
        std::istringstream lines(text);
        std::string line;
        std::vector<std::string> words;
        const auto flush = [&] {
            if (words.size() == 8 && words[1] == task && words[2] == "/startapp:timewright" &&
                words[5] == "/force" && words[6] == "/hide" && words[7] == "/logmode:1")
                starts.push_back(words[3].substr(6) + " " + words[4].substr(11));
            else if (!words.empty())
                starts.push_back("unexpected record");
            words.clear();
        };
        while (std::getline(lines, line)) {
            if (line == "---")
                flush();
            else
                words.push_back(line);
        }
        flush();
        return starts;
    }

    sltest::TempDir Dir;
    sltest::TPlantedFolder Planted;
    sltest::SyslogTestSocket Log;
    // Words before the run's own: a bound on its time or resources.
    std::vector<std::string> Bound;
    const std::string Ini = Dir / "cfg/Stowline6/Timewright.ini";
    const std::string Task = Dir / "weekly task.buj";
};

std::string DateText(sl::TDateTime day, const char* time) {
    const sl::TDateParts p = sl::DecodeDateTime(day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%s", p.Year, p.Month, p.Day, time);
    return text;
}

} // namespace

TEST_F(UnattendedRunTest, AYearOfDailyRuns) {
    const int firstDay = 3; // Wednesday
    const int cycles = 3;
    twtest::WriteSettings(Ini, {{"Other", Task, 2, 5, 0, true, 0, 0, 0},
                                {"Weekly A", Task, cycles, 7, firstDay, true, 0, 0, 0}});
    {
        sl::TUnicodeIniFile ini(Ini, sl::TUnicodeIniFile::ForWrite);
        ini.WriteString("Sched01", "Remark", "kept by every run");
        ini.Save();
    }
    static const char* const codes[] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
    const auto mod7 = [](int a) { return ((a % 7) + 7) % 7; };

    // The runs: daily at 07:00 from Monday 2024-02-26 for a year; missed: every ninth day
    // and ten days in a row in August; twice on both days of the clock change (at 00:30
    // and 23:30) and on some other days; across the turn of the year at 23:59 and 00:01.
    const sl::TDateTime start = sl::EncodeDate(2024, 2, 26);
    const std::set<int> twice{static_cast<int>(sl::EncodeDate(2024, 3, 31)),
                              static_cast<int>(sl::EncodeDate(2024, 10, 27)),
                              static_cast<int>(start) + 2, static_cast<int>(start) + 100};
    // Timewright itself runs on the days that can tell a fault of its own (the first
    // weeks, the week after the long gap, both clock changes, the turn of the year, the
    // last days); on the others its planner alone takes the step, from the state the file
    // has and into it, so the whole year is still checked against the model.
    const auto runsItself = [&](int i, const sl::TDateParts& parts) {
        return i < 16 || (i >= 170 && i < 174) || i >= 362 ||
               twice.count(static_cast<int>(start + i)) || (parts.Month == 12 && parts.Day == 31) ||
               (parts.Month == 1 && parts.Day == 1);
    };
    timewright::TSchedTask weekly;
    weekly.SName = "Weekly A";
    weekly.Task = Task;
    weekly.Cycles = cycles;
    weekly.FirstDay = firstDay;
    int lastWeek = -1, weeks = 0, realRuns = 0;
    int run = 0;
    std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> expected;
    for (int i = 0; i < 366; ++i) {
        const sl::TDateTime date = start + i;
        const int day = static_cast<int>(date);
        if (!twice.count(day) && (i % 9 == 4 || (i >= 160 && i < 170)))
            continue;
        std::vector<std::string> times{"07:00"};
        if (twice.count(day))
            times = {"00:30", "23:30:59"};
        const sl::TDateParts parts = sl::DecodeDateTime(date);
        if (parts.Month == 12 && parts.Day == 31)
            times = {"23:59"};
        if (parts.Month == 1 && parts.Day == 1)
            times = {"00:01"};

        // What plain date arithmetic expects: nothing before the first Wednesday; the
        // cycle counts the weeks (Wednesday to Tuesday) that had a run; the first run of
        // a week that is not its Wednesday begins with the week's full.
        const int wd = sl::DayOfTheWeek(date);
        std::vector<std::string> starts, events;
        if (lastWeek < 0 && wd != firstDay) {
            events = {"<14>[0x40000019]"};
        } else {
            const int week = day - mod7(wd - firstDay);
            const bool firstOfWeek = week != lastWeek;
            if (firstOfWeek)
                ++weeks;
            lastWeek = week;
            const std::string cycle = std::to_string((weeks - 1) % cycles + 1);
            const int k = mod7(wd - firstDay) + 1;
            if (firstOfWeek && k > 1)
                starts.push_back("full BuWe" + cycle + "F");
            starts.push_back(k == 1 ? "full BuWe" + cycle + "F"
                                    : "differential Bu" + std::string(codes[wd - 1]) + cycle + "D");
            events.assign(starts.size(), "<14>[0x40000017]");
        }
        for (size_t t = 0; t < times.size(); ++t) {
            const std::string now = DateText(date, times[t].c_str());
            SCOPED_TRACE(now);
            const bool again = t > 0;
            const std::vector<std::string> wantedEvents =
                again ? std::vector<std::string>{"<14>[0x40000018]"} : events;
            const std::vector<std::string> wantedStarts =
                again ? std::vector<std::string>{} : starts;
            if (!runsItself(i, parts)) {
                const timewright::TPlan plan = timewright::Plan(weekly, day, wd, false);
                std::vector<std::string> planned, plannedEvents;
                if (plan.Result == timewright::TPlanResult::prWaitFirstDay)
                    plannedEvents = {"<14>[0x40000019]"};
                else if (plan.Result == timewright::TPlanResult::prAlreadyDone)
                    plannedEvents = {"<14>[0x40000018]"};
                if (plan.Result == timewright::TPlanResult::prRun) {
                    if (plan.HasExtraFull)
                        planned.push_back(timewright::ModeWord(plan.ExtraFull.Mode) + " " +
                                          plan.ExtraFull.Folder);
                    planned.push_back(timewright::ModeWord(plan.Step.Mode) + " " +
                                      plan.Step.Folder);
                    plannedEvents.assign(planned.size(), "<14>[0x40000017]");
                    weekly.NextCyc = plan.After.NextCyc;
                    weekly.LastFull = plan.After.LastFull;
                    weekly.LastDay = plan.After.LastDay;
                }
                EXPECT_EQ(plannedEvents, wantedEvents);
                EXPECT_EQ(planned, wantedStarts);
                continue;
            }
            // The file gets the state the planner left, and gives back what the run stored.
            {
                sl::TUnicodeIniFile ini(Ini, sl::TUnicodeIniFile::ForWrite);
                timewright::WriteScheduleState(ini, "Sched01", weekly);
                ini.Save();
            }
            ++realRuns;
            const std::string record = Dir / ("rec/" + std::to_string(run++));
            const auto result = Timewright({"weekly a"}, now, {"STANDIN_RECORD=" + record});
            ASSERT_EQ(result.ExitCode, 0) << result.Output;
            EXPECT_EQ(Events(), wantedEvents);
            // The steps run detached: their records are read once all runs are done.
            expected.emplace_back(now, record, wantedStarts);
            weekly.NextCyc = std::stoi(twtest::ReadKey(Ini, "Sched01", "NextCycle"));
            weekly.LastFull = std::stoi(twtest::ReadKey(Ini, "Sched01", "LastFull"));
            weekly.LastDay = std::stoi(twtest::ReadKey(Ini, "Sched01", "LastDay"));
        }
    }
    for (const auto& [now, record, starts] : expected) {
        SCOPED_TRACE(now);
        EXPECT_EQ(Starts(record, starts.size(), Task), starts);
    }
    EXPECT_GT(weeks, 40);
    EXPECT_LT(realRuns, 40);
    EXPECT_EQ(twtest::ReadKey(Ini, "Sched01", "Remark"), "kept by every run");
    EXPECT_EQ(twtest::StateKeys(Ini, "Sched00"), "0 0 0");
}

TEST_F(UnattendedRunTest, FailuresAreReportedAndNothingIsStored) {
    // Monday 2024-01-15 was missed: Tuesday needs the extra full first.
    const int sunday = static_cast<int>(sl::EncodeDate(2024, 1, 14));
    twtest::WriteSettings(Ini, {{"Weekly A", Task, 2, 7, 1, true, 7, 1, sunday - 6}});
    const std::string state = "7 1 " + std::to_string(sunday - 6);
    const std::string record = Dir / "rec/run";

    // The stand-in fails the extra full: an error, no step, the state as it was.
    auto failed = Timewright({"Weekly A"}, "2024-01-16T07:00",
                             {"STANDIN_EXIT=2", "STANDIN_RECORD=" + record});
    EXPECT_EQ(failed.ExitCode, 1);
    const auto events = Log.Take(5000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("<11>", 0), 0u) << events[0];
    EXPECT_NE(events[0].find("[0xC0000015] \"Stowline\" returned exit code: 2; Schedule: Weekly "
                             "A; Backup task: " +
                             Task),
              std::string::npos)
        << events[0];
    EXPECT_EQ(Starts(record, 1, Task), std::vector<std::string>{"full BuMo2F"});
    EXPECT_EQ(twtest::StateKeys(Ini, "Sched00"), state);

    // No main program where Timewright looks: 0xC0000016, nothing stored.
    auto missing =
        Timewright({"Weekly A"}, "2024-01-16T07:00", {"STOWLINE_REGISTRY_DIR=" + Dir / "noreg"});
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_EQ(Events(), std::vector<std::string>{"<11>[0xC0000016]"});
    EXPECT_EQ(twtest::StateKeys(Ini, "Sched00"), state);

    // A schedule that is not in the file, and no schedule at all.
    EXPECT_EQ(Timewright({"Weekly B"}, "2024-01-16T07:00").ExitCode, 1);
    EXPECT_EQ(Timewright({}, "2024-01-16T07:00").ExitCode, 1);
    EXPECT_EQ(Events(), (std::vector<std::string>{"<11>[0xC000001A]", "<11>[0xC000001A]"}));

    // Without a log to take them the reports go to standard error.
    auto unheard =
        Timewright({"Weekly B"}, "2024-01-16T07:00", {"STOWLINE_SYSLOG_SOCKET=" + Dir / "no-log"});
    EXPECT_EQ(unheard.ExitCode, 1);
    EXPECT_NE(unheard.Output.find("Stowline["), std::string::npos) << unheard.Output;
    EXPECT_NE(unheard.Output.find("]: [0xC000001A] Schedule \"Weekly B\" not found!"),
              std::string::npos)
        << unheard.Output;
    EXPECT_TRUE(Events().empty());

    // A display that is named but does not answer: a batch run all the same, which now
    // runs the extra full and the step.
    std::remove(record.c_str());
    auto run =
        Timewright({"Weekly A"}, "2024-01-16T07:00", {"DISPLAY=:97", "STANDIN_RECORD=" + record});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(Events(), (std::vector<std::string>{"<14>[0x40000017]", "<14>[0x40000017]"}));
    EXPECT_EQ(Starts(record, 2, Task),
              (std::vector<std::string>{"full BuMo2F", "differential BuTu2D"}));
    EXPECT_EQ(twtest::StateKeys(Ini, "Sched00"),
              "10 8 " + std::to_string(static_cast<int>(sl::EncodeDate(2024, 1, 16))));

    // A time that is no time.
    auto wrong = Timewright({"Weekly A"}, "tomorrow");
    EXPECT_EQ(wrong.ExitCode, 1);
    EXPECT_NE(wrong.Output.find("STOWLINE_NOW"), std::string::npos);
}

TEST_F(UnattendedRunTest, AMissingSettingsFileIsReportedWithTheScheduleAskedFor) {
    const auto run = Timewright({"Weekly B"}, "2024-01-16T07:00");
    EXPECT_EQ(run.ExitCode, 1);
    const auto lines = Log.Take(5000);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[0xC000001A]"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("not found!; Schedule: Weekly B"), std::string::npos) << lines[0];
}

TEST_F(UnattendedRunTest, SchedulesOfOneFileNeverWaitForEachOthersBackup) {
    // Monday 2024-01-15 was missed: on Tuesday "Weekly A" runs the week's full first and
    // waits for it; "Daily B", of the same file, is due meanwhile.
    const int sunday = static_cast<int>(sl::EncodeDate(2024, 1, 14));
    const int tuesday = sunday + 2;
    const std::string taskA = Dir / "a.buj", taskB = Dir / "b.buj";
    sltest::WriteFile(taskA, "[Task]\n");
    sltest::WriteFile(taskB, "[Task]\n");
    twtest::WriteSettings(Ini, {{"Weekly A", taskA, 2, 7, 1, true, 7, 1, sunday - 6},
                                {"Daily B", taskB, 2, 5, 0, true, 2, 0, sunday}});
    // The main program: the stand-in, whose full for A holds until the test lets it end.
    const std::string began = Dir / "full-began", mayEnd = Dir / "full-may-end";
    const std::string program = Dir / "main-program";
    sltest::WriteFile(program, "#!/bin/sh\ncase \"$*\" in\n*a.buj*/mode:full*)\n  : > '" + began +
                                   "'\n  while [ ! -e '" + mayEnd +
                                   "' ]; do sleep 0.05; done ;;\nesac\nexec '" +
                                   sltest::StandinPath() + "' \"$@\"\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    sltest::RegisterMainProgram(Dir / "reg", program);
    const std::string recordA = Dir / "rec/a", recordB = Dir / "rec/b";

    const pid_t a =
        StartTimewright({"Weekly A"}, "2024-01-16T07:00", {"STANDIN_RECORD=" + recordA});
    ASSERT_GT(a, 0);
    // However the test ends, A's full ends and A is collected.
    struct TEnd {
        std::string MayEnd;
        pid_t Run;
        bool Collected = false;
        ~TEnd() {
            if (Collected)
                return;
            sltest::WriteFile(MayEnd, "");
            waitpid(Run, nullptr, 0);
        }
    } end{mayEnd, a};
    ASSERT_TRUE(AppearsSoon(began));

    // While A's full runs, B starts its step and stores it, and another start of A starts
    // nothing: A is running.
    const auto b = Timewright({"Daily B"}, "2024-01-16T07:05", {"STANDIN_RECORD=" + recordB});
    EXPECT_EQ(b.ExitCode, 0) << b.Output;
    EXPECT_EQ(Events(), std::vector<std::string>{"<14>[0x40000017]"});
    EXPECT_EQ(Starts(recordB, 1, taskB), std::vector<std::string>{"differential Bu02D"});
    EXPECT_EQ(twtest::StateKeys(Ini, "Sched01"), "3 0 " + std::to_string(tuesday));
    const auto again = Timewright({"Weekly A"}, "2024-01-16T07:06");
    EXPECT_EQ(again.ExitCode, 0) << again.Output;
    const auto lines = Log.Take(5000);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[0x40000018] Backup already running"), std::string::npos) << lines[0];
    EXPECT_TRUE(StillRuns(a));
    EXPECT_EQ(twtest::StateKeys(Ini, "Sched00"), "7 1 " + std::to_string(sunday - 6));

    // A's full ends: A records it with its step, beside what B stored meanwhile.
    sltest::WriteFile(mayEnd, "");
    end.Collected = true;
    EXPECT_EQ(ExitCodeOf(a), 0);
    EXPECT_EQ(Events(), (std::vector<std::string>{"<14>[0x40000017]", "<14>[0x40000017]"}));
    EXPECT_EQ(Starts(recordA, 2, taskA),
              (std::vector<std::string>{"full BuMo2F", "differential BuTu2D"}));
    EXPECT_EQ(twtest::StateKeys(Ini, "Sched00"), "10 8 " + std::to_string(tuesday));
    EXPECT_EQ(twtest::StateKeys(Ini, "Sched01"), "3 0 " + std::to_string(tuesday));
    EXPECT_EQ(twtest::ReadKey(Ini, "Sched00", "Started"), "<missing>");
}

TEST_F(UnattendedRunTest, AFifoInTheLockFilesPlaceIsRefusedAtOnce) {
    twtest::WriteSettings(Ini, {{"Daily B", Task, 2, 5, 0, true, 2, 0, 0}});
    const std::string lock = Ini + ".lock";
    ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0);
    if (geteuid() == 0) { // another account's, on a shared settings folder
        ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
    }
    // A run that hung on the FIFO would be ended by the bound, and fail.
    Bound = {"timeout", "120"};
    const auto run = Timewright({"Daily B"}, "2024-01-16T07:00", {});
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    const auto lines = Log.Take(5000);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("<11>", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("[0xC0000015] The lock file \"" + lock +
                            "\" is not a regular file; nothing was started"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(twtest::StateKeys(Ini, "Sched00"), "2 0 0");
}

TEST_F(UnattendedRunTest, AnotherAccountsFifoInTheLockFilesPlaceHoldsNoRun) {
    // The run is an account's that cannot write the FIFO another account (here root) made
    // in the shared settings folder: a lock opened to read without O_NONBLOCK would wait
    // for a writer for ever.
    if (geteuid() != 0)
        GTEST_SKIP() << "running as another account needs root";
    const std::vector<std::string> asOther{"setpriv", "--reuid=65534", "--regid=65534",
                                           "--clear-groups"};
    const std::string program = std::string(BIN_DIR) + "/timewright";
    std::vector<std::string> reach = asOther;
    reach.insert(reach.end(), {"test", "-x", program});
    if (sltest::Run(reach).ExitCode != 0)
        GTEST_SKIP() << "the build folder is not open to other accounts";
    twtest::WriteSettings(Ini, {{"Daily B", Task, 2, 5, 0, true, 2, 0, 0}});
    for (const std::string& folder : {Dir.Path(), Dir / "cfg", Dir / "reg"})
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(chown((Dir / "cfg/Stowline6").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(Ini.c_str(), 65534, 65534), 0);
    const std::string lock = Ini + ".lock";
    ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0);
    // A run that hung on the FIFO would be ended by the bound, and fail.
    Bound = asOther;
    Bound.insert(Bound.end(), {"timeout", "120"});
    const auto run = sltest::Run(Argv({"Daily B"}), Env("2024-01-16T07:00", {}), Dir.Path());
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    // The other account cannot reach the test's log: the entry went to standard error.
    EXPECT_NE(run.Output.find("[0xC0000015] The lock file \"" + lock +
                              "\" is not a regular file; nothing was started"),
              std::string::npos)
        << run.Output;
    EXPECT_EQ(twtest::StateKeys(Ini, "Sched00"), "2 0 0");
}

TEST_F(UnattendedRunTest, ADamagedCountIsReportedAndTheSectionsThereAreRead) {
    const std::string record = Dir / "rec/run";
    struct TCase {
        const char* Count;
        const char* Damage;
    };
    const TCase cases[] = {
        {"abc", "[Config] Count = \"abc\" is not a number of schedules"},
        {"-5", "[Config] Count = \"-5\" is not a number of schedules"},
        {"7", "[Config] Count = 7 names more schedules than the file holds: 1 read"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Count);
        twtest::WriteSettings(Ini, {{"Daily B", Task, 2, 5, 0, true, 2, 0, 0}});
        {
            sl::TUnicodeIniFile ini(Ini, sl::TUnicodeIniFile::ForWrite);
            ini.WriteString("Config", "Count", c.Count);
            ini.Save();
        }
        std::remove(record.c_str());
        const auto run = Timewright({"Daily B"}, "2024-01-16T07:00", {"STANDIN_RECORD=" + record});
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        const auto lines = Log.Take(5000);
        ASSERT_EQ(lines.size(), 2u);
        // The event of a schedule that cannot run, with the settings file's name.
        EXPECT_EQ(lines[0].rfind("<11>", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("[0xC000001A] File; \"" + Ini + "\"; is damaged: " + c.Damage),
                  std::string::npos)
            << lines[0];
        // The schedule the file holds runs all the same.
        EXPECT_NE(lines[1].find("[0x40000017]"), std::string::npos) << lines[1];
        EXPECT_EQ(Starts(record, 1, Task), std::vector<std::string>{"differential Bu02D"});
    }
}

TEST_F(UnattendedRunTest, TheNumberOfASectionCostsNothing) {
    // 55 bytes: a count of two thousand million and the one schedule section there is,
    // numbered near it. The run is bounded in processor time; a reader that went by the
    // numbers would be ended by the bound, and fail.
    sltest::WriteFile(Ini, "[Config]\r\nCount=2000000000\r\n[Sched1999999999]\r\nName=A\r\n");
    Bound = {"prlimit", "--cpu=60"};
    const auto run = Timewright({"A"}, "2024-01-16T07:00");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(Events(), (std::vector<std::string>{"<11>[0xC000001A]", "<14>[0x40000019]"}));
}

TEST_F(UnattendedRunTest, WhatTheLogIsToldOfNamesAndOfTheClock) {
    // A line break in a name given on the command line is a character of the name, not a
    // line of the entry.
    twtest::WriteSettings(Ini, {{"Daily B", Task, 2, 5, 0, true, 2, 0, 0}});
    EXPECT_EQ(Timewright({"Daily\nB"}, "2024-01-16T07:00").ExitCode, 1);
    auto lines = Log.Take(5000);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[0xC000001A] Schedule \"Daily\\x0AB\" not found!"), std::string::npos)
        << lines[0];

    // The clock set back before the last backup: the step runs as the rotation has it,
    // and the log says why it may begin a cycle again.
    const int last = static_cast<int>(sl::EncodeDate(2024, 1, 19));
    twtest::WriteSettings(Ini, {{"Daily B", Task, 2, 5, 0, true, 2, 0, last}});
    const std::string record = Dir / "rec/run";
    const auto run = Timewright({"Daily B"}, "2024-01-16T07:00", {"STANDIN_RECORD=" + record});
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    lines = Log.Take(5000);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("<12>", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("[0x8000001B] The clock was set back: today (2024-01-16) is before "
                            "the last backup (2024-01-19)"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("Schedule: Daily B"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("[0x40000017]"), std::string::npos) << lines[1];
    EXPECT_EQ(Starts(record, 1, Task), std::vector<std::string>{"differential Bu02D"});
}
