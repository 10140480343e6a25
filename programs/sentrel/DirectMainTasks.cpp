// Sentrel's main window: the task list, the task's details beside it, and adding,
// removing and editing a task.

#include "programs/sentrel/DirectMain.h"

#include "foundation/FileUtils.h"
#include "foundation/InitProg.h"
#include "foundation/PathUtils.h"
#include "foundation/SlUtils.h"
#include "foundation/WinExecute.h"
#include "platform/ExtSysUtils.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"
#include "programs/sentrel/ClkProgress.h"
#include "programs/sentrel/InfoDlg.h"
#include "programs/sentrel/SelectListItemDlg.h"
#include "programs/sentrel/ShowFilter.h"
#include "programs/sentrel/ShowHint.h"
#include "programs/sentrel/TrayIcon.h"
#include "programs/sentrel/WdStart.h"
#include "programs/sentrel/core/Autostart.h"
#include "programs/sentrel/core/SentrelUtils.h"
#include "ui/ListSelectDlg.h"
#include "ui/NumberEd.h"
#include "ui/QtText.h"
#include "ui/RunState.h"
#include "ui/ShowMemo.h"
#include "ui/ShowMessageDlg.h"
#include "ui/WinUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace sentrel {

// The core's texts end their lines in CR LF: QLines shows them as Qt expects.
using sl::QLines;
using sl::S;
using sl::Tr;

// ---- the task list --------------------------------------------------------------------

int TfrmSentrel::SelectedIndex() const {
    const int row = lbDirs->currentRow();
    // Besides "no row" this also turns a row that the core no longer has into -1: row 3 with 3
    // tasks gives -1. Callers rely on it and use any result from 0 up as an index into Tasks()
    // without a further check.
    return row >= 0 && static_cast<size_t>(row) < FCore->Tasks().size() ? row : -1;
}

// Brings the rows in line with the core's tasks and reuses the existing items, so the selection
// can survive. The details beside the list are not refreshed: callers follow up with ShowTaskInfo
// or ClearTaskInfo.
void TfrmSentrel::UpdateDirList() {
    // Setting texts and ticks below would send itemChanged and so run lbDirsClickCheck. While
    // monitoring, that handler would turn each tick it is told of back again.
    const QSignalBlocker block(lbDirs);
    const int current = lbDirs->currentRow();
    const auto& tasks = FCore->Tasks();
    // Surplus rows go from the end, whichever task was removed, because the loop below rewrites
    // every remaining row. With the second of 5 tasks removed, row 5 is deleted and rows 2 to 4
    // get new texts. takeItem hands the item over, hence the delete.
    while (lbDirs->count() > static_cast<int>(tasks.size()))
        delete lbDirs->takeItem(lbDirs->count() - 1);
    for (size_t i = 0; i < tasks.size(); ++i) {
        const int row = static_cast<int>(i);
        QListWidgetItem* item = lbDirs->item(row);
        // An item created with the list as parent is appended. As the rows are visited in
        // ascending order, it lands exactly at the missing row.
        if (!item) {
            item = new QListWidgetItem(lbDirs);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        }
        // Numbers start at 1 for the user, so row 0 reads "01: " and the folder. Control
        // characters are escaped because a folder name may contain a line break, which would spoil
        // the row.
        item->setText(
            QLines(sl::ZeroPad(2, row + 1) + ": " + sl::EscapeControlChars(tasks[i]->Dir)));
        // An entry whose task file is away keeps the tick it had: it is monitored again
        // once the file is back.
        item->setCheckState(tasks[i]->UserEnabled() ? Qt::Checked : Qt::Unchecked);
    }
    if (current >= 0 && current < lbDirs->count())
        lbDirs->setCurrentRow(current);
    // The pictures come from the core at paint time and are no part of the items, so a changed
    // state alone would not cause a repaint.
    RepaintList();
}

void TfrmSentrel::RepaintList() {
    // The rows are painted on the list's viewport, so that is the widget to update. The call only
    // schedules the paint and is cheap to repeat.
    lbDirs->viewport()->update();
}

