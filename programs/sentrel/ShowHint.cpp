/*
 * Shows a notification without blocking its caller. The constructor wires both the button and a
 * one-shot timer to close(); Execute loads the picture and text, places the window, starts the
 * timer if asked and returns at once. One object serves for successive hints, each replacing the
 * one before.
 */
#include "programs/sentrel/ShowHint.h"

#include "platform/Translate.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace sentrel {

TfrmShowHint::TfrmShowHint(QWidget* parent) : sl::TBaseDialog(parent) {
    setObjectName("ShowHint");
    auto* grid = new QGridLayout(this);
    grid->setHorizontalSpacing(14);
    imgHint = new QLabel(this);
    imgHint->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    laHint = new QLabel(this);
    // Keeps paths and other characters of the hint from being read as markup.
    laHint->setTextFormat(Qt::PlainText);
    laHint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    laHint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(imgHint, 0, 0);
    grid->addWidget(laHint, 0, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btClose = new QPushButton(QString::fromStdString(sl::_("Close")), this);
    btClose->setDefault(true);
    connect(btClose, &QPushButton::clicked, this, [this] { close(); });
    buttons->addWidget(btClose);
    grid->addLayout(buttons, 1, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    Timer.setSingleShot(true);
    connect(&Timer, &QTimer::timeout, this, [this] { close(); });
    setModal(false);
}

void TfrmShowHint::Execute(QPoint pos, int hintType, const std::string& title,
                           const std::string& hint, int delay) {
    if (hint.empty())
        return;
    // A countdown left from the previous hint would otherwise close the new one too early.
    Timer.stop();
    setWindowTitle(QString::fromStdString(title));
    static const QStyle::StandardPixmap pictures[] = {
        QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxWarning,
        QStyle::SP_MessageBoxCritical, QStyle::SP_MessageBoxQuestion};
    // Guards the index into pictures: only 0 to 3 have an entry. Any other value, negative ones
    // included, hides the picture.
    if (hintType >= htInformation && hintType < htNone) {
        const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        imgHint->setPixmap(style()->standardIcon(pictures[hintType], nullptr, this).pixmap(size));
        imgHint->setVisible(true);
    } else {
        imgHint->clear();
        imgHint->setVisible(false);
    }
    // Lines end with CR LF in the texts of the core.
    QString text = QString::fromStdString(hint);
    text.replace("\r\n", "\n");
    laHint->setText(text);
    if (isVisible())
        hide();
    adjustSize();
    SetPosition(pos);
    // The delay is in seconds and QTimer counts milliseconds, so 5 becomes 5000. With zero or less
    // the window stays until it is closed by hand.
    if (delay > 0)
        Timer.start(delay * 1000);
    show();
    raise();
    activateWindow();
}

} // namespace sentrel
