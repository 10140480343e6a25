// Window placement, scaling and text measuring: the arithmetic without a display, then
// the same on the two offscreen screens.

#include "ui/WinUtils.h"
#include "QtPrinters.h"
#include "ui/BaseDlg.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextEdit>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace sl;

namespace {

const QRect FullHd(0, 0, 1920, 1040); // a work area of 0..1920 x 0..1040

} // namespace

TEST(WinUtils, MulDivRoundsHalvesAway) {
    EXPECT_EQ(MulDiv(20, 144, 96), 30);
    EXPECT_EQ(MulDiv(20, 120, 96), 25);
    // 1.5 becomes 2 and below -1.5 becomes -2, so halves move away from zero on both sides. 100 *
    // 105 / 96 = 109.4 becomes 109. A divisor of 0 returns the first number unchanged instead of
    // dividing.
    EXPECT_EQ(MulDiv(3, 1, 2), 2);
    EXPECT_EQ(MulDiv(-3, 1, 2), -2);
    EXPECT_EQ(MulDiv(100, 105, 96), 109);
    EXPECT_EQ(MulDiv(7, 5, 0), 7);
}

TEST(WinUtils, AdjustToWorkAreaTable) {
    // A window is moved only when it crosses an edge, and then it keeps a gap of 20 on the left,
    // right and top and 30 at the bottom, scaled by PPI / 96. At 144 the bottom gap is 45: 1040 -
    // 300 - 45 = 695. A window that is inside but closer than the gap stays, as x = 10 in the last
    // row does. For the width of 2000 the right edge asks for 1920 - 2000 - 20 = -100, which the
    // left edge then turns into 20.
    const struct {
        int X, Y, W, H, PPI;
        int WantX, WantY;
    } cases[] = {
        {1800, 100, 400, 300, 96, 1500, 100},  // right edge: 1920 - 400 - 20
        {1800, 100, 400, 300, 144, 1490, 100}, // 20 scaled to 30
        {-50, 100, 400, 300, 96, 20, 100},     // left edge
        {-50, 100, 400, 300, 144, 30, 100},
        {100, 900, 400, 300, 96, 100, 710}, // bottom: 1040 - 300 - 30
        {100, 900, 400, 300, 144, 100, 695},
        {100, -10, 400, 300, 96, 100, 20},  // top
        {100, 100, 400, 300, 96, 100, 100}, // inside: unchanged
        // Wider than the work area: the left edge wins over the right.
        {0, 0, 2000, 300, 96, 20, 0},
        // Taller: the top wins over the bottom.
        {10, 100, 400, 1100, 96, 10, 20},
    };
    for (const auto& c : cases) {
        int x = c.X, y = c.Y;
        AdjustToWorkArea(x, y, c.W, c.H, FullHd, c.PPI);
        EXPECT_EQ(QPoint(x, y), QPoint(c.WantX, c.WantY))
            << c.X << "," << c.Y << " " << c.W << "x" << c.H << " @" << c.PPI;
    }
}

TEST(WinUtils, AdjustToWorkAreaOffsetArea) {
    // A second screen's work area does not start at 0.
    int x = 3100, y = 50;
    // The window would end at 3100 + 300 = 3400, beyond the area's right edge at 3200, so it moves
    // to 2880. Below, 1900 lies left of 1920 and becomes 1920 + 20.
    AdjustToWorkArea(x, y, 300, 200, QRect(1920, 0, 1280, 1024), 96);
    EXPECT_EQ(QPoint(x, y), QPoint(3200 - 300 - 20, 50));
    x = 1900;
    AdjustToWorkArea(x, y, 300, 200, QRect(1920, 0, 1280, 1024), 96);
    EXPECT_EQ(x, 1940);
}

TEST(WinUtils, KeepRectInWorkArea) {
    // Here the gap is 50 on every side, 75 at 144 PPI, and the size is kept. As above it applies
    // only to a rectangle that crosses an edge: the one at (10, 10) stays where it is.
    EXPECT_EQ(KeepRectInWorkArea(FullHd, 96, QRect(1800, 900, 400, 300)),
              QRect(1920 - 50 - 400, 1040 - 50 - 300, 400, 300));
    EXPECT_EQ(KeepRectInWorkArea(FullHd, 144, QRect(-10, -10, 400, 300)), QRect(75, 75, 400, 300));
    EXPECT_EQ(KeepRectInWorkArea(FullHd, 96, QRect(10, 10, 400, 300)), QRect(10, 10, 400, 300));
}

