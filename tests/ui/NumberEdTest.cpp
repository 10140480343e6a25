// Numeric edits: reading and writing in every radix, the character filter, ranges with
// their error, and the spin buttons.

#include "ui/NumberEd.h"
#include "MsgBoxDriver.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace sl;
using M = TNumMode;

namespace {

// Counts the error sounds instead of making them.
struct BeepCounter {
    // Starts at zero for each counter. Tests compare it with an exact number, so one sound too
    // many fails them just as a missing one does.
    int Count = 0;
    BeepCounter() {
        // The lambda keeps a bare pointer to this counter, so the hook must not outlive it; the
        // destructor puts an empty hook in its place. Tests declare the counter before the edit,
        // so the edit is destroyed first, while the hook still points to a living object.
        SetNumBeepHook([this] { ++Count; });
    }
    ~BeepCounter() { SetNumBeepHook({}); }
};

// The defaults stand for the plain case: 32 bits, one number instead of bytes, radix prefix on, no
// grouping. Zero digits means that the width is derived from bits and radix, as the digit count
// test below shows.
TNumFormat Fmt(M mode, int bits = 32, bool bytes = false, bool prefix = true, int digits = 0,
               int group = 0) {
    TNumFormat f;
    f.NumMode = mode;
    f.Bits = bits;
    f.Bytes = bytes;
    f.Prefix = prefix;
    f.Digits = digits;
    f.GroupDigits = group;
    return f;
}

} // namespace

// The widths are those of the greatest value of the given bits: 32 bits take 8 hexadecimal digits,
// 11 octal ones (32 / 3 rounded up) and the 10 decimal ones of 4294967295. Plain decimal yields 0,
// which means no padding. 63 bits count as 64, hence 22 octal digits and not 21, while zero-padded
// decimal stays at the 19 digits of INT64_MAX for both. Zero bits give the width of 32, and an
// explicit digit count wins over the derived one.
TEST(NumberEd, DigitCountFollowsBitsAndRadix) {
    struct Case {
        M Mode;
        int Bits;
        int Digits;
        int Expected;
    } cases[] = {
        {M::nmHex, 32, 0, 8},      {M::nmOctal, 32, 0, 11},  {M::nmBin, 32, 0, 32},
        {M::nmZeroDec, 32, 0, 10}, {M::nmDecimal, 32, 0, 0}, {M::nmHex, 63, 0, 16},
        {M::nmOctal, 63, 0, 22},   {M::nmBin, 63, 0, 64},    {M::nmZeroDec, 63, 0, 19},
        {M::nmHex, 64, 0, 16},     {M::nmOctal, 64, 0, 22},  {M::nmZeroDec, 64, 0, 19},
        {M::nmHex, 0, 0, 8},       {M::nmHex, 16, 0, 4},     {M::nmHex, 32, 3, 3},
        {M::nmDecimal, 32, 5, 5},  {M::nmZeroDec, 8, 0, 3},  {M::nmOctal, 8, 0, 3},
    };
    // All rows share one expectation, so the streamed mode, bits and digits are what tells which
    // row failed.
    for (const Case& c : cases)
        EXPECT_EQ(NumDigitCount(Fmt(c.Mode, c.Bits, false, true, c.Digits)), c.Expected)
            << static_cast<int>(c.Mode) << " bits " << c.Bits << " digits " << c.Digits;
}

