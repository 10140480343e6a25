// Sentrel's small windows and the tray's status window: where the status window opens,
// its text and results, the filter window's lines, the list choice, the notification
// window and the clock face drawn into an image.
#include "WindowSupport.h"

#include "../../../ui/DialogDriver.h"
#include "programs/sentrel/ClkProgress.h"
#include "programs/sentrel/InfoDlg.h"
#include "programs/sentrel/SelectListItemDlg.h"
#include "programs/sentrel/ShowFilter.h"
#include "programs/sentrel/ShowHint.h"
#include "ui/ShowMessageDlg.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QToolButton>

namespace sentrelwintest {
namespace {

// Covers each panel position with one work area and traces two steps: PanelEdge compares screen
// with work area to get a code, and InfoWindowPoint turns that code into the point for the
// window's corner. The codes are 0 left, 1 top, 2 right, 3 bottom and -1 when the work area fills
// the screen.
TEST(SentrelStatusWindow, PlacedBesideThePanel) {
    const QRect screen(0, 0, 1920, 1080);
    struct Case {
        const char* Panel;
        QRect Work;
        int Edge;
        // The point lies 50 pixels inside the work area on both axes. For the bottom panel that is
        // 1920 - 50 = 1870 and 1040 - 50 = 990; for the left panel 60 + 50 = 110 and 1080 - 50 =
        // 1030.
        QPoint Corner;
    };
    for (const Case& c : {
             Case{"bottom", QRect(0, 0, 1920, 1040), 3, QPoint(1870, 990)},
             Case{"top", QRect(0, 40, 1920, 1040), 1, QPoint(1870, 90)},
             Case{"left", QRect(60, 0, 1860, 1080), 0, QPoint(110, 1030)},
             Case{"right", QRect(0, 0, 1860, 1080), 2, QPoint(1810, 1030)},
             Case{"none", QRect(0, 0, 1920, 1080), -1, QPoint(1870, 1030)},
         }) {
        SCOPED_TRACE(c.Panel);
        EXPECT_EQ(PanelEdge(screen, c.Work), c.Edge);
        EXPECT_EQ(InfoWindowPoint(c.Edge, c.Work), c.Corner);
    }
    // On a second screen to the right, with the panel at its top.
    EXPECT_EQ(PanelEdge(QRect(1920, 0, 1280, 1024), QRect(1920, 32, 1280, 992)), 1);
    // The offsets count from the work area's own origin, not from zero: 1920 + 1280 - 50 = 3150
    // across and 32 + 50 = 82 down.
    EXPECT_EQ(InfoWindowPoint(1, QRect(1920, 32, 1280, 992)), QPoint(3150, 82));
}

TEST(SentrelStatusWindow, OpensWhollyInsideTheWorkAreaWithItsCornerAtThePoint) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The real screen's work area is used, so the checks below compare against geometry and not
    // fixed numbers; the size depends on the platform the tests run on.
    const QRect area = screen->availableGeometry();
    for (const int edge : {-1, 1, 0}) {
        SCOPED_TRACE(edge);
        TShowInfoDialog dialog;
        const QPoint corner = InfoWindowPoint(edge, area);
        dialog.Prepare("Sentrel", "Directories to be monitored\r\n1st Directory: /data",
                       "Edit monitoring", corner, true, true, true,
                       [] { return std::vector<std::string>{"01: a"}; });
        dialog.show();
        // The frame is only known once the show has been handled, so events run before
        // frameGeometry is read.
        QApplication::processEvents();
        const QRect frame = dialog.frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y();
        // Only for -1, among these three edges, is the point near the bottom right of the area.
        // For 1 it is near the top and for 0 near the left, where a different corner of the window
        // has to meet it. QRect::bottomRight lies one pixel inside the rectangle, hence the added
        // (1, 1); the 12 bounds the sum of both offsets.
        if (edge == -1) {
            // Its corner at the point, give or take the frame the window gets when shown.
            EXPECT_LE((frame.bottomRight() + QPoint(1, 1) - corner).manhattanLength(), 12);
        }
        dialog.close();
    }
}

TEST(SentrelStatusWindow, TextButtonsAndResults) {
    TShowInfoDialog dialog;
    dialog.Prepare("Sentrel", "Directories to be monitored\r\nThe monitoring is not active!",
                   "Edit monitoring", QPoint(-1, -1), false, true, true, {});
    // A label breaks lines at a plain \n, so the \r of the incoming \r\n must be gone by the time
    // the text is set.
    EXPECT_EQ(dialog.laInfo->text().toStdString(),
              "Directories to be monitored\nThe monitoring is not active!");
    // The dialog is never shown here, so isVisible would be false for every child. isVisibleTo
    // tells whether the child would appear once its dialog does.
    EXPECT_FALSE(dialog.btStart->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.btShowList->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.btOpen->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.laTime->isVisibleTo(&dialog));
    // The time label stays hidden after Prepare until the first status arrives, as the check
    // before this call and the one after it show.
    dialog.ShowStatus("Next backup: 5 m", "2 files");
    EXPECT_TRUE(dialog.laTime->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.laFiles->text().toStdString(), "2 files");
    // Each button's result.
    struct Press {
        // Runs while Execute is waiting, and has to end the dialog, or the call would not return.
        std::function<void(TShowInfoDialog&)> Act;
        int Result;
    };
    std::vector<std::string> listed;
    // Closing by button and reject(), which Qt also calls for Esc, must give the same mrCancel,
    // while the start button has a result of its own. click() works on a hidden button too, as
    // long as it is enabled.
    for (const Press& p : {Press{[](TShowInfoDialog& d) { d.btClose->click(); }, sl::mrCancel},
                           Press{[](TShowInfoDialog& d) { d.btOpen->click(); }, sl::mrYes},
                           Press{[](TShowInfoDialog& d) { d.btStart->click(); }, InfoStartResult},
                           Press{[](TShowInfoDialog& d) { d.reject(); }, sl::mrCancel}}) {
        // A new dialog for each press keeps a result or state of the previous one from leaking
        // into the next.
        TShowInfoDialog d;
        const int result = sltest::WithDialog<TShowInfoDialog>(p.Act, [&] {
            return d.Execute("Sentrel", "x", "Edit monitoring", QPoint(-1, -1), false, true, true,
                             [&] {
                                 return std::vector<std::string>{"01: a.txt", "02: b/c.txt"};
                             });
        });
        EXPECT_EQ(result, p.Result);
    }
    // The list button fills the pop-up from the callback.
    TShowInfoDialog d;
    // Prepare and show() are used instead of Execute so that the test goes on at once and can look
    // at the pop-up while the dialog is open.
    d.Prepare("Sentrel", "x", "Edit monitoring", QPoint(-1, -1), false, true, true, [] {
        return std::vector<std::string>{"01: a.txt", "02: b/c.txt"};
    });
    d.show();
    d.btShowList->click();
    // An assertion that stops the test, because the next line reads index 1, the second entry,
    // which a shorter list would not have.
    ASSERT_EQ(d.FileList->Count(), 2);
    EXPECT_EQ(d.FileList->GetItem(1), "02: b/c.txt");
    d.FileList->close();
}

TEST_F(SentrelWindowTest, InfoWindowTextNamesTheWatchedFolders) {
    auto form = Make();
    // With no task at all the text is the heading and the line saying that nothing is active, not
    // an empty string.
    EXPECT_EQ(InfoWindowText(form->Core().Tasks()),
              "Directories to be monitored\r\nThe monitoring is not active!");
    const std::string third = Dir / "src3";
    sl::ForceDirectoriesXL(third);
    // Each round adds one task through the add button, whose file question is answered with
    // Chosen. The file name takes the current number of tasks, giving t0.buj, t1.buj and t2.buj,
    // so no round overwrites the file of an earlier one.
    for (const std::string& d : {Src, Src2, third}) {
        Chosen = Dir / ("t" + std::to_string(form->Core().Tasks().size()) + ".buj");
        sentreltest::WriteTaskFile(Chosen, Dst, {d});
        form->btnAddClick();
    }
    // Unchecking the middle entry leaves a gap: the text below goes from 1st to 3rd, so the
    // ordinal is the task's place in the whole list and not a count of the watched ones.
    form->lbDirs->item(1)->setCheckState(Qt::Unchecked);
    // Known but not watched yet.
    EXPECT_EQ(InfoWindowText(form->Core().Tasks()),
              "Directories to be monitored\r\nThe monitoring is not active!");
    ASSERT_TRUE(form->StartMonitoring());
    EXPECT_EQ(InfoWindowText(form->Core().Tasks()),
              "Directories to be monitored\r\n1st Directory: " + Src +
                  "\r\n3rd Directory: " + third);
    form->StopMonitoring();
}

TEST_F(SentrelWindowTest, LeftClicksOpenOneStatusWindowOrRaiseTheMainWindow) {
    auto form = Make();
    Chosen = Task;
    form->btnAddClick();
    // Hidden window: a left click opens the status window; a second raises the same one.
    FakeTray->OnTrigger();
    // The pointer is kept to prove that the second click reuses this very window and does not
    // replace it.
    TShowInfoDialog* info = form->InfoWindow();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->isVisible());
    FakeTray->OnTrigger();
    EXPECT_EQ(form->InfoWindow(), info);
    int open = 0;
    // Looks through all top-level widgets of the application, so a second status window that the
    // form does not report would be counted as well.
    for (QWidget* w : QApplication::topLevelWidgets())
        open += dynamic_cast<TShowInfoDialog*>(w) && w->isVisible();
    EXPECT_EQ(open, 1);
    // The tick writes its lines into the open window.
    ASSERT_TRUE(form->StartMonitoring());
    // The timer's handler is called directly, so the test need not wait for a tick.
    form->tmBackupTimer();
    EXPECT_TRUE(info->laTime->isVisible());
    // rfind with position 0 is a test for the beginning of the text; the rest depends on the time
    // left and is not compared.
    EXPECT_EQ(info->laTime->text().toStdString().rfind("Next backup: ", 0), 0u);
    // Its start button asks for a pass and brings the main window.
    info->btStart->click();
    EXPECT_TRUE(form->Core().InstantBackup());
    EXPECT_TRUE(form->isVisible());
    // The window goes away only after events have run, so this waits for it. From here on info may
    // point to a deleted window and must not be used.
    EXPECT_TRUE(WaitFor([&] { return form->InfoWindow() == nullptr; }));
    // With the window shown, a left click restores and raises it.
    form->showMinimized();
    FakeTray->OnTrigger();
    EXPECT_FALSE(form->isMinimized());
    // While the main window is on the screen, even minimized, the click goes to it and no status
    // window is made.
    EXPECT_EQ(form->InfoWindow(), nullptr);
    form->StopMonitoring();
}

