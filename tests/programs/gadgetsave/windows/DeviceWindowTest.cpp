// Gadgetsave's window on the offscreen platform over a scripted phone: choosing a device
// selects its storages, the file list's sorting, what the controls allow during a run
// (Stop, Pause, nothing that rereads the device or starts a run), task files and their
// shortcut through the window, and pictures of the window for a reviewer.
#include "foundation/DateTimeUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/InitProg.h"
#include "foundation/NumberUtils.h"
#include "foundation/WinShell.h"
#include "platform/PortableDevicesScripted.h"
#include "programs/gadgetsave/DeviceMain.h"
#include "programs/gadgetsave/DeviceTestSupport.h"
#include "programs/gadgetsave/core/DeviceTask.h"
#include "support/TestSupport.h"
#include "transfer/TextFilter.h"
#include "ui/HListBox.h"
#include "ui/MsgBoxDriver.h"
#include "ui/Pictures.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace gadgetsave {
namespace {

using Texts = std::vector<std::string>;

void WaitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

class DeviceWindow : public ::testing::Test {
protected:
    sltest::TempDir Dir;
    const std::string Cfg = Dir / "cfg";
    const std::string Docs = Dir / "docs";
    const std::string Out = Dir / "out";
    std::shared_ptr<sl::TScriptedDeviceApi> Api = std::make_shared<sl::TScriptedDeviceApi>();
    std::shared_ptr<sl::TScriptedDevice> Phone;

    void SetUp() override {
        for (const std::string& d : {Cfg, Docs, Out})
            ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        // The name the build's version record gives the program.
        sl::ProgramVersion.InternalName = "Gadgetsave";
        Api->Add("usb:camera", "Camera")->AddStorage("c1", "SD");
        Phone = Api->Add("usb:phone", "Pocket Phone");
        Phone->Manufacturer = "Acme";
        Phone->Description = "A phone for the tests";
        Phone->AddStorage("s1", "Internal");
        Phone->AddStorage("s2", "Card");
        Phone->AddFolder("dcim", "s1", "DCIM");
        Phone->AddFolder("cam", "dcim", "Camera");
        Phone->AddFolder("deep", "cam", "Holiday");
        File("p1", "cam", "IMG_0001.jpg", 3000, 45000.5);
        File("p2", "cam", "IMG_0002.jpg", 120, 45002.25);
        File("p3", "cam", "clip.mp4", 70000, 44990.75);
        File("p4", "cam", "b-notes.txt", 40, 45001.0);
        File("h1", "deep", "beach.jpg", 500, 45003.0);
        Phone->AddFolder("music", "s2", "Musik");
        File("m1", "music", "Lied.mp3", 2000, 45000.0);
    }

    sl::TScriptedObject& File(const std::string& id, const std::string& parent,
                              const std::string& name, size_t size, double modified) {
        sl::TScriptedObject& file = Phone->AddFile(id, parent, name, std::string(size, 'x'));
        file.Properties[sl::TDeviceProperty::dpDateModified] = sl::TPropDate{modified};
        return file;
    }

    TMainStart Start(Texts args = {}) const {
        TMainStart start;
        start.IniName = Cfg + "/Gadgetsave.ini";
        start.UserPath = Docs;
        start.Arguments = std::move(args);
        start.ProgramPath = "/opt/stow line/gadgetsave";
        start.Headless = true; // the start sequence at once
        // The source stays the test's, so the test can script it further.
        start.Devices = sltest::SharedFactory(Api);
        return start;
    }

    // A window on a display (a person could close it) started with the task, saved as file
    // below Dir, and the options.
    std::unique_ptr<TMainForm> TaskForm(const std::string& file, const TDeviceTask& task,
                                        const Texts& options) const {
        SaveTaskFile(Dir / file, task, sl::TTextFilter(true, true), "1");
        Texts args{Dir / file};
        args.insert(args.end(), options.begin(), options.end());
        TMainStart start = Start(std::move(args));
        start.Headless = false;
        return std::make_unique<TMainForm>(std::move(start));
    }