void TfrmSentrel::ShowTaskInfo(int index) {
    if (index < 0 || static_cast<size_t>(index) >= FCore->Tasks().size()) {
        ClearTaskInfo();
        return;
    }
    const TMonTask& task = *FCore->Tasks()[static_cast<size_t>(index)];
    edTask->setText(QLines(task.BuTask));
    sl::ShowFromStart(edTask);
    // Editing depends on this task's own run state, whereas removing, below, needs the whole
    // monitoring stopped. Both stay off while an editor is open, so SetEditing(false) must come
    // before this method.
    bbEdit->setEnabled(task.GetRunStatus() == TRunStatus::rsOff && !FEditing);
    bbFilter->setEnabled(true);
    btnRemove->setEnabled(!FCore->Monitoring() && !FEditing);
    edBuDest->setText(QLines(task.DestDir));
    laBuMethod->setText(QLines(Tr("Method:") + " " + DestModeText(task.DestMode)));
    std::string compress = Tr("No compression");
    if (task.Compress == 1)
        compress = Tr("Compress files") + " " + Tr("as gz");
    else if (task.Compress == 2)
        compress = Tr("Compress files") + " " + Tr("as zip");
    laCompress->setText(QLines(compress));
    // Without the block, edBakCountChange would write the displayed, possibly clamped number back
    // into the selected task.
    const QSignalBlocker block(edBakCount);
    edBakCount->setValue(task.RetainBak);
}

void TfrmSentrel::ClearTaskInfo() {
    edTask->clear();
    edBuDest->clear();
    laBuMethod->clear();
    laCompress->clear();
    bbEdit->setEnabled(false);
    bbFilter->setEnabled(false);
    btnRemove->setEnabled(false);
    // The 0 is only for display. Unblocked, it could overwrite the version count of a task that is
    // still selected.
    const QSignalBlocker block(edBakCount);
    edBakCount->setValue(0);
}

void TfrmSentrel::lbDirsClick() {
    ShowTaskInfo(SelectedIndex());
}

void TfrmSentrel::lbDirsDblClick() {
    const int index = SelectedIndex();
    if (index < 0)
        return;
    ShowTaskInfo(index);
    if (FCore->Tasks()[static_cast<size_t>(index)]->GetRunStatus() == TRunStatus::rsOff)
        bbEditClick();
}

void TfrmSentrel::lbDirsClickCheck(int row, bool ticked) {
    if (row < 0 || static_cast<size_t>(row) >= FCore->Tasks().size())
        return;
    if (FCore->Monitoring() || FEditing) {
        // The ticks are frozen while the folders are watched.
        const QSignalBlocker block(lbDirs);
        // The item has already switched when this runs, so the opposite of the reported tick
        // restores it. Unblocked, the restoring would send itemChanged and call this handler again
        // without end.
        lbDirs->item(row)->setCheckState(ticked ? Qt::Unchecked : Qt::Checked);
        return;
    }
    FCore->SetTaskEnabled(static_cast<size_t>(row), ticked);
    RepaintList();
}

void TfrmSentrel::edBakCountChange() {
    const int index = SelectedIndex();
    if (index >= 0)
        FCore->Tasks()[static_cast<size_t>(index)]->RetainBak = edBakCount->value();
}

void TfrmSentrel::btnAddClick() {
    if (FEditing)
        return;
    // The file dialog opens in the selected task's folder, or in the settings' JobDir when nothing
    // is selected.
    std::string folder = FCore->Settings().JobDir;
    if (const int index = SelectedIndex(); index >= 0)
        folder = sl::GetParentDir(FCore->Tasks()[static_cast<size_t>(index)]->BuTask);
    // The filter becomes "Backup tasks (*.buj);;all (*)", where ";;" separates Qt's filter
    // entries.
    const std::string file =
        ChooseFile(Tr("Select a backup task with the settings to be used"), folder,
                   sl::SafeFormat(Tr("Backup tasks (*.%s);;all (*)"), "buj"));
    if (file.empty())
        return;
    std::vector<TTaskSource> sources;
    std::string dir;
    // The user is asked only when there is a choice. With a single source, or a file that is not
    // usable, dir stays empty and AddTask decides.
    if (CheckTask(file, &sources) == ctUsable && sources.size() > 1) {
        std::vector<std::string> names;
        for (const TTaskSource& source : sources)
            names.push_back(source.Source);
        const int chosen = SelectListItemDialog->Execute(
            sl::BottomLeftPos(btnAdd), Tr("Select directory to be monitored"),
            sl::SafeFormat(Tr("Source directories found in the backup task \"%s\""),
                           std::filesystem::path(file).filename().string()),
            names);
        if (chosen < 0)
            return;
        // names was filled in the order of sources, so the chosen position is valid for both.
        dir = sources[static_cast<size_t>(chosen)].Source;
    }
    // The core checks the file again and gives the add action's messages.
    if (!FCore->AddTask(file, dir, edBakCount->value()))
        return;
    UpdateDirList();
    const int last = lbDirs->count() - 1;
    lbDirs->setCurrentRow(last);
    // Called directly because Qt sends no currentRowChanged when the row is already the current
    // one.
    ShowTaskInfo(last);
}