// The digit count is a minimum, and groups are counted from the right. In byte form the value is
// split highest byte first, each byte being padded and prefixed by itself: 258 is 1 x 256 + 2 and
// gives "001_002". A width that is no multiple of eight is rounded up to whole bytes, so 9 bits
// give two bytes and 0x1FF becomes 1 and 255.
TEST(NumberEd, FormatsInEveryMode) {
    struct Case {
        TNumFormat Format;
        int64_t Value;
        const char* Text;
    } cases[] = {
        {Fmt(M::nmDecimal), 0, "0"},
        {Fmt(M::nmDecimal), -42, "-42"},
        {Fmt(M::nmDecimal, 32, false, true, 0, 3), 1234567, "1 234 567"},
        {Fmt(M::nmDecimal, 32, false, true, 5), 42, "   42"},
        {Fmt(M::nmZeroDec), 42, "0000000042"},
        {Fmt(M::nmHex), 255, "$000000FF"},
        {Fmt(M::nmHex, 32, false, false), 255, "000000FF"},
        {Fmt(M::nmHex, 32, false, true, 0, 4), 0x12345678, "$1234 5678"},
        {Fmt(M::nmHex, 64), 0x123456789ABCDEF0, "$123456789ABCDEF0"},
        // More than the width in bits still shows every digit.
        {Fmt(M::nmHex, 16), 0x123456789, "$123456789"},
        // Negative values show their two's complement and so read back.
        {Fmt(M::nmHex), -1, "$FFFFFFFFFFFFFFFF"},
        {Fmt(M::nmOctal), 8, "%00000000010"},
        {Fmt(M::nmBin, 8), 5, "!00000101"},
        {Fmt(M::nmBin, 8, false, true, 0, 4), 5, "!0000 0101"},
        {Fmt(M::nmHex, 16, true), 0x1234, "$12_$34"},
        {Fmt(M::nmHex, 16, true, false), 0x1234, "12_34"},
        {Fmt(M::nmHex, 32, true), 0x0A0B0C0D, "$0A_$0B_$0C_$0D"},
        {Fmt(M::nmZeroDec, 16, true), 258, "001_002"},
        {Fmt(M::nmDecimal, 16, true), 258, "  1_  2"},
        {Fmt(M::nmBin, 9, true), 0x1FF, "!00000001_!11111111"},
        {Fmt(M::nmOctal, 8, true), 255, "%377"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatNumValue(c.Format, c.Value), c.Text) << c.Text;
}

// Blank texts and a lone sign read as 0 without an error, but a lone "$" is an error. A bad plain
// number yields 0, whereas a bad byte only counts as 0 and leaves the others in place: "1_x" gives
// 1 x 256 + 0 = 256, and "1__2" gives 65536 + 0 + 2 = 65538, both with the error set.
TEST(NumberEd, ReadsTextsOfEveryMode) {
    struct Case {
        const char* Text;
        // When true, "$", "%" and "!" select the radix and a text without them is decimal,
        // whatever the input mode says; that is why "FF" fails here even with hexadecimal input.
        bool Prefix;
        // Counts only when prefixes are off.
        M Input;
        int64_t Value;
        // Checked apart from the value, since 0 is also the result of a valid text and a failed
        // one may carry a value other than 0.
        bool Error;
    } cases[] = {
        {"", true, M::nmDecimal, 0, false},
        {"  ", true, M::nmDecimal, 0, false},
        {"+", true, M::nmDecimal, 0, false},
        {" - ", true, M::nmDecimal, 0, false},
        {"42", true, M::nmDecimal, 42, false},
        {" -42 ", true, M::nmDecimal, -42, false},
        {"1 234 567", true, M::nmDecimal, 1234567, false},
        {"$FF", true, M::nmDecimal, 255, false},
        {"$ff", true, M::nmDecimal, 255, false},
        {"%17", true, M::nmDecimal, 15, false},
        {"!101", true, M::nmDecimal, 5, false},
        {"$1234 5678", true, M::nmDecimal, 0x12345678, false},
        {"$FFFFFFFFFFFFFFFF", true, M::nmDecimal, -1, false},
        {"12a", true, M::nmDecimal, 0, true},
        {"$", true, M::nmDecimal, 0, true},
        {"$FG", true, M::nmDecimal, 0, true},
        {"%8", true, M::nmDecimal, 0, true},
        {"!2", true, M::nmDecimal, 0, true},
        // Without prefixes the input mode decides.
        {"FF", false, M::nmHex, 255, false},
        {"17", false, M::nmOctal, 15, false},
        {"101", false, M::nmBin, 5, false},
        {"FF", true, M::nmHex, 0, true},
        {"$FF", false, M::nmDecimal, 0, true},
        // Bytes, highest first.
        {"1_2", true, M::nmDecimal, 258, false},
        {"  1_  2", true, M::nmDecimal, 258, false},
        {"$12_$34", true, M::nmDecimal, 0x1234, false},
        {"12_34", false, M::nmHex, 0x1234, false},
        {"1_x", true, M::nmDecimal, 256, true},
        {"1__2", true, M::nmDecimal, 65538, true},
        // The edit holds 64 bits, so decimal reads them all.
        {"4294967296", true, M::nmDecimal, 4294967296, false},
        {"$100000000", true, M::nmDecimal, 4294967296, false},
        {"9223372036854775807", true, M::nmDecimal, INT64_MAX, false},
        {"-9223372036854775808", true, M::nmDecimal, INT64_MIN, false},
        {"9223372036854775808", true, M::nmDecimal, 0, true},
        {"$10000000000000000", true, M::nmDecimal, 0, true},
    };
    for (const Case& c : cases) {
        // Hexadecimal digits fill the 64 bits as a pattern, so sixteen F read as -1 and a
        // seventeenth digit is an error. Decimal is bound by the signed range: 9223372036854775808
        // is refused, though the same digits with a minus are INT64_MIN.
        const TNumReading r = ReadNumText(c.Text, c.Prefix, c.Input);
        EXPECT_EQ(r.Value, c.Value) << '"' << c.Text << '"';
        EXPECT_EQ(r.Error, c.Error) << '"' << c.Text << '"';
    }
}

TEST(NumberEd, WhatIsWrittenReadsBack) {
    // Picked around the edges: 4294967295 fills 32 bits and -4294967296 lies below them. INT64_MIN
    // has no positive counterpart in 64 bits, so code that negates it on the way would overflow.
    const int64_t values[] = {
        0, 1, 255, 0x1234, 65535, 4294967295, 1234567890123, INT64_MAX, -1, -4294967296, INT64_MIN};
    for (const M mode : {M::nmDecimal, M::nmHex, M::nmOctal, M::nmBin, M::nmZeroDec})
        for (const bool prefix : {true, false})
            for (const int group : {0, 3})
                for (const int64_t v : values) {
                    // The reader must get the same prefix setting and mode as the writer, because
                    // without a prefix the text does not tell its radix: "101" could be decimal or
                    // binary. Groups of three are tried in each radix, so the blanks have to be
                    // skipped there too.
                    const TNumFormat f = Fmt(mode, 64, false, prefix, 0, group);
                    const std::string text = FormatNumValue(f, v);
                    const TNumReading r = ReadNumText(text, prefix, mode);
                    EXPECT_FALSE(r.Error) << text;
                    EXPECT_EQ(r.Value, v) << text;
                }
    // Bytes read back for values that fit the width.
    for (const M mode : {M::nmDecimal, M::nmHex, M::nmOctal, M::nmBin, M::nmZeroDec})
        for (const int64_t v : {0LL, 1LL, 0x1234LL, 0xFFFFLL}) {
            // Sixteen bits give two bytes, which is why the values stop at 0xFFFF.
            const TNumFormat f = Fmt(mode, 16, true);
            const std::string text = FormatNumValue(f, v);
            EXPECT_EQ(ReadNumText(text, true, mode).Value, v) << text;
        }
}

// The first character of the text decides the radix; if the text is empty or wholly selected, the
// typed character does. The mode is settled before the character is judged: "$1" plus "G" is
// refused and still leaves hexadecimal, and "12" plus "F" is refused although the mode was
// hexadecimal before, because the digit 1 stands for decimal.
TEST(NumberEd, CharacterFilterFollowsTheDecidingCharacter) {
    struct Case {
        const char* Text;
        // True when the whole text is selected, so that typing replaces it and its first character
        // no longer counts.
        bool Whole;
        char32_t Typed;
        bool Prefix;
        M Before;
        bool Allowed;
        // Expected even for a refused character, since the call updates the mode in both cases.
        M After;
    } cases[] = {
        // Typing "$" into an empty edit switches the input to hexadecimal.
        {"", false, U'$', true, M::nmDecimal, true, M::nmHex},
        {"$1", false, U'F', true, M::nmDecimal, true, M::nmHex},
        {"$1", false, U'f', true, M::nmDecimal, true, M::nmHex},
        {"$1", false, U'G', true, M::nmDecimal, false, M::nmHex},
        {"12", false, U'F', true, M::nmHex, false, M::nmDecimal},
        {"12", false, U'-', true, M::nmDecimal, true, M::nmDecimal},
        {"12", false, U' ', true, M::nmDecimal, true, M::nmDecimal},
        {"12", false, U'.', true, M::nmDecimal, false, M::nmDecimal},
        // A wholly selected text is replaced: the typed character decides.
        {"12", true, U'$', true, M::nmDecimal, true, M::nmHex},
        {"$12", true, U'7', true, M::nmHex, true, M::nmDecimal},
        {"%1", false, U'7', true, M::nmDecimal, true, M::nmOctal},
        {"%1", false, U'8', true, M::nmDecimal, false, M::nmOctal},
        {"!1", false, U'0', true, M::nmDecimal, true, M::nmBin},
        {"!1", false, U'2', true, M::nmDecimal, false, M::nmBin},
        // Without prefixes the mode stays, and prefix characters of another mode fail.
        {"", false, U'A', false, M::nmHex, true, M::nmHex},
        {"", false, U'$', false, M::nmDecimal, false, M::nmDecimal},
        {"", false, U'1', false, M::nmBin, true, M::nmBin},
        // Control characters always pass.
        {"$1", false, U'\b', true, M::nmDecimal, true, M::nmHex},
        {"", false, U'\u00e4', true, M::nmDecimal, false, M::nmDecimal},
    };
    for (const Case& c : cases) {
        // The call changes the mode through its last argument, so each row works on a copy of its
        // own.
        M mode = c.Before;
        EXPECT_EQ(NumCharAllowed(c.Text, c.Whole, c.Typed, c.Prefix, mode), c.Allowed)
            << c.Text << " + " << static_cast<uint32_t>(c.Typed);
        EXPECT_EQ(mode, c.After) << c.Text << " + " << static_cast<uint32_t>(c.Typed);
    }
}

// The bounds are written without padding, even in zero-padded decimal: 8 in octal is "%10". A
// negative bound in hexadecimal appears with 32 bits, so -1 is "$FFFFFFFF" here, unlike the
// sixteen digits of FormatNumValue. A bound above 32 bits still shows all of its digits.
TEST(NumberEd, RangeErrorTextsShowTheRangeInTheMode) {
    struct Case {
        int64_t Min, Max;
        M Mode;
        const char* Message;
    } cases[] = {
        {1, 9999, M::nmDecimal, "Range check error (1 .. 9999)"},
        {-5, 5, M::nmZeroDec, "Range check error (-5 .. 5)"},
        {0, 255, M::nmHex, "Range check error ($0 .. $FF)"},
        {1, 8, M::nmOctal, "Range check error (%1 .. %10)"},
        {1, 4, M::nmBin, "Range check error (!1 .. !100)"},
        {-1, 16, M::nmHex, "Range check error ($FFFFFFFF .. $10)"},
        {0, 0x100000000, M::nmHex, "Range check error ($0 .. $100000000)"},
    };
    for (const Case& c : cases) {
        const EUserRangeError e(c.Min, c.Max, c.Mode);
        EXPECT_STREQ(e.what(), c.Message);
        // Handlers for EIntError must catch the range error as well, so the base class is part of
        // what callers rely on.
        EXPECT_NE(dynamic_cast<const EIntError*>(&e), nullptr);
    }
    // Equal bounds switch the limit off: with 5 and 5 even -1000 is in range, and ClampToRange
    // below hands 123456 back unchanged. A range that admits a single value can therefore not be
    // expressed.
    EXPECT_TRUE(NumInRange(5, 5, -1000));
    EXPECT_TRUE(NumInRange(1, 9999, 9999));
    EXPECT_FALSE(NumInRange(1, 9999, 0));
    EXPECT_EQ(ClampToRange(1, 9999, 0), 1);
    EXPECT_EQ(ClampToRange(1, 9999, 10000), 9999);
    EXPECT_EQ(ClampToRange(5, 5, 123456), 123456);
}

TEST(NumberEdWidget, WritesAndReadsItsText) {
    BeepCounter beeps;
    TNumberEdit edit;
    EXPECT_EQ(edit.text().toStdString(), "0");
    EXPECT_EQ(edit.Bits(), 32);
    // Cleared so that the flag checked below can only come from SetValue.
    edit.setModified(false);
    edit.SetValue(1234);
    EXPECT_EQ(edit.text().toStdString(), "1234");
    EXPECT_TRUE(edit.isModified());
    EXPECT_EQ(edit.cursorPosition(), 4);
    EXPECT_FALSE(edit.hasSelectedText());
    edit.setModified(false);
    edit.SetValue(1234); // written again, but not a change
    EXPECT_FALSE(edit.isModified());

    // Changing the format rewrites the text from the value at once: 1234 is 0x4D2, padded to the
    // eight digits of 32 bits. The input mode follows, so typing goes on in the new radix.
    edit.SetNumMode(M::nmHex);
    EXPECT_EQ(edit.text().toStdString(), "$000004D2");
    EXPECT_EQ(edit.InputMode(), M::nmHex);
    edit.SetBits(16);
    edit.SetBytes(true);
    edit.SetValue(0x1234);
    EXPECT_EQ(edit.text().toStdString(), "$12_$34");
    EXPECT_EQ(edit.Value(), 0x1234);
    // Zero bits fall back to 32, and the text grows to four bytes accordingly.
    edit.SetBits(0);
    EXPECT_EQ(edit.Bits(), 32);
    EXPECT_EQ(edit.text().toStdString(), "$00_$00_$12_$34");

    edit.SetBytes(false);
    edit.SetNumMode(M::nmDecimal);
    // Setting the text goes past the filter for typed characters, so a text that could not be
    // typed gets in and Value has to cope with it.
    edit.setText("12a");
    // Value reads the text, sounds once for the error and leaves the flag that CheckError then
    // returns.
    EXPECT_EQ(edit.Value(), 0);
    EXPECT_TRUE(edit.CheckError());
    EXPECT_EQ(beeps.Count, 1);
    edit.setText("+");
    // A lone sign is valid and clears the error of the reading before.
    EXPECT_EQ(edit.Value(), 0);
    EXPECT_FALSE(edit.CheckError());
    edit.SetValue(10);
    edit.IncrementValue(-15);
    EXPECT_EQ(edit.text().toStdString(), "-5");
    edit.SetValue(INT64_MAX);
    // The step saturates at the end of the 64-bit range; a plain addition would be signed
    // overflow.
    edit.IncrementValue(1);
    EXPECT_EQ(edit.StoredValue(), INT64_MAX);
}

TEST(NumberEdWidget, TypedCharactersAreFiltered) {
    BeepCounter beeps;
    TNumberEdit edit;
    edit.show();
    // The edit starts with "0". Left in place, that digit would decide for decimal and "f" would
    // be refused.
    edit.clear();
    // Each click is a press, where the filter works, and a release, where the text is read. The
    // "$" passes and switches to hexadecimal, so "f" passes too, while "Z" and "z" are dropped.
    QTest::keyClicks(&edit, "$fZz");
    EXPECT_EQ(edit.text().toStdString(), "$f");
    EXPECT_EQ(beeps.Count, 3); // "Z" and "z", and reading the lone "$" on its release
    EXPECT_EQ(edit.InputMode(), M::nmHex);
    EXPECT_EQ(edit.StoredValue(), 15); // updated on key release
    // With the whole text selected the typed "1" decides, which takes the edit back from
    // hexadecimal to decimal.
    edit.selectAll();
    QTest::keyClicks(&edit, "12");
    EXPECT_EQ(edit.text().toStdString(), "12");
    EXPECT_EQ(edit.InputMode(), M::nmDecimal);
    // Editing keys are no typed characters, even where the system gives Delete the
    // text of its control character.
    QTest::keyClick(&edit, Qt::Key_Home);
    // Built by hand so that the event carries the character 0x7F on any platform. The cursor
    // stands at the start, so a Delete that gets through removes the "1".
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QString(QChar(0x7F)));
    QCoreApplication::sendEvent(&edit, &del);
    EXPECT_EQ(edit.text().toStdString(), "2");
    // The cursor is still at the start, so the digit goes before the "2".
    QTest::keyClicks(&edit, "1");
    // Leaving the field writes the text anew.
    edit.DoExit();
    EXPECT_EQ(edit.text().toStdString(), "12");
}

