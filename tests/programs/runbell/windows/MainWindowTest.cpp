// Runbell's window driven through its controls on the offscreen platform: groups made,
// edited, saved and read back; the rules between the controls; runs of the stand-in with
// the status display; the keys.

#include "WindowSupport.h"
#include "foundation/IniFileUtils.h"
#include "services/dialogs/MailDlg.h"
#include "ui/DialogDriver.h"
#include "ui/EditHistListDlg.h"
#include "ui/HListBox.h"
#include "ui/InpText.h"
#include "ui/MsgBoxDriver.h"
#include "ui/NewPwdDlg.h"
#include "ui/StopSignals.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <csignal>
#include <sstream>

namespace runbell {

namespace {

// Types a name into the text input that bbNewGroupClick opens and confirms it.
void NewGroup(TMainForm& form, const std::string& name) {
    // The dialog is modal, so bbNewGroupClick does not return before it is closed. The first
    // function works on the dialog while the second is still waiting inside the click. The 0
    // merely gives WithDialog a result to pass on.
    sltest::WithDialog<sl::TInputTextDialog>(
        [&](sl::TInputTextDialog& d) {
            d.TextFeld->setEditText(QString::fromStdString(name));
            d.OKBtn->click();
        },
        [&] {
            form.bbNewGroupClick();
            return 0;
        });
}

// Answers the new-password dialog with the password typed twice, or cancels it.
void AnswerPassword(TMainForm& form, const std::function<void()>& action, const char* password) {
    sltest::WithDialog<sl::TNewPwdDialog>(
        [&](sl::TNewPwdDialog& d) {
            // A null password means Cancel, while an empty string is confirmed with OK. The tests
            // need both, since the window treats them differently.
            if (!password) {
                d.CancelBtn->click();
                return;
            }
            d.edtPwd->setText(password);
            // Both fields get the same text, so a mismatch between them cannot be what stops the
            // OK.
            d.edtRepPwd->setText(password);
            d.OKBtn->click();
        },
        [&] {
            action();
            return 0;
        });
    (void)form;
}

// Splits at line feeds. The one at the very end adds no empty line: "a\nb\n" gives "a" and "b",
// and an empty text gives an empty list.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The arguments of each process the stand-in recorded (the account and times dropped).
std::vector<std::vector<std::string>> RecordedArgs(const std::string& file) {
    // A recorded line is split at tabs, and its first three fields are skipped. With the fields x,
    // y, z, "/edit" and "a.buj" the result is "/edit" and "a.buj".
    std::vector<std::vector<std::string>> runs;
    for (const std::string& line : Lines(sltest::ReadFile(file))) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        std::string field;
        while (std::getline(in, field, '\t'))
            fields.push_back(field);
        // Keeps begin() + 3 within the vector. A line with exactly three fields counts as a
        // process started without arguments.
        if (fields.size() >= 3)
            runs.emplace_back(fields.begin() + 3, fields.end());
    }
    return runs;
}

} // namespace

