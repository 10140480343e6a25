/*
 * Asks for a password, if wanted with a second field to repeat it, and shows its quality as a
 * coloured bar while it is typed. Execute stores the conditions in members, fills the fields and
 * runs the dialog; ShowQuality and done read those members, so they must be set before the dialog
 * runs. done is the gate: it refuses to close on OK while a condition fails, so Execute copies out
 * a password that has passed. ExecuteAnsi wraps Execute for passwords kept in code page 1252.
 */
#include "ui/NewPwdDlg.h"

#include "ui/StyleUtils.h"

#include "foundation/CharsetUtils.h"
#include "foundation/ExtSysUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/PasswordBytes.h"
#include "ui/PasswordStrength.h"
#include "ui/ShowMessageDlg.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace sl {

namespace {

// Sizes in pixels. Both field panels share one height, from which Execute works out the height of
// the dialog.
constexpr int DesignClientWidth = 320;
constexpr int Margin = 10;
constexpr int FieldPanelHeight = 56;
constexpr int BottomHeight = 44;
constexpr int BarWidth = 120, BarHeight = 18;

// One colour channel on a straight line between two values. From 255 to 0, at offset 30 of 60, the
// step is -127.5, rounded to -128, which gives 127. The divisor must not be 0; the caller passes
// at least 1.
int Channel(int from, int to, int offset, int half) {
    return from + static_cast<int>(std::lround(double(offset) * (to - from) / half));
}

void Wipe(QString& text) {
    text.fill(QChar(0));
}

} // namespace

QImage QualityBarImage(QSize size, int quality, const QColor& back, const QColor& textColor) {
    // A new image holds undefined pixels; the loop below paints each column, so none of them
    // remain.
    QImage image(size, QImage::Format_RGB32);
    const int w = size.width();
    const int half = std::max(w / 2, 1);
    const QColor red(255, 0, 0), yellow(255, 255, 0), green(0, 128, 0);
    QPainter painter(&image);
    for (int x = 0; x < w; ++x) {
        const bool left = x < half;
        const QColor& from = left ? red : yellow;
        const QColor& to = left ? yellow : green;
        const int offset = left ? x : x - half;
        // For an odd width the right part is one column wider, so it has its own span. At a width
        // of 120 the colour is pure red at column 0 and pure yellow at column 60, and nearly full
        // green at column 119.
        const int span = left ? half : std::max(w - half, 1);
        painter.setPen(QColor(Channel(from.red(), to.red(), offset, span),
                              Channel(from.green(), to.green(), offset, span),
                              Channel(from.blue(), to.blue(), offset, span)));
        painter.drawLine(x, 0, x, size.height() - 1);
    }
    // The full gradient is painted first and the part beyond this column is then covered, so a
    // colour keeps its place whatever the quality. At a width of 120 and a quality of 35, 42
    // columns stay visible.
    const int covered = w * std::clamp(quality, 0, 100) / 100;
    painter.fillRect(QRect(covered, 0, w - covered, size.height()), back);
    // Drawn after the fill, so that the frame stays whole; drawRect reaches one pixel past the
    // given size, hence the minus 1.
    painter.setPen(Qt::black);
    painter.drawRect(0, 0, w - 1, size.height() - 1);
    // The text is black over the colours and in the dialog's text colour over the rest,
    // so that it reads in the dark style too.
    const QRect all(0, 0, w, size.height());
    const QString text = QString::number(quality) + "%";
    // The same text is drawn twice in the same place, each time clipped to one side, so a digit on
    // the border changes colour in the middle.
    painter.setClipRect(QRect(0, 0, covered, size.height()));
    painter.setPen(Qt::black);
    painter.drawText(all, Qt::AlignCenter, text);
    painter.setClipRect(QRect(covered, 0, w - covered, size.height()));
    painter.setPen(textColor);
    painter.drawText(all, Qt::AlignCenter, text);
    return image;
}

// Length counts Unicode characters, not UTF-16 units, so an emoji of two units counts once. Two
// empty fields are accepted whatever the minimum. Too short is reported before a mismatch: with a
// minimum of 8, "abc" and "xyz" give npTooShort, while an empty password with "x" repeated gives
// npMismatch.
TNewPwdCheck CheckNewPassword(const QString& pwd, const QString& repeated, int minLen) {
    const auto length = pwd.toUcs4().size();
    if (pwd == repeated && (length >= minLen || pwd.isEmpty()))
        return npOk;
    if (!pwd.isEmpty() && length < minLen)
        return npTooShort;
    return npMismatch;
}

