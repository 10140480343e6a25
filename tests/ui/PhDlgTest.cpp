// The placeholder picker: every page and item to its token, the page switches, the cycle
// length of the alternating tokens, and a range edit that holds a value out of range.

#include "ui/PhDlg.h"
#include "DialogDriver.h"
#include "MsgBoxDriver.h"
#include "Pictures.h"
#include "foundation/PlaceHolders.h"
#include "ui/NumberEd.h"
#include "ui/ShowMessageDlg.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace sl;
using sltest::WithDialog;

namespace {

// The tokens of a page in item order, so that a test compares a whole page at once and notices a
// moved item. The cycle shows only in the alternating tokens; an item that switches the page
// yields an empty string.
std::vector<std::string> Tokens(TPhPage page, int cycle = 2) {
    std::vector<std::string> tokens;
    for (int i = 0; i < static_cast<int>(PageItems(page).size()); ++i)
        tokens.push_back(PlaceholderToken(page, i, cycle));
    return tokens;
}

} // namespace

// An empty string marks an item that leads to another page. It stands last on the date, time and
// path pages and first on the two execution pages, so the positions of the other items depend on
// it.
TEST(PhDlg, EveryItemOfEveryPageToItsToken) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Tokens(tsDateTime),
              (V{"%date%", "%yaw%", "%dow%", "%ldow%", "%dnw%", "%day%", "%week%", "%dom%", "%wom%",
                 "%month%", "%lmonth%", "%year%", ""}));
    // A cycle other than the default of 2 proves that the number gets into the four alternating
    // tokens: 7 gives "%d#7%".
    EXPECT_EQ(Tokens(tsTime, 7),
              (V{"%time%", "%hour%", "%minute%", "%d#7%", "%w#7%", "%m#7%", "%v#7%", "%username%",
                 "%computername%", "%volume%", "%mode%", ""}));
    EXPECT_EQ(Tokens(tsPath), (V{"%perspath%", "%apppath%", "%profile%", "%desktop%", "%favorites%",
                                 "%progfiles%", "%progpath%", "%username%", "%computername%", ""}));
    EXPECT_EQ(Tokens(tsSystem), (V{"%appdata%", "%localappdata%", "%allusersprofile%", "%public%",
                                   "%programfiles%", "%commonprogramfiles%", "%programfiles(x86)%",
                                   "%commonprogramfiles(x86)%", "%programdata%"}));
    EXPECT_EQ(Tokens(tsMail), (V{"%taskname%", "%username%", "%computername%", "%start%", "%end%",
                                 "%duration%", "%status%"}));
    EXPECT_EQ(Tokens(tsPreExec), (V{"", "%taskname%", "%dest%", "%zipname%", "%sysdir%",
                                    "%taskdir%", "%progpath%", "%username%", "%password%"}));
    EXPECT_EQ(Tokens(tsPostExec),
              (V{"", "%taskname%", "%dest%", "%zipname%", "%sysdir%", "%taskdir%", "%progpath%",
                 "%username%", "%password%", "%logfile%", "%status%"}));
    EXPECT_EQ(Tokens(tsBuLog), (V{"%date%", "%time%", "%yaw%", "%yam%", "%year%", "%username%",
                                  "%computername%", "%dest%", "%drive%", "%volume%"}));
    EXPECT_EQ(Tokens(tsOtherLog),
              (V{"%date%", "%time%", "%yaw%", "%yam%", "%year%", "%username%", "%computername%"}));
    EXPECT_EQ(Tokens(tsPortable),
              (V{"%device%", "%date%", "%yaw%", "%dow%", "%ldow%", "%dnw%", "%day%", "%week%",
                 "%dom%", "%wom%", "%month%", "%lmonth%", "%year%"}));
    // Every item text has its token or its switch, and no page is longer than its table.
    for (int p = 0; p < PhPageCount; ++p) {
        // Relies on the pages being numbered from 0 without gaps up to PhPageCount.
        const auto page = static_cast<TPhPage>(p);
        // The expectation compares "token empty" with "no switch target" and wants them to differ.
        // An item must therefore have either a token or a target; one with both or with neither
        // fails.
        for (int i = 0; i < static_cast<int>(PageItems(page).size()); ++i)
            EXPECT_NE(PlaceholderToken(page, i).empty(), !SwitchTarget(page, i).has_value())
                << PageGroupName(page) << " " << i;
    }
}

