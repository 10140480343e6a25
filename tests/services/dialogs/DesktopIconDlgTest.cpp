// The desktop-shortcut dialog driven offscreen as a user would: what it shows for the
// caller's values, what OK gives back, the automatic tasks, the name check; and the
// driver writing a shortcut into temporary XDG folders.
#include "services/dialogs/DesktopIconDlg.h"

#include "platform/DesktopEntry.h"
#include "services/svcdlg/ScriptedBoxes.h"
#include "support/TestSupport.h"
#include "ui/DialogDriver.h"
#include "ui/Pictures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace sl;
using sltest::WithDialog;

namespace {

// Runs the shortcut dialog through EditShortcutOptionsEx and checks what comes back in the
// caller's variables, then runs the separate driver program for the path that writes files. A
// dialog test fills a TCall, hands it to Open with a function that clicks and types in the shown
// dialog, and inspects the same TCall once Open has returned. The record is input and output at
// once, so a value that differs from its start was written by the dialog. The driver tests need no
// TCall: they pass arguments and a temporary environment and read the printed output and the
// resulting files.
struct TCall {
    std::string Tasks = "Daily.buj";
    std::string AutoTasks;
    std::string Name = "Backup";
    std::string Desc = "My backup";
    std::string Options;
    // -1 keeps the check box hidden; 0 offers it unchecked, and ticking it then gives back 1.
    int RunAs = -1;
    // A start value that tells whether the dialog wrote the field: OK without an automatic task
    // leaves -1 here, Cancel leaves -7.
    int AutoTask = -7;
    bool Ok = false;
};

// The action runs while the dialog is open and ends it with OK or Cancel, which lets the modal
// call return. Everything is captured by reference, so the results land in the caller's record.
void Open(TCall& c, const std::function<void(TDesktopIconDialog&)>& act) {
    c.Ok = WithDialog<TDesktopIconDialog>(act, [&] {
        return EditShortcutOptionsEx("Caption", c.Tasks, c.AutoTasks, c.Name, c.Desc, c.Options,
                                     c.RunAs, c.AutoTask);
    });
}

} // namespace

TEST(DesktopIconDlgTest, ExistingOptionsShowAndComeBackUnchanged) {
    TCall c;
    // Already in the form the dialog writes, with a leading blank and this order of switches, so
    // an unchanged round trip can be compared as plain text.
    c.Options = " /prompt:silent /hide /end:shutdown /erractions:5";
    Open(c, [](TDesktopIconDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Caption");
        EXPECT_TRUE(d.rbStatus[spSilent]->isChecked());
        EXPECT_TRUE(d.cbNoSplash->isChecked());
        EXPECT_TRUE(d.rbAction[scShutdown]->isChecked());
        EXPECT_EQ(d.ActErr, 5);
        EXPECT_TRUE(d.btErrAct->isEnabled());
        EXPECT_EQ(d.btErrAct->toolTip(), "Disable Shutdown on errors");
        EXPECT_EQ(d.edTasks->text(), "Daily.buj");
        // One task, no automatic tasks and RunAs -1: none of the three optional controls has a
        // reason to appear.
        EXPECT_FALSE(d.cbParallel->isVisibleTo(&d));
        EXPECT_FALSE(d.cbRunAs->isVisibleTo(&d));
        EXPECT_FALSE(d.btAutoTask->isVisibleTo(&d));
        d.OKBtn->click();
    });
    ASSERT_TRUE(c.Ok);
    EXPECT_EQ(c.Options, " /prompt:silent /hide /end:shutdown /erractions:5");
    EXPECT_EQ(c.RunAs, -1);
    EXPECT_EQ(c.AutoTask, -1);
    EXPECT_EQ(c.Name, "Backup");
}

