#pragma once
// Timer-driven progress controls. TCustomProgress owns an animation timer and the
// states on, off and nudge; descendants paint what the animation offset means (the
// clock-face countdown of the directory watchdog derives from it too). TNewProgressBar
// is a flat bar that shows a position between Min and Max, or one of two running
// animations for work of unknown length.
//
// The timer's steps arrive through the event loop: animations move only while it runs.
// Work that cannot return to the loop uses the nudge state and calls Nudge.

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace sl {

enum TProgressStatus { psOn, psOff, psNudge };

enum TNewProgressBarStyle { npsNormal, npsReverse, npsContinuous };

// ---- arithmetic (no display needed) ----

// Pen width + border, but at most half the height less one when it exceeds half the
// height (rounded down).
int ProgressInset(int penWidth, int border, int height);

// The right end of a position bar: inset + (position - min) x (width - 2 x inset) /
// (max - min), exact for any 64-bit values. A position outside [min, max] counts as the
// nearer bound, and an empty range (max <= min) as an empty bar.
int ProgressBarEnd(int64_t position, int64_t min, int64_t max, int width, int inset);

// Whole percent (rounded down) of position in [min, max], 0 .. 100; 0 for an empty range.
int ProgressPercent(int64_t position, int64_t min, int64_t max);

// The horizontal extent of the running block of an animated bar, from the animation
// offset, which this moves back to its start (and for npsReverse turns round) when it
// has run its course, as painting does.
struct TBarSpan {
    int Left = 0;
    int Right = 0;
};
TBarSpan ReverseBarSpan(int width, int inset, int barWidth, int& offset, bool& forward);
TBarSpan ContinuousBarSpan(int width, int inset, int barWidth, int& offset);

// Follows the progress reports of a transfer (TFileProgressEvent): a negative count
// announces the total of the phase that begins (-1: unknown), any other count is the
// bytes done so far. Percent is 0 .. 100; 0 while the total is unknown.
class TProgressFeed {
public:
    void Report(int64_t count);
    int64_t Total() const { return FTotal; }
    int64_t Done() const { return FDone; }
    int Percent() const { return FTotal > 0 ? ProgressPercent(FDone, 0, FTotal) : 0; }

private:
    int64_t FTotal = 0; // 0: unknown
    int64_t FDone = 0;
};

// ---- controls ----

class TCustomProgress : public QWidget {
public:
    explicit TCustomProgress(QWidget* parent = nullptr);

    void Start() { SetProgressStatus(psOn); }
    void Stop() { SetProgressStatus(psOff); }
    TProgressStatus ProgressStatus() const { return FProgressStatus; }
    void SetProgressStatus(TProgressStatus status);
    // Stops or restarts the timer; the state stays.
    void Pause(bool paused);
    // In state psNudge: one step after more than Interval nudges.
    void Nudge();
    bool TimerActive() const { return FProgressTimer.isActive(); }

    int Interval() const { return FProgressInterval; }
    void SetInterval(int interval);
    int Increment() const { return FIncr; }
    void SetIncrement(int increment) { FIncr = increment; }
    QColor BarColor() const { return FProgressForeColor; }
    void SetBarColor(const QColor& color);
    QColor BackColor() const { return FProgressBackColor; }
    void SetBackColor(const QColor& color);
    // The animation offset in pixels.
    int ProgressCurrent() const { return FProgressCurrent; }

    // After each step.
    std::function<void()> OnIncrement;

protected:
    // One step of the animation: the offset moves on by Increment.
    virtual void Step();
    // The base look: slanted bands in the bar colour moving over the background.
    void paintEvent(QPaintEvent* event) override;

    TProgressStatus FProgressStatus = psOff;
    QTimer FProgressTimer;
    QColor FProgressForeColor{0, 0, 255};
    QColor FProgressBackColor{255, 0, 0};
    int FProgressInterval = 10;
    int FProgressCurrent = 0;
    int FIncr = 2;
    int NudgeCounter = 0;
};

class TNewProgressBar : public TCustomProgress {
public:
    explicit TNewProgressBar(QWidget* parent = nullptr);

    // Normal: position 0 and stopped; the animations start from their beginning.
    void Reset();

    TNewProgressBarStyle Style() const { return FStyle; }
    void SetStyle(TNewProgressBarStyle style);
    int BarWidth() const { return FBarWidth; }
    void SetBarWidth(int width);
    int Border() const { return FBorder; }
    void SetBorder(int border);
    int64_t Position() const { return FPos; }
    void SetPosition(int64_t position);
    int64_t Min() const { return FMin; }
    void SetMin(int64_t min);
    int64_t Max() const { return FMax; }
    void SetMax(int64_t max);
    bool Flat() const { return FFlat; }
    void SetFlat(bool flat);
    bool Transparent() const { return FTrans; }
    void SetTransparent(bool transparent);
    bool Forward() const { return FBarFwd; }

    // The inset and the block or bar painting would draw now.
    int Inset() const;
    TBarSpan BarSpan();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int FBarWidth = 50;
    int FBorder = 1;
    int64_t FPos = 0;
    int64_t FMin = 0;
    int64_t FMax = 100;
    bool FBarFwd = true;
    bool FFlat = true;
    bool FTrans = true;
    TNewProgressBarStyle FStyle = npsNormal;
};

} // namespace sl
