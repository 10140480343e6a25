// Draws Gadgetsave's icon at build time: a phone whose screen shows an arrow down onto
// a drive. Usage: gadgetsave-icon <file.png> [size]
#include "ui/ProgramIcon.h"

#include <QLinearGradient>
#include <QPainterPath>

int main(int argc, char** argv) {
    return sl::DrawProgramIcon(argc, argv, "gadgetsave-icon", [](QPainter& p) {
        // The drive below.
        QLinearGradient driveFill(0, 92, 0, 122);
        driveFill.setColorAt(0, QColor(0x5b, 0x6b, 0x7a));
        driveFill.setColorAt(1, QColor(0x33, 0x3d, 0x47));
        p.setPen(QPen(QColor(0x22, 0x28, 0x30), 2));
        p.setBrush(driveFill);
        p.drawRoundedRect(QRectF(14, 94, 100, 28), 6, 6);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x7c, 0xe0, 0x7a));
        p.drawEllipse(QPointF(98, 108), 4, 4);
        // The phone.
        QLinearGradient body(30, 4, 98, 90);
        body.setColorAt(0, QColor(0x3a, 0x7b, 0xd5));
        body.setColorAt(1, QColor(0x1d, 0x4e, 0x9a));
        p.setPen(QPen(QColor(0x14, 0x30, 0x60), 2));
        p.setBrush(body);
        p.drawRoundedRect(QRectF(38, 4, 52, 86), 9, 9);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xf4, 0xf8, 0xff));
        p.drawRoundedRect(QRectF(43, 13, 42, 64), 3, 3);
        p.setBrush(QColor(0xd0, 0xe0, 0xf5));
        p.drawEllipse(QPointF(64, 83.5), 3.2, 3.2);
        // The arrow from the screen down to the drive.
        QPainterPath arrow;
        arrow.moveTo(58, 22);
        arrow.lineTo(70, 22);
        arrow.lineTo(70, 52);
        arrow.lineTo(80, 52);
        arrow.lineTo(64, 70);
        arrow.lineTo(48, 52);
        arrow.lineTo(58, 52);
        arrow.closeSubpath();
        p.setBrush(QColor(0x2e, 0xa0, 0x43));
        p.setPen(QPen(QColor(0x1b, 0x6b, 0x2a), 1.5));
        p.drawPath(arrow);
    });
}
