// Sentrel's main window, offscreen: adding tasks through the file dialog and the list
// choice, removing, the ticks, the interval units, the quit button, editing through the
// stand-in main program, FormShow's checks and the settings across a new start.
#include "WindowSupport.h"

#include "../../../ui/DialogDriver.h"
#include "../../../ui/MsgBoxDriver.h"
#include "foundation/IniFileUtils.h"
#include "programs/sentrel/SelectListItemDlg.h"
#include "programs/sentrel/WdStart.h"
#include "ui/NumberEd.h"
#include "ui/ShowMemo.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <fstream>

namespace sentrelwintest {
namespace {

// Puts Sentrel's main window through its handlers and widgets and checks what comes out in the
// core's task list, the window's controls, the faked tray and Sentrel.ini. A test sets Chosen as
// the answer of the file dialog, or writes Sentrel.ini first, then opens the form and calls the
// handler a user's click would reach. Boxes and dialogs that block a handler are answered by
// driver helpers, and messages are gathered for a search by substring. Ended counts how often the
// form asked the program to end. Several tests build a second form to read back what the first one
// wrote, so the order of their blocks matters.
bool Has(const std::vector<std::string>& lines, const std::string& part) {
    // A part of a line is enough for a match, so callers give just the telling words of a message.
    // An empty list gives false, so a message that never came fails the check.
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

// The task count goes 1, 2, 2, 2: one source is added at once, two sources go through the list
// choice, then a cancelled choice and an unusable file each leave the list as it was.
TEST_F(SentrelWindowTest, AddWithOneSourceAndChooseAmongTwo) {
    sentreltest::WriteTaskFile(Dir / "two.buj", Dst, {Src, Src2});
    auto form = Open();
    // One source: taken as it is, with the versions of the field.
    form->edBakCount->setValue(3);
    // The click asks for a file and gets Chosen as the answer, so Chosen has to be set before
    // btnAddClick is called.
    Chosen = Task;
    form->btnAddClick();
    // ASSERT leaves the test here if the add failed; the checks below index entry 0 and would read
    // past an empty list.
    ASSERT_EQ(form->Core().Tasks().size(), 1u);
    EXPECT_EQ(form->Core().Tasks()[0]->Dir, Src);
    EXPECT_EQ(form->Core().Tasks()[0]->RetainBak, 3);
    // Each recorded question is the title and the start folder, joined by a bar. No task was
    // selected at this click, so the folder is the one below the documents.
    EXPECT_EQ(ChooseQuestions.at(0),
              "Select a backup task with the settings to be used|" + Docs + "/Stowline/");
    // Two sources: the list choice asks; the second is taken.
    Chosen = Dir / "two.buj";
    // The second function opens the dialog and the first works on it while btnAddClick is still
    // waiting. The first must therefore close it with OK or Cancel, or the click would not return.
    sltest::WithDialog<TSelectListItemDialog>(
        [](TSelectListItemDialog& d) {
            EXPECT_EQ(d.lbItems->count(), 2);
            EXPECT_EQ(d.lbItems->currentRow(), 0);
            EXPECT_EQ(d.windowTitle().toStdString(), "Select directory to be monitored");
            d.lbItems->setCurrentRow(1);
            d.Buttons.OK->click();
        },
        [&] {
            form->btnAddClick();
            return 0;
        });
    ASSERT_EQ(form->Core().Tasks().size(), 2u);
    EXPECT_EQ(form->Core().Tasks()[1]->Dir, Src2);
    EXPECT_EQ(form->lbDirs->currentRow(), 1);
    EXPECT_EQ(Entries(*form),
              (std::vector<std::string>{"01: " + Src + " [x]", "02: " + Src2 + " [x]"}));
    // The next dialog starts in the folder of the selected task's file.
    EXPECT_EQ(ChooseQuestions.at(1),
              "Select a backup task with the settings to be used|" + Dir.Path());
    // Cancel in the list choice adds nothing.
    sltest::WithDialog<TSelectListItemDialog>(
        [](TSelectListItemDialog& d) { d.Buttons.Cancel->click(); },
        [&] {
            form->btnAddClick();
            return 0;
        });
    EXPECT_EQ(form->Core().Tasks().size(), 2u);
    // A file that cannot be used: its message, nothing added.
    sltest::MessageLog messages;
    // The extra line Global/Encrypt=1 is what makes this file unusable; with Src as its one source
    // it would otherwise be added without a question.
    sentreltest::WriteTaskFile(Dir / "enc.buj", Dst, {Src}, {"Global/Encrypt=1"});
    Chosen = Dir / "enc.buj";
    form->btnAddClick();
    EXPECT_EQ(form->Core().Tasks().size(), 2u);
    EXPECT_TRUE(Has(messages.Lines, "The following conditions must be met for Sentrel:"));
}

TEST_F(SentrelWindowTest, ATwentySixthTaskIsRefused) {
    auto form = Open();
    // The files t0.buj to t24.buj all name the same source folder, so the limit counts entries,
    // not different folders.
    for (int i = 0; i < 25; ++i) {
        Chosen = Dir / ("t" + std::to_string(i) + ".buj");
        sentreltest::WriteTaskFile(Chosen, Dst, {Src});
        form->btnAddClick();
    }
    ASSERT_EQ(form->lbDirs->count(), 25);
    sltest::MessageLog messages;
    // Chosen still names t24.buj from the last pass of the loop, a file that is already in the
    // list. The message expected is the one about the limit.
    form->btnAddClick();
    EXPECT_EQ(form->lbDirs->count(), 25);
    EXPECT_TRUE(Has(messages.Lines, "Only 25 directories can be monitored!"));
}

TEST_F(SentrelWindowTest, RemoveKeepsTheIndex) {
    auto form = Open();
    const std::vector<std::string> dirs = {Src, Src2, Dir / "src3"};
    sl::ForceDirectoriesXL(dirs[2]);
    for (size_t i = 0; i < dirs.size(); ++i) {
        Chosen = Dir / ("t" + std::to_string(i) + ".buj");
        sentreltest::WriteTaskFile(Chosen, Dst, {dirs[i]});
        form->btnAddClick();
    }
    // Selects the row first, since Remove works on the selected entry, and answers the question
    // with the centre button, which confirms. The close button further down stands for No.
    const auto removeAt = [&](int row) {
        form->lbDirs->setCurrentRow(row);
        sltest::WithBox([](sl::TShowMsgDialog& box) { box.btCenter->click(); },
                        [&] {
                            form->btnRemoveClick();
                            return 0;
                        });
    };
    // The middle one: the index stays, the list is numbered again.
    removeAt(1);
    // The entries were Src, Src2 and src3. With row 1 gone, src3 moves from 03 to 02, so the
    // numbers come from the position and are not kept with the task.
    EXPECT_EQ(Entries(*form),
              (std::vector<std::string>{"01: " + Src + " [x]", "02: " + dirs[2] + " [x]"}));
    // Row 1 is still selected but now stands for the former third task, so the task field has to
    // change from t1.buj to t2.buj although the index did not move.
    EXPECT_EQ(form->lbDirs->currentRow(), 1);
    EXPECT_EQ(form->edTask->text().toStdString(), Dir / "t2.buj");
    // The last one: the new last is selected.
    removeAt(1);
    // Two entries were left and the second was removed, so row 1 no longer exists and the
    // selection falls back to row 0, the task of t0.buj.
    EXPECT_EQ(form->lbDirs->currentRow(), 0);
    EXPECT_EQ(form->edTask->text().toStdString(), Dir / "t0.buj");
    // No keeps it.
    sltest::WithBox([](sl::TShowMsgDialog& box) { box.btClose->click(); },
                    [&] {
                        form->btnRemoveClick();
                        return 0;
                    });
    EXPECT_EQ(form->lbDirs->count(), 1);
    // Removing the last entry leaves nothing selected: the task field is emptied, and Edit and
    // Remove are disabled because they need a selected task.
    removeAt(0);
    EXPECT_EQ(form->lbDirs->count(), 0);
    EXPECT_TRUE(form->edTask->text().isEmpty());
    EXPECT_FALSE(form->bbEdit->isEnabled());
    EXPECT_FALSE(form->btnRemove->isEnabled());
}

TEST_F(SentrelWindowTest, TicksFreezeWhileMonitoringAndUntickingDropsPendingNames) {
    // A task with two names pending from the last run.
    sltest::WriteFile(Cfg + "/Sentrel.ini", "[Config]\nCount=1\n[Monitor00]\nBackupTask=" + Task +
                                                "\nDirectory=" + Src +
                                                "\nCount=2\nFile000=a.txt\nFile001=b.txt\n");
    auto form = Open();
    // Count under Config is the number of Monitor sections, while Count inside Monitor00 is the
    // number of its FileNNN lines. Both pending names must arrive in FileList.
    ASSERT_EQ(form->Core().Tasks().size(), 1u);
    EXPECT_EQ(form->Core().Tasks()[0]->FileList.size(), 2u);
    ASSERT_TRUE(form->StartMonitoring());
    EXPECT_FALSE(form->btnRemove->isEnabled());
    EXPECT_FALSE(form->cbPeriodic->isEnabled());
    EXPECT_TRUE(form->bbStop->isEnabled());
    // Setting the state from code raises the list's change signal just as a user's click does.
    // While monitoring runs, the form answers by putting the tick back and the task stays enabled.
    form->lbDirs->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(form->lbDirs->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(form->Core().Tasks()[0]->MonStatus, TMonTaskStatus::mtEnabled);
    // Stopping copies what is pending in a final pass; new names come from the test.
    form->StopMonitoring();
    EXPECT_FALSE(form->Core().Monitoring());
    EXPECT_TRUE(form->btnRemove->isEnabled());
    EXPECT_FALSE(form->bbStop->isEnabled());
    form->Core().Tasks()[0]->FileList = {"c.txt"};
    form->lbDirs->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(form->Core().Tasks()[0]->MonStatus, TMonTaskStatus::mtDisabled);
    EXPECT_TRUE(form->Core().Tasks()[0]->FileList.empty());
    // Ticking again enables the task but does not bring back c.txt: names dropped by the untick
    // are gone for good.
    form->lbDirs->item(0)->setCheckState(Qt::Checked);
    EXPECT_EQ(form->Core().Tasks()[0]->MonStatus, TMonTaskStatus::mtEnabled);
    EXPECT_TRUE(form->Core().Tasks()[0]->FileList.empty());
}

TEST_F(SentrelWindowTest, UnitRangesAndStoredIntervals) {
    auto form = Open();
    struct Unit {
        int Index;
        int Min, Max, Value, Step;
        const char* Hint;
    };
    // Each row holds the unit's index, its range, the value it starts with, the step and the hint.
    // The value is set afresh and not converted: going from seconds to minutes gives 10, whatever
    // the 30 seconds would amount to.
    for (const Unit& u : {Unit{0, 5, 295, 30, 5, "Number of seconds"},
                          Unit{1, 1, 360, 10, 1, "Number of minute(s)"},
                          Unit{2, 1, 12, 1, 1, "Number of hour(s)"}}) {
        SCOPED_TRACE(u.Hint);
        form->cbIntUnit->setCurrentIndex(u.Index);
        // Changing the index from code opens no drop-down list, so the handler that sets range,
        // value, step and hint is called by hand. It reads the new index and must come second.
        form->cbIntUnitCloseUp();
        EXPECT_EQ(form->reInterval->MinValue(), u.Min);
        EXPECT_EQ(form->reInterval->MaxValue(), u.Max);
        EXPECT_EQ(form->reInterval->Value(), u.Value);
        EXPECT_EQ(form->udInterval->Increment(), u.Step);
        EXPECT_EQ(form->reInterval->toolTip().toStdString(), u.Hint);
    }
    // What a stored interval shows, and what is written back.
    struct Stored {
        int Interval;
        bool Periodic;
        int Value, Unit, Saved;
    };
    // 5400 s is 90 whole minutes and within 1 to 360, so it stays in minutes. 7300 s is no whole
    // number of minutes; it shows as 2 hours and is saved as 2 * 3600 = 7200. 45 s fits the
    // seconds range. -1 means no periodic backup: the field shows 10 minutes but is disabled, and
    // -1 is written back.
    for (const Stored& s : {Stored{5400, true, 90, 1, 5400}, Stored{7300, true, 2, 2, 7200},
                            Stored{45, true, 45, 0, 45}, Stored{-1, false, 10, 1, -1}}) {
        SCOPED_TRACE(s.Interval);
        sltest::WriteFile(Cfg + "/Sentrel.ini",
                          "[Config]\nInterval=" + std::to_string(s.Interval) + "\n");
        auto f = Open();
        EXPECT_EQ(f->cbPeriodic->isChecked(), s.Periodic);
        EXPECT_EQ(f->reInterval->Value(), s.Value);
        EXPECT_EQ(f->cbIntUnit->currentIndex(), s.Unit);
        EXPECT_EQ(f->reInterval->isEnabled(), s.Periodic);
        f->SaveSettings();
        // The default 0 is none of the expected values, so a missing Interval key fails the check
        // instead of passing unnoticed.
        EXPECT_EQ(sl::TMemIniFile(Cfg + "/Sentrel.ini").ReadInteger("Config", "Interval", 0),
                  s.Saved);
    }
}

TEST_F(SentrelWindowTest, TheQuitButtonWithAndWithoutBackground) {
    Chosen = Task;
    {
        auto form = Open();
        form->btnAddClick();
        EXPECT_EQ(form->bbQuit->toolTip().toStdString(), "Quit program and save settings");
        // Without the background option: monitoring stops, the program ends, the settings
        // are written.
        ASSERT_TRUE(form->StartMonitoring());
        form->bbQuitClick();
        EXPECT_FALSE(form->Core().Monitoring());
        EXPECT_EQ(Ended, 1);
        EXPECT_FALSE(form->isVisible());
        EXPECT_FALSE(FakeTray->Shown);
        EXPECT_EQ(sl::TMemIniFile(Cfg + "/Sentrel.ini").ReadString("Monitor00", "BackupTask", ""),
                  Task);
    }
    {
        // No task is added here: this form finds the one the first block wrote to Sentrel.ini when
        // it quit, and StartMonitoring depends on it.
        auto form = Open();
        // click() raises the clicked signal as a user would, so the handler behind the box runs
        // and changes the quit button's hint.
        form->cbSysTray->click();
        EXPECT_EQ(form->bbQuit->toolTip().toStdString(), "Move program to background");
        ASSERT_TRUE(form->StartMonitoring());
        form->bbQuitClick();
        // Into the tray: monitoring goes on, the program does not end.
        EXPECT_TRUE(form->Core().Monitoring());
        // Ended is not reset between the blocks, so 1 is still the end of the first form. Quitting
        // from the tray menu below makes it 2.
        EXPECT_EQ(Ended, 1);
        EXPECT_FALSE(form->isVisible());
        EXPECT_TRUE(FakeTray->Shown);
        EXPECT_EQ(FakeTray->Tip, "Sentrel (Version 6.0.0)");
        ASSERT_EQ(FakeTray->Balloons.size(), 1u);
        EXPECT_EQ(FakeTray->Balloons[0],
                  "Sentrel (Version 6.0.0)|monitors selected directories and "
                  "backs up changed files automatically!");
        // Going into the tray writes the settings too, without the program ending. The default
        // false makes a missing key fail.
        EXPECT_TRUE(sl::TMemIniFile(Cfg + "/Sentrel.ini").ReadBool("Config", "SysTray", false));
        // The tray menu's "Quit monitoring" ends it.
        form->pmiQuit->trigger();
        EXPECT_FALSE(form->Core().Monitoring());
        EXPECT_EQ(Ended, 2);
        EXPECT_FALSE(FakeTray->Shown);
    }
}

TEST_F(SentrelWindowTest, HideForceGoesIntoTheTrayAndTheTickChangesTheIcon) {
    sltest::WriteFile(Cfg + "/Sentrel.ini", "[Config]\nCount=1\n[Monitor00]\nBackupTask=" + Task +
                                                "\nDirectory=" + Src + "\n");
    auto form = Make({"/hide", "/force"});
    // The start is done step by step: CheckForce carries out /force and begins monitoring, then
    // GoStandby carries out /hide. The tray option gets ticked although the settings file does not
    // name it.
    form->CheckForce();
    EXPECT_TRUE(form->Core().Monitoring());
    EXPECT_TRUE(form->GoStandby());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->cbSysTray->isChecked());
    EXPECT_EQ(FakeTray->Calls, (std::vector<std::string>{"add off"}));
    EXPECT_EQ(FakeTray->Tip, "Sentrel (Version 6.0.0)");
    EXPECT_EQ(FakeTray->Balloons.size(), 1u);
    // The timer's handler is called directly, so one tick passes without waiting. The icon was
    // added as \"off\" and the first tick turns it to \"wait\", as no file has changed yet.
    form->tmBackupTimer();
    EXPECT_EQ(FakeTray->Calls.back(), "icon wait");
    // Sentrel.ini has no Interval here, so the countdown comes from the program's own default.
    EXPECT_NE(FakeTray->Tip.find("Next backup: 29 m\r\n"), std::string::npos) << FakeTray->Tip;
    EXPECT_NE(FakeTray->Tip.find("No files recognized as changed"), std::string::npos);
    // A changed file is put straight into the task's list, so the test needs no real change on
    // disk. The next tick finds it, turns the icon from \"wait\" to \"run\" and enables the
    // immediate start in the menu.
    form->Core().Tasks()[0]->FileList = {"a.txt"};
    form->tmBackupTimer();
    EXPECT_EQ(FakeTray->Calls.back(), "icon run");
    EXPECT_TRUE(form->pmiStartImm->isEnabled());
    // The start screen was shown and closes by its timer.
    EXPECT_TRUE(WaitFor([&] { return !form->StartScreen->isVisible(); }));
}

TEST_F(SentrelWindowTest, WithoutATrayTheWindowIsMinimisedAndGoesInLater) {
    sltest::WriteFile(Cfg + "/Sentrel.ini", "[Config]\nCount=1\n[Monitor00]\nBackupTask=" + Task +
                                                "\nDirectory=" + Src + "\n");
    // The tray has to be missing before the form is built and CheckForce runs, since those steps
    // decide between hiding the window and minimising it.
    FakeTray->Avail = false;
    auto form = Make({"/hide", "/force"});
    form->CheckForce();
    QApplication::processEvents();
    EXPECT_TRUE(form->Core().Monitoring());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->isMinimized());
    EXPECT_TRUE(FakeTray->Calls.empty());
    // Adds 1 for each log line with the text. Exactly one is expected, so the notice must be there
    // and must not be repeated.
    int lines = 0;
    for (const std::string& line : LogLines(*form))
        lines += line.find("No notification area") != std::string::npos;
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(form->WaitingForTray());
    // The panel comes: the icon is added and the window goes into it.
    FakeTray->Avail = true;
    // The poll is called by hand instead of waiting for its timer. It must find the tray, add the
    // icon, hide the window and end the waiting in one go.
    form->TrayPollTimer();
    EXPECT_FALSE(form->WaitingForTray());
    EXPECT_TRUE(FakeTray->Shown);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(SentrelWindowTest, EditWaitsForTheMainProgramAndChecksAgain) {
    Chosen = Task;
    auto form = Open();
    form->btnAddClick();
    const std::string record = Dir / "record.txt";
    sltest::EnvGuard rec("STANDIN_RECORD", record);
    sltest::EnvGuard sleep("STANDIN_SLEEP_MS", "3000");
    // While the editor runs nothing that starts, adds, removes, edits or quits is enabled.
    bool seen = false;
    // A zero timer fires when events are next handled, and that happens inside bbEditClick while
    // it waits for the editor. The flag seen proves afterwards that these checks ran at all.
    QTimer::singleShot(0, [&] {
        seen = true;
        EXPECT_TRUE(form->Editing());
        for (QWidget* w :
             {static_cast<QWidget*>(form->bbStart), static_cast<QWidget*>(form->btnAdd),
              static_cast<QWidget*>(form->btnRemove), static_cast<QWidget*>(form->bbEdit),
              static_cast<QWidget*>(form->bbQuit)})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        EXPECT_FALSE(form->pmiStartStop->isEnabled());
        EXPECT_FALSE(form->pmiQuit->isEnabled());
        // A close is refused while it edits.
        EXPECT_FALSE(form->FormClose());
    });
    {
        // The editor saved a task that no longer suits, then ended with 3.
        sentreltest::WriteTaskFile(Task, Dst, {Src}, {"Global/Encrypt=1"});
        sltest::EnvGuard exitCode("STANDIN_EXIT", "3");
        sltest::MessageLog messages;
        form->bbEditClick();
        // Two messages in this order: first the exit code 3, then the result of checking the task
        // file. The file is checked again even though the editor ended with an error.
        ASSERT_EQ(messages.Lines.size(), 2u);
        EXPECT_NE(messages.Lines[0].find("Error on executing Stowline: "), std::string::npos);
        EXPECT_NE(messages.Lines[1].find("has invalid settings!"), std::string::npos);
    }
    EXPECT_TRUE(seen);
    EXPECT_FALSE(form->Editing());
    EXPECT_EQ(form->Core().Tasks()[0]->MonStatus, TMonTaskStatus::mtInvalid);
    const std::string args = sltest::ReadFile(record);
    // The record holds one argument per line: the task's path first, then /edit.
    EXPECT_NE(args.find(Task + "\n/edit"), std::string::npos) << args;
    // Mended and ended with 0: the task is enabled again. A second start that asks for
    // monitoring meanwhile waits for the editor.
    sentreltest::WriteTaskFile(Task, Dst, {Src});
    sltest::TempDir run;
    chmod(run.Path().c_str(), 0700);
    const std::string socket = run / "sentrel-force";
    ASSERT_EQ(form->Core().ServeForceSocket(socket), sentrel::TSentrel::TServeResult::srServing);
    bool held = false;
    // Runs inside the second edit, like the check above. It sends the wish and handles events for
    // at most about 20 * 10 = 200 ms, well below the editor's 3000 ms, so the editor must still be
    // running when held is read. If the function never ran, held stays false and the test fails.
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(SendForceLine(socket, "force"));
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        held = form->Editing() && !form->Core().Monitoring();
    });
    {
        sltest::MessageLog messages;
        form->bbEditClick();
        EXPECT_TRUE(messages.Lines.empty());
    }
    EXPECT_TRUE(held);
    EXPECT_EQ(form->Core().Tasks()[0]->MonStatus, TMonTaskStatus::mtEnabled);
    // Nothing asked for monitoring after the edit, so this is the wish from the socket, kept while
    // the editor ran and carried out once the task was enabled again.
    EXPECT_TRUE(form->Core().Monitoring());
    // Add and Edit are disabled while monitoring runs, so it has to stop before the next edit.
    form->StopMonitoring();
    EXPECT_TRUE(form->bbEdit->isEnabled());
    EXPECT_TRUE(form->btnAdd->isEnabled());
    // The folder left the task: invalid, with the message.
    sentreltest::WriteTaskFile(Task, Dst, {Src2});
    {
        sltest::MessageLog messages;
        form->bbEditClick();
        EXPECT_TRUE(Has(messages.Lines, "not specified in"));
    }
    EXPECT_EQ(form->Core().Tasks()[0]->MonStatus, TMonTaskStatus::mtInvalid);
}

TEST_F(SentrelWindowTest, FormShowChecksEveryTask) {
    const std::string gone = Dir / "gone.buj", enc = Dir / "enc.buj", noDir = Dir / "nodir.buj";
    sentreltest::WriteTaskFile(gone, Dst, {Src});
    sentreltest::WriteTaskFile(enc, Dst, {Src2});
    sentreltest::WriteTaskFile(noDir, Dst, {Dir / "vanishes"});
    sl::ForceDirectoriesXL(Dir / "vanishes");
    std::string ini = "[Config]\nCount=4\n";
    const std::vector<std::pair<std::string, std::string>> tasks = {
        {Task, Src}, {gone, Src}, {enc, Src2}, {noDir, Dir / "vanishes"}};
    for (size_t i = 0; i < tasks.size(); ++i)
        ini += "[Monitor0" + std::to_string(i) + "]\nBackupTask=" + tasks[i].first +
               "\nDirectory=" + tasks[i].second + "\n";
    sltest::WriteFile(Cfg + "/Sentrel.ini", ini);
    // The form is built but not shown yet, so all four tasks are loaded while their files and
    // folders are still in order. The changes below then fall between loading and FormShow.
    auto form = Make();
    ASSERT_EQ(form->Core().Tasks().size(), 4u);
    // After the start: one file gone, one made unusable, one folder removed.
    std::remove(gone.c_str());
    sentreltest::WriteTaskFile(enc, Dst, {Src2}, {"Global/Encrypt=1"});
    // rmdir removes a folder only if it is empty, so the test must not put files into it.
    rmdir((Dir / "vanishes").c_str());
    // Showing the window runs FormShow's checks; handling the events afterwards lets them finish
    // before the log is read.
    form->show();
    QApplication::processEvents();
    struct Line {
        size_t Task;
        std::string Text;
        Qt::CheckState Tick;
    };
    // The entry whose task file is away keeps its tick: it is watched again once it is back.
    for (const Line& l :
         {Line{1, "Task not found: " + gone, Qt::Checked},
          Line{2, "The backup task \"" + enc + "\" has invalid settings!", Qt::Unchecked},
          Line{3, "Directory \"" + Dir / "vanishes" + "\" not found!", Qt::Unchecked}}) {
        SCOPED_TRACE(l.Text);
        EXPECT_TRUE(Logged(*form, l.Text));
        EXPECT_EQ(form->Core().Tasks()[l.Task]->MonStatus, TMonTaskStatus::mtInvalid);
        EXPECT_EQ(form->lbDirs->item(int(l.Task))->checkState(), l.Tick);
    }
    EXPECT_EQ(form->Core().Tasks()[0]->MonStatus, TMonTaskStatus::mtEnabled);
    // Three faults give three lines, so the sound first task must add none of its own.
    EXPECT_EQ(LogLines(*form).size(), 3u);
    EXPECT_EQ(form->lbDirs->currentRow(), 0);
    EXPECT_EQ(form->edTask->text().toStdString(), Task);
    EXPECT_EQ(form->laBuMethod->text().toStdString(), "Method: Full original directory structure");
}

TEST_F(SentrelWindowTest, EverySettingSurvivesACloseAndANewStart) {
    sentreltest::WriteTaskFile(Dir / "two.buj", Dst, {Src, Src2});
    {
        auto form = Open();
        Chosen = Task;
        form->btnAddClick();
        Chosen = Dir / "two.buj";
        sltest::WithDialog<TSelectListItemDialog>(
            [](TSelectListItemDialog& d) {
                d.lbItems->setCurrentRow(1);
                d.Buttons.OK->click();
            },
            [&] {
                form->btnAddClick();
                return 0;
            });
        // The entry added last is the selected one, so the first is selected again before the
        // number of versions is set; otherwise the 4 would go to the second task.
        form->lbDirs->setCurrentRow(0);
        form->edBakCount->setValue(4);
        form->lbDirs->item(1)->setCheckState(Qt::Unchecked);
        form->Core().Tasks()[0]->FileList = {"a.txt", "sub/b.txt"};
        form->cbIntUnit->setCurrentIndex(2);
        form->cbIntUnitCloseUp();
        // Has to follow cbIntUnitCloseUp, which sets the value of the new unit to 1 and would
        // overwrite the 3.
        form->reInterval->SetValue(3);
        form->cbWriteLog->click();
        form->cbSysTray->click();
        form->Core().Settings().JobDir = Docs + "/jobs/";
        form->resize(760, 640);
        form->move(120, 90);
        QApplication::processEvents();
        form->bbQuitClick(); // into the tray, the settings written
        EXPECT_FALSE(form->isVisible());
    }
    // The first form is destroyed by now, so everything checked from here on has gone through
    // Sentrel.ini.
    auto form = Open();
    const auto& tasks = form->Core().Tasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0]->BuTask, Task);
    EXPECT_EQ(tasks[0]->Dir, Src);
    EXPECT_EQ(tasks[0]->RetainBak, 4);
    EXPECT_EQ(tasks[0]->FileList, (TNameList{"a.txt", "sub/b.txt"}));
    EXPECT_EQ(tasks[0]->MonStatus, TMonTaskStatus::mtEnabled);
    EXPECT_EQ(tasks[1]->Dir, Src2);
    EXPECT_EQ(tasks[1]->MonStatus, TMonTaskStatus::mtDisabled);
    EXPECT_EQ(form->edBakCount->value(), 4);
    EXPECT_TRUE(form->cbPeriodic->isChecked());
    EXPECT_EQ(form->cbIntUnit->currentIndex(), 2);
    EXPECT_EQ(form->reInterval->Value(), 3);
    // The field shows 3 hours while GetInterval answers in seconds: 3 * 3600 = 10800.
    EXPECT_EQ(form->GetInterval(), 3 * 3600);
    EXPECT_TRUE(form->cbWriteLog->isChecked());
    EXPECT_TRUE(form->cbSysTray->isChecked());
    EXPECT_EQ(form->Core().Settings().JobDir, Docs + "/jobs/");
    EXPECT_EQ(form->size(), QSize(760, 640));
    EXPECT_EQ(form->pos(), QPoint(120, 90));
    const sl::TMemIniFile ini(Cfg + "/Sentrel.ini");
    EXPECT_EQ(ini.ReadString("Global", "Program", ""), "Sentrel");
    EXPECT_EQ(ini.ReadInteger("Config", "Count", 0), 2);
}