void TfrmSentrel::btnRemoveClick() {
    const int index = SelectedIndex();
    if (index < 0 || FCore->Monitoring() || FEditing)
        return;
    if (!sl::ConfirmDialogAt(sl::BottomLeftPos(btnRemove),
                             Tr("Remove selected directory from list?")))
        return;
    if (!FCore->RemoveTask(static_cast<size_t>(index)))
        return;
    UpdateDirList();
    const int count = lbDirs->count();
    if (count == 0) {
        ClearTaskInfo();
        return;
    }
    // The selection stays at the same position, which now holds the following task. If the last of
    // 5 was removed, index 4 becomes min(4, 3) = 3.
    const int keep = std::min(index, count - 1);
    const QSignalBlocker block(lbDirs);
    lbDirs->setCurrentRow(keep);
    ShowTaskInfo(keep);
}

void TfrmSentrel::SetEditing(bool editing) {
    FEditing = editing;
    for (QWidget* w : {static_cast<QWidget*>(btnAdd), static_cast<QWidget*>(btnRemove),
                       static_cast<QWidget*>(bbEdit), static_cast<QWidget*>(bbQuit),
                       static_cast<QWidget*>(bbStart)})
        w->setEnabled(!editing);
    pmiStartStop->setEnabled(!editing);
    pmiQuit->setEnabled(!editing);
    // Switching everything on is too coarse, since Remove and Edit also depend on the selection.
    // bbEditClick therefore calls ShowTaskInfo after this.
    if (!editing)
        ApplyMonitoringState();
}

void TfrmSentrel::bbEditClick() {
    const int index = SelectedIndex();
    if (index < 0 || FEditing)
        return;
    const std::string taskFile = FCore->Tasks()[static_cast<size_t>(index)]->BuTask;
    if (!sl::FileExists(taskFile)) {
        sl::ErrorDialog(Tr("Task not found") + ": " + sl::EscapeControlChars(taskFile));
        return;
    }
    // Must come before the wait, which keeps handling events. The flag blocks a second edit as
    // well as adding and removing, so index still means the same task afterwards.
    SetEditing(true);
    uint32_t result = 0;
    try {
        // The command is a single string, so both paths are quoted to keep blanks in them from
        // splitting an argument.
        const std::string command = sl::QuoteArgument(FStart.SlPath) + " " +
                                    sl::QuoteArgument(taskFile) + sl::MakeOption("edit");
        sl::TProcess process = sl::StartProcess(command);
        // The callback handles waiting events for up to 50 ms at a time, so the window keeps
        // painting and timers run while the editor is open.
        result = sl::WaitForProcess(
            process, 0, true, [this] { QApplication::processEvents(QEventLoop::AllEvents, 50); });
    } catch (const std::exception& e) {
        SetEditing(false);
        ShowTaskInfo(SelectedIndex());
        sl::ErrorDialog(e.what());
        return;
    }
    if (result != 0) {
        // The result has two forms. With ExitCodeFlag set, the remaining bits are a task status;
        // without it, the number is read as a system error, so 2 gives the text of errno 2.
        const std::string text = (result & sl::ExitCodeFlag)
                                     ? sl::GetTaskStatusText(int(result & ~sl::ExitCodeFlag))
                                     : std::string(std::strerror(int(result)));
        sl::ErrorDialog(sl::SafeFormat(Tr("Error on executing Stowline: %s"), text));
    }
    // The editor may have saved before it failed: the task is read again either way.
    FCore->RecheckTask(static_cast<size_t>(index));
    SetEditing(false);
    UpdateDirList();
    ShowTaskInfo(SelectedIndex());
    // A second start that came meanwhile.
    std::vector<std::string> held;
    // Swapping empties the member before the loop, so a line that is held again during handling
    // cannot disturb the iteration.
    held.swap(FHeldForceLines);
    for (const std::string& line : held)
        HandleForceLine(line);
}

void TfrmSentrel::bbFilterClick() {
    const int index = SelectedIndex();
    if (index < 0)
        return;
    ShowFilterDialog->Execute(FCore->Tasks()[static_cast<size_t>(index)]->MonFilter);
}

} // namespace sentrel
