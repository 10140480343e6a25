/*
 * Turns 64-bit integers into text and back in several radices, and builds the edit fields and spin
 * buttons on those plain functions. Typed keys pass a character filter that can also switch the
 * input mode. Each key release converts the text into the stored value, and leaving the field
 * converts it once more and rewrites it in the display format. The spin buttons add to the stored
 * value, not to the text, so that value has to follow the typing. Programmatic changes end in the
 * virtual SetValue, which lets the range edit clamp them, while its exit step tests the bounds
 * before any clamping.
 */
#include "ui/NumberEd.h"

#include "foundation/ExtSysUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/StringUtils.h"
#include "ui/ShowMessageDlg.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>

#include <charconv>
#include <cmath>
#include <limits>

namespace sl {

// ---- the modes ----

int NumModeRadix(TNumMode mode) {
    switch (mode) {
    case TNumMode::nmHex:
        return 16;
    case TNumMode::nmOctal:
        return 8;
    case TNumMode::nmBin:
        return 2;
    default:
        return 10;
    }
}

// FormatOne and RangeText handle the decimal modes before they ask for a prefix, so the null
// character never gets into a text.
char NumModePrefix(TNumMode mode) {
    switch (mode) {
    case TNumMode::nmHex:
        return '$';
    case TNumMode::nmOctal:
        return '%';
    case TNumMode::nmBin:
        return '!';
    default:
        return '\0';
    }
}

// Wide enough for the largest byte: 255 is FF in hex, 11111111 in base 2, 377 in octal and 255 in
// decimal.
int NumModeByteDigits(TNumMode mode) {
    switch (mode) {
    case TNumMode::nmHex:
        return 2;
    case TNumMode::nmBin:
        return 8;
    default:
        return 3;
    }
}

// A digit or a sign selects plain decimal. Zero-padded decimal is never returned, as its text
// reads the same way.
TNumMode NumModeOfPrefix(char c) {
    switch (c) {
    case '$':
        return TNumMode::nmHex;
    case '%':
        return TNumMode::nmOctal;
    case '!':
        return TNumMode::nmBin;
    default:
        return TNumMode::nmDecimal;
    }
}

namespace {

bool IsDecimal(TNumMode mode) {
    return mode == TNumMode::nmDecimal || mode == TNumMode::nmZeroDec;
}

// Digits of the two's complement of value, so that a negative value reads back.
std::string RadixDigits(int64_t value, unsigned radix, int digits) {
    uint64_t v = static_cast<uint64_t>(value);
    std::string out;
    // The body runs once even for 0, which gives "0" and not an empty text.
    do {
        out.insert(out.begin(), "0123456789ABCDEF"[v % radix]);
        v /= radix;
    } while (v != 0);
    // A negative digit count is raised to 0 before the cast, since it would otherwise become a
    // huge unsigned length. With digits 4, 255 in hex becomes "00FF"; a longer number is never
    // cut.
    if (out.size() < static_cast<size_t>(std::max(digits, 0)))
        out.insert(0, static_cast<size_t>(digits) - out.size(), '0');
    return out;
}

std::string FormatOne(const TNumFormat& format, int64_t value, int digits) {
    if (IsDecimal(format.NumMode))
        return NumStr(digits, format.GroupDigits, format.NumMode == TNumMode::nmZeroDec, value);
    std::string text =
        GroupDigits(RadixDigits(value, static_cast<unsigned>(NumModeRadix(format.NumMode)), digits),
                    format.GroupDigits, " ");
    // The prefix goes in after the grouping, so it does not count as a digit of the first group.
    if (format.Prefix)
        text.insert(text.begin(), NumModePrefix(format.NumMode));
    return text;
}

// Decimal with an optional sign, up to 64 bits; blanks are already gone.
bool TryDecimal(std::string_view text, int64_t& value) {
    value = 0;
    // std::from_chars accepts a minus sign but no plus, so the plus has to go first.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12a" fails here although value already holds 12. A number
    // beyond 64 bits fails through ec.
    return ec == std::errc() && ptr == text.data() + text.size();
}

} // namespace

// Plain decimal returns Digits as it is, so 0 means no padding there. The other modes work out a
// width from Bits when Digits is 0: 32 bits give 8 digits in hex, 11 in octal and 10 in
// zero-padded decimal.
int NumDigitCount(const TNumFormat& format) {
    if (format.NumMode == TNumMode::nmDecimal || format.Digits != 0)
        return format.Digits;
    const int bits = std::clamp(format.Bits == 0 ? 32 : format.Bits, 0, 63);
    double digits = 0;
    switch (format.NumMode) {
    case TNumMode::nmHex:
        digits = bits / 4.0;
        break;
    case TNumMode::nmOctal:
        digits = bits / 3.0;
        break;
    case TNumMode::nmBin:
        digits = bits;
        break;
    default:
        digits = bits * std::log10(2.0);
        break;
    }
    // The nearest integer, ties to the even one (the default rounding mode).
    return static_cast<int>(std::nearbyint(digits + 0.5));
}

std::string FormatNumValue(const TNumFormat& format, int64_t value) {
    if (!format.Bytes)
        return FormatOne(format, value, NumDigitCount(format));
    // The byte count is rounded up, so 9 bits take two bytes. With 16 bits in hex with prefix, 511
    // first gives "$FF", then 511 / 256 = 1 gives "$01" in front of it: "$01_$FF". Every byte
    // carries its own prefix.
    const int bits = format.Bits == 0 ? 32 : format.Bits;
    const int count = (bits - 1) / 8 + 1;
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::string one = FormatOne(format, value & 0xFF, NumModeByteDigits(format.NumMode));
        text = i == 0 ? one : one + "_" + text;
        value /= 256;
    }
    return text;
}

