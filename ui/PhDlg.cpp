/*
 * Lets the user pick a placeholder from pages of radio buttons and returns its token as text. The
 * free functions hold the rules: which page a type opens, which items lead to another page, and
 * which token an item yields. The dialog builds one stacked page per TPhPage value from them and
 * keeps the active page in FPage. A click goes to ItemChosen, which either switches the page or
 * moves the cycle edit; Token then reads the checked button and the cycle value. Page and item
 * numbers serve as indexes throughout, so the lists, the token tables and the enumeration must
 * stay in step.
 */
#include "ui/PhDlg.h"

#include "foundation/LangUtils.h"
#include "foundation/PlaceHolders.h"
#include "ui/NumberEd.h"
#include "ui/ShowMessageDlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace sl {

namespace {

constexpr int GroupMargin = 10;
constexpr int CycleWidth = 44;

const std::vector<std::string> DateItems = {"Date (e.g. 2010-12-04)",
                                            "Year and week (e.g. 2009-53)",
                                            "Short day of the week (e.g. Mon,Tue)",
                                            "Long day of the week (e.g. Monday)",
                                            "Number of day of week (Monday = 1)",
                                            "Day of year (001 .. 365)",
                                            "Week of year (01 .. 53)",
                                            "Day of month (01 .. 31)",
                                            "Week of month (1 .. 6)",
                                            "Month of year (01 .. 12)",
                                            "Name of month (e.g. January)",
                                            "Year (e.g. 2010)"};

// Takes the first list by value, so the shared constants it is called with stay unchanged.
std::vector<std::string> With(std::vector<std::string> items,
                              const std::vector<std::string>& more) {
    items.insert(items.end(), more.begin(), more.end());
    return items;
}

const std::vector<std::string> PreExecItems = {
    "Date and time",       "Filename of task", "Destination path",
    "Name of zip archive", "System directory", "Backup task path",
    "Stowline path",       "User name",        "Password"};

const std::vector<std::string> BuLogItems = {"Date (e.g. 2010-12-04)",
                                             "Time (000000 .. 235959)",
                                             "Year and week (e.g. 2009-53)",
                                             "Year and month (e.g. 2019-07)",
                                             "Year (e.g. 2010)",
                                             "User name",
                                             "Computer name",
                                             "Destination path",
                                             "Drive of destinatiom",
                                             "Volume name of destination"};

// The outer index is the TPhPage value, so the lists stand in the order of that enumeration. An
// item's place in its list is also its button id and the index into its token table; inserting a
// text means changing the table and any item numbers in SwitchTarget and CycleMaximum too. The
// lists are built on the first call and kept, which lets PageItems hand out references.
const std::vector<std::vector<std::string>>& AllItems() {
    static const std::vector<std::vector<std::string>> items = {
        With(DateItems, {"Other"}),
        {"Time (000000 .. 235959)", "Hour (00 .. 23)", "Minute (00 .. 59)", "Alternating days:",
         "Alternating weeks:", "Alternating months:", "Alternating versions:", "User name",
         "Computer name", "Volume name of source", "Backup mode", "Other"},
        {"My Documents", "Application data", "User profile", "Desktop", "Favorites",
         "Program files", "Stowline path", "User name", "Computer name",
         "Other environment variables"},
        {"User application data", "User local application data", "All users profile",
         "Public files", "Program files", "Common program files", "Program files (x86)",
         "Common program files (x86)", "Program data"},
        {"Task name", "User name", "Computer name", "Start time of action", "End time of action",
         "Duration of action", "Status of action"},
        PreExecItems,
        With(PreExecItems, {"Log file", "Backup status"}),
        BuLogItems,
        std::vector<std::string>(BuLogItems.begin(), BuLogItems.begin() + 7),
        With({"Device name"}, {DateItems.begin(), DateItems.end()}),
    };
    return items;
}

// An index outside the table gives an empty string, so an item list longer than its table yields
// no token instead of reading past the end.
template <size_t N> std::string TableToken(const std::array<std::string_view, N>& table, int n) {
    return n >= 0 && n < static_cast<int>(N) ? std::string(table[n]) : std::string();
}

} // namespace

