/*
 * Installs the hook that turns the library's messages into dialogs on the user-interface thread;
 * only the retry question can give a result other than false.
 */
#include "ui/UserMessages.h"

#include "foundation/PrintLine.h"
#include "foundation/SlUtils.h"
#include "ui/ShowMessageDlg.h"

#include <QCoreApplication>
#include <QCursor>
#include <QThread>

#include <cstdio>

namespace sl {

void InstallUserMessageBox() {
    SetUserMessageHook([](TUserMessage kind, const std::string& text) {
        // Widgets may be used only in the application object's thread, and qApp is null while no
        // such object exists.
        if (!qApp || QThread::currentThread() != qApp->thread()) {
            if (kind != TUserMessage::umRetryCancel)
                PrintLine(stderr, text);
            return false;
        }
        switch (kind) {
        case TUserMessage::umRetryCancel:
            return ConfirmRetryDialog(text);
        case TUserMessage::umErrorAtCursor:
            ErrorDialogAt(QCursor::pos(), text);
            return false;
        case TUserMessage::umError:
            ErrorDialog(text);
            return false;
        }
        return false;
    });
}

} // namespace sl
