// Timewright's window on the offscreen platform over a private settings folder, task
// store and desktop: the schedules survive its close (all of them, and a run's state
// stored while it was open), the list shows which schedules a task starts, a task made as
// the wizard makes it runs the step through the store's tool without a display, and
// pictures of the window in both styles.
#include "../TimewrightTestSupport.h"
#include "programs/timewright/TimewrightMain.h"
#include "ui/DialogDriver.h"
#include "ui/Pictures.h"

#include "platform/DesktopEntry.h"
#include "services/dialogs/DesktopIconDlg.h"

#include "foundation/DateTimeUtils.h"
#include "platform/TaskService.h"
#include "services/WinTask.h"
#include "services/dialogs/TaskSchedDlg.h"
#include "services/dialogs/core/TaskWizardModel.h"
#include "ui/ShowMessageDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

using namespace timewright;

namespace {

// Fixture that runs the real window, settings file and task store against folders in a temporary
// directory. The environment guards are members, so the variables already point into that
// directory before SetUp creates the folders and before a test opens a window. A test writes the
// settings file first, adds a task if it needs one, then calls Open, drives the form by calling
// its click handlers directly, and reads the file back, in most cases after close. Message boxes
// don't block: their text lands in Boxes, which tests check or clear between steps.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdir makes one level only, so "cfg" has to come before "cfg/Stowline6" in this list. A
        // failed ASSERT here also keeps the test body from running.
        for (const std::string& d : {Dir / "cfg", Dir / "cfg/Stowline6", Dir / "home",
                                     Dir / "tasks", Dir / "reg", Dir / "jobs"})
            ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        sltest::WriteFile(TaskA, "[Task]\n");
        sltest::WriteFile(TaskB, "[Task]\n");
        sl::SetDispatcherCheck([](const std::string&, std::string&) { return true; });
        // The callback holds this fixture's pointer and so must not outlive it; TearDown switches
        // it off before Boxes is destroyed.
        sl::SetUnattendedMessages(true, [this](const std::string& line) { Boxes.push_back(line); });
    }
    void TearDown() override {
        sl::SetUnattendedMessages(false);
        sl::SetDispatcherCheck(nullptr);
        // Only one test sets a fixed clock, but it is reset here so that the time cannot leak into
        // the next test, even when an ASSERT ends that test early.
        sl::SetClock(nullptr);
    }

    // Gives the caller a window that is shown and has handled its pending events. The program path
    // is set on both the form and its task dialog, because the test binary is not the program that
    // shortcuts and tasks should start. The caller owns the form; a form that has been closed
    // still exists until the pointer goes.
    std::unique_ptr<THauptForm> Open() {
        auto form = std::make_unique<THauptForm>(std::vector<std::string>{});
        form->ProgramPath = Program;
        form->TaskDialog->ProgramPath = Program;
        form->show();
        QApplication::processEvents();
        return form;
    }
    // Registers a task that starts the program, as the wizard names it.
    void AddTask(const std::string& schedule) {
        // An ASSERT in a helper leaves only the helper. If registering fails, the calling test
        // goes on and fails again at its own checks, so read the first failure.
        std::unique_ptr<sl::TWinTaskScheduler> scheduler;
        ASSERT_EQ(sl::ConnectTaskScheduler(scheduler), 0);
        // The plan supplies both the task's name and its arguments from the schedule name: "Weekly
        // A" becomes the task "Schedule-Weekly A", which is the name the run test hands to the
        // store's tool.
        const sl::TNewTaskPlan plan =
            sl::PlanNewTask(sl::paSchedule, Dir / "jobs/", schedule, " /hide /logmode:1");
        auto task = scheduler->NewTask();
        sl::InitNewTask(*task, Program, plan.Arguments, sl::EncodeDateTime(2024, 1, 8, 7, 0, 0));
        // The daily 7:00 trigger makes the task complete; the test that runs it starts it by name
        // instead of waiting for the time.
        auto& trigger = task->NewTrigger(sl::ttDaily);
        trigger.SetStartTime(sl::EncodeDateTime(2024, 1, 8, 7, 0, 0));
        ASSERT_GE(scheduler->TaskFolder()->RegisterTask(plan.Name, *task, "", ""), 0);
    }

    // Must stay the first member: members are initialised in the order they are declared, and the
    // guards and paths below are built from Dir.
    sltest::TempDir Dir;
    sltest::EnvGuard Config{"XDG_CONFIG_HOME", Dir / "cfg"};
    sltest::EnvGuard Home{"HOME", Dir / "home"};
    sltest::EnvGuard Tasks{"STOWLINE_TASKS_DIR", Dir / "tasks"};
    sltest::EnvGuard Registry{"STOWLINE_REGISTRY_DIR", Dir / "reg"};
    const std::string Ini = Dir / "cfg/Stowline6/Timewright.ini";
    const std::string TaskA = Dir / "jobs/Daily backup.buj";
    const std::string TaskB = Dir / "jobs/Documents.buj";
    const std::string Program = std::string(BIN_DIR) + "/timewright";
    std::vector<std::string> Boxes;
};

} // namespace

