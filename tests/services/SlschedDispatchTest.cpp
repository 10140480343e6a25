// The dispatcher with a fake clock: "slsched tick --now" as the timer would run it, the
// runs it starts, the starts it counts as missed, and the timer files it installs.
#include "SlschedToolSupport.h"
#include "TaskServiceTestTz.h"
#include "platform/Mounts.h"
#include "platform/TaskService.h"
#include "services/TaskDispatcher.h"
#include "services/TaskRunner.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace sl;

namespace {

class SlschedDispatchTest : public BerlinTime {
protected:
    SlschedDispatchTest() {
        // No batteries: the machine counts as on mains power whatever runs the tests.
        sltest::Run({"mkdir", "-p", Power});
    }
    sltest::TRunResult Tool(std::vector<std::string> args, std::vector<std::string> env = {}) {
        args.insert(args.begin(), {SLSCHED_PATH, "--root", Root});
        env.push_back("STOWLINE_POWER_SUPPLY_DIR=" + Power);
        // Entries given by the test come last and win.
        auto all = sltest::NoUserManager(Dir);
        all.insert(all.end(), env.begin(), env.end());
        return sltest::Run(args, all);
    }
    // Registers a task that starts the stand-in; trigger is the XML of one trigger.
    void Add(const std::string& name, const std::string& trigger, const std::string& settings) {
        const std::string file = Dir / "task.xml";
        sltest::WriteFile(file,
                          sltest::TaskDocument(sltest::StandinPath(), "",
                                               "<Triggers>" + trigger + "</Triggers><Settings>" +
                                                   settings + "</Settings>"));
        ASSERT_EQ(Tool({"add", "--xml", file, "--name", name}).ExitCode, 0);
    }
    std::string Tick(const std::string& now) {
        const auto run = Tool({"tick", "--now", now});
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        return run.Output;
    }
    // Waits (generously) until the runs started so far have ended, so that none outlives
    // the test's folder.
    void WaitForRuns(size_t count) {
        for (int i = 0; i < 600; ++i) {
            const std::string history = sltest::ReadFile(Root + "/.history.log");
            size_t ended = 0;
            for (size_t at = 0;
                 (at = history.find("ended with exit code", at)) != std::string::npos; ++at)
                ++ended;
            if (ended >= count)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "runs did not end";
    }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at)
            ++n;
        return n;
    }
    sltest::TempDir Dir;
    std::string Root = Dir / "tasks";
    std::string Power = Dir / "power";
};

const char* const Daily0730 = "<CalendarTrigger><StartBoundary>2024-05-01T07:30:00</StartBoundary>"
                              "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>"
                              "</CalendarTrigger>";

} // namespace

TEST_F(SlschedDispatchTest, DailyTaskFiresOnceAtItsTime) {
    Add("Daily", Daily0730, "");
    EXPECT_EQ(Tick("2024-06-03T07:29:20"), "");
    const std::string fired = Tick("2024-06-03T07:30:20");
    EXPECT_NE(fired.find("Daily: started (scheduled start at 2024-06-03 07:30:00)"),
              std::string::npos)
        << fired;
    EXPECT_EQ(Tick("2024-06-03T07:31:20"), "");
    EXPECT_EQ(Tick("2024-06-03T07:32:20"), "");
    WaitForRuns(1);
    EXPECT_EQ(TTaskStore::Open(Root, "\\").State("Daily").LastResult, 0u);
}

TEST_F(SlschedDispatchTest, AGapRunsOnceWhenAvailableElseCountsAMiss) {
    Add("CatchUp", Daily0730, "<StartWhenAvailable>true</StartWhenAvailable>");
    Add("Strict", Daily0730, "");
    Tick("2024-06-03T06:00:00");
    // Three hours with the machine off.
    const std::string after = Tick("2024-06-03T09:00:00");
    EXPECT_NE(after.find("CatchUp: started (start at 2024-06-03 07:30:00 missed, run when "
                         "available)"),
              std::string::npos)
        << after;
    EXPECT_NE(after.find("Strict: missed the start at 2024-06-03 07:30:00"), std::string::npos);
    EXPECT_EQ(Count(after, "started"), 1u);
    const TTaskStore store = TTaskStore::Open(Root, "\\");
    EXPECT_EQ(store.State("Strict").MissedRuns, 1u);
    EXPECT_EQ(store.State("CatchUp").MissedRuns, 0u);
    EXPECT_EQ(Tick("2024-06-03T09:01:00"), "");
    WaitForRuns(1);
    const std::string history = sltest::ReadFile(Root + "/.history.log");
    EXPECT_NE(history.find("Strict: missed the start"), std::string::npos);
}

TEST_F(SlschedDispatchTest, WeeklyTaskFiresOnItsDaysAcrossTheSpringChange) {
    // Sundays and Wednesdays at 02:30: on 31 March 2024 the clocks skip from 02:00 to 03:00.
    Add("Weekly",
        "<CalendarTrigger><StartBoundary>2024-03-01T02:30:00</StartBoundary><ScheduleByWeek>"
        "<WeeksInterval>1</WeeksInterval><DaysOfWeek><Sunday/><Wednesday/></DaysOfWeek>"
        "</ScheduleByWeek></CalendarTrigger>",
        "");
    std::string all;
    for (const char* now : {"2024-03-30T12:00:00", "2024-03-31T03:30:20", "2024-03-31T12:00:00",
                            "2024-04-01T03:30:20", "2024-04-02T12:00:00", "2024-04-03T02:30:20"})
        all += Tick(now);
    EXPECT_EQ(Count(all, "started"), 2u) << all;
    EXPECT_NE(all.find("scheduled start at 2024-03-31 03:30:00"), std::string::npos) << all;
    EXPECT_NE(all.find("scheduled start at 2024-04-03 02:30:00"), std::string::npos) << all;
    EXPECT_EQ(all.find("missed"), std::string::npos) << all;
    WaitForRuns(2);
}

