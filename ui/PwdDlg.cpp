#include "ui/PwdDlg.h"

#include "ui/StyleUtils.h"

#include "foundation/PasswordBytes.h"

#include <QApplication>
#include <QByteArray>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace sl {

namespace {

constexpr int DesignClientWidth = 360;
constexpr int PromptLeft = 10;

// Prompts come with CR LF line ends; a label breaks at LF alone.
QString DisplayText(const std::string& text) {
    return QString::fromStdString(text).replace("\r\n", "\n");
}

void Wipe(QByteArray& bytes) {
    bytes.fill('\0');
}

void Wipe(QString& text) {
    text.fill(QChar(0));
}

} // namespace

TPasswordDialog::TPasswordDialog(QWidget* parent) : TBaseDialog(parent) {
    // No border icons: the dialog is answered with its buttons or Escape.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnTop = new QWidget(this);
    lblPrompt = new QLabel(pnTop);
    QFont bold = lblPrompt->font();
    bold.setBold(true);
    lblPrompt->setFont(bold);
    // A click gives the prompt the focus (F11 then shows its hint), Tab does not: after
    // Cancel, Tab comes back to the field.
    lblPrompt->setFocusPolicy(Qt::ClickFocus);
    lblPrompt->setWordWrap(false);
    // Centred in its room: the lines keep a margin to the top edge as to the field below.
    lblPrompt->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblPrompt->setProperty("notranslate", true); // the caller's text
    layout->addWidget(pnTop);

    // The panels below the prompt are as high as their font needs, no higher.
    pnInput = new QWidget(this);
    pnInput->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* input = new QGridLayout(pnInput);
    input->setContentsMargins(PromptLeft, 4, PromptLeft, 4);
    input->setVerticalSpacing(2);
    lblPwd = new QLabel("Password:", pnInput);
    edtPwd = new QLineEdit(pnInput);
    edtPwd->setEchoMode(QLineEdit::Password);
    edtPwd->setPlaceholderText("Password");
    edtPwd->setToolTip("Password");
    lblPwd->setBuddy(edtPwd);
    bbPaste = new QToolButton(pnInput);
    bbPaste->setIcon(PasteIcon(bbPaste));
    bbPaste->setToolTip("Paste from clipboard");
    bbPaste->setFocusPolicy(Qt::TabFocus);
    input->addWidget(lblPwd, 0, 0, 1, 2);
    input->addWidget(edtPwd, 1, 0);
    input->addWidget(bbPaste, 1, 1);
    layout->addWidget(pnInput);

    gbEncrypt = new QGroupBox("AES encryption depth:", this);
    gbEncrypt->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* encrypt = new QHBoxLayout(gbEncrypt);
    encrypt->setContentsMargins(PromptLeft, 2, PromptLeft, 2);
    rbEncAuto = new QRadioButton("Automatic", gbEncrypt);
    rbEnc128 = new QRadioButton("128 bit", gbEncrypt);
    rbEnc256 = new QRadioButton("256 bit", gbEncrypt);
    encrypt->addWidget(rbEncAuto);
    encrypt->addWidget(rbEnc128);
    encrypt->addWidget(rbEnc256);
    rbEncAuto->setChecked(true);
    // The group keeps the dialog's side margins, as the fields above it do.
    auto* encryptRow = new QHBoxLayout();
    encryptRow->setContentsMargins(PromptLeft, 0, PromptLeft, 0);
    encryptRow->addWidget(gbEncrypt);
    layout->addLayout(encryptRow);

    pnBottom = new QWidget(this);
    pnBottom->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    const TButtonRow row = MakeOkCancelRow(this);
    OKBtn = row.OK;
    CancelBtn = row.Cancel;
    pnBottom->setLayout(row.Layout);
    row.Layout->setContentsMargins(PromptLeft, 6, PromptLeft, 8);
    btnSkip = new QPushButton("Skip", pnBottom);
    btnSkip->setAutoDefault(false);
    row.Layout->insertWidget(0, btnSkip);
    // Tab goes along the row from left to right, Skip first.
    setTabOrder(btnSkip, OKBtn);
    setTabOrder(OKBtn, CancelBtn);
    layout->addWidget(pnBottom);

    connect(btnSkip, &QPushButton::clicked, this, [this] { done(mrYes); });
    connect(bbPaste, &QToolButton::clicked, this, [this] { PastePassword(); });
    // Typing never puts a line break into the field, so one before the cursor ends a
    // pasted or dropped text, whichever way it came in.
    connect(edtPwd, &QLineEdit::textEdited, this, [this] { DropPastedLineBreaks(); });

    resize(DesignClientWidth, height());
    TranslateForm();
}

TPasswordDialog::~TPasswordDialog() {
    ClearField();
}

void TPasswordDialog::reject() {
    // Escape: the answer is Cancel.
    done(mrCancel);
}

std::string TPasswordDialog::FocusedHint() const {
    if (const auto* edit = qobject_cast<const QLineEdit*>(focusWidget()))
        if (!edit->placeholderText().isEmpty())
            return edit->placeholderText().toStdString();
    return TBaseDialog::FocusedHint();
}