TEST_F(WindowTest, TwoGroupsMadeThroughTheWindowAreSavedAndReadBack) {
    {
        auto form = Open();
        // A first start has one group to fill.
        ASSERT_EQ(form->cbTasks->count(), 1);
        EXPECT_EQ(form->cbTasks->currentText().toStdString(), "New group");

        NewGroup(*form, "Nightly");
        ASSERT_EQ(form->cbTasks->count(), 2);
        EXPECT_EQ(form->cbTasks->currentText().toStdString(), "Nightly");
        // Set before the click, because bbAddTaskClick asks for files at once and gets these as
        // the answer. FileQuestions records the title and folder of the question.
        Chosen = {Task("a.buj"), Task("b.buj"), Task("c c.buj")};
        form->bbAddTaskClick();
        // No task folder yet: the documents folder.
        EXPECT_EQ(FileQuestions, std::vector<std::string>{"Select backup task|" + Docs});
        ASSERT_EQ(form->lbTasks->count(), 3);
        // "c c.buj" up one place, then "b.buj" unchecked with the space bar.
        form->lbTasks->setCurrentRow(2);
        // The order changes from a, b, c c to a, c c, b. Row 2 is therefore "b.buj" when the space
        // bar is pressed below.
        form->UpBtn->click();
        EXPECT_EQ(form->lbTasks->currentRow(), 1);
        form->lbTasks->setCurrentRow(2);
        form->lbTasks->setFocus();
        QTest::keyClick(form->lbTasks, Qt::Key_Space);
        EXPECT_EQ(form->lbTasks->item(2)->checkState(), Qt::Unchecked);
        form->edAccount->setText("backup");
        // The click on the radio button opens the password dialog itself, so it has to happen
        // inside the helper that answers it.
        AnswerPassword(
            *form, [&] { form->rbPwdFixed->click(); }, "secret-12");
        EXPECT_TRUE(form->rbPwdFixed->isChecked());
        // Parallel comes first: the delay box is disabled without it, and a click on a disabled
        // box does nothing.
        form->cbParallel->click();
        form->cbDelay->click();
        EXPECT_EQ(form->edDelay->value(), 20);
        // Mode 3 is one of those that show the wait-time panel, so the 7 set next belongs to a
        // field in use.
        form->rbStatus[3]->click();
        form->edWait->setValue(7);

        // The new group becomes the current one, and the edits that follow go to "Weekly". What
        // was entered for "Nightly" must survive the switch, which the file shows further down.
        NewGroup(*form, "Weekly");
        Chosen = {Task("four.buj")};
        form->bbAddTaskClick();
        // The second question starts where the first file was chosen.
        EXPECT_EQ(FileQuestions.back(), "Select backup task|" + Tasks);
        form->rbStatus[2]->click();
        form->cbNoSplash->click();

        // The first group goes; a name that differs from another only in case is refused.
        sltest::MessageLog boxes;
        // At this point the list is "New group", "Nightly", "Weekly". Renaming entry 2 to
        // "NIGHTLY" collides with entry 1. Removing entry 0 then moves "Nightly" to 0 and "Weekly"
        // to 1.
        sltest::WithDialog<sl::TEditHistListDialog>(
            [&](sl::TEditHistListDialog& d) {
                EXPECT_FALSE(d.RenameEntry(2, "NIGHTLY"));
                d.lbxStringList->setCurrentRow(0);
                d.lbxStringList->item(0)->setSelected(true);
                d.RemoveSelected();
                d.OKBtn->click();
            },
            [&] {
                form->bbEditGroupsClick();
                return 0;
            });
        // The one message comes from the refused rename; removing a group does not ask.
        ASSERT_EQ(boxes.Lines.size(), 1u);
        ASSERT_EQ(form->cbTasks->count(), 2);
        // Showing "Nightly" before closing makes it the last group used, which is what LastTask is
        // checked for below.
        form->cbTasksCloseUp(0);
        EXPECT_EQ(form->lbTasks->count(), 3);
        EXPECT_TRUE(form->close());
    }

    // The file holds every key of both groups.
    const sl::TMemIniFile ini(IniName());
    // The default given in these reads differs from the expected value, so a key missing from the
    // file fails the check instead of passing by chance. PasswordPrompt, for instance, is read
    // with true and expected to be false.
    EXPECT_EQ(ini.ReadInteger("Config", "TaskCount", 0), 2);
    EXPECT_EQ(ini.ReadString("Config", "LastTask", ""), "Nightly");
    EXPECT_EQ(ini.ReadString("Config", "LastDir", ""), Tasks);
    EXPECT_EQ(ini.ReadString("Task00", "Description", ""), "Nightly");
    EXPECT_EQ(ini.ReadString("Task00", "Username", ""), "backup");
    EXPECT_FALSE(ini.ReadString("Task00", "Password", "").empty());
    // Together with the line above: a password is stored, but its plain text appears nowhere in
    // the file.
    EXPECT_EQ(sltest::ReadFile(IniName()).find("secret-12"), std::string::npos);
    EXPECT_FALSE(ini.ReadBool("Task00", "PasswordPrompt", true));
    EXPECT_TRUE(ini.ReadBool("Task00", "Parallel", false));
    EXPECT_EQ(ini.ReadInteger("Task00", "StartDelay", 0), 20);
    EXPECT_EQ(ini.ReadInteger("Task00", "StatusWindow", 0), 3);
    EXPECT_EQ(ini.ReadInteger("Task00", "WaitTime", 0), 7);
    EXPECT_FALSE(ini.ReadBool("Task00", "PlaySound", true));
    EXPECT_EQ(ini.ReadInteger("Task00", "Count", 0), 3);
    EXPECT_EQ(ini.ReadString("Task00", "TaskFile00", ""), Task("a.buj"));
    EXPECT_EQ(ini.ReadString("Task00", "TaskFile01", ""), Task("c c.buj"));
    // An unchecked task file keeps its place in the list and is marked with "#" before its path.
    EXPECT_EQ(ini.ReadString("Task00", "TaskFile02", ""), "#" + Task("b.buj"));
    EXPECT_EQ(ini.ReadString("Task01", "Description", ""), "Weekly");
    EXPECT_TRUE(ini.ReadBool("Task01", "PasswordPrompt", false));
    EXPECT_TRUE(ini.ReadBool("Task01", "NoSplash", false));
    EXPECT_EQ(ini.ReadInteger("Task01", "StatusWindow", 0), 2);
    EXPECT_EQ(ini.ReadString("Task01", "TaskFile00", ""), Task("four.buj"));
    // Two groups take the numbers 00 and 01, so a third section would be a leftover of the removed
    // group.
    EXPECT_FALSE(ini.SectionExists("Task02"));

    // A new start shows the same.
    {
        auto form = Open();
        ASSERT_EQ(form->cbTasks->count(), 2);
        EXPECT_EQ(form->cbTasks->currentText().toStdString(), "Nightly");
        EXPECT_EQ(form->edAccount->text().toStdString(), "backup");
        EXPECT_TRUE(form->rbPwdFixed->isChecked());
        // The stored form has to lead back to the very password that was typed, not merely to a
        // filled field.
        EXPECT_EQ(form->UserPwd(), "secret-12");
        EXPECT_TRUE(form->cbParallel->isChecked());
        EXPECT_TRUE(form->cbDelay->isChecked());
        EXPECT_EQ(form->edDelay->value(), 20);
        EXPECT_TRUE(form->rbStatus[3]->isChecked());
        EXPECT_EQ(form->edWait->value(), 7);
        ASSERT_EQ(form->lbTasks->count(), 3);
        EXPECT_EQ(form->lbTasks->item(1)->text().toStdString(), Task("c c.buj"));
        EXPECT_EQ(form->lbTasks->item(2)->checkState(), Qt::Unchecked);
        // Moving to the second group must replace what the first one showed: its fixed password
        // gives way to the prompt.
        form->cbTasksCloseUp(1);
        EXPECT_TRUE(form->rbPwdPrompt->isChecked());
        EXPECT_TRUE(form->cbNoSplash->isChecked());
        EXPECT_TRUE(form->close());
    }

    // The groups' own tool reads the same file.
    const sltest::TRunResult listed =
        sltest::Run({std::string(BIN_DIR) + "/runbell-groups", "--ini", IniName()});
    EXPECT_EQ(listed.ExitCode, 0) << listed.Output;
    EXPECT_EQ(listed.Output, "Nightly\nWeekly\n");
}

