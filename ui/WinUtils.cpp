/*
 * Holds the shared window helpers: pixel scaling, placement, text measuring, focus and tool-tip
 * switches, confirmed shutdown and the list of code pages. Scaling goes through MulDiv, and the
 * placement arithmetic works on plain rectangles, with overloads that fetch the screen's work area
 * and ppi. Centring takes two steps: SetFormPosition stores the wish as a property on the window,
 * and ApplyFormPosition carries it out once the size is final. A window given a point is moved at
 * once. Text measuring rests on SplitLines, so widths and line counts agree on what a line is.
 */
#include "ui/WinUtils.h"

#include "foundation/ExtSysUtils.h"
#include "foundation/LangUtils.h"
#include "platform/Power.h"
#include "ui/ShowMessageDlg.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <iconv.h>
#include <limits>

namespace sl {

namespace {

// The dynamic property that carries a TFormPosition from SetFormPosition to ApplyFormPosition.
constexpr const char* PositionProperty = "slFormPosition";

// The work area's right and bottom edges are exclusive, as the arithmetic counts them.
int RightOf(const QRect& r) {
    // QRect::right() is x + width - 1 for historical reasons, so the edge is computed here
    // instead.
    return r.x() + r.width();
}
int BottomOf(const QRect& r) {
    return r.y() + r.height();
}

} // namespace

// The product is formed in 64 bits, so two int factors cannot overflow it. Rounding is done on
// magnitudes and the sign put back afterwards, which makes it symmetric: 5 * 144 / 96 is (720 +
// 48) / 96 = 8, and -5 gives -8. A zero denominator returns the value unscaled.
int MulDiv(int value, int numerator, int denominator) {
    if (denominator == 0)
        return value;
    const int64_t product = int64_t(value) * numerator;
    const int64_t half = (denominator < 0 ? -int64_t(denominator) : int64_t(denominator)) / 2;
    const bool negative = (product < 0) != (denominator < 0);
    const int64_t magnitude = ((product < 0 ? -product : product) + half) /
                              (denominator < 0 ? -int64_t(denominator) : int64_t(denominator));
    return static_cast<int>(negative ? -magnitude : magnitude);
}

int ScaleForPPI(int value, int ppi) {
    return MulDiv(value, ppi, 96);
}

// A window that just touches an edge stays where it is. On a work area from 0 to 1920 at 96 ppi, a
// window 300 wide at x = 1800 would end at 2100 and moves to 1920 - 300 - 20 = 1600. One too wide
// for the area ends up 20 from the left edge and sticks out on the right, because the left test
// comes last.
void AdjustToWorkArea(int& x, int& y, int width, int height, const QRect& workArea, int ppi) {
    if (x + width > RightOf(workArea))
        x = RightOf(workArea) - width - ScaleForPPI(20, ppi);
    if (x < workArea.x())
        x = workArea.x() + ScaleForPPI(20, ppi);
    if (y + height > BottomOf(workArea))
        y = BottomOf(workArea) - height - ScaleForPPI(30, ppi);
    if (y < workArea.y())
        y = workArea.y() + ScaleForPPI(20, ppi);
}

QRect KeepRectInWorkArea(const QRect& workArea, int ppi, const QRect& rect) {
    const int margin = ScaleForPPI(50, ppi);
    QRect r = rect;
    // moveLeft and moveTop keep the size, whereas setLeft and setTop would stretch the rectangle.
    if (RightOf(r) > RightOf(workArea))
        r.moveLeft(RightOf(workArea) - margin - r.width());
    if (BottomOf(r) > BottomOf(workArea))
        r.moveTop(BottomOf(workArea) - margin - r.height());
    if (r.x() < workArea.x())
        r.moveLeft(workArea.x() + margin);
    if (r.y() < workArea.y())
        r.moveTop(workArea.y() + margin);
    return r;
}

TPlacement PlanFormPosition(QPoint pos, const QRect& frame, bool above) {
    // Both special points have a negative x, so they must be recognised before the rule for
    // negative coordinates below.
    if (pos == ScreenCenterPos)
        return {poScreenCenter, frame.x(), frame.y()};
    if (pos == DefaultPos)
        return {poMainFormCenter, frame.x(), frame.y()};
    // A negative coordinate keeps the frame's present one, each axis for itself: (0, -1) moves the
    // window to x = 0 and leaves its y alone.
    TPlacement p{poDesigned, pos.x() < 0 ? frame.x() : pos.x(), pos.y() < 0 ? frame.y() : pos.y()};
    // The point then marks the bottom edge: y = 500 with a frame 200 high gives a top of 300.
    if (above)
        p.Y -= frame.height();
    return p;
}

// A size larger than the area gives a corner left of or above it; callers that need the window on
// the screen must adjust it afterwards.
QPoint CenterOver(const QRect& area, QSize size) {
    return {area.x() + (area.width() - size.width()) / 2,
            area.y() + (area.height() - size.height()) / 2};
}

bool ScalesGlyphs(int oldPPI, int newPPI) {
    return MulDiv(100, newPPI, oldPPI) >= 120;
}

// With 96 to 144 ppi a 16 x 16 glyph becomes 24 x 24.
QSize ScaleGlyphSize(QSize size, int oldPPI, int newPPI) {
    if (!ScalesGlyphs(oldPPI, newPPI))
        return size;
    return {MulDiv(size.width(), newPPI, oldPPI), MulDiv(size.height(), newPPI, oldPPI)};
}

// The views point into the caller's text, which must outlive them. A CR counts as part of a break
// only directly before an LF; elsewhere it stays in the line. The text "a\r\nb\n" gives "a", "b"
// and an empty last line.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (;;) {
        const size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        size_t end = lf;
        // Without the first test, a text that begins with LF would be read before its start.
        if (end > start && text[end - 1] == '\r')
            --end;
        lines.push_back(text.substr(start, end - start));
        start = lf + 1;
    }
}

