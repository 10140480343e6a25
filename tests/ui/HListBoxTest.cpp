// The history list with its menu items and mirrored entries, and the history combo box.

#include "ui/HListBox.h"

#include "foundation/IniFileUtils.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

using namespace sl;

namespace {

using TTexts = std::vector<std::string>;

// Gives the raw item texts, with any & still in them, and "-" for a separator, so one comparison
// covers the items, their order and the separators.
std::vector<std::string> Captions(const QMenu& menu) {
    std::vector<std::string> captions;
    for (const QAction* action : menu.actions())
        captions.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    return captions;
}

// Keeps one value per action, separators included, so the positions match those in menu.actions().
std::vector<bool> Ticks(const QMenu& menu) {
    std::vector<bool> ticks;
    for (const QAction* action : menu.actions())
        ticks.push_back(action->isChecked());
    return ticks;
}

} // namespace

// The newest entry is on top and case does not count when looking for an equal one. After C, B, A
// the list reads A, B, C; adding "b" takes out "B" and puts the new spelling first. "D" then makes
// four entries, one over the limit, and the oldest, "C", drops off. An empty text is ignored.
TEST(HistoryList, AddStringMovesToTopWithinMaxLen) {
    THistoryList list;
    list.SetMaxLen(3);
    for (const char* s : {"C", "B", "A"})
        list.AddString(s);
    list.AddString("b");
    EXPECT_EQ(list.Texts(), (TTexts{"b", "A", "C"}));
    list.AddString("D");
    EXPECT_EQ(list.Texts(), (TTexts{"D", "b", "A"}));
    list.AddString("");
    EXPECT_EQ(list.Count(), 3);
    list.RemString("B");
    EXPECT_EQ(list.Texts(), (TTexts{"D", "A"}));
}

// Lengths from 1 to 100 are accepted. Values outside that range leave both the old limit and the
// entries alone, while a lower valid limit cuts the list at once from its old end. A list assigned
// as a whole is cut to the limit too.
TEST(HistoryList, MaxLenLimits) {
    THistoryList list;
    EXPECT_EQ(list.MaxLen(), 15);
    for (const char* s : {"5", "4", "3", "2", "1"})
        list.AddString(s);
    for (int bad : {0, -1, 101}) {
        list.SetMaxLen(bad);
        EXPECT_EQ(list.MaxLen(), 15);
        EXPECT_EQ(list.Count(), 5);
    }
    list.SetMaxLen(100);
    EXPECT_EQ(list.MaxLen(), 100);
    list.SetMaxLen(2);
    EXPECT_EQ(list.Texts(), (TTexts{"1", "2"}));
    TStringList many;
    many.SetTexts({"a", "b", "c"});
    list.AssignList(many);
    EXPECT_EQ(list.Texts(), (TTexts{"a", "b"}));
}

// The number in front is the index plus one, in lower-case hexadecimal: index 14 gives f, 15 gives
// 10 and 99 gives 64. With the flag true, an & in the text stays as it is; with false each one is
// doubled so that the menu shows it instead of taking it for a hot key.
TEST(HistoryList, MenuCaptionsInHex) {
    EXPECT_EQ(HistoryMenuCaption(0, "x", true), "1 x");
    EXPECT_EQ(HistoryMenuCaption(14, "x", true), "f x");
    EXPECT_EQ(HistoryMenuCaption(15, "x", true), "10 x");
    EXPECT_EQ(HistoryMenuCaption(99, "x", true), "64 x");
    EXPECT_EQ(HistoryMenuCaption(0, "R&D && more", false), "1 R&&D &&&& more");
    EXPECT_EQ(HistoryMenuCaption(0, "R&D", true), "1 R&D");
    // Reading the number back skips the hot key mark, so "1&0" is hexadecimal 10, that is 16. As
    // numbering starts at 1, 0 is free to mean that there is no number.
    EXPECT_EQ(HistoryMenuNumber("1&0 abc"), 16);
    EXPECT_EQ(HistoryMenuNumber("&f x"), 15);
    EXPECT_EQ(HistoryMenuNumber("x y"), 0);
    EXPECT_EQ(HistoryMenuNumber(""), 0);
}

