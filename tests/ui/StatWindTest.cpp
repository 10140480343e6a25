// The status window: how ShowStatus sets it up, shortened texts, Cancel, and progress
// handed over from worker threads.

#include "ui/StatWind.h"
#include "ui/StyleUtils.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>
#include <thread>

using namespace sl;

namespace {
int Chars(const QString& s) {
    return static_cast<int>(s.size());
}
} // namespace

TEST(StatWind, MinimizeNameDropsLeadingFoldersFirst) {
    struct Case {
        const char* Name;
        int Width;
        const char* Shown;
    } cases[] = {
        {"/home/user/docs/file.txt", 100, "/home/user/docs/file.txt"},
        {"/home/user/docs/file.txt", 23, "/.../user/docs/file.txt"},
        {"/home/user/docs/file.txt", 20, "/.../docs/file.txt"},
        {"/home/user/docs/file.txt", 16, "/.../file.txt"},
        {"/home/user/docs/file.txt", 12, ".../file.txt"},
        {"/home/user/docs/file.txt", 9, ".../fi..."},
        {"home/user/file.txt", 17, ".../user/file.txt"},
        {"C:\\Data\\Old\\b.txt", 14, "C:\\...\\b.txt"},
        {"C:\\Data\\Old\\b.txt", 16, "C:\\...\\Old\\b.txt"},
        {"averyveryverylongname", 10, "averyve..."},
        {"abc", 2, "..."},
        {"", 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MinimizeName(c.Name, c.Width, Chars).toStdString(), c.Shown)
            << c.Name << " in " << c.Width;
}

TEST(StatWind, ShowStatusSetsUpTheWindow) {
    TStatusWindow window;
    EXPECT_EQ(window.windowTitle().toStdString(), "Status");
    EXPECT_EQ(window.size(), QSize(441, 106));
    window.ShowStatus(ScreenCenterPos, "Copying", "Reading the list", true, -1);
    ASSERT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle().toStdString(), "Copying");
    EXPECT_EQ(window.StatusLabel->text().toStdString(), "Reading the list");
    EXPECT_TRUE(window.btnCancel->isVisible());
    const int withCancel = window.height();
    EXPECT_GE(withCancel, window.btnCancel->geometry().bottom() + 1);
    EXPECT_GT(window.btnCancel->y(), window.ProgressBar->geometry().bottom());
    EXPECT_NEAR(window.btnCancel->geometry().center().x(), window.width() / 2, 1);
    EXPECT_TRUE(window.ProgressBar->isVisible());
    EXPECT_EQ(window.ProgressBar->Style(), npsNormal);
    EXPECT_EQ(window.Progress(), 0);

    window.SetProgress(150);
    EXPECT_EQ(window.Progress(), 100);
    window.SetProgress(-3);
    EXPECT_EQ(window.Progress(), 0);
    window.SetProgress(40);

    // A long path is shortened to the bar's width; the full text stays readable.
    const std::string path = "/srv/backup/" + std::string(300, 'x') + "/part/file.gz";
    window.SetInfo(path);
    EXPECT_EQ(window.Info(), path);
    const QString shown = window.ProgLabel->text();
    EXPECT_TRUE(shown.endsWith("/file.gz")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("...")) << shown.toStdString();
    EXPECT_LE(window.ProgLabel->fontMetrics().horizontalAdvance(shown),
              window.ProgressBar->width());

    QTest::mouseClick(window.btnCancel, Qt::LeftButton);
    EXPECT_TRUE(window.Stopped);
    EXPECT_TRUE(window.isVisible()); // the caller decides when it goes

    // Again while visible: the bar and its position stay, an empty title keeps the old.
    window.ShowStatus(ScreenCenterPos, "", "Writing", false, 0);
    EXPECT_FALSE(window.Stopped);
    EXPECT_EQ(window.windowTitle().toStdString(), "Copying");
    EXPECT_TRUE(window.ProgressBar->isVisible());
    EXPECT_EQ(window.Progress(), 40);
    EXPECT_TRUE(window.ProgLabel->text().isEmpty());
    EXPECT_FALSE(window.btnCancel->isVisible());
    EXPECT_LT(window.height(), withCancel);
    EXPECT_GT(window.height(), window.ProgressBar->geometry().bottom());
    // Escape presses only a visible Cancel.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.Stopped);
    EXPECT_TRUE(window.isVisible());

    window.hide();
    window.ShowStatus(ScreenCenterPos, "", "Waiting", true, 0);
    EXPECT_TRUE(window.windowTitle().isEmpty());
    EXPECT_FALSE(window.ProgressBar->isVisible());
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(window.Stopped);

    window.hide();
    window.ShowStatus(ScreenCenterPos, "Scan", "Scanning", false, 25);
    EXPECT_TRUE(window.ProgressBar->isVisible());
    EXPECT_EQ(window.ProgressBar->Style(), npsContinuous);
    EXPECT_EQ(window.ProgressBar->Interval(), 25);
    EXPECT_TRUE(window.ProgressBar->TimerActive());
    window.close();
    EXPECT_FALSE(window.isVisible());
}