int CountLines(std::string_view text) {
    return static_cast<int>(SplitLines(text).size());
}

int MaxLineWidth(std::string_view text, const std::function<int(std::string_view)>& measure) {
    int widest = 0;
    for (std::string_view line : SplitLines(text))
        if (!line.empty())
            widest = std::max(widest, measure(line));
    return widest;
}

// ---- screens ----

QScreen* ScreenNearest(QPoint point) {
    // Only a point outside all screens needs the search below, for instance the corner of a window
    // dragged partly off the desktop.
    if (QScreen* s = QGuiApplication::screenAt(point))
        return s;
    // Null when there is no screen at all, so callers must test the result.
    QScreen* best = QGuiApplication::primaryScreen();
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect g = s->geometry();
        // The distance on an axis is 0 while the point lies within the screen's span. Past the
        // right edge it is counted from the last column: with a screen from 0 to 1920, x = 1930 is
        // 1930 - 1920 + 1 = 11 away from column 1919.
        const int64_t dx = point.x() < g.x()         ? g.x() - point.x()
                           : point.x() >= RightOf(g) ? point.x() - RightOf(g) + 1
                                                     : 0;
        const int64_t dy = point.y() < g.y()          ? g.y() - point.y()
                           : point.y() >= BottomOf(g) ? point.y() - BottomOf(g) + 1
                                                      : 0;
        // Squared distances order the screens as well as true ones do; on a tie the screen listed
        // first stays.
        if (dx * dx + dy * dy < bestDistance) {
            bestDistance = dx * dx + dy * dy;
            best = s;
        }
    }
    return best;
}

int ScreenPPI(const QScreen* screen) {
    // 96 makes the scaling routines return their values unchanged when no screen is known.
    return screen ? qRound(screen->logicalDotsPerInch()) : 96;
}

int FormPPI(const QWidget* form) {
    return ScreenPPI(form ? form->screen() : nullptr);
}

int PixelsForForm(int value, const QWidget* form) {
    return ScaleForPPI(value, FormPPI(form));
}

