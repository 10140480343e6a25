#pragma once
// The editor of a name filter: off, only matching names or all but them; a mask list
// (joined by OR or AND) or one regular expression; a history of earlier filter texts
// that the dialog keeps in a section of the caller's settings file.

#include "ui/BaseDlg.h"

#include <string>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace sl {

class TTextFilter;

// The filter as the main windows show it beside their filter button: "All files", "only "
// or "all except " and its text.
std::string FilterText(const TTextFilter& filter);

class TFilterDialog : public TBaseDialog {
public:
    explicit TFilterDialog(QWidget* parent = nullptr);
    // Writes the history when a settings file and section are set.
    ~TFilterDialog() override;

    // Remembers where the history is kept and loads it from there.
    void LoadFromIni(const std::string& iniName, const std::string& iniSection);
    // Edits the filter; true on OK, and then filter holds the new settings.
    bool Execute(QPoint pos, const std::string& titel, const std::string& desc, bool showRegular,
                 bool showListBtn, TTextFilter& filter);

    QGroupBox* gbFilter;
    QRadioButton* NoMaskBtn;
    QRadioButton* IncMaskBtn;
    QRadioButton* ExcMaskBtn;
    QLabel* lbMask;
    QComboBox* cbFilter;
    QGroupBox* rgEval;
    QRadioButton* rbOr;
    QRadioButton* rbAnd;
    QPushButton* btnEditMask;
    QCheckBox* RegExpCB;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // The handlers, for the tests.
    void NoMaskBtnClick();
    void RegExpCBClick();
    void rgEvalClick();
    void btnEditMaskClick();
    void cbFilterCloseUp();

protected:
    void FormShow() override;
    void done(int result) override;

private:
    TTextFilter* FFilter = nullptr;
    std::string FIniName;
    std::string FSection;
    bool FWasRegular = false;
    // OK: the settings go to the filter; false keeps the dialog open.
    bool AcceptFilter();
};

} // namespace sl