TEST(SentrelFilterWindow, LinesOfTheFilterModes) {
    struct Case {
        sl::TFilterMode Mode;
        std::vector<std::string> Lines;
    };
    for (const Case& c : {Case{sl::TFilterMode::fmExclude, {"all except :", "*.tmp", "*.bak"}},
                          Case{sl::TFilterMode::fmInclude, {"only :", "*.tmp", "*.bak"}},
                          Case{sl::TFilterMode::fmOff, {"All files"}}}) {
        sl::TTextFilter filter(true, true);
        // The bar separates the patterns, so this one string becomes two lines. With fmOff they
        // stay set in the filter but are not listed; "All files" stands alone.
        filter.SetFilter("*.tmp|*.bak");
        filter.SetMode(c.Mode);
        EXPECT_EQ(FileFilterLines(filter), c.Lines);
    }
    sl::TTextFilter dirs(false, true);
    EXPECT_TRUE(DirFilterLines(dirs).empty());
    dirs.SetFilter("cache|tmp*");
    dirs.SetMode(sl::TFilterMode::fmInclude);
    // Folder filters come without a heading line such as "only :", and an unset one gives no lines
    // at all.
    EXPECT_EQ(DirFilterLines(dirs), (std::vector<std::string>{"cache", "tmp*"}));
}

