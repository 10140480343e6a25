// Draws Runbell's icon at build time: a bell over a small stack of task files.
// Usage: runbell-icon <file.png> [size]
#include "ui/ProgramIcon.h"

#include <QLinearGradient>
#include <QPainterPath>

// Shapes are painted back to front, so the bell covers part of the sheets. The value
// DrawProgramIcon returns becomes the exit code.
int main(int argc, char** argv) {
    return sl::DrawProgramIcon(argc, argv, "runbell-icon", [](QPainter& p) {
        // The task files behind, each a sheet with a folded corner.
        for (int i = 0; i < 3; ++i) {
            // Each sheet sits 10 further right and down, at (62, 54), (72, 64) and (82, 74), and
            // covers part of the one before.
            const qreal x = 62 + i * 10, y = 54 + i * 10;
            QPainterPath sheet;
            sheet.moveTo(x, y);
            sheet.lineTo(x + 30, y);
            sheet.lineTo(x + 40, y + 10);
            sheet.lineTo(x + 40, y + 50);
            sheet.lineTo(x, y + 50);
            sheet.closeSubpath();
            p.setPen(QPen(QColor(0x5b, 0x6b, 0x7a), 2));
            p.setBrush(QColor(0xf4, 0xf8, 0xff));
            p.drawPath(sheet);
            p.setPen(QPen(QColor(0x9a, 0xaa, 0xba), 2));
            // Text lines at 20, 29 and 38 below the top stay inside the sheet's height of 50.
            for (int line = 0; line < 3; ++line)
                p.drawLine(QPointF(x + 7, y + 20 + line * 9), QPointF(x + 33, y + 20 + line * 9));
        }
        // The bell.
        QLinearGradient body(10, 10, 80, 90);
        body.setColorAt(0, QColor(0xf6, 0xc3, 0x3b));
        body.setColorAt(1, QColor(0xc8, 0x86, 0x0d));
        QPainterPath bell;
        bell.moveTo(46, 14);
        // The outline mirrors around x = 46: the sides at 20 and 72 are both 26 away, the rim's
        // ends at 8 and 84 both 38.
        bell.cubicTo(24, 14, 20, 36, 20, 56);
        bell.cubicTo(20, 70, 14, 78, 8, 84);
        bell.lineTo(84, 84);
        bell.cubicTo(78, 78, 72, 70, 72, 56);
        bell.cubicTo(72, 36, 68, 14, 46, 14);
        bell.closeSubpath();
        p.setPen(QPen(QColor(0x7a, 0x4e, 0x05), 2.5));
        p.setBrush(body);
        p.drawPath(bell);
        p.setBrush(QColor(0x7a, 0x4e, 0x05));
        // Without a pen the clapper and the knob get no outline, so their radii are exact: the
        // clapper reaches from 84, the rim, to 100.
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(46, 92), 8, 8);
        p.drawEllipse(QPointF(46, 11), 5, 5);
    });
}
