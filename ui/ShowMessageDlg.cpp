/*
 * Shows a message box, or answers for it in an unattended run, and returns a modal result. The
 * convenience functions all go through MessageDialog, which builds a TShowMsgDialog for the one
 * call and runs its Execute. Execute prepares the buttons, icon, caption and timer and enters the
 * modal loop; FormShow then measures the text and sizes the box, and resizeEvent places the
 * buttons. MsgKindSetup describes each kind, and its third button, btClose, also supplies the
 * answer for Escape and for unattended runs.
 */
#include "ui/ShowMessageDlg.h"

#include "foundation/LangUtils.h"
#include "foundation/PrintLine.h"
#include "ui/QtText.h"
#include "ui/StyleUtils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <iostream>

namespace sl {

namespace {

// Design values, in device-independent pixels.
constexpr int InfoLeft = 45, InfoTop = 15, InfoRightGap = 9;
constexpr int IconLeft = 5, IconSize = 32, GlyphSize = 16;
constexpr int ButtonWidth = 87, CloseWidth = 112, ButtonHeight = 32, ButtonGap = 6;

// The innermost box being shown. It points to a local variable of MessageDialog and owns nothing,
// so it must be put back before that box is destroyed.
TShowMsgDialog* CurrentDialog = nullptr;

struct TUnattended {
    bool On = false;
    TMessageLog Log;
};
// The state is created on first use, so it does not depend on the order in which static objects
// are initialised.
TUnattended& Unattended() {
    static TUnattended state;
    return state;
}

} // namespace

// Starts with a plain Close button, and each kind then changes what differs; a button not assigned
// stays invisible. If def names none of the buttons that test it, the box has no default button.
// Information, warning and error boxes ignore def and make Close the default.
TMsgKindSetup MsgKindSetup(TMsgDialogType kind, TMsgDlgBtn def) {
    TMsgKindSetup s;
    // These names are references into s.Buttons, so assigning to them fills the result.
    auto& [left, center, close] = s.Buttons;
    close = {true, "&Close", mgClose, mrCancel, false};
    const TMsgButtonSetup cancel{true, "Cancel", mgCancel, mrCancel, false};
    switch (kind) {
    case mdtInformation:
        s.Icon = miInformation, s.Caption = "Information";
        close.Default = true;
        break;
    case mdtWarning:
        s.Icon = miWarning, s.Caption = "Warning";
        close.Default = true;
        break;
    case mdtError:
        s.Icon = miError, s.Caption = "Error";
        close.Default = true;
        break;
    case mdtConfirm:
        s.Icon = miQuestion, s.Caption = "Confirm";
        center = {true, "&Yes", mgYes, mrYes, def == mbYes};
        close = {true, "&No", mgNo, mrNo, def == mbNo};
        break;
    case mdtConfirmError:
        s.Icon = miError, s.Caption = "Error";
        // Yes answers mrOk in this kind, not mrYes, so a caller must compare with mrOk.
        center = {true, "&Yes", mgYes, mrOk, def == mbYes};
        close = cancel;
        break;
    case mdtConfirmRetry:
        s.Icon = miError, s.Caption = "Error";
        center = {true, "&Retry", mgRetry, mrRetry, def == mbRetry};
        close = cancel;
        break;
    case mdtConfirmCancel:
        s.Icon = miQuestion, s.Caption = "Confirm";
        center = {true, "&Yes", mgYes, mrYes, def == mbYes};
        close = cancel;
        break;
    case mdtConfirmYesNo:
        s.Icon = miQuestion, s.Caption = "Confirm";
        left = {true, "&Yes", mgYes, mrYes, def == mbYes};
        center = {true, "&No", mgNo, mrNo, def == mbNo};
        close = cancel;
        break;
    // No button is left to press, but MsgTimerInterval gives this kind a positive interval even
    // without a delay, so the box closes by itself. The hidden button keeps mrCancel as the
    // unattended answer.
    case mdtCustom:
        close.Visible = false;
        break;
    }
    return s;
}

// Only the first bar splits: "A|B|C" gives the title "A" and the message "B|C". A leading bar
// gives an empty title, for which MsgCaption falls back to the kind's caption.
TMsgText SplitMsgText(const QString& text) {
    const qsizetype bar = text.indexOf('|');
    if (bar < 0)
        return {QString(), text};
    return {text.left(bar), text.mid(bar + 1)};
}

QString MsgCaption(TMsgDialogType kind, const QString& title) {
    if (!title.isEmpty())
        return title;
    // The default button has no influence on the caption, so any value would do here.
    const std::string caption = MsgKindSetup(kind, mbYes).Caption;
    return caption.empty() ? QString() : QTr(caption);
}

int MsgTimerInterval(TMsgDialogType kind, int delay, const QString& message) {
    if (kind != mdtCustom && delay <= 0)
        return 0;
    if (delay > 0)
        return delay * 1000;
    // Counts code points, so a character stored as a surrogate pair counts once. Ten characters
    // give 1200 + 2000 = 3200 ms.
    return 120 * int(message.toUcs4().size()) + 2000;
}

// Works from right to left, with InfoTop as the right and bottom margin too. A client of 545 x 127
// puts the tops at 80 and the left edges at 418 for close, 325 for center and 232 for left.
std::array<QRect, 3> MsgButtonRects(QSize client) {
    const int top = client.height() - InfoTop - ButtonHeight;
    const QRect close(client.width() - InfoTop - CloseWidth, top, CloseWidth, ButtonHeight);
    const QRect center(close.x() - ButtonGap - ButtonWidth, top, ButtonWidth, ButtonHeight);
    const QRect left(center.x() - ButtonGap - ButtonWidth, top, ButtonWidth, ButtonHeight);
    return {left, center, close};
}

TMsgBoxLayout MsgBoxLayout(TMsgDialogType kind, QSize textExtent) {
    // btCenter counts even where it is hidden.
    int buttons = ButtonWidth + CloseWidth;
    if (kind == mdtConfirmYesNo)
        buttons += ButtonWidth;
    // The text area reaches at least the height the icon needs, 15 + 32 = 47. An error text of 300
    // x 20 thus gives a client 300 + 30 + 45 = 375 wide and 47 + 45 + 32 = 124 high.
    const int least = kind == mdtCustom ? 2 * InfoTop : InfoTop + IconSize;
    TMsgBoxLayout l;
    const int infoHeight = std::max(textExtent.height(), least);
    l.Client = {std::max(textExtent.width(), buttons) + 2 * InfoTop + InfoLeft,
                infoHeight + 3 * InfoTop + ButtonHeight};
    l.Info = QRect(InfoLeft, InfoTop, l.Client.width() - InfoLeft - InfoRightGap, infoHeight);
    l.Buttons = MsgButtonRects(l.Client);
    return l;
}

// ---- the box ----

TShowMsgDialog::TShowMsgDialog(QWidget* parent) : TBaseDialog(parent) {
    imgIcon = new QLabel(this);
    imgIcon->setGeometry(IconLeft, InfoTop, IconSize, IconSize);
    stInfo = new QLabel(this);
    stInfo->setGeometry(InfoLeft, InfoTop, 491, 66);
    stInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    stInfo->setTextFormat(Qt::PlainText);
    stInfo->setFocusPolicy(Qt::StrongFocus); // screen readers read what has the focus
    btLeft = new QPushButton(this);
    btCenter = new QPushButton(this);
    btClose = new QPushButton(this);
    for (QPushButton* b : {btLeft, btCenter, btClose}) {
        // Only the kind's default button answers Enter, never one Qt picks by itself.
        b->setAutoDefault(false);
        // The result is read from the property at the click, so SetupButton can give the same
        // button another meaning without a new connection.
        connect(b, &QPushButton::clicked, this,
                [this, b] { done(b->property("modalResult").toInt()); });
    }
    Timer = new QTimer(this);
    Timer->setSingleShot(true);
    connect(Timer, &QTimer::timeout, this, [this] { done(mrCancel); });

    const QStyle* st = style();
    // The images must stand in the order of TMsgIcon, whose values are used as indexes.
    ilIcons = {QSize(IconSize, IconSize),
               {st->standardIcon(QStyle::SP_MessageBoxWarning),
                st->standardIcon(QStyle::SP_MessageBoxCritical),
                st->standardIcon(QStyle::SP_MessageBoxInformation),
                st->standardIcon(QStyle::SP_MessageBoxQuestion)}};
    // Same rule for TMsgGlyph: a new glyph needs its image at the matching place.
    ilGlyphs = {QSize(GlyphSize, GlyphSize),
                {st->standardIcon(QStyle::SP_DialogCloseButton),
                 st->standardIcon(QStyle::SP_DialogCancelButton),
                 st->standardIcon(QStyle::SP_DialogYesButton),
                 st->standardIcon(QStyle::SP_DialogNoButton),
                 st->standardIcon(QStyle::SP_BrowserReload)}};
    resize(545, 127);
    TranslateForm();
    ScaleImageList(ilIcons, 96, FormPPI(this));
    ScaleImageList(ilGlyphs, 96, FormPPI(this));
}

TShowMsgDialog::~TShowMsgDialog() = default;

namespace {

// The style's glyph, or, when its ink hardly differs from the button's face (the dark
// style's buttons under a dark cross), the same shape in the button's text colour.
QIcon ReadableGlyph(const QIcon& glyph, const QPalette& palette) {
    QImage image = glyph.pixmap(GlyphSize, GlyphSize)
                       .toImage()
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Averages the colour weighted by opacity, so that transparent pixels do not pull the result
    // towards black.
    double r = 0, g = 0, b = 0, weight = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            r += c.redF() * c.alphaF();
            g += c.greenF() * c.alphaF();
            b += c.blueF() * c.alphaF();
            weight += c.alphaF();
        }
    // A glyph without visible pixels has no average colour; returning here also avoids dividing by
    // zero.
    if (weight <= 0)
        return glyph;
    const QColor ink = QColor::fromRgbF(float(r / weight), float(g / weight), float(b / weight));
    if (ColorDistance(ink, palette.color(QPalette::Button)) >= 80)
        return glyph;
    QPainter painter(&image);
    // SourceIn keeps the alpha already in the image and replaces its colour, so the fill takes on
    // the glyph's shape, soft edges included.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), palette.color(QPalette::ButtonText));
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

} // namespace

// Hidden buttons are set up as well, which clears the result and default mark a former call may
// have left on them.
void TShowMsgDialog::SetupButton(QPushButton* button, const TMsgButtonSetup& setup) {
    button->setVisible(setup.Visible);
    button->setText(QTr(setup.Caption));
    button->setIcon(ReadableGlyph(ilGlyphs.Images[setup.Glyph], button->palette()));
    button->setIconSize(QSize(GlyphSize, GlyphSize)); // scaled with the dialog's buttons
    button->setProperty("modalResult", setup.Result);
    button->setDefault(setup.Default);
}

int TShowMsgDialog::Execute(QPoint pos, const std::string& hint, int delay, TMsgDialogType dlgType,
                            TMsgDlgBtn defaultButton, TDefaultMonitor monitor) {
    // An empty text shows nothing, and mrNone tells the caller that no question was answered.
    if (hint.empty())
        return mrNone;
    SetDefaultMonitor(monitor);
    const TMsgKindSetup kind = MsgKindSetup(dlgType, defaultButton);
    SetupButton(btLeft, kind.Buttons[0]);
    SetupButton(btCenter, kind.Buttons[1]);
    SetupButton(btClose, kind.Buttons[2]);
    // With the focus on the text, no button has it at first, so Enter goes to the kind's default
    // button.
    stInfo->setFocus();
    imgIcon->setVisible(kind.Icon != miNone);
    // miNone is -1 and would become a huge index, so the image is fetched only for a real icon.
    if (kind.Icon != miNone)
        imgIcon->setPixmap(ilIcons.Pixmap(size_t(kind.Icon), devicePixelRatioF()));

    const TMsgText text = SplitMsgText(QString::fromStdString(hint));
    const int interval = MsgTimerInterval(dlgType, delay, text.Message);
    // Besides starting the timer in FormShow, this flag lets any key close the box in FormKeyDown.
    RunTimer = interval > 0;
    setWindowTitle(MsgCaption(dlgType, text.Title));
    if (RunTimer)
        Timer->setInterval(interval);
    // FormShow reads these two fields while exec shows the box, so they must be set before it.
    FCaption = text.Message;
    FDlgType = dlgType;
    SetFormPosition(this, pos, false);
    const int result = exec();
    // A button or key may have closed the box early; the pending timeout must not call done
    // afterwards.
    Timer->stop();
    return result;
}

void TShowMsgDialog::FormShow() {
    // Started here rather than in Execute, so the time for setting up the box does not count.
    if (RunTimer)
        Timer->start();
    QString shown = FCaption;
    shown.replace("\r\n", "\n");
    QSize extent = GetTextExtent(FCaption, stInfo->font());
    // A line wider than the screen wraps, so that the buttons stay on the screen.
    const QScreen* screen = TargetScreen(this, DefaultMonitor());
    // Leaves room for the layout's own margins, 2 * 15 + 45 = 75, and for a gap on both sides of
    // the box. Without a known screen a width of 1024 is assumed.
    const int widest = (screen ? screen->availableGeometry().width() : 1024) -
                       (2 * InfoTop + InfoLeft) - 2 * PixelsForMonitor(20, screen);
    stInfo->setWordWrap(extent.width() > widest);
    if (extent.width() > widest) {
        // The height of 1 << 20 is practically no limit, so only the width decides where lines
        // break.
        const QRect wrapped = stInfo->fontMetrics().boundingRect(
            QRect(0, 0, widest, 1 << 20), Qt::TextWordWrap | Qt::AlignLeft, shown);
        extent = {widest, std::max(wrapped.height(), extent.height())};
    }
    const TMsgBoxLayout l = MsgBoxLayout(FDlgType, extent);
    stInfo->setText(shown);
    stInfo->setGeometry(l.Info);
    // The button rectangles of the layout are not applied here: the size change leads to
    // resizeEvent, which computes them from the actual size.
    resize(l.Client);
}

void TShowMsgDialog::resizeEvent(QResizeEvent* event) {
    // The text keeps its right gap and the buttons stay at the bottom right.
    stInfo->resize(width() - InfoLeft - InfoRightGap, stInfo->height());
    const auto rects = MsgButtonRects(size());
    btLeft->setGeometry(rects[0]);
    btCenter->setGeometry(rects[1]);
    btClose->setGeometry(rects[2]);
    TBaseDialog::resizeEvent(event);
}

bool TShowMsgDialog::FormKeyDown(QKeyEvent* key) {
    // In a timed box any key answers mrCancel, whatever button has the focus; F11 does so in every
    // box.
    if (RunTimer || key->key() == Qt::Key_F11) {
        done(mrCancel);
        return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        // Enter presses the focused button, else the default one, else nothing.
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        if (!focused || !focused->isVisible())
            for (QPushButton* b : {btLeft, btCenter, btClose})
                if (b->isDefault() && b->isVisible())
                    focused = b;
        if (focused && focused->isVisible() && focused->isEnabled())
            focused->click();
        return true;
    }
    return false;
}

// The base class's reject is not called, so the result is that of btClose: mrNo for mdtConfirm,
// mrCancel for the other kinds that show it. Where the button is hidden, nothing happens here.
void TShowMsgDialog::reject() {
    // Escape presses the cancel button of every kind.
    if (btClose->isVisible() && btClose->isEnabled())
        btClose->click();
}

// Closing the window answers mrCancel even for mdtConfirm, where Escape gives mrNo. A box no
// longer visible keeps the result it has.
void TShowMsgDialog::closeEvent(QCloseEvent* event) {
    if (isVisible())
        done(mrCancel);
    event->accept();
}

TShowMsgDialog* ShowMsgDialog() {
    return CurrentDialog;
}

// ---- the free functions ----

int MessageDialog(QPoint pos, const std::string& text, int delay, TMsgDialogType dlgType,
                  TMsgDlgBtn defaultButton, TDefaultMonitor monitor) {
    // Tested before the unattended branch, so an empty text is not logged either.
    if (text.empty())
        return mrNone;
    if (Unattended().On) {
        const TMsgText parts = SplitMsgText(QString::fromStdString(text));
        // "Copy|Disk full" is logged as "Copy: Disk full"; without a title the kind's translated
        // caption stands in front.
        const std::string line =
            (MsgCaption(dlgType, parts.Title) + ": " + parts.Message).toStdString();
        if (Unattended().Log)
            Unattended().Log(line);
        else
            PrintLine(std::cerr, line);
        return MsgKindSetup(dlgType, defaultButton).Buttons[2].Result;
    }
    TShowMsgDialog dialog;
    TShowMsgDialog* const outer = CurrentDialog;
    CurrentDialog = &dialog;
    // The destructor puts the outer box back even when Execute throws. Declared after dialog, it
    // runs before dialog is destroyed, so CurrentDialog does not outlive its box.
    struct TRestore {
        TShowMsgDialog* Outer;
        ~TRestore() { CurrentDialog = Outer; }
    } restore{outer};
    return dialog.Execute(pos, text, delay, dlgType, defaultButton, monitor);
}

int ShowTypedMessage(const std::string& text, TMsgDialogType dlgType) {
    return MessageDialog(DefaultPos, text, 0, dlgType, mbYes, dmActiveForm);
}

int ErrorDialog(const std::string& text, int delay) {
    return MessageDialog(DefaultPos, text, delay, mdtError, mbYes, dmActiveForm);
}

int ErrorDialogAt(QPoint pos, const std::string& text, TDefaultMonitor monitor) {
    // The default button passed here has no effect, since mdtError makes Close the default.
    return MessageDialog(pos, text, 0, mdtError, mbCancel, monitor);
}

int InfoDialog(const std::string& text, int delay) {
    return MessageDialog(DefaultPos, text, delay, mdtInformation, mbYes, dmActiveForm);
}

int InfoDialogAt(QPoint pos, const std::string& text, TDefaultMonitor monitor) {
    return MessageDialog(pos, text, 0, mdtInformation, mbCancel, monitor);
}

// Only Yes gives true: No, closing the window and an empty text all count as a refusal.
bool ConfirmDialog(const std::string& text) {
    return MessageDialog(DefaultPos, text, 0, mdtConfirm, mbYes, dmActiveForm) == mrYes;
}

bool ConfirmDialogAt(QPoint pos, const std::string& text, TMsgDlgBtn defaultButton,
                     TDefaultMonitor monitor) {
    return MessageDialog(pos, text, 0, mdtConfirm, defaultButton, monitor) == mrYes;
}

bool ConfirmRetryDialog(const std::string& text) {
    return MessageDialog(DefaultPos, text, 0, mdtConfirmRetry, mbYes, dmActiveForm) == mrRetry;
}

// Returns the raw result, because the caller must tell mrYes, mrNo and mrCancel apart; an empty
// text gives mrNone.
int YesNoCancelDialogAt(QPoint pos, const std::string& text, TMsgDlgBtn defaultButton,
                        TDefaultMonitor monitor) {
    return MessageDialog(pos, text, 0, mdtConfirmYesNo, defaultButton, monitor);
}

void SetUnattendedMessages(bool on, TMessageLog log) {
    // Replaces both values together, so a call without a log also drops the log set earlier.
    Unattended() = {on, std::move(log)};
}

bool UnattendedMessages() {
    return Unattended().On;
}

} // namespace sl
