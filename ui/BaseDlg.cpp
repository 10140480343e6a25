/*
 * Gives dialogs their shared behaviour: translating a widget tree, building an OK/Cancel row, and
 * a base class that governs showing, closing and key handling. Showing a hidden dialog settles its
 * size first, then runs FormShow, positions the window and installs an application-wide event
 * filter; hiding it takes the filter off again. While installed, the filter hands each key press
 * to FormKeyDown before the focused control gets it. Closing goes through done, where an accepting
 * result is held back until the range-checked edits pass.
 */
#include "ui/BaseDlg.h"

#include "foundation/LangUtils.h"
#include "ui/NumberEd.h"
#include "ui/ShowMessageDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

namespace sl {

namespace {

// Empty text never reaches tr, because gettext answers an empty message id with the catalogue's
// header entry.
QString Translated(const QString& text, const std::function<std::string(std::string_view)>& tr) {
    if (text.isEmpty())
        return text;
    return QString::fromStdString(tr(text.toStdString()));
}

void TranslateOne(QWidget* w, const std::function<std::string(std::string_view)>& tr) {
    // The property exempts this widget alone; its children are visited separately by
    // TranslateWidgetTree and need their own mark.
    if (w->property("notranslate").toBool())
        return;
    if (w->isWindow())
        w->setWindowTitle(Translated(w->windowTitle(), tr));
    w->setToolTip(Translated(w->toolTip(), tr));
    if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(Translated(label->text(), tr));
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(Translated(button->text(), tr));
    else if (auto* group = qobject_cast<QGroupBox*>(w))
        group->setTitle(Translated(group->title(), tr));
    else if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setPlaceholderText(Translated(edit->placeholderText(), tr));
    else if (auto* tabs = qobject_cast<QTabWidget*>(w))
        for (int i = 0; i < tabs->count(); ++i)
            tabs->setTabText(i, Translated(tabs->tabText(i), tr));
}

} // namespace

void TranslateWidgetTree(QWidget* root, const std::function<std::string(std::string_view)>& tr) {
    TranslateOne(root, tr);
    for (QWidget* w : root->findChildren<QWidget*>())
        TranslateOne(w, tr);
}

TButtonRow MakeOkCancelRow(QDialog* dialog, bool withCancel) {
    TButtonRow row;
    row.Layout = new QHBoxLayout;
    row.Layout->addStretch(1);
    row.OK = new QPushButton("OK", dialog);
    row.OK->setDefault(true);
    // An auto-default button becomes the default when it gets the focus. With that off on both
    // buttons, Enter still means OK while Cancel has the focus.
    row.OK->setAutoDefault(false);
    QObject::connect(row.OK, &QPushButton::clicked, dialog, [dialog] { dialog->done(mrOk); });
    row.Layout->addWidget(row.OK);
    if (withCancel) {
        row.Cancel = new QPushButton("Cancel", dialog);
        row.Cancel->setAutoDefault(false);
        QObject::connect(row.Cancel, &QPushButton::clicked, dialog,
                         [dialog] { dialog->done(mrCancel); });
        row.Layout->addWidget(row.Cancel);
    }
    return row;
}

void ShowFromStart(QLineEdit* edit) {
    const int length = static_cast<int>(edit->text().size());
    // A full selection is kept but made backwards: for 10 characters it is anchored at 10 and runs
    // -10, so the cursor ends at 0 and the start of a long text shows.
    if (edit->hasSelectedText() && edit->selectedText().size() == length)
        edit->setSelection(length, -length);
    else
        edit->setCursorPosition(0);
}

TBaseDialog::TBaseDialog(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
}

TBaseDialog::~TBaseDialog() {
    // Needed for a dialog destroyed while shown: once this destructor has finished, a hide from
    // the base class no longer reaches the override of setVisible.
    SetKeyPreview(false);
}

void TBaseDialog::TranslateForm() {
    TranslateWidgetTree(this, [](std::string_view text) { return dgettext("dialogs", text); });
}

void TBaseDialog::SetKeyPreview(bool on) {
    // Repeated calls with the same value do nothing, so the filter is installed at most once.
    if (on == FFiltering || !qApp)
        return;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
    FFiltering = on;
}

void TBaseDialog::setVisible(bool visible) {
    if (visible && !isVisible()) {
        ensurePolished();
        if (layout())
            layout()->activate();
        // A size set explicitly beforehand is kept.
        if (!testAttribute(Qt::WA_Resized))
            adjustSize();
        if (!FGlyphsScaled) // once, as the dialog was designed at 96 ppi
            ScaleButtonGlyphs(this, 96, FormPPI(this));
        FGlyphsScaled = true;
        // Runs while the window is still hidden and before it is positioned, so what it changes
        // does not flicker.
        FormShow();
        ApplyFormPosition(this, FDefaultMonitor);
        SetKeyPreview(true);
    } else if (!visible) {
        SetKeyPreview(false);
    }
    QDialog::setVisible(visible);
}

void TBaseDialog::done(int result) {
    if (result == QDialog::Accepted) {
        // The edits have no meta-object of their own, so they are told apart by their type.
        for (QLineEdit* line : findChildren<QLineEdit*>()) {
            auto* edit = dynamic_cast<TRangeEdit*>(line);
            // Fields that are hidden, also by a tab page not in front, or disabled do not block
            // closing.
            if (!edit || !edit->isVisible() || !edit->isEnabled() || !edit->RangeCheck())
                continue;
            if (edit->RangeError()) {
                // Leaving it (to click OK) found the error and reports it; the dialog
                // stays open with the edit focused.
                edit->setFocus(Qt::OtherFocusReason);
                return;
            }
            if (edit == focusWidget()) {
                // Enter or a button that takes no focus: the field was never left.
                try {
                    // A throw here means the value was refused: the message is shown and the
                    // dialog stays open, and the exception does not escape into Qt's event
                    // handling.
                    edit->DoExit();
                } catch (const Exception& e) {
                    edit->setFocus(Qt::OtherFocusReason);
                    ErrorDialog(e.what());
                    return;
                }
            }
        }
    }
    QDialog::done(result);
}

bool TBaseDialog::FormKeyDown(QKeyEvent* key) {
    if (key->key() != Qt::Key_F11)
        return false;
    ShowTypedMessage(FocusedHint(), mdtCustom);
    return true;
}

std::string TBaseDialog::FocusedHint() const {
    const QWidget* w = focusWidget();
    return w ? w->toolTip().toStdString() : std::string();
}

bool TBaseDialog::eventFilter(QObject* watched, QEvent* event) {
    // A key goes first to the focused control and then up to its parents; it is looked
    // at once, on its way to the first of them.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        // The filter sees events of the whole application, so the key must be aimed at this
        // window's focused control, or at the dialog itself when nothing has the focus.
        const QWidget* first = focusWidget() ? focusWidget() : this;
        if (watched == first && static_cast<QWidget*>(watched)->window() == this)
            return FormKeyDown(static_cast<QKeyEvent*>(event));
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace sl