// The close box or Alt+F4 reaches the window as the window system's close: it is Cancel,
// and the window stays until the caller has stopped and hides it; without Cancel it
// cannot be closed under the running work.
TEST(StatWind, ClosingFromTheWindowSystemIsCancel) {
    for (bool allowBreak : {true, false}) {
        SCOPED_TRACE(allowBreak);
        TStatusWindow window;
        window.ShowStatus(ScreenCenterPos, "Copying", "Reading", allowBreak, -1);
        ASSERT_TRUE(window.isVisible());
        ASSERT_NE(window.windowHandle(), nullptr);
        // What the platform delivers for the window manager's close: a close event to the
        // window itself, not through the widget's close().
        QCloseEvent byWindowManager;
        QCoreApplication::sendEvent(window.windowHandle(), &byWindowManager);
        EXPECT_EQ(window.Stopped.load(), allowBreak);
        EXPECT_TRUE(window.isVisible());
        // The caller's own close still closes it.
        window.close();
        EXPECT_FALSE(window.isVisible());
    }
}

// The bar at 42 % shows 42 %: its done part stands out from the rest in either style.
TEST(StatWind, TheBarShowsHowFarTheWorkIs) {
    SetDarkStyleName(WindowsDarkStyle);
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        SelectStyle(dark);
        TStatusWindow window;
        window.ShowStatus(ScreenCenterPos, "Copying", "Reading", true, -1);
        window.SetProgress(42);
        const QImage bar = window.ProgressBar->grab().toImage();
        const int y = bar.height() / 2;
        const QColor done = bar.pixelColor(bar.width() * 20 / 100, y);
        const QColor open = bar.pixelColor(bar.width() * 80 / 100, y);
        EXPECT_GE(ColorDistance(done, open), 80)
            << done.name().toStdString() << " / " << open.name().toStdString();
        window.close();
    }
    SelectStyle(false);
}

TEST(StatWind, WorkerProgressIsCoalescedAndArrivesInOrder) {
    QObject target;
    std::vector<int64_t> applied;
    auto handOver = std::make_unique<TProgressHandOver>(
        &target, [&](int64_t position) { applied.push_back(position); });
    // While the window's thread is busy, a worker's many reports become one hand-over
    // of the latest value.
    std::thread worker([&] {
        for (int64_t i = 0; i < 100000; ++i)
            handOver->Post(i);
    });
    worker.join();
    EXPECT_TRUE(applied.empty()); // nothing runs on the worker
    QCoreApplication::processEvents();
    EXPECT_EQ(applied, (std::vector<int64_t>{99999}));

    // A report after the last hand-over is taken gets a hand-over of its own.
    std::thread([&] { handOver->Post(7); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(applied, (std::vector<int64_t>{99999, 7}));

    // Gone with reports still queued, and reports that come later: nothing arrives.
    TFileProgressEvent sink = handOver->Sink();
    std::thread([&] { sink(TFileAction::acCopy, -100, false); }).join();
    handOver.reset();
    std::thread([&] { sink(TFileAction::acCopy, 50, false); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(applied.size(), 2u);
}

TEST(StatWind, TransferSinkDrivesTheBarFromAWorker) {
    TStatusWindow window;
    window.ShowStatus(ScreenCenterPos, "Copy", "Copying", true, -1);
    TFileProgressEvent sink = window.ProgressSink();
    const int64_t total = int64_t(6) << 40; // 6 TiB: beyond 32 bits many times over
    std::thread worker([&] {
        sink(TFileAction::acCopy, -total, false);
        for (int64_t done = 0; done <= total * 3 / 4; done += total / 1000)
            sink(TFileAction::acCopy, done, true);
        sink(TFileAction::acCopy, total * 3 / 4, true);
        // Polling Stopped from the worker is safe too.
        while (!window.Stopped)
            std::this_thread::yield();
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.Progress() == 75; }, 60000));
    window.btnCancel->click();
    worker.join();

    // A new phase starts the bar from 0 again.
    std::thread([&] {
        sink(TFileAction::acVerify, -1000, false);
        sink(TFileAction::acVerify, 100, false);
    }).join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.Progress() == 10; }, 60000));

    // The window may go while a worker still holds its sink.
    auto gone = std::make_unique<TStatusWindow>();
    TFileProgressEvent late = gone->ProgressSink();
    gone->PostProgress(5);
    gone.reset();
    std::thread([&] {
        late(TFileAction::acCopy, -10, false);
        late(TFileAction::acCopy, 5, false);
    }).join();
    QCoreApplication::processEvents();
}
