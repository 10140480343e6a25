#pragma once
// "Mail delivery status": the outcome of a test send, with the SMTP protocol log of that
// send to look at or delete.

#include "ui/BaseDlg.h"
#include "ui/ShowMessageDlg.h"

#include <string>

class QGroupBox;
class QLabel;
class QPushButton;

namespace sl {

class TMailTestDialog : public TBaseDialog {
public:
    explicit TMailTestDialog(QWidget* parent = nullptr);
    ~TMailTestDialog() override;

    // Shows the text beside the icon of the message type (none for mdtCustom) and waits
    // for OK.
    void Execute(const std::string& text, const std::string& logFile, TMsgDialogType msgType);

    // The log file in the text viewer; its deletion after a question.
    void btbShowLogClick();
    void btbDelLogClick();

    QLabel* imgIcon;
    QLabel* lbText;
    QGroupBox* gbLog;
    QLabel* lbLogName;
    QPushButton* btbShowLog;
    QPushButton* btbDelLog;
    QPushButton* OKBtn;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string FLogFile;
    void UpdateLogButtons();
    // The log's path in the room its label has, shortened when it needs more.
    void ShowLogName();
};

// Shows the result in the one dialog, created on first use and kept.
void ShowMailResult(const std::string& text, const std::string& logFile, TMsgDialogType msgType);
// The kept dialog, or null.
TMailTestDialog* MailTestDialog();

} // namespace sl
