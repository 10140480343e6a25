// Progress controls: the bar arithmetic for any 64-bit range, the animation states and
// their timer, and painting.

#include "ui/Prgrss.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

using namespace sl;

// Tests progress display from the arithmetic up to the painted pixels. The first tests call free
// functions that turn a position, range and width into a bar end, a percentage or a span; the feed
// keeps a total and a percentage from one report to the next. The later tests drive the widgets,
// whose steps come from nudges or from a timer that needs a running event loop, and finally
// compare the colours of a grabbed bar with the span it reports.
TEST(Prgrss, BarEndIsExactForAnyRange) {
    // The width of Min..Max does not fit in int64_t, and neither does 2^62 times 1000 pixels, so
    // these rows catch arithmetic done in plain signed 64 bits.
    constexpr int64_t Max = INT64_MAX, Min = INT64_MIN;
    struct Case {
        int64_t Pos, Lo, Hi;
        // End is the right edge in pixels, kept between the insets: 50 of 0..100 in width 100
        // gives 1 + 50 * 98 / 100 = 50.
        int Width, Inset, End;
    } cases[] = {
        {50, 0, 100, 100, 1, 50},
        {0, 0, 100, 100, 1, 1},
        {100, 0, 100, 100, 1, 99},
        {150, 0, 100, 100, 1, 99}, // beyond the range: the nearer bound
        {-5, 0, 100, 100, 1, 1},
        {7, 5, 5, 100, 1, 1}, // empty ranges draw nothing
        {7, 9, 5, 100, 1, 1},
        {5, 0, 10, 3, 2, 2}, // narrower than the insets
        {int64_t(1) << 62, 0, Max, 1002, 1, 501},
        {Max, 0, Max, 1002, 1, 1001},
        {0, Min, Max, 1002, 1, 501},
        {Max, Min, Max, 1002, 1, 1001},
        {int64_t(5) << 40, 0, int64_t(10) << 40, 202, 1, 101},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgressBarEnd(c.Pos, c.Lo, c.Hi, c.Width, c.Inset), c.End)
            << c.Pos << " in " << c.Lo << ".." << c.Hi;
}

TEST(Prgrss, PercentAndFeed) {
    EXPECT_EQ(ProgressPercent(50, 0, 100), 50);
    EXPECT_EQ(ProgressPercent(1, 0, 3), 33);
    EXPECT_EQ(ProgressPercent(2, 0, 3), 66);
    EXPECT_EQ(ProgressPercent(200, 0, 100), 100);
    EXPECT_EQ(ProgressPercent(1, 0, 0), 0);
    // Percentages round down, so 100 is kept for the end itself: one short of the total still
    // gives 99, just as 2 of 3 gave 66.
    EXPECT_EQ(ProgressPercent(INT64_MAX - 1, 0, INT64_MAX), 99);

    TProgressFeed feed;
    EXPECT_EQ(feed.Percent(), 0);
    const int64_t tenTiB = int64_t(10) << 40;
    // A negative report announces the total as its absolute value; the reports after it are
    // positions within that total, so a quarter of it reads 25.
    feed.Report(-tenTiB);
    EXPECT_EQ(feed.Total(), tenTiB);
    feed.Report(tenTiB / 4);
    EXPECT_EQ(feed.Percent(), 25);
    feed.Report(tenTiB);
    EXPECT_EQ(feed.Percent(), 100);
    // A new phase starts from 0; an unknown total shows nothing.
    feed.Report(-1000);
    EXPECT_EQ(feed.Percent(), 0);
    feed.Report(999);
    EXPECT_EQ(feed.Percent(), 99);
    // -1 stands for an unknown total, not for a total of 1: Total() becomes 0 and the 500 that
    // follows still reads 0 percent.
    feed.Report(-1);
    feed.Report(500);
    EXPECT_EQ(feed.Total(), 0);
    EXPECT_EQ(feed.Percent(), 0);
    // Negating INT64_MIN would overflow, so the total stops at the largest value there is.
    feed.Report(INT64_MIN);
    EXPECT_EQ(feed.Total(), INT64_MAX);
}

TEST(Prgrss, InsetAndAnimatedSpans) {
    EXPECT_EQ(ProgressInset(1, 1, 11), 2);
    EXPECT_EQ(ProgressInset(1, 0, 14), 1);
    // 1 + 5 would be 6, but a height of 8 has no room for that twice; 3 leaves 2 pixels between
    // the insets.
    EXPECT_EQ(ProgressInset(1, 5, 8), 3);
    EXPECT_EQ(ProgressInset(1, 1, 3), 0);

    int offset = 0;
    bool forward = true;
    TBarSpan s = ReverseBarSpan(151, 2, 50, offset, forward);
    EXPECT_EQ(s.Left, 2);
    EXPECT_EQ(s.Right, 52);
    // Going forward, the left edge is inset plus offset, 2 + 98 = 100. This is the last offset
    // before the turn at 151 - 2 - 50 = 99.
    offset = 98;
    s = ReverseBarSpan(151, 2, 50, offset, forward);
    EXPECT_EQ(s.Left, 100);
    EXPECT_TRUE(forward);
    offset = 99; // the end: back to the start, the other way round
    s = ReverseBarSpan(151, 2, 50, offset, forward);
    EXPECT_EQ(offset, 0);
    EXPECT_FALSE(forward);
    // On the way back the bar is measured from the right: 151 - 2 = 149 is its right edge and 149
    // - 50 = 99 its left.
    EXPECT_EQ(s.Left, 99);
    EXPECT_EQ(s.Right, 149);

    offset = 5;
    // Here the offset is the leading edge and the tail follows 50 behind, both held within 2..149:
    // offset 5 gives 2..5, offset 100 gives 50..100.
    s = ContinuousBarSpan(151, 2, 50, offset);
    EXPECT_EQ(s.Left, 2);
    EXPECT_EQ(s.Right, 5);
    offset = 100;
    s = ContinuousBarSpan(151, 2, 50, offset);
    EXPECT_EQ(s.Left, 50);
    EXPECT_EQ(s.Right, 100);
    offset = 180;
    s = ContinuousBarSpan(151, 2, 50, offset);
    EXPECT_EQ(s.Right, 149);
    offset = 196; // 50 + 151 - 5: round again
    s = ContinuousBarSpan(151, 2, 50, offset);
    EXPECT_EQ(offset, 5);
}

