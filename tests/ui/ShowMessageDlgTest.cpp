// The message box, driven on the offscreen platform as a user would: buttons, Enter,
// Escape, the close box, F11, timers, titles, placement, and pictures of every kind.

#include "ui/ShowMessageDlg.h"
#include "MsgBoxDriver.h"
#include "Pictures.h"
#include "QtPrinters.h"
#include "ui/StyleUtils.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <gtest/gtest.h>

using namespace sl;
using sltest::Press;
using sltest::WithBox;

namespace {

// Returns the buttons in the order btLeft, btCenter, btClose, which the tests compare by index
// with TKindWant::Buttons, so reordering this list would break them. isVisible() is true only
// while the box itself is on screen, so call it from inside a WithBox action.
std::vector<QPushButton*> VisibleButtons(TShowMsgDialog& box) {
    std::vector<QPushButton*> visible;
    for (QPushButton* b : {box.btLeft, box.btCenter, box.btClose})
        if (b->isVisible())
            visible.push_back(b);
    return visible;
}

// Caption keeps the ampersand that marks the shortcut letter, because QPushButton::text() returns
// it too.
struct TButtonWant {
    const char* Caption;
    int Result;
};

// Escape has its own field because it can differ from the close box: for mdtConfirm, Escape
// answers mrNo while closing the window answers mrCancel.
struct TKindWant {
    TMsgDialogType Kind;
    const char* Caption;
    // Both the number and the order count: entry i is matched with the i-th visible button.
    std::vector<TButtonWant> Buttons; // left to right
    int Escape;                       // what Escape answers
};

// Drives the button, Escape and F11 tests. "&Yes" does not stand for one result: it answers mrYes
// in mdtConfirm but mrOk in mdtConfirmError. mdtCustom is left out because it shows no buttons;
// the hint tests cover it.
const std::vector<TKindWant> Kinds = {
    {mdtInformation, "Information", {{"&Close", mrCancel}}, mrCancel},
    {mdtWarning, "Warning", {{"&Close", mrCancel}}, mrCancel},
    {mdtError, "Error", {{"&Close", mrCancel}}, mrCancel},
    {mdtConfirm, "Confirm", {{"&Yes", mrYes}, {"&No", mrNo}}, mrNo},
    {mdtConfirmError, "Error", {{"&Yes", mrOk}, {"Cancel", mrCancel}}, mrCancel},
    {mdtConfirmRetry, "Error", {{"&Retry", mrRetry}, {"Cancel", mrCancel}}, mrCancel},
    {mdtConfirmCancel, "Confirm", {{"&Yes", mrYes}, {"Cancel", mrCancel}}, mrCancel},
    {mdtConfirmYesNo, "Confirm", {{"&Yes", mrYes}, {"&No", mrNo}, {"Cancel", mrCancel}}, mrCancel},
};

// Fixes the position and monitor so that a test varies only what it needs. The order differs from
// MessageDialog, which takes the delay before the kind and the default button. The delay is in
// seconds, and 0 leaves the box untimed for the kinds in the table.
int Show(TMsgDialogType kind, const std::string& text, TMsgDlgBtn def = mbYes, int delay = 0) {
    return MessageDialog(DefaultPos, text, delay, kind, def, dmActiveForm);
}

} // namespace

TEST(ShowMessageDlg, EachKindsButtonsAndResults) {
    for (const TKindWant& want : Kinds) {
        // A click ends the box, so each button gets a fresh one: mdtConfirmYesNo is opened three
        // times.
        for (size_t i = 0; i < want.Buttons.size(); ++i) {
            // The first lambda acts on the open box, the second opens it and waits for the answer,
            // and WithBox hands that answer back.
            const int result = WithBox(
                [&](TShowMsgDialog& box) {
                    EXPECT_EQ(box.windowTitle().toStdString(), want.Caption);
                    EXPECT_TRUE(box.imgIcon->isVisible());
                    const auto buttons = VisibleButtons(box);
                    // Must come before the indexing below. On a mismatch ASSERT_EQ returns from
                    // this lambda, not from the test, so neither list is read past its end.
                    ASSERT_EQ(buttons.size(), want.Buttons.size()) << want.Caption;
                    for (size_t j = 0; j < buttons.size(); ++j)
                        EXPECT_EQ(buttons[j]->text().toStdString(), want.Buttons[j].Caption);
                    // The rightmost is always btClose, the cancel button.
                    EXPECT_EQ(buttons.back(), box.btClose);
                    EXPECT_FALSE(buttons[i]->icon().isNull());
                    buttons[i]->click();
                },
                [&] { return Show(want.Kind, "Message"); });
            EXPECT_EQ(result, want.Buttons[i].Result) << want.Kind << " button " << i;
        }
    }
}