int PixelsForMonitor(int value, const QScreen* screen) {
    return ScaleForPPI(value, ScreenPPI(screen));
}

QWidget* MainForm() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && qobject_cast<QMainWindow*>(w))
            return w;
    return nullptr;
}

QKeyEvent* WindowKeyPress(const QWidget& window, QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return nullptr;
    // A filter on the application also sees the key press on its way to the native window object,
    // which is no QWidget; the cast leaves that one out. A dialog's controls report the dialog as
    // their window, even when this window is its parent.
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != &window)
        return nullptr;
    return static_cast<QKeyEvent*>(event);
}

// ---- placing windows ----

void AdjustToWorkArea(int& x, int& y, int width, int height) {
    const QScreen* screen = ScreenNearest({x, y});
    if (!screen)
        return;
    // availableGeometry leaves out panels and docks where the platform reports them.
    AdjustToWorkArea(x, y, width, height, screen->availableGeometry(), ScreenPPI(screen));
}

void FitFormToScreen(QWidget* form) {
    // The frame is used because move() also places the window by the corner of its frame, title
    // bar included.
    const QRect frame = form->frameGeometry();
    int x = frame.x(), y = frame.y();
    AdjustToWorkArea(x, y, frame.width(), frame.height());
    form->move(x, y);
}

void SetFormPosition(QWidget* form, QPoint pos, bool above) {
    const TPlacement p = PlanFormPosition(pos, form->frameGeometry(), above);
    // Stored for a plain point too, so that an earlier request for centring does not come back in
    // ApplyFormPosition.
    form->setProperty(PositionProperty, int(p.Position));
    if (p.Position != poDesigned)
        return;
    int x = p.X, y = p.Y;
    // The frame is asked again for its size only; the new corner also decides which screen's work
    // area applies.
    AdjustToWorkArea(x, y, form->frameGeometry().width(), form->frameGeometry().height());
    form->move(x, y);
}

TFormPosition FormPositionOf(const QWidget* form) {
    const QVariant v = form->property(PositionProperty);
    // A window that never went through SetFormPosition counts as placed at a point.
    return v.isValid() ? TFormPosition(v.toInt()) : poDesigned;
}

namespace {

QScreen* MonitorScreen(TDefaultMonitor monitor) {
    const QWidget* w = nullptr;
    switch (monitor) {
    // Both take the primary screen here; ApplyFormPosition treats dmDesktop differently by
    // centring over the whole virtual desktop.
    case dmDesktop:
    case dmPrimary:
        break;
    case dmMainForm:
        w = MainForm();
        break;
    case dmActiveForm:
        w = QApplication::activeWindow();
        break;
    }
    // The primary screen also serves when there is no main or active window.
    return w ? w->screen() : QGuiApplication::primaryScreen();
}

} // namespace

QScreen* TargetScreen(const QWidget* form, TDefaultMonitor monitor) {
    switch (FormPositionOf(form)) {
    case poDesigned:
        return ScreenNearest(form->frameGeometry().topLeft());
    case poMainFormCenter:
        // The main window cannot be centred over itself, so it falls through to the monitor's
        // choice, as does a form shown when no main window is visible.
        if (const QWidget* main = MainForm(); main && main != form)
            return main->screen();
        break;
    case poScreenCenter:
        break;
    }
    return MonitorScreen(monitor);
}

// Call it when the window has its final size, since the centre is computed from the frame. Without
// a usable main window, both kinds of centring go to the screen TargetScreen names.
void ApplyFormPosition(QWidget* form, TDefaultMonitor monitor) {
    const TFormPosition position = FormPositionOf(form);
    const QSize size = form->frameGeometry().size();
    const QWidget* main = position == poMainFormCenter ? MainForm() : nullptr;
    if (main && main != form) {
        form->move(CenterOver(main->frameGeometry(), size));
    } else if (position != poDesigned) {
        const QScreen* screen = TargetScreen(form, monitor);
        if (screen)
            form->move(CenterOver(monitor == dmDesktop ? screen->availableVirtualGeometry()
                                                       : screen->availableGeometry(),
                                  size));
    }
    // Needed after centring too, as a main window near an edge can push the form off the screen.
    // With two screens of 1920 side by side, dmDesktop puts a window 800 wide at x = 1520; it
    // would cross into the second screen, so at 96 ppi it is moved to 1920 - 800 - 20 = 1100.
    FitFormToScreen(form);
}