TEST(SentrelFilterWindow, ShowsBothDirectionsOfTheLists) {
    TShowFilterDialog dialog;
    TMonFilter filter;
    filter.IncludeSubDirs = false;
    filter.IncludeExts = true;
    filter.SubDirList.Add("build/");
    filter.SubDirList.Add("cache/");
    // Six types over five columns need two rows. Sorted they run doc, odt, pdf, png, txt, xls, so
    // xls is alone in the second row; in the order added here it would be png.
    for (const char* ext : {"doc", "odt", "pdf", "txt", "xls", "png"})
        filter.ExtList.Add(ext);
    filter.FileFilter.SetRegular(true);
    filter.FileFilter.SetFilter("^report.*");
    filter.FileFilter.SetMode(sl::TFilterMode::fmInclude);
    dialog.Fill(filter);
    EXPECT_EQ(dialog.laSubDirs->text().toStdString(), "not included in this list");
    EXPECT_EQ(dialog.laDirFilt->text().toStdString(), "not matching these filter conditions");
    EXPECT_EQ(dialog.laFileExt->text().toStdString(), "matching these file types");
    EXPECT_EQ(dialog.lbSubDirs->count(), 2);
    EXPECT_EQ(dialog.lbFileExt->rowCount(), 2);                           // five columns
    EXPECT_EQ(dialog.lbFileExt->item(1, 0)->text().toStdString(), "xls"); // sorted
    EXPECT_TRUE(dialog.cbRegEx->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.lbFileFilt->item(0)->text().toStdString(), "only :");
    filter.IncludeSubDirs = true;
    filter.FileFilter.SetRegular(false);
    // Filling the same dialog again must replace the texts and hide the expression box that the
    // first call had shown.
    dialog.Fill(filter);
    EXPECT_EQ(dialog.laSubDirs->text().toStdString(), "included in this list");
    EXPECT_FALSE(dialog.cbRegEx->isVisibleTo(&dialog));
}