// Neither tsTime nor tsSystem is returned here: those pages are reached through the switching
// items of the date and path pages.
TPhPage PageOfType(int phType) {
    switch (phType) {
    case ptPath:
        return tsPath;
    case ptMail:
        return tsMail;
    case ptPreEx:
        return tsPreExec;
    case ptPostEx:
        return tsPostExec;
    case ptBuLog:
        return tsBuLog;
    case ptOtherLog:
        return tsOtherLog;
    case ptPortable:
        return tsPortable;
    default:
        return tsDateTime;
    }
}

const char* PageGroupName(TPhPage page) {
    static const char* names[PhPageCount] = {
        "DaPlaceHolderRG",  "TmPlaceHolderRG",      "PaPlaceHolderRG",     "SyPlaceholderRG",
        "MaPlaceHolderRG",  "PreExPlaceHolderRG",   "PostExPlaceholderRG", "BuLogPlaceholderRG",
        "LogPlaceholderRG", "PortablePlaceholderRG"};
    return names[page];
}

// The index is not checked, so page must be one of the PhPageCount values. SwitchTarget and
// PlaceholderToken call this before their own switch and rely on the same rule.
const std::vector<std::string>& PageItems(TPhPage page) {
    return AllItems()[page];
}

// On the program call pages item 0 leads to the date page, so item 1 is the first that yields a
// token there.
int DefaultItem(TPhPage page) {
    return page == tsPreExec || page == tsPostExec ? 1 : 0;
}

std::optional<TPhPage> SwitchTarget(TPhPage page, int item) {
    // The switching item of the date, time and path pages is found as the last one, so it must
    // stay at the end of its list when items are added.
    const int last = static_cast<int>(PageItems(page).size()) - 1;
    switch (page) {
    case tsDateTime:
        return item == last ? std::optional(tsTime) : std::nullopt;
    case tsTime:
        return item == last ? std::optional(tsDateTime) : std::nullopt;
    case tsPath:
        return item == last ? std::optional(tsSystem) : std::nullopt;
    case tsPreExec:
    case tsPostExec:
        return item == 0 ? std::optional(tsDateTime) : std::nullopt;
    default:
        return std::nullopt;
    }
}

std::string PlaceholderToken(TPhPage page, int item, int cycle) {
    // Once this test is passed, item is a valid index of the page's list and does not switch
    // pages.
    if (SwitchTarget(page, item) || item < 0 || item >= static_cast<int>(PageItems(page).size()))
        return {};
    switch (page) {
    case tsDateTime:
        return TableToken(DateVars, item);
    case tsTime: {
        std::string token = TableToken(TimeVars, item);
        // The '#' marks a token that takes a cycle length, and the '?' is what gets replaced: with
        // cycle 7 it becomes "7". A token with '#' but no '?' would make replace throw
        // std::out_of_range, so a table entry needs both or no '#'.
        if (const size_t hash = token.find('#'); hash != std::string::npos)
            token.replace(token.find('?'), 1, std::to_string(cycle));
        return token;
    }
    case tsPath:
        return TableToken(PathVars, item);
    case tsSystem:
        return TableToken(EnvPathVars, item);
    case tsMail:
        return TableToken(MailVars, item);
    case tsPreExec:
    case tsPostExec:
        // Item 0 is the switch to the date page and has no table entry, so item 1 maps to entry 0.
        return TableToken(ProgramCallVars, item - 1);
    case tsBuLog:
    // Both log pages share one table. This works because the items of tsOtherLog are the first
    // seven of tsBuLog in the same order.
    case tsOtherLog:
        return TableToken(LogNameVars, item);
    case tsPortable:
        return TableToken(DeviceVars, item);
    }
    return {};
}

int CycleMaximum(TPhPage page, int item) {
    if (page != tsTime)
        return 0;
    // The numbers are the places of the four alternating items in the time page's list; 3 is
    // "Alternating days:" and 6 is "Alternating versions:".
    switch (item) {
    case 3:
        return 366;
    case 4:
        return 53;
    case 5:
        return 12;
    case 6:
        return 99;
    default:
        return 0;
    }
}