QRect KeepRectInWorkArea(const QScreen* screen, const QRect& rect) {
    if (!screen)
        return rect;
    return KeepRectInWorkArea(screen->availableGeometry(), ScreenPPI(screen), rect);
}

void PlaceAtOrCenter(QWidget* form, QPoint pos) {
    if (pos.x() < 0 || pos.y() < 0) {
        // This only records the wish; the window moves when ApplyFormPosition runs.
        SetFormPosition(form, ScreenCenterPos);
        return;
    }
    int x = pos.x(), y = pos.y();
    AdjustToWorkArea(x, y, form->width(), form->height());
    form->move(x, y);
}

void FitClientWidth(QWidget* form, const QWidget* button, int margin) {
    // The button's x is relative to its parent, so the sum is right for a button placed directly
    // on the form. For x = 200, width 80 and margin 12 the form becomes 292 wide.
    form->resize(button->x() + button->width() + margin, form->height());
}

namespace {

// A point of the control in its parent's coordinates, on the screen, plus an offset.
QPoint ControlPoint(const QWidget* control, QPoint inParent, QPoint offset) {
    // A dialog may have a parent widget and still have its position in screen coordinates; mapping
    // that through the parent would add the parent's offset wrongly.
    const QWidget* parent = control->isWindow() ? nullptr : control->parentWidget();
    return (parent ? parent->mapToGlobal(inParent) : inParent) + offset;
}

} // namespace

QPoint TopLeftPosEx(const QWidget* c, QPoint offset) {
    return ControlPoint(c, c->pos(), offset);
}
QPoint TopLeftPos(const QWidget* c) {
    return TopLeftPosEx(c, {});
}
QPoint BottomLeftPosEx(const QWidget* c, QPoint offset) {
    // y + height is the first row below the control, so a popup placed there touches it without
    // covering it.
    return ControlPoint(c, {c->x(), c->y() + c->height()}, offset);
}
QPoint BottomLeftPos(const QWidget* c) {
    return BottomLeftPosEx(c, {});
}
QPoint BottomLeftPosXY(const QWidget* c, int dx, int dy) {
    return BottomLeftPosEx(c, {dx, dy});
}
QPoint TopRightPosEx(const QWidget* c, QPoint offset) {
    return ControlPoint(c, {c->x() + c->width(), c->y()}, offset);
}
QPoint TopRightPos(const QWidget* c) {
    return TopRightPosEx(c, {});
}
QPoint BottomRightPosEx(const QWidget* c, QPoint offset) {
    return ControlPoint(c, {c->x() + c->width(), c->y() + c->height()}, offset);
}
QPoint BottomRightPos(const QWidget* c) {
    return BottomRightPosEx(c, {});
}
QPoint CursorPos() {
    return QCursor::pos();
}
QPoint CursorPosEx(QPoint offset) {
    return QCursor::pos() + offset;
}

// ---- glyphs and images ----

QPixmap TImageList::Pixmap(size_t index, qreal devicePixelRatio) const {
    // An index past the end gives a null pixmap, so a missing image draws nothing.
    if (index >= Images.size())
        return {};
    // Size is in device-independent pixels; the ratio lets the icon pick a sharper image for a
    // scaled screen.
    return Images[index].pixmap(Size, devicePixelRatio);
}

void ScaleButtonGlyph(QAbstractButton* button, int oldPPI, int newPPI) {
    if (!button || button->icon().isNull() || !ScalesGlyphs(oldPPI, newPPI))
        return;
    // The present icon size is the base, so each call builds on the last one: 16 becomes 24 from
    // 96 to 144 ppi, and a second such call gives 36. Call it once per change of ppi.
    button->setIconSize(ScaleGlyphSize(button->iconSize(), oldPPI, newPPI));
}

