#pragma once
// The suite's light and dark styles. The start style is whatever style the application
// has when the unit is first used; the dark style is Fusion with a dark palette, known
// by the name the main windows give it ("Windows10 Dark"). Whether the desktop prefers
// dark comes from the freedesktop appearance setting of the desktop portal.

#include <QColor>
#include <QPalette>

#include <string>

class QDBusConnection;
class QIcon;
class QWidget;

namespace sl {

// The icons of the password fields: the desktop theme's, else drawn in the widget's text
// colour, so that they differ from each other and show in either style: a clipboard for
// pasting, an eye for showing the typed characters.
QIcon PasteIcon(const QWidget* widget);
QIcon RevealIcon(const QWidget* widget);

// The name the main windows give the dark style.
inline constexpr const char* WindowsDarkStyle = "Windows10 Dark";

// True when the desktop portal on the session bus says the user prefers a dark
// appearance; false when there is no portal, it does not answer, or it prefers light.
bool IsWindowsDarkMode();
// The same question asked on a given bus.
bool IsDesktopDarkMode(const QDBusConnection& bus);

// Light style := the start style; dark style := name.
void SetDarkStyleName(const std::string& name);
// Switches to the dark or the light style unless it is already active (names compared
// without regard to case). A style that cannot be made is reported in an error box and
// the active one stays.
void SelectStyle(bool dark);
void SelectWindowsStyle();
// The names of the start, light, dark and active styles.
std::string StartStyleName();
std::string LightStyleName();
std::string DarkStyleName();
std::string ActiveStyleName();

// What a main window does at its creation: dark style name "Windows10 Dark"; then the
// dark style when the command line holds /dark, else the desktop's choice when
// [Config] DarkMode of the configuration file is set; otherwise the start style stays.
void SelectProgramStyle(bool darkOption, const std::string& cfgName);

// `def` while the start style is active, else the active style's colour for the role.
QColor GetStyledColor(QPalette::ColorRole role, const QColor& def);
// The same for the colour of a text (a font role such as WindowText or ButtonText).
QColor GetStyledFontColor(QPalette::ColorRole role, const QColor& def);
// A system colour: the start style's value while it is active, else the active style's.
QColor GetStyledSysColor(QPalette::ColorRole role);

// Black on a light background, white on a dark one.
QColor ReadableTextColor(const QColor& background);

// How far apart two colours are: 0 when equal; 255 when exactly one is not a plain
// colour (an invalid QColor stands for a system or special colour); otherwise the square
// root of the mean of the squared red, green and blue differences, rounded half to even.
int ColorDistance(const QColor& c1, const QColor& c2);

} // namespace sl