TEST_F(SentrelWindowTest, SigtermAndTheSessionEndWriteTheSettings) {
    Chosen = Task;
    auto form = Open();
    form->btnAddClick();
    form->edBakCount->setValue(7);
    // The request is made directly, without a real signal. The 7 was set just before and nothing
    // else saved it, so it can reach the file only through this call.
    form->TerminateRequested();
    EXPECT_EQ(Ended, 1);
    EXPECT_EQ(sl::TMemIniFile(Cfg + "/Sentrel.ini").ReadInteger("Monitor00", "RetainBak", 0), 7);
}

TEST_F(SentrelWindowTest, ASecondStartHandsItsWishToTheFirst) {
    sltest::WriteFile(Cfg + "/Sentrel.ini", "[Config]\nCount=1\n[Monitor00]\nBackupTask=" + Task +
                                                "\nDirectory=" + Src + "\n");
    sltest::TempDir run;
    chmod(run.Path().c_str(), 0700);
    const std::string socket = run / "sentrel-force";
    auto form = Make();
    ASSERT_EQ(form->Core().ServeForceSocket(socket), sentrel::TSentrel::TServeResult::srServing);
    // "show" brings the window; "force" starts monitoring, and the window shows it.
    ASSERT_TRUE(SendForceLine(socket, "show"));
    // The line is read from the socket by the form's event handling, so the result comes some time
    // after the send and has to be waited for.
    EXPECT_TRUE(WaitFor([&] { return form->isVisible(); }));
    ASSERT_TRUE(SendForceLine(socket, "force"));
    EXPECT_TRUE(WaitFor([&] { return form->Core().Monitoring(); }));
    EXPECT_TRUE(form->bbStop->isEnabled());
    EXPECT_FALSE(form->btnRemove->isEnabled());
    form->StopMonitoring();
}