TEST(ShowMessageDlg, EscapePressesTheCancelButtonAndTheCloseBoxCancels) {
    for (const TKindWant& want : Kinds) {
        // Escape acts as the rightmost button would, so the answer depends on the kind: mrNo for
        // mdtConfirm, mrCancel for the other kinds in the table.
        EXPECT_EQ(WithBox([](TShowMsgDialog& box) { Press(box, Qt::Key_Escape); },
                          [&] { return Show(want.Kind, "Message"); }),
                  want.Escape)
            << want.Kind;
        // Closing the window presses no button, so even mdtConfirm, which offers only Yes and No,
        // answers mrCancel here.
        EXPECT_EQ(WithBox([](TShowMsgDialog& box) { box.close(); },
                          [&] { return Show(want.Kind, "Message"); }),
                  mrCancel)
            << want.Kind;
    }
}

TEST(ShowMessageDlg, EnterPressesTheDefaultButton) {
    // A default the box has no button for leaves Enter without effect, such as mbCancel in
    // mdtConfirm, whose right button is No. The boxes with a single Close button answer mrCancel
    // whether the default is mbYes or mbCancel.
    const struct {
        TMsgDialogType Kind;
        TMsgDlgBtn Default;
        int Result; // mrNone: Enter does nothing
    } cases[] = {
        {mdtInformation, mbYes, mrCancel},  {mdtError, mbCancel, mrCancel},
        {mdtConfirm, mbYes, mrYes},         {mdtConfirm, mbNo, mrNo},
        {mdtConfirm, mbCancel, mrNone},     {mdtConfirmError, mbYes, mrOk},
        {mdtConfirmError, mbNo, mrNone},    {mdtConfirmRetry, mbRetry, mrRetry},
        {mdtConfirmRetry, mbYes, mrNone},   {mdtConfirmCancel, mbYes, mrYes},
        {mdtConfirmYesNo, mbYes, mrYes},    {mdtConfirmYesNo, mbNo, mrNo},
        {mdtConfirmYesNo, mbRetry, mrNone},
    };
    for (const auto& c : cases) {
        const int result = WithBox(
            [](TShowMsgDialog& box) {
                EXPECT_EQ(box.focusWidget(), box.stInfo); // the text has the focus
                // If Enter pressed a button the box is already hidden, and the guard below keeps
                // done() from replacing that answer. If it did nothing, done(mrNone) ends the box
                // and turns "still open" into a result the table can state.
                Press(box, Qt::Key_Return);
                // Still open when Enter had nothing to press.
                if (box.isVisible())
                    box.done(mrNone);
            },
            [&] { return Show(c.Kind, "Message", c.Default); });
        EXPECT_EQ(result, c.Result) << c.Kind << " default " << c.Default;
    }
    // Enter on a focused button presses that one.
    EXPECT_EQ(WithBox(
                  [](TShowMsgDialog& box) {
                      // The default here is mbYes, so mrNo can only come from the focused button
                      // taking Enter ahead of the default.
                      box.btClose->setFocus();
                      Press(box, Qt::Key_Return);
                  },
                  [] { return Show(mdtConfirm, "Message", mbYes); }),
              mrNo);
}

// F11 follows the close box, not Escape: mdtConfirm answers mrCancel here, where Escape would give
// mrNo.
TEST(ShowMessageDlg, F11ClosesEveryBox) {
    for (const TKindWant& want : Kinds)
        EXPECT_EQ(WithBox([](TShowMsgDialog& box) { Press(box, Qt::Key_F11); },
                          [&] { return Show(want.Kind, "Message"); }),
                  mrCancel)
            << want.Kind;
    // ConfirmDialog returns a bool, so a cancelled box reads as false, the same as No.
    EXPECT_FALSE(WithBox([](TShowMsgDialog& box) { Press(box, Qt::Key_F11); },
                         [] { return ConfirmDialog("Go on?"); }));
}

