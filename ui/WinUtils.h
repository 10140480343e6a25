#pragma once
// Placing windows, device-independent pixel scaling and measuring texts, shared by every
// window of the suite.
//
// Qt works in device-independent pixels: a window at 150 % has the same coordinates as
// at 100 % and Qt draws it with more device pixels. The pixels-per-inch values handed to
// the routines below are therefore the logical ones of a screen (96 on a normal screen,
// whatever its scale); the arithmetic itself takes any value, so a layout computed for a
// screen of 144 logical pixels per inch still comes out as designed.
//
// Special positions, wherever a routine or dialog takes a position: (-1, -1) centres the
// window over the main window, (-1, 0) on the screen; any other point is the window's
// top-left corner, and the window is always moved into the work area of its screen.

#include <QFont>
#include <QIcon>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <functional>

class QAbstractItemView;
#include <string>
#include <string_view>
#include <vector>

class QAbstractButton;
class QEvent;
class QKeyEvent;
class QObject;
class QPainter;
class QScreen;
class QWidget;

namespace sl {

inline const QPoint DefaultPos{-1, -1}; // centred over the main window
inline const QPoint ScreenCenterPos{-1, 0};
inline const QPoint ViewerPos{0, -1}; // the text viewer's own default spot

// Which screen a centred window goes to when there is no main window to centre over.
enum TDefaultMonitor { dmDesktop, dmPrimary, dmMainForm, dmActiveForm };

// How a window is placed when it is shown.
enum TFormPosition { poDesigned, poScreenCenter, poMainFormCenter };

// ---- arithmetic (no display needed) ----

// Value * numerator / denominator, rounded to the nearest integer (halves away from 0).
int MulDiv(int value, int numerator, int denominator);
// Value designed at 96 pixels per inch, scaled to ppi.
int ScaleForPPI(int value, int ppi);

// Moves a window rectangle into a work area (right edge exclusive) at ppi, in this order,
// the later tests winning: past the right edge it keeps 20 scaled pixels to it, left of
// the left edge 20, past the bottom 30, above the top 20.
void AdjustToWorkArea(int& x, int& y, int width, int height, const QRect& workArea, int ppi);

// Moves a rectangle that crosses an edge of the work area back inside, 50 scaled pixels
// from that edge (right, bottom, then left and top, the later winning); its size stays.
QRect KeepRectInWorkArea(const QRect& workArea, int ppi, const QRect& rect);

// What SetFormPosition does with a point for a window whose frame is at `frame`: the kind
// of placement and, for poDesigned, the top-left corner before it is kept in the work area.
struct TPlacement {
    TFormPosition Position = poDesigned;
    int X = 0;
    int Y = 0;
};
TPlacement PlanFormPosition(QPoint pos, const QRect& frame, bool above);

// A window of the given size centred over a rectangle.
QPoint CenterOver(const QRect& area, QSize size);

// Glyph and image sizes follow the screen only from 120 % of the design on.
bool ScalesGlyphs(int oldPPI, int newPPI);
QSize ScaleGlyphSize(QSize size, int oldPPI, int newPPI);

// Lines of a text are separated by CR LF (or a lone LF, as texts written here have them).
// 1 + the number of line breaks: an empty text is one line, and a text ending in a break
// has an empty last line.
int CountLines(std::string_view text);
std::vector<std::string_view> SplitLines(std::string_view text);
// Width of the widest line, each measured by `measure`; 0 for an empty text.
int MaxLineWidth(std::string_view text, const std::function<int(std::string_view)>& measure);

// ---- screens ----

// The screen that holds the point, else the one nearest to it.
QScreen* ScreenNearest(QPoint point);
// Logical pixels per inch of a screen and of the screen a window is on.
int ScreenPPI(const QScreen* screen);
int FormPPI(const QWidget* form);
int PixelsForForm(int value, const QWidget* form);
int PixelsForMonitor(int value, const QScreen* screen);
inline int FormPixels(int value, const QWidget* form) {
    return PixelsForForm(value, form);
}

// The application's main window: the first visible top-level main window, if any.
QWidget* MainForm();

// The key press a window's filter on the whole application sees, when it is meant for
// one of the window's own controls rather than one of its dialogs; null for every other
// event.
QKeyEvent* WindowKeyPress(const QWidget& window, QObject* watched, QEvent* event);

// ---- placing windows ----

// AdjustToWorkArea with the work area and ppi of the screen nearest to (x, y).
void AdjustToWorkArea(int& x, int& y, int width, int height);
// Moves a window into the work area of its screen.
void FitFormToScreen(QWidget* form);
// Places a window before it is shown. Centring is remembered on the window and done by
// ApplyFormPosition when its size is final; any other point moves it at once.
void SetFormPosition(QWidget* form, QPoint pos, bool above = false);
TFormPosition FormPositionOf(const QWidget* form);
// The screen a window will be shown on: the one nearest its corner when it is placed at
// a point, else the main window's or the one the monitor names.
QScreen* TargetScreen(const QWidget* form, TDefaultMonitor monitor);
// Centres a window as SetFormPosition asked (the monitor decides the screen when there is
// no main window) and moves it into the work area of its screen.
void ApplyFormPosition(QWidget* form, TDefaultMonitor monitor);
QRect KeepRectInWorkArea(const QScreen* screen, const QRect& rect);
// A negative coordinate centres the window on the screen; any other point is its top-left
// corner, moved into the work area.
void PlaceAtOrCenter(QWidget* form, QPoint pos);
// The form's client width := the button's right edge + margin.
void FitClientWidth(QWidget* form, const QWidget* button, int margin);

// Screen points of a control's corners (in its parent's coordinates turned into screen
// coordinates; a window gives its own corners), plus an offset.
QPoint TopLeftPosEx(const QWidget* control, QPoint offset);
QPoint TopLeftPos(const QWidget* control);
QPoint BottomLeftPosEx(const QWidget* control, QPoint offset);
QPoint BottomLeftPos(const QWidget* control);
QPoint BottomLeftPosXY(const QWidget* control, int dx, int dy);
QPoint TopRightPosEx(const QWidget* control, QPoint offset);
QPoint TopRightPos(const QWidget* control);
QPoint BottomRightPosEx(const QWidget* control, QPoint offset);
QPoint BottomRightPos(const QWidget* control);
QPoint CursorPos();
QPoint CursorPosEx(QPoint offset);

// ---- glyphs and images ----

// A list of images of one size, such as a dialog's icons.
struct TImageList {
    QSize Size;
    std::vector<QIcon> Images;
    QPixmap Pixmap(size_t index, qreal devicePixelRatio) const;
};

void ScaleButtonGlyph(QAbstractButton* button, int oldPPI, int newPPI);
// The glyphs of every button below a control, at any depth.
void ScaleButtonGlyphs(QWidget* control, int oldPPI, int newPPI);
void ScaleImageList(TImageList& list, int oldPPI, int newPPI);

// ---- measuring texts ----

int GetTextWidth(const QString& text, const QFont& font);
int GetMaxTextWidthFont(const QString& text, const QFont& font);
// The same measured with the painter's font, where a text is drawn.
int GetMaxTextWidth(const QString& text, const QPainter& canvas);
int GetMaxListWidth(const QStringList& list, const QFont& font);
// Width of the widest line and the number of lines times the height of a line.
QSize GetTextExtent(const QString& text, const QFont& font);

// ---- keyboard access ----

// Labels and read-only edits below a control, at any depth, take the Tab key or not
// (screen readers reach the texts with it).
void SetReadOnlyTabStops(QWidget* control, bool tabStop);
// Tool tips of every control below a control, at any depth, show or stay hidden.
void SetShowHints(QWidget* control, bool show);
// Sets a tool button down and fires its click.
void ClickSpeedButton(QAbstractButton* button);

// ---- log-off and shutdown ----

// Asks `message` with Yes and No (when it is not empty); only Yes goes on: No, Escape or
// closing the question does nothing and gives false. Then ends the session as the flags
// say (platform/Power). True when the system took the request; otherwise false, with the
// system's text in *error when given.
class TLogindCaller;
bool ExitWindowsConfirmed(const std::string& message, unsigned flags, std::string* error = nullptr);
bool ExitWindowsConfirmed(const std::string& message, unsigned flags, TLogindCaller& caller,
                          std::string* error = nullptr);
// The same question, then a restart or power-off.
bool ShutdownConfirmed(const std::string& message, bool reboot, std::string* error = nullptr);
bool ShutdownConfirmed(const std::string& message, bool reboot, TLogindCaller& caller,
                       std::string* error = nullptr);

// ---- code pages ----

struct TCodePageEntry {
    std::string Text;      // "%s - (%u)" of name and number
    unsigned CodePage = 0; // 0 for the first entry
};
// The code pages the system can convert, sorted by text; with a first entry, " " + it
// (code page 0) stands before them. False, leaving the list as it was, when the system
// converts none of them.
bool GetCodePageList(std::vector<TCodePageEntry>& list, const std::string& firstEntry = {});

// Gives every cell of the view `pixels` of room on both sides of its text, so that a
// right-aligned column does not run into the left-aligned one beside it, nor the last
// column into the frame.
// `vertical` pixels above and below it keep rows of check boxes apart.
void SetCellPadding(QAbstractItemView* view, int pixels, int vertical = 0);

} // namespace sl