TEST(PhDlg, PagesOfTheTypesAndTheSwitches) {
    EXPECT_EQ(PageOfType(ptTime), tsDateTime);
    EXPECT_EQ(PageOfType(ptPath), tsPath);
    EXPECT_EQ(PageOfType(ptMail), tsMail);
    EXPECT_EQ(PageOfType(ptPreEx), tsPreExec);
    EXPECT_EQ(PageOfType(ptPostEx), tsPostExec);
    EXPECT_EQ(PageOfType(ptBuLog), tsBuLog);
    EXPECT_EQ(PageOfType(ptOtherLog), tsOtherLog);
    EXPECT_EQ(PageOfType(ptPortable), tsPortable);
    // Numbers that are no type, above or below the known ones, open the date page instead of
    // failing.
    EXPECT_EQ(PageOfType(42), tsDateTime);
    EXPECT_EQ(PageOfType(-1), tsDateTime);
    // The positions are those of the empty tokens in the test above. An item added before a switch
    // moves it, and both tests must follow.
    EXPECT_EQ(SwitchTarget(tsDateTime, 12), tsTime);
    EXPECT_EQ(SwitchTarget(tsTime, 11), tsDateTime);
    EXPECT_EQ(SwitchTarget(tsPath, 9), tsSystem);
    EXPECT_EQ(SwitchTarget(tsPreExec, 0), tsDateTime);
    EXPECT_EQ(SwitchTarget(tsPostExec, 0), tsDateTime);
    EXPECT_FALSE(SwitchTarget(tsMail, 6));
    // Item 0 of this page is a switch and has no token, so the choice starts at item 1.
    EXPECT_EQ(DefaultItem(tsPreExec), 1);
    EXPECT_EQ(DefaultItem(tsPath), 0);
    // The four alternating items of the time page have limits of their own: 366 days, 53 weeks, 12
    // months and 99 for the last. Zero means that the item has no cycle.
    EXPECT_EQ(CycleMaximum(tsTime, 3), 366);
    EXPECT_EQ(CycleMaximum(tsTime, 4), 53);
    EXPECT_EQ(CycleMaximum(tsTime, 5), 12);
    EXPECT_EQ(CycleMaximum(tsTime, 6), 99);
    EXPECT_EQ(CycleMaximum(tsTime, 7), 0);
    // Beside item k of n: (k + 1) x height / (n + 1) - 5, halves to even.
    EXPECT_EQ(CycleEditTop(4, 12, 338), 125);
    // The rounding comes after the subtraction. Rounding 2.5 to 2 first and then taking 5 off
    // would give -3.
    EXPECT_EQ(CycleEditTop(0, 3, 10), -2); // 2.5 - 5 = -2.5 goes to -2
    EXPECT_EQ(CycleEditTop(0, 1, 13), 2);  // 6.5 - 5 = 1.5 goes to 2
}

TEST(PhDlg, DefaultItemsAndCancel) {
    // OK is pressed without choosing anything, so each token comes from the item selected on
    // opening. For ptPreEx that is the second item, as the first would yield no token.
    const struct {
        TPhType type;
        const char* token;
    } cases[] = {{ptPreEx, "%taskname%"},
                 {ptPortable, "%device%"},
                 {ptTime, "%date%"},
                 {ptBuLog, "%date%"},
                 {ptPath, "%perspath%"}};
    for (const auto& c : cases)
        EXPECT_EQ(WithDialog<TPlaceHolderDialog>(
                      [](TPlaceHolderDialog& d) { d.OKBtn->click(); },
                      [&] { return SelectPlaceholder(DefaultPos, c.type, ""); }),
                  c.token);
    // Cancel returns an empty string, which no item with a token can produce, so callers can tell
    // it from a choice.
    EXPECT_EQ(WithDialog<TPlaceHolderDialog>(
                  [](TPlaceHolderDialog& d) { d.CancelBtn->click(); },
                  [&] { return SelectPlaceholder(DefaultPos, ptMail, "subject"); }),
              "");
}