TEST(HistoryList, MenuItemsFollowTheMenusOwn) {
    QMenu menu;
    menu.addAction("Open");
    menu.addAction("Save");
    THistoryList list;
    list.SetMaxLen(20);
    // Added from the last to the first because each new entry goes on top: "e1" ends up first and
    // "e16" last.
    for (int i = 16; i >= 1; --i)
        list.AddString("e" + std::to_string(i));
    list.SetMenu(&menu);
    EXPECT_EQ(list.MenuSizeBefore(), 2);
    EXPECT_EQ(list.SeparatorCount(), 1);
    const auto captions = Captions(menu);
    // Two own items, one separator and 16 entries make 19. The check has to stop the test on
    // failure, since fixed positions are read next.
    ASSERT_EQ(captions.size(), 19u);
    EXPECT_EQ(captions[0], "Open");
    EXPECT_EQ(captions[2], "-");
    EXPECT_EQ(captions[3], "1 e1");
    EXPECT_EQ(captions[17], "f e15");
    EXPECT_EQ(captions[18], "10 e16");

    // The entry is found regardless of case. "e3" has index 2 in the list, and two own items plus
    // the separator come before the entries, so its action is number 5.
    EXPECT_TRUE(list.SelectMenuItem("E3"));
    EXPECT_TRUE(menu.actions()[5]->isChecked());
    EXPECT_FALSE(list.SelectMenuItem("none"));

    // Rebuilding leaves the menu's own items alone; freeing the list takes its items.
    list.AddString("new");
    EXPECT_EQ(menu.actions().size(), 2 + 1 + 17);
    EXPECT_EQ(menu.actions()[3]->text(), "1 new");
    {
        // A second list can share the menu. It counts everything already there as standing before
        // its own part, so it adds a separator and one item, and its destructor takes away just
        // those two.
        THistoryList other;
        other.AddString("x");
        other.SetMenu(&menu);
        EXPECT_EQ(menu.actions().size(), 2 + 1 + 17 + 1 + 1);
    }
    EXPECT_EQ(menu.actions().size(), 2 + 1 + 17);
    list.SetMenu(nullptr);
    EXPECT_EQ(Captions(menu), (TTexts{"Open", "Save"}));

    // An empty menu gets no separator.
    QMenu empty;
    list.SetMenu(&empty);
    EXPECT_EQ(list.SeparatorCount(), 0);
    EXPECT_EQ(Captions(empty)[0], "1 new");
}

TEST(HistoryList, ClicksReportTheEntry) {
    QMenu menu;
    THistoryList list;
    for (const char* s : {"c", "b", "a"})
        list.AddString(s);
    list.SetMenu(&menu);
    std::vector<std::pair<QMenu*, std::string>> texts;
    std::vector<int> indexes;
    list.OnAutoItemClickIndex = [&](QMenu* sender, int index) {
        EXPECT_EQ(sender, &menu);
        indexes.push_back(index);
    };
    // The menu had no items of its own, so there is no separator and the position of an action
    // equals the index of its entry.
    menu.actions()[2]->trigger();
    EXPECT_EQ(indexes, (std::vector<int>{2}));
    // The text event wins when both are set.
    list.OnAutoItemClick = [&](QMenu* sender, const std::string& text) {
        texts.emplace_back(sender, text);
    };
    menu.actions()[1]->trigger();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].second, "b");
    EXPECT_EQ(indexes.size(), 1u);

    // The chosen items show their ticks in a plain (not radio) menu too.
    EXPECT_EQ(Ticks(menu), (std::vector<bool>{false, true, true}));

    // A menu left over after a new load names entries that are gone: no event then.
    TMemIniFile ini("");
    ini.WriteString("H", "History0", "only");
    list.LoadFromIni(ini, "H");
    // Loading replaces the entries but leaves the three old items in the menu, which is why
    // actions()[2] still exists. The list now has one entry, so index 2 leads nowhere and the
    // count of texts stays at 1.
    menu.actions()[2]->trigger();
    EXPECT_EQ(texts.size(), 1u);
}

