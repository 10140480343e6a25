/*
 * Presents the outcome of a mail send in one modal dialog that is made on first use and reused for
 * later results. ShowMailResult finds or makes the dialog and calls Execute, which fills in the
 * icon, the text and the log path, fits the width and then waits in exec until the dialog is
 * closed. The path in FLogFile is the state that the log buttons, their handlers and the path
 * label share; each call replaces it. The label may show a shortened path, so code that needs the
 * file reads FLogFile.
 */
#include "services/dialogs/MailTestDlg.h"

#include "foundation/BuConsts.h"
#include "foundation/FileUtils.h"
#include "platform/ExtSysUtils.h"
#include "platform/Translate.h"
#include "ui/ShowMemo.h"
#include "ui/StatWind.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

namespace sl {

namespace {

QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// The QPointer turns null by itself when the dialog is destroyed, so callers find a live dialog or
// null. It is returned by reference because ShowMailResult stores the new dialog in it.
QPointer<TMailTestDialog>& KeptDialog() {
    static QPointer<TMailTestDialog> dialog;
    return dialog;
}

// Types without a case of their own get the information icon. Execute handles mdtCustom before it
// calls this.
QStyle::StandardPixmap IconOf(TMsgDialogType type) {
    switch (type) {
    case mdtError:
    case mdtConfirmError:
        return QStyle::SP_MessageBoxCritical;
    case mdtWarning:
        return QStyle::SP_MessageBoxWarning;
    case mdtConfirm:
    case mdtConfirmRetry:
    case mdtConfirmCancel:
    case mdtConfirmYesNo:
        return QStyle::SP_MessageBoxQuestion;
    default:
        return QStyle::SP_MessageBoxInformation;
    }
}

} // namespace

TMailTestDialog::TMailTestDialog(QWidget* parent) : TBaseDialog(parent) {
    setWindowTitle("Mail delivery status");
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    imgIcon = new QLabel(this);
    imgIcon->setAlignment(Qt::AlignTop);
    lbText = new QLabel(this);
    lbText->setProperty("notranslate", true);
    lbText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    top->addWidget(imgIcon, 0, Qt::AlignTop);
    top->addWidget(lbText, 1);
    layout->addLayout(top, 1);

    gbLog = new QGroupBox("SMTP communication log", this);
    auto* logRow = new QHBoxLayout(gbLog);
    lbLogName = new QLabel(gbLog);
    lbLogName->setProperty("notranslate", true);
    // A path longer than its room gives up its leading folders to "...", the full one is in
    // the tooltip: the buttons beside it keep their size and the file name stays in sight.
    lbLogName->setProperty("shortened", true);
    // Resizes of the label reach eventFilter, which shortens the path anew for the new width.
    lbLogName->installEventFilter(this);
    btbShowLog = new QPushButton("&Show", gbLog);
    btbDelLog = new QPushButton("&Delete", gbLog);
    // With auto default on, a log button that has the focus would take the Enter key for itself.
    for (QPushButton* button : {btbShowLog, btbDelLog})
        button->setAutoDefault(false);
    logRow->addWidget(lbLogName, 1);
    logRow->addWidget(btbShowLog);
    logRow->addWidget(btbDelLog);
    layout->addWidget(gbLog);

    const TButtonRow row = MakeOkCancelRow(this, false);
    OKBtn = row.OK;
    layout->addLayout(row.Layout);

    connect(btbShowLog, &QPushButton::clicked, this, [this] { btbShowLogClick(); });
    connect(btbDelLog, &QPushButton::clicked, this, [this] { btbDelLogClick(); });
    TranslateForm();
}

TMailTestDialog::~TMailTestDialog() = default;

void TMailTestDialog::Execute(const std::string& text, const std::string& logFile,
                              TMsgDialogType msgType) {
    // Must be set before UpdateLogButtons and ShowLogName run below, as both read it.
    FLogFile = logFile;
    if (msgType == mdtCustom) {
        // The dialog is reused, so the icon of an earlier result may still be in the label.
        imgIcon->clear();
        imgIcon->setVisible(false);
    } else {
        const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        imgIcon->setPixmap(style()->standardIcon(IconOf(msgType), nullptr, this).pixmap(size));
        imgIcon->setVisible(true);
    }
    lbText->setText(Q(text));
    // The whole path at first, so that the dialog asks for its width; it can shrink to a
    // few characters' room.
    lbLogName->setText(Q(logFile));
    lbLogName->setToolTip(Q(logFile));
    // An explicit minimum replaces the label's own minimum size hint, which for a single line is
    // the width of the whole text.
    lbLogName->setMinimumWidth(lbLogName->fontMetrics().averageCharWidth() * 16);
    UpdateLogButtons();

    // Room for the longest line and a tenth more, beside the icon.
    int textWidth = 0;
    const QFontMetrics metrics(lbText->font());
    // Trimming also takes off the '\r' that a "\r\n" break leaves at the end of a line.
    for (const QString& line : lbText->text().split('\n'))
        textWidth = std::max(textWidth, metrics.horizontalAdvance(line.trimmed()));
    const int left = imgIcon->isVisible() ? imgIcon->sizeHint().width() + 20 : 10;
    // Multiplied before it is divided, in whole numbers: a longest line of 405 pixels gives 4455 /
    // 10 = 445 before the other two widths are added.
    setMinimumWidth(textWidth * 11 / 10 + left + FormPixels(20, this));
    adjustSize();
    // Gives the label its final width now; ShowLogName measures that width and would otherwise
    // work with an outdated one.
    layout()->activate();
    ShowLogName();
    SetPosition(ScreenCenterPos);
    OKBtn->setFocus();
    exec();
}

bool TMailTestDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lbLogName && event->type() == QEvent::Resize)
        ShowLogName();
    return TBaseDialog::eventFilter(watched, event);
}