TEST(WinUtils, PlanFormPosition) {
    const QRect frame(300, 400, 200, 100);
    EXPECT_EQ(PlanFormPosition(DefaultPos, frame, false).Position, poMainFormCenter);
    EXPECT_EQ(PlanFormPosition(ScreenCenterPos, frame, true).Position, poScreenCenter);
    // A negative coordinate means that the frame's own one is kept: Y = -5 gives its top, 400, and
    // X = -1 below gives its left, 300.
    const TPlacement keepTop = PlanFormPosition({200, -5}, frame, false);
    EXPECT_EQ(keepTop.Position, poDesigned);
    EXPECT_EQ(QPoint(keepTop.X, keepTop.Y), QPoint(200, 400));
    const TPlacement keepLeft = PlanFormPosition({-1, 300}, frame, false);
    EXPECT_EQ(QPoint(keepLeft.X, keepLeft.Y), QPoint(300, 300));
    // Above: the bottom edge lands on the point.
    const TPlacement above = PlanFormPosition({50, 700}, frame, true);
    // The frame is 100 high, so its top goes to 700 - 100 = 600.
    EXPECT_EQ(QPoint(above.X, above.Y), QPoint(50, 600));
    // (0, -1) is no centring point here.
    const TPlacement viewer = PlanFormPosition(ViewerPos, frame, false);
    EXPECT_EQ(viewer.Position, poDesigned);
    // The -1 merely keeps the frame's top of 400, while 0 is a real X and is taken as it is.
    EXPECT_EQ(QPoint(viewer.X, viewer.Y), QPoint(0, 400));
}

TEST(WinUtils, GlyphsScaleFrom120Percent) {
    EXPECT_EQ(ScaleGlyphSize({16, 16}, 96, 106), QSize(16, 16)); // 110 %
    // The percentage is rounded before it is compared with 120, but the size is scaled by the true
    // ratio: 16 * 115 / 96 = 19.2 gives 19.
    EXPECT_EQ(ScaleGlyphSize({16, 16}, 96, 115), QSize(19, 19)); // 119.8 % rounds to 120
    EXPECT_EQ(ScaleGlyphSize({16, 16}, 96, 120), QSize(20, 20)); // 125 %
    EXPECT_EQ(ScaleGlyphSize({32, 32}, 96, 144), QSize(48, 48));
    EXPECT_EQ(ScaleGlyphSize({32, 32}, 144, 96), QSize(32, 32)); // smaller: never

    // Buttons at any depth, those with a glyph only.
    QWidget form;
    // The button sits in a nested widget to show that the search goes below direct children. The
    // form owns the whole tree, so nothing is deleted by hand.
    auto* glyph = new QPushButton(QApplication::style()->standardIcon(QStyle::SP_DialogYesButton),
                                  "Yes", new QWidget(&form));
    glyph->setIconSize({16, 16});
    auto* plain = new QPushButton("Plain", &form);
    plain->setIconSize({16, 16});
    ScaleButtonGlyphs(&form, 96, 106);
    EXPECT_EQ(glyph->iconSize(), QSize(16, 16));
    ScaleButtonGlyphs(&form, 96, 120);
    EXPECT_EQ(glyph->iconSize(), QSize(20, 20));
    EXPECT_EQ(plain->iconSize(), QSize(16, 16));

    TImageList list{{16, 16}, {QIcon()}};
    ScaleImageList(list, 96, 106);
    EXPECT_EQ(list.Size, QSize(16, 16));
    ScaleImageList(list, 96, 120);
    // The size changes while the number of images stays the same.
    EXPECT_EQ(list.Size, QSize(20, 20));
    EXPECT_EQ(list.Images.size(), 1u);
}