TEST_F(WindowTest, ControlsFollowEachOther) {
    auto form = Open();
    // The wait-time panel for the modes that close the status window after a time.
    const bool waitShown[] = {false, true, false, true, false};
    for (int mode = 0; mode < 5; ++mode) {
        SCOPED_TRACE(mode);
        // A real click is used so that the handler behind it runs and shows or hides the panel.
        // Modes 1 and 3 show it.
        form->rbStatus[static_cast<size_t>(mode)]->click();
        EXPECT_EQ(form->pnWait->isVisible(), waitShown[mode]);
    }

    // The delay between tasks only for parallel runs; checked at 0 it becomes 20.
    struct TDelayCase {
        bool Parallel;
        int Value;
        bool ClickBox;
        bool Enabled;
        int After;
        bool Checked;
    };
    // The cases share one window, and the state of cbDelay carries over, so their order counts.
    // The second leaves the box checked at 20. The third only changes the value to 45 and the box
    // stays checked. The fourth clicks the checked box, which clears it and sets the value back to
    // 0.
    const TDelayCase delays[] = {
        {false, 0, false, false, 0, false},
        {true, 0, true, true, 20, true},
        {true, 45, false, true, 45, true},
        {true, 45, true, true, 0, false},
    };
    for (const TDelayCase& c : delays) {
        SCOPED_TRACE(std::to_string(c.Parallel) + " " + std::to_string(c.Value));
        // setChecked does not emit clicked(), so the handler is called by hand two lines below,
        // after the value it has to work with is in place.
        form->cbParallel->setChecked(c.Parallel);
        form->edDelay->setValue(c.Value);
        form->cbParallelClick();
        if (c.ClickBox)
            form->cbDelay->click();
        EXPECT_EQ(form->cbDelay->isEnabled(), c.Enabled);
        EXPECT_EQ(form->edDelay->isEnabled(), c.Enabled);
        EXPECT_EQ(form->edDelay->value(), c.After);
        EXPECT_EQ(form->cbDelay->isChecked(), c.Checked);
    }

    // An empty password means "Prompt for password"; cancelling the fixed one goes back.
    AnswerPassword(
        *form, [&] { form->btnUserPwdClick(); }, "");
    EXPECT_TRUE(form->rbPwdPrompt->isChecked());
    // The click selects the fixed password before the dialog opens. Cancel has to undo that, or
    // the group would claim a fixed password without having one.
    AnswerPassword(
        *form, [&] { form->rbPwdFixed->click(); }, nullptr);
    EXPECT_TRUE(form->rbPwdPrompt->isChecked());
    EXPECT_TRUE(form->UserPwd().empty());
    // Entering a password through the button selects the fixed option by itself.
    AnswerPassword(
        *form, [&] { form->btnUserPwdClick(); }, "pw");
    EXPECT_TRUE(form->rbPwdFixed->isChecked());
    // Going back to the prompt also forgets the password, so it cannot be saved with the group.
    form->rbPwdPrompt->click();
    EXPECT_TRUE(form->UserPwd().empty());
    EXPECT_TRUE(form->close());
}

