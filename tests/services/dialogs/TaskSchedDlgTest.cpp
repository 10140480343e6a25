// The scheduled-task wizard over a store of the test's own, driven offscreen as a user
// would: new tasks of each kind its callers use, editing, the task list's results, a
// refused registration, a run of a task it made, the keyboard, and its pictures.
#include "services/dialogs/TaskSchedDlg.h"
#include "services/dialogs/AdvancedScheduleDlg.h"
#include "services/dialogs/SelSchedTaskDlg.h"

#include "MnemonicCheck.h"
#include "TaskStoreFixture.h"
#include "platform/StringUtils.h"
#include "services/SlschedToolSupport.h"
#include "services/svcdlg/ScriptedBoxes.h"
#include "ui/CheckBoxes.h"
#include "ui/DialogDriver.h"
#include "ui/InputString.h"
#include "ui/Pictures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <deque>
#include <sys/stat.h>

using namespace sl;
using sltest::WithDialog;

namespace {

using Wizard = TTaskScheduleDialog;

// Answers the name questions in turn (then Cancel).
class NameAnswers {
public:
    // Looks every 5 ms for an open name question and answers it with the next name. The "scripted"
    // property marks a dialog whose answer is already on its way, so that the next ticks do not
    // answer it twice.
    explicit NameAnswers(std::deque<std::string> names) : FNames(std::move(names)) {
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            auto* d = sltest::ActiveDialog<TInputStringDialog>();
            if (!d || d->property("scripted").toBool())
                return;
            d->setProperty("scripted", true);
            Asked.push_back(d->TextFeld->text().toStdString());
            // The dialog is the context object, so the answer is dropped if the dialog is
            // destroyed first. The mark is cleared before the click because a refused name brings
            // the question up again, and that one needs an answer too.
            QTimer::singleShot(0, d, [this, d] {
                d->setProperty("scripted", false);
                // With no names left the question is cancelled, so that an unexpected one cannot
                // keep the test waiting.
                if (FNames.empty()) {
                    d->CancelBtn->click();
                    return;
                }
                d->TextFeld->setText(QString::fromStdString(FNames.front()));
                FNames.pop_front();
                d->OKBtn->click();
            });
        });
        FTimer.start();
    }
    std::vector<std::string> Asked; // the names proposed

private:
    std::deque<std::string> FNames;
    QTimer FTimer;
};

// Holds one wizard object over the fixture's scheduler and store. A test calls Run with the steps
// to take in the window, then compares the result, the recorded message boxes and the stored task
// document. The store is read through Doc, so what is checked is what was saved and not what the
// controls showed.
class TaskSchedDlgTest : public sltest::TaskStoreFixture {
protected:
    // The two job files have to exist because the wizard checks the files of a backup task before
    // it leaves the settings page. Tests that start a task for real replace ProgramPath
    // afterwards.
    TaskSchedDlgTest() {
        Dlg.InitTaskScheduler(Scheduler.get());
        Dlg.ProgramPath = "/opt/sl/timewright";
        mkdir((Dir / "jobs").c_str(), 0700);
        sltest::WriteFile(Dir / "jobs/Daily.buj", "");
        sltest::WriteFile(Dir / "jobs/My Docs.buj", "");
    }
    // The index picks the way in: -1 makes a new task, 0 goes through the task list, and a
    // positive number edits that task, counted from 1. The numbers handed back in TaskNr and TrgNr
    // count from 0. A test that passes `shown` learns from it whether the wizard appeared at all.
    int Run(int index, TSlAction kind, const std::string& task, const std::string& options,
            const std::function<void(Wizard&)>& act, bool* shown = nullptr) {
        return WithDialog<Wizard>(
            act,
            [&] { return Dlg.Execute(index, 0, kind, Dir / "jobs", task, options, TaskNr, TrgNr); },
            shown);
    }
    // Clicks on until the window closes. From the settings page this takes three clicks: to the
    // schedule, to the account page, and Done. The limit of four ends the loop when a page refuses
    // to go on.
    static void ToEnd(Wizard& w) {
        for (int i = 0; i < 4 && w.isVisible(); ++i)
            w.btNext->click();
    }
    TTaskDocument Doc(const std::string& name) { return Store().Load(name); }
    static std::string Args(const TTaskDocument& doc) {
        return TTaskDocument::Text(doc.Task(), "Actions/Exec/Arguments");
    }
    Wizard Dlg;
    // Start at a number no test expects, so that a right value must come from Execute.
    int TaskNr = -9, TrgNr = -9;
};

} // namespace