TNumReading ReadNumText(std::string_view text, bool prefix, TNumMode inputMode) {
    TNumReading result;
    const std::string t = Trim(text);
    // An empty field or a lone sign, as left halfway through typing, reads as 0 without an error.
    if (t.empty() || t == "+" || t == "-")
        return result;
    // The mode is fixed once for all parts by the first character of the whole text; prefixes of
    // later parts do not change it.
    const TNumMode mode = prefix ? NumModeOfPrefix(t.front()) : inputMode;
    uint64_t acc = 0; // wraps like the machine's arithmetic instead of overflowing
    std::string_view rest = t;
    for (bool more = true; more;) {
        const size_t cut = rest.find('_');
        more = cut != std::string_view::npos;
        const std::string_view part = rest.substr(0, cut);
        if (more)
            rest.remove_prefix(cut + 1);
        int64_t v = 0;
        bool ok = false;
        switch (mode) {
        case TNumMode::nmHex:
            ok = TryHexToInt(part, v);
            break;
        case TNumMode::nmOctal:
            ok = TryOctToInt(part, v);
            break;
        case TNumMode::nmBin:
            ok = TryBinToInt(part, v);
            break;
        default:
            ok = TryDecimal(RemoveSpaces(part), v);
            break;
        }
        if (!ok) {
            // A failed conversion can leave a partial number in v. The other parts still count:
            // decimal "1_x_2" gives 1 * 65536 + 0 + 2 = 65538 with Error set.
            v = 0;
            result.Error = true;
        }
        acc = acc * 256 + static_cast<uint64_t>(v);
    }
    result.Value = static_cast<int64_t>(acc);
    return result;
}

// When everything is selected the typed character replaces the text, so it decides itself. Typing
// "$" into an empty field with prefix on selects hex and passes; typing it after "12" is refused,
// because "1" keeps the mode decimal. Only the character is judged, not its position, so the form
// of the number is left to ReadNumText.
bool NumCharAllowed(std::string_view text, bool wholeSelected, char32_t typed, bool prefix,
                    TNumMode& inputMode) {
    const std::string trimmed = Trim(text);
    const char32_t deciding =
        !trimmed.empty() && !wholeSelected ? static_cast<unsigned char>(trimmed.front()) : typed;
    if (prefix)
        inputMode =
            deciding < 128 ? NumModeOfPrefix(static_cast<char>(deciding)) : TNumMode::nmDecimal;
    if (typed < 33)
        return true;
    const auto digit = [typed](char32_t last) { return typed >= U'0' && typed <= last; };
    switch (inputMode) {
    case TNumMode::nmHex:
        return typed == U'$' || digit(U'9') || (typed >= U'A' && typed <= U'F') ||
               (typed >= U'a' && typed <= U'f');
    case TNumMode::nmOctal:
        return typed == U'%' || digit(U'7');
    case TNumMode::nmBin:
        return typed == U'!' || digit(U'1');
    default:
        return typed == U' ' || typed == U'+' || typed == U'-' || digit(U'9');
    }
}

