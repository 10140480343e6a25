// The choice box with named buttons: focus and tick from the pre-selection, the layout in
// rows of three, and results of buttons, the check box, Escape and the close box.

#include "ui/SelectDlg.h"
#include "DialogDriver.h"
#include "foundation/BuConsts.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace sl;
using sltest::PressKey;
using sltest::WithDialog;

TEST(SelectDlg, PreSelectionFocusAndTick) {
    const struct {
        int Pre, Choices, Focus;
        bool Ticks;
    } cases[] = {
        {0, 3, 0, false},     {1, 3, 1, false},     {257, 3, 1, true}, {256, 3, 0, true},
        {3, 3, 3, false},     {4, 3, -1, false},    {5, 2, -1, false}, {-1, 3, -1, false},
        {-257, 3, -1, false}, {0x1ff, 2, -1, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PreSelectedButton(c.Pre, c.Choices), c.Focus) << c.Pre;
        EXPECT_EQ(PreSelectsOption(c.Pre), c.Ticks) << c.Pre;
    }
    EXPECT_EQ(SelectResult(0, true), 256);
    EXPECT_EQ(SelectResult(2, false), 2);
    EXPECT_EQ(SelectResult(-1, true), -1);
}

TEST(SelectDlg, FourChoicesMakeARowOfThreeAndTwoAtTheRight) {
    TSelectLayoutInput in;
    in.Choices = 4;
    in.TextWidth = 100;
    in.FontHeight = 15;
    const TSelectLayout l = SelectLayout(in);
    ASSERT_EQ(l.Buttons.size(), 5u);
    EXPECT_EQ(l.Client.width(), 70 + 3 * 105);
    const int H = 15 * 24 / 10;
    // The first row: three columns from the message's left edge, 5 pixels apart.
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(l.Buttons[size_t(c)], QRect(50 + c * 110, l.Buttons[0].y(), 105, H));
    // The second row: the fourth choice and the cancel button in the last two columns.
    EXPECT_EQ(l.Buttons[3].x(), l.Buttons[1].x());
    EXPECT_EQ(l.Buttons[4].x(), l.Buttons[2].x());
    EXPECT_EQ(l.Buttons[3].y(), l.Buttons[0].y() + H * 30 / 26);
    EXPECT_EQ(l.Client.height(), l.Buttons[3].y() + H * 30 / 26 + 5);
    EXPECT_EQ(l.Message, QRect(50, 10, 70 + 315 - 60, 1 * (15 * 12 / 10) + 10));
    EXPECT_EQ(l.Buttons[0].y(), l.Message.bottom() + 1 + 20);
}

TEST(SelectDlg, LongMessageWidensTheBoxAndButtonsStayRight) {
    TSelectLayoutInput in;
    in.Choices = 1;
    in.TextWidth = 800;
    in.Bold = true; // a bold message is wider by a quarter
    in.HasOption = true;
    in.OptionHeight = 20;
    const TSelectLayout l = SelectLayout(in);
    EXPECT_EQ(l.Client.width(), 1000 + 60);
    EXPECT_EQ(l.Message.width(), 1000);
    // The last row ends 10 pixels (two gaps) from the right edge.
    EXPECT_EQ(l.Buttons[1].right() + 1, l.Client.width() - 10);
    EXPECT_EQ(l.Buttons[0].right() + 1 + 5, l.Buttons[1].x());
    EXPECT_EQ(l.Option, QRect(50, l.Message.bottom() + 1 + 20 - 5, 1000, 20));
    EXPECT_EQ(l.Buttons[0].y(), l.Option.y() + 5 + 20);
    // At 144 pixels per inch every distance grows by half.
    in.Ppi = 144;
    in.TextWidth = 10;
    in.Bold = false;
    const TSelectLayout big = SelectLayout(in);
    EXPECT_EQ(big.Client.width(), 105 + 3 * 158);
    EXPECT_EQ(big.Buttons[0].width(), 158);
}

TEST(SelectDlg, AButtonTextWiderThanTheDesignWidthWidensEveryColumn) {
    TSelectLayoutInput in;
    in.Choices = 4;
    in.TextWidth = 100;
    in.MinButtonWidth = 131;
    const TSelectLayout l = SelectLayout(in);
    for (const QRect& button : l.Buttons)
        EXPECT_EQ(button.width(), 131);
    EXPECT_EQ(l.Client.width(), 70 + 3 * 131);
    EXPECT_EQ(l.Buttons[4].right() + 1, l.Client.width() - 10);
    // A narrower need keeps the design width.
    in.MinButtonWidth = 80;
    EXPECT_EQ(SelectLayout(in).Buttons[0].width(), 105);
}

TEST(SelectDlg, TheMessageGetsWhatItsLabelMeasuresWhenThatIsMore) {
    TSelectLayoutInput in;
    in.Choices = 1;
    in.TextWidth = 800;
    in.MinTextWidth = 801; // the last glyph's overhang
    EXPECT_EQ(SelectLayout(in).Message.width(), 801);
    in.MinTextWidth = 700;
    EXPECT_EQ(SelectLayout(in).Message.width(), 800);
}

namespace {

int RunBox(const std::function<void(TSelectDialog&)>& act, const TButtonArray& buttons,
           const std::string& option, int pre, TMsgDlgType type = mtConfirmation,
           const std::string& title = {}, const std::string& cancel = {}) {
    return WithDialog<TSelectDialog>(act, [&] {
        return ExecuteSelectDialog(title, "Which one?\r\nSecond line", type, fsBold, buttons,
                                   option, 0, pre, cancel);
    });
}

} // namespace

