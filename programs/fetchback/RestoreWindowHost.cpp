/*
 * Carries the core's questions, messages and progress to the widgets of the main window. It keeps
 * no state of its own beyond a reference to the form, whose FRun it hands to the base class, so
 * the form must outlive it. Message positions depend on the form's mode, and Pump keeps the window
 * responding while a run is busy.
 */
#include "programs/fetchback/RestoreWindowHost.h"
#include "programs/fetchback/RestoreMain.h"
#include "programs/fetchback/RestoreMainShared.h"

#include "programs/fetchback/DetailInfoDlg.h"
#include "ui/PwdDlg.h"
#include "ui/ShowMessageDlg.h"
#include "ui/WinUtils.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>

#include <algorithm>

namespace fetchback {

using namespace mainparts;

TWindowHost::TWindowHost(TMainForm& form) : TRunStateHost(form.FRun), FForm(form) {}

TPasswordAnswer TWindowHost::AskPassword(const std::string& prompt, const std::string&,
                                         bool allowSkip) {
    // Only OK and a permitted skip are written into the answer; any other way out of the dialog
    // returns it as constructed.
    TPasswordAnswer answer;
    std::string pwd;
    int encMode = 0;
    const int result = FForm.PasswordDialog->ExecuteAnsi(sl::DefaultPos, FForm.Caption(), prompt,
                                                         allowSkip, false, pwd, encMode);
    if (result == sl::mrOk) {
        answer.Result = TPasswordResult::prOk;
        answer.Password = std::move(pwd);
    } else if (result == sl::mrYes && allowSkip) {
        // mrYes is the skip button here, and it counts only when the caller allowed skipping.
        answer.Result = TPasswordResult::prSkip;
    }
    return answer;
}

bool TWindowHost::Confirm(TConfirmKind, const std::string& text) {
    return sl::ConfirmDialogAt(sl::BottomLeftPos(FForm.btRestore), text);
}

void TWindowHost::ShowMessage(TMessageKind kind, const std::string& text) {
    if (kind == TMessageKind::mkError) {
        sl::ErrorDialog(text);
        return;
    }
    // Messages appear below the file list in zip mode and below lbUnpack otherwise. The cast gives
    // both branches of the conditional a common pointer type.
    const QPoint pos =
        sl::BottomLeftPos(FForm.ZipMode() ? static_cast<QWidget*>(FForm.lvFiles) : FForm.lbUnpack);
    if (kind == TMessageKind::mkWarning)
        sl::MessageDialog(pos, text, 0, sl::mdtWarning, sl::mbOK, sl::dmActiveForm);
    else
        sl::InfoDialogAt(pos, text);
}

void TWindowHost::ShowDetails(const std::string& text, const std::vector<std::string>& details) {
    FForm.DetailInfoDialog->Execute(
        sl::BottomLeftPos(FForm.ZipMode() ? static_cast<QWidget*>(FForm.lvFiles) : FForm.lbUnpack),
        FForm.Caption(), text, TInfoIcon::iiError, details);
}

void TWindowHost::Progress(const TProgressInfo& info) {
    switch (info.Kind) {
    case TProgressInfo::pkFileName:
    case TProgressInfo::pkStatus:
        FForm.lbFile->setText(Q(info.Text));
        break;
    case TProgressInfo::pkPercent:
        // Keeps the bar in range when the count overshoots: 104 is shown as 100.
        FForm.pbProgress->setValue(std::clamp(info.Percent, 0, 100));
        break;
    case TProgressInfo::pkCount:
        FForm.lbCount->setText(Q(info.Text));
        break;
    }
}

void TWindowHost::LogLine(const std::string&) {
    // The core keeps the log and writes it at the end of the run; the window shows it
    // through the log button.
}

void TWindowHost::Pump() {
    // Handles pending events for at most about 20 ms. Click handlers can run inside this call, so
    // those that must not work during a run have to check FRun, as btZipOpenClick does.
    QApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace fetchback
