#pragma once
// The placeholder picker: the placeholder tokens by category, one page of choices for
// each, returning the chosen token ready to be put into a path, a log name, a mail text
// or a program call.

#include "ui/BaseDlg.h"

#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QGroupBox;
class QPushButton;
class QStackedWidget;

namespace sl {

class TRangeEdit;
class TNumUpDown;

// The page the picker opens on.
enum TPhType { ptTime, ptPath, ptMail, ptPreEx, ptPostEx, ptBuLog, ptOtherLog, ptPortable };

// ---- the pages and their tokens (no display needed) ----

enum TPhPage {
    tsDateTime,
    tsTime,
    tsPath,
    tsSystem,
    tsMail,
    tsPreExec,
    tsPostExec,
    tsBuLog,
    tsOtherLog,
    tsPortable
};
inline constexpr int PhPageCount = 10;

// The page shown for a type; a value outside the enumeration shows the date page.
TPhPage PageOfType(int phType);
// The group's name and the item texts of a page, untranslated.
const char* PageGroupName(TPhPage page);
const std::vector<std::string>& PageItems(TPhPage page);
// The item preselected when the page is first shown (0-based).
int DefaultItem(TPhPage page);
// The page an item switches to, if it is one of the switching items.
std::optional<TPhPage> SwitchTarget(TPhPage page, int item);
// The token an item yields (0-based); the alternating tokens of the time page take the
// cycle length in place of "?". Empty for a switching item.
std::string PlaceholderToken(TPhPage page, int item, int cycle = 2);
// The greatest cycle length of an alternating item (days, weeks, months, versions), 0
// for the other items.
int CycleMaximum(TPhPage page, int item);
// The top of the cycle edit beside item k of n in a group of the given height: (k + 1) x
// height / (n + 1) - 5, rounded to the nearest (halves to even).
int CycleEditTop(int item, int items, int groupHeight);

class TPlaceHolderDialog : public TBaseDialog {
public:
    explicit TPlaceHolderDialog(QWidget* parent = nullptr);
    ~TPlaceHolderDialog() override;

    std::string Execute(QPoint pos, TPhType phType, const std::string& action);

    TPhPage ActivePage() const { return FPage; }
    void ShowPage(TPhPage page);
    // Chooses an item of the active page as a click would.
    void ChooseItem(int item);
    int ChosenItem(TPhPage page) const;
    QGroupBox* Group(TPhPage page) const { return FGroups[page]; }
    // The token the chosen item of the active page yields now.
    std::string Token() const;

    QStackedWidget* PageControl;
    TRangeEdit* reCycle;
    TNumUpDown* udCycle;
    QWidget* pnBottom;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

private:
    TPhPage FPage = tsDateTime;
    std::vector<QGroupBox*> FGroups;
    QWidget* FCycleBox = nullptr;
    std::vector<QButtonGroup*> FButtons;
    void ItemChosen(TPhPage page, int item);
    void PlaceCycle(int item);
};

std::string SelectPlaceholder(QPoint pos, TPhType phType, const std::string& action);

} // namespace sl