    std::unique_ptr<TMainForm> Open(Texts args = {}) {
        auto form = std::make_unique<TMainForm>(Start(std::move(args)));
        form->show();
        WaitFor([&] { return form->lbDevices->count() > 0; });
        return form;
    }

    // The phone chosen, its files shown, the destination set.
    std::unique_ptr<TMainForm> OpenPhone() {
        auto form = Open();
        form->lbDevicesClick(1);
        form->edDestDir->setEditText(QString::fromStdString(Out));
        return form;
    }

    static QTreeWidgetItem* Node(TMainForm& form, const Texts& path) {
        QTreeWidgetItem* node = form.tvObjects->topLevelItem(0);
        for (const std::string& name : path) {
            node->setExpanded(true);
            QTreeWidgetItem* next = nullptr;
            for (int i = 0; i < node->childCount() && !next; ++i)
                if (node->child(i)->text(0).toStdString() == name)
                    next = node->child(i);
            if (!next)
                return nullptr;
            node = next;
        }
        return node;
    }

    static void ShowFiles(TMainForm& form, const Texts& path) {
        QTreeWidgetItem* node = Node(form, path);
        ASSERT_NE(node, nullptr);
        form.tvObjects->setCurrentItem(node, 0, QItemSelectionModel::NoUpdate);
        form.tvObjectsClick();
    }

    static Texts FileNames(const TMainForm& form) {
        Texts names;
        for (int i = 0; i < form.lvFiles->topLevelItemCount(); ++i)
            names.push_back(form.lvFiles->topLevelItem(i)->text(0).toStdString());
        return names;
    }

    static bool LogHas(const TMainForm& form, std::string_view text) {
        return std::any_of(form.LogLines().begin(), form.LogLines().end(),
                           [&](const std::string& l) { return l.find(text) != l.npos; });
    }

