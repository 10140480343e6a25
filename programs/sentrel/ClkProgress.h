#pragma once
// The clock-face countdown of Sentrel's status group: the part of the interval that has
// passed grows clockwise from twelve o'clock in the fore colour, the rest of the face
// keeps the back colour. When a lap is full, the next one starts with the two colours
// swapped, so the face never jumps from full back to empty.

#include "ui/Prgrss.h"

namespace sentrel {

class TClkProgress : public sl::TCustomProgress {
public:
    explicit TClkProgress(QWidget* parent = nullptr);

    // The interval is the length of one lap in the caller's units (seconds here).
    void SetLapLength(int length);
    int LapLength() const { return FLap; }
    // angle := value x 360 / lap length, rounded; repaints when the angle changes.
    void SetPosition(int value);
    int Position() const;
    int Angle() const { return FProgressCurrent; }
    bool Toggle() const { return FToggle; }
    // Angle 0, first colours, repaint.
    void Reset();
    bool Flat() const { return FFlat; }
    void SetFlat(bool flat);

    QSize sizeHint() const override { return {26, 26}; }
    QSize minimumSizeHint() const override { return {26, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The base class's animation step is not a clock's: the position comes from outside.
    void Step() override {}

private:
    int FLap = 60;
    bool FToggle = true;
    bool FFlat = true;
};

} // namespace sentrel