// Starts from FLogFile and not from the label's present text, so a label that grows gets its
// folders back.
void TMailTestDialog::ShowLogName() {
    const QFontMetrics metrics(lbLogName->font());
    const QRect room = lbLogName->contentsRect();
    lbLogName->setText(MinimizeName(
        Q(FLogFile), room.width(), [&](const QString& s) { return metrics.horizontalAdvance(s); }));
}

// An empty path means that there is no log, and both buttons go grey.
void TMailTestDialog::UpdateLogButtons() {
    const bool exists = !FLogFile.empty() && FileExists(FLogFile);
    btbShowLog->setEnabled(exists);
    btbDelLog->setEnabled(exists);
}

void TMailTestDialog::btbShowLogClick() {
    // The file can vanish while the dialog is open; then the buttons are brought up to date
    // instead of opening the viewer.
    if (!FileExists(FLogFile)) {
        UpdateLogButtons();
        return;
    }
    ShowTextFile(windowTitle().toStdString(), FLogFile, DefaultPos, stModal, sbSearch | sbFont,
                 SlSettings.PrinterSettings, true);
}

void TMailTestDialog::btbDelLogClick() {
    if (!ConfirmDialog(SafeFormat(_("Delete log file \"%s\"?"), FLogFile)))
        return;
    std::error_code error;
    // remove also returns false for a file that was already gone, but without an error code, so
    // that case passes without a message.
    if (!std::filesystem::remove(FLogFile, error) && error)
        ErrorDialog(SafeFormat(_("Could not delete \"%s\": %s"), FLogFile, error.message()));
    UpdateLogButtons();
}

TMailTestDialog* MailTestDialog() {
    return KeptDialog().data();
}

void ShowMailResult(const std::string& text, const std::string& logFile, TMsgDialogType msgType) {
    // A reference, so that the dialog made below is found again by the next call.
    QPointer<TMailTestDialog>& dialog = KeptDialog();
    if (!dialog) {
        // Kept for the program's life; the application's end frees it.
        dialog = new TMailTestDialog(nullptr);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, dialog.data(),
                         &QObject::deleteLater);
    }
    dialog->Execute(text, logFile, msgType);
}

} // namespace sl