    static void Close(TMainForm& form) {
        form.SetEditStatus(TEditStatus::esSaved);
        form.close();
    }
};

TEST_F(DeviceWindow, ChoosingADeviceSelectsItsStoragesAndShowsWhatItIs) {
    sltest::MessageLog boxes;
    auto form = Open();
    ASSERT_EQ(form->lbDevices->count(), 2);
    EXPECT_EQ(form->LogLines().back(), "    2 portable devices found");
    form->lbDevicesClick(1);
    // The storages in the tree's order, A to Z.
    EXPECT_EQ(form->SelectedPaths(), (Texts{"Card", "Internal"}));
    EXPECT_EQ(form->gbDevice->title().toStdString(), "Pocket Phone");
    EXPECT_EQ(form->lbManufacturer->text().toStdString(), "Acme");
    EXPECT_TRUE(LogHas(*form, "  Selected: Pocket Phone"));
    EXPECT_TRUE(LogHas(*form, "    4 directories found"));
    // The other device: only its storage, nothing of the phone stays selected.
    form->lbDevicesClick(0);
    EXPECT_EQ(form->SelectedPaths(), (Texts{"SD"}));
    // Folders are added to the selection; a deep one is there once its parents open.
    form->lbDevicesClick(1);
    form->tvObjects->clearSelection();
    QTreeWidgetItem* deep = Node(*form, {"Internal", "DCIM", "Camera", "Holiday"});
    ASSERT_NE(deep, nullptr);
    deep->setSelected(true);
    Node(*form, {"Card", "Musik"})->setSelected(true);
    EXPECT_EQ(form->SelectedPaths(), (Texts{"Internal\\DCIM\\Camera\\Holiday", "Card\\Musik"}));
    Close(*form);
    EXPECT_TRUE(boxes.Lines.empty());
}

TEST_F(DeviceWindow, FileListSortsByEachColumnWithTheRightFirstDirection) {
    auto form = OpenPhone();
    ShowFiles(*form, {"Internal", "DCIM", "Camera"});
    // Device order is not kept: names A to Z, case ignored.
    EXPECT_EQ(FileNames(*form), (Texts{"b-notes.txt", "clip.mp4", "IMG_0001.jpg", "IMG_0002.jpg"}));
    const struct {
        int column;
        Texts order;
    } clicks[] = {
        {2, {"clip.mp4", "IMG_0001.jpg", "IMG_0002.jpg", "b-notes.txt"}}, // largest first
        {2, {"b-notes.txt", "IMG_0002.jpg", "IMG_0001.jpg", "clip.mp4"}}, // then smallest
        {1, {"IMG_0002.jpg", "b-notes.txt", "IMG_0001.jpg", "clip.mp4"}}, // newest first
        {0, {"b-notes.txt", "clip.mp4", "IMG_0001.jpg", "IMG_0002.jpg"}},
        {0, {"IMG_0002.jpg", "IMG_0001.jpg", "clip.mp4", "b-notes.txt"}},
    };
    for (const auto& click : clicks) {
        form->lvFiles->header()->sectionClicked(click.column);
        EXPECT_EQ(FileNames(*form), click.order) << "column " << click.column;
    }
    // The size column shows sizes as people read them, the largest in KiB.
    const QList<QTreeWidgetItem*> clip = form->lvFiles->findItems("clip.mp4", Qt::MatchExactly);
    ASSERT_EQ(clip.size(), 1);
    EXPECT_EQ(clip.front()->text(2).toStdString(), sl::FileSizeStr(70000));
    Close(*form);
}

TEST_F(DeviceWindow, DuringARunOnlyStopAndPauseAct) {
    sltest::MessageLog boxes;
    auto form = OpenPhone();
    struct TSeen {
        bool Checked = false;
        bool StopOffered = false;
        bool PauseOffered = false;
        Texts Enabled;
        size_t LinesBefore = 0;
        std::string DeviceBefore, DeviceAfter;
    } seen;
    form->OnRunPump = [&] {
        if (seen.Checked)
            return;
        seen.Checked = true;
        seen.StopOffered = form->bbStart->text() == "Stop" && form->bbStart->isEnabled();
        seen.PauseOffered = form->bbPause->isVisible() && form->bbPause->isEnabled();
        for (QWidget* w : std::initializer_list<QWidget*>{
                 form->lbDevices, form->bbRefresh, form->tvObjects, form->edDestDir, form->bbOpen,
                 form->bbSaveAs, form->bbShortcut, form->bbReset, form->cbComp, form->cbTimeSlot,
                 form->rbAll})
            if (w->isEnabled())
                seen.Enabled.push_back(w->objectName().isEmpty() ? w->metaObject()->className()
                                                                 : w->objectName().toStdString());
        // What a handler would do if it were reached anyway: nothing.
        seen.DeviceBefore = form->Session().Device()->DeviceID();
        seen.LinesBefore = form->LogLines().size();
        form->bbRefreshClick();
        form->lbDevicesClick(0);
        seen.DeviceAfter = form->Session().Device()->DeviceID();
        form->bbPauseClick();
        EXPECT_TRUE(form->RunPaused());
        EXPECT_EQ(form->bbPause->text().toStdString(), "Continue");
        form->bbPauseClick();
        // Stop: a request the run sees before its next file.
        form->bbStartClick();
        EXPECT_FALSE(form->bbStart->isEnabled());
        EXPECT_TRUE(form->Running());
    };
    form->bbStartClick();
    EXPECT_TRUE(seen.Checked);
    EXPECT_TRUE(seen.StopOffered);
    EXPECT_TRUE(seen.PauseOffered);
    EXPECT_TRUE(seen.Enabled.empty()) << seen.Enabled.front();
    EXPECT_EQ(seen.DeviceAfter, seen.DeviceBefore);
    // The run went on with the same device and stopped at once: one file, not six.
    EXPECT_TRUE(form->LastRun().Stopped);
    EXPECT_EQ(form->LastRun().Copied, 1);
    EXPECT_TRUE(LogHas(*form, "Stopped by user"));
    EXPECT_FALSE(LogHas(*form, "Loading device list"));
    // Afterwards everything is back.
    EXPECT_FALSE(form->Running());
    EXPECT_EQ(form->bbStart->text().toStdString(), "Start");
    EXPECT_TRUE(form->bbStart->isEnabled());
    EXPECT_FALSE(form->bbPause->isVisible());
    EXPECT_TRUE(form->lbDevices->isEnabled() && form->tvObjects->isEnabled() &&
                form->bbOpen->isEnabled());
    // A second run copies the rest; the first file is not copied again.
    form->OnRunPump = nullptr;
    form->bbStartClick();
    EXPECT_EQ(form->LastRun().Copied, 5);
    EXPECT_EQ(form->LastRun().Errors, 0);
    EXPECT_TRUE(LogHas(*form, "- Skipped: "));
    Close(*form);
}

TEST_F(DeviceWindow, ClosingDuringARunStopsItFirst) {
    sltest::MessageLog boxes;
    auto form = OpenPhone();
    bool closedDuringRun = false;
    form->OnRunPump = [&] {
        form->SetEditStatus(TEditStatus::esSaved);
        form->close();
        closedDuringRun = !form->isVisible();
    };
    form->bbStartClick();
    EXPECT_FALSE(closedDuringRun);
    EXPECT_TRUE(form->LastRun().Stopped);
    WaitFor([&] { return !form->isVisible(); });
    EXPECT_FALSE(form->isVisible());
}

TEST_F(DeviceWindow, TaskSavedAndLoadedThroughTheWindowKeepsFoldersAndSettings) {
    sltest::MessageLog boxes;
    const std::string task = (Dir / "tasks") + "/phone";
    std::filesystem::create_directories(Dir / "tasks");
    {
        auto form = OpenPhone();
        EXPECT_FALSE(form->bbSave->isEnabled());
        EXPECT_FALSE(form->bbShortcut->isEnabled());
        form->tvObjects->clearSelection();
        Node(*form, {"Internal", "DCIM", "Camera", "Holiday"})->setSelected(true);
        Node(*form, {"Card"})->setSelected(true);
        form->edDestDir->setEditText(QString::fromStdString(Out + "/%device%"));
        form->cbComp->click();
        form->cbZipComp->click();
        form->rbNone->click();
        form->ChooseTaskFile = [&](bool save, const std::string& title, const std::string&,
                                   const std::string&) {
            EXPECT_TRUE(save);
            EXPECT_EQ(title, "Save backup configuration for portable device");
            return task; // typed without extension
        };
        form->bbSaveAsClick();
        EXPECT_EQ(form->TaskName(), task + ".gsj");
        EXPECT_TRUE(std::filesystem::exists(task + ".gsj"));
        EXPECT_EQ(form->EditStatus(), TEditStatus::esSaved);
        EXPECT_FALSE(form->bbSave->isEnabled());
        EXPECT_TRUE(form->bbShortcut->isEnabled());
        EXPECT_NE(form->windowTitle().toStdString().find("[phone]"), std::string::npos);
        // A change makes the task savable again.
        form->rbAll->click();
        EXPECT_EQ(form->EditStatus(), TEditStatus::esChanged);
        EXPECT_TRUE(form->bbSave->isEnabled());
        // Closing asks to save; the unattended box answers Cancel, so the window stays.
        form->close();
        EXPECT_TRUE(form->isVisible());
        ASSERT_FALSE(boxes.Lines.empty());
        EXPECT_NE(boxes.Lines.back().find("Save changed task to \"phone.gsj\"?"),
                  std::string::npos);
        Close(*form);
    }
    // Started with the task: the device, the deep folder and the settings come back.
    auto form = Open({task});
    WaitFor([&] { return form->EditStatus() == TEditStatus::esSaved; });
    EXPECT_EQ(form->SelectedPaths(), (Texts{"Internal\\DCIM\\Camera\\Holiday", "Card"}));
    EXPECT_EQ(form->lbDevices->currentRow(), 1);
    EXPECT_EQ(form->edDestDir->currentText().toStdString(), Out + "/%device%");
    EXPECT_TRUE(form->cbComp->isChecked());
    EXPECT_TRUE(form->cbZipComp->isChecked());
    EXPECT_TRUE(form->rbNone->isChecked());
    EXPECT_FALSE(form->bbSave->isEnabled());
    // The run copies the selected folders below the device's name.
    form->bbStartClick();
    EXPECT_EQ(form->LastRun().Copied, 2);
    EXPECT_TRUE(
        std::filesystem::exists(Out + "/Pocket Phone/Internal/DCIM/Camera/Holiday/beach.jpg.zip"));
    EXPECT_TRUE(std::filesystem::exists(Out + "/Pocket Phone/Card/Musik/Lied.mp3.zip"));
    Close(*form);
    // The destination of the run heads the history; the next start shows it.
    sl::TUnicodeIniFile ini(Cfg + "/Gadgetsave.ini", sl::TUnicodeIniFile::ForRead);
    EXPECT_EQ(ini.ReadString("Destination", "History0", ""), Out + "/%device%");
    EXPECT_EQ(ini.ReadString("Destination", "History1", ""), ""); // each text once
    auto again = Open();
    EXPECT_EQ(again->edDestDir->currentText().toStdString(), Out + "/%device%");
    EXPECT_EQ(again->edDestDir->count(), 1);
    Close(*again);
}

// The shortcut as the suite writes every shortcut: a desktop and a menu copy that start
// the task in the task folder, which is made when it is missing (a launcher refuses an
// entry whose folder is absent).
TEST_F(DeviceWindow, ShortcutStartsTheTaskUnattended) {
    sltest::EnvGuard config("XDG_CONFIG_HOME", Dir / "xdg");
    sltest::EnvGuard data("XDG_DATA_HOME", Dir / "data");
    std::filesystem::create_directories(Dir / "xdg");
    sltest::WriteFile(Dir / "xdg/user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + Dir / "Desktop\"\n");
    const std::string task = Dir / "my task.gsj";
    auto form = OpenPhone();
    ASSERT_FALSE(std::filesystem::exists(form->JobDir()));
    form->ChooseTaskFile = [&](bool, const std::string&, const std::string&, const std::string&) {
        return task;
    };
    form->bbSaveAsClick();
    std::string question;
    sltest::WithBox(
        [&](sl::TShowMsgDialog& box) {
            question = box.stInfo->text().toStdString();
            box.btCenter->click();
        },
        [&] {
            form->bbShortcutClick();
            return 0;
        });
    EXPECT_NE(question.find("Create desktop shortcut for \"my task\"?"), std::string::npos)
        << question;
    sl::TShortcut link;
    ASSERT_EQ(sl::ReadShortcutEx((Dir / "Desktop") + "/Sl-Gadsv-my task.desktop", link), 0);
    EXPECT_EQ(link.Target, "/opt/stow line/gadgetsave");
    EXPECT_EQ(link.Arguments, "\"" + task + "\" /f");
    EXPECT_EQ(link.Description, "Device backup: my task");
    EXPECT_EQ(link.WorkingDir, form->JobDir());
    EXPECT_TRUE(std::filesystem::is_directory(form->JobDir()));
    EXPECT_TRUE(
        std::filesystem::exists(Dir / "data/applications/stowline-Sl-Gadsv-my task.desktop"));
    Close(*form);
}

// A task started with "/force" on a display runs at once and leaves the window open; a
// close during that run stops it and then closes the window, with the code of a stopped run.
TEST_F(DeviceWindow, ClosingDuringAForcedRunStopsItAndCloses) {
    sltest::MessageLog boxes;
    TDeviceTask task;
    task.DeviceName = "Pocket Phone";
    task.Destination = Out;
    task.Dirs = {"Internal", "Card"};
    auto form = TaskForm("forced.gsj", task, {"/force"});
    int pumps = 0;
    form->OnRunPump = [&] {
        if (++pumps == 1)
            form->close();
    };
    form->show();
    WaitFor([&] { return pumps > 0 && !form->isVisible(); });
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->ExitCode(), ecNoRun);
    EXPECT_TRUE(LogHas(*form, "==> Backup finished: "));
}

