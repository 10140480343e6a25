/*
 * Draws the program's pictures and connects the tray icon to Qt's QSystemTrayIcon. Every shape is
 * a fraction of the requested size, so one routine serves all sizes. TrayIconOf gathers the state
 * pictures into one icon, which Add and SetIcon hand to the system tray. In the other direction, a
 * plain click on the icon reaches the owner through OnTrigger.
 */
#include "programs/sentrel/TrayIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>

namespace sentrel {

namespace {

QColor StatusColour(TTaskBarStatus status) {
    switch (status) {
    case TTaskBarStatus::tbsWait:
        return QColor(0x1f, 0x8a, 0x3b);
    case TTaskBarStatus::tbsRun:
        return QColor(220, 20, 60);
    default:
        return QColor(0x80, 0x86, 0x8f);
    }
}

// Size counts logical pixels: 16 at a ratio of 2 gives a pixmap of 32x32 device pixels that is
// still painted in coordinates from 0 to 16. The fill is needed because a new QPixmap starts with
// undefined content.
QPixmap Canvas(int size, qreal dpr) {
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

} // namespace

// Paints from back to front: the face, its white ring and hands, then the mark of the state. Later
// shapes cover earlier ones, so the order matters.
QPixmap TrayPicture(TTaskBarStatus status, int size, qreal dpr) {
    QPixmap pixmap = Canvas(size, dpr);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    const qreal s = size;
    const QColor colour = StatusColour(status);
    // A watch face in the colour of the state.
    const QRectF face(s * 0.06, s * 0.06, s * 0.88, s * 0.88);
    p.setPen(QPen(colour.darker(140), s / 16.0));
    p.setBrush(colour);
    p.drawEllipse(face);
    p.setPen(QPen(Qt::white, s / 16.0, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(face.adjusted(s * 0.12, s * 0.12, -s * 0.12, -s * 0.12));
    const QPointF centre = face.center();
    p.setPen(QPen(Qt::white, s / 10.0, Qt::SolidLine, Qt::RoundCap));
    // The y axis points down, so the negative offset makes this hand point up; the next one points
    // right.
    p.drawLine(centre, centre + QPointF(0, -s * 0.24));
    p.drawLine(centre, centre + QPointF(s * 0.18, 0));
    if (status == TTaskBarStatus::tbsOff) {
        // Off: a stroke across the face.
        p.setPen(QPen(QColor(0x30, 0x30, 0x30), s / 9.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.18, s * 0.82), QPointF(s * 0.82, s * 0.18));
    } else if (status == TTaskBarStatus::tbsRun) {
        // Files pending: a white badge with an arrow at the bottom right.
        const QRectF badge(s * 0.52, s * 0.52, s * 0.46, s * 0.46);
        p.setPen(QPen(colour.darker(140), s / 20.0));
        p.setBrush(Qt::white);
        p.drawEllipse(badge);
        QPainterPath arrow;
        const QPointF c = badge.center();
        // Half the arrow's width and height. At size 100 the badge is 46 wide with its centre at
        // (75, 75), and a is 12.88. The outline runs clockwise from the tip, with the shaft 0.4 *
        // a to either side of the centre.
        const qreal a = badge.width() * 0.28;
        arrow.moveTo(c.x(), c.y() - a);
        arrow.lineTo(c.x() + a, c.y());
        arrow.lineTo(c.x() + a * 0.4, c.y());
        arrow.lineTo(c.x() + a * 0.4, c.y() + a);
        arrow.lineTo(c.x() - a * 0.4, c.y() + a);
        arrow.lineTo(c.x() - a * 0.4, c.y());
        arrow.lineTo(c.x() - a, c.y());
        arrow.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(arrow);
    }
    return pixmap;
}

// Each size is drawn on its own, so Qt can pick a close match for the tray instead of scaling one
// picture and blurring its thin strokes.
QIcon TrayIconOf(TTaskBarStatus status) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(TrayPicture(status, size));
    return icon;
}

QPixmap LogoPicture(int size, qreal dpr) {
    QPixmap pixmap = Canvas(size, dpr);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    const qreal s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2f, 0x5f, 0x9f));
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.2, s * 0.2);
    // A stack of three bars, like volumes on a shelf.
    p.setBrush(Qt::white);
    // The tops lie at 0.20, 0.42 and 0.64 of the size. With a height of 0.14 that leaves gaps of
    // 0.08.
    for (int i = 0; i < 3; ++i)
        p.drawRoundedRect(QRectF(s * 0.2, s * (0.2 + 0.22 * i), s * 0.6, s * 0.14), s * 0.05,
                          s * 0.05);
    return pixmap;
}

// The handler captures this, so the object must stay at its address while the icon lives. The icon
// is also the context object, so the connection ends with it.
TQtTrayPort::TQtTrayPort() : FIcon(std::make_unique<QSystemTrayIcon>()) {
    QObject::connect(FIcon.get(), &QSystemTrayIcon::activated, FIcon.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // Other reasons, such as a double click or the request for the context
                         // menu, are ignored, and so is a click while OnTrigger is empty.
                         if (reason == QSystemTrayIcon::Trigger && OnTrigger)
                             OnTrigger();
                     });
}

TQtTrayPort::~TQtTrayPort() = default;

bool TQtTrayPort::Available() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TQtTrayPort::Visible() const {
    return FIcon->isVisible();
}

// The picture is set before show(), because Qt cannot show a tray entry properly without an icon.
void TQtTrayPort::Add(TTaskBarStatus status, const std::string& tip) {
    FIcon->setIcon(TrayIconOf(status));
    SetTip(tip);
    FIcon->show();
}

void TQtTrayPort::Remove() {
    FIcon->hide();
}

void TQtTrayPort::SetIcon(TTaskBarStatus status) {
    FIcon->setIcon(TrayIconOf(status));
}

// Turns the CR LF line ends into the single line feeds that Qt uses.
void TQtTrayPort::SetTip(const std::string& tip) {
    QString text = QString::fromStdString(tip);
    text.replace("\r\n", "\n");
    FIcon->setToolTip(text);
}

// The last argument is in milliseconds, so the message asks for 8 seconds; the desktop may decide
// otherwise.
void TQtTrayPort::ShowBalloon(const std::string& title, const std::string& text) {
    // The tray's own picture and no sound: the desktop plays none for a plain message.
    FIcon->showMessage(QString::fromStdString(title), QString::fromStdString(text), FIcon->icon(),
                       8000);
}

// QSystemTrayIcon does not take ownership, so the caller must keep the menu alive as long as the
// icon uses it.
void TQtTrayPort::SetMenu(QMenu* menu) {
    FIcon->setContextMenu(menu);
}

} // namespace sentrel