TEST(WinUtils, CountLinesAndWidestLine) {
    const struct {
        std::string_view Text;
        int Lines;
        int Widest; // in characters, as the fake measure counts
    } cases[] = {
        {"", 1, 0},
        {"abc", 1, 3},
        {"abc\r\n", 2, 3},  // the empty line after the break counts
        {"abc\r\nx", 2, 3}, // a one-character last line is measured
        {"a\r\nlongest\r\nxy", 3, 7},
        {"ab\r\n\r\nabcd", 3, 4},
        {"ab\nabcde", 2, 5}, // a lone line feed breaks too
        {"ab\rcd", 1, 5},    // a lone carriage return does not
    };
    int measured = 0;
    // One unit per character makes the expected widths independent of fonts. A line is passed
    // without its break, or "abc\r\n" would measure more than 3. The counter shows that the widths
    // really came through this callback.
    const auto measure = [&](std::string_view line) {
        ++measured;
        return int(line.size());
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CountLines(c.Text), c.Lines) << c.Text;
        EXPECT_EQ(MaxLineWidth(c.Text, measure), c.Widest) << c.Text;
    }
    EXPECT_GT(measured, 0);
}

TEST(WinUtils, TextMeasuringFollowsTheFont) {
    QFont font = QApplication::font();
    // The expected widths are compared with this measured one and not with pixel numbers, which
    // would depend on the installed font.
    const int one = GetTextWidth("MMMM", font);
    EXPECT_GT(one, 0);
    EXPECT_EQ(GetMaxTextWidthFont("MM\r\nMMMM\r\nM", font), one);
    EXPECT_EQ(GetMaxTextWidthFont("", font), 0);
    EXPECT_EQ(GetMaxListWidth({"M", "MMMM", "MM"}, font), one);
    EXPECT_EQ(GetMaxListWidth({}, font), 0);
    const QSize extent = GetTextExtent("MMMM\r\nM\r\n", font);
    EXPECT_EQ(extent.width(), one);
    // The text has three lines, as the empty one after the last break counts, so the height is
    // three equal line heights.
    EXPECT_EQ(extent.height() % 3, 0);
    EXPECT_GE(extent.height(), 3 * QFontMetrics(font).height());
    font.setPointSize(font.pointSize() * 2);
    EXPECT_GT(GetTextWidth("MMMM", font), one);

    // On a canvas, with the canvas's font; a last line of one character counts too.
    QImage image(10, 10, QImage::Format_RGB32);
    // The font has been doubled by now and differs from the application's, so the widths below
    // match only if the canvas's font is used. The painter is declared after the image and so ends
    // before it, as Qt requires.
    QPainter canvas(&image);
    canvas.setFont(font);
    EXPECT_EQ(GetMaxTextWidth("M\r\nMMMM", canvas), GetTextWidth("MMMM", font));
    EXPECT_EQ(GetMaxTextWidth("\r\nW", canvas), GetTextWidth("W", font));
    EXPECT_EQ(GetMaxTextWidth("", canvas), 0);
}

namespace {

// A control that counts the tool-tip requests that reach it.
class TTipEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    int Tips = 0;
    bool event(QEvent* e) override {
        // Counted before the base class handles the event. Qt runs event filters ahead of event(),
        // so a request that a filter stops is not counted.
        Tips += e->type() == QEvent::ToolTip;
        return QLineEdit::event(e);
    }
};

// Returns the running total and not the result of this one request, so an unchanged number means
// that the request did not arrive. sendEvent delivers at once, which makes the total current on
// return.
int AskTip(TTipEdit* w) {
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(w, &help);
    QToolTip::hideText();
    return w->Tips;
}

} // namespace

TEST(WinUtils, HintsOfAFormOnAndOff) {
    QWidget form;
    auto* top = new TTipEdit(&form);
    top->setToolTip("Task name");
    auto* inner = new QWidget(&form);
    auto* deep = new TTipEdit(inner);
    deep->setToolTip("Destination");
    EXPECT_EQ(AskTip(deep), 1);
    SetShowHints(&form, false);
    EXPECT_EQ(AskTip(deep), 1); // below a child too
    EXPECT_EQ(AskTip(top), 0);
    SetShowHints(&form, false); // twice is the same as once
    // One switch-on undoes both switch-offs; the calls are not counted against each other.
    SetShowHints(&form, true);
    EXPECT_EQ(AskTip(deep), 2);
    EXPECT_EQ(AskTip(top), 1);
    EXPECT_EQ(FormPixels(20, &form), 20); // 96 pixels per inch on the test screens
}