TEST_F(MainWindowTest, AHundredAndTwentySchedulesSurviveAClose) {
    std::vector<twtest::TSchedKeys> keys;
    // The state differs from row to row, so a close that mixed up neighbouring schedules would
    // show. Schedule 98 gets 98 % 10 = 8 and 45000 + 98, which reads back as "8 0 45098".
    for (int i = 0; i < 120; ++i)
        keys.push_back({"S" + std::to_string(i), TaskA, 2, 5, 0, i % 2 == 0, i % 10, 0, 45000 + i});
    twtest::WriteSettings(Ini, keys);
    {
        // The inner block destroys the form before the file is read, so the checks see what is on
        // disk after both the close and the destructor.
        auto form = Open();
        EXPECT_EQ(form->lvSchedules->topLevelItemCount(), 120);
        form->close();
    }
    EXPECT_EQ(twtest::ReadKey(Ini, "Config", "Count"), "120");
    // Picks the first row and both sides of the change from two digits to three. Section numbers
    // are padded to two digits only: 0 is "Sched00", 99 is "Sched99" and 119 is "Sched119".
    for (int i : {0, 98, 99, 119}) {
        const std::string section = (i < 10 ? "Sched0" : "Sched") + std::to_string(i);
        EXPECT_EQ(twtest::ReadKey(Ini, section, "Name"), "S" + std::to_string(i));
        EXPECT_EQ(twtest::StateKeys(Ini, section),
                  std::to_string(i % 10) + " 0 " + std::to_string(45000 + i));
    }
    EXPECT_TRUE(Boxes.empty()) << Boxes.front();
}

TEST_F(MainWindowTest, ARunWhileTheWindowIsOpenSurvivesItsClose) {
    twtest::WriteSettings(Ini, {{"Weekly A", TaskA, 2, 7, 1, true, 0, 0, 0},
                                {"Other", TaskB, 4, 5, 0, false, 6, 0, 45000}});
    auto form = Open();
    // The scheduled task runs Weekly A on a Monday while the window is open.
    const sl::TDateTime monday = sl::EncodeDateTime(2024, 1, 8, 7, 0, 0);
    // 8 January 2024 is a Monday, the first day set for Weekly A (the 1 after its 7 steps), so the
    // step is due. The clock is set before the run reads it.
    sl::SetClock([monday] { return monday; });
    twtest::ScriptedHost host;
    // A second, windowless instance on the same settings file, as a scheduled start would be. The
    // window has already loaded Weekly A with the state 0 0 0 and knows nothing of this run.
    TTimewright run(host);
    run.SlPath = "/opt/stow/Stowline";
    run.IniName = Ini;
    run.IsBatch = true;
    run.ApplyCommandLine({});
    ASSERT_TRUE(run.ReadSettings());
    // Reports success without starting a process, so the run goes as far as storing its new state
    // and no backup takes place.
    run.Launcher = [](const std::vector<std::string>&, bool, const std::function<void()>&) {
        return 0u;
    };
    ASSERT_EQ(run.RunSchedule(0, run.DefOptions), TRunOutcome::roStarted);
    // Meanwhile "Other" is replaced in the window: its rotation starts anew.
    QTreeWidgetItem* other = form->lvSchedules->topLevelItem(1);
    // Selecting an item from code is followed by the click handler, which loads the schedule into
    // the fields. Without it, Replace would work with the fields of another schedule.
    form->lvSchedules->setCurrentItem(other);
    other->setSelected(true);
    form->lvSchedulesClick();
    form->edCycles->setValue(3);
    std::vector<std::string> questions;
    // Answers the question in place of a message box and keeps its text. It has to be set before
    // the Replace click that asks.
    form->AskYesNo = [&](const std::string& text) {
        questions.push_back(text);
        return true;
    };
    form->btnReplaceClick();
    EXPECT_EQ(questions,
              std::vector<std::string>{"Replace and reset selected backup schedule \"Other\"?"});
    form->close();
    // The close must not write back the 0 0 0 the window loaded: Weekly A keeps what the run
    // stored, "2 1" and the Monday's date. The replaced schedule goes the other way, and its
    // stored "6 0 45000" becomes "0 0 0".
    EXPECT_EQ(twtest::StateKeys(Ini, "Sched00"),
              "2 1 " + std::to_string(static_cast<int>(sl::EncodeDate(2024, 1, 8))));
    EXPECT_EQ(twtest::StateKeys(Ini, "Sched01"), "0 0 0");
    EXPECT_EQ(twtest::ReadKey(Ini, "Sched01", "Cycles"), "3");
}

