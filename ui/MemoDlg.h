#pragma once
// Edits a text of several lines in a modal dialog.

#include "ui/BaseDlg.h"

#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace sl {

// The client width for a widest line of `widest` pixels: 110 % of it when that is wider
// than the dialog, but at most half the work area's width.
int MemoClientWidth(int clientWidth, int widest, int workAreaWidth);

class TMemoDialog : public TBaseDialog {
public:
    explicit TMemoDialog(QWidget* parent = nullptr);
    ~TMemoDialog() override;

    // The text is one line per entry of a comma text when useCommaText is set; on OK it
    // is written back in the same form, otherwise it stays as it was.
    bool Execute(QPoint pos, const std::string& titel, const std::string& desc, std::string& text,
                 bool useCommaText);

    QLabel* Descriptor;
    QPlainTextEdit* Memo;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

protected:
    // Ctrl+Enter is OK: Enter alone breaks the line in the memo.
    bool FormKeyDown(QKeyEvent* key) override;
};

bool InputMemo(QPoint pos, const std::string& titel, const std::string& desc, std::string& text);

} // namespace sl
