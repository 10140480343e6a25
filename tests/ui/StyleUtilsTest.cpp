// Light and dark styles, and the desktop's preference read from a stand-in desktop
// portal on a private bus.

#include "ui/StyleUtils.h"
#include "platform/PrivateBus.h"
#include "support/TestSupport.h"
#include "ui/ShowMessageDlg.h"

#include <QApplication>
#include <QDBusConnection>
#include <QStyle>

#include <gtest/gtest.h>

using namespace sl;

namespace {

// Leaves the application in its start style, whatever a test did.
struct TStyleGuard {
    // The style is state of the whole application, so a test that leaves it dark would change the
    // colours seen by the next one. As a destructor this also runs when a failed ASSERT leaves the
    // test body early. The dark name is set back first, since tests may have put an unknown style
    // there.
    ~TStyleGuard() {
        SetDarkStyleName(WindowsDarkStyle);
        SelectStyle(false);
    }
};

// Judges by the palette and not by the style's name, so it shows that a switch really reached the
// colours. Lightness runs from 0 to 255.
bool LooksDark() {
    return QApplication::palette().color(QPalette::Window).lightness() < 100;
}

} // namespace

TEST(StyleUtils, SwitchesBetweenStartAndDark) {
    TStyleGuard guard;
    const std::string start = StartStyleName();
    ASSERT_FALSE(start.empty());
    // Taken before the first switch, so that the comparison after switching back proves that the
    // palette returns with the style.
    const QColor startWindow = QApplication::palette().color(QPalette::Window);
    SetDarkStyleName(WindowsDarkStyle);
    EXPECT_EQ(LightStyleName(), start);
    EXPECT_EQ(DarkStyleName(), WindowsDarkStyle);

    SelectStyle(true);
    EXPECT_EQ(ActiveStyleName(), WindowsDarkStyle);
    EXPECT_TRUE(LooksDark());
    // Another case of the active name changes nothing.
    const QStyle* dark = QApplication::style();
    SetDarkStyleName("WINDOWS10 dark");
    SelectStyle(true);
    // The pointers are compared, not the names: QApplication deletes its old style when it is
    // given another, so the same object means that no new style was set.
    EXPECT_EQ(QApplication::style(), dark);

    SelectStyle(false);
    EXPECT_EQ(ActiveStyleName(), start);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), startWindow);
    const QStyle* light = QApplication::style();
    SelectStyle(false);
    EXPECT_EQ(QApplication::style(), light);
}

TEST(StyleUtils, UnknownStyleIsReportedAndNothingChanges) {
    TStyleGuard guard;
    std::vector<std::string> lines;
    // Unattended mode hands the message to this callback as a line of text instead of opening a
    // box that would wait for a click. The callback refers to the local vector, so the mode is
    // switched off again within the test.
    SetUnattendedMessages(true, [&](const std::string& line) { lines.push_back(line); });
    SetDarkStyleName("NoSuchStyle");
    const QStyle* before = QApplication::style();
    SelectStyle(true);
    SetUnattendedMessages(false);
    EXPECT_EQ(QApplication::style(), before);
    EXPECT_EQ(ActiveStyleName(), StartStyleName());
    EXPECT_EQ(lines, std::vector<std::string>{"Error: Style \"NoSuchStyle\" not found"});
}

TEST(StyleUtils, StyledColorsFollowTheActiveStyle) {
    TStyleGuard guard;
    const QColor folder(0, 112, 160);
    // In the start style the caller's own colour comes back unchanged; under the dark style below,
    // the palette's colour for the role replaces it.
    EXPECT_EQ(GetStyledColor(QPalette::Text, folder), folder);
    SetDarkStyleName(WindowsDarkStyle);
    SelectStyle(true);
    EXPECT_EQ(GetStyledColor(QPalette::Text, folder),
              QApplication::palette().color(QPalette::Text));
}

TEST(StyleUtils, FontAndSystemColorsFollowTheActiveStyle) {
    TStyleGuard guard;
    const QColor ink(10, 20, 30);
    EXPECT_EQ(GetStyledFontColor(QPalette::WindowText, ink), ink);
    const QColor lightWindow = GetStyledSysColor(QPalette::Window);
    EXPECT_EQ(lightWindow, QApplication::palette().color(QPalette::Window));
    SetDarkStyleName(WindowsDarkStyle);
    SelectStyle(true);
    EXPECT_EQ(GetStyledFontColor(QPalette::WindowText, ink),
              QApplication::palette().color(QPalette::WindowText));
    EXPECT_NE(GetStyledSysColor(QPalette::Window), lightWindow);
    // Text on a colour: black on light ones, white on dark ones.
    EXPECT_EQ(ReadableTextColor(QColor(0xA6, 0xCA, 0xF0)), QColor(Qt::black));
    // Depends on the dark style selected above, where the Base colour is dark and so needs white
    // text.
    EXPECT_EQ(ReadableTextColor(GetStyledSysColor(QPalette::Base)), QColor(Qt::white));
    EXPECT_EQ(ReadableTextColor(Qt::yellow), QColor(Qt::black));
    EXPECT_EQ(ReadableTextColor(Qt::darkBlue), QColor(Qt::white));
}