TEST_F(MainWindowTest, TheFieldsMakeAndReplaceSchedules) {
    twtest::WriteSettings(Ini, {{"Weekly A", TaskA, 2, 7, 1, true, 9, 8, 45000}});
    auto form = Open();
    form->btnResetClick();
    // Differs from the stored "Weekly A" only in case, so the refusal shows that names are
    // compared without regard to case.
    form->leName->setText("weekly a");
    form->leTask->setText(QString::fromStdString(TaskB));
    form->btnAddClick(); // the name is taken
    EXPECT_EQ(form->Core.Schedules.size(), 1u);
    ASSERT_FALSE(Boxes.empty());
    EXPECT_NE(Boxes.back().find("Please select a unique name for this schedule!"),
              std::string::npos);
    form->leName->setText("Five");
    // The weekday belongs to 7-step schedules: 5 steps disable its box and store the first day as
    // 0, and 7 steps further down enable it again.
    form->edSteps->setValue(5);
    EXPECT_FALSE(form->cbWeekDay->isEnabled());
    form->edCycles->setValue(4);
    form->btnAddClick();
    ASSERT_EQ(form->Core.Schedules.size(), 2u);
    const TSchedTask& five = form->Core.Schedules[1];
    EXPECT_EQ(five.SName, "Five");
    EXPECT_EQ(five.Task, TaskB);
    // Checks both numbers at once: 4 cycles and 5 steps give 4 * 10 + 5 = 45, and swapped values
    // would give 54.
    EXPECT_EQ(five.Cycles * 10 + five.Steps, 45);
    EXPECT_EQ(five.FirstDay, 0);
    EXPECT_FALSE(five.Diff); // incremental after "New"
    EXPECT_EQ(form->lvSchedules->currentItem()->text(THauptForm::colName), "Five");
    EXPECT_EQ(form->lvSchedules->currentItem()->text(THauptForm::colType), "Incr");
    // Too many steps for a weekly schedule: the cycles get the focus, nothing is added.
    form->leName->setText("Big");
    form->edSteps->setValue(7);
    EXPECT_TRUE(form->cbWeekDay->isEnabled());
    // 100 cycles of 7 steps make 700, above the 693 named in the message, which is 99 * 7.
    form->edCycles->setValue(100);
    form->btnAddClick();
    EXPECT_EQ(form->Core.Schedules.size(), 2u);
    EXPECT_NE(Boxes.back().find("maximum of 693"), std::string::npos);
    form->close();
    EXPECT_EQ(twtest::ReadKey(Ini, "Sched01", "Name"), "Five");
    // Adding a schedule and a refused add leave the rotation of the existing one as it was.
    EXPECT_EQ(twtest::StateKeys(Ini, "Sched00"), "9 8 45000");
}