TNewPwdDialog::TNewPwdDialog(QWidget* parent) : TBaseDialog(parent) {
    setWindowTitle("New password");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    paPwd = new QWidget(this);
    paPwd->setFixedHeight(FieldPanelHeight);
    auto* pwd = new QGridLayout(paPwd);
    pwd->setContentsMargins(Margin, 6, Margin, 2);
    pwd->setVerticalSpacing(2);
    lblPwd = new QLabel("Enter password:", paPwd);
    edtPwd = new QLineEdit(paPwd);
    edtPwd->setEchoMode(QLineEdit::Password);
    edtPwd->setPlaceholderText("Password");
    lblPwd->setBuddy(edtPwd);
    btnShow = new QToolButton(paPwd);
    btnShow->setCheckable(true);
    btnShow->setIcon(RevealIcon(btnShow));
    btnShow->setToolTip("Show password");
    // A click on the button leaves the focus in the field being typed in; Tab still reaches the
    // button.
    btnShow->setFocusPolicy(Qt::TabFocus);
    pwd->addWidget(lblPwd, 0, 0, 1, 2);
    pwd->addWidget(edtPwd, 1, 0);
    pwd->addWidget(btnShow, 1, 1);
    layout->addWidget(paPwd);

    paConfirm = new QWidget(this);
    paConfirm->setFixedHeight(FieldPanelHeight);
    auto* confirm = new QGridLayout(paConfirm);
    confirm->setContentsMargins(Margin, 2, Margin, 6);
    confirm->setVerticalSpacing(2);
    lblRepPwd = new QLabel("Repeat password:", paConfirm);
    edtRepPwd = new QLineEdit(paConfirm);
    edtRepPwd->setEchoMode(QLineEdit::Password);
    edtRepPwd->setPlaceholderText("Confirm password");
    lblRepPwd->setBuddy(edtRepPwd);
    confirm->addWidget(lblRepPwd, 0, 0);
    confirm->addWidget(edtRepPwd, 1, 0);
    layout->addWidget(paConfirm);
    // The height Execute adds when the repeat panel is shown.
    hgt = FieldPanelHeight;

    paBottom = new QWidget(this);
    paBottom->setFixedHeight(BottomHeight);
    const TButtonRow row = MakeOkCancelRow(this);
    OKBtn = row.OK;
    CancelBtn = row.Cancel;
    paBottom->setLayout(row.Layout);
    row.Layout->setContentsMargins(Margin, 6, Margin, 10);
    lblQuality = new QLabel("Quality:", paBottom);
    imgBar = new QLabel(paBottom);
    imgBar->setFixedSize(BarWidth, BarHeight);
    // Put in front of the buttons, so that the label and the bar share their row.
    row.Layout->insertWidget(0, lblQuality);
    row.Layout->insertWidget(1, imgBar);
    layout->addWidget(paBottom);

    connect(btnShow, &QToolButton::toggled, this, [this](bool on) { ShowPassword(on); });
    connect(edtPwd, &QLineEdit::textChanged, this, [this] { ShowQuality(); });
    connect(edtPwd, &QLineEdit::editingFinished, this, [this] { ShowQuality(); });

    resize(DesignClientWidth, height());
    TranslateForm();
}

TNewPwdDialog::~TNewPwdDialog() {
    QString a = edtPwd->text(), b = edtRepPwd->text();
    // QString copies share their characters, and filling a shared one first makes a new copy. The
    // fields therefore let go of their texts before the two strings are overwritten. Clearing can
    // still run ShowQuality, which needs the widgets that exist until this body ends.
    edtPwd->clear();
    edtRepPwd->clear();
    Wipe(a);
    Wipe(b);
}

std::string TNewPwdDialog::FocusedHint() const {
    // A field describes itself by its placeholder; anything else that has the focus gets the hint
    // of the base class.
    if (const auto* edit = qobject_cast<const QLineEdit*>(focusWidget()))
        if (!edit->placeholderText().isEmpty())
            return edit->placeholderText().toStdString();
    return TBaseDialog::FocusedHint();
}

void TNewPwdDialog::ShowQuality() {
    const QString text = edtPwd->text();
    // Length is counted as in CheckNewPassword. With a minimum of 8, seven characters show 0%
    // however varied they are.
    FBarQuality = text.toUcs4().size() < FMinLen ? 0 : PasswordQuality(text.toStdString());
    imgBar->setPixmap(QPixmap::fromImage(QualityBarImage(imgBar->size(), FBarQuality,
                                                         palette().color(QPalette::Window),
                                                         palette().color(QPalette::WindowText))));
}

void TNewPwdDialog::ShowPassword(bool show) {
    const auto mode = show ? QLineEdit::Normal : QLineEdit::Password;
    edtPwd->setEchoMode(mode);
    edtRepPwd->setEchoMode(mode);
}