TEST(DesktopIconDlgTest, TwoTasksOfferParallelProcessing) {
    TCall c;
    // The quotes hold each name together; split at blanks alone this would be four tasks instead
    // of two.
    c.Tasks = "\"My Daily.buj\" \"Other one.buj\"";
    c.AutoTasks = "1: Daily";
    c.Options = " /noaction";
    Open(c, [](TDesktopIconDialog& d) {
        EXPECT_EQ(d.edTasks->text(), "2 selected tasks");
        EXPECT_EQ(d.edTasks->toolTip(), "My Daily.buj\nOther one.buj");
        EXPECT_TRUE(d.cbParallel->isVisibleTo(&d));
        // Hidden although the caller passes an automatic task, because the choice is offered for a
        // single task and not for two.
        EXPECT_FALSE(d.btAutoTask->isVisibleTo(&d));
        // /noaction is the unchecked state of this box.
        EXPECT_FALSE(d.cbChangeable->isChecked());
        EXPECT_TRUE(d.cbChangeable->isVisibleTo(&d));
        d.cbParallel->click();
        EXPECT_FALSE(d.cbChangeable->isVisibleTo(&d));
        // The options named neither a prompt nor /hide; the result states both, so the dialog's
        // defaults are written out and not left implied.
        d.OKBtn->click();
    });
    ASSERT_TRUE(c.Ok);
    // Parallel processing leaves the action to the tasks: no /noaction beside it.
    EXPECT_EQ(c.Options, " /prompt:delay /parallel /hide");
}

TEST(DesktopIconDlgTest, NoneAfterShutdownDisablesTheErrorButton) {
    TCall c;
    // No leading blank here, yet the result has one. /nosound is touched by no click in this test
    // and has to survive by itself.
    c.Options = "/end:shutdown /erractions:3 /nosound";
    c.RunAs = 0;
    Open(c, [](TDesktopIconDialog& d) {
        // Offered to a caller that passes a state, unchecked.
        EXPECT_TRUE(d.cbRunAs->isVisibleTo(&d));
        EXPECT_FALSE(d.cbRunAs->isChecked());
        d.cbRunAs->click();
        // Choosing None drops /end:shutdown and the mask 3 with it. A mask that arrives without an
        // action is kept instead, as AnErrorMaskWithoutAnActionTravelsOn shows.
        d.rbAction[scNone]->click();
        EXPECT_FALSE(d.btErrAct->isEnabled());
        EXPECT_TRUE(d.btErrAct->toolTip().isEmpty());
        d.rbStatus[spWait]->click();
        d.OKBtn->click();
    });
    ASSERT_TRUE(c.Ok);
    EXPECT_EQ(c.Options, " /prompt:wait /hide /nosound");
    EXPECT_EQ(c.RunAs, 1);
}

TEST(DesktopIconDlgTest, AutomaticTaskReplacesTheTasks) {
    TCall c;
    c.AutoTasks = "1: Daily,3: Weekly run";
    Open(c, [](TDesktopIconDialog& d) {
        ASSERT_TRUE(d.btAutoTask->isVisibleTo(&d));
        // Five entries for two given tasks: the position in the list equals the task's number, so
        // "3: Weekly run" stands at 3 although number 2 is not given, and the last entry, 4, is
        // "None".
        ASSERT_EQ(d.cbAutoTasks->count(), 5);
        EXPECT_EQ(d.cbAutoTasks->itemText(3), "3: Weekly run");
        d.ChooseAutoTask(3);
        EXPECT_EQ(d.edTasks->text(), "Automatic backup 3: Weekly run");
        EXPECT_EQ(d.edDesc->text(), "Automatic backup 3: Weekly run");
        // The box makes way while an automatic task is chosen and comes back with "None".
        EXPECT_FALSE(d.cbChangeable->isVisibleTo(&d));
        // "None" brings the tasks back, then the choice is made again.
        d.ChooseAutoTask(4);
        EXPECT_EQ(d.edTasks->text(), "Daily.buj");
        // The description was overwritten by the choice of 3, so the dialog has to remember the
        // caller's text to restore it.
        EXPECT_EQ(d.edDesc->text(), "My backup");
        EXPECT_TRUE(d.cbChangeable->isVisibleTo(&d));
        d.ChooseAutoTask(3);
        d.OKBtn->click();
    });
    ASSERT_TRUE(c.Ok);
    EXPECT_EQ(c.AutoTask, 3);
    EXPECT_EQ(c.Desc, "Automatic backup 3: Weekly run");
}

