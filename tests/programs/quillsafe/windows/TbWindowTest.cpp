// Quillsafe's window and its profile selection offscreen, over a profile tree made here:
// pictures in the light and the dark style, the selection's choice, the restore choice,
// a scheduled task made through the wizard and the mail settings of the task file.
#include "../TbTestSupport.h"

#include "platform/DesktopEntry.h"
#include "platform/TaskService.h"
#include "programs/quillsafe/SelectProfileDlg.h"
#include "programs/quillsafe/TbMain.h"
#include "services/DesktopShortcut.h"
#include "services/WinTask.h"
#include "services/dialogs/BuMailDlg.h"
#include "services/dialogs/DesktopIconDlg.h"
#include "services/dialogs/TaskSchedDlg.h"
#include "ui/DialogDriver.h"
#include "ui/HListBox.h"
#include "ui/InpText.h"
#include "ui/Pictures.h"
#include "ui/SelectDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

using namespace quillsafe;
using tbtest::TTbSetup;
namespace fs = std::filesystem;

namespace {

// The setup with the profile chosen before and a second and third profile.
struct TWindowSetup : TTbSetup {
    // The base has already written settings without a profile; these replace them, so the window
    // opens with "default-release". The section numbers 0, 3 and 5 leave gaps on purpose of the
    // list, which must still find all three profiles.
    TWindowSetup() {
        AddProfile("work", 3);
        AddProfile("Archiv 2019", 5);
        TTbSettings settings;
        settings.BackupDirectory = Backup;
        settings.MailProfile = "default-release";
        SaveTbSettings(IniName, settings, "6.0");
    }
    // Opens a window on the setup's folders. The caller owns it, and the setup must outlive it
    // because its files are in the setup's temporary folder.
    std::unique_ptr<TMainForm> Open() const {
        auto form = std::make_unique<TMainForm>(std::vector<std::string>{"/taskdir:" + Jobs});
        // Set before FormShow, so the window works with the main program installed in the
        // temporary folder from the start.
        form->Core.SlPath = Dir / "Stowline";
        EXPECT_TRUE(form->FormShow());
        form->show();
        // Pending events are handled first, so that layout and visibility are settled before a
        // test checks them or takes a picture.
        QApplication::processEvents();
        return form;
    }
};

} // namespace

// Every pass opens a new window on the same setup, so it starts with what the pass before saved on
// closing. The status mode is therefore set explicitly before the wait time is checked.
TEST(TbWindow, MainWindowWithAProfile) {
    TWindowSetup s;
    sltest::InBothStylesAndFonts([&](bool dark) {
        auto form = s.Open();
        // The window shows a friendlier text for this profile, while the task file below is named
        // after the real "default-release".
        EXPECT_EQ(form->edProfile->text().toStdString(), "Default user");
        // The client's folder is shortened to a placeholder for display only.
        EXPECT_EQ(form->edMailDir->text().toStdString(),
                  "<Thunderbird>/Profiles/x.default-release");
        EXPECT_EQ(form->leBackupDir->text().toStdString(), s.Backup);
        EXPECT_EQ(form->Core.BuTaskName, s.Jobs + "tb-default-release.buj");
        // The wait time shows only for the modes that wait.
        form->cbxStatus->setCurrentIndex(stDelay);
        EXPECT_TRUE(form->seWait->isVisible());
        sltest::SavePicture(*form, "quillsafe-main", dark);
        form->cbxStatus->setCurrentIndex(stQuiet);
        EXPECT_FALSE(form->seWait->isVisible());
        // Closing writes the settings that are read after the passes, so the last mode set,
        // stQuiet, is the one expected there.
        form->close();
    });
    // Closing kept the window's choices in the settings file.
    const TTbSettings settings = ReadTbSettings(s.IniName);
    EXPECT_EQ(settings.StatusWindow, stQuiet);
    EXPECT_EQ(settings.MailProfile, "default-release");
}

