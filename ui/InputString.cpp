#include "ui/InputString.h"

#include "ui/ShowMessageDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace sl {

namespace {
// Design geometry at 96 pixels per inch.
constexpr int FieldLeft = 10, FieldTop = 28, FieldRightGap = 40, SuffixGap = 4;
constexpr int FieldInnerMargin = 8; // the edit's frame and the space around its text
constexpr int ButtonWidth = 75, ButtonHeight = 25, ButtonGap = 8;
} // namespace

TInputStringDialog::TInputStringDialog(QWidget* parent) : TBaseDialog(parent) {
    setWindowTitle("Edit text");
    Descriptor = new QLabel(this);
    Descriptor->setGeometry(FieldLeft, 8, 281, 16);
    Descriptor->setProperty("notranslate", true);
    TextFeld = new QLineEdit(this);
    TextFeld->setGeometry(FieldLeft, FieldTop, 251, 22);
    TextFeld->setProperty("notranslate", true);
    SuffixText = new QLabel(this);
    SuffixText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SuffixText->setProperty("notranslate", true);
    OKBtn = new QPushButton("OK", this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    for (QPushButton* b : {OKBtn, CancelBtn})
        b->setAutoDefault(false);
    connect(OKBtn, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { done(mrCancel); });
    // Enter in the field confirms; Escape cancels through reject().
    connect(TextFeld, &QLineEdit::returnPressed, this, [this] { done(mrOk); });
    resize(301, 96);
    defWidth = 301;
    TranslateForm();
}

TInputStringDialog::~TInputStringDialog() = default;

void TInputStringDialog::setVisible(bool visible) {
    TBaseDialog::setVisible(visible);
    if (visible)
        ShowFromStart(TextFeld);
}

void TInputStringDialog::resizeEvent(QResizeEvent* event) {
    // The field follows the right edge; the suffix and the buttons stay at the right.
    const int w = width();
    TextFeld->setGeometry(FieldLeft, FieldTop, std::max(w - FieldLeft - FieldRightGap, 20), 22);
    SuffixText->setGeometry(TextFeld->geometry().right() + SuffixGap, FieldTop,
                            w - TextFeld->geometry().right() - SuffixGap - 4, 22);
    Descriptor->resize(w - 2 * FieldLeft, Descriptor->height());
    const int top = height() - ButtonHeight - 10;
    CancelBtn->setGeometry(w - ButtonGap - ButtonWidth, top, ButtonWidth, ButtonHeight);
    OKBtn->setGeometry(CancelBtn->x() - ButtonGap - ButtonWidth, top, ButtonWidth, ButtonHeight);
    TBaseDialog::resizeEvent(event);
}

bool TInputStringDialog::Execute(QPoint pos, const std::string& titel, const std::string& desc,
                                 const std::string& suffix, std::string& text) {
    SetFormPosition(this, pos, false);
    if (!titel.empty())
        setWindowTitle(QString::fromStdString(titel));
    Descriptor->setText(QString::fromStdString(desc));
    SuffixText->setText(QString::fromStdString(suffix));
    const QString qtext = QString::fromStdString(text);
    TextFeld->setText(qtext);
    TextFeld->setToolTip(QString::fromStdString(desc));
    TextFeld->setFocus();
    // The text's width and 20 pixels, plus the margins beside the field and the field's
    // own frame and text margins, so that the whole text shows.
    const int wanted = TextFeld->fontMetrics().horizontalAdvance(qtext) + PixelsForForm(20, this) +
                       FieldLeft + FieldRightGap + FieldInnerMargin;
    resize(std::max(defWidth, wanted), height());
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