TEST(DesktopIconDlgTest, InvalidNameIsRefusedAndCancelChangesNothing) {
    // Has to exist before the first refused OK, since it takes the message boxes and collects
    // their texts.
    TScriptedBoxes boxes;
    TCall c;
    c.Options = " /hide";
    Open(c, [&](TDesktopIconDialog& d) {
        for (const char* bad : {"a/b", ".hidden", ""}) {
            d.edName->setText(bad);
            d.OKBtn->click();
            // Lets the event loop run for a moment, so that a dialog closing by mistake would be
            // gone before its visibility is checked.
            QTest::qWait(50);
            EXPECT_TRUE(d.isVisible()) << bad;
        }
        // One message for each refused click, none twice.
        EXPECT_EQ(boxes.Texts.size(), 3u);
        // Valid changes before Cancel, so the unchanged record below proves that they are
        // discarded and not merely refused.
        d.edName->setText("Changed");
        d.rbAction[scRestart]->click();
        d.CancelBtn->click();
    });
    EXPECT_FALSE(c.Ok);
    ASSERT_FALSE(boxes.Texts.empty());
    EXPECT_NE(boxes.Texts[0].find("\"a/b\" contains invalid characters"), std::string::npos)
        << boxes.Texts[0];
    EXPECT_EQ(c.Name, "Backup");
    EXPECT_EQ(c.Options, " /hide");
    EXPECT_EQ(c.AutoTask, -7);
}

TEST(DesktopIconDlgTest, ARefusedNameIsToldWhatIsWrongWithIt) {
    TScriptedBoxes boxes;
    TCall c;
    Open(c, [&](TDesktopIconDialog& d) {
        // Empty and blank names share one message; the tab and the leading dot each have their
        // own, in the order of the list below.
        for (const char* bad : {"", "  ", "a\tb", ".x"}) {
            d.edName->setText(bad);
            d.OKBtn->click();
            QTest::qWait(50);
            EXPECT_TRUE(d.isVisible()) << bad;
        }
        d.CancelBtn->click();
    });
    ASSERT_EQ(boxes.Texts.size(), 4u);
    // The tab has code 9 and is told as the visible text \x09, so "a", tab, "b" reads a\x09b in
    // the message.
    const char* const said[] = {"Please enter a name for the desktop shortcut!",
                                "Please enter a name for the desktop shortcut!",
                                "\"a\\x09b\" contains control characters!",
                                "\".x\" must not begin with \".\""};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NE(boxes.Texts[i].find(said[i]), std::string::npos) << boxes.Texts[i];
        // A list of characters would not say which of the problems this name has.
        EXPECT_EQ(boxes.Texts[i].find("(/ .)"), std::string::npos) << boxes.Texts[i];
    }
}

TEST(DesktopIconDlgTest, AnErrorMaskWithoutAnActionTravelsOn) {
    TCall c;
    // No /end here: the mask 6 has no action to belong to, but OK must still hand it on.
    c.Options = " /prompt:wait /erractions:6";
    Open(c, [](TDesktopIconDialog& d) { d.OKBtn->click(); });
    ASSERT_TRUE(c.Ok);
    EXPECT_EQ(c.Options, " /prompt:wait /hide /erractions:6");
}

