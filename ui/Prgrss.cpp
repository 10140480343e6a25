/*
 * Draws progress either as a bar filled in proportion to a position or as an animation driven by a
 * timer or by nudges. A step adds to FProgressCurrent and requests a repaint; painting turns that
 * offset into pixels and winds it back at the end of its course. The offset is therefore shared
 * between Step and the paint code, and its meaning depends on the style. The free functions do the
 * arithmetic on plain numbers, so the widgets supply just sizes, colours and state.
 */
#include "ui/Prgrss.h"

#include "ui/StyleUtils.h"

#include <QPainter>
#include <QPolygon>

#include <algorithm>

namespace sl {

// ---- arithmetic ----

int ProgressInset(int penWidth, int border, int height) {
    // With pen 1 and height 11, border 1 gives 2, while border 7 gives 8, which exceeds 5 and
    // becomes 4.
    const int inset = penWidth + border;
    return inset > height / 2 ? height / 2 - 1 : inset;
}

namespace {
__extension__ typedef __int128 TInt128;

// (position - min) / (max - min) of span, in 128 bits so that byte totals of any size
// neither overflow nor lose precision.
int64_t ScaledPart(int64_t position, int64_t min, int64_t max, int64_t span) {
    // This has to come before the clamp, which requires min <= max, and it also rules out a
    // division by zero.
    if (max <= min)
        return 0;
    position = std::clamp(position, min, max);
    const TInt128 part = static_cast<TInt128>(position) - min;
    // Both operands are widened before subtracting, because the distance between two 64-bit values
    // may not fit in 64 bits.
    const TInt128 whole = static_cast<TInt128>(max) - min;
    return static_cast<int64_t>(part * span / whole);
}
} // namespace

// At position 50 of 0 to 100, width 151 and inset 2, the span is 147, the part is 73 and the end
// is 75.
int ProgressBarEnd(int64_t position, int64_t min, int64_t max, int width, int inset) {
    const int span = std::max(width - 2 * inset, 0);
    return inset + static_cast<int>(ScaledPart(position, min, max, span));
}

int ProgressPercent(int64_t position, int64_t min, int64_t max) {
    return static_cast<int>(ScaledPart(position, min, max, 100));
}

// The offset counts from the side the block starts on. With width 151, block 50 and inset 2, the
// block turns once the offset reaches 99; the way back then starts at 99 to 149.
TBarSpan ReverseBarSpan(int width, int inset, int barWidth, int& offset, bool& forward) {
    if (offset >= width - barWidth - 2) {
        offset = 0;
        forward = !forward;
    }
    const int left = forward ? inset + offset : width - barWidth - inset - offset;
    return {left, left + barWidth};
}

// Here the offset is the right edge of the block, which grows in from the left and is cut off at
// the right. With width 151, block 50 and inset 2, offset 5 gives 2 to 5 and offset 190 gives 140
// to 149; from 196 on it restarts at 5.
TBarSpan ContinuousBarSpan(int width, int inset, int barWidth, int& offset) {
    if (offset >= barWidth + width - barWidth / 10)
        offset = barWidth / 10;
    const int left = offset - barWidth > 1 ? offset - barWidth : inset;
    return {left, std::min(offset, width - inset)};
}

// After -500 and then 125, Percent is 25. A total of one cannot be announced, since -1 is taken.
// INT64_MIN has no positive counterpart, so it becomes the largest value instead of overflowing.
void TProgressFeed::Report(int64_t count) {
    if (count < 0) {
        // -1 is "unknown"; any other negative count is the new phase's total.
        FTotal = count == -1 ? 0 : count == INT64_MIN ? INT64_MAX : -count;
        FDone = 0;
    } else {
        FDone = count;
    }
}

// ---- TCustomProgress ----

TCustomProgress::TCustomProgress(QWidget* parent) : QWidget(parent) {
    resize(150, 14);
    FProgressTimer.setInterval(FProgressInterval);
    // Step is virtual, so a descendant's override runs on the timer too.
    QObject::connect(&FProgressTimer, &QTimer::timeout, this, [this] { Step(); });
}

void TCustomProgress::SetProgressStatus(TProgressStatus status) {
    // Pausing leaves the status alone, so Start on a paused control returns here; Pause(false) is
    // what gets it moving again.
    if (status == FProgressStatus)
        return;
    FProgressStatus = status;
    if (status == psOn)
        FProgressTimer.start();
    else
        FProgressTimer.stop();
    if (status == psNudge)
        NudgeCounter = 0;
    update();
}

void TCustomProgress::Pause(bool paused) {
    if (paused)
        FProgressTimer.stop();
    else
        FProgressTimer.start();
}

void TCustomProgress::Nudge() {
    if (FProgressStatus != psNudge)
        return;
    // With the default interval of 10, the eleventh nudge makes the step. The interval thus counts
    // milliseconds for the timer but calls for nudging.
    if (++NudgeCounter > FProgressInterval) {
        NudgeCounter = 0;
        Step();
    }
}

void TCustomProgress::SetInterval(int interval) {
    if (interval == FProgressInterval)
        return;
    FProgressInterval = interval;
    FProgressTimer.setInterval(interval);
}

void TCustomProgress::SetBarColor(const QColor& color) {
    FProgressForeColor = color;
    update();
}

void TCustomProgress::SetBackColor(const QColor& color) {
    FProgressBackColor = color;
    update();
}

// The offset is not limited here. It grows until the next paint winds it back, so OnIncrement may
// see a value past the end.
void TCustomProgress::Step() {
    FProgressCurrent += FIncr;
    if (OnIncrement)
        OnIncrement();
    update();
}

void TCustomProgress::paintEvent(QPaintEvent*) {
    const int h = height();
    // A height of zero would also make the loop below advance by nothing and never end.
    if (h <= 0)
        return;
    // The bands repeat every 2 * h pixels, so going back to 0 from exactly that offset leaves the
    // picture unchanged.
    if (FProgressCurrent >= 2 * h)
        FProgressCurrent = 0;
    QPainter painter(this);
    painter.fillRect(rect(), FProgressBackColor);
    painter.setPen(Qt::NoPen);
    painter.setBrush(FProgressForeColor);
    const int off = FProgressCurrent;
    for (int x = 0; x <= width() + h; x += 2 * h)
        painter.drawPolygon(QPolygon({QPoint(x + off - h, 1), QPoint(x + off, 1),
                                      QPoint(x + off - h, h - 1), QPoint(x + off - 2 * h, h - 1)}));
}

// ---- TNewProgressBar ----

TNewProgressBar::TNewProgressBar(QWidget* parent) : TCustomProgress(parent) {
    resize(151, 11);
    FProgressForeColor = QColor(0, 112, 160);
    FProgressBackColor = palette().color(QPalette::Button);
}

// Switching the status on does nothing if the animation already runs, so the offset is set
// separately. The continuous start of a tenth of the block width matches the restart value in
// ContinuousBarSpan.
void TNewProgressBar::Reset() {
    if (FStyle == npsNormal) {
        FPos = 0;
        SetProgressStatus(psOff);
    } else {
        SetProgressStatus(psOn);
        if (FStyle == npsReverse) {
            FProgressCurrent = 0;
            FBarFwd = true;
        } else {
            FProgressCurrent = FBarWidth / 10;
        }
    }
    update();
}

// A change to npsNormal goes through Reset and clears the position, so set the style before the
// position.
void TNewProgressBar::SetStyle(TNewProgressBarStyle style) {
    if (style == FStyle)
        return;
    FStyle = style;
    Reset();
}

namespace {
// Repaints on a real change alone, so reporting the same position repeatedly costs nothing. Values
// are stored unchecked; a position outside the range is limited when the bar is drawn.
template <typename T> void Store(TNewProgressBar* bar, T& field, T value) {
    if (field == value)
        return;
    field = value;
    bar->update();
}
} // namespace

void TNewProgressBar::SetBarWidth(int width) {
    Store(this, FBarWidth, width);
}
void TNewProgressBar::SetBorder(int border) {
    Store(this, FBorder, border);
}
void TNewProgressBar::SetPosition(int64_t position) {
    Store(this, FPos, position);
}
void TNewProgressBar::SetMin(int64_t min) {
    Store(this, FMin, min);
}
void TNewProgressBar::SetMax(int64_t max) {
    Store(this, FMax, max);
}
void TNewProgressBar::SetFlat(bool flat) {
    Store(this, FFlat, flat);
}
void TNewProgressBar::SetTransparent(bool transparent) {
    Store(this, FTrans, transparent);
}

int TNewProgressBar::Inset() const {
    return ProgressInset(1, FBorder, height());
}

// Not const, because for the animated styles a call may wind the offset back and turn the
// direction, just as painting does.
TBarSpan TNewProgressBar::BarSpan() {
    const int inset = Inset();
    switch (FStyle) {
    case npsReverse:
        return ReverseBarSpan(width(), inset, FBarWidth, FProgressCurrent, FBarFwd);
    case npsContinuous:
        return ContinuousBarSpan(width(), inset, FBarWidth, FProgressCurrent);
    default:
        return {inset, ProgressBarEnd(FPos, FMin, FMax, width(), inset)};
    }
}

void TNewProgressBar::paintEvent(QPaintEvent*) {
    QColor back = FProgressBackColor;
    QColor bar = FProgressForeColor;
    if (ActiveStyleName() != StartStyleName()) {
        back = GetStyledColor(QPalette::Window, back);
        bar = GetStyledColor(QPalette::Base, bar);
        if (ColorDistance(back, bar) < 50)
            bar = GetStyledColor(QPalette::Highlight, FProgressForeColor);
    }
    if (FTrans)
        back = parentWidget() ? parentWidget()->palette().color(QPalette::Window)
                              : palette().color(QPalette::Window);
    QPainter painter(this);
    painter.fillRect(rect(), back);
    const int inset = Inset();
    const TBarSpan span = BarSpan();
    // The span can be empty: a block 10 wide restarts at offset 1, which with inset 2 gives 2 to
    // 1. QRect includes both corner points, hence the - 1 on the right and bottom.
    if (span.Right > span.Left)
        painter.fillRect(
            QRect(QPoint(span.Left, inset), QPoint(span.Right - 1, height() - inset - 1)), bar);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    // A one-pixel pen draws the right and bottom edges one pixel outside the rectangle, so it is
    // shrunk to keep the frame visible.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    // The light lines go over the frame's right and bottom edges, so they must be drawn after it.
    if (!FFlat) {
        painter.setPen(QPen(palette().color(QPalette::Light), 1));
        painter.drawLine(width() - 1, 0, width() - 1, height() - 1);
        painter.drawLine(0, height() - 1, width() - 1, height() - 1);
    }
}

} // namespace sl