void ScaleButtonGlyphs(QWidget* control, int oldPPI, int newPPI) {
    if (!ScalesGlyphs(oldPPI, newPPI))
        return;
    // The search finds descendants only; a button passed as the control itself is not scaled.
    for (QAbstractButton* b : control->findChildren<QAbstractButton*>())
        ScaleButtonGlyph(b, oldPPI, newPPI);
}

void ScaleImageList(TImageList& list, int oldPPI, int newPPI) {
    // Icons keep every resolution they have, so only the size changes.
    list.Size = ScaleGlyphSize(list.Size, oldPPI, newPPI);
}

// ---- measuring texts ----

int GetTextWidth(const QString& text, const QFont& font) {
    return QFontMetrics(font).horizontalAdvance(text);
}

int GetMaxTextWidthFont(const QString& text, const QFont& font) {
    const QFontMetrics metrics(font);
    // SplitLines works on bytes. UTF-8 never uses the bytes of CR and LF inside a longer
    // character, so no character is cut. The string must live until the measuring is done, as the
    // lines are views into it.
    const std::string utf8 = text.toStdString();
    return MaxLineWidth(utf8, [&](std::string_view line) {
        return metrics.horizontalAdvance(QString::fromUtf8(line.data(), qsizetype(line.size())));
    });
}

int GetMaxTextWidth(const QString& text, const QPainter& canvas) {
    return GetMaxTextWidthFont(text, canvas.font());
}

int GetMaxListWidth(const QStringList& list, const QFont& font) {
    // Each entry is measured as a single line, so line breaks within one are not honoured as they
    // are in GetMaxTextWidthFont.
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString& s : list)
        widest = std::max(widest, metrics.horizontalAdvance(s));
    return widest;
}

QSize GetTextExtent(const QString& text, const QFont& font) {
    // Line spacing is the height plus the leading, which some fonts give as negative; the larger
    // value keeps lines from being cut. Three lines at height 15 and spacing 17 need 51 pixels,
    // and an empty text still gets one line.
    const QFontMetrics metrics(font);
    return {GetMaxTextWidthFont(text, font),
            CountLines(text.toStdString()) * std::max(metrics.height(), metrics.lineSpacing())};
}

// ---- keyboard access ----

void SetReadOnlyTabStops(QWidget* control, bool tabStop) {
    for (QWidget* w : control->findChildren<QWidget*>()) {
        // Labels always qualify, edits only while read-only; editable fields, buttons and other
        // controls keep their focus policy.
        bool readOnlyText = qobject_cast<QLabel*>(w) != nullptr;
        if (auto* e = qobject_cast<QLineEdit*>(w))
            readOnlyText = e->isReadOnly();
        else if (auto* t = qobject_cast<QTextEdit*>(w))
            readOnlyText = t->isReadOnly();
        else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
            readOnlyText = p->isReadOnly();
        // ClickFocus still lets the mouse focus the text, for example to select and copy from it;
        // only the Tab key passes it by.
        if (readOnlyText)
            w->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

namespace {

// Swallows the tool-tip events of the controls it watches.
class THintBlocker : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Returning true stops the event before the control sees it, so no tool tip opens.
        return event->type() == QEvent::ToolTip || QObject::eventFilter(watched, event);
    }
};

// One shared object serves all controls, so that a later call can remove the very filter an
// earlier one installed.
THintBlocker& HintBlocker() {
    static THintBlocker blocker;
    return blocker;
}

} // namespace

void SetShowHints(QWidget* control, bool show) {
    for (QWidget* child : control->findChildren<QWidget*>()) {
        // Removing a filter that is not installed does no harm, so this line alone handles
        // showing. Only children present at the time of the call are affected; controls added
        // later need another call.
        child->removeEventFilter(&HintBlocker());
        if (!show)
            child->installEventFilter(&HintBlocker());
    }
}

