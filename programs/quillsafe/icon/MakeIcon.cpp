// Draws Quillsafe's icon at build time: a letter with a padlock before it, the mail
// profiles kept safe. Usage: quillsafe-icon <file.png> [size]
#include "ui/ProgramIcon.h"

#include <QLinearGradient>
#include <QPainterPath>

int main(int argc, char** argv) {
    return sl::DrawProgramIcon(argc, argv, "quillsafe-icon", [](QPainter& p) {
        // The letter and its flap.
        QLinearGradient paper(0, 20, 0, 100);
        paper.setColorAt(0, QColor(0xfd, 0xfd, 0xfb));
        paper.setColorAt(1, QColor(0xe6, 0xea, 0xf0));
        p.setPen(QPen(QColor(0x40, 0x48, 0x52), 2));
        p.setBrush(paper);
        p.drawRoundedRect(QRectF(6, 22, 104, 72), 6, 6);
        QPainterPath flap;
        flap.moveTo(8, 26);
        flap.lineTo(58, 64);
        flap.lineTo(108, 26);
        p.setBrush(Qt::NoBrush);
        p.drawPath(flap);
        // The padlock: its shackle, then its body with the keyhole.
        p.setPen(QPen(QColor(0x5a, 0x62, 0x6e), 8, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(QRectF(72, 50, 34, 40), 0, 180 * 16);
        p.drawLine(QPointF(72, 70), QPointF(72, 78));
        p.drawLine(QPointF(106, 70), QPointF(106, 78));
        QLinearGradient brass(0, 76, 0, 122);
        brass.setColorAt(0, QColor(0xf2, 0xc1, 0x4e));
        brass.setColorAt(1, QColor(0xc8, 0x8a, 0x12));
        p.setPen(QPen(QColor(0x7a, 0x52, 0x08), 2));
        p.setBrush(brass);
        p.drawRoundedRect(QRectF(62, 76, 54, 46), 7, 7);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x4a, 0x32, 0x06));
        p.drawEllipse(QPointF(89, 94), 6, 6);
        p.drawRect(QRectF(86.5, 96, 5, 14));
    });
}
