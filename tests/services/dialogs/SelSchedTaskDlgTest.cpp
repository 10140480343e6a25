// The task list over a store of the test's own: which tasks it lists and how, sorting by
// the dates, the live status, deleting, and what "Edit task" hands back.
#include "services/dialogs/SelSchedTaskDlg.h"

#include "MnemonicCheck.h"
#include "TaskStoreFixture.h"
#include "services/svcdlg/ScriptedBoxes.h"
#include "ui/DialogDriver.h"
#include "ui/Pictures.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

using namespace sl;
using sltest::WithDialog;

// Runs the task list dialog through SelectScheduledTask over a temporary store and checks its
// rows, its keys and the number it returns. A test first fills the store, then Run opens the
// dialog and hands it to the test's function, which has to end in something that closes it. The
// results seen here are 1 for editing, 2 for closing, 6 once the last row is deleted and 7 when
// the program has no task. RunLockHolder starts a second process that inherits this environment,
// so that a task looks as if it were running.
extern char** environ;

namespace {

using Dlg = TSelectSchedTaskDialog;

class SelSchedTaskDlgTest : public sltest::TaskStoreFixture {
protected:
    // Three tasks of quillsafe (one ran, one failed, one never ran), one of another program.
    void AddFour() {
        AddTask("Alpha", "/opt/sl/quillsafe", ttDaily);
        // The quotes, the blank in the folder and the capital Q are deliberate: the filter
        // "quillsafe" still has to find this task. Its logon trigger has no date, which is why its
        // next run reads "on logon".
        AddTask("Beta", "\"/opt/sl 2/Quillsafe\"", ttLogon, "anna");
        AddTask("Gamma", "/opt/sl/quillsafe", ttWeekly);
        AddTask("Other", "/usr/bin/other", ttDaily);
        SetLastRun("Alpha", {2024, 5, 1, 7, 30, 0}, 0);
        SetLastRun("Gamma", {2024, 6, 1, 7, 30, 0}, 3);
    }
    // Returns what SelectScheduledTask returned. The indexes of the chosen task and trigger land
    // in TaskIndex and TrgIndex, both counted from 0.
    int Run(const std::function<void(Dlg&)>& act) {
        return WithDialog<Dlg>(act, [&] {
            return SelectScheduledTask("Quillsafe", *Scheduler, "quillsafe", TrgIndex, TaskIndex);
        });
    }
    static std::vector<std::string> Column(Dlg& d, int column) {
        std::vector<std::string> texts;
        for (int i = 0; i < d.lvTasks->topLevelItemCount(); ++i)
            texts.push_back(d.lvTasks->topLevelItem(i)->text(column).toStdString());
        return texts;
    }
    // The click goes to the header's viewport, because sectionViewportPosition counts in its
    // coordinates. Five pixels in from the section's left edge keeps it off the border, where a
    // press could start a resize instead of a sort.
    static void ClickHeader(Dlg& d, int column) {
        QHeaderView* header = d.lvTasks->header();
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    }
    // Neither index starts at a value the tests expect (0, 1 or -1), so a matching value must have
    // been written by the call.
    int TrgIndex = -5;
    int TaskIndex = -5;
};

// Holds a task's run lock from another process, as a run does.
class RunLockHolder {
public:
    // Returns once the child holds the lock, which the child tells by creating the ".ok" file
    // beside it. The wait is capped at 6000 rounds of 10 ms, about a minute. A second process is
    // needed because such a lock never conflicts within the process that owns it.
    explicit RunLockHolder(const std::string& lockFile) {
        // Mode 'a' opens the lock file without emptying it. The ".ok" file must come after lockf,
        // or the test could go on before the lock is held.
        const std::string script = "import fcntl,sys,time\nf=open(sys.argv[1],'a')\n"
                                   "fcntl.lockf(f,fcntl.LOCK_EX)\nopen(sys.argv[1]+'.ok','w')\n"
                                   "time.sleep(60)\n";
        const char* argv[] = {"python3", "-c", script.c_str(), lockFile.c_str(), nullptr};
        posix_spawnp(&FPid, "python3", nullptr, nullptr, const_cast<char**>(argv), environ);
        for (int i = 0; i < 6000 && access((lockFile + ".ok").c_str(), F_OK) != 0; ++i)
            usleep(10000);
    }
    // The kernel drops the lock when the child dies, and waitpid collects the child so that no
    // zombie is left.
    ~RunLockHolder() {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }

private:
    pid_t FPid = 0;
};

} // namespace

