/*
 * Paints a small frameless window in two layers: paintEvent draws card, picture and title, and a
 * child label in a layout shows the version over them. The constructor fixes the size that ShowMsg
 * relies on for centring. Painted positions and layout margins fit that one size, so they have to
 * change together.
 */
#include "programs/sentrel/WdStart.h"

#include "programs/sentrel/TrayIcon.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace sentrel {

TStartScreen::TStartScreen(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("StartScreen");
    setAttribute(Qt::WA_TranslucentBackground);
    auto* rows = new QVBoxLayout(this);
    // Leaves the label y 150 to 178 of the 200 pixel height, below the painted picture.
    rows->setContentsMargins(24, 150, 24, 22);
    lblVers = new QLabel(this);
    lblVers->setAlignment(Qt::AlignHCenter);
    QFont font = lblVers->font();
    font.setBold(true);
    lblVers->setFont(font);
    QPalette pal = lblVers->palette();
    pal.setColor(QPalette::WindowText, QColor(0x20, 0x30, 0x48));
    lblVers->setPalette(pal);
    rows->addStretch(1);
    rows->addWidget(lblVers);
    setFixedSize(300, 200);
}

void TStartScreen::ShowMsg(const std::string& versInfo) {
    lblVers->setText(QString::fromStdString(versInfo));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    show();
}

void TStartScreen::paintEvent(QPaintEvent*) {
    // White shows transparent: only the card and its picture are drawn.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Half of the 2 wide pen falls outside the card's edge; the inset keeps it inside the window.
    const QRectF card = QRectF(rect()).adjusted(2, 2, -2, -2);
    painter.setPen(QPen(QColor(0x2f, 0x5f, 0x9f), 2));
    painter.setBrush(QColor(0xe8, 0xf0, 0xfa));
    painter.drawRoundedRect(card, 14, 14);
    const int size = 96;
    // Starts at x = 150 - 48 = 102 and ends at y = 30 + 96 = 126, where the title's band begins.
    painter.drawPixmap(QRect(width() / 2 - size / 2, 30, size, size),
                       TrayPicture(TTaskBarStatus::tbsWait, size, devicePixelRatioF()));
    QFont title = font();
    title.setPointSizeF(title.pointSizeF() * 1.6);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(QColor(0x20, 0x30, 0x48));
    painter.drawText(QRect(0, 126, width(), 32), Qt::AlignCenter, "Sentrel");
}

} // namespace sentrel