// A task without a working folder starts in the home folder whether the tick or a user's
// "slsched run" from some other folder starts it; a time without seconds is a time.
TEST_F(SlschedDispatchTest, RunAndTickStartInOneFolderAndTakeATimeWithoutSeconds) {
    Add("Where", Daily0730, "");
    const std::string home = Dir / "home", elsewhere = Dir / "elsewhere";
    sltest::Run({"mkdir", "-p", home, elsewhere});
    const std::string record = Dir / "record";
    const std::vector<std::string> env = {"HOME=" + home, "STANDIN_RECORD=" + record};
    auto run = sltest::NoUserManager(Dir);
    run.insert(run.end(), env.begin(), env.end());
    const auto started =
        sltest::Run({SLSCHED_PATH, "--root", Root, "run", "Where"}, run, elsewhere);
    ASSERT_EQ(started.ExitCode, 0) << started.Output;
    EXPECT_EQ(sltest::WaitForText(record, "\n"), home + "\n");
    WaitForRuns(1);
    std::remove(record.c_str());

    const auto ticked = Tool({"tick", "--now", "2024-06-03T07:30"}, env);
    ASSERT_EQ(ticked.ExitCode, 0) << ticked.Output;
    EXPECT_NE(ticked.Output.find("Where: started (scheduled start at 2024-06-03 07:30:00)"),
              std::string::npos)
        << ticked.Output;
    EXPECT_EQ(sltest::WaitForText(record, "\n"), home + "\n");
    WaitForRuns(2);

    // A text that is no time is said to be none.
    const auto wrong = Tool({"tick", "--now", "tomorrow"});
    EXPECT_EQ(wrong.ExitCode, 2);
    EXPECT_NE(wrong.Output.find("\"tomorrow\" is no time"), std::string::npos) << wrong.Output;
}