TEST(WinUtils, ControlCornersOnTheScreen) {
    QWidget window;
    window.setGeometry(100, 200, 400, 300);
    auto* button = new QPushButton("x", &window);
    button->setGeometry(10, 20, 80, 30);
    window.show();
    const QPoint origin = window.mapToGlobal(QPoint(0, 0));
    // The expected points come from the button's place (10, 20) and size 80 x 30. Right and bottom
    // are position plus size, 90 and 50, one pixel beyond the last one that QRect::right() and
    // bottom() would name.
    EXPECT_EQ(TopLeftPos(button), origin + QPoint(10, 20));
    EXPECT_EQ(TopLeftPosEx(button, {3, 4}), origin + QPoint(13, 24));
    EXPECT_EQ(BottomLeftPos(button), origin + QPoint(10, 50));
    EXPECT_EQ(BottomLeftPosXY(button, -2, 5), origin + QPoint(8, 55));
    EXPECT_EQ(TopRightPos(button), origin + QPoint(90, 20));
    EXPECT_EQ(BottomRightPosEx(button, {1, 1}), origin + QPoint(91, 51));
    EXPECT_EQ(BottomRightPos(button), origin + QPoint(90, 50));
    // A window has no parent: its own corners.
    EXPECT_EQ(TopLeftPos(&window), window.pos());
    EXPECT_EQ(CursorPosEx({5, 5}), CursorPos() + QPoint(5, 5));
}

TEST(WinUtils, ReadOnlyTextsTakeTheTabKey) {
    QWidget form;
    auto* label = new QLabel("a", &form);
    auto* readOnly = new QLineEdit(&form);
    readOnly->setReadOnly(true);
    auto* editable = new QLineEdit(&form);
    auto* memo = new QTextEdit(new QWidget(&form)); // deeper down
    memo->setReadOnly(true);
    SetReadOnlyTabStops(&form, true);
    // Focus policies are bit masks, so the Tab bit is tested and not the whole value. The editable
    // field has that bit already as part of StrongFocus and must keep its policy through both
    // calls.
    EXPECT_TRUE(label->focusPolicy() & Qt::TabFocus);
    EXPECT_TRUE(readOnly->focusPolicy() & Qt::TabFocus);
    EXPECT_TRUE(memo->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(editable->focusPolicy(), Qt::StrongFocus);
    SetReadOnlyTabStops(&form, false);
    EXPECT_FALSE(label->focusPolicy() & Qt::TabFocus);
    EXPECT_FALSE(readOnly->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(editable->focusPolicy(), Qt::StrongFocus);
}

TEST(WinUtils, ClickSpeedButtonSetsItDown) {
    QToolButton button;
    button.setCheckable(true);
    int clicks = 0;
    QObject::connect(&button, &QToolButton::clicked, [&] { ++clicks; });
    ClickSpeedButton(&button);
    // An ordinary second click would release a checkable button. Here it stays down, yet clicked
    // is still emitted, so the handler runs twice.
    ClickSpeedButton(&button); // stays down
    EXPECT_TRUE(button.isChecked());
    EXPECT_EQ(clicks, 2);
}

TEST(WinUtils, CodePageList) {
    std::vector<TCodePageEntry> list;
    ASSERT_TRUE(GetCodePageList(list, "Automatic"));
    ASSERT_GT(list.size(), 10u);
    // The leading space sorts this entry ahead of the names that begin with a letter or digit, so
    // the list can be in plain text order with the automatic choice first.
    EXPECT_EQ(list[0].Text, " Automatic");
    EXPECT_EQ(list[0].CodePage, 0u);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                               [](const auto& a, const auto& b) { return a.Text < b.Text; }));
    const auto latin =
        std::find_if(list.begin(), list.end(), [](const auto& e) { return e.CodePage == 1252; });
    // Must stop the test on failure, because the next line reads through the iterator.
    ASSERT_NE(latin, list.end());
    EXPECT_EQ(latin->Text, "ANSI - Latin I - (1252)");
    std::vector<TCodePageEntry> plain;
    ASSERT_TRUE(GetCodePageList(plain));
    // Without a name for the automatic choice that entry is left out, and the rest are the same in
    // number.
    EXPECT_EQ(plain.size(), list.size() - 1);
}