TEST(NumberEdWidget, RangeEditClampsAndRaises) {
    BeepCounter beeps;
    TRangeEdit edit;
    EXPECT_EQ(edit.MinValue(), 0);
    EXPECT_EQ(edit.MaxValue(), 100);
    // Values set by code are clamped without an error; only a text left in the field raises one.
    edit.SetValue(150);
    EXPECT_EQ(edit.text().toStdString(), "100");
    edit.SetMinValue(1);
    edit.SetMaxValue(9999);
    edit.SetValue(0);
    EXPECT_EQ(edit.StoredValue(), 1);
    edit.SetValue(500);
    edit.SetMaxValue(50); // the value follows the new bound
    EXPECT_EQ(edit.text().toStdString(), "50");
    edit.SetMaxValue(9999);

    // The text is not clamped when set, so the field now holds a value below the minimum until it
    // is left.
    edit.setText("0");
    try {
        edit.DoExit();
        // Reached only if DoExit returns normally, which would mean that the error was not raised.
        ADD_FAILURE() << "no range error";
    } catch (const EUserRangeError& e) {
        EXPECT_STREQ(e.what(), "Range check error (1 .. 9999)");
    }
    // The flag outlasts the exception, so a caller can still ask for it after the handler has run.
    EXPECT_TRUE(edit.RangeError());
    EXPECT_EQ(edit.text().toStdString(), "0"); // left for the user to correct
    EXPECT_EQ(beeps.Count, 1);

    // Without the range check, leaving the field clamps silently and rewrites the text: 0 becomes
    // 1.
    edit.SetRangeCheck(false);
    edit.setText("0");
    EXPECT_NO_THROW(edit.DoExit());
    EXPECT_EQ(edit.text().toStdString(), "1");

    edit.SetRangeCheck(true);
    // Equal bounds mean no limit, so 123456 passes although the check is on again.
    edit.SetMinValue(5);
    edit.SetMaxValue(5);
    edit.setText("123456");
    EXPECT_NO_THROW(edit.DoExit());
    EXPECT_FALSE(edit.RangeError());
    EXPECT_EQ(edit.StoredValue(), 123456);

    edit.SetMinValue(0);
    edit.SetMaxValue(255);
    edit.SetNumMode(M::nmHex);
    // "$100" is 256, one above the maximum: the bounds apply to the value read, whatever the
    // radix.
    edit.setText("$100");
    EXPECT_THROW(edit.DoExit(), EUserRangeError);
}