// Tests the dialog without the main window: first its start with an empty name, then a choice that
// begins with a given one.
TEST(TbWindow, ProfileSelectionWithThreeProfiles) {
    TWindowSetup s;
    TProfileList list;
    sl::TTextEncoding encoding;
    ASSERT_TRUE(LoadMailProfiles(s.App, list, encoding));
    ASSERT_EQ(list.Count(), 3);
    sltest::InBothStylesAndFonts([&](bool dark) {
        TSelectProfileDialog d;
        std::string name;
        // Prepare also writes to the name: left empty, it comes back as "default-release", the
        // profile that profiles.ini marks as the default.
        d.Prepare(sl::ScreenCenterPos, list, name);
        d.show();
        QApplication::processEvents();
        EXPECT_EQ(name, "default-release");
        // Has to stop the pass here, since the next line dereferences the current item.
        ASSERT_NE(d.lbProfiles->currentItem(), nullptr);
        EXPECT_EQ(d.lbProfiles->currentItem()->text().toStdString(), "Default user");
        sltest::SavePicture(d, "quillsafe-selectprofile", dark);
    });
    // A double click chooses; the name comes back as the file gives it.
    TSelectProfileDialog d;
    // Written in capitals to show that the start row is found regardless of case: the dialog
    // begins on "work".
    std::string name = "WORK";
    const bool ok = sltest::WithDialog<TSelectProfileDialog>(
        [](TSelectProfileDialog& dialog) {
            EXPECT_EQ(dialog.lbProfiles->currentItem()->text().toStdString(), "work");
            dialog.lbProfiles->setCurrentRow(2);
            // The signal is sent directly in place of a mouse event. Row 2 is the third profile,
            // "Archiv 2019", and the choice closes the dialog, so Execute returns true.
            emit dialog.lbProfiles->itemDoubleClicked(dialog.lbProfiles->item(2));
        },
        [&] { return d.Execute(sl::DefaultPos, list, name); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(name, "Archiv 2019");
}

// Builds a backup by hand, opens the restore question from the window and cancels it.
TEST(TbWindow, RestoreChoice) {
    TWindowSetup s;
    // Profile is an absolute path, so it is appended without a separator and the backup repeats
    // the whole path below "Drv".
    const std::string mirror = s.Backup + "/Drv" + s.Profile;
    fs::create_directories(mirror);
    sltest::WriteFile(mirror + "/prefs.js", "x");
    {
        // Names the folder that the backed up profile came from. The block closes the file before
        // a window is opened.
        sl::TUnicodeIniFile ini(s.Backup + "/bu-profiles.ini", sl::TUnicodeIniFile::ForWrite);
        ini.WriteString("default-release", "Path", s.Profile);
        ini.Save();
    }
    sltest::InBothStyles([&](bool dark) {
        auto form = s.Open();
        // The first function works the dialog that the second one opens. It has to end by closing
        // the dialog, or the click that opened it would not return.
        sltest::WithDialog<sl::TSelectDialog>(
            [&](sl::TSelectDialog& d) {
                EXPECT_EQ(d.windowTitle().toStdString(), "Restore mail data from: " + s.Backup);
                EXPECT_TRUE(d.cbOption->isChecked());
                EXPECT_EQ(d.cbOption->text().toStdString(),
                          "Clear mail profile completely prior to restoring");
                // Guards the index and the call of back() below: with fewer buttons they would
                // reach outside the list.
                ASSERT_EQ(d.Buttons().size(), 3u);
                EXPECT_EQ(d.focusWidget(), d.Buttons()[1]);
                sltest::SavePicture(d, "quillsafe-restore", dark);
                // The last button cancels, which leaves the backup and the profile as they are.
                d.Buttons().back()->click();
            },
            [&] {
                form->bbRestoreClick();
                return 0;
            });
        // Cancelled: the main program was not started.
        EXPECT_FALSE(s.MainProgramRan());
        form->close();
    });
}

// Makes a task through the wizard and reads it back from the store, for a profile whose name needs
// quotes.
TEST(TbWindow, ScheduledTaskOfAProfile) {
    TWindowSetup s;
    s.AddProfile("a b", 7);
    // Moves the task store into the temporary folder, which is also where the test opens it later.
    sltest::EnvGuard tasks("STOWLINE_TASKS_DIR", s.Dir / "tasks");
    // The check is replaced by one that agrees to everything, so the result does not depend on the
    // scheduler of the machine. It is taken back after the dialog, because it would otherwise stay
    // in force for later tests.
    sl::SetDispatcherCheck([](const std::string&, std::string&) { return true; });
    auto form = s.Open();
    form->Core.UseProfile("a b");
    // This mode adds no wait time to the arguments, so "/prompt:wait" is followed directly by
    // "/status:normal".
    form->cbxStatus->setCurrentIndex(stWait);
    const bool shown = sltest::WithDialog<sl::TTaskScheduleDialog>(
        [](sl::TTaskScheduleDialog& w) {
            // Clicks through the pages until the wizard closes. The limit of four keeps a page
            // that refuses to go on from holding the test forever.
            for (int i = 0; i < 4 && w.isVisible(); ++i)
                w.btNext->click();
        },
        [&] {
            form->bbWinTaskClick();
            return true;
        });
    sl::SetDispatcherCheck(nullptr);
    EXPECT_TRUE(shown);
    const sl::TTaskStore store = sl::TTaskStore::Open(s.Dir / "tasks", "\\");
    const sl::TTaskDocument doc = store.Load("Quillsafe-a b");
    EXPECT_EQ(sl::TTaskDocument::Text(doc.Task(), "Actions/Exec/Arguments"),
              "\"a b\" /prompt:wait /status:normal /hide /force");
    EXPECT_EQ(sl::TTaskDocument::Text(doc.Task(), "Data"), "Quillsafe-a b");
    // The task file was saved for it.
    EXPECT_TRUE(fs::exists(s.Jobs + "tb-a b.buj"));
    form->close();
}

// Takes the same profile through the shortcut dialog and checks the Exec line in the file it
// leaves.
TEST(TbWindow, DesktopShortcutOfAProfile) {
    TWindowSetup s;
    s.AddProfile("a b", 7);
    sltest::EnvGuard data("XDG_DATA_HOME", s.Dir / "data");
    auto form = s.Open();
    form->Core.UseProfile("a b");
    form->cbxStatus->setCurrentIndex(stError);
    // The error mode uses the wait time, so 12 must appear as "/wait:12".
    form->seWait->setValue(12);
    sltest::WithDialog<sl::TDesktopIconDialog>(
        [](sl::TDesktopIconDialog& d) {
            // The suggested name follows the task file "tb-a b.buj", and it is accepted unchanged
            // because the entry is looked up under it below.
            EXPECT_EQ(d.edName->text().toStdString(), "Backup tb-a b");
            d.OKBtn->click();
        },
        [&] {
            form->bbBackupShortcutClick();
            return 0;
        });
    sl::TDesktopEntry entry;
    ASSERT_TRUE(entry.Parse(sltest::ReadFile(sl::DesktopShortcutFile("Backup tb-a b"))));
    const auto words = sl::SplitExecLine(entry.Get("Exec").value_or(""));
    ASSERT_TRUE(words);
    // The program's path is skipped with begin() + 1, which needs at least one word.
    ASSERT_FALSE(words->empty());
    // The profile first, then the options as the shortcut dialog orders them.
    EXPECT_EQ(std::vector<std::string>(words->begin() + 1, words->end()),
              (std::vector<std::string>{"a b", "/prompt:error", "/hide", "/wait:12",
                                        "/status:normal", "/force"}));
    // The shortcut refers to the profile's task, so the task file must have been saved along with
    // it.
    EXPECT_TRUE(fs::exists(s.Jobs + "tb-a b.buj"));
    form->close();
}

namespace {

enum class TMailAction { Box, Button };
// None expects no dialog at all, Fill enters a new server and confirms, Cancel leaves the dialog,
// and Never picks the third send mode and confirms.
enum class TMailAnswer { None, Fill, Cancel, Never };

// One way through the window's mail box and button, from a task file with mail off or on
// ("on errors" to smtp.old.example), and what the task file holds after Quit.
struct TMailCase {
    const char* Name;
    bool MailOn;
    TMailAction Action;
    TMailAnswer Answer;
    bool Checked;
    // Expected both in the window's core and as "SendMail" in the task file.
    TMailMode Mode;
    // The server the file holds at the end, which may be set even when mail is off.
    const char* Server;
};

} // namespace

// Each row writes a task file if mail is to be on, opens the window, clicks the box or the button,
// answers the dialog if one appears, quits and reads the file again.
TEST(TbWindow, MailSettingsThroughTheBoxAndTheButton) {
    // Turning mail off keeps the record: after "box unchecked" the mode is mmNone but the old
    // server is still there. A filled dialog gives mmAlways when mail was off and keeps mmError
    // when it was on, because the mode it starts with is not changed.
    const TMailCase cases[] = {
        {"box checked, filled", false, TMailAction::Box, TMailAnswer::Fill, true, mmAlways,
         "smtp.new.example"},
        {"box checked, cancelled", false, TMailAction::Box, TMailAnswer::Cancel, false, mmNone, ""},
        {"box unchecked", true, TMailAction::Box, TMailAnswer::None, false, mmNone,
         "smtp.old.example"},
        {"button with mail off, filled", false, TMailAction::Button, TMailAnswer::Fill, true,
         mmAlways, "smtp.new.example"},
        {"button with mail on, changed", true, TMailAction::Button, TMailAnswer::Fill, true,
         mmError, "smtp.new.example"},
        // Cancel changes nothing: mail that was on stays on.
        {"button with mail on, cancelled", true, TMailAction::Button, TMailAnswer::Cancel, true,
         mmError, "smtp.old.example"},
        {"button with mail on, never", true, TMailAction::Button, TMailAnswer::Never, false, mmNone,
         "smtp.old.example"},
    };
    for (const TMailCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new setup for each row, so no task file or setting is carried over from the row
        // before.
        TWindowSetup s;
        const std::string task = s.Jobs + "tb-default-release.buj";
        if (c.MailOn) {
            sl::TUnicodeIniFile ini(task, sl::TUnicodeIniFile::ForWrite);
            sl::TMailData data;
            data.SMTP = "smtp.old.example";
            data.Username = "backup";
            data.Sender = "backup@example.org";
            data.Recipients = "old@example.org";
            sl::WriteMailData(ini, "Mail", data);
            // The mode lies in "Global", apart from the record in "Mail"; both are needed for a
            // task with mail switched on.
            ini.WriteInteger("Global", "SendMail", mmError);
            ini.Save();
        }
        // Opened only after the task file is written, because the window takes the state of the
        // mail box from it.
        auto form = s.Open();
        ASSERT_EQ(form->cbMail->isChecked(), c.MailOn);
        ASSERT_TRUE(form->cbMail->isEnabled());
        // The cast gives both branches a common type, which the conditional operator needs for two
        // different button classes.
        QAbstractButton* control = c.Action == TMailAction::Box
                                       ? static_cast<QAbstractButton*>(form->cbMail)
                                       : form->bbMail;
        // Stays false if no dialog opens, as when the box is unchecked; the checks inside the
        // dialog do not run then.
        bool shown = false;
        sltest::WithDialog<sl::TMailDialog>(
            [&](sl::TMailDialog& d) {
                EXPECT_EQ(d.lbTask->text(), form->gbBackup->title());
                // The dialog shows the task's record and the mode it starts with.
                EXPECT_EQ(d.cbServer->currentText().toStdString(),
                          c.MailOn ? "smtp.old.example" : "");
                // Button 0 stands for always, 1 for errors only and 2 for never. With mail off the
                // dialog still starts on always.
                EXPECT_TRUE(d.rbSend[c.MailOn ? 1 : 0]->isChecked());
                if (c.Answer == TMailAnswer::Cancel)
                    return d.CancelBtn->click();
                if (c.Answer == TMailAnswer::Never) {
                    d.rbSend[2]->click();
                    return d.OKBtn->click();
                }
                // With mail on, only the server is replaced; the user, sender and recipients must
                // come from the stored record.
                d.cbServer->setEditText("smtp.new.example");
                if (!c.MailOn) {
                    d.cbUser->setEditText("backup");
                    d.cbSender->setEditText("backup@example.org");
                    // A dialog within a dialog: adding a recipient opens a text input above the
                    // mail dialog, so it needs a nested helper that confirms it before the outer
                    // one goes on.
                    sltest::WithDialog<sl::TInputTextDialog>(
                        [](sl::TInputTextDialog& in) {
                            in.TextFeld->setEditText("new@example.org");
                            in.OKBtn->click();
                        },
                        [&] {
                            d.btnAddRecClick();
                            return 0;
                        });
                }
                d.OKBtn->click();
            },
            [&] {
                control->click();
                return 0;
            },
            &shown);
        // The dialog must appear in every row but the one that expects none.
        EXPECT_EQ(shown, c.Answer != TMailAnswer::None);
        EXPECT_EQ(form->cbMail->isChecked(), c.Checked);
        EXPECT_EQ(form->Core.MailMode, c.Mode);
        // Quitting saves the task file, so it has to come before the file is read.
        form->bbQuitClick();

        // What the main program will read from the task file.
        const sl::TUnicodeIniFile ini(task, sl::TUnicodeIniFile::ForRead);
        sl::TMailData saved;
        // The record is cleared first, so the row cancelled with mail off is compared with an
        // empty server.
        sl::ResetMailData(saved);
        sl::ReadMailData(ini, "Mail", saved);
        EXPECT_EQ(ini.ReadInteger("Global", "SendMail", -1), c.Mode);
        EXPECT_EQ(saved.SMTP, c.Server);
        if (c.Answer == TMailAnswer::Fill) {
            // The old recipient must survive a change of the server; the new one is expected only
            // where the test typed it in.
            EXPECT_EQ(saved.Recipients, c.MailOn ? "old@example.org" : "new@example.org");
        }
    }
}

// Switches the window from one client folder to another, picks a profile there, and opens a second
// window to see that the choice lasted.
TEST(TbWindow, AnotherInstallationOfTheClientIsChosenInTheWindow) {
    TWindowSetup s;
    // A Flatpak installation beside the plain one, used longer ago.
    const std::string flatpak = s.Home + "/.var/app/org.mozilla.Thunderbird/.thunderbird/";
    for (const char* folder : {"Profiles/a", "Profiles/b"}) {
        fs::create_directories(flatpak + folder);
        sltest::WriteFile(flatpak + folder + "/prefs.js", "x");
        // The age of prefs.js tells when a profile was used. The setup has just written its own,
        // so 48 hours make this installation clearly the older one.
        fs::last_write_time(flatpak + folder + "/prefs.js",
                            fs::file_time_type::clock::now() - std::chrono::hours(48));
    }
    // Both paths lack IsRelative and are still taken as relative to this folder, as the check of
    // MailDir shows.
    sltest::WriteFile(flatpak + "profiles.ini", "[Profile0]\nName=flat-a\nPath=Profiles/a\n\n"
                                                "[Profile1]\nName=flat-b\nPath=Profiles/b\n");
    auto form = s.Open();
    // Both are offered; the one whose profiles were used last is in use.
    ASSERT_EQ(form->cbThunderbird->count(), 2);
    // The entry's data holds the plain folder, while its text may carry a label such as "Flatpak:
    // ", so the data is what identifies an installation.
    EXPECT_EQ(form->cbThunderbird->currentData().toString().toStdString(), s.App);
    EXPECT_EQ(form->cbThunderbird->itemText(1).toStdString(), "Flatpak: " + flatpak);
    // Setting the index from code does not send activated, which Qt keeps for a choice by the
    // user. The signal is therefore sent by hand below, and that opens the profile selection.
    form->cbThunderbird->setCurrentIndex(1);
    const bool chosen = sltest::WithDialog<TSelectProfileDialog>(
        [](TSelectProfileDialog& d) {
            // Two rows prove that the list was loaded from the new folder; the first installation
            // has three profiles.
            ASSERT_EQ(d.lbProfiles->count(), 2);
            d.lbProfiles->setCurrentRow(1);
            emit d.lbProfiles->itemDoubleClicked(d.lbProfiles->item(1));
        },
        [&] {
            emit form->cbThunderbird->activated(1);
            return true;
        });
    EXPECT_TRUE(chosen);
    EXPECT_EQ(form->Core.TbApp, flatpak);
    EXPECT_EQ(form->Core.MailProfile, "flat-b");
    EXPECT_EQ(form->Core.MailDir, flatpak + "Profiles/b");
    EXPECT_EQ(form->edProfile->text().toStdString(), "flat-b");
    // The placeholder now stands for the Flatpak folder, so the short form does not reveal which
    // installation is meant.
    EXPECT_EQ(form->edMailDir->text().toStdString(), "<Thunderbird>/Profiles/b");
    EXPECT_EQ(form->Core.BuTaskName, s.Jobs + "tb-flat-b.buj");
    // Saves the chosen folder, which both the settings check and the second window rely on.
    form->close();
    // The choice is kept for the next start.
    EXPECT_EQ(ReadTbSettings(s.IniName).ThunderbirdDir, flatpak);
    // The plain installation is still the one used last, so this shows that a saved choice goes
    // before the age of the profiles.
    auto again = s.Open();
    EXPECT_EQ(again->Core.TbApp, flatpak);
    EXPECT_EQ(again->cbThunderbird->currentData().toString().toStdString(), flatpak);
    again->close();
}