void ClickSpeedButton(QAbstractButton* button) {
    // setChecked emits toggled but not clicked, hence the explicit signal. Unlike click(), this
    // leaves a button that is already down in that state and also fires for a disabled one.
    if (button->isCheckable())
        button->setChecked(true);
    emit button->clicked(button->isChecked());
}

// ---- log-off and shutdown ----

namespace {

bool ConfirmedExit(const std::string& message, const std::function<void()>& exit,
                   std::string* error) {
    // Declining leaves *error untouched, so a caller that starts with an empty string can tell it
    // from a failed request.
    if (!message.empty() && !ConfirmDialog(message))
        return false;
    try {
        exit();
        return true;
    } catch (const EPowerError& e) {
        // Only EPowerError becomes a false result; any other exception passes through to the
        // caller.
        if (error)
            *error = e.what();
        return false;
    }
}

} // namespace

bool ExitWindowsConfirmed(const std::string& message, unsigned flags, std::string* error) {
    // The overload with a caller argument does the work, so another TLogindCaller can stand in for
    // the default one.
    return ExitWindowsConfirmed(message, flags, DefaultLogindCaller(), error);
}

bool ExitWindowsConfirmed(const std::string& message, unsigned flags, TLogindCaller& caller,
                          std::string* error) {
    return ConfirmedExit(
        message, [&] { ExitSession(flags, caller); }, error);
}

bool ShutdownConfirmed(const std::string& message, bool reboot, std::string* error) {
    return ShutdownConfirmed(message, reboot, DefaultLogindCaller(), error);
}

bool ShutdownConfirmed(const std::string& message, bool reboot, TLogindCaller& caller,
                       std::string* error) {
    // The lambda captures by reference, which holds because ConfirmedExit runs it before returning
    // and does not keep it.
    return ConfirmedExit(
        message, [&] { reboot ? RebootSystem(caller) : PowerOffSystem(caller); }, error);
}

// ---- code pages ----

namespace {

// Charset must equal what CodePageCharset gives for Number, because the converter is tested under
// the one name here and opened under the other when a text is decoded. 950, for example, is BIG5
// in both.
struct TCodePageInfo {
    unsigned Number;
    const char* Charset; // the converter's name for it
    const char* Name;
};

// The code pages a Windows system offers for text files, with its names for them.
const TCodePageInfo CodePages[] = {
    {437, "CP437", "OEM - United States"},
    {737, "CP737", "OEM - Greek 437G"},
    {775, "CP775", "OEM - Baltic"},
    {850, "CP850", "OEM - Multilingual Latin I"},
    {852, "CP852", "OEM - Latin II"},
    {855, "CP855", "OEM - Cyrillic"},
    {857, "CP857", "OEM - Turkish"},
    {860, "CP860", "OEM - Portuguese"},
    {861, "CP861", "OEM - Icelandic"},
    {862, "CP862", "OEM - Hebrew"},
    {863, "CP863", "OEM - Canadian French"},
    {864, "CP864", "OEM - Arabic"},
    {865, "CP865", "OEM - Nordic"},
    {866, "CP866", "OEM - Russian"},
    {869, "CP869", "OEM - Modern Greek"},
    {874, "CP874", "ANSI/OEM - Thai"},
    {932, "CP932", "ANSI/OEM - Japanese Shift-JIS"},
    {936, "CP936", "ANSI/OEM - Simplified Chinese GBK"},
    {949, "CP949", "ANSI/OEM - Korean"},
    {950, "BIG5", "ANSI/OEM - Traditional Chinese Big5"},
    {1200, "UTF-16LE", "Unicode UTF-16, little endian"},
    {1201, "UTF-16BE", "Unicode UTF-16, big endian"},
    {1250, "CP1250", "ANSI - Central Europe"},
    {1251, "CP1251", "ANSI - Cyrillic"},
    {1252, "CP1252", "ANSI - Latin I"},
    {1253, "CP1253", "ANSI - Greek"},
    {1254, "CP1254", "ANSI - Turkish"},
    {1255, "CP1255", "ANSI - Hebrew"},
    {1256, "CP1256", "ANSI - Arabic"},
    {1257, "CP1257", "ANSI - Baltic"},
    {1258, "CP1258", "ANSI/OEM - Viet Nam"},
    {10000, "MACINTOSH", "MAC - Roman"},
    {20866, "KOI8-R", "Russian - KOI8"},
    {21866, "KOI8-U", "Ukrainian - KOI8-U"},
    {28591, "ISO-8859-1", "ISO 8859-1 Latin I"},
    {28592, "ISO-8859-2", "ISO 8859-2 Central Europe"},
    {28593, "ISO-8859-3", "ISO 8859-3 Latin 3"},
    {28594, "ISO-8859-4", "ISO 8859-4 Baltic"},
    {28595, "ISO-8859-5", "ISO 8859-5 Cyrillic"},
    {28596, "ISO-8859-6", "ISO 8859-6 Arabic"},
    {28597, "ISO-8859-7", "ISO 8859-7 Greek"},
    {28598, "ISO-8859-8", "ISO 8859-8 Hebrew: Visual Ordering"},
    {28599, "ISO-8859-9", "ISO 8859-9 Latin 5"},
    {28603, "ISO-8859-13", "ISO 8859-13 Latin 7"},
    {28605, "ISO-8859-15", "ISO 8859-15 Latin 9"},
    {65001, "UTF-8", "Unicode (UTF-8)"},
};

// Opening a descriptor is the whole test, and nothing is converted. It covers the direction to
// UTF-8, the one used for reading.
bool CanConvert(const char* charset) {
    const iconv_t cd = ::iconv_open("UTF-8", charset);
    if (cd == iconv_t(-1))
        return false;
    ::iconv_close(cd);
    return true;
}

} // namespace

