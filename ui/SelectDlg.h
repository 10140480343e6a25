#pragma once
// A message box whose buttons the caller names: the choices in rows of three and a last
// button that cancels, an optional check box and the icon of a message type. The result
// is the index of the choice pressed, plus 256 when the check box is ticked; -1 when the
// last button was pressed or the box was closed otherwise.

#include "ui/BaseDlg.h"
#include "ui/WinUtils.h"

#include <QRect>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;

namespace sl {

using TButtonArray = std::vector<std::string>;

// The message types of the icons, in the order of ilIcons.
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// The added value of a ticked check box, in results and in the pre-selection.
inline constexpr int SelectOptionBit = 256;

// ---- what the box does (no display needed) ----

// The translated standard caption of a type ("Warning", "Error", "Information",
// "Confirm"; empty for mtCustom).
QString SelectCaption(TMsgDlgType type);

// The button that gets the focus: the low byte of a positive pre-selection, -1 (the last
// button) when that is above the number of choices or the pre-selection is below 0.
int PreSelectedButton(int preSelection, int choices);
// Whether the pre-selection ticks the check box.
bool PreSelectsOption(int preSelection);
// The result of the box: the selection, plus 256 when it is 0 or more and the box ticked.
int SelectResult(int selection, bool optionChecked);

struct TSelectLayoutInput {
    int Ppi = 96;
    int ButtonWidth = 0;    // at 96 ppi; 0 means 105
    int MinButtonWidth = 0; // in pixels: what the widest button needs in the form's font
    int Choices = 0;        // the caller's buttons, without the last one
    int TextWidth = 0;      // widest line of the message in the form's font (unbolded)
    int MinTextWidth = 0;   // in pixels: what the message's label needs in its own font
    int Lines = 1;          // lines of the message
    bool Bold = false;
    int FontHeight = 13; // height of a line of the form's font
    bool HasOption = false;
    int OptionHeight = 17; // height of the check box
};

struct TSelectLayout {
    QSize Client;
    QRect Message;
    QRect Option;               // empty when there is no check box
    std::vector<QRect> Buttons; // the choices in order, then the last button
};

TSelectLayout SelectLayout(const TSelectLayoutInput& in);

// ---- the box ----

class TSelectDialog : public TBaseDialog {
public:
    explicit TSelectDialog(QWidget* parent = nullptr);
    ~TSelectDialog() override;

    int Execute(QPoint pos, const std::string& title, const std::string& caption,
                TMsgDlgType dlgType, uint32_t captionFormat, const TButtonArray& buttons,
                const std::string& option, int buttonWidth, int preSelection,
                const std::string& defaultButton);

    QLabel* imgIcon;
    QLabel* stCaption;
    QCheckBox* cbOption;
    TImageList ilIcons;
    // The buttons of the running show: the choices in order, then the last button.
    const std::vector<QPushButton*>& Buttons() const { return FButtonsMade; }
    bool ActiveScreenReader = false;

protected:
    void FormShow() override;
    bool FormKeyDown(QKeyEvent* key) override;

private:
    std::vector<QPushButton*> FButtonsMade;
    int Selection = -1;
    int FBw = 0;
    int FPreSel = 0;
    QString FCaption;
    QString FOption;
    QString FDefault;
    TButtonArray FButtons;
    void FreeButtons();
};

int ExecuteSelectDialog(const std::string& title, const std::string& caption, TMsgDlgType dlgType,
                        uint32_t captionFormat, const TButtonArray& buttons,
                        const std::string& option = {}, int buttonWidth = 0, int preSelection = 0,
                        const std::string& defaultButton = {});

} // namespace sl
