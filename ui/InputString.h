#pragma once
// Edits one line of text in a modal dialog, with an optional text after the field.

#include "ui/BaseDlg.h"

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace sl {

class TInputStringDialog : public TBaseDialog {
public:
    explicit TInputStringDialog(QWidget* parent = nullptr);
    ~TInputStringDialog() override;

    // On OK the text becomes the field's text and the result is true; otherwise it stays.
    bool Execute(QPoint pos, const std::string& titel, const std::string& desc,
                 const std::string& suffix, std::string& text);

    QLabel* Descriptor;
    QLineEdit* TextFeld;
    QLabel* SuffixText;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    void setVisible(bool visible) override;

private:
    int defWidth = 0;
};

bool InputStringEx(QPoint pos, const std::string& titel, const std::string& desc,
                   const std::string& suffix, std::string& text);
bool InputSingleString(QPoint pos, const std::string& titel, const std::string& desc,
                       std::string& text);

} // namespace sl