TEST(NumberEdWidget, LeavingAnOutOfRangeFieldShowsTheErrorAndKeepsTheFocus) {
    BeepCounter beeps;
    QWidget form;
    auto* range = new TRangeEdit(&form);
    range->SetMinValue(1);
    range->SetMaxValue(9999);
    auto* other = new TNumberEdit(&form);
    other->move(0, 40);
    form.show();
    form.activateWindow();
    // Focus changes reach the controls only while their window is active, so nothing below would
    // work without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 60000));
    range->setFocus();
    range->setText("0");
    // Filled by the box handler, and also the signal that the box has come.
    std::string shown;
    // The first function handles the box, the second provokes it. The second keeps the events
    // running until the text has arrived, because the box need not be up by the time setFocus
    // returns.
    sltest::WithBox(
        [&](TShowMsgDialog& box) {
            shown = box.stInfo->text().toStdString();
            box.close();
        },
        [&] {
            other->setFocus();
            return QTest::qWaitFor([&] { return !shown.empty(); }, 60000);
        });
    EXPECT_EQ(shown, "Range check error (1 .. 9999)");
    // The offscreen platform activates no window after the box: the focus within the
    // form is what returns to the field.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.focusWidget() == range; }, 60000));
    EXPECT_TRUE(range->RangeError());
}