TEST(ShowMessageDlg, FreeFunctionsAnswer) {
    // Takes a pointer to member because the box does not exist yet when the action is built. The
    // inner lambda copies that pointer, since the parameter is gone by the time the box opens.
    const auto click = [](QPushButton* TShowMsgDialog::*button) {
        return [button](TShowMsgDialog& box) { (box.*button)->click(); };
    };
    // With two buttons btLeft is hidden, so btCenter is the one that agrees and btClose the one
    // that declines.
    EXPECT_TRUE(WithBox(click(&TShowMsgDialog::btCenter), [] { return ConfirmDialog("Go?"); }));
    EXPECT_FALSE(WithBox(click(&TShowMsgDialog::btClose), [] { return ConfirmDialog("Go?"); }));
    // The default button is mbNo, but it only matters for Enter: a click on btCenter still answers
    // yes.
    EXPECT_TRUE(WithBox(click(&TShowMsgDialog::btCenter), [] {
        return ConfirmDialogAt({100, 100}, "Go?", mbNo, dmPrimary);
    }));
    EXPECT_TRUE(
        WithBox(click(&TShowMsgDialog::btCenter), [] { return ConfirmRetryDialog("Again?"); }));
    EXPECT_FALSE(
        WithBox(click(&TShowMsgDialog::btClose), [] { return ConfirmRetryDialog("Again?"); }));
    // ConfirmRetryDialog has no default button: Enter does nothing, Escape says no.
    EXPECT_FALSE(WithBox(
        [](TShowMsgDialog& box) {
            // The box has to survive this key press for the next check, and Escape then ends it so
            // that the call can return.
            Press(box, Qt::Key_Return);
            EXPECT_TRUE(box.isVisible());
            Press(box, Qt::Key_Escape);
        },
        [] { return ConfirmRetryDialog("Again?"); }));
    // With three buttons Yes moves to btLeft and btCenter becomes No, hence mrNo from the same
    // button that agreed above.
    EXPECT_EQ(WithBox(click(&TShowMsgDialog::btCenter),
                      [] { return YesNoCancelDialogAt(DefaultPos, "Save?"); }),
              mrNo);
    EXPECT_EQ(WithBox(click(&TShowMsgDialog::btClose), [] { return ErrorDialog("Failed"); }),
              mrCancel);
    EXPECT_EQ(WithBox(click(&TShowMsgDialog::btClose),
                      [] {
                          return InfoDialogAt({5, 5}, "Hi");
                      }),
              mrCancel);
    // No delay is passed, yet the box is timed: mdtCustom works out its own time from the text.
    EXPECT_EQ(WithBox(
                  [](TShowMsgDialog& box) {
                      EXPECT_EQ(box.DlgType(), mdtCustom);
                      EXPECT_TRUE(box.Timed());
                      box.close();
                  },
                  [] { return ShowTypedMessage("A hint", mdtCustom); }),
              mrCancel);
}

TEST(ShowMessageDlg, EmptyTextShowsNothing) {
    // Starts as true so that the check below passes only if WithBox has set it to false.
    bool shown = true;
    // With no text the call returns 0 at once, which is not the mrCancel of a closed box. The
    // closing action is there so that a box opened by mistake would not wait for ever.
    EXPECT_EQ(
        WithBox([](TShowMsgDialog& box) { box.close(); }, [] { return ErrorDialog(""); }, &shown),
        0);
    EXPECT_FALSE(shown);
    EXPECT_FALSE(WithBox([](TShowMsgDialog& box) { box.close(); }, [] { return ConfirmDialog(""); },
                         &shown));
    EXPECT_FALSE(shown);
}