// A folder whose name is no UTF-8 (a card written under Latin-1) is saved so that the
// task finds that very folder again and copies it; one whose kept form would read as
// another folder's path is refused with a message, never saved as a name no run finds.
TEST_F(DeviceWindow, AFolderNameThatIsNoUtf8IsFoundAgain) {
    Phone->AddFolder("latin", "s2", "F\xF6t\xE4");
    File("l1", "latin", "bild.jpg", 100, 45000.0);
    Phone->AddFolder("lead", "s2", "\xE9t\xE9");
    File("l2", "lead", "ete.txt", 10, 45000.0);
    Phone->AddFolder("odd", "s2", "A\xF6");
    Phone->AddFolder("a", "s2", "A");
    Phone->AddFolder("look", "a", "xf6");
    sltest::MessageLog boxes;
    const std::string task = Dir / "latin.gsj";
    const auto select = [](TMainForm& form, const Texts& ids) {
        form.tvObjects->clearSelection();
        QTreeWidgetItem* card = Node(form, {"Card"});
        card->setExpanded(true);
        for (const std::string& id : ids) {
            const int index = form.Session().Device()->Content().GetObjectByID(id)->Index();
            for (int i = 0; i < card->childCount(); ++i)
                if (card->child(i)->data(0, Qt::UserRole).toInt() == index)
                    card->child(i)->setSelected(true);
        }
        return form.SelectedPaths();
    };
    const Texts chosen{"Card\\F\xF6t\xE4", "Card\\\xE9t\xE9"};
    {
        auto form = OpenPhone();
        ASSERT_EQ(select(*form, {"latin", "lead"}), chosen);
        ASSERT_TRUE(form->SaveTask(task));
        // Card\A\xF6 would also read as the folder "xf6" in "A": refused, and the file
        // stays as it was.
        const std::string saved = sltest::ReadFile(task);
        ASSERT_EQ(select(*form, {"odd"}), Texts{"Card\\A\xF6"});
        EXPECT_FALSE(form->SaveTask(task));
        ASSERT_FALSE(boxes.Lines.empty());
        EXPECT_NE(boxes.Lines.back().find("cannot be kept in a task"), std::string::npos)
            << boxes.Lines.back();
        EXPECT_EQ(sltest::ReadFile(task), saved);
        Close(*form);
    }
    // Kept as the device lister prints them.
    const sl::TUnicodeIniFile ini(task, sl::TUnicodeIniFile::ForRead);
    EXPECT_EQ(ini.ReadString("Directories", "Dir00", ""), "Card\\F\\xF6t\\xE4");
    EXPECT_EQ(ini.ReadString("Directories", "Dir01", ""), "Card\\\\xE9t\\xE9");
    auto form = Open({task});
    WaitFor([&] { return form->EditStatus() == TEditStatus::esSaved; });
    EXPECT_EQ(form->SelectedPaths(), chosen);
    EXPECT_FALSE(LogHas(*form, "***")) << ::testing::PrintToString(form->LogLines());
    form->edDestDir->setEditText(QString::fromStdString(Out));
    form->bbStartClick();
    EXPECT_EQ(form->LastRun().Copied, 2);
    EXPECT_TRUE(std::filesystem::exists(Out + "/Card/F\xF6t\xE4/bild.jpg"));
    EXPECT_TRUE(std::filesystem::exists(Out + "/Card/\xE9t\xE9/ete.txt"));
    Close(*form);
}