TEST(NumberEdWidget, SpinButtonsStepTheBoundEdit) {
    QWidget form;
    auto* edit = new TRangeEdit(&form);
    edit->setObjectName("edCount");
    edit->setGeometry(10, 20, 60, 22);
    edit->SetMaxValue(10);
    auto* spin = new TNumUpDown(&form);
    spin->setObjectName("udCount");
    EXPECT_EQ(spin->size(), QSize(16, 21));
    // Binding places the buttons beside the edit and gives them its height: the edit ends at 10 +
    // 60 = 70, so they start there and grow from 21 to 22.
    spin->SetAssociate(edit);
    EXPECT_EQ(spin->Associate(), edit);
    EXPECT_EQ(spin->geometry(), QRect(70, 20, 16, 22));
    // On the left they end where the edit starts: 10 - 16 = -6.
    spin->SetAlignButton(udLeft);
    EXPECT_EQ(spin->geometry(), QRect(-6, 20, 16, 22));
    spin->SetAlignButton(udRight);
    // At a height of 22 the upper half covers rows 0 to 11 and the lower one rows 11 to 21, so
    // both include row 11.
    EXPECT_EQ(spin->UpRect(), QRect(0, 0, 16, 12));
    EXPECT_EQ(spin->DownRect(), QRect(0, 11, 16, 11));

    int ups = 0, downs = 0;
    spin->OnUpClick = [&] { ++ups; };
    spin->OnDownClick = [&] { ++downs; };
    // Steps of 3 from 0 go 3, 6, 9 and then stop at the maximum of 10. The click event fires on
    // all five calls, also when the value no longer moves.
    spin->SetIncrement(3);
    for (int i = 0; i < 5; ++i)
        spin->Up();
    EXPECT_EQ(edit->StoredValue(), 10); // held at the upper bound
    EXPECT_EQ(ups, 5);
    spin->Down();
    EXPECT_EQ(edit->StoredValue(), 7);
    // From 7 the steps go 4, 1 and then hold at 0. With the single step before, that makes six
    // down events.
    for (int i = 0; i < 5; ++i)
        spin->Down();
    EXPECT_EQ(edit->StoredValue(), 0);
    EXPECT_EQ(downs, 6);

    form.show();
    spin->SetIncrement(1);
    // Plus and the equal sign both step up, hence 2.
    QTest::keyClick(spin, Qt::Key_Plus);
    QTest::keyClick(spin, Qt::Key_Equal);
    EXPECT_EQ(edit->StoredValue(), 2);
    QTest::keyClick(spin, Qt::Key_Minus);
    EXPECT_EQ(edit->StoredValue(), 1);
    // Row 3 lies in the upper half, row 19 further down in the lower one.
    QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(8, 3));
    EXPECT_EQ(edit->StoredValue(), 2);
    QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(8, 19));
    EXPECT_EQ(edit->StoredValue(), 1);
    // Pressed over one half and released over the other: no click, nothing stays pressed.
    QTest::mousePress(spin, Qt::LeftButton, {}, QPoint(8, 3));
    EXPECT_TRUE(spin->UpPressed());
    QTest::mouseRelease(spin, Qt::LeftButton, {}, QPoint(8, 19));
    EXPECT_EQ(edit->StoredValue(), 1);
    EXPECT_FALSE(spin->UpPressed());
    EXPECT_FALSE(spin->DownPressed());
    // Grabbing renders the widget, so the painting code runs once; how it looks is not compared.
    EXPECT_FALSE(spin->grab().isNull());

    // A second pair of buttons for the same edit is refused.
    auto* second = new TNumUpDown(&form);
    second->setObjectName("udOther");
    try {
        // Binding an edit that is taken raises an error naming both controls by their object
        // names, and the refused buttons stay unbound.
        second->SetAssociate(edit);
        ADD_FAILURE() << "bound twice";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "edCount is already associated with udCount");
    }
    EXPECT_EQ(second->Associate(), nullptr);
    // An edit of another parent, or no numeric edit, is not bound.
    QWidget elsewhere;
    auto* foreign = new TNumberEdit(&elsewhere);
    // Unlike the edit that is taken, an unsuitable one is turned down without an exception; only
    // the empty association shows it.
    second->SetAssociate(foreign);
    EXPECT_EQ(second->Associate(), nullptr);
    second->SetAssociate(&form);
    EXPECT_EQ(second->Associate(), nullptr);
    // Unbinding frees the edit for others.
    spin->SetAssociate(nullptr);
    EXPECT_NO_THROW(second->SetAssociate(edit));
    EXPECT_EQ(second->Associate(), edit);
    // Deleting a child takes it out of its parent, so the form does not delete it again. The
    // buttons must drop their pointer too, or the step below would reach a destroyed edit.
    delete edit;
    EXPECT_EQ(second->Associate(), nullptr);
    second->Up(); // nothing bound: only the event
}
