/*
 * Draws a countdown as a two-colour pie. SetPosition turns the caller's value into an angle of the
 * lap and asks for a repaint; paintEvent draws that angle and, once it has reached 360, begins the
 * next lap. Only the angle is kept, so Position gives back a rounded value.
 */
#include "programs/sentrel/ClkProgress.h"

#include "ui/WinUtils.h"

#include <QPainter>
#include <QPalette>

namespace sentrel {

TClkProgress::TClkProgress(QWidget* parent) : sl::TCustomProgress(parent) {
    resize(26, 26);
    FProgressForeColor = Qt::black;
    FProgressBackColor = Qt::white;
    setFixedSize(26, 26);
}

void TClkProgress::SetLapLength(int length) {
    // SetPosition divides by the lap, so zero and negative lengths become 1.
    FLap = length > 0 ? length : 1;
}

void TClkProgress::SetPosition(int value) {
    const int angle = sl::MulDiv(value, 360, FLap);
    // With a lap of 3600 one unit is a tenth of a degree, so most ticks end here without a
    // repaint.
    if (angle == FProgressCurrent)
        return;
    FProgressCurrent = angle;
    update();
}

int TClkProgress::Position() const {
    return sl::MulDiv(FProgressCurrent, FLap, 360);
}

void TClkProgress::Reset() {
    FProgressCurrent = 0;
    FToggle = true;
    update();
}

void TClkProgress::SetFlat(bool flat) {
    FFlat = flat;
    update();
}

void TClkProgress::paintEvent(QPaintEvent*) {
    // A full lap starts the next one with the colours swapped.
    if (FProgressCurrent >= 360) {
        FProgressCurrent = 0;
        FToggle = !FToggle;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int h = height();
    const QPalette& pal = palette();
    if (FFlat) {
        painter.setPen(pal.color(QPalette::Dark));
        painter.setBrush(pal.color(QPalette::Button));
        painter.drawEllipse(QRectF(0.5, 0.5, h - 1, h - 1));
    } else {
        painter.setPen(pal.color(QPalette::Dark));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(0.5, 0.5, h - 2, h - 2));
        painter.setPen(pal.color(QPalette::Light));
        painter.drawEllipse(QRectF(1.5, 1.5, h - 2, h - 2));
    }
    // An odd diameter, so that twelve o'clock is one pixel column.
    int d = h - 1;
    if (d % 2 == 0)
        --d;
    const QRectF face(1, 1, d - 1, d - 1);
    const QColor elapsed = FToggle ? FProgressForeColor : FProgressBackColor;
    const QColor remaining = FToggle ? FProgressBackColor : FProgressForeColor;
    painter.setPen(Qt::NoPen);
    if (FProgressCurrent > 0) {
        painter.setBrush(elapsed);
        painter.drawEllipse(face);
        // What is still to come: from twelve o'clock counter-clockwise back to the hand.
        painter.setBrush(remaining);
        // Qt counts sixteenths of a degree counter-clockwise from three o'clock, so 90 * 16 is
        // twelve o'clock. At an angle of 90 the span is 270 degrees, which leaves the quarter from
        // twelve to three in the elapsed colour.
        painter.drawPie(face, 90 * 16, (360 - FProgressCurrent) * 16);
    } else {
        painter.setBrush(remaining);
        painter.drawEllipse(face);
    }
}

} // namespace sentrel