TEST(SelectDlg, ButtonsReturnTheirIndexPlusTheTick) {
    const TButtonArray four{"One", "Two", "Three", "Four"};
    // Pre-selection 257: the second button has the focus and the box is ticked.
    EXPECT_EQ(RunBox(
                  [](TSelectDialog& dlg) {
                      ASSERT_EQ(dlg.Buttons().size(), 5u);
                      EXPECT_EQ(dlg.focusWidget(), dlg.Buttons()[1]);
                      EXPECT_TRUE(dlg.cbOption->isVisible());
                      EXPECT_TRUE(dlg.cbOption->isChecked());
                      EXPECT_EQ(dlg.cbOption->text(), "Don't ask again");
                      EXPECT_EQ(dlg.windowTitle(), "Confirm");
                      EXPECT_TRUE(dlg.imgIcon->isVisible());
                      EXPECT_TRUE(dlg.stCaption->font().bold());
                      EXPECT_EQ(dlg.Buttons()[4]->text(), "Cancel");
                      EXPECT_EQ(dlg.Buttons()[3]->y(), dlg.Buttons()[4]->y());
                      EXPECT_GT(dlg.Buttons()[3]->y(), dlg.Buttons()[0]->y());
                      dlg.Buttons()[0]->click();
                  },
                  four, "Don't ask again", 257),
              256);
    // Enter presses the focused button; the tick is taken away by the user.
    EXPECT_EQ(RunBox(
                  [](TSelectDialog& dlg) {
                      EXPECT_EQ(dlg.focusWidget(), dlg.Buttons()[2]);
                      dlg.cbOption->click();
                      PressKey(dlg, Qt::Key_Return);
                  },
                  four, "Don't ask again", 256 + 2),
              2);
    // Ticked by the user, without a pre-selection.
    EXPECT_EQ(RunBox(
                  [](TSelectDialog& dlg) {
                      EXPECT_FALSE(dlg.cbOption->isChecked());
                      dlg.cbOption->click();
                      dlg.Buttons()[3]->click();
                  },
                  four, "Option", 0),
              3 + 256);
}

TEST(SelectDlg, CancelEscapeAndCloseGiveMinusOneEvenWhenTicked) {
    const TButtonArray two{"Yes", "No"};
    // Pre-selection 5 with two choices: the cancel button has the focus.
    EXPECT_EQ(RunBox(
                  [](TSelectDialog& dlg) {
                      EXPECT_EQ(dlg.focusWidget(), dlg.Buttons()[2]);
                      EXPECT_EQ(dlg.Buttons()[2]->text(), "Skip");
                      EXPECT_EQ(dlg.windowTitle(), "My title");
                      EXPECT_FALSE(dlg.cbOption->isVisible());
                      dlg.Buttons()[2]->click();
                  },
                  two, "", 5, mtWarning, "My title", "Skip"),
              -1);
    EXPECT_EQ(
        RunBox([](TSelectDialog& dlg) { PressKey(dlg, Qt::Key_Escape); }, two, "Tick", 256 + 1),
        -1);
    EXPECT_EQ(RunBox([](TSelectDialog& dlg) { dlg.close(); }, two, "Tick", 256), -1);
    // The custom type has no icon and no standard caption.
    EXPECT_EQ(RunBox(
                  [](TSelectDialog& dlg) {
                      EXPECT_FALSE(dlg.imgIcon->isVisible());
                      EXPECT_EQ(dlg.windowTitle(), "");
                      dlg.Buttons()[1]->click();
                  },
                  two, "", 0, mtCustom),
              1);
}

TEST(SelectDlg, WithoutChoicesTheOnlyButtonReturnsZero) {
    EXPECT_EQ(RunBox(
                  [](TSelectDialog& dlg) {
                      ASSERT_EQ(dlg.Buttons().size(), 1u);
                      EXPECT_EQ(dlg.focusWidget(), dlg.Buttons()[0]);
                      dlg.Buttons()[0]->click();
                  },
                  {}, "", 0),
              0);
    // Escape presses that button too; only the close box gives -1.
    EXPECT_EQ(RunBox([](TSelectDialog& dlg) { PressKey(dlg, Qt::Key_Escape); }, {}, "", 0), 0);
    EXPECT_EQ(RunBox([](TSelectDialog& dlg) { dlg.close(); }, {}, "", 0), -1);
}

TEST(SelectDlg, WithAScreenReaderTheMessageIsReadFirst) {
    TSelectDialog dialog;
    dialog.ActiveScreenReader = true;
    const int result = WithDialog<TSelectDialog>(
        [](TSelectDialog& dlg) {
            EXPECT_EQ(dlg.focusWidget(), dlg.stCaption);
            EXPECT_EQ(dlg.stCaption->focusPolicy(), Qt::StrongFocus);
            // Tab: the check box comes second, then the buttons.
            EXPECT_EQ(dlg.stCaption->nextInFocusChain(), dlg.cbOption);
            EXPECT_EQ(dlg.cbOption->nextInFocusChain(), dlg.Buttons()[0]);
            dlg.Buttons()[1]->click();
        },
        [&] {
            return dialog.Execute(QPoint(100, 100), "T", "Message", mtInformation, 0, {"A", "B"},
                                  "Option", 80, 257, {});
        });
    EXPECT_EQ(result, 1 + 256);
    EXPECT_TRUE(dialog.Buttons().empty()); // the buttons of a show are freed after it
}
