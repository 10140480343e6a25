#pragma once
// The suite's message box: an icon, a text and up to three buttons, chosen by the kind;
// a title may travel at the front of the text ("Title|Message"); the caller chooses the
// position and the screen, and a timer can close the box by itself. The free functions
// create the box for one call, show it modally and free it.
//
// For runs without a user (SetUnattendedMessages), no box is shown: the text goes to a
// log and the box answers at once as its cancel button would.

#include "ui/BaseDlg.h"
#include "ui/WinUtils.h"

#include <QString>

#include <array>
#include <functional>
#include <string>

class QLabel;
class QPushButton;
class QTimer;

namespace sl {

enum TMsgDialogType {
    mdtInformation,
    mdtWarning,
    mdtError,
    mdtConfirm,
    mdtConfirmError,
    mdtConfirmRetry,
    mdtConfirmCancel,
    mdtConfirmYesNo,
    mdtCustom,
};

// Modal results.
enum TModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
};

// Button identifiers, for choosing the default button.
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbClose };

// ---- what a kind of box looks like (no display needed) ----

// Icons of ilIcons and glyphs of ilGlyphs, by index.
enum TMsgIcon { miWarning, miError, miInformation, miQuestion, miNone = -1 };
enum TMsgGlyph { mgClose, mgCancel, mgYes, mgNo, mgRetry };

struct TMsgButtonSetup {
    bool Visible = false;
    std::string Caption; // untranslated
    TMsgGlyph Glyph = mgClose;
    int Result = mrNone;
    bool Default = false;
};

struct TMsgKindSetup {
    TMsgIcon Icon = miNone;
    std::string Caption; // standard caption, untranslated; empty for mdtCustom
    // btLeft, btCenter, btClose
    std::array<TMsgButtonSetup, 3> Buttons;
};
TMsgKindSetup MsgKindSetup(TMsgDialogType kind, TMsgDlgBtn defaultButton);

// The text split at its first "|" into title and message.
struct TMsgText {
    QString Title;
    QString Message;
};
TMsgText SplitMsgText(const QString& text);

// The window caption: the title, else the kind's standard caption, translated.
QString MsgCaption(TMsgDialogType kind, const QString& title);

// 0 when the box is not timed; else Delay seconds, or for an untimed hint
// 120 ms per character of the message + 2000 ms.
int MsgTimerInterval(TMsgDialogType kind, int delay, const QString& message);

// Client size and the rectangles of the text and the buttons (btLeft, btCenter, btClose)
// for a message whose extent in the text's font is `textExtent`.
struct TMsgBoxLayout {
    QSize Client;
    QRect Info;
    std::array<QRect, 3> Buttons;
};
TMsgBoxLayout MsgBoxLayout(TMsgDialogType kind, QSize textExtent);
// The buttons stand at the bottom right of a client area of any size.
std::array<QRect, 3> MsgButtonRects(QSize client);

// ---- the box ----

class TShowMsgDialog : public TBaseDialog {
public:
    explicit TShowMsgDialog(QWidget* parent = nullptr);
    ~TShowMsgDialog() override;

    int Execute(QPoint pos, const std::string& hint, int delay, TMsgDialogType dlgType,
                TMsgDlgBtn defaultButton, TDefaultMonitor monitor);

    // The controls, for the tests and for screen readers' names.
    QLabel* imgIcon;
    QLabel* stInfo;
    QPushButton* btLeft;
    QPushButton* btCenter;
    QPushButton* btClose;
    QTimer* Timer;
    TImageList ilIcons;
    TImageList ilGlyphs;

    TMsgDialogType DlgType() const { return FDlgType; }
    bool Timed() const { return RunTimer; }

    void reject() override;

protected:
    bool FormKeyDown(QKeyEvent* key) override;
    void FormShow() override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool RunTimer = false;
    TMsgDialogType FDlgType = mdtInformation;
    QString FCaption; // the message part of the text
    void SetupButton(QPushButton* button, const TMsgButtonSetup& setup);
};

// The box of the running call (nested calls restore the outer one), or null.
TShowMsgDialog* ShowMsgDialog();

// ---- the free functions ----

int MessageDialog(QPoint pos, const std::string& text, int delay, TMsgDialogType dlgType,
                  TMsgDlgBtn defaultButton, TDefaultMonitor monitor);
int ShowTypedMessage(const std::string& text, TMsgDialogType dlgType);
int ErrorDialog(const std::string& text, int delay = 0);
int ErrorDialogAt(QPoint pos, const std::string& text, TDefaultMonitor monitor = dmActiveForm);
int InfoDialog(const std::string& text, int delay = 0);
int InfoDialogAt(QPoint pos, const std::string& text, TDefaultMonitor monitor = dmActiveForm);
bool ConfirmDialog(const std::string& text);
bool ConfirmDialogAt(QPoint pos, const std::string& text, TMsgDlgBtn defaultButton = mbYes,
                     TDefaultMonitor monitor = dmActiveForm);
bool ConfirmRetryDialog(const std::string& text);
int YesNoCancelDialogAt(QPoint pos, const std::string& text, TMsgDlgBtn defaultButton = mbYes,
                        TDefaultMonitor monitor = dmActiveForm);

// ---- runs without a user ----

using TMessageLog = std::function<void(const std::string& line)>;
// On: boxes are not shown; each writes "Caption: message" to the log (standard error
// when the log is empty) and answers at once with its cancel button's result (mrNo for
// mdtConfirm, else mrCancel), so no question is ever taken as a yes.
void SetUnattendedMessages(bool on, TMessageLog log = {});
bool UnattendedMessages();

} // namespace sl