// For item 3 of 12 in a group 260 high this is 4 * 260 / 13 - 5 = 75. The product is formed in
// double, so the fraction survives until the rounding.
int CycleEditTop(int item, int items, int groupHeight) {
    return static_cast<int>(std::nearbyint(double(item + 1) * groupHeight / (items + 1) - 5));
}

// ---- the dialog ----

TPlaceHolderDialog::TPlaceHolderDialog(QWidget* parent) : TBaseDialog(parent) {
    setWindowTitle("Insert placeholder");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    PageControl = new QStackedWidget(this);
    layout->addWidget(PageControl);

    // Pages are added in enumeration order, so a TPhPage value is at once the index in
    // PageControl, FGroups and FButtons.
    for (int p = 0; p < PhPageCount; ++p) {
        const auto page = static_cast<TPhPage>(p);
        auto* holder = new QWidget(PageControl);
        auto* holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(GroupMargin, 6, GroupMargin, 0);
        auto* group = new QGroupBox("Placeholder for", holder);
        group->setObjectName(PageGroupName(page));
        holderLayout->addWidget(group);
        // One row per item: the radio button, and on the time page the cycle edit beside
        // the chosen alternating item.
        auto* rows = new QGridLayout(group);
        rows->setContentsMargins(GroupMargin, 6, GroupMargin, 8);
        rows->setVerticalSpacing(4);
        rows->setColumnStretch(2, 1);
        auto* buttons = new QButtonGroup(group);
        const std::vector<std::string>& items = PageItems(page);
        for (int k = 0; k < static_cast<int>(items.size()); ++k) {
            auto* radio = new QRadioButton(QString::fromStdString(items[k]), group);
            rows->addWidget(radio, k, 0);
            // The id is the item number, which lets checkedId be used directly as the chosen item.
            buttons->addButton(radio, k);
        }
        buttons->button(DefaultItem(page))->setChecked(true);
        // idClicked reports clicks by the user but not setChecked, so code that checks a button
        // must call ItemChosen itself if it wants the effects of a click.
        connect(buttons, &QButtonGroup::idClicked, this,
                [this, page](int item) { ItemChosen(page, item); });
        PageControl->addWidget(holder);
        FGroups.push_back(group);
        FButtons.push_back(buttons);
    }

    // The cycle edit with its arrows right beside it, moved to the chosen item's row.
    FCycleBox = new QWidget(FGroups[tsTime]);
    // The box is not yet in the group's grid; PlaceCycle puts it there when an alternating item is
    // first chosen.
    auto* cycle = new QHBoxLayout(FCycleBox);
    cycle->setContentsMargins(0, 0, 0, 0);
    cycle->setSpacing(0);
    reCycle = new TRangeEdit(FCycleBox);
    reCycle->SetMinValue(2);
    reCycle->SetMaxValue(99);
    reCycle->SetValue(2);
    // Room for three digits, and the arrows as high as the edit.
    reCycle->setFixedWidth(
        std::max(CycleWidth - 16, reCycle->fontMetrics().horizontalAdvance("0000") + 8));
    udCycle = new TNumUpDown(FCycleBox);
    udCycle->setFixedSize(16, reCycle->sizeHint().height());
    udCycle->SetAssociate(reCycle);
    cycle->addWidget(reCycle);
    cycle->addWidget(udCycle);
    // The edit and the arrows are hidden one by one as well as their box. A child hidden
    // explicitly stays hidden when its parent is shown, so PlaceCycle has to show all three.
    reCycle->hide();
    udCycle->hide();
    FCycleBox->hide();

    const TButtonRow row = MakeOkCancelRow(this);
    OKBtn = row.OK;
    CancelBtn = row.Cancel;
    pnBottom = new QWidget(this);
    // Installing the layout makes pnBottom the parent of the two buttons.
    pnBottom->setLayout(row.Layout);
    row.Layout->setContentsMargins(GroupMargin, 6, GroupMargin, 10);
    layout->addWidget(pnBottom);

    // Unlike the other dialogs, the picker's texts are in the program's own domain.
    TranslateWidgetTree(this, [](std::string_view text) { return _(text); });
}