TEST(PhDlg, MailCaptionAndPageSwitches) {
    EXPECT_EQ(WithDialog<TPlaceHolderDialog>(
                  [](TPlaceHolderDialog& d) {
                      EXPECT_EQ(d.windowTitle(), "Insert placeholder");
                      // The last argument of SelectPlaceholder ends up in the title of the group,
                      // not in that of the window.
                      EXPECT_EQ(d.Group(tsMail)->title(), "Placeholder for subject");
                      EXPECT_EQ(d.ActivePage(), tsMail);
                      d.ChooseItem(6);
                      d.OKBtn->click();
                  },
                  [] { return SelectPlaceholder(DefaultPos, ptMail, "subject"); }),
              "%status%");

    EXPECT_EQ(WithDialog<TPlaceHolderDialog>(
                  [](TPlaceHolderDialog& d) {
                      // ChooseItem counts on the page that is active at the moment, so after a
                      // switch the same number means another item. The path here is item 0 to the
                      // date page, item 12 to the time page and item 2 there, which is "%minute%".
                      d.ChooseItem(0); // "Date and time"
                      EXPECT_EQ(d.ActivePage(), tsDateTime);
                      EXPECT_EQ(d.ChosenItem(tsDateTime), 0);
                      d.ChooseItem(12); // "Other"
                      EXPECT_EQ(d.ActivePage(), tsTime);
                      EXPECT_EQ(d.ChosenItem(tsTime), 0);
                      // The edit for the cycle belongs to the alternating items only; the first
                      // item of the time page has none.
                      EXPECT_FALSE(d.reCycle->isVisible());
                      d.ChooseItem(2);
                      d.OKBtn->click();
                  },
                  [] { return SelectPlaceholder(QPoint(100, 100), ptPostEx, ""); }),
              "%minute%");

    EXPECT_EQ(WithDialog<TPlaceHolderDialog>(
                  [](TPlaceHolderDialog& d) {
                      // Taken before the switch, since the dialog changes its height with the
                      // number of items on the page.
                      const int pathHeight = d.height();
                      d.ChooseItem(9); // "Other environment variables"
                      EXPECT_EQ(d.ActivePage(), tsSystem);
                      EXPECT_LT(d.height(), pathHeight); // nine items instead of ten
                      d.ChooseItem(8);
                      d.OKBtn->click();
                  },
                  [] { return SelectPlaceholder(DefaultPos, ptPath, ""); }),
              "%programdata%");
}

TEST(PhDlg, AlternatingWeeksWithTheirCycle) {
    // Must exist before the dialog opens, so that the range message lands in its lines.
    sltest::MessageLog messages;
    EXPECT_EQ(WithDialog<TPlaceHolderDialog>(
                  [](TPlaceHolderDialog& d) {
                      d.ChooseItem(12);
                      // The edit takes its maximum from the chosen item, so going from days to
                      // weeks lowers it from 366 to 53.
                      d.ChooseItem(3); // days allow up to 366
                      EXPECT_TRUE(d.reCycle->isVisible());
                      EXPECT_EQ(d.reCycle->MaxValue(), 366);
                      d.ChooseItem(4); // weeks
                      EXPECT_EQ(d.reCycle->MaxValue(), 53);
                      // Beside the chosen item, on its line.
                      const QWidget* weeks = d.Group(tsTime)->findChildren<QRadioButton*>()[4];
                      // Converted to the coordinates of the group, as the geometry of the radio
                      // button is relative to it and the two could not be compared otherwise.
                      const QRect cycle(d.reCycle->mapTo(d.Group(tsTime), QPoint(0, 0)),
                                        d.reCycle->size());
                      EXPECT_GT(cycle.left(), weeks->geometry().left());
                      EXPECT_FALSE(cycle.intersects(weeks->geometry()));
                      EXPECT_NEAR(cycle.center().y(), weeks->geometry().center().y(), 2);
                      // A value out of range: OK keeps the dialog open, the focus in the edit.
                      d.reCycle->setFocus();
                      // 60 would do for days but not for weeks, so this also shows that the limit
                      // of the item chosen last applies.
                      d.reCycle->setText("60");
                      // A click made by code does not move the focus, so here OK itself has to
                      // find the bad value. The next test covers the other way, where leaving the
                      // edit finds it.
                      d.OKBtn->click();
                      EXPECT_TRUE(d.isVisible());
                      EXPECT_EQ(d.focusWidget(), d.reCycle);
                      d.reCycle->setText("4");
                      d.OKBtn->click();
                  },
                  [] { return SelectPlaceholder(DefaultPos, ptTime, ""); }),
              "%w#4%");
    // One message for the refused 60 and none for the 4 that follows. Its text also shows the
    // lower bound of 2.
    ASSERT_EQ(messages.Lines.size(), 1u);
    EXPECT_NE(messages.Lines[0].find("2 .. 53"), std::string::npos) << messages.Lines[0];
}