// A stop signal while a forced run asks for its device cancels the question: nothing
// runs, the log says it was stopped, the window closes and the code is that of a run that
// did not happen.
TEST_F(DeviceWindow, AStopSignalCancelsTheOpenQuestion) {
    TDeviceTask task;
    task.DeviceName = "Phone in the drawer";
    task.Destination = Out;
    task.Dirs = {"Internal"};
    auto form = TaskForm("absent.gsj", task, {"/force", "/close"});
    std::string question;
    sltest::WithBox(
        [&](sl::TShowMsgDialog& box) {
            question = box.stInfo->text().toStdString();
            form->StopBySignal();
        },
        [&] {
            form->show();
            WaitFor([&] { return !question.empty() && !form->isVisible(); });
            return 0;
        });
    EXPECT_NE(question.find("is not ready"), std::string::npos) << question;
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->ExitCode(), ecNoRun);
    EXPECT_TRUE(LogHas(*form, "  *** Stopped"));
    EXPECT_FALSE(LogHas(*form, "==> Start: "));
    EXPECT_NE(sltest::ReadFile(Cfg + "/gs-absent.log").find("  *** Stopped\n"), std::string::npos);
}

// After a stop signal nothing waits for a person, also where something fails on the way
// out: a log or settings that cannot be written are said without a box that would hold
// the program open (a logout or a time limit would wait on it), and the window closes.
TEST_F(DeviceWindow, NoBoxWaitsForAnAnswerAfterAStopSignal) {
    TDeviceTask task;
    task.DeviceName = "Pocket Phone";
    task.Destination = Out;
    task.Dirs = {"Internal"};
    auto form = TaskForm("stopped.gsj", task, {"/force", "/close"});
    // Folders in the places of the run's log and of the settings: neither can be written.
    std::filesystem::create_directories(Cfg + "/gs-stopped.log");
    std::filesystem::create_directories(Cfg + "/Gadgetsave.ini");
    Texts shown;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (sl::TShowMsgDialog* box = sl::ShowMsgDialog(); box && box->isVisible()) {
            shown.push_back(box->stInfo->text().toStdString());
            box->done(-1);
        }
    });
    probe.start();
    // Before the run has begun: its log says it was stopped.
    form->StopBySignal();
    QApplication::processEvents();
    probe.stop();
    EXPECT_EQ(shown, Texts{});
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->ExitCode(), ecNoRun);
    EXPECT_TRUE(LogHas(*form, "  *** Stopped"));
}