// ---- on the two screens ----

namespace {

// Null when there is a single screen.
QScreen* SecondScreen() {
    const auto screens = QGuiApplication::screens();
    return screens.size() > 1 ? screens[1] : nullptr;
}

// A small dialog of the suite with one button.
struct TSmallDialog : TBaseDialog {
    TSmallDialog() {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QPushButton("OK", this));
        // The fixed size lets the tests below work out the expected corner in numbers.
        setFixedSize(300, 200);
    }
};

} // namespace

TEST(WinUtils, TwoScreensOffscreen) {
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    ASSERT_NE(SecondScreen(), nullptr);
    EXPECT_EQ(SecondScreen()->geometry(), QRect(1920, 0, 1280, 1024));
    EXPECT_EQ(ScreenNearest({2500, 500}), SecondScreen());
    // A point on no screen goes to the closest one: 5000 is right of the second screen, -100 left
    // of the primary.
    EXPECT_EQ(ScreenNearest({5000, 500}), SecondScreen());
    EXPECT_EQ(ScreenNearest({-100, 500}), QGuiApplication::primaryScreen());
    EXPECT_EQ(ScreenPPI(SecondScreen()), 96);
}

TEST(WinUtils, DialogAskedForOnTheSecondScreenStaysInside) {
    const QRect area = SecondScreen()->availableGeometry();
    // In turn these points make the 300 x 200 dialog cross the right and bottom edges together,
    // the right edge alone, the bottom edge alone close to the border with the first screen, and
    // no edge.
    const QPoint asked[] = {{3150, 1000}, {3199, 10}, {1925, 1020}, {2500, 500}};
    for (const QPoint p : asked) {
        TSmallDialog dialog;
        dialog.SetPosition(p);
        dialog.show();
        const QRect frame = dialog.frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << p.x() << "," << p.y();
        EXPECT_EQ(dialog.screen(), SecondScreen()) << p.x() << "," << p.y();
        dialog.hide();
    }
    // Right at its bottom-right corner: 20 from the right edge, 30 from the bottom.
    TSmallDialog dialog;
    // The last pixel of the screen, which spans 1920 to 3199 and 0 to 1023. The point still
    // belongs to the second screen, so the dialog is pulled back there.
    dialog.SetPosition({3199, 1023});
    dialog.show();
    EXPECT_EQ(dialog.frameGeometry().topLeft(), QPoint(3200 - 300 - 20, 1024 - 200 - 30));
}

// A window's frame is known only once it is shown; centring uses its size before.
constexpr int FrameSlack = 4;

TEST(WinUtils, CentredDialogs) {
    {
        TSmallDialog dialog;
        dialog.SetDefaultMonitor(dmPrimary);
        dialog.SetPosition(ScreenCenterPos);
        dialog.show();
        // manhattanLength adds the horizontal and vertical offsets, so both together may reach
        // FrameSlack.
        EXPECT_LE((dialog.frameGeometry().center() -
                   QGuiApplication::primaryScreen()->availableGeometry().center())
                      .manhattanLength(),
                  FrameSlack);
    }
    {
        // Over the main window, on whichever screen that is.
        QMainWindow main;
        // From 2000 to 2799 the main window lies wholly on the second screen. A dialog centred on
        // the primary screen instead would fail both checks below.
        main.setGeometry(2000, 100, 800, 600);
        main.show();
        TSmallDialog dialog;
        dialog.SetPosition(DefaultPos);
        dialog.show();
        EXPECT_LE(
            (dialog.frameGeometry().center() - main.frameGeometry().center()).manhattanLength(),
            FrameSlack);
        EXPECT_EQ(dialog.screen(), SecondScreen());
    }
}
