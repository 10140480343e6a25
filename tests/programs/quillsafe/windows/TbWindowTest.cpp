// Quillsafe's window and its profile selection offscreen, over a profile tree made here:
// pictures in the light and the dark style, the selection's choice, the restore choice
// and a scheduled task made through the wizard.
#include "../TbTestSupport.h"

#include "platform/DesktopEntry.h"
#include "platform/TaskService.h"
#include "programs/quillsafe/SelectProfileDlg.h"
#include "programs/quillsafe/TbMain.h"
#include "services/DesktopShortcut.h"
#include "services/WinTask.h"
#include "services/dialogs/DesktopIconDlg.h"
#include "services/dialogs/TaskSchedDlg.h"
#include "ui/DialogDriver.h"
#include "ui/Pictures.h"
#include "ui/SelectDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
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
    TWindowSetup() {
        AddProfile("work", 3);
        AddProfile("Archiv 2019", 5);
        TTbSettings settings;
        settings.BackupDirectory = Backup;
        settings.MailProfile = "default-release";
        SaveTbSettings(IniName, settings, "6.0");
    }
    std::unique_ptr<TMainForm> Open() const {
        auto form = std::make_unique<TMainForm>(std::vector<std::string>{"/taskdir:" + Jobs});
        form->Core.SlPath = Dir / "Stowline";
        EXPECT_TRUE(form->FormShow());
        form->show();
        QApplication::processEvents();
        return form;
    }
};

} // namespace

TEST(TbWindow, MainWindowWithAProfile) {
    TWindowSetup s;
    sltest::InBothStylesAndFonts([&](bool dark) {
        auto form = s.Open();
        EXPECT_EQ(form->edProfile->text().toStdString(), "Default user");
        EXPECT_EQ(form->edMailDir->text().toStdString(),
                  "<Thunderbird>/Profiles/x.default-release");
        EXPECT_EQ(form->leBackupDir->text().toStdString(), s.Backup);
        EXPECT_EQ(form->Core.BuTaskName, s.Jobs + "tb-default-release.buj");
        // The wait time shows only for the modes that wait.
        form->cbxStatus->setCurrentIndex(stDelay);
        EXPECT_TRUE(form->seWait->isVisible());
        sltest::SavePicture(*form, "quillsafe-main", dark);
        sltest::ExpectNothingCutOff(*form, "quillsafe-main");
        form->cbxStatus->setCurrentIndex(stQuiet);
        EXPECT_FALSE(form->seWait->isVisible());
        form->close();
    });
    // Closing kept the window's choices in the settings file.
    const TTbSettings settings = ReadTbSettings(s.IniName);
    EXPECT_EQ(settings.StatusWindow, stQuiet);
    EXPECT_EQ(settings.MailProfile, "default-release");
}

TEST(TbWindow, ProfileSelectionWithThreeProfiles) {
    TWindowSetup s;
    TProfileList list;
    sl::TTextEncoding encoding;
    ASSERT_TRUE(LoadMailProfiles(s.App, list, encoding));
    ASSERT_EQ(list.Count(), 3);
    sltest::InBothStylesAndFonts([&](bool dark) {
        TSelectProfileDialog d;
        std::string name;
        d.Prepare(sl::ScreenCenterPos, list, name);
        d.show();
        QApplication::processEvents();
        EXPECT_EQ(name, "default-release");
        ASSERT_NE(d.lbProfiles->currentItem(), nullptr);
        EXPECT_EQ(d.lbProfiles->currentItem()->text().toStdString(), "Default user");
        sltest::SavePicture(d, "quillsafe-selectprofile", dark);
        sltest::ExpectNothingCutOff(d, "quillsafe-selectprofile");
    });
    // A double click chooses; the name comes back as the file gives it.
    TSelectProfileDialog d;
    std::string name = "WORK";
    const bool ok = sltest::WithDialog<TSelectProfileDialog>(
        [](TSelectProfileDialog& dialog) {
            EXPECT_EQ(dialog.lbProfiles->currentItem()->text().toStdString(), "work");
            dialog.lbProfiles->setCurrentRow(2);
            emit dialog.lbProfiles->itemDoubleClicked(dialog.lbProfiles->item(2));
        },
        [&] { return d.Execute(sl::DefaultPos, list, name); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(name, "Archiv 2019");
}

TEST(TbWindow, RestoreChoice) {
    TWindowSetup s;
    const std::string mirror = s.Backup + "/Drv" + s.Profile;
    fs::create_directories(mirror);
    sltest::WriteFile(mirror + "/prefs.js", "x");
    {
        sl::TUnicodeIniFile ini(s.Backup + "/bu-profiles.ini", sl::TUnicodeIniFile::ForWrite);
        ini.WriteString("default-release", "Path", s.Profile);
        ini.Save();
    }
    sltest::InBothStyles([&](bool dark) {
        auto form = s.Open();
        sltest::WithDialog<sl::TSelectDialog>(
            [&](sl::TSelectDialog& d) {
                EXPECT_EQ(d.windowTitle().toStdString(), "Restore mail data from: " + s.Backup);
                EXPECT_TRUE(d.cbOption->isChecked());
                EXPECT_EQ(d.cbOption->text().toStdString(),
                          "Clear mail profile completely prior to restoring");
                ASSERT_EQ(d.Buttons().size(), 3u);
                EXPECT_EQ(d.focusWidget(), d.Buttons()[1]);
                sltest::SavePicture(d, "quillsafe-restore", dark);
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

TEST(TbWindow, ScheduledTaskOfAProfile) {
    TWindowSetup s;
    s.AddProfile("a b", 7);
    sltest::EnvGuard tasks("STOWLINE_TASKS_DIR", s.Dir / "tasks");
    sl::SetDispatcherCheck([](const std::string&, std::string&) { return true; });
    auto form = s.Open();
    form->Core.UseProfile("a b");
    form->cbxStatus->setCurrentIndex(stWait);
    const bool shown = sltest::WithDialog<sl::TTaskScheduleDialog>(
        [](sl::TTaskScheduleDialog& w) {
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

TEST(TbWindow, DesktopShortcutOfAProfile) {
    TWindowSetup s;
    s.AddProfile("a b", 7);
    sltest::EnvGuard data("XDG_DATA_HOME", s.Dir / "data");
    auto form = s.Open();
    form->Core.UseProfile("a b");
    form->cbxStatus->setCurrentIndex(stError);
    form->seWait->setValue(12);
    sltest::WithDialog<sl::TDesktopIconDialog>(
        [](sl::TDesktopIconDialog& d) {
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
    ASSERT_FALSE(words->empty());
    // The profile first, then the options as the shortcut dialog orders them.
    EXPECT_EQ(std::vector<std::string>(words->begin() + 1, words->end()),
              (std::vector<std::string>{"a b", "/prompt:error", "/hide", "/wait:12",
                                        "/status:normal", "/force"}));
    EXPECT_TRUE(fs::exists(s.Jobs + "tb-a b.buj"));
    form->close();
}