TEST(ShowMessageDlg, TitleBeforeTheFirstBar) {
    // Only the first bar splits, so "A|B|C" gives the title "A" and the message "B|C". An empty
    // title, as in "|Body", falls back to the caption of the kind; mdtCustom has none, so its
    // title stays empty.
    const struct {
        TMsgDialogType Kind;
        const char* Text;
        const char* Caption;
        const char* Message;
    } cases[] = {
        {mdtInformation, "T|Body", "T", "Body"},
        {mdtInformation, "|Body", "Information", "Body"},
        {mdtWarning, "Body", "Warning", "Body"},
        {mdtError, "A|B|C", "A", "B|C"},
        {mdtConfirm, "Question?", "Confirm", "Question?"},
        {mdtCustom, "A hint", "", "A hint"},
        {mdtCustom, "Title|A hint", "Title", "A hint"},
    };
    for (const auto& c : cases) {
        WithBox(
            [&](TShowMsgDialog& box) {
                EXPECT_EQ(box.windowTitle().toStdString(), c.Caption) << c.Text;
                EXPECT_EQ(box.stInfo->text().toStdString(), c.Message) << c.Text;
                box.close();
            },
            [&] { return Show(c.Kind, c.Text); });
    }
}

TEST(ShowMessageDlg, TimedBoxClosesByItself) {
    QElapsedTimer clock;
    clock.start();
    // The action only looks and leaves the box open, so the call can return only once the timer
    // has fired. The delay of 1 second becomes an interval of 1000 ms.
    const int result = WithBox(
        [](TShowMsgDialog& box) {
            EXPECT_TRUE(box.Timed());
            EXPECT_EQ(box.Timer->interval(), 1000);
        },
        [] { return InfoDialog("Closes in a second", 1); });
    EXPECT_EQ(result, mrCancel);
    // The limit is below 1000 because coarse Qt timers may fire up to 5% early, here at 950 ms.
    // There is no upper limit, so a slow machine does not fail the test.
    EXPECT_GE(clock.elapsed(), 900); // never before its time
}

TEST(ShowMessageDlg, AnyKeyClosesATimedBox) {
    // The delay of 60 seconds is far longer than the test takes, so the key and not the timer must
    // have closed the box.
    EXPECT_EQ(WithBox([](TShowMsgDialog& box) { Press(box, Qt::Key_A); },
                      [] { return InfoDialog("Closes in a minute", 60); }),
              mrCancel);
    // Even a key that would press a button.
    EXPECT_EQ(WithBox([](TShowMsgDialog& box) { Press(box, Qt::Key_Return); },
                      [] { return Show(mdtConfirm, "Timed question", mbYes, 30); }),
              mrCancel);
    // An untimed box ignores other keys.
    EXPECT_EQ(WithBox(
                  [](TShowMsgDialog& box) {
                      Press(box, Qt::Key_A);
                      EXPECT_TRUE(box.isVisible());
                      box.close();
                  },
                  [] { return InfoDialog("Waits", 0); }),
              mrCancel);
}

TEST(ShowMessageDlg, HintBoxIsTimedByItsLength) {
    // Fifty characters give 8000 ms and the three below give 2360 ms; both fit 2000 ms plus 120 ms
    // for each character.
    const std::string fifty(50, 'h');
    EXPECT_EQ(WithBox(
                  [](TShowMsgDialog& box) {
                      EXPECT_EQ(box.Timer->interval(), 8000);
                      EXPECT_TRUE(box.Timer->isActive());
                      EXPECT_FALSE(box.imgIcon->isVisible());
                      EXPECT_TRUE(VisibleButtons(box).empty());
                      EXPECT_EQ(box.windowTitle(), QString());
                      // Any key ends a timed box, and this one has no visible button that could do
                      // it.
                      Press(box, Qt::Key_Space);
                  },
                  [&] { return ShowTypedMessage(fifty, mdtCustom); }),
              mrCancel);
    // Characters, not bytes; a title does not count.
    EXPECT_EQ(MsgTimerInterval(mdtCustom, 0, QString::fromUtf8("äöü")), 2360);
    // A delay given by the caller replaces the one worked out from the length, while the other
    // kinds stay untimed (0) unless a delay is given.
    EXPECT_EQ(MsgTimerInterval(mdtCustom, 3, "x"), 3000);
    EXPECT_EQ(MsgTimerInterval(mdtInformation, 0, "x"), 0);
    EXPECT_EQ(MsgTimerInterval(mdtInformation, 3, "x"), 3000);
}

