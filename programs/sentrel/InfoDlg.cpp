/*
 * Builds the status window and the text and position that go with it. PanelEdge compares a screen
 * with its work area, InfoWindowPoint turns the edge found into a point, and InfoWindowText lists
 * the watched folders. The dialog creates its widgets once in the constructor. Prepare then loads
 * them with texts, sizes the window and only after that places it, and Execute runs it modally on
 * top of that. While it is open, ShowStatus fills the two status lines and the list button asks
 * the stored callback for file names.
 */
#include "programs/sentrel/InfoDlg.h"

#include "foundation/SlUtils.h"
#include "platform/StringUtils.h"
#include "platform/Translate.h"
#include "ui/QtText.h"
#include "ui/ShowMessageDlg.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace sentrel {

// Texts from the core end their lines in CR LF.
using sl::QLines;

// The first side where the work area falls short of the screen wins, in the order top, bottom,
// left, right, so with panels at the top and the left the answer is 1. For a screen of 1920x1080
// at (0,0) and a work area of 1920x1040 at (0,40), top is 40 against 0, which gives 1.
int PanelEdge(const QRect& screen, const QRect& workArea) {
    if (workArea.top() > screen.top())
        return 1;
    if (workArea.bottom() < screen.bottom())
        return 3;
    if (workArea.left() > screen.left())
        return 0;
    if (workArea.right() < screen.right())
        return 2;
    return -1;
}

// Edges 2, 3 and -1 share the default branch. A work area of 1920x1040 at (0,0) with the panel at
// the bottom gives (1870, 990).
QPoint InfoWindowPoint(int panelEdge, const QRect& workArea) {
    // Qt's pixels are logical: the offsets are those of the design at any scale.
    const int right = workArea.x() + workArea.width();
    // QRect::right() and bottom() name the last pixel inside, one less than these sums, which give
    // the true outer border.
    const int bottom = workArea.y() + workArea.height();
    switch (panelEdge) {
    case 1:
        return {right - 50, workArea.y() + 50};
    case 0:
        return {workArea.x() + 50, bottom - 50};
    default:
        return {right - 50, bottom - 50};
    }
}

// The entries must not be null, since each is dereferenced unchecked. The ordinal is the place in
// the whole vector, so skipped tasks leave gaps: if only the first and third of three tasks pass,
// the lines are numbered 1 and 3.
std::string InfoWindowText(const std::vector<std::unique_ptr<TMonTask>>& tasks) {
    std::string lines;
    for (size_t i = 0; i < tasks.size(); ++i) {
        const TMonTask& task = *tasks[i];
        // An enabled task without a running watch still gets a line if its folder is gone, so that
        // the user sees why nothing is watched there.
        if (task.MonStatus != TMonTaskStatus::mtEnabled || (!task.DirWatch && !task.DirGone))
            continue;
        // The break goes in front of every line but the first, so the text never ends in an empty
        // line.
        if (!lines.empty())
            lines += "\r\n";
        lines += sl::OrdinalStr(static_cast<int>(i + 1)) + sl::_("Directory") + ": " +
                 sl::EscapeControlChars(task.Dir);
        if (task.DirGone)
            lines += " - " + sl::_("missing, not watched");
    }
    // Covers both an empty vector and one in which no task passed the test above.
    if (lines.empty())
        lines = sl::_("The monitoring is not active!");
    return sl::_("Directories to be monitored") + "\r\n" + lines;
}

TShowInfoDialog::TShowInfoDialog(QWidget* parent) : sl::TBaseDialog(parent) {
    setObjectName("ShowInfoDialog");
    // Closing must leave the object alive, so that it can be prepared and run again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(14, 12, 14, 10);
    // The picture, and beside it the text with the two status lines below it.
    auto* top = new QGridLayout;
    top->setHorizontalSpacing(14);
    auto* picture = new QLabel(this);
    picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32));
    picture->setAlignment(Qt::AlignTop);
    // Spans three rows to stand beside the text and both status lines in column 1.
    top->addWidget(picture, 0, 0, 3, 1);
    laInfo = new QLabel(this);
    // Folder names come from the file system; as plain text, characters such as "<" or "&" appear
    // as they are instead of being read as markup.
    laInfo->setTextFormat(Qt::PlainText);
    laInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    top->addWidget(laInfo, 0, 1);
    laTime = new QLabel(this);
    laFiles = new QLabel(this);
    top->addWidget(laTime, 1, 1);
    top->addWidget(laFiles, 2, 1);
    top->setColumnStretch(1, 1);
    laTime->setContentsMargins(0, 8, 0, 0);
    rows->addLayout(top);
    rows->addStretch(1);
    auto* buttons = new QHBoxLayout;
    btShowList = new QToolButton(this);
    btShowList->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    btShowList->setToolTip(QLines(sl::_("Show files")));
    btStart = new QToolButton(this);
    btStart->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    btStart->setToolTip(QLines(sl::_("Start immediate backup")));
    btOpen = new QPushButton(this);
    btClose = new QPushButton(QLines(sl::_("Close")), this);
    btClose->setDefault(true);
    for (QToolButton* b : {btShowList, btStart})
        b->setAutoRaise(false);
    buttons->addWidget(btShowList);
    buttons->addWidget(btStart);
    buttons->addStretch(1);
    buttons->addWidget(btOpen);
    buttons->addWidget(btClose);
    rows->addLayout(buttons);
    // Each button ends the modal loop through done() with its own code, which becomes the return
    // value of Execute. The list button is the exception and leaves the window open.
    connect(btClose, &QPushButton::clicked, this, [this] { done(sl::mrCancel); });
    connect(btOpen, &QPushButton::clicked, this, [this] { done(sl::mrYes); });
    connect(btStart, &QToolButton::clicked, this, [this] { done(InfoStartResult); });
    connect(btShowList, &QToolButton::clicked, this, [this] { btShowListClick(); });
    FileList = std::make_unique<sl::TListSelectDialog>(this);
    FileList->SetBakColor(palette().color(QPalette::ToolTipBase));
    FileList->SetSorted(false);
}