TEST_F(TaskSchedDlgTest, NewScheduleTaskWeeklyAsChosen) {
    TScriptedBoxes boxes;
    const int result = Run(-1, paSchedule, "Week plan", "/x", [](Wizard& w) {
        EXPECT_EQ(w.windowTitle().toStdString(), "Scheduled Task Wizard (Alternating schedule)");
        EXPECT_EQ(w.edName->text().toStdString(), "Schedule-Week plan");
        EXPECT_TRUE(w.edTasks->isReadOnly());
        EXPECT_FALSE(w.btErrors->isVisible());
        w.btNext->click();
        EXPECT_EQ(w.pcMain->currentWidget(), w.tsSchedule);
        w.rbCycle[cyWeekly]->click();
        EXPECT_EQ(w.pcTrigger->currentWidget(), w.tsWeekly);
        // The boxes count from Monday at 0 to Sunday at 6, but the stored mask begins with Sunday
        // as bit 0. Box 6 therefore ends up as the mask 1 checked below.
        w.cbWeekDays[6]->setChecked(true);  // Sunday
        // Monday is checked by default; left on, it would add 2 and make the mask 3.
        w.cbWeekDays[0]->setChecked(false); // Monday
        w.udWeeks->setValue(2);
        w.TimePickers[1]->setTime(QTime(7, 30, 40));
        w.btNext->click();
        EXPECT_EQ(w.pcTrigger->currentWidget(), w.tsUser);
        EXPECT_EQ(w.btNext->text().toStdString(), "Do&ne");
        w.btNext->click();
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(boxes.Texts, std::vector<std::string>{}); // no name question for schedules
    const auto doc = Doc("Schedule-Week plan");
    // A schedule task's arguments are the quoted schedule name, two blanks, the options from the
    // controls and last the caller's own "/x".
    EXPECT_EQ(Args(doc), "\"Week plan\"  /hide /prompt:delay /wait:3 /x");
    EXPECT_EQ(TTaskDocument::Text(doc.Task(), "RegistrationInfo/Description"),
              "This task was created by Stowline");
    EXPECT_EQ(TTaskDocument::Text(doc.Task(), "Data"), "Schedule-Week plan");
    EXPECT_EQ(TTaskDocument::Text(doc.Task(), "Actions/Exec/Command"), "/opt/sl/timewright");
    auto& trigger = Scheduler->TaskFolder()->GetTask(TaskNr)->Definition().GetTrigger(TrgNr);
    EXPECT_EQ(trigger.TriggerType(), ttWeekly);
    EXPECT_EQ(trigger.DaysOfWeek(), 1u); // Sunday alone
    EXPECT_EQ(trigger.WeeksInterval(), 2u);
    EXPECT_EQ(DecodeDateTime(trigger.StartTime()).Minute, 31); // 07:30:40 rounded
}

TEST_F(TaskSchedDlgTest, StarterAndMailTasksKeepTheirArgumentsAndAskNoName) {
    TScriptedBoxes boxes;
    struct Case {
        TSlAction Kind;
        std::string Subject, Options, Name, Tag;
    };
    // These kinds take the caller's options as the whole argument text, with nothing added from
    // controls. The task name is the kind's prefix and the subject, and the same text is stored
    // under "Data".
    const Case cases[] = {
        {paStarter, "Nightly", "/group:Nightly /hide", "Starter-Nightly", "Starter-Nightly"},
        {paQuillsafe, "default-release", "/force /profile:\"x y\"", "Quillsafe-default-release",
         "Quillsafe-default-release"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(-1, c.Kind, c.Subject, c.Options,
                      [](Wizard& w) {
                          EXPECT_EQ(w.pcMain->currentWidget(), w.tsSchedule);
                          // These kinds have no settings page before the schedule, so there is
                          // nothing to go back to.
                          EXPECT_FALSE(w.btBack->isEnabled());
                          ToEnd(w);
                      }),
                  1);
        const auto doc = Doc(c.Name);
        EXPECT_EQ(Args(doc), c.Options);
        EXPECT_EQ(TTaskDocument::Text(doc.Task(), "Data"), c.Tag);
        // GetUserTask counts from 1 and TaskNr from 0, hence the added one.
        EXPECT_EQ(Dlg.GetUserTask(c.Kind, c.Subject), TaskNr + 1);
    }
    EXPECT_EQ(boxes.Texts, std::vector<std::string>{});
}

TEST_F(TaskSchedDlgTest, ANewBackupTaskAsksItsNameAndRefusesInvalidOnes) {
    TScriptedBoxes boxes;
    // The first name is refused for its colon, so the question comes a second time and proposes
    // the refused name again. Asked shows this: "Backup-Daily", then "Bad:name".
    NameAnswers names({"Bad:name", "Office backup"});
    const int result =
        Run(-1, paBackup, Dir / "jobs/Daily.buj,\"My Docs.buj\"", "/nosound", [](Wizard& w) {
            // Files inside the job folder are shown without their path, and the name with a blank
            // stays in quotes.
            EXPECT_EQ(w.edTasks->text().toStdString(), "Daily.buj,\"My Docs.buj\"");
            EXPECT_TRUE(w.btErrors->isVisible());
            w.rbEnd[saShutdown]->click();
            EXPECT_TRUE(w.btErrors->isEnabled());
            EXPECT_EQ(w.btErrors->toolTip().toStdString(), "Disable Shutdown on errors");
            // The field shows the options the wizard makes itself, including the chosen end
            // action. The caller's "/nosound" is not among them, but it is added at the end of the
            // stored arguments.
            EXPECT_EQ(w.edOptions->text().toStdString(),
                      "/force /startapp:scheduler /hide /prompt:delay /wait:3 /end:shutdown");
            ToEnd(w);
        });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(names.Asked, (std::vector<std::string>{"Backup-Daily", "Bad:name"}));
    ASSERT_EQ(boxes.Texts.size(), 1u);
    EXPECT_EQ(boxes.Texts[0], "Task Scheduler: \"Bad:name\" contains invalid characters "
                              "(* ? < > : \" / \\ |)!");
    // In the stored arguments the files have their full paths, separated by blanks instead of
    // commas. Only the path with a blank in it is quoted.
    EXPECT_EQ(Args(Doc("Office backup")),
              Dir / "jobs/Daily.buj \"" + Dir /
                                              "jobs/My Docs.buj\"  /force /startapp:scheduler "
                                              "/hide /prompt:delay /wait:3 /end:shutdown /nosound");
}

TEST_F(TaskSchedDlgTest, AMissingTaskFileKeepsTheSettingsPage) {
    TScriptedBoxes boxes;
    NameAnswers names({"Backup-Daily"});
    Run(-1, paBackup, "Daily.buj", "", [](Wizard& w) {
        // "Gone" is given without folder or extension; the message shows that the wizard looked
        // for it in the job folder with ".buj" added.
        w.edTasks->setText("Daily.buj,Gone");
        w.btNext->click();
        EXPECT_EQ(w.pcMain->currentWidget(), w.tsProgram);
        w.btCancel->click();
    });
    EXPECT_EQ(boxes.Texts,
              (std::vector<std::string>{"Error: File not found: " + Dir / "jobs/Gone.buj"}));
}

TEST_F(TaskSchedDlgTest, AnExistingTaskIsEditedAfterTheQuestion) {
    // Only two answers for three runs: the first run finds no task of that name and so asks
    // nothing. The second run uses "yes" and the third "no".
    TScriptedBoxes boxes({"yes", "no"});
    Run(-1, paSchedule, "Plan", "", [](Wizard& w) {
        w.btNext->click();
        w.rbCycle[cyMonthly]->click();
        w.rbMonthOn->click();
        w.cbxWeekdays->SetSelected(1u << 6); // Sunday
        ToEnd(w);
    });
    const int result = Run(-1, paSchedule, "Plan", "", [](Wizard& w) {
        w.btNext->click();
        // The wizard has to show what the first run stored, not its defaults, or finishing would
        // overwrite the monthly plan.
        EXPECT_TRUE(w.rbCycle[cyMonthly]->isChecked());
        EXPECT_TRUE(w.rbMonthOn->isChecked());
        EXPECT_EQ(w.lbHeading->text().toStdString(), "1st Schedule");
        w.cbEnabled->setChecked(false);
        ToEnd(w);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(TrgNr, 0);
    auto& definition = Scheduler->TaskFolder()->GetTask(TaskNr)->Definition();
    EXPECT_EQ(definition.TriggerCount(), 1);
    // The weekday list counts Sunday as bit 6, the trigger as bit 0. The mask is still 1 after the
    // second save, so reading it into the list and back loses nothing.
    EXPECT_EQ(definition.GetTrigger(0).DaysOfWeek(), 1u);
    EXPECT_FALSE(definition.GetTrigger(0).Enabled());
    // "No" leaves it alone.
    bool shown = true;
    // Answering "no" gives 2, like a cancel, and the wizard does not open.
    EXPECT_EQ(Run(
                  -1, paSchedule, "Plan", "", [](Wizard& w) { w.reject(); }, &shown),
              2);
    EXPECT_FALSE(shown);
    EXPECT_EQ(boxes.Texts,
              (std::vector<std::string>{"Confirm: Task \"Schedule-Plan\" already exists - edit?",
                                        "Confirm: Task \"Schedule-Plan\" already exists - edit?"}));
}

TEST_F(TaskSchedDlgTest, ChoosingFromTheListGives6And7) {
    TScriptedBoxes boxes({"yes"});
    // No task of this program: a starter run gives 7 and leaves the telling to its caller,
    // which asks whether to create one.
    EXPECT_EQ(Dlg.Execute(0, paStarter, "", "Nightly", ""), 7);
    EXPECT_TRUE(boxes.Texts.empty()) << boxes.Last();
    // Deleting the last task in the list gives 6.
    AddTask("Mine", "/opt/sl/timewright", ttDaily);
    // WithDialog waits here for the list and not for the wizard: once the last task is deleted,
    // Execute returns 6 without opening the wizard.
    const int result = WithDialog<TSelectSchedTaskDialog>(
        [](TSelectSchedTaskDialog& list) { list.btDelete->click(); },
        [&] { return Dlg.Execute(0, paSchedule, "", "Plan", ""); });
    EXPECT_EQ(result, 6);
    EXPECT_EQ(boxes.Last(), "Confirm: Delete selected task?");
    EXPECT_FALSE(Store().FindTask("Mine"));
}

TEST_F(TaskSchedDlgTest, EditingFromTheListHandsOverTaskAndTrigger) {
    TScriptedBoxes boxes;
    // The command lies in another folder but has the same program name, which is enough for the
    // list to offer it. The edit then replaces the path with ProgramPath.
    AddTask("Mine", "/elsewhere/timewright", ttDaily, "", "Plan /hide");
    // The wizard opens once the list closes with "Edit task".
    bool wizardShown = false;
    // WithDialog below looks after the list only, so the wizard that follows it needs a timer of
    // its own.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        Wizard* w = sltest::ActiveDialog<Wizard>();
        if (!w || wizardShown)
            return;
        // Set before the steps are queued, so that later ticks do not start them again. It also
        // proves afterwards that the wizard was open.
        wizardShown = true;
        QTimer::singleShot(0, w, [w] { ToEnd(*w); });
    });
    poll.start();
    const int result = WithDialog<TSelectSchedTaskDialog>(
        [](TSelectSchedTaskDialog& list) { list.btEdit->click(); },
        [&] { return Dlg.Execute(0, 0, paSchedule, "", "Plan", "", TaskNr, TrgNr); });
    EXPECT_TRUE(wizardShown);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(TrgNr, 0);
    // The task follows the program that edited it.
    EXPECT_EQ(TTaskDocument::Text(Doc("Mine").Task(), "Actions/Exec/Command"),
              "/opt/sl/timewright");
}

TEST_F(TaskSchedDlgTest, ARefusedRegistrationChangesNothing) {
    TScriptedBoxes boxes;
    AddTask("Kept", "/opt/sl/timewright", ttDaily);
    const std::string before = sltest::ReadFile(Store().DocumentPath("Kept"));
    // The 1 means the first task of the folder, here "Kept", which is opened for editing without
    // the list.
    const int result = Run(1, paStarter, "", "", [this](Wizard& w) {
        w.rbCycle[cyOneTime]->click();
        // The store stops trusting its folder's lock: others may write it now.
        ASSERT_EQ(chmod((Root() + "/.lock").c_str(), 0666), 0);
        ToEnd(w);
    });
    // The mode is put back before the checks, so the store accepts its lock again whatever they
    // find.
    chmod((Root() + "/.lock").c_str(), 0600);
    EXPECT_EQ(result, 2);
    ASSERT_EQ(boxes.Texts.size(), 1u);
    EXPECT_EQ(boxes.Texts[0].rfind("Error: Could not create or modify scheduled task!", 0), 0u)
        << boxes.Texts[0];
    // The whole text of the file is compared, so a partly written change would show as well.
    EXPECT_EQ(sltest::ReadFile(Store().DocumentPath("Kept")), before);
}

TEST_F(TaskSchedDlgTest, ARegistrationNothingWillStartIsSavedWithAWarning) {
    // The reasons as given, and as the dispatcher gives them, after what the warning says.
    for (const std::string head : {"", "nothing will start the tasks: "}) {
        SCOPED_TRACE(head);
        TScriptedBoxes boxes;
        // The reason the store gives for not starting tasks. Both passes expect the same message,
        // so the dispatcher's own "nothing will start the tasks: " has to be cut off, or the
        // warning would say it twice.
        NotScheduledWhy = head + "the timer stowline-tasks.timer is not active";
        EXPECT_EQ(Run(-1, paStarter, "Nightly", "/hide", [](Wizard& w) { ToEnd(w); }), 1);
        EXPECT_TRUE(Store().FindTask("Starter-Nightly"));
        EXPECT_EQ(boxes.Texts,
                  (std::vector<std::string>{"Warning: The task was saved, but nothing will start "
                                            "it: the timer stowline-tasks.timer is not active"}));
        // Without this the second pass would find the task and ask whether to edit it, instead of
        // making a new one.
        Store().Delete("Starter-Nightly");
    }
}

TEST_F(TaskSchedDlgTest, UnsupportedTriggersAreRefused) {
    TScriptedBoxes boxes;
    AddTask("Boot", "/opt/sl/timewright", ttBoot);
    // The wizard must stay closed, since it has no page for a boot trigger. The function that
    // rejects it is there only so that a wizard opened by mistake does not block the test.
    bool shown = true;
    EXPECT_EQ(Run(
                  1, paStarter, "", "", [](Wizard& w) { w.reject(); }, &shown),
              2);
    EXPECT_FALSE(shown);
    EXPECT_EQ(boxes.Last(), "Error: The trigger mode \"At startup\" is not supported by Stowline. "
                            "\"slsched show\" shows the task as it is stored.");
}

TEST_F(TaskSchedDlgTest, AWakeUpTaskOpensWithTheNoticeAndKeepsItsTrigger) {
    TScriptedBoxes boxes;
    AddTask("Wake", "/opt/sl/timewright", ttEvent);
    EXPECT_EQ(Run(1, paStarter, "", "",
                  [](Wizard& w) {
                      // The choice is checked but greyed: a wake-up trigger can be kept but not
                      // chosen here. Going through to the end must therefore save it as the
                      // ttEvent it was.
                      EXPECT_TRUE(w.rbCycle[cyWake]->isChecked());
                      EXPECT_FALSE(w.rbCycle[cyWake]->isEnabled());
                      EXPECT_FALSE(w.btUserEvent->isEnabled());
                      ToEnd(w);
                  }),
              1);
    EXPECT_EQ(boxes.Texts.size(), 1u);
    EXPECT_EQ(Scheduler->TaskFolder()->GetTask(0)->Definition().GetTrigger(0).TriggerType(),
              ttEvent);
}

TEST_F(TaskSchedDlgTest, AWeeklyTaskMadeByKeyboardAlone) {
    TScriptedBoxes boxes;
    Run(-1, paSchedule, "Keys", "", [](Wizard& w) {
        w.activateWindow();
        // Keys and focus only work as they do for a user once the window is active, so this has to
        // come before the first check of the focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w, 60000));
        EXPECT_EQ(w.focusWidget(), w.edTasks);
        sltest::PressKey(w, Qt::Key_Return); // Next
        ASSERT_EQ(w.focusWidget(), w.rbCycle[cyDaily]);
        // In a group of radio buttons an arrow key moves the focus and the choice together, so no
        // Space is needed.
        sltest::PressKey(w, Qt::Key_Down); // Weekly
        EXPECT_TRUE(w.rbCycle[cyWeekly]->isChecked());
        EXPECT_EQ(w.pcTrigger->currentWidget(), w.tsWeekly);
        // Tab walks down to Wednesday's box.
        for (int i = 0; i < 20 && w.focusWidget() != w.cbWeekDays[2]; ++i)
            sltest::PressKey(w, Qt::Key_Tab);
        // The walk above gives up after 20 tabs; this stops the test if it never reached the box,
        // before Space could switch something else.
        ASSERT_EQ(w.focusWidget(), w.cbWeekDays[2]);
        sltest::PressKey(w, Qt::Key_Space);
        sltest::PressKey(w, Qt::Key_Return); // to the account page
        EXPECT_EQ(w.pcTrigger->currentWidget(), w.tsUser);
        sltest::PressKey(w, Qt::Key_Return); // Done
    });
    auto& trigger = Scheduler->TaskFolder()->GetTask(TaskNr)->Definition().GetTrigger(0);
    EXPECT_EQ(trigger.TriggerType(), ttWeekly);
    // The mask starts with Sunday as 1, so Monday is 2 and Wednesday 8. The sum of 10 shows that
    // the default Monday was kept.
    EXPECT_EQ(trigger.DaysOfWeek(), 2u | 8u); // Monday (the default) and Wednesday
}

TEST_F(TaskSchedDlgTest, ATaskItMadeRunsTheMainProgramAsBuilt) {
    TScriptedBoxes boxes;
    NameAnswers names({"Daily run"});
    Dlg.ProgramPath = sltest::StandinPath();
    Run(-1, paBackup, "Daily.buj,\"My Docs.buj\"", "/nosound", [](Wizard& w) {
        w.cbxPrompt->setCurrentIndex(piQuiet);
        w.btNext->click();
        w.rbCycle[cyOneTime]->click();
        w.DatePickers[0]->setDate(QDate(2024, 6, 3));
        w.TimePickers[0]->setTime(QTime(7, 30));
        ToEnd(w);
    });
    ASSERT_TRUE(Store().FindTask("Daily run"));
    const std::string record = Dir / "record.txt";
    // An empty folder takes the place of the machine's power supplies, so the outcome does not
    // hang on whether the test runs on battery.
    const std::string power = Dir / "power";
    mkdir(power.c_str(), 0700);
    auto env = sltest::NoUserManager(Dir);
    env.push_back("STOWLINE_POWER_SUPPLY_DIR=" + power);
    env.push_back("STANDIN_RECORD=" + record);
    // The given time is 20 seconds after the start of 07:30, so the task is due in this one tick
    // whatever the real date is.
    const auto tick =
        sltest::Run({SLSCHED_PATH, "--root", Root(), "tick", "--now", "2024-06-03T07:30:20"}, env);
    ASSERT_EQ(tick.ExitCode, 0) << tick.Output;
    // The task may still be starting when tick returns. "/nosound" is its last argument, so once
    // it is in the record the ones before it are there too.
    const std::string ran = sltest::WaitForText(record, "/nosound");
    // The first line of the record is skipped; after it comes one argument per line. The quiet
    // prompt has no "/wait:3", which the delay prompt would add.
    EXPECT_EQ(ran.substr(ran.find('\n') + 1),
              Dir / "jobs/Daily.buj\n" + Dir / "jobs/My Docs.buj\n/force\n/startapp:scheduler\n"
                                               "/hide\n/prompt:quiet\n/nosound\n");
    // Waits until the end of the run is logged, so that the run does not outlast the test's
    // folder.
    sltest::WaitForText(Root() + "/.history.log", "ended with exit code");
}

// A schedule's task runs the program with the schedule's name as one word, whatever
// the name holds: a comma, quotes and blanks reach it whole when slsched starts it.
TEST_F(TaskSchedDlgTest, AScheduleNameWithACommaQuotesAndBlanksReachesTheProgramWhole) {
    TScriptedBoxes boxes;
    Dlg.ProgramPath = sltest::StandinPath();
    // Each of these characters could split the name: the comma in a list, the blanks between
    // arguments, and the quotes, which must be escaped within the quoted word.
    const std::string name = "Mo, \"Q\" Day";
    ASSERT_EQ(Run(-1, paSchedule, name, "/hide /logmode:1", [](Wizard& w) { ToEnd(w); }), 1);
    const std::string task = "Schedule-" + name;
    const auto doc = Doc(task);
    EXPECT_EQ(TTaskDocument::Text(doc.Task(), "Data"), task);
    // Splitting the stored text again has to give the name as its first word, which checks the
    // quoting before a process is involved.
    EXPECT_EQ(sl::SplitCommandLine(Args(doc)).front(), name) << Args(doc);

    const std::string record = Dir / "record.txt";
    auto env = sltest::NoUserManager(Dir);
    env.push_back("STANDIN_RECORD=" + record);
    const auto run = sltest::Run({SLSCHED_PATH, "--root", Root(), "run", task}, env);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const std::string ran = sltest::WaitForText(record, "/logmode:1");
    // The name fills one line, so it arrived as a single argument. "/hide" was given by the caller
    // and is also set by the wizard, yet it appears once.
    EXPECT_EQ(ran.substr(ran.find('\n') + 1),
              name + "\n/hide\n/prompt:delay\n/wait:3\n/logmode:1\n");
}

// "Stop task if it runs longer than" ends a run the trigger started, and the history
// says why.
TEST_F(TaskSchedDlgTest, TheTimeLimitSetInTheWizardEndsTheRun) {
    TScriptedBoxes boxes;
    Dlg.ProgramPath = sltest::StandinPath();
    ASSERT_EQ(Run(-1, paSchedule, "Limited", "/hide",
                  [](Wizard& w) {
                      w.btNext->click();
                      w.rbCycle[cyOneTime]->click();
                      w.DatePickers[0]->setDate(QDate(2024, 6, 3));
                      w.TimePickers[0]->setTime(QTime(7, 30));
                      // The button's click opens the advanced dialog from within the wizard's
                      // steps, so this inner WithDialog has to be finished before ToEnd can go on.
                      WithDialog<TAdvancedScheduleDialog>(
                          [](TAdvancedScheduleDialog& d) {
                              d.cbLimit->setChecked(true);
                              ShowUnitValue(d.udLimit, d.cbxLimit, LimitUnit(1));
                              d.OKBtn->click();
                          },
                          [&] {
                              w.AdvancedButtons[3]->click();
                              return 0;
                          });
                      ToEnd(w);
                  }),
              1);
    auto& trigger = Scheduler->TaskFolder()->GetTask(TaskNr)->Definition().GetTrigger(TrgNr);
    // The limit is kept in seconds, so the one minute set in the dialog reads back as 60.
    EXPECT_EQ(trigger.ExecutionTimeLimit(), 60);
    // Two seconds stand for the minute, so that the test need not wait for it.
    trigger.SetExecutionTimeLimit(2);
    // The new limit exists only in this process until the task is registered again; slsched reads
    // the stored document. A negative result would mean that it was not saved.
    ASSERT_GE(
        Scheduler->TaskFolder()->RegisterTask(
            "Schedule-Limited", Scheduler->TaskFolder()->GetTask(TaskNr)->Definition(), "", ""),
        0);

    const std::string power = Dir / "power";
    mkdir(power.c_str(), 0700);
    auto env = sltest::NoUserManager(Dir);
    env.push_back("STOWLINE_POWER_SUPPLY_DIR=" + power);
    env.push_back("STANDIN_SLEEP_MS=120000");
    const auto tick =
        sltest::Run({SLSCHED_PATH, "--root", Root(), "tick", "--now", "2024-06-03T07:30:20"}, env);
    ASSERT_EQ(tick.ExitCode, 0) << tick.Output;
    const std::string history =
        sltest::WaitForText(Root() + "/.history.log", "stopped after its time limit");
    // A run that was stopped must not be logged as one that ended with an exit code as well.
    EXPECT_EQ(history.find("ended with exit code"), std::string::npos) << history;
}

// The start is the time the pickers show: the seconds of the moment the wizard opened,
// which they do not show, do not move it.
TEST_F(TaskSchedDlgTest, TheStoredStartIsTheTimeShown) {
    TScriptedBoxes boxes;
    Dlg.ProgramPath = sltest::StandinPath();
    // With the clock at 07:29:45, rounding to the nearest minute would store 07:30 while the
    // picker shows 07:29. The hidden seconds have to be dropped, unlike seconds set in a picker,
    // which the weekly test sees rounded up.
    SetClock([] { return EncodeDateTime(2024, 6, 3, 7, 29, 45); });
    QString shown;
    const int result = Run(-1, paSchedule, "Shown", "/hide", [&](Wizard& w) {
        w.btNext->click();
        shown = w.TimePickers[0]->text();
        ToEnd(w);
    });
    // Put back before the first ASSERT, which would leave the test and skip this call.
    SetClock(nullptr);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(shown.toStdString(), "07:29");
    // Asked from 07:00, before the start, so the next run is the start itself, and its seconds
    // show what was stored.
    const auto next = sltest::Run(
        {SLSCHED_PATH, "--root", Root(), "next", "Schedule-Shown", "--now", "2024-06-03T07:00"},
        sltest::NoUserManager(Dir));
    ASSERT_EQ(next.ExitCode, 0) << next.Output;
    EXPECT_EQ(next.Output.rfind("2024-06-03T07:29:00", 0), 0u) << next.Output;
}

// Alt and a letter reaches one control on every page, and the start row tabs from the
// time to the date, in the order it shows them.
TEST_F(TaskSchedDlgTest, EveryPageHasMnemonicsOfItsOwnAndTheStartRowTabsInItsOrder) {
    TScriptedBoxes boxes;
    Run(-1, paSchedule, "Keys", "/hide", [](Wizard& w) {
        // Only visible controls are counted, so every page has to be checked while it is open.
        sltest::ExpectOwnMnemonics(w, "settings");
        w.btNext->click();
        for (int cycle : {cyDaily, cyWeekly, cyMonthly, cyOneTime, cyLogon}) {
            w.rbCycle[cycle]->click();
            sltest::ExpectOwnMnemonics(w, "schedule " + std::to_string(cycle));
            // The monthly page has two ways to choose the days, and a letter may clash in just one
            // of them, so it is checked a second time after the switch.
            if (cycle == cyMonthly) {
                w.rbMonthOn->click();
                sltest::ExpectOwnMnemonics(w, "monthly on weekdays");
            }
        }
        for (int cycle : {cyDaily, cyWeekly, cyMonthly, cyOneTime}) {
            w.rbCycle[cycle]->click();
            QWidget* next = sltest::NextTabStop(w.TimePickers[static_cast<size_t>(cycle)]);
            QWidget* date = w.DatePickers[static_cast<size_t>(cycle)];
            // The tab stop may be the date field itself or a child widget inside it; both count as
            // reaching the date.
            EXPECT_TRUE(next == date || date->isAncestorOf(next)) << cycle;
        }
        w.btNext->click();
        ASSERT_EQ(w.pcTrigger->currentWidget(), w.tsUser);
        sltest::ExpectOwnMnemonics(w, "account");
        w.btCancel->click();
    });
}

TEST_F(TaskSchedDlgTest, Pictures) {
    TScriptedBoxes boxes;
    // Every pass opens a new backup task and uses up one name. If there were more passes than
    // names, the question would be cancelled.
    NameAnswers names({"Office backup", "Office backup", "Office backup", "Office backup"});
    sltest::InBothStylesAndFonts([&](bool dark) {
        Run(-1, paBackup, "Daily.buj,\"My Docs.buj\"", "/nosound", [&](Wizard& w) {
            w.rbEnd[saStandby]->click();
            w.edWorkDir->setText(QString::fromStdString(Dir / "jobs"));
            sltest::SavePicture(w, "TaskSchedDlg-settings", dark);
            w.btNext->click();
            const std::pair<int, const char*> pages[] = {
                {cyDaily, "daily"}, {cyWeekly, "weekly"}, {cyMonthly, "monthly-days"}};
            for (const auto& [cycle, page] : pages) {
                w.rbCycle[cycle]->click();
                sltest::SavePicture(w, std::string("TaskSchedDlg-") + page, dark);
            }
            // Bit 0 is the first entry of the list, so these are the 1st, the 15th and the entry
            // that follows the 31st.
            w.cbxDays->SetSelected(1u | (1u << 14) | (1u << 31));
            sltest::SavePicture(w, "TaskSchedDlg-monthly-days", dark);
            w.rbMonthOn->click();
            w.cbxWeeks->SetSelected(1u | 4u);
            w.cbxWeekdays->SetSelected(1u << 6);
            sltest::SavePicture(w, "TaskSchedDlg-monthly-weekdays", dark);
            w.rbCycle[cyOneTime]->click();
            w.cbRandomDelay->setChecked(true);
            sltest::SavePicture(w, "TaskSchedDlg-onetime", dark);
            w.rbCycle[cyLogon]->click();
            w.cbDelay->setChecked(true);
            sltest::SavePicture(w, "TaskSchedDlg-logon", dark);
            w.btNext->click();
            sltest::SavePicture(w, "TaskSchedDlg-account", dark);
            // Cancelling stores nothing, so each pass starts again with a new task instead of the
            // question about an existing one.
            w.btCancel->click();
        });
    });
}

TEST_F(TaskSchedDlgTest, ServicesForTheMainWindows) {
    TScriptedBoxes boxes;
    AddTask("First", "/opt/sl/timewright", ttDaily);
    AddTask("Second", "/usr/bin/other", ttWeekly);
    // The tasks were put into the store behind the folder's back; it has to read them again before
    // they have numbers.
    Scheduler->TaskFolder()->Refresh();
    EXPECT_TRUE(Dlg.IsAvailable());
    // The numbers in this list count from 0, while GetStatus, RunTask and DeleteTask count tasks
    // from 1: "First" is 0 here and 1 there.
    EXPECT_EQ(Dlg.GetActiveTasks("timewright"),
              (std::vector<std::pair<std::string, int>>{{"First", 0}}));
    const std::string status = Dlg.GetStatus(1);
    EXPECT_EQ(status.rfind("Status: Ready\r\nLast run time: \r\nNext run time: ", 0), 0u) << status;
    // A number past the last task gives an empty text and no message.
    EXPECT_EQ(Dlg.GetStatus(3), "");
    Dlg.RunTask(2);
    Dlg.RunTask(5); // out of range: nothing
    EXPECT_EQ(Started, std::vector<std::string>{"run Second"});
    // A trigger removed and the task registered again.
    EXPECT_EQ(Dlg.DeleteTrigger(1, 0), 1);
    // Only the trigger goes; the task stays in the store without one.
    EXPECT_EQ(Store().Load("First").Triggers().size(), 0u);
    // The trigger number counts from 0, but the message counts from 1, so 3 is reported as
    // schedule 4.
    EXPECT_EQ(Dlg.DeleteTrigger(1, 3), 2);
    EXPECT_EQ(boxes.Last(), "Error: Error deleting schedule 4");
    Dlg.DeleteTask(2);
    EXPECT_FALSE(Store().FindTask("Second"));
    // This wizard was never given a scheduler, so it reports itself as unavailable and Execute
    // ends with 2 and a message.
    TTaskScheduleDialog none;
    EXPECT_FALSE(none.IsAvailable());
    EXPECT_EQ(none.Execute(-1, paStarter, "", "x", ""), 2);
    EXPECT_EQ(boxes.Last(), "Error: Scheduled tasks are not available on this computer!");
}

TEST_F(TaskSchedDlgTest, BackAndTheAccountPage) {
    TScriptedBoxes boxes;
    for (const bool lingers : {false, true}) {
        // Replaces the real check, so the account page can be seen both ways whatever the
        // machine's setting is. The hint about enable-linger has to appear only when the answer is
        // false.
        SetLingerCheck([lingers](const std::string&) { return lingers; });
        const int result = Run(-1, paSchedule, "Plan", "", [lingers](Wizard& w) {
            w.btNext->click();
            w.rbCycle[cyLogon]->click();
            EXPECT_EQ(w.pcTrigger->currentWidget(), w.tsEvent);
            w.btNext->click();
            EXPECT_EQ(w.edUserName->text().toStdString(), CurrentTaskUser());
            EXPECT_EQ(w.lbLinger->text().contains("loginctl enable-linger"), !lingers);
            w.btBack->click(); // to the trigger page of the choice
            EXPECT_EQ(w.pcTrigger->currentWidget(), w.tsEvent);
            // On the account page the button says "Do&ne"; going back has to restore its earlier
            // text.
            EXPECT_EQ(w.btNext->text().toStdString(), "Ne&xt >");
            w.btBack->click(); // to the settings page
            EXPECT_EQ(w.pcMain->currentWidget(), w.tsProgram);
            EXPECT_FALSE(w.btBack->isEnabled());
            // Escape cancels the wizard with 2. Nothing was stored, so the second pass again
            // starts a new task and is not asked about an old one.
            sltest::PressKey(w, Qt::Key_Escape);
        });
        EXPECT_EQ(result, 2);
    }
    SetLingerCheck(nullptr);
    EXPECT_FALSE(Store().FindTask("Schedule-Plan"));
}

TEST_F(TaskSchedDlgTest, ATaskExportedOnWindowsIsImportedForThisUserAndProgram) {
    TScriptedBoxes boxes;
    const std::string file = Dir / "export.xml";
    // Holds things that mean nothing on this system, such as the user's SID, a Windows command and
    // a Windows folder, next to settings that can be kept, such as the run level and WakeToRun.
    sltest::WriteFile(file, R"(<?xml version="1.0"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <Principals><Principal id="Author"><UserId>S-1-5-21-3623811015-3361044348-30300820-1013</UserId>
    <LogonType>Password</LogonType><RunLevel>HighestAvailable</RunLevel></Principal></Principals>
  <Settings><WakeToRun>true</WakeToRun></Settings>
  <Triggers><CalendarTrigger><StartBoundary>2024-06-03T07:30:00</StartBoundary>
    <ScheduleByDay><DaysInterval>3</DaysInterval></ScheduleByDay></CalendarTrigger></Triggers>
  <Actions Context="Author"><Exec><Command>"C:\Program Files\Stowline6\Timewright.exe"</Command>
    <Arguments>"Week plan" /hide</Arguments><WorkingDirectory>C:\Backups</WorkingDirectory></Exec></Actions>
</Task>)");
    const int result = WithDialog<Wizard>(
        [](Wizard& w) {
            EXPECT_EQ(w.edName->text().toStdString(), "Schedule-export");
            w.btNext->click();
            EXPECT_TRUE(w.rbEveryNDays->isChecked());
            EXPECT_EQ(w.udDays->value(), 3);
            ToEnd(w);
        },
        [&] { return Dlg.Execute(-2, 0, paSchedule, "", file, "", TaskNr, TrgNr); });
    // The index -2 imports a task, with the path of the XML file in the place of the task. The
    // name proposed comes from the file: "export.xml" gives "Schedule-export".
    EXPECT_EQ(result, 1);
    EXPECT_EQ(boxes.Texts, std::vector<std::string>{});
    const auto doc = Doc("Schedule-export");
    const auto task = doc.Task();
    EXPECT_EQ(TTaskDocument::Text(task, "Actions/Exec/Command"), "/opt/sl/timewright");
    // The folder is left empty, while the command and the user are replaced by this program and
    // the current user.
    EXPECT_EQ(TTaskDocument::Text(task, "Actions/Exec/WorkingDirectory"), "");
    EXPECT_EQ(TTaskDocument::Text(task, "Principals/Principal/UserId"), CurrentTaskUser());
    EXPECT_EQ(TTaskDocument::Text(task, "Principals/Principal/RunLevel"), "HighestAvailable");
    EXPECT_EQ(TTaskDocument::Text(task, "Settings/WakeToRun"), "true");
    // The schedule name and "/hide" come from the imported arguments; the prompt and its wait are
    // the wizard's defaults, added because the file names none.
    EXPECT_EQ(Args(doc), "\"Week plan\"  /hide /prompt:delay /wait:3");
}

TEST_F(TaskSchedDlgTest, AStarterTasksArgumentsAreEditedByTheCallersDialog) {
    TScriptedBoxes boxes;
    AddTask("Starter-Nightly", "/opt/sl/timewright", ttDaily, "", "/group:Old");
    std::vector<std::string> seen;
    // Called with the stored arguments, the task's name and the group list that was passed to
    // Execute. The text is changed in place, and returning true lets the wizard open.
    Dlg.OnEditStarterArguments = [&](std::string& arguments, const std::string& name,
                                     const std::string& groups) {
        seen = {arguments, name, groups};
        arguments = "/group:New /hide";
        return true;
    };
    bool listShown = false;
    // Run below waits for the wizard, but the list comes first, so this timer presses its edit
    // button.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* list = sltest::ActiveDialog<TSelectSchedTaskDialog>();
        if (!list || listShown)
            return;
        listShown = true;
        QTimer::singleShot(0, list, [list] { list->btEdit->click(); });
    });
    poll.start();
    EXPECT_EQ(Run(0, paStarter, "", "Old,New", [](Wizard& w) { ToEnd(w); }), 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"/group:Old", "Starter-Nightly", "Old,New"}));
    EXPECT_EQ(Args(Doc("Starter-Nightly")), "/group:New /hide");
    // Cancelled there, nothing is edited.
    Dlg.OnEditStarterArguments = [](std::string&, const std::string&, const std::string&) {
        return false;
    };
    // Lets the timer press the button once more, since the second run opens the list again.
    listShown = false;
    bool shown = true;
    EXPECT_EQ(Run(
                  0, paStarter, "", "", [](Wizard& w) { w.reject(); }, &shown),
              2);
    EXPECT_FALSE(shown);
    // The arguments are still those of the first run, so the cancelled edit stored nothing.
    EXPECT_EQ(Args(Doc("Starter-Nightly")), "/group:New /hide");
}