TEST(ShowMessageDlg, SizeFollowsTheText) {
    // At 96 ppi a short line gives 87 + 112 + 2 x 15 + 45.
    EXPECT_EQ(MsgBoxLayout(mdtConfirm, {40, 16}).Client, QSize(274, 47 + 45 + 32));
    // The third button adds another 87, so the least width grows from 274 to 361.
    EXPECT_EQ(MsgBoxLayout(mdtConfirmYesNo, {40, 16}).Client.width(), 274 + 87);
    // The hint keeps the least width of 274 though it has no buttons, but its least text height is
    // 30 instead of 47.
    EXPECT_EQ(MsgBoxLayout(mdtCustom, {40, 16}).Client, QSize(274, 30 + 45 + 32));
    // Text larger than the minimum sets the size itself: 500 + 2 x 15 + 45 = 575 wide, and its
    // height of 160 takes the place of the 47.
    EXPECT_EQ(MsgBoxLayout(mdtInformation, {500, 160}).Client, QSize(575, 160 + 45 + 32));

    WithBox(
        [](TShowMsgDialog& box) {
            EXPECT_EQ(box.width(), 274);
            EXPECT_TRUE(box.rect().contains(box.btClose->geometry()));
            EXPECT_TRUE(box.rect().contains(box.btCenter->geometry()));
            box.close();
        },
        [] { return ConfirmDialog("Short?"); });
    const std::string longer = "A longer line widens the box beyond its buttons.";
    WithBox(
        [&](TShowMsgDialog& box) {
            const int textWidth = GetTextWidth(QString::fromStdString(longer), box.stInfo->font());
            // Guards the next check: up to 199, which is 87 + 112, the least width would decide
            // and the box would be 274 wide whatever the text.
            ASSERT_GT(textWidth, 199);
            EXPECT_EQ(box.width(), textWidth + 75);
            EXPECT_GE(box.stInfo->width(), textWidth);
            box.close();
        },
        [&] { return InfoDialog(longer); });
    // A line wider than the screen wraps: the box and its buttons stay on the screen.
    std::string wide;
    // Builds about 400 characters in short words, so that there are spaces to wrap at.
    for (int i = 0; i < 60; ++i)
        wide += "word" + std::to_string(i) + " ";
    WithBox(
        [&](TShowMsgDialog& box) {
            const QRect area = box.screen()->availableGeometry();
            // frameGeometry() includes the window frame, so the title bar and borders have to fit
            // on the screen as well.
            EXPECT_TRUE(area.contains(box.frameGeometry()));
            // A height of at least two lines shows that the text was wrapped and not merely cut to
            // the width.
            EXPECT_GE(box.stInfo->height(), 2 * box.stInfo->fontMetrics().height());
            EXPECT_TRUE(box.btClose->isVisible());
            box.close();
        },
        [&] { return InfoDialog(wide); });
    WithBox(
        [](TShowMsgDialog& box) {
            EXPECT_GE(box.stInfo->height(), 3 * box.stInfo->fontMetrics().height());
            box.close();
        },
        [] { return InfoDialog("one\r\ntwo\r\nthree"); });
}

TEST(ShowMessageDlg, PlacedAtAPoint) {
    // (-1, 300): the current left edge stays, the top goes to 300.
    WithBox(
        [](TShowMsgDialog& box) {
            EXPECT_EQ(box.frameGeometry().top(), 300);
            EXPECT_EQ(box.frameGeometry().left(), 0);
            box.close();
        },
        [] {
            // The -1 stands for "leave as it is" and applies to each coordinate by itself: only x
            // is kept here, and y is used.
            return ErrorDialogAt({-1, 300}, "At 300");
        });
    // Asked for near the second screen's bottom-right corner: inside that screen.
    const QRect second = QGuiApplication::screens().at(1)->availableGeometry();
    WithBox(
        [&](TShowMsgDialog& box) {
            EXPECT_TRUE(second.contains(box.frameGeometry())) << box.frameGeometry().x();
            EXPECT_EQ(box.screen(), QGuiApplication::screens().at(1));
            box.close();
        },
        [] {
            // The point wins over the monitor: dmPrimary is passed, yet the box must land on the
            // second screen, moved back far enough to fit.
            return ErrorDialogAt({3190, 1020}, "Second screen", dmPrimary);
        });
    // Centred on the screen the monitor names.
    WithBox(
        [&](TShowMsgDialog& box) {
            // QRect::center() rounds to whole pixels, so a few pixels of difference, x and y added
            // together, are allowed.
            EXPECT_LE((box.frameGeometry().center() -
                       QGuiApplication::primaryScreen()->availableGeometry().center())
                          .manhattanLength(),
                      4);
            box.close();
        },
        [] { return InfoDialogAt(ScreenCenterPos, "Centred", dmPrimary); });
}