// Returning without calling the base class keeps the dialog open, with the focus on the field to
// correct. Results other than OK go straight through.
void TNewPwdDialog::done(int result) {
    if (result == mrOk) {
        // Length and repetition are checked only when the repeat field is in use; without it a
        // short password is accepted and merely shows a quality of 0.
        if (FConf) {
            switch (CheckNewPassword(edtPwd->text(), edtRepPwd->text(), FMinLen)) {
            case npOk:
                break;
            case npTooShort:
                ErrorDialog(SafeFormat(
                    dgettext("dialogs", "Minimum length of password is %u characters"), FMinLen));
                edtPwd->setFocus();
                return;
            case npMismatch:
                ErrorDialog(dgettext("dialogs", "Passwords do not match!"));
                edtRepPwd->setFocus();
                return;
            }
        }
        // Runs with or without the repeat field. ExecuteAnsi relies on it when it converts the
        // text again after the dialog has closed.
        if (FAnsi && !Utf8ToCp1252(edtPwd->text().toStdString())) {
            // Changing a character to "?" would give a password nobody typed.
            ErrorDialog(dgettext("dialogs", "The password contains characters that cannot be "
                                            "used here. Please choose other characters."));
            edtPwd->setFocus();
            return;
        }
    }
    TBaseDialog::done(result);
}

bool TNewPwdDialog::Execute(QPoint pos, const std::string& title, std::string& pwd, bool confirm,
                            bool show, int minLen) {
    SetPosition(pos, false);
    setWindowTitle(QString::fromStdString(title));
    // The old password is put into the fields only when it may be shown; otherwise both start
    // empty and the show button is hidden.
    const QString start = show ? QString::fromStdString(pwd) : QString();
    edtPwd->setText(start);
    edtRepPwd->setText(start);
    btnShow->setVisible(show);
    // If the button was left pressed by an earlier run, this triggers ShowPassword and hides the
    // characters in both fields again.
    btnShow->setChecked(false);
    FConf = confirm;
    FMinLen = std::max(minLen, 0);
    // Filling the field may already have drawn the bar, but with the minimum of the previous run;
    // an unchanged text draws nothing at all.
    ShowQuality();
    paConfirm->setVisible(confirm);
    edtRepPwd->setFocusPolicy(confirm ? Qt::StrongFocus : Qt::NoFocus);
    edtPwd->setFocus();
    // Showing or hiding the repeat panel changes the layout, so it is worked out anew before the
    // size is set. The height is 56 + 44 = 100 without the panel and 156 with it.
    layout()->invalidate();
    layout()->activate();
    resize(width(), paPwd->height() + paBottom->height() + (confirm ? hgt : 0));
    if (exec() != mrOk)
        return false;
    QString text = edtPwd->text();
    // The old characters are overwritten first, because the assignment may take new memory and
    // leave them behind. When the dialog is cancelled, pwd is not touched.
    WipeString(pwd);
    pwd = text.toStdString();
    Wipe(text);
    return true;
}

bool TNewPwdDialog::Execute(const std::string& title, std::string& pwd, bool confirm, bool show,
                            int minLen) {
    return Execute(DefaultPos, title, pwd, confirm, show, minLen);
}

bool TNewPwdDialog::ExecuteAnsi(QPoint pos, const std::string& title, std::string& pwd,
                                bool confirm, bool show, int minLen) {
    // Bytes that form valid UTF-8 are taken as such, the rest as code page 1252: a lone byte E9
    // becomes "é". The result is in code page 1252 either way.
    std::string text = IsValidUtf8(pwd) ? pwd : Cp1252ToUtf8(pwd);
    // Set only while the dialog runs, so that a later plain Execute on the same object accepts all
    // characters.
    FAnsi = true;
    const bool ok = Execute(pos, title, text, confirm, show, minLen);
    FAnsi = false;
    if (ok) {
        std::optional<std::string> bytes = Utf8ToCp1252(text);
        WipeString(pwd);
        pwd = *bytes; // checked before the dialog closed
        WipeString(*bytes);
    }
    // The working copy is overwritten whether or not the user chose OK.
    WipeString(text);
    return ok;
}

bool NewPasswordEx(QPoint pos, const std::string& title, std::string& pwd, bool confirm, bool show,
                   int minLen) {
    // A new dialog for each call, placed over the window active at that moment.
    TNewPwdDialog dialog(QApplication::activeWindow());
    return dialog.Execute(pos, title, pwd, confirm, show, minLen);
}

bool NewPassword(QPoint pos, const std::string& title, std::string& pwd) {
    // No repeat field and no old password shown. The 8 therefore acts on the quality bar alone,
    // since done checks the length only together with the repeat field.
    return NewPasswordEx(pos, title, pwd, false, false, 8);
}

} // namespace sl