TEST_F(WindowTest, GroupOnTheCommandLineIsShownAndKeptAsLast) {
    TStarterSettings settings;
    settings.Groups = {TTaskProperties("one"), TTaskProperties("Two words")};
    // The last group is deliberately the other one, so the argument has to win over it. It is also
    // written in different case, so the names must be compared without regard to case.
    settings.LastTask = "one";
    SaveStarterSettings(IniName(), settings);
    auto form = Open({"two WORDS"});
    EXPECT_EQ(form->TaskIndex(), 1);
    EXPECT_EQ(form->cbTasks->currentText().toStdString(), "Two words");
    EXPECT_TRUE(form->close());
    // The group's own spelling is saved, not the one from the command line.
    EXPECT_EQ(ReadStarterSettings(IniName()).LastTask, "Two words");

    // A new group of a name that exists in another case shows that one instead.
    auto again = Open();
    EXPECT_EQ(again->TaskIndex(), 1);
    // Moves away from "Two words" first; otherwise the index 1 expected at the end would prove
    // nothing.
    again->ShowGroup(0);
    // Two dialogs are nested here: NewGroup answers the name input, and the outer helper confirms
    // the message box about the name already taken.
    sltest::WithBox([](sl::TShowMsgDialog& box) { sltest::Press(box, Qt::Key_Return); },
                    [&] {
                        NewGroup(*again, "TWO WORDS");
                        return 0;
                    });
    EXPECT_EQ(again->cbTasks->count(), 2);
    EXPECT_EQ(again->TaskIndex(), 1);
    EXPECT_TRUE(again->close());
}