TShowInfoDialog::~TShowInfoDialog() = default;

// Resets whatever an earlier run left behind, so one dialog object can serve many times. An empty
// getFileList is valid and hides both tool buttons.
void TShowInfoDialog::Prepare(const std::string& title, const std::string& infoText,
                              const std::string& buttonText, QPoint pos, bool bottomRight,
                              bool showDesktopBtn, bool showStat, TGetFileList getFileList) {
    setWindowTitle(QLines(title));
    laInfo->setText(QLines(infoText));
    // The two status lines keep their room from the start, so the window does not grow
    // when the first tick fills them.
    for (QLabel* label : {laTime, laFiles}) {
        // A space rather than an empty text gives the label the height of one line, which is the
        // room kept below.
        label->setText(" ");
        QSizePolicy policy = label->sizePolicy();
        policy.setRetainSizeWhenHidden(showStat);
        label->setSizePolicy(policy);
        label->setVisible(false);
    }
    btOpen->setText(QLines(buttonText));
    btOpen->setVisible(showDesktopBtn);
    FGetFileList = std::move(getFileList);
    btShowList->setVisible(bool(FGetFileList));
    btStart->setVisible(bool(FGetFileList));
    // Texts and visibility have just changed; the layout has to take them in before the size is
    // read.
    layout()->activate();
    adjustSize();
    QSize size = sizeHint();
    size.setWidth(std::max(size.width(), 360));
    resize(size);
    // Both coordinates must be negative to mean centred. A point such as (-300, 200) is a real
    // place on a screen left of the primary one.
    if (pos.x() < 0 && pos.y() < 0) {
        SetPosition(sl::ScreenCenterPos);
        return;
    }
    // Needs the final size, hence after resize. With pos (1870, 990) and a frame of 400x300 the
    // top-left corner becomes (1470, 690).
    if (bottomRight)
        pos -= QPoint(frameGeometry().width(), frameGeometry().height());
    SetPosition(pos);
}

int TShowInfoDialog::Execute(const std::string& title, const std::string& infoText,
                             const std::string& buttonText, QPoint pos, bool bottomRight,
                             bool showDesktopBtn, bool showStat, TGetFileList getFileList) {
    Prepare(title, infoText, buttonText, pos, bottomRight, showDesktopBtn, showStat,
            std::move(getFileList));
    return exec();
}

// Prepare hides both lines, and they stay out of sight until the first call here.
void TShowInfoDialog::ShowStatus(const std::string& timeStatus, const std::string& fileStatus) {
    laTime->setText(QLines(timeStatus));
    laFiles->setText(QLines(fileStatus));
    laTime->setVisible(true);
    laFiles->setVisible(true);
}

// The callback runs anew on each click, so the list shows the files waiting at that moment, not
// those from when the window opened.
void TShowInfoDialog::btShowListClick() {
    if (!FGetFileList)
        return;
    FileList->Clear();
    for (const std::string& name : FGetFileList())
        FileList->Add(name);
    FileList->ShowList(sl::TopRightPosEx(btShowList, QPoint(5, -15)), 0);
}

// QDialog::reject would end with 0, a result that callers comparing with sl::mrCancel would not
// recognise.
void TShowInfoDialog::reject() {
    done(sl::mrCancel);
}

void TShowInfoDialog::showEvent(QShowEvent* event) {
    sl::TBaseDialog::showEvent(event);
    raise();
    activateWindow();
}

} // namespace sentrel