TEST(ShowMessageDlg, UnattendedRunsLogAndNeverSayYes) {
    std::vector<std::string> lines;
    // The callback holds a reference to the local lines, so it must be switched off before this
    // test returns.
    SetUnattendedMessages(true, [&](const std::string& line) { lines.push_back(line); });
    bool shown = false;
    // Runs only if a box opens after all, and then closes it so that the test cannot hang.
    const auto noBox = [](TShowMsgDialog& box) { box.close(); };
    EXPECT_FALSE(WithBox(
        noBox, [] { return ConfirmDialog("Delete?"); }, &shown));
    // Unattended answers match what Escape would give: mrNo for mdtConfirm, mrCancel for the box
    // with Yes, No and Cancel.
    EXPECT_EQ(WithBox(
                  noBox, [] { return Show(mdtConfirm, "Delete?"); }, &shown),
              mrNo);
    EXPECT_EQ(WithBox(
                  noBox, [] { return YesNoCancelDialogAt(DefaultPos, "Save?"); }, &shown),
              mrCancel);
    EXPECT_FALSE(WithBox(
        noBox, [] { return ConfirmRetryDialog("Retry?"); }, &shown));
    EXPECT_EQ(WithBox(
                  noBox, [] { return ErrorDialog("Disk|The disk is full"); }, &shown),
              mrCancel);
    // Empty text is dropped before logging too, which is why six calls leave only five lines.
    EXPECT_EQ(WithBox(
                  noBox, [] { return InfoDialog(""); }, &shown),
              0);
    // The setting outlives the test, and left on it would keep the boxes of later tests from
    // opening.
    SetUnattendedMessages(false);
    EXPECT_FALSE(shown);
    // Each line starts with the title in front of the bar, or with the caption of the kind if
    // there is none, which is how the retry question comes to be logged as "Error".
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Confirm: Delete?", "Confirm: Delete?", "Confirm: Save?",
                                        "Error: Retry?", "Disk: The disk is full"}));
}

namespace {
// The mean colour of a glyph's visible pixels.
QColor InkOf(const QIcon& icon) {
    // Format_ARGB32 holds colours not yet multiplied by alpha, which the sums below need because
    // they apply alpha themselves.
    const QImage image = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    double r = 0, g = 0, b = 0, weight = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Weighting by alpha keeps clear pixels out of the mean and lets soft edges count in
            // part. One opaque black pixel and one half-clear white pixel give 0.5 / 1.5, about
            // 0.33, in each channel.
            r += c.redF() * c.alphaF();
            g += c.greenF() * c.alphaF();
            b += c.blueF() * c.alphaF();
            weight += c.alphaF();
        }
    // With no visible pixels, or no image at all, the weight is 0; an invalid colour is returned
    // instead of dividing by it.
    return weight > 0 ? QColor::fromRgbF(float(r / weight), float(g / weight), float(b / weight))
                      : QColor();
}
} // namespace

// Every button's glyph stands out from the button it is on, in the light and the dark style.
TEST(ShowMessageDlg, GlyphsShowOnTheirButtons) {
    SetDarkStyleName(WindowsDarkStyle);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        // Has to come before the box is built, so that its palette and glyphs are those of the
        // style under test.
        SelectStyle(dark);
        // These two kinds cover btClose both as Close and as Cancel, plus the Yes button.
        for (int kind : {int(mdtInformation), int(mdtConfirmCancel)}) {
            WithBox(
                [&](TShowMsgDialog& box) {
                    for (QPushButton* b : {box.btLeft, box.btCenter, box.btClose}) {
                        if (!b->isVisible())
                            continue;
                        const QColor ink = InkOf(b->icon());
                        const QColor face = b->palette().color(QPalette::Button);
                        EXPECT_GE(ColorDistance(ink, face), 80)
                            << b->text().toStdString() << " " << ink.name().toStdString() << " on "
                            << face.name().toStdString();
                    }
                    box.close();
                },
                [&] { return Show(TMsgDialogType(kind), "Text"); });
        }
    }
    // The style belongs to the whole application, so it is set back to light for the tests that
    // follow. A failed EXPECT does not leave the test, so this line is still reached.
    SelectStyle(false);
}

