// The check-list controls: the texts, masks and sets of the check list, and the two
// controls driven with the mouse and the keys.

#include "ui/CheckBoxes.h"
#include "Pictures.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace sl;

namespace {

// Checks the check-list model TCheckItems and the two controls TCheckComboBox and TCheckGroupBox.
// The model tests work without any window, on the week days or on forty numbered items that go
// past the 32 bits of the mask. The control tests show a real form, wait until it is on screen and
// then send mouse clicks and keys, while callbacks log what the user's actions report. The last
// test saves pictures in both styles and measures the rows of the opened list.
TCheckItems WeekDays() {
    TCheckItems items;
    for (const char* day : {"Monday|Mo", "Tuesday|Tu", "Wednesday|We", "Thursday|Th", "Friday|Fr",
                            "Saturday|Sa", "Sunday|Su"})
        items.Add(day, false);
    return items;
}

} // namespace

TEST(CheckItems, LongAndShortNames) {
    EXPECT_EQ(LongName("Monday|Mo"), "Monday");
    EXPECT_EQ(ShortName("Monday|Mo"), "Mo");
    EXPECT_EQ(LongName("Plain"), "Plain");
    EXPECT_EQ(ShortName("Plain"), "Plain");
    EXPECT_EQ(ShortName("a|b|c"), "b|c"); // the first bar splits
}

TEST(CheckItems, FaceAndHintTexts) {
    TCheckItems items = WeekDays();
    EXPECT_EQ(items.ShortText(), "");
    items.SetChecked(0, true);
    items.SetChecked(1, true);
    // The short text joins the part after the bar of each checked item, for the combo's face; the
    // hint joins the long names behind its prefix.
    EXPECT_EQ(items.ShortText(), "Mo,Tu");
    EXPECT_EQ(items.HintText("Days: "), "Days: Monday,Tuesday");
    EXPECT_EQ(items.CheckedCount(), 2);
    EXPECT_FALSE(items.SetChecked(7, true)); // out of range: nothing
    EXPECT_FALSE(items.SetChecked(-1, true));
    EXPECT_EQ(items.CheckedCount(), 2);
}

TEST(CheckItems, DefaultItemStandsInWhenNothingIsChecked) {
    TCheckItems items = WeekDays();
    items.SetDefaultIndex(0);
    // Setting a default while nothing is checked checks that item at once.
    EXPECT_EQ(items.CheckedCount(), 1);
    EXPECT_TRUE(items.IsChecked(0));
    items.SetChecked(0, false);
    items.SetChecked(3, true);
    EXPECT_EQ(items.ShortText(), "Th"); // another item checked: the default stays off
    // A new default takes the tick from the old one.
    items.SetChecked(3, false);
    items.SetDefaultIndex(2);
    // Only the new default is checked; item 0, the earlier one, is not checked beside it.
    EXPECT_EQ(items.ShortText(), "We");
    // A default out of range checks nothing.
    items.CheckAll(false);
    items.SetDefaultIndex(9);
    EXPECT_EQ(items.CheckedCount(), 0);
}

TEST(CheckItems, SelectedMaskCoversTheFirst32Of40) {
    TCheckItems items;
    for (int i = 0; i < 40; ++i)
        items.Add("Item " + std::to_string(i) + "|" + std::to_string(i), false);
    items.SetChecked(0, true);
    items.SetChecked(31, true);
    items.SetChecked(35, true);
    // Bit i stands for item i, so items 0 and 31 give 0x00000001 + 0x80000000.
    EXPECT_EQ(items.Selected(), 0x80000001u); // item 35 does not show
    // The value 6 has bits 1 and 2 set, so items 0 and 31 lose their ticks and items 1 and 2 get
    // one.
    items.SetSelected(0x00000006u);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(items.IsChecked(i), i == 1 || i == 2) << i;
    EXPECT_TRUE(items.IsChecked(35)); // items from 32 on keep their states
    EXPECT_FALSE(items.IsChecked(36));
    EXPECT_EQ(items.ShortText(), "1,2,35");
}

// A set of indexes reaches past item 31, which the 32-bit mask cannot. The setter's result tells
// whether the set given differs from the one in force.
TEST(CheckItems, SelectedIndexes) {
    TCheckItems items;
    for (int i = 0; i < 40; ++i)
        items.Add(std::to_string(i), false);
    TByteSet set;
    set[3] = set[38] = true;
    EXPECT_TRUE(items.SetSelectedIndexes(set));
    EXPECT_TRUE(items.IsChecked(3));
    EXPECT_TRUE(items.IsChecked(38));
    EXPECT_EQ(items.SelectedIndexes(), set);
    EXPECT_FALSE(items.SetSelectedIndexes(set)); // the same set: nothing to do
    set[200] = true;                             // beyond the items: no item to check
    // The set differs from the current {3, 38}, so the result is true although no other item gets
    // checked. Reading back gives two indexes, as 200 is not kept.
    EXPECT_TRUE(items.SetSelectedIndexes(set));
    EXPECT_EQ(items.SelectedIndexes().count(), 2u);
}

