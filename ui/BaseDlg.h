#pragma once
// What every dialog of the suite does alike: its texts are translated in the text domain
// "dialogs"; it sees every key before the control that has the focus (FormKeyDown), and
// F11 shows the focused control's hint in the self-closing message box; it is placed at
// a screen point (or centred) and kept inside the work area of its screen when shown.
//
// A dialog builds its controls in its constructor and calls TranslateForm() at the end;
// texts it sets later (messages, file names) are its own and stay as they are.

#include "ui/WinUtils.h"

#include <QDialog>

#include <functional>
#include <string>
#include <string_view>

class QHBoxLayout;
class QKeyEvent;
class QLineEdit;
class QPushButton;

namespace sl {

// Window titles, labels, buttons, group boxes, tabs, tool tips and placeholder texts of a
// widget and everything below it, each replaced by tr(text). Widgets with the property
// "notranslate" set are left alone.
void TranslateWidgetTree(QWidget* root, const std::function<std::string(std::string_view)>& tr);

// The field's text selected as the dialog's focus selects it, with the caret at the
// start: a text wider than the field shows its beginning, not its end.
void ShowFromStart(QLineEdit* edit);

// The row of buttons that ends a dialog: room on the left, then OK (the default button; it
// ends the dialog with mrOk) and Cancel (mrCancel). The buttons belong to the dialog and
// never become the default by taking the focus, so that Enter in a field is OK. The caller
// adds Layout to its own layout and may put more buttons in front (insertWidget(0, ...)).
struct TButtonRow {
    QHBoxLayout* Layout = nullptr;
    QPushButton* OK = nullptr;
    QPushButton* Cancel = nullptr; // none when the row was made without it
};
TButtonRow MakeOkCancelRow(QDialog* dialog, bool withCancel = true);

class TBaseDialog : public QDialog {
public:
    explicit TBaseDialog(QWidget* parent = nullptr);
    ~TBaseDialog() override;

    // Where the dialog is shown: a point, DefaultPos or ScreenCenterPos (SetFormPosition).
    void SetPosition(QPoint pos, bool above = false) { SetFormPosition(this, pos, above); }
    void SetDefaultMonitor(TDefaultMonitor monitor) { FDefaultMonitor = monitor; }
    TDefaultMonitor DefaultMonitor() const { return FDefaultMonitor; }

    void setVisible(bool visible) override;
    // OK closes only when every range edit of the dialog holds a value in its range; the
    // range message is shown while the dialog is still open and the edit gets the focus.
    void done(int result) override;

protected:
    void TranslateForm();
    // Every key pressed in the dialog comes here first; true when it was handled.
    virtual bool FormKeyDown(QKeyEvent* key);
    // The text F11 shows: the focused control's tool tip.
    virtual std::string FocusedHint() const;
    // Called when the dialog is about to be shown, before it is placed: final sizing.
    virtual void FormShow() {}

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TDefaultMonitor FDefaultMonitor = dmActiveForm;
    bool FFiltering = false;
    bool FGlyphsScaled = false;
    void SetKeyPreview(bool on);
};

} // namespace sl