TEST_F(SelSchedTaskDlgTest, ListsTheProgramsTasksWithTheirRunsAndResults) {
    AddFour();
    const int result = Run([](Dlg& d) {
        EXPECT_EQ(Column(d, Dlg::colName), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
        const auto last = Column(d, Dlg::colLastRun);
        EXPECT_EQ(last[1], "Not yet run");
        EXPECT_NE(last[0], "Not yet run");
        EXPECT_EQ(Column(d, Dlg::colNextRun)[1], "on logon");
        EXPECT_EQ(Column(d, Dlg::colStatus)[0], "Ready");
        // A program's exit status is told as such, not as the system error of that number.
        EXPECT_EQ(d.lvTasks->topLevelItem(2)->toolTip(Dlg::colName).toStdString(), "Exit code 3");
        EXPECT_TRUE(d.lvTasks->topLevelItem(0)->toolTip(Dlg::colName).isEmpty());
        // The first row's details.
        EXPECT_EQ(d.gbDetails->title().toStdString(), "Properties of task: Alpha");
        EXPECT_EQ(d.edApplication->text().toStdString(), "/opt/sl/quillsafe");
        EXPECT_EQ(d.edDescription->text().toStdString(), "Backup of Alpha");
        EXPECT_EQ(d.lbTriggers->count(), 1);
        EXPECT_TRUE(d.swEnabled->isChecked());
        d.btClose->click();
    });
    EXPECT_EQ(result, 2);
}

TEST_F(SelSchedTaskDlgTest, EachMnemonicIsItsOwn) {
    AddFour();
    Run([](Dlg& d) {
        sltest::ExpectOwnMnemonics(d, "task list");
        d.btClose->click();
    });
}

TEST_F(SelSchedTaskDlgTest, TimeColumnsSortByTheirDates) {
    AddFour();
    Run([](Dlg& d) {
        // The first click on a time column puts the newest run on top: Gamma (June), Alpha (May),
        // then Beta, which never ran. The second click reverses this, while the name column starts
        // ascending.
        ClickHeader(d, Dlg::colLastRun);
        EXPECT_EQ(Column(d, Dlg::colName), (std::vector<std::string>{"Gamma", "Alpha", "Beta"}));
        ClickHeader(d, Dlg::colLastRun);
        EXPECT_EQ(Column(d, Dlg::colName), (std::vector<std::string>{"Beta", "Alpha", "Gamma"}));
        ClickHeader(d, Dlg::colName);
        EXPECT_EQ(Column(d, Dlg::colName), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
        EXPECT_FALSE(d.SortDescending());
        d.btClose->click();
    });
}

TEST_F(SelSchedTaskDlgTest, AStatusChangeInTheStoreShowsAfterOnePoll) {
    AddFour();
    Run([&](Dlg& d) {
        EXPECT_EQ(Column(d, Dlg::colStatus)[2], "Ready");
        // The lock is taken while the dialog is open, so the new status can only come from the
        // dialog looking again. qWaitFor keeps the event loop going meanwhile, for up to 60
        // seconds.
        RunLockHolder run(Store().RunLockPath("Gamma"));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return Column(d, Dlg::colStatus)[2] == "Running"; }, 60000));
        d.lvTasks->setCurrentItem(d.lvTasks->topLevelItem(2));
        EXPECT_EQ(d.btRunStop->toolTip().toStdString(), "Stop task");
        EXPECT_FALSE(d.swEnabled->isEnabled());
        d.btClose->click();
    });
}