TEST(CheckComboBox, ListStaysOpenOnClicksAndTheDefaultIsCheckedOnClose) {
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    auto* combo = new TCheckComboBox(&form);
    layout->addWidget(combo);
    combo->AddItems({"Monday|Mo", "Tuesday|Tu", "Wednesday|We"});
    combo->SetDefaultIndex(0);
    combo->SetHintPrefix("Days: ");
    std::vector<int> clicked;
    combo->OnCheckClick = [&](int index) { clicked.push_back(index); };
    form.show();
    // The limit is a minute to allow for a slow machine; the wait ends as soon as the window is
    // exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    // Nothing was checked by hand: the face already shows the default item.
    EXPECT_EQ(combo->FaceText(), "Mo");

    combo->showPopup();
    QAbstractItemView* view = combo->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, 60000));
    // The rectangle is in the coordinates of the view's viewport, so the clicks below go to the
    // viewport and not to the view.
    const QPoint second = view->visualRect(view->model()->index(1, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, second);
    EXPECT_TRUE(view->isVisible()); // the click did not close the list
    EXPECT_TRUE(combo->IsChecked(1));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, second);
    EXPECT_FALSE(combo->IsChecked(1)); // a second click on the same item unchecks it
    EXPECT_TRUE(view->isVisible());
    // Space toggles the current item.
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_TRUE(combo->IsChecked(1));
    // Two clicks and one key press, each reported with the index of the item.
    EXPECT_EQ(clicked, (std::vector<int>{1, 1, 1}));

    // Everything unchecked while the list is open; closing it checks the default.
    combo->SetChecked(0, false);
    combo->SetChecked(1, false);
    // The default does not step in while the list is open; otherwise the user could never uncheck
    // it on the way to another choice.
    EXPECT_EQ(combo->Selected(), 0u);
    combo->hidePopup();
    EXPECT_TRUE(combo->IsChecked(0));
    EXPECT_EQ(combo->FaceText(), "Mo");
    EXPECT_EQ(combo->toolTip(), "Days: Monday");

    // A caption takes the place of the checked items' names on the face.
    combo->SetCaption("Week days");
    EXPECT_EQ(combo->FaceText(), "Week days");
}

TEST(CheckGroupBox, UncheckingDisablesTheContents) {
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    auto* group = new TCheckGroupBox("Send a mail after the backup", &form);
    auto* inner = new QVBoxLayout(group);
    auto* edit = new QLineEdit(group);
    auto* box = new QCheckBox("Only on errors", group);
    inner->addWidget(edit);
    inner->addWidget(box);
    layout->addWidget(group);
    std::vector<bool> states;
    group->OnCheckClick = [&](bool checked) { states.push_back(checked); };
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    EXPECT_TRUE(group->Checked());
    EXPECT_TRUE(edit->isEnabled());

    // A click on the caption's check box.
    QStyleOptionGroupBox opt;
    // The style option is filled by hand because QGroupBox keeps its own initStyleOption
    // protected. Title and sub-controls must match the shown box, since the style places the check
    // box by them.
    opt.initFrom(group);
    opt.subControls = QStyle::SC_GroupBoxCheckBox | QStyle::SC_GroupBoxLabel;
    opt.text = group->title();
    opt.features = QStyleOptionFrame::None;
    const QRect check = group->style()->subControlRect(QStyle::CC_GroupBox, &opt,
                                                       QStyle::SC_GroupBoxCheckBox, group);
    QTest::mouseClick(group, Qt::LeftButton, {}, check.center());
    EXPECT_FALSE(group->Checked());
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(box->isEnabled());
    // The group itself stays enabled; a disabled one would take no click to switch it on again.
    EXPECT_TRUE(group->isEnabled());
    group->SetChecked(true);
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_TRUE(box->isEnabled());
    // The callback reports the user's click only: SetChecked(true) above has added no second
    // entry.
    EXPECT_EQ(states, std::vector<bool>{false});
}

TEST(CheckBoxes, Pictures) {
    sltest::InBothStylesAndFonts([](bool dark) {
        QWidget form;
        form.setWindowTitle("Schedule");
        auto* layout = new QVBoxLayout(&form);
        auto* combo = new TCheckComboBox(&form);
        combo->AddItems({"Monday|Mo", "Tuesday|Tu", "Wednesday|We", "Thursday|Th", "Friday|Fr",
                         "Saturday|Sa", "Sunday|Su"});
        combo->SetChecked(0, true);
        combo->SetChecked(2, true);
        combo->SetChecked(4, true);
        layout->addWidget(combo);
        auto* on = new TCheckGroupBox("Send a mail after the backup", &form);
        auto* onLayout = new QVBoxLayout(on);
        onLayout->addWidget(new QLineEdit("anna@example.org", on));
        onLayout->addWidget(new QCheckBox("Only on errors", on));
        layout->addWidget(on);
        auto* off = new TCheckGroupBox("Shut down when done", &form);
        auto* offLayout = new QVBoxLayout(off);
        offLayout->addWidget(new QCheckBox("Ask first", off));
        off->SetChecked(false);
        layout->addWidget(off);
        // The width is fixed and the height follows the contents, which differ with style and
        // font.
        form.resize(320, form.sizeHint().height());
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
        sltest::SavePicture(form, "checkboxes", dark);
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, 60000));
        // The opened list lives in a window of its own, so that window is saved and not the form.
        sltest::SavePicture(*view->window(), "checkcombo-list", dark);
        // The rows keep a gap between their check boxes and from the list's frame.
        const QModelIndex first = view->model()->index(0, 0);
        // Six pixels more than the font's height leave room between the check boxes of
        // neighbouring rows, whatever the font.
        EXPECT_GE(view->visualRect(first).height(), view->fontMetrics().height() + 6);
        // The column must hold the widest day name and 24 pixels more: 4 on either side and 16
        // beside the text.
        EXPECT_GE(view->sizeHintForColumn(0),
                  view->fontMetrics().horizontalAdvance("Wednesday") + 2 * 4 + 16);
        combo->hidePopup();
    });
}