// During "TASK /force /close" on a display the window shows what runs: the task's device
// chosen in the list, its box and its tree with the task's folders selected. A device
// that tells no power source shows none, one that does shows it.
TEST_F(DeviceWindow, AForcedRunShowsItsDeviceWhileItRuns) {
    sltest::MessageLog boxes;
    TDeviceTask task;
    task.DeviceName = "Pocket Phone";
    task.Dirs = {"Internal\\DCIM\\Camera", "Card"};
    struct Case {
        bool Power;
        std::string Shown;
    } cases[] = {{false, ""}, {true, "External (80%)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shown);
        // Copies to make: the window has its turns between them.
        task.Destination = Out + (c.Power ? "/power" : "/none");
        if (c.Power) {
            Phone->Device().Properties[sl::TDeviceProperty::dpPowerSource] = uint32_t(1);
            Phone->Device().Properties[sl::TDeviceProperty::dpPowerLevel] = uint32_t(80);
        }
        auto form = TaskForm("shown.gsj", task, {"/force", "/close"});
        std::string device, box, power;
        Texts selected;
        int nodes = -1;
        form->OnRunPump = [&] {
            if (nodes >= 0)
                return;
            device = form->lbDevices->currentItem()
                         ? form->lbDevices->currentItem()->text().toStdString()
                         : std::string("(none)");
            box = form->gbDevice->title().toStdString();
            power = form->lbPower->text().toStdString();
            nodes = form->tvObjects->topLevelItemCount();
            selected = form->SelectedPaths();
        };
        form->show();
        WaitFor([&] { return nodes >= 0 && !form->isVisible(); });
        EXPECT_EQ(device, "Pocket Phone");
        EXPECT_EQ(box, "Pocket Phone");
        EXPECT_EQ(power, c.Shown);
        EXPECT_EQ(nodes, 1);
        EXPECT_EQ(selected, (Texts{"Internal\\DCIM\\Camera", "Card"}));
        EXPECT_EQ(form->ExitCode(), ecOk);
    }
}

// The from-picker shows a date or a time of day by the mode; what it does not show must
// survive a change of mode and a restart (it once came back as 00:00).
TEST_F(DeviceWindow, TimeSlotKeepsDateAndTimeOfDayAcrossModesAndRestarts) {
    sltest::MessageLog boxes;
    const auto setMode = [](TMainForm& form, TTimeMode mode) {
        form.cbTimeSlot->setCurrentIndex(static_cast<int>(mode));
        form.cbTimeSlotChange();
    };
    {
        auto form = Open();
        const QDate from = form->FromDate->date();
        setMode(*form, TTimeMode::tmToday);
        EXPECT_EQ(form->FromDate->time(), QTime(6, 0)); // the default time of day
        form->FromDate->setTime(QTime(7, 30));
        setMode(*form, TTimeMode::tmSpan);
        EXPECT_EQ(form->FromDate->date(), from);
        form->FromDate->setDate(QDate(2024, 3, 1));
        form->ToDate->setDate(QDate(2024, 3, 3));
        Close(*form);
    }
    sl::TUnicodeIniFile ini(Cfg + "/Gadgetsave.ini", sl::TUnicodeIniFile::ForRead);
    TTimePeriod saved;
    ReadTimeSlot(ini, saved);
    EXPECT_EQ(saved.Mode, TTimeMode::tmSpan);
    EXPECT_DOUBLE_EQ(saved.DayTime, 7.5 / 24);
    EXPECT_EQ(ini.ReadString("TimeSlot", "DayTime", ""), "07:30");
    EXPECT_EQ(saved.Dat1, sl::EncodeDate(2024, 3, 1));

    auto form = Open();
    EXPECT_EQ(form->cbTimeSlot->currentIndex(), static_cast<int>(TTimeMode::tmSpan));
    EXPECT_EQ(form->FromDate->date(), QDate(2024, 3, 1));
    EXPECT_EQ(form->ToDate->date(), QDate(2024, 3, 3));
    setMode(*form, TTimeMode::tmToday);
    EXPECT_EQ(form->FromDate->time(), QTime(7, 30));
    Close(*form);
}

// The window with a device, its files and a log with an error line, and during a run.
TEST_F(DeviceWindow, Pictures) {
    sltest::MessageLog boxes;
    Phone->Object("p3").FailAfter = 1000; // the video breaks off half-way
    sltest::InBothStylesAndFonts([&](bool dark) {
        // Each picture from the same start: no settings and no copies of the one before.
        std::filesystem::remove(Cfg + "/Gadgetsave.ini");
        std::filesystem::remove_all(Out);
        auto form = OpenPhone();
        form->cbComp->click();
        ShowFiles(*form, {"Internal", "DCIM", "Camera"});
        bool pictured = false;
        form->OnRunPump = [&] {
            if (pictured || form->LogLines().size() < 8)
                return;
            pictured = true;
            form->FlushLog();
            sltest::SavePicture(*form, "gadgetsave-running", dark);
        };
        form->bbStartClick();
        EXPECT_TRUE(pictured);
        EXPECT_EQ(form->LastRun().Errors, 1);
        EXPECT_TRUE(LogHas(*form, "  *** "));
        ShowFiles(*form, {"Internal", "DCIM", "Camera"});
        Node(*form, {"Card", "Musik"});
        QApplication::processEvents();
        sltest::SavePicture(*form, "gadgetsave-main", dark);
        // Each time slot shows its own controls, whole.
        for (int mode : {3, 4, 5}) {
            form->cbTimeSlot->setCurrentIndex(mode);
            form->cbTimeSlotChange();
            QApplication::processEvents();
            sltest::ExpectNothingCutOff(*form, "time slot " + std::to_string(mode));
        }
        form->cbTimeSlot->setCurrentIndex(3);
        form->cbTimeSlotChange();
        QApplication::processEvents();
        sltest::SavePicture(*form, "gadgetsave-period", dark);
        Close(*form);
    });
}

} // namespace
} // namespace gadgetsave