TEST_F(WindowTest, SequentialRunStartsWhatTheUnattendedRunStarts) {
    TStarterSettings settings;
    TTaskProperties group("seq");
    group.AddTask(Task("a.buj"), true);
    // An unchecked entry is neither run nor given a status row, so the run is expected to show two
    // rows for three entries.
    group.AddTask(Task("b.buj"), false);
    group.AddTask(Task("c c.buj"), true);
    group.Status = stError;
    group.Delay = 9;
    settings.Groups = {group};
    SaveStarterSettings(IniName(), settings);
    {
        auto form = Open({"/ini:" + Cfg}, Cfg);
        // The click returns after the run has ended, so the rows and the record can be read
        // straight away.
        form->bbStartClick();
        EXPECT_FALSE(form->Running());
        const std::vector<std::pair<std::string, std::string>> rows{{"a.buj", "Done"},
                                                                    {"c c.buj", "Done"}};
        EXPECT_EQ(form->StatusRows(), rows);
        EXPECT_TRUE(form->close());
    }
    // The record is read and then deleted, so that the second reading holds the unattended run
    // alone.
    const auto fromWindow = RecordedArgs(Runs);
    std::filesystem::remove(Runs);
    // The same group is started in a process of its own, with the display variables emptied and
    // the offscreen platform set, so it does not depend on a screen.
    const sltest::TRunResult r =
        sltest::Run({std::string(BIN_DIR) + "/runbell", "seq", "/force", "/ini:" + Cfg},
                    {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=offscreen"}, Dir.Path());
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    const auto unattended = RecordedArgs(Runs);
    // A sequential group is handed to one process as a whole. The check also makes fromWindow[0]
    // below valid.
    ASSERT_EQ(fromWindow.size(), 1u);
    // Whole argument lists are compared, so an option added or left out in one of the two ways of
    // starting shows up here.
    EXPECT_EQ(fromWindow, unattended);
    EXPECT_EQ(fromWindow[0].back(), Task("c c.buj"));
}

TEST_F(WindowTest, WhileAParallelRunGoesOnNothingChangesItsGroup) {
    TStarterSettings settings;
    TTaskProperties group("par");
    group.ParProc = true;
    group.AddTask(Task("a.buj"), true);
    group.AddTask(Task("b.buj"), false);
    group.AddTask(Task("four.buj"), true);
    // In this mode the window reports exit code 4 itself, which gives the second of the two
    // messages expected below.
    group.Status = stDelay;
    settings.Groups = {group, TTaskProperties("other")};
    SaveStarterSettings(IniName(), settings);
    sltest::EnvGuard slow("STANDIN_SLEEP_MS", "1500");
    sltest::EnvGuard exits("STANDIN_EXITS", "four.buj=4");
    auto form = Open();
    // In place before the run starts, so that it catches both the refused close and the error
    // report.
    sltest::MessageLog boxes;

    bool looked = false;
    QTimer probe;
    probe.setInterval(50);
    // The ticks arrive while bbStartClick is still waiting for the run. This is the only place
    // where the test can look at a window that is busy.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (looked || !form->Running())
            return;
        const auto rows = form->StatusRows();
        // Waits until both checked task files are running. Looking earlier could meet a run that
        // is still being set up.
        if (rows.size() != 2 || rows[0].second != "Running" || rows[1].second != "Running")
            return;
        // Set before the checks, so that neither a later tick nor one arriving during close()
        // repeats them and adds a second message.
        looked = true;
        for (QWidget* w : std::initializer_list<QWidget*>{
                 form->bbStart, form->cbTasks, form->bbNewGroup, form->bbEditGroups, form->lbTasks,
                 form->bbAddTask, form->bbRemTask, form->bbEditTask, form->bbWinTask,
                 form->bbDesktop, form->bbQuit, form->cbParallel, form->edAccount})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        // The close is refused and not just put off: the window has to stay visible as well.
        EXPECT_FALSE(form->close());
        EXPECT_TRUE(form->isVisible());
    });
    probe.start();
    form->bbStartClick();
    probe.stop();
    EXPECT_TRUE(looked);
    // The refused close said why; the failed task file was reported in the group's mode.
    ASSERT_EQ(boxes.Lines.size(), 2u);
    // The messages come in the order of events: the close was tried during the run, and the exit
    // code is known only after it.
    EXPECT_NE(boxes.Lines[0].find("cannot be closed"), std::string::npos) << boxes.Lines[0];
    EXPECT_NE(boxes.Lines[1].find("Error reported by Stowline: Errors during backup! - "
                                  "Backup task: " +
                                  Task("four.buj")),
              std::string::npos)
        << boxes.Lines[1];
    const std::vector<std::pair<std::string, std::string>> rows{
        {"a.buj", "Done"}, {"four.buj", "Errors during backup!"}};
    // The rows are still there after the run, and the failed one carries the same words as the
    // message.
    EXPECT_EQ(form->StatusRows(), rows);
    EXPECT_TRUE(form->bbStart->isEnabled());
    EXPECT_TRUE(form->close());
}

// A stop signal while a run of the window asks for the group's password closes the
// question as Cancel: nothing is started, nobody is asked again, and the window closes.
TEST_F(WindowTest, AStopSignalClosesTheOpenPasswordQuestion) {
    // Starts without a record, so that its absence at the end means no program was started.
    std::filesystem::remove(Runs);
    TStarterSettings settings;
    TTaskProperties group("other");
    // An account other than the caller's and no stored password, so the run has to ask before it
    // can start anything.
    group.User = "someone-else";
    group.AddTask(Task("a.buj"), true);
    settings.Groups = {group};
    SaveStarterSettings(IniName(), settings);
    auto form = Open();
    // Declared after the window and therefore destroyed before it, so the handler does not outlive
    // the form it refers to.
    const sl::TStopSignals stopSignals({SIGTERM}, [&form] { form->StopBySignal(); });
    // Without an active handler the signal raised below would end the test program itself, so the
    // test stops here if there is none.
    ASSERT_TRUE(stopSignals.Active());
    bool raised = false, rescued = false;
    QElapsedTimer since;
    QTimer probe;
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // The timer goes on ticking inside the question's own event loop, which lets it find the
        // question and act while bbStartClick waits.
        auto* question = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!question || !question->isVisible())
            return;
        if (!raised) {
            // Set before the signal is raised, so that later ticks go to the time limit instead of
            // raising it again.
            raised = true;
            since.start();
            ::raise(SIGTERM);
        } else if (since.elapsed() > 30000) {
            // Still open long after the stop: closed here, so that the test ends.
            rescued = true;
            // Ends a wait that would otherwise last forever. `rescued` then makes the test fail,
            // so a question closed this way does not count as closed by the signal.
            question->reject();
        }
    });
    probe.start();
    form->bbStartClick();
    probe.stop();
    ASSERT_TRUE(raised);
    EXPECT_FALSE(rescued) << "the question waited for an answer after the stop";
    EXPECT_FALSE(std::filesystem::exists(Runs));
    EXPECT_FALSE(form->Running());
    // Gives events that are still queued a chance to run before the window is expected to be gone.
    QApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
}

