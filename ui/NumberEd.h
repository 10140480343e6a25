#pragma once
// Numeric edit controls: TNumberEdit holds a 64-bit integer and shows it in decimal,
// hexadecimal ("$"), octal ("%"), base 2 ("!") or zero-padded decimal, optionally as
// bytes joined by "_"; TRangeEdit adds bounds tested when the user leaves the field;
// TNumUpDown is a pair of spin buttons bound to such an edit.
//
// The reading, formatting, character filter and range rules are plain functions that
// the widgets call, so they can be checked without a display.

#include "foundation/Exceptions.h"
#include "foundation/NumberUtils.h"

#include <QLineEdit>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sl {

// ---- the modes ----

int NumModeRadix(TNumMode mode);
// The prefix character of the mode, '\0' for the decimal modes.
char NumModePrefix(TNumMode mode);
// Digits of one byte in byte mode.
int NumModeByteDigits(TNumMode mode);
// The mode a prefix character selects: "$", "%", "!", anything else decimal.
TNumMode NumModeOfPrefix(char c);

// How a number edit shows its value.
struct TNumFormat {
    int Bits = 32;       // 0 is taken as 32
    int Digits = 0;      // minimum digits, 0 = automatic
    int GroupDigits = 0; // a blank every this many digits, 0 = none
    bool Prefix = true;
    bool Bytes = false;
    TNumMode NumMode = TNumMode::nmDecimal;
};

// The digit count used for the whole value (see FormatNumValue).
int NumDigitCount(const TNumFormat& format);
// The value as the edit shows it.
std::string FormatNumValue(const TNumFormat& format, int64_t value);

// The text read as a number. With prefix, the first character decides the mode, else
// inputMode. Parts separated by "_" are bytes, highest first. A part that does not
// convert counts as 0 and sets Error.
struct TNumReading {
    int64_t Value = 0;
    bool Error = false;
};
TNumReading ReadNumText(std::string_view text, bool prefix, TNumMode inputMode);

// Whether a typed character is accepted. The deciding character is the text's first
// when the trimmed text is not empty and not wholly selected, else the typed one; with
// prefix it sets inputMode. Codes below 33 always pass.
bool NumCharAllowed(std::string_view text, bool wholeSelected, char32_t typed, bool prefix,
                    TNumMode& inputMode);

// ---- ranges ----

// Equal bounds mean no range.
bool NumInRange(int64_t minValue, int64_t maxValue, int64_t value);
int64_t ClampToRange(int64_t minValue, int64_t maxValue, int64_t value);
// "$Min .. $Max" and the like, in the mode's radix without leading zeros.
std::string RangeText(int64_t minValue, int64_t maxValue, TNumMode mode);

// The runtime's integer errors.
class EIntError : public Exception {
public:
    using Exception::Exception;
};

// "Range check error (1 .. 9999)".
class EUserRangeError : public EIntError {
public:
    EUserRangeError(int64_t minValue, int64_t maxValue, TNumMode mode);
};

// ---- controls ----

// The system's error sound; tests may count it.
void NumBeep();
void SetNumBeepHook(std::function<void()> hook);

class TCustomNumEdit : public QLineEdit {
public:
    explicit TCustomNumEdit(QWidget* parent = nullptr);

    virtual bool IsValidChar(char32_t key);
    virtual void IncrementValue(int64_t delta);

    bool AutoSelect() const { return FAutoSelect; }
    void SetAutoSelect(bool on) { FAutoSelect = on; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    bool FAutoSelect = true;
};

class TNumberEdit : public TCustomNumEdit {
public:
    explicit TNumberEdit(QWidget* parent = nullptr);

    // The current text converted (and stored).
    int64_t Value();
    virtual void SetValue(int64_t value);
    int64_t StoredValue() const { return FValue; }

    int Bits() const { return FFormat.Bits; }
    void SetBits(int bits);
    int Digits() const { return FFormat.Digits; }
    void SetDigits(int digits);
    int GroupDigits() const { return FFormat.GroupDigits; }
    void SetGroupDigits(int group);
    bool Prefix() const { return FFormat.Prefix; }
    void SetPrefix(bool on);
    bool Bytes() const { return FFormat.Bytes; }
    void SetBytes(bool on);
    TNumMode NumMode() const { return FFormat.NumMode; }
    void SetNumMode(TNumMode mode);
    TNumMode InputMode() const { return FInpNumMd; }

    // The last reading of the text failed.
    bool CheckError() const { return FConvertError; }

    bool IsValidChar(char32_t key) override;
    void IncrementValue(int64_t delta) override;

    // What leaving the field does; the range edit tests its bounds here.
    virtual void DoExit();

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    // Qt lets no exception leave an event handler: an error of leaving the field is shown
    // in the error box instead, as the class library does with an unhandled one. Only a
    // move of the focus inside the window counts as leaving, not a switch of windows.
    void focusOutEvent(QFocusEvent* event) override;
    // The text converted; sets or clears the convert-error flag and beeps on an error.
    int64_t ReadText();
    void StoreValue(int64_t value) { FValue = value; }

private:
    int64_t FValue = 0;
    TNumFormat FFormat;
    bool FConvertError = false;
    TNumMode FInpNumMd = TNumMode::nmDecimal;
    void Rewrite() { SetValue(FValue); }
};

class TRangeEdit : public TNumberEdit {
public:
    explicit TRangeEdit(QWidget* parent = nullptr);

    void SetValue(int64_t value) override;
    int64_t MinValue() const { return FMinValue; }
    void SetMinValue(int64_t value);
    int64_t MaxValue() const { return FMaxValue; }
    void SetMaxValue(int64_t value);
    // The text was found out of range when the field was last left (and has not changed).
    bool RangeError() const { return FRangeError; }
    bool RangeCheck() const { return FRangeCheck; }
    void SetRangeCheck(bool on) { FRangeCheck = on; }

    // Reads the text; out of range with the check on: beeps, takes the focus back and
    // throws EUserRangeError.
    void DoExit() override;

private:
    int64_t FMinValue = 0;
    int64_t FMaxValue = 100;
    bool FRangeError = false;
    bool FRangeCheck = true;
};

enum TUDAlignButton { udLeft, udRight };

class TNumUpDown : public QWidget {
public:
    explicit TNumUpDown(QWidget* parent = nullptr);

    TCustomNumEdit* Associate() const { return FAssociate; }
    // Throws Exception when another spin button of the same parent is bound to edit.
    void SetAssociate(QWidget* edit);
    int Increment() const { return FIncrement; }
    void SetIncrement(int increment) { FIncrement = increment; }
    TUDAlignButton AlignButton() const { return FAlignButton; }
    void SetAlignButton(TUDAlignButton align);

    std::function<void()> OnUpClick;
    std::function<void()> OnDownClick;

    void Up();
    void Down();

    // The two halves: the upper down to half the height plus one pixel, the lower from
    // half the height down.
    QRect UpRect() const;
    QRect DownRect() const;
    bool UpPressed() const { return FUpState; }
    bool DownPressed() const { return FDownState; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPointer<TCustomNumEdit> FAssociate;
    int FIncrement = 1;
    bool FUpState = false;
    bool FDownState = false;
    bool FMouseInControl = false;
    TUDAlignButton FAlignButton = udRight;
    void Align();
};

} // namespace sl
