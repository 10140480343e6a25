// The task wizard's logic without a window: the settings page's command line read and
// written per kind, the unit rules of the number fields, and the control state loaded
// from a task and written back.
#include "services/dialogs/core/TaskWizardModel.h"

#include "foundation/DateTimeUtils.h"
#include "platform/TaskService.h"
#include "services/TaskServiceTestTz.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace sl;

namespace {

// Kind sits beside the page because reading can change both: an option that names another run
// switches the kind the caller started with.
struct TParsed {
    TSlAction Kind;
    TTaskOptionsPage Page;
};

TParsed Parse(TSlAction kind, const std::string& args, const std::string& folder = "/home/u/") {
    TParsed p{kind, {}};
    // The page is reset before the reader sees it, so the result depends on the arguments alone.
    // The reader is bound to the fields of p, which is why its findings are in p when it is
    // returned.
    ResetSettingsPage(p.Page);
    TTaskOptionsReader reader(p.Kind, p.Page, folder);
    reader.ParseTaskOptions(args);
    return p;
}

// The command line the page writes back after reading `args`.
std::string RoundTrip(TSlAction kind, const std::string& args,
                      const std::string& folder = "/home/u/") {
    TTaskWizardState s;
    s.Kind = kind;
    s.Path = folder;
    const TParsed p = Parse(kind, args, folder);
    // The kind taken here is the one the reader ended with, not the one passed in. The writer
    // picks the head of the command line by kind, so a stale kind would put the wrong words after
    // the task files.
    s.Kind = p.Kind;
    s.Page = p.Page;
    return TaskArguments(s);
}

} // namespace