// Pictures for a reviewer: every kind in the light and the dark style, with its caption
// drawn above, as build/<tree>/screens/msgbox-<kind>-<style>.png.
TEST(ShowMessageDlg, PicturesOfEveryKind) {
    // Indexed by the value of the kind, as is texts below. A new or moved TMsgDialogType value
    // needs the same change in both lists, or pictures get the wrong name and text.
    const char* names[] = {"information",    "warning",        "error",
                           "confirm",        "confirm-error",  "confirm-retry",
                           "confirm-cancel", "confirm-yes-no", "custom"};
    const char* texts[] = {
        "Restore finished|12 files were restored to \"/home/anna/Documents\".",
        "The target folder is on the same drive as the backup.\r\nGo on only if that is meant.",
        "Could not open \"/media/backup/2024/report.odt.gz\":\r\nNo such file or directory",
        "Overwrite the existing file \"notes.txt\"?",
        "The file could not be verified.\r\nKeep it anyway?",
        "The drive \"Backup\" is not connected.\r\nConnect it and try again.",
        "Stop the running backup?",
        "Save the changed task \"Daily\" before closing?",
        "Shows the files that will be restored (F11 shows this hint)",
    };
    const std::filesystem::path dir = SCREENS_DIR;
    sltest::InBothStylesAndFonts([&](bool dark) {
        // Relies on the kinds being numbered without gaps from mdtInformation to mdtCustom, the
        // last one.
        for (int kind = mdtInformation; kind <= mdtCustom; ++kind) {
            WithBox(
                [&](TShowMsgDialog& box) {
                    // grab() draws only the inside of the window, without its title bar, so the
                    // caption is painted by hand into a strip above. A body of 274 x 124 becomes a
                    // picture of 274 x 150.
                    const QImage body = box.grab().toImage();
                    const int bar = 26;
                    QImage picture(body.width(), body.height() + bar, QImage::Format_RGB32);
                    // A new QImage holds undefined pixels, so the strip must be filled before the
                    // caption is drawn on it.
                    picture.fill(box.palette().color(QPalette::Dark));
                    QPainter painter(&picture);
                    painter.setPen(box.palette().color(QPalette::BrightText) == Qt::red
                                       ? box.palette().color(QPalette::WindowText)
                                       : Qt::white);
                    painter.drawText(QRect(8, 0, body.width() - 16, bar), Qt::AlignVCenter,
                                     box.windowTitle());
                    painter.drawImage(0, bar, body);
                    // Finishes painting before the image is saved; the painter would otherwise
                    // stay active on it until the end of the lambda.
                    painter.end();
                    const std::string name = std::string("msgbox-") + names[kind];
                    // The font suffix keeps the runs with different fonts from overwriting each
                    // other, as in msgbox-<kind><suffix>-dark.png.
                    const std::string file = (dir / (name + sltest::PictureFontSuffix() + "-" +
                                                     (dark ? "dark" : "light") + ".png"))
                                                 .string();
                    // save() does not create folders: it returns false if SCREENS_DIR is missing,
                    // and the message then names the file.
                    EXPECT_TRUE(picture.save(QString::fromStdString(file), "PNG")) << file;
                    // Measures the live widgets, so it has to run before the box is closed.
                    sltest::ExpectNothingCutOff(box, name);
                    box.close();
                },
                [&] { return Show(TMsgDialogType(kind), texts[kind]); });
        }
    });
    // This name has no font suffix, so it can only come from a run in which PictureFontSuffix() is
    // empty.
    EXPECT_TRUE(std::filesystem::exists(dir / "msgbox-confirm-yes-no-dark.png"));
}
