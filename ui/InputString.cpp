/*
 * Asks for a single line of text and hands it back only when the dialog ends with OK. The free
 * functions build a dialog for one call and go through Execute, which fills the widgets, widens
 * the window to suit the text and then blocks in exec(). The caller's string is both the starting
 * value and the result.
 */
#include "ui/InputString.h"

#include "ui/ShowMessageDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace sl {

TInputStringDialog::TInputStringDialog(QWidget* parent) : TBaseDialog(parent) {
    setWindowTitle("Edit text");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 10);
    Descriptor = new QLabel(this);
    Descriptor->setProperty("notranslate", true);
    layout->addWidget(Descriptor);
    auto* field = new QHBoxLayout;
    TextFeld = new QLineEdit(this);
    TextFeld->setProperty("notranslate", true);
    SuffixText = new QLabel(this);
    SuffixText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SuffixText->setProperty("notranslate", true);
    field->addWidget(TextFeld, 1);
    field->addWidget(SuffixText);
    layout->addLayout(field);
    layout->addStretch(1);
    const TButtonRow row = MakeOkCancelRow(this);
    OKBtn = row.OK;
    CancelBtn = row.Cancel;
    layout->addLayout(row.Layout);
    // Enter in the field confirms; Escape cancels through reject().
    connect(TextFeld, &QLineEdit::returnPressed, this, [this] { done(mrOk); });
    resize(301, 96);
    // The least width Execute gives the window, however short the text is.
    defWidth = 301;
    TranslateForm();
}

TInputStringDialog::~TInputStringDialog() = default;

// exec() shows the dialog through here, after Execute has set the text and the size, so
// ShowFromStart works on the final field.
void TInputStringDialog::setVisible(bool visible) {
    TBaseDialog::setVisible(visible);
    if (visible)
        ShowFromStart(TextFeld);
}

bool TInputStringDialog::Execute(QPoint pos, const std::string& titel, const std::string& desc,
                                 const std::string& suffix, std::string& text) {
    SetFormPosition(this, pos, false);
    // An empty title keeps the caption the window already has.
    if (!titel.empty())
        setWindowTitle(QString::fromStdString(titel));
    Descriptor->setText(QString::fromStdString(desc));
    SuffixText->setText(QString::fromStdString(suffix));
    const QString qtext = QString::fromStdString(text);
    TextFeld->setText(qtext);
    TextFeld->setToolTip(QString::fromStdString(desc));
    TextFeld->setFocus();
    // The text's width and 20 pixels, plus what the dialog needs beside the field (its
    // margins, the suffix) and the field's own frame and text margins, so that the whole
    // text shows.
    layout()->activate();
    // Needs the activated layout above, since a new suffix changes the field's width: a 301 wide
    // dialog with a 221 wide field gives 80.
    const int beside = std::max(width() - TextFeld->width(), 0);
    // The minimum hint also has room for about one character, so an x is taken off.
    const int frame = TextFeld->minimumSizeHint().width() -
                      TextFeld->fontMetrics().horizontalAdvance(QLatin1Char('x'));
    const int wanted = TextFeld->fontMetrics().horizontalAdvance(qtext) + PixelsForForm(20, this) +
                       beside + std::max(frame, 8);
    // With 80 beside the field, a frame of 10 and 20 extra pixels, a text 400 wide asks for 510,
    // while one of 100 asks for 210 and gets 301.
    resize(std::max({defWidth, wanted, minimumSizeHint().width()}),
           std::max(height(), minimumSizeHint().height()));
    // Every other way out leaves the caller's text untouched.
    if (exec() != mrOk)
        return false;
    text = TextFeld->text().toStdString();
    return true;
}

bool InputStringEx(QPoint pos, const std::string& titel, const std::string& desc,
                   const std::string& suffix, std::string& text) {
    TInputStringDialog dialog;
    return dialog.Execute(pos, titel, desc, suffix, text);
}

bool InputSingleString(QPoint pos, const std::string& titel, const std::string& desc,
                       std::string& text) {
    return InputStringEx(pos, titel, desc, {}, text);
}

} // namespace sl