// SIGTERM (a logout, a kill) while a run goes on: the programs it started are ended, not
// left running without their window, and the window then closes with its settings saved.
// Sequential: one main program; parallel: one per task file.
TEST_F(WindowTest, AStopSignalEndsTheStartedProgramsAndThenTheWindow) {
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel" : "sequential");
        // Both rounds use the same folder. A record left by the first would make the second
        // believe that its programs had already started.
        std::filesystem::remove(Runs);
        std::filesystem::remove(IniName());
        const std::string record = Dir / "record";
        std::filesystem::remove(record);
        TStarterSettings settings;
        TTaskProperties group("long");
        group.ParProc = parallel;
        group.AddTask(Task("a.buj"), true);
        group.AddTask(Task("b.buj"), true);
        settings.Groups = {group};
        SaveStarterSettings(IniName(), settings);
        // Two minutes, far longer than the test needs, so a program that is gone after the stop
        // did not simply finish by itself.
        sltest::EnvGuard slow("STANDIN_SLEEP_MS", "120000");
        sltest::EnvGuard recordStarts("STANDIN_RECORD", record);
        // With two programs writing to one record, the second must add to it and not replace what
        // the first wrote, or the count below would stay at one.
        sltest::EnvGuard append("STANDIN_APPEND", "1");
        auto form = Open();
        const sl::TStopSignals stopSignals({SIGTERM}, [&form] { form->StopBySignal(); });
        ASSERT_TRUE(stopSignals.Active());
        sltest::MessageLog boxes;
        const size_t processes = parallel ? 2 : 1;
        bool raised = false;
        QTimer probe;
        probe.setInterval(20);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            // The record appears with the first start, so until then there is nothing to read.
            if (raised || !form->Running() || !std::filesystem::exists(record))
                return;
            const std::string started = sltest::ReadFile(record);
            size_t count = 0;
            // Counts the "---" marks, one for each start; adding 3 continues the search behind the
            // mark just found. For a parallel run the signal waits for two marks, so that both
            // programs are there to be ended.
            for (size_t at = started.find("---"); at != std::string::npos;
                 at = started.find("---", at + 3))
                ++count;
            if (count < processes)
                return;
            raised = true;
            ::raise(SIGTERM);
        });
        // The window has read its settings by now. With the file deleted, the one found at the end
        // must have been written when the window closed.
        std::filesystem::remove(IniName());
        probe.start();
        form->bbStartClick();
        probe.stop();
        ASSERT_TRUE(raised);
        // None of them ran to its end, which would have written a line.
        EXPECT_TRUE(!std::filesystem::exists(Runs) || sltest::ReadFile(Runs).empty())
            << sltest::ReadFile(Runs);
        EXPECT_FALSE(form->Running());
        // A message box would mean that somebody has to answer after a stop, so any line in the
        // log is a failure and is shown with its text.
        for (const std::string& line : boxes.Lines)
            ADD_FAILURE() << "nobody is asked after a stop: " << line;
        QApplication::processEvents();
        EXPECT_FALSE(form->isVisible());
        EXPECT_TRUE(std::filesystem::exists(IniName())) << "the settings are written on close";
    }
}