TEST(SentrelListChoice, OkGivesTheIndexCancelMinusOne) {
    TSelectListItemDialog dialog;
    const std::vector<std::string> list = {"/data/a", "/data/b", "/data/c"};
    EXPECT_EQ(sltest::WithDialog<TSelectListItemDialog>(
                  [](TSelectListItemDialog& d) {
                      EXPECT_EQ(d.lbItems->currentRow(), 0);
                      EXPECT_EQ(d.laDesc->text().toStdString(), "Pick one");
                      // Rows count from zero, so row 2 is "/data/c" and Execute returns 2. The
                      // cancelled call afterwards uses the same dialog and must not return this
                      // older choice.
                      d.lbItems->setCurrentRow(2);
                      d.Buttons.OK->click();
                  },
                  [&] { return dialog.Execute(QPoint(100, 100), "Title", "Pick one", list); }),
              2);
    EXPECT_EQ(sltest::WithDialog<TSelectListItemDialog>(
                  [](TSelectListItemDialog& d) { d.Buttons.Cancel->click(); },
                  [&] { return dialog.Execute(QPoint(100, 100), "Title", "Pick one", list); }),
              -1);
}

TEST(SentrelHintWindow, ShowsWithoutWaitingAndClosesByItsDelay) {
    TfrmShowHint hint;
    hint.Execute(sl::DefaultPos, htWarning, "Sentrel", "", 0);
    EXPECT_FALSE(hint.isVisible()); // nothing without a text
    hint.Execute(sl::DefaultPos, htWarning, "Sentrel", "line one\r\nline two", 0);
    EXPECT_TRUE(hint.isVisible());
    EXPECT_FALSE(hint.isModal());
    EXPECT_EQ(hint.laHint->text().toStdString(), "line one\nline two");
    EXPECT_TRUE(hint.imgHint->isVisibleTo(&hint));
    // A delay of 0 starts no timer, so the window stays until something else closes it.
    EXPECT_FALSE(hint.Timer.isActive());
    // The window is still open from the call before; a new Execute changes its text, drops the
    // picture for htNone and starts the timer.
    hint.Execute(sl::DefaultPos, htNone, "Sentrel", "gone soon", 1);
    EXPECT_FALSE(hint.imgHint->isVisibleTo(&hint));
    EXPECT_TRUE(hint.Timer.isActive());
    // The timer fires only while events are handled, so the loop runs them until the window is
    // gone. The bound of 6000 rounds ends the test if it never closes.
    for (int i = 0; i < 6000 && hint.isVisible(); ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    EXPECT_FALSE(hint.isVisible());
}

// The colours at four points of the face: top right, bottom right, bottom left, top left.
std::vector<QRgb> Quadrants(TClkProgress& clock) {
    QImage image(clock.size(), QImage::Format_RGB32);
    // A new QImage has undefined content. Gray is neither of the two bar colours, so a point the
    // clock leaves unpainted cannot pass for a painted one.
    image.fill(Qt::gray);
    clock.render(&image);
    std::vector<QRgb> colours;
    // The face is 26 pixels wide, so its middle is near 13. The points keep clear of the middle
    // lines and of the rim, where smoothed edges would mix the colours.
    for (const QPoint p : {QPoint(17, 7), QPoint(17, 17), QPoint(7, 17), QPoint(7, 7)})
        colours.push_back(image.pixel(p) & 0xFFFFFF);
    return colours;
}

TEST(SentrelClock, QuarterFullAndTheNextLapSwapped) {
    TClkProgress clock;
    EXPECT_EQ(clock.size(), QSize(26, 26));
    clock.SetLapLength(60);
    const QColor fore(220, 20, 60), back(Qt::white);
    clock.SetBarColor(fore);
    clock.SetBackColor(back);
    // The alpha byte is masked off here as in Quadrants, so both sides compare as plain red, green
    // and blue.
    const QRgb f = fore.rgb() & 0xFFFFFF, b = back.rgb() & 0xFFFFFF;
    struct Step {
        int Position;
        int Angle;
        std::vector<QRgb> Colours;
        bool Toggle;
    };
    // The steps depend on their order: 15 of 60 gives 15 * 360 / 60 = 90 degrees both times, but
    // after the full lap at 60 Toggle is false and the bar grows in the back colour over a filled
    // face, so only the top right quarter is b.
    for (const Step& s : {Step{0, 0, {b, b, b, b}, true}, Step{15, 90, {f, b, b, b}, true},
                          Step{30, 180, {f, f, b, b}, true}, Step{60, 360, {f, f, f, f}, false},
                          Step{15, 90, {b, f, f, f}, false}}) {
        SCOPED_TRACE(s.Position);
        clock.SetPosition(s.Position);
        EXPECT_EQ(clock.Angle(), s.Angle);
        EXPECT_EQ(clock.Position(), s.Position);
        EXPECT_EQ(Quadrants(clock), s.Colours);
        EXPECT_EQ(clock.Toggle(), s.Toggle);
    }
    // Called in the middle of a swapped lap, Reset must bring back an empty face in the back
    // colour.
    clock.Reset();
    EXPECT_EQ(Quadrants(clock), (std::vector<QRgb>{b, b, b, b}));
    // Another lap length: the angle is rounded.
    clock.SetLapLength(1800);
    // 7 * 360 / 1800 is 1.4 degrees, of which Angle() gives the whole number 1.
    clock.SetPosition(7);
    EXPECT_EQ(clock.Angle(), 1);
}

} // namespace
} // namespace sentrelwintest
