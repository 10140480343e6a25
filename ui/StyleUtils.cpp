/*
 * Switches the application between the style it started with and a dark one, and gives other code
 * colours and icons that fit the style in use. A single lazily filled state record holds the style
 * names and the starting palette; the selecting functions change it and the colour lookups compare
 * against it. SelectProgramStyle registers the dark name first and then picks a style from the
 * option, or from the configuration file and the desktop's preference. SelectStyle does each
 * actual switch, setting style and palette together. The icon and colour distance helpers at the
 * end don't use that record.
 */
#include "ui/StyleUtils.h"

#include "foundation/ExtSysUtils.h"
#include "foundation/IniFileUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/StringUtils.h"
#include "ui/ShowMessageDlg.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include <cmath>
#include <functional>

namespace sl {

namespace {

struct TStyleState {
    // Stays false until an application object exists; until then the names are empty and
    // SelectStyle does nothing.
    bool Ready = false;
    std::string Start, Light, Dark, Active;
    // Kept because the palette in use at the start may differ from the start style's standard
    // palette, so it could not be rebuilt from the style later.
    QPalette StartPalette;
};

// Captures the start style on the first call made while the application object exists. Earlier
// calls return the unfilled record and the capture is tried again next time.
TStyleState& State() {
    static TStyleState state;
    if (!state.Ready && qApp) {
        state.Start = qApp->style()->name().toStdString();
        // With all names equal, SelectStyle finds the wanted style already active until
        // SetDarkStyleName gives another one.
        state.Light = state.Dark = state.Active = state.Start;
        state.StartPalette = QApplication::palette();
        state.Ready = true;
    }
    return state;
}

QPalette DarkPalette() {
    QPalette p;
    const QColor window(45, 45, 48), base(30, 30, 30), text(230, 230, 230), disabled(127, 127, 127),
        highlight(0, 120, 215);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(60, 60, 63));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Light, QColor(80, 80, 84));
    p.setColor(QPalette::Midlight, QColor(70, 70, 74));
    p.setColor(QPalette::Mid, QColor(50, 50, 53));
    p.setColor(QPalette::Dark, QColor(25, 25, 26));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Link, QColor(90, 170, 255));
    p.setColor(QPalette::LinkVisited, QColor(170, 130, 255));
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    // Setting a role without a group sets it for every group, so the disabled colours have to come
    // after the general ones or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
    return p;
}

// Fusion drawing with the dark palette as its own.
class TDarkStyle : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion style it wraps.
    TDarkStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}
    QPalette standardPalette() const override { return DarkPalette(); }

    // Fusion outlines check boxes and radio buttons in a shade of the window colour, which
    // on the dark window leaves an unchecked one all but invisible: a lighter rim marks it.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // Fusion draws first, so the rim lands on top of its outline and the check mark or dot
        // stays as Fusion made it.
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element != PE_IndicatorRadioButton && element != PE_IndicatorCheckBox)
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        const bool enabled = option->state & State_Enabled;
        painter->setPen(QPen(enabled ? QColor(150, 150, 155) : QColor(90, 90, 94), 1.0));
        painter->setBrush(Qt::NoBrush);
        // Half a pixel inwards centres the 1 wide pen on the outermost pixels: a 14 wide box at 0
        // gives a line from 0.5 to 13.5, which covers 0 to 14 and is not clipped.
        const QRectF rim = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        if (element == PE_IndicatorRadioButton)
            painter->drawEllipse(rim);
        else
            painter->drawRoundedRect(rim, 1.0, 1.0);
        painter->restore();
    }
};

} // namespace

bool IsDesktopDarkMode(const QDBusConnection& bus) {
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop",
                                                       "/org/freedesktop/portal/desktop",
                                                       "org.freedesktop.portal.Settings", "Read");
    call << QString("org.freedesktop.appearance") << QString("color-scheme");
    // A desktop without a portal answers at once; a slow one must not hold up the start.
    const QDBusMessage reply = QDBusConnection(bus).call(call, QDBus::Block, 1500);
    // An error reply, which is also what a timeout yields, counts as no dark preference.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // The portal wraps the value in one or two variants, depending on its version.
    QVariant value = reply.arguments().first();
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    return ok && scheme == 1; // 1: prefer dark, 2: prefer light, 0: no preference
}

bool IsWindowsDarkMode() {
    return IsDesktopDarkMode(QDBusConnection::sessionBus());
}

// Only records the names; nothing changes on screen until SelectStyle. Call it once the
// application object exists, since the first capture in State overwrites the dark name.
void SetDarkStyleName(const std::string& name) {
    TStyleState& s = State();
    s.Light = s.Start;
    s.Dark = name;
}