TEST_F(SentrelWindowTest, ErrorsOfHandlersBecomeBoxesAndTheLogOpensInTheViewer) {
    // The path points to a program in a folder that does not exist, so starting it must fail. This
    // form is built without Open or Make, and OnEnd is therefore connected by hand for Ended to
    // count.
    auto start = Start();
    start.SlPath = Dir / "no/Stowline";
    auto form = std::make_unique<TfrmSentrel>(std::move(start));
    form->OnEnd = [this] { ++Ended; };
    {
        // The main program cannot be started: a box, and the program goes on.
        sltest::MessageLog messages;
        form->pmiStowline->trigger();
        ASSERT_EQ(messages.Lines.size(), 1u);
        EXPECT_NE(messages.Lines[0].find(Dir / "no/Stowline"), std::string::npos)
            << messages.Lines[0];
    }
    EXPECT_EQ(Ended, 0);
    // The daily log in the viewer, chosen in the log folder the main program names.
    form.reset();
    sl::ForceDirectoriesXL(Dir / "logs");
    // ProtDir in the main program's own settings names the log folder. It is written before the
    // second form is built, so that the form finds it.
    sltest::WriteFile(Cfg + "/Stowline.ini", "[Config]\nProtDir=" + (Dir / "logs") + "\n");
    form = std::make_unique<TfrmSentrel>(Start());
    const std::string log = Dir / "logs/Sentrel 2026-01-02.log";
    // The first three bytes are the UTF-8 byte order mark. A hex escape takes in every hex digit
    // that follows, so text starting with a digit or a letter from a to f would need a separate
    // string literal here.
    sltest::WriteFile(log, "\xEF\xBB\xBFStowline - pass\r\n  *** 02: Drive \"x\" not ready!\r\n");
    std::string asked;
    form->ChooseFile = [&](const std::string& title, const std::string& folder,
                           const std::string&) {
        asked = title + "|" + folder;
        return log;
    };
    form->bbShowLogClick();
    // The file name pattern is part of the folder given to the dialog, so just Sentrel's logs are
    // offered and not the main program's.
    EXPECT_EQ(asked, "Select log file|" + (Dir / "logs") + "/Sentrel*.log");
    ASSERT_NE(sl::ShowTextDialog(), nullptr);
    EXPECT_TRUE(sl::ShowTextDialog()->isVisible());
    EXPECT_EQ(sl::ShowTextDialog()->TextName, log);
    EXPECT_NE(sl::ShowTextDialog()->Memo->toPlainText().toStdString().find("not ready!"),
              std::string::npos);
    // The viewer is reached through a function of its own and not through the form, so it is freed
    // here and does not stay open for later tests.
    sl::FreeShowTextDialog();
}