TEST(StyleUtils, ColorDistance) {
    EXPECT_EQ(ColorDistance(Qt::black, Qt::white), 255);
    EXPECT_EQ(ColorDistance(QColor(1, 2, 3), QColor(1, 2, 3)), 0);
    // An invalid QColor against a valid one counts as the greatest distance, 255, in either order;
    // two invalid ones count as equal.
    EXPECT_EQ(ColorDistance(QColor(), QColor(1, 2, 3)), 255); // a system colour
    EXPECT_EQ(ColorDistance(QColor(1, 2, 3), QColor()), 255);
    EXPECT_EQ(ColorDistance(QColor(), QColor()), 0);
    // The root of the mean of the squared channel differences, rounded: 3, 4 and 12 give 169 / 3 =
    // 56.3, whose root 7.5 becomes 8.
    EXPECT_EQ(ColorDistance(QColor(10, 20, 30), QColor(13, 24, 42)), 8); // sqrt(56.3)
    EXPECT_EQ(ColorDistance(QColor(0, 0, 0), QColor(0, 0, 30)), 17);     // sqrt(300)
}

TEST(StyleUtils, ProgramStyleFromOptionAndSettings) {
    TStyleGuard guard;
    sltest::TempDir dir;
    const std::string cfg = dir / "Stowline.cfg";
    sltest::WriteFile(cfg, "[Config]\r\nDarkMode=1\r\n");
    // The tests have no desktop to ask: DarkMode alone keeps the start style.
    SelectProgramStyle(false, cfg);
    EXPECT_EQ(ActiveStyleName(), StartStyleName());
    SelectProgramStyle(false, dir / "missing.cfg");
    EXPECT_EQ(ActiveStyleName(), StartStyleName());
    // The option alone is enough for the dark style, even without a settings file.
    SelectProgramStyle(true, dir / "missing.cfg");
    EXPECT_EQ(ActiveStyleName(), WindowsDarkStyle);
    EXPECT_TRUE(LooksDark());
}

TEST(StyleUtils, DesktopPreferenceFromThePortal) {
    sltest::TPrivateBus bus;
    const QString name = "portal-test";
    {
        // Lives in an inner block so that this reference is gone before disconnectFromBus; Qt
        // keeps a connection open while a QDBusConnection still refers to it.
        QDBusConnection connection =
            QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), name);
        ASSERT_TRUE(connection.isConnected());
        // Has to come before the mock starts, while nobody owns the portal's name.
        EXPECT_FALSE(IsDesktopDarkMode(connection)); // no portal on the bus

        bus.StartMock({"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                       "org.freedesktop.portal.Settings"},
                      "org.freedesktop.portal.Desktop");
        // Gives the mock's Read method a new Python body, so one mock serves the whole table. Read
        // takes two strings and returns a variant. The lambda returns nothing because ASSERT_EQ
        // needs a void function.
        const auto answer = [&](const std::string& code) {
            const auto r = bus.Send(
                {"--dest=org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                 "org.freedesktop.DBus.Mock.AddMethod", "string:org.freedesktop.portal.Settings",
                 "string:Read", "string:ss", "string:v", "string:" + code});
            ASSERT_EQ(r.ExitCode, 0) << r.Output;
        };
        // The number 1 means dark whether it is wrapped in one variant or two. Other numbers, a
        // string and a D-Bus error all count as not dark.
        const struct {
            const char* Code;
            bool Dark;
        } cases[] = {
            {"ret = dbus.UInt32(1, variant_level=2)", true}, // as the portal sends it
            {"ret = dbus.UInt32(1, variant_level=1)", true},
            {"ret = dbus.UInt32(2, variant_level=2)", false}, // prefers light
            {"ret = dbus.UInt32(0, variant_level=2)", false}, // no preference
            {"ret = dbus.String('dark', variant_level=1)", false},
            {"raise dbus.exceptions.DBusException('no such key', "
             "name='org.freedesktop.portal.Error.NotFound')",
             false},
        };
        for (const auto& c : cases) {
            answer(c.Code);
            EXPECT_EQ(IsDesktopDarkMode(connection), c.Dark) << c.Code;
        }
    }
    QDBusConnection::disconnectFromBus(name);
}