TEST_F(SelSchedTaskDlgTest, KeysSwitchRunAndDeleteTasksAndDeletingTheLastRowGives6) {
    AddTask("Only", "/opt/sl/quillsafe", ttDaily);
    // The answers are used in order: the first for running the task, the second for deleting it.
    TScriptedBoxes boxes({"yes", "yes"});
    const int result = Run([&](Dlg& d) {
        ASSERT_EQ(d.focusWidget(), d.lvTasks);
        sltest::PressKey(d, Qt::Key_Space); // "Enabled:" off
        EXPECT_EQ(Column(d, Dlg::colStatus)[0], "Disabled");
        EXPECT_FALSE(d.btRunStop->isEnabled());
        sltest::PressKey(d, Qt::Key_Space);
        EXPECT_EQ(Column(d, Dlg::colStatus)[0], "Ready");
        d.btRunStop->click(); // asked, then started
        EXPECT_EQ(Started, (std::vector<std::string>{"run Only"}));
        d.lvTasks->setFocus();
        // Nothing closes the dialog here: deleting its only row does, with the result 6.
        sltest::PressKey(d, Qt::Key_Delete);
    });
    EXPECT_EQ(result, 6);
    EXPECT_EQ(boxes.Texts, (std::vector<std::string>{"Confirm: Run selected task?",
                                                     "Confirm: Delete selected task?"}));
    EXPECT_FALSE(Store().FindTask("Only"));
}

TEST_F(SelSchedTaskDlgTest, EditHandsBackTheTaskAndTrigger) {
    AddTask("A-with", "/opt/sl/quillsafe", ttDaily);
    // A kind of -1 stores a task without a trigger. Editing it still gives its task index, but -1
    // as the trigger.
    AddTask("B-without", "/opt/sl/quillsafe", -1);
    EXPECT_EQ(Run([](Dlg& d) { sltest::PressKey(d, Qt::Key_Return); }), 1);
    EXPECT_EQ(TaskIndex, 0);
    EXPECT_EQ(TrgIndex, 0);
    EXPECT_EQ(Run([](Dlg& d) {
                  d.lvTasks->setCurrentItem(d.lvTasks->topLevelItem(1));
                  d.btEdit->click();
              }),
              1);
    EXPECT_EQ(TaskIndex, 1);
    EXPECT_EQ(TrgIndex, -1);
}

TEST_F(SelSchedTaskDlgTest, NoTaskOfTheProgramGives7WithoutShowingTheList) {
    AddTask("Other", "/usr/bin/other", ttDaily);
    // Starts as true so that the false expected below has to be written by WithDialog.
    bool shown = true;
    const int result = WithDialog<Dlg>(
        [](Dlg& d) { d.reject(); },
        [&] {
            return SelectScheduledTask("Quillsafe", *Scheduler, "quillsafe", TrgIndex, TaskIndex);
        },
        &shown);
    EXPECT_EQ(result, 7);
    EXPECT_FALSE(shown);
}

TEST_F(SelSchedTaskDlgTest, Pictures) {
    AddFour();
    // Held through all the passes, so that Alpha shows as running. Row 2 is Gamma with its exit
    // code 3, and row 1 is Beta, which has no run.
    RunLockHolder run(Store().RunLockPath("Alpha"));
    sltest::InBothStylesAndFonts([&](bool dark) {
        Run([&](Dlg& d) {
            d.lvTasks->setCurrentItem(d.lvTasks->topLevelItem(2));
            sltest::SavePicture(d, "SelSchedTaskDlg-failed", dark);
            d.lvTasks->setCurrentItem(d.lvTasks->topLevelItem(0));
            sltest::SavePicture(d, "SelSchedTaskDlg-running", dark);
            d.lvTasks->setCurrentItem(d.lvTasks->topLevelItem(1));
            sltest::SavePicture(d, "SelSchedTaskDlg-never-run", dark);
            d.btClose->click();
        });
    });
}