void TPasswordDialog::PastePassword() {
    ClearField();
    edtPwd->paste();
    DropPastedLineBreaks();
}

void TPasswordDialog::DropPastedLineBreaks() {
    const int end = edtPwd->cursorPosition();
    QString text = edtPwd->text();
    int start = end;
    while (start > 0 && (text[start - 1] == '\r' || text[start - 1] == '\n'))
        --start;
    if (start < end) {
        // Removed in the field itself, so that it makes no further copy of the password.
        edtPwd->setSelection(start, end - start);
        edtPwd->del();
    }
    // Once the field holds a text of its own, this copy is the old one's last owner.
    Wipe(text);
}

void TPasswordDialog::ClearField() {
    // The field hands its text over and is emptied; the copy, then the only one left,
    // is overwritten in place.
    QString text = edtPwd->text();
    edtPwd->clear();
    Wipe(text);
}

int TPasswordDialog::Run(QPoint pos, const std::string& title, const std::string& prompt, bool skip,
                         bool enc, std::string& pwd, int& encMode) {
    SetPosition(pos, false);
    setWindowTitle(QString::fromStdString(title));

    // The prompt area: as many line heights as the prompt has lines, plus margins.
    const QFontMetrics metrics(lblPrompt->font());
    lblPrompt->setText(DisplayText(prompt));
    // The label's own measure of its lines: it takes the last glyph's overhang into account.
    const int w = lblPrompt->sizeHint().width();
    const int m = MulDiv(2, FormPPI(this), 96);
    const int promptHeight = CountLines(prompt) * (metrics.height() + m) + 2 * m;
    lblPrompt->setGeometry(PromptLeft, m, w, promptHeight);
    pnTop->setFixedHeight(2 * m + promptHeight);

    ClearField();
    btnSkip->setVisible(skip);
    edtPwd->setFocus();
    gbEncrypt->setVisible(enc);
    // The layout's minimum follows the shown panels before the size is set.
    layout()->invalidate();
    layout()->activate();

    // The dialog widens for long prompt lines, never narrows; a line takes the label's
    // margin on both sides, so that no line is cut at the right edge.
    const int width = std::max(this->width(), 2 * PromptLeft + w);
    const int height = layout()->minimumSize().height();
    pnTop->resize(width, pnTop->height());
    resize(width, height);

    if (encMode == emAes128)
        rbEnc128->setChecked(true);
    else if (encMode == emAes256)
        rbEnc256->setChecked(true);
    else
        rbEncAuto->setChecked(true);

    const int result = exec();
    if (result != mrOk) {
        ClearField();
        return result;
    }
    QString text = edtPwd->text();
    edtPwd->clear();
    QByteArray bytes = text.toUtf8();
    Wipe(text);
    pwd.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    Wipe(bytes);
    if (enc)
        encMode = rbEnc128->isChecked() ? emAes128 : rbEnc256->isChecked() ? emAes256 : emAuto;
    return mrOk;
}

int TPasswordDialog::Execute(QPoint pos, const std::string& title, const std::string& prompt,
                             bool skip, bool enc, std::string& pwd, int& encMode) {
    return Run(pos, title, prompt, skip, enc, pwd, encMode);
}

int TPasswordDialog::ExecuteAnsi(QPoint pos, const std::string& title, const std::string& prompt,
                                 bool skip, bool /*enc*/, std::string& pwd, int& encMode) {
    std::string text;
    const int result = Run(pos, title, prompt, skip, false, text, encMode);
    if (result == mrOk) {
        std::vector<std::string> forms = PasswordBytes(text);
        pwd = forms.front();
        for (std::string& form : forms)
            WipeString(form);
    }
    WipeString(text);
    return result;
}

int TPasswordDialog::ExecuteAnsi(QPoint pos, const std::string& title, const std::string& prompt,
                                 std::string& pwd) {
    int encMode = emAuto;
    return ExecuteAnsi(pos, title, prompt, false, false, pwd, encMode);
}

int TPasswordDialog::ExecuteAnsi(const std::string& title, const std::string& prompt,
                                 std::string& pwd) {
    return ExecuteAnsi(DefaultPos, title, prompt, pwd);
}

int InputPasswordEx(QPoint pos, const std::string& title, const std::string& prompt, bool skip,
                    bool enc, std::string& pwd, int& encMode) {
    TPasswordDialog dialog(QApplication::activeWindow());
    return dialog.Execute(pos, title, prompt, skip, enc, pwd, encMode);
}

int InputAnsiPasswordEx(QPoint pos, const std::string& title, const std::string& prompt, bool skip,
                        bool /*enc*/, std::string& pwd, int& encMode) {
    TPasswordDialog dialog(QApplication::activeWindow());
    return dialog.ExecuteAnsi(pos, title, prompt, skip, false, pwd, encMode);
}

int InputPassword(const std::string& title, const std::string& prompt, bool skip,
                  std::string& pwd) {
    int encMode = emAuto;
    return InputAnsiPasswordEx(DefaultPos, title, prompt, skip, false, pwd, encMode);
}

} // namespace sl