TEST_F(WindowTest, ExitCodeFourIsReportedOnlyWhereTheMainProgramShowedNothing) {
    // Holds for all four cases; only the status mode differs between them.
    sltest::EnvGuard exits("STANDIN_EXITS", "four.buj=4");
    struct TCase {
        int Status;
        bool Box;
    };
    // With stWait and stError the window adds no message of its own, while with stDelay and
    // stQuiet it has to report the failure.
    const TCase cases[] = {{stDelay, true}, {stWait, false}, {stError, false}, {stQuiet, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Status);
        TStarterSettings settings;
        TTaskProperties group("g");
        group.AddTask(Task("four.buj"), true);
        group.Status = c.Status;
        settings.Groups = {group};
        SaveStarterSettings(IniName(), settings);
        // A new window for each case, because the settings are read when it opens.
        auto form = Open();
        sltest::MessageLog boxes;
        form->bbStartClick();
        if (c.Box) {
            ASSERT_EQ(boxes.Lines.size(), 1u);
            EXPECT_NE(boxes.Lines[0].find("Error reported by Stowline: Errors during backup!"),
                      std::string::npos)
                << boxes.Lines[0];
        } else {
            // The text after << is evaluated only when the check fails, so Lines[0] is not touched
            // while the list is empty.
            EXPECT_TRUE(boxes.Lines.empty()) << boxes.Lines[0];
        }
        EXPECT_TRUE(form->close());
    }
}

TEST_F(WindowTest, TaskListKeysAndTheEditCommand) {
    TStarterSettings settings;
    TTaskProperties group("g");
    // A log folder of its own has to turn up as "/logdir:" in the arguments expected below.
    group.AltLogDir = Dir / "logs";
    group.AddTask(Task("a.buj"), true);
    group.AddTask(Task("c c.buj"), true);
    settings.Groups = {group};
    SaveStarterSettings(IniName(), settings);
    auto form = Open();
    form->lbTasks->setFocus();
    // The selected file has a space in its name, so the check below also shows that its path
    // arrives as a single argument.
    form->lbTasks->setCurrentRow(1);
    QTest::keyClick(form->lbTasks, Qt::Key_Space);
    EXPECT_EQ(form->lbTasks->item(1)->checkState(), Qt::Unchecked);
    // The second press restores the mark, so the key is shown to work in both directions.
    QTest::keyClick(form->lbTasks, Qt::Key_Space);
    EXPECT_EQ(form->lbTasks->item(1)->checkState(), Qt::Checked);
    // Enter edits the selected task file with the main program, waited for.
    QTest::keyClick(form->lbTasks, Qt::Key_Return);
    // The record can be read at once, because the key press does not return before the started
    // program has ended.
    const auto runs = RecordedArgs(Runs);
    ASSERT_EQ(runs.size(), 1u);
    const std::vector<std::string> expected{"/startapp:runbell", "/logdir:" + (Dir / "logs"),
                                            Task("c c.buj"), "/edit"};
    EXPECT_EQ(runs[0], expected);
    // Removing the last entry selects the new last one.
    form->bbRemTaskClick();
    EXPECT_EQ(form->lbTasks->count(), 1);
    EXPECT_EQ(form->lbTasks->currentRow(), 0);
    // Empties the list, so that the double click below has no file to edit and must say so instead
    // of starting a program.
    form->bbRemTaskClick();
    sltest::MessageLog boxes;
    form->lbTasksDblClick();
    ASSERT_EQ(boxes.Lines.size(), 1u);
    EXPECT_NE(boxes.Lines[0].find("No backup tasks specified!"), std::string::npos);
    EXPECT_TRUE(form->close());
}

} // namespace runbell