// While monitoring, a watched folder that went away and an entry whose task file is not
// there are named in the status box (the list, the tray and the log say so too); the box
// is empty again once both are back.
TEST_F(SentrelWindowTest, TheStatusBoxNamesWhatIsNotWatched) {
    const std::string away = Dir / "share/away.buj";
    // The task file gets a folder of its own: renaming that folder takes the file away and brings
    // it back unchanged, without touching the first task.
    sl::ForceDirectoriesXL(Dir / "share");
    sentreltest::WriteTaskFile(away, Dst, {Src2});
    sltest::WriteFile(Cfg + "/Sentrel.ini",
                      "[Config]\nCount=2\n[Monitor00]\nBackupTask=" + Task + "\nDirectory=" + Src +
                          "\n[Monitor01]\nBackupTask=" + away + "\nDirectory=" + Src2 +
                          "\nCount=1\nFile000=kept.txt\n");
    // Done before Open, so the second entry is loaded while its file is missing. Its folder and
    // pending name can then come only from Sentrel.ini.
    ASSERT_EQ(::rename((Dir / "share").c_str(), (Dir / "share.away").c_str()), 0);
    auto form = Open();
    EXPECT_EQ(Entries(*form),
              (std::vector<std::string>{"01: " + Src + " [x]", "02: " + Src2 + " [x]"}));
    EXPECT_TRUE(Logged(*form, "Task not found: " + away));
    ASSERT_TRUE(form->StartMonitoring());
    form->tmBackupTimer();
    EXPECT_TRUE(form->laGone->isVisible());
    EXPECT_EQ(form->laGone->text().toStdString(), "02: Task not found");
    EXPECT_EQ(FakeTray->Icon, TTaskBarStatus::tbsOff);
    EXPECT_NE(FakeTray->Tip.find("Task not found: " + away), std::string::npos) << FakeTray->Tip;

    ASSERT_EQ(::rename(Src.c_str(), (Src + ".away").c_str()), 0);
    // The status box is filled by the timer's handler, and the loss of a folder may be noticed
    // only after a while, so each try runs a tick before it compares the text. The lines follow
    // the entry numbers, not the order of the losses.
    ASSERT_TRUE(WaitFor([&] {
        form->tmBackupTimer();
        return form->laGone->text().toStdString() == "01: Directory is missing\n02: Task not found";
    })) << form->laGone->text().toStdString();
    EXPECT_NE(form->laGone->toolTip().toStdString().find("The monitored directory \"" + Src +
                                                         "\" is missing!"),
              std::string::npos);
    // Both come back: watched again, the box empty.
    ASSERT_EQ(::rename((Src + ".away").c_str(), Src.c_str()), 0);
    ASSERT_EQ(::rename((Dir / "share.away").c_str(), (Dir / "share").c_str()), 0);
    ASSERT_TRUE(WaitFor([&] {
        form->tmBackupTimer();
        return !form->laGone->isVisible();
    }));
    EXPECT_EQ(form->Core().Tasks()[1]->MonStatus, TMonTaskStatus::mtEnabled);
    // The pending name outlived the time without a task file, so a change noted earlier is not
    // lost when the file comes back.
    EXPECT_EQ(form->Core().Tasks()[1]->FileList, TNameList{"kept.txt"});
    EXPECT_NE(FakeTray->Icon, TTaskBarStatus::tbsOff);
    form->StopMonitoring();
}