TEST(PhDlg, RangeEditLeftForOkKeepsTheDialogOpen) {
    sltest::MessageLog messages;
    EXPECT_EQ(WithDialog<TPlaceHolderDialog>(
                  [&](TPlaceHolderDialog& d) {
                      d.ChooseItem(12);
                      d.ChooseItem(5); // months: 2 .. 12
                      // Focus moves between the controls of the active window only.
                      d.activateWindow();
                      // A failure here leaves only this function, not the whole test.
                      ASSERT_TRUE(QTest::qWaitForWindowActive(&d, 60000));
                      d.reCycle->setFocus();
                      // One above the twelve months allowed; the 12 entered later is the maximum
                      // itself and must pass.
                      d.reCycle->setText("13");
                      // A click on OK takes the focus first: leaving the edit finds the error.
                      d.OKBtn->setFocus(Qt::MouseFocusReason);
                      d.OKBtn->click();
                      EXPECT_TRUE(d.isVisible());
                      // The message of leaving the field comes once the click is over.
                      EXPECT_TRUE(
                          QTest::qWaitFor([&] { return messages.Lines.size() == 1; }, 60000));
                      // The focus is back in the edit although OK had taken it, so the user can
                      // correct the value at once.
                      EXPECT_EQ(d.focusWidget(), d.reCycle);
                      d.reCycle->setText("12");
                      d.OKBtn->click();
                  },
                  [] { return SelectPlaceholder(DefaultPos, ptTime, ""); }),
              "%m#12%");
    // Leaving the edit and pressing OK both meet the same bad value, yet it must be reported only
    // once.
    EXPECT_EQ(messages.Lines.size(), 1u);
}

TEST(PhDlg, Pictures) {
    const struct {
        TPhType type;
        const char* name;
        // The item to choose on the opening page. The negative numbers are marks for the two pages
        // that no type opens directly: -1 leads to the time page, -2 to the system page.
        int item;
    } pages[] = {{ptTime, "date", 0},        {ptTime, "time", -1},  {ptPath, "path", 2},
                 {ptPath, "system", -2},     {ptMail, "mail", 3},   {ptPreEx, "preexec", 1},
                 {ptPostEx, "postexec", 9},  {ptBuLog, "bulog", 7}, {ptOtherLog, "otherlog", 0},
                 {ptPortable, "portable", 0}};
    sltest::InBothStylesAndFonts([&](bool dark) {
        for (const auto& p : pages)
            WithDialog<TPlaceHolderDialog>(
                [&](TPlaceHolderDialog& d) {
                    if (p.item == -1) {
                        // Through the switch to the time page and then to the weeks, so that the
                        // picture includes the edit for the cycle.
                        d.ChooseItem(12);
                        d.ChooseItem(4);
                    } else if (p.item == -2) {
                        // Item 9 of the path page is its switch; item 4 then counts on the system
                        // page.
                        d.ChooseItem(9);
                        d.ChooseItem(4);
                    } else {
                        d.ChooseItem(p.item);
                    }
                    // The name stays the same for light and dark, so the flag is passed along to
                    // tell the pictures apart.
                    sltest::SavePicture(d, std::string("placeholder-") + p.name, dark);
                    // The dialog has to be closed for SelectPlaceholder to return and the next
                    // page to open; the result is of no interest here.
                    d.CancelBtn->click();
                },
                [&] { return SelectPlaceholder(DefaultPos, p.type, "subject"); });
    });
}