TEST(Prgrss, StatesTimerAndNudges) {
    TCustomProgress progress;
    EXPECT_EQ(progress.size(), QSize(150, 14));
    EXPECT_EQ(progress.ProgressStatus(), psOff);
    int steps = 0;
    progress.OnIncrement = [&] { ++steps; };

    // Nudges count only in the nudge state; Interval 10 steps on the 11th.
    for (int i = 0; i < 20; ++i)
        progress.Nudge();
    EXPECT_EQ(steps, 0);
    progress.SetProgressStatus(psNudge);
    EXPECT_FALSE(progress.TimerActive());
    std::vector<int> stepsAt;
    for (int i = 1; i <= 33; ++i) {
        progress.Nudge();
        if (steps > static_cast<int>(stepsAt.size()))
            stepsAt.push_back(i);
    }
    EXPECT_EQ(stepsAt, (std::vector<int>{11, 22, 33}));
    EXPECT_EQ(progress.ProgressCurrent(), 6);

    progress.SetInterval(2);
    progress.SetIncrement(5);
    progress.Start();
    EXPECT_EQ(progress.ProgressStatus(), psOn);
    EXPECT_TRUE(progress.TimerActive());
    progress.Pause(true);
    EXPECT_FALSE(progress.TimerActive());
    // Pausing stops the timer but leaves the status at psOn, so a paused bar still counts as
    // running.
    EXPECT_EQ(progress.ProgressStatus(), psOn);
    progress.Pause(false);
    EXPECT_TRUE(progress.TimerActive());
    EXPECT_EQ(progress.ProgressStatus(), psOn);
    // The timer's steps arrive through the event loop.
    const int before = steps;
    // The minute is only a ceiling for slow machines; the wait ends as soon as three more steps
    // have been counted.
    EXPECT_TRUE(QTest::qWaitFor([&] { return steps >= before + 3; }, 60000));
    progress.Stop();
    EXPECT_FALSE(progress.TimerActive());
    const int stopped = steps;
    // Runs the event loop for a while, so that a step still arriving after Stop would be counted.
    QTest::qWait(20);
    EXPECT_EQ(steps, stopped);
    // Setting an unchanged state changes nothing, not even the nudge count.
    progress.SetProgressStatus(psNudge);
    for (int i = 0; i < 5; ++i)
        progress.Nudge();
    // Five nudges gave one step and left a count of 2, so the next nudge steps again. If this call
    // reset the count, the two nudges below would give no step.
    progress.SetProgressStatus(psNudge);
    for (int i = 0; i < 2; ++i)
        progress.Nudge();
    EXPECT_EQ(steps, stopped + 2); // the count went on: 3 and 6 nudges of interval 2
    EXPECT_FALSE(progress.grab().isNull());
}

TEST(Prgrss, NewBarStylesAndPainting) {
    TNewProgressBar bar;
    EXPECT_EQ(bar.size(), QSize(151, 11));
    EXPECT_EQ(bar.BarColor(), QColor(0, 112, 160));
    bar.SetStyle(npsContinuous);
    EXPECT_EQ(bar.ProgressStatus(), psOn);
    EXPECT_EQ(bar.ProgressCurrent(), 5);
    bar.SetPosition(30);
    bar.SetStyle(npsNormal);
    // Changing the style resets the position, so the 30 set above is gone; set the style first and
    // the position afterwards.
    EXPECT_EQ(bar.Position(), 0);
    EXPECT_EQ(bar.ProgressStatus(), psOff);
    EXPECT_FALSE(bar.TimerActive());
    bar.SetStyle(npsReverse);
    EXPECT_TRUE(bar.Forward());
    EXPECT_EQ(bar.ProgressCurrent(), 0);
    bar.SetStyle(npsNormal);

    bar.resize(100, 12);
    bar.SetBorder(0);
    bar.SetPosition(50);
    EXPECT_EQ(bar.Inset(), 1);
    const TBarSpan span = bar.BarSpan();
    EXPECT_EQ(span.Left, 1);
    EXPECT_EQ(span.Right, 50);

    bar.SetTransparent(false);
    bar.SetBarColor(Qt::green);
    bar.SetBackColor(Qt::white);
    const QImage image = bar.grab().toImage();
    // A grab has physical pixels on a scaled screen, so the logical coordinates are multiplied by
    // the ratio.
    const qreal ratio = image.devicePixelRatio();
    const auto at = [&](int x, int y) {
        return image.pixelColor(int(x * ratio), int(y * ratio)).rgb();
    };
    EXPECT_EQ(at(10, 6), QColor(Qt::green).rgb());
    // Columns 49 and 51 lie on either side of the bar's end at 50.
    EXPECT_EQ(at(49, 6), QColor(Qt::green).rgb());
    EXPECT_EQ(at(51, 6), QColor(Qt::white).rgb());
    EXPECT_EQ(at(90, 6), QColor(Qt::white).rgb());
    bar.SetFlat(false);
    for (const TNewProgressBarStyle style : {npsReverse, npsContinuous}) {
        bar.SetStyle(style);
        EXPECT_FALSE(bar.grab().isNull());
    }
}