// The comparison is exact, down to the two blanks between the task files and the options. A row
// without /prompt comes back with /prompt:delay /wait:3, while quiet and silent are written
// without a wait.
TEST(TaskOptionsTest, ReadAndWrittenBackPerKind) {
    struct Case {
        TSlAction Kind;
        std::string Args;
        std::string Written; // after reading the args
    };
    // The written text is a normal form, not a copy. Relative files get the folder in front, /hide
    // is added even if it was not given, and short words are spelled out: /sp:slow becomes
    // /speed:slow and /e:logoff becomes /end:logoff. The value poweroff shares a control with
    // shutdown and is written as /end:shutdown.
    const Case cases[] = {
        // The status window's item and the splash screen.
        {paBackup, "/home/u/a.buj /prompt:quiet",
         "/home/u/a.buj  /force /startapp:scheduler /hide /prompt:quiet"},
        // Unknown words and values this page has no control for stay as user options.
        {paBackup, "/home/u/a.buj /frobnicate /end:lockdown /end:hybrid /speed:normal",
         "/home/u/a.buj  /force /startapp:scheduler /hide /prompt:delay /wait:3 /frobnicate "
         "/end:lockdown /end:hybrid /speed:normal"},
        // The head's words are dropped when read and written again by the kind.
        {paBackup, "/home/u/a.buj /force /startapp:scheduler /sched:weekly /hide",
         "/home/u/a.buj  /force /startapp:scheduler /hide /prompt:delay /wait:3"},
        // A task file with a blank, and one outside the folder.
        {paRestore, "\"/home/u/My Job.rsj\" /srv/other.rsj /restore /prompt:error /wait:12",
         "\"/home/u/My Job.rsj\" /srv/other.rsj  /restore /hide /prompt:error /wait:12"},
        // Every control of the page.
        {paBackup,
         "a.buj /parallel /prompt:silent /erractions:5 /speed:fast \"/ini:/x/my s.ini\" "
         "/logmode:2 /suspend:hibernate",
         "/home/u/a.buj  /force /startapp:scheduler /hide /parallel /prompt:silent "
         "/erractions:5 /speed:fast \"/ini:/x/my s.ini\" /logmode:2 /suspend:hibernate"},
        {paCleanup, "c.cuj /clean /end:poweroff",
         "/home/u/c.cuj  /clean /hide /prompt:delay /wait:3 /end:shutdown"},
        {paVerify, "v.vfj /verify /sp:slow",
         "/home/u/v.vfj  /verify /hide /prompt:delay /wait:3 /speed:slow"},
        {paSchedule, "\"My Plan\" /mode /e:logoff",
         "\"My Plan\"  /hide /prompt:delay /wait:3 /end:logoff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoundTrip(c.Kind, c.Args), c.Written) << c.Args;
}

TEST(TaskOptionsTest, OptionsNamingARunChangeTheKindButForceNotAMailBackup) {
    EXPECT_EQ(Parse(paRestore, "/force").Kind, paBackup);
    EXPECT_EQ(Parse(paBackup, "/restore").Kind, paRestore);
    EXPECT_EQ(Parse(paBackup, "/clean").Kind, paCleanup);
    EXPECT_EQ(Parse(paBackup, "/verify").Kind, paVerify);
    EXPECT_EQ(Parse(paBackup, "/mode").Kind, paSchedule);
    // For this kind /force does not name a run, so it falls through to the user options and
    // survives as text. The prompt is still read into its control, which shows that the rest of
    // the page works as for the other kinds.
    const TParsed mail = Parse(paQuillsafe, "/force /prompt:wait");
    EXPECT_EQ(mail.Kind, paQuillsafe);
    EXPECT_EQ(mail.Page.UserOptions, "/force");
    EXPECT_EQ(mail.Page.Prompt, piWait);
}

TEST(TaskOptionsTest, TaskFilesAreToldFromOptions) {
    sltest::TempDir dir;
    // An existing folder named like an option stays a task word; /hide is an option.
    const std::string folder = dir.Path() + "/";
    // Full paths start with a slash just as options do, so the first character cannot decide. One
    // path is quoted for its blank, the other is bare and has a comma in its name.
    const TParsed p = Parse(
        paBackup, "\"" + dir.Path() + "/My Job.buj\" /hide " + dir.Path() + "/b,c.buj", folder);
    // Files inside the folder are shortened to their names. The field separates its items with
    // commas, so a name with a blank or a comma is put in quotes, and TaskFieldItems must not
    // split inside them: two items come back, not three.
    EXPECT_EQ(p.Page.Tasks, "\"My Job.buj\",\"b,c.buj\"");
    EXPECT_EQ(TaskFieldItems(p.Page.Tasks), (std::vector<std::string>{"My Job.buj", "b,c.buj"}));
    EXPECT_TRUE(p.Page.UserOptions.empty());
}

TEST(TaskUnitsTest, FieldsChooseTheirUnitFromTheValue) {
    struct Case {
        TUnitValue Got;
        TTimeUnit Unit;
        int Value;
        int Max;
    };
    // Repetition and limit values come in minutes, delays in seconds. A unit is not always an
    // exact fit: 50000 seconds is 13 hours and a rest, shown as 13. With delays, 1790 stays in
    // seconds and is clamped to 599, while 1801 already goes to minutes and shows 30.
    const Case cases[] = {
        {RepetitionUnit(90), tuMinutes, 90, 1439},
        {RepetitionUnit(120), tuHours, 2, 167},
        {RepetitionUnit(480), tuHours, 8, 167},
        {LimitUnit(4320), tuDays, 3, 365},
        {LimitUnit(10140), tuDays, 7, 365}, // 7 days and 1 hour
        {LimitUnit(90), tuMinutes, 90, 1439},
        {LimitUnit(1500), tuHours, 25, 167},
        {DelayUnit(7200), tuHours, 2, 24},
        {DelayUnit(0), tuHours, 1, 24}, // the field clamps: 0 seconds shows 1 hour
        {DelayUnit(50000), tuHours, 13, 24},
        {DelayUnit(45), tuSeconds, 45, 599},
        {DelayUnit(1790), tuSeconds, 599, 599}, // the field clamps to its range
        {DelayUnit(1830), tuMinutes, 30, 719},
        {DelayUnit(600), tuMinutes, 10, 719},
        {DelayUnit(1801), tuMinutes, 30, 719},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.Got.Unit, c.Unit) << c.Value;
        EXPECT_EQ(c.Got.Value, c.Value);
        EXPECT_EQ(c.Got.Max, c.Max);
    }
    // Converting back uses the value shown, not the one put in: 10140 minutes shows as 7 days and
    // returns as 7 * 1440 = 10080, so the odd hour is lost.
    EXPECT_EQ(LimitUnit(10140).Minutes(), 10080);
    EXPECT_EQ(DelayUnit(45).Seconds(), 45);
    // Picking a unit by hand follows other rules than deriving it from a value: days then reach up
    // to 3650 instead of 365, and the field starts from a default such as 30 minutes or 30
    // seconds.
    EXPECT_EQ(LimitUnitChosen(tuDays).Max, 3650);
    EXPECT_EQ(RepetitionUnitChosen(tuMinutes).Value, 30);
    EXPECT_EQ(DelayUnitChosen(tuSeconds).Seconds(), 30);
}

TEST(TaskUnitsTest, ExpiryDefaultsToTheSameDayNextYearAndIsCutToTheMinute) {
    // 29 February has no match in 2025, so the day falls back to the 28th. The time is noon
    // whatever the hour passed in, as the next case shows with 23:00.
    EXPECT_EQ(DefaultExpiry(EncodeDateTime(2024, 2, 29, 8, 15, 0)),
              EncodeDateTime(2025, 2, 28, 12, 0, 0));
    EXPECT_EQ(DefaultExpiry(EncodeDateTime(2025, 7, 3, 23, 0, 0)),
              EncodeDateTime(2026, 7, 3, 12, 0, 0));
    // The seconds are cut, not rounded. Rounding 23:59:40 up would carry the expiry into 1 January
    // of the next year.
    EXPECT_EQ(ExpiryFromPickers(EncodeDate(2025, 12, 31), EncodeTime(23, 59, 40, 0)),
              EncodeDateTime(2025, 12, 31, 23, 59, 0));
}

namespace {

// Holds one task with an action but no trigger, and the wizard state that goes with it. Members
// are destroyed in reverse order, so the task goes before its scheduler and the scheduler before
// the folder its store lies in.
class TaskWizardModelTest : public BerlinTime {
protected:
    TaskWizardModelTest() {
        // An EXPECT, because the fatal ASSERT macros return from the function and cannot be used
        // in a constructor.
        EXPECT_EQ(ConnectTaskScheduler(Scheduler, Dir.Path() + "/tasks"), 0);
        Task = Scheduler->NewTask();
        InitNewTask(*Task, "/opt/sl/timewright", "/home/u/a.buj /prompt:quiet", Now0 - 1);
        State.Kind = paBackup;
        State.Path = "/home/u/";
    }
    // Loads the task's trigger (or none) and writes the state back; the trigger written.
    TWinTaskTrigger& Write(const std::function<void(TTaskWizardState&)>& change, int trigger = -1) {
        // The index has to be set before loading, since it tells LoadTaskState which trigger to
        // read; -1 stands for none. The change is applied between load and write, as a user would
        // edit the controls. The reference returned belongs to Task, so check it before deleting
        // that trigger.
        State.TriggerIndex = trigger;
        Loaded = LoadTaskState(State, *Task, "Backup-a", Now0);
        change(State);
        std::string error;
        const int index = WriteTaskState(State, *Task, "/opt/sl/timewright", error);
        EXPECT_EQ(error, "");
        return Task->GetTrigger(index);
    }
    sltest::TempDir Dir;
    std::unique_ptr<TWinTaskScheduler> Scheduler;
    std::unique_ptr<TWinTask> Task;
    TTaskWizardState State;
    // Write stores the answer of the load here without checking it, so a test that depends on a
    // successful load has to assert it itself.
    bool Loaded = false;
    // A fixed time passed in as the present, so that results do not vary with the day the tests
    // run.
    const TDateTime Now0 = EncodeDateTime(2024, 6, 3, 10, 0, 0);
};

} // namespace

TEST_F(TaskWizardModelTest, EmptyChoicesAreWrittenAsTheFirstOfTheirKind) {
    auto& weekly = Write([](TTaskWizardState& s) {
        s.Cycle = cyWeekly;
        s.WeekDays = 0;
    });
    EXPECT_EQ(weekly.DaysOfWeek(), 2u); // Monday
    // Removes the trigger just written, so the next case again starts from a task without one.
    Task->DeleteTrigger(0);
    auto& monthly = Write([](TTaskWizardState& s) {
        s.Cycle = cyMonthly;
        s.MonthDays = 0;
        s.Months = 0;
    });
    // Both masks count from bit 0, so 1 is the first day of the month and, in the line below,
    // January.
    EXPECT_EQ(monthly.DaysOfMonth(), 1u);
    EXPECT_EQ(monthly.MonthsOfYear(), 1u);
    Task->DeleteTrigger(0);
    auto& onWeekdays = Write([](TTaskWizardState& s) {
        s.Cycle = cyMonthly;
        s.MonthlyOnWeekdays = true;
        s.Weeks = 0;
        s.ListWeekdays = 0;
    });
    // The weekday choice also changes the trigger's type, not just its masks. The value 1 means
    // the first week and 2 is Monday, as in the weekly case.
    EXPECT_EQ(onWeekdays.TriggerType(), ttMonthlyDow);
    EXPECT_EQ(onWeekdays.WeeksOfMonth(), 1u);
    EXPECT_EQ(onWeekdays.DaysOfWeek(), 2u);
}

// The list begins with Monday at bit 0, the scheduler with Sunday at bit 0. Days therefore move up
// one bit, and Sunday wraps from bit 6 to bit 0.
TEST_F(TaskWizardModelTest, WeekdaysOfTheOnListAreTurnedIntoTheSchedulersOrder) {
    auto& sunday = Write([](TTaskWizardState& s) {
        s.Cycle = cyMonthly;
        s.MonthlyOnWeekdays = true;
        s.ListWeekdays = 1u << 6; // Sunday, last in the list
    });
    EXPECT_EQ(sunday.DaysOfWeek(), 1u);
    EXPECT_EQ(ListToSchedulerDays(0x7F), 0x7Fu);
    EXPECT_EQ(ListToSchedulerDays(1), 2u);      // Monday
    EXPECT_EQ(SchedulerToListDays(1), 1u << 6); // Sunday
    // 0x25 is Monday, Wednesday and Saturday in the list (bits 0, 2, 5); the scheduler has them at
    // bits 1, 3 and 6, which is 0x4A, and the way back must give 0x25 again.
    EXPECT_EQ(SchedulerToListDays(ListToSchedulerDays(0x25)), 0x25u);
}

TEST_F(TaskWizardModelTest, StartIsRoundedToTheMinuteAndAnEarlyExpiryFollowsIt) {
    auto& once = Write([](TTaskWizardState& s) {
        s.Cycle = cyOneTime;
        s.Start = EncodeDateTime(2024, 6, 4, 7, 30, 40);
        s.Adv.UseEndDate = true;
        s.Adv.EndDate = EncodeDateTime(2024, 6, 1, 0, 0, 0);
    });
    // 07:30:40 goes up to 07:31. The expiry of 1 June lies before that start, so it is moved to
    // one minute after the rounded start, 07:32.
    EXPECT_EQ(once.StartTime(), EncodeDateTime(2024, 6, 4, 7, 31, 0));
    EXPECT_EQ(once.EndTime(), EncodeDateTime(2024, 6, 4, 7, 32, 0));
    // The search text ends straight after the seconds, so a fraction or a zone offset in the
    // stored boundary would make it fail.
    EXPECT_NE(Task->XmlText().find("<StartBoundary>2024-06-04T07:31:00<"), std::string::npos);
}

TEST_F(TaskWizardModelTest, ATriggerLoadsIntoTheControlsAndIsWrittenBackAsItWas) {
    auto& t = Task->NewTrigger(ttWeekly);
    t.SetStartTime(EncodeDateTime(2024, 6, 5, 6, 45, 0));
    // The 59 seconds matter: an expiry nobody touched must come back whole, although one taken
    // from the pickers is cut to the minute.
    t.SetEndTime(EncodeDateTime(2024, 12, 31, 23, 59, 59));
    t.SetWeeksInterval(2);
    t.SetDaysOfWeek(0x41); // Sunday and Saturday
    // The trigger counts in seconds and the wizard state in minutes: 5400 is read as 90, 28800 as
    // 480 and the limit of 90000 as 1500.
    t.SetInterval(5400);
    t.SetDuration(28800);
    t.SetStopAtDurationEnd(false);
    t.SetExecutionTimeLimit(1500 * 60);
    t.SetEnabled(false);
    Task->Settings().SetRunIfMissed(true);
    Task->Settings().SetWakeToRun(true);
    // Taken before Write, which changes the task in place; afterwards there would be nothing left
    // to compare with.
    const std::string before = Task->XmlText();

    Write([](TTaskWizardState&) {}, 0);
    ASSERT_TRUE(Loaded);
    EXPECT_EQ(State.Cycle, cyWeekly);
    EXPECT_EQ(State.Heading, "1st Schedule");
    EXPECT_FALSE(State.ScheduleEnabled);
    EXPECT_EQ(State.WeeksInterval, 2);
    // WeekDays keeps the scheduler's order with Sunday at bit 0, unlike ListWeekdays, so the mask
    // passes through unchanged.
    EXPECT_EQ(State.WeekDays, 0x41u);
    EXPECT_TRUE(State.Adv.UseEndDate);
    EXPECT_TRUE(State.Adv.RepeatTask);
    EXPECT_EQ(State.Adv.MinutesInterval, 90);
    EXPECT_EQ(State.Adv.MinutesDuration, 480);
    EXPECT_EQ(State.Adv.MinutesLimit, 1500);
    EXPECT_TRUE(State.Adv.ReRun);
    EXPECT_TRUE(State.Adv.WakeUp); // no control here, but kept
    EXPECT_EQ(State.Page.Prompt, piQuiet);
    EXPECT_EQ(State.Page.Tasks, "a.buj");
    // The trigger, the settings and the account come back as they were.
    const std::string after = Task->XmlText();
    // Cuts from the first opening of the element up to its closing tag. The opening is matched
    // without its end bracket, so attributes do not matter; an absent element gives an empty
    // string.
    auto part = [](const std::string& xml, const std::string& tag) {
        const size_t a = xml.find("<" + tag);
        return a == std::string::npos ? std::string()
                                      : xml.substr(a, xml.find("</" + tag + ">") - a);
    };
    EXPECT_EQ(part(after, "Triggers"), part(before, "Triggers"));
    EXPECT_EQ(part(after, "Principals"), part(before, "Principals"));
    EXPECT_NE(part(after, "Settings").find("<WakeToRun>true"), std::string::npos);
    // The arguments are the part that does change: saving writes them in the page's normal form,
    // with the head words and /hide added.
    EXPECT_EQ(Task->GetAction(0).Arguments(),
              "/home/u/a.buj  /force /startapp:scheduler /hide /prompt:quiet");
    EXPECT_EQ(Task->UserData(), "Backup");
}

TEST_F(TaskWizardModelTest, TriggersTheWizardCannotEditAreRefused) {
    struct Case {
        TWinTaskTriggerType Type;
        std::string LogonUser;
        bool Editable;
        int Cycle;
    };
    // A logon trigger is editable when it names a user and refused when it does not. Cycle is a
    // placeholder in the refused rows, where it is not compared.
    const Case cases[] = {
        {ttBoot, "", false, 0},         {ttIdle, "", false, 0},
        {ttRegistration, "", false, 0}, {ttLogon, "", false, 0},
        {ttLogon, "u", true, cyLogon},  {ttEvent, "", true, cyWake},
        {ttTime, "", true, cyOneTime},
    };
    for (const auto& c : cases) {
        auto task = Scheduler->NewTask();
        auto& t = task->NewTrigger(c.Type);
        t.SetLogonUserId(c.LogonUser);
        TTaskWizardState s;
        s.TriggerIndex = 0;
        EXPECT_EQ(LoadTaskState(s, *task, "T", Now0), c.Editable) << c.Type;
        if (c.Editable) {
            EXPECT_EQ(s.Cycle, c.Cycle);
        }
    }
}

// Loading index 0 and choosing another cycle must swap the trigger, not add a second one, so the
// count stays at 1.
TEST_F(TaskWizardModelTest, ChangingTheChoiceReplacesTheTriggerInItsPlace) {
    Task->NewTrigger(ttDaily).SetStartTime(EncodeDateTime(2024, 6, 5, 6, 0, 0));
    auto& logon = Write(
        [](TTaskWizardState& s) {
            s.Cycle = cyLogon;
            s.DelayOn = true;
            s.Delay = 120;
            s.Activate = false;
        },
        0);
    EXPECT_EQ(Task->TriggerCount(), 1);
    EXPECT_EQ(logon.TriggerType(), ttLogon);
    EXPECT_EQ(logon.Delay(), 120);
    EXPECT_EQ(logon.LogonUserId(), CurrentTaskUser());
    // The logon trigger carries no start date: a value below 1.0 shows that the 2024 start of the
    // daily trigger was not taken over.
    EXPECT_LT(logon.StartTime(), 1.0);
}

TEST(TaskWizardPlanTest, ANewTasksNameAndCommandLine) {
    // The name comes from the kind and the first file without its extension. Files in the folder
    // are shortened, those elsewhere keep their path, and the commas become blanks with quotes
    // where a name needs them.
    const auto backup =
        PlanNewTask(paBackup, "/home/u/", "/home/u/a.buj,\"/home/u/b c.buj\"", "/hide");
    EXPECT_EQ(backup.Name, "Backup-a");
    EXPECT_EQ(backup.Arguments, "a.buj \"b c.buj\" /hide");
    EXPECT_EQ(PlanNewTask(paRestore, "/home/u/", "/srv/r x.rsj", "").Arguments,
              "\"/srv/r x.rsj\" ");
    EXPECT_EQ(PlanNewTask(paRestore, "/home/u/", "/srv/r x.rsj", "").Name, "Restore-r x");
    // A schedule is a plan's name, not a list of files, so its comma does not split it. The mail
    // backup below puts its item in the name alone and passes the options through unchanged.
    const auto schedule = PlanNewTask(paSchedule, "/home/u/", "Week, even", "/x");
    EXPECT_EQ(schedule.Name, "Schedule-Week, even");
    EXPECT_EQ(schedule.Arguments, "\"Week, even\" /x");
    const auto mail = PlanNewTask(paQuillsafe, "", "default-release", "/profile:x /hide");
    EXPECT_EQ(mail.Name, "Quillsafe-default-release");
    EXPECT_EQ(mail.Arguments, "/profile:x /hide");
}

TEST(TaskWizardPlanTest, ATaskMadeElsewhereFollowsTheRunningProgram) {
    sltest::TempDir dir;
    const std::string running = dir / "quillsafe";
    // The one program that exists in the running folder. Its capital letter shows that the name
    // found on disk is used, while Runbell.EXE, with no file to match, loses its extension and
    // goes to lower case.
    sltest::WriteFile(dir / "Timewright", "");
    struct Case {
        std::string Old;
        std::string Now;
    };
    const Case cases[] = {
        {"C:\\Program Files\\Stowline6\\Timewright.exe", dir / "Timewright"}, // found, any case
        {"C:\\Program Files\\Stowline6\\Runbell.EXE", dir / "runbell"},       // else lower case
        {"/usr/local/bin/quillsafe", running},
        {dir / "other", dir / "other"}, // the same folder stays
    };
    for (const auto& c : cases)
        EXPECT_EQ(RepointProgram(c.Old, running), c.Now) << c.Old;
}

TEST(TaskWizardPlanTest, SettingsPageChecksTheTaskFiles) {
    sltest::TempDir dir;
    sltest::WriteFile(dir / "a.buj", "");
    const std::string folder = dir.Path() + "/";
    EXPECT_EQ(CheckTaskField(paBackup, folder, ""), "No tasks specified!");
    // A name without an extension gets the one of its kind, so a is looked up as a.buj; the quoted
    // full path reaches the same file.
    EXPECT_EQ(CheckTaskField(paBackup, folder, "a,\"" + dir.Path() + "/a.buj\""), "");
    EXPECT_EQ(CheckTaskField(paBackup, folder, "a,b"),
              "File not found:\r\n" + dir.Path() + "/b.buj");
    // A schedule's entry is not looked up as a file, so Plan passes although the folder has
    // nothing of that name.
    EXPECT_EQ(CheckTaskField(paSchedule, folder, "Plan"), "");
}

TEST(TaskWizardPlanTest, ResultTextsAndRegistrationResults) {
    EXPECT_EQ(TaskResultText(3), "Exit code 3");
    EXPECT_EQ(TaskResultText(TaskCodes::ServiceNotRunning),
              TaskCodeMessage(TaskCodes::ServiceNotRunning));
    // The codes have their top bit set and do not fit a positive int32_t, hence the casts. The low
    // 16 bits hold the system error: 0x052E is 1326 and 0x57 is 87, which share a result, while
    // access denied gets its own.
    EXPECT_EQ(RegistrationFailureResult(static_cast<int32_t>(0x8007052E)), 4); // 1326
    EXPECT_EQ(RegistrationFailureResult(static_cast<int32_t>(0x80070057)), 4); // 87
    EXPECT_EQ(RegistrationFailureResult(static_cast<int32_t>(0x80070005)), 2); // access denied
}