void SelectStyle(bool dark) {
    TStyleState& s = State();
    if (!s.Ready)
        return;
    const std::string wanted = dark ? s.Dark : s.Light;
    if (SameText(wanted, s.Active))
        return;
    QStyle* style = SameText(wanted, WindowsDarkStyle)
                        ? new TDarkStyle // owned by the application once set
                        : QStyleFactory::create(QString::fromStdString(wanted));
    // The factory returns null for a name it does not know. Nothing has been changed by then, so
    // the old style and Active still match.
    if (!style) {
        ErrorDialog(SafeFormat(_("Style \"%s\" not found"), wanted), 0);
        return;
    }
    const bool isStart = SameText(wanted, s.Start);
    QApplication::setStyle(style);
    // The application owns the style by now and keeps it alive, so the pointer is still good here.
    QApplication::setPalette(isStart ? s.StartPalette : style->standardPalette());
    // Stores the requested name, not the style object's own, because later comparisons are made
    // against the registered names.
    s.Active = wanted;
}

void SelectWindowsStyle() {
    SelectStyle(IsWindowsDarkMode());
}

std::string StartStyleName() {
    return State().Start;
}
std::string LightStyleName() {
    return State().Light;
}
std::string DarkStyleName() {
    return State().Dark;
}
std::string ActiveStyleName() {
    return State().Active;
}

// The option wins without the file being read. Otherwise the desktop is asked only if DarkMode is
// set, which avoids the blocking bus call.
void SelectProgramStyle(bool darkOption, const std::string& cfgName) {
    SetDarkStyleName(WindowsDarkStyle);
    if (darkOption)
        SelectStyle(true);
    else if (!cfgName.empty() && ReadIniBool(cfgName, "Config", "DarkMode", false))
        SelectWindowsStyle();
}

QColor GetStyledColor(QPalette::ColorRole role, const QColor& def) {
    const TStyleState& s = State();
    if (!s.Ready || SameText(s.Active, s.Start))
        return def;
    return QApplication::palette().color(role);
}

QColor GetStyledFontColor(QPalette::ColorRole role, const QColor& def) {
    return GetStyledColor(role, def);
}

QColor GetStyledSysColor(QPalette::ColorRole role) {
    // Both styles keep their colours in the application's palette.
    return QApplication::palette().color(role);
}

QColor ReadableTextColor(const QColor& background) {
    // Perceived brightness of the background (ITU-R BT.601 weights).
    const int luma =
        (299 * background.red() + 587 * background.green() + 114 * background.blue()) / 1000;
    // The weights add up to 1000, so luma runs from 0 to 255. Pure green gives 149 and black text,
    // pure red gives 76 and white text.
    return luma >= 128 ? QColor(Qt::black) : QColor(Qt::white);
}

int ColorDistance(const QColor& c1, const QColor& c2) {
    if (c1 == c2)
        return 0;
    if (!c1.isValid() || !c2.isValid()) // exactly one: two invalid colours are equal
        return 255;
    // Dividing by 3 keeps the result within 0 to 255: black against white gives 255, black against
    // (30, 0, 0) gives the root of 300, rounded to 17. Alpha does not count.
    const double dr = c1.red() - c2.red(), dg = c1.green() - c2.green(), db = c1.blue() - c2.blue();
    return static_cast<int>(std::nearbyint(std::sqrt((dr * dr + dg * dg + db * db) / 3.0)));
}

namespace {

// A 16 x 16 icon drawn by `draw` in the widget's text colour, at the screen's pixel ratio.
QIcon DrawnIcon(const QWidget* widget, const std::function<void(QPainter&)>& draw) {
    const qreal ratio = widget ? widget->devicePixelRatioF() : 1.0;
    QPixmap pixmap(QSize(16, 16) * ratio);
    // At ratio 2 the pixmap has 32 x 32 pixels, yet the drawing code keeps working in 16 x 16
    // coordinates.
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The colour is fixed at drawing time, so a drawn icon must be requested again after a style
    // switch.
    const QColor ink = widget ? widget->palette().color(QPalette::ButtonText) : QColor(Qt::black);
    painter.setPen(QPen(ink, 1.4));
    painter.setBrush(Qt::NoBrush);
    draw(painter);
    painter.end();
    return QIcon(pixmap);
}

} // namespace

QIcon PasteIcon(const QWidget* widget) {
    if (QIcon::hasThemeIcon("edit-paste"))
        return QIcon::fromTheme("edit-paste");
    return DrawnIcon(widget, [](QPainter& p) {
        p.drawRoundedRect(QRectF(3, 3, 10, 12), 1.5, 1.5); // the board
        p.drawRect(QRectF(5.5, 1.5, 5, 3));                // its clip
        for (const qreal y : {7.5, 10.0, 12.5})
            p.drawLine(QPointF(5.5, y), QPointF(10.5, y)); // the text on it
    });
}

QIcon RevealIcon(const QWidget* widget) {
    if (QIcon::hasThemeIcon("view-reveal-symbolic"))
        return QIcon::fromTheme("view-reveal-symbolic");
    return DrawnIcon(widget, [](QPainter& p) {
        QPainterPath eye;
        eye.moveTo(1.5, 8);
        // The curve only reaches halfway to its control point: the lids peak at y 4.5 and 11.5,
        // leaving room for the pupil from 5.8 to 10.2.
        eye.quadTo(8, 1, 14.5, 8);
        eye.quadTo(8, 15, 1.5, 8);
        p.drawPath(eye);
        p.setBrush(p.pen().color());
        p.drawEllipse(QPointF(8, 8), 2.2, 2.2); // the pupil
    });
}

} // namespace sl
