/*
 * Shows a text as lines in a modal editor and hands the edited lines back only on OK. Execute does
 * the work in a fixed order: it places the dialog, fills the memo, measures the widest line,
 * widens the dialog to fit, and then runs it. The text comes in and goes out either as plain lines
 * or as a comma text, one entry per line. MemoClientWidth holds the width rule apart from any
 * widget.
 */
#include "ui/MemoDlg.h"

#include "ui/DelimitedText.h"
#include "ui/ShowMessageDlg.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace sl {

// With a client width of 301 and a work area of 1920, a widest line of 200 needs 220 and the width
// stays 301; 400 gives 440; 2000 would need 2200 and is cut to 960.
int MemoClientWidth(int clientWidth, int widest, int workAreaWidth) {
    const int w = MulDiv(widest, 110, 100);
    if (clientWidth >= w)
        return clientWidth;
    return std::min(w, workAreaWidth / 2);
}

TMemoDialog::TMemoDialog(QWidget* parent) : TBaseDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle("Dialog");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 8);
    Descriptor = new QLabel(this);
    Descriptor->setProperty("notranslate", true);
    layout->addWidget(Descriptor);
    Memo = new QPlainTextEdit(this);
    // With the bar permanently shown, the width that Execute measures around the text does not
    // depend on the number of lines.
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setProperty("notranslate", true);
    // Tab leaves the text for the buttons: the lists edited here hold no tabs.
    Memo->setTabChangesFocus(true);
    layout->addWidget(Memo, 1);
    const TButtonRow row = MakeOkCancelRow(this);
    OKBtn = row.OK;
    CancelBtn = row.Cancel;
    layout->addLayout(row.Layout);
    resize(301, 146);
    // Comes last, when all the widgets exist.
    TranslateForm();
}

TMemoDialog::~TMemoDialog() = default;

bool TMemoDialog::FormKeyDown(QKeyEvent* key) {
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        (key->modifiers() & Qt::ControlModifier)) {
        // Goes through the button, so the key does just what a click on OK does.
        OKBtn->click();
        return true;
    }
    return TBaseDialog::FormKeyDown(key);
}

bool TMemoDialog::Execute(QPoint pos, const std::string& titel, const std::string& desc,
                          std::string& text, bool useCommaText) {
    // The position comes first, because the screen whose width limits the dialog is looked up from
    // it below.
    SetFormPosition(this, pos, false);
    setWindowTitle(QString::fromStdString(titel));
    Descriptor->setText(QString::fromStdString(desc));
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    const std::vector<std::string> lines = useCommaText ? CommaTextToList(text) : TextToLines(text);
    QStringList qlines;
    for (const std::string& line : lines)
        qlines << QString::fromStdString(line);
    Memo->setPlainText(qlines.join('\n'));
    const int widest = GetMaxListWidth(qlines, Memo->font());
    Memo->setToolTip(QString::fromStdString(desc));
    Memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QTextCursor cursor = Memo->textCursor();
    // The cursor goes to the end of the text. The original may be longer than what the memo shows:
    // the comma text "a b",c with its quotes has 7 characters, its two lines have 5. The document
    // counts one closing separator more than it has positions, hence the minus 1.
    cursor.setPosition(std::min(int(QString::fromStdString(text).size()),
                                int(Memo->document()->characterCount()) - 1));
    Memo->setTextCursor(cursor);
    const QScreen* screen = ScreenNearest(geometry().topLeft());
    const int workWidth = screen ? screen->availableGeometry().width() : 1024;
    // The line needs the memo's frame, scroll bar and text margins beside it, or it wraps.
    layout()->activate();
    // The viewport has its real width only after the layout has run. With a width of 301, a
    // viewport of 260, a margin of 4 and a cursor of 1, this gives 41 + 8 + 1 + 1 = 51.
    const int chrome = width() - Memo->viewport()->width() +
                       2 * static_cast<int>(std::ceil(Memo->document()->documentMargin())) +
                       Memo->cursorWidth() + 1;
    resize(MemoClientWidth(width(), widest + chrome, workWidth), height());
    Memo->setFocus();
    if (exec() != mrOk)
        return false;
    std::vector<std::string> out;
    // Splitting an empty string gives one empty line, which is why emptiness is tested on the
    // whole text.
    const QStringList edited = Memo->toPlainText().split('\n');
    // An empty memo holds no lines.
    if (!Memo->toPlainText().isEmpty())
        for (const QString& line : edited)
            out.push_back(line.toStdString());
    text = useCommaText ? ListToCommaText(out) : LinesToText(out);
    return true;
}

bool InputMemo(QPoint pos, const std::string& titel, const std::string& desc, std::string& text) {
    TMemoDialog dialog;
    return dialog.Execute(pos, titel, desc, text, false);
}

} // namespace sl
