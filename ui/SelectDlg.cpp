/*
 * Shows a message box with a caption, an optional check box and rows of choice buttons, and
 * returns the pressed one as a number. Execute stores the caller's values in fields; FormShow
 * builds the buttons from them, measures the texts and has SelectLayout, which touches no widget,
 * compute the rectangles. A click writes its button's tag to Selection, and SelectResult joins
 * that with the check box state. A preselection packs a button index and the option bit into one
 * int, which PreSelectedButton and PreSelectsOption take apart.
 */
#include "ui/SelectDlg.h"

#include "foundation/BuConsts.h"
#include "foundation/LangUtils.h"
#include "ui/ShowMessageDlg.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <memory>

namespace sl {

namespace {

constexpr int DefaultButtonWidth = 105;

QString Tr(std::string_view text) {
    return QString::fromStdString(dgettext("dialogs", text));
}

} // namespace

QString SelectCaption(TMsgDlgType type) {
    switch (type) {
    case mtWarning:
        return Tr("Warning");
    case mtError:
        return Tr("Error");
    case mtInformation:
        return Tr("Information");
    case mtConfirmation:
        return Tr("Confirm");
    case mtCustom:
        break;
    }
    return {};
}

// The low 8 bits hold the index; a negative value is not masked, since -1 & 0xff would be 255. An
// index equal to choices is valid and means the closing button after the choices: with 3 choices,
// 3 stays 3 and 4 becomes -1.
int PreSelectedButton(int preSelection, int choices) {
    int sel = preSelection > 0 ? (preSelection & 0xff) : preSelection;
    if (sel > choices || sel < 0)
        sel = -1;
    return sel;
}

// The sign is tested first because -1 has every bit set and would otherwise read as a checked
// option.
bool PreSelectsOption(int preSelection) {
    return preSelection > 0 && (preSelection & SelectOptionBit) != 0;
}

// A negative selection is returned as it is, so the check box state is dropped when the box is
// cancelled.
int SelectResult(int selection, bool optionChecked) {
    return selection >= 0 && optionChecked ? selection + SelectOptionBit : selection;
}

// Example at 96 PPI with default button width, font height 16, two short lines, one choice and no
// option: B is 105 and C is 385, the message is 325 x 48 at (50, 10), the buttons are 38 high at x
// 160 and 270, y 78, and the client area is 385 x 126.
TSelectLayout SelectLayout(const TSelectLayoutInput& in) {
    const auto S = [&](int v) { return MulDiv(v, in.Ppi, 96); };
    const int B =
        std::max(S(in.ButtonWidth > 0 ? in.ButtonWidth : DefaultButtonWidth), in.MinButtonWidth);
    int C = S(70) + 3 * B;
    const int L = S(50), M = S(10), G = S(5);
    TSelectLayout out;

    int T = std::max(in.Bold ? in.TextWidth * 5 / 4 : in.TextWidth, in.MinTextWidth);
    const int textHeight = in.Lines * (in.FontHeight * 12 / 10) + M;
    if (T < C - L - M)
        T = C - L - M;
    else
        C = T + L + M;
    out.Message = QRect(L, S(10), T, textHeight);
    int Y = out.Message.y() + textHeight + 2 * M;
    const int H = in.FontHeight * 24 / 10;
    const int rowStep = H * 30 / 26;

    if (in.HasOption) {
        // The option starts half a margin above Y but Y moves by its full height, which leaves
        // that half margin between it and the buttons.
        out.Option = QRect(L, Y - M / 2, C - L - M, in.OptionHeight);
        Y += in.OptionHeight;
    }

    const int n = std::max(in.Choices, 0);
    const int X0 = C - 3 * B - 4 * G;
    out.Buttons.resize(size_t(n) + 1);
    const int fullRows = n / 3;
    for (int r = 0; r < fullRows; ++r) {
        for (int c = 0; c < 3; ++c)
            out.Buttons[size_t(3 * r + c)] = QRect(X0 + c * (B + G), Y, B, H);
        Y += rowStep;
    }
    // The last row stands at the right end of the three columns.
    const int last = n % 3 + 1;
    // With 4 choices there are 5 buttons: indices 0 to 2 fill the first row, last is 4 % 3 + 1 =
    // 2, and indices 3 and 4 go to columns 1 and 2. With 3 choices last is 1, and the closing
    // button has a row to itself.
    for (int k = 0; k < last; ++k) {
        const int c = 3 - last + k;
        out.Buttons[size_t(3 * fullRows + k)] = QRect(X0 + c * (B + G), Y, B, H);
    }
    out.Client = QSize(C, Y + rowStep + G);
    return out;
}

// ---- the box ----

TSelectDialog::TSelectDialog(QWidget* parent) : TBaseDialog(parent) {
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setWindowTitle("Dialog");
    imgIcon = new QLabel(this);
    imgIcon->setGeometry(5, 15, 32, 32);
    stCaption = new QLabel(this);
    stCaption->setGeometry(50, 10, 320, 16);
    stCaption->setTextFormat(Qt::PlainText);
    stCaption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    stCaption->setProperty("notranslate", true); // the caller's text
    cbOption = new QCheckBox(this);
    cbOption->setProperty("notranslate", true);
    const QStyle* st = style();
    // Execute uses the dialog type as the index into this list, so the order must follow the
    // values of TMsgDlgType.
    ilIcons = {QSize(32, 32),
               {st->standardIcon(QStyle::SP_MessageBoxWarning),
                st->standardIcon(QStyle::SP_MessageBoxCritical),
                st->standardIcon(QStyle::SP_MessageBoxInformation),
                st->standardIcon(QStyle::SP_MessageBoxQuestion)}};
    resize(385, 145);
    TranslateForm();
    ActiveScreenReader = QAccessible::isActive();
    ScaleImageList(ilIcons, 96, FormPPI(this));
}

TSelectDialog::~TSelectDialog() = default;

void TSelectDialog::FreeButtons() {
    for (QPushButton* b : FButtonsMade)
        std::unique_ptr<QPushButton>{b}; // children of the form, made for one show
    FButtonsMade.clear();
}

int TSelectDialog::Execute(QPoint pos, const std::string& title, const std::string& caption,
                           TMsgDlgType dlgType, uint32_t captionFormat, const TButtonArray& buttons,
                           const std::string& option, int buttonWidth, int preSelection,
                           const std::string& defaultButton) {
    setWindowTitle(title.empty() ? SelectCaption(dlgType) : QString::fromStdString(title));
    FCaption = QString::fromStdString(caption);
    FOption = QString::fromStdString(option);
    FDefault = QString::fromStdString(defaultButton);
    FButtons = buttons;
    FBw = buttonWidth;
    FPreSel = preSelection;
    QFont font = this->font();
    font.setBold(captionFormat & fsBold);
    font.setItalic(captionFormat & fsItalic);
    font.setUnderline(captionFormat & fsUnderline);
    font.setStrikeOut(captionFormat & fsStrikeOut);
    stCaption->setFont(font);
    imgIcon->setVisible(dlgType != mtCustom);
    if (dlgType != mtCustom)
        imgIcon->setPixmap(ilIcons.Pixmap(size_t(dlgType), devicePixelRatioF()));
    SetFormPosition(this, pos, false);
    exec();
    const int result = SelectResult(Selection, cbOption->isChecked());
    // Only after exec has returned: a click handler runs inside its button's own signal, where the
    // button must not be deleted.
    FreeButtons();
    return result;
}

void TSelectDialog::FormShow() {
    FreeButtons();
    const int ppi = FormPPI(this);
    QString shown = FCaption;
    shown.replace("\r\n", "\n");
    TSelectLayoutInput in;
    in.Ppi = ppi;
    in.ButtonWidth = FBw;
    in.Choices = int(FButtons.size());
    in.TextWidth = GetMaxTextWidthFont(FCaption, font());
    in.Lines = CountLines(FCaption.toStdString());
    in.Bold = stCaption->font().bold();
    in.FontHeight = QFontMetrics(font()).height();
    in.HasOption = !FOption.isEmpty();
    stCaption->setText(shown);
    in.MinTextWidth = stCaption->sizeHint().width();

    // The buttons first: a text wider than the design width in this font widens the columns.
    const int n = in.Choices;
    for (int i = 0; i <= n; ++i) {
        auto* b = new QPushButton(this);
        b->setProperty("notranslate", true);
        const bool last = i == n;
        // The closing button gives -1, but as the only button it gives 0, so a plain message
        // counts as answered and can report its option.
        const int tag = last ? (n == 0 ? 0 : -1) : i;
        b->setText(last ? (FDefault.isEmpty() ? Tr("Cancel") : FDefault)
                        : QString::fromStdString(FButtons[size_t(i)]));
        b->setProperty("tag", tag);
        connect(b, &QPushButton::clicked, this, [this, tag] {
            Selection = tag;
            done(mrOk);
        });
        in.MinButtonWidth = std::max(in.MinButtonWidth, b->sizeHint().width());
        FButtonsMade.push_back(b);
    }
    // Reset even without an option: Execute reads the hidden box too, and an old check would add
    // the option bit.
    cbOption->setChecked(false);
    cbOption->setVisible(in.HasOption);
    if (in.HasOption) {
        cbOption->setText(FOption);
        cbOption->setChecked(PreSelectsOption(FPreSel));
        // The box wraps its words within the width it is given.
        const int width = SelectLayout(in).Option.width();
        const int textWidth = std::max(width - 24, 1);
        const QRect wrapped = cbOption->fontMetrics().boundingRect(QRect(0, 0, textWidth, 1 << 20),
                                                                   Qt::TextWordWrap, FOption);
        in.OptionHeight = std::max(cbOption->sizeHint().height(), wrapped.height() + 4);
    }
    // The layout runs again now that OptionHeight is known; the width taken from the first run
    // still holds, as it does not depend on that height.
    const TSelectLayout l = SelectLayout(in);
    stCaption->setGeometry(l.Message);
    stCaption->setFocusPolicy(ActiveScreenReader ? Qt::StrongFocus : Qt::NoFocus);
    if (in.HasOption)
        cbOption->setGeometry(l.Option);

    for (size_t i = 0; i < FButtonsMade.size(); ++i) {
        FButtonsMade[i]->setGeometry(l.Buttons[i]);
        FButtonsMade[i]->show();
    }
    resize(l.Client);
    // Closing the box without a button leaves this at -1, which Execute returns as cancelled.
    Selection = -1;

    // Tab order: the message, then (with a screen reader) the check box, the buttons.
    std::vector<QWidget*> order{stCaption};
    if (ActiveScreenReader && in.HasOption)
        order.push_back(cbOption);
    order.insert(order.end(), FButtonsMade.begin(), FButtonsMade.end());
    if (!ActiveScreenReader && in.HasOption)
        order.push_back(cbOption);
    for (size_t i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);

    // With a screen reader the preselected button gets neither the focus nor the default here;
    // only the option part of FPreSel has an effect.
    if (ActiveScreenReader) {
        stCaption->setFocus(); // the message is read first
    } else {
        const int pre = PreSelectedButton(FPreSel, n);
        QPushButton* focus = pre < 0 ? FButtonsMade.back() : FButtonsMade[size_t(pre)];
        focus->setDefault(true);
        focus->setFocus();
    }
}

bool TSelectDialog::FormKeyDown(QKeyEvent* key) {
    // Escape presses the last button, whatever it returns.
    if (key->key() == Qt::Key_Escape && !FButtonsMade.empty()) {
        // click() goes through the button's own handler, so Selection is set and the box closes
        // just as with the mouse.
        FButtonsMade.back()->click();
        return true;
    }
    return TBaseDialog::FormKeyDown(key);
}

int ExecuteSelectDialog(const std::string& title, const std::string& caption, TMsgDlgType dlgType,
                        uint32_t captionFormat, const TButtonArray& buttons,
                        const std::string& option, int buttonWidth, int preSelection,
                        const std::string& defaultButton) {
    TSelectDialog dialog;
    return dialog.Execute(DefaultPos, title, caption, dlgType, captionFormat, buttons, option,
                          buttonWidth, preSelection, defaultButton);
}

} // namespace sl