namespace runbell {

TEST_F(WindowTest, MailBoxAndButtonGoThroughTheMailDialog) {
    TStarterSettings settings;
    settings.Groups = {TTaskProperties("g")};
    // A server and recipients alone do not switch mail on: the box is expected to start unchecked.
    settings.Mail.SMTP = "mail.example.org";
    settings.Mail.Recipients = "ops@example.org";
    settings.Mail.ReplyTo = "rb@example.org";
    SaveStarterSettings(IniName(), settings);
    auto form = Open();
    EXPECT_FALSE(form->cbMail->isChecked());
    struct TStep {
        const char* Name;
        std::function<void()> Action;
        std::function<void(sl::TStarterMailDialog&)> Answer; // null: no dialog
        bool Checked;
        bool Enabled;
    };
    // The steps run in this order on one window, and each starts from the state the last one left.
    // Mail is off, stays off after Cancel, goes on with OK, goes off with a plain click, and stays
    // off while the button edits the subject.
    const TStep steps[] = {
        // Checking the box asks for the settings; Cancel leaves mail off.
        {"cancelled", [&] { form->cbMail->click(); },
         [](sl::TStarterMailDialog& d) { d.CancelBtn->click(); }, false, false},
        {"enabled", [&] { form->cbMail->click(); },
         [](sl::TStarterMailDialog& d) {
             // The dialog offers its own switch when it was opened from the check box. When opened
             // by the button it hides the switch, so editing the settings cannot turn mail on.
             EXPECT_TRUE(d.cbEnabled->isVisible());
             EXPECT_EQ(d.cbServer->currentText().toStdString(), "mail.example.org");
             d.cbEnabled->setChecked(true);
             d.OKBtn->click();
         },
         true, true},
        // Unchecking needs no dialog.
        {"switched off", [&] { form->cbMail->click(); }, nullptr, false, false},
        // The button edits the settings; its OK shows what they say.
        {"button", [&] { form->MailBtn->click(); },
         [](sl::TStarterMailDialog& d) {
             EXPECT_FALSE(d.cbEnabled->isVisible());
             d.edSubject->setText("Backups failed");
             d.OKBtn->click();
         },
         false, false},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        // A step without an answer runs directly, since there would be no dialog for the helper to
        // work on.
        if (step.Answer)
            sltest::WithDialog<sl::TStarterMailDialog>(step.Answer, [&] {
                step.Action();
                return 0;
            });
        else
            step.Action();
        EXPECT_EQ(form->cbMail->isChecked(), step.Checked);
        // The box and the settings behind it are compared separately, so a box that changes
        // without its setting is noticed.
        EXPECT_EQ(form->Settings().Mail.Enabled, step.Enabled);
    }
    EXPECT_TRUE(form->close());
    const TStarterSettings saved = ReadStarterSettings(IniName());
    // The subject is saved although mail is off, and the server set at the start is kept:
    // switching mail off does not clear its settings.
    EXPECT_EQ(saved.Mail.Subject, "Backups failed");
    EXPECT_FALSE(saved.Mail.Enabled);
    EXPECT_EQ(saved.Mail.SMTP, "mail.example.org");
}

} // namespace runbell

namespace runbell {

TEST_F(WindowTest, LogsOfRunbellAndOfATaskFile) {
    const std::string logs = Dir / "logs";
    std::filesystem::create_directories(logs);
    // The log name depends on the task file: "%taskname%.log" becomes "a.log" for "a.buj", the
    // name under which the log is written further down.
    sltest::WriteFile(Task("a.buj"), "[Global]\r\nLogName=%taskname%.log\r\n");
    TStarterSettings settings;
    TTaskProperties group("g");
    group.AltLogDir = logs;
    group.AddTask(Task("a.buj"), true);
    settings.Groups = {group};
    SaveStarterSettings(IniName(), settings);
    auto form = Open();
    std::vector<std::string> shown, asked;
    // Takes the place of the log display and records the file and the start text it was asked for,
    // so the test needs no second window.
    form->ShowLog = [&](const std::string&, const std::string& file, const std::string& start) {
        shown.push_back(file + "|" + start);
    };
    // The empty result stands for a question closed without a choice, so this click must not show
    // a log.
    form->ChooseLogFile = [&](const std::string& title, const std::string& folder,
                              const std::string&) {
        asked.push_back(title + "|" + folder);
        return std::string();
    };
    sltest::MessageLog boxes;
    // Runbell's own log: missing, then there.
    form->bbShowLogClick();
    ASSERT_EQ(boxes.Lines.size(), 1u);
    EXPECT_NE(boxes.Lines[0].find("Log file not found: " + Cfg + "/Runbell.log"),
              std::string::npos);
    // The same click now finds the file and is expected to show it without another message.
    sltest::WriteFile(Cfg + "/Runbell.log", "Runbell\n");
    form->bbShowLogClick();
    // The task file's log: missing, so the file dialog asks in its folder; then there.
    form->bbShowSlLogClick();
    sltest::WriteFile(logs + "/a.log", "Stowline - a\n");
    form->bbShowSlLogClick();
    // One question for two clicks: the second found "a.log" and did not have to ask.
    EXPECT_EQ(asked, std::vector<std::string>{"Select log file|" + logs});
    const std::vector<std::string> expected{Cfg + "/Runbell.log|Runbell",
                                            logs + "/a.log|Stowline -"};
    // Two of the four clicks show a log, namely those made after the file was there.
    EXPECT_EQ(shown, expected);
    // Still the one message about Runbell's own log. A missing log of a task file leads to the
    // file question, not to a message.
    EXPECT_EQ(boxes.Lines.size(), 1u);
    EXPECT_TRUE(form->close());
}

} // namespace runbell