TEST(HistoryList, RadioTickSurvivesRebuild) {
    QMenu menu;
    QMenu copy;
    copy.addAction("stale");
    THistoryList list;
    list.SetRadioMenu(true);
    for (const char* s : {"c", "b", "a"})
        list.AddString(s);
    // The second menu is taken over whole: its "stale" item goes, whereas the main menu's own
    // items are kept, as the test of the menu items shows.
    list.SetMenu2(&copy);
    list.SetMenu(&menu);
    EXPECT_EQ(Captions(copy), (TTexts{"1 a", "2 b", "3 c"}));
    menu.actions()[1]->trigger();
    EXPECT_EQ(Ticks(menu), (std::vector<bool>{false, true, false}));
    // The tick belongs to the entry, not to the position. "b" was ticked at 1, moves to 2 when
    // "new" goes on top, and the tick moves along in both menus.
    list.AddString("new");
    EXPECT_EQ(Captions(menu), (TTexts{"1 new", "2 a", "3 b", "4 c"}));
    EXPECT_EQ(Ticks(menu), (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(Ticks(copy), (std::vector<bool>{false, false, true, false}));
    // The copy's items report the entry of the main menu too.
    std::string clicked;
    // A click in the copy is reported with the main menu as sender, so a handler need not know
    // about the second menu.
    list.OnAutoItemClick = [&](QMenu* sender, const std::string& text) {
        EXPECT_EQ(sender, &menu);
        clicked = text;
    };
    copy.actions()[3]->trigger();
    EXPECT_EQ(clicked, "c");
    // Hot keys off: every & doubled.
    list.AddString("R&D");
    list.SetShowHotKeys(false);
    EXPECT_EQ(Captions(menu)[0], "1 R&&D");
    list.ClearAll();
    EXPECT_TRUE(menu.actions().empty());
    EXPECT_TRUE(copy.actions().empty());
}

// The mirrored entries form a block after the target's own ones, and changes are made inside that
// block: "y" goes before "x" but after "own". Changing the target takes the block out of the old
// list and writes it into the new one.
TEST(HistoryList, MirrorsIntoAnotherList) {
    TStringList target;
    target.SetTexts({"own"});
    THistoryList list;
    list.AddString("x");
    list.SetStrList(&target);
    EXPECT_EQ(target.Texts(), (TTexts{"own", "x"}));
    list.AddString("y");
    EXPECT_EQ(target.Texts(), (TTexts{"own", "y", "x"}));
    list.RemString("x");
    EXPECT_EQ(target.Texts(), (TTexts{"own", "y"}));
    TStringList other;
    list.SetStrList(&other);
    EXPECT_EQ(target.Texts(), (TTexts{"own"}));
    EXPECT_EQ(other.Texts(), (TTexts{"y"}));
    list.ClearAll();
    EXPECT_TRUE(other.Empty());
}

// The drop-down style needs both at least one entry and a combo that can be edited. Setting
// read-only overrides the entries, and clearing it brings the style back that they call for.
TEST(HistoryCombo, StyleFollowsEntriesAndReadOnly) {
    THistoryCombo combo;
    EXPECT_EQ(ComboStyle(&combo), csSimple);
    combo.AddItem("one");
    EXPECT_EQ(ComboStyle(&combo), csDropDown);
    combo.SetReadOnly(true);
    EXPECT_EQ(ComboStyle(&combo), csSimple);
    EXPECT_TRUE(combo.lineEdit()->isReadOnly());
    combo.SetReadOnly(false);
    EXPECT_EQ(ComboStyle(&combo), csDropDown);
    combo.AddItem("Two");
    combo.AddItem("three");
    EXPECT_EQ(ComboItems(&combo).Texts(), (TTexts{"three", "Two", "one"}));
    // Matches the start of an entry without regard to case, and the first hit from the top wins:
    // "tw" fits just "Two", while "T" fits "three" before it gets to "Two".
    EXPECT_EQ(combo.FindItem("tw"), 1);
    EXPECT_EQ(combo.FindItem("T"), 0);
    EXPECT_EQ(combo.FindItem("four"), -1);
    combo.DeleteItem("TWO");
    EXPECT_EQ(ComboItems(&combo).Texts(), (TTexts{"three", "one"}));
    combo.SetMaxItems(1);
    combo.AddItem("z");
    EXPECT_EQ(ComboItems(&combo).Texts(), (TTexts{"z"}));
}

TEST(HistoryCombo, LeavingAddsTheText) {
    QWidget form;
    // The layout and both fields belong to the form, which deletes them when it goes out of scope.
    auto* layout = new QVBoxLayout(&form);
    auto* combo = new THistoryCombo(&form);
    auto* other = new QLineEdit(&form);
    layout->addWidget(combo);
    layout->addWidget(other);
    form.show();
    QApplication::setActiveWindow(&form);
    // Qt gives keyboard focus to widgets of the active window, so without this wait setFocus might
    // cause no focus change, and everything below depends on the combo losing focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 60000));

    combo->setFocus();
    QTest::keyClicks(combo->lineEdit(), "Server1");
    other->setFocus();
    EXPECT_EQ(ComboItems(combo).Texts(), (TTexts{"Server1"}));
    EXPECT_TRUE(combo->Modified());

    // Same text in another case: not modified, and the entry takes the new case.
    combo->SetModified(false);
    combo->setFocus();
    combo->setEditText("SERVER1");
    other->setFocus();
    EXPECT_FALSE(combo->Modified());
    EXPECT_EQ(ComboItems(combo).Texts(), (TTexts{"SERVER1"}));

    // Without AutoUpdate only Modified changes.
    combo->SetAutoUpdate(false);
    combo->setFocus();
    combo->setEditText("other");
    other->setFocus();
    EXPECT_TRUE(combo->Modified());
    EXPECT_EQ(ComboItems(combo).Texts(), (TTexts{"SERVER1"}));
}

TEST(HistoryCombo, LoadsAndSavesItself) {
    sltest::TempDir dir;
    const std::string file = dir / "Prog.ini";
    {
        THistoryCombo combo;
        // The call remembers file and section even though there is nothing to read. The destructor
        // at the end of the block needs them to know where to save.
        combo.LoadFromIni(file, "Hosts"); // no file yet: nothing loaded, names kept
        EXPECT_EQ(combo.count(), 0);
        combo.AddItem("b");
        combo.AddItem("a");
    }
    {
        const TUnicodeIniFile ini(file, TUnicodeIniFile::ForRead);
        // Written when the combo was destroyed, with the newest entry as History0.
        EXPECT_EQ(ini.ReadSectionValues("Hosts"), (TTexts{"History0=a", "History1=b"}));
    }
    {
        THistoryCombo combo;
        combo.SetIniFileName(file);
        combo.SetIniSection("Hosts");
        // Setting the names does not fill the combo by itself; Loaded() reads the entries once
        // both are known.
        combo.Loaded();
        EXPECT_EQ(ComboItems(&combo).Texts(), (TTexts{"a", "b"}));
        combo.DeleteItem("b");
        // Has the section emptied before the shorter list is written, so that no History1 from the
        // earlier save is left beside History0.
        combo.SetEraseSection(true);
    }
    const TUnicodeIniFile ini(file, TUnicodeIniFile::ForRead);
    EXPECT_EQ(ini.ReadSectionValues("Hosts"), (TTexts{"History0=a"}));
}