TPlaceHolderDialog::~TPlaceHolderDialog() = default;

// Makes a page active and fits the dialog to it. Pages not shown get an ignored height but keep
// their preferred width, so the stack is as wide as its widest page while its height follows the
// current one.
void TPlaceHolderDialog::ShowPage(TPhPage page) {
    FPage = page;
    PageControl->setCurrentIndex(page);
    // The dialog is as high as the page shown needs, not as the longest page.
    for (int p = 0; p < PageControl->count(); ++p)
        PageControl->widget(p)->setSizePolicy(
            QSizePolicy::Preferred, p == page ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    PageControl->updateGeometry();
    // The layout must take in the new size policies before sizeHint is read below, or the height
    // could still be that of the previous page.
    layout()->activate();
    // The width can grow but does not shrink, so the dialog keeps its width while the user moves
    // between pages.
    resize(std::max(width(), minimumSizeHint().width()), sizeHint().height());
}

int TPlaceHolderDialog::ChosenItem(TPhPage page) const {
    return FButtons[page]->checkedId();
}

// An item number the active page does not have is ignored, since the group then returns no button.
void TPlaceHolderDialog::ChooseItem(int item) {
    if (QAbstractButton* button = FButtons[FPage]->button(item)) {
        button->setChecked(true);
        ItemChosen(FPage, item);
    }
}

// Handles a choice made by click or by ChooseItem. A switching item never stays the choice of the
// active page, because the target page takes over with its first item checked.
void TPlaceHolderDialog::ItemChosen(TPhPage page, int item) {
    if (const std::optional<TPhPage> target = SwitchTarget(page, item)) {
        // A new page starts on its first item (the pages reached by a switch have no
        // other default).
        FButtons[*target]->button(0)->setChecked(true);
        // Item 0 of the time page has no cycle, so this hides an edit left over from an earlier
        // visit before the page is measured and shown.
        if (*target == tsTime)
            PlaceCycle(0);
        ShowPage(*target);
        return;
    }
    if (page == tsTime)
        PlaceCycle(item);
}

// Shows the cycle edit in the row of an alternating item with that item's maximum, or hides it for
// the others. The row number equals the item number because the constructor filled the grid that
// way.
void TPlaceHolderDialog::PlaceCycle(int item) {
    const int maximum = CycleMaximum(tsTime, item);
    if (maximum == 0) {
        reCycle->hide();
        udCycle->hide();
        FCycleBox->hide();
        return;
    }
    // Beside the chosen item, in its row: adding the edit to a cell takes it from the old.
    auto* rows = static_cast<QGridLayout*>(FGroups[tsTime]->layout());
    rows->addWidget(FCycleBox, item, 1);
    reCycle->SetMaxValue(maximum);
    reCycle->show();
    udCycle->show();
    FCycleBox->show();
    rows->activate();
}

// The cycle value is passed for every item; PlaceholderToken uses it just for time tokens that
// contain a '#'.
std::string TPlaceHolderDialog::Token() const {
    return PlaceholderToken(FPage, ChosenItem(FPage), static_cast<int>(reCycle->StoredValue()));
}

// Runs the dialog modally. Cancelling returns an empty string, so callers can treat empty as
// "insert nothing". The action text matters for mail placeholders alone, where it completes the
// group title.
std::string TPlaceHolderDialog::Execute(QPoint pos, TPhType phType, const std::string& action) {
    const TPhPage page = PageOfType(phType);
    if (page == tsMail)
        FGroups[tsMail]->setTitle(QString::fromStdString(_("Placeholder for") + " " + action));
    // The title is set before this and the position after it: ShowPage measures the page with its
    // final title, and placing needs the final size.
    ShowPage(page);
    PlaceAtOrCenter(this, pos);
    if (exec() != mrOk)
        return {};
    return Token();
}

std::string SelectPlaceholder(QPoint pos, TPhType phType, const std::string& action) {
    // With no active window the parent is null and the dialog stands alone. It lives for this one
    // call, so choices are not remembered for the next.
    TPlaceHolderDialog dialog(QApplication::activeWindow());
    return dialog.Execute(pos, phType, action);
}

} // namespace sl
