// Gadgetsave's main window: the task files (open, save, save as, the question before a
// change is lost) and the task's desktop shortcut.

#include "programs/gadgetsave/DeviceMain.h"

#include "foundation/FileUtils.h"
#include "foundation/InitProg.h"
#include "foundation/SlUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/WinShell.h"
#include "platform/ExtSysUtils.h"
#include "platform/StringUtils.h"
#include "programs/gadgetsave/DeviceMainShared.h"
#include "transfer/ExtFileUtils.h"
#include "transfer/TextFilter.h"
#include "ui/HListBox.h"
#include "ui/ShowMessageDlg.h"
#include "ui/WinUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <filesystem>

namespace gadgetsave {

using namespace mainparts;

// ---- task files --------------------------------------------------------------------------

std::string TMainForm::ChooseFile(bool save) {
    const std::string title = save ? Tr("Save backup configuration for portable device")
                                   : Tr("Load backup configuration for portable device");
    // When this callback is set it replaces the file dialog entirely, and its result is returned
    // unaltered.
    if (ChooseTaskFile)
        return ChooseTaskFile(save, title, FJobDir, FTaskName);
    const QString filter =
        Q(sl::SafeFormat(Tr("Backup tasks (*.%s)"), TaskExtension) + ";;" + Tr("all") + " (*)");
    // The task folder is where tasks go: the dialog opens in it, made when missing, and
    // never offers a file named after the missing folder.
    if (FTaskName.empty())
        sl::ForceDirectoriesXL(FJobDir);
    // The trailing slash makes the dialog treat the path as a folder to open, not as a file name
    // to propose. With a task open it starts at that task's file.
    const QString start = Q(FTaskName.empty() ? FJobDir + "/" : FTaskName);
    QString file;
    if (save) {
        QFileDialog dialog(this, Q(title), start, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(Q(std::string(TaskExtension)));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            file = dialog.selectedFiles().front();
    } else {
        file = QFileDialog::getOpenFileName(this, Q(title), start, filter);
    }
    // A cancelled dialog yields an empty string, which the callers take as a sign to stop.
    return S(file);
}

// Reads the file into local objects and hands them to the window only when that succeeded.
// FTaskName is the exception: it already has the new name on return, even after a failure, so a
// caller that goes on with the old task must restore it, as bbOpenClick does.
bool TMainForm::LoadTask(const std::string& fileName) {
    // Read on its own: nothing of what the window shows now stands in for a missing key.
    TDeviceTask task;
    std::vector<int> selection;
    int notFound = 0;
    FTaskName = fileName;
    sl::TTextFilter filter(true, true);
    // The session loads into a copy, so a failed load leaves the window's filter as it was.
    filter.Assign(*FFilter);
    const bool loaded = FSession->LoadTask(fileName, task, filter, selection, notFound);
    FLoading = true;
    // The list is refilled before the result is looked at, so it shows the manager's current
    // devices after a failed load too. FLoading covers the row changes this causes.
    lbDevices->clear();
    const sl::TDeviceList& list = FSession->Manager().Devices();
    for (int i = 0; i < list.Count(); ++i)
        lbDevices->addItem(Q(list.Objects(i).FriendlyName));
    FLoading = false;
    if (!loaded) {
        FlushLog();
        ShowDeviceInfo();
        return false;
    }
    FFilter->Assign(filter);
    // This must come before ApplyTask, which selects the saved folders in the tree that is built
    // here.
    ShowTaskDevice(task.DeviceName);
    ApplyTask(task);
    FlushLog();
    bbShortcut->setEnabled(true);
    // Set last, once all controls are filled, so nothing done while filling them can leave the
    // task marked as changed.
    FEditStatus = TEditStatus::esSaved;
    bbSave->setEnabled(false);
    return true;
}

// Shows the device the session has open and builds its tree. Choosing the row only follows from
// that: it happens under FLoading, and the tree depends on FSession->Device(), not on the row.
void TMainForm::ShowTaskDevice(const std::string& deviceName) {
    FLoading = true;
    lbDevices->clear();
    const sl::TDeviceList& list = FSession->Manager().Devices();
    for (int i = 0; i < list.Count(); ++i)
        lbDevices->addItem(Q(list.Objects(i).FriendlyName));
    for (int i = 0; i < lbDevices->count(); ++i)
        if (sl::SameTextUtf8(S(lbDevices->item(i)->text()), deviceName)) {
            // The first match wins when several devices share a name. Without a match no row is
            // chosen, since the list was just refilled.
            lbDevices->setCurrentRow(i);
            break;
        }
    FLoading = false;
    // The session may have no device open, hence the null check before its content is asked for
    // errors.
    if (FSession->Device() && FSession->Device()->Content().ErrorObjects().Count() > 0)
        imgWarning->show();
    ShowDeviceInfo();
    BuildTree(false);
}

// Copies the task into both the settings and the controls. The tree must already belong to the
// task's device, otherwise the saved folders cannot be found in it.
void TMainForm::ApplyTask(const TDeviceTask& task) {
    FLoading = true;
    edDestDir->setEditText(Q(task.Destination));
    FSettings.Overwrite = task.Settings.Overwrite;
    FSettings.ArchBit = task.Settings.ArchBit;
    FSettings.Compress = task.Settings.Compress;
    FSettings.CompressAsZip = task.Settings.CompressAsZip;
    FSettings.NoCompTypes = task.Settings.NoCompTypes;
    FSettings.TimeSlot = task.Settings.TimeSlot;
    (task.Settings.Overwrite == owAll    ? rbAll
     : task.Settings.Overwrite == owNone ? rbNone
                                         : rbOlder)
        ->setChecked(true);
    cbArchive->setChecked(task.Settings.ArchBit);
    cbComp->setChecked(task.Settings.Compress);
    // Zip counts only together with compression, the same rule ShowCompControls keeps.
    cbZipComp->setChecked(task.Settings.Compress && task.Settings.CompressAsZip);
    // The saved folders at any depth: their nodes are made on the way.
    tvObjects->clearSelection();
    if (FSession->Device()) {
        sl::TPortableDeviceContent& content = FSession->Device()->Content();
        for (const std::string& path : task.Dirs) {
            // A saved folder that is no longer on the device gives a negative index and is
            // skipped; the others are still selected.
            const int index = FindTaskDir(content, path);
            if (QTreeWidgetItem* node = index >= 0 ? NodeOf(index) : nullptr) {
                node->setSelected(true);
                // Only the ancestors are opened, enough to make the selected folder visible. For a
                // folder C inside A/B, that opens B and then A, but not C.
                for (QTreeWidgetItem* up = node->parent(); up; up = up->parent())
                    up->setExpanded(true);
            }
        }
    }
    FLoading = false;
    // These run after the flag is lowered, because ShowTimeSlot raises and lowers it itself. They
    // read FSettings, FFilter and the check boxes, so all of these must be set by now.
    ShowTimeSlot();
    ShowFilterText();
    ShowCompControls();
    ShowNoCompList();
}

// Gathers the window's state, writes it and only then adopts the file name. Returns false, with a
// message shown, when a folder or the writing fails.
bool TMainForm::SaveTask(const std::string& fileName) {
    TDeviceTask task;
    task.Settings = CollectSettings();
    task.Destination = S(edDestDir->currentText());
    // Without an open device the task is written with an empty device name and no folders.
    task.DeviceName = FSession->Device() ? FSession->Device()->DeviceName() : std::string();
    // Each folder as the task can find it again; one that cannot be kept so is refused
    // with a message, never saved as a name no run would find.
    if (FSession->Device()) {
        // The first folder with a problem ends the save before the file is touched, so an existing
        // task file keeps its old content.
        for (const int index : Selection()) {
            std::string problem;
            const std::string text = TaskDirText(FSession->Device()->Content(), index, problem);
            if (!problem.empty()) {
                sl::ErrorDialog(problem);
                return false;
            }
            // An empty text without a problem adds no entry to the task.
            if (!text.empty())
                task.Dirs.push_back(text);
        }
    }
    try {
        SaveTaskFile(fileName, task, *FFilter, sl::ProgramVersion.Version);
    } catch (const std::exception& e) {
        // The task stays changed: what is on the disk is not what the window shows.
        sl::ErrorDialog(e.what());
        return false;
    }
    // Reached only after a successful write: a failed save under a new name leaves the former task
    // name in force.
    FTaskName = fileName;
    FEditStatus = TEditStatus::esSaved;
    bbSave->setEnabled(false);
    return true;
}

bool TMainForm::SaveTaskAs() {
    std::string file = ChooseFile(true);
    if (file.empty())
        return false;
    // The dialog's default suffix does not apply to a name from the ChooseTaskFile callback, so
    // the extension is handled here for both.
    file = sl::AddExt(file, TaskExtension, 0);
    if (!SaveTask(file))
        return false;
    // The name may be new, so the caption has to follow, and with a file on disk a shortcut has
    // something to point to.
    ShowCaption();
    bbShortcut->setEnabled(true);
    return true;
}

// Returns 0 when the caller may go on, 1 when the changes of a task without a file are given up,
// and 2 when the caller must stop.
int TMainForm::AskSave() {
    if (FEditStatus != TEditStatus::esChanged)
        return 0;
    const int answer = sl::YesNoCancelDialogAt(
        sl::TopLeftPos(bbOpen),
        sl::SafeFormat(Tr("Save changed task to \"%s\"?"),
                       std::filesystem::path(FTaskName).filename().string()));
    if (answer == sl::mrYes) {
        // A failed save or a cancelled file dialog counts as 2, so the caller does not go on and
        // lose the changes.
        const bool saved = FTaskName.empty() ? SaveTaskAs() : SaveTask(FTaskName);
        return saved ? 0 : 2;
    }
    if (answer == sl::mrNo) {
        if (FTaskName.empty())
            return 1;
        FEditStatus = TEditStatus::esSaved;
        return 0;
    }
    // Any answer other than yes or no, such as cancel, stops the caller.
    return 2;
}

void TMainForm::bbOpenClick() {
    if (AskSave() >= 2)
        return;
    const std::string file = ChooseFile(false);
    if (file.empty())
        return;
    ClearLog();
    // Lets the emptied log be painted before the load, which runs in this same thread and holds up
    // the window meanwhile.
    QApplication::processEvents();
    // Kept because LoadTask overwrites FTaskName before it knows whether the file can be read.
    const std::string previous = FTaskName;
    if (LoadTask(file)) {
        ShowCaption();
    } else {
        // A failed load leaves the task that was open.
        FTaskName = previous;
    }
}

void TMainForm::bbSaveClick() {
    // A task without a file has no name to save under, so the user is asked for one first.
    if (FTaskName.empty())
        SaveTaskAs();
    else
        SaveTask(FTaskName);
}

void TMainForm::bbSaveAsClick() {
    SaveTaskAs();
}

void TMainForm::bbShortcutClick() {
    if (FTaskName.empty())
        return;
    const std::string name = TaskBase(FTaskName);
    const std::string shortcut = TaskShortcutName(FTaskName);
    // Whether the shortcut exists decides the wording of the question and where it appears: above
    // the button for replacing, below it for creating.
    const bool exists = sl::DesktopShortcutExists(shortcut);
    const std::string question =
        Tr(Title) + "\r\n" +
        (exists ? sl::SafeFormat(Tr("Replace existing desktop shortcut \"%s\"?"), shortcut)
                : sl::SafeFormat(Tr("Create desktop shortcut for \"%s\"?"), name));
    if (!sl::ConfirmDialogAt(exists ? sl::TopLeftPos(bbShortcut) : sl::BottomLeftPos(bbShortcut),
                             question))
        return;
    try {
        sl::WriteDesktopShortcut(
            TaskShortcut(FStart.ProgramPath, FTaskName, FJobDir, FStart.IconFile));
    } catch (const sl::Exception& e) {
        sl::ErrorDialogAt(sl::BottomLeftPos(bbShortcut),
                          Tr("Error creating desktop shortcut!") + "\r\n" + e.what());
        return;
    }
    // Reached only when the shortcut was written; refusing the question or an error returns
    // earlier.
    sl::NotifyShellChanges();
}

} // namespace gadgetsave
