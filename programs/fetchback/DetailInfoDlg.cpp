/*
 * Builds a modal message with an icon and a text above a list that a button folds in and out.
 * Execute fills the widgets made by the constructor, sets the fold back to closed and then blocks
 * in exec. Each click flips FShowDetails and calls ShowDetailState, the one place that turns the
 * flag into visibility, arrow and window height. ShowDetailInfo does the same for a single call
 * with a dialog on the stack.
 */
#include "programs/fetchback/DetailInfoDlg.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace fetchback {

namespace {
constexpr int DetailHeight = 160; // room the opened list takes below the message
}

TDetailInfoDialog::TDetailInfoDialog(QWidget* parent) : sl::TBaseDialog(parent) {
    setWindowTitle("Information");
    auto* top = new QVBoxLayout(this);
    auto* message = new QHBoxLayout;
    imgIcon = new QLabel(this);
    imgIcon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    message->addWidget(imgIcon, 0, Qt::AlignTop);
    laInfo = new QLabel(this);
    laInfo->setProperty("notranslate", true);
    laInfo->setWordWrap(true);
    laInfo->setMinimumWidth(300);
    laInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message->addWidget(laInfo, 1);
    top->addLayout(message);
    const sl::TButtonRow buttons = sl::MakeOkCancelRow(this, false);
    btDetails = new QPushButton("Details", this);
    connect(btDetails, &QPushButton::clicked, this, [this] { btDetailsClick(); });
    buttons.Layout->insertWidget(0, btDetails);
    OKBtn = buttons.OK;
    top->addLayout(buttons.Layout);
    lbDetails = new QListWidget(this);
    lbDetails->setMinimumHeight(DetailHeight);
    lbDetails->setProperty("notranslate", true);
    top->addWidget(lbDetails, 1);
    TranslateForm();
}

void TDetailInfoDialog::Execute(QPoint pos, const std::string& title, const std::string& info,
                                TInfoIcon icon, const std::vector<std::string>& details) {
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    imgIcon->setPixmap(style()
                           ->standardIcon(icon == TInfoIcon::iiError
                                              ? QStyle::SP_MessageBoxCritical
                                              : QStyle::SP_MessageBoxInformation,
                                          nullptr, this)
                           .pixmap(size, size));
    // An empty title leaves the window title as it is, which on a dialog used again is the one of
    // the call before.
    if (!title.empty())
        setWindowTitle(QString::fromStdString(title));
    laInfo->setText(QString::fromStdString(info));
    // The dialog can be executed many times, so the lines of the last call have to go first.
    lbDetails->clear();
    for (const std::string& line : details)
        lbDetails->addItem(QString::fromStdString(line));
    FShowDetails = false;
    ShowDetailState();
    SetPosition(pos);
    exec();
}

void TDetailInfoDialog::btDetailsClick() {
    FShowDetails = !FShowDetails;
    ShowDetailState();
}

void TDetailInfoDialog::ShowDetailState() {
    lbDetails->setVisible(FShowDetails);
    // The arrow tells what the next click does: up closes the list, down opens it.
    btDetails->setIcon(
        style()->standardIcon(FShowDetails ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown));
    // The height follows the list: closed it takes no room.
    if (layout())
        layout()->activate();
    // Needs the activated layout above, or sizeHint could still count the list as it was before.
    // The width stays as the user set it.
    resize(width(), sizeHint().height());
}

void ShowDetailInfo(QPoint pos, const std::string& title, const std::string& text,
                    const std::vector<std::string>& details, TInfoIcon icon) {
    TDetailInfoDialog dialog(sl::MainForm());
    dialog.Execute(pos, title, text, icon, details);
}

} // namespace fetchback