TEST_F(MainWindowTest, AWizardTaskRunsTheStepThroughTheStoresTool) {
    twtest::WriteSettings(Ini, {{"Weekly A", TaskA, 2, 5, 0, true, 0, 0, 0}});
    // The main program's path is looked up in this registry file. Pointing it at a program that
    // writes its arguments to STANDIN_RECORD lets the test see the command line without a backup.
    sltest::WriteFile(Dir / "reg/machine.ini",
                      "[Software\\Stowline6]\nProgram=" + sltest::StandinPath() + "\n");
    // Registered before the window opens, because the active mark is checked right after Open with
    // no refresh in between.
    AddTask("Weekly A");
    auto form = Open();
    ASSERT_EQ(form->ActiveTasks, std::vector<std::string>{"Weekly A"});
    EXPECT_EQ(form->lvSchedules->topLevelItem(0)->text(THauptForm::colActive), "A");
    form->close();

    const std::string record = Dir / "record";
    const std::string run = Dir / "run";
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    // The display variables are removed, and the session bus address names a socket that was never
    // created, so the run has to manage without a desktop session.
    const auto started = sltest::Run(
        {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", SLSCHED_PATH, "run", "Schedule-Weekly A"},
        {"STANDIN_RECORD=" + record, "XDG_RUNTIME_DIR=" + run,
         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + run + "/no-bus",
         "STOWLINE_SYSLOG_SOCKET=" + Dir / "no-log"});
    ASSERT_EQ(started.ExitCode, 0) << started.Output;
    std::string shown;
    // The tool returns before the task is done, so the test polls for up to about 90 seconds (900
    // waits of 0.1 s) plus the time of the calls. It needs both signs, the recorded exit code and
    // the record file; on a timeout the checks below fail and print the last output.
    for (int i = 0; i < 900; ++i) {
        shown = sltest::Run({SLSCHED_PATH, "show", "Schedule-Weekly A"}).Output;
        if (shown.find("ended with exit code") != std::string::npos &&
            access(record.c_str(), F_OK) == 0)
            break;
        usleep(100000);
    }
    EXPECT_NE(shown.find("Last result: 0x00000000"), std::string::npos) << shown;
    const std::string words = sltest::ReadFile(record);
    // The leading line break ties the match to a whole argument. A fresh rotation starts with a
    // full backup into Bu01F, although the schedule is differential, and the task's own options
    // come last.
    EXPECT_NE(words.find("\n" + TaskA +
                         "\n/startapp:timewright\n/mode:full\n/backupdir:Bu01F\n"
                         "/force\n/hide\n/logmode:1\n"),
              std::string::npos)
        << words;
    // One finished step moves the stored position on, so the next run does not repeat the full
    // backup.
    EXPECT_EQ(twtest::ReadKey(Ini, "Sched00", "NextCycle"), "2");
}

// "Run as administrator" of the shortcut dialog reaches the main program as its elevation
// option when the shortcut runs the schedule (as a Runbell group run as administrator
// does); left off, the shortcut runs as before.
TEST_F(MainWindowTest, AShortcutRunAsAdministratorHandsTheElevationToTheMainProgram) {
    sltest::WriteFile(Dir / "reg/machine.ini",
                      "[Software\\Stowline6]\nProgram=" + sltest::StandinPath() + "\n");
    for (const bool runAs : {true, false}) {
        SCOPED_TRACE(runAs ? "run as administrator" : "as the user");
        // Written anew in each round, so the second shortcut also starts from an unused rotation.
        twtest::WriteSettings(Ini, {{"Weekly A", TaskA, 2, 5, 0, true, 0, 0, 0}});
        auto form = Open();
        form->AskYesNo = [](const std::string&) { return true; }; // replacing the first one
        form->leName->setText("Weekly A");
        // The first function acts on the dialog once it is open; the second opens it and returns
        // when the dialog has closed.
        sltest::WithDialog<sl::TDesktopIconDialog>(
            [&](sl::TDesktopIconDialog& d) {
                EXPECT_TRUE(d.cbRunAs->isVisibleTo(&d));
                EXPECT_FALSE(d.cbRunAs->isChecked());
                d.cbRunAs->setChecked(runAs);
                d.OKBtn->click();
            },
            [&] {
                form->btnShortcutClick();
                return 0;
            });
        form->close();
        sl::TDesktopEntry entry;
        ASSERT_TRUE(entry.Parse(sltest::ReadFile(Dir / "home/Desktop/SlSched-Weekly A.desktop")));
        const auto words = sl::SplitExecLine(entry.Get("Exec").value_or(""));
        ASSERT_TRUE(words.has_value());
        EXPECT_EQ(std::count(words->begin(), words->end(), "/elevate"), runAs ? 1 : 0);

        // The shortcut's command, as the desktop starts it: the step runs at once.
        const std::string record = Dir / "record";
        // Without this, the second round could read the record of the first and find its
        // "/elevate".
        std::remove(record.c_str());
        const auto r =
            sltest::Run(*words, {"DISPLAY=", "WAYLAND_DISPLAY=", "STANDIN_RECORD=" + record,
                                 "STOWLINE_SYSLOG_SOCKET=" + Dir / "no-log"});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        std::string recorded;
        // The shortcut's command may return while the record is still being written. Waiting for
        // the argument expected last keeps the checks from judging half a record, above all the
        // one that "/elevate" is absent.
        const std::string last = runAs ? "/elevate\n" : "/logmode:1\n";
        for (int i = 0; i < 900 && recorded.find(last) == std::string::npos; ++i) {
            usleep(100000);
            if (access(record.c_str(), F_OK) == 0)
                recorded = sltest::ReadFile(record);
        }
        EXPECT_NE(recorded.find("\n/force\n"), std::string::npos) << recorded;
        EXPECT_EQ(recorded.find("\n/elevate\n") != std::string::npos, runAs) << recorded;
    }
}

TEST_F(MainWindowTest, Pictures) {
    twtest::WriteSettings(Ini, {{"Weekly A", TaskA, 2, 7, 1, true, 10, 8, 45000},
                                {"Documents", TaskB, 4, 5, 0, false, 0, 0, 0},
                                {"Monthly photos", TaskB, 3, 30, 0, true, 0, 0, 0, true}});
    AddTask("Weekly A");
    auto form = Open();
    EXPECT_EQ(form->lvSchedules->topLevelItem(0)->text(THauptForm::colActive), "A");
    // An inactive schedule shows a single blank, not an empty text.
    EXPECT_EQ(form->lvSchedules->topLevelItem(1)->text(THauptForm::colActive), " ");
    EXPECT_FALSE(form->btnStart->isVisible());
    sltest::InBothStyles([&](bool dark) {
        // Lets the window repaint in the new style before the picture is taken.
        QApplication::processEvents();
        sltest::SavePicture(*form, "timewright-main", dark);
        sltest::ExpectNothingCutOff(*form, "timewright-main");
    });
    // A 5-step schedule selected: no weekday.
    QTreeWidgetItem* documents = form->lvSchedules->topLevelItem(1);
    form->lvSchedules->setCurrentItem(documents);
    documents->setSelected(true);
    form->lvSchedulesClick();
    EXPECT_FALSE(form->cbWeekDay->isEnabled());
    EXPECT_EQ(form->cbWeekDay->currentIndex(), 0);
    EXPECT_TRUE(form->rbIncr->isChecked());
    sltest::InBothStyles([&](bool dark) {
        QApplication::processEvents();
        sltest::SavePicture(*form, "timewright-main-5steps", dark);
    });
    form->close();
}

TEST_F(MainWindowTest, ScheduledTasksNeedAValidNameAndAReachableStore) {
    twtest::WriteSettings(Ini, {{"Weekly A", TaskA, 2, 7, 1, true, 0, 0, 0}});
    {
        auto form = Open();
        // One name for each of two forbidden characters, the colon and the slash. Boxes is cleared
        // each time so that the count of 1 belongs to this name alone.
        for (const char* name : {"Daily: A", "a/b"}) {
            Boxes.clear();
            form->leName->setText(name);
            form->btnCreateTaskClick();
            ASSERT_EQ(Boxes.size(), 1u);
            EXPECT_NE(Boxes[0].find(std::string("\"") + name +
                                    "\" contains invalid characters (* ? < > : \" / \\ |)!"),
                      std::string::npos)
                << Boxes[0];
        }
        EXPECT_TRUE(form->isVisible());
        form->close();
    }
    // A store that cannot be used: the error, and the window closes at once.
    sltest::WriteFile(Dir / "not a folder", "");
    // Covers the fixture's own setting until the test ends. The path names an ordinary file, so it
    // cannot serve as a folder whatever rights the user has. Declared before the form, it also
    // outlasts it.
    sltest::EnvGuard store("STOWLINE_TASKS_DIR", Dir / "not a folder");
    Boxes.clear();
    // Open calls show as usual, so the window being hidden afterwards comes from the form itself,
    // which reports the error exactly once.
    auto form = Open();
    EXPECT_FALSE(form->isVisible());
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_NE(Boxes[0].find("Timewright"), std::string::npos) << Boxes[0];
}

TEST_F(MainWindowTest, TheDesktopShortcutOfASchedule) {
    twtest::WriteSettings(Ini, {{"Weekly A", TaskA, 2, 7, 1, true, 0, 0, 0}});
    auto form = Open();
    // The first schedule is in the fields right after opening, with no click, and the shortcut is
    // made from them.
    ASSERT_EQ(form->leName->text(), "Weekly A");
    std::vector<std::string> questions;
    form->AskYesNo = [&](const std::string& text) {
        questions.push_back(text);
        return false;
    };
    bool runAsShown = true;
    std::string title;
    // Title and visibility are copied out while the dialog exists, since it is gone once
    // WithDialog returns.
    const auto ok = [&](sl::TDesktopIconDialog& d) {
        runAsShown = d.cbRunAs->isVisible();
        title = d.windowTitle().toStdString();
        d.OKBtn->click();
    };
    sltest::WithDialog<sl::TDesktopIconDialog>(ok, [&] {
        form->btnShortcutClick();
        return 0;
    });
    EXPECT_TRUE(runAsShown);
    EXPECT_NE(title.find("Create desktop shortcut for alternating backup"), std::string::npos)
        << title;
    const std::string file = Dir / "home/Desktop/SlSched-Weekly A.desktop";
    sl::TDesktopEntry entry;
    ASSERT_TRUE(entry.Parse(sltest::ReadFile(file)));
    // The schedule's name, the options as the dialog gives them back (it writes its status
    // window choice too), then /interactive.
    const auto words =
        sl::SplitExecLine(entry.Get("Exec").value_or("")).value_or(std::vector<std::string>{});
    // At least program, name, "/hide", "/logmode:1" and "/interactive". The count is a minimum
    // because the dialog adds an option of its own, so only the first two words and the last are
    // checked by position.
    ASSERT_GE(words.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + 2),
              (std::vector<std::string>{Program, "Weekly A"}));
    EXPECT_EQ(words.back(), "/interactive");
    for (const char* option : {"/hide", "/logmode:1"})
        EXPECT_NE(std::find(words.begin(), words.end(), option), words.end()) << option;
    EXPECT_EQ(entry.Get("Path").value_or(""), form->Core.JobDir);
    EXPECT_TRUE(questions.empty());

    // Once it is there, replacing it needs a Yes.
    sltest::WriteFile(file, "[Desktop Entry]\nName=mine\n");
    sltest::WithDialog<sl::TDesktopIconDialog>(ok, [&] {
        form->btnShortcutClick();
        return 0;
    });
    EXPECT_EQ(questions,
              std::vector<std::string>{"Replace existing desktop shortcut: SlSched-Weekly A?"});
    EXPECT_EQ(sltest::ReadFile(file), "[Desktop Entry]\nName=mine\n");
    form->close();
}

