// Draws Timewright's icon at build time: a calendar page with a circling arrow, the
// rotation of its schedules. Usage: timewright-icon <file.png> [size]
#include "ui/ProgramIcon.h"

#include <QLinearGradient>
#include <QPainterPath>

int main(int argc, char** argv) {
    return sl::DrawProgramIcon(argc, argv, "timewright-icon", [](QPainter& p) {
        // The calendar page with its red head and two rings.
        p.setPen(QPen(QColor(0x40, 0x48, 0x52), 2));
        p.setBrush(QColor(0xfa, 0xfb, 0xfd));
        p.drawRoundedRect(QRectF(10, 16, 108, 104), 8, 8);
        QLinearGradient head(0, 16, 0, 42);
        head.setColorAt(0, QColor(0xe0, 0x4a, 0x3f));
        head.setColorAt(1, QColor(0xb3, 0x2d, 0x24));
        p.setPen(Qt::NoPen);
        p.setBrush(head);
        p.drawRoundedRect(QRectF(11, 17, 106, 26), 7, 7);
        p.drawRect(QRectF(11, 30, 106, 13));
        p.setBrush(QColor(0x40, 0x48, 0x52));
        for (const double x : {36.0, 92.0})
            p.drawRoundedRect(QRectF(x - 4, 6, 8, 20), 3, 3);
        // The circling arrow on the page.
        const QRectF ring(34, 52, 60, 60);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0x2e, 0x7d, 0xd1), 9, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(ring, 120 * 16, 270 * 16);
        QPainterPath tip;
        tip.moveTo(41, 56);
        tip.lineTo(62, 62);
        tip.lineTo(46, 77);
        tip.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2e, 0x7d, 0xd1));
        p.drawPath(tip);
    });
}