// ---- ranges ----

bool NumInRange(int64_t minValue, int64_t maxValue, int64_t value) {
    return minValue == maxValue || (minValue <= value && value <= maxValue);
}

int64_t ClampToRange(int64_t minValue, int64_t maxValue, int64_t value) {
    if (minValue == maxValue)
        return value;
    return value < minValue ? minValue : value > maxValue ? maxValue : value;
}

std::string RangeText(int64_t minValue, int64_t maxValue, TNumMode mode) {
    if (IsDecimal(mode))
        return std::to_string(minValue) + " .. " + std::to_string(maxValue);
    const unsigned radix = static_cast<unsigned>(NumModeRadix(mode));
    // Bounds within 32 bits show as the 32-bit numbers they always were.
    const auto digits = [radix](int64_t v) {
        // The cast to 32 bits drops the sign extension: -1 in hex shows as "$FFFFFFFF" and not as
        // sixteen F digits. Each bound is narrowed on its own.
        const bool narrow =
            v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
        return RadixDigits(narrow ? static_cast<int64_t>(static_cast<uint32_t>(v)) : v, radix, 0);
    };
    const std::string prefix(1, NumModePrefix(mode));
    return prefix + digits(minValue) + " .. " + prefix + digits(maxValue);
}

EUserRangeError::EUserRangeError(int64_t minValue, int64_t maxValue, TNumMode mode)
    : EIntError(_("Range check error") + " (" + RangeText(minValue, maxValue, mode) + ")") {}

// ---- controls ----

namespace {
// The hook lives inside the function, so it is constructed at the first call, whichever caller
// comes first.
std::function<void()>& BeepHook() {
    static std::function<void()> hook;
    return hook;
}
} // namespace

void NumBeep() {
    if (BeepHook())
        BeepHook()();
    else
        QApplication::beep();
}

// An empty function brings the system sound back.
void SetNumBeepHook(std::function<void()> hook) {
    BeepHook() = std::move(hook);
}

