#pragma once
// One line of text with an optional drop-down of earlier entries and an optional
// character table that appends a character.

#include "ui/BaseDlg.h"

#include <string>

class QComboBox;
class QLabel;
class QPushButton;

namespace sl {

class TStringList;

inline constexpr int InputTextHistoryCount = 15;

class TInputTextDialog : public TBaseDialog {
public:
    explicit TInputTextDialog(QWidget* parent = nullptr);
    ~TInputTextDialog() override;

    bool Execute(QPoint pos, const std::string& title, const std::string& desc, bool showTable,
                 const std::string& fontName, std::string& text);
    // Appends the character the table gives (none for 0) at the end of the field.
    void AppendCharacter(char32_t code);

    QLabel* Descriptor;
    QComboBox* TextFeld;
    QPushButton* CharTabBtn;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    int DefWidth() const { return defWidth; }

    void setVisible(bool visible) override;

protected:
private:
    int defWidth = 0;
    // Width beside the text in the field: margins, frame and button.
    int FieldChrome() const;
};

// The text input at pos; the history list (may be null) gives the drop-down entries and,
// on OK, receives them back with the new text first.
bool InputTextEx(QPoint pos, const std::string& title, const std::string& desc, bool showTable,
                 const std::string& fontName, TStringList* histList, bool sorted,
                 std::string& text);
bool InputText(QPoint pos, const std::string& title, const std::string& desc, bool showTable,
               std::string& text);

} // namespace sl