// A schedule made in the window and given a shortcut is in the file at once: the
// shortcut runs it before the window closes. The shortcut's folder is there to start in,
// and the menu has the shortcut too.
TEST_F(MainWindowTest, AShortcutMadeForANewScheduleCanRunItAtOnce) {
    twtest::WriteSettings(Ini, {{"Weekly A", TaskA, 2, 7, 1, true, 0, 0, 0}});
    auto form = Open();
    form->leName->setText("Fresh");
    form->leTask->setText(QString::fromStdString(TaskB));
    form->btnAddClick();
    ASSERT_EQ(form->Core.Schedules.size(), 2u);
    sltest::WithDialog<sl::TDesktopIconDialog>([](sl::TDesktopIconDialog& d) { d.OKBtn->click(); },
                                               [&] {
                                                   form->btnShortcutClick();
                                                   return 0;
                                               });
    // Read while the form is still open: making the shortcut has to save the new schedule, since a
    // shortcut started now finds it by name in this file.
    EXPECT_EQ(twtest::ReadKey(Ini, "Sched01", "Name"), "Fresh");
    EXPECT_EQ(twtest::ReadKey(Ini, "Sched01", "Task"), TaskB);
    const std::string file = Dir / "home/Desktop/SlSched-Fresh.desktop";
    sl::TDesktopEntry entry;
    ASSERT_TRUE(entry.Parse(sltest::ReadFile(file)));
    struct stat st {};
    const std::string folder = entry.Get("Path").value_or("");
    // A desktop may refuse to start an entry whose Path does not exist, so the folder must be
    // there and not merely be named.
    EXPECT_TRUE(!folder.empty() && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << folder;
    // The program's own icon, drawn by the build beside it.
    EXPECT_EQ(entry.Get("Icon").value_or(""), std::string(BIN_DIR) + "/timewright.png");
    // The menu entry has the same content as the one on the desktop, under a file name with
    // "stowline-" in front.
    EXPECT_EQ(
        sltest::ReadFile(Dir / "home/.local/share/applications/stowline-SlSched-Fresh.desktop"),
        sltest::ReadFile(file));
    form->close();
}