TEST_F(SentrelWindowTest, TheStartOnLogonItem) {
    const std::string path = Dir / "autostart/sentrel.desktop";
    {
        auto form = Open();
        EXPECT_FALSE(form->pmiStartup->isChecked());
        form->pmiStartup->trigger();
        EXPECT_TRUE(form->pmiStartup->isChecked());
        // The program's path contains a space, so it has to stand in quotes in Exec, with the two
        // options outside them.
        EXPECT_NE(sltest::ReadFile(path).find("Exec=\"/opt/stow line/sentrel\" /hide /force"),
                  std::string::npos);
        // Needs the desktop-file-validate tool on the machine; its exit code 0 means that the
        // entry keeps to the desktop entry format.
        EXPECT_EQ(sltest::Run({"desktop-file-validate", path}).ExitCode, 0);
        form->pmiStartup->trigger();
        EXPECT_FALSE(form->pmiStartup->isChecked());
        EXPECT_TRUE(sltest::FolderEntries(Dir / "autostart").empty());
    }
    // The user hid the entry: unticked, and it stays hidden after a new start, with the
    // running program in Exec.
    sltest::WriteFile(path,
                      "[Desktop Entry]\nType=Application\nName=Sentrel\nExec=/old/sentrel /hide "
                      "/force\nHidden=true\n");
    auto form = Open();
    EXPECT_FALSE(form->pmiStartup->isChecked());
    // Read after the form was opened, because the start itself rewrites the entry: /old/sentrel
    // gives way to the running program while Hidden=true is kept.
    const std::string text = sltest::ReadFile(path);
    EXPECT_NE(text.find("Hidden=true"), std::string::npos);
    EXPECT_NE(text.find("Exec=\"/opt/stow line/sentrel\" /hide /force"), std::string::npos) << text;
}

} // namespace
} // namespace sentrelwintest
