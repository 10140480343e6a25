#include "programs/gadgetsave/DeviceWindowHost.h"
#include "programs/gadgetsave/DeviceMain.h"
#include "programs/gadgetsave/DeviceMainShared.h"

#include "ui/ShowMessageDlg.h"
#include "ui/WinUtils.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>

namespace gadgetsave {

using namespace mainparts;

namespace {

// The log is handed to the memo in slices: a run of many small files writes lines
// faster than a text field can take them one by one.
constexpr qint64 LogSliceMs = 100;
constexpr qint64 PumpIntervalMs = 10;

} // namespace

TWindowHost::TWindowHost(TMainForm& form) : TRunStateHost(form.FRun), FForm(form) {}

void TWindowHost::LogLine(int indent, const std::string& text) {
    FForm.AppendLog(indent, text);
}

void TWindowHost::RewriteLastLine(int indent, const std::string& text) {
    FForm.RewriteLog(indent, text);
}

bool TWindowHost::Confirm(const std::string& text) {
    FForm.FlushLog();
    return sl::ConfirmDialogAt(sl::TopRightPos(FForm.bbOpen), text);
}

void TWindowHost::ShowMessage(TMessageKind kind, const std::string& text) {
    FForm.FlushLog();
    if (kind == TMessageKind::mkError)
        sl::ErrorDialog(text);
    else
        sl::InfoDialog(text);
}

void TWindowHost::Progress(const std::string& folder) {
    // An unattended run without a display has nobody to show the folder to, as it has
    // nobody for the memo: a new text would only have the window drawn again at every
    // turn of the run, which costs a run of many small folders a tenth of its time.
    if (FForm.FStart.Headless && FForm.FCmdLine.ForceTask)
        return;
    FForm.lbLastFolder->setText(Q(folder));
}

void TWindowHost::Pump() {
    // The window gets its turn about every 10 ms: a turn per file would cost a run of
    // many small files more than their copies.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (FForm.FRun.Paused() || now - FForm.FLastPump >= PumpIntervalMs) {
        FForm.FLastPump = now;
        if (now - FForm.FLastFlush >= LogSliceMs)
            FForm.FlushLog();
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (FForm.OnRunPump && FForm.FRun.Running())
        FForm.OnRunPump();
}

std::string TWindowHost::StopText() const {
    // A signal is no person's Stop: a logout, a time limit or "slsched stop".
    return FForm.FStopSignalled ? Tr("Stopped") : Tr("Stopped by user");
}

} // namespace gadgetsave