bool GetCodePageList(std::vector<TCodePageEntry>& list, const std::string& firstEntry) {
    std::vector<TCodePageEntry> found;
    for (const TCodePageInfo& cp : CodePages)
        if (CanConvert(cp.Charset))
            found.push_back({SafeFormat("%s - (%u)", cp.Name, cp.Number), cp.Number});
    // Tested before the first entry is added, which would otherwise hide that no code page can be
    // converted.
    if (found.empty())
        return false;
    // The leading space sorts before the letters that begin the names in the table, so the sort
    // below keeps this entry on top.
    if (!firstEntry.empty())
        found.push_back({" " + firstEntry, 0});
    // The order is by bytes: "ANSI - Greek" comes before "ANSI/OEM - Korean", as a space sorts
    // before a slash.
    std::sort(found.begin(), found.end(),
              [](const TCodePageEntry& a, const TCodePageEntry& b) { return a.Text < b.Text; });
    list = std::move(found);
    return true;
}

namespace {

// Adds room around the content of a cell. sizeHint enlarges the cell and paint shrinks the drawing
// area by the same amounts, so the two must change together: with 6 and 2 pixels, a hint of 80 x
// 20 becomes 92 x 24 and the content is drawn in 80 x 20 again.
class TPaddedDelegate : public QStyledItemDelegate {
public:
    TPaddedDelegate(int pixels, int vertical, QObject* parent)
        : QStyledItemDelegate(parent), FPixels(pixels), FVertical(vertical) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(2 * FPixels, 2 * FVertical);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        // Fills in the text, icon and check state from the model; the option passed in does not
        // carry them yet.
        initStyleOption(&opt, index);
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        // The row's background across the whole cell, then the text inside the room.
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
        opt.rect.adjust(FPixels, FVertical, -FPixels, -FVertical);
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    }

private:
    int FPixels;
    int FVertical;
};

} // namespace

void SetCellPadding(QAbstractItemView* view, int pixels, int vertical) {
    // The view is passed as parent so that it deletes the delegate; setItemDelegate itself takes
    // no ownership.
    view->setItemDelegate(new TPaddedDelegate(pixels, vertical, view));
}

} // namespace sl
