// The dispatcher with a fake clock: "slsched tick --now" as the timer would run it, the
// runs it starts, the starts it counts as missed, and the timer files it installs.
#include "TaskServiceTestTz.h"
#include "platform/TaskService.h"
#include "services/TaskDispatcher.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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
        return sltest::Run(args, env);
    }
    // Registers a task that starts the stand-in; trigger is the XML of one trigger.
    void Add(const std::string& name, const std::string& trigger, const std::string& settings) {
        const std::string file = Dir / "task.xml";
        sltest::WriteFile(file, "<Task xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/"
                                "task\"><Triggers>" +
                                    trigger + "</Triggers><Settings>" + settings +
                                    "</Settings><Actions><Exec><Command>" + sltest::StandinPath() +
                                    "</Command></Exec></Actions></Task>");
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
    const auto verify = sltest::Run({"systemd-analyze", "verify", units + "stowline-tasks.timer",
                                     units + "stowline-tasks.service"});
    // The tool is part of systemd; without it the keys above count.
    if (verify.ExitCode != 127) {
        EXPECT_EQ(verify.ExitCode, 0) << verify.Output;
    }
    const std::string autostart =
        sltest::ReadFile(home + "/.config/autostart/stowline-tasks.desktop");
    EXPECT_NE(autostart.find("[Desktop Entry]"), std::string::npos);
    EXPECT_NE(autostart.find(" event logon"), std::string::npos);

    ASSERT_EQ(Tool({"uninstall", "--no-activate"}, env).ExitCode, 0);
    EXPECT_TRUE(sltest::FolderEntries(units).empty());
    EXPECT_TRUE(sltest::FolderEntries(home + "/.config/autostart").empty());
}
