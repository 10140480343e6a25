// The pop-up list: its size from the entries, what a click reports, and that a click
// elsewhere closes it without a report.

#include "ui/ListSelectDlg.h"

#include <QFontMetrics>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace sl;

// Checks the pop-up list first through its bare size functions with fixed numbers, then as a live
// TListSelectDialog that is filled, shown and driven by simulated clicks and keys. An entry
// carries an integer under Qt::UserRole, and that integer, not the row, is what reaches the
// SetOnSelect callback. A test therefore sets the callback and adds the entries before ShowList,
// which shows nothing for an empty list.
TEST(ListSelectDlg, SizeFollowsTheEntries) {
    EXPECT_EQ(ListPopupClientWidth(60, 100), 100);
    // With 0 there is no width to keep, so the result is the text plus 22: 60 + 22 = 82. The same
    // 22 turns 89 into 111 below, while 88 + 11 = 99 is still under 100 and leaves 100.
    EXPECT_EQ(ListPopupClientWidth(60, 0), 82);
    EXPECT_EQ(ListPopupClientWidth(89, 100), 111); // 89 + 11 is not less than 100
    EXPECT_EQ(ListPopupClientWidth(88, 100), 100);
    EXPECT_EQ(ListPopupClientHeight(200, 30), 200);
    // Thirty rows of 17 take 510, and 6 more make the full height of 516. A limit of 0 means no
    // limit.
    EXPECT_EQ(ListPopupClientHeight(0, 30), 516);
    EXPECT_EQ(ListPopupClientHeight(600, 30), 516); // more than the entries need
    EXPECT_EQ(ListPopupClientHeight(509, 30), 509);
    EXPECT_EQ(ListPopupClientHeight(510, 30), 516); // not less than all entries need
}

TEST(ListSelectDlg, FillingTheList) {
    TListSelectDialog popup;
    popup.SetSorted(false);
    popup.Assign({{"x", 7}, {"y", 9}}, 1);
    EXPECT_EQ(popup.lbSelect->currentRow(), 1);
    popup.Add("z"); // its index is its object
    popup.AddItem("w", 42);
    popup.AddList({{"a", 5}}, "- ");
    ASSERT_EQ(popup.Count(), 5);
    EXPECT_EQ(popup.GetItem(4), "- a");
    EXPECT_EQ(popup.lbSelect->item(2)->data(Qt::UserRole).toInt(), 2);
    EXPECT_EQ(popup.lbSelect->item(3)->data(Qt::UserRole).toInt(), 42);
    // AddList puts the prefix before the text but does not take over the 5 given with the entry.
    EXPECT_EQ(popup.lbSelect->item(4)->data(Qt::UserRole).toInt(), 0);
    EXPECT_EQ(popup.GetItem(9), "");
    popup.Clear();
    EXPECT_EQ(popup.Count(), 0);
    popup.ShowList(QPoint(100, 100), 0); // nothing to show
    EXPECT_FALSE(popup.isVisible());
}

TEST(ListSelectDlg, ClickReportsTheEntrysObjectAndCloses) {
    TListSelectDialog popup;
    int reported = -1;
    popup.SetOnSelect([&](int index) { reported = index; });
    for (int i = 0; i < 30; ++i)
        popup.AddItem("Entry " + std::to_string(100 + i), 1000 + i);
    popup.ShowList(QPoint(200, 100), 200);
    ASSERT_TRUE(popup.isVisible());
    EXPECT_EQ(popup.height(), 200);
    const int widest = QFontMetrics(popup.lbSelect->font()).horizontalAdvance("Entry 100");
    // The numbers 100 to 129 keep the texts equally long, so "Entry 100" can stand for the widest
    // entry as long as the font's digits share one width.
    EXPECT_EQ(popup.width(), widest + 22);
    EXPECT_EQ(popup.pos(), QPoint(200, 100));
    QListWidget* list = popup.lbSelect;
    const QRect third = list->visualItemRect(list->item(2));
    EXPECT_EQ(third.height(), ListSelectItemHeight);
    // The list's viewport gets the click because visualItemRect gives viewport coordinates. Row 2
    // carries 1000 + 2 = 1002.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, third.center());
    EXPECT_EQ(reported, 1002);
    EXPECT_FALSE(popup.isVisible());

    popup.ShowList(QPoint(200, 100), 0);
    EXPECT_EQ(popup.height(), 516);
}

TEST(ListSelectDlg, ClickOutsideClosesWithoutReport) {
    QWidget owner;
    owner.setGeometry(600, 400, 300, 200);
    owner.show();
    TListSelectDialog popup(&owner);
    popup.SetWidth(150);
    bool reported = false;
    popup.SetOnSelect([&](int) { reported = true; });
    popup.Add("One");
    popup.Add("Two");
    popup.ShowList(QPoint(10, 10), 0);
    ASSERT_TRUE(popup.isVisible());
    EXPECT_EQ(popup.width(), 150);
    EXPECT_EQ(popup.height(), 2 * 17 + 6);
    // The point is relative to the popup and lies far beyond its 150 by 40 pixels.
    QTest::mouseClick(&popup, Qt::LeftButton, {}, QPoint(650, 450));
    EXPECT_FALSE(popup.isVisible());
    EXPECT_FALSE(reported);
}

TEST(ListSelectDlg, EnterChoosesTheCurrentEntry) {
    for (Qt::Key enter : {Qt::Key_Return, Qt::Key_Enter}) {
        TListSelectDialog popup;
        int reported = -1;
        popup.SetOnSelect([&](int index) { reported = index; });
        popup.AddItem("Western (1252)", 1252);
        popup.AddItem("Unicode (UTF-8) (65001)", 65001);
        popup.AddItem("Cyrillic (1251)", 1251);
        popup.ShowList(QPoint(100, 100), 0);
        ASSERT_TRUE(popup.isVisible());
        QTest::keyClick(popup.lbSelect, Qt::Key_Down);
        QTest::keyClick(popup.lbSelect, Qt::Key_Down);
        ASSERT_NE(popup.lbSelect->currentItem(), nullptr);
        // Read before the key is sent, so the test does not depend on which row two Down presses
        // reach.
        const int current = popup.lbSelect->currentItem()->data(Qt::UserRole).toInt();
        QTest::keyClick(popup.lbSelect, enter);
        EXPECT_EQ(reported, current);
        EXPECT_FALSE(popup.isVisible());
    }
}