TEST_F(SlschedDispatchTest, BatteryConditionRefusesTheStartWithAReason) {
    const std::string battery = Power + "/BAT0";
    sltest::Run({"mkdir", "-p", battery});
    sltest::WriteFile(battery + "/type", "Battery\n");
    sltest::WriteFile(battery + "/status", "Discharging\n");
    Add("Mains", Daily0730, "");
    Add("Anywhere", Daily0730, "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>");
    const std::string out = Tick("2024-06-03T07:30:20");
    EXPECT_NE(out.find("Mains: not started (scheduled start at 2024-06-03 07:30:00): on batteries"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Anywhere: started"), std::string::npos) << out;
    WaitForRuns(1);
}

TEST(TaskRandomDelayTest, SameDrawOnEveryTickAndWithinItsRange) {
    for (time_t start : {time_t(1717392600), time_t(1717479000)}) {
        const int64_t delay = TaskRandomDelay("Task", 0, start, 600);
        EXPECT_EQ(TaskRandomDelay("Task", 0, start, 600), delay);
        EXPECT_GE(delay, 0);
        EXPECT_LE(delay, 600);
    }
    EXPECT_EQ(TaskRandomDelay("Task", 0, 1717392600, 0), 0);
}

TEST_F(SlschedDispatchTest, InstallWritesUnitsThatSystemdAcceptsAndUninstallRemovesThem) {
    const std::string home = Dir / "home";
    const std::vector<std::string> env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config"};
    const auto installed = Tool({"install", "--no-activate"}, env);
    ASSERT_EQ(installed.ExitCode, 0) << installed.Output;
    const std::string units = home + "/.config/systemd/user/";
    const std::string timer = sltest::ReadFile(units + "stowline-tasks.timer");
    EXPECT_NE(timer.find("OnCalendar=minutely"), std::string::npos);
    EXPECT_NE(timer.find("Persistent=true"), std::string::npos);
    const std::string service = sltest::ReadFile(units + "stowline-tasks.service");
    EXPECT_NE(service.find("ExecStart=" + std::string(SLSCHED_PATH) + " --root " + Root + " tick"),
              std::string::npos)
        << service;
    // The end of a tick takes nothing along with it.
    EXPECT_NE(service.find("\nKillMode=process\n"), std::string::npos) << service;
    const auto verify = sltest::Run({"systemd-analyze", "verify", units + "stowline-tasks.timer",
                                     units + "stowline-tasks.service"});
    // The tool is part of systemd, which tools/setup installs: a missing tool is a failure.
    EXPECT_EQ(verify.ExitCode, 0) << verify.Output;
    const std::string autostart =
        sltest::ReadFile(home + "/.config/autostart/stowline-tasks.desktop");
    EXPECT_NE(autostart.find("[Desktop Entry]"), std::string::npos);
    EXPECT_NE(autostart.find(" event logon"), std::string::npos);

    ASSERT_EQ(Tool({"uninstall", "--no-activate"}, env).ExitCode, 0);
    EXPECT_TRUE(sltest::FolderEntries(units).empty());
    EXPECT_TRUE(sltest::FolderEntries(home + "/.config/autostart").empty());
}

TEST_F(SlschedDispatchTest, ARunIsStoppedAfterItsTimeLimit) {
    Add("Limited", Daily0730, "<ExecutionTimeLimit>PT1S</ExecutionTimeLimit>");
    const auto run = Tool({"run", "Limited"}, {"STANDIN_SLEEP_MS=600000"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    std::string history;
    for (int i = 0; i < 600 && history.find("time limit") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        history = sltest::ReadFile(Root + "/.history.log");
    }
    EXPECT_NE(history.find("Limited: stopped after its time limit (0x00041306)"), std::string::npos)
        << history;
}

TEST_F(SlschedDispatchTest, LogonEventStartsTheCurrentUsersLogonTasks) {
    Add("Mine", "<LogonTrigger><UserId>PC\\" + CurrentTaskUser() + "</UserId></LogonTrigger>", "");
    Add("AnyUser", "<LogonTrigger><Delay>PT1S</Delay></LogonTrigger>", "");
    Add("Other", "<LogonTrigger><UserId>PC\\someone-else</UserId></LogonTrigger>", "");
    Add("Timed", Daily0730, "");
    const auto run = Tool({"event", "logon"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    WaitForRuns(2);
    const std::string history = sltest::ReadFile(Root + "/.history.log");
    EXPECT_NE(history.find("Mine: started"), std::string::npos) << history;
    EXPECT_NE(history.find("AnyUser: started"), std::string::npos) << history;
    EXPECT_EQ(history.find("Other:"), std::string::npos) << history;
    EXPECT_EQ(history.find("Timed:"), std::string::npos) << history;
}

TEST(TaskConditionsTest, PowerAndNetworkFromTheSystemFolders) {
    sltest::TempDir dir;
    const std::string power = dir / "power", net = dir / "net";
    auto put = [](const std::string& path, const std::string& text) {
        sltest::Run({"mkdir", "-p", path.substr(0, path.rfind('/'))});
        sltest::WriteFile(path, text + "\n");
    };
    // A desktop: no supplies listed, only the loopback link.
    put(net + "/lo/operstate", "unknown");
    auto c = ReadTaskConditions(power, net);
    EXPECT_FALSE(c.OnBatteries);
    EXPECT_FALSE(c.NetworkAvailable);
    // A laptop unplugged, with its wireless link up.
    put(power + "/BAT0/type", "Battery");
    put(power + "/BAT0/status", "Discharging");
    put(power + "/AC/type", "Mains");
    put(power + "/AC/online", "0");
    put(net + "/wlan0/operstate", "up");
    c = ReadTaskConditions(power, net);
    EXPECT_TRUE(c.OnBatteries);
    EXPECT_TRUE(c.NetworkAvailable);
    // Plugged in again.
    put(power + "/AC/online", "1");
    EXPECT_FALSE(ReadTaskConditions(power, net).OnBatteries);
}

TEST_F(SlschedDispatchTest, TheRepeatedHourInAutumnRunsADailyTaskOnce) {
    Add("Night",
        "<CalendarTrigger><StartBoundary>2024-10-01T02:30:00+02:00</StartBoundary>"
        "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay></CalendarTrigger>",
        "");
    std::string all;
    // On 27 October 2024 the clocks go from 03:00 back to 02:00: 02:30 happens twice.
    for (const char* now :
         {"2024-10-27T01:00:00+02:00", "2024-10-27T02:30:20+02:00", "2024-10-27T02:31:20+02:00",
          "2024-10-27T02:29:20+01:00", "2024-10-27T02:30:20+01:00", "2024-10-27T02:31:20+01:00"})
        all += Tick(now);
    EXPECT_EQ(Count(all, "started"), 1u) << all;
    EXPECT_EQ(all.find("missed"), std::string::npos) << all;
    WaitForRuns(1);
}

namespace {

std::string RunUnit(const TTaskRunState& state) {
    for (const auto& [key, value] : state.Other)
        if (key == "RunUnit")
            return value;
    return {};
}

// A user service manager of the test's own (systemd --user with its own runtime folder
// and configuration), where the machine can run one; Why() says why not.
class TUserManager {
public:
    TUserManager(const sltest::TempDir& dir, std::vector<std::string> env) : FDir(dir) {
        const char* systemd = access("/usr/lib/systemd/systemd", X_OK) == 0
                                  ? "/usr/lib/systemd/systemd"
                              : access("/lib/systemd/systemd", X_OK) == 0 ? "/lib/systemd/systemd"
                                                                          : nullptr;
        if (!systemd) {
            FWhy = "systemd is not installed";
            return;
        }
        if (access("/run/systemd/system", F_OK) != 0) {
            FWhy = "the machine was not booted with systemd (no /run/systemd/system), so no "
                   "user service manager can run here";
            return;
        }
        const std::string run = dir / "manager-run", home = dir / "manager-home";
        mkdir(run.c_str(), 0700);
        mkdir(home.c_str(), 0700);
        FEnv = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home, "XDG_RUNTIME_DIR=" + run,
                "XDG_CONFIG_HOME=" + home + "/.config", "TZ=Europe/Berlin"};
        FEnv.insert(FEnv.end(), env.begin(), env.end());
        const std::string log = dir / "manager.log";
        std::vector<std::string> words = {systemd, "--user"};
        std::vector<char*> argv, envp;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        for (auto& e : FEnv)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        FPid = fork();
        if (FPid == 0) {
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            const int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            close_range(3, ~0U, 0);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        for (int i = 0; i < 600; ++i) {
            int status = 0;
            if (waitpid(FPid, &status, WNOHANG) == FPid) {
                FPid = -1;
                FWhy = "systemd --user ended at once: " + sltest::ReadFile(log);
                return;
            }
            const std::string state = Systemctl({"is-system-running"}).Output;
            if (state == "running\n" || state == "degraded\n")
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        FWhy = "systemd --user did not come up: " + sltest::ReadFile(log);
    }
    ~TUserManager() {
        if (FPid <= 0)
            return;
        kill(FPid, SIGTERM);
        for (int i = 0; i < 1200; ++i) {
            int status = 0;
            if (waitpid(FPid, &status, WNOHANG) == FPid)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
    TUserManager(const TUserManager&) = delete;
    TUserManager& operator=(const TUserManager&) = delete;

    bool Ready() const { return FPid > 0 && FWhy.empty(); }
    const std::string& Why() const { return FWhy; }
    const std::vector<std::string>& Env() const { return FEnv; }
    sltest::TRunResult Systemctl(std::vector<std::string> args) const {
        args.insert(args.begin(), {"systemctl", "--user"});
        return sltest::Run(args, FEnv);
    }

private:
    const sltest::TempDir& FDir;
    std::vector<std::string> FEnv;
    std::string FWhy;
    pid_t FPid = -1;
};

// Puts the process table the dispatcher looks at in a folder of the test's, and the real
// one back at the end.
class TFakeProcesses {
public:
    explicit TFakeProcesses(std::string dir) : FDir(std::move(dir)) {
        sltest::Run({"mkdir", "-p", FDir});
        TSystemRoots roots;
        roots.Proc = FDir;
        SetSystemRoots(roots);
    }
    ~TFakeProcesses() { SetSystemRoots({}); }
    TFakeProcesses(const TFakeProcesses&) = delete;
    TFakeProcesses& operator=(const TFakeProcesses&) = delete;
    void Add(int pid, const std::string& commandLine) {
        const std::string dir = FDir + "/" + std::to_string(pid);
        sltest::Run({"mkdir", "-p", dir});
        // The kernel separates the words with NULs.
        std::string words = commandLine + ' ';
        std::replace(words.begin(), words.end(), ' ', '\0');
        sltest::WriteFile(dir + "/cmdline", words);
    }

private:
    std::string FDir;
};

} // namespace

TEST_F(SlschedDispatchTest, ARunningTaskLeavesTheTickFreeForTheNextStart) {
    Add("Long", Daily0730, "");
    Add("Next",
        "<CalendarTrigger><StartBoundary>2024-05-01T07:31:00</StartBoundary>"
        "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay></CalendarTrigger>",
        "");
    const auto first = Tool({"tick", "--now", "2024-06-03T07:30:20"}, {"STANDIN_SLEEP_MS=20000"});
    ASSERT_NE(first.Output.find("Long: started"), std::string::npos) << first.Output;
    // While the 20-second run goes on, nothing holds the tick's lock...
    const int fd = open((Root + "/.tick.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
    // ...so the next minute's tick starts what is due then, on time.
    const std::string second = Tick("2024-06-03T07:31:20");
    EXPECT_NE(second.find("Next: started (scheduled start at 2024-06-03 07:31:00)"),
              std::string::npos)
        << second;
    EXPECT_EQ(Tick("2024-06-03T07:32:20").find("missed"), std::string::npos);
    EXPECT_TRUE(TTaskStore::Open(Root, "\\").IsRunning("Long"));
    ASSERT_EQ(Tool({"stop", "Long"}).ExitCode, 0);
    const std::string history =
        sltest::WaitForText(Root + "/.history.log", "Long: stopped: terminated by signal 15");
    sltest::WaitForText(Root + "/.history.log", "Next: ended with exit code 0");
    EXPECT_EQ(history.find("missed"), std::string::npos) << history;
}

TEST_F(SlschedDispatchTest, UnderAUserServiceManagerEachRunIsAUnitOfItsOwn) {
    const sltest::TServiceStubs manager(Dir / "stubs");
    manager.Set("manager");
    Add("Long", Daily0730, "");
    const std::string tick =
        Tool({"tick", "--now", "2024-06-03T07:30:20"}, {manager.Path(), "STANDIN_SLEEP_MS=600000"})
            .Output;
    ASSERT_NE(tick.find("Long: started"), std::string::npos) << tick;
    const TTaskStore store = TTaskStore::Open(Root, "\\");
    const std::string unit = RunUnit(store.State("Long"));
    EXPECT_EQ(unit.rfind("stowline-task-Long-", 0), 0u) << unit;
    // The runner of the tool, started as a transient unit that outlives the tick, is
    // collected when it ends, and hands a stop to the program.
    const std::string calls = manager.Calls();
    EXPECT_NE(calls.find("systemd-run|--user|--unit=" + unit + "|--collect|"), std::string::npos)
        << calls;
    EXPECT_NE(calls.find("|--property=KillMode=mixed|"), std::string::npos) << calls;
    EXPECT_NE(calls.find("|--|" + std::string(SLSCHED_PATH) + "|--root|" + Root + "|runner|Long|"),
              std::string::npos)
        << calls;
    EXPECT_TRUE(store.IsRunning("Long"));
    // Stop stops that unit.
    ASSERT_EQ(Tool({"stop", "Long"}, {manager.Path()}).ExitCode, 0);
    EXPECT_NE(manager.Calls().find("systemctl|--user|stop|" + unit + "|"), std::string::npos);
    sltest::WaitForText(Root + "/.history.log", "Long: stopped: terminated by signal 15");

    // What the program writes goes to the unit's journal, and its last lines into the
    // history.
    const std::string file = Dir / "talk.xml";
    sltest::WriteFile(file, sltest::TaskDocument("/bin/sh", "-c \"echo hello from the task\""));
    ASSERT_EQ(Tool({"add", "--xml", file, "--name", "Talk"}).ExitCode, 0);
    ASSERT_EQ(Tool({"run", "Talk"}, {manager.Path()}).ExitCode, 0);
    sltest::WaitForText(Root + "/.history.log", "Talk: ended with exit code 0");
    EXPECT_NE(sltest::ReadFile(manager / "journal").find("hello from the task\n"),
              std::string::npos);
    EXPECT_NE(sltest::ReadFile(Root + "/.history.log").find("Talk: output: hello from the task\n"),
              std::string::npos);
}

TEST_F(SlschedDispatchTest, RunsOutliveTheTimersServiceUnderARealUserManager) {
    const TUserManager manager(Dir,
                               {"STANDIN_SLEEP_MS=600000", "STOWLINE_POWER_SUPPLY_DIR=" + Power});
    if (!manager.Ready())
        GTEST_SKIP() << manager.Why();
    const auto install = sltest::Run({SLSCHED_PATH, "--root", Root, "install"}, manager.Env());
    ASSERT_EQ(install.ExitCode, 0) << install.Output;
    EXPECT_EQ(manager.Systemctl({"is-active", "stowline-tasks.timer"}).Output, "active\n");
    // A task due now; the timer's service runs one tick and ends, the run goes on.
    Add("Long",
        "<TimeTrigger><StartBoundary>" +
            FormatTaskTime(InstantToLocal(std::time(nullptr) - 30), false) +
            "</StartBoundary></TimeTrigger>",
        "");
    const auto tick = manager.Systemctl({"start", "stowline-tasks.service"});
    ASSERT_EQ(tick.ExitCode, 0) << tick.Output;
    const TTaskStore store = TTaskStore::Open(Root, "\\");
    const std::string unit = RunUnit(store.State("Long"));
    ASSERT_FALSE(unit.empty()) << sltest::ReadFile(Root + "/.history.log");
    EXPECT_EQ(manager.Systemctl({"is-active", "stowline-tasks.service"}).Output, "inactive\n");
    EXPECT_EQ(manager.Systemctl({"is-active", unit}).Output, "active\n");
    EXPECT_NE(manager.Systemctl({"list-units", "stowline-task-*"}).Output.find(unit),
              std::string::npos);
    EXPECT_TRUE(store.IsRunning("Long"));
    // Stop stops the unit; the runner records how the program ended.
    const auto stop = sltest::Run({SLSCHED_PATH, "--root", Root, "stop", "Long"}, manager.Env());
    ASSERT_EQ(stop.ExitCode, 0) << stop.Output;
    EXPECT_NE(manager.Systemctl({"is-active", unit}).Output, "active\n");
    sltest::WaitForText(Root + "/.history.log", "Long: stopped: terminated by signal 15");
    EXPECT_EQ(store.State("Long").LastResult, TaskCodes::Terminated);
}

TEST_F(SlschedDispatchTest, RegisteringSaysEachTimeWhenNothingWillStartTheTasks) {
    const sltest::TServiceStubs stubs(Dir / "stubs");
    stubs.Set("crontab-refused");
    // The user's own store: nothing moves it, so registering looks after its timer.
    const std::string data = Dir / "data", home = Dir / "home";
    const std::string own = data + "/Stowline6/tasks";
    const std::vector<std::string> env = {stubs.Path(),
                                          "STOWLINE_TASKS_DIR=",
                                          "XDG_DATA_HOME=" + data,
                                          "HOME=" + home,
                                          "XDG_CONFIG_HOME=" + home + "/.config",
                                          "STOWLINE_POWER_SUPPLY_DIR=" + Power};
    const std::string file = Dir / "task.xml";
    sltest::WriteFile(
        file, sltest::TaskDocument("x", "", "<Triggers>" + std::string(Daily0730) + "</Triggers>"));
    auto tool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {SLSCHED_PATH, "--root", own});
        return sltest::Run(args, env);
    };
    for (const char* name : {"First", "Second"}) {
        const auto added = tool({"add", "--xml", file, "--name", name});
        EXPECT_EQ(added.ExitCode, 0) << added.Output;
        EXPECT_NE(added.Output.find("Registered " + std::string(name)), std::string::npos);
        EXPECT_NE(added.Output.find(std::string(name) + " will not start on its own: nothing "
                                                        "will start the tasks: no user service "
                                                        "manager answers"),
                  std::string::npos)
            << added.Output;
        EXPECT_NE(added.Output.find("no crontab line starts them"), std::string::npos);
        EXPECT_NE(added.Output.find("(0x00041305)"), std::string::npos) << added.Output;
    }
    // The first registration tried to install the timer.
    EXPECT_NE(sltest::ReadFile(home + "/.config/systemd/user/stowline-tasks.timer").size(), 0u);
    auto list = tool({"list"}).Output;
    EXPECT_EQ(sltest::CountOf(list, "not scheduled"), 2u) << list;
    EXPECT_NE(list.find("Not scheduled: no user service manager answers"), std::string::npos)
        << list;

    // With the timer active in the user's manager, nothing is said and the next runs show.
    stubs.Set("manager");
    stubs.Set("timer-active");
    const auto added = tool({"add", "--xml", file, "--name", "Third"});
    EXPECT_EQ(added.ExitCode, 0);
    EXPECT_EQ(added.Output.find("0x00041305"), std::string::npos) << added.Output;
    list = tool({"list"}).Output;
    EXPECT_EQ(list.find("not scheduled"), std::string::npos) << list;
    EXPECT_EQ(sltest::CountOf(list, " 07:30:00"), 3u) << list;
}

TEST(TaskDispatcherCronTest, ACrontabLineCountsOnlyWhileACronDaemonRuns) {
    sltest::TempDir dir;
    const sltest::TServiceStubs stubs(dir / "stubs");
    sltest::EnvGuard path("PATH", stubs.Path().substr(5));
    sltest::EnvGuard moved("STOWLINE_TASKS_DIR", nullptr);
    sltest::EnvGuard data("XDG_DATA_HOME", dir / "data");
    sltest::EnvGuard config("XDG_CONFIG_HOME", dir / "config");
    TFakeProcesses processes(dir / "proc");
    processes.Add(1, "/sbin/init");
    processes.Add(310, "/usr/sbin/anacron -d");
    const std::string root = TTaskStore::DefaultRoot();

    // No user service manager: installing falls back to a crontab line, which starts
    // nothing without a cron daemon.
    std::vector<std::string> report;
    EXPECT_FALSE(InstallDispatcher("/usr/bin/slsched", root, true, report));
    std::string all;
    for (const auto& line : report)
        all += line + "\n";
    EXPECT_NE(all.find("crontab line added"), std::string::npos) << all;
    EXPECT_NE(all.find("no cron daemon runs: scheduled tasks will not start until one does"),
              std::string::npos)
        << all;
    // The line is there: the report does not go on to say it could not be installed.
    EXPECT_EQ(all.find("neither a user timer nor a crontab line"), std::string::npos) << all;
    // And every later registration says so, not only the first.
    for (int i = 0; i < 2; ++i) {
        std::string why;
        EXPECT_FALSE(EnsureDispatcher(root, why));
        EXPECT_NE(why.find("the crontab line is there, but no cron daemon runs"), std::string::npos)
            << why;
    }
    processes.Add(4242, "/usr/sbin/cron -f");
    std::string why;
    EXPECT_TRUE(EnsureDispatcher(root, why)) << why;
    report.clear();
    EXPECT_TRUE(InstallDispatcher("/usr/bin/slsched", root, true, report));
}

// What cron makes of the command part of a crontab line: a "%" without a backslash
// before it ends the command (the rest is its input), "\%" is a "%", every other backslash
// stays for the shell.
std::string CronRunsAsCommand(const std::string& line) {
    size_t at = 0;
    for (int field = 0; field < 5; ++field) {
        at = line.find_first_not_of(' ', at);
        at = line.find(' ', at);
    }
    const std::string command = line.substr(line.find_first_not_of(' ', at));
    std::string out;
    for (size_t i = 0; i < command.size(); ++i) {
        if (command[i] == '\\' && i + 1 < command.size()) {
            if (command[i + 1] != '%')
                out += command[i];
            out += command[++i];
            continue;
        }
        if (command[i] == '%')
            break;
        out += command[i];
    }
    return out;
}

// A tasks folder whose path holds "%" (and what the shell would read otherwise) is
// started by the crontab line as it is.
TEST(TaskDispatcherCronTest, TheCrontabLineStartsTheTickForAnyFolderName) {
    sltest::TempDir dir;
    const sltest::TServiceStubs stubs(dir / "stubs");
    const std::string data = dir / "100% \\%d \"$HOME\" `x`";
    sltest::EnvGuard path("PATH", stubs.Path().substr(5));
    sltest::EnvGuard moved("STOWLINE_TASKS_DIR", nullptr);
    sltest::EnvGuard xdg("XDG_DATA_HOME", data);
    sltest::EnvGuard config("XDG_CONFIG_HOME", dir / "config");
    TFakeProcesses processes(dir / "proc");
    processes.Add(4242, "/usr/sbin/cron -f");
    const std::string root = TTaskStore::DefaultRoot();
    ASSERT_EQ(root, data + "/Stowline6/tasks");
    TTaskStore store = TTaskStore::Open(root, "\\");
    TTaskDocument document = TTaskDocument::Parse(sltest::TaskDocument(
        sltest::StandinPath(), "",
        "<Triggers><TimeTrigger><StartBoundary>2024-05-01T07:30:00</StartBoundary>"
        "</TimeTrigger></Triggers>"));
    store.Register("Watched", document, {}, TTaskLogon::Token);

    std::vector<std::string> report;
    EXPECT_TRUE(InstallDispatcher(SLSCHED_PATH, root, true, report));
    std::string line;
    for (std::istringstream table(sltest::ReadFile(stubs / "crontab.txt"));
         std::getline(table, line);)
        if (line.find("# stowline-tasks") != std::string::npos)
            break;
    ASSERT_NE(line.find("# stowline-tasks"), std::string::npos);
    // Run as cron would run it: its tick looks at the task of that folder.
    const auto tick =
        sltest::Run({"/bin/sh", "-c", CronRunsAsCommand(line)}, sltest::NoUserManager(dir));
    EXPECT_EQ(tick.ExitCode, 0) << line << "\n" << tick.Output;
    EXPECT_NE(store.State("Watched").LastCheck, 0) << line;
}

TEST(TaskDispatcherCronTest, EachRegistrationTriesAgainAndSaysWhatToDo) {
    sltest::TempDir dir;
    const sltest::TServiceStubs stubs(dir / "stubs");
    sltest::EnvGuard path("PATH", stubs.Path().substr(5));
    sltest::EnvGuard moved("STOWLINE_TASKS_DIR", nullptr);
    sltest::EnvGuard data("XDG_DATA_HOME", dir / "data");
    sltest::EnvGuard config("XDG_CONFIG_HOME", dir / "config");
    TFakeProcesses processes(dir / "proc");
    processes.Add(1, "/sbin/init");
    processes.Add(4242, "/usr/sbin/cron -f");
    const std::string root = TTaskStore::DefaultRoot();

    // No user service manager, and the crontab refuses the line at first.
    stubs.Set("crontab-refused");
    std::string why;
    EXPECT_FALSE(EnsureDispatcher(root, why));
    // Each reason once, on lines of their own, and the remedy.
    EXPECT_EQ(sltest::CountOf(why, "no user service manager"), 1u) << why;
    EXPECT_NE(why.find("the crontab could not be written"), std::string::npos) << why;
    EXPECT_NE(why.find("run \"slsched install\""), std::string::npos) << why;
    std::istringstream lines(why);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 100u) << line;

    // The next registration, with a crontab that takes the line, adds it: the tasks start.
    ASSERT_EQ(std::remove((stubs / "crontab-refused").c_str()), 0);
    why.clear();
    EXPECT_TRUE(EnsureDispatcher(root, why)) << why;
    EXPECT_NE(sltest::ReadFile(stubs / "crontab.txt").find("# stowline-tasks"), std::string::npos);
}

TEST_F(SlschedDispatchTest, AFailedRunIsRestartedAsOftenAsTheTaskSays) {
    const std::string restart =
        "<RestartOnFailure><Interval>PT1S</Interval><Count>2</Count></RestartOnFailure>";
    Add("Fails", Daily0730, restart);
    Add("Works", Daily0730, restart);
    const std::string record = Dir / "record";
    const auto run =
        Tool({"run", "Fails"}, {"STANDIN_EXIT=3", "STANDIN_RECORD=" + record, "STANDIN_APPEND=1"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    sltest::WaitForText(Root + "/.history.log", "Fails: ended with exit code 3", 3);
    const TTaskStore store = TTaskStore::Open(Root, "\\");
    for (int i = 0; i < 600 && store.IsRunning("Fails"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_FALSE(store.IsRunning("Fails"));
    const std::string history = sltest::ReadFile(Root + "/.history.log");
    EXPECT_NE(history.find("Fails: started " + sltest::StandinPath() +
                           " (restart 2 of 2 after a failure)"),
              std::string::npos)
        << history;
    EXPECT_EQ(sltest::CountOf(history, "Fails: ended with exit code 3"), 3u) << history;
    EXPECT_EQ(sltest::CountOf(sltest::ReadFile(record), "---\n"), 3u);
    EXPECT_EQ(store.State("Fails").LastResult, 3u);

    // A run that went well is not repeated.
    std::remove(record.c_str());
    ASSERT_EQ(Tool({"run", "Works"}, {"STANDIN_RECORD=" + record, "STANDIN_APPEND=1"}).ExitCode, 0);
    sltest::WaitForText(Root + "/.history.log", "Works: ended with exit code 0");
    for (int i = 0; i < 600 && store.IsRunning("Works"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sltest::CountOf(sltest::ReadFile(record), "---\n"), 1u);
    EXPECT_EQ(sltest::ReadFile(Root + "/.history.log").find("Works: restarts"), std::string::npos);
}

TEST_F(SlschedDispatchTest, AnExpiredTaskIsDeletedWhenItAsksToBe) {
    const std::string ending = "<TimeTrigger><StartBoundary>2024-06-03T07:30:00</StartBoundary>"
                               "<EndBoundary>2024-06-03T08:00:00</EndBoundary></TimeTrigger>";
    Add("Expiring", ending, "<DeleteExpiredTaskAfter>PT1H</DeleteExpiredTaskAfter>");
    Add("Kept", ending, "");
    Add("Endless", Daily0730, "<DeleteExpiredTaskAfter>PT0S</DeleteExpiredTaskAfter>");
    Add("PartlyEnding", ending + std::string(Daily0730),
        "<DeleteExpiredTaskAfter>PT0S</DeleteExpiredTaskAfter>");
    EXPECT_EQ(Tick("2024-06-03T08:59:20"), "");
    const std::string deleted = Tick("2024-06-03T09:00:20");
    EXPECT_EQ(deleted, "2024-06-03 09:00:20 Expiring: deleted: its triggers ended at 2024-06-03 "
                       "08:00:00\n");
    EXPECT_EQ(TTaskStore::Open(Root, "\\").TaskNames(),
              (std::vector<std::string>{"Endless", "Kept", "PartlyEnding"}));
}

// Every run ends at its time limit, the one a start by hand has too: a task made by the
// wizard keeps the limit on its trigger. A program that does not end when asked is killed
// with its process group a while later. The history says how each ended.
TEST_F(SlschedDispatchTest, EveryRunEndsAtItsTimeLimitStartedByHandOrNot) {
    Add("Limited",
        "<CalendarTrigger><StartBoundary>2024-05-01T07:30:00</StartBoundary>"
        "<ExecutionTimeLimit>PT1S</ExecutionTimeLimit>"
        "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay></CalendarTrigger>",
        "");
    const std::string file = Dir / "stubborn.xml";
    sltest::WriteFile(
        file,
        sltest::TaskDocument("/bin/sh", "-c \"trap '' TERM; sleep 600\"",
                             "<Settings><ExecutionTimeLimit>PT1S</ExecutionTimeLimit></Settings>"));
    ASSERT_EQ(Tool({"add", "--xml", file, "--name", "Stubborn"}).ExitCode, 0);

    const auto run = Tool({"run", "Limited"}, {"STANDIN_SLEEP_MS=600000"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    ASSERT_EQ(Tool({"run", "Stubborn"}).ExitCode, 0);
    sltest::WaitForText(Root + "/.history.log",
                        "Limited: stopped after its time limit (0x00041306)");
    const std::string history = sltest::WaitForText(
        Root + "/.history.log",
        "Stubborn: stopped after its time limit (killed: it did not end within 10 s of being "
        "asked) (0x00041306)");
    const TTaskStore store = TTaskStore::Open(Root, "\\");
    for (const char* name : {"Limited", "Stubborn"}) {
        for (int i = 0; i < 600 && store.IsRunning(name); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(store.IsRunning(name)) << name;
        EXPECT_EQ(store.State(name).LastResult, TaskCodes::Terminated) << name;
    }
    // Nothing of the stubborn program's group is left.
    EXPECT_EQ(sltest::Run({"pgrep", "-f", "trap '' TERM; sleep 600"}).ExitCode, 1) << history;
}

namespace {

pid_t ProgramOf(const TTaskStore& store, const std::string& name) {
    return static_cast<pid_t>(std::atol(TaskStateValue(store.State(name), TaskRunPidKey).c_str()));
}

bool ProcessGone(pid_t pid) {
    return TaskProcessStart(pid).empty();
}

} // namespace

// A runner killed from outside (the OOM killer, a user) leaves its program running: the
// task still reads "Running", a second start is refused, Stop ends the program, and once
// a program of a killed runner has ended, the next tick records it.
TEST_F(SlschedDispatchTest, AProgramWhoseRunnerWasKilledStillCountsAsRunning) {
    Add("Orphan", Daily0730, "");
    const TTaskStore store = TTaskStore::Open(Root, "\\");
    const auto killRunner = [&] {
        const pid_t runner = TTaskRunLock::Holder(store.RunLockPath("Orphan"));
        ASSERT_GT(runner, 0);
        ASSERT_EQ(kill(runner, SIGKILL), 0);
        for (int i = 0; i < 600 && TTaskRunLock::IsHeld(store.RunLockPath("Orphan")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_FALSE(TTaskRunLock::IsHeld(store.RunLockPath("Orphan")));
    };

    ASSERT_EQ(Tool({"run", "Orphan"}, {"STANDIN_SLEEP_MS=600000"}).ExitCode, 0);
    const pid_t program = ProgramOf(store, "Orphan");
    ASSERT_GT(program, 0);
    killRunner();
    ASSERT_FALSE(ProcessGone(program));
    EXPECT_TRUE(store.IsRunning("Orphan"));
    EXPECT_NE(Tool({"list"}).Output.find("Orphan                           Running"),
              std::string::npos);
    // Neither a start by hand nor a trigger starts a second copy.
    const auto again = Tool({"run", "Orphan"});
    EXPECT_EQ(again.ExitCode, 1) << again.Output;
    EXPECT_NE(again.Output.find("0x8004131f"), std::string::npos) << again.Output;
    const std::string tick = Tick("2024-06-03T07:30:20");
    EXPECT_NE(tick.find("Orphan: not started (scheduled start at 2024-06-03 07:30:00): An "
                        "instance of this task is already running."),
              std::string::npos)
        << tick;
    // Stop reaches the program.
    const auto stop = Tool({"stop", "Orphan"});
    EXPECT_EQ(stop.ExitCode, 0) << stop.Output;
    for (int i = 0; i < 600 && !ProcessGone(program); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(ProcessGone(program));
    EXPECT_FALSE(store.IsRunning("Orphan"));
    EXPECT_NE(sltest::ReadFile(Root + "/.history.log")
                  .find("Orphan: stopped: its runner had gone; the program was terminated "
                        "(0x00041306)"),
              std::string::npos);

    // A program that ends after its runner was killed: the next tick says so.
    ASSERT_EQ(Tool({"run", "Orphan"}, {"STANDIN_SLEEP_MS=600000"}).ExitCode, 0);
    const pid_t second = ProgramOf(store, "Orphan");
    ASSERT_GT(second, 0);
    killRunner();
    ASSERT_EQ(kill(-second, SIGKILL), 0);
    for (int i = 0; i < 600 && !ProcessGone(second); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string settled = Tick("2024-06-03T07:31:20");
    EXPECT_NE(settled.find("Orphan: ended while its runner was gone (process " +
                           std::to_string(second) + "); how it ended is not known (0x80004005)"),
              std::string::npos)
        << settled;
    EXPECT_FALSE(store.IsRunning("Orphan"));
    EXPECT_EQ(Tick("2024-06-03T07:32:20"), "");
}

// A run started before any tick has settled the run of a killed runner records that
// run's end, and keeps its own run lock to its end: Stop then reaches its runner, which
// ends the program as a stop, not as a program whose runner had gone.
TEST_F(SlschedDispatchTest, ARunAfterAnUnsettledOrphanKeepsItsRunLock) {
    Add("Orphan", Daily0730, "");
    const TTaskStore store = TTaskStore::Open(Root, "\\");
    const std::string lock = store.RunLockPath("Orphan");
    ASSERT_EQ(Tool({"run", "Orphan"}, {"STANDIN_SLEEP_MS=600000"}).ExitCode, 0);
    const pid_t first = ProgramOf(store, "Orphan");
    ASSERT_GT(first, 0);
    const pid_t firstRunner = TTaskRunLock::Holder(lock);
    ASSERT_GT(firstRunner, 0);
    ASSERT_EQ(kill(firstRunner, SIGKILL), 0);
    ASSERT_EQ(kill(-first, SIGKILL), 0);
    for (int i = 0; i < 600 && (TTaskRunLock::IsHeld(lock) || !ProcessGone(first)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(ProcessGone(first));

    ASSERT_EQ(Tool({"run", "Orphan"}, {"STANDIN_SLEEP_MS=600000"}).ExitCode, 0);
    const pid_t second = ProgramOf(store, "Orphan");
    ASSERT_GT(second, 0);
    const pid_t runner = TTaskRunLock::Holder(lock);
    EXPECT_GT(runner, 0);
    EXPECT_NE(sltest::ReadFile(Root + "/.history.log")
                  .find("Orphan: ended while its runner was gone (process " +
                        std::to_string(first) + ")"),
              std::string::npos);

    const auto stop = Tool({"stop", "Orphan"});
    EXPECT_EQ(stop.ExitCode, 0) << stop.Output;
    for (int i = 0; i < 600 && (store.IsRunning("Orphan") || TTaskRunLock::IsHeld(lock)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(ProcessGone(second));
    EXPECT_FALSE(store.IsRunning("Orphan"));
    const std::string history = sltest::ReadFile(Root + "/.history.log");
    EXPECT_NE(history.find("Orphan: stopped: terminated by signal 15"), std::string::npos)
        << history;
    EXPECT_EQ(history.find("its runner had gone"), std::string::npos) << history;
}

// A tick killed while it starts forty due tasks, and a second tick in the same minute:
// each task is started once for its start time. The first tick is killed while the
// runner of its first task waits for the store's lock, which the test holds: the runner
// goes on once the lock is free, and the killed tick never noted its look at the task.
TEST_F(SlschedDispatchTest, ATickKilledHalfWayStartsNoTaskTwice) {
    constexpr int kTasks = 40;
    const std::string runs = Dir / "runs";
    const std::string file = Dir / "task.xml";
    for (int i = 0; i < kTasks; ++i) {
        const std::string name = "Task" + std::to_string(100 + i);
        sltest::WriteFile(
            file, sltest::TaskDocument(sltest::StandinPath(), name,
                                       "<Triggers>" + std::string(Daily0730) + "</Triggers>"));
        ASSERT_EQ(Tool({"add", "--xml", file, "--name", name}).ExitCode, 0);
    }
    std::vector<std::string> env = sltest::NoUserManager(Dir);
    env.insert(env.end(), {"STOWLINE_POWER_SUPPLY_DIR=" + Power, "STANDIN_RUNS=" + runs});
    const TTaskStore store = TTaskStore::Open(Root, "\\");
    {
        const int lock = open((Root + "/.lock").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
        const sltest::TChildVectors tick(
            {SLSCHED_PATH, "--root", Root, "tick", "--now", "2024-06-03T07:30:20"}, env);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, tick.Argv()[0], nullptr, nullptr, tick.Argv(), tick.Envp()), 0);
        // The first task's runner has its run lock: the tick waits for its answer.
        for (int i = 0; i < 6000 && !TTaskRunLock::IsHeld(store.RunLockPath("Task100")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(TTaskRunLock::IsHeld(store.RunLockPath("Task100")));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(lock);
    }
    sltest::WaitForText(Root + "/.history.log", "Task100: ended with exit code 0");
    for (int i = 0; i < 600 && store.IsRunning("Task100"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto second =
        sltest::Run({SLSCHED_PATH, "--root", Root, "tick", "--now", "2024-06-03T07:30:50"}, env);
    EXPECT_EQ(second.ExitCode, 0) << second.Output;
    WaitForRuns(kTasks);
    for (int i = 0; i < kTasks; ++i) {
        const std::string name = "Task" + std::to_string(100 + i);
        for (int k = 0; k < 600 && store.IsRunning(name); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string lines = sltest::ReadFile(runs);
    for (int i = 0; i < kTasks; ++i) {
        const std::string name = "Task" + std::to_string(100 + i);
        EXPECT_EQ(sltest::CountOf(lines, "\t" + name + "\n"), 1u) << name << "\n" << lines;
    }
}

namespace {

// How many descriptors this process has open on the file.
size_t DescriptorsOn(const std::string& path) {
    const std::filesystem::path file = std::filesystem::canonical(path);
    size_t n = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        n += std::filesystem::read_symlink(fd.path(), error) == file;
    }
    return n;
}

} // namespace

// A look at a run whose runner has gone records the run's end only while the state still
// names that run: when its runner, or another look, recorded the end while this look
// waited for the folder's lock, the look says nothing.
TEST_F(SlschedDispatchTest, ARunSettledMeanwhileIsNotReportedAgain) {
    Add("Ended", Daily0730, "");
    TTaskStore store = TTaskStore::Open(Root, "\\");
    // The state names a program that has ended (its start is not this process's), and no
    // runner holds the run lock.
    store.UpdateState("Ended", [](TTaskRunState& s) {
        s.LastResult = TaskCodes::Running;
        s.Other.emplace_back(TaskRunPidKey, std::to_string(getpid()));
        s.Other.emplace_back(TaskRunStartKey, "0@another boot");
    });
    const std::string lock = Root + "/.lock";
    const int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    std::vector<std::string> lines;
    std::thread look([&] { SettleOrphanedRun(store, "Ended", &lines); });
    // The look has read the state and waits for the lock to record the end...
    for (int i = 0; i < 6000 && DescriptorsOn(lock) < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(DescriptorsOn(lock), 2u);
    // ...which the run's runner records first.
    sltest::WriteFile(store.StatePath("Ended"), "LastResult=0x00000000\n");
    close(fd);
    look.join();
    EXPECT_TRUE(lines.empty()) << lines.front();
    const std::string history = Root + "/.history.log";
    if (access(history.c_str(), F_OK) == 0) {
        EXPECT_EQ(sltest::ReadFile(history).find("ended while its runner was gone"),
                  std::string::npos);
    }
    EXPECT_EQ(store.State("Ended").LastResult, 0u);
}

// Stop ends a program whose runner has gone; a run started while Stop waited for that
// program to end is the new run's to record: Stop's record of the end does not take it
// out of the state.
TEST_F(SlschedDispatchTest, StoppingAnOrphanLeavesARunStartedMeanwhileInTheState) {
    Add("Orphan", Daily0730, "");
    TTaskStore store = TTaskStore::Open(Root, "\\");
    // The program of a killed runner: it leads its process group, notes the request to
    // end and goes on, so that Stop waits its while before it kills it.
    const std::string asked = Dir / "asked";
    const sltest::TChildVectors program(
        {"/bin/sh", "-c", "trap 'echo asked >> \"$0\"' TERM; while :; do sleep 1; done", asked},
        {});
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    ASSERT_EQ(
        posix_spawn(&pid, program.Argv()[0], nullptr, &attributes, program.Argv(), program.Envp()),
        0);
    posix_spawnattr_destroy(&attributes);
    store.UpdateState("Orphan", [&](TTaskRunState& s) {
        s.LastResult = TaskCodes::Running;
        s.Other.emplace_back(TaskRunPidKey, std::to_string(pid));
        s.Other.emplace_back(TaskRunStartKey, TaskProcessStart(pid));
    });
    uint32_t stopped = 0;
    std::thread stop([&] { stopped = StopStoredTask(store, "Orphan"); });
    // Stop has asked the program to end; a new run starts (its runner has it in the state).
    sltest::WaitForText(asked, "asked");
    const std::string newRun = std::to_string(getpid());
    store.UpdateState("Orphan", [&](TTaskRunState& s) {
        std::erase_if(s.Other, [](auto& kv) { return kv.first == TaskRunPidKey; });
        s.Other.emplace_back(TaskRunPidKey, newRun);
    });
    stop.join();
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(stopped, 0u);
    EXPECT_NE(sltest::ReadFile(Root + "/.history.log")
                  .find("Orphan: stopped: its runner had gone; the program was killed"),
              std::string::npos);
    const TTaskRunState state = store.State("Orphan");
    EXPECT_EQ(TaskStateValue(state, TaskRunPidKey), newRun);
    EXPECT_EQ(state.LastResult, TaskCodes::Running);
}