TEST(DesktopIconDlgTest, DriverWritesTheShortcut) {
    sltest::TempDir dir;
    mkdir((dir / "config").c_str(), 0700);
    // $HOME stands literally in the file and is resolved against the HOME passed below. The
    // desktop folder is not created here, so the driver must make it, non-ASCII name included.
    sltest::WriteFile(dir / "config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Arbeitsfläche\"\n");
    // The inner quotes are part of the argument and keep the blank in "My Job.buj" from splitting
    // the task. PATH leads to the temporary folder, where no installed helper program is found.
    const auto r = sltest::Run({SVCDLG_PATH, "shortcut", "--program", "/opt/sl/Stowline", "--tasks",
                                "\"/home/u/My Job.buj\"", "--options", "/end:restart /parallel",
                                "--name", "Nightly", "--desc", "Night run", "--create"},
                               {"HOME=" + dir.Path(), "XDG_CONFIG_HOME=" + (dir / "config"),
                                "XDG_DATA_HOME=" + (dir / "data"), "PATH=" + dir.Path(),
                                "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // Two blanks follow "options:" because the option text itself begins with one.
    EXPECT_NE(r.Output.find("options:  /prompt:delay /parallel /hide /end:restart\nname: Nightly\n"
                            "description: Night run\nauto: -1\n"),
              std::string::npos)
        << r.Output;
    // The same entry is expected twice, on the desktop and in the applications folder, where its
    // file name gets a prefix.
    for (const auto& file : {dir / "Arbeitsfläche/Nightly.desktop",
                             dir / "data/applications/stowline-Nightly.desktop"}) {
        TDesktopEntry entry;
        ASSERT_TRUE(entry.Parse(sltest::ReadFile(file))) << file;
        EXPECT_EQ(entry.Get("Name"), "Nightly");
        // Compares the split words and not the raw line, so the way of quoting is left open while
        // the path with its blank must remain one argument.
        EXPECT_EQ(
            SplitExecLine(entry.Get("Exec").value_or("")),
            (std::vector<std::string>{"/opt/sl/Stowline", "/home/u/My Job.buj", "/prompt:delay",
                                      "/parallel", "/hide", "/end:restart"}));
    }
}

TEST(DesktopIconDlgTest, KeyboardEnterIsOkAndEscapeCancels) {
    for (const auto key : {Qt::Key_Return, Qt::Key_Escape}) {
        // A new record for each key; otherwise the name accepted by Return would be the start
        // value for Escape.
        TCall c;
        Open(c, [&](TDesktopIconDialog& d) {
            EXPECT_EQ(d.focusWidget(), d.edName);
            // The name comes selected; End keeps it and types behind it.
            QTest::keyClick(d.edName, Qt::Key_End);
            QTest::keyClicks(d.edName, " daily");
            sltest::PressKey(d, key);
        });
        EXPECT_EQ(c.Ok, key == Qt::Key_Return);
        EXPECT_EQ(c.Name, key == Qt::Key_Return ? "Backup daily" : "Backup");
    }
}

TEST(DesktopIconDlgTest, F11TellsTheFieldsHintOrLabel) {
    TScriptedBoxes boxes;
    TCall c;
    c.Tasks = "a.buj b.buj";
    Open(c, [&](TDesktopIconDialog& d) {
        d.edName->setFocus();
        sltest::PressKey(d, Qt::Key_F11);
        // The first message must be recorded before the focus moves on, as the texts are told
        // apart by their order.
        QTest::qWait(50);
        d.edTasks->setFocus();
        sltest::PressKey(d, Qt::Key_F11);
        QTest::qWait(50);
        d.CancelBtn->click();
    });
    ASSERT_EQ(boxes.Texts.size(), 2u);
    EXPECT_NE(boxes.Texts[0].find("Name of desktop shortcut:"), std::string::npos)
        << boxes.Texts[0];
    // With two tasks the field itself shows only their count, so finding the names proves that the
    // hint was told.
    EXPECT_NE(boxes.Texts[1].find("a.buj b.buj"), std::string::npos) << boxes.Texts[1];
}

TEST(DesktopIconDlgPictures, BothStyles) {
    // Only saves pictures for viewing and compares nothing. The records are built inside the
    // function, so each style starts from fresh ones.
    sltest::InBothStylesAndFonts([](bool dark) {
        struct Shot {
            const char* Name;
            TCall Call;
        };
        Shot shots[] = {
            {"DesktopIconDlg-one-task", {}},
            {"DesktopIconDlg-two-tasks", {}},
            {"DesktopIconDlg-automatic-tasks", {}},
        };
        shots[0].Call.Options = " /prompt:silent /hide /end:shutdown /erractions:5";
        shots[0].Call.RunAs = 0;
        // Quoted and bare names may be mixed; only the blank in the first one needs quotes.
        shots[1].Call.Tasks = "\"My Daily.buj\" Weekly.buj";
        shots[1].Call.Options = " /parallel /suspend:standby";
        shots[2].Call.AutoTasks = "1: Daily,3: Weekly run";
        for (auto& shot : shots)
            Open(shot.Call, [&](TDesktopIconDialog& d) {
                if (!shot.Call.AutoTasks.empty())
                    d.ChooseAutoTask(3);
                sltest::SavePicture(d, shot.Name, dark);
                d.CancelBtn->click();
            });
    });
}

TEST(DesktopIconDlgTest, DriverEndsARefusedNameInCancel) {
    sltest::TempDir dir;
    const auto r = sltest::Run({SVCDLG_PATH, "shortcut", "--program", "/opt/sl/Stowline", "--tasks",
                                "a.buj", "--name", "../escape", "--create"},
                               {"HOME=" + dir.Path(), "XDG_CONFIG_HOME=" + (dir / "config"),
                                "XDG_DATA_HOME=" + (dir / "data"), "ASAN_OPTIONS=detect_leaks=0"});
    // A refused name is no failure of the program: it exits with 0 and reports the cancel in its
    // output.
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find("box: "), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("\"../escape\" contains invalid characters"), std::string::npos)
        << r.Output;
    EXPECT_NE(r.Output.find("result cancel"), std::string::npos) << r.Output;
    // Despite --create nothing may be written, neither a shortcut nor an empty config or data
    // folder.
    EXPECT_TRUE(sltest::FolderEntries(dir.Path()).empty());
}