TCustomNumEdit::TCustomNumEdit(QWidget* parent) : QLineEdit(parent) {
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

bool TCustomNumEdit::IsValidChar(char32_t) {
    return true;
}

void TCustomNumEdit::IncrementValue(int64_t) {}

// Refused characters never reach QLineEdit, so the text stays as it was. Pasting by shortcut is
// not filtered here; such text is judged when it is read.
void TCustomNumEdit::keyPressEvent(QKeyEvent* event) {
    const QString typed = event->text();
    const bool command = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    // Only typed characters are filtered: editing keys (Delete gives a control
    // character too) and shortcuts go their own way.
    if (!command && !typed.isEmpty() && typed.front().unicode() >= 33 && typed.front().isPrint()) {
        const char32_t key = typed.toUcs4().value(0);
        if (!IsValidChar(key)) {
            NumBeep();
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void TCustomNumEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // When a mouse click brings the focus, the click itself sets the cursor, so selecting
    // everything is left out.
    if (FAutoSelect && !(QApplication::mouseButtons() & Qt::LeftButton))
        selectAll();
}

TNumberEdit::TNumberEdit(QWidget* parent) : TCustomNumEdit(parent) {
    setText("0");
}

// Leaves FValue alone; the callers decide whether to store the result. On an error the value
// returned still holds the parts that did convert.
int64_t TNumberEdit::ReadText() {
    const TNumReading reading = ReadNumText(text().toStdString(), FFormat.Prefix, FInpNumMd);
    FConvertError = reading.Error;
    if (reading.Error)
        NumBeep();
    return reading.Value;
}

// Converts the text on every call, so it also refreshes CheckError and can beep, unlike
// StoredValue.
int64_t TNumberEdit::Value() {
    return ReadText();
}

// QLineEdit::setText clears the modified flag, so the flag has to be set after it, and is set only
// when the number differs from the stored one.
void TNumberEdit::SetValue(int64_t value) {
    const bool changed = value != FValue;
    FValue = value;
    setText(QString::fromStdString(FormatNumValue(FFormat, value)));
    deselect();
    end(false);
    if (changed)
        setModified(true);
}

void TNumberEdit::SetBits(int bits) {
    FFormat.Bits = bits == 0 ? 32 : bits;
    Rewrite();
}

void TNumberEdit::SetDigits(int digits) {
    FFormat.Digits = digits;
    Rewrite();
}

void TNumberEdit::SetGroupDigits(int group) {
    FFormat.GroupDigits = group;
    Rewrite();
}

void TNumberEdit::SetPrefix(bool on) {
    FFormat.Prefix = on;
    Rewrite();
}

void TNumberEdit::SetBytes(bool on) {
    FFormat.Bytes = on;
    Rewrite();
}

// The input mode has to follow, because ReadText relies on it when the prefix is off. The text is
// rewritten from the stored value, not converted from what it shows.
void TNumberEdit::SetNumMode(TNumMode mode) {
    FFormat.NumMode = mode;
    FInpNumMd = mode;
    Rewrite();
}

// Besides judging the key, this updates FInpNumMd through the reference when the prefix is on.
bool TNumberEdit::IsValidChar(char32_t key) {
    const bool whole = hasSelectedText() && selectedText() == text();
    return NumCharAllowed(text().toStdString(), whole, key, FFormat.Prefix, FInpNumMd);
}

void TNumberEdit::IncrementValue(int64_t delta) {
    int64_t sum = 0;
    // A sum beyond 64 bits stops at the limit in the direction of delta. SetValue is virtual, so
    // in a range of 0 to 100 a step up from 100 stays at 100.
    if (__builtin_add_overflow(FValue, delta, &sum))
        sum = delta > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    SetValue(sum);
}

void TNumberEdit::DoExit() {
    SetValue(ReadText());
}

void TNumberEdit::keyReleaseEvent(QKeyEvent* event) {
    TCustomNumEdit::keyReleaseEvent(event);
    // Keeps the stored value in step with the typing, so that a spin button counts on from the
    // number now in the field.
    FValue = ReadText();
}

void TNumberEdit::focusOutEvent(QFocusEvent* event) {
    TCustomNumEdit::focusOutEvent(event);
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    try {
        DoExit();
    } catch (const Exception& e) {
        // The focus is taken back once the move that is under way has ended.
        const std::string message = e.what();
        // The message is copied because the exception is gone when the timer fires. With this as
        // the context object, Qt drops the call if the edit is destroyed first.
        QTimer::singleShot(0, this, [this, message] {
            setFocus(Qt::OtherFocusReason);
            ErrorDialog(message);
        });
    }
}

TRangeEdit::TRangeEdit(QWidget* parent) : TNumberEdit(parent) {
    // A range error stands for the text that was found out of range, until it changes.
    connect(this, &QLineEdit::textChanged, this, [this] { FRangeError = false; });
}

// Clamping happens here for increments, format changes and new bounds alike. With equal bounds the
// value passes unchanged.
void TRangeEdit::SetValue(int64_t value) {
    TNumberEdit::SetValue(ClampToRange(FMinValue, FMaxValue, value));
}

void TRangeEdit::SetMinValue(int64_t value) {
    FMinValue = value;
    SetValue(StoredValue());
}

void TRangeEdit::SetMaxValue(int64_t value) {
    FMaxValue = value;
    SetValue(StoredValue());
}

// The test has to come before SetValue, which would clamp the number and hide the error. With
// bounds 0 and 100, a typed 250 throws and stays in the field for correction; with the check off
// it becomes 100.
void TRangeEdit::DoExit() {
    const int64_t value = ReadText();
    StoreValue(value);
    if (FRangeCheck) {
        FRangeError = !NumInRange(FMinValue, FMaxValue, value);
        if (FRangeError) {
            NumBeep();
            setFocus(Qt::OtherFocusReason);
            throw EUserRangeError(FMinValue, FMaxValue, NumMode());
        }
    }
    SetValue(value);
}

// ---- spin buttons ----

TNumUpDown::TNumUpDown(QWidget* parent) : QWidget(parent) {
    resize(16, 21);
    setFocusPolicy(Qt::StrongFocus);
}

// The check comes first, so when it throws the old binding is kept. A widget that is no
// TCustomNumEdit, or has another parent, leaves the control unbound without an error, as null
// does.
void TNumUpDown::SetAssociate(QWidget* edit) {
    QWidget* parent = parentWidget();
    if (edit && parent) {
        for (QObject* child : parent->children())
            if (auto* other = dynamic_cast<TNumUpDown*>(child);
                other && other != this && other->FAssociate && other->FAssociate == edit)
                throw Exception(SafeFormat(_("%s is already associated with %s"),
                                           edit->objectName().toStdString(),
                                           other->objectName().toStdString()));
    }
    FAssociate = nullptr;
    auto* numEdit = dynamic_cast<TCustomNumEdit*>(edit);
    if (numEdit && numEdit->parentWidget() == parent) {
        FAssociate = numEdit;
        Align();
    }
}

void TNumUpDown::SetAlignButton(TUDAlignButton align) {
    FAlignButton = align;
    Align();
}

// The edit and the buttons share a parent, so the geometry needs no mapping. QRect::right() is the
// last column inside: an edit at 40 with width 80 gives 119, and the buttons start at 120, or at
// 24 on the left. This runs only when the edit or the side is set, so a later move of the edit is
// not followed.
void TNumUpDown::Align() {
    if (!FAssociate)
        return;
    const QRect e = FAssociate->geometry();
    const int x = FAlignButton == udRight ? e.right() + 1 : e.left() - 16;
    setGeometry(x, e.top(), 16, e.height());
}

void TNumUpDown::Up() {
    // FAssociate is a QPointer and turns null when the edit is destroyed. The callback runs after
    // the step, so it sees the new value.
    if (FAssociate)
        FAssociate->IncrementValue(FIncrement);
    if (OnUpClick)
        OnUpClick();
}

void TNumUpDown::Down() {
    // Widened before the negation, because the smallest int has no positive counterpart in int.
    if (FAssociate)
        FAssociate->IncrementValue(-static_cast<int64_t>(FIncrement));
    if (OnDownClick)
        OnDownClick();
}

// The halves share one row: at height 21 the upper covers rows 0 to 10 and the lower rows 10 to
// 20. The mouse handlers test the upper half first, so row 10 counts as up.
QRect TNumUpDown::UpRect() const {
    return QRect(0, 0, width(), height() / 2 + 1);
}

QRect TNumUpDown::DownRect() const {
    return QRect(0, height() / 2, width(), height() - height() / 2);
}

void TNumUpDown::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto half = [&](const QRect& r, bool pressed, QStyle::PrimitiveElement arrow) {
        QStyleOption option;
        option.initFrom(this);
        option.rect = r.adjusted(1, 1, -1, -1);
        if (pressed)
            option.state |= QStyle::State_Sunken;
        if (!isEnabled())
            option.state &= ~QStyle::State_Enabled;
        painter.fillRect(r, palette().button());
        style()->drawPrimitive(arrow, &option, &painter, this);
        painter.setPen(isEnabled() ? palette().color(QPalette::Mid)
                                   : palette().color(QPalette::Dark));
        // QPainter::drawRect with a one-pixel pen paints one pixel beyond the width and height,
        // hence the reduction.
        painter.drawRect(r.adjusted(0, 0, -1, -1));
    };
    half(UpRect(), FUpState, QStyle::PE_IndicatorArrowUp);
    half(DownRect(), FDownState, QStyle::PE_IndicatorArrowDown);
    // The focus frame follows the mouse pointer, not the keyboard focus.
    if (FMouseInControl) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void TNumUpDown::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    const QPoint p = event->position().toPoint();
    if (UpRect().contains(p))
        FUpState = true;
    else if (DownRect().contains(p))
        FDownState = true;
    update();
}

void TNumUpDown::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    const QPoint p = event->position().toPoint();
    // A click counts only when pressed and released in the same half. This is worked out before
    // the flags are cleared, and the step runs last, so the callbacks find both halves released.
    const bool up = FUpState && UpRect().contains(p);
    const bool down = !up && FDownState && DownRect().contains(p);
    // Released anywhere, neither half stays drawn pressed.
    FUpState = false;
    FDownState = false;
    update();
    if (up)
        Up();
    else if (down)
        Down();
}

void TNumUpDown::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        Up();
        break;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: // the same key as "-"
        Down();
        break;
    default:
        break;
    }
    // The keys handled above go on to QWidget as well, which ignores them, so the parent widget
    // gets to see them too.
    QWidget::keyPressEvent(event);
}

void TNumUpDown::enterEvent(QEnterEvent* event) {
    FMouseInControl = true;
    update();
    QWidget::enterEvent(event);
}

void TNumUpDown::leaveEvent(QEvent* event) {
    FMouseInControl = false;
    update();
    QWidget::leaveEvent(event);
}

} // namespace sl
